#include "net/NumericAddress.h"

#include "text/AsciiText.h"

namespace pa::net {

std::optional<std::array<std::uint8_t, 4>> parseDottedIPv4(std::string_view text) {
  std::array<std::uint8_t, 4> parts{};
  std::size_t index = 0;
  std::size_t position = 0;
  while (index < 4) {
    std::size_t digits = 0;
    unsigned value = 0;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[position] - '0');
      if (++digits > 3) return std::nullopt;
      ++position;
    }
    if (digits == 0 || value > 255) return std::nullopt;
    parts[index++] = static_cast<std::uint8_t>(value);
    if (index < 4) {
      if (position >= text.size() || text[position] != '.') return std::nullopt;
      ++position;
    }
  }
  if (position != text.size()) return std::nullopt;
  return parts;
}

bool isNumericIPv4(std::string_view host) {
  constexpr unsigned long long kAllBits = 0xFFFFFFFFull;
  std::array<unsigned long long, 4> parts{};
  std::size_t count = 0;
  for (;;) {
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
      if (value > kAllBits) return false;
    }
    parts[count++] = value;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (parts[i] > 255) return false;
  }
  return parts[count - 1] <= (kAllBits >> (8 * (count - 1)));
}

}  // namespace pa::net
