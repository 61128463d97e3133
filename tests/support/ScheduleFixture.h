#pragma once

// A configuration folder of the schedule tests' own, with groups and saved messages beside each
// other as in the user's configuration, and the schedule files they write.

#include <string>

#include "fleet/messages/Messages.h"
#include "schedule/ScheduleFile.h"
#include "support/Fixtures.h"

namespace pa::testing {

class ScheduleFolder : public ConfigFolder {
 public:
  explicit ScheduleFolder(const std::string& name) : ConfigFolder(name) {
    write("pacmd/groups/classrooms", "Room 1 = 127.0.0.1:9\nRoom 2 = 127.0.0.2:9\n");
    write("pacmd/groups/hall", "Hall = 127.0.0.3:9\n");
    write("pacmd/groups/all", "127.0.0.1:9\n127.0.0.2:9\n127.0.0.3:9\n");
    write("pacmd/messages/lunch", "Lunch is served. It is {time}.\n");
    write("pacmd/messages/greek", "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\n");
    write("pacmd/messages/welcome", "Good morning, {device}.\n");
  }

  // The school example's buildings, whose bells ring in the classrooms above: one room in each.
  void writeSchoolBuildings() const {
    write("pacmd/groups/Building A", "Room 1 = 127.0.0.1:9\n");
    write("pacmd/groups/Building B", "Room 2 = 127.0.0.2:9\n");
  }

  // What a schedule of this folder may name: its groups and messages, and files beside it.
  schedule::ScheduleContext context() const {
    schedule::ScheduleContext context;
    context.groupsFolder = groups();
    context.messagesFolder = fleet::messagesFolder(context.groupsFolder);
    context.baseFolder = root();
    return context;
  }
};

}  // namespace pa::testing
