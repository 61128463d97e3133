#pragma once

namespace pa::padevice {

// Catches the requests to end the program (Ctrl+C and SIGTERM on POSIX; Ctrl+C, Ctrl+Break and
// closing the console on Windows) so that it can stop cleanly instead of dying mid-answer. The one
// place where those requests differ between the systems.
void catchStopRequests();

// True once such a request came in. Safe to poll from any thread.
bool stopRequested();

}  // namespace pa::padevice
