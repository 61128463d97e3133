#include "http/RequestWriter.h"

#include <gtest/gtest.h>

namespace pa::http {
namespace {

TEST(RequestHead, EmptyValuesAreLeftOutAndTrailingBlanksDropped) {
  HeaderList headers;
  headers.add("A", "one  ");
  headers.add("Empty", "");
  headers.add("Blank", "   ");
  headers.add("B", "two");
  EXPECT_EQ(writeRequestHead("POST", "/x", headers),
            "POST /x HTTP/1.1\r\nA: one\r\nB: two\r\n\r\n");
}

TEST(RequestHead, LongLinesAreFoldedAtABlank) {
  const std::string first(1000, 'a');
  const std::string second(100, 'b');
  HeaderList headers;
  headers.add("Referer", first + " " + second);
  // "Referer: " + 1000 + " " + 100 = 1110 characters: broken at the blank before position 1024.
  EXPECT_EQ(writeRequestHead("GET", "/", headers),
            "GET / HTTP/1.1\r\nReferer: " + first + "\r\n " + second + "\r\n\r\n");

  HeaderList exact;
  exact.add("X", std::string(1021, 'c'));  // "X: " + 1021 = 1024: not folded
  EXPECT_EQ(writeRequestHead("GET", "/", exact),
            "GET / HTTP/1.1\r\nX: " + std::string(1021, 'c') + "\r\n\r\n");
}

TEST(RequestHead, ALongLineWithoutBlanksIsKeptWhole) {
  const std::string value(3000, 'z');
  HeaderList headers;
  headers.add("Cookie", value);
  EXPECT_EQ(writeRequestHead("GET", "/", headers),
            "GET / HTTP/1.1\r\nCookie: " + value + "\r\n\r\n");
}

TEST(RequestHead, EveryFoldedPieceStaysWithinTheLimit) {
  std::string value;
  for (int i = 0; i < 400; ++i) value += "k" + std::to_string(i) + "=v; ";
  HeaderList headers;
  headers.add("Cookie", value);
  const std::string head = writeRequestHead("GET", "/", headers);
  std::string unfolded;
  for (std::size_t start = head.find("\r\n") + 2, end; (end = head.find("\r\n", start)) != start;
       start = end + 2) {
    EXPECT_LE(end - start, kMaxHeaderLineLength);
    unfolded += head.substr(start, end - start);
  }
  std::string trimmed = value;
  while (trimmed.back() == ' ') trimmed.pop_back();
  EXPECT_EQ(unfolded, "Cookie: " + trimmed);
}

}  // namespace
}  // namespace pa::http
