#pragma once

#include <exception>
#include <functional>

class QWidget;

namespace pa::window {

// Runs one event handler to its end. Whatever it throws stops here and is shown in the
// application's error box, so no exception ever reaches the event loop. Returns the exception that
// was shown, or null when the handler ended normally.
std::exception_ptr runHandler(QWidget* parent, const std::function<void()>& handler) noexcept;

}  // namespace pa::window
