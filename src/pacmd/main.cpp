#include <iostream>

#include "base/SystemPlatform.h"
#include "pacmd/Console.h"
#include "pacmd/PacmdApp.h"
#include "pacmd/ScheduleCommand.h"

int main(int argc, char** argv) {
  pa::pacmd::Console console(argc, argv);
  pa::pacmd::PacmdContext context;
  context.in = &std::cin;
  context.errIsTerminal = pa::pacmd::standardErrorIsTerminal();
  context.inIsTerminal = pa::pacmd::standardInputIsTerminal();
  context.askOnTerminal = pa::pacmd::askOnTerminal;
  context.environment = pa::base::environmentVariable;
  context.user = pa::base::userName;
  context.machine = pa::base::machineName;
  // Ctrl-C and the like, once the devices are about to be reached: the first stops the run, the
  // second gives up the wire.
  context.stop = std::make_shared<pa::net::StopSignal>();
  context.watchInterrupts = [stop = context.stop]() -> std::shared_ptr<void> {
    return std::make_shared<pa::pacmd::InterruptWatch>([stop] { stop->request(); });
  };
  pa::pacmd::ScheduleSeams schedule;
  // A running schedule: the same two steps, and SIGHUP reads its file again.
  schedule.watchSignals = [stop = context.stop](std::function<void()> reload) -> std::shared_ptr<void> {
    return std::make_shared<pa::pacmd::InterruptWatch>([stop] { stop->request(); }, std::move(reload));
  };
  context.schedule = &schedule;
  const pa::pacmd::ExitStatus status =
      pa::pacmd::runPacmd(console.arguments(), console.out(), console.err(), context);
  console.out().flush();
  console.err().flush();
  return pa::pacmd::exitCode(status);
}
