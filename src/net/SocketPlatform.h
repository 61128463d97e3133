#pragma once

// The thin layer between the socket code and the operating system: everything that differs between
// POSIX sockets and Winsock lives here, so the rest of the code is written once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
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
void closeSocket(NativeSocket socket);
bool setNonBlocking(NativeSocket socket);

// Starts a connect; true when it completed or is in progress.
bool startConnect(NativeSocket socket, const sockaddr* address, socklen_t length);

// The pending error of a socket after a non-blocking connect (0 when connected).
int pendingError(NativeSocket socket);

enum class Readiness { Ready, TimedOut, Failed };

// Waits up to timeoutMs for the socket to become readable (or writable). Hang-ups and errors count
// as ready, so that the next call reports them; a connect that failed counts as ready for writing
// (so pendingError() then tells why) on every supported system.
Readiness waitFor(NativeSocket socket, bool forWriting, int timeoutMs);

// One send or receive: bytes moved, or -1 with lastError() set. Sending never raises SIGPIPE.
long sendSome(NativeSocket socket, const char* data, std::size_t size);
long receiveSome(NativeSocket socket, char* buffer, std::size_t size);

// Makes the next close send a reset (used by test doubles of the device).
void setAbortiveClose(NativeSocket socket);

}  // namespace pa::net::platform
