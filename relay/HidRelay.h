#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "relay/BoardProtocol.h"
#include "relay/Relay.h"

namespace tilora::relay {

class DeviceCalls;

// How the open of a HID node went.
enum class HidOpen {
  Opened,   // open, its USB id a relay board's, its name read
  Failed,   // not open now (missing, refused, a call failed): worth trying again later
  Held,     // another program holds it: not ours to touch
  Foreign,  // a device of another USB id
};

// What a HID relay needs of its system: where the relay boards are, and one
// of them open at a time (hidraw on Linux, hid.dll on Windows).
class HidDevices {
 public:
  // A node with the relay boards' USB id, and the device on it now: `device`
  // changes when the device goes and one comes back on the same node.
  struct Node {
    std::string path;
    std::string device;
  };

  virtual ~HidDevices() = default;
  // The nodes whose device has the relay boards' USB id, in the system's order.
  virtual std::vector<Node> Find() = 0;
  // Opens `node` for this process alone and checks its USB id (CheckHidRelayId);
  // `name` is the device's name, maker and product ("www.dcttech.com
  // USBRelay2"). No report is asked of the device. Unless Opened, `failure` is
  // set and nothing is left open.
  virtual HidOpen Open(const std::string& node, std::string& name, RelayFailure& failure) = 0;
  // Asks the open board for its state (its one feature report): a request
  // that reaches the board. False with `failure` set.
  virtual bool ReadState(const std::string& node, HidRelayState& state, RelayFailure& failure) = 0;
  // Sends a feature report to the open board. Async-signal-safe; false with
  // the system's error kept for SendFailed.
  virtual bool Send(const HidFeature& report) noexcept = 0;
  // The failure of the Send that just failed, naming `node`.
  virtual RelayFailure SendFailed(const std::string& node) = 0;
  // Whether the open board is still there (nothing sent); false with `failure` set.
  virtual bool Check(const std::string& node, RelayFailure& failure) = 0;
  virtual void Close() = 0;
};

// A USB HID relay board "USBRelayN" (16c0:05df).
//
// Before anything is written the board must report the relay boards' USB id
// and a product name ending in "USBRelayN", N 1..8; the channel must be 1..N.
// Otherwise the open fails with ENODEV. Switching sends the feature report of
// HidSwitchReport.
//
// Without a device path the first node that holds such a board, free and with
// the channel, is taken. The first open remembers the board's whole name
// (maker and product) and its serial. A board that drops off the bus comes
// back on whatever node the system gives it, so every later open looks
// through all relay nodes for that name and serial and takes no other board.
//
// A node found to hold something else (another board, no relay board) is
// passed over from then on without being opened, for as long as the same
// device stays on it: a search that runs every second for a missing board
// sends another program's board nothing after the first look. A node another
// program holds is asked nothing, and its lock is tried again at the next
// search, since the board on it may be this one, held for a moment.
class HidRelay final : public Relay {
 public:
  // `device` empty: the first node HidDevices::Find gives that holds a board to take.
  HidRelay(std::string device, int channel, std::unique_ptr<HidDevices> devices);
  ~HidRelay() override;

  bool Open(RelayFailure& failure) override;
  bool Check(RelayFailure& failure) override;
  bool Switch(bool on, RelayFailure& failure) override;
  bool EmergencyOff() noexcept override;
  void Close() override;
  std::string Describe() const override;

 private:
  enum class Look { Taken, Failed, NotOurs };
  // Opens `node` as this relay, checking it is the remembered board when one is.
  Look OpenNode(const std::string& node, RelayFailure& failure);
  // Takes the board just opened on `node`, named `name`, when it can be this
  // relay's, and switches it off.
  Look Take(const std::string& node, const std::string& name, RelayFailure& failure);
  // Looks through every node but those passed over; false with `failure`
  // telling what each node held.
  bool Search(RelayFailure& failure);

  // A node passed over, while `device` is on it, and why.
  struct Passed {
    std::string device;
    RelayFailure why;
  };

  std::string device_;
  int channel_;
  std::unique_ptr<HidDevices> devices_;
  std::string name_;     // "www.dcttech.com USBRelay2", from the first open on
  std::string product_;  // "USBRelay2", likewise
  std::string serial_;   // likewise
  bool known_ = false;   // name_, product_ and serial_ hold the board's identity
  bool open_ = false;
  std::map<std::string, Passed> passed_;  // by node
};

// The HID relay boards on Linux: /dev/hidrawN nodes found under `sysDir`
// (FindHidRelayNodes), the device on each the one sysfs links from it
// (HidDeviceOf); opened read-write and flocked, held when the flock fails;
// the ids from HIDIOCGRAWINFO, the name from HIDIOCGRAWNAME (both answered by
// the kernel), the state from HIDIOCGFEATURE, switched by HIDIOCSFEATURE. Gone
// when poll reports the node hung up.
std::unique_ptr<HidDevices> MakeLinuxHidDevices(DeviceCalls& calls, std::string sysDir);

// Reads what `fd` tells of itself for a listing: a relay board (its product
// name, "USBRelay2" part and the count N) and its state. False with `failure` set otherwise.
bool ReadHidRelay(DeviceCalls& calls, int fd, const std::string& device, std::string& product, int& count,
                  HidRelayState& state, RelayFailure& failure);

}  // namespace tilora::relay
