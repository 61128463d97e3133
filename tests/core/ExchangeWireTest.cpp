// What the device receives and how its replies are judged, over real loopback connections.

#include <gtest/gtest.h>

#include "device/PAcmdU.h"
#include "net/ExchangeError.h"
#include "net/TcpConnector.h"
#include "support/ExpectedRequest.h"
#include "support/FailureOf.h"
#include "support/FakeDevice.h"
#include "support/RecordingConnector.h"
#include "support/TestPlatform.h"

namespace pa {
namespace {

using device::TPaCmdDevice;
using testing::failureOf;
using testing::FakeConnection;
using testing::FakeDevice;
using testing::FakeExchange;
using testing::okReply;
using testing::RecordingConnector;

using testing::expectedRequest;
using namespace std::chrono_literals;

// The fake device reads a request before it gives the exchange's reply.
constexpr FakeExchange::Read kRequest = FakeExchange::Read::Request;

// Builds a connection that serves one request. A command opens a connection of its own, so a
// device given several of these answers one command with each, in order. With `KeepOpen` the
// client has to find the end of the reply without the help of a close.
FakeConnection answer(std::string reply, FakeConnection::End end = FakeConnection::End::Close) {
  return FakeConnection{{FakeExchange{kRequest, std::move(reply)}}, end};
}

// The request is written out in full here and not built with `expectedRequest`, so a mistake in
// that helper cannot hide a change in the order, spelling or number of the headers.
TEST(CommandRequest, SettingsCommandArrivesByteForByte) {
  FakeDevice device({answer(okReply())});
  TPaCmdDevice channel;
  ASSERT_TRUE(channel.SendSettings(device.address(), "123", 5));

  // The address includes the test device's port, and so do the Host header and the Referer. The
  // length of 17 counts "phone=123&delay=5" without a line break after it.
  const std::string host = device.address();
  // clang-format off
  EXPECT_EQ(device.received(0),
            "POST /config.htm HTTP/1.1\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: 17\r\n"
            "Host: " + host + "\r\n"
            "Accept: text/html, */*\r\n"
            "Accept-Encoding: identity\r\n"
            "Referer: http://" + host + "/config.htm\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
            "Authorization: Basic Og==\r\n"
            "\r\n"
            "phone=123&delay=5");
  // clang-format on
}

// The speak command names no page, so its target is "/" and its Referer ends in a slash. The
// length is 14: nine characters for "speaknow=" and five for "hello".
TEST(CommandRequest, SpeakCommandArrivesByteForByte) {
  FakeDevice device({answer(okReply())});
  TPaCmdDevice channel;
  ASSERT_TRUE(channel.SendSpeakNow(device.address(), "hello"));

  const std::string host = device.address();
  // clang-format off
  EXPECT_EQ(device.received(0),
            "POST / HTTP/1.1\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: 14\r\n"
            "Host: " + host + "\r\n"
            "Accept: text/html, */*\r\n"
            "Accept-Encoding: identity\r\n"
            "Referer: http://" + host + "/\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
            "Authorization: Basic Og==\r\n"
            "\r\n"
            "speaknow=hello");
  // clang-format on
}

TEST(CommandRequest, DefaultAddressGetsHeadAndBodyInTwoSendsOnPort80) {
  auto connector = std::make_shared<RecordingConnector>(std::vector<std::string>{okReply()});
  TPaCmdDevice channel(connector);
  ASSERT_TRUE(channel.SendSettings("192.168.100.120", "123", 5));

  // The size is asserted because indexing an empty vector below would be undefined.
  ASSERT_EQ(connector->records.size(), 1u);
  const auto& record = connector->records[0];
  EXPECT_EQ(record.host, "192.168.100.120");
  EXPECT_EQ(record.port, 80);
  ASSERT_EQ(record.sends.size(), 2u);
  // The two sends joined must be the exact request; the check after this one fixes where the split
  // lies, with the body alone in the second send.
  EXPECT_EQ(record.sends[0] + record.sends[1],
            expectedRequest("POST", "/config.htm", "192.168.100.120",
                            "http://192.168.100.120/config.htm", "phone=123&delay=5"));
  EXPECT_EQ(record.sends[1], "phone=123&delay=5");
}

// One typed address yields four separate values: the host to connect to, the port, the Host header
// with the target, and the Referer. They are checked together because they treat the same text
// differently.
TEST(CommandRequest, AddressDecidesConnectionHostHeaderTargetAndReferer) {
  struct Case {
    std::string address;
    std::string connectHost;
    std::uint16_t port;
    std::string expected;  // the whole request of the settings command (phone 1, delay 2)
  };
  const std::string body = "phone=1&delay=2";
  // The Host header drops a port written exactly as "80" but keeps "080" as typed, although both
  // connect to port 80, and the Referer keeps either. Brackets around an IPv6 address are removed
  // for connecting and stay in both headers.
  const Case cases[] = {
      {"dev:8080", "dev", 8080,
       expectedRequest("POST", "/config.htm", "dev:8080", "http://dev:8080/config.htm", body)},
      {"dev:80", "dev", 80,
       expectedRequest("POST", "/config.htm", "dev", "http://dev:80/config.htm", body)},
      {"dev:080", "dev", 80,
       expectedRequest("POST", "/config.htm", "dev:080", "http://dev:080/config.htm", body)},
      {"http://dev", "dev", 80,
       expectedRequest("POST", "/config.htm", "dev", "http://dev/config.htm", body)},
      {"dev/dev", "dev", 80,
       expectedRequest("POST", "/dev/config.htm", "dev", "http://dev/dev/config.htm", body)},
      // A blank in the path would split the request line; the Referer stays as the channel set it.
      {"dev/a b", "dev", 80,
       expectedRequest("POST", "/a%20b/config.htm", "dev", "http://dev/a b/config.htm", body)},
      // A backslash splits the address like a slash; the Referer stays as typed.
      {"dev\\sub", "dev", 80,
       expectedRequest("POST", "/sub/config.htm", "dev", "http://dev\\sub/config.htm", body)},
      {"[::1]:8080", "::1", 8080,
       expectedRequest("POST", "/config.htm", "[::1]:8080", "http://[::1]:8080/config.htm", body)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto connector = std::make_shared<RecordingConnector>(std::vector<std::string>{okReply()});
    TPaCmdDevice channel(connector);
    EXPECT_TRUE(channel.SendSettings(c.address, "1", 2));
    // One record shows that the command needed a single connection; it also guards the indexing
    // below.
    ASSERT_EQ(connector->records.size(), 1u);
    EXPECT_EQ(connector->records[0].host, c.connectHost);
    EXPECT_EQ(connector->records[0].port, c.port);
    EXPECT_EQ(connector->records[0].sent(), c.expected);
  }
}

// The part before the "@" is taken off before the Host header and the Referer are built. The
// Authorization value differs from the one sent for an address without credentials, so they do
// reach that header.
TEST(CommandRequest, CredentialsInTheAddressGoToAuthorizationButNotTheReferer) {
  auto connector = std::make_shared<RecordingConnector>(std::vector<std::string>{okReply()});
  TPaCmdDevice channel(connector);
  ASSERT_TRUE(channel.SendSpeakNow("user:pw@dev", "hi"));
  const std::string sent = connector->records.at(0).sent();
  EXPECT_NE(sent.find("\r\nReferer: http://dev/\r\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("\r\nAuthorization: Basic dXNlcjpwdw==\r\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("\r\nHost: dev\r\n"), std::string::npos) << sent;
}

TEST(CommandRequest, BodyIsTrimmedAndLineBreaksBecomeAmpersands) {
  struct Case {
    std::string text;
    std::string body;
  };
  // Blanks, line breaks and control characters are cut from the end, while inner blanks stay. A CR
  // LF pair counts as one break, so "one\r\ntwo" gives a single "&". Characters with a meaning in
  // forms are not escaped, so "&", "=", "+" and "%" go out as typed. Bytes above 0x7F pass
  // unchanged, even as the last one.
  const Case cases[] = {
      {"", "speaknow="},
      {"hello   ", "speaknow=hello"},
      {"a b&c=d+e%f", "speaknow=a b&c=d+e%f"},
      {"one\r\ntwo\rthree\nfour\r\n", "speaknow=one&two&three&four"},
      {"caf\xE9 \x80", "speaknow=caf\xE9 \x80"},
      {"tab\t\x01", "speaknow=tab"},
  };
  for (const Case& c : cases) {
    auto connector = std::make_shared<RecordingConnector>(std::vector<std::string>{okReply()});
    TPaCmdDevice channel(connector);
    channel.SendSpeakNow("dev", c.text);
    EXPECT_EQ(connector->records.at(0).sends.back(), c.body);
    // The length must be that of the trimmed body. For "hello" with three blanks behind it, that
    // is 14 and not 17; a larger number would leave the device waiting for bytes that do not come.
    EXPECT_NE(connector->records.at(0).sends.front().find(
                  "Content-Length: " + std::to_string(c.body.size()) + "\r\n"),
              std::string::npos);
  }
}

// The address is checked before a connection is opened, so a refused one puts nothing on the
// network. The messages are compared whole and quote no part of the address, so a password in it
// does not turn up in an error text.
TEST(CommandRequest, AnAddressThatCannotBeSentIsRefusedBeforeConnecting) {
  struct Case {
    std::string address;
    std::string message;
  };
  const Case cases[] = {
      {"", "No device address given."},
      {"http://", "No device address given."},
      {"dev\r\nX-Injected: 1", "The device address contains control characters."},
      {"dev:99999", "Invalid port number."},
      {"dev:8o", "Invalid port number."},
      {"[::1", "Invalid device address."},
      {"my dev", "Invalid device address."},
      // Only the exact "http://" is taken: any other scheme would make its name the host and put
      // the rest, password included, into the request line and the Referer.
      {"https://admin:pw@dev", "The device address names an unsupported protocol."},
      {"HTTP://admin:pw@dev", "The device address names an unsupported protocol."},
      {"Http://dev", "The device address names an unsupported protocol."},
      {"http://https://admin:pw@dev", "The device address names an unsupported protocol."},
      {"http:/admin:pw@dev", "The device address holds a password outside its host part."},
      {"http//admin:pw@dev", "The device address holds a password outside its host part."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto connector = std::make_shared<RecordingConnector>();
    TPaCmdDevice channel(connector);
    EXPECT_EQ(failureOf([&] { channel.SendSpeakNow(c.address, "x"); }), c.message);
    // No reply is scripted and no record may exist: the refusal comes from the address alone.
    EXPECT_TRUE(connector->records.empty());
  }
}

// One reply and what the command must make of it. `accepted` is read for rows that return; a row
// with `failure` set expects an exception, and its `accepted` is not looked at.
struct ReplyCase {
  const char* name;
  std::string reply;
  // What the device does after the reply. The `KeepOpen` rows show that the client finds the end
  // by itself, through the status 204, the length or the last chunk, since no close would tell it.
  FakeConnection::End end;
  bool accepted;
  std::string lastResponse;  // or the failure's message when failure is set
  bool failure = false;
};

// A command is accepted when the reply has a 2xx status and a body that is not empty. An empty 200
// and a 204 return false without an exception. Error statuses, a 304 or 101, and a first line
// without a status code throw, with that first line as the message.
TEST(ReplyDecision, EachReplyGivesItsOutcome) {
  using End = FakeConnection::End;
  // Behind "X: " this makes a header line of 16388 characters, more than the reader takes as one
  // line.
  const std::string longLine(16385, 'x');
  // The body's end is found in several ways. Chunks are joined and their extensions ignored:
  // "hello" and " world" give "hello world". The name "chunked" must be in lower case, otherwise
  // the raw bytes up to the close are the body. Of two lengths the first counts, so "abcd" is cut
  // to "ab"; a negative length means reading up to the close. A close before the stated length
  // still yields "abc", but a close inside a chunk throws.
  const ReplyCase cases[] = {
      {"200 with body", okReply("done"), End::Close, true, "done"},
      {"299 with body", FakeDevice::reply("HTTP/1.1 299 Odd", "fine"), End::Close, true, "fine"},
      {"200 empty", okReply(""), End::Close, false, ""},
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", End::KeepOpen, false, ""},
      {"404", FakeDevice::reply("HTTP/1.1 404 Not Found", "nope"), End::Close, false,
       "HTTP/1.1 404 Not Found", true},
      {"500", FakeDevice::reply("HTTP/1.1 500 Internal Error", ""), End::Close, false,
       "HTTP/1.1 500 Internal Error", true},
      {"401", FakeDevice::reply("HTTP/1.1 401 Unauthorized", ""), End::Close, false,
       "HTTP/1.1 401 Unauthorized", true},
      {"304", "HTTP/1.1 304 Not Modified\r\n\r\n", End::Close, false, "HTTP/1.1 304 Not Modified",
       true},
      {"101", "HTTP/1.1 101 Switching\r\n\r\n", End::Close, false, "HTTP/1.1 101 Switching", true},
      {"100 skipped", "HTTP/1.1 100 Continue\r\n\r\n" + okReply("after"), End::Close, true,
       "after"},
      {"empty first line", "\r\n" + okReply("x"), End::Close, false, "", true},
      {"no status code", "HTTP/1.1 abc\r\nContent-Length: 1\r\n\r\nx", End::Close, false,
       "HTTP/1.1 abc", true},
      {"1.0 body until close", "HTTP/1.0 200 OK\r\nServer: pa\r\n\r\nwhole body", End::Close, true,
       "whole body"},
      {"bare LF lines", "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", End::Close, true, "hi"},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=y\r\n "
       "world\r\n0\r\n\r\n",
       End::KeepOpen, true, "hello world"},
      {"Chunked not lower case", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\nab",
       End::Close, true, "2\r\nab"},
      {"short body then close", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", End::Close,
       true, "abc"},
      {"length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", End::KeepOpen, false, ""},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nrest", End::Close, true,
       "rest"},
      {"first length counts",
       "HTTP/1.1 200 OK\r\ncontent-length: 2\r\nContent-Length: 4\r\n\r\nabcd", End::KeepOpen, true,
       "ab"},
      {"close before anything", "", End::Close, false, "Connection Closed Gracefully.", true},
      {"close in status line", "HTTP/1.1 200", End::Close, false, "Connection Closed Gracefully.",
       true},
      {"close after status line", "HTTP/1.1 200 OK\r\n", End::Close, false,
       "Connection Closed Gracefully.", true},
      {"close after one header", "HTTP/1.1 200 OK\r\nServer: pa\r\n", End::Close, false, ""},
      {"close inside chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
       End::Close, false, "Connection Closed Gracefully.", true},
      {"line too long", "HTTP/1.1 200 OK\r\nX: " + longLine + "\r\n\r\n", End::Close, false,
       "Max line length exceeded.", true},
      {"reset", "", End::Reset, false, "Socket Error # 10054\r\nConnection reset by peer.", true},
  };
  // Names of the rows left out on this platform, reported after the loop.
  std::string notRun;
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Wine reports a reset as an ordinary close, so the message this row expects cannot appear
    // there. The remaining rows still run.
    if (c.end == End::Reset && testing::runningUnderWine()) {
      notRun += std::string(notRun.empty() ? "" : ", ") + c.name;
      continue;
    }
    // The first connection puts the known text "before" into the channel, so the row can show
    // whether its own reply replaced that text or left it standing.
    FakeDevice device({answer(okReply("before")), answer(c.reply, c.end)});
    TPaCmdDevice channel;
    ASSERT_TRUE(channel.SendSpeakNow(device.address(), "first"));
    // A failure must give the exact message and leave the earlier response in place; a completed
    // reply must replace it, even with an empty one.
    if (c.failure) {
      EXPECT_EQ(failureOf([&] { channel.SendSpeakNow(device.address(), "x"); }), c.lastResponse);
      EXPECT_EQ(channel.LastResponse(), "before");  // kept from the command before
    } else {
      EXPECT_EQ(channel.SendSpeakNow(device.address(), "x"), c.accepted);
      EXPECT_EQ(channel.LastResponse(), c.lastResponse);
    }
  }
  // Skipping waits until the loop is over, because `GTEST_SKIP` returns from the test and would
  // drop the rows still to come.
  if (!notRun.empty())
    GTEST_SKIP() << "rows not run: " << notRun << ": " << testing::kWineReportsResetAsClose;
}

// The method changes to GET, so the command's body is left out of the second request, while the
// Referer stays that of the command and does not become the redirecting page.
TEST(Redirects, FoundAndSeeOtherBecomeGetWithoutBodyOnTheSameConnection) {
  for (const char* status : {"302 Found", "303 See Other"}) {
    SCOPED_TRACE(status);
    // The redirect has a body of its own, "moved". It must be read off the connection before the
    // next request, or its bytes would be taken for the start of the next reply.
    const std::string redirect =
        FakeDevice::reply(std::string("HTTP/1.1 ") + status, "moved", {"Location: /next.htm"});
    FakeDevice device({FakeConnection{{{kRequest, redirect}, {kRequest, okReply("there")}}}});
    TPaCmdDevice channel;
    ASSERT_TRUE(channel.SendSettings(device.address(), "1", 2));
    EXPECT_EQ(channel.LastResponse(), "there");

    const std::string host = device.address();
    const std::string referer = "http://" + host + "/config.htm";
    // A single connection means the second request reused the first one, which is why
    // `received(0)` holds both requests back to back.
    EXPECT_EQ(device.connectionCount(), 1u);
    EXPECT_EQ(device.received(0),
              expectedRequest("POST", "/config.htm", host, referer, "phone=1&delay=2") +
                  expectedRequest("GET", "/next.htm", host, referer, ""));
  }
}

// For these statuses the new request keeps the method and the body, so the command itself is
// carried out at the new place. The Referer again stays that of the first request.
TEST(Redirects, OtherRedirectStatusesRepeatThePost) {
  for (const char* status : {"301 Moved Permanently", "307 Temporary Redirect", "300 Choices"}) {
    SCOPED_TRACE(status);
    const std::string redirect =
        FakeDevice::reply(std::string("HTTP/1.1 ") + status, "", {"Location: /again"});
    // Both exchanges sit on one connection; the client is expected to send the repeated POST
    // there.
    FakeDevice device({FakeConnection{{{kRequest, redirect}, {kRequest, okReply("took it")}}}});
    TPaCmdDevice channel;
    ASSERT_TRUE(channel.SendSpeakNow(device.address(), "hi"));

    const std::string host = device.address();
    const std::string referer = "http://" + host + "/";
    EXPECT_EQ(device.received(0),
              expectedRequest("POST", "/", host, referer, "speaknow=hi") +
                  expectedRequest("POST", "/again", host, referer, "speaknow=hi"));
  }
}

// Each row plays a chain of redirects on one connection and compares the bytes of the whole chain,
// so a wrong method, target or body at any step shows up.
TEST(Redirects, EachLocationLeadsWhereItPointsWithTheRightMethod) {
  struct Step {
    std::string method;
    std::string target;
  };
  struct Case {
    const char* name;
    bool settings;                     // the settings command, else the speak command
    std::string path;                  // after the device's address
    std::vector<std::string> replies;  // on one connection, the last one 200
    // The requests in the order they must arrive, the command's own first. The method also settles
    // the body: a POST carries the command's, a GET none.
    std::vector<Step> requests;
  };
  // The redirect's own body is empty, so these rows depend on the status and the Location alone.
  const auto redirect = [](const std::string& status, const std::string& location) {
    return FakeDevice::reply("HTTP/1.1 " + status, "", {"Location: " + location});
  };
  // A relative Location starts from the full path of the request before it. From
  // "/dev/x/config.htm", "../up.htm?y=1#top" drops the page name, climbs from "/dev/x/" to
  // "/dev/", and becomes "/dev/up.htm?y=1".
  const Case cases[] = {
      // A 302 or 303 turns the request into a GET; a later redirect of any other kind sends the
      // command's POST again, body and all.
      {"302 then 307",
       false,
       "",
       {redirect("302 Found", "/a"), redirect("307 Temporary Redirect", "/b"), okReply()},
       {{"POST", "/"}, {"GET", "/a"}, {"POST", "/b"}}},
      {"303 then 301",
       true,
       "",
       {redirect("303 See Other", "/a"), redirect("301 Moved", "/b"), okReply()},
       {{"POST", "/config.htm"}, {"GET", "/a"}, {"POST", "/b"}}},
      // A Location is resolved as a reference: dot segments go, a fragment is never sent, a query
      // alone keeps the path, an empty one is the same URL.
      {"dot segments and fragment",
       true,
       "/dev/x",
       {redirect("302 Found", "../up.htm?y=1#top"), okReply()},
       {{"POST", "/dev/x/config.htm"}, {"GET", "/dev/up.htm?y=1"}}},
      {"query alone",
       true,
       "/dev/x",
       {redirect("307 Temporary Redirect", "?page=2"), okReply()},
       {{"POST", "/dev/x/config.htm"}, {"POST", "/dev/x/config.htm?page=2"}}},
      {"empty Location",
       true,
       "/dev/x",
       {redirect("307 Temporary Redirect", ""), okReply()},
       {{"POST", "/dev/x/config.htm"}, {"POST", "/dev/x/config.htm"}}},
      {"blank in the Location",
       false,
       "",
       {redirect("302 Found", "/a b.htm"), okReply()},
       {{"POST", "/"}, {"GET", "/a%20b.htm"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConnection connection;
    // One exchange per reply, all on the same connection, since none of the Locations leaves the
    // server.
    for (const std::string& reply : c.replies) connection.exchanges.push_back({kRequest, reply});
    FakeDevice device({connection});
    TPaCmdDevice channel;
    // The row's path belongs to the address typed by the user, and the command adds its page to
    // it: "/dev/x" becomes "/dev/x/config.htm".
    const std::string address = device.address() + c.path;
    ASSERT_TRUE(c.settings ? channel.SendSettings(address, "1", 2)
                           : channel.SendSpeakNow(address, "hi"));

    const std::string host = device.address();
    // Worked out once for all steps, because redirects do not change the Referer.
    const std::string referer = "http://" + address + (c.settings ? "/config.htm" : "/");
    const std::string body = c.settings ? "phone=1&delay=2" : "speaknow=hi";
    std::string expected;
    for (const Step& step : c.requests) {
      expected += expectedRequest(step.method, step.target, host, referer,
                                  step.method == "POST" ? body : "");
    }
    // Compared once the connection is finished, so a request too many at the end of the chain
    // would be noticed as well.
    EXPECT_EQ(device.receivedWhenDone(0), expected);
  }
}

// The Location header decides here, not the status: the 200's own body "ignored" does not become
// the response, and the command ends with the reply of the page it was led to.
TEST(Redirects, ALocationOnASuccessReplyIsFollowedToo) {
  FakeDevice device({FakeConnection{
      {{kRequest, okReply("ignored", {"Location: /b"})}, {kRequest, okReply("final")}}}});
  TPaCmdDevice channel;
  EXPECT_TRUE(channel.SendSpeakNow(device.address(), "x"));
  EXPECT_EQ(channel.LastResponse(), "final");
}

TEST(Redirects, AnotherServerGetsANewConnectionItsHostHeaderAndNoCredentials) {
  // Started first, because its port has to be known for the Location that the other device sends.
  FakeDevice second({answer(okReply("second"))});
  // A 307 keeps the POST, so the text to speak reaches the second server too.
  const std::string redirect =
      FakeDevice::reply("HTTP/1.1 307 Temporary Redirect", "",
                        {"Location: http://localhost:" + std::to_string(second.port()) + "/x"});
  // The first device leaves its connection open, so moving to another one is the client's own
  // decision, made because the port differs.
  FakeDevice first({answer(redirect, FakeConnection::End::KeepOpen)});
  TPaCmdDevice channel;
  ASSERT_TRUE(channel.SendSpeakNow("user:pw@" + first.address(), "hi"));

  const std::string referer = "http://" + first.address() + "/";
  // The whole request is compared, so credentials carried over to this server in the Authorization
  // header would fail the test.
  EXPECT_EQ(second.received(0),
            expectedRequest("POST", "/x", "localhost:" + std::to_string(second.port()), referer,
                            "speaknow=hi"));
  // The counterpart of the check above: the first server did receive the credentials, so they were
  // read from the address and then held back.
  EXPECT_NE(first.received(0).find("Authorization: Basic dXNlcjpwdw=="), std::string::npos);
}

TEST(Redirects, AClosedConnectionIsReopenedForTheNextRequest) {
  // The header announces a close while the device in fact keeps the connection open. The client
  // has to go by the header, since the socket gives no sign.
  const std::string redirect =
      FakeDevice::reply("HTTP/1.1 302 Found", "", {"Location: /b", "Connection: close"});
  FakeDevice device({answer(redirect, FakeConnection::End::KeepOpen), answer(okReply("b"))});
  TPaCmdDevice channel;
  ASSERT_TRUE(channel.SendSpeakNow(device.address(), "x"));
  EXPECT_EQ(device.connectionCount(), 2u);
  // The nineteen characters are the fifteen of the request line, its line break and the first two
  // letters of the next header, enough to show a GET for the new target.
  EXPECT_EQ(device.received(1).substr(0, 19), "GET /b HTTP/1.1\r\nCo");
}

// A device that closes after its redirect reply gets the next request on a new connection, never
// on the one it closed: an HTTP/1.0 reply without keep-alive says it will close, and a close that
// has already arrived is seen before the connection is used again.
TEST(Redirects, AConnectionTheDeviceClosedIsNeverUsedAgain) {
  // The length of 0 gives the reply an end of its own, so the client need not wait for the close
  // to know it is complete.
  const std::string redirect10 = "HTTP/1.0 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n";
  FakeDevice device({answer(redirect10), answer(okReply("b"))});
  TPaCmdDevice channel;
  ASSERT_TRUE(channel.SendSpeakNow(device.address(), "x"));
  EXPECT_EQ(channel.LastResponse(), "b");
  const std::string host = device.address();
  const std::string referer = "http://" + host + "/";
  // The first connection holds the POST and nothing after it, so the GET was not tried there
  // before it went to the new connection.
  EXPECT_EQ(device.receivedWhenDone(0), expectedRequest("POST", "/", host, referer, "speaknow=x"));
  EXPECT_EQ(device.receivedWhenDone(1), expectedRequest("GET", "/b", host, referer, ""));

  // The same with HTTP/1.1 and no word of the close: the close is already there to be read.
  auto connector = std::make_shared<RecordingConnector>(std::vector<std::string>{
      "HTTP/1.1 307 Temporary Redirect\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n",
      okReply("b")});
  // A channel of its own keeps this half independent of what the first one has stored.
  TPaCmdDevice recorded(connector);
  ASSERT_TRUE(recorded.SendSpeakNow("dev", "x"));
  // Two records are needed before the second can be read. The 307 makes the repeated request a
  // POST, where the 302 above led to a GET.
  ASSERT_EQ(connector->records.size(), 2u);
  EXPECT_EQ(connector->records[0].sent(),
            expectedRequest("POST", "/", "dev", "http://dev/", "speaknow=x"));
  EXPECT_EQ(connector->records[1].sent(),
            expectedRequest("POST", "/b", "dev", "http://dev/", "speaknow=x"));
}

// The device closed the kept connection after its redirect, too late for the client to see it
// before sending: the request it never answered goes out again, byte for byte, on a new one.
TEST(Redirects, ARequestAKeptConnectionDroppedUnansweredGoesOutOnceMoreOnANewOne) {
  // The second exchange reads the redirected request and answers with nothing before the
  // connection closes. This places the close after the send, where looking ahead before reuse
  // cannot catch it.
  FakeConnection dropped{
      {{kRequest, FakeDevice::reply("HTTP/1.1 307 Temporary Redirect", "", {"Location: /b"})},
       {kRequest, ""}},
      FakeConnection::End::Close};
  FakeDevice device({dropped, answer(okReply("b"))});
  TPaCmdDevice channel;
  ASSERT_TRUE(channel.SendSpeakNow(device.address(), "x"));
  EXPECT_EQ(channel.LastResponse(), "b");
  const std::string host = device.address();
  const std::string referer = "http://" + host + "/";
  // The same text must appear at the end of the first connection and make up the whole of the
  // second, which proves that the repeat differs in no byte.
  const std::string again = expectedRequest("POST", "/b", host, referer, "speaknow=x");
  EXPECT_EQ(device.receivedWhenDone(0),
            expectedRequest("POST", "/", host, referer, "speaknow=x") + again);
  EXPECT_EQ(device.receivedWhenDone(1), again);
  // Two connections, so the request was repeated once and not more often.
  EXPECT_EQ(device.connectionCount(), 2u);
}

TEST(Redirects, ABodyWithoutLengthIsDiscardedWithinItsTimeLimitThenANewConnectionIsUsed) {
  // With neither a length nor chunks the body ends at the close, and this device does not close.
  // The client cannot tell where a next reply would begin, so the connection is of no further use
  // to it.
  const std::string redirect = "HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\nbody that never ends";
  FakeDevice device({answer(redirect, FakeConnection::End::KeepOpen), answer(okReply("b"))});
  http::HttpSettings settings;
  // Bounds the time spent on a redirect's unwanted body. When it runs out the command goes on with
  // a new connection and does not fail.
  settings.redirectDiscardTimeout = 200ms;
  TPaCmdDevice channel({}, settings);
  ASSERT_TRUE(channel.SendSpeakNow(device.address(), "x"));
  EXPECT_EQ(channel.LastResponse(), "b");
  EXPECT_EQ(device.connectionCount(), 2u);
}

// The command is sent, and the redirects are followed until the fifteenth arrives. That one is not
// followed: the command returns false with an empty response and without an exception.
TEST(Redirects, TheFifteenthRedirectInARowEndsTheCommandWithAnEmptyBody) {
  const std::string redirect = FakeDevice::reply("HTTP/1.1 302 Found", "", {"Location: /loop"});
  FakeConnection loop;
  loop.exchanges.assign(15, FakeExchange{kRequest, redirect});
  // A trap for a limit that is one too high: following the fifteenth redirect would reach this
  // reply, and the command would succeed with its text.
  loop.exchanges.push_back({kRequest, okReply("never reached")});
  // An open connection rules out a close as the reason for the command's end.
  loop.end = FakeConnection::End::KeepOpen;
  FakeDevice device({loop});
  TPaCmdDevice channel;
  EXPECT_FALSE(channel.SendSpeakNow(device.address(), "x"));
  EXPECT_EQ(channel.LastResponse(), "");
  // The status of the last redirect stays readable on the HTTP object, although the response is
  // empty.
  EXPECT_EQ(channel.IdHTTP1.responseCode(), 302);

  // 15 requests: the command and 14 followed redirects.
  const std::string all = device.receivedWhenDone(0);
  std::size_t requests = 0;
  // This text ends a request line and occurs nowhere else in these requests, so counting it counts
  // the requests. Searching on from `at + 1` steps past the match just found.
  for (std::size_t at = all.find("HTTP/1.1\r\n"); at != std::string::npos;
       at = all.find("HTTP/1.1\r\n", at + 1)) {
    ++requests;
  }
  EXPECT_EQ(requests, 15u);
}

// The cookies belong to the channel and not to a connection, so they last from one command to the
// next, and one set by the reply to a speak command also goes with the settings command.
TEST(Cookies, ACookieFromOneReplyGoesWithEveryLaterCommand) {
  // The two header names differ in case and both must be recognised. The attribute "path=/" is not
  // sent back, and the cookies are joined in the order they came: "sid=abc; lang=en".
  const std::string setsCookie =
      okReply("OK", {"Set-Cookie: sid=abc; path=/", "set-cookie: lang=en"});
  FakeDevice device({answer(setsCookie), answer(okReply()), answer(okReply())});
  TPaCmdDevice channel;
  ASSERT_TRUE(channel.SendSpeakNow(device.address(), "a"));
  ASSERT_TRUE(channel.SendSettings(device.address(), "1", 2));
  ASSERT_TRUE(channel.SendSpeakNow(device.address(), "b"));

  const std::string host = device.address();
  // The first command must go out without a Cookie header, as nothing has been set yet.
  EXPECT_EQ(device.received(0),
            expectedRequest("POST", "/", host, "http://" + host + "/", "speaknow=a"));
  EXPECT_EQ(device.received(1),
            expectedRequest("POST", "/config.htm", host, "http://" + host + "/config.htm",
                            "phone=1&delay=2", "sid=abc; lang=en"));
  EXPECT_EQ(device.received(2), expectedRequest("POST", "/", host, "http://" + host + "/",
                                                "speaknow=b", "sid=abc; lang=en"));
}

TEST(Cookies, ARedirectReplysCookieGoesWithTheRedirectedRequest) {
  // The cookie has to be stored before the redirect is followed; taken in at the end of the
  // command, it would come too late for the second request.
  const std::string redirect =
      FakeDevice::reply("HTTP/1.1 302 Found", "", {"Set-Cookie: step=1", "Location: /b"});
  FakeDevice device({FakeConnection{{{kRequest, redirect}, {kRequest, okReply()}}}});
  TPaCmdDevice channel;
  ASSERT_TRUE(channel.SendSpeakNow(device.address(), "x"));
  // Both requests are on one connection. Cutting at "GET " removes the POST, so that a cookie
  // found below belongs to the second request.
  const std::string second = device.received(0).substr(device.received(0).find("GET "));
  // The empty line behind it pins the Cookie header as the last one of the head.
  EXPECT_NE(second.find("\r\nCookie: step=1\r\n\r\n"), std::string::npos) << second;
}

TEST(Cookies, AnIpAddressInAnyFormMatchesOnlyItself) {
  // Every host here is an IP address to the resolver, so no domain reaches beyond it.
  const std::string setsCookies =
      okReply("OK", {"Set-Cookie: wide=1; Domain=0.1", "Set-Cookie: own=2"});
  // The replies are matched to the hosts by position: the first and the fourth set the cookies,
  // and the requests after them show where those go.
  auto connector = std::make_shared<RecordingConnector>(
      std::vector<std::string>{setsCookies, okReply(), okReply(), setsCookies, okReply()});
  TPaCmdDevice channel(connector);
  // "127.0.1" and "0x7f.0.1" are two spellings of the same address, since 0x7f is 127. Cookies are
  // nevertheless kept apart by the text of the host. "0.1" comes last because it is the domain the
  // cookie "wide" asks for.
  for (const char* host : {"127.0.1", "0x7f.0.1", "127.0.1", "0x7f.0.1", "0.1"}) {
    ASSERT_TRUE(channel.SendSpeakNow(host, "x")) << host;
  }
  const auto request = [](const std::string& host, const std::string& cookie) {
    return expectedRequest("POST", "/", host, "http://" + host + "/", "speaknow=x", cookie);
  };
  EXPECT_EQ(connector->records[1].sent(), request("0x7f.0.1", ""));
  // Back at the first host, "own" returns but "wide" does not: its domain was refused for an IP
  // address, even for the host that set it.
  EXPECT_EQ(connector->records[2].sent(), request("127.0.1", "own=2"));
  // Here "wide" would match by name alone. The empty cookie shows that a domain is not compared as
  // a suffix when the host is an address.
  EXPECT_EQ(connector->records[4].sent(), request("0.1", ""));
}

TEST(Connections, EveryCommandStartsOnANewConnection) {
  // The first connection is left open by the device, so using it again would be possible; the
  // client must open another one all the same.
  FakeDevice device({answer(okReply(), FakeConnection::End::KeepOpen), answer(okReply())});
  TPaCmdDevice channel;
  ASSERT_TRUE(channel.SendSpeakNow(device.address(), "a"));
  ASSERT_TRUE(channel.SendSpeakNow(device.address(), "b"));
  EXPECT_EQ(device.connectionCount(), 2u);
  // The first connection was closed by the client, so the device saw nothing more on it.
  EXPECT_EQ(device.receivedWhenDone(0), device.received(0));
  // The second command's body is on the second connection, so that connection was really used and
  // not merely opened.
  EXPECT_NE(device.received(1).find("speaknow=b"), std::string::npos);
}

// After a command the connection may still be open inside the channel, and destroying the channel
// must close it so that the device is not left holding it.
TEST(Connections, TheOpenConnectionIsClosedWhenTheChannelGoes) {
  FakeDevice device({answer(okReply(), FakeConnection::End::KeepOpen)});
  {
    TPaCmdDevice channel;
    ASSERT_TRUE(channel.SendSpeakNow(device.address(), "a"));
  }
  // The clock starts once the block has destroyed the channel, so the time measured is how long
  // the device takes to see the close.
  const auto start = std::chrono::steady_clock::now();
  // The wait gives up after 3s. Returning earlier therefore means the connection ended, which is
  // what the check below relies on.
  device.receivedWhenDone(0, 3s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(Failures, SocketFailuresCarryTheirWinsockCodeAndDescription) {
  // A port that was just free on loopback refuses the connection.
  std::uint16_t closedPort;
  {
    FakeDevice probe({});
    closedPort = probe.port();
  }
  TPaCmdDevice channel;
  // The message consists of the Winsock number, a line break and the description. The expected
  // text is the same on every platform, so a system's own error number has to be translated before
  // it is shown.
  EXPECT_EQ(
      failureOf([&] { channel.SendSpeakNow("127.0.0.1:" + std::to_string(closedPort), "x"); }),
      "Socket Error # 10061\r\nConnection refused.");
  // The same failure through a host name, in mixed case: the name must resolve, and the message
  // must not differ from the one for the numeric address.
  EXPECT_EQ(
      failureOf([&] { channel.SendSpeakNow("LocalHost:" + std::to_string(closedPort), "x"); }),
      "Socket Error # 10061\r\nConnection refused.");
}

TEST(Failures, AConnectThatNeverCompletesTimesOutLikeTheSystem) {
  // A loopback listener that never accepts: once its backlog holds one connection, the system
  // drops further SYNs, so the next connect neither succeeds nor fails by itself. That is Linux's
  // way, and Wine's, which uses Linux's sockets; Windows itself refuses a connect to a full
  // backlog, so there this command fails at once with 10061 instead.
  testing::LoopbackListener listener(0);
  const std::string target = "127.0.0.1:" + std::to_string(listener.port());

  http::HttpSettings settings;
  // Caps the attempt to connect, which the system would otherwise drag out far longer.
  settings.connectTimeout = 300ms;
  net::TcpConnector filler;
  // Takes the one place in the listener's queue. The connection is kept in a variable so that it
  // stays up while the channel makes its own attempt.
  auto queued = filler.connect({"127.0.0.1", false, listener.port()},
                               net::Clock::now() + settings.connectTimeout);
  TPaCmdDevice channel({}, settings);
  EXPECT_EQ(failureOf([&] { channel.SendSpeakNow(target, "x"); }),
            "Socket Error # 10060\r\nConnection timed out.");
}

TEST(Failures, ASilentDeviceTimesOutLikeTheSystem) {
  // There is no exchange, so the device takes the connection and answers nothing. Connecting
  // succeeds, and the silence limit has to end the command.
  FakeDevice device({FakeConnection{{}, FakeConnection::End::Stall}});
  http::HttpSettings settings;
  settings.idleTimeout = 200ms;
  TPaCmdDevice channel({}, settings);
  // The message is the same as for a connection that could not be made in time; the phase and the
  // limit in `LastFailure` are what tell the two apart.
  EXPECT_EQ(failureOf([&] { channel.SendSpeakNow(device.address(), "x"); }),
            "Socket Error # 10060\r\nConnection timed out.");
}

TEST(Failures, ATricklingDeviceIsCutOffByTheWholeCommandLimit) {
  // The body of 100 bytes arrives bit by bit with pauses of 50ms. Each arrival breaks the silence,
  // so a limit on silence alone would let such a device hold the command for as long as it kept
  // sending.
  FakeDevice device({FakeConnection{{{kRequest, okReply(std::string(100, 'x')), 50ms}}}});
  http::HttpSettings settings;
  // Counts from the start of the command and is not extended by arriving data. At 400ms the reply
  // is still incomplete, and the part already received is not returned as a result.
  settings.commandTimeout = 400ms;
  TPaCmdDevice channel({}, settings);
  EXPECT_EQ(failureOf([&] { channel.SendSpeakNow(device.address(), "x"); }),
            "Socket Error # 10060\r\nConnection timed out.");
}

}  // namespace
}  // namespace pa
