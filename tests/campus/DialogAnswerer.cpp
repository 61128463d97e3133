/*
 * Answers modal dialogs while the code that opened them is still blocked in exec(). A timer polls
 * from the dialog's own event loop, notes what the dialog shows and queues the next answer against
 * it. The helpers further down build answers that search the dialog's child widgets and act on
 * them as a user would.
 */
#include "DialogAnswerer.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace pa::campus::test {

DialogAnswerer::DialogAnswerer(std::vector<Answer> answers) : answers_(std::move(answers)) {
  QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
  timer_.start(20);
}

DialogAnswerer::~DialogAnswerer() { timer_.stop(); }

void DialogAnswerer::poll() {
  QWidget* dialog = QApplication::activeModalWidget();
  // last_ stops a dialog that stays open over several polls from using up a second answer. Being a
  // QPointer, it turns null when the dialog is destroyed, so a later dialog at the same address
  // still counts as new.
  if (dialog == nullptr || dialog == last_ || !dialog->isVisible() || next_ == answers_.size())
    return;
  last_ = dialog;
  if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
    seen_.push_back(box->text());
    defaults_.push_back(box->defaultButton() ? box->defaultButton()->text().remove(QLatin1Char('&'))
                                              : QString());
  } else {
    seen_.push_back(dialog->windowTitle());
    defaults_.push_back({});
  }
  // next_ moves on before the answer runs, so allAnswered() can be true while the last answer is
  // still queued.
  const Answer answer = answers_[next_++];
  // Answered from the event loop, not from inside the timer's own call.
  QTimer::singleShot(0, dialog, [answer, dialog] { answer(dialog); });
}

Answer clickButton(const QString& text) {
  return [text](QWidget* dialog) {
    // With no matching button nothing is clicked, and the dialog stays open.
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (button->text().remove(QLatin1Char('&')) == text) {
        button->click();
        return;
      }
    }
  };
}

Answer typeAndAccept(const QString& text) {
  return [text](QWidget* dialog) {
    if (auto* input = qobject_cast<QInputDialog*>(dialog)) {
      input->setTextValue(text);
      input->accept();
    }
  };
}

Answer fillDevice(const QString& name, const QString& address) {
  return [name, address](QWidget* dialog) {
    dialog->findChild<QLineEdit*>(QStringLiteral("deviceName"))->setText(name);
    dialog->findChild<QLineEdit*>(QStringLiteral("deviceAddress"))->setText(address);
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    buttons->button(QDialogButtonBox::Ok)->click();
  };
}

}  // namespace pa::campus::test
