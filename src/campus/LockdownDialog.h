#pragma once

#include <QDialog>
#include <QStringList>
#include <optional>

class QComboBox;
class QSpinBox;

namespace pa::campus {

// The lockdown as the operator starts it: a saved message, a group and a round every so many
// minutes. Start is no default button: Return never starts a lockdown by mistake.
struct LockdownChoice {
  QString message;
  QString group;
  int everyMinutes = 2;
};

class LockdownDialog : public QDialog {
  Q_OBJECT

 public:
  // messages and groups by name; group: the one chosen in the window, chosen here first.
  LockdownDialog(const QStringList& messages, const QStringList& groups, const QString& group,
                 QWidget* parent);
  LockdownChoice choice() const;

  // Shows the dialog; the choice, or nothing when the operator cancelled.
  static std::optional<LockdownChoice> ask(QWidget* parent, const QStringList& messages,
                                           const QStringList& groups, const QString& group);

 private:
  QComboBox* message_;
  QComboBox* group_;
  QSpinBox* every_;
};

// After a lockdown's rounds have stopped: "Send the all-clear message?", with the saved message to
// send chosen in the question. "Do not send" is the default and the escape. The message chosen,
// or nothing.
std::optional<QString> askAllClear(QWidget* parent, const QStringList& messages);

}  // namespace pa::campus
