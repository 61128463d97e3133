#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// "a.b.c.d" with four parts of 0 to 255, or nothing.
std::optional<std::array<std::uint8_t, 4>> parseDottedIPv4(std::string_view text);

// Every form in which the system's resolver takes a host for an IPv4 address rather than a name:
// one to four parts separated by ".", each decimal, octal (a leading 0) or hexadecimal ("0x"), the
// last one filling the bytes that are left ("127.1", "0x7f.0.1", "2130706433").
bool isNumericIPv4(std::string_view host);

// Asks names on a thread of its own and waits for its answer until deadline; after that fails with
// SocketError 10060, like a connect that times out. A lookup still running then is left to end on
// its own: it holds names and everything else it touches.
std::optional<std::array<std::uint8_t, 4>> lookupIPv4Before(std::shared_ptr<NameService> names,
                                                            const std::string& name,
                                                            Deadline deadline);

// Turns a device address into a socket address: a dotted IPv4 address is used directly,
// "LOCALHOST" in any case is 127.0.0.1, an IPv6 literal is parsed, any other name is looked up
// and its first IPv4 address taken. Throws SocketError 11001 when that fails.
SocketAddress resolveHost(const std::string& host, bool ipv6Literal, std::uint16_t port,
                          NameService& names);
// The same, with any lookup bounded by deadline (lookupIPv4Before).
SocketAddress resolveHost(const std::string& host, bool ipv6Literal, std::uint16_t port,
                          std::shared_ptr<NameService> names, Deadline deadline);

}  // namespace pa::net
