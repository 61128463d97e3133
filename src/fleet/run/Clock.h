#pragma once

#include <chrono>
#include <memory>

#include "net/StopSignal.h"

namespace pa::fleet {

// Where all the work of the front ends gets its time, and how it sleeps: the rounds of a repeated
// command, the waits between a device's tries, a schedule's runner between its events and the
// window's repeats. The wall clock names moments (the record, a message's {time}, a schedule's
// events); the steady clock spaces rounds and tries, since it is never set back. Every sleep ends
// early when its StopSignal is stopped or woken. Tests put a clock of their own in its place, so
// that a day of rounds or a term of events runs in milliseconds.
class Clock {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using SteadyTime = std::chrono::steady_clock::time_point;
  using Waking = net::StopSignal::Waking;

  virtual ~Clock() = default;
  virtual WallTime wallNow() = 0;
  virtual SteadyTime steadyNow() = 0;
  // Sleeps until the steady clock reads until, or until stop is stopped or woken: as
  // net::StopSignal::sleepUntil, in a fiber too.
  virtual Waking sleepUntil(SteadyTime until, net::StopSignal& stop) = 0;
  // Sleeps until the wall clock reads until, or until stop is stopped or woken. A wall clock set
  // forward or back, or a machine that slept meanwhile, ends it at the right time, with no
  // wake-up before.
  virtual Waking sleepUntilWall(WallTime until, net::StopSignal& stop) = 0;
};

// The system's clocks.
class SystemClock : public Clock {
 public:
  WallTime wallNow() override;
  SteadyTime steadyNow() override;
  Waking sleepUntil(SteadyTime until, net::StopSignal& stop) override;
  Waking sleepUntilWall(WallTime until, net::StopSignal& stop) override;
};

// The clock when none is given: the system's.
std::shared_ptr<Clock> systemClock();

}  // namespace pa::fleet
