#include "fleet/record/CommandLog.h"

#include <exception>

#include "fleet/record/CommandRecord.h"

namespace pa::fleet {

CommandLog::CommandLog(const std::string& path, device::SentCommand command, std::string user,
                       std::string machine, std::chrono::milliseconds lockWait)
    : command_(std::move(command)),
      user_(std::move(user)),
      machine_(std::move(machine)),
      writer_(path, lockWait) {}

void CommandLog::record(const HostEntry& device, const DeviceOutcome& outcome) noexcept {
  try {
    writer_.add(logLine(device, command_, outcome, user_, machine_));
  } catch (const std::exception&) {  // out of memory for the line
    writer_.addLost();
  }
}

}  // namespace pa::fleet
