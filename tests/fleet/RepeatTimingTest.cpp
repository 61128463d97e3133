// The pieces a repeated command is timed by: --every's durations, the rounds' schedule and the
// retries' back-off, on a clock the test drives.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "fleet/run/Duration.h"
#include "fleet/run/Retry.h"
#include "fleet/run/RoundSchedule.h"

namespace pa::fleet {
namespace {

using std::chrono::seconds;

// Tests the reading and printing of durations, the delays and the rule for retries, and runRounds,
// which calls a function once a period until its count is reached or a stop comes. runRounds takes
// its time from a Clock. Most tests give it a TestClock, whose sleeps return at once with the time
// moved forward, while the callback moves it by the length a round is to take; so hours pass
// without waiting. The last test uses the SystemClock and a second thread that wakes the wait and
// then stops it.
struct DurationRow {
  const char* text;
  std::optional<long long> seconds;  // nothing: refused
};

TEST(Duration, ReadsAWholeNumberAndOneUnitFromOneSecondToADay) {
  // The limit holds for the total, not the number: 1440m is 86400 s and passes, 1441m is 86460 s
  // and does not. Leading zeros are allowed, and a number too large for 64 bits is refused, not
  // wrapped round.
  const DurationRow rows[] = {
      {"90s", 90},        {"1s", 1},           {"2m", 120},       {"1h", 3600},
      {"24h", 86400},     {"1440m", 86400},    {"007s", 7},       {"86400s", 86400},
      {"0s", {}},         {"0m", {}},          {"86401s", {}},    {"25h", {}},
      {"1441m", {}},      {"99999999999999999999h", {}},          {"", {}},
      {"s", {}},          {"90", {}},          {"1.5m", {}},      {"-1s", {}},
      {"+1s", {}},        {" 1s", {}},         {"1s ", {}},       {"1 s", {}},
      {"1S", {}},         {"1d", {}},          {"1m30s", {}},     {"1ms", {}},
  };
  for (const DurationRow& row : rows) {
    const std::optional<seconds> parsed = parseDuration(row.text);
    if (row.seconds) {
      // Ends the test on an empty result, which the next line would dereference.
      ASSERT_TRUE(parsed) << '"' << row.text << '"';
      EXPECT_EQ(parsed->count(), *row.seconds) << '"' << row.text << '"';
    } else {
      // The text after << is evaluated only when the check fails, and then parsed holds a value,
      // so reading it is defined.
      EXPECT_FALSE(parsed) << '"' << row.text << "\" read as " << parsed->count() << " s";
    }
  }
}

TEST(Duration, IsPrintedInDaysHoursAndMinutesWithTheSecondsUnderAnHour) {
  // From an hour up the seconds are dropped, not rounded: 3630 prints as "1h". Parts that are zero
  // are left out and a minus sign is not shown. 228600 s is 2 days (172800), 15 hours (54000) and
  // 30 minutes (1800).
  const std::pair<long long, const char*> rows[] = {
      {90, "1m 30s"},     {120, "2m"},        {3600, "1h"},        {5400, "1h 30m"},
      {1, "1s"},          {0, "0s"},          {3630, "1h"},        {-45, "45s"},
      {228600, "2d 15h 30m"},                 {86400, "1d"},
  };
  for (const auto& [length, printed] : rows) EXPECT_EQ(formatDuration(seconds(length)), printed) << length;
}

TEST(Retry, WaitsOneSecondThenTwiceAsLongUpToThirty) {
  // Doubling from 1 would give 32 for the sixth retry, which is cut to 30. The table has ten
  // values, one for each retry the loop asks for, so it has to grow if kMaxRetries goes past ten.
  const long long expected[] = {1, 2, 4, 8, 16, 30, 30, 30, 30, 30};
  for (int retry = 1; retry <= kMaxRetries; ++retry) {
    EXPECT_EQ(retryDelay(retry).count(), expected[retry - 1]) << "retry " << retry;
  }
}

// The failure holds the phase reached, whether bytes of a request had gone out, the system's error
// code in Windows Sockets numbers (10061 is a refused connection) and the time limit that ran out,
// if one did.
struct ReachRow {
  const char* what;
  FailureFacts failure;
  bool notReached;
};

TEST(Retry, OnlyACommandThatCertainlyDidNotReachTheDeviceIsTriedAgain) {
  using http::ExchangePhase;
  using http::ExpiredLimit;
  // A repeat of a command that did arrive would carry it out twice, so doubt means false. Once
  // bytes went out the answer is false in every phase, even for a refused connection. Code 10060
  // alone does not decide: while connecting, it is true with the connect limit and false with the
  // whole command's limit.
  const ReachRow rows[] = {
      {"connection refused", {ExchangePhase::Connect, false, 10061, ExpiredLimit::None}, true},
      {"no route to host", {ExchangePhase::Connect, false, 10065, ExpiredLimit::None}, true},
      {"network unreachable", {ExchangePhase::Connect, false, 10051, ExpiredLimit::None}, true},
      {"host is down", {ExchangePhase::Connect, false, 10064, ExpiredLimit::None}, true},
      {"name not found", {ExchangePhase::Connect, false, 11001, ExpiredLimit::None}, true},
      {"connect limit", {ExchangePhase::Connect, false, 10060, ExpiredLimit::Connect}, true},
      {"the whole command's limit while connecting",
       {ExchangePhase::Connect, false, 10060, ExpiredLimit::Command}, false},
      {"given up while connecting", {ExchangePhase::Connect, false, 10004, ExpiredLimit::None},
       false},
      {"an address the tool cannot use", {ExchangePhase::Connect, false, 0, ExpiredLimit::None},
       false},
      {"reset before a byte went", {ExchangePhase::Send, false, 10054, ExpiredLimit::None}, true},
      {"reset after bytes went", {ExchangePhase::Send, true, 10054, ExpiredLimit::None}, false},
      {"time-out while sending nothing yet",
       {ExchangePhase::Send, false, 10060, ExpiredLimit::Command}, false},
      {"given up while sending", {ExchangePhase::Send, false, 10004, ExpiredLimit::None}, false},
      {"refused after a redirect's request went out",
       {ExchangePhase::Connect, true, 10061, ExpiredLimit::None}, false},
      {"silence after the request", {ExchangePhase::AwaitReply, true, 10060, ExpiredLimit::Silence},
       false},
      {"reset while waiting for the reply",
       {ExchangePhase::AwaitReply, true, 10054, ExpiredLimit::None}, false},
      {"closed while reading the reply", {ExchangePhase::ReadReply, true, 0, ExpiredLimit::None},
       false},
  };
  for (const ReachRow& row : rows) {
    EXPECT_EQ(certainlyNotReached(row.failure), row.notReached) << row.what;
  }
}

// A clock that moves only when a sleep or a round moves it.
class TestClock : public Clock {
 public:
  SteadyTime steadyNow() override { return now_; }
  // Both clocks stand equally far from their own zero, so a wall time can be worked out from a
  // steady one, as the check of startedAt does.
  WallTime wallNow() override { return WallTime() + (now_ - SteadyTime()); }
  Waking sleepUntil(SteadyTime until, net::StopSignal& stop) override {
    // Noted before the stop checks, so a sleep that is cut short counts too, and stopAtSleep = 2
    // means the second call.
    sleeps.push_back(until);
    // Reports a stop without raising the signal and without moving the time.
    if (stopAtSleep && sleeps.size() == *stopAtSleep) return Waking::Stopped;
    if (stop.stopped()) return Waking::Stopped;
    // A time already past must not turn the clock back.
    now_ = std::max(now_, until);
    return Waking::TimeCame;
  }
  Waking sleepUntilWall(WallTime until, net::StopSignal& stop) override {
    return sleepUntil(SteadyTime() + (until - WallTime()), stop);
  }
  void pass(std::chrono::milliseconds time) { now_ += time; }

