// Runs the benchmarks, then prints the ratios measured in this same run.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "Ratios.h"

namespace pa::bench {
namespace {

std::vector<Ratio>& ratios() {
  static std::vector<Ratio> all;
  return all;
}

struct Measured {
  double realSeconds = 0;  // per iteration
  double bytesPerSecond = 0;
};

// The console report as usual, and every run's figures kept for the ratios.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that a saved run reads plainly.
  RecordingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // Named as registered, without what the run adds ("/iterations:5/real_time").
      const std::string name = run.run_name.function_name;
      Measured& m = measured[name];
      m.realSeconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      const auto bytes = run.counters.find("bytes_per_second");
      if (bytes != run.counters.end()) m.bytesPerSecond = bytes->second.value;
    }
  }
  std::map<std::string, Measured> measured;
};

double valueOf(const Measured& m, Ratio::Of of) {
  return of == Ratio::Of::RealTime ? m.realSeconds : m.bytesPerSecond;
}

// A figure as people read it: microseconds or milliseconds, or MB/s.
std::string shown(double value, Ratio::Of of) {
  char text[32];
  if (of == Ratio::Of::BytesPerSecond) {
    std::snprintf(text, sizeof(text), "%.0f MB/s", value / 1e6);
  } else if (value < 0.01) {
    std::snprintf(text, sizeof(text), "%.1f us", value * 1e6);
  } else {
    std::snprintf(text, sizeof(text), "%.1f ms", value * 1e3);
  }
  return text;
}

}  // namespace

bool addRatio(Ratio ratio) {
  ratios().push_back(std::move(ratio));
  return true;
}

}  // namespace pa::bench

int main(int argc, char** argv) {
  using namespace pa::bench;
  // Freed memory stays with the process: otherwise every 16 MiB body is fresh memory from the
  // system, and its first-touch page faults (very costly on virtual machines) would be measured
  // instead of the code.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nRatios measured in this run:\n");
  std::stable_sort(ratios().begin(), ratios().end(),
                   [](const Ratio& a, const Ratio& b) { return a.title < b.title; });
  bool allMet = true;
  for (const Ratio& ratio : ratios()) {
    const auto measured = reporter.measured.find(ratio.measured);
    const auto baseline = reporter.measured.find(ratio.baseline);
    if (measured == reporter.measured.end() ||
        (!ratio.baseline.empty() && baseline == reporter.measured.end())) {
      continue;  // filtered out of this run
    }
    const double top = valueOf(measured->second, ratio.of);
    const double bottom =
        ratio.baseline.empty() ? ratio.baselineValue : valueOf(baseline->second, ratio.of);
    const double value = bottom > 0 ? top / bottom : 0;
    const bool met = ratio.goalIsMaximum ? value <= ratio.goalLimit : value >= ratio.goalLimit;
    allMet = allMet && met;
    const std::string figures = shown(top, ratio.of) + " / " + shown(bottom, ratio.of);
    std::printf("  %-50s %6.2f  (%s)  goal %s: %s\n", ratio.title.c_str(), value, figures.c_str(),
                ratio.goal.c_str(), met ? "met" : "NOT MET");
  }
  std::printf(allMet ? "All goals met.\n" : "Some goals not met.\n");
  return 0;
}
