#pragma once

#include <optional>
#include <string>
#include <string_view>

// Byte-wise text rules of the protocol: ASCII letters only fold case, whatever the code page.
namespace pa::text {

bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);

// text with ASCII capitals made small; every other byte as it was.
std::string lowerAscii(std::string_view text);

// Without leading and trailing blanks and tabs.
std::string_view trimBlanks(std::string_view text);

// The value of a hexadecimal digit (either case); nothing for any other byte.
std::optional<unsigned> hexDigitValue(char c);

// True when text holds a byte below 0x20 or DEL.
bool hasControlCharacters(std::string_view text);

}  // namespace pa::text
