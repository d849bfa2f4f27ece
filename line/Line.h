#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "lpt/LptPortConnection.h"
#include "line/PortCodes.h"

namespace tilora::line {

// The line's times: a pulse counts real time, whatever is done to the wall clock.
using LineClock = std::chrono::steady_clock;

// Microseconds since the epoch by the system's wall clock.
inline std::int64_t SystemWallMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What the device did with one write to a port's data register.
struct LineWrite {
  lpt::PortCode port = lpt::PortCode378;
  std::uint8_t value = 0;
  bool ok = false;            // the device took it
  LineClock::time_point at{};  // when the write returned
};

// The bell line as the bell logic drives it: writes to the ports' data
// registers, and a pulse's planned end. Every result comes back through its
// callback on the thread that asks (the window's), in the order of the requests.
class Line {
 public:
  using Wrote = std::function<void(const LineWrite&)>;
  using Lowered = std::function<void(const std::vector<LineWrite>&)>;

  virtual ~Line() = default;

  // `value` to the data register of `port`; `done` hears what the device did.
  // A 0 also cancels a planned end that has not come yet.
  virtual void Write(lpt::PortCode port, std::uint8_t value, Wrote done) = 0;
  // `next` runs once every request made before it has been answered.
  virtual void Then(std::function<void()> next) = 0;
  // `after` from the last raise carried out before it (the pulse's own, or the
  // raise planned by Arm that it claimed), every port written high and not since
  // lowered gets its 0,
  // whatever the asking thread is doing then, and `done` hears those writes. A
  // later plan replaces this one; a 0 written before cancels it, and `done` is
  // dropped.
  virtual void PlanEnd(LineClock::duration after, Lowered done) = 0;
  // Every request so far carried out and answered: the end of the program.
  virtual void Finish() = 0;

  // A bell's raise planned ahead, so that it reaches the device on the bell's
  // second even when the asking thread comes to ring it late: once the wall
  // clock has gone on by `in` from the call, and only within the second that
  // follows, LineHigh goes to `port` and the pulse's end is
  // planned `pulse` after it, with `done` to hear that end's writes. The next
  // Write of LineHigh to `port` claims the raise: it is answered with the
  // raise already made, and writes nothing. Any other write withdraws a raise
  // not yet made. False where the line makes no raise ahead (the request is
  // dropped).
  virtual bool Arm(lpt::PortCode port, std::chrono::microseconds in, LineClock::duration pulse, Lowered done) {
    (void)port, (void)in, (void)pulse, (void)done;
    return false;
  }
  // Whether the raise planned by the last Arm has been made (on any thread).
  virtual bool ArmMade() const { return false; }
  // Withdraws the raise planned by Arm: one not yet made is not made; one made
  // and not claimed is lowered at once, its 0 heard by Arm's `done`.
  virtual void Disarm() {}
};

// The line driven on the asking thread itself: each call writes at once and
// answers before it returns. Where no line worker runs (the window's tests, a
// start whose port is not ready); a planned end is left to the bell-off timer.
class DirectLine final : public Line {
 public:
  // `port` must outlive the line.
  explicit DirectLine(lpt::TLptPortConnection& port) : port_(port) {}

  void Write(lpt::PortCode port, std::uint8_t value, Wrote done) override {
    const bool ok = port_.WritePort(port, lpt::RegData, value);
    done(LineWrite{port, value, ok, LineClock::now()});
  }
  void Then(std::function<void()> next) override { next(); }
  void PlanEnd(LineClock::duration, Lowered) override {}
  void Finish() override {}

 private:
  lpt::TLptPortConnection& port_;
};

}  // namespace tilora::line
