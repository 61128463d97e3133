// The device simulator as a plain HTTP client and the tool see it, on loopback ports the system
// chooses.

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "pacmd/PacmdApp.h"
#include "padevice/CommandBody.h"
#include "padevice/DeviceSimulator.h"
#include "padevice/PadeviceApp.h"
#include "padevice/PadeviceOptions.h"
#include "Version.h"
#include "support/RawHttp.h"
#include "support/TestPlatform.h"

namespace pa::padevice {
namespace {

using testing::rawExchange;
using testing::rawGet;
using testing::rawPost;
using namespace std::chrono_literals;

// Every command arrives at this moment, so that the times in answers are exact bytes.
const DeviceMemory::Time kArrival =
    std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} + 3h + 4min + 5s + 678ms;
constexpr const char* kArrivalText = "2026-01-02T03:04:05.678Z";

// The one set of settings the HTTP tests start from. Tests that need more, such as a speech
// program or an answer mode, change the returned copy before they build the simulator.
SimulatorSettings loopbackSettings(int count = 1) {
  SimulatorSettings settings;
  // Port 0 makes the system pick a free port for each device, so tests can run side by side; the
  // real numbers are known only after start, through ports().
  settings.port = 0;
  settings.count = count;
  // A fixed clock is what lets the tests compare whole JSON answers and page fragments as exact
  // strings.
  settings.clock = [] { return kArrival; };
  return settings;
}

// A started simulator whose log lines the test can read.
class Building {
 public:
  // Takes the settings by value and starts listening before it returns, so port() and address()
  // can be used at once. The log callback holds this, so a Building has to stay where it was made;
  // its mutex already rules out copying and moving.
  explicit Building(SimulatorSettings settings = loopbackSettings())
      : simulator_(std::move(settings), [this](const std::string& line) {
          // The simulator may report a line while the test is reading the log, so the callback and
          // log() take the same mutex.
          std::lock_guard lock(mutex_);
          log_.push_back(line);
        }) {
    simulator_.start();
  }

  DeviceSimulator& simulator() { return simulator_; }
  // The index counts devices from 0, and at() throws for a device beyond the count in the settings
  // instead of reading past the end.
  std::uint16_t port(std::size_t device = 0) const { return simulator_.ports().at(device); }
  std::string address(std::size_t device = 0) const { return simulator_.addresses().at(device); }
  // Returns a copy made under the lock, so a caller can loop over it or compare it while further
  // lines arrive.
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  // Has to stay the last member. Members are destroyed in reverse order, so the simulator ends
  // while the mutex and the log its callback writes to still exist; they are also built before it.
  DeviceSimulator simulator_;
};

// Without a line end find gives npos and the whole reply is returned, so an empty reply gives an
// empty status line and the comparison fails with the real bytes shown.
std::string statusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// The body is what follows the first blank line; the 4 skips its two line ends. A reply cut off
// inside its head gives the marker text, which keeps it apart from a reply whose body is empty.
std::string bodyOf(const std::string& reply) {
  const std::size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "(no head end)" : reply.substr(end + 4);
}

// A client connection that the test drives itself (sends a part of a request, or nothing).
std::unique_ptr<net::Connection> openClient(std::uint16_t port) {
  // The connector is only needed to make the connection. The caller owns the result, and the
  // connection closes when that pointer goes, which several tests use to end a client.
  net::TcpConnector connector;
  return connector.connect({"127.0.0.1", false, port}, net::Clock::now() + 5s);
}

// Everything that comes back on client until the server closes (or a reset, or limit).
std::string rest(net::Connection& client, std::chrono::milliseconds limit) {
  std::string reply;
  char buffer[4096];
  // A timeout and a reset both arrive as a SocketError and end the reading quietly, keeping the
  // bytes already received. An empty result therefore means that no bytes came, not how the
  // connection ended.
  try {
    // The deadline is set anew for each receive, so limit bounds the silence between two pieces
    // and not the whole reply. A receive of 0 bytes is the server's close and ends the loop.
    while (const std::size_t n = client.receive(buffer, sizeof(buffer), net::Clock::now() + limit)) {
      reply.append(buffer, n);
    }
  } catch (const net::SocketError&) {
  }
  return reply;
}

// Waits (a bounded while) until file holds something; its contents then.
std::string awaitFile(const std::string& file) {
  // 500 rounds of 10 ms wait about 5 s in all, enough for another process to start and write.
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(file, std::ios::binary);
    // The file can exist before its first bytes are flushed, so being able to open it is not
    // enough; peek makes sure that there is at least one byte.
    if (in.good() && in.peek() != EOF) {
      std::this_thread::sleep_for(20ms);  // let the writer finish its lines
      // Opened afresh after the pause, so that the read covers the lines written since the first
      // look.
      std::ifstream whole(file, std::ios::binary);
      return std::string((std::istreambuf_iterator<char>(whole)), {});
    }
    std::this_thread::sleep_for(10ms);
  }
  // Running out of time gives an empty string, which then fails the caller's comparison with the
  // expected contents.
  return "";
}

// The lines of log that start with prefix.
std::vector<std::string> linesStartingWith(const std::vector<std::string>& log,
                                           const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : log) {
    // rfind with position 0 can match only at the very start, so this tests for a prefix without
    // searching the rest of the line.
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  }
  return lines;
}

// Compares the reply byte for byte, header order included, so any added or moved header shows
// here. The length 16 is the 15 characters of the message and its newline.
TEST(PadeviceHttp, SettingsAnswerIsAPlainClosedReply) {
  Building building;
  EXPECT_EQ(rawExchange(building.port(), rawPost("/config.htm", "phone=123&delay=5")),
            "HTTP/1.1 200 OK\r\n"
            "Connection: close\r\n"
            "Content-Length: 16\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "\r\n"
            "Settings stored\n");
  // The same command seen from inside the simulator: both values are stored, the time is that of
  // the fixed clock, and the list of texts is untouched.
  EXPECT_EQ(stateJson(building.simulator().state(0)),
            R"({"delay":5,"phone":"123","settingsAt":"2026-01-02T03:04:05.678Z","spoken":[],)"
            R"("spokenAt":[]})");
}

