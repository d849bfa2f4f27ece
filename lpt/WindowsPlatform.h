#pragma once

#include <cstdint>
#include <string>

#include "line/Platform.h"

namespace tilora::lpt {

// The platform operations as the real Win32 calls (Windows builds only).
//
// Device handles are HANDLE values carried as Handle, so INVALID_HANDLE_VALUE is
// InvalidHandle; module, service-manager and service handles are carried as
// their pointer values, 0 for none. Every call leaves the thread's last-error
// code exactly as the Win32 function left it, except a service call through a
// Proc of 0, which fails (0 or false) with code 127, "procedure not found",
// instead of jumping to address 0.
//
// PortOut and PortIn execute the processor's OUT and IN instructions. They are
// privileged on the NT family (the process would fault), so the connection
// reaches them only on the 9x family without the device.
class WindowsPlatform final : public Platform {
 public:
  std::uint32_t GetVersionPlatformId() override;

  void SetLastError(std::uint32_t code) override;
  std::uint32_t GetLastError() override;

  Handle CreateFileA(const std::string& path, std::uint32_t access, std::uint32_t share,
                     std::uint32_t disposition, std::uint32_t attributes) override;
  bool DeviceIoControl(Handle device, std::uint32_t controlCode, std::uint8_t* inBuffer, std::uint32_t inLength,
                       std::uint8_t* outBuffer, std::uint32_t outLength, std::uint32_t* bytesReturned) override;
  bool CloseHandle(Handle handle) override;

  Module LoadLibraryA(const std::string& name) override;
  Proc GetProcAddress(Module module, const std::string& name) override;
  bool FreeLibrary(Module module) override;

  ScHandle OpenSCManagerA(Proc fn, const char* machine, const char* database, std::uint32_t access) override;
  bool CloseServiceHandle(Proc fn, ScHandle handle) override;
  ScHandle CreateServiceA(Proc fn, ScHandle manager, const std::string& serviceName, const std::string& displayName,
                          std::uint32_t access, std::uint32_t serviceType, std::uint32_t startType,
                          std::uint32_t errorControl, const std::string& binaryPath) override;
  bool StartServiceA(Proc fn, ScHandle service, std::uint32_t argumentCount, const char** arguments) override;
  ScHandle OpenServiceA(Proc fn, ScHandle manager, const std::string& serviceName, std::uint32_t access) override;
  bool DeleteService(Proc fn, ScHandle service) override;

  // GetModuleFileNameA of the program, grown past MAX_PATH when the path is longer;
  // empty when the call fails.
  std::string ProgramPath() override;

  void PortOut(std::uint16_t address, std::uint8_t value) override;
  std::uint8_t PortIn(std::uint16_t address) override;
};

}  // namespace tilora::lpt
