#pragma once

#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "relay/DeviceCalls.h"
#include "relay/GpioRelay.h"
#include "tests/fakes/HexBytes.h"

namespace tilora::relay {

// Device calls that reach no device: every call is recorded in order as one
// line ("open /dev/hidraw0", "HIDIOCSFEATURE 00 FF 01 00 00 00 00 00 00",
// "write A0 01 01 A2", "TIOCMBIS DTR", ...), and the HID queries answer from
// the fields below. A call named in `failing` (its first word) fails with
// `failingErrno` and is still recorded. Boards can be unplugged and plugged in
// again by node: an unplugged node does not open (ENOENT), and every call on a
// descriptor opened before fails with ENODEV while poll reports POLLHUP, as the
// kernel does for a board that dropped off the bus.
class FakeDeviceCalls final : public DeviceCalls {
 public:
  std::vector<std::string> log;
  std::uint16_t vendor = 0x16C0;
  std::uint16_t product = 0x05DF;
  std::string name = "www.dcttech.com USBRelay2";
  std::array<std::uint8_t, 8> report = {'Q', 'W', 'E', 'R', 'T', 0, 0, 0x02};
  // The serial a HID node answers with, where it is not the report's.
  std::map<std::string, std::string> serials;
  // The name a HID node answers with, where it is not `name`.
  std::map<std::string, std::string> names;
  // Nodes another program holds: their flock fails with EBUSY.
  std::set<std::string> held;
  std::string failing;
  int failingErrno = 0;

  void Unplug(const std::string& node) {
    absent_.insert(node);
    for (const auto& [fd, path] : open_)
      if (path == node) dead_.insert(fd);
  }
  void Plug(const std::string& node) { absent_.erase(node); }
  // The node a descriptor was opened on, or empty.
  std::string NodeOf(int fd) const { return open_.count(fd) ? open_.at(fd) : std::string(); }

  int Open(const std::string& path, int) override {
    if (!Record("open " + path)) return -1;
    if (absent_.count(path)) {
      errno = ENOENT;
      return -1;
    }
    open_[next_] = path;
    return next_++;
  }
  int Close(int fd) override {
    open_.erase(fd);
    dead_.erase(fd);
    return Record("close") ? 0 : -1;
  }
  int Ioctl(int fd, unsigned long request, void* argument) override {
    if (request == HIDIOCGRAWINFO) {
      if (!Record("HIDIOCGRAWINFO", fd)) return -1;
      auto* info = static_cast<hidraw_devinfo*>(argument);
      info->bustype = 3;
      info->vendor = static_cast<__s16>(vendor);
      info->product = static_cast<__s16>(product);
      return 0;
    }
    if (request == TIOCMBIS || request == TIOCMBIC) {
      const int bits = *static_cast<int*>(argument);
      const std::string line = bits == TIOCM_DTR ? "DTR" : bits == TIOCM_RTS ? "RTS" : std::to_string(bits);
      return Record(std::string(request == TIOCMBIS ? "TIOCMBIS " : "TIOCMBIC ") + line, fd) ? 0 : -1;
    }
    if (_IOC_TYPE(request) == 'H') {
      const std::size_t size = _IOC_SIZE(request);
      auto* bytes = static_cast<std::uint8_t*>(argument);
      switch (_IOC_NR(request)) {
        case _IOC_NR(HIDIOCGRAWNAME(0)): {
          if (!Record("HIDIOCGRAWNAME", fd)) return -1;
          const auto own = names.find(NodeOf(fd));
          const std::string& answer = own != names.end() ? own->second : name;
          const std::size_t n = std::min(size, answer.size());
          std::memcpy(bytes, answer.data(), n);
          return static_cast<int>(n);
        }
        case _IOC_NR(HIDIOCSFEATURE(0)):
          return Record("HIDIOCSFEATURE " + Hex(bytes, size), fd) ? static_cast<int>(size) : -1;
        case _IOC_NR(HIDIOCGFEATURE(0)): {
          if (!Record("HIDIOCGFEATURE " + Hex(bytes, 1), fd)) return -1;
          std::array<std::uint8_t, 8> answer = report;
          if (const auto serial = serials.find(NodeOf(fd)); serial != serials.end()) {
            std::fill(answer.begin(), answer.begin() + 5, 0);
            std::memcpy(answer.data(), serial->second.data(), std::min<std::size_t>(5, serial->second.size()));
          }
          std::memcpy(bytes + 1, answer.data(), std::min(size - 1, answer.size()));
          return static_cast<int>(size);
        }
      }
    }
    Record("ioctl " + std::to_string(request));
    errno = ENOTTY;
    return -1;
  }
  ssize_t Write(int fd, const void* data, std::size_t size) override {
    return Record("write " + Hex(static_cast<const std::uint8_t*>(data), size), fd) ? static_cast<ssize_t>(size)
                                                                                    : -1;
  }
  int SetRawSerial(int fd, int baud) override { return Record("raw " + std::to_string(baud), fd) ? 0 : -1; }
  int Drain(int fd) override { return Record("drain", fd) ? 0 : -1; }
  int Lock(int fd) override {
    if (!Record("flock", fd)) return -1;
    if (!held.count(NodeOf(fd))) return 0;
    errno = EBUSY;
    return -1;
  }
  int Poll(int fd) override {
    if (!Record("poll")) return -1;
    return dead_.count(fd) ? POLLOUT | POLLHUP | POLLERR : POLLOUT;
  }

