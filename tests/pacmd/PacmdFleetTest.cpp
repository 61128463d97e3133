// pacmd to many devices at once: one line (or JSON object) per device in the order given, the
// exit status over all of them, and where the addresses come from.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <streambuf>
#include <system_error>
#include <utility>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/SystemPlatform.h"
#include "pacmd/FleetOutput.h"
#include "pacmd/PacmdApp.h"
#include "support/FakeDevice.h"
#include "support/Fixtures.h"
#include "support/PacmdRun.h"
#include "support/TestPlatform.h"

namespace pa::pacmd {
namespace {

using testing::FakeConnection;
using testing::FakeDevice;
using testing::FakeExchange;
using testing::closedAddress;
using testing::okReply;
using namespace std::chrono_literals;

using Outcome = testing::PacmdOutcome;
// A run with the context a test chooses; its input comes from `input`.
using testing::runPacmdWith;

// Only errIsTerminal is chosen here; the rest of PacmdContext keeps its defaults. A test that
// needs terminal input, a configuration folder or environment variables builds its own context and
// calls runPacmdWith directly.
Outcome run(const std::vector<std::string>& args, const std::string& input = "",
            bool errIsTerminal = false) {
  PacmdContext context;
  context.errIsTerminal = errIsTerminal;
  return runPacmdWith(args, context, input);
}

// "2026-05-04T09:08:07.006Z"
bool isUtcTimestamp(const std::string& text) {
  // A 'd' in the shape takes any digit and every other character must match itself. The length
  // test comes first so that text[i] stays in range: "2026-05-04T09:08:07Z", without milliseconds,
  // has 20 characters against 24 and is turned down there. Only the form is checked, so a month of
  // 99 would pass.
  const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != shape[i]) return false;
  }
  return true;
}

// One scripted device per reply; an empty reply stands for an address where nobody listens.
// slowFirst makes the first device answer last, so that order must be restored.
struct Building {
  // addresses keeps one entry per reply, but devices gets none for an empty reply. With
  // {okReply(), "", okReply()} there are three addresses and two devices, and devices[1] serves
  // addresses[2]. Tests that pair devices[i] with addresses[i] therefore use no empty replies.
  explicit Building(const std::vector<std::string>& replies, bool slowFirst = false) {
    for (std::size_t i = 0; i < replies.size(); ++i) {
      // An empty string is not the same as okReply(""): that one is a whole HTTP answer with an
      // empty body, which pacmd reports as a refusal with status 200, while the empty string leads
      // to a refused connection.
      if (replies[i].empty()) {
        addresses.push_back(closedAddress());
        continue;
      }
      FakeExchange exchange{FakeExchange::Read::Request, replies[i]};
      // slowFirst has no effect when the first reply is empty, since the loop has already moved on
      // by then.
      if (slowFirst && i == 0) {
        exchange.trickle = 30ms;
        exchange.tricklePiece = 8;
      }
      // The script holds one connection with one exchange, so a device serves a single command.
      // This is why a test that runs pacmd twice against working devices makes a second Building
      // or sets aside further devices for the later runs.
      devices.push_back(
          std::make_unique<FakeDevice>(std::vector<FakeConnection>{FakeConnection{{exchange}}}));
      addresses.push_back(devices.back()->address());
    }
  }
  // Two addresses a and b become --host a --host b, in the order of addresses, which is also the
  // order the tests expect in the output. Callers add their options around these and put the text
  // last.
  std::vector<std::string> hostArgs() const {
    std::vector<std::string> args;
    for (const std::string& address : addresses) {
      args.push_back("--host");
      args.push_back(address);
    }
    return args;
  }
  std::vector<std::unique_ptr<FakeDevice>> devices;
  std::vector<std::string> addresses;
};

// Devices that take the connection and never answer: listeners that nobody accepts from (the
// system completes each connection in the listener's backlog).
struct SilentDevices {
  // The listeners have to live as long as the run. If one were destroyed early its port would
  // close, and pacmd would get a refused connection instead of the wait that the expected lines
  // describe.
  explicit SilentDevices(int count) {
    for (int i = 0; i < count; ++i) {
      listeners.push_back(std::make_unique<testing::LoopbackListener>(1));
      addresses.push_back("127.0.0.1:" + std::to_string(listeners.back()->port()));
    }
  }
  std::vector<std::unique_ptr<testing::LoopbackListener>> listeners;
  std::vector<std::string> addresses;
};

// A silent device's line: the system's message, then the limit that ended it (the whole command's,
// which runs out first, a wait starting after the command does) and that the request had gone out.
std::string timedOutLine(const std::string& limit) {
  // The limit is spliced in as text, so it must agree with the --timeout the test passes: "2 s"
  // goes with --timeout 2, "1 s" with --timeout 1.
  return "Socket Error # 10060 Connection timed out. The whole-command limit (" + limit +
         ") ran out. The request had gone out, so the device may have taken the command; check "
         "before sending it again.";
}
// In a device's line the number and the words are joined by a space. The JSON message keeps a CR
// LF between them, so the JSON test spells this same error out differently.
const std::string kRefusedLine = "Socket Error # 10061 Connection refused.";

// The exit status is 0 when every device took the command, 1 when the worst outcome is a refusal
// and 2 as soon as one device failed. A refusal, a 404 and a success together give 2. In each case
// the devices after a failing one still get the command.
TEST(PacmdFleet, OneLinePerDeviceInTheOrderGivenAndTheWorstOutcomeDecides) {
  struct Case {
    std::string name;
    std::vector<std::string> replies;
    std::vector<std::string> lines;  // after "ADDRESS: "
    int status;
    // A string because it is passed on as the argument to --parallel. Cases that leave it out get
    // 64, more than their devices, so all can run together; "1" takes the same replies through one
    // at a time.
    std::string parallel = "64";
  };
  const std::string notFound = FakeDevice::reply("HTTP/1.1 404 Not Found", "x");
  // A 200 answer with any body in these cases counts as sent, even "busy"; an empty body is the
  // refusal, and its line ends in the space after "Command failed:". In the last case a raw
  // carriage return would let the device's own text start the terminal line afresh with "Command
  // sent", so the expected line shows it as the four characters \x0d, and likewise the other
  // control bytes.
  const Case cases[] = {
      {"all take it",
       {okReply(), okReply(), okReply()},
       {"Command sent", "Command sent", "Command sent"},
       0},
      {"one at a time",
       {okReply(), okReply(), okReply()},
       {"Command sent", "Command sent", "Command sent"},
       0,
       "1"},
      {"one refuses",
       {okReply(), okReply(""), okReply("busy \xE9")},
       {"Command sent", "Command failed: ", "Command sent"},
       1},
      {"a refusal and a failure",
       {okReply(""), notFound, okReply()},
       {"Command failed: ", "HTTP/1.1 404 Not Found", "Command sent"},
       2},
      {"nobody listens",
       {okReply(), ""},
       {"Command sent", "Socket Error # 10061 Connection refused."},
       2},
      {"device text escaped on its line",
       {okReply(""), FakeDevice::reply("HTTP/1.1 503 Busy\rCommand sent", "x"),
        FakeDevice::reply("HTTP/1.1 500 \x1b]0;owned\x07\x9d", "")},
       {"Command failed: ", "HTTP/1.1 503 Busy\\x0dCommand sent",
        "HTTP/1.1 500 \\x1b]0;owned\\x07\\x9d"},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Building building(c.replies, /*slowFirst=*/true);
    std::vector<std::string> args = {"speak", "--parallel", c.parallel};
    for (const std::string& arg : building.hostArgs()) args.push_back(arg);
    args.push_back("hi");
    const Outcome result = run(args);
    // The expected text follows the order of the arguments. As the first device answers last,
    // lines printed in the order of the answers would not match.
    std::string expected;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      expected += building.addresses[i] + ": " + c.lines[i] + "\n";
    }
    EXPECT_EQ(result.out, expected);
    std::size_t failed = 0;
    // Refusals count as failed in the summary although they weigh less in the exit status: the
    // case "one refuses" ends with "1 of 3 devices failed" and status 1.
    for (const std::string& line : c.lines) failed += line == "Command sent" ? 0 : 1;
    EXPECT_EQ(result.err, std::to_string(failed) + " of " + std::to_string(c.lines.size()) +
                              " devices failed\n");
    EXPECT_EQ(result.status, c.status);
  }
}

