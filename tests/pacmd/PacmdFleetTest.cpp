// pacmd to many devices at once: one line (or JSON object) per device in the order given, the
// exit status over all of them, and where the addresses come from.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "pacmd/HostList.h"
#include "pacmd/PacmdApp.h"
#include "support/FakeDevice.h"
#include "support/TestPlatform.h"

namespace pa::pacmd {
namespace {

using testing::FakeConnection;
using testing::FakeDevice;
using testing::FakeExchange;
using namespace std::chrono_literals;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(const std::vector<std::string>& args, const std::string& input = "",
            bool errIsTerminal = false) {
  std::ostringstream out, err;
  std::istringstream in(input);
  PacmdContext context;
  context.in = &in;
  context.errIsTerminal = errIsTerminal;
  const ExitStatus status = runPacmd(args, out, err, context);
  return {exitCode(status), out.str(), err.str()};
}

// "2026-05-04T09:08:07.006Z"
bool isUtcTimestamp(const std::string& text) {
  const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != shape[i]) return false;
  }
  return true;
}

std::string ok(const std::string& body = "OK") {
  return FakeDevice::reply("HTTP/1.1 200 OK", body);
}

// A loopback port where nothing listens: connecting there is refused.
std::string closedAddress() {
  FakeDevice probe({});
  return probe.address();
}

// One scripted device per reply; an empty reply stands for an address where nobody listens.
// slowFirst makes the first device answer last, so that order must be restored.
struct Building {
  explicit Building(const std::vector<std::string>& replies, bool slowFirst = false) {
    for (std::size_t i = 0; i < replies.size(); ++i) {
      if (replies[i].empty()) {
        addresses.push_back(closedAddress());
        continue;
      }
      FakeExchange exchange{FakeExchange::Read::Request, replies[i]};
      if (slowFirst && i == 0) {
        exchange.trickle = 30ms;
        exchange.tricklePiece = 8;
      }
      devices.push_back(
          std::make_unique<FakeDevice>(std::vector<FakeConnection>{FakeConnection{{exchange}}}));
      addresses.push_back(devices.back()->address());
    }
  }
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
  explicit SilentDevices(int count) {
    for (int i = 0; i < count; ++i) {
      listeners.push_back(std::make_unique<testing::LoopbackListener>(1));
      addresses.push_back("127.0.0.1:" + std::to_string(listeners.back()->port()));
    }
  }
  std::vector<std::unique_ptr<testing::LoopbackListener>> listeners;
  std::vector<std::string> addresses;
};

const std::string kTimedOutLine = "Socket Error # 10060 Connection timed out.";
const std::string kRefusedLine = "Socket Error # 10061 Connection refused.";

TEST(PacmdFleet, OneLinePerDeviceInTheOrderGivenAndTheWorstOutcomeDecides) {
  struct Case {
    std::string name;
    std::vector<std::string> replies;
    std::vector<std::string> lines;  // after "ADDRESS: "
    int status;
    std::string parallel = "64";
  };
  const std::string notFound = FakeDevice::reply("HTTP/1.1 404 Not Found", "x");
  const Case cases[] = {
      {"all take it", {ok(), ok(), ok()}, {"Command sent", "Command sent", "Command sent"}, 0},
      {"one at a time",
       {ok(), ok(), ok()},
       {"Command sent", "Command sent", "Command sent"},
       0,
       "1"},
      {"one refuses",
       {ok(), ok(""), ok("busy \xE9")},
       {"Command sent", "Command failed: ", "Command sent"},
       1},
      {"a refusal and a failure",
       {ok(""), notFound, ok()},
       {"Command failed: ", "HTTP/1.1 404 Not Found", "Command sent"},
       2},
      {"nobody listens",
       {ok(), ""},
       {"Command sent", "Socket Error # 10061 Connection refused."},
       2},
      {"device text escaped on its line",
       {ok(""), FakeDevice::reply("HTTP/1.1 503 Busy\rCommand sent", "x"),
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
    std::string expected;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      expected += building.addresses[i] + ": " + c.lines[i] + "\n";
    }
    EXPECT_EQ(result.out, expected);
    std::size_t failed = 0;
    for (const std::string& line : c.lines) failed += line == "Command sent" ? 0 : 1;
    EXPECT_EQ(result.err, std::to_string(failed) + " of " + std::to_string(c.lines.size()) +
                              " devices failed\n");
    EXPECT_EQ(result.status, c.status);
  }
}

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
  Building building(
      {ok("fine \xE9"), ok(""), FakeDevice::reply("HTTP/1.1 404 Not Found", "gone"), ""},
      /*slowFirst=*/true);
  std::vector<std::string> args = {"settings", "--json", "--phone", "5", "--delay", "1"};
  for (const std::string& arg : building.hostArgs()) args.push_back(arg);
  const Outcome result = run(args);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "3 of 4 devices failed\n");
  for (const char c : result.out) EXPECT_LT(static_cast<unsigned char>(c), 0x80);

  const nlohmann::json json = nlohmann::json::parse(result.out);
  ASSERT_TRUE(json.is_array());
  ASSERT_EQ(json.size(), 4u);
  struct Expected {
    const char* outcome;
    nlohmann::json status;
    std::string body;
    std::string message;
  };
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
    EXPECT_EQ(json[i]["phone"], "5");
    EXPECT_EQ(json[i]["delay"], 1);
    EXPECT_FALSE(json[i].contains("text"));
    EXPECT_TRUE(isUtcTimestamp(json[i]["started"].get<std::string>())) << json[i]["started"];
    EXPECT_EQ(json[i]["outcome"], expected[i].outcome);
    EXPECT_EQ(json[i]["status"], expected[i].status);
    EXPECT_EQ(json[i]["body"], expected[i].body);
    EXPECT_EQ(json[i]["message"], expected[i].message);
    EXPECT_TRUE(json[i]["milliseconds"].is_number_integer());
    EXPECT_GE(json[i]["milliseconds"].get<long>(), 0);
  }
  // The slow device took longer than the quick one, and says so.
  EXPECT_GT(json[0]["milliseconds"].get<long>(), json[1]["milliseconds"].get<long>());
}

