/*
 * Turns a caught exception into its message and shows that message in a blocking box.
 */
#include "window/ErrorBox.h"

#include <QString>

#include "net/ExchangeError.h"
#include "text/Windows1252.h"
#include "window/AppTitle.h"
#include "window/CentredMessageBox.h"

namespace pa::window {

std::string errorBoxText(std::string message) {
  // Compared as unsigned, so bytes from 0x80 up also get a period. "failed" becomes "failed.",
  // while "failed!" stays, as "!" lies below ".".
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
  return message;
}

std::string exceptionMessage(const std::exception_ptr& error) {
  try {
    // Rethrowing lets the handlers below sort the error by type; error must not be null.
    std::rethrow_exception(error);
  } catch (const ExchangeError& e) {
    return e.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

void showErrorBox(QWidget* parent, const std::string& message) {
  // The period rule looks at the last byte, so it runs before the conversion to UTF-8.
  const QString text = QString::fromStdString(text::windows1252ToUtf8(errorBoxText(message)));
  CentredMessageBox box(QMessageBox::Critical, applicationTitle(), text, parent);
  box.exec();
}

}  // namespace pa::window
