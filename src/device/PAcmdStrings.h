#pragma once

// The command channel's fixed texts, kept together like a unit's string resources.
namespace pa::device::strings {

inline constexpr const char* SchemePrefix = "http://";
inline constexpr const char* ConfigPage = "config.htm";
inline constexpr const char* PhoneKey = "phone=";
inline constexpr const char* DelayKey = "delay=";
inline constexpr const char* SpeakNowKey = "speaknow=";

}  // namespace pa::device::strings
