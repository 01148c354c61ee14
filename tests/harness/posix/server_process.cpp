/*
 * Starts a server program as a child process with its output sent to a file, and waits until it
 * answers on a local port. A child that ends early or never answers gives -1, with the reason in
 * failure and the child already reaped. Otherwise the caller gets a live pid to hand to the stop
 * function, which asks with SIGTERM and kills after the grace time.
 */
#include "harness/server_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "harness/nginx_server.hpp"

namespace brimhold::testing {
namespace {

constexpr auto START_TIMEOUT = std::chrono::seconds(10);
constexpr int PORT_POLL_MS = 20;

}  // namespace

std::string server_path(const std::filesystem::path& path) {
  return path.string();
}

pid_t start_server_process(const ServerProcess& server, std::uint16_t port, std::string& failure) {
  std::vector<char*> argv;
  for (const auto& argument : server.argv) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  // Made before fork, because the child of a threaded process may only make async-signal-safe
  // calls until exec, which rules out allocating.
  const std::string output = server.output.string();
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, server.death_signal);
    // A parent that died before prctl took effect would trigger no signal, so a changed parent id
    // ends the child here.
    if (::getppid() != parent) {
      ::_exit(127);
    }
    int log = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(null, STDIN_FILENO);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      failure = "it ended: " + read_text_file(server.output);
      return -1;
    }
    if (wait_for_local_port(port, PORT_POLL_MS)) {
      return child;
    }
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  failure = "no answer on port " + std::to_string(port);
  return -1;
}

void stop_server_process(pid_t pid, std::chrono::milliseconds grace) {
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace brimhold::testing
