#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "relay/WinDeviceCalls.h"
#include "tests/fakes/HexBytes.h"

namespace tilora::relay {

// Win32 device calls that reach no device: every call is recorded in order as
// one line named after the Win32 call ("CreateFile \\.\COM5", "WriteFile A0 01
// 01 A2", "EscapeCommFunction SETDTR", "HidD_SetFeature 00 FF 01 00 00 00 00 00
// 00", ...), and the HID queries answer from the fields below for every path
// in `hidPaths`. A call named in `failing` (its first word) fails with
// `failingCode` and is still recorded. A path can be unplugged and plugged in
// again: an unplugged path does not open (code 2), and every call on a handle
// opened before fails with code 22, as Windows does for a USB device that was
// pulled.
class FakeWinDeviceCalls final : public WinDeviceCalls {
 public:
  std::vector<std::string> log;
  std::vector<std::string> hidPaths = {
      "\\\\?\\hid#vid_046d&pid_c52b#7&1&0#{4d1e55b2-f16f-11cf-88cb-001111000030}",
      "\\\\?\\hid#vid_16c0&pid_05df#7&2&0#{4d1e55b2-f16f-11cf-88cb-001111000030}"};
  unsigned vendor = 0x16C0;
  unsigned product = 0x05DF;
  std::string name = "USBRelay2";
  std::string maker = "www.dcttech.com";  // empty: the device has no maker's string
  HidFeature report = {0, 'Q', 'W', 'E', 'R', 'T', 0, 0, 0x02};
  // The serial a HID path answers with, where it is not the report's.
  std::map<std::string, std::string> serials;
  std::string failing;
  std::uint32_t failingCode = 0;

  void Unplug(const std::string& path) {
    absent_.insert(path);
    for (const auto& [handle, opened] : open_)
      if (opened == path) dead_.insert(handle);
  }
  void Plug(const std::string& path) { absent_.erase(path); }
  std::size_t OpenHandles() const { return open_.size(); }

  WinHandle Open(const std::string& path) override {
    if (!Record("CreateFile " + path)) return NoHandle;
    if (absent_.count(path)) {
      error_ = 2;
      return NoHandle;
    }
    open_[next_] = path;
    return next_++;
  }
  bool Close(WinHandle handle) override {
    open_.erase(handle);
    dead_.erase(handle);
    return Record("CloseHandle");
  }
  bool SetSerial(WinHandle handle, int baud) override { return Record("SetCommState " + std::to_string(baud), handle); }
  bool Write(WinHandle handle, const std::uint8_t* data, std::size_t size) noexcept override {
    return Record("WriteFile " + Hex(data, size), handle);
  }
  bool Flush(WinHandle handle) override { return Record("FlushFileBuffers", handle); }
  bool Escape(WinHandle handle, CommEscape function) noexcept override {
    const char* names[] = {"SETDTR", "CLRDTR", "SETRTS", "CLRRTS"};
    return Record(std::string("EscapeCommFunction ") + names[static_cast<int>(function)], handle);
  }
  bool PortThere(WinHandle handle) override { return Record("ClearCommError", handle); }
  std::vector<std::string> HidPaths() override {
    Record("SetupDiGetClassDevs");
    std::vector<std::string> present;
    for (const std::string& path : hidPaths)
      if (!absent_.count(path)) present.push_back(path);
    return present;
  }
  bool HidIds(WinHandle handle, unsigned& vendorId, unsigned& productId) override {
    if (!Record("HidD_GetAttributes", handle)) return false;
    vendorId = vendor;
    productId = product;
    return true;
  }
  bool HidProduct(WinHandle handle, std::string& text) override {
    if (!Record("HidD_GetProductString", handle)) return false;
    text = name;
    return true;
  }
  bool HidMaker(WinHandle handle, std::string& text) override {
    if (!Record("HidD_GetManufacturerString", handle)) return false;
    if (maker.empty()) {
      error_ = 87;
      return false;
    }
    text = maker;
    return true;
  }
  bool GetFeature(WinHandle handle, HidFeature& bytes) override {
    if (!Record("HidD_GetFeature " + Hex(bytes.data(), 1), handle)) return false;
    bytes = report;
    if (const auto serial = serials.find(open_[handle]); serial != serials.end()) {
      std::fill(bytes.begin() + 1, bytes.begin() + 6, 0);
      std::copy_n(serial->second.begin(), std::min<std::size_t>(5, serial->second.size()), bytes.begin() + 1);
    }
    return true;
  }
  bool SetFeature(WinHandle handle, const HidFeature& bytes) noexcept override {
    return Record("HidD_SetFeature " + Hex(bytes.data(), bytes.size()), handle);
  }
  std::uint32_t LastError() override { return error_; }
  std::string Message(std::uint32_t code) override { return "сообщение " + std::to_string(code); }

  static std::string Hex(const std::uint8_t* bytes, std::size_t size) { return HexBytes(bytes, size); }

 private:
  // A call on `handle`: fails with code 22 once the device behind it was unplugged.
  bool Record(const std::string& line, WinHandle handle) {
    if (!dead_.count(handle)) return Record(line);
    log.push_back(line);
    error_ = 22;
    return false;
  }
  bool Record(const std::string& line) {
    log.push_back(line);
    if (!failing.empty() && line.substr(0, line.find(' ')) == failing) {
      error_ = failingCode;
      return false;
    }
    return true;
  }

  std::set<std::string> absent_;
  std::map<WinHandle, std::string> open_;
  std::set<WinHandle> dead_;
  WinHandle next_ = 0x40;
  std::uint32_t error_ = 0;
};

}  // namespace tilora::relay