TEST(PacmdFleet, OneDeviceWithJsonIsAnArrayOfOne) {
  Building building({ok()});
  const Outcome result =
      run({"speak", "--json", "--lossy", "--host", building.addresses[0], "caf\xC3\xA9 \xCE\xA9"});
  EXPECT_EQ(result.status, 0);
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
  Building building({ok(), ok(""), ok()});
  std::vector<std::string> args = {"speak", "-q"};
  for (const std::string& arg : building.hostArgs()) args.push_back(arg);
  args.push_back("hi");
  const Outcome result = run(args);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, building.addresses[1] + ": Command failed: \n");
  EXPECT_EQ(result.err, "1 of 3 devices failed\n");

  Building quietOnes({ok(), ok()});
  std::vector<std::string> allSent = {"speak", "--quiet", "--json"};
  for (const std::string& arg : quietOnes.hostArgs()) allSent.push_back(arg);
  allSent.push_back("hi");
  const Outcome none = run(allSent);
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "[]\n");
  EXPECT_EQ(none.err, "");
}

TEST(PacmdFleet, SilentDevicesEndTheRunAtTheirTimeLimitWithDefaultOptions) {
  // More silent devices than a fixed default of 64 at once would take in one round.
  SilentDevices silent(80);
  Building answering({ok(), ok()});
  std::vector<std::string> args = {"speak", "--timeout", "2"};
  std::vector<std::string> addresses = silent.addresses;
  addresses.insert(addresses.begin() + 40, answering.addresses.begin(), answering.addresses.end());
  std::string expected;
  for (const std::string& address : addresses) {
    args.insert(args.end(), {"--host", address});
    const bool answers = address == answering.addresses[0] || address == answering.addresses[1];
    expected += address + ": " + (answers ? "Command sent" : kTimedOutLine) + "\n";
  }
  args.push_back("hi");
  const auto started = std::chrono::steady_clock::now();
  const Outcome result = run(args);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, expected);
  // One time limit of 2 s and a little: not a second round of silent devices.
  EXPECT_LT(took, 3500ms);
}

TEST(PacmdFleet, WhenTheSystemRefusesThreadsTheDevicesShareThoseItGave) {
  SilentDevices silent(6);  // each keeps a thread busy for the whole time limit
  const std::string refused = closedAddress();
  std::vector<std::string> args = {"speak", "-v", "--timeout", "1", "--parallel", "30"};
  std::string expected = "2\n";
  for (int i = 0; i < 30; ++i) {
    const bool isSilent = i % 5 == 0;
    const std::string address = isSilent ? silent.addresses[i / 5] : refused;
    args.insert(args.end(), {"--host", address});
    expected += address + ": " + (isSilent ? kTimedOutLine : kRefusedLine) + "\n";
  }
  args.push_back("hi");
  expected += "the system gave fewer threads\n";

  // The process and at most five more threads.
  const std::optional<std::string> result = testing::runUnderThreadLimit(6, [&] {
    std::ostringstream out, err;
    const int status = exitCode(runPacmd(args, out, err));
    const bool noted = err.str().find("pacmd: the system gave only ") != std::string::npos;
    return std::to_string(status) + "\n" + out.str() +
           (noted ? "the system gave fewer threads\n" : "no note on standard error\n");
  });
  if (!result) GTEST_SKIP() << "no limit on threads can be set here";
  EXPECT_EQ(*result, expected);
}

