#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "relay/HidRelay.h"
#include "relay/Relay.h"
#include "relay/RelaySpec.h"
#include "relay/WinDeviceCalls.h"

namespace tilora::relay {

// The relay boards on Windows, over the Win32 calls of WinDeviceCalls. Built
// on every system, so that their bytes are tested anywhere with fake calls.

// The errno a relay failure carries for a Win32 error code: 2, 3 ENOENT; 5
// EACCES; 32 EBUSY; 1, 50 ENOTTY; 6 EBADF; 87 EINVAL; a device that has gone (21,
// 22, 433, 995, 1167, 1617) ENODEV; anything else EIO.
int ErrnoFromWin32(std::uint32_t code);
// The failure of the Win32 call `step` that just failed on `device`:
// "<device>: <step>: <system's text> (код N)".
RelayFailure WinCallFailed(WinDeviceCalls& calls, const std::string& device, const char* step);

// The HID relay boards on Windows: the HID interfaces whose device path names
// the relay boards' USB id (vid_16c0&pid_05df, any case), opened with CreateFile
// for this process alone, held when another program has it; the ids from
// HidD_GetAttributes, the name from HidD_GetManufacturerString and
// HidD_GetProductString, the state from HidD_GetFeature, switched by
// HidD_SetFeature, the same reports as on Linux. Gone when HidD_GetAttributes
// (answered by the system, nothing reaches the board) fails.
std::unique_ptr<HidDevices> MakeWinHidDevices(WinDeviceCalls& calls);

// A relay on a Windows COM port (\\.\COMn): an LCUS board, SetCommState 9600
// 8N1, one LcusCommand per switch written whole with WriteFile and flushed
// (FlushFileBuffers) before the switch counts as done; or the port's DTR or RTS
// line (EscapeCommFunction), cleared right after the open and the port kept
// open. Opened again by the same name: a USB serial adapter keeps its COM
// number when it comes back.
class WinSerialRelay final : public Relay {
 public:
  enum class Use { Lcus, Dtr, Rts };
  // `port` empty: \\.\COM1.
  WinSerialRelay(Use use, std::string port, int channel, WinDeviceCalls& calls);
  ~WinSerialRelay() override;

  bool Open(RelayFailure& failure) override;
  bool Check(RelayFailure& failure) override;
  bool Switch(bool on, RelayFailure& failure) override;
  bool EmergencyOff() noexcept override;
  void Close() override;
  std::string Describe() const override;

 private:
  Use use_;
  std::string port_;
  int channel_;
  WinDeviceCalls& calls_;
  WinHandle handle_ = NoHandle;
};

// The relay of `relay` over the given calls; `calls` must outlive it. A GPIO
// line, which Windows lacks, gives a relay whose every open fails (ENODEV).
std::unique_ptr<Relay> MakeWinRelay(const RelaySpec& relay, WinDeviceCalls& calls);

// The HID relay boards found, one line each, e.g. "\\?\hid#vid_16c0&pid_05df#...:
// USBRelay2, серийный номер «QWERT», --relay "hid:\\?\hid#vid_16c0&pid_05df#..."",
// or the reason one cannot be read. Switches nothing.
std::vector<std::string> ListWinRelayBoards(WinDeviceCalls& calls);

}  // namespace tilora::relay
