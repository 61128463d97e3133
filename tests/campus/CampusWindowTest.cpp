// The window PA Campus as an operator drives it: a group of simulated devices on loopback, Send
// and its confirmation, the live table and the record, Send again to the failed, Stop by closing,
// the refusals beside the boxes, groups edited from the window, what it remembers, and a name for
// every control.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QKeySequence>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <QPushButton>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "DialogAnswerer.h"
#include "Version.h"
#include "QuickClock.h"
#include "QtPrinters.h"
#include "campus/CampusWindow.h"
#include "campus/BellsModel.h"
#include "campus/HistoryModel.h"
#include "base/SystemPlatform.h"
#include "schedule/MachineHold.h"
#include "campus/RunTableModel.h"
#include "support/SimulatedDevices.h"
#include "support/LoopbackOnlyConnector.h"
#include "support/Screenshot.h"
#include "support/TestPlatform.h"

namespace pa::campus {
namespace {

using namespace std::chrono_literals;
using test::clickButton;
using test::DialogAnswerer;
using test::fillDevice;
using test::typeAndAccept;

// Works a CampusWindow through its named controls while the event loop runs. open() builds the
// window from the fixture's paths and fields, so a test writes its files and settings, and sets
// clock_ or serviceRecord_, before calling it. A DialogAnswerer is created before the click that
// raises a dialog; it gives its replies in order and keeps the questions. Runs go on after the
// click, so tests wait before they compare the table, the record and what the devices heard.
// TearDown checks that nothing tried to reach beyond loopback.
template <typename T>
T* control(QWidget& window, const char* name) {
  T* found = window.findChild<T*>(QString::fromLatin1(name));
  // ASSERT needs a function that returns void, so a missing control is reported by name here and
  // the null pointer still goes back to the caller.
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// Counts what getline yields, so a last line without a newline counts too, and a file that cannot
// be opened gives 0.
std::size_t lineCount(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// The file's bytes; the file is closed again at once (an open file cannot be renamed on Windows).
std::string fileText(const std::filesystem::path& path) {
  // Binary mode keeps line endings as they are in the file, so comparisons are byte for byte on
  // Windows as well. A file that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A window over a groups folder and a record of the test's own, remembering into an ini file of
// its own.
class CampusWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder carries the test's name, so tests running side by side do not share files.
    // Removing it first clears what a run that never reached TearDown left behind.
    root_ = std::filesystem::path(::testing::TempDir()) /
            ("campus_window_" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(root_);
    // Only the user's own groups folder is made here. Tests that need the computer's folder, the
    // messages or the service's record create them, because some tests depend on their absence.
    std::filesystem::create_directories(groups());
    // The system's own store, as the program uses it (the registry on Windows, where an ini file
    // cannot be written under Wine by the static Qt), under a name of the tests' own; on Linux in
    // the tests' XDG_CONFIG_HOME (CampusWindowTestMain.cpp). One per test: the tests run side by
    // side, and one's clearing its store must not empty another's.
    settings_ = std::make_unique<QSettings>(
        QSettings::NativeFormat, QSettings::UserScope, "pacmd-tests",
        QString::fromStdString(std::string("pacampus-") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    settings_->clear();
  }
  void TearDown() override {
    // The window holds a plain pointer to the settings store, so it has to go before the store is
    // cleared and freed, and before its folders are removed.
    window_.reset();
    // The groups' addresses beyond loopback are only edited, never reached.
    EXPECT_EQ(connector_->refused(), std::vector<std::string>{});
    // The store lies outside root_, so removing the folder would not empty it.
    settings_->clear();
    settings_.reset();
    std::filesystem::remove_all(root_);
  }

  std::filesystem::path groups() const { return root_ / "groups"; }
  // This computer's groups, in a folder of the test's own.
  std::filesystem::path computerGroups() const { return root_ / "computer" / "pacmd" / "groups"; }
  // open() passes no messages folder; the window finds this one from the other paths it gets, so
  // it must stay beside groups().
  std::filesystem::path messages() const { return root_ / "messages"; }
  std::filesystem::path record() const { return root_ / "records" / "commands.jsonl"; }
  // This computer's hold of its bells, in the test's own folder.
  std::filesystem::path holdFile() const { return root_ / "computer" / "pacmd" / "hold"; }
  // Replaces a file of the same name, which lets a test change a group while the window is open.
  // Binary mode keeps each newline a single byte for the comparisons with fileText().
  void writeGroup(const std::string& name, const std::string& text) {
    std::ofstream(groups() / name, std::ios::binary) << text;
  }

  // A shortcut of the window reaches it only while it is the active window, and a window test
  // running beside this one may have been made active meanwhile.
  static void pressShortcut(CampusWindow& window, QKeyCombination keys) {
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, keys.key(), keys.keyboardModifiers());
  }

  // The silence is how long a device may leave a request unanswered. The default is far above what
  // the answering devices need; a test with a silent device passes a short one so that its run
  // ends soon.
  CampusWindow& open(std::chrono::milliseconds silence = 15s) {
    CampusSetup setup;
    setup.runSettings.http.idleTimeout = silence;
    setup.groupsFolder = groups();
    setup.machineGroupsFolder = computerGroups();
    setup.defaultRecordPath = record().string();
    // Empty unless the test set it before this call; the window is given the value as it stands
    // now.
    setup.serviceRecordPath = serviceRecord_;
    // The bells table lists the schedules in this order: row 0 is the service's, row 1 the user's.
    setup.bells.schedules = {{"The service's", computerGroups().parent_path() / "schedule.toml", computerGroups()},
                             {"Yours", root_ / "schedule.toml", groups()}};
    setup.bells.holdPath = holdFile().string();
    setup.bells.serviceGroupsFolder = computerGroups();
    setup.settings = settings_.get();
    setup.runSettings.http.connectTimeout = 2s;
    // Null unless the test chose a QuickClock. Tests with repeated rounds set one, since their
    // rounds are minutes apart.
    setup.clock = clock_;
    // Each call hands out another() instead of the shared connector, so a run that gives its
    // connector up does not spoil the next one. The captured shared_ptr keeps the source alive as
    // long as the factory.
    setup.connectors = [connector = connector_] { return connector->another(); };
    // A second open() in one test builds the new window first and then destroys the earlier one.
    // References and control pointers taken from the earlier window are invalid from here on.
    window_ = std::make_unique<CampusWindow>(std::move(setup));
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    return *window_;
  }

  // Compares the plain name under Qt::UserRole, because the displayed text carries a count, as in
  // "Floor 2 (2 devices)". If no group has the name, the selection stays as it was and nothing is
  // reported here.
  void chooseGroup(const QString& name) {
    auto* list = control<QAbstractItemView>(*window_, "groupList");
    for (int row = 0; row < list->model()->rowCount(); ++row) {
      const QModelIndex index = list->model()->index(row, 0);
      if (index.data(Qt::UserRole).toString() == name) list->setCurrentIndex(index);
    }
  }

  // Reads the model the view shows, so a filter on the table counts: with "failed only" checked,
  // 20 rows become 6. The cells are copies and stay valid when the next run replaces the rows.
  std::vector<QString> column(int column) {
    auto* table = control<QTableView>(*window_, "runTable");
    std::vector<QString> cells;
    for (int row = 0; row < table->model()->rowCount(); ++row)
      cells.push_back(table->model()->index(row, column).data().toString());
    return cells;
  }

  // Also true at once when no run was ever started, so a test has to make sure that its command
  // has begun, or compare the outcome afterwards.
  bool waitForRun() {
    return QTest::qWaitFor([this] { return !window_->isRunning(); }, 30000);
  }

  std::filesystem::path root_;
  // Declared before window_, so that even plain member destruction, which goes in reverse order,
  // would end the window first.
  std::unique_ptr<QSettings> settings_;
  std::unique_ptr<CampusWindow> window_;
  std::shared_ptr<fleet::Clock> clock_;
  std::optional<std::filesystem::path> serviceRecord_;
  // One connector for the whole test, whichever windows it opens, so that TearDown can ask a
  // single object what was refused.
  std::shared_ptr<testing::LoopbackOnlyConnector> connector_ =
      std::make_shared<testing::LoopbackOnlyConnector>();
};

TEST_F(CampusWindowTest, AGroupWhereEveryThirdFailsThenSendAgainReachesOnlyTheFailed) {
  // 20 devices; every third answers 500, every time.
  auto taking = testing::simulatedDevices(14);
  // An answer of 500 is a definite failure, unlike silence, so these devices end as "failed" and
  // the later question is a plain yes or no.
  auto failing = testing::simulatedDevices(6, {padevice::AnswerMode::Kind::Error, 500});
  std::string group = "# Building A\n";
  std::size_t t = 0, f = 0;
  for (int i = 0; i < 20; ++i) {
    // True for i = 2, 5, 8, 11, 14 and 17: six failing devices and fourteen taking ones, which
    // matches the two sets above. Other numbers here would run past the end of an address list.
    const bool fails = i % 3 == 2;
    // Names count from 1 while i counts from 0, so the first failing row, index 2, is "Room 3".
    group += "Room " + std::to_string(i + 1) + " = " +
             (fails ? failing->addresses()[f++] : taking->addresses()[t++]) + "\n";
  }
  writeGroup("Building A", group);
  CampusWindow& window = open();
  chooseGroup("Building A");
  control<QPlainTextEdit>(window, "textBox")->setPlainText("Fire drill at ten");
  auto* send = control<QAbstractButton>(window, "sendButton");
  ASSERT_TRUE(send->isEnabled());
  {
    // The block ends the answerer's life before the next question is raised, so each command has a
    // list of replies and questions of its own.
    DialogAnswerer answers({clickButton("Yes")});
    send->click();
    ASSERT_TRUE(waitForRun());
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0],
              "Speak \"Fire drill at ten\" on 20 devices of the group \"Building A\"?");
    // No is the default, so Return pressed without reading does not speak on twenty devices.
    EXPECT_EQ(answers.defaults()[0], "No");
  }
  const std::vector<QString> states = column(RunTableModel::StateColumn);
  ASSERT_EQ(states.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(states[i], i % 3 == 2 ? "failed" : "sent") << i;
  EXPECT_EQ(column(RunTableModel::NameColumn)[2], "Room 3");
  EXPECT_EQ(column(RunTableModel::DetailsColumn)[2], "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(control<QLabel>(window, "summaryLabel")->text(), "14 of 20 sent, 6 failed");
  EXPECT_EQ(lineCount(record()), 20u);
  EXPECT_TRUE(pa::test::saveScreenshot(window, "pacampus"));

  control<QCheckBox>(window, "failedOnlyCheck")->setChecked(true);
  // The filter hides the fourteen sent rows and leaves the six failed ones; the run itself is
  // unchanged.
  EXPECT_EQ(column(RunTableModel::StateColumn), std::vector<QString>(6, "failed"));

  auto* again = control<QAbstractButton>(window, "sendAgainButton");
  ASSERT_TRUE(again->isEnabled());
  {
    DialogAnswerer answers({clickButton("Yes")});
    again->click();
    ASSERT_TRUE(waitForRun());
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0],
              "Speak \"Fire drill at ten\" once more on the 6 devices that did not get it?");
  }
  // Sending again starts a new run over the failed devices alone, so the total is 6 and no longer
  // 20.
  EXPECT_EQ(control<QLabel>(window, "summaryLabel")->text(), "0 of 6 sent, 6 failed");
  // The record is appended to: 20 lines of the first command and 6 of the second.
  EXPECT_EQ(lineCount(record()), 26u);
  for (std::size_t i = 0; i < 14; ++i)
    EXPECT_EQ(taking->state(i).spoken, std::vector<std::string>{"Fire drill at ten"}) << i;

  // The History lists both commands, newest first, read off the window's thread.
  auto* tabs = control<QTabWidget>(window, "tabs");
  tabs->setCurrentIndex(1);
  auto* history = control<QTableView>(window, "historyTable");
  // Choosing the tab starts the reading, and the rows arrive later, so the count has to be waited
  // for.
  ASSERT_TRUE(QTest::qWaitFor([&] { return history->model()->rowCount() == 2; }, 5000));
  // Row 0 is the second command with its 6 devices. Row 1 is the first: 20 devices in column 3, of
  // which 14 sent in column 4.
  EXPECT_EQ(history->model()->index(0, 3).data().toInt(), 6);
  EXPECT_EQ(history->model()->index(1, 3).data().toInt(), 20);
  EXPECT_EQ(history->model()->index(1, 4).data().toInt(), 14);
}

TEST_F(CampusWindowTest, ACommandOfTheServicesRecordOpensWithItsDevicesAndIsSentAgainToThoseThatMissedIt) {
  auto devices = testing::simulatedDevices(2);
  // Has to be set before open(), which copies it into the window's setup.
  serviceRecord_ = root_ / "service" / "schedule.log";
  std::filesystem::create_directories(serviceRecord_->parent_path());
  // A bell the service rang: Hall refused it, Gym took it, and Lab failed, its password left out
  // of the record; an older command before it.
  const auto line = [](const std::string& id, const std::string& name, const std::string& address,
                       const std::string& outcome) {
    // The id's last character becomes the last digit of the start time: "c-1" starts at 09:00:01
    // and "c-2" at 09:00:02. That makes c-2 the newer command and puts it in row 0 of the history.
    return "{\"id\":\"" + id + "\",\"started\":\"2026-05-04T09:00:0" + id.back() +
           ".000Z\",\"user\":\"pacmd\",\"machine\":\"hall-pc\",\"version\":2,\"name\":\"" + name +
           "\",\"address\":\"" + address + "\",\"command\":\"speak\",\"text\":\"First bell\","
           "\"schedule\":\"/etc/pacmd/schedule.toml\",\"event\":\"First bell\",\"outcome\":\"" +
           outcome + "\",\"status\":" + (outcome == "refused" ? "503" : "null") +
           ",\"message\":\"" + (outcome == "sent" ? "Command sent" : "Command failed: busy") +
           "\",\"milliseconds\":12}\n";
  };
  // The three lines with the id "c-2" form one command with three devices, so the four lines give
  // two rows.
  std::ofstream(*serviceRecord_, std::ios::binary)
      << line("c-1", "Hall", "127.0.0.1:9", "sent")
      << line("c-2", "Hall", devices->addresses()[0], "refused")
      << line("c-2", "Gym", devices->addresses()[1], "sent")
      << line("c-2", "Lab", "admin:********@127.0.0.1:9", "failed");
  CampusWindow& window = open();
  control<QTabWidget>(window, "tabs")->setCurrentIndex(1);
  auto* history = control<QTableView>(window, "historyTable");
  // Waits for the label as well as for no rows: an empty table alone could also mean that the
  // record has not been read yet.
  ASSERT_TRUE(QTest::qWaitFor([&] { return history->model()->rowCount() == 0 &&
                                           control<QLabel>(window, "historyLabel")->text().startsWith("No commands"); },
                              5000));
  control<QComboBox>(window, "historySourceBox")->setCurrentIndex(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return history->model()->rowCount() == 2; }, 5000));
  // Hall, Gym and Lab make 3 devices, and only Gym's line says "sent".
  EXPECT_EQ(history->model()->index(0, HistoryModel::DevicesColumn).data().toInt(), 3);
  EXPECT_EQ(history->model()->index(0, HistoryModel::SentColumn).data().toInt(), 1);

