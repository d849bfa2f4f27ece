#include "lpt/WindowsPlatform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winsvc.h>

#if !defined(__i386__) && !defined(__x86_64__)
#error "PortIn and PortOut need the x86 IN and OUT instructions"
#endif

namespace tilora::lpt {
namespace {

static_assert(sizeof(OSVERSIONINFOA) == 148, "the version query passes 148 as the structure's size");
static_assert(sizeof(DWORD) == sizeof(std::uint32_t));

HANDLE ToHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
SC_HANDLE ToScHandle(ScHandle handle) { return reinterpret_cast<SC_HANDLE>(handle); }
ScHandle FromScHandle(SC_HANDLE handle) { return reinterpret_cast<ScHandle>(handle); }

// The service functions are reached only through the address that GetProcAddress
// gave, typed as the declared function so the calling convention is right on
// every target. A missing function fails like Win32 does for one it cannot find.
template <auto& Function>
auto ServiceFunction(Proc fn) {
  using Pointer = decltype(&Function);
  if (fn == 0) ::SetLastError(ERROR_PROC_NOT_FOUND);
  return reinterpret_cast<Pointer>(fn);
}

}  // namespace

std::uint32_t WindowsPlatform::GetVersionPlatformId() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  ::GetVersionExA(&info);  // the result is ignored: a failed query leaves platform id 0, not NT
  return info.dwPlatformId;
}

void WindowsPlatform::SetLastError(std::uint32_t code) { ::SetLastError(code); }

std::uint32_t WindowsPlatform::GetLastError() { return ::GetLastError(); }

Handle WindowsPlatform::CreateFileA(const std::string& path, std::uint32_t access, std::uint32_t share,
                                    std::uint32_t disposition, std::uint32_t attributes) {
  const HANDLE handle = ::CreateFileA(path.c_str(), access, share, nullptr, disposition, attributes, nullptr);
  return reinterpret_cast<Handle>(handle);
}

bool WindowsPlatform::DeviceIoControl(Handle device, std::uint32_t controlCode, std::uint8_t* inBuffer,
                                      std::uint32_t inLength, std::uint8_t* outBuffer, std::uint32_t outLength,
                                      std::uint32_t* bytesReturned) {
  // DWORD is unsigned long on Windows, so the counter goes through a local of that type.
  DWORD returned = 0;
  const BOOL ok =
      ::DeviceIoControl(ToHandle(device), controlCode, inBuffer, inLength, outBuffer, outLength, &returned, nullptr);
  // Copying the counter out must not disturb the last-error code the caller judges the call by.
  if (bytesReturned != nullptr) *bytesReturned = returned;
  return ok != FALSE;
}

bool WindowsPlatform::CloseHandle(Handle handle) { return ::CloseHandle(ToHandle(handle)) != FALSE; }

Module WindowsPlatform::LoadLibraryA(const std::string& name) {
  return reinterpret_cast<Module>(::LoadLibraryA(name.c_str()));
}

Proc WindowsPlatform::GetProcAddress(Module module, const std::string& name) {
  return reinterpret_cast<Proc>(::GetProcAddress(reinterpret_cast<HMODULE>(module), name.c_str()));
}

bool WindowsPlatform::FreeLibrary(Module module) {
  return ::FreeLibrary(reinterpret_cast<HMODULE>(module)) != FALSE;
}

ScHandle WindowsPlatform::OpenSCManagerA(Proc fn, const char* machine, const char* database, std::uint32_t access) {
  const auto call = ServiceFunction<::OpenSCManagerA>(fn);
  return call == nullptr ? 0 : FromScHandle(call(machine, database, access));
}

bool WindowsPlatform::CloseServiceHandle(Proc fn, ScHandle handle) {
  const auto call = ServiceFunction<::CloseServiceHandle>(fn);
  return call != nullptr && call(ToScHandle(handle)) != FALSE;
}

ScHandle WindowsPlatform::CreateServiceA(Proc fn, ScHandle manager, const std::string& serviceName,
                                         const std::string& displayName, std::uint32_t access,
                                         std::uint32_t serviceType, std::uint32_t startType,
                                         std::uint32_t errorControl, const std::string& binaryPath) {
  const auto call = ServiceFunction<::CreateServiceA>(fn);
  if (call == nullptr) return 0;
  // No load-order group, tag, dependencies, account or password.
  return FromScHandle(call(ToScHandle(manager), serviceName.c_str(), displayName.c_str(), access, serviceType,
                           startType, errorControl, binaryPath.c_str(), nullptr, nullptr, nullptr, nullptr,
                           nullptr));
}

bool WindowsPlatform::StartServiceA(Proc fn, ScHandle service, std::uint32_t argumentCount, const char** arguments) {
  const auto call = ServiceFunction<::StartServiceA>(fn);
  return call != nullptr && call(ToScHandle(service), argumentCount, arguments) != FALSE;
}

ScHandle WindowsPlatform::OpenServiceA(Proc fn, ScHandle manager, const std::string& serviceName,
                                       std::uint32_t access) {
  const auto call = ServiceFunction<::OpenServiceA>(fn);
  return call == nullptr ? 0 : FromScHandle(call(ToScHandle(manager), serviceName.c_str(), access));
}

bool WindowsPlatform::DeleteService(Proc fn, ScHandle service) {
  const auto call = ServiceFunction<::DeleteService>(fn);
  return call != nullptr && call(ToScHandle(service)) != FALSE;
}

std::string WindowsPlatform::ProgramPath() {
  // A path that fills the whole buffer may have been cut short: try again with a
  // larger one. Paths are at most 32767 characters long.
  constexpr std::size_t Longest = 32768;
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= Longest) return {};
    path.resize(path.size() * 2 > Longest ? Longest : path.size() * 2);
  }
}

void WindowsPlatform::PortOut(std::uint16_t address, std::uint8_t value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(value), "Nd"(address));
}

std::uint8_t WindowsPlatform::PortIn(std::uint16_t address) {
  std::uint8_t value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "Nd"(address));
  return value;
}

}  // namespace tilora::lpt
