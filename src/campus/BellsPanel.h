#pragma once

#include <QFutureWatcher>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/SystemPlatform.h"
#include "campus/BellsModel.h"
#include "fleet/run/Clock.h"

class QLabel;
class QPushButton;
class QTableView;

namespace pa::campus {

// Where the Bells panel looks.
struct BellsSetup {
  std::vector<BellsSchedulePlace> schedules;  // the service's, then the user's
  std::optional<std::string> holdPath;        // the machine's hold (schedule::holdFilePath)
  // The service's groups folder, named so that the link between the bells and the window's
  // "This computer's groups" is plain.
  std::optional<std::filesystem::path> serviceGroupsFolder;
  base::Environment environment;
  std::shared_ptr<const schedule::TimeZone> zone;  // empty: the system's
  std::shared_ptr<fleet::Clock> clock;             // empty: the system's
};

// The Bells panel: the schedules the machine runs with their state and next event, read off the
// window's thread whenever the panel is shown (and every half minute while it is), the machine's
// hold, and "Hold all" / "Release", which set and lift that hold as `pacmd schedule hold` and
// `release` do (asking first; without the right to, saying so).
class BellsPanel : public QWidget {
  Q_OBJECT

 public:
  explicit BellsPanel(BellsSetup setup, QWidget* parent = nullptr);

  // Reads the schedules and the hold again (at once, or once the reading under way ends).
  void refresh();
  const BellsModel& model() const { return model_; }
  const BellsSetup& setup() const { return setup_; }

  // The hold set (reason) or lifted from this window, as by pacmd; the failure's words, or nothing.
  std::optional<QString> hold(const std::string& reason);
  std::optional<QString> release();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void read();
  void holdAll();
  void releaseAll();
  std::chrono::sys_seconds now() const;

  BellsSetup setup_;
  BellsModel model_;
  QLabel* link_;
  QLabel* holdLabel_;
  QTableView* table_;
  QPushButton* holdButton_;
  QPushButton* releaseButton_;
  QFutureWatcher<BellsState> watcher_;
  QTimer timer_;
  bool again_ = false;
  bool held_ = false;
};

}  // namespace pa::campus
