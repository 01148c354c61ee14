/*
 * Plays an HTTPS/1.1 server on the loopback address for tests, with the answers left to a
 * callback. The constructor loads the certificate into one TLS context and only then starts the
 * connections. For a connection, serve() does the handshake, then reads a request head, records
 * it, asks the handler and writes the reply, until the reply, the client or stop() ends it. The
 * recorded requests are shared between threads under a mutex. Helpers such as with_body() and
 * range_reply() build regular answers that a test can then alter.
 */
#include "harness/scripted_https_server.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "harness/local_sockets.hpp"
#include "harness/loopback_connections.hpp"

namespace brimhold::testing {
namespace {

constexpr std::size_t MAX_REQUEST_HEAD_BYTES = 65'536;
constexpr std::size_t CHUNK_BYTES = 16'384;

// Lengths must match as well as letters. The casts are needed because std::tolower is undefined
// for most negative char values.
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Parses "METHOD TARGET VERSION" and the header lines of one request head.
ScriptedRequest parse_request(std::string_view head) {
  // A request line with fewer than two spaces does not fail, because npos wraps around: "GET /a"
  // gives the target "/a", and a line without a space lands whole in both method and target.
  ScriptedRequest request;
  std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  std::size_t first_space = line.find(' ');
  std::size_t second_space = line.find(' ', first_space + 1);
  request.method = std::string(line.substr(0, first_space));
  request.target = std::string(line.substr(first_space + 1, second_space - first_space - 1));
  // The head still carries the last header's line break. For "GET /a HTTP/1.1" and "Host: x" it
  // has 26 bytes; after the header line_end is 24, 24 + 2 is not below 26, and the loop ends.
  while (line_end != std::string_view::npos && line_end + 2 < head.size()) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    line = head.substr(start, line_end - start);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return request;
}

// The second call checks that the digits reach the end of the text, so "12x" is refused, though
// value is 12 by then. Empty text, a sign and a number beyond 64 bits fail too. Use value only
// after a true result.
bool parse_number(std::string_view text, std::uint64_t& value) {
  return !text.empty() &&
         std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc() &&
         std::from_chars(text.data(), text.data() + text.size(), value).ptr ==
             text.data() + text.size();
}

}  // namespace

std::optional<std::string> ScriptedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

ScriptedReply ScriptedReply::with_body(int status, std::string body) {
  ScriptedReply reply;
  reply.status = status;
  // The size has to be read before the body is moved into the reply.
  reply.header("Content-Length", std::to_string(body.size()));
  reply.body = std::move(body);
  return reply;
}

ScriptedReply ScriptedReply::chunked(int status, std::string_view body) {
  ScriptedReply reply;
  reply.status = status;
  reply.header("Transfer-Encoding", "chunked");
  char size[32];
  // Each chunk is its size in hex, a line break, the bytes and a line break. A body of 20,000
  // bytes becomes chunks of 16,384 ("4000") and 3,616 ("e20"). An empty body skips the loop, since
  // a chunk of size 0 is the end mark added below.
  while (!body.empty()) {
    std::string_view chunk = body.substr(0, CHUNK_BYTES);
    auto end = std::to_chars(size, size + sizeof size, chunk.size(), 16).ptr;
    reply.body.append(size, end).append("\r\n").append(chunk).append("\r\n");
    body.remove_prefix(chunk.size());
  }
  reply.body.append("0\r\n\r\n");
  return reply;
}

ScriptedReply ScriptedReply::silence() {
  ScriptedReply reply;
  reply.no_answer = true;
  return reply;
}

ScriptedReply& ScriptedReply::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

ScriptedReply& ScriptedReply::without_header(std::string_view name) {
  std::erase_if(headers, [&](const auto& entry) { return same_name(entry.first, name); });
  return *this;
}

ScriptedReply range_reply(const ScriptedRequest& request, std::string_view content) {
  const std::optional<std::string> range = request.header("Range");
  if (!range) {
    return ScriptedReply::with_body(200, std::string(content));
  }
  std::string_view spec = *range;
  std::uint64_t first = 0;
  // Stands for an open range such as "bytes=10-". The empty case avoids the wrap of 0 - 1.
  std::uint64_t last = content.empty() ? 0 : content.size() - 1;
  bool ok = spec.starts_with("bytes=");
  if (ok) {
    spec.remove_prefix(6);
    std::size_t dash = spec.find('-');
    ok = dash != std::string_view::npos && parse_number(spec.substr(0, dash), first);
    std::string_view last_text = ok ? spec.substr(dash + 1) : std::string_view();
    if (ok && !last_text.empty()) {
      ok = parse_number(last_text, last);
    }
  }
  // Also reached by "bytes=-5" (no first position) and by a list of ranges, as neither parses
  // here. With empty content every Range ends here, because first can't be below 0.
  if (!ok || first >= content.size() || last < first) {
    return ScriptedReply::with_body(416, "").header("Content-Range",
                                                    "bytes */" + std::to_string(content.size()));
  }
  // An end past the content is cut back, not refused: "bytes=10-99" of 50 bytes sends 40 bytes as
  // "bytes 10-49/50".
  last = std::min<std::uint64_t>(last, content.size() - 1);
  ScriptedReply reply =
      ScriptedReply::with_body(206, std::string(content.substr(first, last - first + 1)));
  reply.header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                    "/" + std::to_string(content.size()));
  return reply;
}

