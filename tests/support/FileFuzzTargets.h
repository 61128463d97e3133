#pragma once

// What the fuzzers of the user's files feed their inputs through (a schedule, a hosts or group
// file, a saved message), shared with the regression test that replays the inputs they once failed
// on. A broken promise aborts, so that the fuzzer reports it like a crash. Each reads from memory,
// or from files in a folder of the process's own under the system's temporary folder.

#include <pthread.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/SystemPlatform.h"
#include "fleet/devices/GroupFile.h"
#include "fleet/devices/HostList.h"
#include "fleet/devices/SameDevice.h"
#include "fleet/messages/MessageCommands.h"
#include "fleet/messages/MessageText.h"
#include "fleet/messages/Messages.h"
#include "fleet/messages/TextRefusal.h"
#include "schedule/Calendar.h"
#include "schedule/Plan.h"
#include "schedule/ScheduleFile.h"
#include "schedule/TomlGuard.h"
#include "support/RuleTimeZone.h"

namespace pa::fuzz {

inline void requireOf(bool holds, const char* promise) {
  if (!holds) {
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
  }
}

// A folder of this process's own, made once, with two groups and two saved messages that the
// schedules may name.
inline const std::filesystem::path& fuzzFolder() {
  static const std::filesystem::path folder = [] {
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("pa-file-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "pacmd" / "groups");
    std::filesystem::create_directories(root / "pacmd" / "messages");
    std::ofstream(root / "pacmd" / "groups" / "hall") << "Hall = 127.0.0.1:9\n";
    std::ofstream(root / "pacmd" / "groups" / "all") << "127.0.0.1:9\n127.0.0.2:9\n";
    std::ofstream(root / "pacmd" / "messages" / "lunch") << "Lunch at {time}.\n";
    std::ofstream(root / "pacmd" / "messages" / "hello") << "Hello, {device}.\n";
    std::ofstream(root / "hosts.txt") << "A = 127.0.0.3:9\n";
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                      ("pa-file-fuzz-" + std::to_string(::getpid())),
                                  ignored);
    });
    return root;
  }();
  return folder;
}

// Runs work on a thread with a stack of stackBytes: a reader must work within the stack of any
// thread it may be given, so recursion that grows with the input shows as an overflow here.
inline void onSmallStack(std::size_t stackBytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stackBytes);
  pthread_t thread;
  auto* call = new std::function<void()>(work);
  const int made = pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        auto* own = static_cast<std::function<void()>*>(argument);
        (*own)();
        delete own;
        return nullptr;
      },
      call);
  pthread_attr_destroy(&attributes);
  if (made != 0) {
    delete call;
    work();
    return;
  }
  pthread_join(thread, nullptr);
}

// How deep a parsed TOML document nests: each table, list and value one level below its parent.
inline int tomlDepth(const toml::node& root) {
  int deepest = 0;
  std::vector<std::pair<const toml::node*, int>> waiting{{&root, 0}};
  while (!waiting.empty()) {
    const auto [node, depth] = waiting.back();
    waiting.pop_back();
    deepest = std::max(deepest, depth);
    if (const toml::table* table = node->as_table()) {
      for (auto&& [key, child] : *table) waiting.push_back({&child, depth + 1});
    } else if (const toml::array* array = node->as_array()) {
      for (const toml::node& child : *array) waiting.push_back({&child, depth + 1});
    }
  }
  return deepest;
}

// Input: a schedule file's text. It is read as `pacmd schedule check` reads it, on a thread with a
// stack of 128 KiB, beside two groups, two messages and a hosts file. Whatever it holds: the
// faults come in the order of the file, a document the reader let through nests no deeper than
// the limit (the guard is asked again, and what it lets through parsed again to measure it), and a
// schedule without faults plans its days in time order, with its next send after the moment
// asked.
inline void scheduleFileInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path& root = fuzzFolder();
  schedule::ScheduleContext context;
  context.groupsFolder = root / "pacmd" / "groups";
  context.messagesFolder = fleet::messagesFolder(context.groupsFolder);
  context.baseFolder = root;
  schedule::LoadedSchedule loaded;
  onSmallStack(128 * 1024, [&] { loaded = schedule::parseSchedule(text, context); });
  for (std::size_t i = 1; i < loaded.errors.size(); ++i) {
    const schedule::Position a = loaded.errors[i - 1].at, b = loaded.errors[i].at;
    requireOf(std::pair(a.line, a.column) <= std::pair(b.line, b.column), "faults in file order");
  }
  for (const schedule::FileError& error : loaded.errors)
    requireOf(!error.message.empty(), "every fault says what it is");
  // What the guard lets through is parsed again here, to measure how deep it nests.
  const schedule::GuardedToml guarded = schedule::guardToml(text, schedule::kMaxScheduleDepth);
  if (!guarded.fault) {
    int depth = 0;
    onSmallStack(128 * 1024, [&] {
      try {
        depth = tomlDepth(toml::parse(guarded.text ? std::string_view(*guarded.text) : text));
      } catch (const toml::parse_error&) {
      }
    });
    requireOf(depth <= schedule::kMaxScheduleDepth, "no deeper document than the limit is parsed");
  }
  if (!loaded.errors.empty()) return;
  const testing::RuleTimeZone zone = testing::RuleTimeZone::berlin();
  using namespace std::chrono;
  for (const char* date : {"2026-03-29", "2026-10-25", "2026-12-24"}) {
    const schedule::DayPlan plan =
        schedule::planDay(loaded.schedule, *schedule::parseDate(date), zone);
    for (std::size_t i = 1; i < plan.sends.size(); ++i)
      requireOf(plan.sends[i - 1].at <= plan.sends[i].at, "a day's sends in time order");
    for (const schedule::PlannedSend& send : plan.sends) {
      requireOf(send.event >= loaded.schedule.events.data() &&
                    send.event < loaded.schedule.events.data() + loaded.schedule.events.size(),
                "a send is one of the schedule's events");
    }
  }
  const sys_seconds from = sys_days(year(2026) / March / 28) + hours(23);
  if (const auto next = schedule::nextSend(loaded.schedule, from, zone))
    requireOf(next->at >= from, "the next send is not before the moment asked");
}