  // Kept outside the reply, because the dialog and its table are gone by the time the texts are
  // compared.
  std::vector<QString> names, states, details;
  QString summary;
  // Runs while the command's dialog is open: it copies the rows and the summary first and clicks
  // last, since the click moves on to the confirmation.
  const test::Answer readAndSendAgain = [&](QWidget* dialog) {
    auto* table = dialog->findChild<QTableView*>("commandTable");
    for (int row = 0; row < table->model()->rowCount(); ++row) {
      names.push_back(table->model()->index(row, RunTableModel::NameColumn).data().toString());
      states.push_back(table->model()->index(row, RunTableModel::StateColumn).data().toString());
      details.push_back(table->model()->index(row, RunTableModel::DetailsColumn).data().toString());
    }
    summary = dialog->findChild<QLabel*>("commandSummaryLabel")->text();
    clickButton("Send again to the failed…")(dialog);
  };
  {
    // The first reply serves the command's dialog, the second the question that its button leads
    // to.
    DialogAnswerer answers({readAndSendAgain, clickButton("Yes")});
    history->setCurrentIndex(history->model()->index(0, 0));
    QTest::keyClick(history, Qt::Key_Return);
    // waitForRun() is satisfied before a run has begun, so both replies are waited for first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.allAnswered(); }, 5000));
    ASSERT_TRUE(waitForRun());
    ASSERT_EQ(answers.seen().size(), 2u);
    EXPECT_EQ(answers.seen()[0], "Command c-2");
    // Hall and Lab missed the bell, which would make two. Lab's address is recorded with its
    // password masked and cannot be used, so one device is left to send to and one is left out.
    EXPECT_EQ(answers.seen()[1],
              "Speak \"First bell\" once more on the 1 device that did not get it?\n\n1 device left "
              "out: the record holds no password for it. Send to it from its group.");
  }
  EXPECT_EQ(names, (std::vector<QString>{"Hall", "Gym", "Lab"}));
  EXPECT_EQ(states, (std::vector<QString>{"refused", "sent", "failed"}));
  EXPECT_EQ(details[0], "Command failed: busy");
  EXPECT_EQ(summary, "1 of 3 sent, 2 failed");
  // Only Hall heard it again; the window's own record has the new command.
  EXPECT_EQ(column(RunTableModel::NameColumn), std::vector<QString>{"Hall"});
  EXPECT_EQ(devices->state(0).spoken, std::vector<std::string>{"First bell"});
  EXPECT_TRUE(devices->state(1).spoken.empty());
  EXPECT_EQ(lineCount(record()), 1u);
}

TEST_F(CampusWindowTest, TheBellsListTheMachinesSchedulesAndHoldAllAndReleaseSetAndLiftTheMachinesHold) {
  // Makes the parent folder as well, which is where the service's schedule is written next.
  std::filesystem::create_directories(computerGroups());
  std::ofstream(computerGroups().parent_path() / "schedule.toml", std::ios::binary)
      << "[[event]]\nname = \"First bell\"\ntime = \"08:00\"\nhost = \"127.0.0.1:9\"\nspeak = \"Bell\"\n";
  CampusWindow& window = open();
  auto* tabs = control<QTabWidget>(window, "tabs");
  tabs->setCurrentWidget(control<QWidget>(window, "bellsPanel"));
  auto* table = control<QTableView>(window, "bellsTable");
  auto* hold = control<QLabel>(window, "bellsHoldLabel");
  // A place without a schedule file still gets its row, so there are two rows with only one file
  // present.
  ASSERT_TRUE(QTest::qWaitFor([&] { return table->model()->rowCount() == 2; }, 5000));
  // Looks the cell up afresh at each call, so the waits below see what the table holds at that
  // moment.
  const auto cell = [&](int row, int column) { return table->model()->index(row, column).data().toString(); };
  EXPECT_EQ(cell(0, BellsModel::StateColumn), "not running");
  // The start of the text is a date that depends on the day the test runs, so only the end is
  // compared.
  EXPECT_TRUE(cell(0, BellsModel::NextColumn).endsWith(" 08:00 First bell")) << cell(0, 3).toStdString();
  EXPECT_EQ(cell(1, BellsModel::StateColumn), "no such file");
  EXPECT_EQ(hold->text(), "The bells are not held.");
  // Which groups the service's bells reach is said plainly.
  EXPECT_TRUE(control<QLabel>(window, "bellsLinkLabel")->text().contains(
      QString::fromStdString("\"This computer's groups\" (" + computerGroups().string() + ")")));
  auto* release = control<QAbstractButton>(window, "releaseBellsButton");
  // Without a hold there is nothing to lift.
  EXPECT_FALSE(release->isEnabled());

  {
    DialogAnswerer answers({clickButton("Yes")});
    control<QAbstractButton>(window, "holdBellsButton")->click();
    // The new state comes from reading the bells again after the hold is written, not from the
    // click itself, so it is waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cell(0, BellsModel::StateColumn) == "held, not running"; }, 5000));
    EXPECT_EQ(answers.defaults()[0], "No");
  }
  // Read from the file with the schedule code's own function, which shows that the hold is on disk
  // for other programs and not just on display.
  const auto set = schedule::readHold(holdFile().string());
  ASSERT_TRUE(set);
  EXPECT_EQ(set->reason, "an operator in PA Campus");
  EXPECT_EQ(set->pid, base::processId());
  EXPECT_TRUE(hold->text().startsWith("The bells are held since ")) << hold->text().toStdString();
  EXPECT_TRUE(release->isEnabled());
  {
    DialogAnswerer answers({clickButton("Yes")});
    release->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold->text() == "The bells are not held."; }, 5000));
  }
  // Releasing removes the file, and no file means no hold; the row goes back to the state it had
  // before.
  EXPECT_FALSE(std::filesystem::exists(holdFile()));
  EXPECT_EQ(cell(0, BellsModel::StateColumn), "not running");
}

