// Test servers for Windows tests under Wine. nginx and tinyproxy are Linux programs; Wine starts
// Unix programs through CreateProcessW too, but gives no handle that follows them. So each
// server runs under unix_server_keeper.sh, which connects back to the test: the server lives
// while that connection does, and ends when the test closes it or the test process dies.
#include <windows.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "harness/local_sockets.hpp"
#include "harness/nginx_server.hpp"
#include "harness/server_process.hpp"

namespace brimhold::testing {
namespace {

constexpr auto START_TIMEOUT = std::chrono::seconds(10);
constexpr int PORT_POLL_MS = 20;
constexpr int KEEPER_CONNECT_MS = 10'000;
constexpr const char* BASH = "/bin/bash";

// The keeper connection of each running server, by the id handed out for it.
std::mutex keepers_mutex;
std::map<pid_t, SocketHandle> keepers;
pid_t next_id = 1;

std::wstring widen(std::string_view text) {
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// One argument quoted so that the Windows rules (which Wine uses to build a Unix program's
// arguments) give it back unchanged.
void append_argument(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) {
    line += L' ';
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Wine's own conversion of a Windows path into the Unix path of the same file.
std::string unix_path(const std::filesystem::path& path) {
  using Convert = char*(CDECL*)(const wchar_t*);
  static const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) {
    throw std::runtime_error("the test servers are Linux programs and need Wine");
  }
  char* converted = convert(std::filesystem::absolute(path).c_str());
  if (converted == nullptr) {
    throw std::runtime_error("no Unix path for " + path.string());
  }
  std::string text(converted);
  ::HeapFree(::GetProcessHeap(), 0, converted);
  return text;
}

}  // namespace

std::string server_path(const std::filesystem::path& path) {
  return unix_path(path);
}

pid_t start_server_process(const ServerProcess& server, std::uint16_t port, std::string& failure) {
  std::uint16_t keeper_port = 0;
  const SocketHandle listener = listen_on_loopback(keeper_port);
  if (listener == INVALID_SOCKET_HANDLE) {
    throw std::runtime_error("no free port on 127.0.0.1 for the server's keeper");
  }
  std::wstring command_line;
  for (const std::string& argument :
       {std::string(BASH), std::string(BRIMHOLD_SOURCE_DIR "/tests/harness/unix_server_keeper.sh"),
        std::to_string(keeper_port), unix_path(server.output),
        std::to_string(server.death_signal != 0 ? server.death_signal : 15)}) {
    append_argument(command_line, widen(argument));
  }
  for (const std::string& argument : server.argv) {
    append_argument(command_line, widen(argument));
  }
  // Wine finds a Unix program by its path on drive Z:, which shows the Unix root.
  std::wstring program = L"Z:" + widen(BASH);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started)) {
    close_socket(listener);
    failure =
        "cannot start " + std::string(BASH) + ": system error " + std::to_string(::GetLastError());
    return -1;
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);

  const bool called = wait_until_readable(listener, KEEPER_CONNECT_MS);
  const SocketHandle keeper = called ? accept_connection(listener) : INVALID_SOCKET_HANDLE;
  close_socket(listener);
  if (keeper == INVALID_SOCKET_HANDLE) {
    failure = "the server's keeper did not call back";
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
  while (std::chrono::steady_clock::now() < deadline) {
    if (wait_for_local_port(port, PORT_POLL_MS)) {
      const std::scoped_lock lock(keepers_mutex);
      keepers[next_id] = keeper;
      return next_id++;
    }
    // The keeper leaves when the server it started has ended.
    if (wait_until_readable(keeper, 0)) {
      break;
    }
  }
  close_socket(keeper);
  failure = "no answer on port " + std::to_string(port) + ": " + read_text_file(server.output);
  return -1;
}

void stop_server_process(pid_t id, std::chrono::milliseconds grace) {
  SocketHandle keeper = INVALID_SOCKET_HANDLE;
  {
    const std::scoped_lock lock(keepers_mutex);
    const auto found = keepers.find(id);
    if (found == keepers.end()) {
      return;
    }
    keeper = found->second;
    keepers.erase(found);
  }
  // The keeper stops the server once the connection ends, and leaves when it is gone.
  finish_sending(keeper);
  wait_until_readable(keeper, static_cast<int>(grace.count()) + 6'000);
  close_socket(keeper);
}

}  // namespace brimhold::testing
