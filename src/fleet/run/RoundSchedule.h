#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "net/StopSignal.h"

namespace pa::fleet {

// Where a repeated command gets its time: the steady clock that spaces the rounds, the wall clock
// that names them, and a sleep that a stop ends at once. Tests put a clock of their own in its
// place, so that a day of rounds runs in milliseconds.
class ScheduleClock {
 public:
  using Steady = std::chrono::steady_clock::time_point;
  using Wall = std::chrono::system_clock::time_point;

  virtual ~ScheduleClock() = default;
  virtual Steady now() = 0;
  virtual Wall wallNow() = 0;
  // Sleeps until the time has come (true) or stop is stopped (false, at once).
  virtual bool sleepUntil(Steady until, net::StopSignal& stop) = 0;
};

// The system's clocks; the sleep is a wait on the stop signal.
class SystemScheduleClock : public ScheduleClock {
 public:
  Steady now() override;
  Wall wallNow() override;
  bool sleepUntil(Steady until, net::StopSignal& stop) override;
};

// The start of one round of a repeated command.
struct RoundStart {
  ScheduleClock::Steady at;
  // The round before it ran past this round's time: this one starts as soon as it ended.
  bool overran = false;
};

// Round k (from 0) starts k × every after the first round, never drifting with the rounds' own
// length; when the round before ended after that time, at once (and says it overran).
RoundStart roundStart(ScheduleClock::Steady first, std::chrono::seconds every, std::size_t round,
                      ScheduleClock::Steady previousEnded);

// What a round is told when it starts.
struct Round {
  std::size_t number = 1;         // 1, 2, 3 ...
  ScheduleClock::Wall startedAt;  // the wall clock at its start
  bool overran = false;           // started late, since the round before ran past its time
};

// Runs round() for each round on the schedule: `rounds` of them, or without a count until stop is
// stopped. No round starts once stop is stopped, and the wait between rounds ends at once then.
// Returns how many rounds ran.
std::size_t runRounds(std::optional<std::size_t> rounds, std::chrono::seconds every,
                      ScheduleClock& clock, net::StopSignal& stop,
                      const std::function<void(const Round&)>& round);

}  // namespace pa::fleet
