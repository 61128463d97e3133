#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "net/TcpConnector.h"
#include "pacmd/PacmdApp.h"
#include "support/ExpectedRequest.h"
#include "support/FakeDevice.h"
#include "support/RecordingConnector.h"
#include "support/TestPlatform.h"

namespace pa::pacmd {
namespace {

using testing::FakeConnection;
using testing::FakeDevice;
using testing::FakeExchange;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(const std::vector<std::string>& args, std::shared_ptr<net::Connector> connector = {}) {
  std::ostringstream out, err;
  PacmdContext context;
  context.connector = std::move(connector);
  const ExitStatus status = runPacmd(args, out, err, context);
  return {exitCode(status), out.str(), err.str()};
}

FakeDevice deviceAnswering(const std::string& reply) {
  return FakeDevice({FakeConnection{{FakeExchange{FakeExchange::Read::Request, reply}}}});
}

// Runs the real pacmd executable, as a script would.
Outcome runProcess(const std::vector<std::string>& args) {
  const testing::ProcessOutcome outcome = testing::runProgram(PACMD_EXECUTABLE, args);
  return {outcome.status, outcome.out, outcome.err};
}

TEST(Pacmd, SpeakJoinsTheWordsAndReportsSuccess) {
  FakeDevice device = deviceAnswering(FakeDevice::reply("HTTP/1.1 200 OK", "OK"));
  const Outcome result =
      run({"speak", "--host", device.address(), "hello", "caf\xC3\xA9", "--", "-x"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Command sent\n");
  EXPECT_EQ(result.err, "");
  const std::string received = device.received(0);
  EXPECT_EQ(received.substr(received.find("\r\n\r\n") + 4), "speaknow=hello caf\xE9 -x");
}

TEST(Pacmd, SettingsSendsPhoneAndDelay) {
  FakeDevice device = deviceAnswering(FakeDevice::reply("HTTP/1.1 200 OK", "OK"));
  const Outcome result =
      run({"settings", "--delay", "-3", "--host", device.address(), "--phone", "0123"});
  EXPECT_EQ(result.status, 0);
  const std::string received = device.received(0);
  EXPECT_EQ(received.substr(0, 27), "POST /config.htm HTTP/1.1\r\n");
  EXPECT_EQ(received.substr(received.find("\r\n\r\n") + 4), "phone=0123&delay=-3");
}

TEST(Pacmd, TheDefaultAddressIsTheWindows) {
  auto connector = std::make_shared<testing::RecordingConnector>(
      std::vector<std::string>{FakeDevice::reply("HTTP/1.1 200 OK", "OK")});
  EXPECT_EQ(run({"speak", "hi"}, connector).status, 0);
  ASSERT_EQ(connector->records.size(), 1u);
  EXPECT_EQ(connector->records[0].host, "192.168.100.120");
  EXPECT_EQ(connector->records[0].port, 80);
}

TEST(Pacmd, RefusalsAndFailuresHaveTheirOwnExitStatus) {
  struct Case {
    std::string reply;
    int status;
    std::string err;
    int times = 1;  // requests on one connection that get this reply
  };
  const Case cases[] = {
      {FakeDevice::reply("HTTP/1.1 200 OK", ""), 1, "Command failed: \n"},
      {FakeDevice::reply("HTTP/1.1 200 OK", "busy \xE9"), 0, ""},
      {FakeDevice::reply("HTTP/1.1 404 Not Found", "x"), 2, "HTTP/1.1 404 Not Found\n"},
      {"", 2, "Connection Closed Gracefully.\n"},
      // The redirect limit ends the command without the device's answer: say so.
      {FakeDevice::reply("HTTP/1.1 307 Temporary Redirect", "", {"Location: /"}), 1,
       "Command failed: too many redirects (15 in a row)\n", 15},
      // A status line that would not read as an answer gets a word of context.
      {"\r\n\r\n", 2, "The device answered with an empty status line.\n"},
      {"OK\r\n\r\n", 2, "The device answered with a status line that is not HTTP: OK\n"},
      // What the device sends reaches the terminal with its controls made visible: a bare CR
      // cannot put "Command sent" over the failure, escape and OSC sequences cannot retitle or
      // clear the terminal, and the bytes that decode to C1 controls are escaped too.
      {"HTTP/1.1 503 Busy\rCommand sent\r\n\r\n", 2, "HTTP/1.1 503 Busy\\x0dCommand sent\n"},
      {"HTTP/1.1 500 \x1b]0;owned\x07\x1b[2J\x1b]52;c;cm0gLXJm\x07\r\n\r\n", 2,
       "HTTP/1.1 500 \\x1b]0;owned\\x07\\x1b[2J\\x1b]52;c;cm0gLXJm\\x07\n"},
      {"HTTP/1.1 500 \x81\x8d\x8f\x90\x9d\x7f\x01 \x80\xe9\tend\r\n\r\n", 2,
       "HTTP/1.1 500 \\x81\\x8d\\x8f\\x90\\x9d\\x7f\\x01 \xE2\x82\xAC\xC3\xA9\tend\n"},
      {"OK\x1b[2J\r\n\r\n", 2,
       "The device answered with a status line that is not HTTP: OK\\x1b[2J\n"},
  };
  for (const Case& c : cases) {
    FakeDevice device({FakeConnection{
        std::vector<FakeExchange>(c.times, FakeExchange{FakeExchange::Read::Request, c.reply})}});
    const Outcome result = run({"speak", "--host", device.address(), "x"});
    EXPECT_EQ(result.status, c.status) << c.reply;
    EXPECT_EQ(result.err, c.err) << c.reply;
  }
  FakeDevice device = deviceAnswering(FakeDevice::reply("HTTP/1.1 299 Odd", ""));
  EXPECT_EQ(run({"speak", "--host", device.address(), "x"}).err, "Command failed: \n");
}

TEST(Pacmd, BadUsageSaysWhatIsWrongAndShowsTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
  };
  const Case cases[] = {
      {{}, "A command (speak or settings) is required"},
      {{"frob"}, "frob: not a command (speak or settings)"},
      {{"--host", "h"}, "A subcommand is required"},
      {{"speak", "--bogus"}, "The following argument was not expected: --bogus"},
      {{"speak", "--host"}, "--host: 1 required ADDR missing"},
      {{"speak", "--timeout", "0", "x"}, "--timeout: Value 0 not in range 1 to 86400"},
      {{"settings", "--phone", "1"}, "--delay is required"},
      {{"settings", "--phone", "1", "--delay", "x"}, "--delay: not an integer"},
      {{"settings", "--phone", "1", "--delay", "99999999999"}, "--delay: out of range"},
      {{"settings", "--phone", "1", "--delay", "2", "extra"},
       "The following argument was not expected: extra"},
      {{"settings", "--phone", "1", "--delay", "2", "--", "extra"},
       "The following argument was not expected: extra"},
      {{"speak", "--parallel", "0", "x"}, "--parallel: Value 0 not in range 1 to 100000"},
      {{"speak", "--hosts", "/nonexistent/hosts.txt", "x"},
       "--hosts: cannot read /nonexistent/hosts.txt"},
  };
  for (const Case& c : cases) {
    const Outcome result = run(c.args);
    EXPECT_EQ(result.status, 64) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), c.firstLine + "\n");
    EXPECT_NE(result.err.find("\nUsage: pacmd speak [OPTIONS] TEXT...\n"), std::string::npos)
        << result.err;
  }
  EXPECT_EQ(run({"--help"}).out.rfind("Usage: pacmd", 0), 0u);
  // The help is whole after a command too, with the options of both commands.
  const std::string help = run({"speak", "--help"}).out;
  for (const char* option : {"--host ", "--hosts ", "--timeout ", "--parallel ", "--json ", "-v,",
                             "--phone ", "--delay "}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(run({"--version"}).out, "pacmd 1.0.0\n");
}

TEST(Pacmd, VerboseShowsTheWireAndMasksRealCredentials) {
  FakeDevice device = deviceAnswering(FakeDevice::reply("HTTP/1.1 200 OK", "fine"));
  const Outcome result = run({"speak", "-v", "--host", device.address(), "hi"});
  EXPECT_NE(result.err.find("> POST / HTTP/1.1\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("> Authorization: Basic Og==\n> \n> speaknow=hi\n"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("< HTTP/1.1 200 OK\n< Content-Length: 4\n< \n< fine\n"),
            std::string::npos)
      << result.err;

  FakeDevice hostile = deviceAnswering(FakeDevice::reply("HTTP/1.1 200 OK",
                                                         "\x1b]0;owned\x07"
                                                         "fine\rCommand failed",
                                                         {"X-Evil: \x1b[2J\x9d"}));
  const Outcome escaped = run({"speak", "-v", "--host", hostile.address(), "hi"});
  EXPECT_NE(escaped.err.find("< X-Evil: \\x1b[2J\\x9d\n< Content-Length: 29\n< \n"
                             "< \\x1b]0;owned\\x07fine\\x0dCommand failed\n"),
            std::string::npos)
      << escaped.err;
  EXPECT_EQ(escaped.err.find('\x1b'), std::string::npos);

  FakeDevice secured = deviceAnswering(FakeDevice::reply("HTTP/1.1 200 OK", "fine"));
  const Outcome masked = run({"speak", "-v", "--host", "admin:secret@" + secured.address(), "hi"});
  EXPECT_NE(masked.err.find("> Authorization: ********\n"), std::string::npos) << masked.err;
  EXPECT_EQ(masked.err.find("YWRtaW46c2VjcmV0"), std::string::npos);

  // A scheme other than "http://" would put the password into the request line: nothing is sent
  // and nothing of it is printed.
  for (const char* host : {"https://admin:secret@dev", "HTTP://admin:secret@dev"}) {
    auto connector = std::make_shared<testing::RecordingConnector>();
    const Outcome refused = run({"speak", "-v", "--host", host, "hi"}, connector);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "The device address names an unsupported protocol.\n");
    EXPECT_TRUE(connector->records.empty());
  }
}

TEST(Pacmd, TimeoutCapsTheWaitForASilentDevice) {
  FakeDevice device({FakeConnection{{}, FakeConnection::End::Stall}});
  const Outcome result = run({"speak", "--timeout", "1", "--host", device.address(), "x"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "Socket Error # 10060\r\nConnection timed out.\n");
}

// A name server that never answers: the lookup gives up only after 3 s.
class SilentNameServer : public net::NameService {
 public:
  std::optional<std::array<std::uint8_t, 4>> lookupIPv4(const std::string&) override {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return std::nullopt;
  }
};

TEST(Pacmd, TimeoutBoundsANameLookupToo) {
  const Outcome result =
      run({"speak", "--timeout", "1", "--host", "pa.lan", "x"},
          std::make_shared<net::TcpConnector>(std::make_shared<SilentNameServer>()));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "Socket Error # 10060\r\nConnection timed out.\n");
}

// Answers at once and remembers how far off each deadline it was given lay: the time limits
// pacmd runs with, without waiting for any of them.
class DeadlineRecorder : public net::Connector {
 public:
  std::unique_ptr<net::Connection> connect(const std::string&, bool, std::uint16_t,
                                           net::Deadline deadline) override {
    connectLimit = secondsUntil(deadline);
    return std::make_unique<Answering>(*this);
  }
  long connectLimit = -1;
  long receiveLimit = -1;

