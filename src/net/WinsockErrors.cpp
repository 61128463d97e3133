#include "net/WinsockErrors.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace pa::net {
namespace {

struct Entry {
  int native;  // errno on POSIX, the Winsock code itself on Windows
  int code;
  const char* description;
};

#ifdef _WIN32
#define PA_NATIVE(posix, wsa) wsa
#else
#define PA_NATIVE(posix, wsa) posix
#endif

// clang-format off
constexpr Entry kEntries[] = {
    {PA_NATIVE(EINTR, 10004),           10004, "Interrupted system call."},
    {PA_NATIVE(EBADF, 10009),           10009, "Bad file number."},
    {PA_NATIVE(EACCES, 10013),          10013, "Access denied."},
    {PA_NATIVE(EFAULT, 10014),          10014, "Buffer fault."},
    {PA_NATIVE(EINVAL, 10022),          10022, "Invalid argument."},
    {PA_NATIVE(EMFILE, 10024),          10024, "Too many open files."},
    {PA_NATIVE(EWOULDBLOCK, 10035),     10035, "Operation would block."},
    {PA_NATIVE(EINPROGRESS, 10036),     10036, "Operation now in progress."},
    {PA_NATIVE(EALREADY, 10037),        10037, "Operation already in progress."},
    {PA_NATIVE(ENOTSOCK, 10038),        10038, "Socket operation on non-socket."},
    {PA_NATIVE(EDESTADDRREQ, 10039),    10039, "Destination address required."},
    {PA_NATIVE(EMSGSIZE, 10040),        10040, "Message too long."},
    {PA_NATIVE(EPROTOTYPE, 10041),      10041, "Protocol wrong type for socket."},
    {PA_NATIVE(ENOPROTOOPT, 10042),     10042, "Bad protocol option."},
    {PA_NATIVE(EPROTONOSUPPORT, 10043), 10043, "Protocol not supported."},
    {PA_NATIVE(EOPNOTSUPP, 10045),      10045, "Operation not supported on socket."},
    {PA_NATIVE(EAFNOSUPPORT, 10047),    10047, "Address family not supported by protocol family."},
    {PA_NATIVE(EADDRINUSE, 10048),      10048, "Address already in use."},
    {PA_NATIVE(EADDRNOTAVAIL, 10049),   10049, "Cannot assign requested address."},
    {PA_NATIVE(ENETDOWN, 10050),        10050, "Network is down."},
    {PA_NATIVE(ENETUNREACH, 10051),     10051, "Network is unreachable."},
    {PA_NATIVE(ENETRESET, 10052),       10052, "Net dropped connection or reset."},
    {PA_NATIVE(ECONNABORTED, 10053),    10053, "Software caused connection abort."},
    {PA_NATIVE(ECONNRESET, 10054),      10054, "Connection reset by peer."},
#ifndef _WIN32
    {EPIPE,                             10054, "Connection reset by peer."},
#endif
    {PA_NATIVE(ENOBUFS, 10055),         10055, "No buffer space available."},
    {PA_NATIVE(EISCONN, 10056),         10056, "Socket is already connected."},
    {PA_NATIVE(ENOTCONN, 10057),        10057, "Socket is not connected."},
    {PA_NATIVE(ESHUTDOWN, 10058),       10058, "Cannot send or receive after socket is closed."},
    {PA_NATIVE(ETIMEDOUT, 10060),       10060, "Connection timed out."},
    {PA_NATIVE(ECONNREFUSED, 10061),    10061, "Connection refused."},
    {PA_NATIVE(ELOOP, 10062),           10062, "Too many levels of symbolic links."},
    {PA_NATIVE(ENAMETOOLONG, 10063),    10063, "File name too long."},
    {PA_NATIVE(EHOSTDOWN, 10064),       10064, "Host is down."},
    {PA_NATIVE(EHOSTUNREACH, 10065),    10065, "No route to host."},
};
// clang-format on

#undef PA_NATIVE

#ifdef _WIN32
// The system's message text for an error code, in the Windows-1252 bytes the rest of the tool
// uses; empty when the system has none.
std::string systemDescription(int nativeError) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(nativeError), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide(text != nullptr ? text : L"", length);
  ::LocalFree(text);
  // The system's texts end in a line break, which the message has no place for.
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ')) {
    wide.pop_back();
  }
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(1252, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  ::WideCharToMultiByte(1252, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), size,
                        nullptr, nullptr);
  return bytes;
}
#else
std::string systemDescription(int nativeError) { return std::strerror(nativeError); }
#endif

}  // namespace

WinsockError toWinsockError(int nativeError) {
  for (const Entry& entry : kEntries) {
    if (entry.native == nativeError) return {entry.code, entry.description};
  }
  return {nativeError, systemDescription(nativeError)};
}

}  // namespace pa::net
