// padevice as a program: what it prints, and a clean end when asked to stop.

#include <gtest/gtest.h>

#include <thread>

#include "support/ChildProcess.h"
#include "net/TcpConnector.h"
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

  // Clients still connected, one idle and one in the middle of its request, do not hold it up.
  net::TcpConnector connector;
  const auto idle = connector.connect({"127.0.0.1", false, ports[0]}, net::Clock::now() + 5s);
  const auto half = connector.connect({"127.0.0.1", false, ports[1]}, net::Clock::now() + 5s);
  half->send("POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\nspeak", net::Clock::now() + 5s);
  std::this_thread::sleep_for(200ms);
  padevice.requestStop();
  EXPECT_EQ(padevice.readLine(5s), "stopped");
  EXPECT_EQ(padevice.waitForExit(5s), 0);
}

}  // namespace
}  // namespace pa::padevice
