#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

namespace pa::campus::test {

// An answer to one modal dialog: it reads what it needs and closes the dialog.
using Answer = std::function<void(QWidget* dialog)>;

// While it lives, every modal dialog that appears is found by polling and handed to the next
// answer, in order; what each showed is kept. A dialog beyond the answers is left alone (and the
// test's bounded waits then fail).
class DialogAnswerer {
 public:
  explicit DialogAnswerer(std::vector<Answer> answers);
  ~DialogAnswerer();

  // The texts of the dialogs answered so far (a message box's text, else its title).
  const std::vector<QString>& seen() const { return seen_; }
  // The text of the default button of each message box answered, without its mnemonic mark
  // ("" for other dialogs).
  const std::vector<QString>& defaults() const { return defaults_; }
  bool allAnswered() const { return next_ == answers_.size(); }

 private:
  void poll();

  std::vector<Answer> answers_;
  std::size_t next_ = 0;
  QPointer<QWidget> last_;
  QTimer timer_;
  std::vector<QString> seen_;
  std::vector<QString> defaults_;
};

// Clicks the dialog's button with this text (mnemonic marks left out).
Answer clickButton(const QString& text);
// Types text into an input dialog and accepts it.
Answer typeAndAccept(const QString& text);
// Fills the device dialog's name and address and presses its OK.
Answer fillDevice(const QString& name, const QString& address);

}  // namespace pa::campus::test
