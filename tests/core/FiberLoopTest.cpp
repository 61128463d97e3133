// Many commands waiting at once on one thread: each fiber is taken up when its own socket is
// ready, its own time runs out or the abort is raised, and a name lookup puts aside only the fiber
// that asked. Fibers keep their contracts, nest, and are unwound when their loop ends early.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/AllocationFailure.h"
#include "device/PAcmdU.h"
#include "http/HttpError.h"
#include "net/FiberLoop.h"
#include "net/HostResolver.h"
#include "net/SocketError.h"
#include "net/StopSignal.h"
#include "net/TcpConnection.h"
#include "support/FailureOf.h"
#include "support/FakeDevice.h"
#include "support/FakeNameService.h"
#include "support/TestPlatform.h"

namespace pa::net {
namespace {

using namespace std::chrono_literals;
using testing::FakeNameService;
using testing::TestSocket;

constexpr std::size_t kStack = 256 * 1024;

// A connection on loopback: the client side as the command sees it, the device's side as a socket.
struct LoopbackPair {
  std::unique_ptr<TcpConnection> client;
  TestSocket device = platform::kInvalidSocket;
  ~LoopbackPair() {
    if (device != platform::kInvalidSocket) platform::closeSocket(device);
  }
};

std::vector<std::unique_ptr<LoopbackPair>> loopbackPairs(
    const testing::LoopbackListener& listener, std::size_t count,
    const std::shared_ptr<const StopSignal>& giveUp = {}) {
  std::vector<std::unique_ptr<LoopbackPair>> pairs;
  for (std::size_t i = 0; i < count; ++i) {
    auto pair = std::make_unique<LoopbackPair>();
    const platform::NativeSocket socket = platform::openNonBlockingStreamSocket(AF_INET);
    pair->client = std::make_unique<TcpConnection>(socket, giveUp);
    sockaddr_in device{};
    device.sin_family = AF_INET;
    device.sin_port = htons(listener.port());
    device.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_TRUE(
        platform::startConnect(socket, reinterpret_cast<const sockaddr*>(&device), sizeof(device)));
    pair->device = testing::acceptConnection(listener.socket());
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

// What one fiber's receive came to: the byte it read, or the error's message.
std::string receiveOne(Connection& connection, Deadline deadline) {
  try {
    char byte = 0;
    const std::size_t received = connection.receive(&byte, 1, deadline);
    return received == 1 ? std::string(1, byte) : "closed";
  } catch (const SocketError& error) {
    return error.message();
  }
}

const std::string kTimedOut = "Socket Error # 10060\r\nConnection timed out.";
const std::string kInterrupted = "Socket Error # 10004\r\nInterrupted system call.";

TEST(FiberLoop, EachFiberGoesOnWhenItsOwnConnectionIsReady) {
  testing::LoopbackListener listener(8);
  auto pairs = loopbackPairs(listener, 4);
  std::vector<std::string> done;
  FiberLoop loop(kStack);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    loop.spawn([&, i] {
      done.push_back(std::to_string(i) + ": " +
                     receiveOne(*pairs[i]->client, Clock::now() + 10s));
    });
  }
  // The devices answer last one first, a little apart.
  std::thread devices([&] {
    for (std::size_t i = pairs.size(); i-- > 0;) {
      std::this_thread::sleep_for(30ms);
      platform::sendSome(pairs[i]->device, "abcd" + i, 1);
    }
  });
  loop.run();
  devices.join();
  EXPECT_EQ(done, (std::vector<std::string>{"3: d", "2: c", "1: b", "0: a"}));
}

TEST(FiberLoop, AFiberWhoseTimeRunsOutFailsOnTimeWhileAnotherStillWaits) {
  testing::LoopbackListener listener(8);
  auto pairs = loopbackPairs(listener, 2);
  std::vector<std::string> done;
  FiberLoop loop(kStack);
  loop.spawn([&] { done.push_back("late: " + receiveOne(*pairs[0]->client, Clock::now() + 10s)); });
  loop.spawn([&] {
    done.push_back("short: " + receiveOne(*pairs[1]->client, Clock::now() + 100ms));
    platform::sendSome(pairs[0]->device, "x", 1);  // the other's device answers only now
  });
  const auto started = Clock::now();
  loop.run();
  EXPECT_EQ(done, (std::vector<std::string>{"short: " + kTimedOut, "late: x"}));
  EXPECT_LT(Clock::now() - started, 5s);
}

TEST(FiberLoop, GivingUpEndsEveryWaitingFiberAtOnceAndAStopAloneEndsNone) {
  testing::LoopbackListener listener(8);
  auto stop = std::make_shared<StopSignal>();
  auto pairs = loopbackPairs(listener, 3, stop);
  std::vector<std::string> done;
  std::atomic<int> ended{0};
  FiberLoop loop(kStack);
  for (auto& pair : pairs) {
    loop.spawn([&] {
      done.push_back(receiveOne(*pair->client, Clock::now() + 30s));
      ++ended;
    });
  }
  int endedByTheStop = -1;
  std::thread window([&] {
    std::this_thread::sleep_for(100ms);
    stop->stop();  // the first step leaves the wire alone
    std::this_thread::sleep_for(300ms);
    endedByTheStop = ended.load();
    stop->giveUp();
  });
  const auto started = Clock::now();
  loop.run();
  window.join();
  EXPECT_EQ(endedByTheStop, 0);
  EXPECT_EQ(done, (std::vector<std::string>(3, kInterrupted)));
  EXPECT_LT(Clock::now() - started, 10s);  // far from the 30 s limit
}

TEST(FiberLoop, ANameLookupHoldsUpOnlyItsOwnFiber) {
  auto names = std::make_shared<FakeNameService>(FakeNameService::Table{{"pa.lan", {10, 0, 0, 1}}});
  names->hold("pa.lan", 5s);  // until the other fiber opens the gate
  std::vector<std::string> done;
  FiberLoop loop(kStack);
  loop.spawn([&] {
    const auto found = lookupBefore(names, "pa.lan", Clock::now() + 10s);
    done.push_back(found ? "found pa.lan" : "no pa.lan");
  });
  loop.spawn([&] {
    done.push_back("opened the gate");
    names->gate.open();
  });
  loop.run();
  EXPECT_EQ(done, (std::vector<std::string>{"opened the gate", "found pa.lan"}));
}

// A loop thread that has reached the process's memory limit: the loop's own rounds allocate
// nothing, so every fiber is still taken up when its socket is ready; a spawn that finds no memory
// fails alone and leaves the loop as it was.
TEST(FiberLoop, WithoutMemoryTheLoopStillTakesUpEveryFiber) {
  testing::LoopbackListener listener(8);
  auto pairs = loopbackPairs(listener, 3);
  char received[3] = {};
  bool spawnRefused = false;
  std::optional<testing::FailedAllocations> noMemory;
  FiberLoop loop(kStack);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    loop.spawn([&, i] {
      if (i == 0) {
        noMemory.emplace();  // from here on, until every byte is in
        try {
          loop.spawn([] {});
        } catch (const std::bad_alloc&) {
          spawnRefused = true;
        }
      }
      pairs[i]->client->receive(&received[i], 1, Clock::now() + 10s);
      if (i == 2) noMemory.reset();
    });
  }
  std::thread devices([&] {
    std::this_thread::sleep_for(100ms);  // every fiber waits by then
    for (const auto& pair : pairs) platform::sendSome(pair->device, "x", 1);
  });
  loop.run();
  devices.join();
  EXPECT_FALSE(noMemory.has_value());
  EXPECT_TRUE(spawnRefused);
  EXPECT_EQ(std::string(received, 3), "xxx");
}

// A socket number that is no socket (a command whose connection was closed under it): the system's
// wait reports it as broken (poll) or fails as a whole for it (select); either way only the fiber
// that waits for it fails, and the others go on.
TEST(FiberLoop, ASocketTheSystemCannotWaitForFailsOnlyItsOwnFiber) {
  testing::LoopbackListener listener(8);
  auto pairs = loopbackPairs(listener, 2);
  const auto notASocket = static_cast<platform::NativeSocket>(1 << 20);
  std::vector<std::string> done;
  FiberLoop loop(kStack);
  loop.spawn([&] { done.push_back("0: " + receiveOne(*pairs[0]->client, Clock::now() + 10s)); });
  loop.spawn([&] {
    try {
      const platform::Readiness readiness = waitUntilReady(notASocket, false, Clock::now() + 10s);
      done.push_back(readiness == platform::Readiness::Broken ? "bad: broken" : "bad: ready");
    } catch (const SocketError& error) {
      done.push_back(error.code() == 10060 ? "bad: timed out" : "bad: failed");
    }
    platform::sendSome(pairs[0]->device, "a", 1);
  });
  loop.spawn([&] { done.push_back("1: " + receiveOne(*pairs[1]->client, Clock::now() + 10s)); });
  loop.spawn([&] { platform::sendSome(pairs[1]->device, "b", 1); });
  loop.run();
  ASSERT_EQ(done.size(), 3u);
  EXPECT_TRUE(done[0] == "bad: broken" || done[0] == "bad: failed") << done[0];
  EXPECT_EQ(std::vector<std::string>(done.begin() + 1, done.end()),
            (std::vector<std::string>{"1: b", "0: a"}));
}

// A loop run from inside a fiber of another (a command that runs a few of its own at once): when
// it is done, the outer fiber waits through its own loop again, so the outer loop's other fibers
// go on meanwhile rather than being held up by a blocking wait.
TEST(FiberLoop, ALoopInsideAFiberLeavesTheOuterLoopCurrentWhenItEnds) {
  testing::LoopbackListener listener(8);
  auto pairs = loopbackPairs(listener, 2);
  std::vector<std::string> done;
  FiberLoop outer(kStack);
  outer.spawn([&] {
    Fiber* const self = Fiber::current();
    {
      FiberLoop inner(kStack);
      inner.spawn(
          [&] { done.push_back("inner: " + receiveOne(*pairs[0]->client, Clock::now() + 10s)); });
      platform::sendSome(pairs[0]->device, "a", 1);
      inner.run();
    }
    const bool restored = FiberLoop::current() == &outer && Fiber::current() == self;
    done.push_back(restored ? "outer again" : "outer lost");
    done.push_back("outer: " + receiveOne(*pairs[1]->client, Clock::now() + 2s));
  });
  outer.spawn([&] {
    done.push_back("other fiber");
    platform::sendSome(pairs[1]->device, "b", 1);
  });
  outer.run();
  EXPECT_EQ(done, (std::vector<std::string>{"inner: a", "outer again", "other fiber", "outer: b"}));
}

// A loop left before its fibers ended (whenIdle gave up): they are unwound, so the connections on
// their stacks are closed and the devices see them go.
TEST(FiberLoop, ALoopLeftEarlyUnwindsItsFibersAndClosesTheirConnections) {
  testing::LoopbackListener listener(8);
  auto pairs = loopbackPairs(listener, 2);
  std::vector<std::string> done;
  {
    FiberLoop loop(kStack);
    for (auto& pair : pairs) {
      loop.spawn([&] {
        const std::unique_ptr<TcpConnection> connection = std::move(pair->client);
        try {
          receiveOne(*connection, Clock::now() + 30s);
          done.push_back("received");
        } catch (const std::exception&) {
          done.push_back("an error reached the fiber");
        }
      });
    }
    EXPECT_THROW(loop.run([]() -> bool { throw std::runtime_error("given up"); }),
                 std::runtime_error);
  }
  EXPECT_TRUE(done.empty());
  for (auto& pair : pairs) EXPECT_TRUE(testing::waitForHangUp(pair->device, 5000));
}

TEST(FiberDeathTest, BrokenContractsEndTheProgramSayingWhich) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Fiber fiber([] {}, kStack);
        fiber.resume();
        fiber.resume();
      },
      "a fiber that has ended was resumed");
  EXPECT_DEATH(Fiber::suspend(), "suspend\\(\\) was called outside a fiber");
  EXPECT_DEATH(
      {
        Fiber fiber([] { Fiber::suspend(); }, kStack);
        fiber.resume();
        std::thread other([&] { fiber.resume(); });
        other.join();
      },
      "a fiber was resumed on a thread other than its own");
  EXPECT_DEATH(
      {
        Fiber* self = nullptr;
        Fiber fiber([&] { self->resume(); }, kStack);
        self = &fiber;
        fiber.resume();
      },
      "a running fiber was resumed");
}

