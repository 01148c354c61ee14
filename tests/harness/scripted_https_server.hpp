#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/test_certificates.hpp"

namespace brimhold::testing {

// One request as the scripted server received it.
struct ScriptedRequest {
  std::string method;
  std::string target;  // "/path?query" as sent
  std::vector<std::pair<std::string, std::string>> headers;
  // Which accepted connection it came on, counting from 1: equal numbers mean a reused one.
  std::size_t connection = 0;

  // The first header of that name (compared without regard to case), if any.
  std::optional<std::string> header(std::string_view name) const;
};

// What the server answers, byte for byte: nothing is added to the head or the body.
struct ScriptedReply {
  // How the connection goes on once the reply (or the part of it that is sent) is out.
  enum class End {
    KeepAlive,  // wait for the next request on the same connection
    Close,      // close the connection
    Stall,      // send nothing more and hold the connection until the client leaves
  };

  int status = 200;
  std::string reason = "Scripted";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Sends only this many bytes of `body` (the whole body when unset), then ends as `end` says.
  std::optional<std::size_t> send_bytes;
  // With `send_bytes`: called (on the connection's thread; it may block) once those bytes are
  // out, after which the rest of `body` is sent too, as if `send_bytes` were unset.
  std::function<void()> before_rest;
  // Writes the body in TLS records of at most this many bytes, so the client reads and
  // decrypts all the time it arrives.
  std::optional<std::size_t> record_bytes;
  End end = End::KeepAlive;
  // Sends not even the head: the server reads the request and then holds the connection.
  bool no_answer = false;

  // `body` with a matching Content-Length header.
  static ScriptedReply with_body(int status, std::string body);
  // `body` in chunked transfer coding, without a Content-Length header.
  static ScriptedReply chunked(int status, std::string_view body);
  // A reply that never comes.
  static ScriptedReply silence();

  ScriptedReply& header(std::string name, std::string value);
  // Removes every header of that name.
  ScriptedReply& without_header(std::string_view name);
};

// Decides the reply to each request. It runs on the server's connection threads.
using ScriptedHandler = std::function<ScriptedReply(const ScriptedRequest&)>;

// What a well-behaved static server answers for `content`: for "Range: bytes=A-B" a 206 with
// Content-Range and Content-Length, for "bytes=A-" up to the end; 416 for a range beyond the
// end; 200 with the whole content without a Range header. Tests spoil it from there.
ScriptedReply range_reply(const ScriptedRequest& request, std::string_view content);

// An HTTPS server on 127.0.0.1 (ephemeral port) whose every answer a test decides: status,
// headers, body, a body cut short, a stall, a dropped connection. Connections are kept alive
// between requests unless the reply ends them. It stops when the object is destroyed.
class ScriptedHttpsServer {
 public:
  explicit ScriptedHttpsServer(ScriptedHandler handler);
  // The same with another certificate (an expired, self-signed or other host's one).
  ScriptedHttpsServer(ScriptedHandler handler, const CertificateFiles& certificate);
  ~ScriptedHttpsServer();
  ScriptedHttpsServer(const ScriptedHttpsServer&) = delete;
  ScriptedHttpsServer& operator=(const ScriptedHttpsServer&) = delete;

  // "https://127.0.0.1:PORT", without a trailing slash.
  std::string base_url() const;
  std::uint16_t port() const;
  // The CA file that makes the default certificate trusted.
  const std::filesystem::path& ca_file() const;

  // Every request received so far, in order of arrival.
  std::vector<ScriptedRequest> requests() const;
  // TCP connections accepted so far.
  std::size_t connections() const;

  // Stops accepting, ends every connection and waits for the server's threads.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace brimhold::testing
