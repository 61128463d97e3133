// One command to many devices at once: each device's outcome reported as it arrives, exactly once,
// from the run's fibers, and how many devices a run takes at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fleet/run/Delivery.h"
#include "fleet/run/DeviceCommand.h"
#include "fleet/run/FleetRun.h"
#include "fleet/run/WorkerPool.h"
#include "net/Fiber.h"
#include "support/AllocationFailure.h"
#include "support/FakeDevice.h"
#include "support/FakeNameService.h"
#include "support/Fixtures.h"
#include "support/TestPlatform.h"

namespace pa::fleet {
namespace {

using testing::FakeConnection;
using testing::FakeDevice;
using testing::FakeExchange;
using testing::closedAddress;
using testing::okReply;
using namespace std::chrono_literals;

std::unique_ptr<FakeDevice> answering(const std::string& reply) {
  return std::make_unique<FakeDevice>(
      std::vector<FakeConnection>{FakeConnection{{FakeExchange{FakeExchange::Read::Request, reply}}}});
}

// What the callback saw of one device.
struct Report {
  std::size_t index = 0;
  DeviceOutcome outcome;
  bool onFiber = false;
  std::thread::id thread;
  std::chrono::steady_clock::duration after{};  // since the run started
};

// Runs command to devices and keeps every report in the order they came.
struct RecordedRun {
  std::vector<Report> reports;
  RunReport report;
  std::thread::id caller;
};

RecordedRun recordRun(const std::vector<HostEntry>& devices, const RunSettings& settings,
                      const device::Command& command = {device::Command::Kind::Speak, "hi", "", 0}) {
  RecordedRun run;
  run.caller = std::this_thread::get_id();
  std::mutex mutex;
  const auto start = std::chrono::steady_clock::now();
  run.report = sendToAll(devices, command, settings, [&](std::size_t index, DeviceOutcome outcome) {
    Report report{index, std::move(outcome), net::Fiber::current() != nullptr,
                  std::this_thread::get_id(), std::chrono::steady_clock::now() - start};
    std::lock_guard lock(mutex);
    run.reports.push_back(std::move(report));
  });
  return run;
}

const std::string kRefusedMessage = "Socket Error # 10061\r\nConnection refused.";

TEST(FleetRun, EveryDeviceIsReportedOnceWithItsIndexFromTheFibers) {
  // Sent, refused (an empty answer), an error status (its controls escaped where it is shown),
  // no connection.
  auto sent = answering(okReply());
  auto refused = answering(okReply(""));
  auto error = answering(FakeDevice::reply("HTTP/1.1 500 Oo\x1b[2Jps", "down"));
  const std::string closed = closedAddress();
  const std::vector<HostEntry> devices = {
      {sent->address(), "Lobby"}, {refused->address(), ""}, {error->address(), ""}, {closed, ""}};
  RunSettings settings;
  settings.parallel = 4;
  const RecordedRun run = recordRun(devices, settings);

  ASSERT_EQ(run.reports.size(), 4u);
  std::vector<const Report*> byIndex(4, nullptr);
  for (const Report& report : run.reports) {
    ASSERT_LT(report.index, 4u);
    EXPECT_EQ(byIndex[report.index], nullptr) << "device " << report.index << " reported twice";
    byIndex[report.index] = &report;
    EXPECT_TRUE(report.onFiber) << "device " << report.index;
    EXPECT_TRUE(report.outcome.wireLog.empty()) << "no wire log unless asked";
  }
  EXPECT_EQ(byIndex[0]->outcome.kind, DeviceOutcome::Kind::Sent);
  EXPECT_EQ(byIndex[0]->outcome.message, "Command sent");
  EXPECT_EQ(byIndex[0]->outcome.status, 200);
  EXPECT_EQ(byIndex[1]->outcome.kind, DeviceOutcome::Kind::Refused);
  EXPECT_EQ(byIndex[1]->outcome.status, 200);
  EXPECT_EQ(byIndex[1]->outcome.message, "Command failed: ");
  EXPECT_EQ(byIndex[2]->outcome.kind, DeviceOutcome::Kind::Failed);
  EXPECT_EQ(byIndex[2]->outcome.status, 500);
  EXPECT_EQ(byIndex[2]->outcome.message, "HTTP/1.1 500 Oo\x1b[2Jps");
  EXPECT_EQ(byIndex[2]->outcome.shown, "HTTP/1.1 500 Oo\\x1b[2Jps");
  EXPECT_EQ(byIndex[3]->outcome.kind, DeviceOutcome::Kind::Failed);
  EXPECT_EQ(byIndex[3]->outcome.status, std::nullopt);
  EXPECT_EQ(byIndex[3]->outcome.message, kRefusedMessage);
  EXPECT_EQ(byIndex[3]->outcome.phase, http::ExchangePhase::Connect);
  EXPECT_EQ(run.report.atOnce, 4u);
  // Each request went out as the one-device command sends it.
  EXPECT_NE(sent->receivedWhenDone(0).find("speaknow=hi"), std::string::npos);
}

TEST(FleetRun, ADeviceIsReportedAsSoonAsItEndsWhileOthersStillWait) {
  // The first device takes the connection and never answers: it ends at its time limit, a second
  // after the run starts. The others answer at once and must be reported long before.
  testing::LoopbackListener silent(4);
  std::vector<std::unique_ptr<FakeDevice>> quick;
  std::vector<HostEntry> devices = {{"127.0.0.1:" + std::to_string(silent.port()), "Silent"}};
  for (int i = 0; i < 5; ++i) {
    quick.push_back(answering(okReply()));
    devices.push_back({quick.back()->address(), ""});
  }
  RunSettings settings;
  setTimeLimits(settings.http, 1s);
  settings.parallel = 2;  // the silent device holds one of the two all along
  const RecordedRun run = recordRun(devices, settings);

  ASSERT_EQ(run.reports.size(), devices.size());
  EXPECT_EQ(run.reports.back().index, 0u) << "the silent device is reported last";
  for (std::size_t i = 0; i + 1 < run.reports.size(); ++i) {
    EXPECT_NE(run.reports[i].index, 0u);
    EXPECT_EQ(run.reports[i].outcome.kind, DeviceOutcome::Kind::Sent);
    EXPECT_LT(run.reports[i].after, 700ms) << "device " << run.reports[i].index
                                           << " waited for the silent one";
  }
  const Report& last = run.reports.back();
  EXPECT_GE(last.after, 900ms);
  EXPECT_EQ(last.outcome.kind, DeviceOutcome::Kind::Failed);
  EXPECT_EQ(last.outcome.expired, http::ExpiredLimit::Command);
  EXPECT_EQ(last.outcome.message,
            "Socket Error # 10060\r\nConnection timed out.\nThe whole-command limit (1 s) ran out. "
            "The request had gone out, so the device may have taken the command; check before "
            "sending it again.");
}

TEST(FleetRun, WireLogsAreKeptPerDeviceWhenAsked) {
  auto first = answering(okReply("one"));
  auto second = answering(okReply("two"));
  RunSettings settings;
  settings.keepWireLogs = true;
  const RecordedRun run = recordRun({{first->address(), ""}, {second->address(), ""}}, settings,
                                    {device::Command::Kind::Settings, "", "5551234", 3});
  ASSERT_EQ(run.reports.size(), 2u);
  for (const Report& report : run.reports) {
    const std::string& log = report.outcome.wireLog;
    EXPECT_EQ(log.rfind("> POST /config.htm HTTP/1.1\n", 0), 0u) << log;
    EXPECT_NE(log.find("> phone=5551234&delay=3\n"), std::string::npos) << log;
    EXPECT_NE(log.find(report.index == 0 ? "< one" : "< two"), std::string::npos) << log;
  }
}

TEST(FleetRun, NoDevicesNoReports) {
  const RecordedRun run = recordRun({}, RunSettings{});
  EXPECT_TRUE(run.reports.empty());
  EXPECT_EQ(run.report.atOnce, 0u);
}

// Opens real connections, but memory runs out on the way to the host "no-memory.example": every
// allocation of that thread fails from then on, until the test allows them again.
class MemoryRunsOut : public net::Connector {
 public:
  std::unique_ptr<net::Connection> connect(const net::Endpoint& endpoint,
                                           net::Deadline deadline) override {
    if (endpoint.host == "no-memory.example") {
      testing::failAllocations();
      throw std::bad_alloc();
    }
    return connector_->connect(endpoint, deadline);
  }
  void abort() override { connector_->abort(); }

