#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "relay/Relay.h"

namespace tilora::relay {

// What the relay boards say and understand, the same on every system: the
// system's own calls carry these bytes (hidraw and a tty on Linux, hid.dll and
// a COM port on Windows).

// USB id of the HID relay boards (a shared hobby id: the product name decides).
inline constexpr unsigned HidRelayVendor = 0x16C0;
inline constexpr unsigned HidRelayProduct = 0x05DF;

// The board's one feature report as the system's calls take it: byte 0 is the
// report number (0: the board has a single unnumbered report), the board's
// 8-byte report follows it.
inline constexpr std::size_t HidReportSize = 8;
using HidFeature = std::array<std::uint8_t, HidReportSize + 1>;

// The report that switches `channel` (1..8): [0x00, 0xFF, ch, 0...] for on,
// [0x00, 0xFD, ch, 0...] for off.
HidFeature HidSwitchReport(int channel, bool on);

// The board's state as its feature report tells it: serial in bytes 0..4
// (ASCII, blanks or zeros pad it), the on-channel bit mask in byte 7 (bit 0 =
// channel 1).
struct HidRelayState {
  std::string serial;
  std::uint8_t channels = 0;
};
HidRelayState HidStateOf(const HidFeature& report);

// Checks what a HID device on `device` tells of itself for a relay board: the
// relay boards' USB id, and a product name ending in "USBRelayN", N 1..8.
// Sets `product` ("USBRelay2") and `count` (N); false with `failure` set
// (ENODEV) otherwise, before anything was written to it.
bool CheckHidRelayId(const std::string& device, unsigned vendor, unsigned productId, RelayFailure& failure);
bool CheckHidRelayName(const std::string& device, const std::string& name, std::string& product, int& count,
                       RelayFailure& failure);

// The four bytes that switch `channel` of an LCUS board over its serial line
// (raw 9600 8N1): A0 <channel> <00 off | 01 on> <sum of the first three, low byte>.
inline constexpr int LcusBaud = 9600;
std::array<std::uint8_t, 4> LcusCommand(int channel, bool on);

}  // namespace tilora::relay
