#include "schedule/SchedulePlatform.h"

#include <ctime>

namespace pa::schedule {

#ifdef _WIN32

std::chrono::seconds SystemTimeZone::offsetAt(std::chrono::sys_seconds instant) const {
  const std::time_t time = static_cast<std::time_t>(instant.time_since_epoch().count());
  std::tm local{};
  if (localtime_s(&local, &time) != 0) return std::chrono::seconds(0);
  // The local reading taken as if it were UTC, less the instant: the zone's offset then.
  return std::chrono::seconds(static_cast<long long>(_mkgmtime(&local)) - static_cast<long long>(time));
}

std::optional<std::filesystem::path> defaultRecordPath(const fleet::Environment& environment) {
  const auto folder = environment ? environment("LOCALAPPDATA") : std::nullopt;
  if (!folder || folder->empty()) return std::nullopt;
  return fleet::pathFromUtf8(*folder) / "pacmd" / "schedule.log";
}

#else

std::chrono::seconds SystemTimeZone::offsetAt(std::chrono::sys_seconds instant) const {
  const std::time_t time = static_cast<std::time_t>(instant.time_since_epoch().count());
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return std::chrono::seconds(0);
  return std::chrono::seconds(local.tm_gmtoff);
}

std::optional<std::filesystem::path> defaultRecordPath(const fleet::Environment& environment) {
  if (!environment) return std::nullopt;
  // A relative XDG_STATE_HOME is to be ignored, like an unset one.
  if (const auto state = environment("XDG_STATE_HOME"); state && !state->empty() && state->front() == '/')
    return std::filesystem::path(*state) / "pacmd" / "schedule.log";
  if (const auto home = environment("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / ".local" / "state" / "pacmd" / "schedule.log";
  return std::nullopt;
}

#endif

}  // namespace pa::schedule
