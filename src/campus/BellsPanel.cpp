/*
 * Shows the schedules and lets an operator hold or release them all, with the reading kept off the
 * window's thread. refresh starts readBells on a worker with copies of the setup, and when it ends
 * watcher_ calls read, which fills the model, the hold label and the Release button. Showing the
 * panel, the timer, and each try at writing or removing the hold call refresh; again_ folds the
 * requests made during a reading into one more. The hold file itself is written and removed
 * directly on the window's thread.
 */
#include "campus/BellsPanel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace pa::campus {
namespace {

// Read on a timer because other programs change the runners, the pauses and the hold, and nothing
// here watches their files.
constexpr std::chrono::seconds kRereadEvery{30};

QString folderText(const std::optional<std::filesystem::path>& folder) {
  return folder ? QString::fromStdString(base::utf8FromPath(*folder)) : QStringLiteral("no folder");
}

}  // namespace

// The body must use setup_, as setup has been moved from. No reading starts here: the table stays
// empty and Release stays off until the panel is first shown.
BellsPanel::BellsPanel(BellsSetup setup, QWidget* parent) : QWidget(parent), setup_(std::move(setup)) {
  // Which groups each schedule's events reach: the service reads this computer's, not the user's.
  QStringList links;
  for (const BellsSchedulePlace& place : setup_.schedules) {
    links << QStringLiteral("%1: %2 reads the groups in %3")
                 .arg(QString::fromStdString(place.whose), QString::fromStdString(base::utf8FromPath(place.file)),
                      folderText(place.groupsFolder));
  }
  QString linkText = links.join(QStringLiteral("; ")) + QStringLiteral(".");
  if (setup_.serviceGroupsFolder) {
    linkText += QStringLiteral(" A device the bells must reach belongs in \"This computer's groups\" (%1).")
                    .arg(folderText(setup_.serviceGroupsFolder));
  }
  link_ = new QLabel(linkText, this);
  link_->setObjectName(QStringLiteral("bellsLinkLabel"));
  // Plain text, so that a path with markup characters in it is shown as it is spelt.
  link_->setTextFormat(Qt::PlainText);
  link_->setWordWrap(true);
  // A long folder path is wrapped or cut rather than widening the window past the screen.
  link_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  link_->setAccessibleName(QStringLiteral("Which groups the bells reach"));

  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("bellsTable"));
  table_->setAccessibleName(QStringLiteral("Schedules"));
  table_->setAccessibleDescription(
      QStringLiteral("A row per schedule this computer runs: whose, its file, its state and its next event"));
  table_->setModel(&model_);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Tab then leaves the table for the buttons instead of walking through its cells.
  table_->setTabKeyNavigation(false);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);

  holdLabel_ = new QLabel(this);
  holdLabel_->setObjectName(QStringLiteral("bellsHoldLabel"));
  holdLabel_->setTextFormat(Qt::PlainText);
  holdLabel_->setWordWrap(true);
  holdLabel_->setAccessibleName(QStringLiteral("The bells' hold"));
  holdLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  holdButton_ = new QPushButton(QStringLiteral("Hold all…"), this);
  holdButton_->setObjectName(QStringLiteral("holdBellsButton"));
  holdButton_->setAccessibleName(QStringLiteral("Hold all"));
  holdButton_->setAccessibleDescription(
      QStringLiteral("Holds every schedule on this computer until Release, as pacmd schedule hold"));
  releaseButton_ = new QPushButton(QStringLiteral("Release…"), this);
  releaseButton_->setObjectName(QStringLiteral("releaseBellsButton"));
  releaseButton_->setAccessibleName(QStringLiteral("Release"));
  releaseButton_->setAccessibleDescription(
      QStringLiteral("Ends the hold of every schedule, as pacmd schedule release"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(holdLabel_, 1);
  buttons->addWidget(holdButton_);
  buttons->addWidget(releaseButton_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(link_);
  layout->addWidget(table_, 1);
  layout->addLayout(buttons);

  // Hold needs a path only. Release stays off until a reading has found a hold in force.
  holdButton_->setEnabled(setup_.holdPath.has_value());
  releaseButton_->setEnabled(false);
  // This text stays for good: read leaves the label alone when there is no path.
  if (!setup_.holdPath) holdLabel_->setText(QStringLiteral("This computer names no folder for its hold."));
  connect(holdButton_, &QPushButton::clicked, this, &BellsPanel::holdAll);
  connect(releaseButton_, &QPushButton::clicked, this, &BellsPanel::releaseAll);
  // The signal arrives on the window's thread, which is why read may touch the widgets.
  connect(&watcher_, &QFutureWatcher<BellsState>::finished, this, &BellsPanel::read);
  connect(&timer_, &QTimer::timeout, this, &BellsPanel::refresh);
  timer_.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(kRereadEvery));
}

// Rounded down to whole seconds, so the result is never ahead of the clock: 08:00:00.9 gives
// 08:00:00.
std::chrono::sys_seconds BellsPanel::now() const {
  const auto wall = setup_.clock ? setup_.clock->wallNow() : std::chrono::system_clock::now();
  return std::chrono::floor<std::chrono::seconds>(wall);
}

void BellsPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Read at once, since the timer fires for the first time only after a whole interval.
  refresh();
  timer_.start();
}