// The record's lines as JSON, in order.
std::vector<nlohmann::json> recordLines(const std::filesystem::path& path) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(path, std::ios::binary);
  // A line that is not JSON makes parse() throw, which fails the test that asked for it.
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

TEST_F(CampusWindowTest, ALockdownHoldsTheBellsRepeatsUntilStopAndEndsWithTheAllClearAndTheRelease) {
  auto devices = testing::simulatedDevices(2);
  writeGroup("All", "Hall = " + devices->addresses()[0] + "\nGym = " + devices->addresses()[1] + "\n");
  // A second group that must hear nothing; its address has no device behind it.
  writeGroup("Other", "Far = 127.0.0.1:9\n");
  std::filesystem::create_directories(messages());
  std::ofstream(messages() / "Lockdown", std::ios::binary) << "Lockdown in {device}. Stay in your rooms.\n";
  std::ofstream(messages() / "All clear", std::ios::binary) << "The lockdown is over.\n";
  // The rounds are three minutes apart, and the test waits ten seconds for three of them.
  clock_ = std::make_shared<test::QuickClock>();
  CampusWindow& window = open();
  // Makes "Other" the window's group, so that the dialog's preselection can be checked and
  // choosing "All" is a real change.
  chooseGroup("Other");

  QString startDefault, allClearDefault;
  // Fills the lockdown dialog as an operator would: message, group and interval. The default
  // button is noted before Start is clicked, because the click ends the dialog.
  const test::Answer chooseLockdown = [&](QWidget* dialog) {
    auto* message = dialog->findChild<QComboBox*>("lockdownMessageBox");
    message->setCurrentIndex(message->findText("Lockdown"));
    auto* group = dialog->findChild<QComboBox*>("lockdownGroupBox");
    EXPECT_EQ(group->currentText(), "Other") << "the window's group comes first";
    group->setCurrentIndex(group->findText("All"));
    dialog->findChild<QSpinBox*>("lockdownEveryBox")->setValue(3);
    for (auto* button : dialog->findChildren<QPushButton*>())
      if (button->isDefault()) startDefault = button->text();
    clickButton("Start")(dialog);
  };
  {
    DialogAnswerer answers({chooseLockdown});
    pressShortcut(window, Qt::ControlModifier | Qt::Key_L);
    // Waiting for round 3 guarantees that rounds 1 and 2 are complete, and the count of spoken
    // texts below builds on that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.runTable().round() &&
                                             window.runTable().round()->number >= 3; },
                                10000));
    EXPECT_EQ(answers.seen()[0], "Start a lockdown");
  }
  EXPECT_EQ(startDefault, "Cancel");
  EXPECT_TRUE(window.isRunning());
  // The hold is on the machine while the rounds go on, so the schedule service's bells do not ring
  // into the lockdown.
  const auto held = schedule::readHold(holdFile().string());
  ASSERT_TRUE(held);
  EXPECT_EQ(held->reason, "a lockdown");
  EXPECT_TRUE(control<QLabel>(window, "summaryLabel")->text().contains(
      " — lockdown: again every 3 minutes until Stop; the bells are held"));

  const test::Answer sendAllClear = [&](QWidget* dialog) {
    for (auto* button : dialog->findChildren<QPushButton*>())
      if (button->isDefault()) allClearDefault = button->text();
    auto* message = dialog->findChild<QComboBox*>("allClearMessageBox");
    message->setCurrentIndex(message->findText("All clear"));
    clickButton("Send the all-clear")(dialog);
  };
  {
    // Stop raises two dialogs in a fixed order, the all-clear message first and then the release
    // of the bells; the replies have to follow it.
    DialogAnswerer answers({sendAllClear, clickButton("Yes")});
    control<QAbstractButton>(window, "stopButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.allAnswered(); }, 10000));
    // The all-clear is a run of its own without rounds. An empty round() shows that the table has
    // moved on from the lockdown to it, and isRunning() that it has ended too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isRunning() && !window.runTable().round(); }, 10000));
    EXPECT_EQ(answers.seen()[0], "Send the all-clear message?");
    EXPECT_TRUE(answers.seen()[1].startsWith("Release the bells?"));
    EXPECT_EQ(answers.defaults()[1], "No");
  }
  // The default sends nothing, so Return alone does not tell people that the danger is over.
  EXPECT_EQ(allClearDefault, "Do not send");
  EXPECT_FALSE(std::filesystem::exists(holdFile()));
  ASSERT_TRUE(waitForRun());
  for (std::size_t i = 0; i < 2; ++i) {
    const std::vector<std::string> spoken = devices->state(i).spoken;
    // Rounds 1 and 2 plus the all-clear make at least three texts; the stop may have cut round 3
    // short.
    ASSERT_GE(spoken.size(), 3u) << i;
    EXPECT_EQ(spoken.back(), "The lockdown is over.");
  }
  // The saved message holds {device}, and the first device was listed as Hall.
  EXPECT_EQ(devices->state(0).spoken.front(), "Lockdown in Hall. Stay in your rooms.");

  // Every round, the all-clear and each step carry the lockdown's id; the rounds their numbers.
  const std::vector<nlohmann::json> lines = recordLines(record());
  ASSERT_FALSE(lines.empty());
  const std::string lockdown = lines.front().value("lockdown", "");
  // value() gives "" for a missing key. If the first line had no id, the comparison below would
  // also accept lines without one, so emptiness is ruled out here.
  ASSERT_FALSE(lockdown.empty());
  std::vector<std::string> steps;
  // A set, because each round writes one line per device with the same number; it is also sorted,
  // so begin() is the lowest round.
  std::set<std::int64_t> rounds;
  std::size_t allClearLines = 0;
  for (const nlohmann::json& line : lines) {
    EXPECT_EQ(line.value("lockdown", ""), lockdown) << line.dump();
    EXPECT_EQ(line.value("group", ""), "All") << line.dump();
    // Sorts each line into one of three kinds: a step, a line of the all-clear, or a line of a
    // round. Steps are picked out first, so they are counted neither as rounds nor as the
    // all-clear.
    if (line.contains("step")) steps.push_back(line["step"]);
    else if (line.value("messageName", "") == "All clear") ++allClearLines;
    else rounds.insert(line.value("round", std::int64_t{0}));
  }
  // The lines keep the order of events: the bells are released before the all-clear is noted as
  // sent.
  EXPECT_EQ(steps, (std::vector<std::string>{"bells held", "bells released", "all-clear sent"}));
  // One line for each of the two devices in the group.
  EXPECT_EQ(allClearLines, 2u);
  EXPECT_GE(rounds.size(), 3u);
  // A line without a round number would have entered the set as 0 and would now be the lowest, so
  // this also shows that none was missing.
  EXPECT_EQ(*rounds.begin(), 1);
}

