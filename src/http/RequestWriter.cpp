#include "http/RequestWriter.h"

#include <algorithm>

namespace pa::http {
namespace {

bool isTrimmed(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// valueStart: where the value begins on the first line; the blank after the colon is no place to
// break.
void appendFolded(std::string& out, std::string_view line, std::size_t valueStart) {
  while (line.size() > kMaxHeaderLineLength) {
    // Break at the last blank that keeps this piece within the limit, else at the first blank
    // after it: a line without any blank stays whole rather than have its value cut.
    std::size_t blank = line.rfind(' ', kMaxHeaderLineLength);
    if (blank == std::string_view::npos || blank < valueStart) {
      blank = line.find(' ', std::max(valueStart, kMaxHeaderLineLength));
    }
    if (blank == std::string_view::npos) break;
    out.append(line.substr(0, blank));
    out.append("\r\n");
    line.remove_prefix(blank);
    valueStart = 1;  // a continuation line starts with its blank
  }
  out.append(line);
  out.append("\r\n");
}

}  // namespace

std::string formRequestBody(std::string_view text) {
  while (!text.empty() && isTrimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && isTrimmed(text.back())) text.remove_suffix(1);
  std::string body;
  body.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      body += '&';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      body += '&';
    } else {
      body += text[i];
    }
  }
  return body;
}

std::string writeRequestHead(std::string_view method, std::string_view target,
                             const HeaderList& headers) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  for (const auto& [name, rawValue] : headers.fields()) {
    std::string_view value = rawValue;
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    if (value.empty()) continue;
    std::string line = name;
    line.append(": ").append(value);
    appendFolded(out, line, name.size() + 2);
  }
  out.append("\r\n");
  return out;
}

}  // namespace pa::http
