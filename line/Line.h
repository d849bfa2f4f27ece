#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "lpt/LptPortConnection.h"
#include "lpt/PortCodes.h"

namespace tilora::line {

// The line's times: a pulse counts real time, whatever is done to the wall clock.
using LineClock = std::chrono::steady_clock;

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
  // `after` from the moment the requests before it are carried out (the
  // pulse's raise), every port written high and not since lowered gets its 0,
  // whatever the asking thread is doing then, and `done` hears those writes. A
  // later plan replaces this one; a 0 written before cancels it, and `done` is
  // dropped.
  virtual void PlanEnd(LineClock::duration after, Lowered done) = 0;
  // Every request so far carried out and answered: the end of the program.
  virtual void Finish() = 0;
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
