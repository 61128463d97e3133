#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "net/Connection.h"
#include "pacmd/ExitStatus.h"

namespace pa::pacmd {

// What a run of pacmd takes from the process besides its arguments and output streams. The
// defaults are those of a test: the real TCP connector, no input, no terminal.
struct PacmdContext {
  // Opens the connections; the real TCP connector when empty. With several devices it is used
  // from several threads at once.
  std::shared_ptr<net::Connector> connector;
  // What "--hosts -" reads; nothing when null.
  std::istream* in = nullptr;
  // A progress count is drawn on err only when it is a terminal.
  bool errIsTerminal = false;
};

// Runs pacmd with its arguments (without the program name).
ExitStatus runPacmd(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const PacmdContext& context = {});

}  // namespace pa::pacmd
