/*
 * Turns switch requests into bytes for HID and LCUS relay boards, and reads a HID board's identity
 * and state from what it reports. Nothing here does any I/O: callers pass in ids, names and
 * reports, and carry the resulting bytes themselves.
 */
#include "relay/BoardProtocol.h"

#include <cerrno>
#include <cstdio>

namespace tilora::relay {
namespace {

constexpr std::uint8_t CommandOn = 0xFF;
constexpr std::uint8_t CommandOff = 0xFD;

}  // namespace

HidFeature HidSwitchReport(int channel, bool on) {
  HidFeature report{};
  report[1] = on ? CommandOn : CommandOff;
  report[2] = static_cast<std::uint8_t>(channel);
  return report;
}

HidRelayState HidStateOf(const HidFeature& report) {
  HidRelayState state;
  // The report number takes index 0, so the board's byte 0 sits at index 1; padding and
  // unprintable bytes are dropped.
  for (std::size_t i = 1; i <= 5; ++i)
    if (report[i] > ' ' && report[i] < 0x7F) state.serial += static_cast<char>(report[i]);
  state.channels = report[HidReportSize];
  return state;
}

bool CheckHidRelayId(const std::string& device, unsigned vendor, unsigned productId, RelayFailure& failure) {
  if (vendor == HidRelayVendor && productId == HidRelayProduct) return true;
  char id[16];
  std::snprintf(id, sizeof id, "%04x:%04x", vendor & 0xFFFF, productId & 0xFFFF);
  failure = {ENODEV, device + ": не USB-реле (устройство " + id + ", нужно 16c0:05df)"};
  return false;
}

bool CheckHidRelayName(const std::string& device, const std::string& name, std::string& product, int& count,
                       RelayFailure& failure) {
  // Nine characters are "USBRelay" plus one digit; a shorter name gives an empty suffix, which
  // fails starts_with before suffix[8] is read.
  const std::string suffix = name.size() >= 9 ? name.substr(name.size() - 9) : std::string();
  if (!suffix.starts_with("USBRelay") || suffix[8] < '1' || suffix[8] > '8') {
    failure = {ENODEV, device + ": «" + name + "» - не реле USBRelayN, ничего не включалось"};
    return false;
  }
  product = suffix;
  count = suffix[8] - '0';
  return true;
}

std::array<std::uint8_t, 4> LcusCommand(int channel, bool on) {
  const auto ch = static_cast<std::uint8_t>(channel);
  const std::uint8_t state = on ? 0x01 : 0x00;
  // The cast keeps the low byte: channel 1 on gives A0 + 01 + 01 = A2.
  return {0xA0, ch, state, static_cast<std::uint8_t>(0xA0 + ch + state)};
}

}  // namespace tilora::relay
