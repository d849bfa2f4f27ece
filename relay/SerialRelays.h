#pragma once

#include <string>

#include "relay/BoardProtocol.h"
#include "relay/Relay.h"

namespace tilora::relay {

// A CH340 serial relay board ("LCUS") on a tty: raw 9600 8N1, one four-byte
// command per switch (LcusCommand), written whole and drained before the
// switch counts as done. Opened again by the same path: a
// /dev/serial/by-id/... name follows the board to whichever ttyUSBn it comes
// back as.
class LcusRelay final : public Relay {
 public:
  LcusRelay(std::string device, int channel, DeviceCalls& calls);
  ~LcusRelay() override;

  bool Open(RelayFailure& failure) override;
  bool Check(RelayFailure& failure) override;
  bool Switch(bool on, RelayFailure& failure) override;
  bool EmergencyOff() noexcept override;
  void Close() override;
  std::string Describe() const override;

 private:
  std::string device_;
  int channel_;
  DeviceCalls& calls_;
  int fd_ = -1;
};

// A relay on the DTR or RTS line of a serial port (TIOCMBIS on, TIOCMBIC off).
// The kernel raises both lines on every open of the port: the line is cleared
// right after the open, and the port kept open, so a fast relay may click once
// at start-up, and once more each time the port is opened again after it went
// away (a USB serial adapter unplugged). A tty without modem lines (a pty)
// fails the open with ENOTTY.
class ModemLineRelay final : public Relay {
 public:
  // `line` is TIOCM_DTR or TIOCM_RTS.
  ModemLineRelay(std::string device, int line, DeviceCalls& calls);
  ~ModemLineRelay() override;

  bool Open(RelayFailure& failure) override;
  bool Check(RelayFailure& failure) override;
  bool Switch(bool on, RelayFailure& failure) override;
  bool EmergencyOff() noexcept override;
  void Close() override;
  std::string Describe() const override;

 private:
  std::string device_;
  int line_;
  DeviceCalls& calls_;
  int fd_ = -1;
};

}  // namespace tilora::relay
