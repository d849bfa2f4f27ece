#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "relay/Relay.h"
#include "lpt/ServicelessPlatform.h"

namespace tilora::relay {

// A relay board in place of the parallel ports (--relay). To the connection it
// is one present port at 0x378: the family is NT, the driver's device opens the
// board (and switches the relay off), the data register latches what was
// written and reads it back, the status register reads 0x78 and the control
// register latches too. The relay is on exactly when the data register holds
// 255: a write that crosses between 255 and any other value sends the new state
// to the board, other writes only latch. So the probe's patterns 0, 85, 170 keep
// it off, the bell's 255 and 0 switch it, and the tick's repeated 255 within the
// bell's second sends one command. A write the board refuses fails with its
// code and leaves the register as it was, so the next write tries again. Every register of 0x3BC and 0x278 reads 0xFF and ignores writes.
//
// A board that cannot be opened fails the device open with last error 2 (missing
// or not a relay board) or 5 (access refused). Failures are told once on
// `report` (standard error by default): the failed open, and the first failed
// write after a good one (an unplugged board). Closing the device switches a
// relay that is still on off.
class RelayPlatform final : public lpt::ServicelessPlatform {
 public:
  using Report = std::function<void(const std::string&)>;
  explicit RelayPlatform(std::unique_ptr<Relay> relay, Report report = {});
  ~RelayPlatform() override;

  std::uint32_t GetVersionPlatformId() override { return lpt::PlatformWin32NT; }
  lpt::Handle CreateFileA(const std::string& path, std::uint32_t access, std::uint32_t share,
                     std::uint32_t disposition, std::uint32_t attributes) override;
  bool DeviceIoControl(lpt::Handle device, std::uint32_t controlCode, std::uint8_t* inBuffer, std::uint32_t inLength,
                       std::uint8_t* outBuffer, std::uint32_t outLength, std::uint32_t* bytesReturned) override;
  bool CloseHandle(lpt::Handle handle) override;
  std::string PortOrigin(std::uint16_t base) override;
  // Held at 0x378 while the board is open, Absent at the other two bases.
  lpt::PortStanding StandingOf(std::uint16_t base) override;
  // The board's off command, sent at once while the device is open.
  unsigned EmergencyLineOff() noexcept override;
  // No port instructions on the NT family: reads 0xFF, writes nothing.
  void PortOut(std::uint16_t, std::uint8_t) override {}
  std::uint8_t PortIn(std::uint16_t) override { return 0xFF; }

 private:
  bool WriteData(std::uint8_t value);

  std::unique_ptr<Relay> relay_;
  Report report_;
  bool open_ = false;
  bool failing_ = false;  // the last switch failed and was told
  std::string lastOpenReport_;
  std::uint8_t data_ = 0;
  std::uint8_t control_ = 0;
};

}  // namespace tilora::relay
