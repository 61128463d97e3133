/*
 * Runs the devices from start to stop: starts the simulator, prints one address per device, then
 * polls stopRequested every 50 ms while the simulator's own threads answer and log to the same
 * stream.
 */
#include "padevice/PadeviceApp.h"

#include <stdexcept>
#include <thread>

namespace pa::padevice {

int runPadevice(const SimulatorSettings& settings, std::ostream& out, std::ostream& err,
                const std::function<bool()>& stopRequested) {
  DeviceSimulator simulator(settings, [&out](const std::string& line) {
    out << line << std::endl;  // at once: a script may be waiting for the line
  });
  try {
    simulator.start();
  } catch (const std::runtime_error& error) {
    err << "padevice: " << error.what() << '\n';
    return kExitCannotListen;
  }
  const bool refusing = settings.answer.kind == AnswerMode::Kind::Refuse;
  for (const std::string& address : simulator.addresses()) {
    out << (refusing ? "refusing connections on http://" : "listening on http://") << address
        << '\n';
  }
  // The address lines end without a flush, so a script reading a pipe could otherwise miss them
  // until later output.
  out.flush();
  while (!stopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  simulator.stop();
  out << "stopped" << std::endl;
  return 0;
}

}  // namespace pa::padevice
