/*
 * Shows one recorded command by replaying its events into a run table, once, in the constructor.
 * The view between that table and the widget does the sorting and the "Failed only" filter, so
 * table_ keeps every device in its recorded order. The dialog sends nothing itself: it ends with a
 * result code that tells its caller what the operator chose.
 */
#include "campus/HistoryDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace pa::campus {

HistoryDialog::HistoryDialog(const RecordedCommand& command, const QString& about, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Command %1").arg(QString::fromStdString(command.entry.id)));
  showRecorded(table_, command);
  // table_ is declared before view_, so the view is destroyed first and never outlives its source.
  view_.setSourceModel(&table_);

  auto* aboutLabel = new QLabel(about, this);
  aboutLabel->setObjectName(QStringLiteral("commandAboutLabel"));
  // The text holds names and messages from the record; as plain text, characters such as "<" are
  // shown and not read as markup.
  aboutLabel->setTextFormat(Qt::PlainText);
  aboutLabel->setWordWrap(true);
  aboutLabel->setAccessibleName(QStringLiteral("The command"));

  auto* devices = new QTableView(this);
  devices->setObjectName(QStringLiteral("commandTable"));
  devices->setAccessibleName(QStringLiteral("Devices of the command"));
  devices->setAccessibleDescription(
      QStringLiteral("A row per device: name, address, outcome, milliseconds, and the device's "
                     "answer or the failure's message, as recorded"));
  devices->setModel(&view_);
  devices->setSortingEnabled(true);
  // Enabling sorting sorts at once by the header's current column. Column -1 takes that back: the
  // rows stand in recorded order until the operator clicks a header.
  devices->sortByColumn(-1, Qt::AscendingOrder);
  devices->setEditTriggers(QAbstractItemView::NoEditTriggers);
  devices->setSelectionBehavior(QAbstractItemView::SelectRows);
  devices->setSelectionMode(QAbstractItemView::SingleSelection);
  devices->setAlternatingRowColors(true);
  // Tab moves on to the next control instead of walking through the cells, so the keyboard can
  // leave a long table.
  devices->setTabKeyNavigation(false);
  devices->verticalHeader()->hide();
  devices->horizontalHeader()->setStretchLastSection(true);
  // Limits how many rows are measured for a column's width, so a command to thousands of devices
  // opens quickly. It must be set before the columns are resized below.
  devices->horizontalHeader()->setResizeContentsPrecision(100);
  for (int column : {RunTableModel::NameColumn, RunTableModel::AddressColumn, RunTableModel::StateColumn})
    devices->resizeColumnToContents(column);

  auto* failedOnly = new QCheckBox(QStringLiteral("&Failed only"), this);
  failedOnly->setObjectName(QStringLiteral("commandFailedOnlyCheck"));
  failedOnly->setAccessibleName(QStringLiteral("Failed only"));
  connect(failedOnly, &QCheckBox::toggled, &view_, &RunFilterModel::setFailedOnly);
  // Taken once, after the table was filled: it sums up the whole command, and the filter does not
  // change it.
  auto* summary = new QLabel(table_.summary(), this);
  summary->setObjectName(QStringLiteral("commandSummaryLabel"));
  summary->setTextFormat(Qt::PlainText);
  summary->setWordWrap(true);
  summary->setAccessibleName(QStringLiteral("Summary"));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  auto* again = buttons->addButton(QStringLiteral("Send &again to the failed…"), QDialogButtonBox::ActionRole);
  again->setObjectName(QStringLiteral("commandSendAgainButton"));
  again->setAccessibleName(QStringLiteral("Send again to the failed"));
  again->setAccessibleDescription(
      QStringLiteral("Sends the same command to the devices of this command that did not get it"));
  // With no device to send to again the button stays disabled; the table no longer changes, so
  // this is settled here.
  again->setEnabled(!table_.devicesWithout(true).empty());
  // Closing is the default: Return on the table never sends.
  again->setAutoDefault(false);
  buttons->button(QDialogButtonBox::Close)->setDefault(true);
  // kSendAgain is 2, apart from QDialog's Rejected (0) and Accepted (1), so the caller can tell it
  // from closing.
  connect(again, &QPushButton::clicked, this, [this] { done(kSendAgain); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* row = new QHBoxLayout;
  row->addWidget(failedOnly);
  row->addWidget(summary, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(aboutLabel);
  layout->addWidget(devices, 1);
  layout->addLayout(row);
  layout->addWidget(buttons);
  resize(760, 480);
}

}  // namespace pa::campus
