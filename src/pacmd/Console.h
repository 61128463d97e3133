#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace pa::pacmd {

// pacmd's edge to the process, for what is pacmd's own (the fleet's platform file has the rest),
// and the one place where pacmd differs between systems (Console.cpp holds every branch).
//
// Console: the arguments as UTF-8, whatever the system passes them in, and standard output and
// error that carry exactly the bytes written to them (a line ends in LF on every system). Text
// written to a console window shows as the UTF-8 it is. A write that the system refuses (a closed
// pipe, a file over its size limit) fails and is reported like any other, never ending pacmd.
class Console {
 public:
  Console(int argc, char** argv);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // The arguments without the program's name.
  const std::vector<std::string>& arguments() const { return arguments_; }
  std::ostream& out();
  std::ostream& err();

 private:
  struct Streams;
  std::vector<std::string> arguments_;
  std::unique_ptr<Streams> streams_;
};

// True when standard input (or error) is a terminal, false when it is a file or a pipe.
bool standardInputIsTerminal();
bool standardErrorIsTerminal();

// Watches for the operator's interruptions while it lives: Ctrl-C, SIGINT, SIGTERM and SIGHUP (a
// closed terminal, taken as SIGTERM, unless onReload is given: then SIGHUP calls onReload, as a
// daemon's reload) on POSIX; the console's Ctrl+C and Ctrl+Break events on Windows. Each calls its
// function on a thread of the watch's own, never inside a signal handler, so it may take locks.
// The console's close, log-off and shutdown events on Windows call onInterrupt twice (stop, then
// give up the wire), since Windows ends the process a few seconds later, and wait for the watch to
// end (that is, for the run to finish) within that time. The end of the watch restores what the
// process did before.
class InterruptWatch {
 public:
  explicit InterruptWatch(std::function<void()> onInterrupt,
                          std::function<void()> onReload = {});
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
// Writes question on the process's terminal itself (/dev/tty; the console, CONIN$ and CONOUT$, on
// Windows), whatever standard input and error are, and returns the line typed there (without its
// line end; empty after Ctrl-D). Nothing when there is no terminal to open.
std::optional<std::string> askOnTerminal(const std::string& question);

}  // namespace pa::pacmd
