#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "line/Platform.h"

namespace tilora::fakes {

// A scriptable Platform that records every call in order.
//
// Script: set the public members before constructing the connection. Device
// opens are scripted per attempt (deviceOpens[0] is the first CreateFileA, and
// so on; attempts past the list use laterOpens).
//
// Record: Calls() holds one readable line per call, for example
//   "GetVersionExA", "SetLastError 0", "GetLastError",
//   "CreateFileA \\.\LptAccessAgent 0xc0000000 3 3 0x80",
//   "DeviceIoControl 0x220060 [20 ff]", "CloseHandle device",
//   "LoadLibraryA ADVAPI32.DLL", "GetProcAddress OpenSCManagerA",
//   "OpenSCManagerA 0xf003f", "CloseServiceHandle manager", "PortOut 0x378 255".
// A call made through the wrong Proc, a device call with a foreign handle or
// with a buffer that is not one array of in == out bytes is marked in its line,
// so a whole-sequence comparison catches it.
//
// Registers: one model of the I/O space, reached both by PortIn/PortOut and by
// the pair buffers of DeviceIoControl, so a test can use either path. An
// address reads its set value (0xFF when never set, like a missing port);
// a write changes what it reads only where the address latches.
class FakePlatform final : public lpt::Platform {
 public:
  struct OpenResult {
    bool opens = false;
    std::uint32_t error = lpt::ErrorFileNotFound;  // the last-error code a failed open leaves
  };

  // One register access on either path.
  struct Access {
    bool write = false;
    std::uint16_t address = 0;
    std::uint8_t value = 0;  // written, or read
    bool operator==(const Access&) const = default;
  };

  // Handle values the fake hands out.
  static constexpr lpt::Handle DeviceHandleValue = 0x44;
  static constexpr lpt::Module LibraryHandle = 0x7000;
  static constexpr lpt::ScHandle ManagerHandle = 0x100;
  static constexpr lpt::ScHandle ServiceHandle = 0x200;

  // --- Script --------------------------------------------------------------
  std::uint32_t platformId = lpt::PlatformWin32NT;
  std::vector<OpenResult> deviceOpens;
  OpenResult laterOpens{};
  bool libraryLoads = true;
  std::set<std::string> missingProcs;  // GetProcAddress gives 0 for these names
  bool managerOpens = true;
  bool serviceExists = false;      // registration then fails with 1073, the service opens
  bool registrationFails = false;  // fails even for a new name (code registrationError)
  std::uint32_t registrationError = lpt::ErrorAccessDenied;
  bool startFails = false;
  std::uint32_t startError = lpt::ErrorFileNotFound;
  // Device control: the call's own result, the last-error code it leaves (0 = untouched),
  // whether it reaches the registers at all, and the bytes-returned count it reports.
  bool ioctlResult = true;
  std::uint32_t ioctlError = lpt::ErrorSuccess;
  bool ioctlReachesRegisters = true;
  std::optional<std::uint32_t> ioctlBytesReturned;  // default: the buffer length
  std::string programPath = "C:\\Bells\\tilora.exe";
  // What StandingOf gives for a base address: the entries in turn, the last one
  // for every later call; Unknown for a base without entries.
  std::map<std::uint16_t, std::vector<lpt::PortStanding>> standings;
  // Called on each register write, on the thread that writes, after the
  // write is recorded: a test of another thread waits for its writes here.
  std::function<void(std::uint16_t address, std::uint8_t value)> onWrite;
  // Called by each Poll with the LineEvents last set (null: none), to tell
  // the news of a device that goes away.
  std::function<void(lpt::LineEvents*)> onPoll;

  // --- Register model ------------------------------------------------------
  void SetRegister(std::uint16_t address, std::uint8_t value) { registers_[address] = value; }
  void SetLatching(std::uint16_t address, bool latching = true);
  // Values the next reads of `address` give, before the model answers again.
  void QueueReads(std::uint16_t address, std::initializer_list<std::uint8_t> values);
  // A port that answers: data and control latch, status reads `status`.
  void AddPresentPort(std::uint16_t base, std::uint8_t data = 0x00, std::uint8_t control = 0x0C,
                      std::uint8_t status = 0x78);

