// pacmd for the day something goes wrong: a check that sends nothing, saved messages, retries that
// never send twice, the list of the failed, rounds on a clock of the test's own, one output form
// for lists, and a run stopped part-way that still accounts for every device.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "fleet/run/Clock.h"
#include "net/SocketError.h"
#include "net/StopSignal.h"
#include "net/TcpConnector.h"
#include "pacmd/PacmdApp.h"
#include "schedule/MachineHold.h"
#include "support/FakeDevice.h"
#include "support/Fixtures.h"
#include "support/PacmdRun.h"
#include "support/RecordingConnector.h"
#include "support/TestPlatform.h"

namespace pa::pacmd {
namespace {

using testing::FakeConnection;
using testing::FakeDevice;
using testing::FakeExchange;
using testing::closedAddress;
using testing::okReply;
using testing::linesOf;
using testing::runPacmdWith;
using namespace std::chrono_literals;

// A device that takes the command once.
std::unique_ptr<FakeDevice> takingDevice(std::size_t commands = 1) {
  // Each connection in the script serves one request and one OK reply, so commands must cover
  // every command a test means to be taken. The vector holds that many copies of the same
  // one-exchange connection.
  return std::make_unique<FakeDevice>(std::vector<FakeConnection>(
      commands, FakeConnection{{FakeExchange{FakeExchange::Read::Request, okReply()}}}));
}

// The body of the request a device received: what follows the blank line.
std::string bodyOf(const std::string& request) {
  // The empty result for a request without a blank line needs its own branch: npos + 4 would wrap
  // round to 3 and return text from the middle of the request line.
  const std::size_t blank = request.find("\r\n\r\n");
  return blank == std::string::npos ? "" : request.substr(blank + 4);
}

// A device that answers the check's request with reply, once.
FakeConnection answering(std::string reply) {
  // HeadOnly suits the check's GET, which ends at its blank line. Devices that take a speak
  // command are scripted with Request instead, since that one carries a body.
  return FakeConnection{{FakeExchange{FakeExchange::Read::HeadOnly, std::move(reply)}}};
}

// One device stands for each outcome a check can report: up, answering with an error status,
// connected but mute, and refusing the connection. Output lines follow the order of the group
// file.
TEST(PacmdCheck, TellsHowEachDeviceAnswersARequestForItsRootPageAndSendsNoCommand) {
  FakeDevice up({answering(okReply("<html>status</html>"))});
  FakeDevice busy({answering(FakeDevice::reply("HTTP/1.1 503 Service Unavailable", "busy"))});
  // An empty reply with the connection kept open leaves the check waiting until its own --timeout
  // of 1 ends it. Closing instead would give the check an end of stream, which is another case.
  FakeDevice silent({FakeConnection{{FakeExchange{FakeExchange::Read::HeadOnly, ""}},
                                    FakeConnection::End::KeepOpen}});
  const std::string down = closedAddress();
  testing::ConfigFolder home;
  // Only the first entry has a name. The output therefore shows "Stage (address)" for it and the
  // plain address for the other three.
  home.write("pacmd/groups/hall", "Stage = " + up.address() + "\n" + busy.address() + "\n" +
                                      silent.address() + "\n" + down + "\n");
  const auto result = runPacmdWith({"check", "--timeout", "1", "--group", "hall"}, testing::contextIn(home));
  // One device that is not up is enough for exit status 2. Here three of the four are not, and the
  // summary on standard error splits them by kind.
  EXPECT_EQ(result.status, 2) << result.err;
  const std::vector<std::string> lines = linesOf(result.out);
  ASSERT_EQ(lines.size(), 4u) << result.out;
  // The milliseconds differ from run to run, so the line is matched by pattern; the other three
  // lines have fixed text and are compared exactly.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("Stage \\(" + up.address() + "\\): up, [0-9]+ ms")))
      << lines[0];
  EXPECT_EQ(lines[1], busy.address() + ": answers 503");
  EXPECT_EQ(lines[2], silent.address() + ": connects but does not answer");
  // The socket error's two lines are joined with a space here so that each device keeps to one
  // line. The JSON form keeps the line break inside the message.
  EXPECT_EQ(lines[3], down + ": down: Socket Error # 10061 Connection refused.");
  EXPECT_EQ(result.err, "3 of 4 devices not up: 1 down, 1 answering with an error status, 1 not "
                        "answering\n");
  // The request for the page, and no command: nothing the device speaks or stores.
  EXPECT_EQ(up.receivedWhenDone(0).rfind("GET / HTTP/1.1\r\n", 0), 0u);
  // "speaknow" starts the body of a speak command, as the bodies compared in the message tests
  // show, so its absence means the check gave the device nothing to say.
  EXPECT_EQ(up.receivedWhenDone(0).find("speaknow"), std::string::npos);

  // --connect-only: today's lighter check, which sends not a byte.
  FakeDevice open({FakeConnection{{}, FakeConnection::End::KeepOpen}});
  const auto connectOnly = runPacmdWith({"check", "--connect-only", "--host", open.address()});
  EXPECT_EQ(connectOnly.status, 0) << connectOnly.err;
  EXPECT_TRUE(std::regex_match(connectOnly.out, std::regex("up, [0-9]+ ms\n"))) << connectOnly.out;
  EXPECT_EQ(open.receivedWhenDone(0), "");
}

// A single --host prints its result without an address, and success leaves standard error empty.
// Two hosts or --json bring the addresses back.
TEST(PacmdCheck, OneHostIsBareJsonNamesEachAndAllUpIsExitZero) {
  FakeDevice first({answering(okReply())});
  FakeDevice second({answering(FakeDevice::reply("HTTP/1.1 401 Unauthorized", ""))});
  const auto one = runPacmdWith({"check", "--host", first.address()});
  EXPECT_EQ(one.status, 0);
  EXPECT_TRUE(std::regex_match(one.out, std::regex("up, [0-9]+ ms\n"))) << one.out;
  EXPECT_EQ(one.err, "");

  const std::string down = closedAddress();
  // With one host in the bare form a failure goes to standard error and standard output stays
  // empty, so a script can tell the two apart without parsing.
  const auto bare = runPacmdWith({"check", "--host", down});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, "down: Socket Error # 10061 Connection refused.\n");

