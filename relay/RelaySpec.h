#pragma once

#include <string>

namespace tilora::relay {

// The highest offset a GPIO chip can have (the kernel counts lines in 16 bits).
inline constexpr int MaxGpioOffset = 65535;

// A relay board chosen by --relay KIND[:DEVICE][:CHANNEL]:
//   hid[:/dev/hidrawN][:1..8]     USB HID relay board "USBRelayN" (first one found)
//   lcus[:/dev/ttyUSBn][:1..8]    CH340 serial relay board, default /dev/ttyUSB0
//   dtr[:/dev/ttySn], rts[:...]   a relay on that modem line, default /dev/ttyS0
//   gpio:NAME[:low]               a GPIO line by name, e.g. GPIO17; low: active-low
//   gpio:CHIP:LINE[:low]          a GPIO line by offset on a chip: gpiochipN,
//                                 /dev/gpiochipN or the chip's label
// A DEVICE is an absolute path; a part of digits only is the CHANNEL (default 1).
enum class RelayKind { Hid, Lcus, Dtr, Rts, Gpio };

struct RelaySpec {
  RelayKind kind = RelayKind::Hid;
  std::string device;  // path; gpio: the line's name, or its chip; empty: the kind's default
  int channel = 1;     // hid and lcus
  int line = -1;       // gpio: the line's offset on chip `device`; -1: `device` is the line's name
  bool activeLow = false;  // gpio
};

// Parses the value of --relay. False with `error` (one line naming the bad part)
// when the value is bad.
bool ParseRelaySpec(const std::string& text, RelaySpec& relay, std::string& error);

}  // namespace tilora::relay
