/*
 * Pushes a wait cursor onto the application's override stack and pops it on destruction, so nested
 * instances balance.
 */
#include "window/BusyCursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace pa::window {

BusyCursor::BusyCursor() { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }

BusyCursor::~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }

}  // namespace pa::window