  // A 401 proves that the device is reachable, yet it is an error status: its outcome is
  // "answers", not "up", and it counts among the devices not up.
  const auto json =
      runPacmdWith({"check", "--json", "--host", second.address(), "--host", down});
  EXPECT_EQ(json.status, 2);
  const nlohmann::json array = nlohmann::json::parse(json.out);
  ASSERT_EQ(array.size(), 2u);
  EXPECT_EQ(array[0]["address"], second.address());
  EXPECT_EQ(array[0]["outcome"], "answers");
  EXPECT_EQ(array[0]["status"], 401);
  EXPECT_EQ(array[0]["message"], "answers 401");
  // The time taken cannot be predicted, so only its type is checked.
  EXPECT_TRUE(array[0]["milliseconds"].is_number());
  EXPECT_EQ(array[1]["outcome"], "down");
  // A refused connection never yields an HTTP status, so the field is null rather than absent or
  // zero, and a reader of the JSON finds the same key for both devices.
  EXPECT_TRUE(array[1]["status"].is_null());
  EXPECT_EQ(array[1]["message"], "Socket Error # 10061\r\nConnection refused.");
  EXPECT_EQ(json.err, "2 of 2 devices not up: 1 down, 1 answering with an error status\n");

  FakeDevice third({answering(okReply())});
  // With -q the device that is up gets no line, and only the one needing attention is printed
  // under its address.
  const auto quiet = runPacmdWith({"check", "-q", "--host", third.address(), "--host", down});
  EXPECT_EQ(quiet.out, down + ": down: Socket Error # 10061 Connection refused.\n");
  // When down is the only kind of trouble the summary is this short form; the breakdown "not up: 1
  // down, 1 answering ..." appears above, where the kinds are mixed.
  EXPECT_EQ(quiet.err, "1 of 2 devices down\n");
}

// Follows saved messages from file to wire: the list shows the first line as it was written, while
// sending fills in the variables and turns doubled braces into single ones.
TEST(PacmdMessages, ASavedMessageGoesWithItsVariablesAndIsListedWithItsFirstLine) {
  testing::ConfigFolder home;
  home.write("pacmd/messages/lockdown", "Lockdown in {device}.\nStay where you are.\n");
  // The byte order mark and the CRLF ending must both be dropped; either would otherwise show in
  // the list or reach the device. The doubled braces stand for literal ones, not for a variable.
  home.write("pacmd/messages/all-clear", "\xEF\xBB\xBF" "All clear {{ok}}\r\n");
  const auto list = runPacmdWith({"messages"}, testing::contextIn(home));
  EXPECT_EQ(list.status, 0) << list.err;
  // The list is in order of name, not of creation: lockdown was written first but comes second.
  EXPECT_EQ(list.out, "all-clear: All clear {{ok}}\nlockdown: Lockdown in {device}.\n");

  auto lobby = takingDevice();
  auto gym = takingDevice();
  home.write("pacmd/groups/school", "Lobby = " + lobby->address() + "\n" + gym->address() + "\n");
  const auto sent = runPacmdWith({"speak", "--group", "school", "--message", "lockdown"},
                                 testing::contextIn(home));
  EXPECT_EQ(sent.status, 0) << sent.err;
  // The line break inside the message becomes "&" in the body and the final one is dropped.
  // {device} is filled in per device: the name Lobby here, and the address for the entry that has
  // no name.
  EXPECT_EQ(bodyOf(lobby->receivedWhenDone(0)), "speaknow=Lockdown in Lobby.&Stay where you are.");
  EXPECT_EQ(bodyOf(gym->receivedWhenDone(0)),
            "speaknow=Lockdown in " + gym->address() + ".&Stay where you are.");

  auto hall = takingDevice();
  const auto clear =
      runPacmdWith({"speak", "--host", hall->address(), "--message", "all-clear"}, testing::contextIn(home));
  EXPECT_EQ(clear.status, 0) << clear.err;
  EXPECT_EQ(bodyOf(hall->receivedWhenDone(0)), "speaknow=All clear {ok}");
}

TEST(PacmdEmergency, BadInputSaysWhatIsWrongAndSendsNothing) {
  // No connection is scripted because none may come. The count of zero after the loop shows that
  // every row was refused before anything was dialled.
  FakeDevice device({});
  const std::string host = device.address();
  testing::ConfigFolder home;
  home.write("pacmd/messages/bad", "Leave {room} now");
  home.write("pacmd/messages/greek", "\xCE\x9A");  // a character Windows-1252 lacks
  home.write("pacmd/messages/blank", "  \n");
  struct Row {
    std::vector<std::string> args;
    std::string error;  // the start of standard error
  };
  const Row rows[] = {
      {{"speak", "--host", host, "--repeat", "2", "--every", "90", "x"},
       "--every: expected a duration from 1s to 24h such as 90s, 2m or 1h, not \"90\""},
      {{"speak", "--host", host, "--repeat", "2", "--every", "0s", "x"},
       "--every: expected a duration from 1s to 24h such as 90s, 2m or 1h, not \"0s\""},
      {{"speak", "--host", host, "--repeat", "0", "x"},
       "--repeat: expected a whole number from 1 to 1000000, not \"0\""},
      {{"speak", "--host", host, "--retry", "11", "x"},
       "--retry: expected a whole number from 0 to 10, not \"11\""},
      {{"speak", "--host", host, "--repeat", "2", "--until-stopped", "x"},
       "--until-stopped: not with --repeat"},
      {{"speak", "--host", host, "--every", "2m", "x"},
       "--every: only with --repeat or --until-stopped"},
      {{"speak", "--host", host, "--message", "nothing-here"},
       "--message nothing-here: no message \"nothing-here\" in " + home.path("pacmd/messages") +
           "; the messages are \"bad\", \"blank\", \"greek\""},
      {{"speak", "--host", host, "--message", "../groups/x"}, "--message ../groups/x: not a message name"},
      {{"speak", "--host", host, "--message", "bad"}, "--message bad: unknown variable {room}"},
      {{"speak", "--host", host, "--message", "greek"},
       "--message greek: the device cannot receive U+039A"},
      {{"speak", "--host", host, "--message", "blank"}, "--message blank: nothing to speak but blanks"},
      {{"speak", "--host", host, "--message", "bad", "words"}, "--message: not with a TEXT"},
      {{"settings", "--host", host, "--phone", "1", "--delay", "2", "--message", "bad"},
       "--message: only with speak"},
      {{"check", "--host", host, "--retry", "2"}, "--retry: not with check"},
      {{"speak", "--host", host, "--failed", ::testing::TempDir(), "x"}, "--failed: cannot write"},
  };
  // Each row goes through the whole program. Status 64 marks a command refused for its input, as
  // against 2 for a device that failed, and standard output must stay empty.
  for (const Row& row : rows) {
    const auto result = runPacmdWith(row.args, testing::contextIn(home));
    // The last two arguments are enough to tell the rows apart in a failure report. Each row has
    // at least two, so the index cannot run below zero.
    SCOPED_TRACE(row.args[row.args.size() - 2] + " " + row.args.back());
    EXPECT_EQ(result.status, 64);
    // rfind with position 0 tests for a prefix. Only the start is compared because some messages
    // go on with more detail, such as the cause of a failed write.
    EXPECT_EQ(result.err.rfind(row.error, 0), 0u) << result.err;
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(device.connectionCount(), 0u);

  // A messages folder that cannot be read: a file where the folder should be.
  testing::ConfigFolder broken;
  // Writing a file under the name of the folder makes the listing fail, which must be told apart
  // from a folder that merely holds no messages.
  broken.write("pacmd/messages", "not a folder");
  const auto list = runPacmdWith({"messages"}, testing::contextIn(broken));
  EXPECT_EQ(list.status, 64);
  EXPECT_NE(list.err.find("cannot read the messages folder"), std::string::npos) << list.err;
  // Sending by --message needs the same folder, so it is refused with 64 as well, before the
  // device is reached.
  const auto send = runPacmdWith({"speak", "--host", host, "--message", "any"}, testing::contextIn(broken));
  EXPECT_EQ(send.status, 64);
  EXPECT_EQ(device.connectionCount(), 0u);
}

TEST(PacmdEmergency, ADeviceFromAListIsAlwaysNamedAndASingleHostKeepsTheBareForm) {
  testing::ConfigFolder home;
  // Five runs below reach this device, and one of them names it twice. Six connections are enough
  // even if that run dialled it twice, so a failure would show in the output compared and not as a
  // device out of script.
  auto device = takingDevice(6);
  const std::string address = device->address();
  home.write("one.txt", address + "\n");
  home.write("pacmd/groups/one", "Desk = " + address + "\n");
  const std::string named = address + ": Command sent\n";
  EXPECT_EQ(runPacmdWith({"speak", "--host", address, "hi"}, testing::contextIn(home)).out,
            "Command sent\n");
  EXPECT_EQ(runPacmdWith({"speak", "--hosts", home.path("one.txt"), "hi"}, testing::contextIn(home)).out,
            named);
  EXPECT_EQ(runPacmdWith({"speak", "--group", "one", "hi"}, testing::contextIn(home)).out,
            "Desk (" + address + "): Command sent\n");
  // The same address given twice yields one line, so the repeat is merged. The line still carries
  // the address, because the form follows how the hosts were given and not how many remain.
  EXPECT_EQ(runPacmdWith({"speak", "--host", address, "--host", address, "hi"}, testing::contextIn(home)).out,
            named);
  // The "@" makes the default host a group, so the name Desk from the group file appears although
  // the command line names no device.
  const PacmdContext fromGroup = testing::contextIn(home, {{"PACMD_HOST", "@one"}});
  EXPECT_EQ(runPacmdWith({"speak", "hi"}, fromGroup).out, "Desk (" + address + "): Command sent\n");
  // A failure of a named device goes to standard output like the others, under its name.
  const std::string refused = closedAddress();
  // One refused host from a file contrasts with the bare form, where a failure goes to standard
  // error: a listed device reports there only in summary, and its own line stays on standard
  // output.
  home.write("refused.txt", refused + "\n");
  const auto failed = runPacmdWith({"speak", "--hosts", home.path("refused.txt"), "hi"}, testing::contextIn(home));
  EXPECT_EQ(failed.status, 2);
  EXPECT_EQ(failed.out, refused + ": Socket Error # 10061 Connection refused.\n");
}

// Refuses the first `refusals` connects, as a device still starting would, then connects.
class RefusingFirst : public net::Connector {
 public:
  // The number counts refusals across all connects made through this object, not per device, so it
  // suits tests with a single device.
  explicit RefusingFirst(int refusals) : left_(refusals) {}
  std::unique_ptr<net::Connection> connect(const net::Endpoint& endpoint,
                                           net::Deadline deadline) override {
    // fetch_sub returns the value before the subtraction. Starting from 1, the first connect sees
    // 1 and is refused, the second sees 0 and goes through; later calls only push the count
    // further below zero. Being atomic, it stays right if connects come from several threads.
    if (left_.fetch_sub(1) > 0) throw net::SocketError(10061, "Connection refused.");
    return real_.connect(endpoint, deadline);
  }
  std::atomic<int> left_;
  net::TcpConnector real_;
};

TEST(PacmdEmergency, ACommandThatCertainlyDidNotArriveIsTriedAgainAndSaysOnWhichTry) {
  auto device = takingDevice();
  PacmdContext context;
  // One refusal against three allowed retries: the second try succeeds, the other two are not
  // used, and both the output and the record must say 2. A refused connection proves that nothing
  // was delivered, which is what permits a retry.
  context.connector = std::make_shared<RefusingFirst>(1);
  testing::ConfigFolder home;
  const std::string log = home.path("record.jsonl");
  // This context sets no clock of its own, so the back-off takes real time. The check below asks
  // for 900 ms and not the full second, to leave room for timer error.
  const auto started = std::chrono::steady_clock::now();
  const auto result = runPacmdWith(
      {"speak", "--host", device->address(), "--retry", "3", "--log", log, "hi"}, context);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Command sent on try 2\n");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);  // the first back-off: 1 s
  const nlohmann::json record = nlohmann::json::parse(home.read("record.jsonl"));
  EXPECT_EQ(record["outcome"], "sent");
  EXPECT_EQ(record["tries"], 2);
  EXPECT_EQ(record["message"], "Command sent on try 2");

  // Refused every time: the last failure, after every try.
  PacmdContext always;
  // A hundred refusals outlast any tries made here. --retry counts the extra tries, so 1 means two
  // in all, as the "(2 tries)" in the message shows.
  always.connector = std::make_shared<RefusingFirst>(100);
  const auto refused =
      runPacmdWith({"speak", "--host", device->address(), "--retry", "1", "hi"}, always);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "Socket Error # 10061\r\nConnection refused. (2 tries)\n");
}

TEST(PacmdEmergency, NoRetryOnceTheRequestHasGoneOutAndTheFailedAreListedForNextTime) {
  // Closes without an answer after reading the request: the device may have the command.
  FakeDevice mute({FakeConnection{{FakeExchange{FakeExchange::Read::Request, ""}}}});
  // The three hosts give the three cases for the list: one that may have the command, one that
  // took it and must be left out, and one that certainly did not get it.
  auto taking = takingDevice();
  const std::string refused = closedAddress();
  testing::ConfigFolder home;
  home.write("hosts.txt", "Gym = " + mute.address() + "\n" + taking->address() + "\nHall = " +
                              refused + "\n");
  const std::string failed = home.path("failed.txt");
  const auto result = runPacmdWith(
      {"speak", "--hosts", home.path("hosts.txt"), "--retry", "2", "--failed", failed, "hi"},
      testing::contextIn(home));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(mute.connectionCount(), 1u);  // never a second request
  const std::string list = home.read("failed.txt");
  // The heading holds the start time, so it is cut off with its line break and matched by pattern;
  // the rest of the list can then be compared exactly.
  const std::string heading = list.substr(0, list.find('\n') + 1);
  EXPECT_TRUE(std::regex_match(heading, std::regex("# The devices that did not take the command: "
                                                   "speak \"hi\", started [0-9T:.Z-]+\n")))
      << heading;
  // The entries keep the "name = address" form of a hosts file, and the warning above Gym is a "#"
  // line, so the list can be given to --hosts next time. Whoever does so may send Gym the command
  // twice.
  EXPECT_EQ(list.substr(heading.size()),
            "# may have taken it\n"
            "Gym = " + mute.address() + "\n"
            "Hall = " + refused + "\n");
  const std::vector<std::string> lines = linesOf(result.out);
  ASSERT_EQ(lines.size(), 3u);
  // --retry 2 gives Hall its first try and two more, since each was refused before anything went
  // out. Gym, under the same option, got a single connection.
  EXPECT_EQ(lines[2], "Hall (" + refused + "): Socket Error # 10061 Connection refused. (3 tries)");
}

// A clock the test moves: each sleep passes at once, and the rounds' times are the test's.
class SteppingClock : public fleet::Clock {
 public:
  SteadyTime steadyNow() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  WallTime wallNow() override {
    // Wall time is a fixed start, 56 years of 365 days past the epoch, plus however far the steady
    // time has moved, so both advance together. The lock is left to steadyNow: std::mutex is not
    // recursive, and taking it here too would lock it twice.
    return WallTime(std::chrono::hours(24 * 365 * 56)) + (steadyNow() - SteadyTime());
  }
  // Does not wait: it notes the wake-up time, then jumps the clock to it. The time is noted before
  // the stop is looked at, so a sleep cut short is counted too. std::max keeps the clock from
  // going back when the time asked for has already passed.
  Waking sleepUntil(SteadyTime until, net::StopSignal& stop) override {
    std::lock_guard lock(mutex_);
    sleeps.push_back(until - SteadyTime());
    if (stop.stopped()) return Waking::Stopped;
    now_ = std::max(now_, until);
    return Waking::TimeCame;
  }
  // A wait for a wall time is not simulated. It answers Stopped at once, so code that came to
  // depend on it would see an end to its run and not a passing of time.
  Waking sleepUntilWall(WallTime, net::StopSignal&) override { return Waking::Stopped; }
  // Offsets from the clock's zero, not lengths of sleep. The test reads them without the lock, so
  // it must do so only once the run has ended.
  std::vector<SteadyTime::duration> sleeps;

