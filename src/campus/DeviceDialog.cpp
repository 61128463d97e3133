/*
 * Lets the operator type a device's name and address, and allows OK only while the two together
 * pass the hosts-file line check. Each change of either field runs the check again on the same
 * entry that the caller will receive, so an accepted dialog returns what was last checked.
 */
#include "campus/DeviceDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "fleet/devices/GroupFile.h"

namespace pa::campus {

// A device with neither name nor address starts with the focus in the name field; one with either
// starts in the address field.
DeviceDialog::DeviceDialog(const QString& title, const fleet::HostEntry& device, QWidget* parent)
    : QDialog(parent),
      name_(new QLineEdit(QString::fromStdString(device.name), this)),
      address_(new QLineEdit(QString::fromStdString(device.address), this)),
      refusal_(new QLabel(this)),
      buttons_(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)) {
  setWindowTitle(title);
  setAccessibleName(title);
  name_->setObjectName(QStringLiteral("deviceName"));
  name_->setAccessibleName(QStringLiteral("Name"));
  name_->setAccessibleDescription(QStringLiteral("The device's name, shown beside its address; may be empty"));
  address_->setObjectName(QStringLiteral("deviceAddress"));
  address_->setAccessibleName(QStringLiteral("Address"));
  address_->setAccessibleDescription(QStringLiteral("The device's address: an IP address or host name, optionally with a port"));
  refusal_->setObjectName(QStringLiteral("deviceRefusal"));
  refusal_->setAccessibleName(QStringLiteral("Why the device cannot be kept"));
  // Plain text keeps characters such as < in a reason from being taken as markup.
  refusal_->setTextFormat(Qt::PlainText);
  refusal_->setWordWrap(true);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("&Name"), name_);
  form->addRow(QStringLiteral("&Address"), address_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(refusal_);
  layout->addWidget(buttons_);
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(name_, &QLineEdit::textChanged, this, &DeviceDialog::check);
  connect(address_, &QLineEdit::textChanged, this, &DeviceDialog::check);
  (device.name.empty() && device.address.empty() ? name_ : address_)->setFocus();
  // The fields got their text before the signals were connected, so the first state of OK and the
  // reason has to be set here.
  check();
}

fleet::HostEntry DeviceDialog::device() const {
  // The address comes first; both are strings, so swapping them would still compile. The text is
  // passed on as typed, without trimming.
  return {address_->text().toStdString(), name_->text().toStdString()};
}

void DeviceDialog::check() {
  const std::optional<std::string> refusal = fleet::hostLineRefusal(device());
  refusal_->setText(refusal ? QString::fromStdString(*refusal) : QString());
  buttons_->button(QDialogButtonBox::Ok)->setEnabled(!refusal);
}

std::optional<fleet::HostEntry> DeviceDialog::ask(QWidget* parent, const QString& title,
                                                  const fleet::HostEntry& device) {
  DeviceDialog dialog(title, device, parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // The fields can still be read here, since accepting only hides the dialog.
  return dialog.device();
}

}  // namespace pa::campus
