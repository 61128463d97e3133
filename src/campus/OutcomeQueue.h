#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "fleet/DeviceOutcome.h"

namespace pa::campus {

// What a run says of one device: that its command began (no outcome yet), or how it ended.
struct DeviceEvent {
  std::size_t index = 0;
  std::optional<fleet::DeviceOutcome> outcome;
};

// The run's loop threads put each device's events here as they happen, quickly and without
// waiting for the window; the window's thread takes them all at once, a batch at a time, so that
// thousands of devices cost it a few table updates rather than thousands.
class OutcomeQueue {
 public:
  void started(std::size_t index);
  void ended(std::size_t index, fleet::DeviceOutcome outcome);
  // Everything put since the last call, in the order put.
  std::vector<DeviceEvent> takeAll();

 private:
  std::mutex mutex_;
  std::vector<DeviceEvent> events_;
};

}  // namespace pa::campus
