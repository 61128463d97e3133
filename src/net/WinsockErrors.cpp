/*
 * Translates a platform's error number in two steps: the platform layer maps it to a Winsock code,
 * then the table supplies the fixed description. Both steps must succeed, or the native number is
 * reported with the system's text.
 */
#include "net/WinsockErrors.h"

#include "net/SocketPlatform.h"

namespace pa::net {
namespace {

struct Entry {
  int code;
  const char* description;
};

// Searched from the top by code, so the order does not matter, but a code must be listed here to
// be reported at all.
constexpr Entry kEntries[] = {
    {10004, "Interrupted system call."},
    {10009, "Bad file number."},
    {10013, "Access denied."},
    {10014, "Buffer fault."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Operation would block."},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10045, "Operation not supported on socket."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Net dropped connection or reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send or receive after socket is closed."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "Too many levels of symbolic links."},
    {10063, "File name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
};

}  // namespace

WinsockError toWinsockError(int nativeError) {
  // Tests whether there is a mapping, not whether the code is nonzero.
  if (const std::optional<int> code = platform::winsockCodeOf(nativeError)) {
    for (const Entry& entry : kEntries) {
      if (entry.code == *code) return {entry.code, entry.description};
    }
  }
  // Also reached when a mapped code is not in the table, such as 11001: the result then carries
  // nativeError, not the mapped code.
  return {nativeError, platform::systemErrorText(nativeError)};
}

}  // namespace pa::net
