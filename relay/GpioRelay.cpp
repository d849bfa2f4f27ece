#include "relay/GpioRelay.h"

#include <gpiod.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tilora::relay {

LibgpiodCalls::~LibgpiodCalls() { Release(); }

int LibgpiodCalls::RequestOutput(const std::string& name, int value, std::string& chip) {
  Release();
  errno = 0;
  line_ = ::gpiod_line_find(name.c_str());
  if (line_ == nullptr) return errno != 0 ? errno : ENOENT;
  chip = ::gpiod_chip_name(::gpiod_line_get_chip(line_));
  if (::gpiod_line_request_output(line_, "tilora", value) != 0) {
    const int error = errno;
    ::gpiod_line_close_chip(line_);
    line_ = nullptr;
    return error;
  }
  return 0;
}

int LibgpiodCalls::SetValue(int value) noexcept {
  if (line_ == nullptr) return EBADF;
  return ::gpiod_line_set_value(line_, value) == 0 ? 0 : errno;
}

void LibgpiodCalls::Release() {
  if (line_ == nullptr) return;
  ::gpiod_line_release(line_);
  ::gpiod_line_close_chip(line_);
  line_ = nullptr;
}

GpioRelay::GpioRelay(std::string line, bool activeLow, std::unique_ptr<GpioCalls> calls)
    : line_(std::move(line)), activeLow_(activeLow), calls_(std::move(calls)) {}

GpioRelay::~GpioRelay() { Close(); }

bool GpioRelay::Open(RelayFailure& failure) {
  if (const int error = calls_->RequestOutput(line_, Level(false), chip_); error != 0) {
    failure = {error, error == ENOENT ? "ни на одном gpiochip нет линии «" + line_ + "»"
                                      : line_ + ": запрос линии: " + std::strerror(error)};
    return false;
  }
  open_ = true;
  return true;
}

bool GpioRelay::Switch(bool on, RelayFailure& failure) {
  if (const int error = calls_->SetValue(Level(on)); error != 0) {
    failure = {error, line_ + ": запись значения: " + std::strerror(error)};
    return false;
  }
  return true;
}

bool GpioRelay::EmergencyOff() noexcept { return open_ && calls_->SetValue(Level(false)) == 0; }

void GpioRelay::Close() {
  if (!open_) return;
  calls_->Release();
  open_ = false;
}

std::string GpioRelay::Describe() const {
  return "реле gpio " + line_ + (chip_.empty() ? std::string() : " (" + chip_ + ")") +
         (activeLow_ ? ", активный низкий" : "");
}

}  // namespace tilora::relay
