/*
 * Builds the Relay that fits the kind in a RelaySpec, over calls given by the caller or over the
 * system's own.
 */
#include "relay/Relay.h"

#include <sys/ioctl.h>

#include "relay/DeviceCalls.h"
#include "relay/GpioRelay.h"
#include "relay/HidRelay.h"
#include "relay/SerialRelays.h"

namespace tilora::relay {

const RelaySystem BuiltFor = RelaySystem::Linux;

std::unique_ptr<Relay> MakeRelay(const RelaySpec& relay, DeviceCalls& calls, std::unique_ptr<GpioCalls> gpio,
                                 const std::string& sysDir) {
  switch (relay.kind) {
    case RelayKind::Hid: return std::make_unique<HidRelay>(relay.device, relay.channel, MakeLinuxHidDevices(calls, sysDir));
    case RelayKind::Lcus: return std::make_unique<LcusRelay>(relay.device, relay.channel, calls);
    // DTR and RTS relays share one class and differ only in the modem-line bit passed to it.
    case RelayKind::Dtr: return std::make_unique<ModemLineRelay>(relay.device, TIOCM_DTR, calls);
    case RelayKind::Rts: return std::make_unique<ModemLineRelay>(relay.device, TIOCM_RTS, calls);
    case RelayKind::Gpio:
      return std::make_unique<GpioRelay>(relay.device, relay.line, relay.activeLow, std::move(gpio));
  }
  // Reached only by a kind outside the cases above; the caller then gets a null pointer.
  return nullptr;
}

std::unique_ptr<Relay> MakeSystemRelay(const RelaySpec& relay) {
  // Static because the relay keeps a reference to it after this function returns; a local object
  // would leave that reference dangling.
  static SystemDeviceCalls calls;  // stateless
  return MakeRelay(relay, calls, std::make_unique<LibgpiodCalls>(), "/sys");
}

}  // namespace tilora::relay
