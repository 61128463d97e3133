#pragma once

#include <string>

namespace pa::bench {

// A ratio between two benchmarks of the same run, printed after all of them: absolute times drift
// from one machine or one minute to the next, a ratio measured side by side much less. A benchmark
// run with repetitions counts with its median, and its spread is printed beside the ratio.
struct Ratio {
  std::string title;
  std::string measured;  // benchmark name
  std::string baseline;  // benchmark name; empty: compare with baselineValue instead
  double baselineValue = 0;
  // What is compared: real time per iteration, the bytes_per_second counter, or the counter named
  // in `counter` (of both benchmarks, or of the measured one against baselineValue).
  enum class Of { RealTime, BytesPerSecond, Counter } of = Of::RealTime;
  std::string goal;  // e.g. "<= 1.5"
  double goalLimit = 0;
  bool goalIsMaximum = true;
  std::string counter = {};
};

// Registers a ratio to print; returns a value so that a file can register at namespace scope.
bool addRatio(Ratio ratio);

}  // namespace pa::bench
