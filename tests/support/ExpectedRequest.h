#pragma once

#include <string>

namespace pa::testing {

// A request exactly as the device must receive it from the client: the header lines in the
// client's order, Content-Length only with a POST, Cookie only when there is one, then the body.
inline std::string expectedRequest(const std::string& method, const std::string& target,
                                   const std::string& host, const std::string& referer,
                                   const std::string& body, const std::string& cookie = "") {
  std::string out = method + " " + target + " HTTP/1.1\r\n";
  out += "Content-Type: application/x-www-form-urlencoded\r\n";
  if (method == "POST") out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Host: " + host + "\r\n";
  out += "Accept: text/html, */*\r\n";
  out += "Accept-Encoding: identity\r\n";
  out += "Referer: " + referer + "\r\n";
  out += "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
  out += "Authorization: Basic Og==\r\n";
  if (!cookie.empty()) out += "Cookie: " + cookie + "\r\n";
  return out + "\r\n" + body;
}

}  // namespace pa::testing
