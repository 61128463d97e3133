#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "net/StopSignal.h"
#include "net/Connection.h"
#include "net/SocketPlatform.h"

namespace pa::net {

using IPv4Address = std::array<std::uint8_t, 4>;
using IPv6Address = std::array<std::uint8_t, 16>;
// An address a host name stands for.
using HostAddress = std::variant<IPv4Address, IPv6Address>;

// Looks a host name up; the system's resolver in the program, a table in tests.
class NameService {
 public:
  virtual ~NameService() = default;
  // The address to connect to for name: its first IPv4 address, or its first IPv6 address when
  // it has no IPv4 one; nothing when the name is unknown.
  virtual std::optional<HostAddress> lookup(const std::string& name) = 0;
};

// The system's resolver. It keeps the socket library started while it lives, so a lookup that
// outlives its command (left to finish on its own after the deadline) still has the library.
class SystemNameService : public NameService {
 public:
  std::optional<HostAddress> lookup(const std::string& name) override;

 private:
  platform::SocketLibrary socketLibrary_;
};

// The address the system resolver's answer stands for, as NameService::lookup gives it: the first
// IPv4 address in the list, else the first IPv6 address; nothing when there is neither.
std::optional<HostAddress> preferredAddress(const addrinfo* results);

// The most files one bounded lookup (lookupBefore) holds open at once: the signal that ends its
// wait (a pipe, two; one socket on Windows), let go as soon as its command stops waiting, and the
// system resolver's socket, held by the system until its own lookup ends. For a budget of open
// files per device.
inline constexpr int kLookupDescriptors = 3;

// The message of a lookup that could not be started because the system refused a thread for it.
inline constexpr const char* kLookupThreadRefused =
    "Cannot look the host name up: the system refused a thread for the lookup.";

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family() const { return storage.ss_family; }
};

// Asks names on a thread of its own and waits for its answer until deadline; after that fails with
// SocketError 10060, like a connect that times out. With a stop signal, the wait also ends with
// SocketError 10004 once it is given up (Connector::abort). A lookup still running then is left to
// end on its own: it holds names and everything else it touches, but not the signal that ended
// the wait. In a fiber of a FiberLoop only that fiber waits for the answer. Throws SocketError
// when the system has no room for that signal, and ExchangeError kLookupThreadRefused when it
// has no thread for the lookup (the lookup is never made on the caller's thread, where it could
// hold up every fiber and outlast the deadline).
std::optional<HostAddress> lookupBefore(std::shared_ptr<NameService> names,
                                        const std::string& name, Deadline deadline,
                                        const StopSignal* giveUp = nullptr);

// Turns a device address into a socket address: a dotted IPv4 address is used directly,
// "LOCALHOST" in any case is 127.0.0.1, an IPv6 literal is parsed, any other name is looked up
// (NameService::lookup: IPv4 first). Throws SocketError 11001 when that fails.
SocketAddress resolveHost(const Endpoint& endpoint, NameService& names);
// The same, with any lookup bounded by deadline and the stop signal (lookupBefore).
SocketAddress resolveHost(const Endpoint& endpoint, std::shared_ptr<NameService> names,
                          Deadline deadline, const StopSignal* giveUp = nullptr);

}  // namespace pa::net
