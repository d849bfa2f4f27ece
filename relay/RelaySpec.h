#pragma once

#include <string>

namespace tilora::relay {

// A relay board chosen by --relay KIND[:DEVICE][:CHANNEL]:
//   hid[:/dev/hidrawN][:1..8]     USB HID relay board "USBRelayN" (first one found)
//   lcus[:/dev/ttyUSBn][:1..8]    CH340 serial relay board, default /dev/ttyUSB0
//   dtr[:/dev/ttySn], rts[:...]   a relay on that modem line, default /dev/ttyS0
//   gpio:LINE[:low]               a GPIO line by name, e.g. GPIO17; low: active-low
// A DEVICE is an absolute path; a part of digits only is the CHANNEL (default 1).
enum class RelayKind { Hid, Lcus, Dtr, Rts, Gpio };

struct RelaySpec {
  RelayKind kind = RelayKind::Hid;
  std::string device;  // path, or the GPIO line name; empty: the kind's default
  int channel = 1;     // hid and lcus
  bool activeLow = false;  // gpio
};

// Parses the value of --relay. False with `error` (one line naming the bad part)
// when the value is bad.
bool ParseRelaySpec(const std::string& text, RelaySpec& relay, std::string& error);

}  // namespace tilora::relay
