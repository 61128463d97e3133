#include "fleet/record/RecordTail.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/SystemPlatform.h"
#include "fleet/record/RecordFiles.h"

namespace pa::fleet {
namespace {

// What is read at a time, from the end back.
constexpr std::size_t kBlockBytes = 64 * 1024;

std::string shown(const std::filesystem::path& path) { return base::utf8FromPath(path); }

// What reading one file from its end back came to.
struct FileVisit {
  bool stopped = false;   // visit returned false
  std::size_t read = 0;   // bytes of the file looked at
};

FileVisit visitFileBackwards(const std::filesystem::path& path, std::size_t maxBytes,
                             const std::function<bool(std::string_view line)>& visit) {
  std::error_code error;
  if (!std::filesystem::exists(path, error) && !error) return {};
  if (const auto reason = base::irregularFileReason(path))
    throw RecordReadError("cannot read the record " + shown(path) + " (" + *reason + ")");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RecordReadError("cannot read the record " + shown(path));
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) throw RecordReadError("cannot read the record " + shown(path));
  const auto end = static_cast<std::size_t>(size);
  const std::size_t lowest = end > maxBytes ? end - maxBytes : 0;

  std::vector<char> block(std::min(kBlockBytes, end - lowest));
  // The bytes read of the line now being gathered (it ends right before a line end), unless
  // longer than any record line: then it is passed over up to the line end before it.
  std::string line;
  bool tooLong = false;
  // Whether a line end has been seen: what follows the last one is a line still being written.
  bool lineEndSeen = false;
  for (std::size_t at = end; at > lowest;) {
    const std::size_t count = std::min(block.size(), at - lowest);
    at -= count;
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(block.data(), static_cast<std::streamsize>(count)))
      throw RecordReadError("cannot read the record " + shown(path) + " to its end");
    std::string_view bytes(block.data(), count);
    for (;;) {
      const std::size_t lineEnd = bytes.rfind('\n');
      const std::string_view after =
          lineEnd == std::string_view::npos ? bytes : bytes.substr(lineEnd + 1);
      if (lineEndSeen && !tooLong) {
        if (line.size() + after.size() > kMaxRecordLineBytes) {
          tooLong = true;
          line.clear();
        } else {
          line.insert(0, after);
        }
      }
      if (lineEnd == std::string_view::npos) break;
      if (lineEndSeen && !tooLong && !visit(line)) return {true, end - at};
      lineEndSeen = true;
      tooLong = false;
      line.clear();
      bytes = bytes.substr(0, lineEnd);
    }
  }
  // The file's first line is whole; a line cut by the limit is not.
  if (lineEndSeen && !tooLong && lowest == 0 && !visit(line)) return {true, end - lowest};
  return {false, end - lowest};
}

}  // namespace

void visitRecordBackwards(const std::filesystem::path& path, std::size_t maxBytes,
                          const std::function<bool(std::string_view line)>& visit) {
  std::size_t left = maxBytes;
  for (const std::filesystem::path& file : recordFiles(path)) {
    if (left == 0) return;
    const FileVisit visited = visitFileBackwards(file, left, visit);
    if (visited.stopped) return;
    left -= std::min(left, visited.read);
  }
}

std::string readRecordTail(const std::filesystem::path& path, std::size_t maxBytes) {
  std::vector<std::string> lines;
  visitRecordBackwards(path, maxBytes, [&lines](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  std::string text;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) text += *line + '\n';
  return text;
}

}  // namespace pa::fleet
