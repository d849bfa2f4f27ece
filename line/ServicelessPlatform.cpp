/*
 * Answers the driver-library and service-control calls for platforms that have neither: each fails
 * at once with 0 or false and leaves a Win32 code in lastError_. It also holds what such backends
 * can share: AcceptPairRequest vets a device request before any register is touched, and
 * Win32ErrorFromErrno translates system errors into the same numbering.
 */
#include "line/ServicelessPlatform.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace tilora::lpt {
namespace {

constexpr std::uint32_t ErrorInvalidFunction = 1;
constexpr std::uint32_t ErrorInvalidParameter = 87;
constexpr std::uint32_t ErrorCallNotImplemented = 120;
constexpr std::uint32_t ErrorProcNotFound = 127;

}  // namespace

Module ServicelessPlatform::LoadLibraryA(const std::string&) {
  lastError_ = ErrorModNotFound;
  return 0;
}

// The module is ignored, since LoadLibraryA above never gives a usable one.
Proc ServicelessPlatform::GetProcAddress(Module, const std::string&) {
  lastError_ = ErrorProcNotFound;
  return 0;
}

bool ServicelessPlatform::FreeLibrary(Module) {
  lastError_ = ErrorInvalidHandle;
  return false;
}

// Like the other service calls below, it never jumps through the Proc, whatever its value.
ScHandle ServicelessPlatform::OpenSCManagerA(Proc, const char*, const char*, std::uint32_t) {
  lastError_ = ErrorCallNotImplemented;
  return 0;
}

bool ServicelessPlatform::CloseServiceHandle(Proc, ScHandle) {
  lastError_ = ErrorCallNotImplemented;
  return false;
}

ScHandle ServicelessPlatform::CreateServiceA(Proc, ScHandle, const std::string&, const std::string&, std::uint32_t,
                                             std::uint32_t, std::uint32_t, std::uint32_t, const std::string&) {
  lastError_ = ErrorCallNotImplemented;
  return 0;
}

bool ServicelessPlatform::StartServiceA(Proc, ScHandle, std::uint32_t, const char**) {
  lastError_ = ErrorCallNotImplemented;
  return false;
}

ScHandle ServicelessPlatform::OpenServiceA(Proc, ScHandle, const std::string&, std::uint32_t) {
  lastError_ = ErrorCallNotImplemented;
  return 0;
}

bool ServicelessPlatform::DeleteService(Proc, ScHandle) {
  lastError_ = ErrorCallNotImplemented;
  return false;
}

// Only checks the request; moving the pairs and setting the final byte count is left to the
// caller. On success lastError_ is not touched.
bool ServicelessPlatform::AcceptPairRequest(bool agentOpen, Handle agent, Handle device, std::uint32_t controlCode,
                                            const std::uint8_t* inBuffer, std::uint32_t inLength,
                                            const std::uint8_t* outBuffer, std::uint32_t outLength,
                                            std::uint32_t* bytesReturned) {
  // Cleared before the checks, so a refused request reports no bytes.
  if (bytesReturned != nullptr) *bytesReturned = 0;
  if (!agentOpen || device != agent) {
    lastError_ = ErrorInvalidHandle;
    return false;
  }
  if (controlCode != IoctlReadPorts && controlCode != IoctlWritePorts) {
    lastError_ = ErrorInvalidFunction;
    return false;
  }
  // Pairs are exchanged in place, so both buffers must be the same one with equal lengths. Length
  // 4 is two pairs; 0 or 3 is refused with 87.
  if (inBuffer == nullptr || inLength == 0 || inLength % 2 != 0 || outBuffer != inBuffer || outLength != inLength) {
    lastError_ = ErrorInvalidParameter;
    return false;
  }
  return true;
}

std::uint32_t Win32ErrorFromErrno(int error) {
  switch (error) {
    case 0: return ErrorSuccess;
    // A missing node and a node with no device behind it both read as "not found", so ENXIO gives
    // 2 just as ENOENT does.
    case ENOENT:
    case ENXIO:
    case ENODEV: return ErrorFileNotFound;
    case EACCES:
    case EPERM: return ErrorAccessDenied;
    case EBUSY: return ErrorBusy;
    case EBADF: return ErrorInvalidHandle;
    case EINVAL: return ErrorInvalidParameter;
    case ENOTTY: return ErrorInvalidFunction;
    // Everything else, such as EIO, becomes the general failure 31.
    default: return ErrorGenFailure;
  }
}

std::string ServicelessPlatform::ProgramPath() {
  std::error_code error;
  // The error_code overload does not throw when the link cannot be read; the result is then an
  // empty string.
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

}  // namespace tilora::lpt
