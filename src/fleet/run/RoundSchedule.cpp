#include "fleet/run/RoundSchedule.h"


namespace pa::fleet {

ScheduleClock::Steady SystemScheduleClock::now() { return std::chrono::steady_clock::now(); }

ScheduleClock::Wall SystemScheduleClock::wallNow() { return std::chrono::system_clock::now(); }

bool SystemScheduleClock::sleepUntil(Steady until, net::StopSignal& stop) {
  for (;;) {
    switch (stop.sleepUntil(until)) {
      case net::StopSignal::Waking::TimeCame:
        return true;
      case net::StopSignal::Waking::Stopped:
        return false;
      case net::StopSignal::Waking::WokenUp:
        break;  // not a stop: the rounds' time has not come
    }
  }
}

RoundStart roundStart(ScheduleClock::Steady first, std::chrono::seconds every, std::size_t round,
                      ScheduleClock::Steady previousEnded) {
  const ScheduleClock::Steady planned = first + every * static_cast<long long>(round);
  if (round > 0 && previousEnded > planned) return {previousEnded, true};
  return {planned, false};
}

std::size_t runRounds(std::optional<std::size_t> rounds, std::chrono::seconds every,
                      ScheduleClock& clock, net::StopSignal& stop,
                      const std::function<void(const Round&)>& round) {
  const ScheduleClock::Steady first = clock.now();
  std::size_t ran = 0;
  for (ScheduleClock::Steady ended = first; !rounds || ran < *rounds; ended = clock.now()) {
    const RoundStart start = roundStart(first, every, ran, ended);
    if (stop.stopped() || (ran > 0 && !start.overran && !clock.sleepUntil(start.at, stop))) break;
    if (stop.stopped()) break;
    round(Round{ran + 1, clock.wallNow(), start.overran});
    ++ran;
  }
  return ran;
}

}  // namespace pa::fleet
