/*
 * Reaches a USB HID relay board through hidraw ioctls, with one descriptor kept in fd_. Open locks
 * the node and then checks the USB id and name; only a device that passes leaves fd_ set, and
 * ReadState, Send and Check work on it until Close. Close has to come before another Open, which
 * overwrites fd_. ReadHidRelay makes the same checks on a descriptor its caller owns and leaves it
 * open.
 */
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

// The USB id and the name of the device behind `fd`, both kept by the kernel:
// nothing reaches the device.
HidOpen ReadIdAndName(DeviceCalls& calls, int fd, const std::string& device, std::string& name,
                      RelayFailure& failure) {
  hidraw_devinfo info{};
  if (calls.Ioctl(fd, HIDIOCGRAWINFO, &info) != 0) {
    // A braced list is evaluated left to right, so errno is read before CallFailed builds its text
    // and could change it.
    failure = {errno, CallFailed(device, "HIDIOCGRAWINFO")};
    return HidOpen::Failed;
  }
  // The kernel declares both ids as signed 16-bit numbers. Without the casts an id of 0x8000 or
  // more would widen to a negative value.
  if (!CheckHidRelayId(device, static_cast<std::uint16_t>(info.vendor), static_cast<std::uint16_t>(info.product),
                       failure))
    return HidOpen::Foreign;
  char text[256] = {};
  // One byte less than the zeroed buffer is asked for, so even a name cut at 255 bytes ends in a
  // zero. Success returns the length copied, hence the test for a negative result.
  if (calls.Ioctl(fd, HIDIOCGRAWNAME(sizeof text - 1), text) < 0) {
    failure = {errno, CallFailed(device, "HIDIOCGRAWNAME")};
    return HidOpen::Failed;
  }
  name.assign(text, strnlen(text, sizeof text));
  return HidOpen::Opened;
}

bool ReadFeatureState(DeviceCalls& calls, int fd, const std::string& device, HidRelayState& state,
                      RelayFailure& failure) {
  HidFeature report{};  // report number 0, then the report
  if (calls.Ioctl(fd, HIDIOCGFEATURE(report.size()), report.data()) < 0) {
    failure = {errno, CallFailed(device, "HIDIOCGFEATURE")};
    return false;
  }
  state = HidStateOf(report);
  return true;
}

class LinuxHidDevices final : public HidDevices {
 public:
  LinuxHidDevices(DeviceCalls& calls, std::string sysDir) : calls_(calls), sysDir_(std::move(sysDir)) {}
  ~LinuxHidDevices() override { Close(); }

  std::vector<Node> Find() override {
    std::vector<Node> nodes;
    for (std::string& path : FindHidRelayNodes(sysDir_)) {
      // The link is read before `path` is moved into the node; the other order would look up an
      // empty path.
      std::string device = HidDeviceOf(sysDir_, path);
      nodes.push_back({std::move(path), std::move(device)});
    }
    return nodes;
  }

  HidOpen Open(const std::string& node, std::string& name, RelayFailure& failure) override {
    fd_ = OpenLocked(calls_, node, O_RDWR | O_CLOEXEC, failure);
    // EBUSY alone becomes Held. Any other error, such as ENOENT for an unplugged node, is Failed.
    if (fd_ < 0) return failure.error == EBUSY ? HidOpen::Held : HidOpen::Failed;
    const HidOpen opened = ReadIdAndName(calls_, fd_, node, name, failure);
    if (opened != HidOpen::Opened) Close();
    return opened;
  }

  bool ReadState(const std::string& node, HidRelayState& state, RelayFailure& failure) override {
    return ReadFeatureState(calls_, fd_, node, state, failure);
  }

  bool Send(const HidFeature& report) noexcept override {
    // The ioctl takes a writable buffer, so it gets a copy and the caller's report stays const.
    HidFeature bytes = report;
    return calls_.Ioctl(fd_, HIDIOCSFEATURE(bytes.size()), bytes.data()) >= 0;
  }

  // Takes errno as the failed Send left it, so no other system call may come between the two.
  RelayFailure SendFailed(const std::string& node) override { return {errno, CallFailed(node, "HIDIOCSFEATURE")}; }

  bool Check(const std::string& node, RelayFailure& failure) override {
    return DeviceStillThere(calls_, fd_, node, failure);
  }

  void Close() override {
    // Makes a second Close harmless, as when the destructor runs after an explicit one.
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
  std::string name;
  // The order matters: the id and the name are checked before the state is asked for, so a device
  // that is no relay board gets no request. `failure` comes from the first step that failed.
  return ReadIdAndName(calls, fd, device, name, failure) == HidOpen::Opened &&
         CheckHidRelayName(device, name, product, count, failure) &&
         ReadFeatureState(calls, fd, device, state, failure);
}

}  // namespace tilora::relay
