#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fleet/run/Clock.h"
#include "net/Connection.h"
#include "net/StopSignal.h"
#include "pacmd/ExitStatus.h"
#include "pacmd/PacmdOptions.h"

namespace pa::pacmd {

struct ScheduleSeams;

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
  // The operator's stop (Ctrl-C and the like, which main hands it): its first step starts no new
  // device, round or event, its second gives up the commands on the wire; after either the run
  // ends with ExitStatus::Interrupted. Never stopped when empty.
  std::shared_ptr<net::StopSignal> stop;
  // Starts watching for the operator's interruptions (main: Ctrl-C and the signals, requesting
  // stop) until the handle it returns is let go. Called when the devices are about to be reached,
  // so that before then (the options, the question) Ctrl-C ends pacmd as it always has. Empty:
  // nothing to watch.
  std::function<std::shared_ptr<void>()> watchInterrupts;
  // The clocks of repeated rounds, the waits between tries and a running schedule; the system's
  // when empty.
  std::shared_ptr<fleet::Clock> clock;
  // `pacmd schedule`'s time zone and signals; the system's when null.
  const ScheduleSeams* schedule = nullptr;
};

// Runs pacmd with its arguments (without the program name). Results that cannot be written to
// out (or to the log) end the run with ExitStatus::OutputLost and a message on err.
ExitStatus runPacmd(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const PacmdContext& context = {});

}  // namespace pa::pacmd
