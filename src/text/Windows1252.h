#pragma once

#include <string>
#include <string_view>

namespace pa::text {

// The device speaks the Windows-1252 code page. Front ends convert the operator's UTF-8 texts to
// it (characters it lacks become "?") and the device's replies back from it.
std::string utf8ToWindows1252(std::string_view utf8);
std::string windows1252ToUtf8(std::string_view bytes);

// The Unicode character a byte stands for. The five bytes the code page leaves undefined (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 controls of the same number.
char32_t windows1252CodePoint(unsigned char byte);

}  // namespace pa::text
