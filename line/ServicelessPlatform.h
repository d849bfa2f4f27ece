#pragma once

#include <cstdint>
#include <string>

#include "line/AgentProtocol.h"
#include "line/Platform.h"

namespace tilora::lpt {

// Win32 error code for an errno value of a device or file operation
// (the Linux port agent, and the relay boards on every system):
// ENOENT/ENXIO/ENODEV -> 2 (not found), EACCES/EPERM -> 5 (access denied),
// EBUSY -> 170 (busy), EBADF -> 6, EINVAL -> 87, ENOTTY -> 1 (not a port
// device), anything else -> 31 (device failure). 0 stays 0.
std::uint32_t Win32ErrorFromErrno(int error);

// What the backends without a service control library share (Linux and
// the simulated device): the last-error code of the one thread, a library load that
// fails with 126 so that the connection goes on to its second open, service calls
// that fail with 120 (never reached after that failed load), and the program's path
// from /proc/self/exe. Subclasses supply the family, the device and the ports.
class ServicelessPlatform : public Platform {
 public:
  void SetLastError(std::uint32_t code) final { lastError_ = code; }
  std::uint32_t GetLastError() final { return lastError_; }

  Module LoadLibraryA(const std::string& name) final;
  Proc GetProcAddress(Module module, const std::string& name) final;
  bool FreeLibrary(Module module) final;
  ScHandle OpenSCManagerA(Proc fn, const char* machine, const char* database, std::uint32_t access) final;
  bool CloseServiceHandle(Proc fn, ScHandle handle) final;
  ScHandle CreateServiceA(Proc fn, ScHandle manager, const std::string& serviceName, const std::string& displayName,
                          std::uint32_t access, std::uint32_t serviceType, std::uint32_t startType,
                          std::uint32_t errorControl, const std::string& binaryPath) final;
  bool StartServiceA(Proc fn, ScHandle service, std::uint32_t argumentCount, const char** arguments) final;
  ScHandle OpenServiceA(Proc fn, ScHandle manager, const std::string& serviceName, std::uint32_t access) final;
  bool DeleteService(Proc fn, ScHandle service) final;

  std::string ProgramPath() final;

 protected:
  // The checks both port agents make of a device-control call before touching a
  // register: the agent's own open handle, a read or write control code, and one
  // buffer of whole pairs serving as input and output. Clears the bytes-returned
  // counter; on a bad call sets the last-error code and returns false.
  bool AcceptPairRequest(bool agentOpen, Handle agent, Handle device, std::uint32_t controlCode,
                         const std::uint8_t* inBuffer, std::uint32_t inLength, const std::uint8_t* outBuffer,
                         std::uint32_t outLength, std::uint32_t* bytesReturned);

  std::uint32_t lastError_ = ErrorSuccess;
};

}  // namespace tilora::lpt
