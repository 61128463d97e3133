#pragma once

#include <string>

#include "http/ExchangeFailure.h"
#include "http/HttpSettings.h"
#include "http/ReplyReader.h"
#include "http/Url.h"
#include "net/Connection.h"

namespace pa::http {

// A request that asks the device for a page and carries no command, for a check of whether the
// device answers: "GET TARGET HTTP/1.1", Host, the commands' User-Agent, Basic credentials only
// when the address names them, and "Connection: close"; no body, no Cookie, no Referer. The
// command exchange (HttpClient) is another thing, and does not change for it.
std::string pageRequest(const Url& url, const HttpSettings& settings);

// Asks the device at url for its page (pageRequest) on a connection of its own, opened by
// connector within settings.connectTimeout, and reads the head of its answer (status line and
// headers, never the body) within the silence and whole-command limits and the reader's caps;
// follows no redirect and keeps no cookie. Closes the connection before it returns. Throws
// ExchangeError (SocketError for the socket's failures) when there is no head to read; failure
// then tells where it stood (Connect, Send, AwaitReply, or ReadReply once a byte of the answer
// had come) and which limit ran out, if one did.
ReplyHead askForPage(const Url& url, const HttpSettings& settings, net::Connector& connector,
                     ExchangeFailure& failure);

}  // namespace pa::http
