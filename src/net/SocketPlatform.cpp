#include "net/SocketPlatform.h"

#include "net/SocketError.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace pa::net::platform {

#ifdef _WIN32

// WSAStartup counts its callers, so every holder starts it and every holder cleans up after itself.
SocketLibrary::SocketLibrary() {
  WSADATA data;
  if (const int error = ::WSAStartup(MAKEWORD(2, 2), &data); error != 0) {
    throw SocketError::fromNative(error);
  }
}

SocketLibrary::~SocketLibrary() { ::WSACleanup(); }

int lastError() { return WSAGetLastError(); }
bool isWouldBlock(int e) { return e == WSAEWOULDBLOCK; }
bool isInterrupted(int e) { return e == WSAEINTR; }

NativeSocket openStreamSocket(int family) {
  const NativeSocket socket = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (socket != INVALID_SOCKET) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  }
  return socket;
}

void closeSocket(NativeSocket socket) { ::closesocket(socket); }

bool setNonBlocking(NativeSocket socket) {
  u_long on = 1;
  return ::ioctlsocket(socket, FIONBIO, &on) == 0;
}

bool startConnect(NativeSocket socket, const sockaddr* address, socklen_t length) {
  return ::connect(socket, address, length) == 0 || WSAGetLastError() == WSAEWOULDBLOCK;
}

// select() rather than WSAPoll(): WSAPoll on Windows releases before 10 version 2004 never reports
// a refused connect, which would then look like a time-out. select() reports it in the exception
// set.
Readiness waitFor(NativeSocket socket, bool forWriting, int timeoutMs) {
  fd_set wanted;
  fd_set failed;
  FD_ZERO(&wanted);
  FD_ZERO(&failed);
  FD_SET(socket, &wanted);
  FD_SET(socket, &failed);
  timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  const int result = ::select(0, forWriting ? nullptr : &wanted, forWriting ? &wanted : nullptr,
                              &failed, &timeout);
  if (result == SOCKET_ERROR) return Readiness::Failed;
  return result == 0 ? Readiness::TimedOut : Readiness::Ready;
}

long sendSome(NativeSocket socket, const char* data, std::size_t size) {
  return ::send(socket, data, static_cast<int>(size), 0);
}

long receiveSome(NativeSocket socket, char* buffer, std::size_t size) {
  return ::recv(socket, buffer, static_cast<int>(size), 0);
}

#else

SocketLibrary::SocketLibrary() = default;
SocketLibrary::~SocketLibrary() = default;

int lastError() { return errno; }
bool isWouldBlock(int e) { return e == EWOULDBLOCK || e == EAGAIN; }
bool isInterrupted(int e) { return e == EINTR; }

NativeSocket openStreamSocket(int family) {
  return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

void closeSocket(NativeSocket socket) { ::close(socket); }

bool setNonBlocking(NativeSocket socket) {
  const int flags = ::fcntl(socket, F_GETFL, 0);
  return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool startConnect(NativeSocket socket, const sockaddr* address, socklen_t length) {
  return ::connect(socket, address, length) == 0 || errno == EINPROGRESS;
}

Readiness waitFor(NativeSocket socket, bool forWriting, int timeoutMs) {
  pollfd entry{socket, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
  const int result = ::poll(&entry, 1, timeoutMs);
  if (result < 0) return Readiness::Failed;
  return result == 0 ? Readiness::TimedOut : Readiness::Ready;
}

long sendSome(NativeSocket socket, const char* data, std::size_t size) {
  return ::send(socket, data, size, MSG_NOSIGNAL);
}

long receiveSome(NativeSocket socket, char* buffer, std::size_t size) {
  return ::recv(socket, buffer, size, 0);
}

#endif

int pendingError(NativeSocket socket) {
  int error = 0;
  socklen_t length = sizeof(error);
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
    return lastError();
  }
  return error;
}

void setAbortiveClose(NativeSocket socket) {
  linger option{};
  option.l_onoff = 1;
  option.l_linger = 0;
  ::setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option),
               sizeof(option));
}

}  // namespace pa::net::platform
