#pragma once

#include <string>
#include <vector>

namespace tilora::relay {

class DeviceCalls;

// USB id of the HID relay boards (a shared hobby id: the product name decides).
inline constexpr unsigned HidRelayVendor = 0x16C0;
inline constexpr unsigned HidRelayProduct = 0x05DF;

// The hidraw nodes ("/dev/hidrawN") whose device has the HID relay boards' USB
// id, by ascending N, from <sysDir>/class/hidraw/hidrawN/device/uevent.
std::vector<std::string> FindHidRelayNodes(const std::string& sysDir);
// The ttys ("/dev/ttyUSBn") served by the CH340 driver (ch341-uart), by
// ascending n, from <sysDir>/class/tty/*/device/driver.
std::vector<std::string> FindCh340Ttys(const std::string& sysDir);

// The relay boards on this machine for the operator, one line each, e.g.
// "/dev/hidraw0: USBRelay2, серийный номер «QWERT», --relay hid:/dev/hidraw0" or
// "/dev/hidraw0: 16c0:05df, нет доступа (Permission denied)". Opens the HID
// nodes read-write to read the name and serial; switches nothing.
std::vector<std::string> ListRelayBoards(DeviceCalls& calls, const std::string& sysDir);
// The same on this machine (the system's calls, /sys).
std::vector<std::string> ListRelayBoards();

}  // namespace tilora::relay
