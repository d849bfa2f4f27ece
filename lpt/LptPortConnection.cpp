#include "lpt/LptPortConnection.h"

namespace tilora::lpt {
namespace {

constexpr std::uint32_t GenericReadWrite = 0xC0000000;  // GENERIC_READ | GENERIC_WRITE
constexpr std::uint32_t FileShareReadWrite = 3;         // FILE_SHARE_READ | FILE_SHARE_WRITE
constexpr std::uint32_t OpenExisting = 3;
constexpr std::uint32_t FileAttributeNormal = 0x80;
constexpr std::uint32_t ServiceKernelDriver = 1;
constexpr std::uint32_t ServiceDemandStart = 3;
constexpr std::uint32_t ServiceErrorNormal = 1;

// The folder part of a program path: up to and including its last backslash or
// drive colon (a Linux path's slash counts as well).
std::string FolderOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\:/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace

TLptPortConnection::TLptPortConnection(Platform& platform, StartProbe startProbe) : platform_(platform) {
  deviceHandle_ = InvalidHandle;
  serviceStarted_ = false;
  serviceLibrary_ = 0;

  isNT_ = platform_.GetVersionPlatformId() == PlatformWin32NT;

  auto openDevice = [this] {
    platform_.SetLastError(ErrorSuccess);
    deviceHandle_ = platform_.CreateFileA(DevicePath, GenericReadWrite, FileShareReadWrite,
                                          OpenExisting, FileAttributeNormal);
  };
  openDevice();

  if (deviceHandle_ == InvalidHandle && isNT_) {
    serviceLibrary_ = platform_.LoadLibraryA(ServiceLibraryName);
    if (serviceLibrary_ != 0) {
      openSCManager_ = platform_.GetProcAddress(serviceLibrary_, "OpenSCManagerA");
      closeServiceHandle_ = platform_.GetProcAddress(serviceLibrary_, "CloseServiceHandle");
      createService_ = platform_.GetProcAddress(serviceLibrary_, "CreateServiceA");
      startService_ = platform_.GetProcAddress(serviceLibrary_, "StartServiceA");
      openService_ = platform_.GetProcAddress(serviceLibrary_, "OpenServiceA");
      deleteService_ = platform_.GetProcAddress(serviceLibrary_, "DeleteService");

      const ScHandle manager = platform_.OpenSCManagerA(openSCManager_, nullptr, nullptr, ScManagerAllAccess);
      if (manager != 0) {
        driverPath_ = FolderOf(platform_.ProgramPath()) + DriverFileName;
        ScHandle service = platform_.CreateServiceA(createService_, manager, ServiceName, ServiceDisplayName,
                                                    ServiceAllAccess, ServiceKernelDriver, ServiceDemandStart,
                                                    ServiceErrorNormal, driverPath_);
        // Registration fails for a service that exists already: start that one.
        if (service == 0) service = platform_.OpenServiceA(openService_, manager, ServiceName, ServiceAllAccess);
        if (service != 0) {
          serviceArgs_ = nullptr;
          // A driver that is already running makes the start fail; that is no failure here.
          platform_.StartServiceA(startService_, service, 0, &serviceArgs_);
          serviceStarted_ = true;
          platform_.CloseServiceHandle(closeServiceHandle_, service);
        }
        platform_.CloseServiceHandle(closeServiceHandle_, manager);
      }
    }
    openDevice();
  }

  // A device that is there but held by another program is no reason for port
  // instructions: they would reach the registers behind the holder's back (a
  // probe would flicker a ringing bell). The connection is then not ready on
  // either family, and the busy code stays the last error.
  if (deviceHandle_ == InvalidHandle && !isNT_) deviceBusy_ = platform_.GetLastError() == ErrorBusy;

  if (IsReady() && startProbe == StartProbe::ThreePorts) {
    portPresent_[0] = ProbePort(PortCode3BC);
    portPresent_[1] = ProbePort(PortCode378);
    portPresent_[2] = ProbePort(PortCode278);
  }
}

TLptPortConnection::~TLptPortConnection() {
  if (deviceHandle_ != InvalidHandle) platform_.CloseHandle(deviceHandle_);
  if (serviceStarted_ && isNT_ && serviceLibrary_ != 0) {
    // Only marks the service for removal: no stop request is sent, a running
    // driver stays loaded.
    const ScHandle manager = platform_.OpenSCManagerA(openSCManager_, nullptr, nullptr, ScManagerAllAccess);
    if (manager != 0) {
      const ScHandle service = platform_.OpenServiceA(openService_, manager, ServiceName, ServiceAllAccess);
      if (service != 0) {
        platform_.DeleteService(deleteService_, service);
        platform_.CloseServiceHandle(closeServiceHandle_, service);
      }
      platform_.CloseServiceHandle(closeServiceHandle_, manager);
    }
    platform_.FreeLibrary(serviceLibrary_);
  }
}

bool TLptPortConnection::IsReady() const { return !(deviceHandle_ == InvalidHandle && (isNT_ || deviceBusy_)); }

bool TLptPortConnection::ReadPorts(PortPair* pairs, std::uint32_t count) {
  if (!IsReady()) return false;
  if (deviceHandle_ != InvalidHandle) {
    std::uint32_t bytesReturned = 0;
    auto* buffer = reinterpret_cast<std::uint8_t*>(pairs);
    platform_.SetLastError(ErrorSuccess);
    platform_.DeviceIoControl(deviceHandle_, IoctlReadPorts, buffer, 2 * count, buffer, 2 * count, &bytesReturned);
    return platform_.GetLastError() == ErrorSuccess;
  }
  for (std::uint32_t i = 0; i < count; ++i) pairs[i].value = DirectIn(IoAddress(pairs[i].code));
  return true;
}

bool TLptPortConnection::WritePorts(PortPair* pairs, std::uint32_t count) {
  if (!IsReady()) return false;
  if (deviceHandle_ != InvalidHandle) {
    std::uint32_t bytesReturned = 0;
    auto* buffer = reinterpret_cast<std::uint8_t*>(pairs);
    platform_.SetLastError(ErrorSuccess);
    platform_.DeviceIoControl(deviceHandle_, IoctlWritePorts, buffer, 2 * count, buffer, 2 * count, &bytesReturned);
    return platform_.GetLastError() == ErrorSuccess;
  }
  for (std::uint32_t i = 0; i < count; ++i) DirectOut(IoAddress(pairs[i].code), pairs[i].value);
  return true;
}

std::uint8_t TLptPortConnection::ReadPort(PortCode port, Register reg) {
  PortPair pair{RegisterCode(port, reg), 0};
  ReadPorts(&pair, 1);
  return pair.value;
}

bool TLptPortConnection::WritePort(PortCode port, Register reg, std::uint8_t value) {
  PortPair pair{RegisterCode(port, reg), value};
  return WritePorts(&pair, 1);
}

bool TLptPortConnection::ProbePort(PortCode port) { return ProbePortAnswer(port) != ProbeAnswer::Absent; }

ProbeAnswer TLptPortConnection::ProbePortAnswer(PortCode port) {
  const std::uint8_t saved = ReadPort(port, RegData);
  bool stands = true;
  for (const std::uint8_t pattern : {std::uint8_t{0x00}, std::uint8_t{0x55}, std::uint8_t{0xAA}}) {
    WritePort(port, RegData, pattern);
    // Once a read-back has failed, the later patterns are written but not read.
    if (stands) stands = ReadPort(port, RegData) == pattern;
  }
  WritePort(port, RegData, saved);
  return stands ? ProbeAnswer::DataReadBack : AnswerByReading(port);
}

ProbeAnswer TLptPortConnection::AnswerByReading(PortCode port) {
  auto answers = [](std::uint8_t value) { return value != 0x00 && value != 0xFF; };
  if (answers(ReadPort(port, RegControl))) return ProbeAnswer::Control;
  return answers(ReadPort(port, RegStatus)) ? ProbeAnswer::Status : ProbeAnswer::Absent;
}

void TLptPortConnection::DirectOut(std::uint16_t address, std::uint8_t value) { platform_.PortOut(address, value); }

std::uint8_t TLptPortConnection::DirectIn(std::uint16_t address) { return platform_.PortIn(address); }

}  // namespace tilora::lpt
