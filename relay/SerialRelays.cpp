/*
 * Switches relays on Linux serial ports, either by writing a command to a board or by setting a
 * modem control line. Both classes work the same way: Open stores a descriptor in fd_ and then
 * switches off, so a successful Open means the off request was accepted. Switch and Check use that
 * descriptor, and Close sets it back to -1, the mark of a closed port. A failure is recorded
 * before Close runs, because closing may change errno.
 */
#include "relay/SerialRelays.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "relay/DeviceCalls.h"

namespace tilora::relay {
LcusRelay::LcusRelay(std::string device, int channel, DeviceCalls& calls)
    : device_(device.empty() ? "/dev/ttyUSB0" : std::move(device)), channel_(channel), calls_(calls) {}

LcusRelay::~LcusRelay() { Close(); }

bool LcusRelay::Open(RelayFailure& failure) {
  fd_ = OpenLocked(calls_, device_, O_RDWR | O_NOCTTY | O_CLOEXEC, failure);
  if (fd_ < 0) return false;
  if (calls_.SetRawSerial(fd_, LcusBaud) != 0) {
    failure = {errno, CallFailed(device_, "9600 8N1")};
    Close();
    return false;
  }
  if (!Switch(false, failure)) {
    Close();
    return false;
  }
  return true;
}

bool LcusRelay::Check(RelayFailure& failure) { return DeviceStillThere(calls_, fd_, device_, failure); }

bool LcusRelay::Switch(bool on, RelayFailure& failure) {
  const std::array<std::uint8_t, 4> command = LcusCommand(channel_, on);
  // WriteAll and Drain report through errno. The braces evaluate left to right, so errno is copied
  // before CallFailed builds its text.
  if (!WriteAll(calls_, fd_, command.data(), command.size())) {
    failure = {errno, CallFailed(device_, "write")};
    return false;
  }
  // A failure here comes after the bytes were handed over, so the relay may have switched although
  // the result is false.
  if (calls_.Drain(fd_) != 0) {
    failure = {errno, CallFailed(device_, "tcdrain")};
    return false;
  }
  return true;
}

bool LcusRelay::EmergencyOff() noexcept {
  const std::array<std::uint8_t, 4> command = LcusCommand(channel_, false);
  // One write with no retry, drain or failure text; a short write counts as failure.
  return fd_ >= 0 && calls_.Write(fd_, command.data(), command.size()) == static_cast<ssize_t>(command.size());
}

// Sends no off command: a caller that wants the relay off must switch it first. Repeated calls do
// nothing, so the destructor may follow an explicit Close.
void LcusRelay::Close() {
  if (fd_ < 0) return;
  calls_.Close(fd_);
  fd_ = -1;
}

std::string LcusRelay::Describe() const { return "реле lcus " + device_ + ", канал " + std::to_string(channel_); }

ModemLineRelay::ModemLineRelay(std::string device, int line, DeviceCalls& calls)
    : device_(device.empty() ? "/dev/ttyS0" : std::move(device)), line_(line), calls_(calls) {}

ModemLineRelay::~ModemLineRelay() { Close(); }

bool ModemLineRelay::Open(RelayFailure& failure) {
  // Non-blocking: a serial port without carrier would otherwise wait in open.
  fd_ = OpenLocked(calls_, device_, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, failure);
  if (fd_ < 0) return false;
  if (!Switch(false, failure)) {
    Close();
    return false;
  }
  return true;
}

bool ModemLineRelay::Check(RelayFailure& failure) { return DeviceStillThere(calls_, fd_, device_, failure); }

bool ModemLineRelay::Switch(bool on, RelayFailure& failure) {
  // The ioctl takes the address of a bit mask and changes only the lines set in it, so the other
  // modem line keeps its state.
  int bits = line_;
  if (calls_.Ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
    failure = {errno, CallFailed(device_, on ? "TIOCMBIS" : "TIOCMBIC")};
    return false;
  }
  return true;
}

bool ModemLineRelay::EmergencyOff() noexcept {
  int bits = line_;
  return fd_ >= 0 && calls_.Ioctl(fd_, TIOCMBIC, &bits) == 0;
}

void ModemLineRelay::Close() {
  if (fd_ < 0) return;
  calls_.Close(fd_);
  fd_ = -1;
}

std::string ModemLineRelay::Describe() const {
  return std::string("реле ") + (line_ == TIOCM_DTR ? "dtr " : "rts ") + device_;
}

}  // namespace tilora::relay
