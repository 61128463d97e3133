/*
 * Keeps the machine-wide hold as one line of JSON in a file, whose presence is what holds the
 * bells. writeHold() replaces the file, readHold() turns it back into a Hold, and heldAt() and
 * describeHold() work on that value without touching the disk. A file that exists but cannot be
 * used still yields a Hold, with its problem set and no end, so callers must look at problem
 * before they use the other fields. Failures to change the file are thrown as HoldError, which
 * separates missing rights from other causes.
 */
#include "schedule/MachineHold.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

#include "fleet/devices/Groups.h"
#include "fleet/record/RecordLine.h"
#include "schedule/Calendar.h"

namespace pa::schedule {

namespace {

using std::chrono::sys_seconds;

// A read-only mount counts as a missing right as well, alongside the two permission errors.
bool isNoRight(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
         error == std::errc::read_only_file_system;
}

// Whether this user may not change files in folder: a folder made and removed again in it, since
// only the system's own attempt answers for access lists and read-only mounts alike.
bool folderRefusesChanges(const std::filesystem::path& folder) {
  // The process id in the name keeps two programs that probe at once from using the same folder.
  const std::filesystem::path probe =
      folder / (".pacmd-hold-probe." + std::to_string(base::processId()));
  std::error_code error;
  // When the folder is made, error then tells how its removal went, so a refusal of either step
  // counts.
  if (std::filesystem::create_directory(probe, error)) std::filesystem::remove(probe, error);
  return isNoRight(error);
}

HoldError changeError(const std::string& holdPath, const std::string& reason, bool noRight) {
  const std::string folder = base::utf8FromPath(base::pathFromUtf8(holdPath).parent_path());
  if (noRight)
    return HoldError("no right to change files in " + folder + " (" + reason +
                         "): the hold is the machine's; set or release it as root (on Windows, as "
                         "an administrator)",
                     true);
  return HoldError("cannot change " + holdPath + ": " + reason, false);
}

// A missing key, null, text or a fraction gives nothing, so get() is reached only for an integer
// and does not throw.
std::optional<sys_seconds> secondsOf(const nlohmann::json& json, const char* key) {
  if (!json.contains(key) || !json[key].is_number_integer()) return std::nullopt;
  return sys_seconds(std::chrono::seconds(json[key].get<long long>()));
}

std::string stringOf(const nlohmann::json& json, const char* key) {
  return json.contains(key) && json[key].is_string() ? json[key].get<std::string>() : std::string();
}

// "09:02" on now's day in zone, else "2026-12-17 09:02".
std::string localMoment(sys_seconds at, sys_seconds now, const TimeZone& zone) {
  const auto local = toLocal(zone, at);
  const auto day = std::chrono::floor<std::chrono::days>(local);
  // The time since local midnight, cut to whole minutes: 09:02:59 becomes "09:02".
  const std::string clock =
      formatTimeOfDay(std::chrono::duration_cast<std::chrono::minutes>(local - day));
  const auto today = std::chrono::floor<std::chrono::days>(toLocal(zone, now));
  if (day == today) return clock;
  // Only the type of the day changes here: the count of local days is kept, so no zone shift moves
  // the date.
  return formatDate(Date(std::chrono::sys_days(day.time_since_epoch()))) + " " + clock;
}

}  // namespace

std::optional<std::string> holdFilePath(const base::Environment& environment) {
  const auto folder = fleet::machinePacmdFolder(environment);
  if (!folder) return std::nullopt;
  return base::utf8FromPath(*folder / "hold");
}

std::optional<Hold> readHold(const std::string& holdPath) {
  const base::FileRead read = base::readRegularFile(base::pathFromUtf8(holdPath), kMaxHoldBytes);
  // Only a missing file means that there is no hold; the other read failures fall through to a
  // problem.
  if (read.kind == base::FileRead::Kind::Missing) return std::nullopt;
  Hold hold;
  if (read.kind != base::FileRead::Kind::Read) {
    hold.problem = "the hold file " + holdPath + " cannot be read (" + read.reason + ")";
    return hold;
  }
  // Only the first line is parsed, or the whole text when it has no line break. With exceptions
  // off, bad JSON gives a discarded value, which is not an object and so ends in the problem
  // below.
  const nlohmann::json json =
      nlohmann::json::parse(read.bytes.substr(0, read.bytes.find('\n')), nullptr, false);
  const auto since = json.is_object() ? secondsOf(json, "sinceSeconds") : std::nullopt;
  if (!since) {
    hold.problem = "the hold file " + holdPath + " does not hold a hold";
    return hold;
  }
  hold.since = *since;
  // Null, missing or not an integer all leave the hold without an end, so it lasts until released.
  hold.until = secondsOf(json, "untilSeconds");
  hold.user = stringOf(json, "user");
  hold.machine = stringOf(json, "machine");
  hold.reason = stringOf(json, "reason");
  // A negative or missing pid leaves the field at 0.
  if (json.contains("pid") && json["pid"].is_number_unsigned()) hold.pid = json["pid"].get<std::uint64_t>();
  return hold;
}

bool heldAt(const std::optional<Hold>& hold, sys_seconds when) {
  // The end itself is no longer held: with until at 10:00:00, 09:59:59 is held and 10:00:00 is
  // not. since is not consulted, so a hold applies from the moment its file exists.
  return hold && (!hold->until || when < *hold->until);
}

std::string describeHold(const Hold& hold, sys_seconds now, const TimeZone& zone) {
  // Handled first, because a hold with a problem has no usable start, user or reason.
  if (!hold.problem.empty())
    return "held: " + hold.problem + ", which counts as a hold (pacmd schedule release ends it)";
  std::string text = "held since " + localMoment(hold.since, now, zone) + " by " +
                     (hold.reason.empty() ? std::string(kLockdownReason) : hold.reason);
  if (hold.until) text += " until " + localMoment(*hold.until, now, zone);
  text += " (set by " + (hold.user.empty() ? std::string("an unknown user") : hold.user);
  if (!hold.machine.empty()) text += " on " + hold.machine;
  return text + "; pacmd schedule release ends it)";
}

void writeHold(const std::string& holdPath, const Hold& hold) {
  nlohmann::json json;
  json["since"] = fleet::utcTimestamp(hold.since);
  // Times are stored twice: the text form is for people, and readHold() uses only the seconds. A
  // change to one must be made to the other.
  json["sinceSeconds"] = hold.since.time_since_epoch().count();
  json["until"] = hold.until ? nlohmann::json(fleet::utcTimestamp(*hold.until)) : nlohmann::json();
  json["untilSeconds"] =
      hold.until ? nlohmann::json(hold.until->time_since_epoch().count()) : nlohmann::json();
  json["user"] = hold.user;
  json["machine"] = hold.machine;
  json["reason"] = hold.reason;
  json["pid"] = hold.pid;
  const std::filesystem::path path = base::pathFromUtf8(holdPath);
  std::error_code made;
  // A folder that already exists is not an error.
  std::filesystem::create_directories(path.parent_path(), made);
  if (made) throw changeError(holdPath, made.message(), isNoRight(made));
  // Written beside it and renamed over it, so that a runner never reads half a hold.
  try {
    base::ReplacementFile file(path, false);
    // Indent -1 keeps the JSON on one line, which readHold() relies on. Bytes that are not UTF-8
    // are replaced, where the default handler would throw.
    file.commit(json.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n");
  } catch (const base::FileWriteError& error) {
    // The exception supplies the words, and the probe decides whether a missing right is to blame.
    throw changeError(holdPath, error.what(), folderRefusesChanges(path.parent_path()));
  }
}

bool removeHold(const std::string& holdPath) {
  std::error_code error;
  // A missing file gives false without an error, so releasing twice does not throw.
  const bool removed = std::filesystem::remove(base::pathFromUtf8(holdPath), error);
  if (error) throw changeError(holdPath, error.message(), isNoRight(error));
  return removed;
}

bool removeHoldIfMine(const std::string& holdPath, const Hold& mine) {
  const auto now = readHold(holdPath);
  // An unreadable hold cannot be shown to be the caller's, so it stays. The end is not compared:
  // the same setter, process, start and reason are enough.
  if (!now || !now->problem.empty() || now->since != mine.since || now->pid != mine.pid ||
      now->user != mine.user || now->machine != mine.machine || now->reason != mine.reason)
    return false;
  return removeHold(holdPath);
}

}  // namespace pa::schedule
