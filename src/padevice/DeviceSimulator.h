#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "padevice/DeviceMemory.h"
#include "padevice/Speaker.h"

namespace httplib {
class Server;
class ThreadPool;
}  // namespace httplib

namespace pa::padevice {

struct SimulatorSettings {
  std::string host = "127.0.0.1";  // an IPv6 address without brackets
  std::uint16_t port = 8080;       // 0: every listener on a port the system chooses
  int count = 1;                   // devices, on consecutive ports from port
  std::chrono::milliseconds answerDelay{0};
  bool speak = false;
  std::vector<std::string> speechCommand = defaultSpeechCommand();
};

// Limits on what one request may bring; more is answered 413.
inline constexpr std::size_t kMaxRequestHead = 64 * 1024;
inline constexpr std::size_t kMaxRequestBody = 64 * 1024;

// A building of simulated PA devices, each on a listener of its own with its own memory. Each one
// answers like the device as the tool sees it:
//   POST /config.htm  "phone=...&delay=N"  stores both, 200
//   POST /            "speaknow=TEXT"      keeps TEXT (the last 100), 200
//   GET /             a status page; GET /state the same as JSON
// A malformed body gets 400 with the reason as its body, an unknown page 404, a request head or
// body over 64 KiB 413. Bodies are read as Windows-1252. Every answer closes the connection.
class DeviceSimulator {
 public:
  // log receives one line (without line end) per command taken and per notice; it is called from
  // the simulator's threads, one call at a time.
  DeviceSimulator(SimulatorSettings settings, std::function<void(const std::string&)> log);
  ~DeviceSimulator();
  DeviceSimulator(const DeviceSimulator&) = delete;
  DeviceSimulator& operator=(const DeviceSimulator&) = delete;

  // Binds every listener and starts answering. Throws std::runtime_error naming the address that
  // could not be bound (nothing keeps listening then).
  void start();
  // Stops listening, ends held answers at once and waits for the answers under way. Idempotent.
  void stop();

  // "HOST:PORT" of each device, in port order; valid after start().
  const std::vector<std::string>& addresses() const { return addresses_; }
  std::vector<std::uint16_t> ports() const { return ports_; }
  DeviceMemory::Snapshot state(std::size_t device) const;

 private:
  struct Device;

  void serve(Device& device);
  // Holds an answer for the answer delay, or less when the simulator stops.
  void holdAnswer();
  void logLine(const std::string& line);

  SimulatorSettings settings_;
  std::function<void(const std::string&)> log_;
  std::mutex logMutex_;
  std::unique_ptr<httplib::ThreadPool> pool_;
  std::unique_ptr<Speaker> speaker_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<std::thread> listeners_;
  std::vector<std::string> addresses_;
  std::vector<std::uint16_t> ports_;

  std::mutex stopMutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
};

// Text safe to print on a terminal: control characters (C0, DEL and C1) become \xNN.
std::string printableText(const std::string& utf8);

}  // namespace pa::padevice
