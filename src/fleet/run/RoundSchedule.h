#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "fleet/run/Clock.h"
#include "net/StopSignal.h"

namespace pa::fleet {

// The start of one round of a repeated command.
struct RoundStart {
  Clock::SteadyTime at;
  // The round before it ran past this round's time: this one starts as soon as it ended.
  bool overran = false;
};

// Round k (from 0) starts k × every after the first round, never drifting with the rounds' own
// length; when the round before ended after that time, at once (and says it overran).
RoundStart roundStart(Clock::SteadyTime first, std::chrono::seconds every, std::size_t round,
                      Clock::SteadyTime previousEnded);

// What a round is told when it starts.
struct Round {
  std::size_t number = 1;      // 1, 2, 3 ...
  Clock::WallTime startedAt;   // the wall clock at its start
  bool overran = false;        // started late, since the round before ran past its time
};

// Runs round() for each round on the schedule, timed by clock: `rounds` of them, or without a
// count until stop is stopped. No round starts once stop is stopped, and the wait between rounds
// ends at once then; a wake-up does not end it. Returns how many rounds ran.
std::size_t runRounds(std::optional<std::size_t> rounds, std::chrono::seconds every, Clock& clock,
                      net::StopSignal& stop, const std::function<void(const Round&)>& round);

}  // namespace pa::fleet