// The stack of each of pacmd's devices (its kTaskStackBytes). The most of a marked stack that a
// whole command touched, in the RelWithDebInfo build on x86-64: 6 KiB here (a redirect that sets a
// cookie, a command that fails with an error thrown and caught, every byte through a wire tap
// that builds lines as -v does), 16 KiB with the sanitizers; 7 KiB for pacmd's own task around
// the same exchange with -v and --log.
constexpr std::size_t kDeviceStack = 256 * 1024;

TEST(FiberLoop, AWholeCommandUsesLessThanHalfOfItsStack) {
  using testing::FakeConnection;
  using testing::FakeDevice;
  using testing::FakeExchange;
  const std::string redirect = FakeDevice::reply(
      "HTTP/1.1 307 Temporary Redirect", "", {"Set-Cookie: session=abc; Path=/", "Location: /next"});
  FakeDevice device({FakeConnection{{FakeExchange{FakeExchange::Read::Request, redirect},
                                     FakeExchange{FakeExchange::Read::Request, testing::okReply()}}},
                     FakeConnection{{FakeExchange{FakeExchange::Read::Request, ""}}}});
  std::vector<std::string> outcomes;
  std::string wireLog;
  FiberLoop loop(kDeviceStack);
  loop.measureStacks();
  loop.spawn([&] {
    device::TPaCmdDevice channel;
    std::string line;
    channel.SetWireTap([&](http::WireDirection direction, std::string_view bytes) {
      for (const char byte : bytes) {
        line += byte;
        if (byte != '\n') continue;
        wireLog += (direction == http::WireDirection::Sent ? "> " : "< ") + line;
        line.clear();
      }
    });
    outcomes.push_back(testing::failureOf([&] { channel.SendSpeakNow(device.address(), "hi"); }));
    outcomes.push_back(testing::failureOf([&] { channel.SendSpeakNow(device.address(), "hi"); }));
  });
  loop.run();
  EXPECT_EQ(outcomes, (std::vector<std::string>{"(no failure)", http::kConnectionClosedGracefully}));
  EXPECT_NE(wireLog.find("> Cookie: session=abc\r\n"), std::string::npos) << wireLog;
  if (loop.peakStackBytes() == 0) GTEST_SKIP() << "fiber stacks cannot be measured here";
  std::cout << "a whole command took " << loop.peakStackBytes() / 1024 << " KiB of its stack\n";
  EXPECT_LT(loop.peakStackBytes(), kDeviceStack / 2);
}