TEST_F(CampusWindowTest, ADeviceThatMayHaveTakenItIsSentAgainOnlyWhenTheOperatorSaysSo) {
  auto silent = testing::simulatedDevices(1, {padevice::AnswerMode::Kind::Silent});
  auto failing = testing::simulatedDevices(1, {padevice::AnswerMode::Kind::Error, 503});
  auto taking = testing::simulatedDevices(1);
  writeGroup("Mixed", "Quiet = " + silent->addresses()[0] + "\nBroken = " +
                          failing->addresses()[0] + "\nFine = " + taking->addresses()[0] + "\n");
  // The quiet device never answers, so its place in the run ends only when this silence limit
  // passes.
  CampusWindow& window = open(300ms);
  control<QPlainTextEdit>(window, "textBox")->setPlainText("Test");
  {
    DialogAnswerer answers({clickButton("Yes")});
    control<QAbstractButton>(window, "sendButton")->click();
    ASSERT_TRUE(waitForRun());
  }
  // Silence leaves open whether the text was spoken, so that device may have taken it. A 503 is a
  // clear answer that it was not.
  EXPECT_EQ(column(RunTableModel::StateColumn),
            (std::vector<QString>{"may have taken it", "failed", "sent"}));
  // The uncertain device is one of the 2 failed, not a third group: 1 sent + 2 failed = 3.
  EXPECT_EQ(control<QLabel>(window, "summaryLabel")->text(), "1 of 3 sent, 2 failed (1 may have taken it)");
  {
    // This button leaves out the device that may have spoken already, so nobody hears the text
    // twice by accident.
    DialogAnswerer answers({clickButton("Only the 1 device")});
    control<QAbstractButton>(window, "sendAgainButton")->click();
    ASSERT_TRUE(waitForRun());
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.defaults()[0], "Cancel");
  }
  EXPECT_EQ(column(RunTableModel::NameColumn), std::vector<QString>{"Broken"});
  // Three lines of the first command and one of the second.
  EXPECT_EQ(lineCount(record()), 4u);
}

TEST_F(CampusWindowTest, AnUnconfirmedSendSendsNothing) {
  auto devices = testing::simulatedDevices(2);
  writeGroup("Two", devices->addresses()[0] + "\n" + devices->addresses()[1] + "\n");
  CampusWindow& window = open();
  control<QPlainTextEdit>(window, "textBox")->setPlainText("Hello");
  {
    DialogAnswerer answers({clickButton("No")});
    control<QAbstractButton>(window, "sendButton")->click();
    // Gives a run that was started in spite of the No time to show itself before the checks below.
    QTest::qWait(100);
    EXPECT_TRUE(answers.allAnswered());
  }
  EXPECT_FALSE(window.isRunning());
  EXPECT_EQ(window.runTable().rowCount(), 0);
  EXPECT_TRUE(devices->state(0).spoken.empty());
  // Not even an empty file is made: the record comes into being only with a command.
  EXPECT_FALSE(std::filesystem::exists(record()));
}

TEST_F(CampusWindowTest, ClosingDuringARunStopsItAndSaysWhatBecameOfEachDevice) {
  auto slow = testing::simulatedDevices(5, {}, 1000ms);
  std::string group;
  for (const std::string& address : slow->addresses()) group += address + "\n";
  writeGroup("Slow", group);
  // One device at a time, so that the others are still waiting when the window closes. (The run
  // goes on while the operator is asked, so a slow dialog lets more devices through.)
  CampusSetup oneAtATime;
  // Filled in by hand instead of through open(), which offers no way to limit the run to one
  // device at a time.
  oneAtATime.groupsFolder = groups();
  oneAtATime.defaultRecordPath = record().string();
  oneAtATime.runSettings.parallel = 1;
  oneAtATime.connectors = [connector = connector_] { return connector->another(); };
  window_ = std::make_unique<CampusWindow>(std::move(oneAtATime));
  window_->show();
  control<QPlainTextEdit>(*window_, "textBox")->setPlainText("Evacuate");
  // In order: confirm the sending, confirm stopping when the window closes, and dismiss the report
  // at the end.
  DialogAnswerer answers({clickButton("Yes"), clickButton("Yes"), clickButton("OK")});
  control<QAbstractButton>(*window_, "sendButton")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->runTable().counts().sending == 1; }, 5000));
  // The window does not close at once. The request stops the run, and the window goes once the
  // device at work has ended and the report has been answered.
  window_->close();
  EXPECT_TRUE(window_->isVisible());  // until the devices at work have ended
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->isVisible(); }, 15000));
  const RunCounts& counts = window_->runTable().counts();
  // Only bounds are possible, since the number of devices reached depends on how long the question
  // stays open. At least one was at work before the close and at least one was still waiting.
  EXPECT_GE(counts.sent, 1u);
  EXPECT_GE(counts.notSent, 1u);
  EXPECT_EQ(counts.sent + counts.notSent, 5u);
  ASSERT_EQ(answers.seen().size(), 3u);
  EXPECT_EQ(answers.seen()[2], "Stopped. " + window_->runTable().summary() + ".");
  EXPECT_EQ(answers.seen()[2],
            QStringLiteral("Stopped. %1 of 5 sent, %2 not sent.").arg(counts.sent).arg(counts.notSent));
  EXPECT_EQ(answers.defaults()[1], "No");
  // The question says that the run does not wait for its answer.
  EXPECT_TRUE(answers.seen()[1].contains("It goes on to further devices while this question is open."))
      << answers.seen()[1].toStdString();
  // Devices are taken in list order, so the ones that heard the text come first. With 2 sent,
  // devices 0 and 1 have spoken it and 2 to 4 have not.
  for (std::size_t i = 0; i < 5; ++i) {
    const auto expected = i < counts.sent ? std::vector<std::string>{"Evacuate"}
                                          : std::vector<std::string>{};
    EXPECT_EQ(slow->state(i).spoken, expected) << i;
  }
  // Devices that the stop kept from starting are recorded as well.
  EXPECT_EQ(lineCount(record()), 5u);
}

