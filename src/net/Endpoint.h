#pragma once

#include <cstdint>
#include <string>

namespace pa::net {

// Where a connection goes: the address's host part as typed (an IPv6 literal without its
// brackets, which ipv6Literal then says) and the port.
struct Endpoint {
  std::string host;
  bool ipv6Literal = false;
  std::uint16_t port = 0;
};

}  // namespace pa::net
