#pragma once

#include <QString>

namespace pa::window {

// The application's title as the error box shows it: the executable's file name, cut at its first
// period, with every letter after the first in lower case ("/opt/PAcommander.exe" ->
// "Pacommander").
QString applicationTitle(const QString& executablePath);

// The title of the running program.
QString applicationTitle();

}  // namespace pa::window
