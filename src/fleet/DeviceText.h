#pragma once

#include <string>
#include <string_view>

namespace pa::pacmd {

// Text that came from a device (a reply body, a status line, a line of the wire log), in the
// device's Windows-1252 code page, made safe for a terminal and turned into UTF-8. Every byte the
// terminal would act on is written as a visible "\xNN" escape instead: C0 controls other than TAB,
// LF and a CR that ends a line (CR LF), DEL, and the C1 controls U+0080 to U+009F (the bytes the
// code page leaves undefined). A device can then neither send escape or OSC sequences nor move the
// cursor back over what pacmd printed.
std::string escapeDeviceText(std::string_view windows1252);

}  // namespace pa::pacmd
