// A soak of the fleet engine: one process sends a command to 4,000 devices twenty times over, as
// a schedule or a repeat will, and watches what a long run must not do: grow in memory after its
// first round, or keep open files after its rounds. The devices are padevice itself, four
// processes of 1,000 devices on loopback that fail every seventh command and answer after a
// delay, so that failed and sent commands, waits and time limits all come round many times.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Ratios.h"
#include "fleet/run/FleetRun.h"
#include "fleet/run/WorkerPool.h"

extern char** environ;

namespace pa::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 20;
constexpr int kSimulators = 4;
constexpr int kDevicesEach = 1000;  // padevice's most in one process
constexpr const char* kDelayMs = "100";

// One padevice process and the addresses it listens on.
class Simulator {
 public:
  Simulator() {
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string count = std::to_string(kDevicesEach);
    std::vector<const char*> argv = {PADEVICE_EXECUTABLE, "--listen", "127.0.0.1:0", "--count",
                                     count.c_str(), "--fail-every", "7", "--delay-ms", kDelayMs,
                                     nullptr};
    if (posix_spawn(&pid_, PADEVICE_EXECUTABLE, &actions, nullptr,
                    const_cast<char* const*>(argv.data()), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    // Its first lines name its devices: "listening on http://127.0.0.1:PORT".
    FILE* lines = fdopen(output[0], "r");
    char line[256];
    const std::string prefix = "listening on http://";
    while (lines != nullptr && addresses_.size() < kDevicesEach && fgets(line, sizeof line, lines)) {
      std::string text(line);
      if (text.rfind(prefix, 0) != 0) continue;
      text = text.substr(prefix.size());
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      addresses_.push_back(text);
    }
    // Its line per command is read and dropped, so that a full pipe never holds it up.
    if (lines != nullptr) {
      drain_ = std::thread([lines] {
        while (fgets(line_buffer(), 256, lines) != nullptr) {
        }
        fclose(lines);
      });
    }
  }
  ~Simulator() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (drain_.joinable()) drain_.join();
  }
  const std::vector<std::string>& addresses() const { return addresses_; }

 private:
  static char* line_buffer() {
    thread_local char buffer[256];
    return buffer;
  }
  pid_t pid_ = -1;
  std::thread drain_;
  std::vector<std::string> addresses_;
};

// The resident memory of this process, in MiB.
double residentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

// The files this process holds open.
int openFiles() {
  int count = -1;  // the folder's own descriptor, while it is read
  if (DIR* folder = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(folder)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(folder);
  }
  return count;
}

void soak(benchmark::State& state) {
  const int filesAtStart = openFiles();
  std::vector<fleet::HostEntry> devices;
  std::vector<std::unique_ptr<Simulator>> simulators;
  for (int i = 0; i < kSimulators; ++i) {
    simulators.push_back(std::make_unique<Simulator>());
    for (const std::string& address : simulators.back()->addresses()) devices.push_back({address, ""});
  }
  if (devices.size() != kSimulators * kDevicesEach) {
    state.SkipWithError("padevice did not start every device (the open-file limit?)");
    for (auto _ : state) {
    }
    return;
  }
  const int filesWithDevices = openFiles();
  const device::Command command{device::Command::Kind::Speak, "Evacuate the building", "", 0};
  double firstRoundMiB = 0, lastRoundMiB = 0, highestMiB = 0;
  int filesAfterRounds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int round = 1; round <= kRounds; ++round) {
      fleet::RunSettings settings;
      settings.parallel = fleet::chooseParallel(std::nullopt).parallel;
      settings.connector = fleet::sharedConnector(settings.parallel);
      std::atomic<int> sent{0}, failed{0};
      const auto roundStart = Clock::now();
      fleet::sendToAll(devices, command, settings, [&](std::size_t, fleet::DeviceOutcome outcome) {
        ++(outcome.kind == fleet::DeviceOutcome::Kind::Sent ? sent : failed);
      });
      const double seconds = std::chrono::duration<double>(Clock::now() - roundStart).count();
      settings.connector.reset();
      const double resident = residentMiB();
      if (round == 1) firstRoundMiB = resident;
      lastRoundMiB = resident;
      highestMiB = std::max(highestMiB, resident);
      std::printf("  soak round %2d: %6.0f ms, %4d sent, %4d failed, resident %.1f MiB\n", round,
                  seconds * 1000, sent.load(), failed.load(), resident);
      std::fflush(stdout);
    }
    filesAfterRounds = openFiles();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count() / kRounds);
  }
  std::printf("  soak open files: %d at the start, %d with the devices, %d after %d rounds\n",
              filesAtStart, filesWithDevices, filesAfterRounds, kRounds);
  state.counters["first_MiB"] = firstRoundMiB;
  state.counters["last_MiB"] = lastRoundMiB;
  state.counters["highest_MiB"] = highestMiB;
  state.counters["last_per_first"] = firstRoundMiB > 0 ? lastRoundMiB / firstRoundMiB : 0;
  // Beyond those the devices' own pipes hold: what the rounds left open.
  state.counters["files_left"] = filesAfterRounds - filesWithDevices;
}

const bool registered = [] {
  benchmark::RegisterBenchmark("Soak/fleetEngine/20x4000", soak)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(1)
      ->Unit(benchmark::kMillisecond);
  addRatio({"4. soak: resident memory after the last round / the first", "Soak/fleetEngine/20x4000",
            "", 1, Ratio::Of::Counter, "<= 1.05", 1.05, true, "last_per_first"});
  addRatio({"4. soak: files left open after 20 rounds", "Soak/fleetEngine/20x4000", "", 1,
            Ratio::Of::Counter, "<= 0", 0, true, "files_left"});
  return true;
}();

}  // namespace
}  // namespace pa::bench
