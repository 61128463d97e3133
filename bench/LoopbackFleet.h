#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace pa::bench {

// Many devices in this process, each on a listener of its own on 127.0.0.1, all served by one
// thread with epoll: each connection's request (head and Content-Length body) is read, its answer
// held for the delay, then the fixed reply sent and the connection closed. It does the least a
// device can do, so that a fleet run measures the tool and not the simulator.
class LoopbackFleet {
 public:
  LoopbackFleet(int count, std::chrono::milliseconds delay, std::string reply);
  ~LoopbackFleet();
  LoopbackFleet(const LoopbackFleet&) = delete;
  LoopbackFleet& operator=(const LoopbackFleet&) = delete;

  // "127.0.0.1:PORT" of each device.
  const std::vector<std::string>& addresses() const { return addresses_; }
  // Requests answered so far.
  long answered() const { return answered_.load(); }

 private:
  void serve();

  std::chrono::milliseconds delay_;
  std::string reply_;
  int poller_ = -1;
  std::vector<int> listeners_;
  std::vector<std::string> addresses_;
  std::atomic<bool> stopping_{false};
  std::atomic<long> answered_{0};
  std::thread thread_;
};

}  // namespace pa::bench