TEST_F(CampusWindowTest, StopPressedTwiceGivesUpTheDeviceAtWorkAndTheNextRunStillGoes) {
  // A device that never answers holds the only place; the other waits for it.
  auto silent = testing::simulatedDevices(1, {padevice::AnswerMode::Kind::Silent});
  auto taking = testing::simulatedDevices(1);
  writeGroup("Held", "Quiet = " + silent->addresses()[0] + "\nFine = " + taking->addresses()[0] + "\n");
  CampusSetup setup;
  setup.groupsFolder = groups();
  setup.defaultRecordPath = record().string();
  setup.runSettings.parallel = 1;
  // Longer than the 30 seconds waitForRun() allows, so the run can end in time only by being given
  // up.
  setup.runSettings.http.idleTimeout = 60s;
  setup.connectors = [connector = connector_] { return connector->another(); };
  window_ = std::make_unique<CampusWindow>(std::move(setup));
  window_->show();
  control<QPlainTextEdit>(*window_, "textBox")->setPlainText("Evacuate");
  auto* stop = control<QAbstractButton>(*window_, "stopButton");
  {
    DialogAnswerer answers({clickButton("Yes")});
    control<QAbstractButton>(*window_, "sendButton")->click();
    // The second press is about a device at work, so the run must have reached the silent one
    // before Stop is clicked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->runTable().counts().sending == 1; }, 5000));
  }
  stop->click();  // the first step: the silent device may still answer
  // The changed caption tells the operator that the next press does something else. The ampersand
  // marks the letter for Alt and is part of the text.
  EXPECT_EQ(stop->text(), "Give &up now");
  EXPECT_TRUE(stop->isEnabled());
  // Long enough to show that one press alone does not end the silent device.
  QTest::qWait(300);
  EXPECT_TRUE(window_->isRunning());
  const auto givenUpAt = std::chrono::steady_clock::now();
  stop->click();  // the second: given up at once, not after the silence limit
  ASSERT_TRUE(waitForRun());
  // Half of the 60 second limit, so even a slow computer can tell giving up from running into the
  // limit.
  EXPECT_LT(std::chrono::steady_clock::now() - givenUpAt, 30s);
  // The silent device had the request but gave no answer; the other never got its turn, so it is
  // surely without the text.
  EXPECT_EQ(column(RunTableModel::StateColumn), (std::vector<QString>{"may have taken it", "not sent"}));
  EXPECT_EQ(stop->text(), "St&op");
  EXPECT_TRUE(taking->state(0).spoken.empty());

  // The run's own connector was given up, not the window's: the next run reaches its devices.
  {
    // Only the device that is certain to have missed the text is sent to, so the silent one does
    // not hold up this run.
    DialogAnswerer answers({clickButton("Only the 1 device")});
    control<QAbstractButton>(*window_, "sendAgainButton")->click();
    ASSERT_TRUE(waitForRun());
  }
  EXPECT_EQ(taking->state(0).spoken, std::vector<std::string>{"Evacuate"});
}

TEST_F(CampusWindowTest, ASavedMessageIsSpokenWithEachDevicesNameAndRefusedAsPacmdRefusesIt) {
  auto devices = testing::simulatedDevices(2);
  writeGroup("Wing", "Hall = " + devices->addresses()[0] + "\nGym = " + devices->addresses()[1] + "\n");
  std::filesystem::create_directories(messages());
  std::ofstream(messages() / "Evacuate", std::ios::binary) << "Leave {device} by the east door\n";
  // The two bytes are the UTF-8 form of U+039A, a letter the device cannot receive; the file has
  // no newline at its end.
  std::ofstream(messages() / "Greek", std::ios::binary) << "{device} \xCE\x9A";
  CampusWindow& window = open();
  auto* box = control<QComboBox>(window, "messageBox");
  auto* text = control<QPlainTextEdit>(window, "textBox");
  auto* refusal = control<QLabel>(window, "textRefusal");
  auto* send = control<QAbstractButton>(window, "sendButton");
  // The two saved messages and, at index 0, the entry for text typed by hand.
  ASSERT_EQ(box->count(), 3);
  EXPECT_EQ(box->itemText(1), "Evacuate: Leave {device} by the east door");
  // Typed first, to show later that choosing a saved message only covers this text and does not
  // lose it.
  text->setPlainText("Typed before");

  box->setCurrentIndex(box->findData("Greek"));
  // The text is judged as the device would get it: "Hall " takes five characters, so the letter is
  // the sixth. For Gym it would be the fifth, which is why the refusal names the device it counted
  // for.
  EXPECT_EQ(refusal->text().toStdString(),
            "for Hall (" + devices->addresses()[0] +
                "): the device cannot receive U+039A \"\xCE\x9A\" (character 6)");
  EXPECT_FALSE(send->isEnabled());

  box->setCurrentIndex(box->findData("Evacuate"));
  EXPECT_EQ(text->toPlainText(), "Leave {device} by the east door");
  // The box shows the saved message with its placeholder and cannot be edited while the message is
  // chosen.
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_EQ(refusal->text(), "");
  {
    DialogAnswerer answers({clickButton("Yes")});
    send->click();
    ASSERT_TRUE(waitForRun());
    ASSERT_EQ(answers.seen().size(), 1u);
    // The question quotes the message as saved, with {device} unfilled, because each device gets a
    // different text.
    EXPECT_EQ(answers.seen()[0], "Speak the saved message \"Evacuate\" (\"Leave {device} by the east "
                                 "door\") on 2 devices of the group \"Wing\"?");
  }
  EXPECT_EQ(devices->state(0).spoken, std::vector<std::string>{"Leave Hall by the east door"});
  EXPECT_EQ(devices->state(1).spoken, std::vector<std::string>{"Leave Gym by the east door"});

  // A message deleted meanwhile is gone from the list the next time it is used.
  std::filesystem::remove(messages() / "Evacuate");
  // The box reads the folder again when the focus comes to it. The event is sent directly, so the
  // test does not depend on which window is active.
  QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
  QApplication::sendEvent(box, &focus);
  EXPECT_EQ(box->findData("Evacuate"), -1);
  // With its message gone the box falls back to the entry for typed text, and the text typed
  // earlier returns.
  EXPECT_EQ(box->currentIndex(), 0);
  EXPECT_EQ(text->toPlainText(), "Typed before");
  EXPECT_FALSE(text->isReadOnly());

  // A FIFO among the messages is listed as what it is, and chosen it says so: nothing opens it, so
  // the window never waits on it.
  const std::string pipe = (messages() / "Pipe").string();
  // Where no FIFO can be made the test ends here, so checks that apply on each system belong above
  // this line.
  if (!testing::makeFifo(pipe)) return;
  QApplication::sendEvent(box, &focus);
  ASSERT_GE(box->findData("Pipe"), 0);
  EXPECT_EQ(box->itemText(box->findData("Pipe")), "Pipe: (cannot be read: a FIFO, not a regular file)");
  box->setCurrentIndex(box->findData("Pipe"));
  EXPECT_EQ(refusal->text().toStdString(),
            "the message \"Pipe\": cannot read " + pipe + " (a FIFO, not a regular file)");
  EXPECT_FALSE(send->isEnabled());
}

// The list opened, as an operator picks from it: a click on the item, or Down and Return. The
// box takes the focus back from its list as the list closes, which must not read the folder
// again under the choice being made.
TEST_F(CampusWindowTest, AMessagePickedFromTheOpenListFillsTheText) {
  std::filesystem::create_directories(messages());
  std::ofstream(messages() / "Evacuate", std::ios::binary) << "Leave by the east door\n";
  std::ofstream(messages() / "Lockdown", std::ios::binary) << "Stay where you are\n";
  CampusWindow& window = open();
  auto* box = control<QComboBox>(window, "messageBox");
  auto* text = control<QPlainTextEdit>(window, "textBox");
  // Takes the focus with the mouse reason, so the folder has been read before the list opens.
  box->setFocus(Qt::MouseFocusReason);
  ASSERT_EQ(box->count(), 3);

  box->showPopup();
  ASSERT_TRUE(QTest::qWaitFor([box] { return box->view()->isVisible(); }, 5000));
  // From the entry for typed text at index 0, one step down is "Evacuate", the first message by
  // name.
  QTest::keyClick(box->view(), Qt::Key_Down);
  QTest::keyClick(box->view(), Qt::Key_Return);
  // The event the box gets when its list closes, sent by hand so that it comes after the choice
  // each time. Its reason is what sets it apart from an operator moving to the box.
  QFocusEvent back(QEvent::FocusIn, Qt::PopupFocusReason);
  QApplication::sendEvent(box, &back);
  EXPECT_EQ(box->currentData().toString().toStdString(), "Evacuate");
  EXPECT_EQ(text->toPlainText().toStdString(), "Leave by the east door");

  box->showPopup();
  ASSERT_TRUE(QTest::qWaitFor([box] { return box->view()->isVisible(); }, 5000));
  const QModelIndex lockdown = box->model()->index(box->findData("Lockdown"), 0);
  const QRect item = box->view()->visualRect(lockdown);
  // The rectangle is in the coordinates of the view's viewport, so the click goes to the viewport
  // and not to the view around it.
  QTest::mouseClick(box->view()->viewport(), Qt::LeftButton, {}, item.center());
  QApplication::sendEvent(box, &back);
  EXPECT_EQ(box->currentData().toString().toStdString(), "Lockdown");
  EXPECT_EQ(text->toPlainText().toStdString(), "Stay where you are");
}

