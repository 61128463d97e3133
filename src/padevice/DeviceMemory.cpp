#include "padevice/DeviceMemory.h"

#include <nlohmann/json.hpp>

namespace pa::padevice {

void DeviceMemory::storeSettings(std::string phone, int delay) {
  std::lock_guard lock(mutex_);
  phone_ = std::move(phone);
  delay_ = delay;
}

void DeviceMemory::keepSpoken(std::string text) {
  std::lock_guard lock(mutex_);
  spoken_.push_back(std::move(text));
  while (spoken_.size() > kSpokenKept) spoken_.pop_front();
}

DeviceMemory::Snapshot DeviceMemory::snapshot() const {
  std::lock_guard lock(mutex_);
  return {phone_, delay_, std::vector<std::string>(spoken_.begin(), spoken_.end())};
}

std::string stateJson(const DeviceMemory::Snapshot& state) {
  const nlohmann::json json = {
      {"phone", state.phone}, {"delay", state.delay}, {"spoken", state.spoken}};
  // The texts are valid UTF-8 already; replacing stays a guard against a fault elsewhere.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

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
  std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>PA device " +
                     htmlEscape(address) + "</title></head>\n<body>\n<h1>PA device " +
                     htmlEscape(address) +
                     "</h1>\n<h2>Settings</h2>\n<p>Phone number: " + htmlEscape(state.phone) +
                     "<br>\nDelay: " + std::to_string(state.delay) + "</p>\n<h2>Last texts</h2>\n";
  if (state.spoken.empty()) {
    page += "<p>None yet.</p>\n";
  } else {
    page += "<ol reversed>\n";
    for (auto text = state.spoken.rbegin(); text != state.spoken.rend(); ++text) {
      page += "<li>" + htmlEscape(*text) + "</li>\n";
    }
    page += "</ol>\n";
  }
  return page + "</body></html>\n";
}

}  // namespace pa::padevice
