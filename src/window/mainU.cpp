#include "window/mainU.h"

#include <algorithm>
#include <chrono>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "text/Windows1252.h"
#include "ui_mainU.h"
#include "window/AppIcon.h"
#include "window/BusyCursor.h"
#include "window/CentredMessageBox.h"
#include "window/RunHandler.h"

namespace pa::window {

namespace {

// "Tahoma" 8 pt where it is installed. Otherwise the system's sans-serif, which is wider: at 8 pt
// or, where the labels' captions would not fit their stored widths, at the largest smaller size
// at which they do (down to 6 pt), so every caption stays readable in the stored layout.
QFont windowFont(const QWidget& window) {
  const QString tahoma = QStringLiteral("Tahoma");
  if (QFontDatabase::families().contains(tahoma, Qt::CaseInsensitive)) {
    QFont font(tahoma);
    font.setPointSize(8);
    return font;
  }
  QFont font(QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  const QList<QLabel*> labels = window.findChildren<QLabel*>();
  for (qreal size = 8.0; size > 6.0; size -= 0.5) {
    font.setPointSizeF(size);
    const QFontMetrics metrics(font);
    if (std::all_of(labels.begin(), labels.end(), [&](const QLabel* label) {
          return metrics.horizontalAdvance(label->text()) <= label->width();
        }))
      return font;
  }
  font.setPointSizeF(6.0);
  return font;
}

// A box's text in the device's code page.
std::string boxText(const QLineEdit* box) {
  return text::utf8ToWindows1252(box->text().toStdString());
}

QString fromDevice(const std::string& bytes) {
  return QString::fromStdString(text::windows1252ToUtf8(bytes));
}

// How long the window, when it is destroyed, waits for a command it gave up. Sockets give up at
// once; only a name lookup in progress runs on to its end.
constexpr std::chrono::milliseconds kGiveUpWait{500};

}  // namespace

std::unique_ptr<device::TPaCmdDevice> TFrmMain::DefaultDevice() {
  return std::make_unique<device::TPaCmdDevice>();
}

TFrmMain::TFrmMain(DeviceFactory createDevice, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TFrmMain>()), CreateDevice(std::move(createDevice)) {
  ui->setupUi(this);
  setFont(windowFont(*this));
  setWindowIcon(applicationIcon());

  bindHandler(ui->UpdateSettings, &TFrmMain::UpdateSettingsClick);
  bindHandler(ui->SendButton, &TFrmMain::SendButtonClick);
  bindHandler(ui->CloseBtn, &TFrmMain::CloseBtnClick);
  for (QAbstractButton* button :
       {static_cast<QAbstractButton*>(ui->UpdateSettings),
        static_cast<QAbstractButton*>(ui->SendButton), static_cast<QAbstractButton*>(ui->CloseBtn)})
    button->installEventFilter(this);

  ui->IpAddr->selectAll();
  ui->IpAddr->setFocus(Qt::OtherFocusReason);

  DeviceFailure = runHandler(this, [this] { FormCreate(); });
}

TFrmMain::~TFrmMain() { FormDestroy(); }

void TFrmMain::bindHandler(QAbstractButton* button, void (TFrmMain::*handler)()) {
  connect(button, &QAbstractButton::clicked, this,
          [this, handler] { runHandler(this, [this, handler] { (this->*handler)(); }); });
}

void TFrmMain::FormCreate() { Device = CreateDevice ? CreateDevice() : DefaultDevice(); }

void TFrmMain::FormDestroy() {
  if (Runner.isRunning()) {
    Device->Abort();
    if (!Runner.waitForEnd(kGiveUpWait)) {
      // The command still uses the channel: it is left to the end of the process, never freed
      // under the worker thread.
      Runner.abandon();
      static_cast<void>(Device.release());
    }
  }
  Device.reset();
}

device::TPaCmdDevice& TFrmMain::Channel() {
  if (!Device) std::rethrow_exception(DeviceFailure);
  return *Device;
}

int TFrmMain::DelayValue() const {
  bool isInteger = false;
  const int value = ui->Delay->locale().toInt(ui->Delay->cleanText(), &isInteger);
  return isInteger ? value : ui->Delay->minimum();
}

void TFrmMain::UpdateSettingsClick() {
  const int Delay = DelayValue();
  const std::string Phone = boxText(ui->PhoneNumber);
  const std::string Host = boxText(ui->IpAddr);
  device::TPaCmdDevice& channel = Channel();
  RunCommand([&channel, Host, Phone, Delay] {
    channel.SendSettings(Host, Phone, Delay);
    return channel.LastResult();
  });
}

void TFrmMain::SendButtonClick() {
  const std::string SpeakText = boxText(ui->text);
  const std::string Host = boxText(ui->IpAddr);
  device::TPaCmdDevice& channel = Channel();
  RunCommand([&channel, Host, SpeakText] {
    channel.SendSpeakNow(Host, SpeakText);
    return channel.LastResult();
  });
}

void TFrmMain::RunCommand(CommandRunner::Command command) {
  if (Runner.isRunning()) return;
  ClosedDuringCommand = false;
  QWidget* focused = focusWidget();
  Busy.emplace();
  ui->UpdateSettings->setEnabled(false);
  ui->SendButton->setEnabled(false);
  const bool buttonHadFocus = focused == ui->UpdateSettings || focused == ui->SendButton;
  FocusReturnsTo = buttonHadFocus ? focused : nullptr;
  FocusMovedTo = buttonHadFocus ? focusWidget() : nullptr;
  Runner.start(std::move(command),
               [this](const CommandOutcome& outcome) { CommandEnded(outcome); });
}

void TFrmMain::CommandEnded(const CommandOutcome& outcome) {
  Busy.reset();
  ui->UpdateSettings->setEnabled(true);
  ui->SendButton->setEnabled(true);
  if (FocusReturnsTo && focusWidget() == FocusMovedTo)
    FocusReturnsTo->setFocus(Qt::OtherFocusReason);
  FocusReturnsTo = nullptr;
  FocusMovedTo = nullptr;
  if (ClosedDuringCommand) return;
  runHandler(this, [this, &outcome] { ShowOutcome(outcome); });
}

void TFrmMain::ShowOutcome(const CommandOutcome& outcome) {
  if (outcome.error) std::rethrow_exception(outcome.error);
  if (outcome.result.accepted)
    showMessageDialog(this, MessageKind::Information, QStringLiteral("Command sent"));
  else
    showMessageDialog(this, MessageKind::Error,
                      QStringLiteral("Command failed: ") + fromDevice(outcome.result.body));
}

void TFrmMain::CloseBtnClick() { close(); }

void TFrmMain::closeEvent(QCloseEvent* event) {
  if (Runner.isRunning()) {
    ClosedDuringCommand = true;
    Device->Abort();
  }
  QWidget::closeEvent(event);
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
  // Keys on a focused button: Enter presses it like Space does (no button is a default button, so
  // the toolkit would not), and Up and Down move to the previous and next control as Left and
  // Right already do.
  auto* button = qobject_cast<QAbstractButton*>(watched);
  if (button != nullptr && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier) {
      switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
          if (!key->isAutoRepeat()) button->click();
          return true;
        case Qt::Key_Up:
          focusNextPrevChild(false);
          return true;
        case Qt::Key_Down:
          focusNextPrevChild(true);
          return true;
        default:
          break;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace pa::window
