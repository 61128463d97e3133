/*
 * Keeps what a schedule's runner has handled in a JSON file and reads it back for a restart.
 * readRunnerState gives a state, empty when the file doesn't fit, and RunnerStateKeeper starts
 * from such a state and changes it under one mutex. A send goes through queued and then handled,
 * which takes it off the queue, adds its name and identity and writes the file. lookedUpTo moves
 * the cursor on and drops what is too old. A file write error isn't thrown to the caller: write
 * keeps its reason until newFailure hands it out.
 */
#include "schedule/RunnerState.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <system_error>
#include <utility>

#include "base/SystemPlatform.h"
#include "text/AsciiText.h"

namespace pa::schedule {
namespace {

using std::chrono::sys_seconds;

// How long what was handled is kept: as far back as a starting runner looks.
constexpr std::chrono::hours kKeep{24};

// FNV-1a, 64 bits: a name for a text, not a guard against anyone.
struct Digest {
  std::uint64_t value = 14695981039346656037ull;
  void add(std::string_view text) {
    for (const char c : text) {
      // The cast matters where char is signed: a UTF-8 byte above 0x7f would otherwise be
      // sign-extended and flip the upper 56 bits as well, giving another digest for the same text.
      value ^= static_cast<unsigned char>(c);
      value *= 1099511628211ull;
    }
    value ^= 0xff;  // ends each part, so that "ab","c" is not "a","bc"
    value *= 1099511628211ull;
  }
  std::string hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    // Fills from the right, the lowest four bits last in the text, so leading zeros stay: 0x2a
    // gives fourteen zeros and then "2a".
    for (int i = 0; i < 16; ++i) text[15 - i] = kDigits[(value >> (4 * i)) & 0xf];
    return text;
  }
};

// The due time an identity begins with.
std::optional<std::int64_t> identityDue(const std::string& identity) {
  const auto colon = identity.find(':');
  // INT64_MAX has 19 digits, so a longer prefix can't be a due time.
  if (colon == std::string::npos || colon == 0 || colon > 19) return std::nullopt;
  const auto due = text::parseDecimal(std::string_view(identity).substr(0, colon), INT64_MAX, text::Overflow::Fail);
  if (!due) return std::nullopt;
  return static_cast<std::int64_t>(*due);
}

}  // namespace

// The event's name stays out, so renaming an event keeps its identity. The words before each
// device entry keep a group "hall" apart from a host "hall". Order counts: listing the same hosts
// the other way round gives another digest.
std::string sendIdentity(const PlannedSend& send) {
  const Event& event = *send.event;
  Digest digest;
  for (const std::string& group : event.devices.groups) digest.add("group " + group);
  for (const std::string& file : event.devices.hostsFiles) digest.add("hosts " + file);
  for (const std::string& host : event.devices.hosts) digest.add("host " + host);
  digest.add(std::to_string(static_cast<int>(event.command.kind)));
  digest.add(event.command.text);
  digest.add(event.command.message);
  digest.add(event.command.phone);
  digest.add(std::to_string(event.command.delay));
  // The due time stands first and undigested because lookedUpTo reads it back through identityDue
  // to tell how old an identity is.
  return std::to_string(send.at.time_since_epoch().count()) + ":" + std::to_string(send.repeat) + ":" +
         digest.hex();
}

std::filesystem::path runnerStatePath(const std::filesystem::path& stateFolder,
                                      const std::string& realPath) {
  Digest digest;
  digest.add(realPath);
  std::string name = base::utf8FromPath(base::pathFromUtf8(realPath).filename());
  // Only the plain characters of the name; the digest tells the schedule.
  for (char& c : name) {
    const bool plain = text::isDecimalDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       c == '-' || c == '_' || c == '.';
    // Works byte by byte, so a two-byte letter becomes two underscores: "Täg.toml" gives
    // "T__g.toml". The name is then plain ASCII, and cutting it at 64 can't split a character.
    if (!plain) c = '_';
  }
  if (name.size() > 64) name.resize(64);
  return stateFolder / "pacmd" / "schedules" / base::pathFromUtf8(name + "-" + digest.hex() + ".json");
}

