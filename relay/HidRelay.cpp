#include "relay/HidRelay.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "relay/DeviceCalls.h"
#include "relay/RelayBoards.h"

namespace tilora::relay {
namespace {

constexpr std::uint8_t CommandOn = 0xFF;
constexpr std::uint8_t CommandOff = 0xFD;
constexpr std::size_t ReportSize = 8;  // the board's one feature report, without the report number

}  // namespace

bool ReadHidRelay(DeviceCalls& calls, int fd, const std::string& device, std::string& product, int& count,
                  HidRelayState& state, RelayFailure& failure) {
  hidraw_devinfo info{};
  if (calls.Ioctl(fd, HIDIOCGRAWINFO, &info) != 0) {
    failure = {errno, CallFailed(device, "HIDIOCGRAWINFO")};
    return false;
  }
  if (static_cast<std::uint16_t>(info.vendor) != HidRelayVendor ||
      static_cast<std::uint16_t>(info.product) != HidRelayProduct) {
    char id[16];
    std::snprintf(id, sizeof id, "%04x:%04x", static_cast<std::uint16_t>(info.vendor),
                  static_cast<std::uint16_t>(info.product));
    failure = {ENODEV, device + ": не USB-реле (устройство " + id + ", нужно 16c0:05df)"};
    return false;
  }
  char name[256] = {};
  const int length = calls.Ioctl(fd, HIDIOCGRAWNAME(sizeof name - 1), name);
  if (length < 0) {
    failure = {errno, CallFailed(device, "HIDIOCGRAWNAME")};
    return false;
  }
  const std::string full(name, strnlen(name, sizeof name));
  const std::string suffix = full.size() >= 9 ? full.substr(full.size() - 9) : std::string();
  if (!suffix.starts_with("USBRelay") || suffix[8] < '1' || suffix[8] > '8') {
    failure = {ENODEV, device + ": «" + full + "» - не реле USBRelayN, ничего не включалось"};
    return false;
  }
  product = suffix;
  count = suffix[8] - '0';

  std::array<std::uint8_t, ReportSize + 1> report{};  // report number 0, then the report
  if (calls.Ioctl(fd, HIDIOCGFEATURE(report.size()), report.data()) < 0) {
    failure = {errno, CallFailed(device, "HIDIOCGFEATURE")};
    return false;
  }
  state.serial.clear();
  for (std::size_t i = 1; i <= 5; ++i)
    if (report[i] > ' ' && report[i] < 0x7F) state.serial += static_cast<char>(report[i]);
  state.channels = report[ReportSize];
  return true;
}

HidRelay::HidRelay(std::string device, int channel, DeviceCalls& calls, std::string sysDir)
    : device_(std::move(device)), channel_(channel), calls_(calls), sysDir_(std::move(sysDir)) {}

HidRelay::~HidRelay() { Close(); }

bool HidRelay::Open(RelayFailure& failure) {
  if (known_) {
    for (const std::string& node : FindHidRelayNodes(sysDir_))
      if (OpenNode(node, failure)) return true;
    failure = {ENOENT, "не найдено USB-реле " + product_ + " с серийным номером «" + serial_ + "»"};
    return false;
  }
  if (device_.empty()) {
    const std::vector<std::string> nodes = FindHidRelayNodes(sysDir_);
    if (nodes.empty()) {
      failure = {ENOENT, "не найдено ни одного USB-реле 16c0:05df"};
      return false;
    }
    device_ = nodes.front();
  }
  return OpenNode(device_, failure);
}

bool HidRelay::OpenNode(const std::string& node, RelayFailure& failure) {
  fd_ = OpenLocked(calls_, node, O_RDWR | O_CLOEXEC, failure);
  if (fd_ < 0) return false;
  std::string product;
  int count = 0;
  HidRelayState state;
  if (!ReadHidRelay(calls_, fd_, node, product, count, state, failure)) {
    Close();
    return false;
  }
  if (known_ && (product != product_ || state.serial != serial_)) {
    failure = {ENODEV, node + ": другое реле (" + product + " «" + state.serial + "»)"};
    Close();
    return false;
  }
  if (channel_ > count) {
    failure = {ENODEV, node + ": у " + product + " нет канала " + std::to_string(channel_)};
    Close();
    return false;
  }
  device_ = node;
  product_ = product;
  serial_ = state.serial;
  known_ = true;
  if (!Switch(false, failure)) {
    Close();
    return false;
  }
  return true;
}

bool HidRelay::Check(RelayFailure& failure) { return DeviceStillThere(calls_, fd_, device_, failure); }

bool HidRelay::Send(bool on) noexcept {
  std::array<std::uint8_t, ReportSize + 1> report{};
  report[1] = on ? CommandOn : CommandOff;
  report[2] = static_cast<std::uint8_t>(channel_);
  return calls_.Ioctl(fd_, HIDIOCSFEATURE(report.size()), report.data()) >= 0;
}

bool HidRelay::Switch(bool on, RelayFailure& failure) {
  if (!Send(on)) {
    failure = {errno, CallFailed(device_, "HIDIOCSFEATURE")};
    return false;
  }
  return true;
}

bool HidRelay::EmergencyOff() noexcept { return fd_ >= 0 && Send(false); }

void HidRelay::Close() {
  if (fd_ < 0) return;
  calls_.Close(fd_);
  fd_ = -1;
}

std::string HidRelay::Describe() const {
  return "реле hid " + (product_.empty() ? std::string() : product_ + " ") +
         (device_.empty() ? std::string("(первое найденное)") : device_) + ", канал " + std::to_string(channel_);
}

}  // namespace tilora::relay
