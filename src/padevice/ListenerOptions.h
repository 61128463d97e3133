#pragma once

#include <httplib.h>

namespace pa::padevice {

// Socket options of a simulated device's listener: a restart may reuse a port that is still
// winding down, but two simulators never share one (a second one fails to bind instead of taking
// half of the first one's connections). The one place where those options differ between systems.
void setListenerOptions(::socket_t socket);

}  // namespace pa::padevice
