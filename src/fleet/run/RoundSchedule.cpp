#include "fleet/run/RoundSchedule.h"

#include <algorithm>
#include <thread>

#include "net/SocketError.h"
#include "net/TcpConnection.h"
#include "net/WinsockErrors.h"

namespace pa::fleet {

ScheduleClock::Steady SystemScheduleClock::now() { return std::chrono::steady_clock::now(); }

ScheduleClock::Wall SystemScheduleClock::wallNow() { return std::chrono::system_clock::now(); }

bool SystemScheduleClock::sleepUntil(Steady until, const net::AbortSignal& stop) {
  constexpr std::chrono::milliseconds kSlice{100};
  while (!stop.raised()) {
    if (now() >= until) return true;
    if (stop.wake().watched() == net::platform::kInvalidSocket) {
      // No wake signal could be made: look at the flag every slice instead.
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kSlice, until - now()));
      continue;
    }
    try {
      // The wake signal's own socket becomes readable once it is raised.
      net::waitUntilReady(stop.wake().watched(), false, until, &stop);
    } catch (const net::SocketError& error) {
      if (error.code() != net::kWsaTimedOut && error.code() != net::kWsaInterrupted)
        std::this_thread::sleep_for(kSlice);  // a wait that fails is not to spin
    }
  }
  return false;
}

RoundStart roundStart(ScheduleClock::Steady first, std::chrono::seconds every, std::size_t round,
                      ScheduleClock::Steady previousEnded) {
  const ScheduleClock::Steady planned = first + every * static_cast<long long>(round);
  if (round > 0 && previousEnded > planned) return {previousEnded, true};
  return {planned, false};
}

std::size_t runRounds(std::optional<std::size_t> rounds, std::chrono::seconds every,
                      ScheduleClock& clock, const net::AbortSignal& stop,
                      const std::function<void(const Round&)>& round) {
  const ScheduleClock::Steady first = clock.now();
  std::size_t ran = 0;
  for (ScheduleClock::Steady ended = first; !rounds || ran < *rounds; ended = clock.now()) {
    const RoundStart start = roundStart(first, every, ran, ended);
    if (stop.raised() || (ran > 0 && !start.overran && !clock.sleepUntil(start.at, stop))) break;
    if (stop.raised()) break;
    round(Round{ran + 1, clock.wallNow(), start.overran});
    ++ran;
  }
  return ran;
}

}  // namespace pa::fleet
