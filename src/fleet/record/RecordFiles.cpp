/*
 * Names, finds and prunes the files set aside from a record, going by the names in its folder and
 * keeping no index. setAside lists the folder and keeps the regular files whose names rotationOf
 * can take apart; naming, listing and pruning each start from that list. The form
 * rotatedRecordName writes and the form rotationOf accepts must therefore change together, or
 * files set aside would no longer be found or removed.
 */
#include "fleet/record/RecordFiles.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/SystemPlatform.h"

namespace pa::fleet {
namespace {

// "2026-12-18T030512Z": the moment's text in a set-aside name, which sorts as the time does.
constexpr std::size_t kStampLength = 18;

bool digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isStamp(std::string_view text) {
  return text.size() == kStampLength && digits(text.substr(0, 4)) && text[4] == '-' &&
         digits(text.substr(5, 2)) && text[7] == '-' && digits(text.substr(8, 2)) &&
         text[10] == 'T' && digits(text.substr(11, 6)) && text[17] == 'Z';
}

// The time and attempt of a name set aside from record ("commands-2026-12-18T030512Z-2.jsonl");
// nothing for any other name.
std::optional<std::pair<std::string, long>> rotationOf(const std::string& stem,
                                                       const std::string& extension,
                                                       const std::string& name) {
  const std::string head = stem + "-";
  // The length comes first: it keeps head, stamp and extension from overlapping in a short name,
  // and the subtraction below from wrapping. After it, middle holds at least kStampLength
  // characters.
  if (name.size() < head.size() + kStampLength + extension.size() || name.rfind(head, 0) != 0 ||
      name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
    return std::nullopt;
  const std::string_view middle = std::string_view(name).substr(
      head.size(), name.size() - head.size() - extension.size());
  if (!isStamp(middle.substr(0, std::min(middle.size(), kStampLength)))) return std::nullopt;
  const std::string_view rest = middle.substr(kStampLength);
  if (rest.empty()) return std::pair{std::string(middle), 1L};
  // Only a dash and one to three digits may follow the stamp, which also keeps stol within range:
  // "-2" gives attempt 2, while "-" and "-1000" are turned away.
  if (rest[0] != '-' || rest.size() > 4 || !digits(rest.substr(1))) return std::nullopt;
  return std::pair{std::string(middle.substr(0, kStampLength)), std::stol(std::string(rest.substr(1)))};
}

struct SetAside {
  // Compared by stamp as text, then by attempt as a number, so that within one second 10 counts as
  // later than 9; comparing whole names would put them the other way round.
  std::pair<std::string, long> when;
  std::filesystem::path path;
};

// The plain files set aside from record, newest first.
std::vector<SetAside> setAside(const std::filesystem::path& record) {
  std::vector<SetAside> found;
  const std::string stem = base::utf8FromPath(record.stem());
  const std::string extension = base::utf8FromPath(record.extension());
  // A record given as a bare file name has no parent path and is looked for in the current folder.
  const std::filesystem::path folder =
      record.has_parent_path() ? record.parent_path() : std::filesystem::path(".");
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  // A bound on what is looked at, however full the folder.
  for (std::size_t seen = 0; !error && entries != std::filesystem::directory_iterator() && seen < 100000;
       entries.increment(error), ++seen) {
    const std::filesystem::path& path = entries->path();
    const auto when = rotationOf(stem, extension, base::utf8FromPath(path.filename()));
    if (!when) continue;
    std::error_code kindError;
    // symlink_status does not follow links, so a link with a matching name is left out of the list
    // and pruning does not touch it.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, kindError))) continue;
    found.push_back({*when, path});
  }
  std::sort(found.begin(), found.end(),
            [](const SetAside& a, const SetAside& b) { return a.when > b.when; });
  return found;
}

}  // namespace

std::filesystem::path rotatedRecordName(const std::filesystem::path& record,
                                        std::chrono::system_clock::time_point when, int attempt) {
  using namespace std::chrono;
  // floor rounds towards the past, so second - day stays between 0 and 86399 seconds even before
  // 1970.
  const auto second = floor<seconds>(when);
  const auto day = floor<days>(second);
  const year_month_day date(day);
  const hh_mm_ss clock(second - day);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02ld%02ld%02ldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
                static_cast<long>(clock.seconds().count()));
  // After any set aside within the same second, so that the names keep their order even once the
  // oldest of them are removed.
  long latest = 0;
  for (const SetAside& file : setAside(record))
    if (file.when.first == stamp) latest = std::max(latest, file.when.second);
  // With "-2" already there for this second, latest is 2 and attempt 1 gives "-3". With none
  // there, attempt 1 gives 1, which is written without a number and read back by rotationOf as 1.
  const long number = latest + attempt;
  std::string name = base::utf8FromPath(record.stem()) + "-" + stamp;
  if (number > 1) name += "-" + std::to_string(number);
  name += base::utf8FromPath(record.extension());
  return record.parent_path() / base::pathFromUtf8(name);
}

std::vector<std::filesystem::path> recordFiles(const std::filesystem::path& record) {
  std::vector<std::filesystem::path> files{record};
  for (SetAside& file : setAside(record)) files.push_back(std::move(file.path));
  return files;
}

void pruneRotatedRecords(const std::filesystem::path& record, std::size_t keep) {
  const std::vector<SetAside> files = setAside(record);
  // The list is newest first, so the oldest go: with keep 8 and ten files, indexes 8 and 9 are
  // removed. With keep or fewer files the loop does not run.
  for (std::size_t i = keep; i < files.size(); ++i) {
    std::error_code ignored;
    // A file that cannot be removed does not stop the others from going; it is still in the list
    // at the next call.
    std::filesystem::remove(files[i].path, ignored);
  }
}

}  // namespace pa::fleet