 private:
  std::shared_ptr<net::Connector> connector_ = sharedConnector();
};

TEST(FleetRun, ADeviceWhoseOutcomeMemoryCannotHoldIsReportedAfterTheOthersWithItsWords) {
  auto first = answering(okReply());
  auto second = answering(okReply());
  const std::vector<HostEntry> devices = {{"no-memory.example", ""},
                                          {first->address(), ""},
                                          {"no-memory.example/2", ""},
                                          {second->address(), ""}};
  RunSettings settings;
  settings.parallel = 1;
  settings.keepWireLogs = true;
  settings.connector = std::make_shared<MemoryRunsOut>();
  // Memory is back as the next device starts, as it would be once the command that took it ended.
  settings.onStart = [](std::size_t) { testing::allowAllocations(); };
  std::vector<DeviceOutcome> outcomes(devices.size());
  std::vector<std::size_t> order;
  sendToAll(devices, {device::Command::Kind::Speak, "hi", "", 0}, settings,
            [&](std::size_t index, DeviceOutcome outcome) {
              order.push_back(index);
              outcomes[index] = std::move(outcome);
            });
  EXPECT_EQ(order, (std::vector<std::size_t>{1, 3, 0, 2}));
  for (const std::size_t i : {0u, 2u}) {
    EXPECT_TRUE(outcomes[i].outOfMemory) << i;
    EXPECT_EQ(outcomes[i].kind, DeviceOutcome::Kind::Failed) << i;
    EXPECT_EQ(outcomes[i].message,
              "The system ran out of memory during the command; the device may have taken it: "
              "check before sending it again.");
    EXPECT_EQ(deliveryOf(outcomes[i]), Delivery::MayHaveTaken);
  }
  for (const std::size_t i : {1u, 3u}) {
    EXPECT_FALSE(outcomes[i].outOfMemory) << i;
    EXPECT_EQ(outcomes[i].message, "Command sent") << i;
  }
}

TEST(FleetRun, AFaultOfADevicesOwnCommandFailsItWithItsWordsNotAsOutOfMemory) {
  auto device = answering(okReply());
  RunSettings settings;
  settings.commandFor = [](std::size_t index) -> device::Command {
    if (index == 0) throw std::logic_error("no text for this device");
    return {device::Command::Kind::Speak, "hi", "", 0};
  };
  std::vector<DeviceOutcome> outcomes(2);
  sendToAll({{"127.0.0.1:1", ""}, {device->address(), ""}}, {}, settings,
            [&](std::size_t index, DeviceOutcome outcome) { outcomes[index] = std::move(outcome); });
  EXPECT_FALSE(outcomes[0].outOfMemory);
  EXPECT_EQ(outcomes[0].kind, DeviceOutcome::Kind::Failed);
  EXPECT_EQ(outcomes[0].message, "no text for this device");
  EXPECT_EQ(deliveryOf(outcomes[0]), Delivery::MayHaveTaken);
  EXPECT_EQ(outcomes[1].message, "Command sent");
}

// A name server that never answers within the test: each lookup holds an open file, as the
// system's resolver holds its socket, while it waits.
class StuckNameServer : public net::NameService {
 public:
  StuckNameServer() { names_.hold("", 30s); }
  std::optional<net::HostAddress> lookup(const std::string& name) override {
    std::optional<testing::LoopbackListener> socket;
    try {
      socket.emplace(1);
    } catch (const std::exception&) {
      // No file left for it: waits all the same.
    }
    return names_.lookup(name);
  }