 private:
  std::mutex mutex_;
  SteadyTime now_ = SteadyTime();
};

// The new list would destroy a file the same command reads or appends to, so the clash must be
// found before anything is sent, under whatever name the file is given.
TEST(PacmdEmergency, TheListOfTheFailedNeverReplacesAFileTheCommandReads) {
  FakeDevice device({});
  const std::string host = device.address();
  testing::ConfigFolder home;
  home.write("record.jsonl", "{}\n");
  home.write("hosts.txt", host + "\n");
  home.write("pacmd/groups/school", host + "\n");
  home.write("pacmd/messages/calm", "Stay calm.\n");
  const std::string record = home.path("record.jsonl"), hosts = home.path("hosts.txt");
  const std::string group = home.path("pacmd/groups/school"), message = home.path("pacmd/messages/calm");
  std::error_code noLink;
  // A hard link gives the hosts file a second name that no comparison of paths could match. Where
  // links or FIFOs cannot be made, their rows are left out below and the others still run.
  std::filesystem::create_hard_link(hosts, home.path("hard.txt"), noLink);
  const std::string fifo = home.path("fifo");
  const bool fifos = testing::makeFifo(fifo);
  struct Row {
    std::vector<std::string> args;
    std::string error;  // the first line of standard error
  };
  std::vector<Row> rows = {
      {{"--log", record, "--failed", record},
       "--failed: " + record + " is the record (--log): the failed devices go to a file of their own"},
      {{"--log", record, "--failed", home.path("./record.jsonl")},
       "--failed: " + home.path("./record.jsonl") + " is the record (--log): the failed devices go "
       "to a file of their own"},
      {{"--hosts", hosts, "--failed", hosts},
       "--failed: " + hosts + " is a hosts file it reads (--hosts): the failed devices go to a "
       "file of their own"},
      {{"--group", "school", "--failed", group},
       "--failed: " + group + " is the group school it reads: the failed devices go to a file of "
       "their own"},
      {{"--host", host, "--message", "calm", "--failed", message},
       "--failed: " + message + " is the saved message calm: the failed devices go to a file of "
       "their own"},
      {{"--host", host, "--failed", home.path("pacmd")},
       "--failed: cannot write " + home.path("pacmd") + ": a folder, not a file"},
  };
  if (!noLink) {
    rows.push_back({{"--hosts", hosts, "--failed", home.path("hard.txt")},
                    "--failed: " + home.path("hard.txt") + " is a hosts file it reads (--hosts): "
                    "the failed devices go to a file of their own"});
  }
  if (fifos) {
    rows.push_back({{"--host", host, "--failed", fifo},
                    "--failed: cannot write " + fifo + ": a FIFO, not a regular file"});
  }
  // The rows hold only the options that differ; the verb is put in front here, and the text behind
  // where it is needed.
  for (const Row& row : rows) {
    std::vector<std::string> args = {"speak"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    // A TEXT and --message exclude each other, so "hi" is added only to rows without a saved
    // message. Otherwise that refusal would hide the one under test.
    if (std::find(args.begin(), args.end(), "--message") == args.end()) args.push_back("hi");
    SCOPED_TRACE(args[args.size() - 2]);
    const auto result = runPacmdWith(args, testing::contextIn(home));
    EXPECT_EQ(result.status, 64);
    // Only the first line is compared, so further lines after it do not matter. If there is no
    // line break, substr takes the whole text.
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), row.error);
  }
  EXPECT_EQ(device.connectionCount(), 0u);
  // A refusal is not enough: every file named by --failed must also keep its contents, which rules
  // out one that was emptied before the clash was noticed.
  EXPECT_EQ(home.read("record.jsonl"), "{}\n");
  EXPECT_EQ(home.read("hosts.txt"), host + "\n");
  EXPECT_EQ(home.read("pacmd/groups/school"), host + "\n");
  EXPECT_EQ(home.read("pacmd/messages/calm"), "Stay calm.\n");
}

