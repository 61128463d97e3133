#pragma once

#include <string>
#include <string_view>

namespace pa::text {

// The device speaks the Windows-1252 code page. Front ends convert the operator's UTF-8 texts to
// it (characters it lacks become "?") and the device's replies back from it.
std::string utf8ToWindows1252(std::string_view utf8);
std::string windows1252ToUtf8(std::string_view bytes);

}  // namespace pa::text
