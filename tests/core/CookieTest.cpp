/*
 * Checks cookies from the header text to the header sent back: dates are read, Set-Cookie values
 * are parsed into cookies, and the store decides which to keep and which to send. The current time
 * is passed into each parse, store and lookup call, so expiry is tested by moving that argument
 * and not by waiting. The later tests build on the rules of the earlier ones, such as domain
 * matching.
 */
#include <gtest/gtest.h>

#include "http/CookieDate.h"
#include "http/CookieStore.h"
#include "http/SetCookieParser.h"

namespace pa::http {
namespace {

using namespace std::chrono_literals;

const WallClock::time_point kNow = WallClock::time_point(1'700'000'000s);  // 2023-11-14

// Adds one header field per cookie and does not join them with commas, since an Expires date
// contains a comma itself.
HeaderList setCookies(std::initializer_list<std::string> values) {
  HeaderList headers;
  for (const std::string& value : values) headers.add("Set-Cookie", value);
  return headers;
}

TEST(CookieDate, ReadsTheFormsServersUse) {
  const WallClock::time_point expected = WallClock::time_point(1445412480s);  // 2015-10-21 07:28:00
  // Four spellings of one moment: a comma form with spaces, one with a two-digit year where 15
  // means 2015, one with the year last, and one with dashes.
  for (const char* text : {"Wed, 21 Oct 2015 07:28:00 GMT", "Wednesday, 21-Oct-15 07:28:00 GMT",
                           "Wed Oct 21 07:28:00 2015", "Wed, 21-Oct-2015 07:28:00 GMT"}) {
    ASSERT_TRUE(parseCookieDate(text).has_value()) << text;
    EXPECT_EQ(*parseCookieDate(text), expected) << text;
  }
  // Each of these lacks or breaks one needed part, such as day 32, a missing time of day or an
  // unknown month. They give no value instead of a guessed date.
  for (const char* text : {"", "tomorrow", "Wed, 32 Oct 2015 07:28:00 GMT", "21 Oct 2015",
                           "Wed, 21 Foo 2015 07:28:00 GMT"}) {
    EXPECT_FALSE(parseCookieDate(text).has_value()) << text;
  }
  // Year 9999 lies beyond what 64 bits of nanoseconds since 1970 can count, but it must still be
  // read as a date and not be rejected.
  EXPECT_TRUE(parseCookieDate("Fri, 31 Dec 9999 23:59:59 GMT").has_value());
}

TEST(SetCookie, ParsesNameValueAndAttributes) {
  // Spaces around the name and value are dropped, the domain keeps its leading dot at this stage,
  // and attributes without a field checked here do not disturb the rest.
  const auto cookies = parseSetCookie(
      "sid = abc ; Path=/dev; Domain=.example.lan; Secure; Version=1; Comment=\"hi\"", false, kNow);
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0].name, "sid");
  EXPECT_EQ(cookies[0].value, "abc");
  EXPECT_EQ(cookies[0].path, "/dev");
  EXPECT_EQ(cookies[0].domain, ".example.lan");
  EXPECT_TRUE(cookies[0].secure);
  EXPECT_FALSE(cookies[0].expires.has_value());
}

TEST(SetCookie, ExpiryComesFromExpiresElseMaxAge) {
  auto expiry = [](const std::string& header) {
    return parseSetCookie(header, false, kNow).at(0).expires;
  };
  EXPECT_EQ(expiry("a=1; Max-Age=60"), kNow + 60s);
  // A readable Expires wins over Max-Age, even though it lies in the past here.
  EXPECT_EQ(expiry("a=1; Max-Age=60; Expires=Wed, 21 Oct 2015 07:28:00 GMT"),
            WallClock::time_point(1445412480s));
  // An unreadable Expires counts as absent, so Max-Age=5 applies; with neither usable, the cookie
  // has no expiry.
  EXPECT_EQ(expiry("a=1; Expires=garbage; Max-Age=5"), kNow + 5s);
  EXPECT_FALSE(expiry("a=1; Expires=garbage").has_value());
  EXPECT_LE(*expiry("a=1; Max-Age=0"), kNow);
  // The number does not fit in 64 bits. It must end up far in the future, not wrap round into the
  // past and delete the cookie.
  EXPECT_GT(*expiry("a=1; Max-Age=99999999999999999999999"), kNow + 24h * 365 * 50);
}

TEST(SetCookie, CookiesThatCannotBeKeptAreLeftOut) {
  for (const std::string& header :
       {std::string("=nameless"), std::string("noequals"), std::string("a=b\x01"),
        std::string("a=b\x7F"), std::string(4097, 'n') + "=v", "n=" + std::string(4097, 'v')}) {
    EXPECT_TRUE(parseSetCookie(header, false, kNow).empty()) << header.substr(0, 20);
  }
  // 4096 characters are the longest value kept; the loop above shows 4097 refused, for a name as
  // well as for a value.
  EXPECT_EQ(parseSetCookie("n=" + std::string(4096, 'v'), false, kNow).size(), 1u);
}

TEST(SetCookie, SetCookie2MayHoldSeveralCookies) {
  // The flag true reads the text as Set-Cookie2, where a comma separates cookies. The comma inside
  // the quoted port list must not, or there would be more than two.
  const auto cookies =
      parseSetCookie("a=1; Port=\"80,81\"; Discard, b=2; CommentURL=x", true, kNow);
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[1].name, "b");
}

