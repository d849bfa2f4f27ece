#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "relay/Relay.h"

namespace tilora::relay {

// A USB HID relay board "USBRelayN" (16c0:05df) on /dev/hidrawN.
//
// Before anything is written the node must report the relay boards' USB id
// (HIDIOCGRAWINFO) and a name ending in "USBRelayN", N 1..8 (HIDIOCGRAWNAME);
// the channel must be 1..N. Otherwise the open fails with ENODEV.
// Switching sends the 9-byte feature report (HIDIOCSFEATURE) [0x00, 0xFF, ch,
// 0...] for on and [0x00, 0xFD, ch, 0...] for off: byte 0 is the report number
// (0: the board has a single unnumbered report), the board's 8-byte report
// follows it.
//
// The first open remembers the board's product name and serial. A board that
// drops off the bus comes back on whatever hidraw node the kernel gives it, so
// every later open looks through all relay nodes for that name and serial and
// takes no other board.
class HidRelay final : public Relay {
 public:
  // `device` empty: the first hidraw node with the relay boards' USB id under `sysDir`.
  HidRelay(std::string device, int channel, DeviceCalls& calls, std::string sysDir);
  ~HidRelay() override;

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
  std::string sysDir_;
  // Sends the on or off report; false with errno set.
  bool Send(bool on) noexcept;
  // Opens `node` as this relay, checking it is the remembered board when one is.
  bool OpenNode(const std::string& node, RelayFailure& failure);

  std::string product_;  // "USBRelay2", from the first open on
  std::string serial_;   // likewise
  bool known_ = false;   // product_ and serial_ hold the board's identity
  int fd_ = -1;
};

// The board's 8-byte feature report as read through hidraw: serial in bytes
// 0..4 (ASCII, blanks or zeros pad it), the on-channel bit mask in byte 7 (bit
// 0 = channel 1).
struct HidRelayState {
  std::string serial;
  std::uint8_t channels = 0;
};
// Checks `fd` for a relay board and reads its product name ("USBRelay2" part
// and the count N) and state. False with `failure` set otherwise.
bool ReadHidRelay(DeviceCalls& calls, int fd, const std::string& device, std::string& product, int& count,
                  HidRelayState& state, RelayFailure& failure);

}  // namespace tilora::relay
