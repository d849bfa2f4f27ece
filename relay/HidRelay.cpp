#include "relay/HidRelay.h"

#include <cerrno>
#include <utility>

namespace tilora::relay {

HidRelay::HidRelay(std::string device, int channel, std::unique_ptr<HidDevices> devices)
    : device_(std::move(device)), channel_(channel), devices_(std::move(devices)) {}

HidRelay::~HidRelay() { Close(); }

bool HidRelay::Open(RelayFailure& failure) {
  if (known_) {
    for (const std::string& node : devices_->Find())
      if (OpenNode(node, failure)) return true;
    failure = {ENOENT, "не найдено USB-реле " + product_ + " с серийным номером «" + serial_ + "»"};
    return false;
  }
  if (device_.empty()) {
    const std::vector<std::string> nodes = devices_->Find();
    if (nodes.empty()) {
      failure = {ENOENT, "не найдено ни одного USB-реле 16c0:05df"};
      return false;
    }
    device_ = nodes.front();
  }
  return OpenNode(device_, failure);
}

bool HidRelay::OpenNode(const std::string& node, RelayFailure& failure) {
  std::string product;
  int count = 0;
  HidRelayState state;
  if (!devices_->Open(node, product, count, state, failure)) return false;
  open_ = true;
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

bool HidRelay::Check(RelayFailure& failure) { return devices_->Check(device_, failure); }

bool HidRelay::Switch(bool on, RelayFailure& failure) {
  if (!devices_->Send(HidSwitchReport(channel_, on))) {
    failure = devices_->SendFailed(device_);
    return false;
  }
  return true;
}

bool HidRelay::EmergencyOff() noexcept { return open_ && devices_->Send(HidSwitchReport(channel_, false)); }

void HidRelay::Close() {
  if (!open_) return;
  devices_->Close();
  open_ = false;
}

std::string HidRelay::Describe() const {
  return "реле hid " + (product_.empty() ? std::string() : product_ + " ") +
         (device_.empty() ? std::string("(первое найденное)") : device_) + ", канал " + std::to_string(channel_);
}

}  // namespace tilora::relay
