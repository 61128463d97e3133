/*
 * Sends one command to the devices once or in timed rounds: sendRound adapts the settings and
 * calls sendToAll, whose callback numbers, logs and reports each outcome, while runRounds repeats
 * it.
 */
#include "fleet/record/RecordedRounds.h"

namespace pa::fleet {

std::size_t sendInRounds(const std::vector<HostEntry>& devices, const device::Command& command,
                         const RunSettings& settings, const RoundsPlan& plan, CommandLog* log,
                         const RoundCommands& commands, const RoundReports& reports) {
  const std::shared_ptr<Clock> clock = settings.clock ? settings.clock : systemClock();
  // One round: each device's outcome recorded with its round as it arrives.
  const auto sendRound = [&](const std::optional<Round>& round) {
    if (reports.started) reports.started(round);
    RunSettings own = settings;
    // Filled in even when settings had none, so that sendToAll and runRounds go by the same clock.
    own.clock = clock;
    // Without commands, the commandFor copied from settings stays in force.
    if (commands) own.commandFor = commands(round ? round->startedAt : clock->wallNow());
    const RunReport report =
        sendToAll(devices, command, own, [&](std::size_t index, DeviceOutcome outcome) {
          if (round) outcome.round = round->number;
          // Must come before the report, which moves outcome away.
          if (log) log->record(devices[index], outcome);
          if (reports.outcome) reports.outcome(index, std::move(outcome));
        });
    if (reports.ended) reports.ended(round, report);
  };
  if (!plan.every) {
    sendRound(std::nullopt);
    return 1;
  }
  // Rounds that nobody can stop end with their count.
  std::optional<net::StopSignal> unstoppable;
  // runRounds needs a reference, so a null stop gets a local signal that outlives the call.
  if (!settings.stop) unstoppable.emplace();
  net::StopSignal& stop = settings.stop ? *settings.stop : *unstoppable;
  return runRounds(plan.count, *plan.every, *clock, stop,
                   [&](const Round& round) { sendRound(round); });
}

}  // namespace pa::fleet
