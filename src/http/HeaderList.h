#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pa::http {

// Header fields in the order they were received or are to be sent. Names match in any case; the
// first occurrence of a name counts.
class HeaderList {
 public:
  void add(std::string name, std::string value);
  // Appends a continuation line's text to the last field.
  void continueLast(std::string_view text);

  std::optional<std::string> find(std::string_view name) const;
  std::string value(std::string_view name) const { return find(name).value_or(""); }
  std::vector<std::string> all(std::string_view name) const;

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace pa::http
