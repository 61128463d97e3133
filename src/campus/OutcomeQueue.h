#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <string>

#include "fleet/run/DeviceOutcome.h"
#include "fleet/run/Reachability.h"

namespace pa::campus {

// A round of a repeated command began: every device waits again.
struct RoundMark {
  std::size_t number = 1;
  std::string startedAt;  // the local time of its start, "HH:MM:SS"
  bool overran = false;   // the round before ran past this one's time
};

// What a run says of one device: that its command (or its check) began (no outcome yet), how its
// command ended, or whether it took a connection; or, without any of these, that a round began.
struct DeviceEvent {
  DeviceEvent() = default;
  DeviceEvent(std::size_t deviceIndex, std::optional<fleet::DeviceOutcome> deviceOutcome)
      : index(deviceIndex), outcome(std::move(deviceOutcome)) {}

  std::size_t index = 0;
  std::optional<fleet::DeviceOutcome> outcome;
  std::optional<fleet::Reachability> reach;
  std::optional<RoundMark> round;
};

// The run's loop threads put each device's events here as they happen, quickly and without
// waiting for the window; the window's thread takes them all at once, a batch at a time, so that
// thousands of devices cost it a few table updates rather than thousands.
class OutcomeQueue {
 public:
  void started(std::size_t index);
  void ended(std::size_t index, fleet::DeviceOutcome outcome);
  void reached(std::size_t index, fleet::Reachability reach);
  void roundStarted(RoundMark round);
  // Everything put since the last call, in the order put.
  std::vector<DeviceEvent> takeAll();

 private:
  std::mutex mutex_;
  std::vector<DeviceEvent> events_;
};

}  // namespace pa::campus