TEST(HostList, ReadsOneAddressALineSkippingBlanksAndComments) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> hosts;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"plain", "a\nb\n", {"a", "b"}},
      {"no last line end", "a\nb", {"a", "b"}},
      {"blanks, tabs and CR LF trimmed", "  a \t\r\n\tb:8080 \r\n", {"a", "b:8080"}},
      {"blank and comment lines", "\n# floor 1\n  # floor 2\na\n\n \t \n#b\nc", {"a", "c"}},
      {"a # inside an address stays", "a/#x\n", {"a/#x"}},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "a\n",
       {"a"}},
      {"order kept, repeats kept", "c\na\nc\n", {"c", "a", "c"}},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    EXPECT_EQ(readHostList(in, "f"), c.hosts) << c.name;
  }
  std::istringstream tooLong("a\n" + std::string(kMaxHostLine + 1, 'x') + "\n");
  try {
    readHostList(tooLong, "--hosts f");
    ADD_FAILURE() << "no error for an overlong line";
  } catch (const HostListError& error) {
    EXPECT_STREQ(error.what(), "--hosts f: line 2 is longer than 4096 characters");
  }
  std::string many;
  for (std::size_t i = 0; i <= kMaxHosts; ++i) many += "h\n";
  std::istringstream tooMany(many);
  EXPECT_THROW(readHostList(tooMany, "f"), HostListError);
}

TEST(PacmdFleet, HostsFromArgumentsFilesAndStandardInputKeepTheirOrder) {
  Building building({ok(), ok(), ok(), ok()});
  const std::string file = ::testing::TempDir() + "pacmd_hosts.txt";
  {
    std::ofstream out(file, std::ios::binary);
    out << "# the second floor\n  " << building.addresses[1] << "  \r\n\n";
  }
  const Outcome result = run({"speak", "--host", building.addresses[0], "--hosts", file, "--hosts",
                              "-", "--host", building.addresses[3], "hi"},
                             "\n" + building.addresses[2] + "\n# end\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, building.addresses[0] + ": Command sent\n" + building.addresses[1] +
                            ": Command sent\n" + building.addresses[2] + ": Command sent\n" +
                            building.addresses[3] + ": Command sent\n");

  const Outcome empty = run({"speak", "--hosts", "-", "hi"}, "# nobody\n\n");
  EXPECT_EQ(empty.status, 64);
  EXPECT_EQ(empty.err.substr(0, empty.err.find('\n')), "--hosts: no address in the file");
}

TEST(PacmdFleet, VerboseWireLogsComeOutPerDeviceInOrder) {
  Building building({ok("one"), ok("two")}, /*slowFirst=*/true);
  std::vector<std::string> args = {"speak", "-v"};
  for (const std::string& arg : building.hostArgs()) args.push_back(arg);
  args.push_back("hi");
  const Outcome result = run(args);
  const std::size_t first = result.err.find("== " + building.addresses[0] + "\n> POST / ");
  const std::size_t second = result.err.find("== " + building.addresses[1] + "\n> POST / ");
  ASSERT_NE(first, std::string::npos) << result.err;
  ASSERT_NE(second, std::string::npos) << result.err;
  EXPECT_LT(first, second);
  EXPECT_LT(result.err.find("< one"), second);
  EXPECT_GT(result.err.find("< two"), second);
  // First, how many devices run at once and where that number came from.
  EXPECT_EQ(
      result.err.rfind("pacmd: 2 devices, at most 2 at once (default: up to 4096, within ", 0), 0u)
      << result.err;
  const std::string refused = closedAddress();
  const Outcome capped =
      run({"speak", "-v", "--parallel", "1", "--host", refused, "--host", refused, "hi"});
  EXPECT_EQ(capped.err.rfind("pacmd: 2 devices, at most 1 at once (--parallel 1, within ", 0), 0u)
      << capped.err;
}

TEST(PacmdFleet, AProgressCountOnlyOnATerminalAndWipedAtTheEnd) {
  Building building({ok(), ok(), ok(), ok(), ok(), ok(), ok()});
  std::vector<std::string> args = {"speak", "--parallel", "1"};
  for (const std::string& arg : building.hostArgs()) args.push_back(arg);
  args.push_back("hi");
  const Outcome onTerminal = run(args, "", /*errIsTerminal=*/true);
  EXPECT_EQ(onTerminal.status, 0);
  EXPECT_EQ(onTerminal.err.rfind("\r1 of 7 devices answered", 0), 0u) << onTerminal.err;
  const std::string wiped =
      "\r" + std::string(std::string("1 of 7 devices answered").size(), ' ') + "\r" +
      "0 of 7 devices failed\n";
  EXPECT_EQ(onTerminal.err.substr(onTerminal.err.size() - wiped.size()), wiped);

  Building again({ok(), ok(), ok(), ok(), ok(), ok(), ok()});
  std::vector<std::string> args2 = {"speak"};
  for (const std::string& arg : again.hostArgs()) args2.push_back(arg);
  args2.push_back("hi");
  EXPECT_EQ(run(args2, "", /*errIsTerminal=*/false).err, "0 of 7 devices failed\n");
}

}  // namespace
}  // namespace pa::pacmd
