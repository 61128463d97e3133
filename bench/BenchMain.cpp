// Runs the benchmarks, then prints the ratios measured in this same run.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <sys/resource.h>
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

// Every repetition's figures of one benchmark.
struct Measured {
  std::vector<double> realSeconds;  // per iteration
  std::vector<double> bytesPerSecond;
  std::map<std::string, std::vector<double>> counters;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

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
      Measured& m = measured[run.run_name.function_name];
      m.realSeconds.push_back(run.GetAdjustedRealTime() /
                              benchmark::GetTimeUnitMultiplier(run.time_unit));
      for (const auto& [name, counter] : run.counters) {
        if (name == "bytes_per_second") m.bytesPerSecond.push_back(counter.value);
        m.counters[name].push_back(counter.value);
      }
    }
  }
  std::map<std::string, Measured> measured;
};

const std::vector<double>& valuesOf(const Measured& m, const Ratio& ratio) {
  static const std::vector<double> none;
  switch (ratio.of) {
    case Ratio::Of::RealTime:
      return m.realSeconds;
    case Ratio::Of::BytesPerSecond:
      return m.bytesPerSecond;
    case Ratio::Of::Counter: {
      const auto found = m.counters.find(ratio.counter);
      return found == m.counters.end() ? none : found->second;
    }
  }
  return none;
}

// A figure as people read it: microseconds or milliseconds, or MB/s.
std::string shown(double value, const Ratio& ratio) {
  char text[48];
  if (ratio.of == Ratio::Of::Counter) {
    std::snprintf(text, sizeof(text), "%.3g %s", value, ratio.counter.c_str());
  } else if (ratio.of == Ratio::Of::BytesPerSecond) {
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
  // A fleet of thousands of devices holds a listener and a connection each.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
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
    const std::vector<double>& tops = valuesOf(measured->second, ratio);
    if (tops.empty()) continue;
    const double top = median(tops);
    const double bottom =
        ratio.baseline.empty() ? ratio.baselineValue : median(valuesOf(baseline->second, ratio));
    const double value = bottom > 0 ? top / bottom : 0;
    const bool met = ratio.goalIsMaximum ? value <= ratio.goalLimit : value >= ratio.goalLimit;
    allMet = allMet && met;
    std::string figures = shown(top, ratio) + " / " + shown(bottom, ratio);
    if (tops.size() > 1) {
      // The spread of the measured figure over the repetitions, around its median.
      const auto [low, high] = std::minmax_element(tops.begin(), tops.end());
      char spread[64];
      std::snprintf(spread, sizeof(spread), ", median of %zu, %.2f to %.2f", tops.size(),
                    bottom > 0 ? *low / bottom : 0, bottom > 0 ? *high / bottom : 0);
      figures += spread;
    }
    std::printf("  %-50s %6.2f  (%s)  goal %s: %s\n", ratio.title.c_str(), value, figures.c_str(),
                ratio.goal.c_str(), met ? "met" : "NOT MET");
  }
  std::printf(allMet ? "All goals met.\n" : "Some goals not met.\n");
  return 0;
}