TEST(PacmdEmergency, TheListOfTheFailedIsReplacedOnlyOnceTheRunIsOverAndSaysWhichRound) {
  const std::string refused = closedAddress();
  testing::ConfigFolder home;
  home.write("failed.txt", "Hall = 10.0.0.5\n");
  // A run that stops before it sends (its record cannot be opened) leaves the old list as it was,
  // and nothing beside it.
  const auto stopped = runPacmdWith({"speak", "--host", refused, "--log", home.path("pacmd"),
                                     "--failed", home.path("failed.txt"), "hi"},
                                    testing::contextIn(home));
  EXPECT_EQ(stopped.status, 64);
  EXPECT_EQ(home.read("failed.txt"), "Hall = 10.0.0.5\n");
  // Counts the regular files directly in the folder, each true adding one. The single file
  // expected is the old list, so no half-made replacement stays beside it.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home.root())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);

  PacmdContext context = testing::contextIn(home);
  // The stepping clock makes the wait between the two rounds pass at once. The start time in the
  // heading still has its usual form, which the pattern below relies on.
  context.clock = std::make_shared<SteppingClock>();
  const auto rounds = runPacmdWith({"speak", "--host", refused, "--repeat", "2", "--failed",
                                    home.path("failed.txt"), "Fire drill"},
                                   context);
  EXPECT_EQ(rounds.status, 2);
  const std::vector<std::string> lines = linesOf(home.read("failed.txt"));
  // The host was refused in both rounds but stands once: the list is the outcome of the last
  // round, which its heading names, and not a sum over all of them.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("# The devices that did not take the command: "
                                                    "speak \"Fire drill\", round 2 of 2" +
                                                    std::string(", started [0-9T:.Z-]+"))))
      << lines[0];
  EXPECT_EQ(lines[1], refused);
  // Read back as the hosts of the next command.
  const auto again = runPacmdWith({"speak", "--hosts", home.path("failed.txt"), "hi"}, testing::contextIn(home));
  EXPECT_EQ(again.out, refused + ": Socket Error # 10061 Connection refused.\n");
}

