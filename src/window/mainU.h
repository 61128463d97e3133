#pragma once

#include <QWidget>
#include <exception>
#include <functional>
#include <memory>

#include "device/PAcmdU.h"

class QAbstractButton;
class QEvent;
class QObject;

namespace Ui {
class TFrmMain;
}

namespace pa::window {

// The operator's window: the device's address, a phone number, a delay and a text, one button per
// command, and the dialogs that report each command's outcome.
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

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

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

  std::unique_ptr<Ui::TFrmMain> ui;
  DeviceFactory CreateDevice;
  std::unique_ptr<device::TPaCmdDevice> Device;
  std::exception_ptr DeviceFailure;
};

}  // namespace pa::window
