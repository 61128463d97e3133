#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "net/SocketError.h"
#include "net/TcpConnector.h"
#include "pacmd/PacmdApp.h"
#include "support/ExpectedRequest.h"
#include "support/FakeDevice.h"
#include "support/Gate.h"
#include "support/PacmdRun.h"
#include "support/RecordingConnector.h"
#include "support/TestPlatform.h"

namespace pa::pacmd {
namespace {

using testing::FakeConnection;
using testing::FakeDevice;
using testing::FakeExchange;
using testing::linesOf;
using testing::okReply;
using namespace std::chrono_literals;

using Outcome = testing::PacmdOutcome;

Outcome run(const std::vector<std::string>& args, std::shared_ptr<net::Connector> connector = {},
            const std::string& input = "") {
  PacmdContext context;
  context.connector = std::move(connector);
  return testing::runPacmdWith(args, context, input);
}

// The body of the one request a device received.
std::string bodyReceived(FakeDevice& device) {
  const std::string received = device.received(0);
  return received.substr(received.find("\r\n\r\n") + 4);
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
  FakeDevice device = deviceAnswering(okReply());
  const Outcome result =
      run({"speak", "--host", device.address(), "hello", "caf\xC3\xA9", "--", "-x"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Command sent\n");
  EXPECT_EQ(result.err, "");
  const std::string received = device.received(0);
  EXPECT_EQ(received.substr(received.find("\r\n\r\n") + 4), "speaknow=hello caf\xE9 -x");
}

TEST(Pacmd, SettingsSendsPhoneAndDelay) {
  FakeDevice device = deviceAnswering(okReply());
  const Outcome result =
      run({"settings", "--delay", "-3", "--host", device.address(), "--phone", "0123"});
  EXPECT_EQ(result.status, 0);
  const std::string received = device.received(0);
  EXPECT_EQ(received.substr(0, 27), "POST /config.htm HTTP/1.1\r\n");
  EXPECT_EQ(received.substr(received.find("\r\n\r\n") + 4), "phone=0123&delay=-3");
}

TEST(Pacmd, TheDefaultAddressIsTheWindows) {
  auto connector =
      std::make_shared<testing::RecordingConnector>(std::vector<std::string>{okReply()});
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
      {okReply(""), 1, "Command failed: \n"},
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
      {{"frob"}, "frob: not a command (speak, settings, check, groups or messages)"},
      {{"--host", "h"}, "A subcommand is required"},
      {{"speak", "--bogus"}, "The following argument was not expected: --bogus"},
      {{"speak", "--host"}, "--host: 1 required ADDR missing"},
      {{"speak", "--timeout", "0", "x"},
       "--timeout: expected a whole number of seconds from 1 to 86400, not \"0\""},
      {{"speak", "--timeout", "abc", "x"},
       "--timeout: expected a whole number of seconds from 1 to 86400, not \"abc\""},
      {{"speak", "--timeout", "1.5", "x"},
       "--timeout: expected a whole number of seconds from 1 to 86400, not \"1.5\""},
      {{"settings", "--phone", "1"}, "--delay is required"},
      {{"settings", "--phone", "1", "--delay", "x"}, "--delay: not an integer"},
      {{"settings", "--phone", "1", "--delay", "99999999999"}, "--delay: out of range"},
      {{"settings", "--phone", "1", "--delay", "2", "extra"},
       "The following argument was not expected: extra"},
      {{"settings", "--phone", "1", "--delay", "2", "--", "extra"},
       "The following argument was not expected: extra"},
      {{"speak", "--parallel", "0", "x"},
       "--parallel: expected a whole number from 1 to 100000, not \"0\""},
      {{"speak", "--hosts", "/nonexistent/hosts.txt", "x"},
       "--hosts: cannot read /nonexistent/hosts.txt"},
      {{"speak", "--hosts", ::testing::TempDir(), "x"},
       "--hosts: cannot read " + ::testing::TempDir() + " (a folder, not a file)"},
      // Nothing empty goes out as a command.
      {{"speak"}, "TEXT: nothing to speak"},
      {{"speak", "--host", "h"}, "TEXT: nothing to speak"},
      {{"speak", "--host", "h", ""}, "TEXT: nothing to speak"},
      {{"speak", "--host", "h", " \t", "\r\n"}, "TEXT: nothing to speak but blanks"},
      {{"speak", "--host", "h", "-"}, "TEXT: nothing to speak"},  // standard input is empty
      {{"settings", "--phone", "", "--delay", "1"}, "--phone: no number"},
      {{"settings", "--phone", " ", "--delay", "1"}, "--phone: no number"},
      {{"speak", "--host=", "x"}, "--host: no value after \"=\""},
      {{"settings", "--phone=", "--delay", "1"}, "--phone: no value after \"=\""},
      {{"speak", "--host", "", "x"}, "--host: no address"},
      // Nothing garbled either: what the code page lacks is named, with where it stands.
      {{"speak", "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 "
                 "\xF0\x9F\x94\xA5 caf\xC3\xA9"},
       "TEXT: the device cannot receive U+039A \"\xCE\x9A\" (character 1), U+03B1 \"\xCE\xB1\" "
       "(character 2), U+03BB \"\xCE\xBB\" (character 3), U+03B7 \"\xCE\xB7\" (character 4), "
       "U+03BC \"\xCE\xBC\" (character 5), U+03AD \"\xCE\xAD\" (character 6), U+03C1 "
       "\"\xCF\x81\" (character 7), U+03B1 \"\xCE\xB1\" (character 8), U+1F525 "
       "\"\xF0\x9F\x94\xA5\" (character 10) (it takes Windows-1252; --lossy sends each as "
       "\"?\")"},
      {{"speak", "ok", "\xE9t\xE9", "\xE2\x80\xAE", "\xC2\x81"},
       "TEXT: the device cannot receive byte 0xE9 that is not UTF-8 (character 4), byte 0xE9 "
       "that is not UTF-8 (character 6), U+202E (character 8), U+0081 (character 10) (it takes "
       "Windows-1252; --lossy sends each as \"?\")"},
      {{"speak", "\xD0\x90\xD0\x91\xD0\x92\xD0\x93\xD0\x94\xD0\x95\xD0\x96\xD0\x97\xD0\x98"
                 "\xD0\x99\xD0\x9A\xD0\x9B"},
       "TEXT: the device cannot receive U+0410 \"\xD0\x90\" (character 1), U+0411 \"\xD0\x91\" "
       "(character 2), U+0412 \"\xD0\x92\" (character 3), U+0413 \"\xD0\x93\" (character 4), "
       "U+0414 \"\xD0\x94\" (character 5), U+0415 \"\xD0\x95\" (character 6), U+0416 "
       "\"\xD0\x96\" (character 7), U+0417 \"\xD0\x97\" (character 8), U+0418 \"\xD0\x98\" "
       "(character 9), U+0419 \"\xD0\x99\" (character 10) and 2 more (it takes Windows-1252; "
       "--lossy sends each as \"?\")"},
      {{"settings", "--phone", "\xEF\xBC\x95\xEF\xBC\x95", "--delay", "1"},
       "--phone: the device cannot receive U+FF15 \"\xEF\xBC\x95\" (character 1), U+FF15 "
       "\"\xEF\xBC\x95\" (character 2) (it takes Windows-1252; --lossy sends each as \"?\")"},
      {{"speak", "--hosts", "-", "-"},
       "TEXT -: standard input is read once, and --hosts - reads it"},
  };
  for (const Case& c : cases) {
    auto connector = std::make_shared<testing::RecordingConnector>();
    const Outcome result = run(c.args, connector);
    EXPECT_EQ(result.status, 64) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), c.firstLine + "\n");
    EXPECT_NE(result.err.find("\nUsage: pacmd speak [OPTIONS] TEXT...\n"), std::string::npos)
        << result.err;
    EXPECT_TRUE(connector->records.empty()) << ::testing::PrintToString(c.args);
  }
  EXPECT_EQ(run({"--help"}).out.rfind("Usage: pacmd", 0), 0u);
  // The whole help lists the options of both commands; a command's help its own and the shared
  // ones.
  const std::string help = run({"--help"}).out;
  for (const char* option : {"--host ", "--hosts ", "--timeout ", "--parallel ", "--json ", "-v,",
                             "-q,", "--lossy ", "--log ", "--group ", "-y,", "--phone ",
                             "--delay "}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  const std::string speakHelp = run({"speak", "--help"}).out;
  EXPECT_EQ(speakHelp.rfind("Usage: pacmd speak [OPTIONS] TEXT...\n", 0), 0u) << speakHelp;
  for (const char* option : {"TEXT ", "--host ", "--hosts ", "--timeout ", "--lossy ", "--log "}) {
    EXPECT_NE(speakHelp.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(speakHelp.find("--phone"), std::string::npos) << speakHelp;
  const std::string settingsHelp = run({"settings", "--help"}).out;
  EXPECT_EQ(settingsHelp.rfind("Usage: pacmd settings [OPTIONS] --phone NUMBER --delay N\n", 0), 0u)
      << settingsHelp;
  for (const char* option : {"--phone ", "--delay ", "--host ", "--json "}) {
    EXPECT_NE(settingsHelp.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(settingsHelp.find("TEXT"), std::string::npos) << settingsHelp;
  EXPECT_EQ(run({"--version"}).out, "pacmd 1.0.0\nLicence: Apache-2.0\n");
}

TEST(Pacmd, LossySendsWhatTheCodePageLacksAsQuestionMarks) {
  FakeDevice device = deviceAnswering(okReply());
  const Outcome result = run({"speak", "--lossy", "--host", device.address(),
                              "\xCE\x9A\xCE\xB1 \xF0\x9F\x94\xA5 caf\xC3\xA9"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Command sent\n");
  EXPECT_EQ(bodyReceived(device), "speaknow=?? ? caf\xE9");

  FakeDevice settings = deviceAnswering(okReply());
  EXPECT_EQ(run({"settings", "--lossy", "--host", settings.address(), "--phone",
                 "\xEF\xBC\x95" "5", "--delay", "1"})
                .status,
            0);
  EXPECT_EQ(bodyReceived(settings), "phone=?5&delay=1");
}

TEST(Pacmd, AHyphenAsTheTextReadsStandardInput) {
  FakeDevice device = deviceAnswering(okReply());
  const Outcome result =
      run({"speak", "--host", device.address(), "-"}, {}, "Fire drill\nat ten caf\xC3\xA9\n");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(bodyReceived(device), "speaknow=Fire drill&at ten caf\xE9");

  // After "--" a hyphen is a word like any other.
  FakeDevice literal = deviceAnswering(okReply());
  EXPECT_EQ(run({"speak", "--host", literal.address(), "--", "-"}, {}, "ignored").status, 0);
  EXPECT_EQ(bodyReceived(literal), "speaknow=-");

  const Outcome tooLong = run({"speak", "-"}, {}, std::string(kMaxTextFromInput + 1, 'a'));
  EXPECT_EQ(tooLong.status, 64);
  EXPECT_EQ(tooLong.err.substr(0, tooLong.err.find('\n')),
            "TEXT -: standard input holds more than 65536 bytes");

  // The same limit for a text or a number given on the command line: no command that a device
  // (or the simulator) would turn away as too large.
  auto connector = std::make_shared<testing::RecordingConnector>();
  const Outcome longWords =
      run({"speak", std::string(kMaxText / 2, 'a'), std::string(kMaxText / 2, 'b')}, connector);
  EXPECT_EQ(longWords.status, 64);
  EXPECT_EQ(longWords.err.substr(0, longWords.err.find('\n')), "TEXT: more than 65536 bytes");
  const Outcome longPhone =
      run({"settings", "--phone", std::string(kMaxText + 1, '5'), "--delay", "1"}, connector);
  EXPECT_EQ(longPhone.status, 64);
  EXPECT_EQ(longPhone.err.substr(0, longPhone.err.find('\n')), "--phone: more than 65536 bytes");
  EXPECT_TRUE(connector->records.empty());
}

TEST(Pacmd, QuietPrintsNothingButFailures) {
  FakeDevice device = deviceAnswering(okReply());
  const Outcome sent = run({"speak", "-q", "--host", device.address(), "x"});
  EXPECT_EQ(sent.status, 0);
  EXPECT_EQ(sent.out, "");
  EXPECT_EQ(sent.err, "");

  FakeDevice refusing = deviceAnswering(okReply(""));
  const Outcome refused = run({"speak", "--quiet", "--host", refusing.address(), "x"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Command failed: \n");
}

// A stream whose every write fails, as standard output does on a full disk or a closed pipe.
class FailingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(Pacmd, ResultsThatCannotBeWrittenAreNoSuccess) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // the device's address follows
    int devices;
  };
  const Case cases[] = {
      {"one device", {"speak", "x"}, 1},
      {"a fleet", {"speak", "x"}, 2},
      {"JSON", {"speak", "--json", "x"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevice device({FakeConnection{{FakeExchange{FakeExchange::Read::Request, okReply()}}},
                       FakeConnection{{FakeExchange{FakeExchange::Read::Request, okReply()}}}});
    std::vector<std::string> args = c.args;
    for (int i = 0; i < c.devices; ++i) {
      args.push_back("--host");
      args.push_back(device.address() + "/" + std::to_string(i));
    }
    FailingBuffer failing;
    std::ostream out(&failing);
    std::ostringstream err;
    EXPECT_EQ(runPacmd(args, out, err), ExitStatus::OutputLost);
    EXPECT_EQ(err.str().substr(err.str().find("pacmd:")),
              "pacmd: the results could not be written to standard output\n");
  }
  FailingBuffer failing;
  std::ostream out(&failing);
  std::ostringstream err;
  EXPECT_EQ(runPacmd({"--help"}, out, err), ExitStatus::OutputLost);
  EXPECT_EQ(err.str(), "pacmd: the results could not be written to standard output\n");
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
  EXPECT_EQ(result.err,
            "Socket Error # 10060\r\nConnection timed out.\n"
            "The whole-command limit (1 s) ran out. The request had gone out, so the device may "
            "have taken the command; check before sending it again.\n");
}

// A name server that never answers: the lookup gives up only after 3 s.
class SilentNameServer : public net::NameService {
 public:
  std::optional<net::HostAddress> lookup(const std::string&) override {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return std::nullopt;
  }
};

TEST(Pacmd, TimeoutBoundsANameLookupToo) {
  const Outcome result =
      run({"speak", "--timeout", "1", "--host", "pa.lan", "x"},
          std::make_shared<net::TcpConnector>(std::make_shared<SilentNameServer>()));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "Socket Error # 10060\r\nConnection timed out.\nThe whole-command limit (1 s) ran "
            "out.\n");
}

// Runs out of time at once where the script says: when connecting, or after `answered` bytes of
// the reply (none: while waiting for it). Nothing waits.
class TimingOutConnector : public net::Connector {
 public:
  explicit TimingOutConnector(std::optional<std::string> answered) : answered_(answered) {}
  std::unique_ptr<net::Connection> connect(const net::Endpoint&, net::Deadline) override {
    if (!answered_) throw net::SocketError::timedOut();
    return std::make_unique<Answering>(*answered_);
  }

 private:
  class Answering : public net::Connection {
   public:
    explicit Answering(std::string reply) : reply_(std::move(reply)) {}
    void send(std::string_view, net::Deadline) override {}
    std::size_t receive(char* buffer, std::size_t capacity, net::Deadline) override {
      if (reply_.empty()) throw net::SocketError::timedOut();
      const std::size_t n = reply_.copy(buffer, capacity);
      reply_.erase(0, n);
      return n;
    }

   private:
    std::string reply_;
  };
  std::optional<std::string> answered_;
};

TEST(Pacmd, ATimeOutSaysWhichLimitRanOutAndWhetherTheCommandHadGoneOut) {
  const std::string mayHaveTaken =
      " The request had gone out, so the device may have taken the command; check before sending "
      "it again.";
  struct Case {
    std::string name;
    std::optional<std::string> answered;
    std::string note;  // after the system's message
    const char* phase;
    const char* timeLimit;
  };
  const Case cases[] = {
      {"connecting", std::nullopt,
       "The connect limit (5 s) ran out before the device took the connection.", "connect",
       "connect"},
      {"waiting for the reply", "",
       "The silence limit (15 s) ran out: the device sent nothing for that long." + mayHaveTaken,
       "wait-reply", "silence"},
      {"in the middle of the reply", "HTTP/1.1 200 OK\r\n",
       "The silence limit (15 s) ran out: the device sent nothing for that long." + mayHaveTaken,
       "read-reply", "silence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome one =
        run({"speak", "--host", "192.168.100.120", "x"}, std::make_shared<TimingOutConnector>(c.answered));
    EXPECT_EQ(one.status, 2);
    EXPECT_EQ(one.err, "Socket Error # 10060\r\nConnection timed out.\n" + c.note + "\n");

    const Outcome json = run({"speak", "--json", "--host", "192.168.100.120", "x"},
                             std::make_shared<TimingOutConnector>(c.answered));
    const nlohmann::json result = nlohmann::json::parse(json.out).at(0);
    EXPECT_EQ(result["message"], "Socket Error # 10060\r\nConnection timed out.\n" + c.note);
    EXPECT_EQ(result["phase"], c.phase);
    EXPECT_EQ(result["timeLimit"], c.timeLimit);
  }
}

TEST(Pacmd, JsonGivesThePhaseOfEveryFailureAndNoneForAnAnswer) {
  struct Case {
    std::string reply;  // empty: nobody listens
    nlohmann::json phase;
  };
  const Case cases[] = {
      {okReply(), nullptr},
      {okReply(""), nullptr},
      {FakeDevice::reply("HTTP/1.1 404 Not Found", "x"), "read-reply"},
      {"HTTP/1.1 200 OK\r\n", "read-reply"},  // closed after the status line
      {"", "connect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    std::optional<FakeDevice> device;
    std::string address;
    if (c.reply.empty()) {
      FakeDevice probe({});
      address = probe.address();
    } else {
      device.emplace(std::vector<FakeConnection>{
          FakeConnection{{FakeExchange{FakeExchange::Read::Request, c.reply}}}});
      address = device->address();
    }
    const Outcome result = run({"speak", "--json", "--host", address, "x"});
    const nlohmann::json json = nlohmann::json::parse(result.out).at(0);
    EXPECT_EQ(json["phase"], c.phase);
    EXPECT_EQ(json["timeLimit"], nullptr);
  }
}

// Answers at once and remembers how far off each deadline it was given lay: the time limits
// pacmd runs with, without waiting for any of them.
class DeadlineRecorder : public net::Connector {
 public:
  std::unique_ptr<net::Connection> connect(const net::Endpoint&, net::Deadline deadline) override {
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
      const std::string reply = okReply();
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
  FakeDevice device = deviceAnswering(okReply());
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
  FakeDevice device({FakeConnection{{FakeExchange{FakeExchange::Read::Request, okReply()}}},
                     FakeConnection{{FakeExchange{FakeExchange::Read::Request, okReply()}}}});
  const std::string host = device.address();
  EXPECT_EQ(runProcess({"settings", "--host", host, "--phone", "123", "--delay", "5"}).status, 0);
  EXPECT_EQ(runProcess({"speak", "--host", host, "hello"}).status, 0);
  EXPECT_EQ(device.receivedWhenDone(0),
            testing::expectedRequest("POST", "/config.htm", host, "http://" + host + "/config.htm",
                                     "phone=123&delay=5"));
  EXPECT_EQ(device.receivedWhenDone(1),
            testing::expectedRequest("POST", "/", host, "http://" + host + "/", "speaknow=hello"));
}

TEST(Pacmd, AnAddressEndingInASlashGetsNoSecondOneBeforeThePage) {
  // Copied from a browser's address bar.
  FakeDevice device({FakeConnection{{FakeExchange{FakeExchange::Read::Request, okReply()}}},
                     FakeConnection{{FakeExchange{FakeExchange::Read::Request, okReply()}}}});
  const std::string host = device.address();
  EXPECT_EQ(run({"speak", "--host", "http://" + host + "/", "hello"}).status, 0);
  EXPECT_EQ(run({"settings", "--host", host + "/", "--phone", "1", "--delay", "2"}).status, 0);
  EXPECT_EQ(device.receivedWhenDone(0),
            testing::expectedRequest("POST", "/", host, "http://" + host + "/", "speaknow=hello"));
  EXPECT_EQ(device.receivedWhenDone(1),
            testing::expectedRequest("POST", "/config.htm", host, "http://" + host + "/config.htm",
                                     "phone=1&delay=2"));
}

TEST(PacmdProcess, ArgumentsKeepTheirCharactersOnTheWayToTheDevice) {
  // Typed as UTF-8 (or, on Windows, as the wide command line); the device gets Windows-1252.
  FakeDevice device = deviceAnswering(okReply());
  const Outcome sent = runProcess({"speak", "--host", device.address(), "caf\xC3\xA9",
                                   "\xE2\x82\xAC"
                                   "5"});
  EXPECT_EQ(sent.status, 0) << sent.err;
  const std::string received = device.receivedWhenDone(0);
  EXPECT_EQ(received.substr(received.find("\r\n\r\n") + 4),
            "speaknow=caf\xE9 \x80"
            "5");
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A log file of the test's own, empty.
std::string freshLog(const std::string& name) {
  const std::string path = ::testing::TempDir() + "pacmd_log_" + name + ".jsonl";
  std::remove(path.c_str());
  return path;
}

// pacmd as a user named "operator" runs it on the machine "desk-7", with these variables set.
Outcome runLogged(const std::vector<std::string>& args,
                  std::map<std::string, std::string> variables = {},
                  std::shared_ptr<net::Connector> connector = {}) {
  PacmdContext context;
  context.connector = std::move(connector);
  context.environment = [variables](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
  context.user = [] { return std::string("operator"); };
  context.machine = [] { return std::string("desk-7"); };
  return testing::runPacmdWith(args, context);
}

std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST(PacmdLog, AppendsOneJsonLinePerDeviceAfterWhatTheFileHeld) {
  const std::string log = freshLog("append");
  std::ofstream(log, std::ios::binary) << "an earlier line\n";
  FakeDevice device({FakeConnection{{FakeExchange{FakeExchange::Read::Request, okReply()}}},
                     FakeConnection{{FakeExchange{FakeExchange::Read::Request, okReply("")}}}});
  const std::string first = device.address() + "/a", second = device.address() + "/b";
  const Outcome result = runLogged({"speak", "--log", log, "--parallel", "1", "--host", first,
                                    "--host", second, "caf\xC3\xA9"});
  EXPECT_EQ(result.status, 1) << result.err;

  const std::string text = readAll(log);
  for (const char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  const std::vector<std::string> lines = linesOf(text);
  ASSERT_EQ(lines.size(), 3u) << text;
  EXPECT_EQ(lines[0], "an earlier line");
  const std::vector<std::string> keys = {"started", "user",    "machine", "version",
                                         "id",      "name",    "address", "command",
                                         "text",    "outcome", "status",  "message",
                                         "milliseconds"};
  struct Expected {
    std::string address, outcome, message;
  };
  const Expected expected[] = {{first, "sent", "Command sent"},
                               {second, "refused", "Command failed: "}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto line = nlohmann::ordered_json::parse(lines[i + 1]);
    EXPECT_EQ(keysOf(line), keys);
    EXPECT_EQ(line["user"], "operator");
    EXPECT_EQ(line["machine"], "desk-7");
    EXPECT_EQ(line["name"], nullptr);  // given by --host, so without a name
    EXPECT_EQ(line["address"], expected[i].address);
    EXPECT_EQ(line["command"], "speak");
    EXPECT_EQ(line["text"], "caf\xC3\xA9");
    EXPECT_EQ(line["outcome"], expected[i].outcome);
    EXPECT_EQ(line["status"], 200);
    EXPECT_EQ(line["message"], expected[i].message);
    EXPECT_EQ(line["started"].get<std::string>().size(), 24u);
    EXPECT_EQ(line["version"], 2);
  }
  // One command, one id for both its devices.
  EXPECT_EQ(nlohmann::json::parse(lines[1])["id"], nlohmann::json::parse(lines[2])["id"]);

  // PACMD_LOG names the log when --log does not; the next run appends.
  FakeDevice settings = deviceAnswering(okReply());
  EXPECT_EQ(runLogged({"settings", "--host", settings.address(), "--phone", "555", "--delay", "3"},
                      {{"PACMD_LOG", log}})
                .status,
            0);
  const std::vector<std::string> after = linesOf(readAll(log));
  ASSERT_EQ(after.size(), 4u);
  const auto line = nlohmann::ordered_json::parse(after[3]);
  EXPECT_EQ(keysOf(line), (std::vector<std::string>{"started", "user", "machine", "version", "id",
                                                     "name", "address", "command", "phone",
                                                     "delay", "outcome", "status", "message",
                                                     "milliseconds"}));
  EXPECT_NE(line["id"], nlohmann::json::parse(lines[1])["id"]);  // another command
  EXPECT_EQ(line["phone"], "555");
  EXPECT_EQ(line["delay"], 3);
  EXPECT_EQ(line["outcome"], "sent");
}

TEST(PacmdProcess, AClosedOutputOrAFileSizeLimitIsReportedNotASignalsEnd) {
  FakeDevice device = deviceAnswering(okReply());
  testing::ProgramSetup closedOutput;
  closedOutput.outputClosed = true;
  const testing::ProcessOutcome piped =
      testing::runProgram(PACMD_EXECUTABLE, {"speak", "--host", device.address(), "x"}, closedOutput);
  EXPECT_EQ(piped.status, 74);
  EXPECT_EQ(piped.err, "pacmd: the results could not be written to standard output\n");

  // The log reaches the limit in the middle of the line: the part written is taken back.
  testing::ProgramSetup limited;
  limited.fileSizeLimit = 4096;
  if (!testing::canSetUp(limited)) GTEST_SKIP() << "no file-size limit on this system";
  const std::string log = ::testing::TempDir() + "pacmd_log_size_limit.jsonl";
  const std::string held = std::string(3999, 'h') + "\n";
  std::ofstream(log, std::ios::binary | std::ios::trunc) << held;
  FakeDevice second = deviceAnswering(okReply());
  const testing::ProcessOutcome full = testing::runProgram(
      PACMD_EXECUTABLE, {"speak", "--log", log, "--host", second.address(), "x"}, limited);
  EXPECT_EQ(full.status, 74);
  EXPECT_EQ(full.out, "Command sent\n");
  EXPECT_EQ(full.err, "--log: could not write to " + log + ": " +
                          std::generic_category().message(EFBIG) +
                          "; 1 of 1 record was not written\n");
  EXPECT_EQ(readAll(log), held);
}

TEST(PacmdProcess, OnAFullDiskEachRecordIsWholeOrAbsentAndTheLostAreCounted) {
  testing::ProgramSetup limited;
  limited.fileSizeLimit = 0;
  if (!testing::canSetUp(limited)) GTEST_SKIP() << "no file-size limit on this system";
  const std::string closed = [] {
    FakeDevice probe({});
    return probe.address();
  }();
  // Five devices whose records are alike in length: refused at once, one after the other.
  auto argsFor = [&closed](const std::string& log) {
    std::vector<std::string> args = {"speak", "--log", log, "--parallel", "1"};
    for (int i = 0; i < 5; ++i) args.insert(args.end(), {"--host", closed + "/" + std::to_string(i)});
    args.push_back("x");
    return args;
  };
  const std::string measure = freshLog("full_disk_measure");
  ASSERT_EQ(runProcess(argsFor(measure)).status, 2);
  std::size_t longest = 0;
  for (const std::string& line : linesOf(readAll(measure))) longest = std::max(longest, line.size() + 1);

  // The file ends in a half line another writer left; room for the fresh line's start, two
  // records and half of a third.
  const std::string log = freshLog("full_disk");
  const std::string torn = std::string(2000, 't');
  std::ofstream(log, std::ios::binary) << torn;
  limited.fileSizeLimit = torn.size() + 1 + 2 * longest + longest / 2;
  const testing::ProcessOutcome full = testing::runProgram(PACMD_EXECUTABLE, argsFor(log), limited);
  EXPECT_EQ(full.status, 74);
  EXPECT_NE(full.err.find("--log: could not write to " + log + ": " +
                          std::generic_category().message(EFBIG) +
                          "; 3 of 5 records were not written\n"),
            std::string::npos)
      << full.err;
  const std::string text = readAll(log);
  ASSERT_EQ(text.substr(0, torn.size() + 1), torn + "\n");
  const std::vector<std::string> records = linesOf(text.substr(torn.size() + 1));
  ASSERT_EQ(records.size(), 2u) << text.substr(torn.size());
  EXPECT_EQ(text.back(), '\n');
  for (const std::string& record : records) {
    const auto parsed = nlohmann::json::parse(record, nullptr, /*allow_exceptions=*/false);
    EXPECT_FALSE(parsed.is_discarded()) << record;
  }
}

TEST(PacmdLog, ALockHeldElsewhereIsWaitedForAtMostTheWholeCommandLimitWithoutHoldingUpDevices) {
  const std::string log = freshLog("locked");
  testing::RecordLockHolder other(log);
  ASSERT_TRUE(other.held());
  // Let go once the run has ended, or after 10 s, so that a run that waits for the lock ends too.
  testing::Gate ended;
  std::thread releaser([&other, &ended] {
    ended.pass(10s);
    other.release();
  });
  FakeDevice device({FakeConnection{{FakeExchange{FakeExchange::Read::Request, okReply()}}},
                     FakeConnection{{FakeExchange{FakeExchange::Read::Request, okReply()}}},
                     FakeConnection{{FakeExchange{FakeExchange::Read::Request, okReply()}}}});
  std::vector<std::string> args = {"speak", "--json", "--timeout", "1", "--log", log};
  for (int i = 0; i < 3; ++i) args.insert(args.end(), {"--host", device.address() + "/" + std::to_string(i)});
  args.push_back("x");
  const auto start = std::chrono::steady_clock::now();
  const Outcome result = runLogged(args);
  const auto took = std::chrono::steady_clock::now() - start;
  ended.open();
  releaser.join();
  EXPECT_EQ(result.status, 74);
  EXPECT_EQ(result.err, "0 of 3 devices failed\n--log: could not write to " + log +
                            ": the file stayed locked by another program for 1 s; 3 of 3 records "
                            "were not written\n");
  EXPECT_LT(took, 5s);
  const auto array = nlohmann::json::parse(result.out);
  ASSERT_EQ(array.size(), 3u);
  for (const auto& object : array) {
    EXPECT_EQ(object["outcome"], "sent");
    EXPECT_LT(object["milliseconds"].get<int>(), 900) << "the device waited for the lock";
  }
  EXPECT_EQ(readAll(log), "");
}

TEST(PacmdLog, ALogThatCannotBeOpenedStopsTheRunBeforeAnythingIsSent) {
  const std::string directory = ::testing::TempDir();
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> variables;
    std::string source;
  };
  const Case cases[] = {
      {{"speak", "--log", directory, "x"}, {}, "--log"},
      {{"speak", "x"}, {{"PACMD_LOG", directory}}, "PACMD_LOG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    auto connector = std::make_shared<testing::RecordingConnector>();
    const Outcome result = runLogged(c.args, c.variables, connector);
    EXPECT_EQ(result.status, 64);
    EXPECT_EQ(result.out, "");
    const std::string opening = c.source + ": cannot append to " + directory + ": ";
    EXPECT_EQ(result.err.substr(0, opening.size()), opening) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_TRUE(connector->records.empty());
  }
  // An empty PACMD_LOG is no log.
  auto connector =
      std::make_shared<testing::RecordingConnector>(std::vector<std::string>{okReply()});
  EXPECT_EQ(runLogged({"speak", "x"}, {{"PACMD_LOG", ""}}, connector).status, 0);
}

TEST(PacmdProcess, TwoRunsAppendingToOneLogKeepEveryLineWhole) {
  const std::string log = freshLog("two_processes");
  const std::string closed = [] {
    FakeDevice probe({});
    return probe.address();
  }();
  // Connections refused at once: the lines come as fast as the runs can write them, and each is
  // long enough to be split if the writes were.
  constexpr int kDevices = 150;
  const std::string text(6000, 'w');
  auto runOf = [&](char which) {
    std::vector<std::string> args = {"speak", "--log", log, "--parallel", "8"};
    for (int i = 0; i < kDevices; ++i) {
      args.push_back("--host");
      args.push_back(closed + "/" + which + std::to_string(i));
    }
    args.push_back(text);
    return runProcess(args);
  };
  Outcome a{}, b{};
  std::thread other([&] { b = runOf('b'); });
  a = runOf('a');
  other.join();
  EXPECT_EQ(a.status, 2) << a.err;
  EXPECT_EQ(b.status, 2) << b.err;

  const std::vector<std::string> lines = linesOf(readAll(log));
  EXPECT_EQ(lines.size(), 2u * kDevices);
  std::set<std::string> addresses;
  for (const std::string& line : lines) {
    const auto record = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    ASSERT_FALSE(record.is_discarded()) << line.substr(0, 200);
    EXPECT_EQ(record["text"], text);
    EXPECT_EQ(record["outcome"], "failed");
    addresses.insert(record["address"].get<std::string>());
  }
  EXPECT_EQ(addresses.size(), 2u * kDevices);
}

}  // namespace
}  // namespace pa::pacmd
