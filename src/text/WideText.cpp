/*
 * Converts between UTF-8 and UTF-16 with two calls each way: the first, given no buffer, returns
 * the size needed, and the second fills a string of exactly that size.
 */
#include "text/WideText.h"

#include <windows.h>

namespace pa::text {

std::wstring utf8ToWide(std::string_view utf8) {
  // The API treats a length of zero as an error, so empty text returns early.
  if (utf8.empty()) return {};
  const int length = static_cast<int>(utf8.size());
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), size);
  return wide;
}

std::string wideToUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  // With an explicit length the view needs no terminator, and none is counted in the size.
  const int length = static_cast<int>(wide.size());
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

}  // namespace pa::text
