// padevice as a program: what it prints, and a clean end when asked to stop.

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/RawHttp.h"

namespace pa::padevice {
namespace {

using namespace std::chrono_literals;

TEST(PadeviceProcess, PrintsItsListenersAndCommandsThenStopsCleanlyWhenAsked) {
  testing::ChildProcess padevice({PADEVICE_EXECUTABLE, "--listen", "127.0.0.1:0", "--count", "2"});
  std::vector<std::uint16_t> ports;
  for (int i = 0; i < 2; ++i) {
    const auto line = padevice.readLine(5s);
    ASSERT_TRUE(line);
    const std::string prefix = "listening on http://127.0.0.1:";
    ASSERT_EQ(line->rfind(prefix, 0), 0u) << *line;
    ports.push_back(static_cast<std::uint16_t>(std::stoi(line->substr(prefix.size()))));
  }
  const std::string reply = testing::rawExchange(ports[1], testing::rawPost("/", "speaknow=hi"));
  EXPECT_EQ(reply.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(padevice.readLine(5s), "127.0.0.1:" + std::to_string(ports[1]) + ": speak hi");

  padevice.requestStop();
  EXPECT_EQ(padevice.readLine(5s), "stopped");
  EXPECT_EQ(padevice.waitForExit(5s), 0);
}

}  // namespace
}  // namespace pa::padevice
