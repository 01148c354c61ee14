#include "support/url.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <optional>

namespace brimhold {
namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { ::curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

struct PartDeleter {
  void operator()(char* part) const { ::curl_free(part); }
};

// One part of the parsed URL; empty when the URL has none.
std::optional<std::string> url_part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
  char* raw = nullptr;
  if (::curl_url_get(handle, which, &raw, flags) != CURLUE_OK || raw == nullptr) {
    return std::nullopt;
  }
  std::unique_ptr<char, PartDeleter> owned(raw);
  return std::string(owned.get());
}

// Whether `text` writes a query, even an empty one: its first "?" before any "#" starts it. The
// parser's own answer for an empty query differs between its versions, so the text decides.
bool query_mark(std::string_view text) {
  const std::size_t question = text.find('?');
  return question != std::string_view::npos && question < text.find('#');
}

bool fragment_mark(std::string_view text) {
  return text.find('#') != std::string_view::npos;
}

}  // namespace

Url Url::from_handle(void* raw_handle, std::string_view written) {
  auto* handle = static_cast<CURLU*>(raw_handle);
  Url url;
  url.text_ = url_part(handle, CURLUPART_URL).value_or("");
  url.scheme_ = url_part(handle, CURLUPART_SCHEME).value_or("");
  url.host_ = url_part(handle, CURLUPART_HOST).value_or("");
  url.path_ = url_part(handle, CURLUPART_PATH).value_or("");
  const std::string port = url_part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  std::uint16_t number = 0;
  if (!port.empty() &&
      std::from_chars(port.data(), port.data() + port.size(), number).ec == std::errc()) {
    url.port_ = number;
  }
  url.has_user_ = url_part(handle, CURLUPART_USER).has_value();
  url.has_password_ = url_part(handle, CURLUPART_PASSWORD).has_value();
  // The parser drops an empty fragment, and an empty query in some of its versions: what was
  // written says whether they are there.
  url.has_query_ = query_mark(written) || url_part(handle, CURLUPART_QUERY).has_value();
  url.has_fragment_ = fragment_mark(written) || url_part(handle, CURLUPART_FRAGMENT).has_value();
  return url;
}

Result<Url> Url::parse_absolute(std::string_view text) {
  UrlHandle handle(::curl_url());
  if (!handle) {
    return fail(::curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  }
  // No default scheme, so a relative reference is refused; any scheme is parsed, so that the
  // caller decides which ones it takes.
  const std::string owned_text(text);
  if (CURLUcode code =
          ::curl_url_set(handle.get(), CURLUPART_URL, owned_text.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK) {
    return fail(::curl_url_strerror(code));
  }
  return from_handle(handle.get(), text);
}

Result<Url> Url::resolve(std::string_view reference) const {
  UrlHandle handle(::curl_url());
  if (!handle) {
    return fail(::curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  }
  const std::string owned_reference(reference);
  for (const std::string* text : {&text_, &owned_reference}) {
    if (CURLUcode code =
            ::curl_url_set(handle.get(), CURLUPART_URL, text->c_str(), CURLU_NON_SUPPORT_SCHEME);
        code != CURLUE_OK) {
      return fail(::curl_url_strerror(code));
    }
  }
  return from_handle(handle.get(), reference);
}

}  // namespace brimhold
