#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.hpp"
#include "support/url.hpp"

namespace brimhold {

// Sent as the user agent of every request.
inline constexpr std::string_view LAUNCHER_USER_AGENT = "BrimholdLauncher/0.1.4";
// Most time to establish a connection, TCP and TLS together.
inline constexpr std::chrono::seconds CONNECT_TIME_LIMIT{20};
// A request that sets no limit of its own; every request the launcher makes sets a shorter one.
inline constexpr std::chrono::seconds CLIENT_REQUEST_TIME_LIMIT{86'400};
// The limit of the release record request.
inline constexpr std::chrono::seconds METADATA_REQUEST_TIME_LIMIT{30};
// The limit of one range request of a download, body included.
inline constexpr std::chrono::seconds RANGE_REQUEST_TIME_LIMIT{180};
// A range request receiving less than this many bytes a second for the period below fails.
inline constexpr std::uint32_t RANGE_MINIMUM_BYTES_PER_SECOND = 1'024;
inline constexpr std::chrono::seconds RANGE_MINIMUM_SPEED_PERIOD{60};

// What a client is made from. The launcher uses the defaults apart from the CA file; tests give
// shorter limits so that a silent server fails fast.
struct HttpClientSettings {
  // A CA file trusted instead of the system's certificate store; empty for the system store.
  std::string ca_bundle;
  std::chrono::milliseconds metadata_time_limit = METADATA_REQUEST_TIME_LIMIT;
  std::chrono::milliseconds range_time_limit = RANGE_REQUEST_TIME_LIMIT;
  std::chrono::seconds range_minimum_speed_period = RANGE_MINIMUM_SPEED_PERIOD;
  // The most bytes per second every response body of the client is received at, averaged the
  // way libcurl does; 0 for no limit. The player's download speed limit.
  std::uint64_t receive_limit = 0;
};

class HttpResponse;
class HttpRequest;

// The HTTPS client of one operation (libcurl): HTTP/1.1 over TLS with the certificate and host
// name checked, the launcher's user agent, "Accept: */*", no redirects followed, no content
// encoding asked for, and the proxy of the standard proxy variables or else of the system's
// settings (net/proxy_choice.hpp). Its requests run one after the other and reuse one kept-alive
// connection. Sending does not change the client's settings, so it is used through a const
// reference like the rest of the operation's context.
class HttpClient {
 public:
  // Fails with the client's own error.
  static Result<HttpClient> create(HttpClientSettings settings);
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  // A new client with the same settings; it shares no connection with this one.
  HttpClient(const HttpClient& other);
  HttpClient& operator=(const HttpClient& other);

  const HttpClientSettings& settings() const;

  // Starts a GET request for `url`.
  HttpRequest get(const Url& url) const;

 private:
  friend class HttpRequest;
  friend class HttpResponse;
  struct State;
  explicit HttpClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// One request being put together; `send` sends it.
class HttpRequest {
 public:
  HttpRequest& header(std::string name, std::string value);
  // The whole exchange must end within this time: connecting, sending, the response head and
  // the complete body.
  HttpRequest& time_limit(std::chrono::milliseconds limit);
  // Ends the exchange when it receives fewer than `bytes_per_second` for `period`: a server
  // that drips its answer fails like a silent one, without waiting for the time limit.
  HttpRequest& minimum_speed(std::uint32_t bytes_per_second, std::chrono::seconds period);
  // Asked at least once a second while the exchange waits, for the head or for body bytes:
  // true ends it at once with the client's "aborted" error. The caller, who knows why, says so.
  HttpRequest& stop_when(std::function<bool()> stop);
  // Sends the request and waits for the response head. Any failure to obtain one (name
  // resolution, connection, TLS, the time limit, a malformed response) is the client's error.
  // Only one response of a client may be open at a time.
  Result<HttpResponse> send();

 private:
  friend class HttpClient;
  HttpRequest(HttpClient::State& client, Url url) : client_(&client), url_(std::move(url)) {}

  HttpClient::State* client_;
  Url url_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::chrono::milliseconds time_limit_ = CLIENT_REQUEST_TIME_LIMIT;
  std::uint32_t minimum_bytes_per_second_ = 0;
  std::chrono::seconds minimum_speed_period_{0};
  std::function<bool()> stop_;
};

// The status and headers of a response, and its body read in pieces. Dropping the response
// before the body's end abandons the transfer (and its connection).
class HttpResponse {
 public:
  ~HttpResponse();
  HttpResponse(HttpResponse&& other) noexcept;
  HttpResponse& operator=(HttpResponse&&) = delete;
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  int status() const;
  // The value of the first header of that name (names compared without regard to case), as
  // sent apart from the surrounding spaces and tabs.
  std::optional<std::string_view> header(std::string_view name) const;

  // Reads up to `buffer.size()` bytes of the body as sent (transfer coding removed); 0 at its
  // end. A failure (the time limit included) is the client's error.
  Result<std::size_t> read(std::span<std::uint8_t> buffer);

 private:
  friend class HttpRequest;
  HttpResponse(HttpClient::State& client, std::uint64_t transfer)
      : client_(&client), transfer_(transfer) {}
  HttpClient::State* client_;
  std::uint64_t transfer_;
};

// "{code} {reason phrase}" with the standard phrase of a registered status code, or
// "{code} <unknown status code>" for a code without one: "404 Not Found".
std::string http_status_text(int status);

}  // namespace brimhold
