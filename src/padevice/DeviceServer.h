#pragma once

#include <httplib.h>

#include <cstddef>
#include <mutex>
#include <set>

#include "padevice/ClientConnection.h"

namespace pa::padevice {

// One simulated device's HTTP server: the server library parses requests and calls the handlers,
// while padevice keeps the edges of each connection: the head read whole within its limits (431
// for a head over 64 KiB, 408 for one that does not come within 5 s), a thread pool of the
// device's own (503 when all maxConnections are busy), connections that no child program
// inherits, and an end to every connection when the device stops.
class DeviceServer : public httplib::Server {
 public:
  explicit DeviceServer(std::size_t maxConnections);
  // Closes a listener that was bound but never ran.
  ~DeviceServer() override;

  // Lets more connections wait to be accepted than the library's default of five.
  void widenBacklog();
  // Ends every open connection at once and each one accepted from now on: blocked reads and
  // writes return, so the threads answering them finish.
  void closeConnections();

  // The connection whose request the calling thread is handling; null outside a handler.
  static ClientConnection* currentConnection();

 private:
  bool process_and_close_socket(::socket_t socket) override;
  void serve(ClientConnection& connection);
  bool track(::socket_t socket);
  void untrack(::socket_t socket);

  std::mutex mutex_;
  std::set<::socket_t> open_;
  bool closing_ = false;
};

}  // namespace pa::padevice
