#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "relay/DeviceCalls.h"
#include "relay/HidRelay.h"
#include "relay/RelayBoards.h"

namespace tilora::relay {
namespace {

class LinuxHidDevices final : public HidDevices {
 public:
  LinuxHidDevices(DeviceCalls& calls, std::string sysDir) : calls_(calls), sysDir_(std::move(sysDir)) {}
  ~LinuxHidDevices() override { Close(); }

  std::vector<std::string> Find() override { return FindHidRelayNodes(sysDir_); }

  bool Open(const std::string& node, std::string& product, int& count, HidRelayState& state,
            RelayFailure& failure) override {
    fd_ = OpenLocked(calls_, node, O_RDWR | O_CLOEXEC, failure);
    if (fd_ < 0) return false;
    if (ReadHidRelay(calls_, fd_, node, product, count, state, failure)) return true;
    Close();
    return false;
  }

  bool Send(const HidFeature& report) noexcept override {
    HidFeature bytes = report;
    return calls_.Ioctl(fd_, HIDIOCSFEATURE(bytes.size()), bytes.data()) >= 0;
  }

  RelayFailure SendFailed(const std::string& node) override { return {errno, CallFailed(node, "HIDIOCSFEATURE")}; }

  bool Check(const std::string& node, RelayFailure& failure) override {
    return DeviceStillThere(calls_, fd_, node, failure);
  }

  void Close() override {
    if (fd_ < 0) return;
    calls_.Close(fd_);
    fd_ = -1;
  }

 private:
  DeviceCalls& calls_;
  std::string sysDir_;
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<HidDevices> MakeLinuxHidDevices(DeviceCalls& calls, std::string sysDir) {
  return std::make_unique<LinuxHidDevices>(calls, std::move(sysDir));
}

bool ReadHidRelay(DeviceCalls& calls, int fd, const std::string& device, std::string& product, int& count,
                  HidRelayState& state, RelayFailure& failure) {
  hidraw_devinfo info{};
  if (calls.Ioctl(fd, HIDIOCGRAWINFO, &info) != 0) {
    failure = {errno, CallFailed(device, "HIDIOCGRAWINFO")};
    return false;
  }
  if (!CheckHidRelayId(device, static_cast<std::uint16_t>(info.vendor), static_cast<std::uint16_t>(info.product),
                       failure))
    return false;
  char name[256] = {};
  const int length = calls.Ioctl(fd, HIDIOCGRAWNAME(sizeof name - 1), name);
  if (length < 0) {
    failure = {errno, CallFailed(device, "HIDIOCGRAWNAME")};
    return false;
  }
  if (!CheckHidRelayName(device, std::string(name, strnlen(name, sizeof name)), product, count, failure))
    return false;
  HidFeature report{};  // report number 0, then the report
  if (calls.Ioctl(fd, HIDIOCGFEATURE(report.size()), report.data()) < 0) {
    failure = {errno, CallFailed(device, "HIDIOCGFEATURE")};
    return false;
  }
  state = HidStateOf(report);
  return true;
}

}  // namespace tilora::relay
