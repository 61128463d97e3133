// One command over loopback through the tool's client, against the floor of the same exchange on a
// bare socket: connect, send the same bytes in the same two sends, read the same reply, close.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LoopbackDevice.h"
#include "Ratios.h"
#include "device/PAcmdU.h"
#include "support/RecordingConnector.h"

namespace pa::bench {
namespace {

const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";
const std::string kText = "Fire drill at ten";

void clientCommand(benchmark::State& state) {
  LoopbackDevice device(kReply);
  device::TPaCmdDevice channel;
  const std::string host = "127.0.0.1:" + std::to_string(device.port());
  for (auto _ : state) {
    if (!channel.SendSpeakNow(host, kText)) state.SkipWithError("the device refused the command");
  }
}
BENCHMARK(clientCommand)->Name("Command/Client")->UseRealTime()->Unit(benchmark::kMicrosecond);

// The two sends the client makes for this command, captured without a network.
std::vector<std::string> clientSends(std::uint16_t port) {
  auto recorder = std::make_shared<testing::RecordingConnector>(std::vector<std::string>{kReply});
  device::TPaCmdDevice channel(recorder);
  channel.SendSpeakNow("127.0.0.1:" + std::to_string(port), kText);
  return recorder->records.at(0).sends;
}

void rawSocketFloor(benchmark::State& state) {
  LoopbackDevice device(kReply);
  const std::vector<std::string> sends = clientSends(device.port());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(device.port());
  char buffer[32768];
  for (auto _ : state) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      state.SkipWithError("connect failed");
    }
    for (const std::string& bytes : sends) ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::size_t received = 0;
    while (received < kReply.size()) {
      const ssize_t n = ::recv(socket, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      received += static_cast<std::size_t>(n);
    }
    if (received != kReply.size()) state.SkipWithError("short reply");
    ::close(socket);
  }
}
BENCHMARK(rawSocketFloor)
    ->Name("Command/RawSocketFloor")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

const bool registered =
    addRatio({"1. one command / raw-socket floor", "Command/Client", "Command/RawSocketFloor", 0,
              Ratio::Of::RealTime, "<= 1.5", 1.5, true});

}  // namespace
}  // namespace pa::bench
