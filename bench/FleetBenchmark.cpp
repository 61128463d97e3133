// pacmd to a fleet of simulated devices on loopback, run as a user runs it (its own process, the
// default options), against one device's answer delay, against curl's parallel mode over the same
// devices when curl is installed, and with its peak memory. The devices are LoopbackFleet, which
// costs least; one run against padevice's simulator measures how far that one goes.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "LoopbackFleet.h"
#include "Ratios.h"
#include "padevice/DeviceSimulator.h"

extern char** environ;

namespace pa::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What padevice answers a speak command.
const std::string kReply =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 11\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n\r\nText taken\n";
const std::string kText = "Evacuate the building";

struct ChildRun {
  bool succeeded = false;
  double seconds = 0;
  double peakMiB = 0;
  double cpuSeconds = 0;  // user and system time, the child's own
};

// Runs a program with its output thrown away; its wall time and its own peak memory.
ChildRun runChild(const std::vector<std::string>& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  ChildRun run;
  const auto start = Clock::now();
  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) == child) {
      run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024;
      const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
      };
      run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

std::string writeFile(const std::string& name, const std::string& text) {
  const std::string path = "/tmp/pa_bench_" + std::to_string(getpid()) + "_" + name;
  std::ofstream(path) << text;
  return path;
}

std::optional<std::string> curlProgram() {
  for (const char* path : {"/usr/bin/curl", "/usr/local/bin/curl"}) {
    if (access(path, X_OK) == 0) return std::string(path);
  }
  return std::nullopt;
}

enum class Tool { Pacmd, Curl };

// One command to every device at once; pacmd with its default options, curl in its parallel mode
// at its most connections at once.
std::vector<std::string> commandFor(Tool tool, const std::vector<std::string>& addresses) {
  std::string list;
  if (tool == Tool::Pacmd) {
    for (const std::string& address : addresses) list += address + "\n";
    return {PACMD_EXECUTABLE, "speak", "--hosts", writeFile("hosts", list), kText};
  }
  for (const std::string& address : addresses) {
    list += "url = \"http://" + address + "/\"\noutput = \"/dev/null\"\n";
  }
  return {
      *curlProgram(),         "--silent", "--fail",     "--parallel",        "--parallel-immediate",
      "--parallel-max",       "300",      "--data-raw", "speaknow=" + kText, "--config",
      writeFile("curl", list)};
}

void recordRuns(benchmark::State& state, const std::vector<std::string>& command) {
  double peak = 0;
  double cpu = 0;
  for (auto _ : state) {
    const ChildRun run = runChild(command);
    if (!run.succeeded) state.SkipWithError("a device did not take the command");
    state.SetIterationTime(run.seconds);
    peak = std::max(peak, run.peakMiB);
    cpu += run.cpuSeconds;
  }
  state.counters["peak_MiB"] = peak;
  // Where the time goes: the tool's own CPU time per run, beside its wall time.
  state.counters["cpu_ms"] = 1000 * cpu / static_cast<double>(state.iterations());
}

void removeWrittenFiles(const std::vector<std::string>& command) {
  for (const std::string& word : command) {
    if (word.rfind("/tmp/pa_bench_", 0) == 0) unlink(word.c_str());
  }
}

constexpr int kRepetitions = 5;

void fleet(benchmark::State& state, Tool tool, int devices, std::chrono::milliseconds delay) {
  LoopbackFleet building(devices, delay, kReply);
  const std::vector<std::string> command = commandFor(tool, building.addresses());
  recordRuns(state, command);
  removeWrittenFiles(command);
}

// The same run against padevice's own simulator in this process: how far it goes.
void fleetOnPadevice(benchmark::State& state, int devices, std::chrono::milliseconds delay) {
  padevice::SimulatorSettings settings;
  settings.port = 0;
  settings.count = devices;
  settings.answerDelay = delay;
  std::optional<padevice::DeviceSimulator> building;
  try {
    building.emplace(settings, [](const std::string&) {});
    building->start();
  } catch (const std::exception& error) {  // a building that does not fit the open-file limit
    state.SkipWithError(error.what());
    for (auto _ : state) {
    }
    return;
  }
  const std::vector<std::string> command = commandFor(Tool::Pacmd, building->addresses());
  recordRuns(state, command);
  removeWrittenFiles(command);
}

