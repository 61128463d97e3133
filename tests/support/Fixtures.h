#pragma once

// The fixtures the suites share: a loopback port where nothing listens, the UTC zone of the
// schedule tests (RuleTimeZone::utc), and a folder of the test's own standing for the user's
// configuration, with the environment that names it. The simulated devices of the window's
// suites are in SimulatedDevices.h, since they need the simulator's library.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "base/SystemPlatform.h"
#include "support/FakeDevice.h"
#include "support/RuleTimeZone.h"

namespace pa::testing {

// A loopback port where nothing listens: connecting there is refused.
inline std::string closedAddress() {
  FakeDevice probe({});
  return probe.address();
}

// A folder standing for the user's configuration (XDG_CONFIG_HOME, or APPDATA on Windows), with
// pacmd/groups in it, removed again when done. Named after the test unless given a name: the
// tests run side by side, each in a process of its own.
class ConfigFolder {
 public:
  explicit ConfigFolder(const std::string& name = {})
      : root_(base::pathFromUtf8(::testing::TempDir()) / base::pathFromUtf8(name.empty() ? testName() : name)) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(groups());
  }
  ~ConfigFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  ConfigFolder(const ConfigFolder&) = delete;
  ConfigFolder& operator=(const ConfigFolder&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path groups() const { return root_ / "pacmd" / "groups"; }
  // A file's path (UTF-8) from its path relative to the root ("pacmd/groups/hall").
  std::string path(const std::string& relative) const {
    return base::utf8FromPath((root_ / base::pathFromUtf8(relative)).make_preferred());
  }
  // Writes a file, making its folder when missing.
  void write(const std::string& relative, const std::string& text) const {
    const std::filesystem::path file = root_ / base::pathFromUtf8(relative);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }
  std::string read(const std::string& relative) const {
    std::ifstream in(root_ / base::pathFromUtf8(relative), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The environment pacmd would see: XDG_CONFIG_HOME and APPDATA at the root, and more.
  base::Environment environment(std::map<std::string, std::string> more = {}) const {
    more["XDG_CONFIG_HOME"] = base::utf8FromPath(root_);
    more["APPDATA"] = base::utf8FromPath(root_);
    // The machine's folder of the test's own (the bells' hold), never the machine's.
    more.try_emplace("PACMD_SYSTEM_CONFIG", base::utf8FromPath(root_ / "machine"));
    return [more](const std::string& name) -> std::optional<std::string> {
      const auto found = more.find(name);
      if (found == more.end()) return std::nullopt;
      return found->second;
    };
  }

 private:
  static std::string testName() {
    static int made = 0;
    return std::string("config_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
           "_" + std::to_string(++made);
  }

  std::filesystem::path root_;
};

}  // namespace pa::testing
