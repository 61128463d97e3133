// A schedule's two figures: a year's `show` of a large school's file, and what `run` costs while
// it waits for an event that is far away (its CPU time and how often it woke).

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "Ratios.h"
#include "base/SystemPlatform.h"
#include "pacmd/PacmdApp.h"
#include "pacmd/ScheduleCommand.h"
#include "fleet/run/Clock.h"
#include "net/StopSignal.h"
#include "schedule/Runner.h"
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

const bool kRatios = [] {
  addRatio({"6. schedule: a year's show of 200 events / 100 ms", "Schedule/showYear/200events", "", 0.1,
            Ratio::Of::RealTime, "<= 1", 1, true});
  addRatio({"7. schedule run, idle 10 s: wake-ups", "Schedule/runIdle/10s", "", 1, Ratio::Of::Counter,
            "<= 0", 0, true, "wakeups"});
  addRatio({"7. schedule run, idle 10 s: CPU / 10 ms", "Schedule/runIdle/10s", "", 10, Ratio::Of::Counter,
            "<= 1", 1, true, "cpu_ms"});
  return true;
}();

}  // namespace
}  // namespace pa::bench
