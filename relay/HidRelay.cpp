#include "relay/HidRelay.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tilora::relay {
namespace {

// Why no node gave a board to take: the one node's own failure, or every
// node's in one line. A node refused for want of access is what the operator
// can mend, so its code leads.
RelayFailure NoneTaken(const std::vector<RelayFailure>& failures) {
  if (failures.empty()) return {ENOENT, "не найдено ни одного USB-реле 16c0:05df"};
  if (failures.size() == 1) return failures.front();
  RelayFailure none{failures.front().error, "не найдено USB-реле, которое можно взять: "};
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (failures[i].error == EACCES) none.error = EACCES;
    none.text += (i == 0 ? "" : "; ") + failures[i].text;
  }
  return none;
}

}  // namespace

HidRelay::HidRelay(std::string device, int channel, std::unique_ptr<HidDevices> devices)
    : device_(std::move(device)), channel_(channel), devices_(std::move(devices)) {}

HidRelay::~HidRelay() { Close(); }

bool HidRelay::Open(RelayFailure& failure) {
  // The node the operator named, until the board on it is known.
  if (!known_ && !device_.empty()) return OpenNode(device_, failure) == Look::Taken;
  return Search(failure);
}

bool HidRelay::Search(RelayFailure& failure) {
  const std::vector<HidDevices::Node> nodes = devices_->Find();
  // What was on a node that has gone, or holds another device now, is forgotten.
  std::erase_if(passed_, [&nodes](const auto& entry) {
    return std::none_of(nodes.begin(), nodes.end(), [&entry](const HidDevices::Node& node) {
      return node.path == entry.first && node.device == entry.second.device;
    });
  });
  std::vector<RelayFailure> failures;
  for (const HidDevices::Node& node : nodes) {
    if (const auto passed = passed_.find(node.path); passed != passed_.end()) {
      failures.push_back(passed->second.why);
      continue;
    }
    RelayFailure tried;
    const Look look = OpenNode(node.path, tried);
    if (look == Look::Taken) return true;
    if (look == Look::NotOurs) passed_[node.path] = {node.device, tried};
    failures.push_back(std::move(tried));
  }
  if (known_)
    failure = {ENOENT, "не найдено USB-реле «" + name_ + "» с серийным номером «" + serial_ + "»"};
  else
    failure = NoneTaken(failures);
  return false;
}

HidRelay::Look HidRelay::OpenNode(const std::string& node, RelayFailure& failure) {
  std::string name;
  switch (devices_->Open(node, name, failure)) {
    case HidOpen::Opened: break;
    // A node another program holds may be this board, taken for a moment (a
    // command of the companion): looked at again next time, asked nothing now.
    case HidOpen::Held:
    case HidOpen::Failed: return Look::Failed;
    case HidOpen::Foreign: return Look::NotOurs;
  }
  open_ = true;
  const Look look = Take(node, name, failure);
  if (look != Look::Taken) Close();
  return look;
}

HidRelay::Look HidRelay::Take(const std::string& node, const std::string& name, RelayFailure& failure) {
  // The name and the channel first, so that a board that cannot be ours is
  // asked for no report.
  std::string product;
  int count = 0;
  if (!CheckHidRelayName(node, name, product, count, failure)) return Look::NotOurs;
  if (known_ && name != name_) {
    failure = {ENODEV, node + ": другое реле («" + name + "»)"};
    return Look::NotOurs;
  }
  if (channel_ > count) {
    failure = {ENODEV, node + ": у " + product + " нет канала " + std::to_string(channel_)};
    return Look::NotOurs;
  }
  HidRelayState state;
  if (!devices_->ReadState(node, state, failure)) return Look::Failed;
  if (known_ && state.serial != serial_) {
    failure = {ENODEV, node + ": другое реле (" + product + " «" + state.serial + "»)"};
    return Look::NotOurs;
  }
  device_ = node;
  name_ = name;
  product_ = product;
  serial_ = state.serial;
  known_ = true;
  return Switch(false, failure) ? Look::Taken : Look::Failed;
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