TEST(PacmdEmergency, RoundsRepeatOnTheirScheduleEachABlockAndARecordLinePerDevice) {
  auto first = takingDevice(3);
  // The second device fails only in the middle round, so the test can tell a failure that is
  // carried into the exit status from one that stops later rounds.
  FakeDevice second({FakeConnection{{FakeExchange{FakeExchange::Read::Request, okReply()}}},
                     FakeConnection{{FakeExchange{FakeExchange::Read::Request,
                                                  FakeDevice::reply("HTTP/1.1 500 No", "x")}}},
                     FakeConnection{{FakeExchange{FakeExchange::Read::Request, okReply()}}}});
  testing::ConfigFolder home;
  PacmdContext context = testing::contextIn(home);
  // The test keeps its own pointer to the clock so that it can read the sleeps after the run.
  auto clock = std::make_shared<SteppingClock>();
  context.clock = clock;
  const std::string log = home.path("rounds.jsonl");
  const auto result =
      runPacmdWith({"speak", "--host", first->address(), "--host", second.address(), "--repeat",
                    "3", "--every", "2m", "--log", log, "Lockdown"},
                   context);
  // The last round went well everywhere, yet the status is 2: one failure in any round decides it.
  EXPECT_EQ(result.status, 2) << result.err;
  const std::vector<std::string> lines = linesOf(result.out);
  ASSERT_EQ(lines.size(), 9u) << result.out;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("Round 1 of 3 at [0-9]{2}:[0-9]{2}:[0-9]{2}")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[3], std::regex("Round 2 of 3 at [0-9]{2}:[0-9]{2}:[0-9]{2}")))
      << lines[3];
  EXPECT_EQ(lines[4], first->address() + ": Command sent");
  EXPECT_EQ(lines[5], second.address() + ": HTTP/1.1 500 No");
  EXPECT_EQ(lines[8], second.address() + ": Command sent");  // tried again in the next round
  // Three rounds have two gaps between them; a third sleep would mean that the command waited
  // after its last round.
  EXPECT_EQ(clock->sleeps.size(), 2u);
  std::vector<std::string> records = linesOf(home.read("rounds.jsonl"));
  ASSERT_EQ(records.size(), 6u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(nlohmann::json::parse(records[i])["round"], i / 2 + 1) << records[i];
  }
  EXPECT_EQ(first->connectionCount(), 3u);
  // Three connections for three rounds also show that the answer 500 was not followed by a second
  // try within its round.
  EXPECT_EQ(second.connectionCount(), 3u);
}