// A bad address is that device's failure, with status 2 and a line of its own, rather than a usage
// error with 64, so both addresses are reported. The second one is written as two literals because
// a hex escape takes in every hex digit that follows: "\x07c" would be read as one number instead
// of the byte 07 and the letter c.
TEST(PacmdFleet, AddressesAreShownAsGivenWithTheirControlsEscaped) {
  // Refused before any lookup or connection: nothing leaves the machine.
  const Outcome result = run({"speak", "--host", "dev\x1b[2J", "--host",
                              "b\x07"
                              "c",
                              "x"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out,
            "dev\\x1b[2J: The device address contains control characters.\n"
            "b\\x07c: The device address contains control characters.\n");
}

TEST(PacmdFleet, JsonHasOneObjectPerDeviceInOrder) {
  // The four replies cover the outcomes in turn: sent, refused, failed with an HTTP status, and
  // failed without any answer. Three of them count as failures in the summary.
  Building building(
      {okReply("fine \xE9"), okReply(""), FakeDevice::reply("HTTP/1.1 404 Not Found", "gone"), ""},
      /*slowFirst=*/true);
  std::vector<std::string> args = {"settings", "--json", "--phone", "5", "--delay", "1"};
  for (const std::string& arg : building.hostArgs()) args.push_back(arg);
  const Outcome result = run(args);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "3 of 4 devices failed\n");
  // The JSON text is pure ASCII, so the byte E9 from the first device has to come out as an escape
  // and turns into the UTF-8 pair C3 A9 only when parsed. The cast matters: where char is signed,
  // E9 would be negative and pass the comparison.
  for (const char c : result.out) EXPECT_LT(static_cast<unsigned char>(c), 0x80);

  const nlohmann::json json = nlohmann::json::parse(result.out);
  ASSERT_TRUE(json.is_array());
  ASSERT_EQ(json.size(), 4u);
  struct Expected {
    const char* outcome;
    // Held as a JSON value because it can be a number or null. A refused connection has no HTTP
    // status, and null tells that apart from any number a device could send.
    nlohmann::json status;
    std::string body;
    std::string message;
  };
  // The body of the 404 answer, "gone", is not carried into the object; its status line becomes
  // the message instead. A refusal keeps status 200, since the HTTP exchange itself succeeded.
  const Expected expected[] = {
      {"sent", 200, "fine \xC3\xA9", "Command sent"},
      {"refused", 200, "", "Command failed: "},
      {"failed", 404, "", "HTTP/1.1 404 Not Found"},
      {"failed", nullptr, "", "Socket Error # 10061\r\nConnection refused."},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(json[i]["address"], building.addresses[i]);
    EXPECT_EQ(json[i]["command"], "settings");
    // The phone stays a string and the delay is a number. Fields of other commands are left out
    // altogether: settings has no text, just as speak has no phone.
    EXPECT_EQ(json[i]["phone"], "5");
    EXPECT_EQ(json[i]["delay"], 1);
    EXPECT_FALSE(json[i].contains("text"));
    EXPECT_TRUE(isUtcTimestamp(json[i]["started"].get<std::string>())) << json[i]["started"];
    EXPECT_EQ(json[i]["outcome"], expected[i].outcome);
    EXPECT_EQ(json[i]["status"], expected[i].status);
    EXPECT_EQ(json[i]["body"], expected[i].body);
    EXPECT_EQ(json[i]["message"], expected[i].message);
    EXPECT_TRUE(json[i]["milliseconds"].is_number_integer());
    // Zero is allowed because an answer over loopback can arrive in less than a millisecond.
    EXPECT_GE(json[i]["milliseconds"].get<long>(), 0);
  }
  // The slow device took longer than the quick one, and says so.
  EXPECT_GT(json[0]["milliseconds"].get<long>(), json[1]["milliseconds"].get<long>());
}

TEST(PacmdFleet, AnAnswerOverTheKeptSizeIsCutWithAMarker) {
  // The limit counts the device's own bytes, not the UTF-8 they become. Each FF turns into two
  // bytes of UTF-8, yet a body of exactly kMaxKeptBody of them is kept whole and without a marker.
  // The second body is longer by "12345", hence "5 bytes left out".
  const std::string whole(kMaxKeptBody, '\xFF');
  Building building({okReply(whole), okReply(whole + "12345"), okReply("short")});
  std::vector<std::string> args = {"speak", "--json"};
  for (const std::string& arg : building.hostArgs()) args.push_back(arg);
  args.push_back("x");
  const Outcome result = run(args);
  EXPECT_EQ(result.status, 0);
  const nlohmann::json json = nlohmann::json::parse(result.out);
  std::string kept;
  for (std::size_t i = 0; i < kMaxKeptBody; ++i) kept += "\xC3\xBF";  // U+00FF
  // Comparing inside EXPECT_TRUE keeps a failure from printing both bodies, which are at least
  // twice kMaxKeptBody bytes long.
  EXPECT_TRUE(json[0]["body"] == kept);
  EXPECT_TRUE(json[1]["body"] == kept + "[... 5 bytes left out]");
  EXPECT_EQ(json[2]["body"], "short");
}

TEST(PacmdFleet, OneDeviceWithJsonIsAnArrayOfOne) {
  Building building({okReply()});
  // With --lossy the e with an accent is kept and the Greek omega, which cannot be sent, becomes a
  // question mark. The JSON has to show the text after that change, not the argument as typed.
  const Outcome result =
      run({"speak", "--json", "--lossy", "--host", building.addresses[0], "caf\xC3\xA9 \xCE\xA9"});
  EXPECT_EQ(result.status, 0);
  // With a single device there is no "0 of 1 devices failed" on standard error, even with --json.
  EXPECT_EQ(result.err, "");
  const nlohmann::json json = nlohmann::json::parse(result.out);
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(json[0]["outcome"], "sent");
  EXPECT_EQ(json[0]["command"], "speak");
  EXPECT_EQ(json[0]["text"], "caf\xC3\xA9 ?");  // as sent
  EXPECT_FALSE(json[0].contains("phone"));
  // The fields in the order they read best, the record's start first.
  EXPECT_EQ(result.out.rfind("[\n  {\n    \"started\": \"", 0), 0u) << result.out;
}

