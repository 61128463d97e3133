/*
 * Keeps a schedule's pause as one line of JSON in a file beside the schedule, and decides whether
 * it covers a given moment. The path from pauseFilePath goes to the read, write and remove
 * functions, which share no state but that file. A missing file reads as no pause, a bad one as a
 * pause without end.
 */
#include "schedule/PauseState.h"

#include <nlohmann/json.hpp>

#include <filesystem>

#include "base/SystemPlatform.h"
#include "fleet/record/RecordLine.h"
#include "schedule/ScheduleLock.h"

namespace pa::schedule {

namespace {

// The longest line a pause file holds; a longer one is not a pause of ours.
constexpr std::size_t kMaxPauseLine = 4096;

}  // namespace

std::string pauseFilePath(const std::string& schedulePath) {
  return realSchedulePath(schedulePath) + ".pause";
}

std::optional<Pause> readPause(const std::string& pausePath) {
  const base::FileRead read = base::readRegularFile(base::pathFromUtf8(pausePath), kMaxPauseBytes);
  if (read.kind == base::FileRead::Kind::Missing) return std::nullopt;
  Pause pause;
  if (read.kind != base::FileRead::Kind::Read) {
    pause.problem = "the pause file " + pausePath + " cannot be read (" + read.reason + ")";
    return pause;
  }
  // Without a newline, find gives npos and the whole text is parsed. The false turns exceptions
  // off: bad JSON gives a discarded value, which is_object refuses.
  const nlohmann::json json =
      nlohmann::json::parse(read.bytes.substr(0, read.bytes.find('\n')), nullptr, false);
  if (!json.is_object()) {
    pause.problem = "the pause file " + pausePath + " does not hold a pause";
    return pause;
  }
  if (json.contains("sinceSeconds") && json["sinceSeconds"].is_number_integer())
    pause.since = std::chrono::sys_seconds(std::chrono::seconds(json["sinceSeconds"].get<long long>()));
  // The null that writePause stores for an open pause fails this test, so until stays empty.
  if (json.contains("untilSeconds") && json["untilSeconds"].is_number_integer())
    pause.until = std::chrono::sys_seconds(std::chrono::seconds(json["untilSeconds"].get<long long>()));
  if (json.contains("user") && json["user"].is_string()) pause.user = json["user"].get<std::string>();
  return pause;
}

bool pausedAt(const std::optional<Pause>& pause, std::chrono::sys_seconds when) {
  // The end is exclusive: with until at 1000, 999 is paused and 1000 is not.
  return pause && (!pause->until || when < *pause->until);
}

void writePause(const std::string& pausePath, const Pause& pause) {
  nlohmann::json json;
  // readPause takes back only the Seconds fields, not these text forms.
  json["since"] = fleet::utcTimestamp(pause.since);
  json["sinceSeconds"] = pause.since.time_since_epoch().count();
  json["until"] = pause.until ? nlohmann::json(fleet::utcTimestamp(*pause.until)) : nlohmann::json();
  json["untilSeconds"] =
      pause.until ? nlohmann::json(pause.until->time_since_epoch().count()) : nlohmann::json();
  json["user"] = pause.user;
  // Written beside it and renamed over it, so that a runner never reads half a pause.
  try {
    base::ReplacementFile file(base::pathFromUtf8(pausePath), false);
    // With replace, a user name that is not valid UTF-8 is altered instead of making dump throw.
    file.commit(json.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n");
  } catch (const base::FileWriteError& error) {
    throw PauseError("cannot write " + pausePath + ": " + error.what());
  }
}

bool removePause(const std::string& pausePath) {
  std::error_code error;
  // A missing file sets no error and gives false.
  const bool removed = std::filesystem::remove(base::pathFromUtf8(pausePath), error);
  if (error) throw PauseError("cannot remove " + pausePath + ": " + error.message());
  return removed;
}

}  // namespace pa::schedule
