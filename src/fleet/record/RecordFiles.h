#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace pa::fleet {

// A record that grows for years stays quick to read: once its file holds maxBytes, the writer
// sets it aside beside itself under a name that carries when ("commands.jsonl" becomes
// "commands-2026-12-18T030512Z.jsonl"; "-2" after the time when two are set aside within a
// second) and starts a new one; of the files set aside, the newest `keep` are kept. Only files
// named so are ever renamed or removed: nothing else in the folder is touched.
struct RecordRotation {
  std::uint64_t maxBytes = 64ull * 1024 * 1024;  // 0: never set aside
  std::size_t keep = 8;
};

// The name the record at `record` is set aside under at `when`: the time, after the latest set
// aside within the same second; attempt 2, 3 ... when the one before was taken meanwhile.
std::filesystem::path rotatedRecordName(const std::filesystem::path& record,
                                        std::chrono::system_clock::time_point when, int attempt);

// The files of the record, newest first: the record itself (whether or not it exists), then the
// files set aside from it, the latest first. A folder that cannot be listed has none set aside.
std::vector<std::filesystem::path> recordFiles(const std::filesystem::path& record);

// Removes the files set aside from record beyond the newest `keep`.
void pruneRotatedRecords(const std::filesystem::path& record, std::size_t keep);

}  // namespace pa::fleet
