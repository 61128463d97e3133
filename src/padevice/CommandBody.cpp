/*
 * Cuts a command body at its fixed keys and returns either the values, copied so that they outlive
 * the body, or the reason it was refused.
 */
#include "padevice/CommandBody.h"

#include "text/AsciiText.h"

namespace pa::padevice {
namespace {

constexpr std::string_view kPhoneKey = "phone=";
constexpr std::string_view kDelayKey = "&delay=";
constexpr std::string_view kSpeakKey = "speaknow=";

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::variant<SettingsCommand, BodyError> parseSettingsBody(std::string_view body) {
  if (!startsWith(body, kPhoneKey)) return BodyError{"expected phone=...&delay=N"};
  // Searching from the end lets the phone hold the key itself: "phone=1&delay=2&delay=3" gives
  // phone "1&delay=2" and delay 3.
  const std::size_t delayAt = body.rfind(kDelayKey);
  // An offset of exactly 6 passes, so "phone=&delay=5" gives an empty phone; a smaller one would
  // make the length computed below wrap around.
  if (delayAt == std::string_view::npos || delayAt < kPhoneKey.size()) {
    return BodyError{"expected phone=...&delay=N"};
  }
  const std::string_view delayText = body.substr(delayAt + kDelayKey.size());
  const std::variant<int, text::IntegerFault> delay = text::parseInt(delayText);
  if (const auto* fault = std::get_if<text::IntegerFault>(&delay)) {
    return BodyError{*fault == text::IntegerFault::OutOfRange ? "delay: out of range"
                                                              : "delay: not an integer"};
  }
  return SettingsCommand{std::string(body.substr(kPhoneKey.size(), delayAt - kPhoneKey.size())),
                         std::get<int>(delay)};
}

std::variant<std::string, BodyError> parseSpeakBody(std::string_view body) {
  if (!startsWith(body, kSpeakKey)) return BodyError{"expected speaknow=TEXT"};
  return std::string(body.substr(kSpeakKey.size()));
}

}  // namespace pa::padevice
