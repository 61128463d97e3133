#pragma once

#include <string>
#include <string_view>

namespace pa::text {

// Text that came from a device (a reply body, a status line, a line of the wire log), in the
// device's Windows-1252 code page, made safe to show and turned into UTF-8: on a terminal, in a
// window's table or a message box alike. Every byte a terminal would act on, or a text box would
// draw as nothing, is written as a visible "\xNN" escape instead: C0 controls other than TAB, LF
// and a CR that ends a line (CR LF), DEL, and the C1 controls U+0080 to U+009F (the bytes the code
// page leaves undefined). A device can then neither send escape or OSC sequences nor move the
// cursor back over what was printed before.
std::string escapeDeviceText(std::string_view windows1252);

// Outside text in UTF-8 that must stay on one line when shown (a name or a path in an error line,
// a group's name): every C0 control (TAB, LF and CR too), DEL and the C1 controls written as
// "\xNN"; every other character as it is.
std::string escapeLineText(std::string_view utf8);

}  // namespace pa::text