TEST(PadeviceHttp, EachRequestGetsItsAnswerAndChangesOnlyWhatItShould) {
  // One row is one request to a fresh device, with the answer it gets and the state it leaves
  // behind. The request is kept as raw bytes so that rows can hold heads and bodies a normal
  // client would not send.
  struct Case {
    std::string name;
    std::string request;
    std::string status;
    std::string body;
    std::string state;  // GET /state afterwards
  };
  // The key "speaknow=" takes 9 bytes, so key and text together are exactly the limit: with 65600
  // allowed, the text is 65591 bytes. The row that adds one more byte must be refused.
  const std::string big(kMaxRequestBody - 9, 'a');
  // Each of these lines is 8 + 1000 + 2 = 1010 bytes, and 70 of them make 70700, past the 65536
  // allowed for a head while no single line is unusually long.
  const std::string longHeader = "X-Long: " + std::string(1000, 'h') + "\r\n";
  std::string hugeHead;
  for (int i = 0; i < 70; ++i) hugeHead += longHeader;
  // The same limit reached by number of lines instead of length: at 8 bytes a line, 80 KiB takes
  // 10240 of them.
  std::string manyLines;
  while (manyLines.size() < 80 * 1024) manyLines += "X-A: b\r\n";
  // Lines of 1000 bytes (the server library takes lines of up to 8 KiB), the last one shorter.
  std::string fill;
  // What is left of the head limit once the plain request is counted, so that the request with the
  // filler added comes to the limit exactly.
  const std::size_t fillSize = kMaxRequestHead - rawGet("/state").size();
  while (fill.size() < fillSize) {
    // Full lines of 1000 bytes, then one for the remainder. If the plain request were 60 bytes,
    // 65476 would be left: 65 full lines and one of 476.
    const std::size_t line = std::min<std::size_t>(1000, fillSize - fill.size());
    // The name, the colon and space, and the line end take 7 bytes, so the value gets the rest.
    // This needs the last line to be at least 7 bytes, as the subtraction is unsigned and would
    // wrap below that.
    fill += "X-F: " + std::string(line - 7, 'f') + "\r\n";
  }
  const std::string exactHead = rawGet("/state", fill);
  // The state of a device that has taken nothing. Rows that expect a refusal use it to show that a
  // command is stored whole or not at all, even when its phone part was valid.
  const std::string empty = R"({"delay":0,"phone":"","settingsAt":null,"spoken":[],"spokenAt":[]})";
  const std::string at = R"("settingsAt":"2026-01-02T03:04:05.678Z",)";
  const std::string spokenAt = R"("spokenAt":["2026-01-02T03:04:05.678Z"]})";
  // The bodies are not form-encoded: in the first row "1&2=3+4" stays the phone as it is, and only
  // the final "&delay=" ends it. The bytes E9 and 80 are Windows-1252 for an accented e and the
  // euro sign, and come out as UTF-8 in the JSON.
  const Case cases[] = {
      {"phone keeps & and = and +; negative delay",
       rawPost("/config.htm", "phone=1&2=3+4&delay=-3"), "HTTP/1.1 200 OK", "Settings stored\n",
       R"({"delay":-3,"phone":"1&2=3+4",)" + at + R"("spoken":[],"spokenAt":[]})"},
      {"phone in Windows-1252", rawPost("/config.htm", "phone=\xE9\x80&delay=0"), "HTTP/1.1 200 OK",
       "Settings stored\n",
       "{\"delay\":0,\"phone\":\"\xC3\xA9\xE2\x82\xAC\"," + at + R"("spoken":[],"spokenAt":[]})"},
      {"empty phone", rawPost("/config.htm", "phone=&delay=7"), "HTTP/1.1 200 OK",
       "Settings stored\n", R"({"delay":7,"phone":"",)" + at + R"("spoken":[],"spokenAt":[]})"},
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
       R"({"delay":0,"phone":"","settingsAt":null,"spoken":["hello & good=bye"],)" + spokenAt},
      {"speak nothing", rawPost("/", "speaknow="), "HTTP/1.1 200 OK", "Text taken\n",
       R"({"delay":0,"phone":"","settingsAt":null,"spoken":[""],)" + spokenAt},
      {"speak control bytes kept, shown escaped in JSON", rawPost("/", "speaknow=a\x1b[2Jb"),
       "HTTP/1.1 200 OK", "Text taken\n",
       R"({"delay":0,"phone":"","settingsAt":null,"spoken":["a\u001b[2Jb"],)" + spokenAt},
      {"speak without its key", rawPost("/", "say=hi"), "HTTP/1.1 400 Bad Request",
       "expected speaknow=TEXT\n", empty},
      {"body of exactly the limit", rawPost("/", "speaknow=" + big), "HTTP/1.1 200 OK", "Text taken\n",
       R"({"delay":0,"phone":"","settingsAt":null,"spoken":[")" + big + R"("],)" + spokenAt},
      {"body over the limit", rawPost("/", "speaknow=" + big + "a"),
       "HTTP/1.1 413 Payload Too Large", "body over 65600 bytes\n", empty},
      {"head over 64 KiB", rawGet("/state", hugeHead),
       "HTTP/1.1 431 Request Header Fields Too Large", "request head over 64 KiB\n", empty},
      {"head over 64 KiB, of many short lines", rawGet("/state", manyLines),
       "HTTP/1.1 431 Request Header Fields Too Large", "request head over 64 KiB\n", empty},
      {"head of exactly 64 KiB", exactHead, "HTTP/1.1 200 OK", empty, empty},
      {"unknown page, POST", rawPost("/dev/config.htm", "phone=1&delay=2"),
       "HTTP/1.1 404 Not Found", "not found\n", empty},
      {"unknown page, GET", rawGet("/config.htm"), "HTTP/1.1 404 Not Found", "not found\n", empty},
      {"another method", "PUT / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed", "method not allowed\n", empty},
  };
  for (const Case& c : cases) {
    // A new device for each row, since the expected state is the complete state and texts from an
    // earlier row would show up in it.
    Building building;
    const std::string reply = rawExchange(building.port(), c.request);
    EXPECT_EQ(statusLine(reply), c.status) << c.name;
    EXPECT_EQ(bodyOf(reply), c.body) << c.name;
    // Reads the state over a second connection, because the server closes each one after its
    // answer. It also shows that the device still works after a refused or oversized request.
    EXPECT_EQ(bodyOf(rawExchange(building.port(), rawGet("/state"))), c.state) << c.name;
  }
}

