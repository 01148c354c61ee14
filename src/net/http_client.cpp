#include "net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "net/proxy_choice.hpp"
#include "net/system_server_trust.hpp"
#include "platform/server_trust.hpp"

namespace brimhold {
namespace {

// The largest piece libcurl hands over at once, as large as one read of a download.
constexpr long RECEIVE_BUFFER_BYTES = 65'536;
// How long one wait for the socket lasts before libcurl looks at its timers again.
constexpr int POLL_WAIT_MS = 1'000;
// The most a response head (status line and headers) may hold; a longer one ends the transfer
// (before libcurl's own bound of 300 KiB, so that the failure says what it was).
constexpr std::size_t MAX_RESPONSE_HEAD_BYTES = 256 << 10;

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { ::curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Every body of the client arrives at most this fast (libcurl waits between reads of the
// socket); 0 leaves the speed free.
template <typename Set>
void set_receive_limit(Set& set, std::uint64_t bytes_per_second) {
  if (bytes_per_second != 0) {
    set(CURLOPT_MAX_RECV_SPEED_LARGE,
        static_cast<curl_off_t>(
            std::min<std::uint64_t>(bytes_per_second, std::numeric_limits<curl_off_t>::max())));
  }
}

}  // namespace

struct HttpClient::State {
  HttpClientSettings settings;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  char error_text[CURL_ERROR_SIZE] = {};
  SystemServerTrust server_trust;
  ProxyChoice proxy_choice;

  // The transfer under way, numbered so that a response left over from an earlier one cannot
  // end it.
  std::uint64_t transfer = 0;
  HeaderList request_headers;
  bool attached = false;  // the easy handle is in the multi handle
  bool head_complete = false;
  std::size_t head_bytes = 0;
  bool finished = false;
  CURLcode result = CURLE_OK;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  bool paused = false;
  // The caller's wish to end the transfer, asked by libcurl's progress callback.
  std::function<bool()> stop;
  // The caller's buffer while a read waits for body bytes, and how much of it is filled.
  std::uint8_t* target = nullptr;
  std::size_t target_room = 0;
  std::size_t target_filled = 0;
  // Bytes of a piece that did not fit the caller's buffer, handed out by the next read.
  std::vector<std::uint8_t> stash;
  std::size_t stash_offset = 0;

  ~State() {
    detach();
    if (easy != nullptr) {
      ::curl_easy_cleanup(easy);
    }
    if (multi != nullptr) {
      ::curl_multi_cleanup(multi);
    }
  }

  // The client's words for the last failure: libcurl's detailed text when it left one.
  Error client_error(CURLcode code) const {
    if (code == CURLE_PEER_FAILED_VERIFICATION && !server_trust.refusal().empty()) {
      return Error("The server's certificate is not trusted: " + server_trust.refusal());
    }
    if (error_text[0] != '\0') {
      return Error(error_text);
    }
    return Error(::curl_easy_strerror(code));
  }

  void detach() {
    if (attached) {
      ::curl_multi_remove_handle(multi, easy);
      attached = false;
    }
  }

  // Lets libcurl work on the transfer as far as it can without waiting, and notes its end.
  Status step() {
    int running = 0;
    if (CURLMcode code = ::curl_multi_perform(multi, &running); code != CURLM_OK) {
      return fail(::curl_multi_strerror(code));
    }
    int queued = 0;
    while (CURLMsg* message = ::curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        finished = true;
        result = message->data.result;
      }
    }
    return {};
  }

  // Waits until the socket is ready or one of libcurl's timers is due.
  Status wait() {
    if (CURLMcode code = ::curl_multi_poll(multi, nullptr, 0, POLL_WAIT_MS, nullptr);
        code != CURLM_OK) {
      return fail(::curl_multi_strerror(code));
    }
    return {};
  }

  std::size_t on_body(const char* data, std::size_t size) {
    const std::size_t room = target == nullptr ? 0 : target_room - target_filled;
    if (room == 0) {
      // Nobody is reading right now: libcurl keeps the piece until the next read.
      paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    const std::size_t taken = std::min(room, size);
    std::memcpy(target + target_filled, data, taken);
    target_filled += taken;
    if (taken < size) {
      stash.assign(data + taken, data + size);
      stash_offset = 0;
    }
    return size;
  }

  void on_header(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      // A new response head (after an interim 1xx one, say) starts afresh.
      headers.clear();
      status = 0;
      std::size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        std::string_view code = line.substr(space + 1, 3);
        std::from_chars(code.data(), code.data() + code.size(), status);
      }
      return;
    }
    if (trim(line).empty()) {
      if (status >= 200) {
        head_complete = true;
      }
      return;
    }
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      headers.emplace_back(std::string(line.substr(0, colon)),
                           std::string(trim(line.substr(colon + 1))));
    }
  }

