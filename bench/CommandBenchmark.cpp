// One command over loopback through the tool's client, against the floor of the same exchange on a
// bare socket: connect, send the same bytes in the same two sends, read the same reply, close. The
// two take turns, and the ratio is the median over repetitions.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "LoopbackDevice.h"
#include "Ratios.h"
#include "device/PAcmdU.h"
#include "support/RecordingConnector.h"

namespace pa::bench {
namespace {

const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";
const std::string kText = "Fire drill at ten";

// The two sends the client makes for this command, captured without a network.
std::vector<std::string> clientSends(std::uint16_t port) {
  auto recorder = std::make_shared<testing::RecordingConnector>(std::vector<std::string>{kReply});
  device::TPaCmdDevice channel(recorder);
  channel.SendSpeakNow("127.0.0.1:" + std::to_string(port), kText);
  return recorder->records.at(0).sends;
}

// The floor: the same exchange on a bare blocking socket. True when the whole reply came back.
bool rawExchange(const sockaddr_in& address, const std::vector<std::string>& sends) {
  char buffer[32768];
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(socket);
    return false;
  }
  for (const std::string& bytes : sends) ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::size_t received = 0;
  while (received < kReply.size()) {
    const ssize_t n = ::recv(socket, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
  }
  ::close(socket);
  return received == kReply.size();
}

// One command through the client, then the same exchange on the floor, in turn: both meet the same
// moments of a shared machine. Each repetition gives the two times and their ratio.
void clientAgainstFloor(benchmark::State& state) {
  LoopbackDevice device(kReply);
  device::TPaCmdDevice channel;
  const std::string host = "127.0.0.1:" + std::to_string(device.port());
  const std::vector<std::string> sends = clientSends(device.port());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(device.port());
  using Clock = std::chrono::steady_clock;
  Clock::duration client{}, floor{};
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!channel.SendSpeakNow(host, kText)) state.SkipWithError("the device refused the command");
    const auto middle = Clock::now();
    if (!rawExchange(address, sends)) state.SkipWithError("the floor exchange failed");
    const auto end = Clock::now();
    client += middle - start;
    floor += end - middle;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["client_us"] =
      std::chrono::duration<double, std::micro>(client).count() / iterations;
  state.counters["floor_us"] =
      std::chrono::duration<double, std::micro>(floor).count() / iterations;
  state.counters["client_over_floor"] =
      std::chrono::duration<double>(client) / std::chrono::duration<double>(floor);
}
BENCHMARK(clientAgainstFloor)
    ->Name("Command/ClientAgainstFloor")
    ->Iterations(300)
    ->Repetitions(15)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

const bool registered =
    addRatio({"1. one command / raw-socket floor (in turn)", "Command/ClientAgainstFloor", "", 1,
              Ratio::Of::Counter, "<= 1.2", 1.2, true, "client_over_floor"});

}  // namespace
}  // namespace pa::bench
