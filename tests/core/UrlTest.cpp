#include "http/Url.h"

#include <gtest/gtest.h>

#include <utility>

#include "http/HttpError.h"
#include "net/ExchangeError.h"
#include "support/FailureOf.h"

namespace pa::http {
namespace {

using testing::failureOf;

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
      {"http://u:p@dev:80/", "dev", "80", 80, "/", "dev"},
      {"dev/x", "dev", "", 80, "/x", "dev"},
      // The target stays one word: a blank or a "#" would end it early.
      {"http://[::1]:81/x?y#z", "::1", "81", 81, "/x?y%23z", "[::1]:81"},
      {"http://dev/a b/config.htm", "dev", "", 80, "/a%20b/config.htm", "dev"},
      // A "@" or ":" after the host part without the other is a path, as typed.
      {"http://dev/a@b/c:d", "dev", "", 80, "/a@b/c:d", "dev"},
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

TEST(Url, AnAddressThatIsNoAddressIsRefusedWithWhatIsWrong) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://", kNoDeviceAddress},
      {"http://:8080/", kNoDeviceAddress},
      {"http://[::1/", kInvalidAddress},
      {"http://[::1]x/", kInvalidAddress},
      {"http://[]/", kInvalidAddress},
      {"http://my dev/", kInvalidAddress},
      {"http://dev#x/", kInvalidAddress},
      {"http://dev?x/", kInvalidAddress},
      {"http://dev:8o/", kInvalidPort},
      {"http://https://dev/", kUnsupportedProtocol},
      {"http://HTTP://dev/", kUnsupportedProtocol},
      {"ftp://dev/", kUnsupportedProtocol},
      {"svn+ssh://dev/", kUnsupportedProtocol},
      // Credentials that would end up in the request line.
      {"http://http:/admin:pw@dev/", kPasswordOutsideHost},
      {"http://dev//admin:pw@x/", kPasswordOutsideHost},
      {"http://dev\\admin:pw@x/", kPasswordOutsideHost},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(failureOf([&] { parseUrl(text); }), message) << text;
  }
}

TEST(Url, CredentialsAreSplitAndCanBeRemoved) {
  const Url url = parseUrl("http://user:secret@dev/x");
  ASSERT_TRUE(url.credentials.has_value());
  EXPECT_EQ(url.credentials->user, "user");
  EXPECT_EQ(url.credentials->password, "secret");
  EXPECT_EQ(removeCredentials("http://user:secret@dev/x"), "http://dev/x");
  EXPECT_EQ(removeCredentials("http://dev/a@b"), "http://dev/a@b");
  EXPECT_EQ(removeCredentials("http://dev\\a@b"), "http://dev\\a@b");
}

TEST(Url, AShownAddressHasItsPasswordMasked) {
  const std::pair<std::string, std::string> cases[] = {
      {"bob:s3cr3t@10.0.0.1:8080/x", "bob:********@10.0.0.1:8080/x"},
      {"HTTP://bob:s3cr3t@dev", "HTTP://bob:********@dev"},
      {"bob:p@ss:w@rd@dev/a@b", "bob:********@dev/a@b"},  // the host part's last "@" ends it
      {"bob:@dev", "bob:********@dev"},
      {"bob@dev", "bob@dev"},  // a user without a password
      {"dev/a:b@c", "dev/a:b@c"},
      {"dev\\a:b@c", "dev\\a:b@c"},
      {"[::1]:80", "[::1]:80"},
      {"", ""},
  };
  for (const auto& [address, shown] : cases) EXPECT_EQ(maskPassword(address), shown) << address;
}

TEST(Url, LocationsResolveAsReferencesAgainstTheCurrentUrl) {
  struct Case {
    std::string base;
    std::string location;
    std::string expected;  // without credentials
  };
  const std::string page = "http://u:p@dev:8080/dir/page.htm?q=1";
  const Case cases[] = {
      {page, "/abs", "http://dev:8080/abs"},
      {page, "rel.htm", "http://dev:8080/dir/rel.htm"},
      {page, "http://other/x", "http://other/x"},
      {page, "HTTP://other", "http://other/"},
      {page, "//other:81/y", "http://other:81/y"},
      {page, "\\\\other\\y", "http://other/y"},
      // An empty reference is the same URL; a query alone keeps the path.
      {page, "", "http://dev:8080/dir/page.htm?q=1"},
      {page, "?x=1", "http://dev:8080/dir/page.htm?x=1"},
      // Dot segments are removed, and never climb above the root.
      {"http://dev/dev/x/config.htm", "../up.htm", "http://dev/dev/up.htm"},
      {page, "./a/./b/../c", "http://dev:8080/dir/a/c"},
      {page, "../../../x", "http://dev:8080/x"},
      {page, "/a/b/..", "http://dev:8080/a/"},
      {page, "http://other/a/../b", "http://other/b"},
      // A fragment is never sent.
      {page, "#top", "http://dev:8080/dir/page.htm?q=1"},
      {page, "/a?b=c#top", "http://dev:8080/a?b=c"},
      // "http:" without a host is relative, like no scheme.
      {page, "http:next.htm", "http://dev:8080/dir/next.htm"},
      {page, "other page.htm", "http://dev:8080/dir/other%20page.htm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.location);
    EXPECT_EQ(resolveLocation(parseUrl(c.base), c.location).toStringWithoutCredentials(),
              c.expected);
  }
}

TEST(Url, ALocationThatIsNoAddressIsTheDevicesFault) {
  const Url base = parseUrl("http://dev/x");
  const std::pair<std::string, std::string> cases[] = {
      {"https://dev/", kUnsupportedRedirect}, {"mailto:a@b", kUnsupportedRedirect},
      {"http:///x", kInvalidRedirect},        {"//", kInvalidRedirect},
      {"http://[::1/x", kInvalidRedirect},    {"http://dev:99999/", kInvalidRedirect},
      {"http://a b/", kInvalidRedirect},      {"/a\r\nInjected: 1", kInvalidRedirect},
      {"/a\x01z", kInvalidRedirect},
  };
  for (const auto& [location, message] : cases) {
    EXPECT_EQ(failureOf([&] { resolveLocation(base, location); }), message) << location;
  }
}

}  // namespace
}  // namespace pa::http
