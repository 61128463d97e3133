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

#include "padevice/AnswerMode.h"
#include "padevice/ClientConnection.h"
#include "padevice/DeviceMemory.h"
#include "padevice/Speaker.h"

namespace httplib {
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace pa::padevice {

struct SimulatorSettings {
  std::string host = "127.0.0.1";  // an IPv6 address without brackets
  std::uint16_t port = 8080;       // 0: every listener on a port the system chooses
  int count = 1;                   // devices, on consecutive ports from port
  std::chrono::milliseconds answerDelay{0};
  AnswerMode answer;           // how commands are answered
  std::uint32_t failEvery = 0;  // 0: every command as answer says; N: only every Nth, the rest ok
  bool speak = false;
  std::vector<std::string> speechCommand = defaultSpeechCommand();
  std::function<DeviceMemory::Time()> clock = [] { return std::chrono::system_clock::now(); };
};

// Connections one device answers at once: as many as the open-file limit leaves room for, within
// these bounds. A building that cannot give each device kMinConnections is refused at start.
inline constexpr std::size_t kMinConnections = 16;
inline constexpr std::size_t kMaxConnections = 64;

// A building of simulated PA devices, each on a listener of its own with its own memory and its
// own threads. Each one answers like the device as the tool sees it:
//   POST /config.htm  "phone=...&delay=N"  stores both, 200
//   POST /            "speaknow=TEXT"      keeps TEXT (the last 100), 200
//   GET /             a status page; GET /state the same as JSON
// unless its AnswerMode says otherwise (for GET /, only when every command fails: no --fail-every). A malformed body gets 400 with the reason as its body, an
// unknown page 404, a body over kMaxRequestBody 413, a head over 64 KiB 431. Bodies are read as
// Windows-1252. Every answer closes the connection.
class DeviceSimulator {
 public:
  // log receives one line (without line end) per command taken and per notice; it is called from
  // the simulator's threads, one call at a time.
  DeviceSimulator(SimulatorSettings settings, std::function<void(const std::string&)> log);
  ~DeviceSimulator();
  DeviceSimulator(const DeviceSimulator&) = delete;
  DeviceSimulator& operator=(const DeviceSimulator&) = delete;

  // Binds every listener and starts answering. Throws std::runtime_error saying what went wrong
  // (an address that could not be bound and why, or how many devices fit in the open-file limit);
  // nothing keeps listening then.
  void start();
  // Stops listening, ends every connection and held answer at once, ends speech in progress and
  // waits for the answers under way. Idempotent.
  void stop();

  // "HOST:PORT" of each device, in port order; valid after start().
  const std::vector<std::string>& addresses() const { return addresses_; }
  std::vector<std::uint16_t> ports() const { return ports_; }
  DeviceMemory::Snapshot state(std::size_t device) const;

 private:
  struct Device;

  std::size_t connectionsPerDevice() const;
  void open(Device& device, std::uint16_t wanted);
  void route(Device& device);
  void showState(const Device& device, const httplib::Request& request,
                 httplib::Response& response);
  void takeCommand(Device& device, const httplib::Request& request, httplib::Response& response,
                   const httplib::ContentReader& readContent);
  void takeSettings(Device& device, const std::string& body, httplib::Response& response);
  void takeSpeech(Device& device, const std::string& body, httplib::Response& response);
  // Takes a well-formed command (its console line given): the device's failing answer when this
  // is a command that fails, else the line logged, keep run and acknowledgement answered.
  void take(Device& device, const std::string& command, const std::string& acknowledgement,
            httplib::Response& response, const std::function<void()>& keep);
  // Answers the command as the device's failing answer when this is a command that fails; false
  // when the command is to be taken.
  bool failed(Device& device, const std::string& command, httplib::Response& response);
  // Answers as the device's AnswerMode fails: the status, an empty body, silence until the client
  // leaves, a close or a reset.
  void answerFailing(httplib::Response& response);
  // Holds an answer for the answer delay, or less when the simulator stops.
  void holdAnswer();
  // Holds until the client leaves or the simulator stops.
  void holdUntilClientLeaves(const ClientConnection& connection);
  void logLine(const std::string& line);

  SimulatorSettings settings_;
  std::function<void(const std::string&)> log_;
  std::mutex logMutex_;
  std::unique_ptr<Speaker> speaker_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<std::thread> listeners_;
  std::vector<std::string> addresses_;
  std::vector<std::uint16_t> ports_;

  std::mutex stopMutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
};

}  // namespace pa::padevice
