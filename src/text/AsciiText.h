#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

// True for the ASCII digits "0" to "9" only, whatever the locale.
bool isDecimalDigit(char c);

// What a decimal reader does with a number above its bound.
enum class Overflow {
  Saturate,  // reads as the bound
  Fail,      // is no number
};

// text as a decimal number: one or more ASCII digits and nothing else (no sign, no blank), else
// nothing. A value above max reads as max or as nothing, as overflow says; any length is read
// without wrapping.
std::optional<unsigned long long> parseDecimal(std::string_view text, unsigned long long max,
                                               Overflow overflow);

enum class IntegerFault { NotAnInteger, OutOfRange };

// text as a whole int, written as std::from_chars reads one: an optional "-", then digits, nothing
// else. Digits beyond the range of int are OutOfRange; any other text is NotAnInteger.
std::variant<int, IntegerFault> parseInt(std::string_view text);

// True when text holds a byte below 0x20 or DEL.
bool hasControlCharacters(std::string_view text);

}  // namespace pa::text
