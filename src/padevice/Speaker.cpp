/*
 * Queues texts from callers and speaks them one by one on a worker thread, with one run of the
 * speech program per text. say() adds to the queue and wakes run(), which takes the front text and
 * passes it to speak(). The mutex guards the queue and the three flags; it is released while a
 * program speaks, so callers do not wait for speech. notice_ is called with the mutex held, so it
 * must not call say() on the same Speaker.
 */
#include "padevice/Speaker.h"

#include "padevice/ConsoleText.h"

namespace pa::padevice {
namespace {

// The first line of what the program wrote to standard error, safe for a terminal.
std::string firstLine(const std::string& errorOutput) {
  std::size_t start = 0;
  while (start < errorOutput.size() && (errorOutput[start] == '\n' || errorOutput[start] == '\r')) {
    ++start;
  }
  // Without a line break end is npos, and the limit of 200 bytes decides the length.
  const std::size_t end = errorOutput.find_first_of("\r\n", start);
  return consoleText(errorOutput.substr(start, std::min<std::size_t>(end - start, 200)));
}

}  // namespace

std::vector<std::string> defaultSpeechCommand() { return {"espeak-ng", "-b", "1"}; }

// thread_ is the last member, so run() starts only when the mutex, queue and flags exist.
Speaker::Speaker(std::vector<std::string> command, std::function<void(const std::string&)> notice)
    : command_(std::move(command)), notice_(std::move(notice)), thread_([this] { run(); }) {}

Speaker::~Speaker() {
  {
    std::lock_guard lock(mutex_);
    // Set before the kill: speak() checks it under the same lock, so no program starts after this
    // point and join() cannot wait for a new one.
    stopping_ = true;
    waiting_.clear();
  }
  wake_.notify_all();
  program_.kill();
  thread_.join();
}

void Speaker::say(std::string text) {
  {
    std::lock_guard lock(mutex_);
    if (missing_ || stopping_) return;
    // The text being spoken has already left the queue, so 16 can wait behind it.
    if (waiting_.size() >= kMaxWaiting) {
      notice_("speech: too many texts waiting, this one is not spoken");
      return;
    }
    waiting_.push_back(std::move(text));
  }
  wake_.notify_one();
}

void Speaker::run() {
  for (;;) {
    std::string text;
    {
      std::unique_lock lock(mutex_);
      // The condition also covers texts that were added while the worker was speaking and not
      // waiting.
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      text = std::move(waiting_.front());
      waiting_.pop_front();
    }
    speak(std::move(text));
  }
}

void Speaker::speak(std::string text) {
  std::vector<std::string> command = command_;
  command.push_back("--");
  command.push_back(std::move(text));
  // Taken after both push_back calls, which may move the strings and leave an earlier reference
  // dangling.
  const std::string& program = command_.front();
  {
    // Started under the lock, so that a stop either comes first or finds the program to end.
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    switch (program_.start(command)) {
      case platform::ChildProgram::Start::Started:
        break;
      case platform::ChildProgram::Start::NotFound:
        missing_ = true;
        waiting_.clear();
        notice_("speech: " + program +
                " is not installed, so texts are printed but not spoken (install espeak-ng)");
        return;
      case platform::ChildProgram::Start::Failed:
        notice_("speech: " + program + " could not be started");
        return;
    }
  }
  const platform::ChildProgram::End end = program_.wait();
  std::lock_guard lock(mutex_);
  // Output on standard error counts as a failure even when the exit status is 0.
  const bool failed = end.exitCode != 0 || !end.errorOutput.empty();
  // A program killed by the destructor also ends abnormally, so nothing is reported while
  // stopping.
  if (!failed || stopping_ || failureSaid_) return;
  failureSaid_ = true;
  std::string reason = firstLine(end.errorOutput);
  if (reason.empty()) reason = "exit status " + std::to_string(end.exitCode);
  notice_("speech: " + program + " could not speak (" + reason +
          "); is there a sound device? Texts are still printed; further speech errors are not "
          "shown");
}

}  // namespace pa::padevice
