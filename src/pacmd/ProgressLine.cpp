#include "pacmd/ProgressLine.h"

#include <string>

namespace pa::pacmd {

ProgressLine::ProgressLine(std::ostream& out, bool enabled, std::size_t total)
    : out_(out), enabled_(enabled && total > kFew), total_(total) {}

void ProgressLine::oneDone() {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  ++done_;
  if (total_ - done_ <= kFew) {
    wipe();
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (shownWidth_ > 0 && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
  const std::string line =
      std::to_string(done_) + " of " + std::to_string(total_) + " devices answered";
  out_ << '\r' << line << std::flush;
  shownWidth_ = line.size();
  lastDrawn_ = now;
}

void ProgressLine::finish() {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  wipe();
}

void ProgressLine::wipe() {
  if (shownWidth_ == 0) return;
  out_ << '\r' << std::string(shownWidth_, ' ') << '\r' << std::flush;
  shownWidth_ = 0;
}

}  // namespace pa::pacmd
