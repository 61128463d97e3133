#pragma once

// The thin layer between the socket code and the operating system: everything that differs between
// POSIX sockets and Winsock lives here, so the rest of the code is written once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

namespace pa::net::platform {

#ifdef _WIN32
using NativeSocket = SOCKET;
inline constexpr NativeSocket kInvalidSocket = INVALID_SOCKET;
#else
using NativeSocket = int;
inline constexpr NativeSocket kInvalidSocket = -1;
#endif

// Keeps the system's socket library started for as long as it lives (Winsock needs this; nothing
// to do elsewhere). Whoever opens sockets holds one, so a library that cannot be started fails when
// its holder is created, not at the first connect. Throws SocketError when it cannot be started.
class SocketLibrary {
 public:
  SocketLibrary();
  ~SocketLibrary();
  SocketLibrary(const SocketLibrary&) = delete;
  SocketLibrary& operator=(const SocketLibrary&) = delete;
};

// The error of the last failed socket call: errno, or WSAGetLastError() on Windows.
int lastError();
// Sets what lastError() tells, for a wait that reports another's failure as its own.
void setLastError(int nativeError);

// The Winsock code of a platform error number, when it is a socket error that Winsock has a code
// for (on Windows, the number itself); nothing otherwise. A broken pipe is a reset connection.
std::optional<int> winsockCodeOf(int nativeError);

// The system's own description of a platform error number, in Windows-1252 bytes, without a
// trailing line break; empty when the system has none.
std::string systemErrorText(int nativeError);

bool isWouldBlock(int nativeError);
bool isInterrupted(int nativeError);

// A TCP socket that child processes do not inherit.
NativeSocket openStreamSocket(int family);
// The same, non-blocking from the start: one system call where the system allows it.
NativeSocket openNonBlockingStreamSocket(int family);
void closeSocket(NativeSocket socket);
bool setNonBlocking(NativeSocket socket);

// Starts a connect; true when it completed or is in progress.
bool startConnect(NativeSocket socket, const sockaddr* address, socklen_t length);

// The pending error of a socket after a non-blocking connect (0 when connected).
int pendingError(NativeSocket socket);

// A signal that one thread raises to end the waits of others at once. Once raised it stays raised:
// every wait that watches it, then or later, ends. A pipe on POSIX; on Windows, whose waits take
// only sockets, a datagram socket on 127.0.0.1 that sends itself one byte.
class WakeSignal {
 public:
  // Never throws: when the system has no room for it, error() tells why and raise() does nothing.
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // 0, or the native error that kept the signal from being made.
  int error() const { return error_; }
  // What a wait watches; kInvalidSocket when the signal could not be made.
  NativeSocket watched() const { return watched_; }
  // Safe from any thread, any number of times.
  void raise();

 private:
  NativeSocket watched_ = kInvalidSocket;
  NativeSocket raiser_ = kInvalidSocket;
  int error_ = 0;
  bool libraryStarted_ = false;  // Winsock, started for the signal's own socket
};

// Broken: ready too, but the socket reports an error or a hang-up (the next call, or pendingError()
// after a connect, tells what happened). Only the wait that watches a wake signal tells it apart.
enum class Readiness { Ready, Broken, TimedOut, Failed, WokenUp };

// Waits up to timeoutMs for the socket to become readable (or writable). Hang-ups and errors count
// as ready, so that the next call reports them; a connect that failed counts as ready for writing
// (so pendingError() then tells why) on every supported system. A socket the system cannot wait
// for (closed, not a socket) fails the wait (Failed, lastError() tells why) or counts as broken.
Readiness waitFor(NativeSocket socket, bool forWriting, int timeoutMs);
// The same wait, which also ends (WokenUp, before any readiness of the socket) once wake is raised.
Readiness waitFor(NativeSocket socket, bool forWriting, const WakeSignal& wake, int timeoutMs);

// One socket of waitForAny: what to wait for, and what came of it.
struct SocketWait {
  NativeSocket socket = kInvalidSocket;
  bool forWriting = false;
  // After the wait: whether the socket became ready (hang-ups and errors count, as in waitFor)...
  bool ready = false;
  // ...and whether it reports an error or a hang-up (Broken in waitFor's terms)...
  bool broken = false;
  // ...or the error with which this socket alone makes a wait fail (Windows' select() fails as a
  // whole for one closed socket); 0 when it does not. Such a socket counts as ready and broken.
  int error = 0;
};
// The memory a wait for many sockets works in, kept by its owner from one wait to the next: once
// it has room for as many sockets as a wait lists, that wait allocates nothing.
class WaitScratch {
 public:
  // Makes room for waits on up to `sockets` sockets. Throws std::bad_alloc.
  void reserve(std::size_t sockets);

 private:
  friend Readiness waitForAny(std::span<SocketWait> sockets, int timeoutMs, WaitScratch& scratch);
#ifdef _WIN32
  std::vector<SOCKET> words_;  // the three socket sets of select(), one after the other
#else
  std::vector<pollfd> entries_;
#endif
};

// Waits up to timeoutMs until at least one of the sockets is ready, and marks each that is (each
// socket listed once). Returns Ready, TimedOut (none is) or Failed (lastError() tells why). When
// the system fails the whole wait for the sake of some of the sockets, the wait is Ready with
// those marked by their error and the others by their readiness at that moment; Failed is left
// for failures of the wait itself (an interruption, no memory). Many thousands of sockets are
// fine. Allocates only when scratch has no room for them (and then
// throws std::bad_alloc when there is no memory).
Readiness waitForAny(std::span<SocketWait> sockets, int timeoutMs, WaitScratch& scratch);

// One send or receive: bytes moved, or -1 with lastError() set. Sending never raises SIGPIPE.
long sendSome(NativeSocket socket, const char* data, std::size_t size);
long receiveSome(NativeSocket socket, char* buffer, std::size_t size);

// Makes the next close send a reset (used by test doubles of the device).
void setAbortiveClose(NativeSocket socket);

}  // namespace pa::net::platform
