#include "schedule/RunRecord.h"

#include <nlohmann/json.hpp>

#include "fleet/record/CommandHistory.h"
#include "fleet/record/RecordPlace.h"
#include "fleet/record/RecordTail.h"

namespace pa::schedule {
namespace {

// How much older than the oldest occurrence asked for a line of the schedule may be before the
// reading stops: the lines of two runners of one schedule may stand out of order by that much.
constexpr std::chrono::hours kReadPast{24};

// The most of the record a starting runner reads back: a day of a large campus's events is far
// less, and a record of years (or of lines that are not the record's) is never read whole.
constexpr std::size_t kMaxRecordRead = 64 * 1024 * 1024;

// What a device's line says when a stop came before its command started.
constexpr const char* kNeverStarted = "not sent: interrupted";

}  // namespace

RunRecord::RunRecord(const std::string& path, std::string schedule, fleet::RecordSource source)
    : schedule_(std::move(schedule)),
      source_(std::move(source)),
      writer_(std::make_shared<fleet::RecordWriter>(path)) {}

fleet::RecordLine RunRecord::eventFields(const std::string& event, std::chrono::sys_seconds due,
                                         int round) const {
  fleet::RecordLine fields;
  fields.set("schedule", schedule_);
  fields.set("event", event);
  fields.set("due", fleet::utcTimestamp(due));
  fields.set("dueSeconds", static_cast<std::int64_t>(due.time_since_epoch().count()));
  if (round > 0) fields.set("round", static_cast<std::int64_t>(round));
  return fields;
}

void RunRecord::starting(const std::string& event, std::chrono::sys_seconds due,
                         std::size_t devices, int round) {
  fleet::RecordLine line = fleet::recordLine(std::chrono::system_clock::now(), source_);
  line.add(eventFields(event, due, round));
  line.set("outcome", std::string("sending"));
  line.set("devices", static_cast<std::int64_t>(devices));
  writer_->add(line.text());
  writer_->finish();
}

fleet::CommandLog RunRecord::commands(const std::string& event, std::chrono::sys_seconds due,
                                      const device::SentCommand& command, int round) {
  return fleet::CommandLog(writer_, command, source_, eventFields(event, due, round));
}

void RunRecord::ended(const std::string& event, std::chrono::sys_seconds due, int round,
                      const Counts& counts, const std::string& message) {
  writeEnded(event, due, round, counts, message, nullptr);
}

void RunRecord::checked(const std::string& check, std::chrono::sys_seconds due,
                        const Counts& counts, const std::string& message) {
  writeEnded(check, due, 0, counts, message, "check");
}

void RunRecord::writeEnded(const std::string& event, std::chrono::sys_seconds due, int round,
                           const Counts& counts, const std::string& message, const char* command) {
  fleet::RecordLine line = fleet::recordLine(std::chrono::system_clock::now(), source_);
  line.add(eventFields(event, due, round));
  if (command) line.set("command", std::string(command));
  line.set("outcome", std::string("ended"));
  line.set("devices", static_cast<std::int64_t>(counts.devices));
  line.set("sent", static_cast<std::int64_t>(counts.sent));
  line.set("refused", static_cast<std::int64_t>(counts.refused));
  line.set("failed", static_cast<std::int64_t>(counts.failed));
  line.set("message", message);
  writer_->add(line.text());
}

void RunRecord::notified(const std::string& event, std::chrono::sys_seconds due, int round,
                         bool ok, const std::string& message) {
  fleet::RecordLine line = fleet::recordLine(std::chrono::system_clock::now(), source_);
  line.add(eventFields(event, due, round));
  line.set("outcome", std::string(ok ? "notified" : "notify-failed"));
  line.set("message", message);
  writer_->add(line.text());
}

void RunRecord::notSent(const std::string& event, std::chrono::sys_seconds due,
                        const std::string& outcome, const std::string& message, int round) {
  fleet::RecordLine line = fleet::recordLine(std::chrono::system_clock::now(), source_);
  line.add(eventFields(event, due, round));
  line.set("outcome", outcome);
  line.set("message", message);
  writer_->add(line.text());
}

std::optional<std::string> RunRecord::failure() { return writer_->finish().failure; }

Recorded readRecorded(const std::string& path, const std::string& schedule,
                      std::chrono::sys_seconds since) {
  Recorded recorded;
  std::set<std::pair<Occurrence, std::string>> seenDevices;
  const std::string marker = "\"dueSeconds\"";
  const std::string recordedSchedule = fleet::asRecorded(schedule);
  const std::int64_t oldest = (since - kReadPast).time_since_epoch().count();
  const auto visit = [&](std::string_view line) {
    if (line.find(marker) == std::string_view::npos) {
      // Another command's line (the record is shared with pacmd and the window): once those are
      // a day older than asked for too, nothing of the schedule's lies further back.
      const std::string_view opening = "{\"started\":\"";
      if (line.substr(0, opening.size()) != opening) return true;
      const auto started = fleet::recordSeconds(std::string(line.substr(opening.size(), 19)));
      return !started || *started >= oldest;
    }
    const nlohmann::json json = nlohmann::json::parse(line, nullptr, false);
    if (!json.is_object()) return true;
    const auto named = json.find("schedule");
    if (named == json.end() || !named->is_string() || named->get<std::string>() != recordedSchedule)
      return true;
    const auto due = json.find("dueSeconds");
    const auto event = json.find("event");
    if (due == json.end() || !due->is_number_integer() || event == json.end() || !event->is_string())
      return true;
    const std::chrono::sys_seconds at{std::chrono::seconds(due->get<std::int64_t>())};
    if (at < since) return at >= since - kReadPast;
    const Occurrence occurrence{event->get<std::string>(), at.time_since_epoch().count()};
    recorded.handled.insert(occurrence);
    // A device's newest line decides: read from the end, the first one seen of it.
    if (const auto address = json.find("address"); address != json.end() && address->is_string()) {
      const std::string where = address->get<std::string>();
      if (seenDevices.insert({occurrence, where}).second) {
        const auto message = json.find("message");
        if (message != json.end() && message->is_string() && *message == kNeverStarted)
          recorded.unsent[occurrence].insert(where);
      }
    }
    if (!recorded.latestDue || *recorded.latestDue < at) recorded.latestDue = at;
    return true;
  };
  try {
    fleet::visitRecordBackwards(base::pathFromUtf8(path), kMaxRecordRead, visit);
  } catch (const fleet::RecordReadError&) {
    // A record that cannot be read holds nothing; appending to it says why.
  }
  return recorded;
}

std::optional<std::filesystem::path> defaultRecordPath(const base::Environment& environment) {
  return fleet::defaultRecordPath(environment);
}

}  // namespace pa::schedule