// The numbered texts and the script text make 106, of which the device keeps 100. The first six, 0
// to 5, drop out, so the oldest one left is "text 6".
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
  // The page lists the newest text first, the reverse of the stored order, so the script text
  // stands directly before text 104. The markup characters and both kinds of quote must come out
  // as entities.
  EXPECT_NE(page.find("<li><time>2026-01-02T03:04:05.678Z</time> &lt;script&gt;alert(&#39;x&#39;)"
                      "&lt;/script&gt; &amp; &quot;q&quot;</li>\n"
                      "<li><time>2026-01-02T03:04:05.678Z</time> text 104</li>"),
            std::string::npos)
      << page;
  // The page shows when the settings came, and reloads itself.
  EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"2\">"), std::string::npos);
  // This device was sent texts but no settings, so the page shows the default delay and no time.
  EXPECT_NE(page.find("Delay: 0<br>\nStored: never</p>"), std::string::npos) << page;
  // The raw tag must appear nowhere on the page, not just be escaped in the one list entry checked
  // above.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
}

TEST(PadeviceHttp, PrintsOneEscapedLinePerCommandAndKeepsDevicesApart) {
  Building building(loopbackSettings(3));
  ASSERT_EQ(building.simulator().addresses().size(), 3u);
  // Escape and bell bytes could change a terminal's title or colours if printed as they are, so
  // the log must show them as \x1b and \x07 while the stored phone keeps the real bytes.
  rawExchange(building.port(1), rawPost("/config.htm", "phone=0\x1b]0;x\x07&delay=2"));
  // E9 is a Windows-1252 letter and is printed as UTF-8. The byte 81 has no character in that code
  // page, so the log shows it as an escape.
  rawExchange(building.port(2), rawPost("/", "speaknow=caf\xE9\x81"));
  // The log is compared right after the second answer, so a command's line has to be in the log
  // before its client has the whole reply. The address in front tells which device took it.
  EXPECT_EQ(building.log(), (std::vector<std::string>{
                                building.address(1) + ": settings phone=0\\x1b]0;x\\x07 delay=2",
                                building.address(2) + ": speak caf\xC3\xA9\\x81"}));
  // Each device has a state of its own: the first got nothing, the second only settings and the
  // third only a text.
  EXPECT_EQ(building.simulator().state(0).phone, "");
  EXPECT_EQ(building.simulator().state(1).phone, "0\x1b]0;x\x07");
  EXPECT_TRUE(building.simulator().state(1).spoken.empty());
  EXPECT_EQ(building.simulator().state(2).spoken.size(), 1u);
}

// What pacmd adds to the system's message when --timeout 1 ends a command the device had been
// sent: the whole command's limit runs out first, and the device may have taken the command.
const std::string kCommandLimitOfOneSecond =
    "The whole-command limit (1 s) ran out. The request had gone out, so the device may have "
    "taken the command; check before sending it again.\n";

TEST(PadeviceThroughPacmd, TheToolsCommandsAreTakenAndRefusalsReported) {
  Building building;
  std::ostringstream out, err;
  // The tool joins its remaining arguments with a space, so the two words arrive as one text. The
  // accented letter has to survive the way through the device's encoding and back to UTF-8.
  EXPECT_EQ(pacmd::runPacmd({"speak", "--host", building.address(), "caf\xC3\xA9", "ok"}, out, err),
            pacmd::ExitStatus::Success);
  EXPECT_EQ(out.str(), "Command sent\n");
  EXPECT_EQ(
      pacmd::runPacmd({"settings", "--host", building.address(), "--phone", "555", "--delay", "-1"},
                      out, err),
      pacmd::ExitStatus::Success);
  // One look at the state after both commands shows that the settings did not disturb the text
  // taken before them.
  const auto state = building.simulator().state(0);
  EXPECT_EQ(state.phone, "555");
  EXPECT_EQ(state.delay, -1);
  EXPECT_EQ(state.spoken, std::vector<std::string>{"caf\xC3\xA9 ok"});

  std::ostringstream out2, err2;
  // A path after the host makes the tool ask for pages below it. The device serves nothing under
  // /dev, so it answers 404, and the tool reports that status line as a failure.
  EXPECT_EQ(pacmd::runPacmd({"speak", "--host", building.address() + "/dev", "x"}, out2, err2),
            pacmd::ExitStatus::Failed);
  EXPECT_EQ(err2.str(), "HTTP/1.1 404 Not Found\n");
}

TEST(PadeviceThroughPacmd, TheLongestCommandsTheToolSendsAreTaken) {
  Building building;
  // The longest text pacmd reads, with the bytes a percent-free body could trip over.
  std::string text;
  while (text.size() < pacmd::kMaxText) text += "a&b=c%20 ";
  // The loop adds 9 bytes at a time and can overshoot, so the text is cut back to exactly the
  // longest length allowed.
  text.resize(pacmd::kMaxText);
  const std::string phone(pacmd::kMaxText, '5');
  std::ostringstream out, err;
  std::istringstream in(text);
  pacmd::PacmdContext context;
  // The "-" argument in the next command makes the tool read its text from this stream in place of
  // real standard input.
  context.in = &in;
  EXPECT_EQ(pacmd::runPacmd({"speak", "--host", building.address(), "-"}, out, err, context),
            pacmd::ExitStatus::Success)
      << err.str();
  // The longest settings body: the phone at full length, plus 24 bytes for the two keys and the 11
  // characters of the lowest 32-bit delay. All of it has to fit into the device's body limit.
  EXPECT_EQ(pacmd::runPacmd({"settings", "--host", building.address(), "--phone", phone, "--delay",
                             "-2147483648"},
                            out, err),
            pacmd::ExitStatus::Success)
      << err.str();
  const auto state = building.simulator().state(0);
  EXPECT_EQ(state.spoken, std::vector<std::string>{text});
  EXPECT_EQ(state.phone, phone);
  // The LL suffix makes the constant 64 bits wide on every platform; 2147483648 does not fit a
  // 32-bit int before the minus sign is applied.
  EXPECT_EQ(state.delay, -2147483648LL);
}

