#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "device/PAcmdU.h"
#include "net/HostResolver.h"
#include "net/NumericAddress.h"
#include "net/SocketError.h"
#include "net/TcpConnector.h"
#include "net/WinsockErrors.h"
#include "support/FakeNameService.h"
#include "support/TestPlatform.h"

namespace pa::net {
namespace {

using testing::FakeNameService;

std::string addressText(const SocketAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  std::uint16_t port;
  if (address.family() == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
    port = ntohs(v4->sin_port);
  } else {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
    port = ntohs(v6->sin6_port);
  }
  return std::string(text) + " " + std::to_string(port);
}

TEST(SocketErrors, PlatformErrorsTakeTheirWinsockCodesAndDescriptions) {
  struct Case {
    int posix;
    int winsock;  // -1: Windows has no such error
    std::string message;
  };
  const Case cases[] = {
      {ECONNREFUSED, 10061, "Socket Error # 10061\r\nConnection refused."},
      {ETIMEDOUT, 10060, "Socket Error # 10060\r\nConnection timed out."},
      {EHOSTUNREACH, 10065, "Socket Error # 10065\r\nNo route to host."},
      {ECONNRESET, 10054, "Socket Error # 10054\r\nConnection reset by peer."},
      {EPIPE, -1, "Socket Error # 10054\r\nConnection reset by peer."},
      {ENETUNREACH, 10051, "Socket Error # 10051\r\nNetwork is unreachable."},
  };
  for (const Case& c : cases) {
    const int native = testing::nativeError(c.posix, c.winsock);
    if (native < 0) continue;
    EXPECT_EQ(SocketError::fromNative(native).message(), c.message) << native;
  }
  EXPECT_EQ(SocketError::hostNotFound().message(), "Socket Error # 11001\r\nHost not found.");
}

TEST(SocketErrors, AnErrorOutsideTheTableKeepsItsCodeAndTheSystemsDescription) {
  struct Case {
    int posix;  // -1: no such error on POSIX
    int winsock;
    bool described;  // whether the system has a description for it
  };
  const Case cases[] = {
      {ENOMEM, 11002, true},  // out of memory; a name server that could not answer in time
      {-1, 10999, false},     // a number Windows has no text for
  };
  for (const Case& c : cases) {
    const int native = testing::nativeError(c.posix, c.winsock);
    if (native < 0) continue;
    const SocketError error = SocketError::fromNative(native);
    EXPECT_EQ(error.code(), native);
    const std::string prefix = "Socket Error # " + std::to_string(native) + "\r\n";
    ASSERT_EQ(error.message().rfind(prefix, 0), 0u) << error.message();
    const std::string description = error.message().substr(prefix.size());
    EXPECT_EQ(description.empty(), !c.described) << native;
    // The system's texts end in a line break, which the message leaves out.
    EXPECT_EQ(description.find_first_of("\r\n"), std::string::npos) << description;
  }
}

TEST(SocketLibrary, TheChannelStartsItWhenCreatedNotAtTheFirstConnect) {
  if (!testing::socketLibraryNeedsStart()) {
    GTEST_SKIP() << "this system's sockets work without starting a library";
  }
  ASSERT_FALSE(testing::canOpenSocketNow()) << "something started the socket library already";
  {
    device::TPaCmdDevice channel;
    EXPECT_TRUE(testing::canOpenSocketNow());
  }
  EXPECT_FALSE(testing::canOpenSocketNow()) << "the channel left the socket library started";
}

TEST(HostResolver, DottedAddressesAndLocalhostNeedNoLookup) {
  FakeNameService names({{"device.lan", {10, 1, 2, 3}}});
  struct Case {
    std::string host;
    bool ipv6;
    std::string expected;
  };
  const Case cases[] = {
      {"192.168.100.120", false, "192.168.100.120 80"},
      {"LOCALHOST", false, "127.0.0.1 80"},
      {"localHost", false, "127.0.0.1 80"},
      {"::1", true, "::1 80"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(addressText(resolveHost({c.host, c.ipv6, 80}, names)), c.expected);
  EXPECT_TRUE(names.asked().empty());

  EXPECT_EQ(addressText(resolveHost({"device.lan", false, 8080}, names)), "10.1.2.3 8080");
  EXPECT_EQ(names.asked(), std::vector<std::string>{"device.lan"});
}

// A name with an IPv4 address connects over IPv4 as it always has; a name known only by IPv6
// addresses connects over IPv6 rather than being "not found".
TEST(HostResolver, ANameWithOnlyIPv6AddressesConnectsOverIPv6) {
  const IPv6Address fd00_5{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
  FakeNameService names({{"both.lan", {10, 0, 0, 2}}}, {{"v6.lan", fd00_5}, {"both.lan", fd00_5}});
  EXPECT_EQ(addressText(resolveHost({"v6.lan", false, 80}, names)), "fd00::5 80");
  EXPECT_EQ(addressText(resolveHost({"both.lan", false, 8080}, names)), "10.0.0.2 8080");

  // The system resolver's list, in the order it may give: IPv4 wins wherever it stands.
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(0x0a000003);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  std::memcpy(&v6.sin6_addr, fd00_5.data(), fd00_5.size());
  addrinfo second{};
  second.ai_family = AF_INET;
  second.ai_addr = reinterpret_cast<sockaddr*>(&v4);
  addrinfo first{};
  first.ai_family = AF_INET6;
  first.ai_addr = reinterpret_cast<sockaddr*>(&v6);
  first.ai_next = &second;
  EXPECT_EQ(preferredAddress(&first), HostAddress(IPv4Address{10, 0, 0, 3}));
  first.ai_next = nullptr;
  EXPECT_EQ(preferredAddress(&first), HostAddress(fd00_5));
  EXPECT_EQ(preferredAddress(nullptr), std::nullopt);
}

TEST(HostResolver, WhatIsNotADottedAddressGoesToTheNameService) {
  for (const char* host : {"1.2.3", "1.2.3.256", "1.2.3.4.5", "1..2.3", "1.2.3.4 ", "0x1.2.3.4"}) {
    EXPECT_FALSE(parseDottedIPv4(host).has_value()) << host;
    FakeNameService names;
    try {
      resolveHost({host, false, 80}, names);
      ADD_FAILURE() << host;
    } catch (const SocketError& error) {
      EXPECT_EQ(error.code(), 11001);
    }
    EXPECT_EQ(names.asked().size(), 1u) << host;
  }
  EXPECT_TRUE(parseDottedIPv4("000.1.2.3").has_value());
}

TEST(TcpConnector, AnUnknownNameFailsWithHostNotFound) {
  TcpConnector connector(std::make_shared<FakeNameService>());
  try {
    connector.connect({"no.such.device", false, 80}, Clock::now() + std::chrono::seconds(1));
    FAIL();
  } catch (const SocketError& error) {
    EXPECT_EQ(error.message(), "Socket Error # 11001\r\nHost not found.");
  }
}

TEST(HostResolver, EveryNumericFormOfAnIPv4AddressIsKnownAsOne) {
  for (const char* host : {"1.2.3.4", "127.1", "127.0.1", "0x7f.0.1", "0X7F.1", "0177.0.0.1",
                           "2130706433", "0xffffffff", "1.16777215"}) {
    EXPECT_TRUE(isNumericIPv4(host)) << host;
  }
  for (const char* host : {"pa.lan", "", ".", "1.", "1..2", "1.2.3.4.5", "256.1", "1.16777216",
                           "4294967296", "08.1", "0xg.1", "1.2.3.4 ", "1e3"}) {
    EXPECT_FALSE(isNumericIPv4(host)) << host;
  }
}

TEST(HostResolver, ALookupEndsAtTheDeadlineAndOneInTimeGivesItsAnswer) {
  // A name server that answers only when released, and at most after a bounded wait.
  auto held = std::make_shared<FakeNameService>(FakeNameService::Table{{"pa.lan", {10, 0, 0, 1}}});
  held->hold("", std::chrono::seconds(5));
  try {
    lookupBefore(held, "pa.lan", Clock::now() + std::chrono::milliseconds(100));
    ADD_FAILURE() << "the lookup outlived its deadline";
  } catch (const SocketError& error) {
    EXPECT_EQ(error.message(), "Socket Error # 10060\r\nConnection timed out.");
  }
  held->gate.open();  // the abandoned lookup ends, holding the service until then
  EXPECT_EQ(lookupBefore(held, "pa.lan", Clock::now() + std::chrono::seconds(5)),
            HostAddress(IPv4Address{10, 0, 0, 1}));
}

// A lookup given up at its deadline while the name server still holds it keeps none of the
// process's files: a run of many such names does not starve the devices after them.
TEST(HostResolver, ALookupGivenUpKeepsNoFilesOpen) {
  auto held = std::make_shared<FakeNameService>(FakeNameService::Table{{"pa.lan", {10, 0, 0, 1}}});
  held->hold("", std::chrono::seconds(5));
  const int before = testing::openFilesBeyondStandard();
  EXPECT_THROW(lookupBefore(held, "pa.lan", Clock::now() + std::chrono::milliseconds(50)),
               SocketError);
  EXPECT_EQ(testing::openFilesBeyondStandard(), before);
  held->gate.open();
}

// Without a thread for the lookup the device fails with a message that says so, and the name is
// not looked up on the caller's thread, where it would hold up every fiber there past any deadline.
TEST(HostResolver, ALookupWithoutAThreadFailsSayingSo) {
  const std::optional<std::string> result = testing::runUnderThreadLimit(1, [] {
    auto names =
        std::make_shared<FakeNameService>(FakeNameService::Table{{"pa.lan", {10, 0, 0, 1}}});
    std::string outcome;
    try {
      lookupBefore(names, "pa.lan", Clock::now() + std::chrono::seconds(5));
      outcome = "looked up";
    } catch (const ExchangeError& error) {
      outcome = error.message();
    }
    return outcome + " (asked " + std::to_string(names->asked().size()) + ")";
  });
  if (!result) GTEST_SKIP() << "no limit on threads can be set here";
  EXPECT_EQ(*result, std::string(kLookupThreadRefused) + " (asked 0)");
}

}  // namespace
}  // namespace pa::net
