#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace pa::http {

// How the device's HTTP client is set up. The defaults are the values the device has always been
// driven with; change them only where the device must see the same bytes.
struct HttpSettings {
  // Request headers, fixed for the client's life.
  std::string accept = "text/html, */*";
  std::string acceptEncoding = "identity";
  std::string contentType = "application/x-www-form-urlencoded";
  std::string userAgent = "Mozilla/3.0 (compatible; Indy Library)";

  bool allowCookies = true;
  bool handleRedirects = true;
  // Every request carries Basic credentials, empty ones unless the address names others.
  bool basicAuthentication = true;

  // A redirect reply is followed while fewer than this many came in a row.
  int maxRedirects = 15;

  // Longest reply line (status, header or chunk-size line), CR LF not counted.
  std::size_t maxLineLength = 16384;
  std::size_t receiveBufferSize = 32768;

  // A broken or hostile device cannot make the client hold more than this.
  std::size_t maxHeaderBytes = 256 * 1024;
  std::size_t maxBodyBytes = 16 * 1024 * 1024;

  // Time limits: connecting, silence while waiting for reply bytes, and a whole command with its
  // redirects. Expiry fails like the system's own time-out.
  std::chrono::milliseconds connectTimeout{5000};
  std::chrono::milliseconds idleTimeout{15000};
  std::chrono::milliseconds commandTimeout{60000};
  // How long a redirect's body may take to be read and thrown away.
  std::chrono::milliseconds redirectDiscardTimeout{4000};
};

}  // namespace pa::http
