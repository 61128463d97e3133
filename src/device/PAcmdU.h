#pragma once

#include <memory>
#include <string>

#include "device/CommandResult.h"
#include "http/ExchangeFailure.h"
#include "http/HttpClient.h"

namespace pa::device {

// The URL a command to Page goes to for the address Host as the operator typed it: "http://" put
// in front unless Host begins with it, then "/" (unless Host already ends in one) and Page.
std::string CommandUrl(const std::string& Host, const std::string& Page);

// The tool's only link to the device: turns each command into one HTTP POST and judges the reply.
// Failures of the exchange pass through as ExchangeError; a reply the device sends but that does
// not accept the command is a false result.
class TPaCmdDevice {
 public:
  // connector: how connections are opened (tests inject one); the real TCP connector by default.
  explicit TPaCmdDevice(std::shared_ptr<net::Connector> connector = {},
                        http::HttpSettings settings = {});

  // Stores a phone number and a delay in the device: "phone=<Phone>&delay=<DelayValue>" to
  // config.htm.
  bool SendSettings(const std::string& Host, const std::string& Phone, int DelayValue);

  // Hands the device a text to speak at once: "speaknow=<SpeakText>" to the root page.
  bool SendSpeakNow(const std::string& Host, const std::string& SpeakText);

  // Posts Body to Page on Host; true when the device answered 2xx with a non-empty body.
  bool PostCommand(const std::string& Host, const std::string& Body, const std::string& Page);

  // The body of the last reply whose exchange completed.
  const std::string& LastResponse() const { return LastResult_.body; }

  // The outcome of the last command whose exchange completed; a failed exchange leaves it as it
  // was, like LastResponse.
  const CommandResult& LastResult() const { return LastResult_; }

  // Where the last failed exchange stopped, and the time limit that ended it, if one did.
  const http::ExchangeFailure& LastFailure() const { return IdHTTP1.lastFailure(); }

  // Gives up the channel from any thread, also while a command runs on another: that command
  // ends at once with SocketError 10004, and so does every later one.
  void Abort() { IdHTTP1.abort(); }

  // Shows every byte that crosses the wire to tap, in order (for a verbose front end).
  void SetWireTap(http::WireTap tap) { IdHTTP1.setWireTap(std::move(tap)); }

  http::HttpClient IdHTTP1;

 private:
  CommandResult LastResult_;
};

}  // namespace pa::device
