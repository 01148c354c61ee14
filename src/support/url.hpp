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
  // Resolves `reference` (absolute, or relative such as "/downloads/x") against this URL.
  // Fails with the URL parser's message.
  Result<Url> resolve(std::string_view reference) const;

  // The whole URL in the parser's normal form.
  const std::string& text() const { return text_; }
  // Lowercase, as the parser normalises it.
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  // The explicit port or the scheme's default; 0 when neither exists.
  std::uint16_t port() const { return port_; }
  const std::string& path() const { return path_; }
  // Whether the URL carries each part at all, even empty ("https://@host/", "/path?", "/path#").
  bool has_user() const { return has_user_; }
  bool has_password() const { return has_password_; }
  bool has_query() const { return has_query_; }
  bool has_fragment() const { return has_fragment_; }

  bool operator==(const Url&) const = default;

 private:
  Url() = default;
  // The URL held by a parser handle; `written` is the text it was parsed from (the reference,
  // for a resolved URL).
  static Url from_handle(void* handle, std::string_view written);

  std::string text_;
  std::string scheme_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::string path_;
  bool has_user_ = false;
  bool has_password_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
};

}  // namespace brimhold
