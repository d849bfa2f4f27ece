#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "relay/BoardProtocol.h"

namespace tilora::relay {

class DeviceCalls;
class GpioCalls;

// The entries of `folder` named <prefix><number> ("gpiochip2"), by ascending number.
std::vector<std::string> NumberedEntries(const std::filesystem::path& folder, const std::string& prefix);
// The hidraw nodes ("/dev/hidrawN") whose device has the HID relay boards' USB
// id, by ascending N, from <sysDir>/class/hidraw/hidrawN/device/uevent.
std::vector<std::string> FindHidRelayNodes(const std::string& sysDir);
// The HID device on a hidraw node as sysfs names it, from the link
// <sysDir>/class/hidraw/hidrawN/device (".../0003:16C0:05DF.0007"): the kernel
// numbers every device it adds anew, so the name changes when a board goes and
// one comes back on the same node. Empty when the link cannot be read.
std::string HidDeviceOf(const std::string& sysDir, const std::string& node);
// The ttys ("/dev/ttyUSBn") served by the CH340 driver (ch341-uart), by
// ascending n, from <sysDir>/class/tty/*/device/driver.
std::vector<std::string> FindCh340Ttys(const std::string& sysDir);

// The GPIO lines of every chip, one line each with the option that reaches
// it: by name where the name is unique and safe to type, else by the chip's
// label (where it names that chip alone) or its gpiochipN, and the offset, e.g.
// "gpiochip0 «mcp2221_gpio», линия 0: --relay gpio:mcp2221_gpio:0". Reads the
// lines' state only; requests none.
std::vector<std::string> ListGpioLines(GpioCalls& gpio);
// The relay boards on this machine for the operator, one line each, e.g.
// "/dev/hidraw0: USBRelay2, серийный номер «QWERT», --relay hid:/dev/hidraw0" or
// "/dev/hidraw0: 16c0:05df, нет доступа (Permission denied)", then the GPIO
// lines. Opens the HID nodes read-write to read the name and serial; switches
// nothing.
std::vector<std::string> ListRelayBoards(DeviceCalls& calls, GpioCalls& gpio, const std::string& sysDir);
// The same on this machine (the system's calls, libgpiod, /sys).
std::vector<std::string> ListRelayBoards();

}  // namespace tilora::relay
