/*
 * Appends fixed names to a folder found through the environment, without checking that the file
 * exists.
 */
#include "schedule/SchedulePlace.h"

#include "fleet/devices/Groups.h"

namespace pa::schedule {

std::optional<std::filesystem::path> serviceSchedulePath(const base::Environment& environment) {
  const auto folder = fleet::machinePacmdFolder(environment);
  if (!folder) return std::nullopt;
  return *folder / "schedule.toml";
}

std::optional<std::filesystem::path> userSchedulePath(const base::Environment& environment) {
  const auto config = base::userConfigFolder(environment);
  if (!config) return std::nullopt;
  // The pacmd folder is added here, while the machine's folder takes only the file name.
  return *config / "pacmd" / "schedule.toml";
}

}  // namespace pa::schedule
