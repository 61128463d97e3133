// The request of a check, which asks a device for a page and sends no command: its exact bytes,
// and how far it came when the device did not answer.

#include <gtest/gtest.h>

#include "http/PageRequest.h"
#include "net/SocketError.h"
#include "net/TcpConnector.h"
#include "net/WinsockErrors.h"
#include "support/FakeDevice.h"

namespace pa::http {
namespace {

using testing::FakeConnection;
using testing::FakeDevice;
using testing::FakeExchange;
using namespace std::chrono_literals;

TEST(PageRequest, AsksForThePageWithTheFewestHeadersAndNoCommand) {
  // Each row: the address as the command channel forms it, and the request's exact bytes.
  const std::pair<std::string, std::string> rows[] = {
      {"http://10.0.4.7/",
       "GET / HTTP/1.1\r\n"
       "Host: 10.0.4.7\r\n"
       "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
       "Connection: close\r\n"
       "\r\n"},
      // The page the speak command goes to; credentials only when the address names them.
      {"http://admin:secret@pa2:8080/pa/",
       "GET /pa/ HTTP/1.1\r\n"
       "Host: pa2:8080\r\n"
       "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
       "Authorization: Basic YWRtaW46c2VjcmV0\r\n"
       "Connection: close\r\n"
       "\r\n"},
  };
  for (const auto& [address, request] : rows)
    EXPECT_EQ(pageRequest(parseUrl(address), HttpSettings{}), request) << address;
}

TEST(PageRequest, TheDeviceReceivesExactlyThatRequestAndOnlyTheAnswersHeadIsRead) {
  FakeDevice device({FakeConnection{
      {FakeExchange{FakeExchange::Read::HeadOnly,
                    FakeDevice::reply("HTTP/1.1 503 Service Unavailable", "busy",
                                      {"Set-Cookie: session=1"})}}}});
  net::TcpConnector connector;
  ExchangeFailure failure;
  const Url url = parseUrl("http://" + device.address() + "/");
  const ReplyHead head = askForPage(url, HttpSettings{}, connector, failure);
  EXPECT_EQ(head.statusCode, 503);
  EXPECT_EQ(head.statusLine, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(device.receivedWhenDone(0), pageRequest(url, HttpSettings{}));
}

TEST(PageRequest, AFailureSaysWhereItStoodAndWhichLimitRanOut) {
  struct Row {
    const char* name;
    FakeConnection script;
    ExchangePhase phase;
    ExpiredLimit expired;
  };
  const Row rows[] = {
      {"silence after the request",
       FakeConnection{{FakeExchange{FakeExchange::Read::HeadOnly, ""}}, FakeConnection::End::KeepOpen},
       ExchangePhase::AwaitReply, ExpiredLimit::Silence},
      {"closed without a word", FakeConnection{{FakeExchange{FakeExchange::Read::HeadOnly, ""}}},
       ExchangePhase::AwaitReply, ExpiredLimit::None},
      {"a head cut short",
       FakeConnection{{FakeExchange{FakeExchange::Read::HeadOnly, "HTTP/1.1 200 OK\r\nServ"}},
                      FakeConnection::End::KeepOpen},
       ExchangePhase::ReadReply, ExpiredLimit::Silence},
  };
  HttpSettings settings;
  settings.idleTimeout = 200ms;
  for (const Row& row : rows) {
    FakeDevice device({row.script});
    net::TcpConnector connector;
    ExchangeFailure failure;
    EXPECT_THROW(askForPage(parseUrl("http://" + device.address() + "/"), settings, connector,
                            failure),
                 ExchangeError)
        << row.name;
    EXPECT_EQ(failure.phase, row.phase) << row.name;
    EXPECT_EQ(failure.expired, row.expired) << row.name;
  }
}

}  // namespace
}  // namespace pa::http
