/*
 * Plays an HTTP proxy on the loopback interface that tests can script and question afterwards.
 * Each accepted connection runs State::serve, which reads request heads in a loop: a GET is
 * answered from the stored files, and a CONNECT must pass the login check before it becomes a
 * two-way tunnel to a loopback port. A 407 answer keeps the connection open, because the NTLM
 * exchange needs several requests on it. Connection threads and the test share the files and the
 * event list under one mutex.
 */
#include "harness/scripted_http_proxy.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "harness/local_sockets.hpp"
#include "harness/loopback_connections.hpp"

namespace brimhold::testing {
namespace {

// Checked before each read, so the buffer may pass this limit by at most one read of 4096 bytes.
constexpr std::size_t MAX_HEAD_BYTES = 65'536;
// How often a waiting connection looks whether the proxy stops (shutting a socket down wakes no
// reader under Wine).
constexpr int WAIT_SLICE_MS = 50;
// The explicit length keeps the closing zero byte, which is part of the signature; a plain literal
// would stop before it.
constexpr std::string_view NTLM_SIGNATURE{"NTLMSSP\0", 8};

// Characters go through unsigned char because std::tolower is undefined for negative values.
std::string lower(std::string_view text) {
  std::string result(text);
  std::ranges::transform(result, result.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

std::string base64(std::string_view bytes) {
  // EVP_EncodeBlock also writes a closing zero, hence the extra byte. Five input bytes need 4 *
  // ((5 + 2) / 3) + 1 = 9 bytes of room, and the returned length 8 then cuts the zero off.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::optional<std::string> from_base64(std::string_view text) {
  // Base64 comes in groups of four. Refusing empty text also keeps the look at the last two
  // characters below within bounds.
  if (text.empty() || text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::string bytes(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0) {
    return std::nullopt;
  }
  // EVP_DecodeBlock counts the padding as bytes.
  const std::size_t padding =
      static_cast<std::size_t>(std::ranges::count(text.substr(text.size() - 2), '='));
  // For "TQ==" the decoder reports 3 bytes and 2 are padding, which leaves the single byte "M".
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

// NTLM numbers are little-endian, so the low byte goes first: 0x1234 becomes 34 12.
void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xff));
  }
}

// Bytes past the end count as zero, so a truncated message gives a smaller number instead of a
// read out of bounds.
std::uint32_t get32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// Right for ASCII only, where the high byte of each UTF-16 unit is zero. "PROXY" becomes 10 bytes.
std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// The NTLM message type of `message` (1 negotiate, 2 challenge, 3 authenticate); 0 when it is no
// NTLM message.
std::uint32_t ntlm_type(std::string_view message) {
  // Twelve bytes are the 8 of the signature and the 4 of the type that follows it.
  return message.size() >= 12 && message.starts_with(NTLM_SIGNATURE) ? get32(message, 8) : 0;
}

// The challenge (type 2) to a negotiate message: NTLMv2 with extended session security, for the
// domain "TESTDOMAIN" and the server "PROXY".
std::string ntlm_challenge() {
  constexpr std::uint32_t FLAGS = 0x00000001      // Unicode
                                  | 0x00000004    // request target
                                  | 0x00000200    // NTLM
                                  | 0x00008000    // always sign
                                  | 0x00010000    // target is a domain
                                  | 0x00080000    // extended session security
                                  | 0x00800000    // target information
                                  | 0x20000000    // 128-bit
                                  | 0x80000000U;  // 56-bit
  const std::string target = utf16le("TESTDOMAIN");
  std::string info;
  // Each entry is a 16-bit kind, a 16-bit length in bytes and the text. The list comes to 24 + 14
  // + 4 = 42 bytes with its end mark.
  for (const auto& [kind, name] : {std::pair<std::uint16_t, std::string_view>{2, "TESTDOMAIN"},
                                   std::pair<std::uint16_t, std::string_view>{1, "PROXY"}}) {
    const std::string text = utf16le(name);
    put16(info, kind);
    put16(info, static_cast<std::uint16_t>(text.size()));
    info += text;
  }
  put32(info, 0);  // end of the list
  // The fixed part before the texts: signature 8, type 4, target buffer 8, flags 4, challenge 8,
  // zeros 8 and information buffer 8. The target therefore starts at 48 and, being 20 bytes long,
  // puts the information at 68. A change to any field above the texts must change this number too.
  constexpr std::uint32_t HEADER_BYTES = 48;
  std::string message(NTLM_SIGNATURE);
  put32(message, 2);
  // A security buffer holds its length twice, as bytes used and as bytes reserved, before the
  // offset.
  put16(message, static_cast<std::uint16_t>(target.size()));
  put16(message, static_cast<std::uint16_t>(target.size()));
  put32(message, HEADER_BYTES);
  put32(message, FLAGS);
  message += std::string("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);  // the server's challenge
  message += std::string(8, '\0');
  put16(message, static_cast<std::uint16_t>(info.size()));
  put16(message, static_cast<std::uint16_t>(info.size()));
  put32(message, HEADER_BYTES + static_cast<std::uint32_t>(target.size()));
  return message + target + info;
}

// The text of the security buffer at `at` of an authenticate message (UTF-16 taken as ASCII).
std::string ntlm_field(std::string_view message, std::size_t at) {
  // The first four bytes hold both 16-bit lengths; the mask keeps the used one. The offset follows
  // them and counts from the start of the message.
  const std::uint32_t length = get32(message, at) & 0xffff;
  const std::uint32_t offset = get32(message, at + 4);
  // The offset is tested first so that the subtraction cannot wrap, and no sum of two numbers from
  // the client can overflow.
  if (offset > message.size() || length > message.size() - offset) {
    return "?";
  }
  std::string text;
  const std::string_view bytes = message.substr(offset, length);
  // The flags of an authenticate message stand at 60, and their lowest bit is the Unicode flag the
  // challenge offers. With it set the loop steps by two and keeps the low bytes.
  const bool unicode = (get32(message, 60) & 1) != 0;
  for (std::size_t i = 0; i < bytes.size(); i += unicode ? 2 : 1) {
    text.push_back(bytes[i]);
  }
  return text;
}

struct RequestHead {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
};

RequestHead parse_head(std::string_view head) {
  RequestHead request;
  std::size_t end = head.find("\r\n");
  const std::string_view line = head.substr(0, end);
  const std::size_t space = line.find(' ');
  request.method = std::string(line.substr(0, space));
  request.target = std::string(line.substr(space + 1, line.find(' ', space + 1) - space - 1));
  while (end != std::string_view::npos && end + 2 < head.size()) {
    const std::size_t start = end + 2;
    end = head.find("\r\n", start);
    const std::string_view header = head.substr(start, end - start);
    const std::size_t colon = header.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    std::string_view value = header.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') {
      value.remove_prefix(1);
    }
    // emplace keeps the first of repeated headers. Lower-case names let lookups ignore how the
    // client wrote them.
    request.headers.emplace(lower(header.substr(0, colon)), std::string(value));
  }
  return request;
}

// The length is sent even for an empty body, so that after a 407 the client knows where the answer
// ends and can send its next request on the same connection.
std::string reply(int status, std::string_view reason, std::string_view extra_headers,
                  std::string_view body = {}) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n" +
         std::string(extra_headers) + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

}  // namespace

struct ScriptedHttpProxy::State {
  Login login = Login::None;
  std::string basic_login;

