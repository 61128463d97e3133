#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

namespace pa::padevice {

// What one simulated device holds: its settings and the texts it was last asked to speak. Texts
// are kept as UTF-8 (bodies arrive in Windows-1252 and are converted once, on the way in).
// Handlers of several connections reach it at once, so every member locks.
class DeviceMemory {
 public:
  static constexpr std::size_t kSpokenKept = 100;

  using Time = std::chrono::system_clock::time_point;

  struct Snapshot {
    std::string phone;
    int delay = 0;
    std::optional<Time> settingsAt;   // when the settings last arrived
    std::vector<std::string> spoken;  // oldest first
    std::vector<Time> spokenAt;       // when each of them arrived
  };

  void storeSettings(std::string phone, int delay, Time at);
  // Keeps text, dropping the oldest once kSpokenKept are held.
  void keepSpoken(std::string text, Time at);
  Snapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::string phone_;
  int delay_ = 0;
  std::optional<Time> settingsAt_;
  std::deque<std::pair<std::string, Time>> spoken_;
};

// A time as UTC in ISO 8601 with milliseconds: "2026-01-02T03:04:05.678Z".
std::string utcText(DeviceMemory::Time time);

// GET /state: {"delay": N, "phone": "...", "settingsAt": "TIME" or null, "spoken": ["...", ...],
// "spokenAt": ["TIME", ...]}, the times as utcText.
std::string stateJson(const DeviceMemory::Snapshot& state);

// GET /: a small HTML page of the settings and the last texts with the time each arrived, every
// text HTML-escaped; the browser reloads it every few seconds.
std::string statusPage(const DeviceMemory::Snapshot& state, const std::string& address);

// Text with &, <, >, " and ' as character references.
std::string htmlEscape(const std::string& text);

}  // namespace pa::padevice
