/*
 * Holds the machine's bells for one lockdown, releases them again and writes each step to the
 * command record. hold_ is the state the steps share: it is set only while this object has a hold
 * it wrote, and releaseBells works only after a holdBells that succeeded. Failures to write the
 * hold or the record come back as words for the operator.
 */
#include "campus/LockdownRun.h"

#include <filesystem>

#include "base/SystemPlatform.h"
#include "campus/BellsModel.h"
#include "fleet/record/CommandId.h"
#include "fleet/record/RecordLine.h"
#include "fleet/record/RecordPlace.h"
#include "fleet/record/RecordWriter.h"

namespace pa::campus {

// The id is made once per object, so every line recorded here carries the same one.
LockdownRun::LockdownRun(std::string group, std::string messageName,
                         std::optional<std::string> holdPath, std::optional<std::string> recordPath)
    : id_(fleet::newCommandId()),
      group_(std::move(group)),
      messageName_(std::move(messageName)),
      holdPath_(std::move(holdPath)),
      recordPath_(std::move(recordPath)) {}

std::optional<std::string> LockdownRun::holdBells(std::chrono::sys_seconds now) {
  if (!holdPath_) {
    const std::string why = "this computer names no folder for its hold";
    record("bells not held", {}, why);
    return why;
  }
  schedule::Hold hold = holdFromHere(schedule::kLockdownReason, now);
  try {
    schedule::writeHold(*holdPath_, hold);
  } catch (const schedule::HoldError& error) {
    record("bells not held", {}, error.what());
    return std::string(error.what());
  }
  // Kept only after the file was written, so holdsBells is never true for a hold that failed.
  // releaseBells compares the file with this copy.
  hold_ = std::move(hold);
  record("bells held");
  return std::nullopt;
}

std::optional<std::string> LockdownRun::releaseBells() {
  if (!hold_ || !holdPath_) return std::string("the lockdown did not hold the bells");
  try {
    if (!schedule::removeHoldIfMine(*holdPath_, *hold_)) {
      // The hold is someone else's now, so it is forgotten: a second release answers that the
      // lockdown did not hold the bells.
      hold_.reset();
      const std::string why = "the hold is no longer the lockdown's (released or set again since): it is left as it is";
      record("bells left held", {}, why);
      return why;
    }
  } catch (const schedule::HoldError& error) {
    // Here hold_ is kept, unlike above: the file may still carry this lockdown's hold, and the
    // release can be tried again.
    record("bells left held", {}, error.what());
    return std::string(error.what());
  }
  hold_.reset();
  record("bells released");
  return std::nullopt;
}

// Opens the record anew for each step and finishes it at once, so no writer stays open between
// steps. Without a record path it does nothing and reports no failure.
std::optional<std::string> LockdownRun::record(const std::string& step, const std::string& messageName,
                                               const std::string& reason) {
  if (!recordPath_) return std::nullopt;
  try {
    fleet::makeRecordFolder(base::pathFromUtf8(*recordPath_));
    fleet::RecordWriter writer(*recordPath_);
    fleet::RecordLine line = fleet::recordLine(std::chrono::system_clock::now(),
                                               fleet::RecordSource{base::userName(), base::machineName()});
    line.set("lockdown", id_);
    line.set("step", step);
    line.set("group", group_);
    // Empty values are left out of the line rather than written as empty fields.
    if (!messageName.empty()) line.set("messageName", messageName);
    if (!reason.empty()) line.set("message", reason);
    writer.add(line.text());
    const fleet::RecordWriter::Summary summary = writer.finish();
    return summary.failure;
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
}

}  // namespace pa::campus
