/*
 * Presents one relay as a parallel port at 0x378 behind Win32-style device calls. DeviceIoControl
 * latches register writes, and WriteData turns a data write into a Switch only when the wanted
 * state differs from the known one. When the board fails, Lose closes it and Search, run from a
 * write or from Poll, reopens it and applies the latched value. This state has no lock, so
 * ordinary calls must not overlap.
 */
#include "relay/RelayPlatform.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "line/ServicelessPlatform.h"
#include "line/AgentProtocol.h"
#include "line/PortCodes.h"

namespace tilora::relay {
namespace {

using lpt::Handle;
using lpt::LineHigh;
using lpt::LineLow;

constexpr Handle RelayDevice = 1;
constexpr std::uint16_t RelayBase = 0x378;
constexpr std::uint8_t StatusIdle = 0x78;

}  // namespace

RelayPlatform::RelayPlatform(std::unique_ptr<Relay> relay, Report report, MonotonicMs now)
    : relay_(std::move(relay)), report_(std::move(report)), now_(std::move(now)) {
  if (!report_) report_ = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  if (!now_)
    now_ = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
}

RelayPlatform::~RelayPlatform() {
  // Goes through CloseHandle rather than closing the relay directly, so that a relay still on is
  // switched off first.
  if (open_) CloseHandle(RelayDevice);
}

Handle RelayPlatform::CreateFileA(const std::string& path, std::uint32_t, std::uint32_t, std::uint32_t,
                                  std::uint32_t) {
  if (path != lpt::DevicePath || open_) {
    lastError_ = path != lpt::DevicePath ? lpt::ErrorFileNotFound : lpt::ErrorAccessDenied;  // one opener at a time
    return lpt::InvalidHandle;
  }
  RelayFailure failure;
  if (!relay_->Open(failure)) {
    lastError_ = lpt::Win32ErrorFromErrno(failure.error);
    // The connection tries its device twice; the same failure is told once.
    const std::string line = relay_->Describe() + ": " + failure.text;
    if (line != lastOpenReport_) report_(line);
    lastOpenReport_ = line;
    return lpt::InvalidHandle;
  }
  open_ = true;
  present_ = true;
  // Relay::Open has switched the relay off, so Off is a known state and agrees with the zeroed
  // latch; a first write of 0 sends nothing.
  board_ = BoardState::Off;
  data_ = 0;
  control_ = 0;
  return RelayDevice;
}

bool RelayPlatform::WriteData(std::uint8_t value) {
  data_ = value;  // what the bell wants, whatever the board does with it
  const bool on = value == LineHigh;
  const BoardState wanted = on ? BoardState::On : BoardState::Off;
  if (present_ && board_ == wanted) return true;  // the board is known to be so: nothing to send
  if (!present_) {
    // Search brings the board to data_, which already holds this value, so its success completes
    // the write without another Switch.
    if (!polled_ && SearchDue() && Search()) return true;
    lastError_ = lostError_;
    return false;
  }
  RelayFailure failure;
  if (relay_->Switch(on, failure)) {
    board_ = wanted;
    return true;
  }
  Lose(failure);
  // A board reset by a spike is often back on its node at once.
  if (SearchDue() && Search()) return true;
  lastError_ = lostError_;
  return false;
}

void RelayPlatform::Lose(const RelayFailure& failure) {
  relay_->Close();
  present_ = false;
  board_ = BoardState::Unknown;
  lostError_ = lpt::Win32ErrorFromErrno(failure.error);
  lostAtMs_ = now_();
  // Makes SearchDue true whatever the time since the last search, so the first look after a loss
  // does not wait. Search sets it again and the pace applies from then on.
  searched_ = false;
  const std::string reason = relay_->Describe() + " не отвечает: " + failure.text;
  if (events_)
    events_->LineLost(reason);
  else
    report_(reason);
}

bool RelayPlatform::SearchDue() const {
  // The threshold is 900 ms: after a search at 5000, one at 5899 is too early and one at 5900 is
  // due.
  return !searched_ || now_() - lastSearchMs_ >= SearchIntervalMs - TimerSlackMs;
}

bool RelayPlatform::Search() {
  // Taken before Open, so the interval runs from start to start and a slow Open counts towards it.
  lastSearchMs_ = now_();
  searched_ = true;
  RelayFailure failure;
  if (!relay_->Open(failure)) return false;  // switched off if it opened
  const bool on = data_ == LineHigh;
  if (on && !relay_->Switch(true, failure)) {
    // A board that opens but refuses to switch on is closed again and still counts as away. data_
    // is kept, so the next search tries the same state.
    relay_->Close();
    return false;
  }
  present_ = true;
  board_ = on ? BoardState::On : BoardState::Off;
  const double away = static_cast<double>(now_() - lostAtMs_) / 1000.0;
  if (events_) {
    events_->LineBack(relay_->Describe(), away, on);
  } else {
    char seconds[32];
    // An absence of 2340 ms prints as "2.3" and becomes "2,3". In a locale that already writes a
    // comma, strchr finds no point and the text stays.
    std::snprintf(seconds, sizeof seconds, "%.1f", away);
    if (char* point = std::strchr(seconds, '.')) *point = ',';
    report_(relay_->Describe() + " снова отвечает, не было " + seconds + " с");
  }
  return true;
}

void RelayPlatform::Poll() {
  // Set even while the device is closed: from the first Poll on, writes no longer search for a
  // missing board.
  polled_ = true;
  if (!open_) return;
  if (present_) {
    RelayFailure failure;
    if (relay_->Check(failure)) return;
    // Control falls through to the search below, so a board found gone is looked for within the
    // same poll.
    Lose(failure);
  }
  if (SearchDue()) Search();
}

bool RelayPlatform::DeviceIoControl(Handle device, std::uint32_t controlCode, std::uint8_t* inBuffer,
                                    std::uint32_t inLength, std::uint8_t* outBuffer, std::uint32_t outLength,
                                    std::uint32_t* bytesReturned) {
  if (!AcceptPairRequest(open_, RelayDevice, device, controlCode, inBuffer, inLength, outBuffer, outLength,
                         bytesReturned))
    return false;
  bool ok = true;
  // The buffer holds pairs of a port code and a value. Each step touches i + 1, so the length must
  // be even by the time the loop starts.
  for (std::uint32_t i = 0; i < inLength; i += 2) {
    const std::uint8_t code = inBuffer[i];
    // The low three bits select the register: 0 is data, 1 status, 2 control.
    const unsigned offset = code & 0x07;
    const bool relayPort = lpt::BaseAddress(code) == RelayBase;
    if (controlCode == lpt::IoctlReadPorts) {
      // Stays 0xFF for other ports and for registers not handled below. The result is stored right
      // after its code, replacing the byte there.
      std::uint8_t value = 0xFF;
      if (relayPort && offset == 0) value = data_;
      if (relayPort && offset == 1) value = StatusIdle;
      if (relayPort && offset == 2) value = control_;
      inBuffer[i + 1] = value;
    } else if (relayPort && offset == 0) {
      // WriteData stands left of && so that it runs for every data pair, even after an earlier one
      // failed; with the operands swapped, a later off could be skipped.
      ok = WriteData(inBuffer[i + 1]) && ok;
    } else if (relayPort && offset == 2) {
      control_ = inBuffer[i + 1];
    }
  }
  if (ok && bytesReturned != nullptr && controlCode == lpt::IoctlReadPorts) *bytesReturned = inLength;
  return ok;
}

bool RelayPlatform::CloseHandle(Handle handle) {
  if (!open_ || handle != RelayDevice) {
    lastError_ = lpt::ErrorInvalidHandle;
    return false;
  }
  // A bell left on rings until someone comes; the board would keep it on.
  if (data_ == LineHigh || board_ == BoardState::Unknown) WriteData(LineLow);
  // Relay::Close does no switching, so the off write has to come before it. The handle is released
  // even when that write fails.
  relay_->Close();
  open_ = false;
  present_ = false;
  return true;
}

unsigned RelayPlatform::EmergencyLineOff() noexcept {
  // open_ stays true while the board is away, so the relay's own answer decides; the bit is
  // returned only when the off command was sent.
  return open_ && relay_->EmergencyOff() ? lpt::EmergencyBit378 : 0;
}

lpt::PortStanding RelayPlatform::StandingOf(std::uint16_t base) {
  using Kind = lpt::PortStanding::Kind;
  if (base != RelayBase) return {Kind::Absent};
  return {open_ ? Kind::Held : Kind::Unknown};
}

std::string RelayPlatform::PortOrigin(std::uint16_t base) {
  return base == RelayBase ? relay_->Describe() : std::string();
}

}  // namespace tilora::relay
