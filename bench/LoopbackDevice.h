#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace pa::bench {

// The quickest device there can be, in this process on 127.0.0.1: for each connection, reads one
// request (head and Content-Length body), sends the same fixed reply and closes. One connection at
// a time, so it adds as little as it can to what is measured.
class LoopbackDevice {
 public:
  explicit LoopbackDevice(std::string reply);
  ~LoopbackDevice();
  LoopbackDevice(const LoopbackDevice&) = delete;
  LoopbackDevice& operator=(const LoopbackDevice&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& reply() const { return reply_; }

 private:
  void serve();

  std::string reply_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace pa::bench
