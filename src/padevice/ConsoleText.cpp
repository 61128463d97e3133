/*
 * Copies a UTF-8 text byte by byte and writes control characters as visible hex, so that the two
 * bytes C2 85 come out as the four characters \x85.
 */
#include "padevice/ConsoleText.h"

#include "text/AsciiText.h"

namespace pa::padevice {
namespace {

void appendEscaped(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[(value >> 4) & 0xF];
  out += kHex[value & 0xF];
}

}  // namespace

std::string consoleText(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0u;
    // The pair is tested before the single byte, since neither half is a C0 control or DEL; the
    // second byte is then skipped so that it is not copied as well.
    if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      appendEscaped(out, next);
      ++i;
    } else if (text::hasControlCharacters(std::string_view(&utf8[i], 1))) {
      appendEscaped(out, byte);
    } else {
      out += utf8[i];
    }
  }
  return out;
}

}  // namespace pa::padevice
