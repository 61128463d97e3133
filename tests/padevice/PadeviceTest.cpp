// The device simulator as a plain HTTP client and the tool see it, on loopback ports the system
// chooses.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "pacmd/PacmdApp.h"
#include "padevice/CommandBody.h"
#include "padevice/DeviceSimulator.h"
#include "padevice/PadeviceApp.h"
#include "padevice/PadeviceOptions.h"
#include "Version.h"
#include "support/RawHttp.h"

namespace pa::padevice {
namespace {

using testing::rawExchange;
using testing::rawGet;
using testing::rawPost;

SimulatorSettings loopbackSettings(int count = 1) {
  SimulatorSettings settings;
  settings.port = 0;
  settings.count = count;
  return settings;
}

// A started simulator whose log lines the test can read.
class Building {
 public:
  explicit Building(SimulatorSettings settings = loopbackSettings())
      : simulator_(std::move(settings), [this](const std::string& line) {
          std::lock_guard lock(mutex_);
          log_.push_back(line);
        }) {
    simulator_.start();
  }

  DeviceSimulator& simulator() { return simulator_; }
  std::uint16_t port(std::size_t device = 0) const { return simulator_.ports().at(device); }
  std::string address(std::size_t device = 0) const { return simulator_.addresses().at(device); }
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  DeviceSimulator simulator_;
};

std::string statusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

std::string bodyOf(const std::string& reply) {
  const std::size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "(no head end)" : reply.substr(end + 4);
}

TEST(PadeviceHttp, SettingsAnswerIsAPlainClosedReply) {
  Building building;
  EXPECT_EQ(rawExchange(building.port(), rawPost("/config.htm", "phone=123&delay=5")),
            "HTTP/1.1 200 OK\r\n"
            "Connection: close\r\n"
            "Content-Length: 16\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "\r\n"
            "Settings stored\n");
  EXPECT_EQ(stateJson(building.simulator().state(0)), R"({"delay":5,"phone":"123","spoken":[]})");
}

TEST(PadeviceHttp, EachRequestGetsItsAnswerAndChangesOnlyWhatItShould) {
  struct Case {
    std::string name;
    std::string request;
    std::string status;
    std::string body;
    std::string state;  // GET /state afterwards
  };
  const std::string big(kMaxRequestBody - 9, 'a');
  const std::string longHeader = "X-Long: " + std::string(1000, 'h') + "\r\n";
  std::string hugeHead;
  for (int i = 0; i < 70; ++i) hugeHead += longHeader;
  const std::string empty = R"({"delay":0,"phone":"","spoken":[]})";
  const Case cases[] = {
      {"phone keeps & and = and +; negative delay",
       rawPost("/config.htm", "phone=1&2=3+4&delay=-3"), "HTTP/1.1 200 OK", "Settings stored\n",
       R"({"delay":-3,"phone":"1&2=3+4","spoken":[]})"},
      {"phone in Windows-1252", rawPost("/config.htm", "phone=\xE9\x80&delay=0"), "HTTP/1.1 200 OK",
       "Settings stored\n", "{\"delay\":0,\"phone\":\"\xC3\xA9\xE2\x82\xAC\",\"spoken\":[]}"},
      {"empty phone", rawPost("/config.htm", "phone=&delay=7"), "HTTP/1.1 200 OK",
       "Settings stored\n", R"({"delay":7,"phone":"","spoken":[]})"},
      {"no delay", rawPost("/config.htm", "phone=1"), "HTTP/1.1 400 Bad Request",
       "expected phone=...&delay=N\n", empty},
      {"keys swapped", rawPost("/config.htm", "delay=5&phone=1"), "HTTP/1.1 400 Bad Request",
       "expected phone=...&delay=N\n", empty},
      {"delay not a number", rawPost("/config.htm", "phone=1&delay=5x"), "HTTP/1.1 400 Bad Request",
       "delay: not an integer\n", empty},
      {"delay empty", rawPost("/config.htm", "phone=1&delay="), "HTTP/1.1 400 Bad Request",
       "delay: not an integer\n", empty},
      {"delay too large", rawPost("/config.htm", "phone=1&delay=99999999999"),
       "HTTP/1.1 400 Bad Request", "delay: out of range\n", empty},
      {"speak", rawPost("/", "speaknow=hello & good=bye"), "HTTP/1.1 200 OK", "Text taken\n",
       R"({"delay":0,"phone":"","spoken":["hello & good=bye"]})"},
      {"speak nothing", rawPost("/", "speaknow="), "HTTP/1.1 200 OK", "Text taken\n",
       R"({"delay":0,"phone":"","spoken":[""]})"},
      {"speak control bytes kept, shown escaped in JSON", rawPost("/", "speaknow=a\x1b[2Jb"),
       "HTTP/1.1 200 OK", "Text taken\n", R"({"delay":0,"phone":"","spoken":["a\u001b[2Jb"]})"},
      {"speak without its key", rawPost("/", "say=hi"), "HTTP/1.1 400 Bad Request",
       "expected speaknow=TEXT\n", empty},
      {"body of exactly 64 KiB", rawPost("/", "speaknow=" + big), "HTTP/1.1 200 OK", "Text taken\n",
       R"({"delay":0,"phone":"","spoken":[")" + big + R"("]})"},
      {"body over 64 KiB", rawPost("/", "speaknow=" + big + "a"), "HTTP/1.1 413 Payload Too Large",
       "body over 64 KiB\n", empty},
      {"head over 64 KiB", rawGet("/state", hugeHead), "HTTP/1.1 413 Payload Too Large",
       "request head over 64 KiB\n", empty},
      {"unknown page, POST", rawPost("/dev/config.htm", "phone=1&delay=2"),
       "HTTP/1.1 404 Not Found", "not found\n", empty},
      {"unknown page, GET", rawGet("/config.htm"), "HTTP/1.1 404 Not Found", "not found\n", empty},
      {"another method", "PUT / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed", "method not allowed\n", empty},
  };
  for (const Case& c : cases) {
    Building building;
    const std::string reply = rawExchange(building.port(), c.request);
    EXPECT_EQ(statusLine(reply), c.status) << c.name;
    EXPECT_EQ(bodyOf(reply), c.body) << c.name;
    EXPECT_EQ(bodyOf(rawExchange(building.port(), rawGet("/state"))), c.state) << c.name;
  }
}

TEST(PadeviceHttp, KeepsTheLastHundredTextsAndShowsThemEscaped) {
  Building building;
  for (int i = 0; i < 105; ++i) {
    rawExchange(building.port(), rawPost("/", "speaknow=text " + std::to_string(i)));
  }
  rawExchange(building.port(), rawPost("/", "speaknow=<script>alert('x')</script> & \"q\""));
  const auto state = building.simulator().state(0);
  ASSERT_EQ(state.spoken.size(), 100u);
  EXPECT_EQ(state.spoken.front(), "text 6");
  EXPECT_EQ(state.spoken.back(), "<script>alert('x')</script> & \"q\"");

  const std::string page = rawExchange(building.port(), rawGet("/"));
  EXPECT_EQ(statusLine(page), "HTTP/1.1 200 OK");
  EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(page.find("<li>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;"
                      "</li>\n<li>text 104</li>"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("<script>"), std::string::npos);
}

TEST(PadeviceHttp, PrintsOneEscapedLinePerCommandAndKeepsDevicesApart) {
  Building building(loopbackSettings(3));
  ASSERT_EQ(building.simulator().addresses().size(), 3u);
  rawExchange(building.port(1), rawPost("/config.htm", "phone=0\x1b]0;x\x07&delay=2"));
  rawExchange(building.port(2), rawPost("/", "speaknow=caf\xE9\x81"));
  EXPECT_EQ(building.log(), (std::vector<std::string>{
                                building.address(1) + ": settings phone=0\\x1b]0;x\\x07 delay=2",
                                building.address(2) + ": speak caf\xC3\xA9\\x81"}));
  EXPECT_EQ(building.simulator().state(0).phone, "");
  EXPECT_EQ(building.simulator().state(1).phone, "0\x1b]0;x\x07");
  EXPECT_TRUE(building.simulator().state(1).spoken.empty());
  EXPECT_EQ(building.simulator().state(2).spoken.size(), 1u);
}

TEST(PadeviceThroughPacmd, TheToolsCommandsAreTakenAndRefusalsReported) {
  Building building;
  std::ostringstream out, err;
  EXPECT_EQ(pacmd::runPacmd({"speak", "--host", building.address(), "caf\xC3\xA9", "ok"}, out, err),
            pacmd::ExitStatus::Success);
  EXPECT_EQ(out.str(), "Command sent\n");
  EXPECT_EQ(
      pacmd::runPacmd({"settings", "--host", building.address(), "--phone", "555", "--delay", "-1"},
                      out, err),
      pacmd::ExitStatus::Success);
  const auto state = building.simulator().state(0);
  EXPECT_EQ(state.phone, "555");
  EXPECT_EQ(state.delay, -1);
  EXPECT_EQ(state.spoken, std::vector<std::string>{"caf\xC3\xA9 ok"});

  std::ostringstream out2, err2;
  EXPECT_EQ(pacmd::runPacmd({"speak", "--host", building.address() + "/dev", "x"}, out2, err2),
            pacmd::ExitStatus::Failed);
  EXPECT_EQ(err2.str(), "HTTP/1.1 404 Not Found\n");
}

TEST(PadeviceThroughPacmd, AHeldAnswerRunsIntoTheToolsTimeLimit) {
  SimulatorSettings settings = loopbackSettings();
  settings.answerDelay = std::chrono::milliseconds(3000);
  Building building(settings);
  std::ostringstream out, err;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(
      pacmd::runPacmd({"speak", "--timeout", "1", "--host", building.address(), "x"}, out, err),
      pacmd::ExitStatus::Failed);
  EXPECT_EQ(err.str(), "Socket Error # 10060\r\nConnection timed out.\n");
  // Stopping ends the held answer at once rather than after the delay.
  building.simulator().stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
}

TEST(PadeviceThroughPacmd, OneCommandToAWholeBuilding) {
  Building building(loopbackSettings(3));
  std::vector<std::string> args = {"settings", "--phone", "112", "--delay", "4"};
  for (const std::string& address : building.simulator().addresses()) {
    args.push_back("--host");
    args.push_back(address);
  }
  args.push_back("--host");
  args.push_back(building.address(0) + "/dev");
  std::ostringstream out, err;
  EXPECT_EQ(pacmd::runPacmd(args, out, err), pacmd::ExitStatus::Failed);
  EXPECT_EQ(out.str(), building.address(0) + ": Command sent\n" + building.address(1) +
                           ": Command sent\n" + building.address(2) + ": Command sent\n" +
                           building.address(0) + "/dev: HTTP/1.1 404 Not Found\n");
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(stateJson(building.simulator().state(i)), R"({"delay":4,"phone":"112","spoken":[]})");
  }
}

TEST(PadeviceSpeech, EachTextReachesTheSpeechProgramAsOneArgument) {
  const std::string record = ::testing::TempDir() + "padevice_speech.txt";
  std::remove(record.c_str());
  SimulatorSettings settings = loopbackSettings();
  settings.speak = true;
  settings.speechCommand = {ARG_RECORDER, record};
  const std::string text = "-v $(touch x); rm -rf / 'q' \"z\" caf\xE9";
  {
    Building building(settings);
    EXPECT_EQ(statusLine(rawExchange(building.port(), rawPost("/", "speaknow=" + text))),
              "HTTP/1.1 200 OK");
    for (int i = 0; i < 200; ++i) {  // the speech runs apart from the answer
      std::ifstream in(record);
      if (in.good() && in.peek() != EOF) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::ifstream in(record, std::ios::binary);
  const std::string recorded((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(recorded, "--\n-v $(touch x); rm -rf / 'q' \"z\" caf\xC3\xA9\n");
}

TEST(PadeviceSpeech, AMissingSpeechProgramIsSaidOnceAndFailsNoCommand) {
  SimulatorSettings settings = loopbackSettings();
  settings.speak = true;
  settings.speechCommand = {"padevice-no-such-speech-program"};
  Building building(settings);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(statusLine(rawExchange(building.port(), rawPost("/", "speaknow=hi"))),
              "HTTP/1.1 200 OK");
  }
  std::vector<std::string> notices;
  for (int i = 0; i < 200 && notices.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const std::string& line : building.log()) {
      if (line.rfind("speech:", 0) == 0) notices.push_back(line);
    }
  }
  building.simulator().stop();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0],
            "speech: padevice-no-such-speech-program is not installed, so texts are printed but "
            "not spoken (install espeak-ng)");
}

TEST(PadeviceOptions, CommandLinesAndTheirSettings) {
  struct Case {
    std::vector<std::string> args;
    std::string host;
    int port;
    int count;
    int delayMs;
    bool speak;
  };
  const Case cases[] = {
      {{}, "127.0.0.1", 8080, 1, 0, false},
      {{"--listen", "0.0.0.0:9000", "--count", "20", "--delay-ms", "300", "--speak"},
       "0.0.0.0",
       9000,
       20,
       300,
       true},
      {{"--listen", "[::1]:81"}, "::1", 81, 1, 0, false},
      {{"--listen", "localhost"}, "localhost", 8080, 1, 0, false},
      {{"--listen", "127.0.0.1:0"}, "127.0.0.1", 0, 1, 0, false},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    const PadeviceCommandLine parsed = parsePadeviceOptions(c.args, out, err);
    ASSERT_TRUE(parsed.settings) << ::testing::PrintToString(c.args) << err.str();
    EXPECT_EQ(parsed.settings->host, c.host);
    EXPECT_EQ(parsed.settings->port, c.port);
    EXPECT_EQ(parsed.settings->count, c.count);
    EXPECT_EQ(parsed.settings->answerDelay.count(), c.delayMs);
    EXPECT_EQ(parsed.settings->speak, c.speak);
  }
}

TEST(PadeviceOptions, UsageErrorsSayWhatIsWrongAndExit64) {
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
  };
  const Case cases[] = {
      {{"--listen", "127.0.0.1:65536"}, "--listen: expected HOST:PORT, not 127.0.0.1:65536"},
      {{"--listen", "127.0.0.1:"}, "--listen: expected HOST:PORT, not 127.0.0.1:"},
      {{"--listen", ":80"}, "--listen: expected HOST:PORT, not :80"},
      {{"--listen", "[::1"}, "--listen: expected HOST:PORT, not [::1"},
      {{"--listen", "::1:80"}, "--listen: expected HOST:PORT, not ::1:80"},
      {{"--count", "0"}, "--count: Value 0 not in range 1 to 1000"},
      {{"--count", "x"}, "--count: Value x not in range 1 to 1000"},
      {{"--delay-ms", "-1"}, "--delay-ms: Value -1 not in range 0 to 600000"},
      {{"--bogus"}, "The following argument was not expected: --bogus"},
      {{"extra"}, "The following argument was not expected: extra"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    const PadeviceCommandLine parsed = parsePadeviceOptions(c.args, out, err);
    EXPECT_FALSE(parsed.settings);
    EXPECT_EQ(parsed.exitCode, kExitUsage);
    EXPECT_EQ(err.str().substr(0, err.str().find('\n')), c.firstLine);
    EXPECT_EQ(out.str(), "");
  }
  for (const std::string flag : {"--help", "--version"}) {
    std::ostringstream out, err;
    const PadeviceCommandLine parsed = parsePadeviceOptions({flag}, out, err);
    EXPECT_FALSE(parsed.settings);
    EXPECT_EQ(parsed.exitCode, 0);
    EXPECT_EQ(err.str(), "");
    if (flag == "--version") {
      EXPECT_EQ(out.str(), std::string("padevice ") + kVersion + "\n");
    } else {
      EXPECT_NE(out.str().find("--delay-ms"), std::string::npos);
    }
  }
}

TEST(PadeviceApp, ListensUntilToldToStopAndReportsAPortInUse) {
  Building taken;
  SimulatorSettings settings = loopbackSettings();
  settings.host = "127.0.0.1";
  settings.port = taken.port();
  std::ostringstream out, err;
  EXPECT_EQ(runPadevice(settings, out, err, [] { return true; }), kExitCannotListen);
  EXPECT_EQ(err.str(), "padevice: cannot listen on " + taken.address() + "\n");

  std::ostringstream out2, err2;
  settings.port = 0;
  settings.count = 2;
  EXPECT_EQ(runPadevice(settings, out2, err2, [] { return true; }), 0);
  const std::string lines = out2.str();
  EXPECT_EQ(lines.rfind("listening on http://127.0.0.1:", 0), 0u) << lines;
  EXPECT_NE(lines.find("\nlistening on http://127.0.0.1:"), std::string::npos) << lines;
  EXPECT_EQ(lines.substr(lines.size() - 8), "stopped\n");
}

}  // namespace
}  // namespace pa::padevice
