#pragma once

// Everything padevice does differently on POSIX and on Windows, in one place: requests to stop,
// the sockets of its listeners and clients, and the speech program (the open-file limit is the
// socket layer's, net/OpenFileLimit). The rest of the simulator calls these and carries no
// platform branches.

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pa::padevice::platform {

// --- Requests to stop ---

// Catches the requests to end the program (Ctrl+C and SIGTERM on POSIX; Ctrl+C, Ctrl+Break and
// closing the console on Windows) so that it can stop cleanly instead of dying mid-answer.
void catchStopRequests();
// True once such a request came in. Safe to poll from any thread.
bool stopRequested();

// --- Sockets ---

// Socket options of a simulated device's listener: a restart may reuse a port that is still
// winding down, but two simulators never share one (a second one fails to bind instead of taking
// half of the first one's connections). The listener is not handed to child programs.
void setListenerOptions(::socket_t socket);
// Lets a listener hold more connections waiting to be accepted than the server library asks for.
void widenBacklog(::socket_t listener, int backlog);

// Why HOST:PORT cannot be listened on, in the system's own words ("Address already in use").
std::string bindFailure(const std::string& host, std::uint16_t port);

// A port held without listening on it, so that every connection to it is refused.
struct HeldPort {
  ::socket_t socket;
  std::uint16_t port;
};
// Throws std::runtime_error with the system's reason when the port cannot be held.
HeldPort holdPortWithoutListening(const std::string& host, std::uint16_t port);

// Keeps an accepted connection out of the programs padevice starts.
void keepFromChildren(::socket_t socket);

enum class Wait { Ready, TimedOut, Failed };
Wait waitReadable(::socket_t socket, std::chrono::milliseconds limit);
Wait waitWritable(::socket_t socket, std::chrono::milliseconds limit);
// recv and send: the byte count, 0 at the peer's end (receive only), -1 on an error. Sending to a
// closed peer never raises a signal.
long receiveSome(::socket_t socket, char* buffer, std::size_t size);
long sendSome(::socket_t socket, const char* data, std::size_t size);
// True when the peer has closed its side or the connection failed; does not consume data.
bool peerGone(::socket_t socket);
// Both directions ended: a reader or writer blocked on it in another thread returns at once.
void shutdownBoth(::socket_t socket);
// Ends sending only: the peer reads to the end while padevice still reads what it sends.
void shutdownSending(::socket_t socket);
void closeSocket(::socket_t socket);
// Closes with a reset (RST) instead of an orderly close.
void resetAndClose(::socket_t socket);
// The numeric address and port of either end.
void endpointOf(::socket_t socket, bool peer, std::string& ip, int& port);

// --- The speech program ---

// One run of a program: command[0] (looked up on the PATH) with the rest as its arguments, no
// shell involved, so that each argument reaches it as one argument whatever it holds. It starts
// with only standard input (empty), output (discarded) and error (captured) open: no connection
// or other file of padevice reaches it. kill() may be called from another thread while wait()
// runs; it ends the program at once.
class ChildProgram {
 public:
  enum class Start { Started, NotFound, Failed };
  struct End {
    int exitCode = 0;         // -1 when it was killed or ended abnormally
    std::string errorOutput;  // the start of what it wrote to standard error
  };

  ChildProgram() = default;
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  Start start(const std::vector<std::string>& command);
  // Reads standard error to its end (keeping the first few KiB), then waits for the end.
  End wait();
  void kill();

 private:
  std::mutex mutex_;
  bool running_ = false;  // started and not yet reaped: the process id or handle is still valid
  bool killed_ = false;
  std::intptr_t process_ = -1;      // process id or process handle
  std::intptr_t errorOutput_ = -1;  // read end of standard error's pipe
};

}  // namespace pa::padevice::platform