  static std::size_t body_callback(char* data, std::size_t, std::size_t count, void* state) {
    return static_cast<State*>(state)->on_body(data, count);
  }
  // libcurl calls this about once a second even while the server sends nothing, and often while
  // bytes arrive; a non-zero answer ends the transfer.
  static int progress_callback(void* state, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& stop = static_cast<State*>(state)->stop;
    return stop && stop() ? 1 : 0;
  }
  static std::size_t header_callback(char* data, std::size_t, std::size_t count, void* state) {
    auto& self = *static_cast<State*>(state);
    self.head_bytes += count;
    if (self.head_bytes > MAX_RESPONSE_HEAD_BYTES) {
      return 0;  // ends the transfer
    }
    self.on_header(std::string_view(data, count));
    return count;
  }

  // Why no head came. libcurl reports a header too long for its own buffer as out of memory.
  Error head_error() const {
    if (head_bytes > MAX_RESPONSE_HEAD_BYTES || result == CURLE_OUT_OF_MEMORY) {
      return Error("The server's response head was too large");
    }
    return client_error(result != CURLE_OK ? result : CURLE_WEIRD_SERVER_REPLY);
  }
};

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

HttpClient::HttpClient(const HttpClient& other) {
  auto copy = create(other.settings());
  if (!copy) {
    // Only a failed allocation stops libcurl from making a handle it made before.
    throw std::bad_alloc();
  }
  state_ = std::move(copy->state_);
}

HttpClient& HttpClient::operator=(const HttpClient& other) {
  if (this != &other) {
    *this = HttpClient(other);
  }
  return *this;
}

Result<HttpClient> HttpClient::create(HttpClientSettings settings) {
  initialise_curl_once();
  auto state = std::make_unique<State>();
  state->settings = std::move(settings);
  state->multi = ::curl_multi_init();
  state->easy = ::curl_easy_init();
  if (state->multi == nullptr || state->easy == nullptr) {
    return fail(::curl_easy_strerror(CURLE_FAILED_INIT));
  }
  CURL* easy = state->easy;
  const std::string user_agent(LAUNCHER_USER_AGENT);
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) {
      code = ::curl_easy_setopt(easy, option, value);
    }
  };
  set(CURLOPT_ERRORBUFFER, state->error_text);
  set(CURLOPT_USERAGENT, user_agent.c_str());
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>(std::chrono::milliseconds(CONNECT_TIME_LIMIT).count()));
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!state->settings.ca_bundle.empty()) {
    // The given CA file instead of the system store, not beside it.
    set(CURLOPT_CAINFO, state->settings.ca_bundle.c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  } else if (platform::system_checks_server_certificates()) {
    // The system's own engine decides (Windows), with the roots and intermediates it fetches
    // and the certificates it distrusts.
    if (code == CURLE_OK) {
      code = state->server_trust.attach(easy);
    }
  }
  // Elsewhere libcurl's default CA files are the system's store.
  // Each request's proxy is chosen as it is sent; a proxy that asks for a login gets one.
  if (code == CURLE_OK) {
    code = allow_proxy_logins(easy);
  }
  // Bodies exactly as sent: no Accept-Encoding, no decoding of a Content-Encoding.
  set(CURLOPT_ACCEPT_ENCODING, static_cast<const char*>(nullptr));
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_BYTES);
  set(CURLOPT_WRITEFUNCTION, &State::body_callback);
  set(CURLOPT_WRITEDATA, static_cast<void*>(state.get()));
  set(CURLOPT_HEADERFUNCTION, &State::header_callback);
  set(CURLOPT_HEADERDATA, static_cast<void*>(state.get()));
  set(CURLOPT_XFERINFOFUNCTION, &State::progress_callback);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(state.get()));
  set(CURLOPT_NOPROGRESS, 0L);
  // Through a proxy, the head that opens the tunnel ("200 Connection established") is the
  // proxy's, not the server's: only the server's response reaches the header callback. A proxy
  // that refuses the tunnel is a failure to connect.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set_receive_limit(set, state->settings.receive_limit);
  if (code != CURLE_OK) {
    return fail(state->client_error(code));
  }
  return HttpClient(std::move(state));
}

const HttpClientSettings& HttpClient::settings() const {
  return state_->settings;
}

HttpRequest HttpClient::get(const Url& url) const {
  return HttpRequest(*state_, url);
}

