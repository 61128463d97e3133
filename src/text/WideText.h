#pragma once

#include <string>
#include <string_view>

// UTF-8 and the UTF-16 of Windows' wide API (command lines, file names, the console). Built for
// Windows only: POSIX passes text as the bytes it is.
namespace pa::text {

// The UTF-16 of UTF-8 text; a byte that is not UTF-8 becomes U+FFFD.
std::wstring utf8ToWide(std::string_view utf8);

// The UTF-8 of UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string wideToUtf8(std::wstring_view wide);

}  // namespace pa::text
