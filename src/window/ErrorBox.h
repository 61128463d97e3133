#pragma once

#include <exception>
#include <string>

class QWidget;

namespace pa::window {

// The text the error box shows for a message: a "." is appended when the message is not empty and
// its last byte's code is above that of "." (so "Connection refused." stays as it is, a status line
// such as "HTTP/1.1 404 Not Found" gets a period). Bytes in the device's code page, Windows-1252.
std::string errorBoxText(std::string message);

// The message an exception carries, in Windows-1252.
std::string exceptionMessage(const std::exception_ptr& error);

// The application's error box: stop icon, one OK button, the application's title as caption and
// the message (Windows-1252) with the period rule above. Returns when the operator has closed it.
void showErrorBox(QWidget* parent, const std::string& message);

}  // namespace pa::window
