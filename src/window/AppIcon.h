#pragma once

#include <QIcon>

namespace pa::window {

// The application's icon, a loudspeaker, from the program's built-in resources.
QIcon applicationIcon();

}  // namespace pa::window
