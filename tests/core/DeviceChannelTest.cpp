// The command channel: how commands become requests and how replies become results.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <tuple>

#include "device/PAcmdU.h"
#include "http/HttpError.h"
#include "net/ExchangeError.h"
#include "net/SocketError.h"
#include "support/FailureOf.h"
#include "support/FakeDevice.h"
#include "support/RecordingConnector.h"
#include "support/TestPlatform.h"

namespace pa::device {
namespace {

using testing::FakeDevice;
using testing::okReply;
using testing::RecordingConnector;

// The body is read from the last send, because the head goes out in an earlier send of its own.
TEST(DeviceChannel, SettingsBodyCarriesTheDelayInDecimal) {
  // The rows cover the edges of the number format: zero is written out and not dropped, a minus
  // sign stays, and the largest 32-bit int keeps its ten digits without grouping.
  const std::pair<int, std::string> cases[] = {{5, "phone=123&delay=5"},
                                               {0, "phone=123&delay=0"},
                                               {-3, "phone=123&delay=-3"},
                                               {2147483647, "phone=123&delay=2147483647"}};
  for (const auto& [delay, body] : cases) {
    // The connector holds one canned reply and the row sends one command, so a fresh connector per
    // row makes `records.at(0)` that row's own connection.
    auto connector = std::make_shared<RecordingConnector>(std::vector<std::string>{okReply("x")});
    TPaCmdDevice channel(connector);
    channel.SendSettings("dev", "123", delay);
    EXPECT_EQ(connector->records.at(0).sends.back(), body);
  }
  // An empty phone number is not refused and its key is not left out: the field goes out as
  // "phone=" with nothing behind it.
  auto connector = std::make_shared<RecordingConnector>(std::vector<std::string>{okReply("x")});
  TPaCmdDevice channel(connector);
  channel.SendSettings("dev", "", 1);
  EXPECT_EQ(connector->records.at(0).sends.back(), "phone=&delay=1");
}

TEST(DeviceChannel, RefererAndTargetFollowTheAddressAndPage) {
  struct Case {
    std::string address;
    // True sends the settings command, which posts to config.htm; false sends the speak command,
    // which posts to the directory itself without a page name.
    bool settings;
    std::string requestLine;
    std::string referer;
  };
  // A slash is added just when the address does not end in one, and slashes already typed are not
  // merged. That is why "dev//" goes out with the target "//".
  const Case cases[] = {
      {"dev", true, "POST /config.htm HTTP/1.1", "http://dev/config.htm"},
      {"http://dev", true, "POST /config.htm HTTP/1.1", "http://dev/config.htm"},
      {"dev/dev", true, "POST /dev/config.htm HTTP/1.1", "http://dev/dev/config.htm"},
      {"dev/dev", false, "POST /dev/ HTTP/1.1", "http://dev/dev/"},
      {"dev", false, "POST / HTTP/1.1", "http://dev/"},
      // An address ending in "/" (copied from a browser) gets no second one before the page.
      {"http://dev/", true, "POST /config.htm HTTP/1.1", "http://dev/config.htm"},
      {"dev:8080/", false, "POST / HTTP/1.1", "http://dev:8080/"},
      {"dev/dev/", true, "POST /dev/config.htm HTTP/1.1", "http://dev/dev/config.htm"},
      {"dev//", false, "POST // HTTP/1.1", "http://dev//"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto connector = std::make_shared<RecordingConnector>(std::vector<std::string>{okReply("x")});
    TPaCmdDevice channel(connector);
    // The results are dropped because the test judges what was sent, not how the reply "x" was
    // taken.
    c.settings ? channel.SendSettings(c.address, "1", 1) : channel.SendSpeakNow(c.address, "t");
    const std::string head = connector->records.at(0).sends.at(0);
    EXPECT_EQ(head.substr(0, head.find("\r\n")), c.requestLine);
    // The line breaks on both sides pin the whole header line, so a longer Referer with the same
    // beginning would not pass.
    EXPECT_NE(head.find("\r\nReferer: " + c.referer + "\r\n"), std::string::npos) << head;
  }
}

// Four commands use up the four replies in order. A reply that completes replaces the stored
// result even when the command returns false; a command that throws leaves the stored result
// alone.
TEST(DeviceChannel, LastResponseHoldsEveryCompletedReplyAndSurvivesFailures) {
  auto connector = std::make_shared<RecordingConnector>(std::vector<std::string>{
      okReply("first"), "HTTP/1.1 204 No Content\r\n\r\n", okReply("third"),
      FakeDevice::reply("HTTP/1.1 404 Not Found", "missing")});
  TPaCmdDevice channel(connector);
  // The whole result of the last completed command, as one value.
  auto result = [&channel] {
    // The tuple takes copies of the fields, so a single comparison covers all four and a later
    // command cannot change a value already taken.
    const CommandResult& r = channel.LastResult();
    return std::tuple(r.accepted, r.status, r.body, r.stoppedAtRedirectLimit);
  };
  EXPECT_EQ(channel.LastResponse(), "");
  // Before the first command the status is -1, which is no HTTP status, so "nothing has completed
  // yet" can be told from a refused reply.
  EXPECT_EQ(result(), std::tuple(false, -1, "", false));
  EXPECT_TRUE(channel.SendSpeakNow("dev", "a"));
  EXPECT_EQ(channel.LastResponse(), "first");
  EXPECT_EQ(result(), std::tuple(true, 200, "first", false));
  // A 204 has no body and is therefore not accepted, yet it is a completed reply: "first" gives
  // way to an empty string.
  EXPECT_FALSE(channel.SendSpeakNow("dev", "a"));
  EXPECT_EQ(channel.LastResponse(), "");
  EXPECT_EQ(result(), std::tuple(false, 204, "", false));
  EXPECT_TRUE(channel.SendSpeakNow("dev", "a"));
  // The exception carries the status line as its message and not the body "missing". Should
  // nothing be thrown, `FAIL` reports it and leaves the test.
  try {
    channel.SendSpeakNow("dev", "a");
    FAIL();
  } catch (const ExchangeError& error) {
    EXPECT_EQ(error.message(), "HTTP/1.1 404 Not Found");
  }
  EXPECT_EQ(channel.LastResponse(), "third");
  EXPECT_EQ(result(), std::tuple(true, 200, "third", false));
}

TEST(DeviceChannel, TheResultSaysWhenTheRedirectLimitEndedTheCommand) {
  // The redirect leads back to the page it came from, so the client would go round forever without
  // a limit. A 307 also keeps the POST, so each round sends the same command.
  const testing::FakeExchange redirect{
      testing::FakeExchange::Read::Request,
      FakeDevice::reply("HTTP/1.1 307 Temporary Redirect", "", {"Location: /"})};
  // One connection serves the fifteen exchanges, since a redirect to the same server goes out on
  // the connection already open.
  FakeDevice device({testing::FakeConnection{std::vector<testing::FakeExchange>(15, redirect)}});
  TPaCmdDevice channel;
  // Reaching the limit is no exception. The command returns false and the result keeps the last
  // redirect's status, so the flag is what tells this end from another refused reply such as a
  // 204.
  EXPECT_FALSE(channel.SendSpeakNow(device.address(), "a"));
  EXPECT_TRUE(channel.LastResult().stoppedAtRedirectLimit);
  EXPECT_EQ(channel.LastResult().status, 307);
  EXPECT_EQ(channel.LastResult().body, "");
}

// Runs out of time at once, where it is told to: connecting, sending, or waiting for the reply.
class TimingOutConnector : public net::Connector {
 public:
  // Reset: the connection breaks before the system takes a byte of the request, and says so.
  enum class Where { Connect, Send, Reset, Receive };
  explicit TimingOutConnector(Where where) : where_(where) {}
  // The deadline is ignored and the time-out is thrown at once, so rows with limits of 20 and 30
  // seconds finish without waiting.
  std::unique_ptr<net::Connection> connect(const net::Endpoint&, net::Deadline) override {
    if (where_ == Where::Connect) throw net::SocketError::timedOut();
    return std::make_unique<Stuck>(where_);
  }

 private:
  // Acts out the failures that need an open connection; `Where::Connect` has thrown before one of
  // these is made.
  class Stuck : public net::Connection {
   public:
    explicit Stuck(Where where) : where_(where) {}
    void send(std::string_view, net::Deadline) override {
      if (where_ == Where::Send) throw net::SocketError::timedOut();
      // Code and text are given directly, so this row does not depend on how the platform numbers
      // a reset.
      if (where_ == Where::Reset) throw net::SocketError(10054, "Connection reset by peer.");
    }
    // Zero is proof that nothing left, so the failure can report the request as not sent. An empty
    // value means "unknown" and must count as possibly sent, which is why the Send row expects
    // true.
    std::optional<std::uint64_t> bytesSent() const override {
      if (where_ == Where::Reset) return 0;
      return std::nullopt;  // the others cannot tell
    }
    // With `Where::Receive` the send before this has succeeded and no byte of a reply has come, so
    // the failure falls into the AwaitReply phase.
    std::size_t receive(char*, std::size_t, net::Deadline) override {
      throw net::SocketError::timedOut();
    }

   private:
    Where where_;
  };
  Where where_;
};

// Each row brings about one failure and checks the three facts kept about it. The first byte of a
// reply moves the phase on: a device silent after the request fails in AwaitReply, one silent
// after "HTTP/1.1 2" fails in ReadReply.
TEST(DeviceChannel, AFailureSaysHowFarTheExchangeCameAndWhichLimitRanOut) {
  using http::ExchangePhase;
  using http::ExpiredLimit;
  using namespace std::chrono_literals;
  using testing::FakeConnection;
  using testing::FakeExchange;
  struct Case {
    std::string name;
    std::vector<FakeConnection> script;  // none: the connection is refused
    ExchangePhase phase;
    ExpiredLimit expired;
    bool requestSent;  // a byte of the request may have left
    // A row that has to wait for real shortens the limit it is about and leaves the other far
    // longer, so that the wrong one cannot run out first: 300ms of silence against 30s for the
    // command, or 1s for the command against 20s of silence.
    std::chrono::milliseconds silence = 20s;
    std::chrono::milliseconds command = 30s;
    // Left empty, the channel connects for real, to the fake device's loopback address.
    std::shared_ptr<net::Connector> connector = {};
  };
  // The reply has begun but is not complete after 1s. Its bytes keep coming, so the silence limit
  // is not touched and the command limit must end it.
  const FakeExchange slowReply{FakeExchange::Read::Request, okReply("slow"), 100ms, 1};
  const Case cases[] = {
      {"refused", {}, ExchangePhase::Connect, ExpiredLimit::None, false},
      {"no connection in time", {}, ExchangePhase::Connect, ExpiredLimit::Connect, false, 20s, 30s,
       std::make_shared<TimingOutConnector>(TimingOutConnector::Where::Connect)},
      {"a request that cannot go out in time", {}, ExchangePhase::Send, ExpiredLimit::Command,
       true, 20s, 30s, std::make_shared<TimingOutConnector>(TimingOutConnector::Where::Send)},
      {"a connection broken before a byte went", {}, ExchangePhase::Send, ExpiredLimit::None,
       false, 20s, 30s, std::make_shared<TimingOutConnector>(TimingOutConnector::Where::Reset)},
      {"no reply in time", {}, ExchangePhase::AwaitReply, ExpiredLimit::Silence, true, 20s, 30s,
       std::make_shared<TimingOutConnector>(TimingOutConnector::Where::Receive)},
      {"closed without a word", {FakeConnection{{FakeExchange{FakeExchange::Read::Request, ""}}}},
       ExchangePhase::AwaitReply, ExpiredLimit::None, true},
      {"silent after the request",
       {FakeConnection{{FakeExchange{FakeExchange::Read::Request, ""}}, FakeConnection::End::Stall}},
       ExchangePhase::AwaitReply, ExpiredLimit::Silence, true, 300ms},
      {"silent in the middle of the reply",
       {FakeConnection{{FakeExchange{FakeExchange::Read::Request, "HTTP/1.1 2"}},
                       FakeConnection::End::Stall}},
       ExchangePhase::ReadReply, ExpiredLimit::Silence, true, 300ms},
      {"a reply slower than the whole command may take", {FakeConnection{{slowReply}}},
       ExchangePhase::ReadReply, ExpiredLimit::Command, true, 20s, 1s},
      {"an error status", {FakeConnection{{FakeExchange{FakeExchange::Read::Request,
                                                       FakeDevice::reply("HTTP/1.1 404 No", "")}}}},
       ExchangePhase::ReadReply, ExpiredLimit::None, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevice device(c.script);
    std::string address = device.address();
    // Nothing may listen at the address for a connection to be refused. The inner device reserves
    // a port and gives it up at the end of the block, while `device` above is still alive. Rows
    // with a `TimingOutConnector` pass through here too, but their connector ignores the address.
    if (c.script.empty()) {
      FakeDevice closed({});
      address = closed.address();
    }
    http::HttpSettings settings;
    settings.idleTimeout = c.silence;
    settings.commandTimeout = c.command;
    TPaCmdDevice channel(c.connector, settings);
    const std::string failure =
        testing::failureOf([&] { channel.SendSpeakNow(address, "x"); });
    // Without this check a command that succeeded would be compared with whatever `LastFailure`
    // holds.
    EXPECT_NE(failure, "(no failure)");
    SCOPED_TRACE(failure);
    EXPECT_EQ(channel.LastFailure().phase, c.phase);
    EXPECT_EQ(channel.LastFailure().expired, c.expired);
    EXPECT_EQ(channel.LastFailure().requestSent, c.requestSent);
  }
}

// The first connection answers a redirect and stays open, then fails the next receive on it with
// `failure`; any later connection answers "200 OK". Counts the connections opened.
class RedirectThenFailingConnector : public net::Connector {
 public:
  // The callable has to throw. If it returned, `receive` would carry on and hand out the redirect
  // a second time.
  explicit RedirectThenFailingConnector(std::function<void()> failure)
      : failure_(std::move(failure)) {}
  std::unique_ptr<net::Connection> connect(const net::Endpoint&, net::Deadline) override {
    // Counted before the comparison below, so the first connection sees 1 and becomes the
    // redirecting one.
    ++connections;
    return std::make_unique<Kept>(*this, connections == 1);
  }
  int connections = 0;

 private:
  class Kept : public net::Connection {
   public:
    // The connection keeps a reference to its connector, so the connector must outlive it. The
    // test's own shared pointer, declared before the channel, sees to that.
    Kept(RedirectThenFailingConnector& owner, bool first) : owner_(owner), first_(first) {}
    // Sending succeeds on a dead connection as well, so the loss shows up at the next receive,
    // after the redirected request has gone out.
    void send(std::string_view, net::Deadline) override {}
    std::size_t receive(char* buffer, std::size_t capacity, net::Deadline deadline) override {
      // A look at what has arrived, before the connection is used again: nothing has.
      if (replied_ && deadline <= net::Clock::now()) throw net::SocketError::timedOut();
      // A receive with time left is the wait for the answer to the redirected request, and this is
      // where the row's failure strikes.
      if (replied_) owner_.failure_();
      replied_ = true;
      const std::string reply =
          first_ ? FakeDevice::reply("HTTP/1.1 307 Temporary Redirect", "", {"Location: /again"})
                 : okReply();
      // The next call does not resume the reply, so anything beyond `capacity` would be lost; the
      // canned replies must fit into one read.
      const std::size_t n = std::min(capacity, reply.size());
      reply.copy(buffer, n);
      return n;
    }

   private:
    RedirectThenFailingConnector& owner_;
    bool first_;
    bool replied_ = false;
  };
  std::function<void()> failure_;
};

// Whether the POST goes out again on a new connection is decided by what failed, never by how its
// message reads: the reader's finding that the device closed does, an error that merely shares
// its words does not.
TEST(DeviceChannel, OnlyALostConnectionSendsTheRequestAgainWhateverTheMessageSays) {
  struct Case {
    std::string name;
    std::function<void()> failure;
    // Two means the request went out again on a second connection, one means the failure ended the
    // command.
    int connections;
  };
  const Case cases[] = {
      {"the device closed", [] { throw http::ConnectionClosedError(); }, 2},
      {"a reset", [] { throw net::SocketError::fromNative(testing::nativeError(ECONNRESET, 10054)); },
       2},
      {"a time-out", [] { throw net::SocketError::timedOut(); }, 1},
      {"another failure in the same words",
       [] { throw ExchangeError(http::kConnectionClosedGracefully); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto connector = std::make_shared<RedirectThenFailingConnector>(c.failure);
    TPaCmdDevice channel(connector);
    // The rows that reconnect succeed and the others throw. `failureOf` absorbs both outcomes, and
    // the connection count is the evidence.
    testing::failureOf([&] { channel.SendSpeakNow("dev", "x"); });
    EXPECT_EQ(connector->connections, c.connections);
  }
}

}  // namespace
}  // namespace pa::device
