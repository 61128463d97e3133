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

bool TPaCmdDevice::PostCommand(const std::string& Host, const std::string& Body,
                               const std::string& Page) {
  const std::string prefix(strings::SchemePrefix);
  const std::string address = Host.compare(0, prefix.size(), prefix) == 0 ? Host : prefix + Host;
  const std::string url = address + "/" + Page;
  IdHTTP1.setReferer(url);
  std::string reply = IdHTTP1.post(url, Body);
  const int status = IdHTTP1.responseCode();
  const bool accepted = !reply.empty() && status >= 200 && status <= 299;
  LastResponse_ = std::move(reply);
  return accepted;
}

}  // namespace pa::device