TEST(PadeviceThroughPacmd, AHeldAnswerRunsIntoTheToolsTimeLimit) {
  SimulatorSettings settings = loopbackSettings();
  // Three times the tool's limit of one second, so that the tool is sure to give up while the
  // answer is still held back.
  settings.answerDelay = std::chrono::milliseconds(3000);
  Building building(settings);
  std::ostringstream out, err;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(
      pacmd::runPacmd({"speak", "--timeout", "1", "--host", building.address(), "x"}, out, err),
      pacmd::ExitStatus::Failed);
  EXPECT_EQ(err.str(),
            "Socket Error # 10060\r\nConnection timed out.\n" + kCommandLimitOfOneSecond);
  // Stopping ends the held answer at once rather than after the delay.
  building.simulator().stop();
  // The clock started before the command, and a stop that waited for the held answer would bring
  // the total to at least 3000 ms. Staying under 2900 shows that the wait was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
}

TEST(PadeviceThroughPacmd, OneCommandToAWholeBuilding) {
  Building building(loopbackSettings(3));
  std::vector<std::string> args = {"settings", "--phone", "112", "--delay", "4"};
  for (const std::string& address : building.simulator().addresses()) {
    args.push_back("--host");
    args.push_back(address);
  }
  // A fourth target on the first device, under a path it does not serve, so that one command in
  // the batch fails while the others succeed.
  args.push_back("--host");
  args.push_back(building.address(0) + "/dev");
  std::ostringstream out, err;
  // One failed target makes the whole run fail, but the remaining targets are still sent to and
  // reported.
  EXPECT_EQ(pacmd::runPacmd(args, out, err), pacmd::ExitStatus::Failed);
  // With several targets each result is one line behind its target, in the order given, and the
  // failure stands among them on standard output.
  EXPECT_EQ(out.str(), building.address(0) + ": Command sent\n" + building.address(1) +
                           ": Command sent\n" + building.address(2) + ": Command sent\n" +
                           building.address(0) + "/dev: HTTP/1.1 404 Not Found\n");
  // All three devices hold the settings, the first included: the failed request to its unknown
  // page changed nothing there.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(stateJson(building.simulator().state(i)),
              R"({"delay":4,"phone":"112","settingsAt":"2026-01-02T03:04:05.678Z","spoken":[],)"
              R"("spokenAt":[]})");
  }
}

TEST(PadeviceSpeech, EachTextReachesTheSpeechProgramAsOneArgumentAndNothingElse) {
  const std::string record = ::testing::TempDir() + "padevice_speech.txt";
  // A file left by an earlier run would satisfy awaitFile at once with old contents, so it has to
  // go first.
  std::remove(record.c_str());
  SimulatorSettings settings = loopbackSettings();
  settings.speak = true;
  settings.speechCommand = {FAKE_SPEECH, "record", record};
  // A leading dash, shell characters, both kinds of quote and a Windows-1252 byte: if the text
  // passed through a shell, were split at spaces or were read as options, the recorded lines would
  // differ.
  const std::string text = "-v $(touch x); rm -rf / 'q' \"z\" caf\xE9";
  std::string recorded;
  {
    // The building lives only in this block, so the simulator has ended before the recorded text
    // is compared.
    Building building(settings);
    // A client connected meanwhile: its connection must not reach the speech program.
    const auto idle = openClient(building.port());
    EXPECT_EQ(statusLine(rawExchange(building.port(), rawPost("/", "speaknow=" + text))),
              "HTTP/1.1 200 OK");
    recorded = awaitFile(record);  // the speech runs apart from the answer
  }
  // The helper gives a negative number where open files cannot be counted, and the fake program
  // then writes -1 too. Elsewhere the child must see 0, even though the simulator has a listener
  // and a client open.
  const std::string noFiles = testing::openFilesBeyondStandard() < 0 ? "-1" : "0";
  // The first recorded line is the "--" that the simulator puts before the text, which by common
  // convention ends the options. The text follows as one line, so it was a single argument,
  // converted to UTF-8.
  EXPECT_EQ(recorded,
            "--\n-v $(touch x); rm -rf / 'q' \"z\" caf\xC3\xA9\nopen files: " + noFiles + "\n");
}

TEST(PadeviceSpeech, AFailingSpeechProgramIsSaidOnceWithItsOwnWords) {
  SimulatorSettings settings = loopbackSettings();
  settings.speak = true;
  settings.speechCommand = {FAKE_SPEECH, "fail"};
  Building building(settings);
  std::vector<std::string> notices;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(statusLine(rawExchange(building.port(), rawPost("/", "speaknow=hi"))),
              "HTTP/1.1 200 OK");
    // One text at a time, so that each one runs the program.
    for (int wait = 0; wait < 100 && notices.empty(); ++wait) {
      // Up to 100 rounds of 10 ms for the notice. It comes after the answer, because the program
      // has to start and fail first.
      std::this_thread::sleep_for(10ms);
      notices = linesStartingWith(building.log(), "speech:");
    }
  }
  // Gives later runs of the program time to fail as well, so that a second notice would be in the
  // log when it is checked.
  std::this_thread::sleep_for(200ms);
  // Speech is separate from taking the command: all three texts are stored and were answered with
  // 200 although none was spoken.
  EXPECT_EQ(building.simulator().state(0).spoken.size(), 3u);
  building.simulator().stop();
  // The fake program writes two lines on standard error, and the notice quotes only the first,
  // which keeps it to a single line in the log.
  EXPECT_EQ(linesStartingWith(building.log(), "speech:"),
            std::vector<std::string>{"speech: " + std::string(FAKE_SPEECH) +
                                     " could not speak (cannot open audio: no sound card here); "
                                     "is there a sound device? Texts are still printed; further "
                                     "speech errors are not shown"});
}

TEST(PadeviceSpeech, AMissingSpeechProgramIsSaidOnceAndFailsNoCommand) {
  SimulatorSettings settings = loopbackSettings();
  settings.speak = true;
  // A name that should not be found on any machine, so starting the program fails, unlike the case
  // above where it starts and then ends with an error. The two have different notices.
  settings.speechCommand = {"padevice-no-such-speech-program"};
  Building building(settings);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(statusLine(rawExchange(building.port(), rawPost("/", "speaknow=hi"))),
              "HTTP/1.1 200 OK");
  }
  std::vector<std::string> notices;
  // Waits up to about 2 s for the notice. Each round goes through the whole log, so if two were
  // there when the first is seen, both would be counted.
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

