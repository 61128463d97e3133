/*
 * Keeps one device's settings and recent texts, and turns a copy of them into JSON or HTML.
 * Writers and readers meet at one mutex, while the rendering functions work on a snapshot and need
 * no lock. Times are stored as time points and become text only when a snapshot is rendered.
 */
#include "padevice/DeviceMemory.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace pa::padevice {

void DeviceMemory::storeSettings(std::string phone, int delay, Time at) {
  std::lock_guard lock(mutex_);
  phone_ = std::move(phone);
  delay_ = delay;
  settingsAt_ = at;
}

void DeviceMemory::keepSpoken(std::string text, Time at) {
  std::lock_guard lock(mutex_);
  spoken_.emplace_back(std::move(text), at);
  while (spoken_.size() > kSpokenKept) spoken_.pop_front();
}

// Copies everything under one lock, so phone, delay and time belong to the same command, and a
// slow reader does not hold up a handler that stores.
DeviceMemory::Snapshot DeviceMemory::snapshot() const {
  std::lock_guard lock(mutex_);
  Snapshot state{phone_, delay_, settingsAt_, {}, {}};
  // Each pair is split into two lists of equal length, and the same index in both means the same
  // text; statusPage relies on this.
  for (const auto& [text, at] : spoken_) {
    state.spoken.push_back(text);
    state.spokenAt.push_back(at);
  }
  return state;
}

std::string utcText(DeviceMemory::Time time) {
  using namespace std::chrono;
  // Rounding down rather than towards zero keeps times before 1970 right: 1 ms before the epoch
  // falls on 1969-12-31 at 23:59:59.
  const auto milliseconds = floor<std::chrono::milliseconds>(time).time_since_epoch().count();
  const auto day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(floor<std::chrono::milliseconds>(time - day));
  char text[32];
  // The remainder of a negative count is negative, so 1000 is added and the remainder taken again:
  // -1 gives 999, which fits the second rounded down above.
  std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                int(clock.minutes().count()), int(clock.seconds().count()),
                int(((milliseconds % 1000) + 1000) % 1000));
  return text;
}

std::string stateJson(const DeviceMemory::Snapshot& state) {
  nlohmann::json spokenAt = nlohmann::json::array();
  for (const DeviceMemory::Time at : state.spokenAt) spokenAt.push_back(utcText(at));
  const nlohmann::json json = {
      {"phone", state.phone},
      {"delay", state.delay},
      {"settingsAt", state.settingsAt ? nlohmann::json(utcText(*state.settingsAt)) : nullptr},
      {"spoken", state.spoken},
      {"spokenAt", spokenAt}};
  // The texts are valid UTF-8 already; replacing stays a guard against a fault elsewhere.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Looks at each input character once, so the "&" of a reference it has just written is not escaped
// again: "<&" becomes "&lt;&amp;".
std::string htmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string statusPage(const DeviceMemory::Snapshot& state, const std::string& address) {
  std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                     "<meta http-equiv=\"refresh\" content=\"2\"><title>PA device " +
                     htmlEscape(address) + "</title></head>\n<body>\n<h1>PA device " +
                     htmlEscape(address) +
                     "</h1>\n<h2>Settings</h2>\n<p>Phone number: " + htmlEscape(state.phone) +
                     "<br>\nDelay: " + std::to_string(state.delay) + "<br>\nStored: " +
                     (state.settingsAt ? utcText(*state.settingsAt) : "never") +
                     "</p>\n<h2>Last texts</h2>\n";
  if (state.spoken.empty()) {
    page += "<p>None yet.</p>\n";
  } else {
    page += "<ol reversed>\n";
    // Runs from newest to oldest to match the reversed numbering. The index is unsigned, so it is
    // compared before it is decremented; with 3 texts the body sees 2, 1, 0.
    for (std::size_t i = state.spoken.size(); i-- > 0;) {
      page += "<li><time>" + utcText(state.spokenAt.at(i)) + "</time> " +
              htmlEscape(state.spoken[i]) + "</li>\n";
    }
    page += "</ol>\n";
  }
  return page + "</body></html>\n";
}

}  // namespace pa::padevice
