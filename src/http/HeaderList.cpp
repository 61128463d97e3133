/*
 * Keeps header fields as name and value pairs in a vector, so that order and repeated names
 * survive. Lookups scan it from the front and return copies, which later changes to the list do
 * not touch.
 */
#include "http/HeaderList.h"

#include "text/AsciiText.h"

namespace pa::http {

void HeaderList::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void HeaderList::continueLast(std::string_view text) {
  // A continuation before any field has nothing to join and is dropped.
  if (fields_.empty()) return;
  std::string& value = fields_.back().second;
  // One space joins two non-empty parts: "a" and "b" give "a b", while an empty value takes the
  // text as it is.
  if (!value.empty() && !text.empty()) value += ' ';
  value += text;
}

std::optional<std::string> HeaderList::find(std::string_view name) const {
  for (const auto& [fieldName, fieldValue] : fields_) {
    if (text::equalsIgnoringCase(fieldName, name)) return fieldValue;
  }
  return std::nullopt;
}

std::vector<std::string> HeaderList::all(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [fieldName, fieldValue] : fields_) {
    if (text::equalsIgnoringCase(fieldName, name)) values.push_back(fieldValue);
  }
  return values;
}

}  // namespace pa::http
