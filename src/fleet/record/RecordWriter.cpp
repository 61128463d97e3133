#include "fleet/record/RecordWriter.h"

#include <exception>
#include <new>
#include <string_view>
#include <system_error>
#include <vector>

namespace pa::fleet {

namespace {

// Waiting lines go out together, up to this many bytes (a longer line alone): one lock and one
// write for each batch rather than for each line, so that a run's thousands of lines keep pace
// where every file operation is costly (a network folder, a scanner that looks at each write). A
// batch holds at most a sixteenth of a whole record file (or a single line), so that a file is set
// aside near the size it is given.
constexpr std::size_t kBatchBytes = 64 * 1024;

std::size_t batchBytes(const RecordRotation& rotation) {
  if (rotation.maxBytes == 0 || rotation.maxBytes / 16 >= kBatchBytes) return kBatchBytes;
  return static_cast<std::size_t>(rotation.maxBytes / 16);
}

}  // namespace

RecordWriter::RecordWriter(const std::string& path, std::chrono::milliseconds lockWait,
                           RecordRotation rotation)
    : file_(path),
      lockWait_(lockWait),
      path_(base::pathFromUtf8(path)),
      rotation_(rotation),
      setAside_{rotation.maxBytes, [this](int attempt) {
                  return rotatedRecordName(path_, std::chrono::system_clock::now(), attempt);
                }} {
  try {
    writer_ = std::thread([this] { writeUntilClosed(); });
  } catch (const std::system_error&) {
    // No thread for the writing: the lines wait, and finish() writes them on its caller's thread.
  }
}

RecordWriter::~RecordWriter() {
  finish();
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  if (writer_.joinable()) writer_.join();
}

void RecordWriter::add(std::string line) noexcept {
  try {
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(line));
      ++records_;
    }
    wake_.notify_one();
  } catch (const std::exception&) {  // out of memory for the line's place in the queue
    addLost();
  }
}

void RecordWriter::addLost() noexcept {
  std::lock_guard lock(mutex_);
  ++records_;
  ++lost_;
  noMemory_ = true;
}

void RecordWriter::writeUntilClosed() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return !waiting_.empty() || closing_; });
    if (waiting_.empty()) return;  // closing, with nothing left to write
    writeWaiting(lock);
  }
}

base::AppendFile::Result RecordWriter::append(std::string_view lines) {
  try {
    base::AppendFile::Result result = file_.append(lines, lockWait_, &setAside_);
    if (result.setAside) pruneRotatedRecords(path_, rotation_.keep);
    return result;
  } catch (const std::exception& error) {  // out of memory for a fresh line's copy
    return {base::AppendFile::Result::Kind::NotWritten, error.what(), {}};
  }
}

void RecordWriter::writeWaiting(std::unique_lock<std::mutex>& lock) {
  std::string batch = std::move(waiting_.front());
  waiting_.pop_front();
  std::vector<std::size_t> ends;  // where each line of the batch ends, when it holds more than one
  try {
    while (!waiting_.empty() && batch.size() + waiting_.front().size() <= batchBytes(rotation_)) {
      if (ends.empty()) ends.push_back(batch.size());
      ends.push_back(batch.size() + waiting_.front().size());
      try {
        batch += waiting_.front();
      } catch (const std::bad_alloc&) {
        ends.pop_back();
        throw;
      }
      waiting_.pop_front();
    }
  } catch (const std::bad_alloc&) {
    // The batch goes out with what it holds; the next line waits for the next batch.
  }
  const std::size_t lines = ends.empty() ? 1 : ends.size();
  writing_ = true;
  std::size_t lost = lines;
  base::AppendFile::Result result{base::AppendFile::Result::Kind::NotWritten, {}, {}};
  if (!gaveUp_) {
    lock.unlock();
    result = append(batch);
    lost = result.kind == base::AppendFile::Result::Kind::Written ? 0 : lines;
    if (result.kind == base::AppendFile::Result::Kind::NotWritten && lines > 1) {
      // A nearly full disk may still take the first lines: each goes on its own, as far as they
      // fit, as if they had come one at a time.
      lost = 0;
      const std::string_view whole = batch;
      std::size_t start = 0;
      for (std::size_t i = 0; i < lines; ++i) {
        const base::AppendFile::Result one = append(whole.substr(start, ends[i] - start));
        start = ends[i];
        if (one.kind == base::AppendFile::Result::Kind::Written) continue;
        if (lost == 0) result = one;
        ++lost;
        if (one.kind == base::AppendFile::Result::Kind::Locked) {
          result = one;
          lost += lines - 1 - i;
          break;
        }
      }
    }
    lock.lock();
  }
  writing_ = false;
  if (lost > 0) {
    lost_ += lost;
    if (result.kind == base::AppendFile::Result::Kind::Locked) gaveUp_ = true;
    if (!failure_ && !result.reason.empty()) {
      try {
        failure_ = result.reason;
      } catch (const std::exception&) {
        noMemory_ = true;
      }
    }
  }
  if (waiting_.empty()) idle_.notify_all();
}

RecordWriter::Summary RecordWriter::finish() {
  std::unique_lock lock(mutex_);
  if (writer_.joinable()) {
    idle_.wait(lock, [this] { return waiting_.empty() && !writing_; });
  } else {
    while (!waiting_.empty()) writeWaiting(lock);
  }
  Summary summary;
  summary.records = records_;
  summary.lost = lost_;
  summary.failure = failure_;
  if (!summary.failure && noMemory_) summary.failure = "out of memory for the record";
  if (!summary.failure && lost_ > 0) summary.failure = "the record could not be written";
  return summary;
}

}  // namespace pa::fleet
