#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/HttpSettings.h"
#include "net/Connection.h"

namespace pa::fleet {

// How a check asks a device, sending it no command: for its root page (a GET of the page the
// speak command goes to, which a device answers without speaking or storing anything), or only
// whether it takes a connection, closed again without a byte sent.
enum class CheckKind { RootPage, ConnectOnly };

// The words of a device that took the connection but gave no answer.
inline constexpr const char* kNoAnswer = "connects but does not answer";

// How a device took a check.
struct Reachability {
  enum class Outcome {
    Up,          // it answered with a success status (a connect-only check: it took the connection)
    Answers,     // it answered with another status
    NoAnswer,    // it took the connection but gave no answer within the limits, or none in HTTP
    Down,        // it could not be reached
    NotChecked,  // the check was stopped before its turn: nothing was tried
  };
  // "up"; "answers 503"; "connects but does not answer", followed by ": " and why when it was not
  // the device's silence; for a device that is down, why it could not be reached.
  std::string message;
  std::string shown;  // message as shown: device text made safe (escapeDeviceText)
  std::chrono::system_clock::time_point started;  // when the check began
  std::int64_t milliseconds = 0;                  // how long it took
  Outcome outcome = Outcome::Down;
  std::optional<int> status;  // the status it answered with, when it answered

  bool up() const { return outcome == Outcome::Up; }
};

// The outcome in a word, as `pacmd check --json` and a schedule's notice name it: "up",
// "answers", "no answer", "down", "not checked".
const char* outcomeWord(Reachability::Outcome outcome);

// Checks the device at address (UTF-8, as given: a port, a path and credentials may come with it)
// as kind says, within the time limits of settings: for RootPage, the connect, silence and
// whole-command limits of a command, the reply's head read within the reader's caps
// (http::askForPage); for ConnectOnly, the connect limit. connector opens the connection (empty:
// a TCP connector of its own). Throws nothing.
Reachability reachabilityOf(const std::string& address, const http::HttpSettings& settings,
                            const std::shared_ptr<net::Connector>& connector,
                            CheckKind kind = CheckKind::RootPage);

}  // namespace pa::fleet