struct ScriptedHttpsServer::State {
  ScriptedHandler handler;
  SSL_CTX* tls = nullptr;

  mutable std::mutex mutex;
  std::vector<ScriptedRequest> requests;
  // Last: its threads stop before the rest goes.
  LoopbackConnections connections{"scripted server"};

  void serve(SocketHandle socket, std::size_t serial);
};

void ScriptedHttpsServer::State::serve(SocketHandle socket, std::size_t serial) {
  // The SSL object doesn't own the socket, so both returns below hand the socket to forget()
  // themselves.
  std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(tls));
  // Sockets of every system fit OpenSSL's descriptor type.
  SSL_set_fd(ssl.get(), static_cast<int>(socket));
  if (SSL_accept(ssl.get()) != 1) {
    // A client that refuses the certificate ends here.
    ERR_clear_error();
    connections.forget(socket);
    return;
  }
  std::size_t record_limit = std::numeric_limits<int>::max();
  // Reads record_limit by reference at each call, so changing that variable between calls changes
  // the size of the writes. The limit never exceeds what SSL_write's int length can hold.
  auto write_all = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      int sent = SSL_write(ssl.get(), bytes.data(),
                           static_cast<int>(std::min(bytes.size(), record_limit)));
      if (sent <= 0) {
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  };

  // Waits until the client sends or leaves; false once the server stops. Waits are short so
  // that a stop is seen on systems where shutting a socket down wakes no reader (Wine).
  auto wait_for_client = [&] {
    while (!connections.stopping()) {
      if (wait_until_readable(socket, 50)) {
        return true;
      }
    }
    return false;
  };

  std::string pending;
  char buffer[16'384];
  bool open = true;
  while (open && !connections.stopping()) {
    std::size_t head_end;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
      // Bytes that OpenSSL has already decrypted no longer make the socket readable, so
      // SSL_pending is asked first; otherwise the wait could go on although data is there.
      if (SSL_pending(ssl.get()) == 0 && !wait_for_client()) {
        open = false;
        break;
      }
      int count = SSL_read(ssl.get(), buffer, sizeof buffer);
      // The limit is tested before the new bytes are added, so pending can reach 65,536 + 16,384
      // bytes before a head without an end closes the connection.
      if (count <= 0 || pending.size() > MAX_REQUEST_HEAD_BYTES) {
        open = false;
        break;
      }
      pending.append(buffer, static_cast<std::size_t>(count));
    }
    if (!open) {
      break;
    }
    ScriptedRequest request = parse_request(std::string_view(pending).substr(0, head_end + 2));
    // Bytes after the blank line stay in pending as the start of the next request.
    pending.erase(0, head_end + 4);
    request.connection = serial;
    {
      // Recorded before the handler runs, so a test that is inside its handler already finds this
      // request in requests(). The lock is released first, which lets the handler call requests()
      // without a deadlock.
      std::lock_guard lock(mutex);
      requests.push_back(request);
    }
    const ScriptedReply reply = handler(request);
    // Held until the client sends or closes, or the server stops.
    if (reply.no_answer) {
      wait_for_client();
      break;
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto& [name, value] : reply.headers) {
      head.append(name).append(": ").append(value).append("\r\n");
    }
    head.append("\r\n");
    std::string_view body = reply.body;
    // Only the body is cut; a Content-Length header keeps announcing the full size. A send_bytes
    // beyond the body's size sends all of it.
    if (reply.send_bytes) {
      body = body.substr(0, *reply.send_bytes);
    }
    // The head goes out without the reply's record limit, also when the previous reply on this
    // connection had set one.
    record_limit = std::numeric_limits<int>::max();
    if (!write_all(head)) {
      break;
    }
    record_limit = reply.record_bytes.value_or(record_limit);
    if (!write_all(body)) {
      break;
    }
    // body is the part already sent, so its size is where the rest begins: with send_bytes 40 of
    // 100, the other 60 follow in the same record size.
    if (reply.send_bytes && reply.before_rest) {
      reply.before_rest();
      if (!write_all(std::string_view(reply.body).substr(body.size()))) {
        break;
      }
    }
    if (reply.end == ScriptedReply::End::Stall) {
      wait_for_client();
      break;
    }
    open = reply.end == ScriptedReply::End::KeepAlive;
  }
  // After End::Close open is false, so the client sees the connection end without a TLS
  // close_notify. A held reply leaves the loop with open still true and does send one.
  if (open) {
    SSL_shutdown(ssl.get());
  }
  ERR_clear_error();
  connections.forget(socket);
}

