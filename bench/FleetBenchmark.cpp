// pacmd to 200 simulated devices that each answer after 300 ms, at --parallel 256, against the
// 300 ms that one device alone takes: the devices must be asked at once, not one after another.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <sstream>

#include "Ratios.h"
#include "pacmd/PacmdApp.h"
#include "padevice/DeviceSimulator.h"

namespace pa::bench {
namespace {

constexpr int kDevices = 200;
constexpr auto kAnswerDelay = std::chrono::milliseconds(300);

void fleetCommand(benchmark::State& state) {
  padevice::SimulatorSettings settings;
  settings.port = 0;
  settings.count = kDevices;
  settings.answerDelay = kAnswerDelay;
  padevice::DeviceSimulator building(settings, [](const std::string&) {});
  building.start();
  std::vector<std::string> args = {"speak", "--parallel", "256"};
  for (const std::string& address : building.addresses()) {
    args.push_back("--host");
    args.push_back(address);
  }
  args.push_back("Evacuate the building");
  for (auto _ : state) {
    std::ostringstream out, err;
    if (pacmd::runPacmd(args, out, err) != pacmd::ExitStatus::Success) {
      state.SkipWithError("a device did not take it");
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}
BENCHMARK(fleetCommand)
    ->Name("Fleet/200DevicesAt300ms")
    ->UseRealTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

const bool registered[] = {
    addRatio({"3. 200 devices at 300 ms / one device's 300 ms", "Fleet/200DevicesAt300ms", "",
              std::chrono::duration<double>(kAnswerDelay).count(), Ratio::Of::RealTime,
              "< 3.3 (1 s)", 3.33, true}),
};

}  // namespace
}  // namespace pa::bench
