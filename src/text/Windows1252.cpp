/*
 * Converts between UTF-8 and Windows-1252 through one table for bytes 0x80 to 0x9F; the other
 * bytes equal their code points. Towards the code page, decodeAt takes one character at a time and
 * byteFor looks up its byte. utf8ToWindows1252 and charactersWithoutByte walk the text with this
 * same pair, so each "?" put in for a character without a byte has its entry in the list.
 */
#include "text/Windows1252.h"

#include <array>
#include <cstdint>

namespace pa::text {
namespace {

// Code points of bytes 0x80 to 0x9F; 0 where the code page leaves the byte undefined.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Gives -1 when the code page has no byte for the character. The zeros in the table never match,
// because code point 0 is already answered by the first branch. U+0081 therefore gives -1,
// although windows1252CodePoint turns byte 0x81 into it.
int byteFor(char32_t codePoint) {
  if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) {
    return static_cast<int>(codePoint);
  }
  for (std::size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == codePoint) return static_cast<int>(0x80 + i);
  }
  return -1;
}

// Three bytes are enough here: the largest code point the table yields is 0x2122. For example
// 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The UTF-8 character that starts at utf8[i]: its code point and length, or nothing when the
// byte there does not start a whole character (it then stands alone).
struct Decoded {
  std::optional<char32_t> codePoint;
  std::size_t length = 1;
};

// The high bits of the lead byte give the length, and its low bits start the code point; each
// following byte adds six bits. E2 82 AC starts with 0x2, grows to 0x82 and ends as 0x20AC. i must
// be inside the text.
Decoded decodeAt(std::string_view utf8, std::size_t i) {
  const auto lead = static_cast<unsigned char>(utf8[i]);
  const std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
  char32_t cp = length == 1   ? lead
                : length == 2 ? (lead & 0x1F)
                : length == 3 ? (lead & 0x0F)
                              : (lead & 0x07);
  // A length of 0 means the byte cannot start a character. The bound is checked before the loop
  // reads any following byte, so a character cut off at the end is not read past.
  bool valid = length != 0 && i + length <= utf8.size();
  for (std::size_t k = 1; valid && k < length; ++k) {
    const auto next = static_cast<unsigned char>(utf8[i + k]);
    valid = (next & 0xC0) == 0x80;
    cp = (cp << 6) | (next & 0x3F);
  }
  // The default length of 1 makes callers step over just this byte, so their loops always advance.
  // A text ending in E2 82 thus gives two "?".
  if (!valid) return {};
  return {cp, length};
}

}  // namespace

char32_t windows1252CodePoint(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) {
    const char32_t mapped = kHighControls[byte - 0x80];
    return mapped != 0 ? mapped : byte;  // undefined bytes pass through as C1 controls
  }
  return byte;
}

std::string utf8ToWindows1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const Decoded decoded = decodeAt(utf8, i);
    const int byte = decoded.codePoint ? byteFor(*decoded.codePoint) : -1;
    out += byte < 0 ? '?' : static_cast<char>(byte);
    i += decoded.length;
  }
  return out;
}

std::vector<CharacterWithoutByte> charactersWithoutByte(std::string_view utf8) {
  std::vector<CharacterWithoutByte> found;
  std::size_t position = 1;
  // position counts characters while i counts bytes, so a three-byte character moves them by 1 and
  // 3.
  for (std::size_t i = 0; i < utf8.size(); ++position) {
    const Decoded decoded = decodeAt(utf8, i);
    if (!decoded.codePoint || byteFor(*decoded.codePoint) < 0) {
      found.push_back({position, std::string(utf8.substr(i, decoded.length)), decoded.codePoint});
    }
    i += decoded.length;
  }
  return found;
}

std::string windows1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) appendUtf8(out, windows1252CodePoint(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace pa::text
