#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pa::testing {

// A program of the project run as a separate process, as a user or a script runs it: its standard
// output can be read line by line, and it can be asked to stop as Ctrl+C or a service manager asks.
// Every wait is bounded; the destructor kills a process that is still running.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& command);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of standard output (without its line end); nothing when the output ended or no
  // line came within limit.
  std::optional<std::string> readLine(std::chrono::milliseconds limit);
  // Sends the polite request to end (SIGTERM).
  void requestStop();
  // Sends the request to read the configuration again (SIGHUP).
  void requestReload();
  // The exit code once the process ended within limit; nothing when it did not or was killed.
  std::optional<int> waitForExit(std::chrono::milliseconds limit);

 private:
  int pid_ = -1;
  int output_ = -1;
  std::string pending_;
  bool ended_ = false;
};

}  // namespace pa::testing