  std::vector<SteadyTime> sleeps;
  std::optional<std::size_t> stopAtSleep;

 private:
  SteadyTime now_ = SteadyTime() + std::chrono::hours(1);
};

TEST(RoundSchedule, RoundsStartOnTheirTimeHoweverLongEachTookAndAtOnceAfterOneThatOverran) {
  TestClock clock;
  net::StopSignal stop;
  const Clock::SteadyTime first = clock.steadyNow();
  // How long each round takes: 0.2 s, 59.9 s, 75 s (past its minute), 1 s, 0 s.
  const std::vector<std::chrono::milliseconds> lengths = {
      std::chrono::milliseconds(200), std::chrono::milliseconds(59900),
      std::chrono::milliseconds(75000), std::chrono::milliseconds(1000),
      std::chrono::milliseconds(0)};
  std::vector<Round> seen;
  std::vector<Clock::SteadyTime> starts;
  const std::size_t ran = runRounds(5, seconds(60), clock, stop, [&](const Round& round) {
    seen.push_back(round);
    starts.push_back(clock.steadyNow());
    // Round numbers start at 1, the lengths at index 0.
    clock.pass(lengths[round.number - 1]);
  });
  ASSERT_EQ(ran, 5u);
  // Rounds are due at 0, 60, 120, 180 and 240 s. Round 2 ends at 119.9 s, just in time for round
  // 3; round 4 ends at 196 s, which leaves a wait until 240 s.
  const std::vector<Clock::SteadyTime> expected = {
      first, first + seconds(60), first + seconds(120),
      first + seconds(195),  // round 3 ran 75 s from 120 s: round 4 at once
      first + seconds(240)};  // and round 5 back on the minute
  EXPECT_EQ(starts, expected);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].number, i + 1);
    // The mark is on the round that starts late, round 4, not on round 3, which took too long.
    EXPECT_EQ(seen[i].overran, i == 3) << "round " << i + 1;
    EXPECT_EQ(seen[i].startedAt, Clock::WallTime() + (starts[i] - Clock::SteadyTime()));
  }
  // No sleep before the first round, nor before the one that starts at once.
  EXPECT_EQ(clock.sleeps.size(), 3u);
}