TEST_F(CampusWindowTest, CheckShowsWhichDevicesAreUpWithoutSendingOrRecordingAnything) {
  auto devices = testing::simulatedDevices(2);
  writeGroup("Wing", "Hall = " + devices->addresses()[0] + "\nClosed = 127.0.0.1:1\nGym = " +
                         devices->addresses()[1] + "\n");
  CampusWindow& window = open();
  control<QPlainTextEdit>(window, "textBox")->setPlainText("Not to be spoken");
  {
    // No replies are prepared; the answerer is there only to note a question if one appears.
    DialogAnswerer none({});
    control<QAbstractButton>(window, "checkButton")->click();
    ASSERT_TRUE(waitForRun());
    EXPECT_TRUE(none.seen().empty()) << "a check sends nothing, so it asks nothing";
  }
  EXPECT_EQ(column(RunTableModel::StateColumn), (std::vector<QString>{"up", "down", "up"}));
  // Receives whether the cell held a whole number; the time itself varies and is not compared.
  bool number = false;
  column(RunTableModel::MillisecondsColumn)[0].toLongLong(&number);
  EXPECT_TRUE(number);
  // The reason comes from the connection attempt and is worded differently between systems, so it
  // only has to be there.
  EXPECT_NE(column(RunTableModel::DetailsColumn)[1], "");
  EXPECT_EQ(control<QLabel>(window, "summaryLabel")->text(), "2 of 3 up, 1 down");
  // "Down" in a check is not a command that failed, so there is nothing to send again.
  EXPECT_FALSE(control<QAbstractButton>(window, "sendAgainButton")->isEnabled());
  EXPECT_TRUE(devices->state(0).spoken.empty());
  EXPECT_FALSE(std::filesystem::exists(record()));
}

TEST_F(CampusWindowTest, ARepeatedCommandGoesEveryRoundUntilStopAndEachRoundIsRecorded) {
  auto devices = testing::simulatedDevices(2);
  writeGroup("Wing", devices->addresses()[0] + "\n" + devices->addresses()[1] + "\n");
  clock_ = std::make_shared<test::QuickClock>();
  CampusWindow& window = open();
  control<QPlainTextEdit>(window, "textBox")->setPlainText("Stay inside");
  auto* every = control<QSpinBox>(window, "everyBox");
  EXPECT_EQ(every->value(), 1) << "as pacmd's --every";
  // The interval has no meaning until the command is set to repeat.
  EXPECT_FALSE(every->isEnabled());
  control<QCheckBox>(window, "repeatCheck")->setChecked(true);
  EXPECT_TRUE(every->isEnabled());
  every->setValue(5);
  {
    DialogAnswerer answers({clickButton("Yes")});
    control<QAbstractButton>(window, "sendButton")->click();
    // Round 2 is enough to show that the command repeats; the quick clock spares the five minutes
    // between rounds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.runTable().round() &&
                                             window.runTable().round()->number >= 2; },
                                10000));
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0],
              "Speak \"Stay inside\" on 2 devices of the group \"Wing\" every 5 minutes until Stop?");
  }
  EXPECT_TRUE(window.isRunning());
  EXPECT_TRUE(control<QLabel>(window, "summaryLabel")->text().startsWith("Round "));
  control<QAbstractButton>(window, "stopButton")->click();
  ASSERT_TRUE(waitForRun());
  // Taken after the run has ended, when the number can no longer grow.
  const std::size_t rounds = window.runTable().round()->number;
  EXPECT_TRUE(control<QLabel>(window, "summaryLabel")->text().endsWith(" — stopped: no more rounds"));
  // The last round may have been cut short by the stop.
  EXPECT_GE(devices->state(1).spoken.size(), rounds - 1);
  EXPECT_LE(devices->state(1).spoken.size(), rounds);
  // Each round leaves one line per device, including a round the stop cut short: with 3 rounds
  // there are 6 lines.
  EXPECT_EQ(lineCount(record()), 2 * rounds);
}

TEST_F(CampusWindowTest, RefusalsNameTheCharactersBesideTheBoxAndKeepSendGreyedOut) {
  writeGroup("One", "127.0.0.1:1\n");
  CampusWindow& window = open();
  auto* text = control<QPlainTextEdit>(window, "textBox");
  auto* refusal = control<QLabel>(window, "textRefusal");
  auto* send = control<QAbstractButton>(window, "sendButton");
  EXPECT_EQ(refusal->text(), "nothing to speak");
  EXPECT_FALSE(send->isEnabled());
  // "Fire " is five characters, so the letter is the sixth. Its two bytes count as one character.
  text->setPlainText(QString::fromUtf8("Fire \xCE\x9A"));
  EXPECT_EQ(refusal->text(),
            QString::fromUtf8("the device cannot receive U+039A \"\xCE\x9A\" (character 6)"));
  EXPECT_FALSE(send->isEnabled());
  // Not each letter outside ASCII is refused: the device can receive an accented e.
  text->setPlainText(QString::fromUtf8("Caf\xC3\xA9"));
  EXPECT_EQ(refusal->text(), "");
  EXPECT_TRUE(send->isEnabled());

  control<QAbstractButton>(window, "settingsRadio")->click();
  // With settings chosen it is the number that decides: the text box still holds a text that could
  // be sent, yet Send goes grey.
  EXPECT_EQ(control<QLabel>(window, "phoneRefusal")->text(), "no number");
  EXPECT_FALSE(send->isEnabled());
  control<QLineEdit>(window, "phoneBox")->setText("5551234");
  EXPECT_TRUE(send->isEnabled());
}

TEST_F(CampusWindowTest, GroupsAndDevicesAreEditedFromTheWindowAndABadFileNamesItsLine) {
  // The second line has an equals sign with nothing before it. The addresses in this test are
  // edited but never contacted.
  writeGroup("Broken", "10.0.0.1\n = 10.0.0.2\n");
  CampusWindow& window = open();
  EXPECT_EQ(control<QLabel>(window, "groupProblem")->text().toStdString(),
            (groups() / "Broken").string() + ": line 2: no name before \"=\"");
  {
    // The replies follow the clicks below: the new group's name, then one filled form for each
    // added device.
    DialogAnswerer answers({typeAndAccept("Floor 2"), fillDevice("Lobby", "10.0.2.1"),
                            fillDevice("", "10.0.2.2")});
    // The new group becomes the chosen one, so the two devices go into it and not into "Broken".
    control<QAbstractButton>(window, "newGroupButton")->click();
    control<QAbstractButton>(window, "addDeviceButton")->click();
    control<QAbstractButton>(window, "addDeviceButton")->click();
    EXPECT_TRUE(answers.allAnswered());
  }
  // A device with a name is written as "name = address"; one without a name is its address alone.
  EXPECT_EQ(fileText(groups() / "Floor 2"), "Lobby = 10.0.2.1\n10.0.2.2\n");
  EXPECT_EQ(control<QAbstractItemView>(window, "groupList")->currentIndex().data().toString(),
            "Floor 2 (2 devices)");
  {
    DialogAnswerer answers({typeAndAccept("Second floor"), clickButton("Yes")});
    control<QAbstractButton>(window, "renameGroupButton")->click();
    auto* devices = control<QTableView>(window, "deviceTable");
    devices->setCurrentIndex(devices->model()->index(0, 0));
    control<QAbstractButton>(window, "removeDeviceButton")->click();
    ASSERT_TRUE(answers.allAnswered());
    // The question already uses the new name, so the renaming took effect before the removal.
    EXPECT_EQ(answers.seen()[1].toStdString(),
              "Remove Lobby (10.0.2.1) from the group \"Second floor\"?");
  }
  EXPECT_EQ(fileText(groups() / "Second floor"), "10.0.2.2\n");
  // Renaming moves the file and leaves none under the old name.
  EXPECT_FALSE(std::filesystem::exists(groups() / "Floor 2"));
}

