/*
 * Turns the system's stop requests into one flag that the program polls; once set, the flag stays
 * set.
 */
#include "padevice/StopSignal.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace pa::padevice {
namespace {

// Lock-free, so setting it from a signal handler is safe.
std::atomic<bool> stopping{false};
static_assert(std::atomic<bool>::is_always_lock_free);

#ifdef _WIN32
BOOL WINAPI onConsoleEvent(DWORD) {
  stopping = true;
  // TRUE marks the event as handled, so on Ctrl+C the default handler does not end the process.
  return TRUE;
}
#else
void onStopSignal(int) { stopping = true; }
#endif

}  // namespace

void catchStopRequests() {
#ifdef _WIN32
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
  // Zeroed flags leave out SA_RESTART, so a blocking call may return with EINTR.
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
}

bool stopRequested() { return stopping; }

}  // namespace pa::padevice
