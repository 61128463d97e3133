/*
 * Drives the main window: it shows groups and devices, composes a command, sends or checks it
 * through run_, and lists recorded commands. Choosing a group refills groupDevices_, and changes
 * of group, text or message go through updateRefusals to updateButtons, which decides what may be
 * pressed. Sending, sending again and the lockdown all pass through startRun; runFinished then
 * takes up what waited for the end, a close or the lockdown's questions. Records are read on
 * workers and come back through watchers. The dialogs run event loops of their own, so state is
 * copied or checked again around them.
 */
#include "campus/CampusWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>
#include <limits>

#include "Version.h"
#include "base/SystemPlatform.h"
#include "campus/DeviceDialog.h"
#include "campus/HistoryDialog.h"
#include "campus/LockdownDialog.h"
#include "campus/RecordLocation.h"
#include "fleet/devices/GroupFile.h"
#include "fleet/devices/GroupFolder.h"
#include "fleet/devices/Groups.h"
#include "fleet/messages/MessageCommands.h"
#include "fleet/messages/Messages.h"
#include "fleet/messages/TextRefusal.h"
#include "fleet/record/CommandHistory.h"
#include "ui_CampusWindow.h"

namespace pa::campus {
namespace {

const QString kTitle = QStringLiteral("PA Campus");
// The most commands the History list asks for. Opening one command reads without this limit.
constexpr std::size_t kHistoryShown = 200;
// The items of the choice of whose groups are shown.
constexpr int kComputersGroups = 1;
// The items of the choice of the record the History reads.
constexpr int kWindowsRecord = 0;
// These are positions in historySourceBox_, so they must match the order of its addItem calls.
// historySource_ holds one of them.
constexpr int kServiceRecord = 1;
constexpr int kRecordFile = 2;

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

// Emptiness is asked about first, and one reason at a time is given.
std::optional<std::string> numberRefusal(const std::string& phone) {
  if (auto refusal = fleet::emptyNumberRefusal(phone)) return refusal;
  return fleet::unsendableRefusal(phone);
}

QString devicesText(std::size_t count) {
  return count == 1 ? QStringLiteral("1 device") : QStringLiteral("%1 devices").arg(count);
}

// Made to follow "every": 1 gives "every minute", 5 gives "every 5 minutes".
QString minutesText(int minutes) {
  return minutes == 1 ? QStringLiteral("minute") : QStringLiteral("%1 minutes").arg(minutes);
}

}  // namespace

CampusWindow::CampusWindow(CampusSetup setup, QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::CampusWindow>()),
      setup_(std::move(setup)),
      run_(table_) {
  // The steps build on each other. setUpViews makes the widgets and models the rest uses;
  // restoreRemembered sets the folder box before connectControls, so no slot fires for it;
  // showGroupsFolder then sets the folders that reloadMessages and reloadGroups read from.
  ui->setupUi(this);
  setUpViews();
  // The messages folder is read again whenever the box is about to be used.
  ui->messageBox->installEventFilter(this);
  const std::string lastGroup = restoreRemembered();
  showGroupsFolder();
  reloadMessages();
  showRecordPath();
  connectControls();
  reloadGroups(lastGroup);
  updateRefusals();
}

void CampusWindow::setUpViews() {
  // The menu bar across the top of the window, outside the layout's margins.
  ui->windowLayout->removeWidget(ui->menuBar);
  ui->windowLayout->setMenuBar(ui->menuBar);
  // view_ stands between the run's table and its widget and filters and sorts only what is seen.
  // The summary and sending again use table_ itself, so a hidden row still counts there.
  view_.setSourceModel(&table_);
  ui->groupList->setModel(&groups_);
  ui->deviceTable->setModel(&devices_);
  ui->runTable->setModel(&view_);
  ui->historyTable->setModel(&history_);
  ui->runTable->setSortingEnabled(true);
  ui->runTable->sortByColumn(-1, Qt::AscendingOrder);  // the order sent, until asked
  for (QTableView* table : {ui->deviceTable, ui->runTable, ui->historyTable}) {
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->hide();
    // The row height follows the font: a font 16 pixels high gives rows of 22.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setStretchLastSection(true);
    // Column widths from the first rows only: a run of thousands is sized at once.
    table->horizontalHeader()->setResizeContentsPrecision(100);
  }
  ui->splitter->setStretchFactor(1, 2);
  setUpHistoryControls();
  // The lockdown: File > Start a lockdown… (Ctrl+L), and a button beside Check.
  lockdownAction_ = new QAction(QStringLiteral("Start a &lockdown…"), this);
  lockdownAction_->setObjectName(QStringLiteral("lockdownAction"));
  lockdownAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  // Both insertions go in front of Quit, so the menu ends with the lockdown, a separator and Quit.
  ui->fileMenu->insertAction(ui->quitAction, lockdownAction_);
  ui->fileMenu->insertSeparator(ui->quitAction);
  addAction(lockdownAction_);
  lockdownButton_ = new QPushButton(QStringLiteral("Lockdown…"), ui->commandBox);
  lockdownButton_->setObjectName(QStringLiteral("lockdownButton"));
  lockdownButton_->setAccessibleName(QStringLiteral("Lockdown"));
  lockdownButton_->setAccessibleDescription(
      QStringLiteral("A saved message to a group every so many minutes until Stop, the bells held "
                     "meanwhile (Ctrl+L)"));
  ui->sendLayout->insertWidget(ui->sendLayout->indexOf(ui->checkButton) + 1, lockdownButton_);
  // The Bells: the schedules this computer runs and the hold of them all.
  setup_.bells.clock = setup_.clock;
  // The panel takes its setup by value, so the clock has to be in it before this line.
  bells_ = new BellsPanel(setup_.bells, ui->tabs);
  bells_->setObjectName(QStringLiteral("bellsPanel"));
  bells_->setAccessibleName(QStringLiteral("Bells"));
  ui->tabs->addTab(bells_, QStringLiteral("Bells"));
  ui->tabs->setAccessibleName(QStringLiteral("Run, history and bells"));
  // A long path or summary is shown in part rather than widening the window past the screen.
  for (QLabel* label : {ui->recordLabel, ui->summaryLabel, ui->groupsFolderLabel})
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// Above the History: which record it reads, and Open for the chosen command.
void CampusWindow::setUpHistoryControls() {
  historySourceBox_ = new QComboBox(ui->historyTab);
  historySourceBox_->setObjectName(QStringLiteral("historySourceBox"));
  historySourceBox_->setAccessibleName(QStringLiteral("Record read"));
  historySourceBox_->setAccessibleDescription(
      QStringLiteral("Which command record the History lists: this window's, the schedule "
                     "service's, or a file"));
  historySourceBox_->addItem(QStringLiteral("This window's record"));
  historySourceBox_->addItem(QStringLiteral("The schedule service's record"));
  historySourceBox_->addItem(QStringLiteral("A file…"));
  if (!setup_.serviceRecordPath) {
    // No service on this system: its item says so, greyed out.
    auto* items = qobject_cast<QStandardItemModel*>(historySourceBox_->model());
    // The cast gives null if the box ever gets another kind of model, and the item then simply
    // stays enabled.
    if (QStandardItem* item = items ? items->item(kServiceRecord) : nullptr) {
      item->setEnabled(false);
      item->setToolTip(QStringLiteral("No schedule service runs on this system: a logon task "
                                      "writes its user's record"));
    }
  } else {
    historySourceBox_->setItemData(
        kServiceRecord, fromUtf8(base::utf8FromPath(*setup_.serviceRecordPath)), Qt::ToolTipRole);
  }
  auto* sourceLabel = new QLabel(QStringLiteral("Read from"), ui->historyTab);
  sourceLabel->setObjectName(QStringLiteral("historySourceLabel"));
  sourceLabel->setBuddy(historySourceBox_);
  openCommandButton_ = new QPushButton(QStringLiteral("Open…"), ui->historyTab);
  openCommandButton_->setObjectName(QStringLiteral("openCommandButton"));
  openCommandButton_->setAccessibleName(QStringLiteral("Open"));
  openCommandButton_->setAccessibleDescription(
      QStringLiteral("Shows the chosen command's devices and what became of each (Return or a "
                     "double click on its row does the same)"));
  auto* row = new QHBoxLayout;
  row->addWidget(sourceLabel);
  row->addWidget(historySourceBox_);
  row->addStretch(1);
  row->addWidget(openCommandButton_);
  ui->historyLayout->insertLayout(0, row);
  // Each call places its second widget after its first, so the three calls form a chain and have
  // to stay in this order.
  setTabOrder(ui->tabs, historySourceBox_);
  setTabOrder(historySourceBox_, ui->historyTable);
  setTabOrder(ui->historyTable, openCommandButton_);
}

// Returns the name of the last group instead of choosing it, because the groups are not loaded
// yet. The name is empty when there are no settings or none was remembered.
std::string CampusWindow::restoreRemembered() {
  QSettings* settings = setup_.settings;
  recordPath_ = setup_.defaultRecordPath;
  if (!settings) return {};
  const std::string remembered = settings->value(QStringLiteral("record/path"), fromUtf8(recordPath_))
                                    .toString()
                                    .toStdString();
  // With nothing remembered, value() has already answered with the default. A path that was once a
  // default is passed over, so the present default stands in that case too.
  if (!isFormerDefaultRecordPath(remembered)) recordPath_ = remembered;
  ui->recordCheck->setChecked(settings->value(QStringLiteral("record/on"), true).toBool());
  if (settings->value(QStringLiteral("groups/folder")).toString() == QStringLiteral("computer"))
    ui->groupsFolderBox->setCurrentIndex(kComputersGroups);
  // A size that was never stored comes back invalid, and the window keeps the one from its form.
  const QSize size = settings->value(QStringLiteral("window/size")).toSize();
  if (size.isValid()) resize(size);
  return settings->value(QStringLiteral("groups/last")).toString().toStdString();
}

void CampusWindow::connectControls() {
  connect(ui->groupsFolderBox, &QComboBox::currentIndexChanged, this,
          &CampusWindow::groupsFolderChosen);
  // This is the selection model that setModel created in setUpViews. Another setModel on the list
  // would put a new one in its place, and this connection would no longer report anything.
  connect(ui->groupList->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &CampusWindow::groupChosen);
  connect(ui->newGroupButton, &QPushButton::clicked, this, &CampusWindow::newGroup);
  connect(ui->renameGroupButton, &QPushButton::clicked, this, &CampusWindow::renameGroup);
  connect(ui->deleteGroupButton, &QPushButton::clicked, this, &CampusWindow::deleteGroup);
  connect(ui->addDeviceButton, &QPushButton::clicked, this, &CampusWindow::addDevice);
  connect(ui->editDeviceButton, &QPushButton::clicked, this, &CampusWindow::editDevice);
  connect(ui->removeDeviceButton, &QPushButton::clicked, this, &CampusWindow::removeDevice);
  connect(ui->deviceTable, &QTableView::activated, this, &CampusWindow::editDevice);
  // One of the two radio buttons is enough, since toggled fires both when it is chosen and when it
  // is left.
  connect(ui->speakRadio, &QRadioButton::toggled, this, &CampusWindow::updateRefusals);
  connect(ui->textBox, &QPlainTextEdit::textChanged, this, &CampusWindow::updateRefusals);
  connect(ui->phoneBox, &QLineEdit::textChanged, this, &CampusWindow::updateRefusals);
  connect(ui->messageBox, &QComboBox::currentIndexChanged, this, &CampusWindow::messageChosen);
  connect(ui->sendButton, &QPushButton::clicked, this, &CampusWindow::send);
  connect(ui->checkButton, &QPushButton::clicked, this, &CampusWindow::check);
  connect(ui->repeatCheck, &QCheckBox::toggled, this, &CampusWindow::updateButtons);
  connect(ui->stopButton, &QPushButton::clicked, this, &CampusWindow::stop);
  connect(ui->sendAgainButton, &QPushButton::clicked, this, &CampusWindow::sendAgain);
  connect(ui->recordFileButton, &QPushButton::clicked, this, &CampusWindow::chooseRecordFile);
  connect(ui->failedOnlyCheck, &QCheckBox::toggled, &view_, &RunFilterModel::setFailedOnly);
  // The record is read when its tab comes to the front, so a window that never shows the History
  // does not read it.
  connect(ui->tabs, &QTabWidget::currentChanged, this, [this](int index) {
    if (ui->tabs->widget(index) == ui->historyTabPage) refreshHistory();
  });
  connect(&run_, &CampusRun::progressed, this, &CampusWindow::runProgressed);
  connect(&run_, &CampusRun::finished, this, &CampusWindow::runFinished);
  // The About box's shortcut works anywhere in the window, the menu bar being part of it.
  addAction(ui->aboutAction);
  // File > Quit (Ctrl+Q) closes the window as its title bar's close does, a run stopped first.
  addAction(ui->quitAction);
  connect(ui->quitAction, &QAction::triggered, this, &QWidget::close);
  connect(lockdownAction_, &QAction::triggered, this, &CampusWindow::startLockdown);
  connect(lockdownButton_, &QPushButton::clicked, this, &CampusWindow::startLockdown);
  connect(ui->aboutAction, &QAction::triggered, this, &CampusWindow::showAbout);
  connect(&historyWatcher_, &QFutureWatcher<HistoryRead>::finished, this, &CampusWindow::historyRead);
  connect(historySourceBox_, &QComboBox::currentIndexChanged, this, &CampusWindow::historySourceChosen);
  connect(ui->historyTable, &QTableView::activated, this, &CampusWindow::openCommand);
  connect(openCommandButton_, &QPushButton::clicked, this, &CampusWindow::openCommand);
  connect(&commandWatcher_, &QFutureWatcher<CommandRead>::finished, this, &CampusWindow::commandRead);
}

CampusWindow::~CampusWindow() {
  // The boxes outlive ui while the window's children are deleted: nothing is to reach it then.
  ui->messageBox->removeEventFilter(this);
}

// --- Groups and devices ---

void CampusWindow::groupsFolderChosen() {
  // First, because the two calls after it read from the folders it sets. The empty name lets
  // reloadGroups choose the first group.
  showGroupsFolder();
  reloadMessages();
  reloadGroups({});
}

// Whose groups are shown, where they are, and whether this user may change them: the edit buttons
// say why not rather than fail.
void CampusWindow::showGroupsFolder() {
  const bool computers = ui->groupsFolderBox->currentIndex() == kComputersGroups;
  groupsFolder_ = computers ? setup_.machineGroupsFolder : setup_.groupsFolder;
  // The saved messages belong to the groups' folder, so switching between the user's groups and
  // the computer's also switches the messages on offer.
  messagesFolder_ = fleet::messagesFolder(groupsFolder_);
  // Cleared before the new folder is asked about, or the refusal of the last one would go on
  // blocking the edit buttons.
  writeRefusal_.reset();
  if (!groupsFolder_) {
    ui->groupsFolderLabel->setText(QStringLiteral("No folder for groups"));
  } else {
    // Asked once, when the folder is shown. If the rights change later, the edit itself fails with
    // a GroupFileError, which is shown then.
    if (const auto refusal = base::folderWriteRefusal(*groupsFolder_))
      writeRefusal_ = QStringLiteral("You may not change these groups: %1.").arg(fromUtf8(*refusal));
    QString text = QStringLiteral("In %1").arg(fromUtf8(base::utf8FromPath(*groupsFolder_)));
    if (computers) text += QStringLiteral(", which the schedule service reads");
    if (writeRefusal_) text += QStringLiteral(" (read only for you)");
    ui->groupsFolderLabel->setText(text + QStringLiteral("."));
  }
  // The whole path, where the label has room for a part of it only.
  ui->groupsFolderLabel->setToolTip(ui->groupsFolderLabel->text() +
                                    (writeRefusal_ ? QStringLiteral("\n") + *writeRefusal_ : QString()));
  for (QAbstractButton* edit : {ui->newGroupButton, ui->renameGroupButton, ui->deleteGroupButton,
                                ui->addDeviceButton, ui->editDeviceButton, ui->removeDeviceButton})
    edit->setToolTip(writeRefusal_.value_or(QString()));
}

// Reads the folder again and chooses select. Where the folder could be listed, it ends in
// groupChosen, so the devices, the includes and the refusals follow from this one call.
void CampusWindow::reloadGroups(const std::string& select) {
  if (!groupsFolder_) {
    groups_.reload({});
    ui->groupProblem->setText(
        ui->groupsFolderBox->currentIndex() == kComputersGroups
            ? QStringLiteral("This computer names no folder for its groups (PROGRAMDATA is not set).")
            : QStringLiteral("There is no folder for groups: HOME (APPDATA on Windows) or "
                             "XDG_CONFIG_HOME is not set."));
    updateButtons();
    return;
  }
  try {
    groups_.reload(*groupsFolder_);
  } catch (const fleet::HostListError& error) {
    // A folder that is there but cannot be listed (no right to read it, a file in its place).
    groups_.reload({});
    // groupChosen clears the problem label, so it has to run before the error is written there.
    groupChosen();
    ui->groupProblem->setText(fromUtf8(error.what()));
    return;
  }
  // A name that is not found gives -1 and falls back to the first group. In an empty folder row
  // stays -1 and no group is chosen.
  int row = groups_.rowOf(select);
  if (row < 0 && groups_.rowCount() > 0) row = 0;
  if (row >= 0) {
    ui->groupList->setCurrentIndex(groups_.index(row));
  }
  // Called even though setCurrentIndex may have fired it already: when the same group stays
  // current no signal comes, yet its file may have changed on disk.
  groupChosen();
}

// Gives the name from kNameRole, not the text shown in the list. An empty string means that no
// group is chosen, and callers test for that.
std::string CampusWindow::chosenGroup() const {
  const QModelIndex current = ui->groupList->currentIndex();
  if (!current.isValid()) return {};
  return current.data(GroupListModel::kNameRole).toString().toStdString();
}

// Keeps two views of the chosen group. devices_ holds the lines of its own file, for editing;
// groupDevices_ adds the devices of the groups it includes, each once, for sending and checking.
// groupDevices_ is emptied before anything is read, so that a failure cannot leave the last
// group's devices ready to be sent to.
void CampusWindow::groupChosen() {
  const std::string name = chosenGroup();
  ui->groupProblem->clear();
  groupDevices_ = {};
  if (name.empty() || !groupsFolder_) {
    devices_.close();
  } else {
    try {
      // If this succeeds and the reading of the includes fails, the group's own lines can still be
      // edited while groupDevices_ stays empty, so send finds no device.
      devices_.open(fleet::groupPath(*groupsFolder_, name));
      ui->deviceTable->resizeColumnToContents(DeviceListModel::NameColumn);
      // Its own file reads: now the groups it includes.
      groupDevices_ = fleet::mergeSameDevices(fleet::readGroup(name, groupsFolder_, "group"));
    } catch (const fleet::GroupFileError& error) {
      ui->groupProblem->setText(fromUtf8(error.what()));
    } catch (const fleet::HostListError& error) {
      ui->groupProblem->setText(fromUtf8(error.what()));
    }
  }
  // Comes after the reading because showIncludes looks at the problem label to decide whether it
  // can give a total.
  showIncludes(name);
  // A saved message naming {device} is checked against the group's devices.
  updateRefusals();
}

// The groups the chosen group includes, with their numbers of devices, and how many devices that
// makes in all; nothing for a group that includes none.
void CampusWindow::showIncludes(const std::string& name) {
  const int row = groups_.rowOf(name);
  if (row < 0 || groups_.group(row).includes.empty()) {
    ui->includesLabel->clear();
    ui->includesLabel->hide();
    return;
  }
  QStringList included;
  for (const std::string& group : groups_.group(row).includes) {
    // An included group that is not in the list, or whose count is unknown, is named without a
    // number: "East" (12 devices), "West".
    const int at = groups_.rowOf(group);
    const std::optional<std::size_t> count = at < 0 ? std::nullopt : groups_.group(at).devices;
    included << (count ? QStringLiteral("\"%1\" (%2)").arg(fromUtf8(group), devicesText(*count))
                       : QStringLiteral("\"%1\"").arg(fromUtf8(group)));
  }
  QString text = QStringLiteral("Also the devices of %1").arg(included.join(QStringLiteral(", ")));
  // The total is given only when the reading went through. After a failure there are no merged
  // devices, and the label would claim none.
  if (ui->groupProblem->text().isEmpty()) {
    text += QStringLiteral(": %1 in all, each device once").arg(devicesText(groupDevices().size()));
  }
  ui->includesLabel->setText(text + QStringLiteral("."));
  ui->includesLabel->show();
}

void CampusWindow::newGroup() {
  bool ok = false;
  const QString name = QInputDialog::getText(this, QStringLiteral("New group"),
                                             QStringLiteral("Name of the new group:"),
                                             QLineEdit::Normal, {}, &ok);
  if (!ok || !groupsFolder_) return;
  try {
    // The name is passed on as typed. What makeGroup refuses comes back as a GroupFileError, and
    // the list is then left as it was.
    fleet::makeGroup(*groupsFolder_, name.toStdString());
    reloadGroups(name.toStdString());
  } catch (const fleet::GroupFileError& error) {
    showError(fromUtf8(error.what()));
  }
}

void CampusWindow::renameGroup() {
  const std::string from = chosenGroup();
  if (from.empty() || !groupsFolder_) return;
  bool ok = false;
  const QString to = QInputDialog::getText(
      this, QStringLiteral("Rename group"),
      QStringLiteral("New name of the group \"%1\":").arg(fromUtf8(from)), QLineEdit::Normal,
      fromUtf8(from), &ok);
  if (!ok || to.toStdString() == from) return;
  try {
    // The fleet:: prefix is needed: without it the name would mean this method.
    fleet::renameGroup(*groupsFolder_, from, to.toStdString());
    reloadGroups(to.toStdString());
  } catch (const fleet::GroupFileError& error) {
    showError(fromUtf8(error.what()));
  }
}

void CampusWindow::deleteGroup() {
  const std::string name = chosenGroup();
  if (name.empty() || !groupsFolder_) return;
  // The number is that of the group's own lines, without those of included groups, because only
  // its own file is deleted.
  if (!askYesNo(QStringLiteral("Delete the group \"%1\" and its list of %2?")
                    .arg(fromUtf8(name), devicesText(devices_.devices().size()))))
    return;
  try {
    fleet::deleteGroup(*groupsFolder_, name);
  } catch (const fleet::GroupFileError& error) {
    showError(fromUtf8(error.what()));
  }
  // Reached after a failure too, so the list shows what is really in the folder.
  reloadGroups({});
}

// The row counts in devices_ directly, as the table shows that model without a proxy. It is -1
// when no row is current.
int CampusWindow::chosenDeviceRow() const {
  const QModelIndex current = ui->deviceTable->currentIndex();
  return current.isValid() ? current.row() : -1;
}

// Runs edit on the group's devices; a failure is shown, and a file changed meanwhile is read again.
void CampusWindow::editGroup(const std::function<void()>& edit) {
  // A conflict is caught ahead of the other file errors so that its message can add that the
  // devices are read again. Exceptions of other kinds pass through to the caller.
  try {
    edit();
  } catch (const fleet::GroupFileConflict& error) {
    showError(fromUtf8(error.what()) + QStringLiteral("\n\nThe group's devices are read again now."));
  } catch (const fleet::GroupFileError& error) {
    showError(fromUtf8(error.what()));
  }
  // The file as it is now: the devices and the group's count.
  reloadGroups(chosenGroup());
}

void CampusWindow::addDevice() {
  if (!devices_.isOpen()) return;
  const auto device = DeviceDialog::ask(this, QStringLiteral("Add device"));
  if (!device) return;
  editGroup([&] { devices_.add(*device); });
  // editGroup has read the group again, so a row has to be chosen anew. With no rows the index is
  // invalid and none is chosen.
  ui->deviceTable->setCurrentIndex(devices_.index(devices_.rowCount() - 1, 0));
}

void CampusWindow::editDevice() {
  const int row = chosenDeviceRow();
  if (row < 0) return;
  // A device opened from the table of a group this user may not change.
  if (writeRefusal_) {
    showError(*writeRefusal_);
    return;
  }
  const auto device = DeviceDialog::ask(this, QStringLiteral("Edit device"),
                                        devices_.devices()[static_cast<std::size_t>(row)]);
  if (!device) return;
  editGroup([&] { devices_.replace(row, *device); });
  // The group was read again and may be shorter than before if its file changed meanwhile, so the
  // row is capped at the last one.
  if (devices_.rowCount() > 0)
    ui->deviceTable->setCurrentIndex(devices_.index(std::min(row, devices_.rowCount() - 1), 0));
}

void CampusWindow::removeDevice() {
  const int row = chosenDeviceRow();
  if (row < 0) return;
  const fleet::HostEntry device = devices_.devices()[static_cast<std::size_t>(row)];
  if (!askYesNo(QStringLiteral("Remove %1 from the group \"%2\"?")
                    .arg(fromUtf8(device.label()), fromUtf8(chosenGroup()))))
    return;
  editGroup([&] { devices_.remove(row); });
  // Removing the last of five devices, row 4, leaves rows 0 to 3, so row 3 is chosen. Removing one
  // from the middle keeps the same row, now the next device.
  if (devices_.rowCount() > 0)
    ui->deviceTable->setCurrentIndex(devices_.index(std::min(row, devices_.rowCount() - 1), 0));
}

// --- The command ---

void CampusWindow::reloadMessages() {
  // The choice is remembered by the message's name, not its position, so it survives messages
  // being added or removed before it.
  const QString current = ui->messageBox->currentData().toString();
  std::vector<fleet::SavedMessage> messages;
  QString problem;
  if (messagesFolder_) {
    try {
      messages = fleet::listMessages(*messagesFolder_);
    } catch (const fleet::MessageError& error) {
      problem = fromUtf8(error.what());
    }
  }
  // The first item carries an empty name, which messageChosen takes to mean the typed text.
  QList<std::pair<QString, QString>> items{{QStringLiteral("None: the text typed below"), QString()}};
  for (const fleet::SavedMessage& message : messages) {
    items.append({QStringLiteral("%1: %2").arg(fromUtf8(message.name), fromUtf8(message.firstLine)),
                  fromUtf8(message.name)});
  }
  // The items are replaced only when the folder changed: replacing them ends a choice the
  // operator is making in the open list.
  bool same = ui->messageBox->count() == items.size();
  for (int i = 0; same && i < items.size(); ++i) {
    same = ui->messageBox->itemText(i) == items[i].first &&
           ui->messageBox->itemData(i).toString() == items[i].second;
  }
  if (!same) {
    // Clearing and filling the box move its current index. Without the blocker messageChosen would
    // run for these passing choices and swap the text in the box.
    const QSignalBlocker quiet(ui->messageBox);
    ui->messageBox->clear();
    for (const auto& [shown, name] : items) ui->messageBox->addItem(shown, name);
    // A message that is gone gives -1, and the first item, the typed text, is chosen instead.
    const int at = ui->messageBox->findData(current);
    ui->messageBox->setCurrentIndex(at < 0 ? 0 : at);
  }
  ui->messageBox->setToolTip(problem.isEmpty() && messagesFolder_
                                 ? QStringLiteral("The messages in %1").arg(fromUtf8(base::utf8FromPath(*messagesFolder_)))
                                 : problem);
  // The chosen message as the file now holds it (or gone: the typed text again).
  if (!current.isEmpty()) messageChosen();
}

void CampusWindow::messageChosen() {
  const std::string name = ui->messageBox->currentData().toString().toStdString();
  if (name.empty()) {
    // The typed text is put back only when a saved message had taken its place. message_ is reset
    // before the text is set, because setPlainText fires updateRefusals, which would otherwise
    // still judge the saved message.
    if (message_) {
      message_.reset();
      ui->textBox->setReadOnly(false);
      ui->textBox->setPlainText(typedText_);
    }
    updateRefusals();
    return;
  }
  // Kept only on the way from typed text to a message. Going from one message to another must not
  // store the first one's text as if the operator had typed it.
  if (!message_) typedText_ = ui->textBox->toPlainText();
  ChosenMessage chosen{name, {}, {}};
  try {
    chosen.text = fleet::readMessage(name, messagesFolder_, "the message \"" + name + "\"");
  } catch (const fleet::MessageError& error) {
    // A message that cannot be read is still the chosen one: its text is empty and its problem
    // goes to updateRefusals, which shows it and so keeps Send off.
    chosen.problem = error.what();
  }
  // Set before the text box is changed, so that the updateRefusals fired by setPlainText already
  // judges the new message.
  message_ = chosen;
  ui->speakRadio->setChecked(true);
  ui->textBox->setReadOnly(true);
  ui->textBox->setPlainText(fromUtf8(chosen.text));
  updateRefusals();
}

bool CampusWindow::eventFilter(QObject* watched, QEvent* event) {
  // The folder is read again as the operator comes to the box, not as its own list closes and
  // gives the focus back.
  if (watched == ui->messageBox && event->type() == QEvent::FocusIn &&
      static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
    reloadMessages();
  // The event is watched, not used up: the box still gets it.
  return QWidget::eventFilter(watched, event);
}

device::Command CampusWindow::command() const {
  device::Command command;
  if (ui->speakRadio->isChecked()) {
    command.kind = device::Command::Kind::Speak;
    // For a saved message this is the text with {device}, {time} and {date} still in it. The
    // callers that send one fill them in.
    command.text = ui->textBox->toPlainText().toStdString();
  } else {
    command.kind = device::Command::Kind::Settings;
    command.phone = ui->phoneBox->text().toStdString();
    command.delay = ui->delayBox->value();
  }
  return command;
}

// Words a command for the questions. A saved message appears with its placeholders, since no
// single device's text would be true of the whole group.
QString CampusWindow::commandText(const device::Command& command,
                                  const std::optional<ChosenMessage>& message) const {
  if (command.kind == device::Command::Kind::Speak && message) {
    return QStringLiteral("Speak the saved message \"%1\" (\"%2\")")
        .arg(fromUtf8(message->name), fromUtf8(message->text));
  }
  if (command.kind == device::Command::Kind::Speak)
    return QStringLiteral("Speak \"%1\"").arg(fromUtf8(command.text));
  return QStringLiteral("Store the phone number \"%1\" and the delay %2")
      .arg(fromUtf8(command.phone))
      .arg(command.delay);
}

// Works out why the command cannot be sent and writes the reason into two labels. updateButtons
// then reads those labels to decide about Send, so they hold state as well as text, and
// updateButtons has to come after them.
void CampusWindow::updateRefusals() {
  const bool speak = ui->speakRadio->isChecked();
  ui->textBox->setEnabled(speak);
  ui->messageBox->setEnabled(speak);
  ui->phoneBox->setEnabled(!speak);
  ui->delayBox->setEnabled(!speak);
  std::optional<std::string> text;
  if (speak && message_) {
    // As pacmd's --message: each device's own text as it would go now.
    if (message_->problem) {
      text = message_->problem;
    } else if (const auto refusal =
                   fleet::messageRefusal(message_->text, groupDevices(),
                                         fleet::localClockValues(std::chrono::system_clock::now()))) {
      // The device is named when the refusal concerns that one alone, as in "for Gym: " and the
      // reason. An empty device means a refusal that names none.
      text = refusal->device.empty() ? refusal->reason
                                     : "for " + refusal->device + ": " + refusal->reason;
    }
  } else if (speak) {
    text = fleet::speakRefusal(ui->textBox->toPlainText().toStdString());
  }
  // Only the half in use is judged. A number left half typed in the disabled box does not block
  // speaking, and in the same way the text does not block storing a number.
  const auto phone = speak ? std::nullopt : numberRefusal(ui->phoneBox->text().toStdString());
  ui->textRefusal->setText(text ? fromUtf8(*text) : QString());
  ui->phoneRefusal->setText(phone ? fromUtf8(*phone) : QString());
  updateButtons();
}

// Derives the state of the controls from the run, the group and the refusals alone, without regard
// to what it was before. It can therefore be called after any change, and has to be called after a
// change to one of those.
void CampusWindow::updateButtons() {
  const bool running = run_.isRunning();
  const bool mayEdit = groupsFolder_.has_value() && !writeRefusal_;
  // This local hides the method of the same name for the rest of the function.
  const bool groupChosen = mayEdit && !chosenGroup().empty();
  ui->newGroupButton->setEnabled(mayEdit);
  ui->renameGroupButton->setEnabled(groupChosen);
  ui->deleteGroupButton->setEnabled(groupChosen);
  ui->addDeviceButton->setEnabled(mayEdit && devices_.isOpen());
  ui->editDeviceButton->setEnabled(mayEdit && devices_.rowCount() > 0);
  ui->removeDeviceButton->setEnabled(mayEdit && devices_.rowCount() > 0);
  // An empty label is what says that there is no objection.
  const bool refused = !ui->textRefusal->text().isEmpty() || !ui->phoneRefusal->text().isEmpty();
  ui->sendButton->setEnabled(!running && !groupDevices().empty() && !refused);
  ui->checkButton->setEnabled(!running && !groupDevices().empty());
  lockdownButton_->setEnabled(!running);
  lockdownAction_->setEnabled(!running);
  ui->repeatCheck->setEnabled(!running);
  ui->everyBox->setEnabled(!running && ui->repeatCheck->isChecked());
  // Stop's second press gives up the devices at work.
  ui->stopButton->setEnabled(running && !run_.givingUp());
  const bool giveUpNext = running && run_.stopping();
  ui->stopButton->setText(giveUpNext ? QStringLiteral("Give &up now") : QStringLiteral("St&op"));
  ui->stopButton->setAccessibleName(giveUpNext ? QStringLiteral("Give up now") : QStringLiteral("Stop"));
  ui->stopButton->setAccessibleDescription(
      giveUpNext ? QStringLiteral("Gives up the devices at work at once; those that had the "
                                  "request may have taken the command")
                 : QStringLiteral("Starts no further device; those at work finish"));
  // lastCommand_ is empty after a check, so the rows of a check offer nothing to send again.
  ui->sendAgainButton->setEnabled(!running && lastCommand_.has_value() &&
                                  !table_.devicesWithout(true).empty());
  ui->recordCheck->setEnabled(!running);
  ui->recordFileButton->setEnabled(!running);
}

void CampusWindow::send() {
  if (run_.isRunning()) return;
  updateRefusals();  // a saved message's {time} and {date} as they are now
  // The button's state serves as the verdict, so the conditions stand in updateButtons alone. It
  // is asked after updateRefusals because a saved message's text moves with the clock and may be
  // refused now though it was accepted before.
  if (!ui->sendButton->isEnabled()) return;
  // A copy: the question's own event loop may see the group read again.
  const fleet::MergedDevices merged = groupDevices_;
  if (merged.devices.empty()) return;
  // Taken before the question is asked, so that what is sent is what the question describes.
  device::Command chosen = command();
  const std::optional<ChosenMessage> message =
      chosen.kind == device::Command::Kind::Speak ? message_ : std::nullopt;
  // The command's text is the first device's, as pacmd records a saved message.
  if (message) {
    // messageCommands gives back a function from a device's index to its command. The list passed
    // here has one device, so 0 is its index.
    chosen.text = fleet::messageCommands(chosen, message->text, {merged.devices.front()},
                                         fleet::localClockValues(std::chrono::system_clock::now()))(0)
                      .text;
  }
  const bool repeat = ui->repeatCheck->isChecked();
  // Put together it reads, for example: Speak "Doors open" on 12 devices of the group "East" every
  // 5 minutes until Stop?
  QString question = QStringLiteral("%1 on %2 of the group \"%3\"")
                         .arg(commandText(chosen, message), devicesText(merged.devices.size()),
                              fromUtf8(chosenGroup()));
  question += repeat ? QStringLiteral(" every %1 until Stop?").arg(minutesText(ui->everyBox->value()))
                     : QStringLiteral("?");
  if (!merged.notes.empty()) {
    question += QStringLiteral("\n\nThe same device named twice gets it once:");
    for (const std::string& note : merged.notes) question += QStringLiteral("\n") + fromUtf8(note);
  }
  if (!askYesNo(question)) return;
  // Kept apart from the group chosen in the list: a later Send again goes to the devices in the
  // table, and is recorded under the group they came from even if another one is chosen by then.
  lastGroup_ = fromUtf8(chosenGroup());
  startRun(merged.devices, chosen, message,
           repeat ? std::optional<int>(ui->everyBox->value()) : std::nullopt);
}

void CampusWindow::check() {
  if (run_.isRunning() || groupDevices().empty()) return;
  CampusRun::Options options;
  options.settings = setup_.runSettings;
  options.connectors = setup_.connectors;
  run_.startCheck(groupDevices(), options);
  // The table holds no command now: nothing to send again.
  lastCommand_.reset();
  lastMessage_.reset();
  repeatNote_.clear();
  showRun();
}

void CampusWindow::sendAgain() {
  if (run_.isRunning() || !lastCommand_) return;
  // Passes references to members that startRun changes. This works because sendAgainFrom copies
  // the devices out before the table is reset, and because lastCommand_ is then only assigned to
  // itself.
  sendAgainFrom(table_, *lastCommand_, lastMessage_);
}

void CampusWindow::sendAgainFrom(const RunTableModel& table, const device::Command& command,
                                 const std::optional<ChosenMessage>& message) {
  if (run_.isRunning()) return;
  // A device whose password the record left out is never sent the mask in its place.
  const auto sendable = [](std::vector<fleet::HostEntry> devices) {
    std::erase_if(devices, passwordLeftOut);
    return devices;
  };
  // false asks for the devices that certainly did not get the command, true also for those that
  // may have it. Both lists are copies, so the table may be reset later.
  const std::vector<fleet::HostEntry> certain = sendable(table.devicesWithout(false));
  const std::vector<fleet::HostEntry> all = sendable(table.devicesWithout(true));
  // Counts the devices dropped for want of a password: ten in the table and eight sendable leave
  // two, and the note says so in whichever box follows.
  const std::size_t leftOut = table.devicesWithout(true).size() - all.size();
  const QString note =
      leftOut == 0 ? QString()
                   : QStringLiteral("\n\n%1 left out: the record holds no password for it. "
                                    "Send to it from its group.")
                         .arg(devicesText(leftOut));
  if (all.empty()) {
    showError(QStringLiteral("No device to send to again.") + note);
    return;
  }
  // Relies on all containing certain, as the counts are unsigned: seven in all with five certain
  // leave two that may have taken it.
  const std::size_t uncertain = all.size() - certain.size();
  const QString what = commandText(command, message);
  std::vector<fleet::HostEntry> chosen;
  if (uncertain == 0) {
    if (!askYesNo(QStringLiteral("%1 once more on the %2 that did not get it?")
                      .arg(what, devicesText(certain.size())) + note))
      return;
    chosen = certain;
  } else {
    QMessageBox box(QMessageBox::Question, kTitle,
                    QStringLiteral("%1 once more?\n\n%2 certainly did not get it. %3 may have "
                                   "taken it (no answer after the request had gone out): sent "
                                   "again, such a device may speak twice.")
                        .arg(what, devicesText(certain.size()), devicesText(uncertain)) + note,
                    QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);
    // When no device certainly missed the command there is no such button, and the operator can
    // choose between all and none.
    QPushButton* certainButton =
        certain.empty() ? nullptr
                        : box.addButton(QStringLiteral("Only the %1").arg(devicesText(certain.size())),
                                        QMessageBox::AcceptRole);
    QPushButton* allButton = box.addButton(
        QStringLiteral("All %1, those that may have it too").arg(all.size()), QMessageBox::ActionRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // certainButton may be null, so it is tested before it is compared. Cancel and Escape end in
    // the last branch and send nothing.
    if (certainButton && box.clickedButton() == certainButton) chosen = certain;
    else if (box.clickedButton() == allButton) chosen = all;
    else return;
  }
  // Sent once, even when the command first went out in rounds.
  if (!chosen.empty()) startRun(chosen, command, message, std::nullopt);
}

// The common way out for commands. Callers make sure that no run goes on, since start would then
// do nothing while the lines after it would still replace lastCommand_. They also set lastGroup_
// first, because it is what the record names as the group.
void CampusWindow::startRun(std::vector<fleet::HostEntry> devices, const device::Command& command,
                            const std::optional<ChosenMessage>& message,
                            std::optional<int> everyMinutes, const std::optional<std::string>& lockdown) {
  CampusRun::Options options;
  options.settings = setup_.runSettings;
  options.connectors = setup_.connectors;
  // Read once, at the start. updateButtons keeps the check box and the file button off while the
  // run goes on.
  if (ui->recordCheck->isChecked()) options.recordPath = recordPath_;
  if (message) {
    options.message = message->text;
    options.messageName = message->name;
  }
  if (!lastGroup_.isEmpty()) options.group = lastGroup_.toStdString();
  if (everyMinutes) options.every = std::chrono::minutes(*everyMinutes);
  options.lockdown = lockdown;
  options.clock = setup_.clock;
  try {
    // When the record cannot be opened, start throws before it resets the table. Returning here
    // leaves lastCommand_ as it was too, so the table and Send again still speak of the same run.
    run_.start(std::move(devices), command, options);
  } catch (const base::AppendFileError& error) {
    showError(QStringLiteral("The command record %1 cannot be written: %2\n\nNothing was sent. "
                             "Choose another record file, or send without a record.")
                  .arg(fromUtf8(recordPath_), fromUtf8(error.what())));
    return;
  }
  lastCommand_ = command;
  lastMessage_ = message;
  // Shown after the summary during the run. runFinished also takes a text here as the sign that
  // there were rounds.
  repeatNote_ = everyMinutes ? QStringLiteral(" — again every %1 until Stop").arg(minutesText(*everyMinutes))
                             : QString();
  showRun();
}

void CampusWindow::showRun() {
  ui->tabs->setCurrentWidget(ui->runTabPage);
  for (int column : {RunTableModel::NameColumn, RunTableModel::AddressColumn, RunTableModel::StateColumn})
    ui->runTable->resizeColumnToContents(column);
  runProgressed();
  updateButtons();
}

void CampusWindow::stop() {
  if (!run_.isRunning()) return;
  run_.stop();
  // Shown at once: the devices at work may bring no news for a while, and the press would seem to
  // have had no effect.
  runProgressed();
  updateButtons();
}

void CampusWindow::runProgressed() {
  QString note = repeatNote_;
  // Asked before stopping(), because a run that is being given up was stopped first and the later
  // step is the one to show.
  if (run_.givingUp()) note = QStringLiteral(" — giving up the devices at work");
  else if (run_.stopping()) note = QStringLiteral(" — stopping: no new device starts");
  ui->summaryLabel->setText(table_.summary() + note);
}

void CampusWindow::runFinished() {
  QString summary = table_.summary();
  if (const auto failure = run_.recordFailure())
    summary += QStringLiteral(" — the record lost lines: %1").arg(fromUtf8(*failure));
  // Copied and cleared before the boxes below open, so that the flag cannot be taken for that of a
  // later run.
  const bool lockdownEnded = lockdownRounds_;
  lockdownRounds_ = false;
  ui->summaryLabel->setText(summary + (repeatNote_.isEmpty() ? QString()
                                                             : QStringLiteral(" — stopped: no more rounds")));
  updateButtons();
  // The run may have added lines to the record, and a History that is already in front gets no tab
  // change to make it read again.
  if (ui->tabs->currentWidget() == ui->historyTabPage) refreshHistory();
  if (closeAfterRun_) {
    QMessageBox box(QMessageBox::Information, kTitle,
                    QStringLiteral("Stopped. %1.").arg(summary), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    if (lockdownEnded && lockdown_ && lockdown_->holdsBells()) {
      // The window goes, the hold stays, as when pacmd dies holding the bells.
      lockdown_->record("bells left held", {}, "the window was closed during the lockdown");
      box.setText(box.text() + QStringLiteral("\n\nThe bells stay held: Release in the Bells "
                                              "tab, or pacmd schedule release, ends the hold."));
    }
    box.exec();
    // No run goes on now, so closeEvent accepts this time. The return skips the lockdown's
    // questions, which would start from a window that is going away.
    close();
    return;
  }
  // Last, because the all-clear may start a new run from within this call, and the display of the
  // old one has to be finished by then.
  if (lockdownEnded) endLockdown();
}

// --- The lockdown ---

QStringList CampusWindow::messageNames() const {
  QStringList names;
  if (!messagesFolder_) return names;
  try {
    for (const fleet::SavedMessage& message : fleet::listMessages(*messagesFolder_))
      names << fromUtf8(message.name);
  } catch (const fleet::MessageError&) {
    // The dialog then offers none, and says so.
  }
  return names;
}

QStringList CampusWindow::groupNames() const {
  QStringList names;
  // Taken from the list already loaded, while messageNames reads its folder anew.
  for (int row = 0; row < groups_.rowCount(); ++row)
    names << groups_.index(row).data(GroupListModel::kNameRole).toString();
  return names;
}

// The lockdown's message, read now, and the group's devices; or why they cannot be sent.
std::optional<QString> CampusWindow::readLockdown(const QString& messageName, const QString& group,
                                                  ChosenMessage& message,
                                                  std::vector<fleet::HostEntry>& devices) const {
  const std::string name = messageName.toStdString();
  try {
    // Fills both output parameters as it goes. After a failure message may be set while devices is
    // not, so callers use them only when no problem comes back.
    message = ChosenMessage{name, fleet::readMessage(name, messagesFolder_, "the message \"" + name + "\""), {}};
    devices = fleet::mergeSameDevices(fleet::readGroup(group.toStdString(), groupsFolder_, "group")).devices;
  } catch (const fleet::MessageError& error) {
    return fromUtf8(error.what());
  } catch (const fleet::HostListError& error) {
    return fromUtf8(error.what());
  }
  // Also what lets the callers use devices.front() without a test of their own.
  if (devices.empty()) return QStringLiteral("The group \"%1\" has no devices.").arg(group);
  if (const auto refusal = fleet::messageRefusal(message.text, devices,
                                                 fleet::localClockValues(std::chrono::system_clock::now()))) {
    return fromUtf8(refusal->device.empty() ? refusal->reason : "for " + refusal->device + ": " + refusal->reason);
  }
  return std::nullopt;
}

// The message chosen, to the group at once and every N minutes until Stop, with every schedule on
// this computer held meanwhile.
void CampusWindow::startLockdown() {
  if (run_.isRunning()) {
    showError(QStringLiteral("A command is under way: stop it before starting a lockdown."));
    return;
  }
  const auto choice = LockdownDialog::ask(this, messageNames(), groupNames(), fromUtf8(chosenGroup()));
  if (!choice) return;
  ChosenMessage message;
  std::vector<fleet::HostEntry> devices;
  // All that can refuse the message or the group is asked before the bells are touched, so a
  // lockdown that cannot start leaves them ringing as before.
  if (const auto problem = readLockdown(choice->message, choice->group, message, devices)) {
    showError(QStringLiteral("The lockdown cannot start: %1").arg(*problem));
    return;
  }
  // Given the same record file as the sends, and none when recording is off, so the lockdown's own
  // lines and those of its commands end up together.
  lockdown_ = std::make_unique<LockdownRun>(
      choice->group.toStdString(), message.name, setup_.bells.holdPath,
      ui->recordCheck->isChecked() ? std::optional<std::string>(recordPath_) : std::nullopt);
  const auto wall = setup_.clock ? setup_.clock->wallNow() : std::chrono::system_clock::now();
  // The hold comes before the first announcement, so that the schedules are already silent when it
  // goes out.
  if (const auto failure = lockdown_->holdBells(std::chrono::floor<std::chrono::seconds>(wall))) {
    // The announcement matters more than the bells: the operator decides.
    if (!askYesNo(QStringLiteral("The bells cannot be held: %1\n\nStart the lockdown without "
                                 "holding them?").arg(fromUtf8(*failure)))) {
      lockdown_->record("lockdown not started");
      lockdown_.reset();
      return;
    }
  }
  // Shows the new hold now instead of at the panel's next timed reading.
  if (bells_) bells_->refresh();
  device::Command command;
  command.kind = device::Command::Kind::Speak;
  command.text = fleet::messageCommands(command, message.text, {devices.front()},
                                        fleet::localClockValues(std::chrono::system_clock::now()))(0)
                     .text;
  lastGroup_ = choice->group;
  startRun(devices, command, message, choice->everyMinutes, lockdown_->id());
  // startRun returns nothing, so a run going on is the sign of success. If there is none, the hold
  // set a moment ago is taken back. The object is dropped as well, so that no later run can be
  // taken for this lockdown's.
  if (!run_.isRunning()) {  // the record could not be opened: nothing went out
    if (lockdown_->holdsBells()) lockdown_->releaseBells();
    lockdown_.reset();
    if (bells_) bells_->refresh();
    return;
  }
  // Setting this after the start is early enough even for a run that ends at once: its finished
  // signal is delivered by the event loop, which has not run since.
  lockdownRounds_ = true;
  // Replaces the note that startRun has just set, so it must stay after that call. runProgressed
  // then puts it on the label.
  repeatNote_ = QStringLiteral(" — lockdown: again every %1 until Stop%2")
                    .arg(minutesText(choice->everyMinutes),
                         lockdown_->holdsBells() ? QStringLiteral("; the bells are held") : QString());
  runProgressed();
}

// The lockdown's rounds have stopped: the two questions, each answer recorded.
void CampusWindow::endLockdown() {
  if (!lockdown_) return;
  // Taken out of the member first. The boxes below run event loops, and a second call made from
  // one of them finds lockdown_ empty and returns.
  std::unique_ptr<LockdownRun> lockdown = std::move(lockdown_);
  // Both questions are asked before either answer is acted on. Then the bells are released or
  // left, and the all-clear goes last.
  const std::optional<QString> allClear = askAllClear(this, messageNames());
  bool release = false;
  if (lockdown->holdsBells()) {
    QMessageBox box(QMessageBox::Question, kTitle,
                    QStringLiteral("Release the bells? Every schedule on this computer sends its "
                                   "events again from its next one. No keeps them held until "
                                   "Release in the Bells tab (or pacmd schedule release)."),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    release = box.exec() == QMessageBox::Yes;
  }
  if (!allClear) lockdown->record("all-clear not sent");
  if (lockdown->holdsBells()) {
    if (release) {
      // A failed release is shown but does not stop the all-clear. The hold can be lifted later in
      // the Bells tab.
      if (const auto failure = lockdown->releaseBells())
        showError(QStringLiteral("The bells are not released: %1").arg(fromUtf8(*failure)));
    } else {
      lockdown->record("bells left held");
    }
  }
  if (bells_) bells_->refresh();
  if (!allClear) return;
  ChosenMessage message;
  std::vector<fleet::HostEntry> devices;
  const QString group = fromUtf8(lockdown->group());
  // The message and the group are read at this moment, as their files may have changed while the
  // lockdown lasted. A failure is recorded with its reason, so the record tells it from an
  // all-clear the operator declined.
  if (const auto problem = readLockdown(*allClear, group, message, devices)) {
    lockdown->record("all-clear not sent", allClear->toStdString(), problem->toStdString());
    showError(QStringLiteral("The all-clear cannot be sent: %1").arg(*problem));
    return;
  }
  lockdown->record("all-clear sent", message.name);
  device::Command command;
  command.kind = device::Command::Kind::Speak;
  command.text = fleet::messageCommands(command, message.text, {devices.front()},
                                        fleet::localClockValues(std::chrono::system_clock::now()))(0)
                     .text;
  lastGroup_ = group;
  // Goes out once, under the lockdown's id. lockdownRounds_ was cleared by runFinished, so the end
  // of this run does not bring the questions again.
  startRun(devices, command, message, std::nullopt, lockdown->id());
}

// --- The record ---

void CampusWindow::showRecordPath() {
  ui->recordLabel->setText(fromUtf8(recordPath_));
  ui->recordLabel->setToolTip(fromUtf8(recordPath_));
}

void CampusWindow::chooseRecordFile() {
  // A save dialog, so that a file that does not exist yet can be named. It does not ask about
  // overwriting because the record is added to, not replaced. Nothing is opened here: a file that
  // cannot be written shows itself at the next send.
  const QString chosen = QFileDialog::getSaveFileName(
      this, QStringLiteral("Command record"), fromUtf8(recordPath_),
      QStringLiteral("Command records (*.jsonl);;All files (*)"), nullptr,
      QFileDialog::DontConfirmOverwrite);
  if (chosen.isEmpty()) return;
  recordPath_ = chosen.toStdString();
  showRecordPath();
}

std::string CampusWindow::historyPath() const {
  switch (historySource_) {
    case kServiceRecord:
      // Falls back to the window's own record, so there is a path to read even without a service.
      return setup_.serviceRecordPath ? base::utf8FromPath(*setup_.serviceRecordPath) : recordPath_;
    case kRecordFile: return historyFile_;
    default: return recordPath_;
  }
}

void CampusWindow::historySourceChosen(int index) {
  if (index == kRecordFile) {
    const QString chosen = QFileDialog::getOpenFileName(
        this, QStringLiteral("Command record to read"),
        fromUtf8(historyFile_.empty() ? recordPath_ : historyFile_),
        QStringLiteral("Command records (*.jsonl *.log);;All files (*)"));
    // The box already shows "A file…" by now. It goes back to the source still in use, with
    // signals blocked so that this does not call the slot again.
    if (chosen.isEmpty()) {
      const QSignalBlocker quiet(historySourceBox_);
      historySourceBox_->setCurrentIndex(historySource_);
      return;
    }
    historyFile_ = chosen.toStdString();
    historySourceBox_->setItemData(kRecordFile, chosen, Qt::ToolTipRole);
  }
  // Set only once a file has been chosen, so a cancelled dialog leaves the source as it was.
  historySource_ = index;
  refreshHistory();
}

void CampusWindow::refreshHistory() {
  // Calls made while a file is being read are folded into one more reading, which historyRead
  // starts with the path valid by then.
  if (historyWatcher_.isRunning()) {
    historyAgain_ = true;
    return;
  }
  const std::string path = historyPath();
  ui->historyLabel->setText(QStringLiteral("Reading %1 …").arg(fromUtf8(path)));
  // Captures the path alone and not the window, so the reading may outlast it. The path travels
  // back with the result, and the label names the file that was really read even if the source has
  // changed since.
  historyWatcher_.setFuture(QtConcurrent::run([path] {
    HistoryRead read{path, {}, {}};
    try {
      read.entries = fleet::readHistory(base::pathFromUtf8(path), kHistoryShown);
    } catch (const fleet::HistoryError& error) {
      read.problem = error.what();
    } catch (const std::exception& error) {  // out of memory, say: the window goes on
      read.problem = "cannot read " + path + ": " + error.what();
    }
    return read;
  }));
}

void CampusWindow::historyRead() {
  // The source may have changed during the reading, so this result is dropped unseen. The flag is
  // cleared first, or the next one would be dropped too.
  if (historyAgain_) {
    historyAgain_ = false;
    refreshHistory();
    return;
  }
  HistoryRead read = historyWatcher_.result();
  if (read.problem) {
    // Emptied, so that commands of another file do not stay under the message about this one.
    history_.setEntries({});
    ui->historyLabel->setText(fromUtf8(*read.problem));
    return;
  }
  history_.setEntries(std::move(read.entries));
  ui->historyLabel->setText(history_.rowCount() == 0
                                ? QStringLiteral("No commands in %1 yet.").arg(fromUtf8(read.path))
                                : QStringLiteral("The latest commands of %1.").arg(fromUtf8(read.path)));
}

// Opens the History's chosen command: its devices' lines are read off the window's thread, then
// shown in the Run table's form.
void CampusWindow::openCommand() {
  const QModelIndex current = ui->historyTable->currentIndex();
  // A second opening during a reading is ignored, not kept for later as refreshHistory does, so
  // that at most one dialog follows.
  if (!current.isValid() || commandWatcher_.isRunning()) return;
  // The row is used as an index into the entries directly. That holds as long as the table shows
  // history_ without sorting or filtering in between.
  const fleet::HistoryEntry& entry = history_.entries().at(static_cast<std::size_t>(current.row()));
  if (entry.id.empty()) {
    showError(QStringLiteral("This command was recorded before commands had ids: its devices "
                             "cannot be told apart from those of other commands."));
    return;
  }
  const auto cell = [&](int column) { return history_.index(current.row(), column).data().toString(); };
  QString about = QStringLiteral("%1, to %2; started %3 by %4.")
                      .arg(cell(HistoryModel::CommandColumn), cell(HistoryModel::WhereColumn),
                           cell(HistoryModel::StartedColumn), cell(HistoryModel::UserColumn));
  if (entry.round) about += QStringLiteral(" Round %1.").arg(*entry.round);
  ui->historyLabel->setText(QStringLiteral("Reading the command %1 …").arg(fromUtf8(entry.id)));
  // The worker gets copies of all it needs and fills them in place, hence mutable. entry is a
  // reference into history_, which may be given new entries while the worker reads.
  commandWatcher_.setFuture(QtConcurrent::run(
      [read = CommandRead{historyPath(), entry.id, entry.round, about, {}, {}}]() mutable {
        try {
          fleet::HistoryQuery query;
          query.id = read.id;
          // No limit, since a command sent in rounds has an entry for each round, and the one
          // wanted may be far back.
          query.limit = std::numeric_limits<std::size_t>::max();
          fleet::History found = fleet::readHistory(base::pathFromUtf8(read.path), query);
          for (fleet::HistoryEntry& round : found.entries) {
            // Two empty optionals compare equal, so a command that was sent once is matched by
            // having no round on either side.
            if (round.round == read.round) read.entry = std::move(round);
          }
          // The list shows the record as it was when it was read, and the file may have changed
          // since then.
          if (!read.entry) read.problem = "the command " + read.id + " is no longer in " + read.path;
        } catch (const fleet::HistoryError& error) {
          read.problem = error.what();
        } catch (const std::exception& error) {  // out of memory, say: the window goes on
          read.problem = "cannot read " + read.path + ": " + error.what();
        }
        return read;
      }));
}

void CampusWindow::commandRead() {
  CommandRead read = commandWatcher_.result();
  // Takes the place of "Reading the command …", whether or not the reading succeeded.
  ui->historyLabel->setText(QStringLiteral("The latest commands of %1.").arg(fromUtf8(read.path)));
  if (read.problem) {
    showError(fromUtf8(*read.problem));
    return;
  }
  // The worker sets either a problem or an entry, so without a problem there is an entry to move
  // from.
  const RecordedCommand recorded = recordedCommand(std::move(*read.entry));
  HistoryDialog dialog(recorded, read.about, this);
  if (dialog.exec() != HistoryDialog::kSendAgain) return;
  // The dialog is still in scope here, so its table stays valid while the devices are picked from
  // it.
  sendAgainRecorded(dialog.table(), recorded);
}

// The same command once more, to the devices of a recorded one that did not take it: a saved
// message as its file holds it now (its {device}, {time} and {date} filled in as for any send),
// into the group it went to.
void CampusWindow::sendAgainRecorded(const RunTableModel& table, const RecordedCommand& recorded) {
  if (run_.isRunning()) {
    showError(QStringLiteral("A command is under way: send again once it has ended."));
    return;
  }
  std::optional<ChosenMessage> message;
  if (!recorded.entry.messageName.empty()) {
    const std::string& name = recorded.entry.messageName;
    try {
      message = ChosenMessage{name, fleet::readMessage(name, messagesFolder_, "the message \"" + name + "\""), {}};
    } catch (const fleet::MessageError& error) {
      showError(QStringLiteral("The saved message cannot be sent again: %1").arg(fromUtf8(error.what())));
      return;
    }
  }
  lastGroup_ = fromUtf8(recorded.entry.group);
  // The recorded command supplies the kind and the values. When there is a saved message, startRun
  // hands its text to the run, which then words each device's own.
  sendAgainFrom(table, recorded.command, message);
}

// --- Dialogs and closing ---

void CampusWindow::showAbout() {
  // As pacmd --version says it.
  QMessageBox box(QMessageBox::Information, QStringLiteral("About PA Campus"),
                  QStringLiteral("PA Campus\n\npacampus %1\nLicence: %2")
                      .arg(QString::fromLatin1(kVersion), QString::fromLatin1(kLicence)),
                  QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

// No is both the default and what Escape gives, so a stray key or a closed box starts and deletes
// nothing. Plain text, since names and messages from files go into the question.
bool CampusWindow::askYesNo(const QString& text) {
  QMessageBox box(QMessageBox::Question, kTitle, text, QMessageBox::Yes | QMessageBox::No, this);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void CampusWindow::showError(const QString& text) {
  QMessageBox box(QMessageBox::Warning, kTitle, text, QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

// Stores what restoreRemembered reads, under the same keys. It runs only when a close is accepted.
void CampusWindow::remember() {
  QSettings* settings = setup_.settings;
  if (!settings) return;
  settings->setValue(QStringLiteral("window/size"), size());
  settings->setValue(QStringLiteral("groups/last"), fromUtf8(chosenGroup()));
  // Kept as a word and not as the item's number, and restoreRemembered compares it with
  // "computer". Another word, or none, leaves the first item chosen.
  settings->setValue(QStringLiteral("groups/folder"),
                     ui->groupsFolderBox->currentIndex() == kComputersGroups
                         ? QStringLiteral("computer")
                         : QStringLiteral("mine"));
  // The default is not remembered, so that the window follows it wherever it moves.
  if (recordPath_ == setup_.defaultRecordPath) {
    settings->remove(QStringLiteral("record/path"));
  } else {
    settings->setValue(QStringLiteral("record/path"), fromUtf8(recordPath_));
  }
  settings->setValue(QStringLiteral("record/on"), ui->recordCheck->isChecked());
  // Written out now, since the window is about to go.
  settings->sync();
}

// During a run a close is refused and becomes a question. askedToClose_ is set while that question
// is open, closeAfterRun_ once the operator has agreed. When the run ends, runFinished calls close
// again, and with no run going on the last two statements are reached.
void CampusWindow::closeEvent(QCloseEvent* event) {
  if (run_.isRunning()) {
    event->ignore();
    // The question runs an event loop, so another close can arrive while it is open. It is dropped
    // instead of opening a second question.
    if (askedToClose_) return;
    if (closeAfterRun_) {
      // Closed again while the devices at work finish: they are given up at once.
      if (!run_.givingUp()) stop();
      return;
    }
    askedToClose_ = true;
    const bool stopAndClose = askYesNo(
        QStringLiteral("A %1 is under way: %2. It goes on to further devices while this "
                       "question is open.\n\nStop it and close? No new device starts then; those at "
                       "work finish first (closing again gives them up at once), and the window "
                       "then says what became of each.")
            .arg(table_.kind() == RunKind::Check ? QStringLiteral("check") : QStringLiteral("command"),
                 table_.summary()));
    askedToClose_ = false;
    // The run may have ended while the question was open. runFinished has then already been called
    // without closeAfterRun_ and would not close the window, so it is closed here.
    if (!stopAndClose || !run_.isRunning()) {
      if (stopAndClose) close();
      return;
    }
    // From here on runFinished does the closing, after it has said what became of the devices.
    closeAfterRun_ = true;
    stop();
    return;
  }
  // Only a close that goes through is remembered, so a refused one changes no settings.
  remember();
  event->accept();
}

}  // namespace pa::campus
