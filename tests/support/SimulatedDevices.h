#pragma once

// Simulated devices on loopback for the window's suites (which link the simulator's library):
// a building of them on ports the system chooses, answering as asked.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fleet/devices/HostList.h"
#include "padevice/DeviceSimulator.h"

namespace pa::testing {

// count devices answering as answer says, each after delay; started.
inline std::unique_ptr<padevice::DeviceSimulator> simulatedDevices(
    int count, padevice::AnswerMode answer = {},
    std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
  padevice::SimulatorSettings settings;
  settings.port = 0;
  settings.count = count;
  settings.answer = answer;
  settings.answerDelay = delay;
  auto simulator = std::make_unique<padevice::DeviceSimulator>(settings, [](const std::string&) {});
  simulator->start();
  return simulator;
}

// The simulator's devices as a run takes them: by address, without names.
inline std::vector<fleet::HostEntry> hostsOf(const padevice::DeviceSimulator& simulator) {
  std::vector<fleet::HostEntry> hosts;
  for (const std::string& address : simulator.addresses()) hosts.push_back({address, ""});
  return hosts;
}

}  // namespace pa::testing
