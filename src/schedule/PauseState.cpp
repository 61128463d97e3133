#include "schedule/PauseState.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "base/SystemPlatform.h"
#include "fleet/record/RecordLine.h"

namespace pa::schedule {

namespace {

// The longest line a pause file holds; a longer one is not a pause of ours.
constexpr std::size_t kMaxPauseLine = 4096;

}  // namespace

std::string pauseFilePath(const std::string& schedulePath) { return schedulePath + ".pause"; }

std::optional<Pause> readPause(const std::string& pausePath) {
  const std::filesystem::path path = base::pathFromUtf8(pausePath);
  std::error_code error;
  if (!std::filesystem::exists(path, error) && !error) return std::nullopt;
  Pause pause;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line.size() > kMaxPauseLine) return pause;
  const nlohmann::json json = nlohmann::json::parse(line, nullptr, false);
  if (!json.is_object()) return pause;
  if (json.contains("sinceSeconds") && json["sinceSeconds"].is_number_integer())
    pause.since = std::chrono::sys_seconds(std::chrono::seconds(json["sinceSeconds"].get<long long>()));
  if (json.contains("untilSeconds") && json["untilSeconds"].is_number_integer())
    pause.until = std::chrono::sys_seconds(std::chrono::seconds(json["untilSeconds"].get<long long>()));
  if (json.contains("user") && json["user"].is_string()) pause.user = json["user"].get<std::string>();
  return pause;
}

bool pausedAt(const std::optional<Pause>& pause, std::chrono::sys_seconds when) {
  return pause && (!pause->until || when < *pause->until);
}

void writePause(const std::string& pausePath, const Pause& pause) {
  nlohmann::json json;
  json["since"] = fleet::utcTimestamp(pause.since);
  json["sinceSeconds"] = pause.since.time_since_epoch().count();
  json["until"] = pause.until ? nlohmann::json(fleet::utcTimestamp(*pause.until)) : nlohmann::json();
  json["untilSeconds"] =
      pause.until ? nlohmann::json(pause.until->time_since_epoch().count()) : nlohmann::json();
  json["user"] = pause.user;
  // Written beside it and renamed over it, so that a runner never reads half a pause.
  const std::filesystem::path path = base::pathFromUtf8(pausePath);
  std::filesystem::path staging = path;
  staging += ".new";
  {
    std::ofstream out(staging, std::ios::binary | std::ios::trunc);
    out << json.dump(-1, ' ', true) << '\n';
    out.flush();
    if (!out) throw PauseError("cannot write " + base::utf8FromPath(staging));
  }
  std::error_code error;
  std::filesystem::rename(staging, path, error);
  if (error) {
    const std::string reason = error.message();
    std::filesystem::remove(staging, error);
    throw PauseError("cannot write " + pausePath + ": " + reason);
  }
}

bool removePause(const std::string& pausePath) {
  std::error_code error;
  const bool removed = std::filesystem::remove(base::pathFromUtf8(pausePath), error);
  if (error) throw PauseError("cannot remove " + pausePath + ": " + error.message());
  return removed;
}

}  // namespace pa::schedule