  static std::string Hex(const std::uint8_t* bytes, std::size_t size) { return HexBytes(bytes, size); }

 private:
  // A call on `fd`: fails with ENODEV once the board behind it was unplugged.
  bool Record(const std::string& line, int fd) {
    if (!dead_.count(fd)) return Record(line);
    log.push_back(line);
    errno = ENODEV;
    return false;
  }
  bool Record(const std::string& line) {
    log.push_back(line);
    if (!failing.empty() && line.substr(0, line.find(' ')) == failing) {
      errno = failingErrno;
      return false;
    }
    return true;
  }

  std::set<std::string> absent_;
  std::map<int, std::string> open_;  // descriptor -> node
  std::set<int> dead_;
  int next_ = 7;
};

// GPIO calls on a table of chips: by default gpiochip0 «pinctrl-bcm2711» with
// 28 lines GPIO0..GPIO27, and gpiochip1 «mcp2221_gpio» with 4 unnamed lines. A
// chip's `error` fails every read of it; a chip taken out of `chips` has gone
// away. Requests and switches are recorded:
// "request gpiochip1 0 0" (chip, offset, value), "set 1", "release"; a call
// whose first word is `failing` fails with `failingErrno`.
class FakeGpioCalls final : public GpioCalls {
 public:
  struct Chip {
    std::string path;
    GpioChipInfo info;
    int error = 0;
  };
  std::vector<std::string>& log;
  std::vector<Chip> chips;
  std::string failing;
  int failingErrno = 0;

  static GpioChipInfo Lines(const std::string& label, unsigned count, const std::string& namePrefix = "") {
    GpioChipInfo info{label, count, {}};
    for (unsigned i = 0; i < count; ++i)
      info.lines.push_back({namePrefix.empty() ? "" : namePrefix + std::to_string(i), false, ""});
    return info;
  }

  explicit FakeGpioCalls(std::vector<std::string>& sharedLog)
      : log(sharedLog),
        chips{{"/dev/gpiochip0", Lines("pinctrl-bcm2711", 28, "GPIO")},
              {"/dev/gpiochip1", Lines("mcp2221_gpio", 4)}} {}

  std::vector<std::string> Chips() override {
    std::vector<std::string> paths;
    for (const Chip& chip : chips) paths.push_back(chip.path);
    return paths;
  }
  int ReadChip(const std::string& path, bool withLines, GpioChipInfo& info) override {
    for (const Chip& chip : chips) {
      if (chip.path != path) continue;
      if (chip.error != 0) return chip.error;
      info = chip.info;
      if (!withLines) info.lines.clear();
      return 0;
    }
    return path.starts_with("/dev/gpiochip") ? ENOENT : ENOTTY;
  }
  int FindLine(const std::string& name, std::string& path, unsigned& offset) override {
    for (const Chip& chip : chips) {
      for (unsigned i = 0; chip.error == 0 && i < chip.info.lines.size(); ++i) {
        if (chip.info.lines[i].name != name) continue;
        path = chip.path;
        offset = i;
        return 0;
      }
    }
    return ENOENT;
  }
  int RequestOutput(const std::string& path, unsigned offset, int value) override {
    const int error = Record("request " + path.substr(path.rfind('/') + 1) + " " + std::to_string(offset) + " " +
                             std::to_string(value));
    if (error == 0) requested_ = path;
    return error;
  }
  int SetValue(int value) noexcept override { return Record("set " + std::to_string(value)); }
  // Not recorded, as it sets nothing: the requested line's chip's `error`, or
  // ENODEV once that chip has left `chips`.
  int CheckLine() override {
    if (requested_.empty()) return EBADF;
    for (const Chip& chip : chips)
      if (chip.path == requested_) return chip.error;
    return ENODEV;
  }
  void Release() override {
    Record("release");
    requested_.clear();
  }

 private:
  std::string requested_;  // the chip of the requested line
  int Record(const std::string& line) {
    log.push_back(line);
    return !failing.empty() && line.substr(0, line.find(' ')) == failing ? failingErrno : 0;
  }
};

}  // namespace tilora::relay
