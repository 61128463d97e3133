#include "window/ErrorBox.h"

#include <QString>

#include "net/ExchangeError.h"
#include "text/Windows1252.h"
#include "window/AppTitle.h"
#include "window/MessageDialog.h"

namespace pa::window {

std::string ErrorBoxText(std::string message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
  return message;
}

std::string ExceptionMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ExchangeError& e) {
    return e.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

void ShowErrorBox(QWidget* parent, const std::string& message) {
  const QString text = QString::fromStdString(text::windows1252ToUtf8(ErrorBoxText(message)));
  CentredMessageBox box(QMessageBox::Critical, ApplicationTitle(), text, parent);
  box.exec();
}

}  // namespace pa::window