TEST(PacmdEmergency, AStoppedRunStartsNoOtherDeviceAndAccountsForEveryOne) {
  testing::LoopbackListener silent(4);  // takes the connection and never answers
  const std::string silentAddress = "127.0.0.1:" + std::to_string(silent.port());
  auto later = takingDevice();
  testing::ConfigFolder home;
  home.write("hosts.txt", "Silent = " + silentAddress + "\n" + later->address() + "\n");
  const std::string log = home.path("stopped.jsonl");
  PacmdContext context = testing::contextIn(home);
  auto stop = std::make_shared<net::StopSignal>();
  context.stop = stop;
  // The command runs on its own thread so that this one can request the stops. The lambda borrows
  // locals by reference, which is sound on an early ASSERT return as well: the future is declared
  // after them and waits for the task as it is destroyed.
  auto run = std::async(std::launch::async, [&] {
    return runPacmdWith({"speak", "--hosts", home.path("hosts.txt"), "--parallel", "1",
                         "--timeout", "30", "--log", log, "hi"},
                        context);
  });
  std::this_thread::sleep_for(300ms);  // the silent device holds the only place
  stop->request();  // the first: no new device; the silent one may still answer
  // A timeout is the wanted result here: after one request the command must still be waiting for
  // the device it has begun with.
  EXPECT_EQ(run.wait_for(500ms), std::future_status::timeout);
  stop->request();  // the second: given up at once
  // Ten seconds lie well below the --timeout of 30, so an end within them comes from the second
  // request and not from the device's own time limit.
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  const auto result = run.get();
  EXPECT_EQ(result.status, 130);
  // The two wordings must not be mixed up: the first device had a connection and may act on the
  // command, while the second was never dialled and can be sent it again without fear of a repeat.
  EXPECT_EQ(result.out, "Silent (" + silentAddress +
                            "): interrupted; may have taken the command\n" + later->address() +
                            ": not sent: interrupted\n");
  EXPECT_EQ(later->connectionCount(), 0u);
  const std::vector<std::string> records = linesOf(home.read("stopped.jsonl"));
  // The device that was never started has a record too, so the log accounts for the same devices
  // as the output.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(records[0])["message"], "interrupted; may have taken the command");
  EXPECT_EQ(nlohmann::json::parse(records[1])["message"], "not sent: interrupted");
}

