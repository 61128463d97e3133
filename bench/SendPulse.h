#pragma once

// How the operators' window keeps up with a run, as the window benchmarks measure it: its text
// set, Send clicked and the confirmation answered as soon as it shows; then, until the run has
// ended, the longest gap between two turns of a 1 ms timer, which is the longest an operator would
// feel the window stand still while the outcomes stream in.

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>

#include "campus/CampusWindow.h"

namespace pa::bench {

struct SendPulse {
  int status = 0;      // the event loop's: 1 when the run outlasted the 60 s bound
  double seconds = 0;  // from the click until the run had ended
  qint64 longestStallMs = 0;
};

// Sends text to the chosen group from the window, which must be shown, and runs the event loop
// until the run has ended (at most 60 s).
inline SendPulse sendAndMeasure(campus::CampusWindow& window, const QString& text) {
  window.findChild<QPlainTextEdit*>(QStringLiteral("textBox"))->setPlainText(text);
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
      box->button(QMessageBox::Yes)->click();
  });
  answer.start(1);

  SendPulse measured;
  QElapsedTimer sinceSend;
  QElapsedTimer sinceBeat;
  bool measuring = false;
  QTimer pulse;
  pulse.setTimerType(Qt::PreciseTimer);
  QObject::connect(&pulse, &QTimer::timeout, [&] {
    if (measuring) measured.longestStallMs = std::max(measured.longestStallMs, sinceBeat.elapsed());
    sinceBeat.restart();
    if (window.isRunning() && !measuring) {
      measuring = true;
    } else if (measuring && !window.isRunning()) {
      QApplication::quit();
    }
  });
  QTimer::singleShot(200, [&] {
    sinceSend.start();
    sinceBeat.start();
    pulse.start(1);
    window.findChild<QAbstractButton*>(QStringLiteral("sendButton"))->click();
  });
  QTimer::singleShot(60000, [] { QApplication::exit(1); });  // bounded
  measured.status = QApplication::exec();
  measured.seconds = static_cast<double>(sinceSend.elapsed()) / 1000;
  return measured;
}

}  // namespace pa::bench
