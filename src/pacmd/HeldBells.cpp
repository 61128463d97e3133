/*
 * Holds the machine's bells for the lifetime of one object: the constructor writes a hold to the
 * hold file and the destructor takes it away again. mine_ is set only once the write has gone
 * through, so it alone tells the destructor whether there is anything to release. The early
 * returns leave it empty, and the command then runs without a hold of its own.
 */
#include "pacmd/HeldBells.h"

#include "fleet/run/Clock.h"
#include "pacmd/PacmdApp.h"
#include "schedule/SchedulePlatform.h"
#include "text/DisplayText.h"

namespace pa::pacmd {

namespace {

std::chrono::sys_seconds nowOf(const PacmdContext& context) {
  fleet::Clock& clock = context.clock ? *context.clock : *fleet::systemClock();
  return std::chrono::floor<std::chrono::seconds>(clock.wallNow());
}

}  // namespace

HeldBells::HeldBells(const PacmdContext& context, bool quiet, std::ostream& err)
    : quiet_(quiet), err_(err) {
  const auto path = schedule::holdFilePath(context.environment);
  if (!path) {
    err_ << "pacmd: --hold-bells: the system names no folder for the machine's settings; the "
            "bells are not held\n";
    return;
  }
  path_ = *path;
  const auto now = nowOf(context);
  const schedule::SystemTimeZone zone;
  // A hold in force at this moment ends the constructor with mine_ still empty, so the destructor
  // will not touch it. One that has run out does not stand in the way.
  if (const auto before = schedule::readHold(path_); schedule::heldAt(before, now)) {
    err_ << "pacmd: the bells are " << text::escapeLineText(schedule::describeHold(*before, now, zone))
         << "; that hold is left as it is\n";
    return;
  }
  schedule::Hold hold;
  hold.since = now;
  hold.user = context.user ? context.user() : "";
  hold.machine = context.machine ? context.machine() : "";
  hold.reason = kSpeakHoldReason;
  hold.pid = base::processId();
  try {
    schedule::writeHold(path_, hold);
  } catch (const schedule::HoldError& error) {
    err_ << "pacmd: --hold-bells: cannot hold the bells: " << text::escapeLineText(error.what())
         << "; the command goes out all the same\n";
    return;
  }
  // The destructor hands this copy to removeHoldIfMine, and a false answer there is told as a hold
  // changed meanwhile.
  mine_ = hold;
  if (!quiet_) err_ << "pacmd: the bells of every schedule are held until the command ends\n";
}

HeldBells::~HeldBells() {
  if (!mine_) return;
  try {
    if (schedule::removeHoldIfMine(path_, *mine_)) {
      if (!quiet_) err_ << "pacmd: the bells are released\n";
    } else {
      err_ << "pacmd: the hold of the bells was changed meanwhile: it is left as it is\n";
    }
  } catch (const schedule::HoldError& error) {
    err_ << "pacmd: cannot release the bells: " << text::escapeLineText(error.what())
         << "; pacmd schedule release ends the hold\n";
  } catch (...) {
    // A destructor lets nothing out; the hold stays, and says how it ends.
  }
}

}  // namespace pa::pacmd
