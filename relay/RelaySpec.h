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
// On Windows a serial DEVICE is a COM port (COM5 or \\.\COM5; lcus needs one,
// dtr and rts take COM1 by default), a HID DEVICE the board's device path
// (\\?\hid#vid_16c0&pid_05df#...), and there is no gpio.
enum class RelayKind { Hid, Lcus, Dtr, Rts, Gpio };

struct RelaySpec {
  RelayKind kind = RelayKind::Hid;
  std::string device;  // path; gpio: the line's name, or its chip; empty: the kind's default
  int channel = 1;     // hid and lcus
  int line = -1;       // gpio: the line's offset on chip `device`; -1: `device` is the line's name
  bool activeLow = false;  // gpio
};

// Whose device names a --relay value takes; BuiltFor is this program's system.
enum class RelaySystem { Linux, Windows };
extern const RelaySystem BuiltFor;

// Parses the value of --relay. False with `error` (one line naming the bad part)
// when the value is bad.
bool ParseRelaySpec(const std::string& text, RelaySpec& relay, std::string& error, RelaySystem system = BuiltFor);

// A few values of --relay for the operator, e.g. "hid, lcus:/dev/ttyUSB0, gpio:GPIO17".
std::string RelayExamples(RelaySystem system = BuiltFor);

// The device path of a Windows COM port written as COMn or \\.\COMn (any case,
// n 1..255): "\\.\COMn". False for anything else.
bool WindowsComPort(const std::string& text, std::string& path);

}  // namespace tilora::relay
