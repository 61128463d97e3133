#include "http/Url.h"

#include <gtest/gtest.h>

#include "net/ExchangeError.h"

namespace pa::http {
namespace {

TEST(Url, SplitsAddressesTheWayTheDeviceSeesThem) {
  struct Case {
    std::string text;
    std::string host;
    std::string portText;
    std::uint16_t port;
    std::string target;
    std::string hostHeader;
  };
  const Case cases[] = {
      {"http://192.168.100.120/", "192.168.100.120", "", 80, "/", "192.168.100.120"},
      {"http://dev:8080/config.htm", "dev", "8080", 8080, "/config.htm", "dev:8080"},
      {"HTTP://dev", "dev", "", 80, "/", "dev"},
      {"http://dev\\a\\b", "dev", "", 80, "/a/b", "dev"},
      {"http://[::1]:81/x?y#z", "::1", "81", 81, "/x?y#z", "[::1]:81"},
      {"http://u:p@dev:80/", "dev", "80", 80, "/", "dev"},
      {"dev/x", "dev", "", 80, "/x", "dev"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Url url = parseUrl(c.text);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.portText, c.portText);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.target, c.target);
    EXPECT_EQ(url.hostHeader(), c.hostHeader);
  }
}

TEST(Url, CredentialsAreSplitAndCanBeRemoved) {
  const Url url = parseUrl("http://user:secret@dev/x");
  EXPECT_TRUE(url.hasCredentials);
  EXPECT_EQ(url.user, "user");
  EXPECT_EQ(url.password, "secret");
  EXPECT_EQ(removeCredentials("http://user:secret@dev/x"), "http://dev/x");
  EXPECT_EQ(removeCredentials("http://dev/a@b"), "http://dev/a@b");
  EXPECT_EQ(removeCredentials("http://dev\\a@b"), "http://dev\\a@b");
}

TEST(Url, LocationsResolveAgainstTheCurrentUrl) {
  const Url base = parseUrl("http://u:p@dev:8080/dir/page.htm?q=1");
  struct Case {
    std::string location;
    std::string expected;  // without credentials
  };
  const Case cases[] = {
      {"/abs", "http://dev:8080/abs"},      {"rel.htm", "http://dev:8080/dir/rel.htm"},
      {"http://other/x", "http://other/x"}, {"//other:81/y", "http://other:81/y"},
      {"", "http://dev:8080/dir/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(resolveLocation(base, c.location).toStringWithoutCredentials(), c.expected);
  }
  EXPECT_THROW(resolveLocation(base, "https://dev/"), ExchangeError);
  EXPECT_THROW(resolveLocation(base, "/a\r\nInjected: 1"), ExchangeError);
}

}  // namespace
}  // namespace pa::http
