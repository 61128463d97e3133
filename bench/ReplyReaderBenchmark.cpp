// The reply reader on 16 MiB bodies, chunked and with a Content-Length, against the floor of only
// moving the same bytes out of the same connection.

#include <benchmark/benchmark.h>

#include <cstring>

#include "Ratios.h"
#include "http/ReplyReader.h"
#include "support/MemoryConnection.h"

namespace pa::bench {
namespace {

// 16 MiB is a whole number of 16 KiB chunks, so the chunked reply carries exactly 1024 chunks, all
// of them full.
constexpr std::size_t kBodySize = 16 * 1024 * 1024;
constexpr std::size_t kChunkSize = 16 * 1024;

std::string body() {
  std::string out(kBodySize, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>('a' + i % 26);
  return out;
}

// Built on the first call and kept until the process ends, so the connections can read from it
// without a copy of 16 MiB per iteration.
const std::string& lengthReply() {
  static const std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodySize) + "\r\n\r\n" + body();
  return reply;
}

const std::string& chunkedReply() {
  static const std::string reply = [] {
    const std::string all = body();
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    char size[16];
    for (std::size_t at = 0; at < all.size(); at += kChunkSize) {
      const std::size_t n = std::min(kChunkSize, all.size() - at);
      // The size line is hexadecimal without a prefix, as chunked coding requires: a full chunk of
      // 16384 bytes gives "4000\r\n".
      std::snprintf(size, sizeof(size), "%zx\r\n", n);
      out += size;
      out.append(all, at, n);
      out += "\r\n";
    }
    // The chunk of size zero and the empty line after it end the body.
    return out + "0\r\n\r\n";
  }();
  return reply;
}

void readReply(benchmark::State& state, const std::string& reply) {
  const http::HttpSettings settings;
  for (auto _ : state) {
    // A connection is read to its end by one iteration, so each needs a new one; the minute's
    // limit below also starts afresh.
    testing::MemoryConnection connection(testing::MemoryConnection::Borrowed{reply});
    http::ReplyReader reader(connection, settings, net::Clock::now() + std::chrono::minutes(1));
    const http::ReplyHead head = reader.readHead();
    std::string body = reader.readBody(head);
    if (body.size() != kBodySize) state.SkipWithError("wrong body size");
    benchmark::DoNotOptimize(body.data());
  }
  // Counts only the body, not the head or the chunk framing, so that both forms of reply are rated
  // on the same payload.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
}

// Only moving the bytes: the receive loop into a growing string, with the client's buffer size.
void moveBytes(benchmark::State& state, const std::string& reply) {
  const std::size_t bufferSize = http::HttpSettings().receiveBufferSize;
  std::string buffer(bufferSize, '\0');
  for (auto _ : state) {
    testing::MemoryConnection connection(testing::MemoryConnection::Borrowed{reply});
    std::string all;
    // A receive of 0 bytes is the end of the reply and ends the loop.
    while (const std::size_t n = connection.receive(buffer.data(), bufferSize, {})) {
      all.append(buffer.data(), n);
    }
    benchmark::DoNotOptimize(all.data());
  }
  // The head is moved too but left out of the count, as in readReply, which keeps the two rates
  // comparable.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
}

BENCHMARK_CAPTURE(readReply, chunked, chunkedReply())
    ->Name("ReplyReader/Chunked16MiB")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readReply, length, lengthReply())
    ->Name("ReplyReader/ContentLength16MiB")
    ->Unit(benchmark::kMillisecond);
// The floor moves the Content-Length reply and also serves as the baseline for the chunked one,
// whose framing adds only about 8 KiB. The ratios below find benchmarks by these names, so both
// must change together.
BENCHMARK_CAPTURE(moveBytes, floor, lengthReply())
    ->Name("ReplyReader/MoveBytesFloor16MiB")
    ->Unit(benchmark::kMillisecond);

// In decimal megabytes: one 16 MiB body (16,777,216 bytes) has to be read in about 33.6 ms to
// reach it.
constexpr double kGoalBytesPerSecond = 500e6;
const bool registered[] = {
    addRatio({"2. reader, chunked 16 MiB / 500 MB/s", "ReplyReader/Chunked16MiB", "",
              kGoalBytesPerSecond, Ratio::Of::BytesPerSecond, ">= 1", 1, false}),
    addRatio({"2. reader, Content-Length 16 MiB / 500 MB/s", "ReplyReader/ContentLength16MiB", "",
              kGoalBytesPerSecond, Ratio::Of::BytesPerSecond, ">= 1", 1, false}),
    addRatio({"2. reader, chunked / only moving the bytes", "ReplyReader/Chunked16MiB",
              "ReplyReader/MoveBytesFloor16MiB", 0, Ratio::Of::BytesPerSecond, "none", 0, false}),
    addRatio({"2. reader, Content-Length / only moving the bytes", "ReplyReader/ContentLength16MiB",
              "ReplyReader/MoveBytesFloor16MiB", 0, Ratio::Of::BytesPerSecond, "none", 0, false}),
};

}  // namespace
}  // namespace pa::bench
