#pragma once

namespace pa::http {

// Where an exchange stood when it failed: opening the connection (the name lookup included),
// sending the request, waiting for the first byte of the reply, or reading the reply. Once the
// request has gone out the device may have taken the command, whatever the failure.
enum class ExchangePhase { Connect, Send, AwaitReply, ReadReply };

// The time limit that ended an exchange: none (it failed otherwise), connecting, the device's
// silence, or the whole command.
enum class ExpiredLimit { None, Connect, Silence, Command };

struct ExchangeFailure {
  ExchangePhase phase = ExchangePhase::Connect;
  ExpiredLimit expired = ExpiredLimit::None;
  // Whether a byte of a request of the command may have left this machine (the system took it,
  // or the connection could not tell): from then on the device may have taken the command.
  bool requestSent = false;
};

}  // namespace pa::http
