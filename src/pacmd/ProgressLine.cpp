#include "pacmd/ProgressLine.h"

#include <exception>
#include <string>
#include <utility>
#include <system_error>

namespace pa::pacmd {

ProgressLine::ProgressLine(std::ostream& out, bool enabled, std::size_t total)
    : out_(out), total_(total) {
  if (!enabled || total <= kFew) return;
  try {
    drawer_ = std::thread([this] { drawUntilFinished(); });
  } catch (const std::system_error&) {
    // No thread for it: the run goes on without the count.
  }
}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::oneDone() {
  if (!drawer_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    ++done_;
    if (total_ - done_ <= kFew) {
      wipeDue_ = true;
    } else {
      const auto now = std::chrono::steady_clock::now();
      if (done_ > 1 && now - lastDue_ < kInterval) return;
      if (due_ && !drawnOnce_) return;  // the first count is the one shown first
      due_ = done_;
      lastDue_ = now;
    }
  }
  changed_.notify_one();
}

void ProgressLine::finish() {
  if (!drawer_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  changed_.notify_one();
  drawer_.join();
}

// Takes what is due under the lock and writes it without: only this thread waits for the terminal.
void ProgressLine::drawUntilFinished() {
  for (;;) {
    std::optional<std::size_t> count;
    bool wipeNow = false, last = false;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return due_ || wipeDue_ || finishing_; });
      count = std::exchange(due_, std::nullopt);
      drawnOnce_ = drawnOnce_ || count.has_value();
      wipeNow = std::exchange(wipeDue_, false) || finishing_;
      last = finishing_;
    }
    try {
      // A count is drawn even when the wipe follows at once, so that the first is always seen.
      if (count) {
        const std::string line =
            std::to_string(*count) + " of " + std::to_string(total_) + " devices answered";
        out_ << '\r' << line << std::flush;
        shownWidth_ = line.size();
      }
      if (wipeNow) wipe();
    } catch (const std::exception&) {
      // Out of memory for the line: this count goes undrawn.
    }
    if (last) return;
  }
}

void ProgressLine::wipe() {
  if (shownWidth_ == 0) return;
  out_ << '\r' << std::string(shownWidth_, ' ') << '\r' << std::flush;
  shownWidth_ = 0;
}

}  // namespace pa::pacmd
