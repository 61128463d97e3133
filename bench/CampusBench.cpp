// The operators' window sending one command to 4,000 devices that each hold their answer 300 ms,
// through the window itself (offscreen): how long until every row of the table is final, the
// longest time the window's event loop went without running (what an operator would feel as a
// stall) while the outcomes streamed in, and the process's peak memory. The devices are
// LoopbackFleet, which costs least, so that the figures are the window's.

#include <sys/resource.h>

#include <QApplication>
#include <QSettings>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "LoopbackFleet.h"
#include "SendPulse.h"
#include "campus/CampusWindow.h"
#include "fleet/run/FleetRun.h"
#include "fleet/run/WorkerPool.h"
#include "net/OpenFileLimit.h"

namespace {

constexpr int kDevices = 4000;
constexpr auto kDelay = std::chrono::milliseconds(300);
const std::string kReply =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 11\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n\r\nText taken\n";

}  // namespace

int main(int argc, char* argv[]) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  pa::net::raiseOpenFileLimit();
  QApplication application(argc, argv);
  pa::bench::LoopbackFleet building(kDevices, kDelay, kReply);

  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("pa_campus_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "groups");
  {
    std::ofstream group(root / "groups" / "Campus");
    for (std::size_t i = 0; i < building.addresses().size(); ++i)
      group << "Room " << i + 1 << " = " << building.addresses()[i] << "\n";
  }
  pa::campus::CampusSetup setup;
  setup.groupsFolder = root / "groups";
  setup.defaultRecordPath = (root / "commands.jsonl").string();
  setup.runSettings.parallel = pa::fleet::chooseParallel(std::nullopt).parallel;
  pa::campus::CampusWindow window(setup);
  window.resize(1000, 700);
  window.show();
  const pa::bench::SendPulse run = pa::bench::sendAndMeasure(window, "Evacuate the building");

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto& counts = window.runTable().counts();
  std::printf("campus window: %d devices x %lld ms: %s\n", kDevices,
              static_cast<long long>(kDelay.count()),
              window.runTable().summary().toStdString().c_str());
  std::printf("  every row final after %.2f s (goal <= 1.5 s)\n", run.seconds);
  std::printf("  longest stall of the event loop %lld ms (goal <= 50 ms)\n",
              static_cast<long long>(run.longestStallMs));
  std::printf("  peak memory %.0f MiB (goal <= 150 MiB), devices included\n",
              static_cast<double>(usage.ru_maxrss) / 1024);
  std::filesystem::remove_all(root);
  return run.status == 0 && counts.sent == static_cast<std::size_t>(kDevices) ? 0 : 1;
}
