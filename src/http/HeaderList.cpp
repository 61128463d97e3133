#include "http/HeaderList.h"

#include <algorithm>

namespace pa::http {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

void HeaderList::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void HeaderList::continueLast(std::string_view text) {
  if (fields_.empty()) return;
  std::string& value = fields_.back().second;
  if (!value.empty() && !text.empty()) value += ' ';
  value += text;
}

std::optional<std::string> HeaderList::find(std::string_view name) const {
  for (const auto& [fieldName, fieldValue] : fields_) {
    if (equalsIgnoringCase(fieldName, name)) return fieldValue;
  }
  return std::nullopt;
}

std::vector<std::string> HeaderList::all(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [fieldName, fieldValue] : fields_) {
    if (equalsIgnoringCase(fieldName, name)) values.push_back(fieldValue);
  }
  return values;
}

}  // namespace pa::http
