#pragma once

#include <QDialog>
#include <optional>

#include "fleet/devices/HostList.h"

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace pa::campus {

// Asks for a device's name (optional) and address, as one line of a group's hosts file holds
// them; OK stays greyed out, with the reason beside, while the two could not stand as such a line.
class DeviceDialog : public QDialog {
  Q_OBJECT

 public:
  DeviceDialog(const QString& title, const fleet::HostEntry& device, QWidget* parent);

  fleet::HostEntry device() const;

  // Shows the dialog; the device given, or nothing when the operator cancelled.
  static std::optional<fleet::HostEntry> ask(QWidget* parent, const QString& title,
                                             const fleet::HostEntry& device = {});

 private:
  void check();

  QLineEdit* name_;
  QLineEdit* address_;
  QLabel* refusal_;
  QDialogButtonBox* buttons_;
};

}  // namespace pa::campus
