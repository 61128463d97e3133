/*
 * Asks the operator the two questions of a lockdown: what to start, and whether to send the
 * all-clear afterwards. Both run as modal dialogs and return the choice or nothing; neither sends
 * a message or touches the bells. In both, the button that acts is never the default and is
 * disabled while there is nothing to choose, so Return or Escape leads to the answer that does
 * nothing.
 */
#include "campus/LockdownDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace pa::campus {
namespace {

// The box belongs to parent, which deletes it. Adding names to an empty box selects the first, so
// one is always chosen unless names is empty.
QComboBox* namesBox(const QStringList& names, const QString& objectName, const QString& accessible,
                    QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->setObjectName(objectName);
  box->setAccessibleName(accessible);
  box->addItems(names);
  return box;
}

}  // namespace

LockdownDialog::LockdownDialog(const QStringList& messages, const QStringList& groups,
                               const QString& group, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Start a lockdown"));
  message_ = namesBox(messages, QStringLiteral("lockdownMessageBox"), QStringLiteral("Saved message"), this);
  group_ = namesBox(groups, QStringLiteral("lockdownGroupBox"), QStringLiteral("Group"), this);
  // A group that is not in the list gives -1 and leaves the box on its first entry.
  if (const int at = groups.indexOf(group); at >= 0) group_->setCurrentIndex(at);
  every_ = new QSpinBox(this);
  every_->setObjectName(QStringLiteral("lockdownEveryBox"));
  every_->setAccessibleName(QStringLiteral("Repeat every N minutes"));
  // From one minute to a day (24 times 60). The range comes before the value because a spin box
  // clamps its value to its range; 2 is also the default in LockdownChoice.
  every_->setRange(1, 1440);
  every_->setValue(2);
  every_->setSuffix(QStringLiteral(" min"));

  auto* about = new QLabel(
      QStringLiteral("The message goes to every device of the group at once, then again every so "
                     "many minutes until Stop. Every schedule on this computer is held meanwhile "
                     "(as pacmd schedule hold): the bells stay silent until you release them."),
      this);
  about->setWordWrap(true);
  about->setTextFormat(Qt::PlainText);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Saved &message"), message_);
  form->addRow(QStringLiteral("&Group"), group_);
  form->addRow(QStringLiteral("&Repeat every"), every_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  auto* start = buttons->addButton(QStringLiteral("&Start"), QDialogButtonBox::AcceptRole);
  start->setObjectName(QStringLiteral("lockdownStartButton"));
  // Push buttons in a dialog are auto-default, so Return would press Start whenever it had the
  // focus. With this off, Return goes to Cancel, the default set below.
  start->setAutoDefault(false);
  // Both lists are fixed once the dialog is built, so the button needs no update later.
  start->setEnabled(!messages.isEmpty() && !groups.isEmpty());
  buttons->button(QDialogButtonBox::Cancel)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(about);
  layout->addLayout(form);
  // Says why Start is disabled. The message is checked first: when both are missing, only the
  // message is named.
  if (messages.isEmpty() || groups.isEmpty()) {
    auto* missing = new QLabel(messages.isEmpty() ? QStringLiteral("No saved message yet: save the lockdown's message first.")
                                                  : QStringLiteral("No group yet: make the group first."),
                               this);
    missing->setObjectName(QStringLiteral("lockdownMissingLabel"));
    layout->addWidget(missing);
  }
  layout->addWidget(buttons);
}

// Reads the boxes as they stand now, whether or not the dialog was accepted; ask calls it only
// after Start. An empty list gives an empty name.
LockdownChoice LockdownDialog::choice() const {
  return {message_->currentText(), group_->currentText(), every_->value()};
}

// exec waits in its own event loop until the dialog closes. The choice is copied out before the
// dialog, a local, is destroyed along with its boxes.
std::optional<LockdownChoice> LockdownDialog::ask(QWidget* parent, const QStringList& messages,
                                                  const QStringList& groups, const QString& group) {
  LockdownDialog dialog(messages, groups, group, parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.choice();
}

// Built on a plain QDialog, as one question needs no class of its own. The dialog is a local and
// owns its widgets, so they go with it on return.
std::optional<QString> askAllClear(QWidget* parent, const QStringList& messages) {
  QDialog dialog(parent);
  dialog.setWindowTitle(QStringLiteral("Send the all-clear message?"));
  auto* question = new QLabel(
      QStringLiteral("The lockdown's rounds have stopped. Send the all-clear message to the group?"), &dialog);
  question->setTextFormat(Qt::PlainText);
  question->setWordWrap(true);
  auto* box = namesBox(messages, QStringLiteral("allClearMessageBox"), QStringLiteral("All-clear message"), &dialog);
  auto* buttons = new QDialogButtonBox(&dialog);
  auto* send = buttons->addButton(QStringLiteral("Send the all-clear"), QDialogButtonBox::AcceptRole);
  send->setAutoDefault(false);
  send->setEnabled(!messages.isEmpty());
  // The reject role gives this button the same result as Escape or closing the window: nothing is
  // returned.
  auto* keep = buttons->addButton(QStringLiteral("Do not send"), QDialogButtonBox::RejectRole);
  keep->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(question);
  layout->addWidget(box);
  layout->addWidget(buttons);
  // The second test keeps an empty name from ever being returned as a message to send, however the
  // dialog was accepted.
  if (dialog.exec() != QDialog::Accepted || messages.isEmpty()) return std::nullopt;
  return box->currentText();
}

}  // namespace pa::campus