TEST(PacmdFleet, QuietKeepsTheFailuresAndTheSummaryOnlyWhenSomethingFailed) {
  Building building({okReply(), okReply(""), okReply()});
  std::vector<std::string> args = {"speak", "-q"};
  for (const std::string& arg : building.hostArgs()) args.push_back(arg);
  args.push_back("hi");
  const Outcome result = run(args);
  EXPECT_EQ(result.status, 1);
  // Without -q there would be three lines. The two successes are dropped, and the refusal keeps
  // its address, so it can still be told which device it was.
  EXPECT_EQ(result.out, building.addresses[1] + ": Command failed: \n");
  EXPECT_EQ(result.err, "1 of 3 devices failed\n");

  Building quietOnes({okReply(), okReply()});
  std::vector<std::string> allSent = {"speak", "--quiet", "--json"};
  for (const std::string& arg : quietOnes.hostArgs()) allSent.push_back(arg);
  allSent.push_back("hi");
  // With nothing to report, --json still prints an empty array, so a program reading the output
  // gets valid JSON. The summary goes too, where a run without --quiet would have said "0 of 2
  // devices failed".
  const Outcome none = run(allSent);
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "[]\n");
  EXPECT_EQ(none.err, "");
}

TEST(PacmdFleet, SilentDevicesEndTheRunAtTheirTimeLimitWithDefaultOptions) {
  // More silent devices than a fixed default of 64 at once would take in one round.
  SilentDevices silent(80);
  Building answering({okReply(), okReply()});
  std::vector<std::string> args = {"speak", "--timeout", "2"};
  std::vector<std::string> addresses = silent.addresses;
  // The two answering devices go to places 40 and 41, between silent ones, so their "Command sent"
  // lines must wait for their turn in the output although they are ready long before the time-outs
  // around them.
  addresses.insert(addresses.begin() + 40, answering.addresses.begin(), answering.addresses.end());
  std::string expected;
  for (const std::string& address : addresses) {
    args.insert(args.end(), {"--host", address});
    const bool answers = address == answering.addresses[0] || address == answering.addresses[1];
    expected += address + ": " + (answers ? "Command sent" : timedOutLine("2 s")) + "\n";
  }
  args.push_back("hi");
  // The steady clock is not moved by changes to the system's time, so a clock adjustment during
  // the run cannot upset the measurement.
  const auto started = std::chrono::steady_clock::now();
  const Outcome result = run(args);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, expected);
  // One time limit of 2 s and a little: not a second round of silent devices.
  EXPECT_LT(took, 3500ms);
}

// With fewer threads than asked for, devices may take longer but none may be dropped: all 30 must
// still have their own line, in order.
TEST(PacmdFleet, WhenTheSystemRefusesThreadsTheDevicesShareThoseItGave) {
  // One thread per core is asked for: with one core, none beyond the process's own.
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: no thread to refuse";
  SilentDevices silent(6);  // each holds a task for the whole time limit
  const std::string refused = closedAddress();
  std::vector<std::string> args = {"speak", "-v", "--timeout", "1", "--parallel", "30"};
  // The callback below can hand back one string only, so it packs the exit status, the output and
  // whether the note was seen into it. The expected string is put together in that same order,
  // starting with status 2 for the failures.
  std::string expected = "2\n";
  for (int i = 0; i < 30; ++i) {
    // Places 0, 5, 10, 15, 20 and 25 are silent, and i / 5 turns them into 0 to 5, the six
    // listeners. The other 24 share one refusing port, told apart by paths such as /7; without the
    // paths they would be merged into one device and get one line.
    const bool isSilent = i % 5 == 0;
    // A path of its own makes each refusing address a device of its own, sent to separately.
    const std::string address =
        isSilent ? silent.addresses[i / 5] : refused + "/" + std::to_string(i);
    args.insert(args.end(), {"--host", address});
    expected += address + ": " + (isSilent ? timedOutLine("1 s") : kRefusedLine) + "\n";
  }
  args.push_back("hi");
  expected += "the system gave fewer threads\n";

  // The process's own thread and no more.
  const std::optional<std::string> result = testing::runUnderThreadLimit(1, [&] {
    std::ostringstream out, err;
    const int status = exitCode(runPacmd(args, out, err));
    const bool noted = err.str().find("pacmd: the system gave only ") != std::string::npos;
    return std::to_string(status) + "\n" + out.str() +
           (noted ? "the system gave fewer threads\n" : "no note on standard error\n");
  });
  // No result means that the limit could not be set on this system, which says nothing about
  // pacmd, so the test is skipped rather than failed.
  if (!result) GTEST_SKIP() << "no limit on threads can be set here";
  EXPECT_EQ(*result, expected);
}

TEST(PacmdFleet, HostsFromArgumentsFilesAndStandardInputKeepTheirOrder) {
  Building building({okReply(), okReply(), okReply(), okReply()});
  const std::string file = ::testing::TempDir() + "pacmd_hosts.txt";
  {
    // Binary mode keeps the line ends as written: the CR stays before the LF on every system, and
    // no CR is added to the other lines.
    std::ofstream out(file, std::ios::binary);
    // The file holds a comment, an address with blanks and a CR around it, and an empty line, and
    // must yield just the address. The stream is destroyed at the closing brace, which writes the
    // file out before run() reads it.
    out << "# the second floor\n  " << building.addresses[1] << "  \r\n\n";
  }
  // The four devices come from an argument, a file, standard input and an argument again.
  // Gathering all --host values first and the files after them would put the fourth device second,
  // so this mix shows that the order holds across both options.
  const Outcome result = run({"speak", "--host", building.addresses[0], "--hosts", file, "--hosts",
                              "-", "--host", building.addresses[3], "hi"},
                             "\n" + building.addresses[2] + "\n# end\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, building.addresses[0] + ": Command sent\n" + building.addresses[1] +
                            ": Command sent\n" + building.addresses[2] + ": Command sent\n" +
                            building.addresses[3] + ": Command sent\n");

  // A list with nothing but comments and blank lines is a usage error, 64, and not a successful
  // run over no devices. Only the first line of standard error is compared, since more text may
  // follow it.
  const Outcome empty = run({"speak", "--hosts", "-", "hi"}, "# nobody\n\n");
  EXPECT_EQ(empty.status, 64);
  EXPECT_EQ(empty.err.substr(0, empty.err.find('\n')), "--hosts: no address in the file");
}

TEST(PacmdFleet, VerboseWireLogsComeOutPerDeviceInOrder) {
  Building building({okReply("one"), okReply("two")}, /*slowFirst=*/true);
  std::vector<std::string> args = {"speak", "-v"};
  for (const std::string& arg : building.hostArgs()) args.push_back(arg);
  args.push_back("hi");
  const Outcome result = run(args);
  // Each device's log opens with "== ADDRESS"; lines sent begin with "> " and lines received with
  // "< ". Including the start of the request in the search shows that the header stands directly
  // above its own log.
  const std::size_t first = result.err.find("== " + building.addresses[0] + "\n> POST / ");
  const std::size_t second = result.err.find("== " + building.addresses[1] + "\n> POST / ");
  ASSERT_NE(first, std::string::npos) << result.err;
  ASSERT_NE(second, std::string::npos) << result.err;
  EXPECT_LT(first, second);
  // Both devices run at once and the first answers last, yet its answer must stand before the
  // second header and the other answer after it. The logs are thus whole blocks and not mixed line
  // by line.
  EXPECT_LT(result.err.find("< one"), second);
  EXPECT_GT(result.err.find("< two"), second);
  // First, how many devices run at once and where that number came from.
  EXPECT_EQ(
      result.err.rfind("pacmd: 2 devices, at most 2 at once (default: up to 4096, within ", 0), 0u)
      << result.err;
  const std::string refused = closedAddress();
  // The path "/b" makes the second address a device of its own, as otherwise there would be one
  // device instead of the two expected. The text compared ends at "within" because the limit that
  // follows depends on the machine.
  const Outcome capped =
      run({"speak", "-v", "--parallel", "1", "--host", refused, "--host", refused + "/b", "hi"});
  EXPECT_EQ(capped.err.rfind("pacmd: 2 devices, at most 1 at once (--parallel 1, within ", 0), 0u)
      << capped.err;
}