TEST_F(CampusWindowTest, AGroupOfGroupsShowsWhatItIncludesAndReachesEachDeviceOnce) {
  auto devices = testing::simulatedDevices(3);
  const auto& at = devices->addresses();
  writeGroup("Library", "Desk = " + at[0] + "\n");
  writeGroup("Wing", "Hall = " + at[1] + "\n@Library\n");
  // Library comes in twice, directly and through Wing, and the last line is Hall's address written
  // as a URL. Both repeats have to be dropped.
  writeGroup("all", "@Wing\n@Library\nGym = " + at[2] + "\nhttp://" + at[1] + "/\n");
  CampusWindow& window = open();
  chooseGroup("all");
  auto* list = control<QAbstractItemView>(window, "groupList");
  // The devices are Hall, Desk and Gym, each counted once; the included groups are the two that
  // this file names itself.
  EXPECT_EQ(list->currentIndex().data().toString(), "all (3 devices, 2 groups included)");
  // Each included group is counted with what it includes in turn: Wing is Hall and Desk, Library
  // is Desk. Together with Gym that is 3 devices, not 2 + 1 + 1.
  EXPECT_EQ(control<QLabel>(window, "includesLabel")->text(),
            "Also the devices of \"Wing\" (2 devices), \"Library\" (1 device): 3 devices in all, "
            "each device once.");
  // Its own lines only: the included devices are edited in their own groups.
  EXPECT_EQ(control<QTableView>(window, "deviceTable")->model()->rowCount(), 2);

  control<QPlainTextEdit>(window, "textBox")->setPlainText("Fire drill");
  {
    DialogAnswerer answers({clickButton("Yes")});
    control<QAbstractButton>(window, "sendButton")->click();
    ASSERT_TRUE(waitForRun());
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].toStdString(),
              "Speak \"Fire drill\" on 3 devices of the group \"all\"?\n\nThe same device named "
              "twice gets it once:\nhttp://" + at[1] + "/: the same device as Hall (" + at[1] +
                  "), which gets the command once");
  }
  // The order follows the lines of the file. @Wing brings Hall and then Desk, @Library adds
  // nothing new, Gym follows, and the URL is Hall again.
  EXPECT_EQ(column(RunTableModel::NameColumn), (std::vector<QString>{"Hall", "Desk", "Gym"}));
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(devices->state(i).spoken, std::vector<std::string>{"Fire drill"}) << i;

  // An edit keeps the lines that include groups.
  {
    DialogAnswerer answers({fillDevice("Stage", "10.0.3.1")});
    control<QAbstractButton>(window, "addDeviceButton")->click();
    EXPECT_TRUE(answers.allAnswered());
  }
  // The new device goes at the end; the include lines and the repeated address stay as they were
  // written.
  EXPECT_EQ(fileText(groups() / "all"),
            "@Wing\n@Library\nGym = " + at[2] + "\nhttp://" + at[1] + "/\nStage = 10.0.3.1\n");
  EXPECT_EQ(list->currentIndex().data().toString(), "all (4 devices, 2 groups included)");

  // A group that leads round in a loop is named, and nothing can be sent to it.
  writeGroup("Library", "Desk = " + at[0] + "\n@all\n");
  // "all" is the chosen group already, so the test goes to another one and back to have the files
  // read again.
  chooseGroup("Wing");
  chooseGroup("all");
  EXPECT_EQ(control<QLabel>(window, "groupProblem")->text().toStdString(),
            "group " + (groups() / "Library").string() +
                ": line 2: \"@all\" leads round in a loop: all -> Wing -> Library -> all");
  // Neither sending nor checking is offered, because the loop leaves no list of devices to work
  // on.
  EXPECT_FALSE(control<QAbstractButton>(window, "sendButton")->isEnabled());
  EXPECT_FALSE(control<QAbstractButton>(window, "checkButton")->isEnabled());
}

TEST_F(CampusWindowTest, AGroupThatIsAFifoIsNamedBesideTheListAndTheWindowGoesOn) {
  writeGroup("Lobby", "10.0.0.1\n");
  if (!testing::makeFifo((groups() / "Pipe").string())) GTEST_SKIP() << "no FIFOs here";
  // Opening the FIFO would wait for a writer that never comes, and the window with it.
  CampusWindow& window = open();
  auto* list = control<QAbstractItemView>(window, "groupList");
  ASSERT_EQ(list->model()->rowCount(), 2);
  // The FIFO keeps its place in the sorted list, after Lobby, instead of being left out silently.
  EXPECT_EQ(list->model()->index(1, 0).data().toString(), "Pipe (cannot be read)");
  chooseGroup("Pipe");
  EXPECT_EQ(control<QLabel>(window, "groupProblem")->text().toStdString(),
            "cannot read " + (groups() / "Pipe").string() + " (a FIFO, not a regular file)");
  chooseGroup("Lobby");
  // The problem belongs to the chosen group, so it goes away when a readable one is chosen.
  EXPECT_EQ(control<QLabel>(window, "groupProblem")->text(), "");
  EXPECT_EQ(control<QTableView>(window, "deviceTable")->model()->rowCount(), 1);
}

TEST_F(CampusWindowTest, TheWindowRemembersItsSizeGroupAndRecordButNothingElse) {
  writeGroup("A", "10.0.0.1\n");
  writeGroup("B", "10.0.0.2\n");
  {
    CampusWindow& window = open();
    chooseGroup("B");
    window.resize(900, 600);
    // Closing makes the window store what it remembers, so the values are looked up only after
    // this.
    window.close();
  }
  EXPECT_EQ(settings_->value("groups/last").toString(), "B");
  // The default record is not remembered, and the one the window had by default before the
  // user's one record is left for it.
  EXPECT_FALSE(settings_->contains("record/path"));
  settings_->setValue("record/path",
                      QDir::toNativeSeparators(
                          QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                          "/pacmd/records/commands.jsonl"));
  {
    CampusWindow& moved = open();
    // A stored path equal to that earlier default does not count as the operator's choice, so the
    // window takes the record from its setup.
    EXPECT_EQ(moved.recordPath(), record().string());
    moved.close();
  }
  // This path is neither default, so it counts as a choice of the operator's and is honoured by
  // the next window.
  settings_->setValue("record/path", QString::fromStdString((root_ / "elsewhere.jsonl").string()));
  CampusWindow& again = open();
  EXPECT_EQ(control<QAbstractItemView>(again, "groupList")->currentIndex().data(Qt::UserRole).toString(),
            "B");
  EXPECT_EQ(again.size(), QSize(900, 600));
  EXPECT_EQ(again.recordPath(), (root_ / "elsewhere.jsonl").string());
}

// The groups the schedule service reads are a choice away: the window names the folder it shows,
// edits it in place and remembers the choice.
TEST_F(CampusWindowTest, ThisComputersGroupsAreAChoiceAwayAndTheChoiceIsRemembered) {
  writeGroup("Mine", "10.0.0.1\n");
  std::filesystem::create_directories(computerGroups());
  std::ofstream(computerGroups() / "Bells", std::ios::binary) << "10.0.0.2\n10.0.0.3\n";
  {
    CampusWindow& window = open();
    auto* whose = control<QComboBox>(window, "groupsFolderBox");
    auto* folder = control<QLabel>(window, "groupsFolderLabel");
    auto* list = control<QAbstractItemView>(window, "groupList");
    EXPECT_EQ(whose->currentText(), "My groups");
    // The label gives the folder's full path, so it is clear which files an edit will change.
    EXPECT_EQ(folder->text().toStdString(), "In " + groups().string() + ".");
    EXPECT_EQ(list->currentIndex().data(Qt::UserRole).toString(), "Mine");

    whose->setCurrentIndex(whose->findText("This computer's groups"));
    EXPECT_EQ(folder->text().toStdString(),
              "In " + computerGroups().string() + ", which the schedule service reads.");
    EXPECT_EQ(list->model()->rowCount(), 1);
    // The chosen group is replaced along with the folder: "Mine" does not exist there, so the only
    // group present becomes current.
    EXPECT_EQ(list->currentIndex().data().toString(), "Bells (2 devices)");
    EXPECT_TRUE(control<QAbstractButton>(window, "newGroupButton")->isEnabled());
    EXPECT_EQ(control<QAbstractButton>(window, "newGroupButton")->toolTip(), "");
    {
      DialogAnswerer answers({typeAndAccept("Gym"), fillDevice("Gym", "10.0.3.1")});
      control<QAbstractButton>(window, "newGroupButton")->click();
      control<QAbstractButton>(window, "addDeviceButton")->click();
      EXPECT_TRUE(answers.allAnswered());
    }
    // The pair of checks shows that the edit went to the folder on display and left the user's own
    // untouched.
    EXPECT_EQ(fileText(computerGroups() / "Gym"), "Gym = 10.0.3.1\n");
    EXPECT_FALSE(std::filesystem::exists(groups() / "Gym"));
    window.close();
  }
  // The store keeps a word for the choice and not the folder's path.
  EXPECT_EQ(settings_->value("groups/folder").toString(), "computer");
  CampusWindow& again = open();
  EXPECT_EQ(control<QComboBox>(again, "groupsFolderBox")->currentText(), "This computer's groups");
  // The group chosen last in this folder is remembered along with it.
  EXPECT_EQ(control<QAbstractItemView>(again, "groupList")->currentIndex().data(Qt::UserRole).toString(),
            "Gym");
  control<QComboBox>(again, "groupsFolderBox")->setCurrentIndex(0);
  EXPECT_EQ(control<QAbstractItemView>(again, "groupList")->currentIndex().data(Qt::UserRole).toString(),
            "Mine");
  again.close();
  EXPECT_EQ(settings_->value("groups/folder").toString(), "mine");
}

