#pragma once

#include <QMessageBox>
#include <QString>

class QShowEvent;

namespace pa::window {

// A modal message box with one "OK" button that is both the default and the escape button, its
// text shown as plain text, word-wrapped to at most half the screen's width, and centred on the
// screen rather than on its parent.
class CentredMessageBox : public QMessageBox {
  Q_OBJECT
 public:
  CentredMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                    QWidget* parent);

 protected:
  void showEvent(QShowEvent* event) override;
};

enum class MessageKind { Information, Error };

// The outcome dialogs of a command: "Information" with the information icon, or "Error" with the
// error icon. Returns when the operator has closed it, however that was done.
void showMessageDialog(QWidget* parent, MessageKind kind, const QString& text);

}  // namespace pa::window
