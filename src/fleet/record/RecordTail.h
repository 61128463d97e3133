#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pa::fleet {

// Reading the end of a command record, which may have grown to gigabytes: whole lines from the
// newest back, a block at a time, so that what is read is bounded by what the reader asks for
// and not by the file. The one reader of the record: the window's History and a schedule's runner
// both use it.

// The record could not be read: the message names the file and says why.
class RecordReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The longest line a record holds; a longer one is no record's line and is passed over.
inline constexpr std::size_t kMaxRecordLineBytes = 1024 * 1024;

// Hands each whole line (without its LF) of the record at path to visit, newest first, until
// visit returns false or maxBytes have been read from the end: the file at path first, then the
// files set aside from it (recordFiles), the latest first, each from its end back. Left out: the line that reaches
// past them, a line longer than kMaxRecordLineBytes, and a last line without its LF (it is still
// being written). A record that does not exist has no lines. Throws RecordReadError when it cannot
// be read, and when it is not a regular file (a FIFO is never opened, so nothing waits for its
// writer).
void visitRecordBackwards(const std::filesystem::path& path, std::size_t maxBytes,
                          const std::function<bool(std::string_view line)>& visit);

// The whole lines of the record's last maxBytes, oldest first, each ending in LF; as
// visitRecordBackwards.
std::string readRecordTail(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace pa::fleet
