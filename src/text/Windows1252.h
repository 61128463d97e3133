#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pa::text {

// The device speaks the Windows-1252 code page. Front ends convert the operator's UTF-8 texts to
// it (characters it lacks become "?") and the device's replies back from it.
std::string utf8ToWindows1252(std::string_view utf8);
std::string windows1252ToUtf8(std::string_view bytes);

// The Unicode character a byte stands for. The five bytes the code page leaves undefined (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 controls of the same number.
char32_t windows1252CodePoint(unsigned char byte);

// A character of a UTF-8 text that utf8ToWindows1252 would send as "?": one the code page lacks,
// or a byte that is not part of a UTF-8 character.
struct CharacterWithoutByte {
  std::size_t position = 0;           // counted in characters, from 1
  std::string utf8;                   // the character as the text holds it (the byte, when not UTF-8)
  std::optional<char32_t> codePoint;  // none for a byte that is not UTF-8
};

// Every such character of the text, in order.
std::vector<CharacterWithoutByte> charactersWithoutByte(std::string_view utf8);

}  // namespace pa::text
