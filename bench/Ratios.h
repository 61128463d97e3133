#pragma once

#include <string>

namespace pa::bench {

// A ratio between two benchmarks of the same run, printed after all of them: absolute times drift
// from one machine or one minute to the next, a ratio measured side by side much less.
struct Ratio {
  std::string title;
  std::string measured;  // benchmark name
  std::string baseline;  // benchmark name; empty: compare with baselineValue instead
  double baselineValue = 0;
  // What is compared: real time per iteration, or the bytes_per_second counter.
  enum class Of { RealTime, BytesPerSecond } of = Of::RealTime;
  std::string goal;  // e.g. "<= 1.5"
  double goalLimit = 0;
  bool goalIsMaximum = true;
};

// Registers a ratio to print; returns a value so that a file can register at namespace scope.
bool addRatio(Ratio ratio);

}  // namespace pa::bench
