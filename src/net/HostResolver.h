#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/AbortSignal.h"
#include "net/Connection.h"
#include "net/SocketPlatform.h"

namespace pa::net {

// Looks a host name up; the system's resolver in the program, a table in tests.
class NameService {
 public:
  virtual ~NameService() = default;
  // The first IPv4 address of the name, or nothing when the name is unknown.
  virtual std::optional<std::array<std::uint8_t, 4>> lookupIPv4(const std::string& name) = 0;
};

// The system's resolver. It keeps the socket library started while it lives, so a lookup that
// outlives its command (left to finish on its own after the deadline) still has the library.
class SystemNameService : public NameService {
 public:
  std::optional<std::array<std::uint8_t, 4>> lookupIPv4(const std::string& name) override;

 private:
  platform::SocketLibrary socketLibrary_;
};

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family() const { return storage.ss_family; }
};

// Asks names on a thread of its own and waits for its answer until deadline; after that fails with
// SocketError 10060, like a connect that times out. With an abort signal, the wait also ends with
// SocketError 10004 once it is raised (Connector::abort). A lookup still running then is left to
// end on its own: it holds names and everything else it touches. In a fiber of a FiberLoop only
// that fiber waits for the answer. Throws SocketError when the system has no room for the signal
// that ends the wait.
std::optional<std::array<std::uint8_t, 4>> lookupIPv4Before(std::shared_ptr<NameService> names,
                                                            const std::string& name,
                                                            Deadline deadline,
                                                            const AbortSignal* abort = nullptr);

// Turns a device address into a socket address: a dotted IPv4 address is used directly,
// "LOCALHOST" in any case is 127.0.0.1, an IPv6 literal is parsed, any other name is looked up
// and its first IPv4 address taken. Throws SocketError 11001 when that fails.
SocketAddress resolveHost(const Endpoint& endpoint, NameService& names);
// The same, with any lookup bounded by deadline and the abort signal (lookupIPv4Before).
SocketAddress resolveHost(const Endpoint& endpoint, std::shared_ptr<NameService> names,
                          Deadline deadline, const AbortSignal* abort = nullptr);

}  // namespace pa::net
