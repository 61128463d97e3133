// A run from the window's code path, without the window: the fleet's outcomes reach the table in
// batches on this thread, every device goes to the record, and a stopped run starts no new device.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "QuickClock.h"
#include "base/SystemPlatform.h"
#include "campus/CampusRun.h"
#include "campus/RunTableModel.h"
#include "support/PacmdRun.h"
#include "support/SimulatedDevices.h"

namespace pa::campus {
namespace {

using namespace std::chrono_literals;

// Drives CampusRun against simulated devices on loopback and checks three places afterwards: the
// RunTableModel it feeds, what each device heard, and the JSON lines of the record. A test
// declares the table before the run that refers to it, attaches its QSignalSpy before start() so
// that no signal is missed, and then waits, which runs the event loop that delivers the outcomes.
// Record folders are removed first, because lines left by an earlier run would spoil the counts.
// The last test also has pacmd read a record back.
std::vector<nlohmann::json> recordLines(const std::filesystem::path& path) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

TEST(CampusRun, AStoppedRunStartsNoNewDeviceAndRecordsWhatBecameOfEach) {
  auto building = testing::simulatedDevices(5, {}, 300ms);
  const std::vector<fleet::HostEntry> devices = testing::hostsOf(*building);

  const std::filesystem::path record =
      std::filesystem::path(::testing::TempDir()) / "campus_run_stopped" / "commands.jsonl";
  std::filesystem::remove_all(record.parent_path());  // the run makes the folder

  RunTableModel table;
  CampusRun run(table);
  QSignalSpy finished(&run, &CampusRun::finished);
  CampusRun::Options options;
  // With one place, four devices are still waiting when the first is at work, which makes the
  // counts below exact.
  options.settings.parallel = 1;
  options.recordPath = record.string();
  run.start(devices, {device::Command::Kind::Speak, "Lockdown", "", 0}, options);
  EXPECT_TRUE(run.isRunning());
  // Stop while the first device is at work.
  ASSERT_TRUE(QTest::qWaitFor([&] { return table.counts().sending == 1; }, 5000));
  run.stop();
  ASSERT_TRUE(finished.wait(10000));
  EXPECT_FALSE(run.isRunning());
  // The device at work when stop() came is allowed to finish and counts as sent; the four that
  // waited do not: 1 + 4 = 5.
  EXPECT_EQ(table.counts().sent, 1u);
  EXPECT_EQ(table.counts().notSent, 4u);
  EXPECT_EQ(table.summary(), "1 of 5 sent, 4 not sent");
  EXPECT_EQ(building->state(0).spoken, std::vector<std::string>{"Lockdown"});
  for (std::size_t i = 1; i < 5; ++i) EXPECT_TRUE(building->state(i).spoken.empty()) << i;

  const std::vector<nlohmann::json> lines = recordLines(record);
  // Devices that were never contacted get a line too, so the record accounts for all five.
  ASSERT_EQ(lines.size(), 5u);
  std::size_t notSent = 0;
  for (const nlohmann::json& line : lines) {
    EXPECT_EQ(line["text"], "Lockdown");
    if (line["message"] == "not sent: interrupted") ++notSent;
  }
  EXPECT_EQ(notSent, 4u);
  EXPECT_EQ(run.recordFailure(), std::nullopt);
}

TEST(CampusRun, ManyDevicesReachTheTableInAFewBatches) {
  auto building = testing::simulatedDevices(60, {}, 200ms);
  const std::vector<fleet::HostEntry> devices = testing::hostsOf(*building);

  RunTableModel table;
  CampusRun run(table);
  QSignalSpy finished(&run, &CampusRun::finished);
  QSignalSpy batches(&run, &CampusRun::progressed);
  // The default options carry no record path, so this run is about the table and the devices
  // alone.
  run.start(devices, {device::Command::Kind::Settings, "", "5551234", 3}, {});
  ASSERT_TRUE(finished.wait(20000));
  EXPECT_EQ(table.summary(), "60 of 60 sent");
  // 120 events (a start and an end each) in a handful of table updates.
  EXPECT_LT(batches.count(), 40);
  EXPECT_EQ(building->state(59).phone, "5551234");
}

TEST(CampusRun, ARepeatedCommandGoesEveryRoundUntilStoppedAndRecordsEachRound) {
  auto devices = testing::simulatedDevices(3);
  const std::vector<fleet::HostEntry> hosts = testing::hostsOf(*devices);
  const std::filesystem::path record =
      std::filesystem::path(::testing::TempDir()) / "campus_run_rounds" / "commands.jsonl";
  std::filesystem::remove_all(record.parent_path());

  RunTableModel table;
  CampusRun run(table);
  QSignalSpy finished(&run, &CampusRun::finished);
  CampusRun::Options options;
  options.recordPath = record.string();
  options.every = std::chrono::minutes(5);
  // Three rounds five minutes apart have to pass within the ten seconds waited below, which a real
  // clock would not allow.
  options.clock = std::make_shared<test::QuickClock>();
  // A short interval shows a new round in the table soon after it begins, so the wait below sees
  // the number change.
  options.batchInterval = 5ms;
  run.start(hosts, {device::Command::Kind::Speak, "Stay inside", "", 0}, options);
  // round() can be empty before the first round is shown, so it is tested before its number is
  // read.
  ASSERT_TRUE(QTest::qWaitFor([&] { return table.round() && table.round()->number >= 3; }, 10000));
  run.stop();
  ASSERT_TRUE(finished.wait(10000));
  // Read only after the run has finished: further rounds may begin between the wait above and the
  // stop.
  const std::size_t rounds = table.round()->number;
  EXPECT_TRUE(table.summary().startsWith(QStringLiteral("Round %1 at ").arg(rounds)))
      << table.summary().toStdString();

  // Every device heard every round but perhaps the last, which the stop may have cut short; the
  // record holds each round's devices with its number.
  for (std::size_t i = 0; i < 3; ++i) {
    const std::vector<std::string>& spoken = devices->state(i).spoken;
    EXPECT_GE(spoken.size(), rounds - 1) << i;
    EXPECT_LE(spoken.size(), rounds) << i;
    for (const std::string& text : spoken) EXPECT_EQ(text, "Stay inside");
  }
  const std::vector<nlohmann::json> lines = recordLines(record);
  // A round cut short by the stop still writes a line for each device, so the product is exact: 4
  // rounds would give 12 lines.
  ASSERT_EQ(lines.size(), 3 * rounds);
  // Rounds count from 1, so slot 0 stays unused. With 4 rounds there are 5 slots, and at() throws
  // on a round number beyond the last.
  std::vector<std::size_t> perRound(rounds + 1, 0);
  for (const nlohmann::json& line : lines) {
    ASSERT_TRUE(line.contains("round")) << line.dump();
    ++perRound.at(line["round"].get<std::size_t>());
  }
  for (std::size_t round = 1; round <= rounds; ++round) EXPECT_EQ(perRound[round], 3u) << round;
}

TEST(CampusRun, ASavedMessageNamesEachDeviceAndACheckSendsAndRecordsNothing) {
  auto devices = testing::simulatedDevices(2);
  const std::vector<fleet::HostEntry> hosts{{devices->addresses()[0], "Hall"},
                                            {devices->addresses()[1], "Gym"}};
  const std::filesystem::path record =
      std::filesystem::path(::testing::TempDir()) / "campus_run_message" / "commands.jsonl";
  std::filesystem::remove_all(record.parent_path());

  RunTableModel table;
  CampusRun run(table);
  QSignalSpy finished(&run, &CampusRun::finished);
  CampusRun::Options options;
  options.recordPath = record.string();
  options.message = "Leave {device} now";
  // The command's text is filled in for Hall only. Gym hears its own name below, which shows that
  // each device's text is made from options.message.
  run.start(hosts, {device::Command::Kind::Speak, "Leave Hall now", "", 0}, options);
  ASSERT_TRUE(finished.wait(10000));
  EXPECT_EQ(devices->state(0).spoken, std::vector<std::string>{"Leave Hall now"});
  EXPECT_EQ(devices->state(1).spoken, std::vector<std::string>{"Leave Gym now"});
  EXPECT_EQ(recordLines(record).size(), 2u);

  // A closed port on loopback is down; nothing reaches the devices, nothing is recorded.
  std::vector<fleet::HostEntry> checked = hosts;
  checked.push_back({"127.0.0.1:1", "Closed"});
  // The same options go in, message and record path included, so the unchanged counts below show
  // that a check uses neither.
  run.startCheck(checked, options);
  EXPECT_EQ(table.kind(), RunKind::Check);
  // The spy already holds the first run's signal, but wait() returns true only for one that
  // arrives while it waits.
  ASSERT_TRUE(finished.wait(10000));
  EXPECT_EQ(table.summary(), "2 of 3 up, 1 down");
  EXPECT_EQ(table.state(2), DeviceState::Down);
  EXPECT_EQ(devices->state(0).spoken.size(), 1u);
  EXPECT_EQ(recordLines(record).size(), 2u);
}

TEST(CampusRun, ARecordThatCannotBeOpenedSendsNothing) {
  RunTableModel table;
  CampusRun run(table);
  CampusRun::Options options;
  // A folder cannot be opened for appending, so the record fails before there is anything to send.
  options.recordPath = ::testing::TempDir();  // a folder
  // The failure leaves start() itself, before the table has a row, so the caller learns of it
  // without waiting for finished.
  EXPECT_THROW(run.start({{"127.0.0.1:1", ""}}, {device::Command::Kind::Speak, "x", "", 0}, options),
               base::AppendFileError);
  EXPECT_FALSE(run.isRunning());
  EXPECT_EQ(table.rowCount(), 0);
}

TEST(CampusRun, AMessageToEachDeviceIsOneCommandThatPacmdHistoryReadsBackWithItsId) {
  auto building = testing::simulatedDevices(3, {});
  std::vector<fleet::HostEntry> hosts{{building->addresses()[0], "Hall"},
                                      {building->addresses()[1], "Gym"},
                                      {"127.0.0.1:1", "Closed"}};
  const std::filesystem::path record =
      std::filesystem::path(::testing::TempDir()) / "campus_run_history" / "commands.jsonl";
  std::filesystem::remove_all(record.parent_path());

  RunTableModel table;
  CampusRun run(table);
  QSignalSpy finished(&run, &CampusRun::finished);
  CampusRun::Options options;
  options.recordPath = record.string();
  options.message = "Leave {device} now";
  options.messageName = "evacuate";
  options.group = "Annex";
  run.start(hosts, {device::Command::Kind::Speak, "Leave Hall now", "", 0}, options);
  ASSERT_TRUE(finished.wait(10000));

  const std::vector<nlohmann::json> lines = recordLines(record);
  ASSERT_EQ(lines.size(), 3u);
  // Each device was sent a different text, so the shared id is what ties the three lines into one
  // command for the history.
  for (const nlohmann::json& line : lines) EXPECT_EQ(line["id"], lines[0]["id"]);
  const auto listed = testing::runPacmdWith({"history", "--log", record.string(), "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const nlohmann::json history = nlohmann::json::parse(listed.out);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["id"], lines[0]["id"]);
  EXPECT_EQ(history[0]["messageName"], "evacuate");
  EXPECT_EQ(history[0]["group"], "Annex");
  // The closed port counts among the devices: 2 sent + 1 failed = 3.
  EXPECT_EQ(history[0]["devices"], 3);
  EXPECT_EQ(history[0]["sent"], 2);
  EXPECT_EQ(history[0]["failed"], 1);
}

}  // namespace
}  // namespace pa::campus
