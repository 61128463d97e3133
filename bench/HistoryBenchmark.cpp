// `pacmd history` on a record that grew for years: 1,000,000 lines in five files (the record and
// four set aside), the latest 50 commands listed, and a filter that matches nothing (the whole
// window read), in this process as pacmd runs them.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <string>
#include <vector>

#include "Ratios.h"
#include "fleet/record/CommandId.h"
#include "fleet/record/CommandRecord.h"
#include "fleet/record/RecordFiles.h"
#include "pacmd/PacmdApp.h"

namespace pa::bench {
namespace {

using namespace std::chrono;

constexpr int kFiles = 5;
constexpr int kLinesPerFile = 200000;
constexpr int kDevicesPerCommand = 20;

// Where the record is made, removed again when the benchmark program ends (some 300 MB).
struct RecordFolder {
  std::filesystem::path path = std::filesystem::temp_directory_path() / "pa_bench_history";
  ~RecordFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// The record, made once: commands of 20 devices each, a minute apart, as pacmd writes them.
std::filesystem::path recordOf1000000Lines() {
  static const RecordFolder made;
  static const std::filesystem::path record = [] {
    const std::filesystem::path& folder = made.path;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / "commands.jsonl";
    const auto start = system_clock::time_point(sys_days(2026y / 1 / 5));
    int command = 0;
    for (int file = 0; file < kFiles; ++file) {
      // The oldest files first: set aside a day apart, the last one the record itself.
      const std::filesystem::path name =
          file + 1 < kFiles ? fleet::rotatedRecordName(path, start + days(file), 1) : path;
      std::ofstream out(name, std::ios::binary);
      for (int line = 0; line < kLinesPerFile; line += kDevicesPerCommand, ++command) {
        fleet::RecordLine fields;
        fields.set("group", std::string("Building ") + static_cast<char>('A' + command % 4));
        const std::string id = fleet::newCommandId();
        for (int device = 0; device < kDevicesPerCommand; ++device) {
          fleet::DeviceOutcome outcome;
          outcome.kind = device % 17 == 3 ? fleet::DeviceOutcome::Kind::Failed
                                          : fleet::DeviceOutcome::Kind::Sent;
          outcome.message = "Command sent";
          outcome.milliseconds = 12;
          outcome.started = start + minutes(command);
          fleet::RecordLine text = fleet::recordLine(outcome.started, {"operator", "desk-7"});
          text.set("id", id);
          text.add(fleet::commandLine({"10.0.4." + std::to_string(device + 1), "Room " + std::to_string(device + 1)},
                                      {"speak", "Fire drill at ten, please leave by the nearest exit", "", 0},
                                      outcome, {"operator", "desk-7"}));
          out << text.add(fields).text();
        }
      }
    }
    return path;
  }();
  return record;
}

double peakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

void history(benchmark::State& state, std::vector<std::string> filter) {
  const std::filesystem::path record = recordOf1000000Lines();
  pacmd::PacmdContext context;
  context.environment = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  std::vector<std::string> args{"history", "--log", record.string(), "--json"};
  args.insert(args.end(), filter.begin(), filter.end());
  std::size_t listed = 0;
  for (auto _ : state) {
    std::ostringstream out, err;
    if (pacmd::runPacmd(args, out, err, context) != pacmd::ExitStatus::Success) {
      state.SkipWithError(("history failed: " + err.str()).c_str());
      break;
    }
    const std::string json = out.str();
    listed = static_cast<std::size_t>(std::count(json.begin(), json.end(), '{'));
    benchmark::DoNotOptimize(listed);
  }
  state.counters["commands"] = static_cast<double>(listed);
  state.counters["peak_MiB"] = peakMiB();
}

void latest50(benchmark::State& state) { history(state, {"--limit", "50"}); }
void filterMatchingNothing(benchmark::State& state) { history(state, {"--group", "Annex"}); }

BENCHMARK(latest50)->Name("History/latest50/1000000lines")->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(filterMatchingNothing)
    ->Name("History/noMatch/1000000lines")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);

const bool kRatios = [] {
  addRatio({"8. pacmd history, the latest 50 of 1,000,000 lines / 200 ms", "History/latest50/1000000lines",
            "", 0.2, Ratio::Of::RealTime, "<= 0.5", 0.5, true});
  return true;
}();

}  // namespace
}  // namespace pa::bench
