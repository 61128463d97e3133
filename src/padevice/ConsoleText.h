#pragma once

#include <string>

namespace pa::padevice {

// A text for padevice's own output, one line per command: every control character (C0 including
// TAB and line ends, DEL, and the C1 controls U+0080 to U+009F) becomes a visible \xNN, so that a
// sender can neither move the terminal's cursor nor split one command's line in two. It works on
// UTF-8, after the body was read as Windows-1252. pacmd's escaper for device replies differs on
// purpose: it keeps TAB and line ends, because a reply may be several lines.
std::string consoleText(const std::string& utf8);

}  // namespace pa::padevice
