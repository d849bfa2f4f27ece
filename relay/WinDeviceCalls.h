#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "relay/BoardProtocol.h"

namespace tilora::relay {

// A Windows device handle (a HANDLE's value); NoHandle is INVALID_HANDLE_VALUE.
using WinHandle = std::intptr_t;
inline constexpr WinHandle NoHandle = -1;

// EscapeCommFunction's SETDTR, CLRDTR, SETRTS and CLRRTS.
enum class CommEscape { SetDtr, ClearDtr, SetRts, ClearRts };

// The Win32 calls the relay boards make on Windows, one operation per call, so
// that a test can record every byte that would reach a board. No Windows
// header here: the real calls (SystemWinDeviceCalls) are built for Windows
// only, the relays over them everywhere. A call that fails returns false (or
// NoHandle) and leaves its code for LastError.
class WinDeviceCalls {
 public:
  virtual ~WinDeviceCalls() = default;

  // CreateFileW, read and write, share mode 0 (this process's alone: another
  // opener fails with ERROR_ACCESS_DENIED or ERROR_SHARING_VIOLATION),
  // OPEN_EXISTING. `path` in UTF-8, e.g. "\\.\COM5".
  virtual WinHandle Open(const std::string& path) = 0;
  virtual bool Close(WinHandle handle) = 0;
  // SetCommState: `baud`, 8 data bits, no parity, one stop bit, binary, no
  // flow control; SetCommTimeouts: a write gives up after a second, a read
  // returns at once.
  virtual bool SetSerial(WinHandle handle, int baud) = 0;
  // WriteFile of all `size` bytes; false when it failed or wrote fewer
  // (ERROR_WRITE_FAULT then). Async-signal-safe.
  virtual bool Write(WinHandle handle, const std::uint8_t* data, std::size_t size) noexcept = 0;
  // FlushFileBuffers: returns once the bytes have left the port.
  virtual bool Flush(WinHandle handle) = 0;
  virtual bool Escape(WinHandle handle, CommEscape function) noexcept = 0;
  // ClearCommError: whether the port still answers; nothing is sent.
  virtual bool PortThere(WinHandle handle) = 0;

  // The device paths of the present HID interfaces (SetupDiGetClassDevsW on
  // HidD_GetHidGuid's interface class), in the order SetupAPI gives them.
  virtual std::vector<std::string> HidPaths() = 0;
  // HidD_GetAttributes.
  virtual bool HidIds(WinHandle handle, unsigned& vendor, unsigned& product) = 0;
  // HidD_GetProductString, HidD_GetManufacturerString, in UTF-8.
  virtual bool HidProduct(WinHandle handle, std::string& name) = 0;
  virtual bool HidMaker(WinHandle handle, std::string& name) = 0;
  // HidD_GetFeature of the report numbered report[0]; HidD_SetFeature.
  virtual bool GetFeature(WinHandle handle, HidFeature& report) = 0;
  virtual bool SetFeature(WinHandle handle, const HidFeature& report) noexcept = 0;

  // The thread's last-error code, and its text in UTF-8 (FormatMessageW).
  virtual std::uint32_t LastError() = 0;
  virtual std::string Message(std::uint32_t code) = 0;
};

// The real calls (Windows builds only).
class SystemWinDeviceCalls final : public WinDeviceCalls {
 public:
  WinHandle Open(const std::string& path) override;
  bool Close(WinHandle handle) override;
  bool SetSerial(WinHandle handle, int baud) override;
  bool Write(WinHandle handle, const std::uint8_t* data, std::size_t size) noexcept override;
  bool Flush(WinHandle handle) override;
  bool Escape(WinHandle handle, CommEscape function) noexcept override;
  bool PortThere(WinHandle handle) override;
  std::vector<std::string> HidPaths() override;
  bool HidIds(WinHandle handle, unsigned& vendor, unsigned& product) override;
  bool HidProduct(WinHandle handle, std::string& name) override;
  bool HidMaker(WinHandle handle, std::string& name) override;
  bool GetFeature(WinHandle handle, HidFeature& report) override;
  bool SetFeature(WinHandle handle, const HidFeature& report) noexcept override;
  std::uint32_t LastError() override;
  std::string Message(std::uint32_t code) override;
};

}  // namespace tilora::relay