// Input: a flags byte, then a hosts file. It is read as pacmd --hosts reads it; its devices are
// merged as a run merges them; and, when bit 0 of the flags is set, it is read as a group's file,
// edited (a device added, the first replaced, the last removed) and its contents read back.
// Whatever it holds: every device has an address without blanks around it and no line break, a
// device that a line can hold reads back as itself, merging never adds a device, an unedited
// group file without CR keeps its bytes, and an edited one reads back as its devices.
inline void hostsFileInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const bool asGroup = (data[0] & 1) != 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<fleet::HostEntry> devices;
  try {
    std::istringstream in(text);
    devices = fleet::readHostList(in, "fuzz");
  } catch (const fleet::HostListError&) {
    return;
  }
  requireOf(devices.size() <= fleet::kMaxHosts, "no more devices than a list may hold");
  for (const fleet::HostEntry& device : devices) {
    requireOf(!device.address.empty(), "every device has an address");
    requireOf(device.address.find('\n') == std::string::npos, "no line break in an address");
    requireOf(device.address.front() != ' ' && device.address.back() != ' ',
              "no blanks around an address");
    if (fleet::hostLineRefusal(device)) continue;
    std::istringstream line(fleet::hostLine(device));
    const std::vector<fleet::HostEntry> again = fleet::readHostList(line, "line");
    requireOf(again.size() == 1 && again.front() == device, "a device's line reads back as it");
  }
  requireOf(fleet::mergeSameDevices(devices).devices.size() <= devices.size(),
            "merging never adds a device");
  if (!asGroup) return;
  const std::filesystem::path file = fuzzFolder() / "group";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  try {
    fleet::GroupFile group = fleet::GroupFile::read(file);
    requireOf(group.devices() == devices, "a group file has the devices of its hosts file");
    // Its line ends follow its first line's: a file without CR keeps its bytes.
    if (text.find('\r') == std::string::npos)
      requireOf(group.contents() == text, "an unedited group file keeps its bytes");
    group.add({"127.0.0.9:80", "Added"});
    if (!group.devices().empty()) group.replace(0, {"127.0.0.8", ""});
    if (group.devices().size() > 1) group.remove(group.devices().size() - 1);
    std::istringstream edited(group.contents());
    requireOf(fleet::readHostList(edited, "edited") == group.devices(),
              "an edited group file reads back as its devices");
  } catch (const fleet::GroupFileError&) {
  } catch (const fleet::HostListError&) {
    requireOf(false, "an edited group file is a valid hosts file");
  }
}

// Input: a device's name up to the first NUL byte, then a saved message. The message is expanded
// for that device and another, checked as pacmd checks it, saved in the messages folder and read
// back and listed. Whatever it holds: a message that does not name {device} is the same text for
// every device, and a message read back is the saved bytes without a byte order mark before them
// or line ends after them.
inline void savedMessageInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string name(input.substr(0, cut == std::string_view::npos ? 0 : cut));
  const std::string message(cut == std::string_view::npos ? input : input.substr(cut + 1));
  const fleet::MessageValues hall{"09:05", "2026-05-04", name};
  const fleet::MessageValues gym{"09:05", "2026-05-04", name + "x"};
  try {
    const std::string forHall = fleet::expandMessage(message, hall);
    const std::string forGym = fleet::expandMessage(message, gym);
    requireOf(fleet::namesDevice(message) || forHall == forGym,
              "a message without {device} is one text for all");
    (void)fleet::speakRefusal(forHall);
  } catch (const fleet::MessageError&) {
  }
  const std::vector<fleet::HostEntry> devices = {{"127.0.0.1", name}, {"127.0.0.2:8080", ""}};
  (void)fleet::messageRefusal(message, devices, hall);
  if (message.size() > fleet::kMaxMessageBytes) return;
  const std::filesystem::path folder = fuzzFolder() / "pacmd" / "messages";
  std::ofstream(folder / "fuzzed", std::ios::binary | std::ios::trunc) << message;
  std::string expected = message;
  if (expected.rfind("\xEF\xBB\xBF", 0) == 0) expected.erase(0, 3);
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
  requireOf(fleet::readMessage("fuzzed", folder, "fuzz") == expected,
            "a message reads back as it was saved");
  bool listed = false;
  for (const fleet::SavedMessage& saved : fleet::listMessages(folder)) {
    if (saved.name != "fuzzed") continue;
    listed = true;
    requireOf(expected.compare(0, saved.firstLine.size(), saved.firstLine) == 0,
              "a message is listed with its start");
  }
  requireOf(listed, "a saved message is listed");
}

}  // namespace pa::fuzz
