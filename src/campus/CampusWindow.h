#pragma once

#include <QFutureWatcher>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "campus/BellsPanel.h"
#include "campus/CampusRun.h"
#include "campus/DeviceListModel.h"
#include "campus/GroupListModel.h"
#include "campus/HistoryModel.h"
#include "campus/LockdownRun.h"
#include "campus/RecordedCommand.h"
#include "campus/RunFilterModel.h"
#include "campus/RunTableModel.h"
#include "device/Command.h"
#include "fleet/devices/SameDevice.h"
#include "fleet/record/CommandHistory.h"
#include "fleet/run/FleetRun.h"
#include "fleet/run/Clock.h"

class QAction;
class QCloseEvent;
class QComboBox;
class QPushButton;
class QSettings;

namespace Ui {
class CampusWindow;
}

namespace pa::campus {

// What the window is given by its program (or a test): where the groups are, where the command
// record goes unless the operator chose another file, where the window remembers things, and how
// its runs go.
struct CampusSetup {
  std::optional<std::filesystem::path> groupsFolder;  // nothing: no groups (no home folder)
  // This computer's groups, which the schedule service reads; the window offers both.
  std::optional<std::filesystem::path> machineGroupsFolder;
  std::string defaultRecordPath;                      // UTF-8
  // The record the schedule service writes (fleet::serviceRecordPath), which the History may
  // read; nothing where there is no such service.
  std::optional<std::filesystem::path> serviceRecordPath;
  QSettings* settings = nullptr;                      // nothing remembered without one
  // How each run reaches the devices (its stop and connector are the run's own).
  fleet::RunSettings runSettings;
  // The Bells panel's schedules and the machine's hold.
  BellsSetup bells;
  // Makes each run's own connector; empty: fleet::sharedConnector.
  std::function<std::shared_ptr<net::Connector>()> connectors;
  // What repeated commands' rounds are timed by; empty: the system's clock.
  std::shared_ptr<fleet::Clock> clock;
};

// The operators' window for groups of devices, "PA Campus": the groups of the groups folder (the
// user's own, or this computer's, which the schedule service reads: a choice above the list, the
// folder named under it, its edits refused with the reason where the user may not change it) and
// the chosen group's devices, edited in place; a command (a text to speak, a saved message of the
// messages folder beside the groups, or a phone number and delay to store) sent to every device
// of the group after a confirmation, once or every so many minutes until Stop; a check of the
// group that sends nothing; the run as a live table with its summary, a failed-only view, Stop
// and "Send again to the failed"; the command record and its History (any record, a command of it
// opened with its devices and sent again to those that missed it); the Bells, the schedules this
// computer runs and the hold of them all; and a lockdown, rounds until Stop with the bells held.
class CampusWindow : public QWidget {
  Q_OBJECT

 public:
  explicit CampusWindow(CampusSetup setup, QWidget* parent = nullptr);
  ~CampusWindow() override;

  CampusWindow(const CampusWindow&) = delete;
  CampusWindow& operator=(const CampusWindow&) = delete;

  bool isRunning() const { return run_.isRunning(); }
  // Opens the lockdown's dialog (File > Start a lockdown…; pacampus --lockdown).
  void startLockdown();
  // The record's file as chosen (UTF-8).
  const std::string& recordPath() const { return recordPath_; }
  const RunTableModel& runTable() const { return table_; }

 protected:
  // Closing during a run asks first; then no new device starts, and once those at work have
  // ended the window says what became of each and closes. Closing once more meanwhile gives
  // those at work up at once.
  void closeEvent(QCloseEvent* event) override;

 private:
  // A saved message as chosen: its name, its text, or why it cannot be read.
  struct ChosenMessage {
    std::string name;
    std::string text;
    std::optional<std::string> problem;
  };

  // The constructor's parts: the tables and the layout; what was remembered (it returns the
  // group chosen last); every control's signal.
  void setUpViews();
  void setUpHistoryControls();
  std::string restoreRemembered();
  void connectControls();

  void groupsFolderChosen();
  void showGroupsFolder();
  void reloadGroups(const std::string& select);
  void groupChosen();
  std::string chosenGroup() const;
  void newGroup();
  void renameGroup();
  void deleteGroup();
  void addDevice();
  void editDevice();
  void removeDevice();
  int chosenDeviceRow() const;
  void editGroup(const std::function<void()>& edit);

