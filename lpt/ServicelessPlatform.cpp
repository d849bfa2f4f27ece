/*
 * Refuses the library and service calls of Platform: each returns 0 or false and leaves a
 * Win32-style code in lastError_. TLptPortConnection asks for the service functions only after
 * LoadLibraryA gives a nonzero module, so here it skips service registration and merely tries the
 * device a second time.
 */
#include "lpt/ServicelessPlatform.h"

#include <filesystem>
#include <system_error>

namespace tilora::lpt {
namespace {

constexpr std::uint32_t ErrorCallNotImplemented = 120;
constexpr std::uint32_t ErrorProcNotFound = 127;

}  // namespace

Module ServicelessPlatform::LoadLibraryA(const std::string&) {
  lastError_ = ErrorModNotFound;
  return 0;
}

Proc ServicelessPlatform::GetProcAddress(Module, const std::string&) {
  lastError_ = ErrorProcNotFound;
  return 0;
}

bool ServicelessPlatform::FreeLibrary(Module) {
  lastError_ = ErrorInvalidHandle;
  return false;
}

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

std::string ServicelessPlatform::ProgramPath() {
  std::error_code error;
  // Linux keeps this link pointing at the running executable. The error_code overload reports a
  // failed read without throwing, and the path is then empty, from which FolderOf in the
  // connection makes an empty folder.
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

}  // namespace tilora::lpt
