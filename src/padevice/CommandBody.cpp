#include "padevice/CommandBody.h"

#include <charconv>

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
  const std::size_t delayAt = body.rfind(kDelayKey);
  if (delayAt == std::string_view::npos || delayAt < kPhoneKey.size()) {
    return BodyError{"expected phone=...&delay=N"};
  }
  const std::string_view delayText = body.substr(delayAt + kDelayKey.size());
  int delay = 0;
  const char* end = delayText.data() + delayText.size();
  const auto [rest, error] = std::from_chars(delayText.data(), end, delay);
  if (delayText.empty() || rest != end || error == std::errc::invalid_argument) {
    return BodyError{"delay: not an integer"};
  }
  if (error == std::errc::result_out_of_range) return BodyError{"delay: out of range"};
  return SettingsCommand{std::string(body.substr(kPhoneKey.size(), delayAt - kPhoneKey.size())),
                         delay};
}

std::variant<std::string, BodyError> parseSpeakBody(std::string_view body) {
  if (!startsWith(body, kSpeakKey)) return BodyError{"expected speaknow=TEXT"};
  return std::string(body.substr(kSpeakKey.size()));
}

}  // namespace pa::padevice
