#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace brimhold {

// An absolute URL, parsed once (by libcurl's URL parser) and kept as owned text parts.
class Url {
 public:
  // Parses `text` as an absolute URL of any scheme. Fails with the URL parser's message.
  static Result<Url> parse_absolute(std::string_view text);

  // The whole URL in the parser's normal form.
  const std::string& text() const { return text_; }
  // Lowercase, as the parser normalises it.
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  // The explicit port or the scheme's default; 0 when neither exists.
  std::uint16_t port() const { return port_; }
  const std::string& path() const { return path_; }

  bool operator==(const Url&) const = default;

 private:
  Url() = default;

  std::string text_;
  std::string scheme_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::string path_;
};

}  // namespace brimhold