HttpRequest& HttpRequest::header(std::string name, std::string value) {
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

HttpRequest& HttpRequest::time_limit(std::chrono::milliseconds limit) {
  time_limit_ = limit;
  return *this;
}

HttpRequest& HttpRequest::minimum_speed(std::uint32_t bytes_per_second,
                                        std::chrono::seconds period) {
  minimum_bytes_per_second_ = bytes_per_second;
  minimum_speed_period_ = period;
  return *this;
}

HttpRequest& HttpRequest::stop_when(std::function<bool()> stop) {
  stop_ = std::move(stop);
  return *this;
}

Result<HttpResponse> HttpRequest::send() {
  HttpClient::State& client = *client_;
  client.detach();
  ++client.transfer;
  client.request_headers.reset();
  client.head_complete = false;
  client.head_bytes = 0;
  client.finished = false;
  client.result = CURLE_OK;
  client.status = 0;
  client.headers.clear();
  client.paused = false;
  client.stop = stop_;
  client.target = nullptr;
  client.stash.clear();
  client.stash_offset = 0;
  client.error_text[0] = '\0';

  curl_slist* list = ::curl_slist_append(nullptr, "Accept: */*");
  for (const auto& [name, value] : headers_) {
    if (list != nullptr) {
      list = ::curl_slist_append(list, (name + ": " + value).c_str());
    }
  }
  if (list == nullptr) {
    return fail(::curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  }
  client.request_headers.reset(list);

  CURL* easy = client.easy;
  CURLcode code = ::curl_easy_setopt(easy, CURLOPT_URL, url_.text().c_str());
  if (code == CURLE_OK) {
    code = client.proxy_choice.apply(easy, url_);
  }
  if (code == CURLE_OK) {
    code = ::curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  }
  if (code == CURLE_OK) {
    code = ::curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit_.count()));
  }
  if (code == CURLE_OK) {
    code = ::curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT,
                              static_cast<long>(minimum_bytes_per_second_));
  }
  if (code == CURLE_OK) {
    code = ::curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                              static_cast<long>(minimum_speed_period_.count()));
  }
  if (code != CURLE_OK) {
    return fail(client.client_error(code));
  }
  if (CURLMcode added = ::curl_multi_add_handle(client.multi, easy); added != CURLM_OK) {
    return fail(::curl_multi_strerror(added));
  }
  client.attached = true;

  HttpResponse response(client, client.transfer);
  while (!client.head_complete && !client.finished) {
    if (auto stepped = client.step(); !stepped) {
      return fail(std::move(stepped.error()));
    }
    if (!client.head_complete && !client.finished) {
      if (auto waited = client.wait(); !waited) {
        return fail(std::move(waited.error()));
      }
    }
  }
  if (!client.head_complete) {
    // Finished without a complete head: libcurl failed before the response arrived.
    return fail(client.head_error());
  }
  return response;
}

HttpResponse::HttpResponse(HttpResponse&& other) noexcept
    : client_(std::exchange(other.client_, nullptr)), transfer_(other.transfer_) {}

HttpResponse::~HttpResponse() {
  if (client_ != nullptr && client_->transfer == transfer_) {
    client_->target = nullptr;
    client_->detach();
  }
}

int HttpResponse::status() const {
  return client_->status;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : client_->headers) {
    if (same_name(key, name)) {
      return std::string_view(value);
    }
  }
  return std::nullopt;
}

Result<std::size_t> HttpResponse::read(std::span<std::uint8_t> buffer) {
  HttpClient::State& client = *client_;
  if (buffer.empty()) {
    return 0;
  }
  if (client.stash_offset < client.stash.size()) {
    const std::size_t count = std::min(buffer.size(), client.stash.size() - client.stash_offset);
    std::memcpy(buffer.data(), client.stash.data() + client.stash_offset, count);
    client.stash_offset += count;
    return count;
  }

  client.target = buffer.data();
  client.target_room = buffer.size();
  client.target_filled = 0;
  Status status;
  if (client.paused && !client.finished) {
    // Resuming hands the piece libcurl kept straight to the buffer.
    client.paused = false;
    if (CURLcode code = ::curl_easy_pause(client.easy, CURLPAUSE_CONT); code != CURLE_OK) {
      status = fail(client.client_error(code));
    }
  }
  while (status && client.target_filled == 0 && !client.finished) {
    status = client.step();
    if (status && client.target_filled == 0 && !client.finished) {
      status = client.wait();
    }
  }
  client.target = nullptr;
  if (client.target_filled > 0) {
    return client.target_filled;
  }
  if (!status) {
    return fail(std::move(status.error()));
  }
  if (client.result != CURLE_OK) {
    return fail(client.client_error(client.result));
  }
  return 0;
}

}  // namespace brimhold
