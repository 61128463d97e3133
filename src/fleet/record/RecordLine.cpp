/*
 * Holds a record line as key and value pairs and turns it into JSON only when its text is asked
 * for. A single line and an array both pass through objectOf and dumped, so they follow the same
 * rules for field order, escaping and bad bytes. asRecorded uses the same dump, which is what
 * makes its result match a field read back.
 */
#include "fleet/record/RecordLine.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace pa::fleet {
namespace {

nlohmann::ordered_json jsonOf(const RecordValue& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return nullptr;
}

nlohmann::ordered_json objectOf(const RecordLine& line) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  // ordered_json keeps the keys as they were inserted; plain nlohmann::json would sort them by
  // name.
  for (const auto& [key, value] : line.fields()) object[key] = jsonOf(value);
  return object;
}

// ASCII only, and bytes that are not UTF-8 replaced rather than thrown at.
std::string dumped(const nlohmann::ordered_json& json, int indent) {
  return json.dump(indent, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

RecordLine& RecordLine::set(const std::string& key, RecordValue value) {
  const auto found = std::find_if(fields_.begin(), fields_.end(),
                                  [&key](const auto& field) { return field.first == key; });
  if (found != fields_.end()) {
    found->second = std::move(value);
  } else {
    fields_.emplace_back(key, std::move(value));
  }
  return *this;
}

// Adding b=3, c=4 to a line with a=1, b=2 gives a=1, b=3, c=4: a known key takes the new value but
// keeps its place.
RecordLine& RecordLine::add(const RecordLine& other) {
  for (const auto& [key, value] : other.fields_) set(key, value);
  return *this;
}

const RecordValue& RecordLine::get(const std::string& key) const {
  // Static, so that the reference returned for a missing key outlives the call. A reference to a
  // found value holds only until the line is changed or destroyed.
  static const RecordValue kNull = nullptr;
  const auto found = std::find_if(fields_.begin(), fields_.end(),
                                  [&key](const auto& field) { return field.first == key; });
  return found != fields_.end() ? found->second : kNull;
}

// An indent of -1 puts the object on one line, and a line feed inside a value is escaped, so the
// LF added here is the only one and can serve readers as the line's end.
std::string RecordLine::text() const { return dumped(objectOf(*this), -1) + '\n'; }

RecordLine recordLine(std::chrono::system_clock::time_point started, const RecordSource& source) {
  RecordLine line;
  line.set("started", utcTimestamp(started));
  line.set("user", source.user);
  line.set("machine", source.machine);
  line.set("version", kRecordVersion);
  return line;
}

std::string recordArray(const std::vector<RecordLine>& lines) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const RecordLine& line : lines) array.push_back(objectOf(line));
  return dumped(array, 2) + '\n';
}

// Writes the text as JSON and parses it back: a lone byte 0xFF is dumped as the escape of U+FFFD
// and returns as that character's three UTF-8 bytes, while valid text comes back unchanged.
std::string asRecorded(const std::string& text) {
  return nlohmann::json::parse(dumped(nlohmann::ordered_json(text), -1)).get<std::string>();
}

std::string utcTimestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor rather than a cast, so that times before 1970 come out right: 1.5 ms before it becomes
  // -2 ms, shown as 23:59:59.998 of the day before.
  const auto milliseconds = floor<std::chrono::milliseconds>(time);
  const auto day = floor<days>(milliseconds);
  const year_month_day date(day);
  const hh_mm_ss clock(milliseconds - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long>(clock.hours().count()),
                static_cast<long>(clock.minutes().count()),
                static_cast<long>(clock.seconds().count()),
                static_cast<long>(clock.subseconds().count()));
  return text;
}

}  // namespace pa::fleet
