#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "line/Platform.h"

namespace tilora::lpt {

// A local date and time to the millisecond, as the port log prints it.
struct LogStamp {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The current local time (system clock through localtime_r).
LogStamp LocalNow();

// One log line without its newline:
// "2026-12-14 08:00:00.004 write $378 0 255" - the stamp, "read" or "write", the
// port's label by its base address, the register offset 0..7 and the value in
// decimal (for a read, the value read).
std::string PortLogLine(const LogStamp& stamp, bool write, std::uint16_t base, unsigned offset,
                        std::uint8_t value);

// A Platform that passes every call to `inner` unchanged and reports every
// register access of the port connection to `sink`, one line each (--port-log).
//
// Accesses are decoded from the pair buffers of DeviceIoControl (IoctlReadPorts:
// reads, logged after the call with the values the buffer then holds;
// IoctlWritePorts: writes) and from PortIn/PortOut addresses. The log shows what
// the connection asked of the device, whatever the call's outcome; other control
// codes and buffers that are not whole pairs are passed on unlogged. The logger
// never calls the inner platform on its own, so the last-error code after a
// device call is exactly what the inner platform left.
class LoggingPlatform final : public Platform {
 public:
  using Sink = std::function<void(std::string_view line)>;  // gets each line without its newline
  using Clock = std::function<LogStamp()>;

  // `emergencyFd`, when not -1, is the descriptor the sink's lines end up on;
  // EmergencyLineOff writes its lines there directly (the sink may allocate).
  LoggingPlatform(std::unique_ptr<Platform> inner, Sink sink, Clock clock = LocalNow, int emergencyFd = -1);

  Platform& Inner() { return *inner_; }

  std::uint32_t GetVersionPlatformId() override { return inner_->GetVersionPlatformId(); }
  void SetLastError(std::uint32_t code) override { inner_->SetLastError(code); }
  std::uint32_t GetLastError() override { return inner_->GetLastError(); }
  Handle CreateFileA(const std::string& path, std::uint32_t access, std::uint32_t share,
                     std::uint32_t disposition, std::uint32_t attributes) override {
    return inner_->CreateFileA(path, access, share, disposition, attributes);
  }
  bool DeviceIoControl(Handle device, std::uint32_t controlCode, std::uint8_t* inBuffer, std::uint32_t inLength,
                       std::uint8_t* outBuffer, std::uint32_t outLength, std::uint32_t* bytesReturned) override;
  bool CloseHandle(Handle handle) override { return inner_->CloseHandle(handle); }
  Module LoadLibraryA(const std::string& name) override { return inner_->LoadLibraryA(name); }
  Proc GetProcAddress(Module module, const std::string& name) override {
    return inner_->GetProcAddress(module, name);
  }
  bool FreeLibrary(Module module) override { return inner_->FreeLibrary(module); }
  ScHandle OpenSCManagerA(Proc fn, const char* machine, const char* database, std::uint32_t access) override {
    return inner_->OpenSCManagerA(fn, machine, database, access);
  }
  bool CloseServiceHandle(Proc fn, ScHandle handle) override { return inner_->CloseServiceHandle(fn, handle); }
  ScHandle CreateServiceA(Proc fn, ScHandle manager, const std::string& serviceName, const std::string& displayName,
                          std::uint32_t access, std::uint32_t serviceType, std::uint32_t startType,
                          std::uint32_t errorControl, const std::string& binaryPath) override {
    return inner_->CreateServiceA(fn, manager, serviceName, displayName, access, serviceType, startType,
                                  errorControl, binaryPath);
  }
  bool StartServiceA(Proc fn, ScHandle service, std::uint32_t argumentCount, const char** arguments) override {
    return inner_->StartServiceA(fn, service, argumentCount, arguments);
  }
  ScHandle OpenServiceA(Proc fn, ScHandle manager, const std::string& serviceName, std::uint32_t access) override {
    return inner_->OpenServiceA(fn, manager, serviceName, access);
  }
  bool DeleteService(Proc fn, ScHandle service) override { return inner_->DeleteService(fn, service); }
  std::string ProgramPath() override { return inner_->ProgramPath(); }
  std::string PortOrigin(std::uint16_t base) override { return inner_->PortOrigin(base); }
  PortStanding StandingOf(std::uint16_t base) override { return inner_->StandingOf(base); }
  std::string DeviceWay() override { return inner_->DeviceWay(); }
  void PortOut(std::uint16_t address, std::uint8_t value) override;
  std::uint8_t PortIn(std::uint16_t address) override;
  // The inner platform's lowering, then one log line per port lowered, written
  // without allocating (local time from the UTC offset of the last logged line).
  unsigned EmergencyLineOff() noexcept override;
  void Poll() override { inner_->Poll(); }
  void SetLineEvents(LineEvents* events) override { inner_->SetLineEvents(events); }

 private:
  void Log(bool write, std::uint16_t address, std::uint8_t value);

  std::unique_ptr<Platform> inner_;
  Sink sink_;
  Clock clock_;
  int emergencyFd_;
  long utcOffsetSeconds_ = 0;
};

// An append-only log file. Each line goes out in one write(2) on a descriptor
// opened with O_APPEND, so it is in the file as soon as Append returns (it
// survives the process being killed) and lines of concurrent writers do not
// interleave.
class AppendFile {
 public:
  // Opens or creates `path` (mode 0644 before umask). On failure gives nullptr and
  // sets `error` to a message naming the path and the cause.
  static std::unique_ptr<AppendFile> Open(const std::string& path, std::string& error);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Writes `line` and a newline. A failed write is dropped: the log must never
  // stop the bell. The first line lost is reported on standard error, once.
  void Append(std::string_view line);

  int Descriptor() const { return fd_; }

 private:
  AppendFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
  bool lossReported_ = false;
};

}  // namespace tilora::lpt
