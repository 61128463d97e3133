#pragma once

// pacmd run inside the test, as its main runs it, for the suites that link pacmd's library.

#include <sstream>
#include <string>
#include <vector>

#include "pacmd/PacmdApp.h"
#include "support/Fixtures.h"

namespace pa::testing {

struct PacmdOutcome {
  int status;
  std::string out;
  std::string err;
};

// Runs pacmd with args and the context given; its standard input holds input.
inline PacmdOutcome runPacmdWith(const std::vector<std::string>& args,
                                 pacmd::PacmdContext context = {}, const std::string& input = "") {
  std::ostringstream out, err;
  std::istringstream in(input);
  context.in = &in;
  const pacmd::ExitStatus status = pacmd::runPacmd(args, out, err, context);
  return {pacmd::exitCode(status), out.str(), err.str()};
}

// The context of a pacmd run in folder's configuration, with more variables set.
inline pacmd::PacmdContext contextIn(const ConfigFolder& folder,
                                     std::map<std::string, std::string> more = {}) {
  pacmd::PacmdContext context;
  context.environment = folder.environment(std::move(more));
  return context;
}

// The lines of a program's output, without their line ends.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace pa::testing
