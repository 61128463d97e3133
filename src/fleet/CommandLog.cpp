/*
 * Appends one line for each recorded outcome and remembers the first append that failed, for
 * failure() to return.
 */
#include "fleet/CommandLog.h"

#include "fleet/CommandRecord.h"

namespace pa::fleet {

CommandLog::CommandLog(const std::string& path, SentCommand command, std::string user,
                       std::string machine)
    : file_(path), command_(std::move(command)), user_(std::move(user)), machine_(std::move(machine)) {}

void CommandLog::record(const HostEntry& device, const DeviceOutcome& outcome) {
  std::optional<std::string> failure =
      file_.append(logLine(device, command_, outcome, user_, machine_));
  if (!failure) return;
  // The append is already done here, so the lock covers failure_ alone. Later failures never
  // replace the first.
  std::lock_guard lock(mutex_);
  if (!failure_) failure_ = std::move(failure);
}

std::optional<std::string> CommandLog::failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

}  // namespace pa::fleet
