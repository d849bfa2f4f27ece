/*
 * Simulates in memory the Windows device, library and service calls and the I/O port registers
 * beneath them. The simulated Windows calls leave a line in calls_ and answer from fields a test
 * can set and from state left by earlier calls; many failures also set the shared lastError_.
 * Register traffic, whether through DeviceIoControl or through PortIn and PortOut, meets in Read
 * and Write, which record it in accesses_. DeviceIoControl needs a device opened by CreateFileA,
 * and the service calls expect Procs from GetProcAddress while the library is loaded.
 */
#include "tests/fakes/FakePlatform.h"

#include <array>
#include <cstdio>

#include "lpt/LptPortConnection.h"
#include "line/PortCodes.h"

namespace tilora::fakes {
namespace {

// The six service functions, in the order the fake numbers their Procs.
constexpr std::array<const char*, 6> ServiceFunctions = {
    "OpenSCManagerA", "CloseServiceHandle", "CreateServiceA", "StartServiceA", "OpenServiceA", "DeleteService"};
// Must not be 0, because a Proc of 0 means that the function was not found. CreateServiceA, at
// index 2, becomes 0x1002.
constexpr lpt::Proc FirstProc = 0x1000;

// A name outside the table gives 0, the value ProcMark reports as no proc.
lpt::Proc ProcFor(const std::string& name) {
  for (std::size_t i = 0; i < ServiceFunctions.size(); ++i)
    if (name == ServiceFunctions[i]) return FirstProc + i;
  return 0;
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
  return text;
}

// Two bytes 1 and 255 become "[01 ff]"; a length of 0 gives "[]" without touching data.
std::string Bytes(const std::uint8_t* data, std::uint32_t length) {
  std::string text = "[";
  for (std::uint32_t i = 0; i < length; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x", data[i]);
    if (i != 0) text += ' ';
    text += byte;
  }
  return text + "]";
}

}  // namespace

// Decides only whether later writes change the register. Turning latching off keeps the value
// already stored.
void FakePlatform::SetLatching(std::uint16_t address, bool latching) {
  if (latching)
    latching_.insert(address);
  else
    latching_.erase(address);
}

// Appends, so values from several calls for one address are read in the order they were queued.
void FakePlatform::QueueReads(std::uint16_t address, std::initializer_list<std::uint8_t> values) {
  auto& queue = queuedReads_[address];
  queue.insert(queue.end(), values.begin(), values.end());
}

// Data and control hold what is written to them. Status at base + 1 is not made latching here, so
// a write to it is recorded but does not change what it reads back.
void FakePlatform::AddPresentPort(std::uint16_t base, std::uint8_t data, std::uint8_t control, std::uint8_t status) {
  SetRegister(base, data);
  SetLatching(base);
  SetRegister(base + 1, status);
  SetRegister(base + 2, control);
  SetLatching(base + 2);
}

// A register that was never set reads 0xFF, as an address does where no device drives the bus.
std::uint8_t FakePlatform::RegisterValue(std::uint16_t address) const {
  const auto it = registers_.find(address);
  return it == registers_.end() ? 0xFF : it->second;
}

// Searches from the newest access backwards. Writes to registers that do not latch count too, so
// this can differ from RegisterValue.
std::optional<std::uint8_t> FakePlatform::LastWritten(std::uint16_t address) const {
  for (auto it = accesses_.rbegin(); it != accesses_.rend(); ++it)
    if (it->write && it->address == address) return it->value;
  return std::nullopt;
}

std::vector<std::uint8_t> FakePlatform::DataWrites(std::uint16_t base) const {
  std::vector<std::uint8_t> values;
  for (const Access& access : accesses_)
    if (access.write && access.address == base) values.push_back(access.value);
  return values;
}

// Drops register traffic together with the error handling wrapped around it. "SetLastError 0",
// "DeviceIoControl ...", "GetLastError", "CloseHandle device" leaves only "CloseHandle device".
std::vector<std::string> FakePlatform::CallsWithoutRegisterAccess() const {
  std::vector<std::string> kept;
  auto isDeviceCall = [this](std::size_t i) {
    return i < calls_.size() && calls_[i].starts_with("DeviceIoControl");
  };
  for (std::size_t i = 0; i < calls_.size(); ++i) {
    // Dropped only directly before a device call; anywhere else the line is kept.
    if (calls_[i] == "SetLastError 0" && isDeviceCall(i + 1)) continue;
    if (isDeviceCall(i)) {
      // Steps over the GetLastError that belongs to this device call. One that follows any other
      // call stays in the result.
      if (i + 1 < calls_.size() && calls_[i + 1] == "GetLastError") ++i;
      continue;
    }
    if (calls_[i].starts_with("PortIn ") || calls_[i].starts_with("PortOut ")) continue;
    kept.push_back(calls_[i]);
  }
  return kept;
}

std::vector<std::string> FakePlatform::AccessLines() const {
  std::vector<std::string> lines;
  for (const Access& access : accesses_)
    lines.push_back((access.write ? "write " : "read ") + Hex(access.address) + " " + std::to_string(access.value));
  return lines;
}

// Empties the two records only. Registers, queued reads, the last error and the counts of opens
// and standings carry on from where they were.
void FakePlatform::ClearRecord() {
  calls_.clear();
  accesses_.clear();
}

// A queued value takes precedence over the register and is used up, leaving the register itself
// unchanged. The access records the value actually returned.
std::uint8_t FakePlatform::Read(std::uint16_t address) {
  std::uint8_t value = RegisterValue(address);
  if (auto it = queuedReads_.find(address); it != queuedReads_.end() && !it->second.empty()) {
    value = it->second.front();
    it->second.pop_front();
  }
  accesses_.push_back({false, address, value});
  return value;
}

// onWrite runs last, so a callback already finds the access recorded and a latching register
// updated.
void FakePlatform::Write(std::uint16_t address, std::uint8_t value) {
  accesses_.push_back({true, address, value});
  if (latching_.contains(address)) registers_[address] = value;
  if (onWrite) onWrite(address, value);
}

void FakePlatform::Poll() {
  if (onPoll) onPoll(lineEvents_);
}

// The mark only shows up in the call line. The service calls themselves refuse a Proc of 0, but
// carry on with a wrong one or with the library unloaded.
std::string FakePlatform::ProcMark(lpt::Proc fn, const std::string& name) const {
  if (fn == 0) return " (no proc)";
  if (!libraryLoaded_) return " (library not loaded)";
  return fn == ProcFor(name) ? "" : " (wrong proc)";
}

std::string FakePlatform::ScName(lpt::ScHandle handle) const {
  if (handle == ManagerHandle) return "manager";
  if (handle == ServiceHandle) return "service";
  return Hex(static_cast<std::uint32_t>(handle));
}

std::uint32_t FakePlatform::GetVersionPlatformId() {
  calls_.push_back("GetVersionExA");
  return platformId;
}

void FakePlatform::SetLastError(std::uint32_t code) {
  calls_.push_back("SetLastError " + std::to_string(code));
  lastError_ = code;
}

std::uint32_t FakePlatform::GetLastError() {
  calls_.push_back("GetLastError");
  return lastError_;
}

// Successive calls for a base walk through its list and then repeat the last entry: with two
// entries, calls use indexes 0, 1, 1, and so on. A base with no entries gets a default standing.
lpt::PortStanding FakePlatform::StandingOf(std::uint16_t base) {
  calls_.push_back("StandingOf " + Hex(base));
  const auto it = standings.find(base);
  if (it == standings.end() || it->second.empty()) return {};
  const std::size_t call = standingCalls_[base]++;
  return it->second[std::min(call, it->second.size() - 1)];
}

lpt::Handle FakePlatform::CreateFileA(const std::string& path, std::uint32_t access, std::uint32_t share,
                                      std::uint32_t disposition, std::uint32_t attributes) {
  calls_.push_back("CreateFileA " + path + " " + Hex(access) + " " + std::to_string(share) + " " +
                   std::to_string(disposition) + " " + Hex(attributes));
  // Attempts take deviceOpens in order, then laterOpens for good. Refused attempts count as well,
  // so a list of one failure followed by one success models a retry.
  const OpenResult result = openAttempts_ < deviceOpens.size() ? deviceOpens[openAttempts_] : laterOpens;
  ++openAttempts_;
  if (result.opens && !deviceOpen_) {
    deviceOpen_ = true;
    return DeviceHandleValue;
  }
  lastError_ = result.opens ? lpt::ErrorAccessDenied : result.error;  // one open device at a time
  return lpt::InvalidHandle;
}

// The buffer holds pairs of a register code, which IoAddress turns into an address, and a value.
// Four bytes therefore cover two registers, handled in order; a read puts its result in the second
// byte of the pair.
bool FakePlatform::DeviceIoControl(lpt::Handle device, std::uint32_t controlCode, std::uint8_t* inBuffer,
                                   std::uint32_t inLength, std::uint8_t* outBuffer, std::uint32_t outLength,
                                   std::uint32_t* bytesReturned) {
  std::string line = "DeviceIoControl " + Hex(controlCode) + " " + Bytes(inBuffer, inLength);
  const bool goodHandle = deviceOpen_ && device == DeviceHandleValue;
  // Input and output must be the same buffer of whole pairs. A bad buffer is marked in the line
  // and reaches no register, yet the call still ends with the configured result.
  const bool goodBuffer = inBuffer == outBuffer && inLength == outLength && inLength % 2 == 0 && inLength > 0;
  if (!goodHandle) line += " (bad handle)";
  if (!goodBuffer) line += " (bad buffer)";
  calls_.push_back(line);
  // Returns before bytesReturned is written, so the caller's variable keeps its old value.
  if (!goodHandle) {
    lastError_ = lpt::ErrorInvalidHandle;
    return false;
  }
  if (goodBuffer && ioctlReachesRegisters) {
    for (std::uint32_t i = 0; i + 1 < inLength; i += 2) {
      const std::uint16_t address = lpt::IoAddress(inBuffer[i]);
      if (controlCode == lpt::IoctlReadPorts)
        outBuffer[i + 1] = Read(address);
      else if (controlCode == lpt::IoctlWritePorts)
        Write(address, inBuffer[i + 1]);
    }
  }
  // Byte count, error and result are set independently, so a test can combine them freely, such as
  // a successful result with a short count.
  if (bytesReturned != nullptr) *bytesReturned = ioctlBytesReturned.value_or(outLength);
  if (ioctlError != lpt::ErrorSuccess) lastError_ = ioctlError;
  return ioctlResult;
}

// Frees the single device slot, so CreateFileA can succeed again, but does not restart the count
// of open attempts.
bool FakePlatform::CloseHandle(lpt::Handle handle) {
  if (deviceOpen_ && handle == DeviceHandleValue) {
    calls_.push_back("CloseHandle device");
    deviceOpen_ = false;
    return true;
  }
  calls_.push_back("CloseHandle " + std::to_string(handle) + " (bad handle)");
  lastError_ = lpt::ErrorInvalidHandle;
  return false;
}

lpt::Module FakePlatform::LoadLibraryA(const std::string& name) {
  calls_.push_back("LoadLibraryA " + name);
  if (!libraryLoads) {
    lastError_ = lpt::ErrorModNotFound;
    return 0;
  }
  libraryLoaded_ = true;
  return LibraryHandle;
}

// Checks the module's value, not whether the library is still loaded; ProcMark notes that when the
// Proc is used.
lpt::Proc FakePlatform::GetProcAddress(lpt::Module module, const std::string& name) {
  calls_.push_back("GetProcAddress " + name + (module == LibraryHandle ? "" : " (bad module)"));
  if (module != LibraryHandle || missingProcs.contains(name)) {
    lastError_ = 127;  // ERROR_PROC_NOT_FOUND
    return 0;
  }
  return ProcFor(name);
}

bool FakePlatform::FreeLibrary(lpt::Module module) {
  const bool good = libraryLoaded_ && module == LibraryHandle;
  calls_.push_back(good ? "FreeLibrary" : "FreeLibrary (bad module)");
  if (good) libraryLoaded_ = false;
  return good;
}

// Null for both names means the local machine and its default database; anything else is marked
// but does not make the call fail.
lpt::ScHandle FakePlatform::OpenSCManagerA(lpt::Proc fn, const char* machine, const char* database,
                                           std::uint32_t access) {
  std::string line = "OpenSCManagerA " + Hex(access) + ProcMark(fn, "OpenSCManagerA");
  if (machine != nullptr || database != nullptr) line += " (not local default)";
  calls_.push_back(line);
  if (fn == 0 || !managerOpens) {
    lastError_ = lpt::ErrorAccessDenied;
    return 0;
  }
  return ManagerHandle;
}

bool FakePlatform::CloseServiceHandle(lpt::Proc fn, lpt::ScHandle handle) {
  calls_.push_back("CloseServiceHandle " + ScName(handle) + ProcMark(fn, "CloseServiceHandle"));
  return fn != 0;
}

lpt::ScHandle FakePlatform::CreateServiceA(lpt::Proc fn, lpt::ScHandle manager, const std::string& serviceName,
                                           const std::string& displayName, std::uint32_t access,
                                           std::uint32_t serviceType, std::uint32_t startType,
                                           std::uint32_t errorControl, const std::string& binaryPath) {
  calls_.push_back("CreateServiceA " + ScName(manager) + " " + serviceName + " \"" + displayName + "\" " +
                   Hex(access) + " " + std::to_string(serviceType) + " " + std::to_string(startType) + " " +
                   std::to_string(errorControl) + " " + binaryPath + ProcMark(fn, "CreateServiceA"));
  if (fn == 0) return 0;
  // Tested before registrationFails, so an existing service reports ErrorServiceExists even when
  // both are set.
  if (serviceExists) {
    lastError_ = lpt::ErrorServiceExists;
    return 0;
  }
  if (registrationFails) {
    lastError_ = registrationError;
    return 0;
  }
  // From here on OpenServiceA finds the service, and a second CreateServiceA is refused.
  serviceExists = true;
  return ServiceHandle;
}

bool FakePlatform::StartServiceA(lpt::Proc fn, lpt::ScHandle service, std::uint32_t argumentCount,
                                 const char** arguments) {
  std::string line = "StartServiceA " + ScName(service) + " " + std::to_string(argumentCount);
  // Expects a valid pointer to a null entry; a null pointer itself counts as bad arguments.
  line += arguments != nullptr && *arguments == nullptr ? " nil" : " (bad arguments)";
  calls_.push_back(line + ProcMark(fn, "StartServiceA"));
  if (fn == 0 || startFails) {
    lastError_ = startError;
    return false;
  }
  return true;
}

lpt::ScHandle FakePlatform::OpenServiceA(lpt::Proc fn, lpt::ScHandle manager, const std::string& serviceName,
                                         std::uint32_t access) {
  calls_.push_back("OpenServiceA " + ScName(manager) + " " + serviceName + " " + Hex(access) +
                   ProcMark(fn, "OpenServiceA"));
  if (fn == 0 || !serviceExists) {
    lastError_ = 1060;  // ERROR_SERVICE_DOES_NOT_EXIST
    return 0;
  }
  return ServiceHandle;
}

// Sets only the mark. serviceExists stays as it was, so OpenServiceA can still find the service
// afterwards.
bool FakePlatform::DeleteService(lpt::Proc fn, lpt::ScHandle service) {
  calls_.push_back("DeleteService " + ScName(service) + ProcMark(fn, "DeleteService"));
  if (fn == 0) return false;
  serviceMarkedForDeletion_ = true;
  return true;
}

std::string FakePlatform::ProgramPath() {
  calls_.push_back("ProgramPath");
  return programPath;
}

// Needs no open device, and shares registers, latching and onWrite with writes made through
// DeviceIoControl.
void FakePlatform::PortOut(std::uint16_t address, std::uint8_t value) {
  calls_.push_back("PortOut " + Hex(address) + " " + std::to_string(value));
  Write(address, value);
}

std::uint8_t FakePlatform::PortIn(std::uint16_t address) {
  calls_.push_back("PortIn " + Hex(address));
  return Read(address);
}

}  // namespace tilora::fakes
