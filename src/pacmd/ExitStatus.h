#pragma once

#include <ostream>

namespace pa::pacmd {

// The exit statuses of pacmd, as its help and man page list them. Over many devices a failed
// exchange outranks a refusal; results that could not be written outrank both, since nobody saw
// them.
enum class ExitStatus : int {
  Success = 0,      // every device took the command (or --help, --version)
  Refused = 1,      // a device answered without taking the command; no exchange failed
  Failed = 2,       // an exchange with a device failed
  Declined = 3,     // asked before a command to many devices, the operator said no: nothing sent
  Usage = 64,       // bad usage: nothing was sent
  OutputLost = 74,  // results could not be written to standard output or the log
  Held = 75,        // schedule run: another process runs the schedule already (EX_TEMPFAIL)
  Interrupted = 130,  // stopped by the operator (Ctrl-C, SIGTERM): every device accounted for
};

constexpr int exitCode(ExitStatus status) { return static_cast<int>(status); }

inline std::ostream& operator<<(std::ostream& out, ExitStatus status) {
  return out << exitCode(status);
}

}  // namespace pa::pacmd
