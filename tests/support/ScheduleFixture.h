#pragma once

// A folder of the schedule tests' own, with groups and saved messages beside each other as in the
// user's configuration, and the schedule files they write.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/SystemPlatform.h"
#include "fleet/messages/Messages.h"
#include "fleet/record/CommandRecord.h"
#include "schedule/ScheduleFile.h"

namespace pa::testing {

class ScheduleFolder {
 public:
  explicit ScheduleFolder(const std::string& name)
      : root_(base::pathFromUtf8(::testing::TempDir()) / name) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "pacmd" / "groups");
    std::filesystem::create_directories(root_ / "pacmd" / "messages");
    write("pacmd/groups/classrooms", "Room 1 = 127.0.0.1:9\nRoom 2 = 127.0.0.2:9\n");
    write("pacmd/groups/hall", "Hall = 127.0.0.3:9\n");
    write("pacmd/groups/all", "127.0.0.1:9\n127.0.0.2:9\n127.0.0.3:9\n");
    write("pacmd/messages/lunch", "Lunch is served. It is {time}.\n");
    write("pacmd/messages/greek", "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\n");
    write("pacmd/messages/welcome", "Good morning, {device}.\n");
  }
  ~ScheduleFolder() {
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }

  void write(const std::string& relative, const std::string& text) const {
    std::ofstream(root_ / base::pathFromUtf8(relative), std::ios::binary | std::ios::trunc) << text;
  }
  std::string path(const std::string& relative) const {
    return base::utf8FromPath((root_ / base::pathFromUtf8(relative)).make_preferred());
  }
  // What pacmd's environment would give: XDG_CONFIG_HOME (or APPDATA) at the root.
  schedule::ScheduleContext context() const {
    schedule::ScheduleContext context;
    context.groupsFolder = root_ / "pacmd" / "groups";
    context.messagesFolder = fleet::messagesFolder(context.groupsFolder);
    context.baseFolder = root_;
    return context;
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace pa::testing