  mutable std::mutex mutex;
  std::map<std::string, std::string> files;
  std::vector<std::string> events;
  // Last: its threads stop before the rest goes.
  LoopbackConnections connections{"scripted proxy"};

  void note(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }

  // Waits until `socket` can be read; false once the proxy stops.
  bool wait_for(SocketHandle socket) const {
    // Waiting in short slices lets a silent connection notice a stop within about 50 ms.
    while (!connections.stopping()) {
      if (wait_until_readable(socket, WAIT_SLICE_MS)) {
        return true;
      }
    }
    return false;
  }

  // The next request head on `socket` (bytes after it stay in `pending`); empty at the end.
  std::optional<RequestHead> read_head(SocketHandle socket, std::string& pending) const {
    char buffer[4096];
    std::size_t end;
    // Looks in the pending bytes before reading, since one read may have brought in the next
    // request as well.
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (pending.size() > MAX_HEAD_BYTES || !wait_for(socket)) {
        return std::nullopt;
      }
      const long count = receive_some(socket, buffer, sizeof buffer);
      if (count <= 0) {
        return std::nullopt;
      }
      pending.append(buffer, static_cast<std::size_t>(count));
    }
    // The first two of the four bytes found end the last header and stay in the head; erasing all
    // four also drops the empty line.
    RequestHead head = parse_head(std::string_view(pending).substr(0, end + 2));
    pending.erase(0, end + 4);
    return head;
  }

