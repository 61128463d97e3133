#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace pa::padevice {

// Limits on what one request may bring; more is refused (431 for the head, 413 for the body). A
// body holds the longest command the tool sends: a text or phone number of 64 KiB, as the tool
// takes at most, with the command's own words around it ("phone=", "&delay=" and eleven digits).
inline constexpr std::size_t kMaxRequestHead = 64 * 1024;
inline constexpr std::size_t kMaxRequestBody = 64 * 1024 + 64;  // 65600, as the 413 says

// How long a client may take, so that slow or idle clients cannot hold a device: the whole head
// within kHeadTime of the connection's start; the body at kBodyRate on average after a grace of
// kBodyTime (a 64 KiB body has 9 s at most); each write of the answer within kWriteTime.
inline constexpr std::chrono::milliseconds kHeadTime{5000};
inline constexpr std::chrono::milliseconds kBodyTime{5000};
inline constexpr std::size_t kBodyRate = 16 * 1024;  // bytes a second
inline constexpr std::chrono::milliseconds kWriteTime{5000};

// One accepted connection as the server library reads and writes it. padevice reads the head
// itself first, whole and bounded in size and time, before the library parses it: the library's
// own reading keeps every header line and has no limit on the head as a whole.
class ClientConnection : public httplib::Stream {
 public:
  enum class Head { Complete, TooLarge, TimedOut, Closed };

  explicit ClientConnection(::socket_t socket);

  // Reads until the blank line that ends the head (or a limit). Bytes after it stay buffered for
  // the body.
  Head readHead();

  // An answer of padevice's own, written at once, for a head it does not hand on.
  void answerAtOnce(int status, const std::string& reason, const std::string& body);
  // From now on what the library writes is dropped: the client receives no answer.
  void dropOutput() { dropOutput_ = true; }
  // How the connection ends: an orderly close after the client has had time to read the answer,
  // or a reset (RST).
  void resetOnClose() { reset_ = true; }
  // True when the client has closed its side or the connection failed.
  bool clientGone() const;
  // Ends the connection as asked and closes the socket.
  void close();

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  ::socket_t socket() const override { return socket_; }

 private:
  std::chrono::steady_clock::time_point readDeadline() const;

  ::socket_t socket_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point bodyStart_;
  std::string buffer_;  // read but not yet handed to the library
  std::size_t bufferAt_ = 0;
  std::size_t bodyRead_ = 0;
  bool headDone_ = false;
  bool dropOutput_ = false;
  bool reset_ = false;
};

}  // namespace pa::padevice
