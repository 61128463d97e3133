#include "http/ReplyReader.h"

#include <gtest/gtest.h>

#include "net/ExchangeError.h"
#include "support/MemoryConnection.h"

namespace pa::http {
namespace {

using testing::MemoryConnection;

struct Read {
  ReplyHead head;
  std::string body;
  bool closed;
};

Read readReply(const std::string& bytes, std::size_t piece, const HttpSettings& settings = {}) {
  MemoryConnection connection(bytes, piece);
  ReplyReader reader(connection, settings, net::Clock::now() + std::chrono::seconds(5));
  Read result;
  result.head = reader.readHead();
  result.body = reader.readBody(result.head);
  result.closed = reader.peerClosed();
  return result;
}

std::string failureOf(const std::string& bytes, const HttpSettings& settings = {}) {
  try {
    readReply(bytes, 7, settings);
  } catch (const ExchangeError& error) {
    return error.message();
  }
  return "(no failure)";
}

TEST(ReplyReader, StatusCodeIsTheSecondWordOrMinusOne) {
  const std::pair<std::string, int> cases[] = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/1.0 404", 404},
      {"ICY 200 OK", 200},
      {"HTTP/1.1", -1},
      {"HTTP/1.1  200", -1},
      {"HTTP/1.1 2x0 OK", -1},
      {"", -1},
      {"HTTP/1.1 -5 odd", -5},
      {"HTTP/1.1 99999999999 big", -1},
  };
  for (const auto& [line, code] : cases) EXPECT_EQ(parseStatusCode(line), code) << line;
}

TEST(ReplyReader, HeadersMatchInAnyCaseFirstCountsValuesTrimmedFoldsJoined) {
  const Read read = readReply(
      "HTTP/1.1 200 OK\r\nx-one:  a  \r\nX-ONE: b\r\nLong: part1\r\n\tpart2\r\nno colon\r\n"
      "Content-Length: 0\r\n\r\n",
      3);
  EXPECT_EQ(read.head.headers.value("X-One"), "a");
  EXPECT_EQ(read.head.headers.value("long"), "part1 part2");
  EXPECT_EQ(read.body, "");
  EXPECT_FALSE(read.closed);
}

TEST(ReplyReader, BodiesArriveWholeHoweverTheBytesAreCut) {
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
      "3\r\nabc\r\nA\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\n";
  const std::string counted = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA";
  for (std::size_t piece : {1u, 2u, 5u, 4096u}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(readReply(chunked, piece).body, "abc0123456789");
    EXPECT_EQ(readReply(counted, piece).body, "hello");
  }
}

TEST(ReplyReader, LinesUpToTheLimitPassOneByteMoreFails) {
  HttpSettings settings;
  const std::string atLimit = "HTTP/1.1 200 " + std::string(settings.maxLineLength - 13, 'x');
  ASSERT_EQ(atLimit.size(), settings.maxLineLength);
  EXPECT_EQ(readReply(atLimit + "\r\nContent-Length: 0\r\n\r\n", 1000).head.statusLine, atLimit);
  EXPECT_EQ(readReply(atLimit + "\nContent-Length: 0\r\n\r\n", 1000).head.statusLine, atLimit);
  EXPECT_EQ(failureOf(atLimit + "y\r\n\r\n"), "Max line length exceeded.");
  EXPECT_EQ(failureOf(atLimit + "yy"), "Max line length exceeded.");  // no line end yet
}

TEST(ReplyReader, MalformedFramingFailsWithItsMessage) {
  HttpSettings small;
  small.maxHeaderBytes = 100;
  small.maxBodyBytes = 10;
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "Invalid chunk size."},
      {"chunk size negative", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\n",
       "Invalid chunk size."},
      {"chunk size past 64 bits",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
       "Invalid chunk size."},
      {"header block too large", "HTTP/1.1 200 OK\r\nX: " + std::string(120, 'h') + "\r\n\r\n",
       "Reply too large."},
      // The cap counts the bytes that arrive, whatever length was declared.
      {"declared body too large",
       "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n" + std::string(11, 'b'), "Reply too large."},
      {"length past 64 bits",
       "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n" + std::string(11, 'b'),
       "Reply too large."},
      {"body until close too large", "HTTP/1.1 200 OK\r\n\r\n" + std::string(11, 'b'),
       "Reply too large."},
      {"chunks together too large",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
       "chunked\r\n\r\n6\r\nabcdef\r\n6\r\nabcdef\r\n0\r\n\r\n",
       "Reply too large."},
  };
  for (const Case& c : cases) EXPECT_EQ(failureOf(c.bytes, small), c.message) << c.name;
}

TEST(ReplyReader, DiscardingGivesUpQuietlyAndSaysWhetherTheConnectionIsUsable) {
  const std::string redirect = "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 3\r\n\r\nabc";
  MemoryConnection connection(redirect + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  ReplyReader reader(connection, HttpSettings{}, net::Clock::now() + std::chrono::seconds(5));
  const ReplyHead head = reader.readHead();
  EXPECT_TRUE(reader.discardBody(head, net::Clock::now() + std::chrono::seconds(1)));
  const ReplyHead next = reader.readHead();
  EXPECT_EQ(next.statusCode, 200);
  EXPECT_EQ(reader.readBody(next), "ok");

  MemoryConnection broken("HTTP/1.1 302 Found\r\nTransfer-Encoding: chunked\r\n\r\nqq\r\n");
  ReplyReader brokenReader(broken, HttpSettings{}, net::Clock::now() + std::chrono::seconds(5));
  EXPECT_FALSE(brokenReader.discardBody(brokenReader.readHead(), net::Clock::now()));
}

}  // namespace
}  // namespace pa::http
