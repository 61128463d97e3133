/*
 * Runs a group of simulated devices, each with its own port, memory and failure schedule. Starting
 * works out how many connections the open-file limit allows, binds all the ports, then gives each
 * server a listening thread; stopping wakes held answers, ends the connections, joins those
 * threads and frees the devices. A command is read, parsed, converted to UTF-8 and then either
 * failed on schedule or logged, stored and acknowledged. Handlers run on many threads, so the log,
 * the stop flag and each schedule have a mutex of their own.
 */
#include "padevice/DeviceSimulator.h"

#include <httplib.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "net/OpenFileLimit.h"
#include "padevice/CommandBody.h"
#include "padevice/ConsoleText.h"
#include "padevice/DeviceServer.h"
#include "padevice/Platform.h"
#include "text/Windows1252.h"

namespace pa::padevice {

// Held through a unique_ptr, so its address stays the same while devices_ grows; the route
// handlers and listener threads keep references into it.
struct DeviceSimulator::Device {
  std::unique_ptr<DeviceServer> server;    // null for a device that refuses connections
  std::optional<platform::HeldPort> held;  // the port of a device that refuses connections
  std::string address;
  DeviceMemory memory;
  // Guards failures, which handlers of several connections to this device advance.
  std::mutex failuresMutex;
  FailureSchedule failures{0};
};

namespace {

constexpr const char* kPlainText = "text/plain; charset=utf-8";

// Open files the process keeps for itself beside the devices' (standard streams, the speech
// program's pipe, the libraries' own).
constexpr std::uint64_t kFilesKept = 32;
// A device's listener, plus one connection turned away on the listener's thread.
constexpr std::uint64_t kFilesPerDeviceBeyondConnections = 2;

// A silent device checks this often whether its client is still there.
constexpr std::chrono::milliseconds kSilentCheck{100};

std::string withPort(const std::string& host, std::uint16_t port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

void answer(httplib::Response& response, int status, const std::string& body) {
  response.status = status;
  response.set_content(body + "\n", kPlainText);
}

}  // namespace

DeviceSimulator::DeviceSimulator(SimulatorSettings settings,
                                 std::function<void(const std::string&)> log)
    : settings_(std::move(settings)), log_(std::move(log)) {}

DeviceSimulator::~DeviceSimulator() { stop(); }

// Connection threads of all devices and the speaker's callback write here, so the lock lets the
// log function run for one line at a time.
void DeviceSimulator::logLine(const std::string& line) {
  std::lock_guard lock(logMutex_);
  log_(line);
}

// Shares the open-file limit equally among the devices. With a limit of 256 and 4 devices, 224
// files remain after the 32 kept back, which is 56 per device and 54 connections once the listener
// and the turned-away connection are taken off; kMaxConnections still caps that. Where no limit is
// reported, the cap itself is used.
std::size_t DeviceSimulator::connectionsPerDevice() const {
  const std::optional<std::uint64_t> limit = net::raiseOpenFileLimit();
  if (!limit) return kMaxConnections;
  const auto count = static_cast<std::uint64_t>(settings_.count);
  // The limit is compared before subtracting because the numbers are unsigned; a limit of 32 or
  // less leaves no room and ends in the error below.
  const std::uint64_t room = *limit > kFilesKept ? *limit - kFilesKept : 0;
  // The division needs a count of at least 1, which start() checks before it calls this.
  const std::uint64_t perDevice = room / count;
  if (perDevice < kMinConnections + kFilesPerDeviceBeyondConnections) {
    const std::uint64_t fit = room / (kMinConnections + kFilesPerDeviceBeyondConnections);
    throw std::runtime_error(
        std::to_string(count) + " devices need " +
        std::to_string(count * (kMinConnections + kFilesPerDeviceBeyondConnections) + kFilesKept) +
        " open files, but the limit is " + std::to_string(*limit) + " (ulimit -n): at most " +
        std::to_string(fit) + " devices fit");
  }
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(perDevice - kFilesPerDeviceBeyondConnections, kMaxConnections));
}

void DeviceSimulator::start() {
  if (settings_.count < 1) throw std::runtime_error("at least one device is needed");
  // The last port is port + count - 1: 6 devices from 65530 end exactly at 65535 and pass, 7 do
  // not. Port 0 lets the system pick each port, so there is no range to check.
  if (settings_.port != 0 && settings_.port + settings_.count - 1 > 65535) {
    throw std::runtime_error("the ports of " + std::to_string(settings_.count) + " devices from " +
                             std::to_string(settings_.port) + " run past 65535");
  }
  const std::size_t connections = connectionsPerDevice();
  // Created before any server listens, because handlers read speaker_ without a lock.
  if (settings_.speak) {
    speaker_ = std::make_unique<Speaker>(settings_.speechCommand,
                                         [this](const std::string& line) { logLine(line); });
  }
  // All ports are bound before the first server listens, so a port that is taken makes start()
  // fail before any device has answered a command.
  for (int i = 0; i < settings_.count; ++i) {
    auto device = std::make_unique<Device>();
    device->failures = FailureSchedule(settings_.failEvery);
    if (settings_.answer.kind != AnswerMode::Kind::Refuse) {
      device->server = std::make_unique<DeviceServer>(connections);
      route(*device);
    }
    try {
      open(*device, settings_.port == 0 ? 0 : static_cast<std::uint16_t>(settings_.port + i));
    } catch (const std::runtime_error&) {
      // Releases the devices opened so far. The one that failed is not in devices_ yet; its own
      // unique_ptr destroys it, and with it a listener that was already bound.
      stop();
      throw;
    }
    devices_.push_back(std::move(device));
  }
  for (auto& device : devices_) {
    if (!device->server) continue;
    DeviceServer& server = *device->server;
    // The reference to the server stays valid because stop() joins this thread before it clears
    // devices_.
    listeners_.emplace_back([&server] { server.listen_after_bind(); });
  }
  // A stop before a server runs would not reach it, so start() returns only once all run.
  for (auto& device : devices_) {
    if (!device->server) continue;
    // Polls once a millisecond, for 5000 rounds at most, so a server that does not come up cannot
    // block start() for good.
    for (int waited = 0; !device->server->is_running() && waited < 5000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

// Claims the device's port, by listening or by just holding it, and records the address and port.
// A wanted port of 0 takes whichever port the system gives, and that number is the one recorded.
void DeviceSimulator::open(Device& device, std::uint16_t wanted) {
  int port = -1;
  if (!device.server) {
    try {
      device.held = platform::holdPortWithoutListening(settings_.host, wanted);
      port = device.held->port;
    } catch (const std::runtime_error& error) {
      throw std::runtime_error("cannot listen on " + withPort(settings_.host, wanted) + ": " +
                               error.what());
    }
  } else {
    // Both ways of binding are brought to one result: the port number, or a value of 0 or less on
    // failure. The library gives no reason for a failure, so bindFailure supplies the text.
    port = wanted == 0                                              ? device.server->bind_to_any_port(settings_.host)
           : device.server->bind_to_port(settings_.host, wanted) ? wanted
                                                                 : -1;
    if (port <= 0) {
      throw std::runtime_error("cannot listen on " + withPort(settings_.host, wanted) + ": " +
                               platform::bindFailure(settings_.host, wanted));
    }
    device.server->widenBacklog();
  }
  device.address = withPort(settings_.host, static_cast<std::uint16_t>(port));
  addresses_.push_back(device.address);
  ports_.push_back(static_cast<std::uint16_t>(port));
}

// The order matters: the flag and the wake-up free handlers that are holding an answer, shutting
// the connections frees those blocked on a socket, and only then can the listener threads be
// joined. A second call finds the lists empty, so the destructor may follow an explicit stop.
void DeviceSimulator::stop() {
  {
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  for (auto& device : devices_) {
    if (!device->server) continue;
    device->server->closeConnections();
    device->server->stop();
  }
  // Each listener's thread waits for its device's answers before it ends.
  for (std::thread& listener : listeners_) listener.join();
  listeners_.clear();
  // Handlers use the speaker and the devices, so both go after the joins, when no handler is
  // running any more.
  speaker_.reset();
  for (auto& device : devices_) {
    // A held port has no server whose destructor would close it, so its socket is closed by hand.
    if (device->held) platform::closeSocket(device->held->socket);
  }
  devices_.clear();
}

// The index follows the order of creation; one out of range throws std::out_of_range, as it does
// for any index after stop().
DeviceMemory::Snapshot DeviceSimulator::state(std::size_t device) const {
  return devices_.at(device)->memory.snapshot();
}

void DeviceSimulator::holdAnswer() {
  if (settings_.answerDelay.count() <= 0) return;
  std::unique_lock lock(stopMutex_);
  // The wait releases stopMutex_, so answers on other threads are delayed side by side, and a stop
  // cuts the delay short.
  stopped_.wait_for(lock, settings_.answerDelay, [this] { return stopping_; });
}

// Waits until the client is gone, the simulator stops or 10 minutes have passed. A client's
// leaving does not signal stopped_, so the connection is checked again every 100 ms; a stop wakes
// the wait at once.
void DeviceSimulator::holdUntilClientLeaves(const ClientConnection& connection) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  std::unique_lock lock(stopMutex_);
  while (!stopping_ && !connection.clientGone() && std::chrono::steady_clock::now() < end) {
    stopped_.wait_for(lock, kSilentCheck);
  }
}

// Sets the handlers of one server. They capture the device by reference, so it must outlive the
// server's threads, which the order in stop() ensures.
void DeviceSimulator::route(Device& device) {
  DeviceServer& server = *device.server;
  // Runs before the library picks a handler: Handled sends the answer set here, while Unhandled
  // lets the request go on to the handlers below. HEAD is let through because the library serves
  // it with the GET handler.
  server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
      response.set_header("Allow", "GET, HEAD, POST");
      answer(response, 405, "method not allowed");
    } else if (request.is_multipart_form_data()) {
      answer(response, 400, "multipart bodies are not taken");
    } else {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Get(".*", [this, &device](const httplib::Request& request, httplib::Response& response) {
    showState(device, request, response);
  });
  // Taking a content reader leaves the body unread until takeCommand asks for it, so the size
  // check there can stop the reading part way.
  server.Post(".*", [this, &device](const httplib::Request& request, httplib::Response& response,
                                    const httplib::ContentReader& readContent) {
    takeCommand(device, request, response, readContent);
  });
  // The one place every answer passes on its way out: where --delay-ms holds it.
  server.set_post_routing_handler(
      [this](const httplib::Request&, httplib::Response&) { holdAnswer(); });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& response,
                                  std::exception_ptr) { answer(response, 500, "internal error"); });
}

void DeviceSimulator::showState(const Device& device, const httplib::Request& request,
                                httplib::Response& response) {
  // A device that fails every command fails a request for its root page the same way (the
  // page a check asks for); one that fails now and then answers it. /state is the simulator's
  // own, always answered.
  if (request.path == "/" && settings_.failEvery == 0 &&
      settings_.answer.kind != AnswerMode::Kind::Ok) {
    answerFailing(response);
  } else if (request.path == "/") {
    response.set_content(statusPage(device.memory.snapshot(), device.address),
                         "text/html; charset=utf-8");
  } else if (request.path == "/state") {
    response.set_content(stateJson(device.memory.snapshot()), "application/json");
  } else {
    answer(response, 404, "not found");
  }
}

// Reads the body first and looks at the path afterwards, so an oversized body gets 413 and an
// incomplete one 400 even on an unknown path.
void DeviceSimulator::takeCommand(Device& device, const httplib::Request& request,
                                  httplib::Response& response,
                                  const httplib::ContentReader& readContent) {
  std::string body;
  bool tooLarge = false;
  const bool read = readContent([&](const char* data, std::size_t size) {
    // The size is checked before the piece is appended, so body does not grow past the limit;
    // returning false tells the library to stop reading.
    tooLarge = body.size() + size > kMaxRequestBody;
    if (!tooLarge) body.append(data, size);
    return !tooLarge;
  });
  // The library may refuse the body itself, for instance on a declared length over the limit, and
  // then sets 413 without calling the lambda; both cases get the same text. This test comes before
  // the one on read, which is false here too and would report a body cut short.
  if (tooLarge || response.status == 413) return answer(response, 413, "body over 65600 bytes");
  if (!read) return answer(response, 400, "body cut short");
  if (request.path == "/config.htm") return takeSettings(device, body, response);
  if (request.path == "/") return takeSpeech(device, body, response);
  answer(response, 404, "not found");
}

void DeviceSimulator::takeSettings(Device& device, const std::string& body,
                                   httplib::Response& response) {
  auto parsed = parseSettingsBody(body);
  if (const auto* error = std::get_if<BodyError>(&parsed)) {
    return answer(response, 400, error->reason);
  }
  auto& settings = std::get<SettingsCommand>(parsed);
  std::string phone = text::windows1252ToUtf8(settings.phone);
  // The escaped phone goes into the log line alone; the memory gets the text unescaped. The line
  // is built before the lambda moves phone away.
  const std::string command = device.address + ": settings phone=" + consoleText(phone) +
                              " delay=" + std::to_string(settings.delay);
  // take() runs the lambda before it returns or not at all, so capturing local variables by
  // reference is sound.
  take(device, command, "Settings stored", response, [&] {
    device.memory.storeSettings(std::move(phone), settings.delay, settings_.clock());
  });
}

void DeviceSimulator::takeSpeech(Device& device, const std::string& body,
                                 httplib::Response& response) {
  auto parsed = parseSpeakBody(body);
  if (const auto* error = std::get_if<BodyError>(&parsed)) {
    return answer(response, 400, error->reason);
  }
  std::string text = text::windows1252ToUtf8(std::get<std::string>(parsed));
  const std::string command = device.address + ": speak " + consoleText(text);
  take(device, command, "Text taken", response, [&] {
    // The speaker gets the text before the next line moves it into the memory; with speech turned
    // off there is no speaker and the text is just kept.
    if (speaker_) speaker_->say(text);
    device.memory.keepSpoken(std::move(text), settings_.clock());
  });
}

// The steps shared by both commands. A command chosen to fail leaves before keep() runs, so it
// changes nothing in the memory and is not spoken. The acknowledgement is set last, so if keep()
// throws, the exception handler answers 500 instead.
void DeviceSimulator::take(Device& device, const std::string& command,
                           const std::string& acknowledgement, httplib::Response& response,
                           const std::function<void()>& keep) {
  if (failed(device, command, response)) return;
  logLine(command);
  keep();
  answer(response, 200, acknowledgement);
}

// Decides whether this command fails and, if so, logs it and answers it; true means that the
// caller must do nothing more. In the Ok mode the schedule is not advanced.
bool DeviceSimulator::failed(Device& device, const std::string& command,
                             httplib::Response& response) {
  const AnswerMode& mode = settings_.answer;
  if (mode.kind == AnswerMode::Kind::Ok) return false;
  {
    // The lock covers just the schedule's step. answerFailing() may hold a silent answer for
    // minutes, and other commands to the device must not wait for that.
    std::lock_guard lock(device.failuresMutex);
    if (!device.failures.nextFails()) return false;
  }
  logLine(command + " (not taken: " + describe(mode) + ")");
  answerFailing(response);
  return true;
}

// Shapes the failing answer by mode. Error and Empty are ordinary responses, while the other
// failures act on the connection itself, which is null outside a handler and so is checked before
// use.
void DeviceSimulator::answerFailing(httplib::Response& response) {
  const AnswerMode& mode = settings_.answer;
  ClientConnection* connection = DeviceServer::currentConnection();
  switch (mode.kind) {
    case AnswerMode::Kind::Error:
      answer(response, mode.status, "simulated failure");
      break;
    case AnswerMode::Kind::Empty:
      response.status = 200;
      break;
    case AnswerMode::Kind::Silent:
      // A silent device ends like a closing one: after the wait, whether the client left or the
      // simulator stops, the fall-through drops the output, so the response is not sent.
      if (connection) holdUntilClientLeaves(*connection);
      [[fallthrough]];
    case AnswerMode::Kind::Close:
      if (connection) connection->dropOutput();
      break;
    case AnswerMode::Kind::Reset:
      if (connection) {
        connection->dropOutput();
        connection->resetOnClose();
      }
      break;
    // Neither mode gets here: both callers rule out Ok first, and a refusing device has no server
    // to run a handler.
    case AnswerMode::Kind::Ok:
    case AnswerMode::Kind::Refuse:
      break;
  }
}

}  // namespace pa::padevice
