#pragma once

#include <string_view>

#include "http/Url.h"

// The command channel's fixed texts, kept together like a unit's string resources.
namespace pa::device::strings {

inline constexpr std::string_view SchemePrefix = http::kScheme;
inline constexpr const char* ConfigPage = "config.htm";
inline constexpr const char* PhoneKey = "phone=";
inline constexpr const char* DelayKey = "delay=";
inline constexpr const char* SpeakNowKey = "speaknow=";

}  // namespace pa::device::strings