// Groups this user may not change are shown, with every edit greyed out and saying why, rather
// than an edit that fails.
TEST_F(CampusWindowTest, GroupsThisUserMayNotChangeOfferNoEditAndSayWhy) {
  // The six buttons that change groups or devices. They have to be enabled, disabled and explained
  // together, so the loops below go through the same list.
  const char* edits[] = {"newGroupButton", "renameGroupButton", "deleteGroupButton",
                         "addDeviceButton", "editDeviceButton", "removeDeviceButton"};
  // A file where the computer's folder should be: no one may make groups there.
  std::filesystem::create_directories(root_);
  // This is two levels above the groups folder, so the folder neither exists nor could be created.
  std::ofstream(root_ / "computer") << "not a folder\n";
  writeGroup("Mine", "10.0.0.1\n");
  // Stored before open(), so the window starts on the folder that cannot be changed.
  settings_->setValue("groups/folder", "computer");
  CampusWindow& window = open();
  const QString why = QString::fromStdString("You may not change these groups: " +
                                             (root_ / "computer").string() +
                                             " is a file, not a folder.");
  EXPECT_EQ(control<QLabel>(window, "groupsFolderLabel")->text().toStdString(),
            "In " + computerGroups().string() +
                ", which the schedule service reads (read only for you).");
  // The reason follows on a line of its own, after whatever else the tooltip says.
  EXPECT_TRUE(control<QLabel>(window, "groupsFolderLabel")->toolTip().endsWith("\n" + why));
  for (const char* edit : edits) {
    EXPECT_FALSE(control<QAbstractButton>(window, edit)->isEnabled()) << edit;
    EXPECT_EQ(control<QAbstractButton>(window, edit)->toolTip(), why) << edit;
  }
  // The user's own groups may be changed again.
  control<QComboBox>(window, "groupsFolderBox")->setCurrentIndex(0);
  EXPECT_TRUE(control<QAbstractButton>(window, "newGroupButton")->isEnabled());
  EXPECT_TRUE(control<QAbstractButton>(window, "addDeviceButton")->isEnabled());
  for (const char* edit : edits) EXPECT_EQ(control<QAbstractButton>(window, edit)->toolTip(), "") << edit;

  // A folder that cannot even be listed (a link that leads round to itself) is said beside the
  // list, and the window goes on.
  window.close();
  std::filesystem::remove(root_ / "computer");
  std::filesystem::create_directories(computerGroups().parent_path());
  std::error_code noLinks;
  // The link points at its own path, so following it never arrives at a folder. Where links may
  // not be made, noLinks is set and this part is passed over.
  std::filesystem::create_directory_symlink(computerGroups(), computerGroups(), noLinks);
  if (!noLinks) {
    settings_->setValue("groups/folder", "computer");
    CampusWindow& looped = open();
    EXPECT_EQ(control<QAbstractItemView>(looped, "groupList")->model()->rowCount(), 0);
    EXPECT_TRUE(control<QLabel>(looped, "groupProblem")
                    ->text()
                    .startsWith(QString::fromStdString("cannot list the groups in " +
                                                       computerGroups().string() + ": ")))
        << control<QLabel>(looped, "groupProblem")->text().toStdString();
    EXPECT_FALSE(control<QAbstractButton>(looped, "newGroupButton")->isEnabled());
    looped.close();
    // The link has the name the real folder needs in the next part.
    std::filesystem::remove(computerGroups());
  }

  // A folder whose rights keep this user out (an administrator's rights reach past them).
  std::filesystem::create_directories(computerGroups());
  std::ofstream(computerGroups() / "Bells", std::ios::binary) << "10.0.0.2\n";
  // Starts the next window on the user's groups, so that the change to the locked folder happens
  // through the box.
  settings_->setValue("groups/folder", "mine");
  // Reading and entering are allowed, writing is not: the groups can be listed but no file can be
  // added.
  const auto readOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec;
  std::filesystem::permissions(computerGroups(), readOnly);
  // Tries to create a file to learn whether the rights hold for this user. If it succeeds, as it
  // would for root, the checks are passed over.
  const bool rightsBite = !std::ofstream(computerGroups() / "probe");
  if (rightsBite) {
    CampusWindow& locked = open();
    control<QComboBox>(locked, "groupsFolderBox")->setCurrentIndex(1);
    // The group can still be read, so it is shown and counted like any other.
    EXPECT_EQ(control<QAbstractItemView>(locked, "groupList")->currentIndex().data().toString(),
              "Bells (1 device)");
    for (const char* edit : edits) {
      EXPECT_FALSE(control<QAbstractButton>(locked, edit)->isEnabled()) << edit;
      // Only the start is compared, because the system's own wording of the error comes after the
      // colon.
      EXPECT_TRUE(control<QAbstractButton>(locked, edit)->toolTip().startsWith(
          QString::fromStdString("You may not change these groups: no right to change files in " +
                                 computerGroups().string() + ": ")))
          << edit;
    }
  }
  // Gives writing back, since TearDown has to delete the files inside this folder.
  std::filesystem::permissions(computerGroups(), std::filesystem::perms::owner_all);
}

TEST_F(CampusWindowTest, TheAboutBoxNamesTheProgramItsVersionAndLicenceAsPacmdDoes) {
  CampusWindow& window = open();
  // Created before the key is pressed, so that it is ready when the box opens and waits for OK.
  DialogAnswerer answers({clickButton("OK")});
  pressShortcut(window, QKeyCombination(Qt::Key_F1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return answers.allAnswered(); }, 5000));
  EXPECT_EQ(answers.seen()[0],
            QStringLiteral("PA Campus\n\npacampus %1\nLicence: Apache-2.0").arg(kVersion));
}

TEST_F(CampusWindowTest, EveryControlHasANameAndTheKeyboardReachesIt) {
  writeGroup("A", "10.0.0.1\n");
  CampusWindow& window = open();
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                         qobject_cast<QComboBox*>(widget) ||
                         qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QSpinBox*>(widget) ||
                         qobject_cast<QAbstractItemView*>(widget);
    // Skips unnamed widgets and the parts Qt builds into its own controls, such as the line edit
    // inside a spin box, whose names begin with "qt_".
    if (!control || widget->objectName().isEmpty() || widget->objectName().startsWith("qt_"))
      continue;
    // The accessible name is what a screen reader says, and it has to be set even where a caption
    // stands beside the control.
    EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->objectName().toStdString();
    // A control without this policy would be passed over by the Tab key and left to the mouse.
    EXPECT_NE(widget->focusPolicy() & Qt::TabFocus, 0) << widget->objectName().toStdString();
  }
  // Every label that captions a box names it as its buddy, so that its mnemonic reaches the box.
  for (const char* label :
       {"groupsLabel", "devicesLabel", "messageLabel", "textLabel", "phoneLabel", "delayLabel"})
    EXPECT_NE(control<QLabel>(window, label)->buddy(), nullptr) << label;
  // No Alt+letter leads to two places: the menus, the tabs, the captions and the buttons (the
  // window has more of them than letters, so a few go without).
  std::map<QKeySequence, QString> mnemonics;
  // Takes the Alt key a text asks for with its ampersand; a text without one gives an empty
  // sequence and is skipped. emplace() keeps the first holder of a key, so a clash can name both
  // texts.
  const auto take = [&mnemonics](const QString& text) {
    const QKeySequence key = QKeySequence::mnemonic(text);
    if (key.isEmpty()) return;
    const auto [at, isNew] = mnemonics.emplace(key, text);
    EXPECT_TRUE(isNew) << at->second.toStdString() << " and " << text.toStdString();
  };
  for (QAction* menu : control<QMenuBar>(window, "menuBar")->actions()) take(menu->text());
  auto* tabs = control<QTabWidget>(window, "tabs");
  for (int i = 0; i < tabs->count(); ++i) take(tabs->tabText(i));
  for (QLabel* label : window.findChildren<QLabel*>()) take(label->text());
  for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) take(button->text());
  // Shows that the collection found at least the File menu's key. With an empty map the comparison
  // above would have passed without checking anything.
  EXPECT_EQ(mnemonics.count(QKeySequence(Qt::ALT | Qt::Key_F)), 1u);

  // File > Quit and Ctrl+Q close the window.
  pressShortcut(window, Qt::ControlModifier | Qt::Key_Q);
  // This comes last, because the controls are of no use to the test once the window has closed.
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace pa::campus
