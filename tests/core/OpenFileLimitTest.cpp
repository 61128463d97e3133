// The open-file limit as pacmd and padevice raise it at start: the soft limit up to the hard one,
// and the limit then in force reported.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "net/OpenFileLimit.h"
#include "support/TestPlatform.h"

namespace pa::net {
namespace {

// In a process of its own (a lowered hard limit cannot be raised again): exits 0 when the soft
// limit is raised to the hard one and reported, 1 when not, 99 when no limit can be set here.
void raiseUnder(std::uint64_t soft, std::uint64_t hard) {
  if (!testing::limitOpenFiles(soft, hard)) std::exit(99);
  const std::optional<std::uint64_t> first = raiseOpenFileLimit();
  // Once raised, nothing is left to raise: the same limit again.
  const std::optional<std::uint64_t> again = raiseOpenFileLimit();
  std::exit(first == hard && again == hard ? 0 : 1);
}

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOneAndReported) {
  const std::uint64_t hard = testing::openFilesHardLimit();
  // Windows counts sockets against no limit of open files; the fleet's choice of how many devices
  // at once has its own ceiling there (tests/fleet).
  if (hard < 512) GTEST_SKIP() << "no hard limit on open files here to raise toward";
  // In this process the hard limit stays: the soft one goes down and comes back up to it.
  ASSERT_TRUE(testing::limitOpenFiles(64, hard));
  EXPECT_EQ(raiseOpenFileLimit(), hard);
  EXPECT_EQ(raiseOpenFileLimit(), hard);

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(raiseUnder(100, 300), ::testing::ExitedWithCode(0), "");
  // Soft and hard alike: nothing to raise, the limit is reported as it is.
  EXPECT_EXIT(raiseUnder(256, 256), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pa::net
