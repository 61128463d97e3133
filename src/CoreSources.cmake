# The core's sources (socket layer, HTTP exchange, command channel, text rules), relative to this
# folder. The programs' library and the fuzzers' instrumented one are built from this one list.
set(PA_CORE_SOURCES
  net/Fiber.cpp
  net/FiberLoop.cpp
  net/HostResolver.cpp
  net/NumericAddress.cpp
  net/OpenFileLimit.cpp
  net/SocketError.cpp
  net/SocketPlatform.cpp
  net/StopSignal.cpp
  net/TcpConnection.cpp
  net/TcpConnector.cpp
  net/WinsockErrors.cpp
  http/Base64.cpp
  http/CookieDate.cpp
  http/CookieStore.cpp
  http/HeaderList.cpp
  http/HttpClient.cpp
  http/PageRequest.cpp
  http/ReplyReader.cpp
  http/RequestWriter.cpp
  http/SetCookieParser.cpp
  http/Url.cpp
  device/Command.cpp
  device/PAcmdU.cpp
  text/AsciiText.cpp
  text/DisplayText.cpp
  text/Windows1252.cpp
)
# Windows' wide API takes UTF-16: the conversion is built there only.
if(WIN32)
  list(APPEND PA_CORE_SOURCES text/WideText.cpp text/WideCommandLine.cpp)
endif()
