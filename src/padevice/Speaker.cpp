#include "padevice/Speaker.h"

#include "padevice/ProcessLauncher.h"

namespace pa::padevice {

std::vector<std::string> defaultSpeechCommand() { return {"espeak-ng", "-b", "1"}; }

Speaker::Speaker(std::vector<std::string> command, std::function<void(const std::string&)> notice)
    : command_(std::move(command)), notice_(std::move(notice)), thread_([this] { run(); }) {}

Speaker::~Speaker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    waiting_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

void Speaker::say(std::string text) {
  {
    std::lock_guard lock(mutex_);
    if (missing_ || stopping_) return;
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
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      text = std::move(waiting_.front());
      waiting_.pop_front();
    }
    std::vector<std::string> command = command_;
    command.push_back("--");
    command.push_back(std::move(text));
    const ProgramRun result = runProgram(command);
    if (result == ProgramRun::NotFound) {
      {
        std::lock_guard lock(mutex_);
        missing_ = true;
        waiting_.clear();
      }
      notice_("speech: " + command_.front() +
              " is not installed, so texts are printed but not spoken (install espeak-ng)");
    } else if (result == ProgramRun::Failed) {
      notice_("speech: " + command_.front() + " could not be started");
    }
  }
}

}  // namespace pa::padevice
