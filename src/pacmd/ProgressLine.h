#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <ostream>

namespace pa::pacmd {

// A one-line count of the devices that answered, drawn over itself on a terminal while more than
// a few are outstanding, and wiped when they have (or the run ends). Drawn at most every 100 ms.
// Safe to call from the workers of a run.
class ProgressLine {
 public:
  static constexpr std::size_t kFew = 4;

  // Draws nothing at all unless enabled (standard error is a terminal).
  ProgressLine(std::ostream& out, bool enabled, std::size_t total);

  void oneDone();
  // Wipes the line if it is shown.
  void finish();

 private:
  void wipe();

  std::ostream& out_;
  const bool enabled_;
  const std::size_t total_;
  std::mutex mutex_;
  std::size_t done_ = 0;
  std::size_t shownWidth_ = 0;
  std::chrono::steady_clock::time_point lastDrawn_{};
};

}  // namespace pa::pacmd