RunnerState readRunnerState(const std::string& path, const std::string& schedule) {
  RunnerState state;
  const base::FileRead read = base::readRegularFile(base::pathFromUtf8(path), kMaxRunnerStateBytes);
  if (read.kind != base::FileRead::Kind::Read) return state;
  // With exceptions off, text that isn't JSON gives a discarded value, which is no object and so
  // ends in the empty state below.
  const nlohmann::json json = nlohmann::json::parse(read.bytes, nullptr, false);
  if (!json.is_object()) return state;
  const auto named = json.find("schedule");
  if (named == json.end() || !named->is_string() || named->get<std::string>() != schedule) return state;
  // A null, as write leaves it when nothing was looked at yet, isn't an integer and keeps
  // lookedUpTo empty. From here on a field or entry of the wrong type is passed over alone and the
  // rest is still used.
  if (const auto looked = json.find("lookedUpTo"); looked != json.end() && looked->is_number_integer())
    state.lookedUpTo = sys_seconds(std::chrono::seconds(looked->get<std::int64_t>()));
  if (const auto handled = json.find("handled"); handled != json.end() && handled->is_array()) {
    for (const nlohmann::json& entry : *handled) {
      if (entry.is_array() && entry.size() == 2 && entry[0].is_string() && entry[1].is_number_integer())
        state.handled.insert({entry[0].get<std::string>(), entry[1].get<std::int64_t>()});
    }
  }
  if (const auto sends = json.find("sends"); sends != json.end() && sends->is_array()) {
    for (const nlohmann::json& entry : *sends)
      if (entry.is_string()) state.identities.insert(entry.get<std::string>());
  }
  return state;
}

RunnerStateKeeper::RunnerStateKeeper(std::string path, std::string schedule, RunnerState state)
    : path_(std::move(path)), schedule_(std::move(schedule)), state_(std::move(state)) {}

bool RunnerStateKeeper::knows(const PlannedSend& send) const {
  const std::string identity = sendIdentity(send);
  std::lock_guard lock(mutex_);
  return state_.identities.contains(identity);
}

void RunnerStateKeeper::queued(const PlannedSend& send) {
  std::lock_guard lock(mutex_);
  // A multiset, since several events may be due at the same second and each has to hold the look
  // back until it is handled itself.
  queued_.insert(send.at);
}

void RunnerStateKeeper::handled(const PlannedSend& send) {
  const std::string identity = sendIdentity(send);
  std::lock_guard lock(mutex_);
  // Erases by iterator to take out one entry; erasing by value would drop every send of that
  // second. With two queued for 08:00, handling the first leaves 08:00 in place for the other.
  if (const auto found = queued_.find(send.at); found != queued_.end()) queued_.erase(found);
  state_.handled.insert({send.event->name, send.at.time_since_epoch().count()});
  state_.identities.insert(identity);
  write();
}

void RunnerStateKeeper::lookedUpTo(sys_seconds cursor) {
  std::lock_guard lock(mutex_);
  state_.lookedUpTo = cursor;
  // An entry exactly 24 hours before the cursor stays, as the comparisons are strict. An identity
  // whose due time can't be read is dropped too, since it could never grow old.
  const std::int64_t oldest = (cursor - kKeep).time_since_epoch().count();
  std::erase_if(state_.handled, [oldest](const Occurrence& occurrence) { return occurrence.second < oldest; });
  std::erase_if(state_.identities, [oldest](const std::string& identity) {
    const auto due = identityDue(identity);
    return !due || *due < oldest;
  });
  // Written once as the run starts; from then on with each send handled, which carries how far
  // the runner had looked then: a restart looks again from there, and what it finds handled it
  // passes over.
  if (!written_) write();
}

std::optional<std::string> RunnerStateKeeper::newFailure() {
  std::lock_guard lock(mutex_);
  if (!failure_ || failureSaid_) return std::nullopt;
  // The reason itself stays in failure_, so further failed writes remain quiet; the next
  // successful write clears both and lets a later failure be told.
  failureSaid_ = true;
  return failure_;
}

void RunnerStateKeeper::write() {
  nlohmann::json json;
  json["schedule"] = schedule_;
  // A send handed to a lane but not yet handled keeps the look back before it.
  std::optional<sys_seconds> looked = state_.lookedUpTo;
  // With the cursor at 09:00 and a send of 08:59 still queued, the file says 08:59, and a restart
  // looks from there. Only this copy is moved back; state_.lookedUpTo keeps the real cursor.
  if (!queued_.empty() && (!looked || *queued_.begin() < *looked)) looked = *queued_.begin();
  json["lookedUpTo"] = looked ? nlohmann::json(looked->time_since_epoch().count()) : nlohmann::json();
  nlohmann::json handled = nlohmann::json::array();
  for (const Occurrence& occurrence : state_.handled) handled.push_back({occurrence.first, occurrence.second});
  json["handled"] = std::move(handled);
  json["sends"] = state_.identities;
  try {
    std::error_code ignored;  // a folder that cannot be made fails the write, with why
    std::filesystem::create_directories(base::pathFromUtf8(path_).parent_path(), ignored);
    base::ReplacementFile file(base::pathFromUtf8(path_), false);
    // Invalid UTF-8 in a name is replaced rather than left to throw: dump would raise a JSON
    // error, which the catch below doesn't take.
    file.commit(json.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n");
    written_ = true;
    failure_.reset();
    failureSaid_ = false;
  } catch (const base::FileWriteError& error) {
    // The first reason is kept until a write succeeds. written_ isn't set here, so before the
    // first success each lookedUpTo tries again.
    if (!failure_) failure_ = "cannot write " + path_ + ": " + error.what();
  }
}

}  // namespace pa::schedule
