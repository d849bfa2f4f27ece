#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "relay/Relay.h"
#include "line/ServicelessPlatform.h"

namespace tilora::relay {

// A relay board in place of the parallel ports (--relay). To the connection it
// is one present port at 0x378: the family is NT, the driver's device opens the
// board (and switches the relay off), the data register latches what was
// written and reads it back, the status register reads 0x78 and the control
// register latches too. The relay is on exactly when the data register holds
// 255: a write that crosses between 255 and any other value sends the new state
// to the board, other writes only latch. So the probe's patterns 0, 85, 170 keep
// it off, the bell's 255 and 0 switch it, and the tick's repeated 255 within the
// bell's second sends one command. Every register of 0x3BC and 0x278 reads 0xFF
// and ignores writes.
//
// A board that cannot be opened fails the device open with last error 2 (missing
// or not a relay board) or 5 (access refused); the same failure is told once on
// `report` (standard error by default). Closing the device switches a relay
// that is still on off.
//
// A board that goes away (a failed switch, or Poll finding it hung up) is in an
// unknown state from then on, never in the last state that succeeded: its
// descriptor is closed at once, so that the kernel can give the returning board
// its old node, and LineLost is told. Writes then fail with the failure's code,
// the data register still latching them. Poll looks once a second; until Poll
// is first called, a write looks for the board itself when no look was made
// in the last second (once polled, the writes leave the looks to Poll, so
// that a write's look never puts the next second's look off). A board
// found again is brought at once to what the data register holds (on during a
// pulse or a manual "ON", else off) and LineBack is told: a pulse it comes back
// into rings for the rest of that pulse only, as the bell's own off ends it.
// Without LineEvents set, lost and back are told on `report` instead.
class RelayPlatform final : public lpt::ServicelessPlatform {
 public:
  using Report = std::function<void(const std::string&)>;
  // Monotonic milliseconds, for the pace of the search and the time away.
  using MonotonicMs = std::function<std::int64_t()>;
  // A search is due this long after the last one; the slack keeps a one-second
  // timer that fires a little early from skipping a whole second.
  static constexpr std::int64_t SearchIntervalMs = 1000;
  static constexpr std::int64_t TimerSlackMs = 100;

  explicit RelayPlatform(std::unique_ptr<Relay> relay, Report report = {}, MonotonicMs now = {});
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
  // The board, e.g. "реле lcus /dev/ttyUSB0, канал 1".
  std::string DeviceWay() override { return relay_->Describe(); }
  // The board's off command, sent at once while the device is open.
  unsigned EmergencyLineOff() noexcept override;
  // No port instructions on the NT family: reads 0xFF, writes nothing.
  void PortOut(std::uint16_t, std::uint8_t) override {}
  std::uint8_t PortIn(std::uint16_t) override { return 0xFF; }
  void Poll() override;
  void SetLineEvents(lpt::LineEvents* events) override { events_ = events; }

 private:
  enum class BoardState { Off, On, Unknown };

  bool WriteData(std::uint8_t value);
  // The board failed: closed at once, its state unknown, told.
  void Lose(const RelayFailure& failure);
  // Looks for the board and brings it to the data register's state; true when
  // it is there again.
  bool Search();
  bool SearchDue() const;
  bool polled_ = false;  // Poll has been called: the looks are its own

  std::unique_ptr<Relay> relay_;
  Report report_;
  MonotonicMs now_;
  lpt::LineEvents* events_ = nullptr;
  bool open_ = false;     // the connection holds the device
  bool present_ = false;  // the relay's device is open and answered last time
  BoardState board_ = BoardState::Off;
  std::uint32_t lostError_ = 0;  // what writes fail with while the board is away
  std::int64_t lostAtMs_ = 0;
  std::int64_t lastSearchMs_ = 0;
  bool searched_ = false;  // since the board was lost
  std::string lastOpenReport_;
  std::uint8_t data_ = 0;
  std::uint8_t control_ = 0;
};

}  // namespace tilora::relay