 private:
  testing::FakeNameService names_;
};

// In a process of its own (a lowered hard limit cannot be raised again): 120 devices by a name
// that is never answered, then 10 by number, within 192 open files. Exits 0 when every device
// given by number took the command, 1 (saying which did not and why) when not, 99 when no limit
// can be set here.
void numberedDevicesAfterStuckLookups() {
  std::vector<std::unique_ptr<FakeDevice>> numbered;
  std::vector<HostEntry> devices;
  for (int i = 0; i < 120; ++i) devices.push_back({"pa-" + std::to_string(i) + ".example:8080", ""});
  for (int i = 0; i < 10; ++i) {
    numbered.push_back(answering(okReply()));
    devices.push_back({numbered.back()->address(), ""});
  }
  constexpr std::uint64_t kOpenFiles = 192;
  if (!testing::limitOpenFiles(kOpenFiles, kOpenFiles)) std::_Exit(99);
  const std::size_t parallel = parallelFor(std::nullopt, kOpenFiles, /*lookups=*/true).parallel;
  RunSettings settings;
  settings.parallel = parallel;
  setTimeLimits(settings.http, 1s);
  settings.connector = sharedConnector(parallel, std::make_shared<StuckNameServer>());
  const RecordedRun run = recordRun(devices, settings);
  int failed = 0;
  for (const Report& report : run.reports) {
    if (report.index >= 120 && report.outcome.kind != DeviceOutcome::Kind::Sent) {
      std::fprintf(stderr, "device %zu: %s\n", report.index, report.outcome.message.c_str());
      ++failed;
    }
  }
  std::fflush(stderr);
  std::_Exit(run.reports.size() == devices.size() && failed == 0 ? 0 : 1);
}

TEST(FleetRun, LookupsANameServerNeverAnswersLeaveTheFilesDevicesByNumberNeed) {
  if (testing::openFilesHardLimit() < 512) GTEST_SKIP() << "no limit on open files to work within";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(numberedDevicesAfterStuckLookups(), ::testing::ExitedWithCode(0), "");
}

TEST(FleetRun, HowManyAtOnceFollowsTheOpenFileLimit) {
  struct Case {
    std::optional<std::size_t> wanted;
    std::optional<std::uint64_t> openFiles;
    std::size_t parallel;
    std::size_t openFilesShown;
    bool lookups = false;
  };
  const Case cases[] = {
      // Two files a device, 32 kept for the process.
      {std::nullopt, 1024, 496, 1024},
      {10, 1024, 10, 1024},
      {1000, 1024, 496, 1024},
      // Without a number, never beyond the ceiling; asked for, as many as the files allow.
      {std::nullopt, 1u << 20, 4096, 1u << 20},
      {5000, 1u << 20, 5000, 1u << 20},
      // No limit (Windows, or an unlimited one): the ceiling stands for it.
      {std::nullopt, std::nullopt, 2032, 4096},
      // Never fewer than one.
      {0, 1024, 1, 1024},
      {std::nullopt, 20, 1, 20},
      // Room for a name lookup beside each device, when some device needs one.
      {std::nullopt, 1024, 198, 1024, true},
      {std::nullopt, 1u << 20, 4096, 1u << 20, true},
      {std::nullopt, std::nullopt, 812, 4096, true},
  };
  for (const Case& c : cases) {
    const ParallelChoice choice = parallelFor(c.wanted, c.openFiles, c.lookups);
    EXPECT_EQ(choice.parallel, c.parallel) << c.wanted.value_or(0) << " / " << c.openFiles.value_or(0);
    EXPECT_EQ(choice.openFiles, c.openFilesShown);
  }
}

TEST(FleetRun, AStoppedRunStartsNoNewDeviceAndReportsEachLeftAsNotSent) {
  std::vector<std::unique_ptr<FakeDevice>> fakes;
  std::vector<HostEntry> devices;
  for (int i = 0; i < 2; ++i) {
    fakes.push_back(answering(okReply()));
    devices.push_back({fakes.back()->address(), ""});
  }
  // Never connected to: the run is stopped before their turn.
  for (int i = 0; i < 3; ++i) devices.push_back({"127.0.0.1:1", ""});
  net::StopSignal stop;
  std::vector<std::size_t> started;
  std::mutex mutex;
  RunSettings settings;
  settings.parallel = 1;
  settings.stop = &stop;
  settings.onStart = [&](std::size_t index) {
    std::lock_guard lock(mutex);
    started.push_back(index);
    if (index == 1) stop.request();  // pressed while the second device is at work
  };
  const RecordedRun run = recordRun(devices, settings);
  EXPECT_EQ(started, (std::vector<std::size_t>{0, 1}));
  ASSERT_EQ(run.reports.size(), 5u);
  for (const Report& report : run.reports) {
    if (report.index < 2) {
      EXPECT_EQ(report.outcome.kind, DeviceOutcome::Kind::Sent) << report.index;
    } else {
      EXPECT_EQ(report.outcome.kind, DeviceOutcome::Kind::Failed);
      EXPECT_EQ(report.outcome.message, "not sent: interrupted");
      EXPECT_EQ(deliveryOf(report.outcome), Delivery::NotTaken);
    }
  }
}

TEST(Delivery, OnlyAnAnswerOrARequestThatNeverLeftSaysTheDeviceCertainlyLacksTheCommand) {
  auto outcome = [](DeviceOutcome::Kind kind, std::optional<int> status, bool requestSent,
                    bool outOfMemory = false) {
    DeviceOutcome o;
    o.kind = kind;
    o.status = status;
    o.requestSent = requestSent;
    o.outOfMemory = outOfMemory;
    return o;
  };
  using K = DeviceOutcome::Kind;
  const std::pair<DeviceOutcome, Delivery> cases[] = {
      {outcome(K::Sent, 200, true), Delivery::Taken},
      {outcome(K::Refused, 200, true), Delivery::NotTaken},
      {outcome(K::Failed, 500, true), Delivery::NotTaken},  // an error status
      {outcome(K::Failed, std::nullopt, false), Delivery::NotTaken},  // never went out
      {outcome(K::Failed, std::nullopt, true), Delivery::MayHaveTaken},
      {outcome(K::Failed, std::nullopt, false, true), Delivery::MayHaveTaken},  // out of memory
  };
  for (const auto& [o, delivery] : cases) EXPECT_EQ(deliveryOf(o), delivery);
  // As a real run reports them: a refused connection, and a device silent after the request.
  auto silent = std::make_unique<FakeDevice>(std::vector<FakeConnection>{
      FakeConnection{{FakeExchange{FakeExchange::Read::Request, ""}}, FakeConnection::End::Stall}});
  RunSettings settings;
  settings.http.idleTimeout = 200ms;
  const RecordedRun run =
      recordRun({{closedAddress(), ""}, {silent->address(), ""}}, settings);
  ASSERT_EQ(run.reports.size(), 2u);
  for (const Report& report : run.reports)
    EXPECT_EQ(deliveryOf(report.outcome),
              report.index == 0 ? Delivery::NotTaken : Delivery::MayHaveTaken)
        << report.outcome.message;
}

}  // namespace
}  // namespace pa::fleet
