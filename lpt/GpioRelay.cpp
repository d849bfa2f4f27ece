/*
 * Drives a relay from one named GPIO line in two layers: GpioRelay turns on and off into a line
 * level and tracks whether it is open, and LibgpiodCalls passes the level to libgpiod and turns
 * its exceptions into errno values. Open has to succeed before Switch, because setting a line that
 * was not requested comes back as EBADF.
 */
#include "lpt/GpioRelay.h"

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include <gpiod.hpp>

namespace tilora::lpt {

// Defined here so that gpiod.hpp stays out of the header; the destructor must also stay here,
// where the type is complete.
struct LibgpiodCalls::Line {
  gpiod::line line;
};

LibgpiodCalls::LibgpiodCalls() : line_(std::make_unique<Line>()) {}

LibgpiodCalls::~LibgpiodCalls() { Release(); }

int LibgpiodCalls::RequestOutput(const std::string& name, int value, std::string& chip, std::string& what) {
  try {
    line_->line = gpiod::find_line(name);
    if (!line_->line) {
      what = "ни на одном gpiochip нет линии «" + name + "»";
      return ENOENT;
    }
    chip = line_->line.get_chip().name();
    line_->line.request({"tilora", gpiod::line_request::DIRECTION_OUTPUT, 0}, value);
    return 0;
  } catch (const std::system_error& error) {
    what = name + ": " + error.what();
    line_->line = gpiod::line();
    // A zero code would look like success to the caller, so it becomes EIO.
    return error.code().value() != 0 ? error.code().value() : EIO;
  }
}

int LibgpiodCalls::SetValue(int value, std::string& what) {
  try {
    line_->line.set_value(value);
    return 0;
  } catch (const std::system_error& error) {
    what = error.what();
    return error.code().value() != 0 ? error.code().value() : EIO;
  } catch (const std::logic_error& error) {  // the line is not requested
    what = error.what();
    return EBADF;
  }
}

void LibgpiodCalls::Release() {
  try {
    // Release also runs from the destructor, where an escaping exception would end the program, so
    // errors are swallowed.
    if (line_->line && line_->line.is_requested()) line_->line.release();
  } catch (const std::exception&) {
  }
  line_->line = gpiod::line();
}

GpioRelay::GpioRelay(std::string line, bool activeLow, std::unique_ptr<GpioCalls> calls)
    : line_(std::move(line)), activeLow_(activeLow), calls_(std::move(calls)) {}

GpioRelay::~GpioRelay() { Close(); }

bool GpioRelay::Open(RelayFailure& failure) {
  std::string what;
  // For an active-low board Level(false) is 1, for any other it is 0.
  if (const int error = calls_->RequestOutput(line_, Level(false), chip_, what); error != 0) {
    failure = {error, what};
    return false;
  }
  open_ = true;
  return true;
}

bool GpioRelay::Switch(bool on, RelayFailure& failure) {
  std::string what;
  if (const int error = calls_->SetValue(Level(on), what); error != 0) {
    failure = {error, line_ + ": " + what};
    return false;
  }
  return true;
}

void GpioRelay::Close() {
  // Makes a second Close, such as the destructor's after an explicit one, do nothing.
  if (!open_) return;
  calls_->Release();
  open_ = false;
}

std::string GpioRelay::Describe() const {
  return "реле gpio " + line_ + (chip_.empty() ? std::string() : " (" + chip_ + ")") +
         (activeLow_ ? ", активный низкий" : "");
}

}  // namespace tilora::lpt