  void reloadMessages();
  void messageChosen();
  bool eventFilter(QObject* watched, QEvent* event) override;

  device::Command command() const;
  QString commandText(const device::Command& command, const std::optional<ChosenMessage>& message) const;
  const std::vector<fleet::HostEntry>& groupDevices() const { return groupDevices_.devices; }
  void showIncludes(const std::string& name);
  void updateRefusals();
  void updateButtons();
  void send();
  void sendAgain();
  // "Send again to the failed" of table, whose command was command (and message): the devices
  // that certainly did not take it, and on the operator's word those that may have.
  void sendAgainFrom(const RunTableModel& table, const device::Command& command,
                     const std::optional<ChosenMessage>& message);
  void check();
  // everyMinutes: rounds this far apart until Stop; lockdown: the lockdown the command belongs to.
  void startRun(std::vector<fleet::HostEntry> devices, const device::Command& command,
                const std::optional<ChosenMessage>& message, std::optional<int> everyMinutes,
                const std::optional<std::string>& lockdown = std::nullopt);
  QStringList messageNames() const;
  QStringList groupNames() const;
  std::optional<QString> readLockdown(const QString& messageName, const QString& group,
                                      ChosenMessage& message, std::vector<fleet::HostEntry>& devices) const;
  void endLockdown();
  void showRun();
  void stop();
  void runProgressed();
  void runFinished();
  void chooseRecordFile();
  void showRecordPath();
  void refreshHistory();
  void historyRead();
  // The record the History reads: this window's, the service's, or a file chosen.
  std::string historyPath() const;
  void historySourceChosen(int index);
  void openCommand();
  void commandRead();
  void sendAgainRecorded(const RunTableModel& table, const RecordedCommand& recorded);

  void showAbout();
  bool askYesNo(const QString& text);
  void showError(const QString& text);
  void remember();

  std::unique_ptr<Ui::CampusWindow> ui;
  CampusSetup setup_;
  std::string recordPath_;
  // The groups shown: the user's or this computer's, as chosen; the messages beside them; why
  // they may not be changed here, when they may not.
  std::optional<std::filesystem::path> groupsFolder_;
  std::optional<QString> writeRefusal_;
  std::optional<std::filesystem::path> messagesFolder_;
  // The saved message chosen, and the text typed before it was chosen.
  std::optional<ChosenMessage> message_;
  QString typedText_;
  GroupListModel groups_;
  DeviceListModel devices_;
  // The chosen group's devices with those of the groups it includes, each device once, and the
  // notes of those named twice: what Send and Check go to.
  fleet::MergedDevices groupDevices_;
  RunTableModel table_;
  RunFilterModel view_;
  HistoryModel history_;
  CampusRun run_;
  // The command of the run in the table (and its saved message), and its group: what "Send
  // again" sends.
  std::optional<device::Command> lastCommand_;
  std::optional<ChosenMessage> lastMessage_;
  // How the rounds of the run go, for its summary ("" when sent once).
  QString repeatNote_;
  QString lastGroup_;
  // The record's recent commands, read off the window's thread (the record may be megabytes): the
  // entries, or why they could not be read; and whether to read again once this reading is done.
  struct HistoryRead {
    std::string path;
    std::vector<fleet::HistoryEntry> entries;
    std::optional<std::string> problem;
  };
  QFutureWatcher<HistoryRead> historyWatcher_;
  bool historyAgain_ = false;
  // Which record the History reads (its choice's index), and the file chosen for "A file…".
  QComboBox* historySourceBox_ = nullptr;
  QPushButton* openCommandButton_ = nullptr;
  int historySource_ = 0;
  std::string historyFile_;
  BellsPanel* bells_ = nullptr;
  QAction* lockdownAction_ = nullptr;
  QPushButton* lockdownButton_ = nullptr;
  // The lockdown under way, and whether the run in the table is its rounds.
  std::unique_ptr<LockdownRun> lockdown_;
  bool lockdownRounds_ = false;
  // A command of the History being opened: its devices' lines, read off the window's thread.
  struct CommandRead {
    std::string path;
    std::string id;
    std::optional<std::int64_t> round;
    QString about;
    std::optional<fleet::HistoryEntry> entry;
    std::optional<std::string> problem;
  };
  QFutureWatcher<CommandRead> commandWatcher_;
  bool closeAfterRun_ = false;
  bool askedToClose_ = false;
};

}  // namespace pa::campus
