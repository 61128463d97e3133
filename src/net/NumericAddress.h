#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// The text rules for numeric IPv4 hosts, apart from the socket code so that parsers that only
// need to recognise an address (the cookie store) pull in no system headers.
namespace pa::net {

// "a.b.c.d" with four parts of 0 to 255, or nothing.
std::optional<std::array<std::uint8_t, 4>> parseDottedIPv4(std::string_view text);

// Every form in which the system's resolver takes a host for an IPv4 address rather than a name:
// one to four parts separated by ".", each decimal, octal (a leading 0) or hexadecimal ("0x"), the
// last one filling the bytes that are left ("127.1", "0x7f.0.1", "2130706433").
bool isNumericIPv4(std::string_view host);

}  // namespace pa::net
