#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pa::padevice {

// The settings a device stores from "phone=<PHONE>&delay=<N>".
struct SettingsCommand {
  std::string phone;  // bytes as received (Windows-1252)
  int delay = 0;
};

// Why a body was not understood; the text goes back to the sender with status 400.
struct BodyError {
  std::string reason;
};

// The device takes bodies as the tool sends them: key=value text, nothing percent-encoded, so a
// phone number or a spoken text may hold "&", "=", "+" or "%" as they stand.

// "phone=" at the start, the last "&delay=" before a decimal integer (an optional minus sign).
std::variant<SettingsCommand, BodyError> parseSettingsBody(std::string_view body);

// "speaknow=" at the start; everything after it is the text.
std::variant<std::string, BodyError> parseSpeakBody(std::string_view body);

}  // namespace pa::padevice
