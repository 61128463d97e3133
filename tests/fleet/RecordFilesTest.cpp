// A record that grows is set aside by date and a new file started, by whichever of its writers
// comes first; readers go on across the files, and nothing else in the folder is touched.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "base/SystemPlatform.h"
#include "fleet/record/CommandHistory.h"
#include "fleet/record/CommandLog.h"
#include "fleet/record/RecordFiles.h"
#include "fleet/record/RecordTail.h"
#include "fleet/record/RecordWriter.h"

namespace pa::fleet {
namespace {

using namespace std::chrono_literals;

std::filesystem::path freshFolder(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A line of 50 bytes that says which it is.
std::string numbered(int n) {
  std::string line = "{\"n\":" + std::to_string(n) + "}";
  return line + std::string(49 - line.size(), ' ') + "\n";
}

TEST(RecordFiles, AFullRecordIsSetAsideByDateTheNewestAreKeptAndReadersGoOnAcrossThem) {
  const std::filesystem::path folder = freshFolder("record_files_rotation");
  const std::filesystem::path path = folder / "commands.jsonl";
  // Names that only look like ours are never renamed or removed.
  const std::vector<std::string> others{"commands-notes.jsonl", "commands-2020-01-01T000000Z.jsonl.bak",
                                        "other-2020-01-01T000000Z.jsonl", "commands-2020-01-01T000000Zx.jsonl"};
  for (const std::string& name : others) std::ofstream(folder / name, std::ios::binary) << "mine\n";
  {
    // Two writers of one file, each with a file of its own open, as two programs have: each follows
    // the other's new file. At most 300 bytes a file: six lines; the three latest set aside kept.
    const RecordRotation rotation{300, 3};
    RecordWriter first(base::utf8FromPath(path), 1s, rotation);
    RecordWriter second(base::utf8FromPath(path), 1s, rotation);
    for (int n = 0; n < 40; ++n) {
      RecordWriter& writer = n % 3 == 0 ? second : first;
      writer.add(numbered(n));
      EXPECT_EQ(writer.finish().lost, 0u) << n;
    }
  }
  const std::vector<std::filesystem::path> files = recordFiles(path);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0], path);
  const std::regex asideName("commands-[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{6}Z(-[0-9]+)?\\.jsonl");
  for (std::size_t i = 1; i < files.size(); ++i) {
    EXPECT_TRUE(std::regex_match(base::utf8FromPath(files[i].filename()), asideName)) << files[i];
    EXPECT_EQ(read(files[i]).size(), 300u) << files[i];
  }
  for (const std::string& name : others) EXPECT_EQ(read(folder / name), "mine\n") << name;

  // Newest first across the files: 39, 38 ... down to the oldest kept, none missing or twice.
  std::vector<std::string> lines;
  visitRecordBackwards(path, SIZE_MAX, [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  ASSERT_EQ(lines.size(), 3 * 6 + 40 % 6);
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i] + "\n", numbered(39 - static_cast<int>(i))) << i;
  // The bytes asked for bound the reading across the files too.
  std::size_t seen = 0;
  visitRecordBackwards(path, 400, [&](std::string_view) { return ++seen > 0; });
  EXPECT_EQ(seen, 4u + 3u);  // the line the limit cuts into is left out
}

TEST(RecordFiles, TheHistoryOfARecordSetAsideReadsTheCommandsAcrossItsFiles) {
  const std::filesystem::path folder = freshFolder("record_files_history");
  const std::filesystem::path path = folder / "commands.jsonl";
  auto writer = std::make_shared<RecordWriter>(base::utf8FromPath(path), 1s, RecordRotation{2000, 8});
  std::vector<std::string> ids;
  for (int command = 0; command < 6; ++command) {
    CommandLog log(writer, {"speak", "Bell " + std::to_string(command), "", 0}, {"ann", "desk"});
    ids.push_back(log.id());
    for (int device = 0; device < 5; ++device) {
      DeviceOutcome outcome;
      outcome.kind = device == 4 ? DeviceOutcome::Kind::Failed : DeviceOutcome::Kind::Sent;
      outcome.started = std::chrono::system_clock::time_point(1'777'000'000s + command * 60s);
      log.record({"10.0.0." + std::to_string(device + 1), ""}, outcome);
    }
  }
  EXPECT_EQ(writer->finish().lost, 0u);
  ASSERT_GE(recordFiles(path).size(), 3u);  // a command's lines may span two files
  const History history = readHistory(path, HistoryQuery{});
  ASSERT_EQ(history.entries.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(history.entries[i].id, ids[5 - i]) << i;
    EXPECT_EQ(history.entries[i].sent, 4u) << i;
    EXPECT_EQ(history.entries[i].failed, 1u) << i;
  }
}

TEST(RecordFiles, ALinkNamedAsTheRecordIsNeverSetAside) {
  const std::filesystem::path folder = freshFolder("record_files_link");
  std::ofstream(folder / "real.jsonl", std::ios::binary) << std::string(500, 'x') << "\n";
  std::error_code error;
  std::filesystem::create_symlink(folder / "real.jsonl", folder / "commands.jsonl", error);
  if (error) GTEST_SKIP() << "no symbolic links here";
  {
    RecordWriter writer(base::utf8FromPath(folder / "commands.jsonl"), 1s, RecordRotation{100, 3});
    writer.add(numbered(1));
    EXPECT_EQ(writer.finish().lost, 0u);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "commands.jsonl"));
  EXPECT_EQ(recordFiles(folder / "commands.jsonl").size(), 1u);
  EXPECT_EQ(read(folder / "real.jsonl").size(), 501u + 50u);
}

}  // namespace
}  // namespace pa::fleet