TEST(PacmdFleet, AProgressCountOnlyOnATerminalAndWipedAtTheEnd) {
  Building building({okReply(), okReply(), okReply(), okReply(), okReply(), okReply(), okReply()});
  std::vector<std::string> args = {"speak", "--parallel", "1"};
  for (const std::string& arg : building.hostArgs()) args.push_back(arg);
  args.push_back("hi");
  const Outcome onTerminal = run(args, "", /*errIsTerminal=*/true);
  EXPECT_EQ(onTerminal.status, 0);
  EXPECT_EQ(onTerminal.err.rfind("\r1 of 7 devices answered", 0), 0u) << onTerminal.err;
  // Wiping goes back to the start of the line, writes 23 blanks over the count and goes back
  // again, so that the summary starts on an empty line. Seven devices keep every count to one
  // digit, so "1 of 7" and "7 of 7" have the same width and the same wiping fits both.
  const std::string wiped =
      "\r" + std::string(std::string("1 of 7 devices answered").size(), ' ') + "\r" +
      "0 of 7 devices failed\n";
  EXPECT_EQ(onTerminal.err.substr(onTerminal.err.size() - wiped.size()), wiped);

  Building again({okReply(), okReply(), okReply(), okReply(), okReply(), okReply(), okReply()});
  std::vector<std::string> args2 = {"speak"};
  for (const std::string& arg : again.hostArgs()) args2.push_back(arg);
  args2.push_back("hi");
  // The comparison is with the whole of standard error: off a terminal not even a carriage return
  // may be written.
  EXPECT_EQ(run(args2, "", /*errIsTerminal=*/false).err, "0 of 7 devices failed\n");
}

// A terminal stopped with Ctrl-S: its first write waits until resumeWhen() holds, or at most 5 s,
// and remembers whether it was resumed in time.
class StoppedTerminal : public std::streambuf {
 public:
  explicit StoppedTerminal(std::function<bool()> resumeWhen) : resumeWhen_(std::move(resumeWhen)) {}
  bool resumedInTime() const { return resumedInTime_; }
  std::string text() const { return text_; }

 protected:
  // No buffer is ever set, so single characters arrive here and blocks arrive in xsputn. Both have
  // to stop first, because the first write may take either way.
  int_type overflow(int_type c) override {
    stopOnce();
    text_ += traits_type::to_char_type(c);
    return c;
  }
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    stopOnce();
    text_.append(data, static_cast<std::size_t>(size));
    return size;
  }

 private:
  void stopOnce() {
    // exchange sets the flag and returns its old value, so the first write goes on to wait and
    // later ones return here at once. The wait happens on whichever thread is writing, which is
    // what a stopped terminal does to a program.
    if (std::exchange(stopped_, true)) return;
    // The end time keeps a failing test from hanging for good. The condition is asked once more
    // after the loop, so that a terminal resumed right at the end still counts as in time.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!resumeWhen_() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    resumedInTime_ = resumeWhen_();
  }
  std::function<bool()> resumeWhen_;
  bool stopped_ = false;
  bool resumedInTime_ = false;
  // Filled in after the wait. Nothing guards it against use from two threads, so the test reads it
  // once runPacmd has returned.
  std::string text_;
};

TEST(PacmdFleet, ATerminalThatStopsTheProgressCountHoldsUpNoDevice) {
  // One at a time, so that a device held up is never contacted: the terminal resumes only once
  // every device has had the command.
  Building building(std::vector<std::string>(8, okReply()));
  std::vector<std::string> args = {"speak", "--parallel", "1"};
  for (const std::string& arg : building.hostArgs()) args.push_back(arg);
  args.push_back("hi");
  // True once every device has had at least one connection. If writing the count held up the
  // sending, the second device would not be contacted while the terminal waited, this would stay
  // false for 5 s, and resumedInTime() would report it.
  StoppedTerminal terminal([&building] {
    for (const auto& device : building.devices) {
      if (device->connectionCount() == 0) return false;
    }
    return true;
  });
  // runPacmd is called directly because standard error has to go through the stopped terminal,
  // where the usual helper collects it into a string.
  std::ostream err(&terminal);
  std::ostringstream out;
  PacmdContext context;
  context.errIsTerminal = true;
  EXPECT_EQ(runPacmd(args, out, err, context), ExitStatus::Success);
  EXPECT_TRUE(terminal.resumedInTime()) << "the devices waited for the terminal";
  EXPECT_EQ(terminal.text().rfind("\r1 of 8 devices answered", 0), 0u) << terminal.text();
}

TEST(PacmdFleet, NamedDevicesAreNamedInTheLinesTheJsonAndTheLog) {
  Building building({okReply(), okReply()});
  // The first line gives a name and the second an address alone, without a newline at its end, so
  // the last line of the input must be taken even when it is not finished.
  const std::string hostsFile = "Lobby = " + building.addresses[0] + "\n" + building.addresses[1];
  const Outcome result = run({"speak", "-v", "--hosts", "-", "hi"}, hostsFile);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Lobby (" + building.addresses[0] + "): Command sent\n" +
                            building.addresses[1] + ": Command sent\n");
  // The wire logs follow -v's line on how many devices ran at once.
  EXPECT_NE(result.err.find(" at once (default: up to 4096, within the open-file limit of "),
            std::string::npos)
      << result.err;
  // The search begins with the bracket that closes the -v line, which shows that the first wire
  // log follows it directly.
  EXPECT_NE(result.err.find(")\n== Lobby (" + building.addresses[0] + ")\n> POST / HTTP/1.1\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("\n== " + building.addresses[1] + "\n> POST / "), std::string::npos);

  Building again({okReply(), okReply()});
  const Outcome json = run({"speak", "--json", "--hosts", "-", "hi"},
                           "Lobby = " + again.addresses[0] + "\n" + again.addresses[1]);
  const nlohmann::json array = nlohmann::json::parse(json.out);
  EXPECT_EQ(array[0]["name"], "Lobby");
  EXPECT_EQ(array[0]["address"], again.addresses[0]);
  // A device without a name has the field with the value null, not a missing field, so each object
  // of a list has the same keys.
  EXPECT_EQ(array[1]["name"], nullptr);

  // The command log names the device as the JSON does.
  Building logged({okReply(), okReply()});
  const std::string log = ::testing::TempDir() + "pacmd_named.log";
  // The log is appended to, so a file left by an earlier run would make the count of two records
  // wrong.
  std::filesystem::remove(log);
  // One device at a time, so that the first record belongs to the first device and the records can
  // be checked by place.
  const Outcome recorded =
      run({"speak", "--log", log, "--parallel", "1", "--hosts", "-", "hi"},
          "Lobby = " + logged.addresses[0] + "\n" + logged.addresses[1]);
  EXPECT_EQ(recorded.status, 0) << recorded.err;
  std::ifstream file(log, std::ios::binary);
  std::string line;
  // The log has one complete JSON object per line, unlike --json, whose output is a single array;
  // each line is therefore parsed by itself.
  std::vector<nlohmann::json> records;
  while (std::getline(file, line)) records.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["name"], "Lobby");
  EXPECT_EQ(records[0]["address"], logged.addresses[0]);
  EXPECT_EQ(records[1]["name"], nullptr);
  EXPECT_EQ(records[1]["address"], logged.addresses[1]);
}