ScriptedHttpsServer::ScriptedHttpsServer(ScriptedHandler handler)
    : ScriptedHttpsServer(std::move(handler), test_certificates().server) {}

ScriptedHttpsServer::ScriptedHttpsServer(ScriptedHandler handler,
                                         const CertificateFiles& certificate)
    : state_(std::make_unique<State>()) {
  state_->handler = std::move(handler);
  state_->tls = SSL_CTX_new(TLS_server_method());
  if (state_->tls == nullptr ||
      SSL_CTX_use_certificate_chain_file(state_->tls, certificate.certificate.string().c_str()) !=
          1 ||
      SSL_CTX_use_PrivateKey_file(state_->tls, certificate.key.string().c_str(),
                                  SSL_FILETYPE_PEM) != 1) {
    // The destructor doesn't run when the constructor throws, so the context is freed here.
    // SSL_CTX_free accepts null.
    SSL_CTX_free(state_->tls);
    throw std::runtime_error("scripted server: cannot load its certificate");
  }
  // The raw pointer stays valid because the destructor calls stop() before state_ is destroyed.
  state_->connections.start([state = state_.get()](SocketHandle socket, std::size_t serial) {
    state->serve(socket, serial);
  });
}

ScriptedHttpsServer::~ScriptedHttpsServer() {
  stop();
}

void ScriptedHttpsServer::stop() {
  // The connection threads read tls in SSL_new, so they must have ended before the context is
  // freed. The null set afterwards keeps a later call, such as the destructor's, from freeing it
  // twice.
  state_->connections.stop();
  SSL_CTX_free(state_->tls);
  state_->tls = nullptr;
}

std::string ScriptedHttpsServer::base_url() const {
  return "https://127.0.0.1:" + std::to_string(state_->connections.port());
}

std::uint16_t ScriptedHttpsServer::port() const {
  return state_->connections.port();
}

// This is the test CA whatever certificate the server was given, so it doesn't make a self-signed
// one trusted.
const std::filesystem::path& ScriptedHttpsServer::ca_file() const {
  return test_certificates().ca_file;
}

// Returns a copy, since connection threads may add to the list once the lock is gone.
std::vector<ScriptedRequest> ScriptedHttpsServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t ScriptedHttpsServer::connections() const {
  return state_->connections.accepted();
}

}  // namespace brimhold::testing
