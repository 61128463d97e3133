#include "window/RunHandler.h"

#include "window/ErrorBox.h"

namespace pa::window {

std::exception_ptr runHandler(QWidget* parent, const std::function<void()>& handler) noexcept {
  std::exception_ptr error;
  try {
    handler();
    return {};
  } catch (...) {
    error = std::current_exception();
  }
  try {
    showErrorBox(parent, exceptionMessage(error));
  } catch (...) {
    // Not even the box could be shown (out of memory); the window carries on.
  }
  return error;
}

}  // namespace pa::window
