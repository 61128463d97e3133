/*
 * Builds the record's paths below the state folders that base finds, passing on their absence as
 * nothing, and creates the folders above a record.
 */
#include "fleet/record/RecordPlace.h"

#include <system_error>

namespace pa::fleet {

std::optional<std::filesystem::path> defaultRecordPath(const base::Environment& environment) {
  const auto state = base::userStateFolder(environment);
  if (!state) return std::nullopt;
  return *state / "pacmd" / "commands.jsonl";
}

std::optional<std::filesystem::path> serviceRecordPath() {
  const auto state = base::machineStateFolder();
  if (!state) return std::nullopt;
  return *state / "pacmd" / "schedule.log";
}

void makeRecordFolder(const std::filesystem::path& record) {
  std::error_code ignored;
  // A bare file name has no folder above it to make.
  if (record.has_parent_path()) std::filesystem::create_directories(record.parent_path(), ignored);
}

}  // namespace pa::fleet
