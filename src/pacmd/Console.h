#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace pa::pacmd {

// pacmd's edge to the process and the one place where it differs between systems (Console.cpp
// holds every branch).
//
// Console: the arguments as UTF-8, whatever the system passes them in, and standard output and
// error that carry exactly the bytes written to them (a line ends in LF on every system). Text
// written to a console window shows as the UTF-8 it is.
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

// How many files and sockets this process may hold open at once: the soft limit where the system
// has one; on Windows, where sockets count against no such limit, a ceiling that keeps one run's
// threads and connections within reason.
std::size_t openFileLimit();

}  // namespace pa::pacmd
