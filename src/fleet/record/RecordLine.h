#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace pa::fleet {

// One line of the command record, built field by field in the order the fields are set: the one
// place where a record's line (and pacmd's --json, which shows the same fields) is made. Every
// front end's lines are built here, and a line of a schedule is the same line with the
// schedule's fields added. The text is plain ASCII (every other character a \u escape), so that
// no text from a device, a file or a name reaches a terminal or a file as it came; bytes that are
// not UTF-8 become U+FFFD rather than failing the line.

// A field's value: null, a whole number, or a text (UTF-8, as it came).
using RecordValue = std::variant<std::nullptr_t, std::int64_t, std::string>;

class RecordLine {
 public:
  // Sets key to value: where it stood when it was set before, else after the fields set so far.
  RecordLine& set(const std::string& key, RecordValue value);
  // Sets every field of other, in its order.
  RecordLine& add(const RecordLine& other);

  // The value of key; null when it is not set.
  const RecordValue& get(const std::string& key) const;
  const std::vector<std::pair<std::string, RecordValue>>& fields() const { return fields_; }

  // The line: one JSON object ending in LF. Throws std::bad_alloc when memory runs out, and
  // nothing else.
  std::string text() const;

 private:
  std::vector<std::pair<std::string, RecordValue>> fields_;
};

// Who writes lines to the record, on which machine (as the system names them; empty when it does
// not say).
struct RecordSource {
  std::string user;
  std::string machine;
};

// The version of the record's format (docs/record-format.md) that every line names in its
// "version" field; a line without one is of the first version, from before commands had ids.
inline constexpr std::int64_t kRecordVersion = 2;

// A line opened with the fields every line of the record starts with: started (UTC, when what it
// records began), user, machine and version.
RecordLine recordLine(std::chrono::system_clock::time_point started, const RecordSource& source);

// Lines as one JSON array, an object a line, indented by two blanks and ending in LF: pacmd's
// --json.
std::string recordArray(const std::vector<RecordLine>& lines);

// text as the record holds it once read back: bytes that are not UTF-8 replaced by U+FFFD, as
// text() replaces them. What a reader compares with a field it wrote, when the text came from a
// name or a path.
std::string asRecorded(const std::string& text);

// A moment as UTC in ISO 8601 with milliseconds: "2026-05-04T09:08:07.006Z".
std::string utcTimestamp(std::chrono::system_clock::time_point time);

}  // namespace pa::fleet
