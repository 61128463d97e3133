#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pa::padevice {

// How a simulated device answers the commands it is sent (POST / and POST /config.htm with a
// body it understands), so that every outcome the tool can report is seen without hardware:
//   ok      takes the command and answers 200 with a short body
//   refuse  holds its port without listening: every connection is refused
//   error   answers with the status code given (400 to 599), the command not taken
//   empty   answers 200 with an empty body, the command not taken
//   silent  never answers: holds the connection until the client gives up
//   close   closes the connection without an answer
//   reset   resets the connection (RST) without an answer
// A device whose every command fails answers a GET of its root page (a check's request) the same
// way; /state, the simulator's own, is always answered, except by a refusing device.
struct AnswerMode {
  enum class Kind { Ok, Refuse, Error, Empty, Silent, Close, Reset };
  Kind kind = Kind::Ok;
  int status = 500;  // for Error

  bool operator==(const AnswerMode&) const = default;
};

// "ok", "refuse", "error CODE" (as one word or two), "empty", "silent", "close" or "reset"; nothing
// for anything else.
std::optional<AnswerMode> parseAnswerMode(const std::vector<std::string>& words);

// How a failing command is named in padevice's output: "error 503", "reset", ...
std::string describe(const AnswerMode& mode);

// Which commands of one device fail: every one when every is 0, else every every-th one.
class FailureSchedule {
 public:
  explicit FailureSchedule(std::uint32_t every) : every_(every) {}
  // Counts one command; true when it is one that fails.
  bool nextFails();

 private:
  std::uint32_t every_;
  std::uint64_t count_ = 0;
};

}  // namespace pa::padevice
