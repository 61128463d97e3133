/*
 * Runs a program with its standard output on a pipe, so that a caller can read it by lines, signal
 * the program and wait for its end. The constructor sets the pid and the pipe's read end that the
 * other methods use. Once waitForExit has reaped the child, ended_ keeps the signalling methods
 * and the destructor off a pid the system may have reused.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace pa::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& command) {
  int pipeEnds[2];
  // Both ends close on exec; the child keeps the copy that dup2 makes as descriptor 1.
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  output_ = pipeEnds[0];
  if (error != 0) {
    ::close(output_);
    throw std::runtime_error("cannot start " + command.front());
  }
  pid_ = pid;
}

ChildProcess::~ChildProcess() {
  // SIGKILL cannot be caught, so the blocking waitpid soon returns, and reaping leaves no zombie.
  if (!ended_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(output_);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Bytes after the line feed wait in pending_ for the next call: "a\nb" returns "a" and keeps
    // "b".
    const std::size_t lf = pending_.find('\n');
    if (lf != std::string::npos) {
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd entry{output_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t n = ::read(output_, buffer, sizeof(buffer));
    // End of file lands here too, so a last line without a line feed stays in pending_.
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

void ChildProcess::requestStop() {
  if (!ended_) ::kill(pid_, SIGTERM);
}

void ChildProcess::requestReload() {
  if (!ended_) ::kill(pid_, SIGHUP);
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      // A child killed by a signal has no exit code, so it gives nullopt, as a timeout does.
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

}  // namespace pa::testing
