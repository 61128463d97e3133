#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

namespace pa::pacmd {

// A one-line count of the devices that answered, drawn over itself on a terminal while more than
// a few are outstanding, and wiped when they have (or the run ends): the first count at once, then
// at most every 100 ms. oneDone() may be called from the loop threads of a run: it only counts and
// hands the count to a thread of the line's own, which does the drawing, so that a terminal that
// blocks (stopped with Ctrl-S) holds up that thread alone, never the devices.
class ProgressLine {
 public:
  static constexpr std::size_t kFew = 4;
  static constexpr std::chrono::milliseconds kInterval{100};

  // Draws nothing at all unless enabled (standard error is a terminal), nor when the system
  // refuses the drawing thread.
  ProgressLine(std::ostream& out, bool enabled, std::size_t total);
  // Finishes.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Counts one more device that answered. Never writes, never waits for the terminal.
  void oneDone();
  // Waits for what was due to be drawn, wipes the line if it is shown, and ends the drawing thread.
  // Waits as long as the terminal blocks its writes.
  void finish();

 private:
  void drawUntilFinished();
  void wipe();

  std::ostream& out_;
  const std::size_t total_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t done_ = 0;
  std::optional<std::size_t> due_;  // a count to draw, not drawn yet
  bool wipeDue_ = false;
  bool drawnOnce_ = false;  // the drawing thread has taken a count
  bool finishing_ = false;
  std::chrono::steady_clock::time_point lastDue_{};
  // Touched by the drawing thread only.
  std::size_t shownWidth_ = 0;
  std::thread drawer_;
};

}  // namespace pa::pacmd
