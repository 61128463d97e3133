/*
 * Recognises IPv4 addresses in text in two ways that share no state: a strict parser that yields
 * four bytes from exactly four short parts, and a looser yes-or-no test that also accepts fewer
 * parts and octal or hexadecimal ones.
 */
#include "net/NumericAddress.h"

#include "text/AsciiText.h"

namespace pa::net {

std::optional<std::array<std::uint8_t, 4>> parseDottedIPv4(std::string_view text) {
  std::array<std::uint8_t, 4> parts{};
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const std::size_t dot = text.find('.');
    // Three parts end at a ".", the last one at the end of the text.
    if ((index + 1 < parts.size()) == (dot == std::string_view::npos)) return std::nullopt;
    const std::string_view part = text.substr(0, dot);
    if (part.size() > 3) return std::nullopt;
    const std::optional<unsigned long long> value =
        text::parseDecimal(part, 255, text::Overflow::Fail);
    if (!value) return std::nullopt;
    parts[index] = static_cast<std::uint8_t>(*value);
    text.remove_prefix(dot == std::string_view::npos ? text.size() : dot + 1);
  }
  return parts;
}

bool isNumericIPv4(std::string_view host) {
  constexpr unsigned long long kAllBits = 0xFFFFFFFFull;
  std::array<unsigned long long, 4> parts{};
  std::size_t count = 0;
  for (;;) {
    // Refuses a fifth part before it could be stored, so "1.2.3.4." fails here.
    if (count == parts.size()) return false;
    const std::size_t dot = host.find('.');
    std::string_view part = host.substr(0, dot);
    if (part.empty()) return false;
    unsigned base = 10;
    if (part.size() > 1 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
      base = 16;
      part.remove_prefix(2);
    } else if (part.size() > 1 && part[0] == '0') {
      base = 8;
    }
    unsigned long long value = 0;
    for (char c : part) {
      const std::optional<unsigned> digit = text::hexDigitValue(c);
      if (!digit || *digit >= base) return false;
      value = value * base + *digit;
      // Checked after each digit, so value stays small enough that the next multiplication cannot
      // wrap, however long the part.
      if (value > kAllBits) return false;
    }
    parts[count++] = value;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (parts[i] > 255) return false;
  }
  // The last part fills all bytes the earlier ones leave: in "10.1" it may reach 0xFFFFFF, with
  // four parts only 255.
  return parts[count - 1] <= (kAllBits >> (8 * (count - 1)));
}

}  // namespace pa::net
