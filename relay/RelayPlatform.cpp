#include "relay/RelayPlatform.h"

#include <cstdio>
#include <utility>

#include "lpt/LinuxPlatform.h"
#include "lpt/LptPortConnection.h"
#include "lpt/PortCodes.h"

namespace tilora::relay {
namespace {

using lpt::Handle;
using lpt::LineHigh;
using lpt::LineLow;

constexpr Handle RelayDevice = 1;
constexpr std::uint16_t RelayBase = 0x378;
constexpr std::uint8_t StatusIdle = 0x78;

}  // namespace

RelayPlatform::RelayPlatform(std::unique_ptr<Relay> relay, Report report)
    : relay_(std::move(relay)), report_(std::move(report)) {
  if (!report_) report_ = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
}

RelayPlatform::~RelayPlatform() {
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
  failing_ = false;
  data_ = 0;
  control_ = 0;
  return RelayDevice;
}

bool RelayPlatform::WriteData(std::uint8_t value) {
  const bool on = value == LineHigh;
  if (on == (data_ == LineHigh)) {  // the board is already so: nothing to send
    data_ = value;
    return true;
  }
  RelayFailure failure;
  if (!relay_->Switch(on, failure)) {
    lastError_ = lpt::Win32ErrorFromErrno(failure.error);
    if (!failing_) report_(relay_->Describe() + ": " + failure.text);
    failing_ = true;
    return false;
  }
  failing_ = false;
  data_ = value;
  return true;
}

bool RelayPlatform::DeviceIoControl(Handle device, std::uint32_t controlCode, std::uint8_t* inBuffer,
                                    std::uint32_t inLength, std::uint8_t* outBuffer, std::uint32_t outLength,
                                    std::uint32_t* bytesReturned) {
  if (!AcceptPairRequest(open_, RelayDevice, device, controlCode, inBuffer, inLength, outBuffer, outLength,
                         bytesReturned))
    return false;
  bool ok = true;
  for (std::uint32_t i = 0; i < inLength; i += 2) {
    const std::uint8_t code = inBuffer[i];
    const unsigned offset = code & 0x07;
    const bool relayPort = lpt::BaseAddress(code) == RelayBase;
    if (controlCode == lpt::IoctlReadPorts) {
      std::uint8_t value = 0xFF;
      if (relayPort && offset == 0) value = data_;
      if (relayPort && offset == 1) value = StatusIdle;
      if (relayPort && offset == 2) value = control_;
      inBuffer[i + 1] = value;
    } else if (relayPort && offset == 0) {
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
  if (data_ == LineHigh) WriteData(LineLow);
  relay_->Close();
  open_ = false;
  return true;
}

unsigned RelayPlatform::EmergencyLineOff() noexcept {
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
