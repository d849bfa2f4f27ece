#pragma once

#include <memory>
#include <string>

#include "relay/RelaySpec.h"

namespace tilora::relay {

class DeviceCalls;
class GpioCalls;

// Why a relay operation failed: the errno of the failing call, or of the check
// that refused the device (ENODEV: not a relay board or no such channel), and a
// line naming the device and the step, e.g. "/dev/hidraw0: HIDIOCSFEATURE: No
// such device".
struct RelayFailure {
  int error = 0;
  std::string text;
};

// One relay contact on a board: opened, switched on and off, closed; opened
// again after it was closed when the board went away and came back.
class Relay {
 public:
  virtual ~Relay() = default;
  // Opens the device and switches the relay off. False with `failure` set when
  // the device is missing, refused or not a relay board; nothing switched then.
  // Callable again after Close: the same board is looked for where it can be
  // now (see each kind).
  virtual bool Open(RelayFailure& failure) = 0;
  // Whether the open board is still there, without switching or sending
  // anything to it (one poll). False with `failure` set once it has gone.
  virtual bool Check(RelayFailure& failure) = 0;
  // Switches the relay on or off; only after a successful Open.
  virtual bool Switch(bool on, RelayFailure& failure) = 0;
  // The last word when the program ends without its ordinary shutdown (a crash
  // signal): the off command sent at once. Async-signal-safe: system calls on
  // what is open, no allocation. False when nothing was sent.
  virtual bool EmergencyOff() noexcept = 0;
  // Releases the device (no switching).
  virtual void Close() = 0;
  // For the operator, e.g. "реле hid USBRelay2 /dev/hidraw0, канал 1".
  virtual std::string Describe() const = 0;
};

// The relay of `relay` over the given calls: `calls` must outlive it, `gpio`
// serves a GPIO relay only. `sysDir` is where a HID board without a device path
// is looked for.
std::unique_ptr<Relay> MakeRelay(const RelaySpec& relay, DeviceCalls& calls, std::unique_ptr<GpioCalls> gpio,
                                 const std::string& sysDir);
// The same over the system's own calls and libgpiod, looking in /sys.
std::unique_ptr<Relay> MakeSystemRelay(const RelaySpec& relay);

}  // namespace tilora::relay
