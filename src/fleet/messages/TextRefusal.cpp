#include "fleet/messages/TextRefusal.h"

#include <algorithm>
#include <cstdio>

#include "text/Windows1252.h"

namespace pa::fleet {
namespace {

// What the device would get of the text after the usual trimming: nothing but blanks and controls
// at either end count.
bool isBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

// A character as a message names it: its code point, and the character itself unless it would
// not show as one (a control, a mark that joins its neighbour, a change of writing direction).
std::string describe(const text::CharacterWithoutByte& character) {
  char code[16];
  if (!character.codePoint) {
    std::snprintf(code, sizeof code, "byte 0x%02X",
                  static_cast<unsigned>(static_cast<unsigned char>(character.utf8[0])));
    return std::string(code) + " that is not UTF-8 (character " +
           std::to_string(character.position) + ")";
  }
  const char32_t cp = *character.codePoint;
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
  const bool invisible = cp < 0xA0 || (cp >= 0x300 && cp <= 0x36F) ||
                         (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
                         (cp >= 0x2060 && cp <= 0x206F) || (cp >= 0xFE00 && cp <= 0xFE0F) ||
                         cp == 0xFEFF;
  return std::string(code) + (invisible ? "" : " \"" + character.utf8 + "\"") + " (character " +
         std::to_string(character.position) + ")";
}

}  // namespace

std::optional<std::string> emptyTextRefusal(const std::string& text) {
  if (text.empty()) return "nothing to speak";
  if (isBlank(text)) return "nothing to speak but blanks";
  return std::nullopt;
}

std::optional<std::string> emptyNumberRefusal(const std::string& phone) {
  if (isBlank(phone)) return "no number";
  return std::nullopt;
}

std::optional<std::string> unsendableRefusal(const std::string& text) {
  const auto found = text::charactersWithoutByte(text);
  if (found.empty()) return std::nullopt;
  constexpr std::size_t kNamed = 10;
  std::string message = "the device cannot receive ";
  for (std::size_t i = 0; i < found.size() && i < kNamed; ++i) {
    if (i > 0) message += ", ";
    message += describe(found[i]);
  }
  if (found.size() > kNamed) message += " and " + std::to_string(found.size() - kNamed) + " more";
  return message;
}

std::optional<std::string> speakRefusal(const std::string& text) {
  if (auto refusal = emptyTextRefusal(text)) return refusal;
  return unsendableRefusal(text);
}

}  // namespace pa::fleet
