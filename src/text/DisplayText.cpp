#include "text/DisplayText.h"

#include "text/Windows1252.h"

namespace pa::text {
namespace {

// The bytes that reach the terminal as controls once decoded: C0, DEL, and the bytes of the code
// page without a character of their own, which decode to C1 controls.
bool isControl(unsigned char byte) {
  const char32_t decoded = text::windows1252CodePoint(byte);
  return decoded < 0x20 || (decoded >= 0x7F && decoded <= 0x9F);
}

}  // namespace

std::string escapeDeviceText(std::string_view windows1252) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(windows1252.size());
  std::size_t plainFrom = 0;
  auto flushPlain = [&](std::size_t to) {
    out += text::windows1252ToUtf8(windows1252.substr(plainFrom, to - plainFrom));
  };
  for (std::size_t i = 0; i < windows1252.size(); ++i) {
    const auto byte = static_cast<unsigned char>(windows1252[i]);
    const bool lineEnd =
        byte == '\n' || (byte == '\r' && i + 1 < windows1252.size() && windows1252[i + 1] == '\n');
    if (byte == '\t' || lineEnd || !isControl(byte)) continue;
    flushPlain(i);
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
    plainFrom = i + 1;
  }
  flushPlain(windows1252.size());
  return out;
}

std::string escapeLineText(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(utf8.size());
  auto escape = [&out](unsigned char code) {
    out += "\\x";
    out += kHex[code >> 4];
    out += kHex[code & 0xF];
  };
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
    if (byte < 0x20 || byte == 0x7F) {
      escape(byte);
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080 to U+009F
      escape(next);
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace pa::text