// What a client is left with after sending request: the bytes of the answer, "(reset)" when the
// connection was reset, "(no answer)" when nothing came within 3 s.
std::string answerTo(std::uint16_t port, const std::string& request) {
  // The connection belongs to this function, so it is closed once the answer has been read or
  // given up on.
  const auto client = openClient(port);
  client->send(request, net::Clock::now() + 5s);
  std::string reply;
  char buffer[4096];
  try {
    while (const std::size_t n = client->receive(buffer, sizeof(buffer), net::Clock::now() + 3s)) {
      reply.append(buffer, n);
    }
  } catch (const net::SocketError& error) {
    // The error codes are the Winsock numbers, which the tests expect on every platform: 10054 is
    // a reset and 10060 a timeout. Bytes received before the error stay in front of the marker, so
    // a partial answer is not hidden.
    if (error.code() == 10054) return reply + "(reset)";
    if (error.code() == 10060) return reply + "(no answer)";
    return reply + "(" + error.what() + ")";
  }
  return reply;
}

// Loopback settings with an answer mode in the words of the command line. With failEvery at 0 the
// mode applies to every command; with N it applies to every Nth, and the others are answered
// normally.
SimulatorSettings answering(const std::vector<std::string>& answer, std::uint32_t failEvery = 0) {
  SimulatorSettings settings = loopbackSettings();
  // value() throws when the words do not form a mode, so a misspelt row fails its test instead of
  // running with the normal answer.
  settings.answer = parseAnswerMode(answer).value();
  settings.failEvery = failEvery;
  return settings;
}

TEST(PadeviceAnswers, EachAnswerModeAsAPlainClientSeesIt) {
  // One row is an answer mode with the exact bytes a client receives, the number of texts kept and
  // the end of the log line.
  struct Case {
    std::vector<std::string> answer;
    std::string reply;
    std::size_t taken;  // texts kept afterwards
    std::string log;
  };
  const std::string hi = ": speak hi";
  // Only "ok" keeps the text. The other modes still print the command, with the reason it was not
  // taken. The two error rows also show that mode and code may come as two words or as one.
  const Case cases[] = {
      {{"ok"},
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 11\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\nText taken\n",
       1, hi},
      {{"error", "503"},
       "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 18\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\nsimulated failure\n",
       0, hi + " (not taken: error 503)"},
      {{"error 418"},
       "HTTP/1.1 418 I'm a teapot\r\nConnection: close\r\nContent-Length: 18\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\nsimulated failure\n",
       0, hi + " (not taken: error 418)"},
      {{"empty"}, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", 0,
       hi + " (not taken: empty)"},
      {{"close"}, "", 0, hi + " (not taken: close)"},
      {{"reset"}, "(reset)", 0, hi + " (not taken: reset)"},
  };
  for (const Case& c : cases) {
    // Under Wine the client sees a close where a reset was sent, so this row could not match
    // there; it is skipped with a message and the rest still run.
    if (c.reply == "(reset)" && testing::runningUnderWine()) {
      std::cout << "reset row skipped: " << testing::kWineReportsResetAsClose << '\n';
      continue;
    }
    Building building(answering(c.answer));
    EXPECT_EQ(answerTo(building.port(), rawPost("/", "speaknow=hi")), c.reply) << c.answer[0];
    EXPECT_EQ(building.simulator().state(0).spoken.size(), c.taken) << c.answer[0];
    // Compares the whole log, so the command must have been printed exactly once and nothing else
    // with it.
    EXPECT_EQ(building.log(), std::vector<std::string>{building.address() + c.log}) << c.answer[0];
    // The status pages stay readable whatever the commands get.
    EXPECT_EQ(statusLine(rawExchange(building.port(), rawGet("/state"))), "HTTP/1.1 200 OK");
  }
}

TEST(PadeviceAnswers, ASilentDeviceHoldsTheCommandUntilTheClientLeaves) {
  Building building(answering({"silent"}));
  const auto client = openClient(building.port());
  client->send(rawPost("/", "speaknow=hi"), net::Clock::now() + 5s);
  // No bytes for 1.5 s. The client is declared after the building and so is destroyed first, which
  // closes the held connection before the simulator is taken down.
  EXPECT_EQ(rest(*client, 1500ms), "");  // nothing within the time given
  EXPECT_EQ(building.log(), std::vector<std::string>{building.address() + ": speak hi (not "
                                                                          "taken: silent)"});
}

TEST(PadeviceAnswers, OnlyEveryNthCommandOfEachDeviceFails) {
  // The lambda is called on the spot, because answering has no parameter for the number of
  // devices.
  Building building([] {
    SimulatorSettings settings = answering({"error", "500"}, 3);
    settings.count = 2;
    return settings;
  }());
  std::string statuses;
  for (int i = 0; i < 7; ++i) {
    // "HTTP/1.1 " is 9 characters, so the three from position 9 are the status code.
    statuses += statusLine(rawExchange(building.port(0), rawPost("/", "speaknow=" + std::to_string(i)))).substr(9, 3) + " ";
  }
  // Seven commands with every third one failing: the third and the sixth get 500, and the counting
  // goes on after each failure.
  EXPECT_EQ(statuses, "200 200 500 200 200 500 200 ");
  // Status pages are not commands, and each device counts its own.
  rawExchange(building.port(1), rawGet("/state"));
  EXPECT_EQ(statusLine(rawExchange(building.port(1), rawPost("/config.htm", "phone=1&delay=2"))),
            "HTTP/1.1 200 OK");
  // The failed commands carried the texts 2 and 5, and exactly those are absent: a simulated
  // failure does not take the text.
  EXPECT_EQ(building.simulator().state(0).spoken,
            (std::vector<std::string>{"0", "1", "3", "4", "6"}));
}