// A check of every device: pacmd check with its defaults (a request for each device's root page
// and the head of its answer), pacmd check --connect-only (a connect and a close each, nothing
// sent), or for reference the nearest a general tool comes, curl's parallel mode asking each
// device for its front page (connect, request, answer) at its most connections at once.
void fleetCheck(benchmark::State& state, Tool tool, int devices, bool connectOnly) {
  LoopbackFleet building(devices, 0ms, kReply);
  std::string list;
  std::vector<std::string> command;
  if (tool == Tool::Pacmd) {
    for (const std::string& address : building.addresses()) list += address + "\n";
    command = {PACMD_EXECUTABLE, "check", "--hosts", writeFile("check", list)};
    if (connectOnly) command.push_back("--connect-only");
  } else {
    for (const std::string& address : building.addresses())
      list += "url = \"http://" + address + "/\"\noutput = \"/dev/null\"\n";
    command = {*curlProgram(),  "--silent",       "--fail", "--parallel", "--parallel-immediate",
               "--parallel-max", "300", "--config", writeFile("curlcheck", list)};
  }
  recordRuns(state, command);
  removeWrittenFiles(command);
}

void registerCheck(const std::string& name, Tool tool, int devices, bool connectOnly = false) {
  benchmark::RegisterBenchmark(name.c_str(), fleetCheck, tool, devices, connectOnly)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(kRepetitions)
      ->Unit(benchmark::kMillisecond);
}

void registerFleet(const std::string& name, Tool tool, int devices,
                   std::chrono::milliseconds delay) {
  benchmark::RegisterBenchmark(name.c_str(), fleet, tool, devices, delay)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(kRepetitions)
      ->Unit(benchmark::kMillisecond);
}

const bool registered = [] {
  for (const int devices : {200, 1000, 4000}) {
    const std::string size = std::to_string(devices) + "At300ms";
    registerFleet("Fleet/pacmd/" + size, Tool::Pacmd, devices, 300ms);
    if (curlProgram()) registerFleet("Fleet/curl/" + size, Tool::Curl, devices, 300ms);
  }
  registerFleet("Fleet/pacmd/4000At0ms", Tool::Pacmd, 4000, 0ms);
  registerCheck("Fleet/pacmdCheck/4000", Tool::Pacmd, 4000);
  registerCheck("Fleet/pacmdCheckConnectOnly/4000", Tool::Pacmd, 4000, true);
  if (curlProgram()) registerCheck("Fleet/curlCheck/4000", Tool::Curl, 4000);
  // padevice simulates at most 1000 devices in one process.
  benchmark::RegisterBenchmark("Fleet/pacmdOnPadevice/1000At300ms", fleetOnPadevice, 1000, 300ms)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(3)
      ->Unit(benchmark::kMillisecond);

  addRatio({"3. 4000 devices at 300 ms / one device's 300 ms", "Fleet/pacmd/4000At300ms", "", 0.3,
            Ratio::Of::RealTime, "<= 4 (1.2 s)", 4, true});
  addRatio({"3. 4000 devices at once / 0.5 s", "Fleet/pacmd/4000At0ms", "", 0.5,
            Ratio::Of::RealTime, "<= 1", 1, true});
  addRatio({"3. pacmd check of 4000 devices / 1 s", "Fleet/pacmdCheck/4000", "", 1,
            Ratio::Of::RealTime, "<= 1", 1, true});
  addRatio({"3. pacmd check --connect-only of 4000 devices / 1 s",
            "Fleet/pacmdCheckConnectOnly/4000", "", 1, Ratio::Of::RealTime, "<= 1", 1, true});
  addRatio({"3. check of 4000 devices: pacmd / curl", "Fleet/pacmdCheck/4000",
            "Fleet/curlCheck/4000", 0, Ratio::Of::RealTime, "<= 1", 1, true});
  addRatio({"3. 4000 devices: pacmd's peak memory / 64 MiB", "Fleet/pacmd/4000At300ms", "", 64,
            Ratio::Of::Counter, "<= 1", 1, true, "peak_MiB"});
  for (const int devices : {200, 1000, 4000}) {
    const std::string size = std::to_string(devices) + "At300ms";
    addRatio({"3. " + std::to_string(devices) + " devices at 300 ms: pacmd / curl",
              "Fleet/pacmd/" + size, "Fleet/curl/" + size, 0, Ratio::Of::RealTime, "<= 1", 1,
              true});
  }
  addRatio({"3. 1000 devices at 300 ms: on padevice / on the light fleet",
            "Fleet/pacmdOnPadevice/1000At300ms", "Fleet/pacmd/1000At300ms", 0, Ratio::Of::RealTime,
            "none", 1e9, true});
  return true;
}();

}  // namespace
}  // namespace pa::bench