  // Copies what arrives on `from` to `to` until `from` ends, then ends sending on `to`.
  void relay(SocketHandle from, SocketHandle to) const {
    char buffer[16'384];
    while (wait_for(from)) {
      const long count = receive_some(from, buffer, sizeof buffer);
      if (count <= 0 || !send_all(to, std::string_view(buffer, static_cast<std::size_t>(count)))) {
        break;
      }
    }
    // Ends one direction only: the other relay may still carry data the opposite way.
    finish_sending(to);
  }

  // The tunnel asked for by "CONNECT 127.0.0.1:PORT", until either side ends.
  void tunnel(SocketHandle client, const std::string& target, const std::string& pending) {
    std::uint16_t target_port = 0;
    const bool loopback = target.starts_with("127.0.0.1:");
    if (loopback) {
      const std::string_view digits = std::string_view(target).substr(10);
      // Text that is no number or does not fit 16 bits leaves the port at 0.
      std::from_chars(digits.data(), digits.data() + digits.size(), target_port);
    }
    const SocketHandle server = loopback ? connect_to_loopback(target_port) : INVALID_SOCKET_HANDLE;
    if (server == INVALID_SOCKET_HANDLE) {
      send_all(client, reply(loopback ? 502 : 403, loopback ? "Bad Gateway" : "Forbidden",
                             "Connection: close\r\n"));
      return;
    }
    connections.track(server);
    note("tunnel " + target);
    // Bytes the client sent right behind its CONNECT head were already read, so they go to the
    // server before the relay starts, or they would be lost.
    if (send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
        send_all(server, pending)) {
      // One thread per direction, this one and the caller's. The join has to come before the
      // server socket is forgotten, because the thread still uses it.
      std::thread back([this, server, client] { relay(server, client); });
      relay(client, server);
      back.join();
    }
    connections.forget(server);
  }

  // The login a CONNECT request brings, as this proxy asks for it: the headers of a 407 answer,
  // or empty when the tunnel may open.
  std::optional<std::string> refusal(const RequestHead& request) {
    const auto given = request.headers.find("proxy-authorization");
    const std::string credentials = given == request.headers.end() ? "" : given->second;
    switch (login) {
      case Login::None:
        return std::nullopt;
      case Login::Basic:
        if (credentials == "Basic " + base64(basic_login)) {
          // Only the part before the colon is noted, which keeps the password out of the events.
          note("Basic " + basic_login.substr(0, basic_login.find(':')));
          return std::nullopt;
        }
        return "Proxy-Authenticate: Basic realm=\"company\"\r\n";
      case Login::Ntlm:
        // NTLM takes more than one request, so it is handled below by the type of message the
        // client brings.
        break;
    }
    // Five is the length of "NTLM ". Another scheme or undecodable Base64 ends up as type 0 and
    // gets the bare NTLM offer at the end.
    const auto message = credentials.starts_with("NTLM ")
                             ? from_base64(std::string_view(credentials).substr(5))
                             : std::nullopt;
    const std::uint32_t type = message ? ntlm_type(*message) : 0;
    if (type == 1) {
      note("NTLM negotiate");
      return "Proxy-Authenticate: NTLM " + base64(ntlm_challenge()) + "\r\n";
    }
    if (type == 3) {
      note("NTLM authenticate " + ntlm_field(*message, 28) + "\\" + ntlm_field(*message, 36));
      return std::nullopt;
    }
    return "Proxy-Authenticate: NTLM\r\n";
  }

  void serve(SocketHandle client) {
    std::string pending;
    while (auto request = read_head(client, pending)) {
      if (request->method == "GET") {
        note("GET " + request->target);
        // The file is copied under the lock and sent after it, so a slow client does not hold up
        // serve_file or events.
        std::optional<std::string> content;
        {
          std::lock_guard lock(mutex);
          if (auto file = files.find(request->target); file != files.end()) {
            content = file->second;
          }
        }
        send_all(client, content ? reply(200, "OK",
                                         "Content-Type: application/x-ns-proxy-autoconfig\r\n"
                                         "Connection: close\r\n",
                                         *content)
                                 : reply(404, "Not Found", "Connection: close\r\n"));
        break;
      }
      if (request->method != "CONNECT") {
        send_all(client, reply(405, "Method Not Allowed", "Connection: close\r\n"));
        break;
      }
      // Noted before the login check, so every round shows. A client that starts without
      // credentials under NTLM leaves CONNECT, CONNECT, "NTLM negotiate", CONNECT, "NTLM
      // authenticate ..." and, once the server is reached, "tunnel ...".
      note("CONNECT " + request->target);
      if (auto asked = refusal(*request)) {
        if (!send_all(client, reply(407, "Proxy Authentication Required", *asked))) {
          break;
        }
        continue;
      }
      tunnel(client, request->target, pending);
      break;
    }
    // Every way out of the loop ends here, so the client socket is given up exactly once.
    connections.forget(client);
  }
};

ScriptedHttpProxy::ScriptedHttpProxy(Login login, std::string basic_login)
    : state_(std::make_unique<State>()) {
  // The login settings must be in place before start, because connection threads read them without
  // the lock.
  state_->login = login;
  state_->basic_login = std::move(basic_login);
  state_->connections.start(
      [state = state_.get()](SocketHandle socket, std::size_t) { state->serve(socket); });
}

ScriptedHttpProxy::~ScriptedHttpProxy() {
  // The handler holds a plain pointer to the state, so the connections are stopped while the state
  // is still whole.
  state_->connections.stop();
}

// May be called while the proxy runs, and replaces an earlier file. The path is compared with the
// whole GET target, so it needs its leading slash.
void ScriptedHttpProxy::serve_file(const std::string& path, const std::string& content) {
  std::lock_guard lock(state_->mutex);
  state_->files[path] = content;
}

std::uint16_t ScriptedHttpProxy::port() const {
  return state_->connections.port();
}

std::string ScriptedHttpProxy::address() const {
  return "127.0.0.1:" + std::to_string(state_->connections.port());
}

// Returns a copy made under the lock; later events do not appear in it.
std::vector<std::string> ScriptedHttpProxy::events() const {
  std::lock_guard lock(state_->mutex);
  return state_->events;
}

}  // namespace brimhold::testing
