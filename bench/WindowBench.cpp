// The two windows as the toolkit draws them: how long each takes from its construction to its
// first paint, and how the operators' window keeps up while a run's 4,000 outcomes stream into its
// table (every row final, the longest stall of its event loop). The devices answer from memory at
// once, so that the figures are the windows' and the toolkit's rather than the network's. It needs
// no benchmark library and no sockets, so the same program runs on Linux and, cross-built, under
// Wine: it compares one Qt build with another (docs/building.md).

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "SendPulse.h"
#include "campus/CampusWindow.h"
#include "fleet/run/WorkerPool.h"
#include "net/Connection.h"
#include "net/SocketError.h"
#include "support/LoopbackOnlyConnector.h"
#include "support/MemoryConnection.h"
#include "window/mainU.h"

namespace {

constexpr int kDevices = 4000;
constexpr std::string_view kReply =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 11\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n\r\nText taken\n";

// Every device answers kReply at once. Only loopback addresses are accepted, so that a mistake in
// the group below can never reach a real device.
class AnswerFromMemory : public pa::net::Connector {
 public:
  std::unique_ptr<pa::net::Connection> connect(const pa::net::Endpoint& endpoint,
                                               pa::net::Deadline) override {
    if (!pa::testing::isLoopbackHost(endpoint.host))
      throw pa::net::SocketError(10051, "not a loopback address");
    return std::make_unique<pa::testing::MemoryConnection>(
        pa::testing::MemoryConnection::Borrowed{kReply});
  }
};

// Milliseconds from now until the widget's first paint, with the events in between run.
qint64 untilFirstPaint(QWidget& widget) {
  struct FirstPaint : QObject {
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) painted = true;
      return false;
    }
  } watch;
  widget.installEventFilter(&watch);
  QElapsedTimer clock;
  clock.start();
  widget.show();
  while (!watch.painted && clock.elapsed() < 10000)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  widget.removeEventFilter(&watch);
  return watch.painted ? clock.elapsed() : -1;
}

}  // namespace

int main(int argc, char* argv[]) {
  QElapsedTimer sinceMain;
  sinceMain.start();
  QApplication application(argc, argv);
  const qint64 toolkit = sinceMain.elapsed();

  QElapsedTimer construction;
  construction.start();
  auto commander = std::make_unique<pa::window::TFrmMain>();
  const qint64 commanderBuilt = construction.elapsed();
  const qint64 commanderPainted = untilFirstPaint(*commander);
  commander.reset();

  const std::filesystem::path root =
      std::filesystem::temp_directory_path() /
      ("pa_window_bench_" + std::to_string(QCoreApplication::applicationPid()));
  std::filesystem::create_directories(root / "groups");
  {
    std::ofstream group(root / "groups" / "Campus");
    for (int i = 0; i < kDevices; ++i)
      group << "Room " << i + 1 << " = 127.0." << i / 250 << "." << i % 250 + 1 << "\n";
  }
  pa::campus::CampusSetup setup;
  setup.groupsFolder = root / "groups";
  setup.defaultRecordPath = (root / "commands.jsonl").string();
  setup.runSettings.parallel = pa::fleet::chooseParallel(std::nullopt).parallel;
  setup.connectors = [] { return std::make_shared<AnswerFromMemory>(); };
  construction.restart();
  pa::campus::CampusWindow campus(setup);
  const qint64 campusBuilt = construction.elapsed();
  campus.resize(1000, 700);
  const qint64 campusPainted = untilFirstPaint(campus);
  const pa::bench::SendPulse run = pa::bench::sendAndMeasure(campus, "Evacuate the building");

  std::printf("toolkit ready after %lld ms (%s)\n", static_cast<long long>(toolkit),
              QApplication::platformName().toUtf8().constData());
  std::printf("pacommander: built in %lld ms, first painted %lld ms later\n",
              static_cast<long long>(commanderBuilt), static_cast<long long>(commanderPainted));
  std::printf("campus window: built in %lld ms, first painted %lld ms later\n",
              static_cast<long long>(campusBuilt), static_cast<long long>(campusPainted));
  std::printf("campus table: %d devices answering at once: %s\n", kDevices,
              campus.runTable().summary().toStdString().c_str());
  std::printf("  every row final after %.2f s, longest stall of the event loop %lld ms\n",
              run.seconds, static_cast<long long>(run.longestStallMs));
  std::fflush(stdout);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  const bool allSent = campus.runTable().counts().sent == static_cast<std::size_t>(kDevices);
  return run.status == 0 && allSent && commanderPainted >= 0 && campusPainted >= 0 ? 0 : 1;
}
