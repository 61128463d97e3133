#pragma once

#include <cstddef>
#include <deque>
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

  struct Snapshot {
    std::string phone;
    int delay = 0;
    std::vector<std::string> spoken;  // oldest first
  };

  void storeSettings(std::string phone, int delay);
  // Keeps text, dropping the oldest once kSpokenKept are held.
  void keepSpoken(std::string text);
  Snapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::string phone_;
  int delay_ = 0;
  std::deque<std::string> spoken_;
};

// GET /state: {"phone": "...", "delay": N, "spoken": ["...", ...]}.
std::string stateJson(const DeviceMemory::Snapshot& state);

// GET /: a small HTML page of the settings and the last texts, every text HTML-escaped.
std::string statusPage(const DeviceMemory::Snapshot& state, const std::string& address);

// Text with &, <, >, " and ' as character references.
std::string htmlEscape(const std::string& text);

}  // namespace pa::padevice