TEST(CookieDomain, MatchesOnlyTheHostOrItsParentNames) {
  struct Case {
    const char* host;
    const char* domain;
    bool matches;
  };
  const Case cases[] = {
      {"dev.example.lan", "example.lan", true},
      {"dev.example.lan", ".example.lan", true},
      {"DEV.Example.LAN", "example.lan", true},
      {"example.lan", "example.lan", true},
      {"badexample.lan", "example.lan", false},
      {"example.lan.evil", "example.lan", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "0.0.1", false},
      {"10.127.0.0.1", "127.0.0.1", false},
      {"dev", "", false},
      {"::1", "::1", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(domainMatches(c.host, c.domain), c.matches) << c.host << " / " << c.domain;
  }
}

TEST(CookieStore, StoresOnlyCookiesThatFitTheHost) {
  CookieStore store;
  store.storeFromReply(
      setCookies({"own=1", "parent=2; Domain=example.lan", "other=3; Domain=other.lan",
                  "tld=4; Domain=lan", "sibling=5; Domain=x.example.lan"}),
      "dev.example.lan", kNow);
  // Kept are the cookie without a Domain, which takes the host's name, and the one for the parent.
  // Refused are a foreign domain, the bare top name "lan" although it is a parent, and a sibling
  // host.
  ASSERT_EQ(store.cookies().size(), 2u);
  EXPECT_EQ(store.cookies()[0].domain, "dev.example.lan");
  EXPECT_EQ(store.cookies()[0].path, "/");
  EXPECT_EQ(store.cookies()[1].domain, "example.lan");

  CookieStore byAddress;
  byAddress.storeFromReply(setCookies({"a=1; Domain=0.0.1", "b=2; Domain=127.0.0.1"}), "127.0.0.1",
                           kNow);
  ASSERT_EQ(byAddress.cookies().size(), 1u);
  EXPECT_EQ(byAddress.cookies()[0].name, "b");
}

TEST(CookieStore, SendsWhatMatchesHostAndPathAndHasAValue) {
  CookieStore store;
  store.storeFromReply(setCookies({"root=1", "sub=2; Path=/dev", "empty=", "safe=3; Secure",
                                   "short=4; Max-Age=10", "wide=5; Domain=example.lan"}),
                       "dev.example.lan", kNow);
  // Left out are the cookie with an empty value and the Secure one. The query after "?" does not
  // hinder the match on /dev.
  EXPECT_EQ(store.cookieHeaderFor("dev.example.lan", "/dev/config.htm?x", kNow),
            "root=1; sub=2; short=4; wide=5");
  EXPECT_EQ(store.cookieHeaderFor("dev.example.lan", "/", kNow), "root=1; short=4; wide=5");
  // A cookie set without a Domain goes back to its own host alone, so another host under
  // example.lan gets just the wide one.
  EXPECT_EQ(store.cookieHeaderFor("other.example.lan", "/", kNow), "wide=5");
  EXPECT_EQ(store.cookieHeaderFor("evil.lan", "/", kNow), "");
  // Expired cookies are gone before the next request.
  EXPECT_EQ(store.cookieHeaderFor("dev.example.lan", "/", kNow + 11s), "root=1; wide=5");
  // Six were stored and the expired one was removed by the lookup. The empty and the Secure cookie
  // are still held, though neither was sent.
  EXPECT_EQ(store.cookies().size(), 5u);
}

TEST(CookieStore, ASameNamedCookieReplacesAndAnExpiredOneDeletes) {
  CookieStore store;
  store.storeFromReply(setCookies({"a=1", "b=2"}), "dev", kNow);
  store.storeFromReply(setCookies({"a=9"}), "dev", kNow);
  // The new value takes the old cookie's place, so a stays ahead of b in the header.
  EXPECT_EQ(store.cookieHeaderFor("dev", "/", kNow), "a=9; b=2");
  store.storeFromReply(setCookies({"a=x; Max-Age=0"}), "dev", kNow);
  EXPECT_EQ(store.cookieHeaderFor("dev", "/", kNow), "b=2");
}

TEST(CookieStore, StaysBoundedAgainstAFlood) {
  HeaderList flood;
  for (int i = 0; i < 1000; ++i)
    flood.add("Set-Cookie", "c" + std::to_string(i) + "=" + std::string(100, 'v'));
  CookieStore store;
  store.storeFromReply(flood, "dev", kNow);
  // One reply cannot fill the store without limit: of its 1000 cookies no more than the limit per
  // reply are kept.
  EXPECT_EQ(store.cookies().size(), CookieStore::kMaxPerReply);
  // Five replies of 50 bring r0 to r249, to reach the limit on the whole store as well.
  for (int round = 0; round < 5; ++round) {
    HeaderList more;
    for (int i = 0; i < 50; ++i)
      more.add("Set-Cookie", "r" + std::to_string(round * 50 + i) + "=" + std::string(200, 'w'));
    store.storeFromReply(more, "dev", kNow);
  }
  EXPECT_EQ(store.cookies().size(), CookieStore::kMaxStored);
  // The newest cookie is present in a full store, so older ones made room for it.
  EXPECT_EQ(store.cookies().back().name, "r249");
  EXPECT_LE(store.cookieHeaderFor("dev", "/", kNow).size(), CookieStore::kMaxHeaderLength);
}

}  // namespace
}  // namespace pa::http
