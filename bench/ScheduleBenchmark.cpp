// A schedule's figures: a year's `show` of a large school's file, what `run` costs while it waits
// for an event that is far away (its CPU time and how often it woke), how late the last of ten
// events due at one minute goes out while the other nine wait on silent devices, and how late a
// bell goes out when a schedule of 4 MiB is saved five seconds before it.

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "Ratios.h"
#include "base/SystemPlatform.h"
#include "pacmd/PacmdApp.h"
#include "pacmd/ScheduleCommand.h"
#include "fleet/run/Clock.h"
#include "net/StopSignal.h"
#include "fleet/run/DeviceOutcome.h"
#include "schedule/Runner.h"
#include "schedule/ScheduleFile.h"
#include "schedule/SchedulePlatform.h"

namespace pa::bench {
namespace {

using namespace std::chrono;

std::string twoDigits(long long value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02lld", value);
  return text;
}

std::string clockTime(long long minutesOfDay) {
  return twoDigits(minutesOfDay / 60 % 24) + ":" + twoDigits(minutesOfDay % 60);
}

std::filesystem::path benchFolder(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("pa_bench_" + name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// A school of 40 rooms with 200 events: each room's five bells (a minute apart from the other
// rooms'), on weekdays over two terms, ten of them on a short day's plan too; holidays and short
// days through the year.
std::string schoolOf200Events() {
  std::string file;
  for (int room = 0; room < 40; ++room) {
    for (int bell = 0; bell < 5; ++bell) {
      const int index = room * 5 + bell;
      file += "[[event]]\nname = \"Room " + std::to_string(room + 1) + " bell " + std::to_string(bell + 1) +
              "\"\ntime = \"" + clockTime(8 * 60 + bell * 50 + room) + "\"\ndays = \"" +
              (bell == 4 ? "mon-thu" : "weekdays") + "\"\nfrom = " + (index % 2 ? "2026-09-01" : "2026-08-31") +
              "\nuntil = 2027-07-16\nhost = \"127.0.0.1:" + std::to_string(10000 + room) +
              "\"\nspeak = \"Room " + std::to_string(room + 1) + ", lesson " + std::to_string(bell + 1) +
              " begins.\"\n";
      if (index % 20 == 0) file += "plan = \"short day\"\n";
    }
  }
  file += "[[holiday]]\nname = \"Autumn break\"\nfrom = 2026-10-26\nuntil = 2026-10-30\n"
          "[[holiday]]\nname = \"Winter break\"\nfrom = 2026-12-21\nuntil = 2027-01-01\n"
          "[[holiday]]\nname = \"Spring break\"\nfrom = 2027-04-05\nuntil = 2027-04-16\n"
          "[[holiday]]\nname = \"Founders' day\"\ndate = 2026-10-12\n";
  for (const char* date : {"2026-11-25", "2027-02-10", "2027-05-19", "2027-07-16"})
    file += "[[day]]\nname = \"Short day\"\ndate = " + std::string(date) + "\nplan = \"short day\"\n";
  return file;
}

// `pacmd schedule show FILE --from .. --to ..` for a school year, in this process as pacmd runs it:
// the file read and checked, every day planned, the listing written (to memory).
void showYear(benchmark::State& state) {
  const std::filesystem::path folder = benchFolder("schedule_show");
  const std::filesystem::path file = folder / "school.toml";
  std::ofstream(file, std::ios::binary) << schoolOf200Events();
  pacmd::PacmdContext context;
  context.environment = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  const std::vector<std::string> args{"show", file.string(), "--from", "2026-08-31", "--to", "2027-08-30"};
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream out, err;
    if (pacmd::runSchedule(args, out, err, context) != pacmd::ExitStatus::Success) {
      state.SkipWithError(("show failed: " + err.str()).c_str());
      break;
    }
    bytes = out.str().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["listing_kB"] = static_cast<double>(bytes) / 1000;
  std::filesystem::remove_all(folder);
}
BENCHMARK(showYear)->Name("Schedule/showYear/200events")->Unit(benchmark::kMillisecond)->Repetitions(5);

// The system's clock, counting the times a sleep of the runner ended.
class CountingClock : public fleet::Clock {
 public:
  WallTime wallNow() override { return system_.wallNow(); }
  SteadyTime steadyNow() override { return system_.steadyNow(); }
  Waking sleepUntil(SteadyTime until, net::StopSignal& stop) override {
    return system_.sleepUntil(until, stop);
  }
  Waking sleepUntilWall(WallTime until, net::StopSignal& stop) override {
    {
      std::lock_guard lock(mutex_);
      ++asleep_;
    }
    began_.notify_all();
    const Waking waking = system_.sleepUntilWall(until, stop);
    ++woke;
    return waking;
  }
  bool waitUntilAsleep() {
    std::unique_lock lock(mutex_);
    return began_.wait_for(lock, seconds(10), [&] { return asleep_ > 0; });
  }
  std::atomic<int> woke{0};

 private:
  fleet::SystemClock system_;
  std::mutex mutex_;
  std::condition_variable began_;
  int asleep_ = 0;
};

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

constexpr seconds kIdle{10};

// The runner on the real clock with its file's watch, as `pacmd schedule run` has them, its next
// event some 23 hours away: over ten seconds once it is asleep, the CPU time the whole process
// used and how often the runner woke.
void runIdle(benchmark::State& state) {
  const std::filesystem::path folder = benchFolder("schedule_idle");
  const std::filesystem::path file = folder / "day.toml";
  const auto since = floor<minutes>(system_clock::now() - hours(1));
  const long long minuteOfDay = duration_cast<minutes>(since - floor<days>(since)).count();
  std::ofstream(file, std::ios::binary)
      << "[[event]]\nname = \"Bell\"\ntime = \"" << clockTime(minuteOfDay)
      << "\"\nhost = \"127.0.0.1:9\"\nspeak = \"Bell\"\n";
  schedule::SystemTimeZone zone;
  for (auto _ : state) {
    schedule::RunnerSettings settings;
    settings.schedulePath = file.string();
    settings.recordPath = (folder / "record.log").string();
    CountingClock clock;
    net::StopSignal stop;
    schedule::Runner runner(settings, clock, zone, stop);
    if (!runner.errors().empty()) {
      state.SkipWithError("the schedule has errors");
      break;
    }
    schedule::FileChangeWatch watch(settings.schedulePath, [&runner] { runner.reload(); });
    std::thread running([&] { runner.run({}); });
    clock.waitUntilAsleep();
    const double cpuBefore = processCpuSeconds();
    const int wokeBefore = clock.woke;
    std::this_thread::sleep_for(kIdle);
    const int wakeups = clock.woke - wokeBefore;
    const double cpu = processCpuSeconds() - cpuBefore;
    stop.stop();
    running.join();
    state.counters["idle_s"] = static_cast<double>(kIdle.count());
    state.counters["cpu_ms"] = cpu * 1000;
    state.counters["wakeups"] = wakeups;
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(runIdle)->Name("Schedule/runIdle/10s")->Unit(benchmark::kSecond)->Iterations(1);

// The system's clock set forward so that the next minute begins a second from now: a run that
// waits for a minute waits a second.
class ShiftedClock : public fleet::Clock {
 public:
  explicit ShiftedClock(system_clock::duration shift) : shift_(shift) {}
  WallTime wallNow() override { return system_.wallNow() + shift_; }
  SteadyTime steadyNow() override { return system_.steadyNow(); }
  Waking sleepUntil(SteadyTime until, net::StopSignal& stop) override {
    return system_.sleepUntil(until, stop);
  }
  Waking sleepUntilWall(WallTime until, net::StopSignal& stop) override {
    return system_.sleepUntilWall(until - shift_, stop);
  }

 private:
  fleet::SystemClock system_;
  system_clock::duration shift_;
};

// UTC, in which the benchmark writes its times.
class UtcZone : public schedule::TimeZone {
 public:
  seconds offsetAt(sys_seconds) const override { return seconds(0); }
};

constexpr seconds kSilentFor{3};

// Ten events due at one minute, nine of them to a device that stays silent for three seconds
// (the sender waits as a device's time limit would), the tenth, last in the file, to one that
// answers: how long after its minute the tenth went out.
void tenEventsOneMinute(benchmark::State& state) {
  const std::filesystem::path folder = benchFolder("schedule_ten");
  const std::filesystem::path file = folder / "day.toml";
  const auto now = system_clock::now();
  const auto minute = ceil<minutes>(now + seconds(2));
  const auto shift = duration_cast<system_clock::duration>(minute - now) - seconds(1);
  const long long minuteOfDay = duration_cast<minutes>(minute - floor<days>(minute)).count();
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 1; i <= 10; ++i)
      out << "[[event]]\nname = \"E" << i << "\"\ntime = \"" << clockTime(minuteOfDay)
          << "\"\nhost = \"127.0.0." << i << ":9\"\nspeak = \"" << (i < 10 ? "silent" : "heard") << "\"\n";
  }
  schedule::RunnerSettings settings;
  settings.schedulePath = file.string();
  settings.recordPath = (folder / "record.log").string();
  const UtcZone zone;
  for (auto _ : state) {
    ShiftedClock clock(shift);
    net::StopSignal stop;
    std::mutex mutex;
    std::condition_variable heard;
    std::optional<fleet::Clock::WallTime> heardAt;
    const schedule::Sender sender = [&](const std::vector<fleet::HostEntry>& devices, const device::Command& command,
                                        const fleet::RunSettings&, const fleet::OutcomeCallback& onOutcome) {
      if (command.text == "silent") {
        net::StopSignal silence;  // never stopped: the device's time limit ends the wait
        silence.sleepUntil(steady_clock::now() + kSilentFor);
      } else {
        std::lock_guard lock(mutex);
        heardAt = clock.wallNow();
        heard.notify_all();
      }
      for (std::size_t i = 0; i < devices.size(); ++i) {
        fleet::DeviceOutcome outcome;
        outcome.kind = command.text == "silent" ? fleet::DeviceOutcome::Kind::Failed : fleet::DeviceOutcome::Kind::Sent;
        onOutcome(i, outcome);
      }
    };
    schedule::Runner runner(settings, clock, zone, stop, sender);
    std::thread running([&] { runner.run({}); });
    bool wasHeard = false;
    {
      std::unique_lock lock(mutex);
      wasHeard = heard.wait_for(lock, seconds(60), [&] { return heardAt.has_value(); });
    }
    stop.stop();
    running.join();
    if (!wasHeard) {
      state.SkipWithError("the tenth event never went out");
      break;
    }
    state.counters["tenth_late_ms"] =
        static_cast<double>(duration_cast<milliseconds>(*heardAt - minute).count());
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(tenEventsOneMinute)->Name("Schedule/tenEventsOneMinute/9silent")->Unit(benchmark::kSecond)->Iterations(1);

// A schedule file of nearly kMaxScheduleBytes: the bell at minuteOfDay, and events enough to fill
// it at other minutes, each to a device of its own.
std::string largeSchedule(long long minuteOfDay) {
  std::string file = "[[event]]\nname = \"Bell\"\ntime = \"" + clockTime(minuteOfDay) +
                     "\"\nhost = \"127.0.0.1:9\"\nspeak = \"bell\"\n";
  const std::size_t limit = schedule::kMaxScheduleBytes - 256;
  for (long long i = 0;; ++i) {
    const std::string event = "[[event]]\nname = \"Filler " + std::to_string(i) + "\"\ntime = \"" +
                              clockTime(minuteOfDay + 1 + i % 1400) + "\"\nhost = \"127.1." +
                              std::to_string(i / 250 % 250) + "." + std::to_string(i % 250 + 1) +
                              ":9\"\nspeak = \"filler " + std::to_string(i) + "\"\n";
    if (file.size() + event.size() > limit) break;
    file += event;
  }
  return file;
}

// A bell due a minute from the start, and the file saved again, at nearly 4 MiB, five seconds
// before it (the runner told as the file's watch would): how late the bell went out, and how long
// the new version took to read and check.
void largeFileSavedBeforeABell(benchmark::State& state) {
  const std::filesystem::path folder = benchFolder("schedule_large");
  const std::filesystem::path file = folder / "day.toml";
  // The minute begins eight seconds from now on the runner's clock.
  const auto now = system_clock::now();
  const auto minute = ceil<minutes>(now + seconds(9));
  const auto shift = duration_cast<system_clock::duration>(minute - now) - seconds(8);
  const long long minuteOfDay = duration_cast<minutes>(minute - floor<days>(minute)).count();
  const std::string large = largeSchedule(minuteOfDay);
  {
    std::ofstream out(file, std::ios::binary);
    out << "[[event]]\nname = \"Bell\"\ntime = \"" << clockTime(minuteOfDay)
        << "\"\nhost = \"127.0.0.1:9\"\nspeak = \"bell\"\n";
  }
  schedule::RunnerSettings settings;
  settings.schedulePath = file.string();
  settings.recordPath = (folder / "record.log").string();
  const UtcZone zone;
  for (auto _ : state) {
    ShiftedClock clock(shift);
    net::StopSignal stop;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<fleet::Clock::WallTime> rungAt, readAt;
    const schedule::Sender sender = [&](const std::vector<fleet::HostEntry>& devices, const device::Command&,
                                        const fleet::RunSettings&, const fleet::OutcomeCallback& onOutcome) {
      {
        std::lock_guard lock(mutex);
        if (!rungAt) rungAt = clock.wallNow();
      }
      changed.notify_all();
      for (std::size_t i = 0; i < devices.size(); ++i) {
        fleet::DeviceOutcome outcome;
        outcome.kind = fleet::DeviceOutcome::Kind::Sent;
        onOutcome(i, outcome);
      }
    };
    schedule::RunnerReports reports;
    reports.reloaded = [&](std::size_t) {
      {
        std::lock_guard lock(mutex);
        readAt = clock.wallNow();
      }
      changed.notify_all();
    };
    schedule::Runner runner(settings, clock, zone, stop, sender);
    std::thread running([&] { runner.run(reports); });
    // Saved five seconds before the bell, written beside and renamed over as editors save.
    const auto savedAt = minute - seconds(5);
    {
      net::StopSignal waiting;
      waiting.sleepUntil(steady_clock::now() + (savedAt - clock.wallNow()));
    }
    {
      std::ofstream out(folder / "day.toml.new", std::ios::binary);
      out << large;
    }
    std::filesystem::rename(folder / "day.toml.new", file);
    runner.reload();
    bool done = false;
    {
      std::unique_lock lock(mutex);
      done = changed.wait_for(lock, seconds(120), [&] { return rungAt.has_value() && readAt.has_value(); });
    }
    stop.stop();
    running.join();
    if (!done) {
      state.SkipWithError(rungAt ? "the new version was never read" : "the bell never went out");
      break;
    }
    state.counters["bell_late_ms"] = static_cast<double>(duration_cast<milliseconds>(*rungAt - minute).count());
    state.counters["read_ms"] = static_cast<double>(duration_cast<milliseconds>(*readAt - savedAt).count());
    state.counters["file_MiB"] = static_cast<double>(large.size()) / (1024 * 1024);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(largeFileSavedBeforeABell)->Name("Schedule/largeFileSavedBeforeABell/4MiB")->Unit(benchmark::kSecond)->Iterations(1);

const bool kRatios = [] {
  addRatio({"6. schedule: a year's show of 200 events / 100 ms", "Schedule/showYear/200events", "", 0.1,
            Ratio::Of::RealTime, "<= 1", 1, true});
  addRatio({"7. schedule run, idle 10 s: wake-ups", "Schedule/runIdle/10s", "", 1, Ratio::Of::Counter,
            "<= 0", 0, true, "wakeups"});
  addRatio({"7. schedule run, idle 10 s: CPU / 10 ms", "Schedule/runIdle/10s", "", 10, Ratio::Of::Counter,
            "<= 1", 1, true, "cpu_ms"});
  addRatio({"7. schedule run, 10 events at one minute, 9 silent: the tenth's lateness / 1 s",
            "Schedule/tenEventsOneMinute/9silent", "", 1000, Ratio::Of::Counter, "<= 1", 1, true,
            "tenth_late_ms"});
  addRatio({"7. schedule run, a 4 MiB file saved 5 s before a bell: the bell's lateness / 1 s",
            "Schedule/largeFileSavedBeforeABell/4MiB", "", 1000, Ratio::Of::Counter, "<= 1", 1, true,
            "bell_late_ms"});
  return true;
}();

}  // namespace
}  // namespace pa::bench
