#include "window/HandlerGuard.h"

#include "window/ErrorBox.h"

namespace pa::window {

std::exception_ptr RunHandler(QWidget* parent, const std::function<void()>& handler) noexcept {
  std::exception_ptr error;
  try {
    handler();
    return {};
  } catch (...) {
    error = std::current_exception();
  }
  try {
    ShowErrorBox(parent, ExceptionMessage(error));
  } catch (...) {
    // Not even the box could be shown (out of memory); the window carries on.
  }
  return error;
}

}  // namespace pa::window
