#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "device/Command.h"
#include "fleet/devices/HostList.h"
#include "fleet/record/CommandLog.h"
#include "fleet/run/Clock.h"
#include "fleet/run/FleetRun.h"
#include "fleet/run/RoundSchedule.h"

namespace pa::fleet {

// A command to many devices, once or in rounds until a count or a stop, each device's outcome
// recorded as it arrives with its round's number: what pacmd and the operators' window send
// alike, so that their records and their rounds are one and the same.

struct RoundsPlan {
  // Rounds this far apart (runRounds); nothing: the command goes once, as no round.
  std::optional<std::chrono::seconds> every;
  // How many rounds; nothing: until stopped.
  std::optional<std::size_t> count;
};

// Each round's own commands, from the wall time of its start (a saved message's {time} and
// {date}): RunSettings::commandFor of that round. Empty: every device gets the command.
using RoundCommands =
    std::function<std::function<device::Command(std::size_t index)>(Clock::WallTime startedAt)>;

// What the front end is told; each may be empty. round is nothing for a command sent once.
struct RoundReports {
  // Before the devices of a round (or of the one send).
  std::function<void(const std::optional<Round>& round)> started;
  // Each device's outcome as it arrives, with its round set, once its line was handed to the
  // record: as OutcomeCallback (quick, guarding what it shares, from the run's loop threads).
  OutcomeCallback outcome;
  // Once every device of the round has been reported.
  std::function<void(const std::optional<Round>& round, const RunReport& report)> ended;
};

// Sends command to devices (sendToAll with settings, each round's commandFor from commands) once,
// or in the rounds of plan, timed by settings.clock and ended by settings.stop; each device's
// outcome goes to log (when given) as it arrives. Returns how many rounds ran (1 for a command
// sent once).
std::size_t sendInRounds(const std::vector<HostEntry>& devices, const device::Command& command,
                         const RunSettings& settings, const RoundsPlan& plan, CommandLog* log,
                         const RoundCommands& commands, const RoundReports& reports);

}  // namespace pa::fleet