// Ways for a fiber to overrun its stack.
volatile bool keepCalling = true;
[[gnu::noinline]] int callWithoutEnd(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return keepCalling ? callWithoutEnd(depth + 1) + frame[0] : 0;
}
// From the top of a stack of stackBytes, writes `below` bytes under its bottom.
[[gnu::noinline]] void writeBelowStack(std::size_t stackBytes, std::size_t below) {
  const auto top = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  *reinterpret_cast<volatile char*>(top - stackBytes - below) = 1;
}
template <std::size_t kBytes>
[[gnu::noinline]] char useOneFrameOf() {
  volatile char frame[kBytes];
  frame[0] = 1;
  return frame[0];
}
volatile std::uintptr_t nowhere = 16;

void runOnFiber(std::size_t stackBytes, std::function<void()> body) {
  Fiber fiber(std::move(body), stackBytes);
  fiber.resume();
}

// A fiber that overruns its stack meets the guard below it, however it gets there, and the
// program ends saying so by name, rather than writing over the memory below (another fiber's
// stack) or ending unexplained.
TEST(FiberDeathTest, AFiberThatOverrunsItsStackIsReportedByName) {
  if (!testing::fiberOverrunsAreReportedByName()) {
    GTEST_SKIP() << "the system ends a fiber's stack overflow with its own report here";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr std::size_t kSmallStack = 64 * 1024;
  const std::string report = "core_tests[^\\n]*: a fiber overran its stack";
  EXPECT_DEATH(runOnFiber(kSmallStack, [] { callWithoutEnd(0); }), report);
  // 32 KiB below the stack: past a guard of a page or a few, into whatever lies under it.
  EXPECT_DEATH(runOnFiber(kSmallStack, [] { writeBelowStack(kSmallStack, 32 * 1024); }), report);
  // One frame larger than the stack and the guard together: probed page by page on its way down.
  EXPECT_DEATH(runOnFiber(kSmallStack, [] { useOneFrameOf<3 * kSmallStack>(); }), report);
  // Other faults end the program as they always have.
  EXPECT_DEATH(runOnFiber(kSmallStack, [] { *reinterpret_cast<volatile int*>(nowhere) = 1; }), "");
}

TEST(Fiber, EachFiberKeepsTheExceptionItIsHandlingWhileOthersThrowAndCatch) {
  std::vector<std::string> seen;
  const auto handleAndPause = [&seen](std::string name) {
    return [&seen, name] {
      try {
        throw std::runtime_error(name);
      } catch (const std::exception&) {
        Fiber::suspend();  // the other fiber throws and catches its own meanwhile
        try {
          throw;
        } catch (const std::exception& again) {
          seen.push_back(name + " rethrew " + again.what());
        }
      }
    };
  };
  Fiber a(handleAndPause("a"), kStack);
  Fiber b(handleAndPause("b"), kStack);
  a.resume();
  b.resume();
  a.resume();
  b.resume();
  EXPECT_TRUE(a.finished() && b.finished());
  EXPECT_EQ(seen, (std::vector<std::string>{"a rethrew a", "b rethrew b"}));
  EXPECT_EQ(std::current_exception(), nullptr);  // the thread's own record is untouched
}

}  // namespace
}  // namespace pa::net
