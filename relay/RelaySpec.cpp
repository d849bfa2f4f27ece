/*
 * Turns the text of a --relay value into a RelaySpec, or into one error line for the operator. The
 * text is cut at each colon and the first part picks the kind; gpio then follows its own branch,
 * while the other kinds share one path that reads a device and then a channel. Both paths move an
 * index over the parts, and a part still unread at the end is an error. The system argument
 * selects the naming rules, and no device is opened here.
 */
#include "relay/RelaySpec.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace tilora::relay {
namespace {

// False for empty text, so in "hid::3" the empty middle part is taken as a device (the default
// one) and not as a channel.
bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gives at least one part even for empty text, so parts[0] can be read unchecked. Empty parts are
// kept: "gpio:" gives "gpio" and "".
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) return parts;
    start = colon + 1;
  }
}

}  // namespace

std::string RelayExamples(RelaySystem system) {
  return system == RelaySystem::Windows ? "hid, lcus:COM5, dtr:COM1" : "hid, lcus:/dev/ttyUSB0, gpio:GPIO17";
}

bool WindowsComPort(const std::string& text, std::string& path) {
  const std::string device = text.starts_with("\\\\.\\") ? text.substr(4) : text;
  // "COM" and one to three digits. The upper bound also keeps std::stoi below within 999, so it
  // cannot throw for overflow.
  if (device.size() < 4 || device.size() > 6) return false;
  std::string com = device.substr(0, 3);
  std::transform(com.begin(), com.end(), com.begin(), [](unsigned char c) { return std::toupper(c); });
  const std::string number = device.substr(3);
  // AllDigits has to come before std::stoi, which throws on text that is not a number. Refusing a
  // leading zero rules out COM0 as well as COM05.
  if (com != "COM" || !AllDigits(number) || number[0] == '0' || std::stoi(number) > 255) return false;
  // Written only on success, in one spelling: "com5" and "\\.\COM5" both give "\\.\COM5". Win32
  // needs the prefix from COM10 on.
  path = "\\\\.\\COM" + number;
  return true;
}

bool ParseRelaySpec(const std::string& text, RelaySpec& relay, std::string& error, RelaySystem system) {
  const std::string prefix = "--relay: ";
  const std::vector<std::string> parts = Split(text);
  const std::string& kind = parts[0];
  // Clears what an earlier parse left. After a failure the fields may be partly filled, so use
  // them only when the result is true.
  relay = RelaySpec{};
  if (kind == "hid")
    relay.kind = RelayKind::Hid;
  else if (kind == "lcus")
    relay.kind = RelayKind::Lcus;
  else if (kind == "dtr")
    relay.kind = RelayKind::Dtr;
  else if (kind == "rts")
    relay.kind = RelayKind::Rts;
  else if (kind == "gpio")
    relay.kind = RelayKind::Gpio;
  else {
    error = prefix + (kind.empty() ? "не указан вид реле" : "неизвестный вид реле «" + kind + "»") +
            " (нужен hid, lcus, dtr, rts или gpio)";
    return false;
  }

  if (relay.kind == RelayKind::Gpio && system == RelaySystem::Windows) {
    error = prefix + "линии GPIO есть только в Linux; в Windows реле подключают как hid, lcus, dtr или rts";
    return false;
  }
  if (relay.kind == RelayKind::Gpio) {
    // gpio:NAME, gpio:NAME:low, gpio:CHIP:LINE, gpio:CHIP:LINE:low.
    if (parts.size() < 2 || parts[1].empty()) {
      error = prefix + "для gpio нужно имя линии (gpio:GPIO17) или gpiochip и номер линии (gpio:gpiochip0:17)";
      return false;
    }
    relay.device = parts[1];
    std::size_t next = 2;
    // With "low" or nothing here, `device` is a line name and `line` stays -1.
    // "gpio:gpiochip0:17:low" reads 17 as the offset first, then "low" below.
    if (next < parts.size() && parts[next] != "low") {
      const std::string& offset = parts[next++];
      if (offset.empty()) {
        error = prefix + "не указан номер линии после «" + relay.device + ":»";
        return false;
      }
      // The length test comes before std::stoi so that a long run of digits cannot overflow: 99999
      // still fits an int and is then refused by the range test.
      if (!AllDigits(offset) || offset.size() > 5 || std::stoi(offset) > MaxGpioOffset) {
        error = prefix + "после «" + relay.device + "» нужен номер линии от 0 до " + std::to_string(MaxGpioOffset) +
                " или «low», а не «" + offset + "»";
        return false;
      }
      relay.line = std::stoi(offset);
    }
    if (next < parts.size() && parts[next] == "low") {
      relay.activeLow = true;
      ++next;
    }
    if (next < parts.size()) {
      error = prefix + "после линии gpio допустимо только «:low», а не «" + parts[next] + "» в «" + text + "»";
      return false;
    }
    return true;
  }

  const bool hasChannel = relay.kind == RelayKind::Hid || relay.kind == RelayKind::Lcus;
  std::size_t next = 1;
  // A part of digits is left for the channel step: "lcus:3" keeps the device empty and gives
  // channel 3.
  if (next < parts.size() && !AllDigits(parts[next])) {
    const std::string& device = parts[next++];
    if (system == RelaySystem::Linux && !device.empty() && !device.starts_with("/")) {
      error = prefix + "устройство «" + device + "» должно быть полным путём, например /dev/ttyUSB0";
      return false;
    }
    if (system == RelaySystem::Windows && !device.empty() && relay.kind == RelayKind::Hid &&
        !device.starts_with("\\\\")) {
      error = prefix + "устройство «" + device +
              "» должно быть путём USB-реле, как его называет tilora-lpt probe (\\\\?\\hid#...)";
      return false;
    }
    if (system == RelaySystem::Windows && !device.empty() && relay.kind != RelayKind::Hid) {
      // WindowsComPort stores the full device path in relay.device itself.
      if (!WindowsComPort(device, relay.device)) {
        error = prefix + "устройство «" + device + "» должно быть COM-портом, например COM5 или \\\\.\\COM5";
        return false;
      }
    } else {
      relay.device = device;
    }
  }
  // Tested after the device step, so "lcus", "lcus:" and "lcus:3" are all caught here.
  if (system == RelaySystem::Windows && relay.kind == RelayKind::Lcus && relay.device.empty()) {
    error = prefix + "для lcus нужен COM-порт платы, например lcus:COM5";
    return false;
  }
  if (next < parts.size()) {
    const std::string& channel = parts[next++];
    if (!hasChannel) {
      error = prefix + "у " + kind + " нет каналов: лишнее «" + channel + "»";
      return false;
    }
    // The length test makes the text comparison a numeric one: without it "10" would pass, as it
    // sorts between "1" and "8".
    if (!AllDigits(channel) || channel.size() > 1 || channel < "1" || channel > "8") {
      error = prefix + "канал «" + channel + "»: нужно число от 1 до 8";
      return false;
    }
    relay.channel = channel[0] - '0';
  }
  // The device must precede the channel: in "hid:1:2" the 1 is the channel and the 2 is reported
  // here.
  if (next < parts.size()) {
    error = prefix + "лишнее «" + parts[next] + "» в «" + text + "»";
    return false;
  }
  return true;
}

}  // namespace tilora::relay
