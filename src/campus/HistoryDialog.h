#pragma once

#include <QDialog>

#include "campus/RecordedCommand.h"
#include "campus/RunFilterModel.h"
#include "campus/RunTableModel.h"

class QLabel;
class QPushButton;

namespace pa::campus {

// A command of the History opened: what it was, by whom, when and where it went, and its devices
// with their recorded outcomes in the Run table's form (sortable, "Failed only"), with "Send again
// to the failed…", which closes the dialog with kSendAgain for the window to ask and send.
class HistoryDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kSendAgain = 2;

  // about: the command as the History names it, one line.
  HistoryDialog(const RecordedCommand& command, const QString& about, QWidget* parent);

  const RunTableModel& table() const { return table_; }

 private:
  RunTableModel table_;
  RunFilterModel view_;
};

}  // namespace pa::campus
