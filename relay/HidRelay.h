#pragma once

#include <memory>
#include <string>
#include <vector>

#include "relay/BoardProtocol.h"
#include "relay/Relay.h"

namespace tilora::relay {

class DeviceCalls;

// What a HID relay needs of its system: where the relay boards are, and one
// of them open at a time (hidraw on Linux, hid.dll on Windows).
class HidDevices {
 public:
  virtual ~HidDevices() = default;
  // The nodes whose device has the relay boards' USB id, in the system's order.
  virtual std::vector<std::string> Find() = 0;
  // Opens `node` for this process alone and reads what the board tells of
  // itself: a relay board (CheckHidRelayId, CheckHidRelayName), its product
  // name, channel count and state. False with `failure` set, and nothing left
  // open, when it cannot be opened or is no relay board.
  virtual bool Open(const std::string& node, std::string& product, int& count, HidRelayState& state,
                    RelayFailure& failure) = 0;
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
// The first open remembers the board's product name and serial. A board that
// drops off the bus comes back on whatever node the system gives it, so every
// later open looks through all relay nodes for that name and serial and takes
// no other board.
class HidRelay final : public Relay {
 public:
  // `device` empty: the first node HidDevices::Find gives.
  HidRelay(std::string device, int channel, std::unique_ptr<HidDevices> devices);
  ~HidRelay() override;

  bool Open(RelayFailure& failure) override;
  bool Check(RelayFailure& failure) override;
  bool Switch(bool on, RelayFailure& failure) override;
  bool EmergencyOff() noexcept override;
  void Close() override;
  std::string Describe() const override;

 private:
  // Opens `node` as this relay, checking it is the remembered board when one is.
  bool OpenNode(const std::string& node, RelayFailure& failure);

  std::string device_;
  int channel_;
  std::unique_ptr<HidDevices> devices_;
  std::string product_;  // "USBRelay2", from the first open on
  std::string serial_;   // likewise
  bool known_ = false;   // product_ and serial_ hold the board's identity
  bool open_ = false;
};

// The HID relay boards on Linux: /dev/hidrawN nodes found under `sysDir`
// (FindHidRelayNodes), opened read-write and flocked; the ids from
// HIDIOCGRAWINFO, the name from HIDIOCGRAWNAME, the state from HIDIOCGFEATURE,
// switched by HIDIOCSFEATURE. Gone when poll reports the node hung up.
std::unique_ptr<HidDevices> MakeLinuxHidDevices(DeviceCalls& calls, std::string sysDir);

// Checks `fd` for a relay board and reads its product name ("USBRelay2" part
// and the count N) and state. False with `failure` set otherwise.
bool ReadHidRelay(DeviceCalls& calls, int fd, const std::string& device, std::string& product, int& count,
                  HidRelayState& state, RelayFailure& failure);

}  // namespace tilora::relay
