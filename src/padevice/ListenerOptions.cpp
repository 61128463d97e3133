#include "padevice/ListenerOptions.h"

namespace pa::padevice {

void setListenerOptions(::socket_t socket) {
#ifdef _WIN32
  // Windows' SO_REUSEADDR would let another program bind the same port; this forbids it.
  BOOL exclusive = TRUE;
  setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof(exclusive));
#else
  int reuse = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
#endif
}

}  // namespace pa::padevice
