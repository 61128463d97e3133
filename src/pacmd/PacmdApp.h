#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "net/Connection.h"
#include "pacmd/ExitStatus.h"
#include "pacmd/PacmdOptions.h"

namespace pa::pacmd {

// What a run of pacmd takes from the process besides its arguments and output streams. The
// defaults are those of a test: the real TCP connector, no input, no terminal.
struct PacmdContext {
  // Opens the connections; the real TCP connector when empty. With several devices it is used
  // from several threads at once.
  std::shared_ptr<net::Connector> connector;
  // What "--hosts -" and the text "-" read; nothing when null.
  std::istream* in = nullptr;
  // A progress count is drawn on err only when it is a terminal.
  bool errIsTerminal = false;
  // Before a command goes to more than one device, pacmd asks on err and reads the answer from in,
  // but only when both are a terminal (and not with --yes): a script is never asked.
  bool inIsTerminal = false;
  // When the text or the hosts were read from in (typed at the terminal, ended with Ctrl-D), in
  // has no answer left to give: the question goes to the terminal itself, and this returns the
  // line typed there; nothing when no terminal can be opened (then pacmd says so and sends
  // nothing). Empty: no terminal to ask on.
  std::function<std::optional<std::string>(const std::string& question)> askOnTerminal;
  // The environment variables pacmd reads (PACMD_HOST, PACMD_LOG, where the groups are); none
  // when empty.
  Environment environment;
  // Who runs the command and on which machine, asked only when there is a log; "" when empty.
  std::function<std::string()> user;
  std::function<std::string()> machine;
};

// Runs pacmd with its arguments (without the program name). Results that cannot be written to
// out (or to the log) end the run with ExitStatus::OutputLost and a message on err.
ExitStatus runPacmd(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const PacmdContext& context = {});

}  // namespace pa::pacmd