TEST(PadeviceThroughPacmd, EveryAnswerModeAsTheToolReportsIt) {
  // One row is an answer mode with the exit status and the exact output that the tool gives for
  // it.
  struct Case {
    std::vector<std::string> answer;
    pacmd::ExitStatus exitCode;
    std::string out;
    std::string err;
  };
  using pacmd::ExitStatus;
  // The empty answer has an exit status of its own, because the device did reply with 200 but
  // without the confirming text. The other failures are either connection errors or the device's
  // status line.
  const Case cases[] = {
      {{"ok"}, ExitStatus::Success, "Command sent\n", ""},
      {{"refuse"}, ExitStatus::Failed, "", "Socket Error # 10061\r\nConnection refused.\n"},
      {{"error", "503"}, ExitStatus::Failed, "", "HTTP/1.1 503 Service Unavailable\n"},
      {{"empty"}, ExitStatus::Refused, "", "Command failed: \n"},
      {{"silent"},
       ExitStatus::Failed,
       "",
       "Socket Error # 10060\r\nConnection timed out.\n" + kCommandLimitOfOneSecond},
      {{"close"}, ExitStatus::Failed, "", "Connection Closed Gracefully.\n"},
      {{"reset"}, ExitStatus::Failed, "", "Socket Error # 10054\r\nConnection reset by peer.\n"},
  };
  for (const Case& c : cases) {
    if (c.answer[0] == "reset" && testing::runningUnderWine()) {
      std::cout << "reset row skipped: " << testing::kWineReportsResetAsClose << '\n';
      continue;
    }
    // Even a refusing device has an address to give, so that row runs the same way as the others.
    Building building(answering(c.answer));
    std::ostringstream out, err;
    // The limit of one second matters for the silent row, which would otherwise last as long as
    // the tool's default limit.
    EXPECT_EQ(pacmd::runPacmd({"speak", "--timeout", "1", "--host", building.address(), "hi"}, out,
                              err),
              c.exitCode)
        << c.answer[0];
    EXPECT_EQ(out.str(), c.out) << c.answer[0];
    EXPECT_EQ(err.str(), c.err) << c.answer[0];
  }
}

TEST(PadeviceThroughPacmd, TheChecksOutcomesAgainstEveryAnswerMode) {
  // One row is an answer mode, how often it applies, and what the tool's check makes of it. With
  // failEvery at 0 the mode also decides how the check is answered.
  struct Case {
    std::vector<std::string> answer;
    std::uint32_t failEvery;
    pacmd::ExitStatus exitCode;
    std::string said;  // on standard error, or "up" on standard output
  };
  using pacmd::ExitStatus;
  // The check asks only whether the device answers. An empty 200 therefore counts as up, although
  // the same answer to a command is a failure, while silence, a close and a reset are told apart
  // from a port that refuses.
  const Case cases[] = {
      {{"ok"}, 0, ExitStatus::Success, "up"},
      // A device that fails a command now and then still answers its root page.
      {{"error", "500"}, 3, ExitStatus::Success, "up"},
      {{"empty"}, 0, ExitStatus::Success, "up"},
      {{"error", "503"}, 0, ExitStatus::Failed, "answers 503\n"},
      {{"silent"}, 0, ExitStatus::Failed, "connects but does not answer\n"},
      {{"close"}, 0, ExitStatus::Failed,
       "connects but does not answer: Connection Closed Gracefully.\n"},
      {{"reset"}, 0, ExitStatus::Failed,
       "connects but does not answer: Socket Error # 10054 Connection reset by peer.\n"},
      {{"refuse"}, 0, ExitStatus::Failed, "down: Socket Error # 10061 Connection refused.\n"},
  };
  for (const Case& c : cases) {
    const std::string mode = c.answer[0] + (c.failEvery ? " every " + std::to_string(c.failEvery) : "");
    if (c.answer[0] == "reset" && testing::runningUnderWine()) {
      std::cout << "reset row skipped: " << testing::kWineReportsResetAsClose << '\n';
      continue;
    }
    Building building(answering(c.answer, c.failEvery));
    std::ostringstream out, err;
    EXPECT_EQ(pacmd::runPacmd({"check", "--timeout", "1", "--host", building.address()}, out, err),
              c.exitCode)
        << mode;
    // More follows after "up, " that the test does not fix in advance, so only the start is
    // compared. Failures are compared in full.
    if (c.said == "up") {
      EXPECT_EQ(out.str().rfind("up, ", 0), 0u) << mode << ": " << out.str() << err.str();
      EXPECT_EQ(err.str(), "") << mode;
    } else {
      EXPECT_EQ(out.str(), "") << mode;
      EXPECT_EQ(err.str(), c.said) << mode;
    }
    // Never a command: nothing spoken, stored or printed, and no command counted.
    EXPECT_EQ(building.log(), std::vector<std::string>{}) << mode;
    if (c.answer[0] != "refuse") {
      EXPECT_TRUE(building.simulator().state(0).spoken.empty()) << mode;
    }
  }
}

TEST(PadeviceEdges, SlowAndIdleClientsDoNotHoldADevice) {
  Building building;
  // More idle connections than the device once had threads, and a few that send half a head.
  std::vector<std::unique_ptr<net::Connection>> clients;
  // Opened first and sending nothing, these have been waiting longest when the test comes back to
  // them below.
  for (int i = 0; i < 40; ++i) clients.push_back(openClient(building.port()));
  for (int i = 0; i < 8; ++i) {
    clients.push_back(openClient(building.port()));
    // The head stops in the middle of a header name, so the device cannot tell yet what is asked
    // and has to go on waiting.
    clients.back()->send("GET /state HTTP/1.1\r\nHo", net::Clock::now() + 5s);
  }
  EXPECT_EQ(statusLine(rawExchange(building.port(), rawGet("/state"))), "HTTP/1.1 200 OK");
  // A head that does not come in time is answered and closed.
  EXPECT_EQ(rest(*clients.back(), 8s),
            "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 37\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\nrequest head not complete within 5 s\n");
  // This client connected before the one just read, so its 5 s are over as well and a shorter wait
  // is enough. It never sent a byte and still gets the 408, not a bare close.
  EXPECT_EQ(rest(*clients.front(), 3s),
            "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 37\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\nrequest head not complete within 5 s\n");
}

TEST(PadeviceEdges, AFloodedDeviceTurnsClientsAwayWhileItsNeighboursAnswer) {
  Building building(loopbackSettings(2));
  std::vector<std::unique_ptr<net::Connection>> clients;
  // Ten more than one device holds at a time, all kept open in the vector so that the device stays
  // full.
  for (std::size_t i = 0; i < kMaxConnections + 10; ++i) {
    clients.push_back(openClient(building.port(0)));
  }
  // A client beyond the limit gets a complete 503 answer, not a connection that hangs or is
  // dropped.
  EXPECT_EQ(rawExchange(building.port(0), rawGet("/state")),
            "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 12\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\ndevice busy\n");
  // The limit is counted for each device, so the second one answers as usual while the first is
  // full.
  EXPECT_EQ(statusLine(rawExchange(building.port(1), rawGet("/state"))), "HTTP/1.1 200 OK");
  // Once the flood is gone the device answers again.
  clients.clear();
  std::string status;
  // The device learns of the closed connections a little after they close, so the request is
  // repeated for about a second until one gets through.
  for (int i = 0; i < 50 && status != "HTTP/1.1 200 OK"; ++i) {
    std::this_thread::sleep_for(20ms);
    status = statusLine(rawExchange(building.port(0), rawGet("/state")));
  }
  EXPECT_EQ(status, "HTTP/1.1 200 OK");
}

