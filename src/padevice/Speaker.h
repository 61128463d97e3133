#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "padevice/Platform.h"

namespace pa::padevice {

// Speaks texts aloud, one after the other, on a thread of its own, so that the device answers at
// once however long the speech takes. The speech program is optional: when it is missing, notice
// says so once and texts are no longer handed on; when it fails (no sound device, say), notice
// says so once with the program's own first line, and later failures stay quiet. The commands
// themselves never fail for it.
class Speaker {
 public:
  static constexpr std::size_t kMaxWaiting = 16;

  // command: the program and its first arguments; each text follows as one more argument, after
  // "--" so that a text starting with "-" is never read as an option. notice receives one line.
  Speaker(std::vector<std::string> command, std::function<void(const std::string&)> notice);
  // Drops texts still waiting and ends the one being spoken at once.
  ~Speaker();
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  // Text as UTF-8. Dropped, with a notice, when kMaxWaiting texts are already waiting.
  void say(std::string text);

 private:
  void run();
  void speak(std::string text);

  const std::vector<std::string> command_;
  const std::function<void(const std::string&)> notice_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> waiting_;
  bool stopping_ = false;
  bool missing_ = false;
  bool failureSaid_ = false;
  platform::ChildProgram program_;
  std::thread thread_;
};

// espeak-ng, reading the text as UTF-8.
std::vector<std::string> defaultSpeechCommand();

}  // namespace pa::padevice
