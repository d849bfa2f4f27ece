// Windows console check of the port connection on the real Win32 calls.
//
// Constructs one connection, as the window program does, and prints one
// `key: value` line per fact:
//
//   CreateFileA: fail 2          each device open, library load and service call
//   OpenSCManagerA: ok           of the construction, in order, with "ok" or
//   CreateServiceA: fail 1073    "fail" and the last-error code it left
//   ...
//   family: NT                   NT or 9x
//   IsReady: false
//   LastError: 2                 the last-error code right after construction
//   ServiceStarted: true
//   WritePort: false             WritePort($20, RegData, 0)
//
// Like the window program it never destroys its connection, so a service that
// the run registered stays registered for the next run. With --destroy it
// destroys the connection after the last line, which marks the service for
// removal and prints the calls of that sequence as well.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "lpt/LptPortConnection.h"
#include "lpt/WindowsPlatform.h"

namespace {

using namespace tilora::lpt;

// Passes every call to the real platform and prints the outcome of the calls
// that decide the connection's state. It reads the last-error code right after
// each call and puts it back after printing, so the connection sees exactly the
// code the call left.
class RecordingPlatform final : public Platform {
 public:
  std::uint32_t GetVersionPlatformId() override { return real_.GetVersionPlatformId(); }
  void SetLastError(std::uint32_t code) override { real_.SetLastError(code); }
  std::uint32_t GetLastError() override { return real_.GetLastError(); }

  Handle CreateFileA(const std::string& path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                     std::uint32_t attributes) override {
    const Handle handle = real_.CreateFileA(path, access, share, disposition, attributes);
    Record("CreateFileA", handle != InvalidHandle);
    return handle;
  }
  bool DeviceIoControl(Handle device, std::uint32_t controlCode, std::uint8_t* inBuffer, std::uint32_t inLength,
                       std::uint8_t* outBuffer, std::uint32_t outLength, std::uint32_t* bytesReturned) override {
    return real_.DeviceIoControl(device, controlCode, inBuffer, inLength, outBuffer, outLength, bytesReturned);
  }
  bool CloseHandle(Handle handle) override { return real_.CloseHandle(handle); }

  Module LoadLibraryA(const std::string& name) override {
    const Module module = real_.LoadLibraryA(name);
    Record("LoadLibraryA", module != 0);
    return module;
  }
  Proc GetProcAddress(Module module, const std::string& name) override { return real_.GetProcAddress(module, name); }
  bool FreeLibrary(Module module) override { return Record("FreeLibrary", real_.FreeLibrary(module)); }

  ScHandle OpenSCManagerA(Proc fn, const char* machine, const char* database, std::uint32_t access) override {
    const ScHandle manager = real_.OpenSCManagerA(fn, machine, database, access);
    Record("OpenSCManagerA", manager != 0);
    return manager;
  }
  bool CloseServiceHandle(Proc fn, ScHandle handle) override {
    return Record("CloseServiceHandle", real_.CloseServiceHandle(fn, handle));
  }
  ScHandle CreateServiceA(Proc fn, ScHandle manager, const std::string& serviceName, const std::string& displayName,
                          std::uint32_t access, std::uint32_t serviceType, std::uint32_t startType,
                          std::uint32_t errorControl, const std::string& binaryPath) override {
    const ScHandle service = real_.CreateServiceA(fn, manager, serviceName, displayName, access, serviceType,
                                                  startType, errorControl, binaryPath);
    Record("CreateServiceA", service != 0);
    return service;
  }
  bool StartServiceA(Proc fn, ScHandle service, std::uint32_t argumentCount, const char** arguments) override {
    return Record("StartServiceA", real_.StartServiceA(fn, service, argumentCount, arguments));
  }
  ScHandle OpenServiceA(Proc fn, ScHandle manager, const std::string& serviceName, std::uint32_t access) override {
    const ScHandle service = real_.OpenServiceA(fn, manager, serviceName, access);
    Record("OpenServiceA", service != 0);
    return service;
  }
  bool DeleteService(Proc fn, ScHandle service) override {
    return Record("DeleteService", real_.DeleteService(fn, service));
  }

  std::string ProgramPath() override { return real_.ProgramPath(); }
  void PortOut(std::uint16_t address, std::uint8_t value) override { real_.PortOut(address, value); }
  std::uint8_t PortIn(std::uint16_t address) override { return real_.PortIn(address); }

 private:
  bool Record(const char* call, bool ok) {
    const std::uint32_t code = real_.GetLastError();
    if (ok) {
      std::printf("%s: ok\n", call);
    } else {
      std::printf("%s: fail %lu\n", call, static_cast<unsigned long>(code));
    }
    real_.SetLastError(code);
    return ok;
  }

  WindowsPlatform real_;
};

const char* YesNo(bool value) { return value ? "true" : "false"; }

}  // namespace

int main(int argc, char** argv) {
  const bool destroy = argc == 2 && std::string_view(argv[1]) == "--destroy";
  if (argc > 2 || (argc == 2 && !destroy)) {
    std::fprintf(stderr, "tilora-lpt-check: unknown argument '%s' (only --destroy is known)\n", argv[argc - 1]);
    return 2;
  }

  static RecordingPlatform platform;
  // Deliberately never destroyed unless asked: destruction marks the service for removal.
  auto* connection = new TLptPortConnection(platform);
  const std::uint32_t lastError = platform.GetLastError();

  std::printf("family: %s\n", connection->IsNT() ? "NT" : "9x");
  std::printf("IsReady: %s\n", YesNo(connection->IsReady()));
  std::printf("LastError: %lu\n", static_cast<unsigned long>(lastError));
  std::printf("ServiceStarted: %s\n", YesNo(connection->ServiceStarted()));
  std::printf("WritePort: %s\n", YesNo(connection->WritePort(PortCode378, RegData, 0)));
  if (destroy) delete connection;
  return 0;
}
