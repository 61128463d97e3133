#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "schedule/MachineHold.h"

namespace pa::campus {

// A lockdown from the window, beside the rounds CampusRun sends: its id (on every line of its
// rounds and of its all-clear, as "lockdown"), the machine's hold of the bells while it lasts (set
// as `pacmd speak --hold-bells` sets it, and left in place when the window dies: only a release
// ends it), and each step the operator takes recorded as a line of its own: "bells held", "bells
// not held" (with why), "all-clear sent", "all-clear not sent", "bells released", "bells left held".
class LockdownRun {
 public:
  // holdPath: the machine's hold file (none: the bells cannot be held); recordPath: the record
  // (none: nothing recorded).
  LockdownRun(std::string group, std::string messageName, std::optional<std::string> holdPath,
              std::optional<std::string> recordPath);

  const std::string& id() const { return id_; }
  const std::string& group() const { return group_; }
  const std::string& messageName() const { return messageName_; }

  // Holds every schedule of the machine for the lockdown (reason "a lockdown"), and records it;
  // the failure's words when it cannot (recorded as "bells not held").
  std::optional<std::string> holdBells(std::chrono::sys_seconds now);
  bool holdsBells() const { return hold_.has_value(); }
  // Lifts the hold while it is still this lockdown's (a hold set since by someone else is left),
  // and records it; the failure's words, or what was left, when it was not lifted.
  std::optional<std::string> releaseBells();
  // Records a step: "all-clear sent", "all-clear not sent", "bells left held"; with the saved
  // message it concerns, when there is one. The failure's words when the line was lost.
  std::optional<std::string> record(const std::string& step, const std::string& messageName = {},
                                    const std::string& reason = {});

 private:
  std::string id_;
  std::string group_;
  std::string messageName_;
  std::optional<std::string> holdPath_;
  std::optional<std::string> recordPath_;
  std::optional<schedule::Hold> hold_;
};

}  // namespace pa::campus