TEST(RoundSchedule, AThousandRoundsDoNotDriftFromTheirMinutes) {
  TestClock clock;
  net::StopSignal stop;
  const Clock::SteadyTime first = clock.steadyNow();
  std::size_t late = 0;
  runRounds(1000, seconds(60), clock, stop, [&](const Round& round) {
    // If each wait were counted from the end of the round before, every round would add 1.234 s,
    // and round 1000 would start about 1233 s late.
    if (clock.steadyNow() != first + seconds(60) * static_cast<long long>(round.number - 1)) ++late;
    clock.pass(std::chrono::milliseconds(1234));  // every round takes a while
  });
  EXPECT_EQ(late, 0u);
  // The last round starts 999 minutes after the first and no wait follows it.
  EXPECT_EQ(clock.steadyNow(), first + seconds(60 * 999) + std::chrono::milliseconds(1234));
}

TEST(RoundSchedule, AStopEndsTheWaitAndStartsNoOtherRound) {
  TestClock clock;
  net::StopSignal stop;
  clock.stopAtSleep = 2;  // stopped while waiting for the third round
  std::size_t rounds = 0;
  // No count means rounds go on until a stop: the first sleep leads to round 2, the second one is
  // stopped.
  EXPECT_EQ(runRounds(std::nullopt, seconds(1), clock, stop, [&](const Round&) { ++rounds; }), 2u);
  EXPECT_EQ(rounds, 2u);

  // Raised during a round: that round ends as it does, and no other starts.
  TestClock other;
  net::StopSignal raised;
  EXPECT_EQ(runRounds(std::nullopt, seconds(1), other, raised,
                      [&](const Round& round) {
                        if (round.number == 3) raised.stop();
                      }),
            3u);
}

TEST(RoundSchedule, OnTheSystemClockAStopDuringTheWaitForARoundEndsItAndAWakeUpDoesNot) {
  SystemClock clock;
  net::StopSignal stop;
  // Set by the first round, so the other thread begins its delays only once the rounds are
  // running; atomic, as two threads use it.
  std::atomic<bool> waiting{false};
  std::thread other([&] {
    while (!waiting) std::this_thread::yield();
    // Gives runRounds time to get from the end of the round into its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.wake();  // not a stop: the round's time has not come
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.stop();
  });
  const auto start = clock.steadyNow();
  const std::size_t ran = runRounds(std::nullopt, std::chrono::hours(1), clock, stop,
                                    [&](const Round&) { waiting = true; });
  // The thread uses locals of this test, and a std::thread destroyed without a join ends the
  // program.
  other.join();
  // A wake-up taken for the round's time would have started a second round.
  EXPECT_EQ(ran, 1u);
  EXPECT_GE(clock.steadyNow() - start, std::chrono::milliseconds(300));
  // Far below the hour between rounds, so it was the stop that ended the wait.
  EXPECT_LT(clock.steadyNow() - start, std::chrono::seconds(30));

  // Its sleeps on either clock end at their time.
  net::StopSignal running;
  EXPECT_EQ(clock.sleepUntil(clock.steadyNow() + std::chrono::milliseconds(20), running),
            Clock::Waking::TimeCame);
  EXPECT_EQ(clock.sleepUntilWall(clock.wallNow() + std::chrono::milliseconds(20), running),
            Clock::Waking::TimeCame);
}

}  // namespace
}  // namespace pa::fleet
