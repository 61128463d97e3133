/*
 * Turns the words of an answer mode into a value and back into text, and counts commands to pick
 * those that fail. What describe gives for a mode parses back to the same kind, an error's status
 * included when it lies in 400 to 599.
 */
#include "padevice/AnswerMode.h"

#include <charconv>

namespace pa::padevice {

std::optional<AnswerMode> parseAnswerMode(const std::vector<std::string>& words) {
  std::vector<std::string> parts;
  // Splitting at blanks makes {"error 503"} and {"error", "503"} the same two parts; runs of
  // blanks add no empty part.
  for (const std::string& word : words) {
    std::size_t at = 0;
    while (at < word.size()) {
      const std::size_t blank = word.find(' ', at);
      const std::size_t end = blank == std::string::npos ? word.size() : blank;
      if (end > at) parts.push_back(word.substr(at, end - at));
      at = end + 1;
    }
  }
  if (parts.empty() || parts.size() > 2) return std::nullopt;
  const std::string& name = parts[0];
  if (parts.size() == 2 && name != "error") return std::nullopt;
  if (name == "ok") return AnswerMode{AnswerMode::Kind::Ok};
  if (name == "refuse") return AnswerMode{AnswerMode::Kind::Refuse};
  if (name == "empty") return AnswerMode{AnswerMode::Kind::Empty};
  if (name == "silent") return AnswerMode{AnswerMode::Kind::Silent};
  if (name == "close") return AnswerMode{AnswerMode::Kind::Close};
  if (name == "reset") return AnswerMode{AnswerMode::Kind::Reset};
  // A lone "error" ends here, so parts[1] exists below.
  if (name != "error" || parts.size() != 2) return std::nullopt;
  int status = 0;
  const std::string& code = parts[1];
  const auto [rest, error] = std::from_chars(code.data(), code.data() + code.size(), status);
  // The whole word must be the number: "503x" leaves a rest, and a value too large for int sets
  // error.
  if (error != std::errc() || rest != code.data() + code.size() || status < 400 || status > 599) {
    return std::nullopt;
  }
  return AnswerMode{AnswerMode::Kind::Error, status};
}

std::string describe(const AnswerMode& mode) {
  switch (mode.kind) {
    case AnswerMode::Kind::Ok:
      return "ok";
    case AnswerMode::Kind::Refuse:
      return "refuse";
    case AnswerMode::Kind::Error:
      return "error " + std::to_string(mode.status);
    case AnswerMode::Kind::Empty:
      return "empty";
    case AnswerMode::Kind::Silent:
      return "silent";
    case AnswerMode::Kind::Close:
      return "close";
    case AnswerMode::Kind::Reset:
      return "reset";
  }
  return "ok";
}

bool FailureSchedule::nextFails() {
  // Counting comes before the test, so with every_ 3 commands 3, 6 and 9 fail. Testing for 0 first
  // also avoids a modulo by zero.
  ++count_;
  return every_ == 0 || count_ % every_ == 0;
}

}  // namespace pa::padevice