TEST(PadeviceEdges, StoppingEndsClientsAndSpeechAtOnce) {
  const std::string speaking = ::testing::TempDir() + "padevice_speaking.txt";
  // The file is the sign that the speech program is running; one left by an earlier run would give
  // that sign too early.
  std::remove(speaking.c_str());
  SimulatorSettings settings = loopbackSettings();
  settings.speak = true;
  settings.speechCommand = {FAKE_SPEECH, "hang", speaking};
  Building building(settings);
  rawExchange(building.port(), rawPost("/", "speaknow=a long text"));
  // Makes sure that the program has started and is in its minute of sleep, so that the stop really
  // has a running child to end.
  ASSERT_EQ(awaitFile(speaking), "speaking\n");
  // A client that keeps sending its body a byte at a time, and one that sends nothing.
  const auto idle = openClient(building.port());
  const auto slow = openClient(building.port());
  // Announces 1000 bytes and sends 9. The thread below adds at most 100 more, so the request stays
  // incomplete throughout and the device is in the middle of reading it when it is stopped.
  slow->send("POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\nspeaknow=", net::Clock::now() + 5s);
  std::atomic<bool> done{false};
  // Sends from a thread of its own because the main one is busy in stop(). Once the device closes
  // the connection send throws, and an exception leaving the thread would end the whole test
  // program, so it is caught here.
  std::thread dribble([&] {
    try {
      for (int i = 0; i < 100 && !done; ++i) {  // 20 s at most
        slow->send("x", net::Clock::now() + 1s);
        std::this_thread::sleep_for(200ms);
      }
    } catch (const net::SocketError&) {
    }
  });
  // Time for the first bytes to go out, so that the stop meets a client that is actively sending.
  std::this_thread::sleep_for(300ms);
  const auto start = std::chrono::steady_clock::now();
  building.simulator().stop();
  const auto took = std::chrono::steady_clock::now() - start;
  // Set before the join, which would otherwise wait until the loop ran out or a send failed.
  done = true;
  dribble.join();
  // Far less than the minute the speech program would take, and less than the 20 s for which the
  // slow client could go on sending.
  EXPECT_LT(took, 5s);
  // The idle client is left without any answer: no bytes come, whether its connection was closed
  // or reset.
  EXPECT_EQ(rest(*idle, 1s), "");
}

TEST(PadeviceOptions, CommandLinesAndTheirSettings) {
  // One row is a command line and the settings it must give. The last two members have defaults,
  // so rows that say nothing about answers can leave them out.
  struct Case {
    std::vector<std::string> args;
    std::string host;
    int port;
    int count;
    int delayMs;
    bool speak;
    AnswerMode answer = {};
    std::uint32_t failEvery = 0;
  };
  using Kind = AnswerMode::Kind;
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
      {{"--answer", "refuse", "--count", "3"}, "127.0.0.1", 8080, 3, 0, false, {Kind::Refuse}},
      {{"--answer", "error", "503", "--speak"}, "127.0.0.1", 8080, 1, 0, true, {Kind::Error, 503}},
      {{"--answer=error 404"}, "127.0.0.1", 8080, 1, 0, false, {Kind::Error, 404}},
      {{"--answer", "reset", "--fail-every", "3"}, "127.0.0.1", 8080, 1, 0, false, {Kind::Reset}, 3},
      {{"--fail-every", "2"}, "127.0.0.1", 8080, 1, 0, false, {Kind::Error, 500}, 2},
      {{"--answer", "silent"}, "127.0.0.1", 8080, 1, 0, false, {Kind::Silent}},
      {{"--answer", "empty"}, "127.0.0.1", 8080, 1, 0, false, {Kind::Empty}},
      {{"--answer", "close"}, "127.0.0.1", 8080, 1, 0, false, {Kind::Close}},
      {{"--answer", "ok"}, "127.0.0.1", 8080, 1, 0, false, {Kind::Ok}},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    const PadeviceCommandLine parsed = parsePadeviceOptions(c.args, out, err);
    // An assertion that ends the test, because the lines after it read through settings, which is
    // empty when parsing failed.
    ASSERT_TRUE(parsed.settings) << ::testing::PrintToString(c.args) << err.str();
    EXPECT_EQ(parsed.settings->host, c.host);
    EXPECT_EQ(parsed.settings->port, c.port);
    EXPECT_EQ(parsed.settings->count, c.count);
    EXPECT_EQ(parsed.settings->answerDelay.count(), c.delayMs);
    EXPECT_EQ(parsed.settings->speak, c.speak);
    EXPECT_TRUE(parsed.settings->answer == c.answer) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.settings->failEvery, c.failEvery) << ::testing::PrintToString(c.args);
  }
}