 private:
  static long secondsUntil(net::Deadline deadline) {
    return std::chrono::round<std::chrono::seconds>(deadline - net::Clock::now()).count();
  }
  class Answering : public net::Connection {
   public:
    explicit Answering(DeadlineRecorder& owner) : owner_(owner) {}
    void send(std::string_view, net::Deadline) override {}
    std::size_t receive(char* buffer, std::size_t capacity, net::Deadline deadline) override {
      owner_.receiveLimit = secondsUntil(deadline);
      const std::string reply = FakeDevice::reply("HTTP/1.1 200 OK", "OK");
      const std::size_t n = std::min(capacity, reply.size() - position_);
      reply.copy(buffer, n, position_);
      position_ += n;
      return n;
    }

   private:
    DeadlineRecorder& owner_;
    std::size_t position_ = 0;
  };
};

TEST(Pacmd, TimeoutSetsTheSilenceAndWholeCommandLimitsEitherWay) {
  struct Case {
    std::vector<std::string> timeout;
    long connect;
    long silence;  // the wait for reply bytes: the shorter of the silence and whole-command limits
  };
  const Case cases[] = {
      {{}, 5, 15},
      {{"--timeout", "2"}, 2, 2},
      {{"--timeout", "30"}, 5, 30},  // a device that speaks a long text before it answers
      {{"--timeout", "600"}, 5, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout.empty() ? "default" : c.timeout[1]);
    auto connector = std::make_shared<DeadlineRecorder>();
    std::vector<std::string> args = {"speak", "--host", "192.168.100.120"};
    args.insert(args.end(), c.timeout.begin(), c.timeout.end());
    args.push_back("a long text");
    EXPECT_EQ(run(args, connector).status, 0);
    EXPECT_EQ(connector->connectLimit, c.connect);
    EXPECT_EQ(connector->receiveLimit, c.silence);
  }
}

TEST(PacmdProcess, WorksEndToEndAndReportsARefusedConnection) {
  // Exactly the bytes written: a line ends in LF, and the CR LF inside a socket message stays one.
  FakeDevice device = deviceAnswering(FakeDevice::reply("HTTP/1.1 200 OK", "OK"));
  const Outcome sent = runProcess({"speak", "--host", device.address(), "hello", "there"});
  EXPECT_EQ(sent.status, 0);
  EXPECT_EQ(sent.out, "Command sent\n");
  EXPECT_NE(device.received(0).find("\r\n\r\nspeaknow=hello there"), std::string::npos);

  std::uint16_t closedPort;
  {
    FakeDevice probe({});
    closedPort = probe.port();
  }
  const Outcome refused =
      runProcess({"speak", "--host", "127.0.0.1:" + std::to_string(closedPort), "x"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "Socket Error # 10061\r\nConnection refused.\n");
}

TEST(PacmdProcess, SendsTheCommandsOfTheWorkedExamplesByteForByte) {
  FakeDevice device({FakeConnection{{FakeExchange{FakeExchange::Read::Request,
                                                  FakeDevice::reply("HTTP/1.1 200 OK", "OK")}}},
                     FakeConnection{{FakeExchange{FakeExchange::Read::Request,
                                                  FakeDevice::reply("HTTP/1.1 200 OK", "OK")}}}});
  const std::string host = device.address();
  EXPECT_EQ(runProcess({"settings", "--host", host, "--phone", "123", "--delay", "5"}).status, 0);
  EXPECT_EQ(runProcess({"speak", "--host", host, "hello"}).status, 0);
  EXPECT_EQ(device.receivedWhenDone(0),
            testing::expectedRequest("POST", "/config.htm", host, "http://" + host + "/config.htm",
                                     "phone=123&delay=5"));
  EXPECT_EQ(device.receivedWhenDone(1),
            testing::expectedRequest("POST", "/", host, "http://" + host + "/", "speaknow=hello"));
}

TEST(PacmdProcess, ArgumentsKeepTheirCharactersOnTheWayToTheDevice) {
  // Typed as UTF-8 (or, on Windows, as the wide command line); the device gets Windows-1252.
  FakeDevice device = deviceAnswering(FakeDevice::reply("HTTP/1.1 200 OK", "OK"));
  const Outcome sent = runProcess({"speak", "--host", device.address(), "caf\xC3\xA9",
                                   "\xE2\x82\xAC"
                                   "5"});
  EXPECT_EQ(sent.status, 0) << sent.err;
  const std::string received = device.receivedWhenDone(0);
  EXPECT_EQ(received.substr(received.find("\r\n\r\n") + 4),
            "speaknow=caf\xE9 \x80"
            "5");
}

}  // namespace
}  // namespace pa::pacmd
