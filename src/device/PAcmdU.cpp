/*
 * Builds a command's body and URL, posts it and judges the reply. Both Send methods go through
 * PostCommand(), which writes LastResult_ only after the post has returned, so an exchange that
 * throws leaves the previous result standing.
 */
#include "device/PAcmdU.h"

#include "device/PAcmdStrings.h"

namespace pa::device {

TPaCmdDevice::TPaCmdDevice(std::shared_ptr<net::Connector> connector, http::HttpSettings settings)
    : IdHTTP1(std::move(settings), std::move(connector)) {}

bool TPaCmdDevice::SendSettings(const std::string& Host, const std::string& Phone, int DelayValue) {
  const std::string body =
      std::string(strings::PhoneKey) + Phone + "&" + strings::DelayKey + std::to_string(DelayValue);
  return PostCommand(Host, body, strings::ConfigPage);
}

bool TPaCmdDevice::SendSpeakNow(const std::string& Host, const std::string& SpeakText) {
  return PostCommand(Host, strings::SpeakNowKey + SpeakText, "");
}

std::string CommandUrl(const std::string& Host, const std::string& Page) {
  const std::string prefix(strings::SchemePrefix);
  const std::string address = Host.compare(0, prefix.size(), prefix) == 0 ? Host : prefix + Host;
  // An address copied from a browser ends in "/": the page follows it without a second one.
  const bool endsInSlash = address.size() > prefix.size() && address.back() == '/';
  return address + (endsInSlash ? "" : "/") + Page;
}

bool TPaCmdDevice::PostCommand(const std::string& Host, const std::string& Body,
                               const std::string& Page) {
  const std::string url = CommandUrl(Host, Page);
  IdHTTP1.setReferer(url);
  std::string reply = IdHTTP1.post(url, Body);
  const int status = IdHTTP1.responseCode();
  // A 200 with an empty body is not accepted. This must be worked out before reply is moved into
  // LastResult_ below.
  LastResult_.accepted = !reply.empty() && status >= 200 && status <= 299;
  LastResult_.status = status;
  LastResult_.body = std::move(reply);
  LastResult_.stoppedAtRedirectLimit = IdHTTP1.stoppedAtRedirectLimit();
  return LastResult_.accepted;
}

}  // namespace pa::device
