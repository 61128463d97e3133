/*
 * Gathers wire bytes into lines, since a line may arrive in several pieces and the Authorization
 * check needs its start and value together. onBytes cuts the lines, and printLine masks, escapes
 * and writes them.
 */
#include "fleet/run/WireLog.h"

#include "text/AsciiText.h"
#include "text/DisplayText.h"

namespace pa::fleet {
namespace {

constexpr std::string_view kAuthorization = "Authorization:";
constexpr std::string_view kEmptyCredentials = "Basic Og==";

}  // namespace

void WireLog::onBytes(http::WireDirection direction, std::string_view bytes) {
  if (direction != direction_) {
    // Flushed before direction_ changes, so that the unfinished line keeps the mark of the side
    // that sent it.
    flush();
    direction_ = direction;
  }
  partial_.append(bytes);
  std::size_t lf;
  while ((lf = partial_.find('\n')) != std::string::npos) {
    std::string_view line(partial_.data(), lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    printLine(line);
    // line points into partial_, so the text is erased only once it is printed.
    partial_.erase(0, lf + 1);
  }
}

void WireLog::flush() {
  if (partial_.empty()) return;
  printLine(partial_);
  partial_.clear();
}

void WireLog::printLine(std::string_view line) {
  const bool sent = direction_ == http::WireDirection::Sent;
  if (sent && line.size() >= kAuthorization.size() &&
      text::equalsIgnoringCase(line.substr(0, kAuthorization.size()), kAuthorization)) {
    std::string_view value = line.substr(kAuthorization.size());
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (value != kEmptyCredentials) line = "Authorization: ********";
  }
  out_ << (sent ? "> " : "< ") << text::escapeDeviceText(line) << '\n';
}

}  // namespace pa::fleet