TEST(PadeviceOptions, UsageErrorsSayWhatIsWrongAndExit64) {
  // One row is a command line that must be refused and the first line of the message for it.
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
  };
  // Among the refused ones, "::1:80" needs brackets, since the port cannot be told from the
  // address. Error codes outside 400 to 599 are no failures, only error takes a number, and a
  // device that refuses connections has no commands to count.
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
      {{"--answer", "maybe"},
       "--answer: expected ok, refuse, error CODE (400 to 599), empty, silent, close or reset"},
      {{"--answer", "error"},
       "--answer: expected ok, refuse, error CODE (400 to 599), empty, silent, close or reset"},
      {{"--answer", "error", "200"},
       "--answer: expected ok, refuse, error CODE (400 to 599), empty, silent, close or reset"},
      {{"--answer", "ok", "5"},
       "--answer: expected ok, refuse, error CODE (400 to 599), empty, silent, close or reset"},
      {{"--answer", "refuse", "--fail-every", "2"},
       "--fail-every: a refusing device refuses every connection; choose another --answer"},
      {{"--fail-every", "0"}, "--fail-every: Value 0 not in range 1 to 1000000"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    const PadeviceCommandLine parsed = parsePadeviceOptions(c.args, out, err);
    EXPECT_FALSE(parsed.settings);
    EXPECT_EQ(parsed.exitCode, kExitUsage);
    // Only the first line is compared, the one that names the mistake; further lines may follow
    // it.
    EXPECT_EQ(err.str().substr(0, err.str().find('\n')), c.firstLine);
    EXPECT_EQ(out.str(), "");
  }
  // Help and version leave the settings empty just as an error does, but with exit code 0 and
  // their text on standard output. A caller therefore has to end with exitCode whenever there are
  // no settings.
  for (const std::string flag : {"--help", "--version"}) {
    std::ostringstream out, err;
    const PadeviceCommandLine parsed = parsePadeviceOptions({flag}, out, err);
    EXPECT_FALSE(parsed.settings);
    EXPECT_EQ(parsed.exitCode, 0);
    EXPECT_EQ(err.str(), "");
    if (flag == "--version") {
      EXPECT_EQ(out.str(), std::string("padevice ") + kVersion + "\nLicence: Apache-2.0\n");
    } else {
      EXPECT_NE(out.str().find("--delay-ms"), std::string::npos);
      EXPECT_NE(out.str().find("--answer MODE"), std::string::npos) << out.str();
      // Words for people, not the parser's type hints ("INT:INT in [1 - 1000]=1").
      for (const std::string hint : {"INT", "TEXT", "UINT", " in [", "=1"}) {
        EXPECT_EQ(out.str().find(hint), std::string::npos) << hint << "\n" << out.str();
      }
    }
  }
}

TEST(PadeviceApp, ListensUntilToldToStopAndReportsAPortInUse) {
  // Keeps its port in use for the whole test, which makes the first run below fail to listen
  // there.
  Building taken;
  SimulatorSettings settings = loopbackSettings();
  settings.host = "127.0.0.1";
  settings.port = taken.port();
  std::ostringstream out, err;
  // The last argument is asked whether to stop. Here it says yes from the start, so a run that
  // does manage to listen also ends at once.
  EXPECT_EQ(runPadevice(settings, out, err, [] { return true; }), kExitCannotListen);
  // The system's own reason follows ("Address already in use" on Linux).
  const std::string prefix = "padevice: cannot listen on " + taken.address() + ": ";
  EXPECT_EQ(err.str().substr(0, prefix.size()), prefix);
  // Something must follow the prefix besides the newline, but its wording is the system's and is
  // not compared.
  EXPECT_GT(err.str().size(), prefix.size() + 5) << err.str();
  // The first newline is also the last character, so the message is exactly one line.
  EXPECT_EQ(err.str().find('\n'), err.str().size() - 1) << err.str();
  EXPECT_EQ(out.str(), "");

  std::ostringstream out2, err2;
  settings.port = 0;
  settings.count = 2;
  EXPECT_EQ(runPadevice(settings, out2, err2, [] { return true; }), 0);
  const std::string lines = out2.str();
  // The search at position 0 finds the first device's line, and the next one, with its leading
  // newline, finds the second's. The ports are chosen by the system and so are not compared.
  EXPECT_EQ(lines.rfind("listening on http://127.0.0.1:", 0), 0u) << lines;
  EXPECT_NE(lines.find("\nlistening on http://127.0.0.1:"), std::string::npos) << lines;
  // "stopped" and its newline are 8 characters, and they must be the last thing printed.
  EXPECT_EQ(lines.substr(lines.size() - 8), "stopped\n");

  std::ostringstream out3, err3;
  // A refusing device announces itself in other words, so that nobody reading the output takes it
  // for one that listens.
  settings.answer = {AnswerMode::Kind::Refuse};
  settings.count = 1;
  EXPECT_EQ(runPadevice(settings, out3, err3, [] { return true; }), 0);
  EXPECT_EQ(out3.str().rfind("refusing connections on http://127.0.0.1:", 0), 0u) << out3.str();
}

// Runs a building of count devices, at once told to stop, under the open-file limits given, in a
// process of its own; exits with runPadevice's status.
void runUnderOpenFileLimit(int count, std::uint64_t soft, std::uint64_t hard) {
  // Status 99 stands for limits that could not be set, so that this is not mistaken for a result
  // of runPadevice.
  if (!testing::limitOpenFiles(soft, hard)) std::exit(99);
  std::ostringstream out;
  // Errors go to the real standard error because the death test matches its pattern against what
  // the child process writes there; the normal output is dropped.
  SimulatorSettings settings = loopbackSettings(count);
  std::exit(runPadevice(settings, out, std::cerr, [] { return true; }));
}

TEST(PadeviceApp, ABuildingBeyondTheOpenFileLimitIsRefusedAtStartSayingHowManyFit) {
  const std::uint64_t hard = testing::openFilesHardLimit();
  // The first case has to raise its limit to the 932 files that 50 devices need, which a hard
  // limit below 1024 might not allow.
  if (hard < 1024) GTEST_SKIP() << "no limit on open files here, or one too low to raise toward";
  // This style runs the test program anew for the child instead of continuing from a fork, which
  // matters in a process where other tests have used threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A low soft limit is raised toward the hard one, and the building starts.
  EXPECT_EXIT(runUnderOpenFileLimit(50, 64, hard), ::testing::ExitedWithCode(0), "");
  // Under a low hard limit it is refused at once, with the number that fits.
  EXPECT_EXIT(runUnderOpenFileLimit(50, 256, 256), ::testing::ExitedWithCode(kExitCannotListen),
              "padevice: 50 devices need 932 open files, but the limit is 256 \\(ulimit -n\\): "
              "at most 12 devices fit\n");
  // Both messages fit 18 files for each device and 32 besides: 50 * 18 + 32 = 932 and 1000 * 18 +
  // 32 = 18032. The number that fits is rounded down: (256 - 32) / 18 gives 12 and (1024 - 32) /
  // 18 gives 55. The expected text is a pattern, so its brackets are escaped.
  EXPECT_EXIT(runUnderOpenFileLimit(1000, 1024, 1024),
              ::testing::ExitedWithCode(kExitCannotListen),
              "padevice: 1000 devices need 18032 open files, but the limit is 1024 "
              "\\(ulimit -n\\): at most 55 devices fit\n");
}

}  // namespace
}  // namespace pa::padevice