  std::uint8_t RegisterValue(std::uint16_t address) const;
  std::optional<std::uint8_t> LastWritten(std::uint16_t address) const;
  // The values written to the data register of the port at `base`, in order.
  std::vector<std::uint8_t> DataWrites(std::uint16_t base) const;

  // --- Record --------------------------------------------------------------
  const std::vector<std::string>& Calls() const { return calls_; }
  // Calls() without the register accesses: every DeviceIoControl together with the
  // SetLastError before it and the GetLastError after it, and every PortIn/PortOut.
  std::vector<std::string> CallsWithoutRegisterAccess() const;
  const std::vector<Access>& Accesses() const { return accesses_; }
  // Accesses() as lines: "read 0x378 85", "write 0x37a 12".
  std::vector<std::string> AccessLines() const;
  void ClearRecord();

  std::uint32_t LastError() const { return lastError_; }
  bool ServiceMarkedForDeletion() const { return serviceMarkedForDeletion_; }
  bool LibraryLoaded() const { return libraryLoaded_; }
  bool DeviceOpen() const { return deviceOpen_; }

  // --- Platform ------------------------------------------------------------
  std::uint32_t GetVersionPlatformId() override;
  void SetLastError(std::uint32_t code) override;
  std::uint32_t GetLastError() override;
  lpt::Handle CreateFileA(const std::string& path, std::uint32_t access, std::uint32_t share,
                          std::uint32_t disposition, std::uint32_t attributes) override;
  bool DeviceIoControl(lpt::Handle device, std::uint32_t controlCode, std::uint8_t* inBuffer,
                       std::uint32_t inLength, std::uint8_t* outBuffer, std::uint32_t outLength,
                       std::uint32_t* bytesReturned) override;
  bool CloseHandle(lpt::Handle handle) override;
  lpt::Module LoadLibraryA(const std::string& name) override;
  lpt::Proc GetProcAddress(lpt::Module module, const std::string& name) override;
  bool FreeLibrary(lpt::Module module) override;
  lpt::ScHandle OpenSCManagerA(lpt::Proc fn, const char* machine, const char* database,
                               std::uint32_t access) override;
  bool CloseServiceHandle(lpt::Proc fn, lpt::ScHandle handle) override;
  lpt::ScHandle CreateServiceA(lpt::Proc fn, lpt::ScHandle manager, const std::string& serviceName,
                               const std::string& displayName, std::uint32_t access,
                               std::uint32_t serviceType, std::uint32_t startType,
                               std::uint32_t errorControl, const std::string& binaryPath) override;
  bool StartServiceA(lpt::Proc fn, lpt::ScHandle service, std::uint32_t argumentCount,
                     const char** arguments) override;
  lpt::ScHandle OpenServiceA(lpt::Proc fn, lpt::ScHandle manager, const std::string& serviceName,
                             std::uint32_t access) override;
  bool DeleteService(lpt::Proc fn, lpt::ScHandle service) override;
  std::string ProgramPath() override;
  lpt::PortStanding StandingOf(std::uint16_t base) override;
  void Poll() override;
  void SetLineEvents(lpt::LineEvents* events) override { lineEvents_ = events; }
  void PortOut(std::uint16_t address, std::uint8_t value) override;
  std::uint8_t PortIn(std::uint16_t address) override;

 private:
  std::uint8_t Read(std::uint16_t address);
  void Write(std::uint16_t address, std::uint8_t value);
  // "" when `fn` is the Proc handed out for `name`, else a marker for the call's line.
  std::string ProcMark(lpt::Proc fn, const std::string& name) const;
  std::string ScName(lpt::ScHandle handle) const;

  std::vector<std::string> calls_;
  std::vector<Access> accesses_;
  std::map<std::uint16_t, std::uint8_t> registers_;
  std::set<std::uint16_t> latching_;
  std::map<std::uint16_t, std::deque<std::uint8_t>> queuedReads_;
  std::uint32_t lastError_ = 0;
  std::size_t openAttempts_ = 0;
  std::map<std::uint16_t, std::size_t> standingCalls_;
  bool deviceOpen_ = false;
  bool libraryLoaded_ = false;
  bool serviceMarkedForDeletion_ = false;
  lpt::LineEvents* lineEvents_ = nullptr;
};

}  // namespace tilora::fakes