void BellsPanel::hideEvent(QHideEvent* event) {
  // A reading under way is not cancelled. Its result still reaches read while the panel is hidden.
  timer_.stop();
  QWidget::hideEvent(event);
}

void BellsPanel::refresh() {
  // A new future would replace the one being watched. However many calls come during a reading,
  // they lead to one more.
  if (watcher_.isRunning()) {
    again_ = true;
    return;
  }
  // The lambda holds copies and not this, so a reading may outlast the panel. now() is called
  // here, so the clock is asked on the window's thread.
  watcher_.setFuture(QtConcurrent::run(
      [places = setup_.schedules, holdPath = setup_.holdPath, at = now(),
       environment = setup_.environment, zone = setup_.zone] {
        // An exception let through would be thrown again by result() in read. The state returned
        // instead has no schedules and no hold, so the table empties and Release goes off.
        try {
          return readBells(places, holdPath, at, environment, zone);
        } catch (const std::exception& error) {  // out of memory, say: the window goes on
          BellsState state;
          state.holdText = std::string("The bells cannot be read: ") + error.what();
          return state;
        }
      }));
}

void BellsPanel::read() {
  // The finished reading may be older than the change that asked for another, such as a hold just
  // written, so its result is dropped. The flag is cleared first, or every later reading would be
  // dropped as well.
  if (again_) {
    again_ = false;
    refresh();
    return;
  }
  BellsState state = watcher_.result();
  held_ = state.hold.has_value();
  if (setup_.holdPath) holdLabel_->setText(QString::fromStdString(state.holdText));
  holdLabel_->setToolTip(holdLabel_->text());
  // What counts is that a hold is in force, not who set it: one set by pacmd can be lifted here.
  releaseButton_->setEnabled(held_);
  model_.setSchedules(std::move(state.schedules));
  // The last column is left out because it stretches over the space that remains.
  for (int column : {BellsModel::WhoseColumn, BellsModel::FileColumn, BellsModel::StateColumn})
    table_->resizeColumnToContents(column);
}

// Returns once the file is written and a reading has begun. The label and the Release button
// change later, when read gets the result.
std::optional<QString> BellsPanel::hold(const std::string& reason) {
  if (!setup_.holdPath) return QStringLiteral("This computer names no folder for its hold.");
  try {
    schedule::writeHold(*setup_.holdPath, holdFromHere(reason, now()));
  } catch (const schedule::HoldError& error) {
    refresh();
    // Both values go into one arg call, which fills the places in a single pass: a "%2" inside the
    // error's text is left as it is.
    return QStringLiteral("The bells cannot be held: %1%2")
        .arg(QString::fromStdString(error.what()),
             error.noRight() ? QStringLiteral("\n\nThe hold is this computer's: a user with the right to "
                                              "change files in its folder (root, an administrator) sets it.")
                             : QString());
  }
  refresh();
  return std::nullopt;
}

std::optional<QString> BellsPanel::release() {
  if (!setup_.holdPath) return QStringLiteral("This computer names no folder for its hold.");
  try {
    schedule::removeHold(*setup_.holdPath);
  } catch (const schedule::HoldError& error) {
    // Read again after a failure too, so that the panel shows the hold as it really stands.
    refresh();
    return QStringLiteral("The bells cannot be released: %1").arg(QString::fromStdString(error.what()));
  }
  refresh();
  return std::nullopt;
}

void BellsPanel::holdAll() {
  QMessageBox box(QMessageBox::Question, QStringLiteral("PA Campus"),
                  QStringLiteral("Hold every schedule on this computer, the service's and each "
                                 "user's? Their events are recorded as held, not sent, until "
                                 "Release (pacmd schedule release ends it too)."),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setTextFormat(Qt::PlainText);
  // Return and Escape both mean No, so a stray key holds nothing.
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  if (box.exec() != QMessageBox::Yes) return;
  if (const auto failure = hold(kHoldAllReason)) {
    QMessageBox warning(QMessageBox::Warning, QStringLiteral("PA Campus"), *failure, QMessageBox::Ok, this);
    warning.setTextFormat(Qt::PlainText);
    warning.exec();
  }
}

void BellsPanel::releaseAll() {
  QMessageBox box(QMessageBox::Question, QStringLiteral("PA Campus"),
                  QStringLiteral("Release the bells? Every schedule on this computer sends its "
                                 "events again from its next one."),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  if (box.exec() != QMessageBox::Yes) return;
  // release has already asked for a new reading by the time this box opens, so the panel can
  // change behind it.
  if (const auto failure = release()) {
    QMessageBox warning(QMessageBox::Warning, QStringLiteral("PA Campus"), *failure, QMessageBox::Ok, this);
    warning.setTextFormat(Qt::PlainText);
    warning.exec();
  }
}

}  // namespace pa::campus
