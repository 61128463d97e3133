/*
 * Runs a repeated command on a fixed timetable. runRounds reads the first start once and has
 * roundStart work out each round from it, so a late round shifts none of the times planned after
 * it. The rounds run on the calling thread, one after the other.
 */
#include "fleet/run/RoundSchedule.h"

namespace pa::fleet {
namespace {

// Sleeps until the round's time (true) or a stop (false); a wake-up is no stop.
bool sleepUntilRound(Clock& clock, Clock::SteadyTime at, net::StopSignal& stop) {
  for (;;) {
    switch (clock.sleepUntil(at, stop)) {
      case Clock::Waking::TimeCame:
        return true;
      case Clock::Waking::Stopped:
        return false;
      case Clock::Waking::WokenUp:
        break;
    }
  }
}

}  // namespace

RoundStart roundStart(Clock::SteadyTime first, std::chrono::seconds every, std::size_t round,
                      Clock::SteadyTime previousEnded) {
  // With every = 10 s, round 2 is planned at 20 s. If round 1 ended at 23 s, it starts at 23 s,
  // and round 3 is still planned at 30 s.
  const Clock::SteadyTime planned = first + every * static_cast<long long>(round);
  if (round > 0 && previousEnded > planned) return {previousEnded, true};
  return {planned, false};
}

std::size_t runRounds(std::optional<std::size_t> rounds, std::chrono::seconds every, Clock& clock,
                      net::StopSignal& stop, const std::function<void(const Round&)>& round) {
  const Clock::SteadyTime first = clock.steadyNow();
  std::size_t ran = 0;
  for (Clock::SteadyTime ended = first; !rounds || ran < *rounds; ended = clock.steadyNow()) {
    const RoundStart start = roundStart(first, every, ran, ended);
    const bool waits = ran > 0 && !start.overran;
    // The stop is asked for again after the wait, since it may come just as the time does.
    if (stop.stopped() || (waits && !sleepUntilRound(clock, start.at, stop)) || stop.stopped())
      break;
    round(Round{ran + 1, clock.wallNow(), start.overran});
    ++ran;
  }
  return ran;
}

}  // namespace pa::fleet
