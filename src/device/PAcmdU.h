#pragma once

#include <memory>
#include <string>

#include "http/HttpClient.h"

namespace pa::device {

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
  const std::string& LastResponse() const { return LastResponse_; }

  http::HttpClient IdHTTP1;

 private:
  std::string LastResponse_;
};

}  // namespace pa::device
