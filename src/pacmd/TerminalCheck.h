#pragma once

namespace pa::pacmd {

// True when standard error is a terminal (where a progress line may be drawn), false when it goes
// to a file or a pipe. The one place where that question differs between POSIX and Windows.
bool standardErrorIsTerminal();

}  // namespace pa::pacmd
