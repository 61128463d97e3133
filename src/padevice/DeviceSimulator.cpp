#include "padevice/DeviceSimulator.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "padevice/CommandBody.h"
#include "padevice/ListenerOptions.h"
#include "text/Windows1252.h"

namespace pa::padevice {

struct DeviceSimulator::Device {
  httplib::Server server;
  std::string address;
  DeviceMemory memory;
};

namespace {

constexpr const char* kPlainText = "text/plain; charset=utf-8";

// httplib gives every server a task queue of its own; the devices of one simulator share one pool
// instead, so that a building of many devices does not start a pool per device. The pool outlives
// the servers, so a server's shutdown leaves it alone.
class SharedQueue : public httplib::TaskQueue {
 public:
  explicit SharedQueue(httplib::ThreadPool& pool) : pool_(pool) {}
  void enqueue(std::function<void()> task) override { pool_.enqueue(std::move(task)); }
  void shutdown() override {}

 private:
  httplib::ThreadPool& pool_;
};

// Enough workers for every device to answer a few connections at once while it holds answers.
std::size_t poolSize(int devices) {
  return std::clamp<std::size_t>(static_cast<std::size_t>(devices) * 2, 8, 512);
}

std::size_t headSize(const httplib::Request& request) {
  std::size_t size = request.method.size() + request.target.size() + request.version.size() + 4;
  for (const auto& [name, value] : request.headers) size += name.size() + value.size() + 4;
  return size + 2;
}

std::string withPort(const std::string& host, std::uint16_t port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

void answer(httplib::Response& response, int status, const std::string& body) {
  response.status = status;
  response.set_content(body + "\n", kPlainText);
}

}  // namespace

std::string printableText(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    const bool c1 = byte == 0xC2 && i + 1 < utf8.size() &&
                    static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(utf8[i + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || c1) {
      const unsigned value = c1 ? static_cast<unsigned char>(utf8[++i]) : byte;
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", value);
      out += escaped;
    } else {
      out += utf8[i];
    }
  }
  return out;
}

DeviceSimulator::DeviceSimulator(SimulatorSettings settings,
                                 std::function<void(const std::string&)> log)
    : settings_(std::move(settings)), log_(std::move(log)) {}

DeviceSimulator::~DeviceSimulator() { stop(); }

void DeviceSimulator::logLine(const std::string& line) {
  std::lock_guard lock(logMutex_);
  log_(line);
}

void DeviceSimulator::start() {
  if (settings_.count < 1) throw std::runtime_error("at least one device is needed");
  if (settings_.port != 0 && settings_.port + settings_.count - 1 > 65535) {
    throw std::runtime_error("the ports of " + std::to_string(settings_.count) + " devices from " +
                             std::to_string(settings_.port) + " run past 65535");
  }
  pool_ = std::make_unique<httplib::ThreadPool>(poolSize(settings_.count));
  if (settings_.speak) {
    speaker_ = std::make_unique<Speaker>(settings_.speechCommand,
                                         [this](const std::string& line) { logLine(line); });
  }
  for (int i = 0; i < settings_.count; ++i) {
    auto device = std::make_unique<Device>();
    device->server.new_task_queue = [this] { return new SharedQueue(*pool_); };
    device->server.set_socket_options(setListenerOptions);
    const int wanted = settings_.port == 0 ? 0 : settings_.port + i;
    const int port = wanted == 0 ? device->server.bind_to_any_port(settings_.host)
                     : device->server.bind_to_port(settings_.host, wanted) ? wanted
                                                                           : -1;
    if (port <= 0) {
      stop();
      throw std::runtime_error("cannot listen on " +
                               withPort(settings_.host, static_cast<std::uint16_t>(wanted)));
    }
    device->address = withPort(settings_.host, static_cast<std::uint16_t>(port));
    serve(*device);
    addresses_.push_back(device->address);
    ports_.push_back(static_cast<std::uint16_t>(port));
    devices_.push_back(std::move(device));
  }
  for (auto& device : devices_) {
    httplib::Server& server = device->server;
    listeners_.emplace_back([&server] { server.listen_after_bind(); });
  }
  // A stop before a server runs would not reach it, so start() returns only once all run.
  for (auto& device : devices_) {
    for (int waited = 0; !device->server.is_running() && waited < 5000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

void DeviceSimulator::stop() {
  {
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  for (auto& device : devices_) device->server.stop();
  for (std::thread& listener : listeners_) listener.join();
  listeners_.clear();
  // The answers under way still use their servers: the pool ends before the servers go.
  if (pool_) pool_->shutdown();
  pool_.reset();
  speaker_.reset();
  devices_.clear();
}

DeviceMemory::Snapshot DeviceSimulator::state(std::size_t device) const {
  return devices_.at(device)->memory.snapshot();
}

void DeviceSimulator::holdAnswer() {
  if (settings_.answerDelay.count() <= 0) return;
  std::unique_lock lock(stopMutex_);
  stopped_.wait_for(lock, settings_.answerDelay, [this] { return stopping_; });
}

void DeviceSimulator::serve(Device& device) {
  httplib::Server& server = device.server;
  server.set_keep_alive_max_count(1);
  server.set_payload_max_length(kMaxRequestBody);

  server.set_pre_routing_handler([this](const httplib::Request& request,
                                        httplib::Response& response) {
    if (headSize(request) > kMaxRequestHead) {
      holdAnswer();
      answer(response, 413, "request head over 64 KiB");
    } else if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
      holdAnswer();
      response.set_header("Allow", "GET, HEAD, POST");
      answer(response, 405, "method not allowed");
    } else if (request.is_multipart_form_data()) {
      holdAnswer();
      answer(response, 400, "multipart bodies are not taken");
    } else {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    return httplib::Server::HandlerResponse::Handled;
  });

  server.Get(".*", [this, &device](const httplib::Request& request, httplib::Response& response) {
    holdAnswer();
    if (request.path == "/") {
      response.set_content(statusPage(device.memory.snapshot(), device.address),
                           "text/html; charset=utf-8");
    } else if (request.path == "/state") {
      response.set_content(stateJson(device.memory.snapshot()), "application/json");
    } else {
      answer(response, 404, "not found");
    }
  });

  server.Post(".*", [this, &device](const httplib::Request& request, httplib::Response& response,
                                    const httplib::ContentReader& readContent) {
    std::string body;
    bool tooLarge = false;
    const bool read = readContent([&](const char* data, std::size_t size) {
      tooLarge = body.size() + size > kMaxRequestBody;
      if (!tooLarge) body.append(data, size);
      return !tooLarge;
    });
    holdAnswer();
    if (tooLarge || response.status == 413) return answer(response, 413, "body over 64 KiB");
    if (!read) return answer(response, 400, "body cut short");

    if (request.path == "/config.htm") {
      auto parsed = parseSettingsBody(body);
      if (const auto* error = std::get_if<BodyError>(&parsed)) {
        return answer(response, 400, error->reason);
      }
      auto& settings = std::get<SettingsCommand>(parsed);
      std::string phone = text::windows1252ToUtf8(settings.phone);
      logLine(device.address + ": settings phone=" + printableText(phone) +
              " delay=" + std::to_string(settings.delay));
      device.memory.storeSettings(std::move(phone), settings.delay);
      return answer(response, 200, "Settings stored");
    }
    if (request.path == "/") {
      auto parsed = parseSpeakBody(body);
      if (const auto* error = std::get_if<BodyError>(&parsed)) {
        return answer(response, 400, error->reason);
      }
      std::string text = text::windows1252ToUtf8(std::get<std::string>(parsed));
      logLine(device.address + ": speak " + printableText(text));
      if (speaker_) speaker_->say(text);
      device.memory.keepSpoken(std::move(text));
      return answer(response, 200, "Text taken");
    }
    answer(response, 404, "not found");
  });

  server.set_exception_handler([](const httplib::Request&, httplib::Response& response,
                                  std::exception_ptr) { answer(response, 500, "internal error"); });
}

}  // namespace pa::padevice
