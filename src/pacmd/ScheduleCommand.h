#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "pacmd/ExitStatus.h"
#include "schedule/Runner.h"
#include "schedule/TimeZone.h"

namespace pa::pacmd {

struct PacmdContext;

// What `pacmd schedule` takes from the process besides pacmd's own context (its clock and stop
// among them): the time zone, and how a running schedule learns of Ctrl-C, SIGTERM and SIGHUP.
// Each may be empty: the system's zone then, and no signals watched (tests stop a run through
// the context's stop, or their clock's).
struct ScheduleSeams {
  const schedule::TimeZone* zone = nullptr;
  // Called once as `run` begins: while what it returns lives, the process's stop requests go to
  // the context's stop, and its requests to read the file again (SIGHUP) call reload.
  std::function<std::shared_ptr<void>(std::function<void()> reload)> watchSignals;
  // How each event's command goes to its devices; the fleet's sendToAll when empty.
  schedule::Sender sender;
};

// pacmd schedule check|show|next|run|pause|resume FILE ..., hold, release: args are those after
// "schedule".
ExitStatus runSchedule(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                       const PacmdContext& context);

}  // namespace pa::pacmd