TEST(PacmdFleet, APasswordInAnAddressIsMaskedInTheLinesTheWireLogTheJsonAndTheLog) {
  Building building({okReply(), okReply()});
  const std::string withPassword = "bob:s3cr3t@" + building.addresses[0];
  // The user name stays readable and the password becomes eight asterisks. The password used here
  // has six characters, so the mask does not give its length.
  const std::string masked = "bob:********@" + building.addresses[0];
  const std::string log = ::testing::TempDir() + "pacmd_masked.log";
  std::filesystem::remove(log);
  const Outcome result = run(
      {"speak", "-v", "--log", log, "--host", withPassword, "--host", building.addresses[1], "hi"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, masked + ": Command sent\n" + building.addresses[1] + ": Command sent\n");
  EXPECT_NE(result.err.find("\n== " + masked + "\n> POST / HTTP/1.1\n"), std::string::npos)
      << result.err;
  // The search covers all of standard error, so it also catches the password turning up outside
  // the header, for instance in the wire log's lines.
  EXPECT_EQ(result.err.find("s3cr3t"), std::string::npos) << result.err;
  std::ifstream file(log, std::ios::binary);
  // The empty braces are the end iterator, so the whole file is read. Braces around both arguments
  // also keep this from being parsed as a function declaration.
  const std::string logged{std::istreambuf_iterator<char>(file), {}};
  EXPECT_NE(logged.find("\"address\":\"" + masked + "\""), std::string::npos) << logged;
  EXPECT_EQ(logged.find("s3cr3t"), std::string::npos) << logged;

  Building again({okReply()});
  const Outcome json =
      run({"speak", "--json", "--host", "bob:s3cr3t@" + again.addresses[0], "hi"});
  EXPECT_EQ(nlohmann::json::parse(json.out)[0]["address"], "bob:********@" + again.addresses[0]);
  EXPECT_EQ(json.out.find("s3cr3t"), std::string::npos) << json.out;
}

TEST(PacmdFleet, TheSameDeviceTwiceGetsTheCommandOnceAndTheMergeIsSaid) {
  // Each device answers one connection only: a second command would fail.
  Building building({okReply(), okReply()});
  const std::string a = building.addresses[0];
  const std::string b = building.addresses[1];
  // Five mentions in this order: a, a named Lobby, b, b, and a written as a URL. They come down to
  // two devices. The first mention decides how a device is shown, so a appears without the later
  // name Lobby. The scheme and the closing slash make no difference, whereas other tests here rely
  // on a longer path making a separate device.
  const Outcome result = run({"speak", "--host", a, "--hosts", "-", "--host", b, "--host",
                              "http://" + a + "/", "hi"},
                             "Lobby = " + a + "\n" + b + "\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, a + ": Command sent\n" + b + ": Command sent\n");
  EXPECT_EQ(result.err, "Lobby (" + a + "): the same device as " + a +
                            ", which gets the command once\n" + b + ": the same device as " + b +
                            ", which gets the command once\n" + "http://" + a + "/: the same device as " + a +
                            ", which gets the command once\n" + "0 of 2 devices failed\n");
  EXPECT_EQ(building.devices[0]->connectionCount(), 1u);
  EXPECT_EQ(building.devices[1]->connectionCount(), 1u);
  // With -q the merge goes unsaid, like everything else that is no failure.
  Building quiet({okReply()});
  const Outcome quietRun =
      run({"speak", "-q", "--host", quiet.addresses[0], "--host", quiet.addresses[0], "hi"});
  EXPECT_EQ(quietRun.status, 0);
  EXPECT_EQ(quietRun.out, "");
  EXPECT_EQ(quietRun.err, "");
  EXPECT_EQ(quiet.devices[0]->connectionCount(), 1u);
}

TEST(PacmdFleet, ACommandToManyDevicesIsConfirmedOnATerminalOnly) {
  const std::string asked = "Send speak \"hi\" to 2 devices? [y/N] ";
  // sent and wasAsked are separate because a command can go out without a question, as with --yes
  // or when either stream is no terminal.
  struct Case {
    std::string name;
    bool inTerminal, errTerminal;
    std::string answer;
    std::vector<std::string> extra;
    bool sent;
    bool wasAsked;
  };
  // The question needs both input and errors on a terminal. A yes may be y or yes, in capitals and
  // with blanks around it; anything else, including end of input, is a no.
  const Case cases[] = {
      {"yes", true, true, "y\n", {}, true, true},
      {"YES with blanks", true, true, " YES \n", {}, true, true},
      {"an empty answer is no", true, true, "\n", {}, false, true},
      {"no answer at all is no", true, true, "", {}, false, true},
      {"anything else is no", true, true, "sure\n", {}, false, true},
      {"--yes", true, true, "", {"--yes"}, true, false},
      {"-y", true, true, "", {"-y"}, true, false},
      {"input from a pipe", false, true, "", {}, true, false},
      {"errors to a file", true, false, "", {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Building building({okReply(), okReply()});
    std::vector<std::string> args = {"speak"};
    for (const std::string& arg : building.hostArgs()) args.push_back(arg);
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back("hi");
    PacmdContext context;
    context.inIsTerminal = c.inTerminal;
    context.errIsTerminal = c.errTerminal;
    const Outcome result = runPacmdWith(args, context, c.answer);
    // A declined command has a status of its own, 3, so a script can tell it from a refusal by a
    // device, 1, and from a failure, 2.
    EXPECT_EQ(result.status, c.sent ? 0 : 3);
    EXPECT_EQ(result.err.rfind(asked, 0) == 0, c.wasAsked) << result.err;
    if (!c.sent) {
      // When the input ends without an answer, nobody has pressed Enter, so pacmd ends the
      // question's line itself. After a typed answer the line is already ended by the user's own
      // newline, which is not part of standard error.
      EXPECT_EQ(result.err, asked + (c.answer.empty() ? "\n" : "") + "Nothing sent.\n");
      EXPECT_EQ(result.out, "");
    }
    std::this_thread::sleep_for(20ms);  // a connection that was made has been counted
    EXPECT_EQ(building.devices[0]->connectionCount(), c.sent ? 1u : 0u);
  }
  // One device is never asked about.
  Building one({okReply()});
  PacmdContext context;
  context.inIsTerminal = context.errIsTerminal = true;
  // No answer is supplied, so if the question were asked, nothing would be sent and the status
  // would be 3.
  const Outcome single = runPacmdWith({"speak", "--host", one.addresses[0], "hi"}, context);
  EXPECT_EQ(single.status, 0);
  EXPECT_EQ(single.err, "");
}

TEST(PacmdFleet, AfterTextTypedAtTheTerminalTheQuestionGoesToTheTerminalItself) {
  struct Case {
    std::string name;
    bool fromHostsInput;  // "--hosts -" rather than the text "-"
    // An empty string and nothing at all differ: "" is the end of input at a question that was
    // put, a plain no, while nullopt means that the question could not be put. Neither sends, but
    // the second has to explain itself and mention -y.
    std::optional<std::string> typed;  // at the terminal; nothing: no terminal can be opened
    bool sent;
  };
  const Case cases[] = {
      {"the text, then yes", false, "y", true},
      {"the hosts, then yes", true, "yes", true},
      {"the text, then no", false, "n", false},
      {"Ctrl-D at the question", true, "", false},
      {"no terminal to ask on", false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Building building({okReply(), okReply()});
    std::vector<std::string> args = {"speak"};
    std::string input;
    // Both branches use up standard input, one for the addresses and the other for the text. What
    // is left there cannot hold an answer, which is why the question has to go through
    // askOnTerminal.
    if (c.fromHostsInput) {
      args.insert(args.end(), {"--hosts", "-", "hi"});
      input = building.addresses[0] + "\n" + building.addresses[1] + "\n";
    } else {
      const std::vector<std::string> hostArgs = building.hostArgs();
      args.insert(args.end(), hostArgs.begin(), hostArgs.end());
      args.push_back("-");
      input = "hi";
    }
    PacmdContext context;
    context.inIsTerminal = context.errIsTerminal = true;
    std::vector<std::string> questions;
    // Records each question before answering, so the test can check that exactly one was asked and
    // that it quotes the text even when that came from standard input.
    context.askOnTerminal = [&](const std::string& question) {
      questions.push_back(question);
      return c.typed;
    };
    const Outcome result = runPacmdWith(args, context, input);
    EXPECT_EQ(questions, std::vector<std::string>{"Send speak \"hi\" to 2 devices? [y/N] "});
    EXPECT_EQ(result.status, c.sent ? 0 : 3);
    if (!c.typed) {
      EXPECT_EQ(result.err,
                "pacmd: cannot ask whether to send to 2 devices: standard input was read for the "
                "command, and no terminal can be opened to ask on; -y (--yes) sends without "
                "asking\nNothing sent.\n");
    } else if (!c.sent) {
      // The question is missing here because it went through askOnTerminal and not to standard
      // error.
      EXPECT_EQ(result.err, "Nothing sent.\n");
    }
    std::this_thread::sleep_for(20ms);  // a connection that was made has been counted
    EXPECT_EQ(building.devices[0]->connectionCount(), c.sent ? 1u : 0u);
  }
}

// A configuration folder of its own, with groups, named to the run the way each system names it.
TEST(PacmdFleet, AGroupsFolderThatCannotBeListedSaysWhyRatherThanNoGroups) {
  const testing::ConfigFolder config;
  // A folder that does not exist is the ordinary state before the first group is made: status 0
  // and a hint on standard output. The two later steps put something unusable in its place, which
  // has to be an error with status 2.
  std::filesystem::remove_all(config.groups());
  const std::string folder = base::utf8FromPath(config.groups());
  const Outcome none = runPacmdWith({"groups"}, testing::contextIn(config));
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "No groups in " + folder +
                          "\nTo make one, put a file there named after the group, with one device "
                          "a line: \"NAME = ADDRESS\" or the address alone. A line \"@GROUP\" "
                          "includes another group. (pacampus makes them too: New group.)\n");

  // The unnamed stream is destroyed at the end of the statement, so the file is complete before
  // the run looks at it.
  std::ofstream(config.groups()) << "not a folder\n";
  const Outcome file = runPacmdWith({"groups"}, testing::contextIn(config));
  EXPECT_EQ(file.status, 2);
  EXPECT_EQ(file.out, "");
  EXPECT_EQ(file.err, "pacmd groups: cannot list the groups in " + folder + ": not a folder\n");

  std::filesystem::remove(config.groups());
  std::error_code noLinks;
  // A link that points to itself exists but leads nowhere, so listing fails for a reason other
  // than absence. The error_code form reports a system that does not allow links without throwing,
  // and the rest is then skipped.
  std::filesystem::create_directory_symlink(config.groups(), config.groups(), noLinks);
  if (noLinks) GTEST_SKIP() << "no symbolic links here: " << noLinks.message();
  const Outcome loop = runPacmdWith({"groups"}, testing::contextIn(config));
  EXPECT_EQ(loop.status, 2);
  EXPECT_EQ(loop.out, "");
  EXPECT_EQ(loop.err.rfind("pacmd groups: cannot list the groups in " + folder + ": ", 0), 0u)
      << loop.err;
  // The first newline must also be the last character, so the error is a single line. Its reason
  // is left unchecked above, as the wording comes from the system.
  EXPECT_EQ(loop.err.find('\n'), loop.err.size() - 1) << loop.err;
}

// Opening a FIFO normally blocks until another process opens its other end, so pacmd has to look
// at the kind of file first. If it opened one, this test would hang rather than fail.
TEST(PacmdFleet, FilesThatAreNotRegularAreRefusedUnopenedBeforeAnythingIsSent) {
  const testing::ConfigFolder config;
  const std::string fifo = (config.root() / "fifo").string();
  const std::filesystem::path messages = config.root() / "pacmd" / "messages";
  std::filesystem::create_directories(messages);
  // Three FIFOs are needed: one for --log and --hosts, one among the groups and one among the
  // messages. Evaluation stops at the first that cannot be made, and the test is skipped.
  if (!testing::makeFifo(fifo) || !testing::makeFifo((config.groups() / "pipe").string()) ||
      !testing::makeFifo((messages / "pipe").string()))
    GTEST_SKIP() << "no FIFOs here";
  const std::string pipe = base::utf8FromPath(config.groups() / "pipe");
  const std::string messagePipe = base::utf8FromPath(messages / "pipe");
  struct Case {
    std::string name;
    std::vector<std::string> args;  // before the device and the text
    std::map<std::string, std::string> variables;
    std::string firstLine;
  };
  const Case cases[] = {
      {"--log", {"--log", fifo}, {}, "--log: cannot append to " + fifo + ": a FIFO, not a regular file"},
      {"PACMD_LOG", {}, {{"PACMD_LOG", fifo}}, "PACMD_LOG: cannot append to " + fifo + ": a FIFO, not a regular file"},
      {"--hosts", {"--hosts", fifo}, {}, "--hosts: cannot read " + fifo + " (a FIFO, not a regular file)"},
      {"--group", {"--group", "pipe"}, {}, "--group pipe: cannot read " + pipe + " (a FIFO, not a regular file)"},
      {"a group that includes it", {"--group", "via"}, {}, "--group via: cannot read " + pipe + " (a FIFO, not a regular file)"},
      {"--message", {"--message", "pipe"}, {}, "--message pipe: cannot read " + messagePipe + " (a FIFO, not a regular file)"},
  };
  // This group is a regular file that includes the FIFO. The error names the group asked for, via,
  // but the path of the file that cannot be read, pipe.
  config.write("pacmd/groups/via", "@pipe\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Building building({okReply()});
    std::vector<std::string> args = {"speak"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--host", building.addresses[0]});
    // The message supplies the text in that case, so none is given as an argument. The case's name
    // decides this, so renaming the case changes the arguments.
    if (c.name != "--message") args.push_back("hi");
    const Outcome result = runPacmdWith(args, testing::contextIn(config, c.variables));
    EXPECT_EQ(result.status, 64);
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.firstLine);
    // The --host address is good in each case, yet nothing may reach it: all inputs and the log
    // are checked before the first device is contacted.
    EXPECT_EQ(building.devices[0]->connectionCount(), 0u);
  }
  // The list of groups says what the FIFO is and goes on with the others.
  config.write("pacmd/groups/lobby", "10.0.0.1\n");
  const Outcome listed = runPacmdWith({"groups"}, testing::contextIn(config));
  // Both pipe and via fail, the latter because it includes the former, and this makes the status 2
  // although lobby is still listed. The list of messages further down differs: it notes the
  // unreadable entry on standard output and keeps status 0.
  EXPECT_EQ(listed.status, 2);
  EXPECT_EQ(listed.out, "lobby: 1 device\n");
  EXPECT_EQ(listed.err, "Groups in " + base::utf8FromPath(config.groups()) + ":\npipe: pacmd groups: cannot read " + pipe +
                            " (a FIFO, not a regular file)\nvia: pacmd groups: cannot read " + pipe +
                            " (a FIFO, not a regular file)\n");
  // So does the list of messages.
  std::ofstream(messages / "calm") << "Stay calm.\n";
  const Outcome messageList = runPacmdWith({"messages"}, testing::contextIn(config));
  EXPECT_EQ(messageList.status, 0) << messageList.err;
  EXPECT_EQ(messageList.out, "calm: Stay calm.\npipe: (cannot be read: a FIFO, not a regular file)\n");
}

TEST(PacmdFleet, AGroupIsAHostsFileInTheConfigurationFolder) {
  Building building({okReply(), okReply()});
  const testing::ConfigFolder config;
  config.write("pacmd/groups/lobby", "Lobby = " + building.addresses[0] + "\n# the desk\n" +
                            building.addresses[1] + "\n");
  config.write("pacmd/groups/empty", "# nobody yet\n");
  // These three addresses are counted and not contacted. The space in the file name shows that a
  // group's name may hold one.
  config.write("pacmd/groups/floor 2", "a\nb\nc\n");
  const Outcome result = runPacmdWith({"speak", "--group", "lobby", "hi"}, testing::contextIn(config));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Lobby (" + building.addresses[0] + "): Command sent\n" +
                            building.addresses[1] + ": Command sent\n");

  const Outcome listed = runPacmdWith({"groups"}, testing::contextIn(config));
  EXPECT_EQ(listed.status, 0);
  // Sorted by name and not in the order the files were written. An empty group may be listed, with
  // 0 devices, but sending to it is a usage error, as the end of the test shows.
  EXPECT_EQ(listed.out, "empty: 0 devices\nfloor 2: 3 devices\nlobby: 2 devices\n");

  // A name that could lead out of the folder is refused before anything is read.
  // Its controls are escaped, as device text is, so that the error stays one line.
  const std::pair<std::string, std::string> names[] = {
      {"../lobby", "../lobby"}, {"a/b", "a/b"}, {"a\\b", "a\\b"}, {"..", ".."}, {".", "."},
      {"", ""}, {"c:lobby", "c:lobby"}, {"x\x1b", "x\\x1b"}, {"floor\n2", "floor\\x0a2"}};
  for (const auto& [name, shown] : names) {
    const Outcome refused = runPacmdWith({"speak", "--group", name, "hi"}, testing::contextIn(config));
    EXPECT_EQ(refused.status, 64) << name;
    EXPECT_EQ(refused.err.substr(0, refused.err.find('\n')),
              "--group " + shown +
                  ": not a group name (it may not hold /, \\, :, .. or control characters)");
  }
  const Outcome missing = runPacmdWith({"speak", "--group", "nope", "hi"}, testing::contextIn(config));
  EXPECT_EQ(missing.status, 64);
  EXPECT_EQ(missing.err.substr(0, missing.err.find('\n')),
            "--group nope: no group \"nope\" in " + base::utf8FromPath(config.groups()) +
                "; the groups are \"empty\", \"floor 2\", \"lobby\"");
  const Outcome empty = runPacmdWith({"speak", "--group", "empty", "hi"}, testing::contextIn(config));
  EXPECT_EQ(empty.status, 64);
  EXPECT_EQ(empty.err.substr(0, empty.err.find('\n')), "--group: no address in the group");
}

// --system: the machine's groups and saved messages, which the schedule service reads, in place of
// the user's; each list says whose folder it shows.
TEST(PacmdFleet, SystemUsesTheMachinesGroupsAndMessagesAndSaysWhere) {
  Building building({okReply(), okReply(), okReply(), okReply()});
  const testing::ConfigFolder user;
  // The suffix on the running test's name gives this second folder a place apart from the user's.
  const testing::ConfigFolder machine(std::string(::testing::UnitTest::GetInstance()
                                                      ->current_test_info()
                                                      ->name()) +
                                      "_machine");
  // Both folders have a lobby, with different names and devices inside, so the output shows which
  // of the two was read. gym and lunch are in the machine's folder only, calm in the user's only.
  user.write("pacmd/groups/lobby", "Desk = " + building.addresses[0] + "\n");
  user.write("pacmd/messages/calm", "Stay calm.\n");
  machine.write("pacmd/groups/lobby", "Bell = " + building.addresses[1] + "\n");
  machine.write("pacmd/groups/gym", "Gym = " + building.addresses[2] + "\n");
  machine.write("pacmd/messages/lunch", "Lunch is served.\n");
  const std::map<std::string, std::string> standIn = {
      {"PACMD_SYSTEM_CONFIG", base::utf8FromPath(machine.root())}};
  const auto context = [&](std::map<std::string, std::string> more = {}) {
    more.insert(standIn.begin(), standIn.end());
    return testing::contextIn(user, more);
  };
  const std::string machineGroups = base::utf8FromPath(machine.groups());

  const Outcome mine = runPacmdWith({"speak", "--group", "lobby", "hi"}, context());
  EXPECT_EQ(mine.out, "Desk (" + building.addresses[0] + "): Command sent\n") << mine.err;
  const Outcome machines = runPacmdWith({"speak", "--system", "--group", "lobby", "hi"}, context());
  EXPECT_EQ(machines.out, "Bell (" + building.addresses[1] + "): Command sent\n") << machines.err;
  // --system may also stand before the command, and it applies to a group named by PACMD_HOST just
  // as to one named by --group.
  const Outcome fromEnvironment =
      runPacmdWith({"--system", "speak", "hi"}, context({{"PACMD_HOST", "@gym"}}));
  EXPECT_EQ(fromEnvironment.out, "Gym (" + building.addresses[2] + "): Command sent\n")
      << fromEnvironment.err;
  const Outcome message =
      runPacmdWith({"speak", "--system", "--message", "lunch", "--host", building.addresses[3]},
                   context());
  EXPECT_EQ(message.status, 0) << message.err;
  // The four runs above each used a device of their own, so one connection apiece shows that no
  // run reached another's device.
  for (const auto& device : building.devices) EXPECT_EQ(device->connectionCount(), 1u);

  // A group only the other folder holds is missing, and the error names the folder looked in.
  const Outcome notMine = runPacmdWith({"speak", "--group", "gym", "hi"}, context());
  EXPECT_EQ(notMine.status, 64);
  EXPECT_EQ(notMine.err.substr(0, notMine.err.find('\n')),
            "--group gym: no group \"gym\" in " + base::utf8FromPath(user.groups()) +
                "; the groups are \"lobby\"");
  const Outcome notMessage = runPacmdWith({"speak", "--system", "--message", "calm", "--host",
                                           building.addresses[3]},
                                          context());
  EXPECT_EQ(notMessage.status, 64);
  EXPECT_NE(notMessage.err.find(base::utf8FromPath(machine.root() / "pacmd" / "messages")),
            std::string::npos)
      << notMessage.err;

  const Outcome groups = runPacmdWith({"groups", "--system"}, context());
  EXPECT_EQ(groups.status, 0);
  EXPECT_EQ(groups.out, "gym: 1 device\nlobby: 1 device\n");
  // The folder's name goes to standard error, which leaves the bare list on standard output for
  // another program to read.
  EXPECT_EQ(groups.err, "Groups in " + machineGroups + ":\n");
  const Outcome messages = runPacmdWith({"messages", "--system"}, context());
  EXPECT_EQ(messages.out, "lunch: Lunch is served.\n");
  EXPECT_EQ(messages.err,
            "Messages in " + base::utf8FromPath(machine.root() / "pacmd" / "messages") + ":\n");
  std::filesystem::remove_all(machine.groups());
  const Outcome none = runPacmdWith({"groups", "--system"}, context());
  EXPECT_EQ(none.out.substr(0, none.out.find('\n')), "No groups in " + machineGroups);

  // A schedule's groups: the service's with --system.
  user.write("bells.toml", "[[event]]\nname = \"Bell\"\ntime = \"08:00\"\ngroup = \"lobby\"\n"
                           "speak.message = \"lunch\"\n");
  const Outcome userSchedule = runPacmdWith({"schedule", "check", user.path("bells.toml")}, context());
  EXPECT_EQ(userSchedule.status, 64);
  EXPECT_NE(userSchedule.err.find("no message \"lunch\" in " + base::utf8FromPath(user.root() / "pacmd" / "messages")), std::string::npos)
      << userSchedule.err;
  // Written again because the machine's groups were removed for the check on an empty list above.
  machine.write("pacmd/groups/lobby", "Bell = " + building.addresses[1] + "\n");
  const Outcome systemSchedule =
      runPacmdWith({"schedule", "check", "--system", user.path("bells.toml")}, context());
  EXPECT_EQ(systemSchedule.status, 0) << systemSchedule.err;
}

TEST(PacmdFleet, AGroupOfGroupsSendsToEachDeviceOnceAndTheTreeShowsWhatItIncludes) {
  Building building({okReply(), okReply(), okReply()});
  const testing::ConfigFolder config;
  const auto& at = building.addresses;
  config.write("pacmd/groups/Library", "Desk = " + at[0] + "\n");
  config.write("pacmd/groups/Building A", "Hall = " + at[1] + "\n@Library\n");
  config.write("pacmd/groups/Building B", "@Library\nGym = " + at[2] + "\nhttp://" + at[1] + "/\n");
  // Groups are opened where they stand: Building A gives Hall and then Desk from Library; Building
  // B gives Desk again, then Gym, then Hall's address as a URL. Six lines of three devices remain
  // as Hall, Desk and Gym.
  config.write("pacmd/groups/all", "# every building\n@Building A\n@Building B\n");
  const Outcome sent = runPacmdWith({"speak", "--group", "all", "hi"}, testing::contextIn(config));
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(sent.out, "Hall (" + at[1] + "): Command sent\nDesk (" + at[0] +
                          "): Command sent\nGym (" + at[2] + "): Command sent\n");
  // Hall's second mention is reported because it was written separately. Desk's comes from
  // including Library twice, and that goes unsaid.
  EXPECT_EQ(sent.err, "http://" + at[1] + "/: the same device as Hall (" + at[1] +
                          "), which gets the command once\n0 of 3 devices failed\n");
  for (const auto& device : building.devices) EXPECT_EQ(device->connectionCount(), 1u);

  const Outcome tree = runPacmdWith({"groups", "--tree"}, testing::contextIn(config));
  EXPECT_EQ(tree.status, 0) << tree.err;
  // The numbers count different devices, so all has 3, not 2 + 3 = 5. "(as above)" marks a group
  // already shown under the same top group and starts afresh with the next one, which is why
  // Library has no mark under Building B itself. Capitals sort before small letters, so all comes
  // last.
  EXPECT_EQ(tree.out,
            "Building A: 2 devices\n"
            "  @Library: 1 device\n"
            "Building B: 3 devices\n"
            "  @Library: 1 device\n"
            "Library: 1 device\n"
            "all: 3 devices\n"
            "  @Building A: 2 devices\n"
            "    @Library: 1 device\n"
            "  @Building B: 3 devices\n"
            "    @Library: 1 device (as above)\n");

  // A loop is refused at its line, before anything is sent; the listing names it and goes on.
  config.write("pacmd/groups/Library", "Desk = " + at[0] + "\n@all\n");
  const Outcome loop = runPacmdWith({"speak", "--group", "Building B", "hi"}, testing::contextIn(config));
  EXPECT_EQ(loop.status, 64);
  EXPECT_EQ(loop.err.substr(0, loop.err.find('\n')),
            "--group Building B " + base::utf8FromPath(config.groups() / "Building A") +
                ": line 2: \"@Library\" leads round in a loop: Library -> all -> Building A -> "
                "Library");
  const Outcome listed = runPacmdWith({"groups"}, testing::contextIn(config));
  EXPECT_EQ(listed.status, 2);
  EXPECT_EQ(listed.out, "");
  // Each of the four groups leads into the loop, so none can be listed: one heading and four
  // errors make five lines.
  EXPECT_EQ(std::count(listed.err.begin(), listed.err.end(), '\n'), 5) << listed.err;
  for (const auto& device : building.devices) EXPECT_EQ(device->connectionCount(), 1u);
}

// In PACMD_HOST a leading @ means a group and anything else is an address.
TEST(PacmdFleet, PacmdHostNamesTheDeviceWhenTheCommandLineNamesNone) {
  Building building({okReply(), okReply(), okReply()});
  const testing::ConfigFolder config;
  config.write("pacmd/groups/lobby", building.addresses[0] + "\n" + building.addresses[1] + "\n");
  const Outcome group =
      runPacmdWith({"speak", "--json", "hi"}, testing::contextIn(config, {{"PACMD_HOST", "@lobby"}}));
  EXPECT_EQ(group.status, 0);
  const nlohmann::json array = nlohmann::json::parse(group.out);
  ASSERT_EQ(array.size(), 2u);
  EXPECT_EQ(array[1]["address"], building.addresses[1]);

  const Outcome address =
      runPacmdWith({"speak", "hi"}, testing::contextIn(config, {{"PACMD_HOST", building.addresses[2]}}));
  EXPECT_EQ(address.status, 0);
  // A single device named by its address has no address before its line. A group keeps it even
  // with one device in it, as the test of --system shows with "Desk (ADDRESS): Command sent".
  EXPECT_EQ(address.out, "Command sent\n");
  EXPECT_EQ(building.devices[2]->connectionCount(), 1u);

  // The command line wins over PACMD_HOST: nothing goes to the group.
  Building other({okReply()});
  const Outcome given = runPacmdWith({"speak", "--host", other.addresses[0], "hi"},
                                testing::contextIn(config, {{"PACMD_HOST", "@lobby"}}));
  // The line without an address also shows that one device was addressed; had the group been added
  // to it, there would be a line for each device.
  EXPECT_EQ(given.out, "Command sent\n");
  const Outcome badGroup = runPacmdWith({"speak", "hi"}, testing::contextIn(config, {{"PACMD_HOST", "@../x"}}));
  EXPECT_EQ(badGroup.status, 64);
  // The error opens with the variable and its value, so the user is not sent looking for an option
  // that was not on the command line.
  EXPECT_EQ(badGroup.err.substr(0, badGroup.err.find('\n')),
            "PACMD_HOST=@../x: not a group name (it may not hold /, \\, :, .. or control "
            "characters)");
}

}  // namespace
}  // namespace pa::pacmd
