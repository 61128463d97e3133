/*
 * Takes over each accepted socket from the server library, reads the request head itself, and lets
 * the library handle the request once the head is complete. Open sockets are held in a set under a
 * mutex, so a stop can shut them down from another thread. A pointer kept per thread lets a
 * handler reach the connection it is answering.
 */
#include "padevice/DeviceServer.h"

#include "padevice/ConnectionWorkers.h"
#include "padevice/Platform.h"

namespace pa::padevice {
namespace {

constexpr int kBacklog = 128;

thread_local ClientConnection* handled = nullptr;

}  // namespace

DeviceServer::DeviceServer(std::size_t maxConnections) {
  // The library asks for a queue when it starts to listen and deletes it when done, hence the bare
  // new.
  new_task_queue = [maxConnections] { return new ConnectionWorkers(maxConnections); };
  set_socket_options(platform::setListenerOptions);
  // One request per connection, so an idle client does not keep a worker thread after its answer.
  set_keep_alive_max_count(1);
  set_payload_max_length(kMaxRequestBody);
}

DeviceServer::~DeviceServer() {
  // Taking the socket out and leaving the invalid value in one step means that it is closed once.
  const ::socket_t listener = svr_sock_.exchange(INVALID_SOCKET);
  if (listener != INVALID_SOCKET) platform::closeSocket(listener);
}

void DeviceServer::widenBacklog() { platform::widenBacklog(svr_sock_, kBacklog); }

void DeviceServer::closeConnections() {
  std::lock_guard lock(mutex_);
  // The flag is set under the lock that track() takes, so a new connection is either in the set
  // and shut down here, or sees the flag and is not served.
  closing_ = true;
  for (const ::socket_t socket : open_) platform::shutdownBoth(socket);
}

ClientConnection* DeviceServer::currentConnection() { return handled; }

// Adds the socket even when the device is closing; the caller calls untrack() in both cases.
bool DeviceServer::track(::socket_t socket) {
  std::lock_guard lock(mutex_);
  open_.insert(socket);
  return !closing_;
}

void DeviceServer::untrack(::socket_t socket) {
  std::lock_guard lock(mutex_);
  open_.erase(socket);
}

bool DeviceServer::process_and_close_socket(::socket_t socket) {
  platform::keepFromChildren(socket);
  ClientConnection connection(socket);
  // The flag is set just for a task run on the listener's own thread, which must get back to
  // accepting, so nothing here waits for the client's request.
  if (ConnectionWorkers::rejecting()) {
    // On the listener's thread: answered without waiting for the request, and closed at once.
    connection.answerAtOnce(503, "Service Unavailable", "device busy\n");
    platform::shutdownSending(socket);
    platform::closeSocket(socket);
    return false;
  }
  if (track(socket)) serve(connection);
  // Untracked before the socket closes, so that a stop never shuts down a reused socket number.
  untrack(socket);
  connection.close();
  return true;
}

void DeviceServer::serve(ClientConnection& connection) {
  switch (connection.readHead()) {
    case ClientConnection::Head::Complete: {
      // Set around the library's call alone, because the worker thread goes on to serve other
      // connections and must not keep a pointer to this one.
      handled = &connection;
      bool closed = false;
      process_request(connection, true, closed, nullptr);
      handled = nullptr;
      break;
    }
    case ClientConnection::Head::TooLarge:
      connection.answerAtOnce(431, "Request Header Fields Too Large",
                              "request head over 64 KiB\n");
      break;
    case ClientConnection::Head::TimedOut:
      connection.answerAtOnce(408, "Request Timeout", "request head not complete within 5 s\n");
      break;
    case ClientConnection::Head::Closed:
      break;
  }
}

}  // namespace pa::padevice