TEST(PacmdEmergency, AStopBetweenRoundsEndsTheWaitAndStartsNoOtherRound) {
  // More connections than the one expected are scripted, so an unwanted second round would be
  // served and show up in the connection count.
  auto device = takingDevice(5);
  PacmdContext context;
  auto stop = std::make_shared<net::StopSignal>();
  context.stop = stop;
  auto run = std::async(std::launch::async, [&] {
    return runPacmdWith({"speak", "--host", device->address(), "--until-stopped", "--every",
                         "1h", "hi"},
                        context);
  });
  // Polls for up to five seconds, 500 times 10 ms, until the first round has reached the device.
  // The pause after it lets the reply arrive and the command settle into its hour of waiting.
  for (int i = 0; i < 500 && device->connectionCount() == 0; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  // One request is enough here, unlike with a device still pending: nothing is under way between
  // rounds, so the wait itself must end.
  stop->request();
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  const auto result = run.get();
  EXPECT_EQ(result.status, 130);
  const std::vector<std::string> lines = linesOf(result.out);
  // A heading and one result. The result has no address, since a single --host keeps the bare form
  // in rounds as well.
  ASSERT_EQ(lines.size(), 2u) << result.out;
  EXPECT_EQ(lines[1], "Command sent");
  EXPECT_EQ(device->connectionCount(), 1u);
}

// Stands in for the devices, each taking the command, and calls onConnect as each is reached: a
// look at the machine while the command runs.
class WatchingConnector : public testing::RecordingConnector {
 public:
  explicit WatchingConnector(std::function<void()> onConnect)
      : RecordingConnector(std::vector<std::string>(8, okReply())), onConnect_(std::move(onConnect)) {}
  std::unique_ptr<net::Connection> connect(const net::Endpoint& endpoint, net::Deadline deadline) override {
    // The callback comes before the connection is made, so it sees the machine as it is just
    // before the command goes out; a hold set too late would be missed here.
    onConnect_();
    return RecordingConnector::connect(endpoint, deadline);
  }

 private:
  std::function<void()> onConnect_;
};

// Fixes the user and the machine, so that the text of a hold can be compared whole wherever the
// tests run. The callback is run on every connect, so what it refers to must outlive the context's
// use.
PacmdContext annsContext(const testing::ConfigFolder& home, std::function<void()> onConnect) {
  PacmdContext context = testing::contextIn(home);
  context.connector = std::make_shared<WatchingConnector>(std::move(onConnect));
  context.user = [] { return std::string("ann"); };
  context.machine = [] { return std::string("office"); };
  return context;
}

TEST(PacmdEmergency, HoldBellsHoldsTheSchedulesWhileEveryRoundGoesAndReleasesThemHoweverItEnds) {
  testing::ConfigFolder home;
  // The path comes from the same environment that the command is given, so the test reads the very
  // file the command writes.
  const std::string hold = schedule::holdFilePath(home.environment()).value();
  std::vector<std::string> seen;  // the hold as each device is reached
  auto stop = std::make_shared<net::StopSignal>();
  bool stopAtOnce = false;
  // The lambda refers to the test's locals, so setting stopAtOnce later changes what the same
  // context does in the second run. Without a hold it notes "not held", which makes a missing hold
  // show in the comparison.
  PacmdContext context = annsContext(home, [&] {
    const auto held = schedule::readHold(hold);
    seen.push_back(held ? held->reason + " by " + held->user + " on " + held->machine : "not held");
    if (stopAtOnce) stop->request();
  });
  context.stop = stop;
  const auto rounds = runPacmdWith({"speak", "--host", "127.0.0.1:9", "--hold-bells", "--repeat",
                                    "2", "--every", "1s", "Lockdown"},
                                   context);
  EXPECT_EQ(rounds.status, 0) << rounds.err;
  // One entry per round, both showing the hold. The messages below appear once each, so the hold
  // spans the rounds and is not set and released around each.
  EXPECT_EQ(seen, std::vector<std::string>(2, "pacmd speak --hold-bells by ann on office"));
  EXPECT_EQ(rounds.err, "pacmd: the bells of every schedule are held until the command ends\n"
                        "pacmd: the bells are released\n");
  EXPECT_FALSE(schedule::readHold(hold).has_value());

  // Stopped (Ctrl-C) in its first round: released all the same.
  seen.clear();
  // From here the stop is requested while the first device is being reached. The signal is shared
  // with the context and was not used by the first run.
  stopAtOnce = true;
  const auto stopped = runPacmdWith({"speak", "--host", "127.0.0.1:9", "--hold-bells",
                                     "--until-stopped", "--every", "1h", "Lockdown"},
                                    context);
  EXPECT_EQ(stopped.status, 130) << stopped.err;
  EXPECT_EQ(seen, std::vector<std::string>{"pacmd speak --hold-bells by ann on office"});
  // The release is reported before the interruption, so the bells are already free when the
  // command says that it ends. Only the end is compared because earlier lines are not the point
  // here.
  EXPECT_TRUE(stopped.err.ends_with("pacmd: the bells are released\npacmd: interrupted\n")) << stopped.err;
  EXPECT_FALSE(schedule::readHold(hold).has_value());
}

TEST(PacmdEmergency, HoldBellsLeavesAHoldItDidNotSetAsItIs) {
  testing::ConfigFolder home;
  const std::string hold = schedule::holdFilePath(home.environment()).value();
  // Starts as a callback that does nothing. The context holds a lambda that looks this variable up
  // by reference, so assigning to it later changes the behaviour without building a new context.
  std::function<void()> onConnect = [] {};
  const PacmdContext context = annsContext(home, [&] { onConnect(); });
  const std::vector<std::string> speak{"speak", "--host", "127.0.0.1:9", "--hold-bells", "Lockdown"};

  // An operator's hold from before: said, and still there after.
  ASSERT_EQ(runPacmdWith({"schedule", "hold"}, context).status, 0);
  const auto before = runPacmdWith(speak, context);
  EXPECT_EQ(before.status, 0) << before.err;
  // The start and the end of the message are checked apart because the time between them varies.
  EXPECT_TRUE(before.err.starts_with("pacmd: the bells are held since ")) << before.err;
  EXPECT_TRUE(before.err.ends_with(" by a lockdown (set by ann on office; pacmd schedule release "
                                   "ends it); that hold is left as it is\n"))
      << before.err;
  ASSERT_TRUE(schedule::readHold(hold).has_value());
  // The hold was set without a reason, and "a lockdown" is what it then carries; speak's own hold
  // would read "pacmd speak --hold-bells" instead.
  EXPECT_EQ(schedule::readHold(hold)->reason, "a lockdown");
  // The next part needs the command to set a hold of its own, which it would not do with this one
  // still in place.
  ASSERT_EQ(runPacmdWith({"schedule", "release"}, context).status, 0);

  // An operator's hold set while the command runs: not released at its end.
  onConnect = [&] {
    schedule::Hold operators;
    operators.since = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    operators.user = "bob";
    operators.reason = "a lockdown";
    // This overwrites the hold that the running command has just set, at the moment the device is
    // reached. The command must therefore compare what it finds at its end with what it wrote, and
    // not simply remove the file.
    schedule::writeHold(hold, operators);
  };
  const auto meanwhile = runPacmdWith(speak, context);
  EXPECT_EQ(meanwhile.status, 0) << meanwhile.err;
  EXPECT_EQ(meanwhile.err, "pacmd: the bells of every schedule are held until the command ends\n"
                           "pacmd: the hold of the bells was changed meanwhile: it is left as it is\n");
  ASSERT_TRUE(schedule::readHold(hold).has_value());
  // The user tells the two holds apart: the command's own would name ann, so bob shows that the
  // operator's hold survived the end of the command.
  EXPECT_EQ(schedule::readHold(hold)->user, "bob");
}

}  // namespace
}  // namespace pa::pacmd
