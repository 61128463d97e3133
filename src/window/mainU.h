#pragma once

#include <QPointer>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "device/PAcmdU.h"
#include "window/BusyCursor.h"
#include "window/CommandRunner.h"

class QAbstractButton;
class QCloseEvent;
class QEvent;
class QObject;

namespace Ui {
class TFrmMain;
}

namespace pa::window {

// The operator's window: the device's address, a phone number, a delay and a text, one button per
// command, and the dialogs that report each command's outcome. A command runs on a worker thread
// with the texts the boxes held when its button was pressed; the window stays responsive meanwhile
// and shows the outcome when the command ends. One command at a time.
class TFrmMain : public QWidget {
  Q_OBJECT

 public:
  // How the window makes its command channel; tests hand in channels that never reach a device.
  using DeviceFactory = std::function<std::unique_ptr<device::TPaCmdDevice>()>;

  // The real channel, talking TCP to the address the operator types.
  static std::unique_ptr<device::TPaCmdDevice> DefaultDevice();

  explicit TFrmMain(DeviceFactory createDevice = DefaultDevice, QWidget* parent = nullptr);
  ~TFrmMain() override;

  TFrmMain(const TFrmMain&) = delete;
  TFrmMain& operator=(const TFrmMain&) = delete;

  // From a command's button press until its outcome has been shown.
  bool isCommandRunning() const { return Runner.isRunning(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Closing the window during a command gives the command up at once, and with it the channel
  // (the program is ending); its outcome is not shown.
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void FormDestroy();
  void UpdateSettingsClick();
  void SendButtonClick();
  void CloseBtnClick();

  // The channel, or the failure that kept it from being created, thrown again.
  device::TPaCmdDevice& Channel();
  // The delay as typed: the box's text read as a decimal integer, else its lower bound.
  int DelayValue() const;
  // Connects a button to its handler through the guard that shows the handler's failures.
  void bindHandler(QAbstractButton* button, void (TFrmMain::*handler)());

  // Starts a command on the channel: busy pointer, command buttons disabled until it ends.
  void RunCommand(CommandRunner::Command command);
  void CommandEnded(const CommandOutcome& outcome);
  // The success or refusal dialog; a failure of the exchange is thrown again for the error box.
  void ShowOutcome(const CommandOutcome& outcome);

  std::unique_ptr<Ui::TFrmMain> ui;
  DeviceFactory CreateDevice;
  std::unique_ptr<device::TPaCmdDevice> Device;
  std::exception_ptr DeviceFailure;

  CommandRunner Runner;
  std::optional<BusyCursor> Busy;
  bool ClosedDuringCommand = false;
  // Where the focus goes back when a command ends: the button that was pressed, if it had the
  // focus and the toolkit moved it away only because the button was disabled.
  QPointer<QWidget> FocusReturnsTo;
  QPointer<QWidget> FocusMovedTo;
};

}  // namespace pa::window
