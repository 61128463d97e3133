#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "fleet/Command.h"
#include "fleet/DeviceOutcome.h"
#include "fleet/FleetPlatform.h"
#include "fleet/HostList.h"

namespace pa::fleet {

// The record of every device's command (pacmd's --log, PACMD_LOG): one JSON line per device
// (logLine), appended as soon as its outcome is known, whole even while other runs append to the
// same file. Safe to use from the workers of a run.
class CommandLog {
 public:
  // Opens the file for appending, creating it when it is missing. Throws AppendFileError with the
  // system's reason when that is not possible.
  CommandLog(const std::string& path, SentCommand command, std::string user, std::string machine);

  void record(const HostEntry& device, const DeviceOutcome& outcome);

  // Why the first line that could not be written was lost; nothing while every line was written.
  std::optional<std::string> failure();

 private:
  AppendFile file_;
  const SentCommand command_;
  const std::string user_;
  const std::string machine_;
  std::mutex mutex_;
  std::optional<std::string> failure_;
};

}  // namespace pa::fleet
