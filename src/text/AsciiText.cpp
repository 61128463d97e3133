/*
 * Compares, folds, trims and reads text byte by byte against fixed ASCII ranges, so no result
 * depends on the locale. The case-insensitive comparisons and lowerAscii share one folding
 * function, and equality is a prefix test between texts of the same length. parseInt strips the
 * sign, checks the digits itself and leaves the range to parseDecimal.
 */
#include "text/AsciiText.h"

#include <algorithm>
#include <limits>

namespace pa::text {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && startsWithIgnoringCase(a, b);
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  // The size test comes first: std::equal walks the whole prefix and would read past the end of a
  // shorter text.
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char x, char y) { return lower(x) == lower(y); });
}

std::string lowerAscii(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
  return lowered;
}

std::string_view trimBlanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<unsigned> hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<unsigned long long> parseDecimal(std::string_view text, unsigned long long max,
                                               Overflow overflow) {
  if (text.empty()) return std::nullopt;
  unsigned long long value = 0;
  bool above = false;
  for (char c : text) {
    if (!isDecimalDigit(c)) return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Once above the bound the value stays there; the rest only has to be digits.
    if (above || digit > max || value > (max - digit) / 10) {
      above = true;
    } else {
      // Cannot wrap, since the test above leaves value * 10 + digit at or below max. With max 255
      // and value 25, the digit 5 passes because (255 - 5) / 10 is 25; the digit 6 gives 24 and
      // counts as above. Testing digit > max first keeps max - digit from wrapping when max is
      // below 9.
      value = value * 10 + digit;
    }
  }
  if (above && overflow == Overflow::Fail) return std::nullopt;
  return above ? max : value;
}

std::variant<int, IntegerFault> parseInt(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  // Checked here so that a failure of parseDecimal below can only mean the range. The empty test
  // is needed for "" and "-", as all_of is true for no characters.
  if (text.empty() || !std::all_of(text.begin(), text.end(), isDecimalDigit)) {
    return IntegerFault::NotAnInteger;
  }
  // The magnitude of INT_MIN is one more than INT_MAX.
  const unsigned long long limit =
      static_cast<unsigned long long>(std::numeric_limits<int>::max()) + (negative ? 1 : 0);
  const std::optional<unsigned long long> magnitude = parseDecimal(text, limit, Overflow::Fail);
  if (!magnitude) return IntegerFault::OutOfRange;
  // Negated as long long: the magnitude of "-2147483648" does not fit an int, only its negative
  // does.
  const long long value =
      negative ? -static_cast<long long>(*magnitude) : static_cast<long long>(*magnitude);
  return static_cast<int>(value);
}

bool hasControlCharacters(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for controls without
    // this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace pa::text
