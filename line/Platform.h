#pragma once

#include <cstdint>
#include <string>

namespace tilora::lpt {

// The operating-system calls the port connection makes, one operation per call,
// named and numbered as on Win32 so that the connection's logic and its error
// codes are the same on every backend. Backends: LinuxPlatform (ppdev and port
// instructions), SimulatedPlatform (a built-in device), WindowsPlatform (the
// real Win32 calls) and the tests' FakePlatform.
//
// Handles are opaque integers. A device handle of InvalidHandle means "no device";
// module, service-manager and service handles of 0 mean "none"; a Proc of 0 is a
// function that was not found.
using Handle = std::intptr_t;
using Module = std::uintptr_t;
using ScHandle = std::uintptr_t;
using Proc = std::uintptr_t;

inline constexpr Handle InvalidHandle = -1;

// Platform ids reported by the version query.
inline constexpr std::uint32_t PlatformWin32Windows = 1;  // the 9x family
inline constexpr std::uint32_t PlatformWin32NT = 2;       // the NT family

// Last-error codes, in Win32 numbering.
inline constexpr std::uint32_t ErrorSuccess = 0;
inline constexpr std::uint32_t ErrorFileNotFound = 2;
inline constexpr std::uint32_t ErrorAccessDenied = 5;
inline constexpr std::uint32_t ErrorInvalidHandle = 6;
inline constexpr std::uint32_t ErrorGenFailure = 31;
inline constexpr std::uint32_t ErrorModNotFound = 126;
inline constexpr std::uint32_t ErrorBusy = 170;
inline constexpr std::uint32_t ErrorServiceExists = 1073;

// What a platform tells about the device behind the bell line while the
// program runs, when that device can go away and come back (a USB relay board
// unplugged, or reset by the bell coil's spike). Called on the thread that
// drives the platform, from inside a write or Poll.
class LineEvents {
 public:
  virtual ~LineEvents() = default;
  // The device stopped answering; `reason` names it and what failed, e.g.
  // "реле hid USBRelay2 /dev/hidraw0, канал 1 не отвечает: /dev/hidraw0: HIDIOCSFEATURE: No such device".
  virtual void LineLost(const std::string& reason) = 0;
  // It answers again, as `device` (where it was found now), after `awaySeconds`
  // of monotonic time, and holds the line as it was last written: on when
  // `on` (the bell's line is high), else off.
  virtual void LineBack(const std::string& device, double awaySeconds, bool on) = 0;
};

// How a port stands for the platform, known without touching its registers.
struct PortStanding {
  enum class Kind {
    Unknown,  // the platform cannot tell
    Absent,   // no port there
    Held,     // a port there that a write reaches
    Refused,  // a port there that this run could not take; `code` says why
              // (170: another program holds it, 5: access denied)
  };
  Kind kind = Kind::Unknown;
  std::uint32_t code = 0;
  bool operator==(const PortStanding&) const = default;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // GetVersionExA with the structure's size field set to 148; yields the platform id.
  virtual std::uint32_t GetVersionPlatformId() = 0;

  virtual void SetLastError(std::uint32_t code) = 0;
  virtual std::uint32_t GetLastError() = 0;

  // CreateFileA(path, access, share, no security, disposition, attributes, no template).
  virtual Handle CreateFileA(const std::string& path, std::uint32_t access, std::uint32_t share,
                             std::uint32_t disposition, std::uint32_t attributes) = 0;
  // DeviceIoControl without an overlapped structure.
  virtual bool DeviceIoControl(Handle device, std::uint32_t controlCode, std::uint8_t* inBuffer,
                               std::uint32_t inLength, std::uint8_t* outBuffer, std::uint32_t outLength,
                               std::uint32_t* bytesReturned) = 0;
  virtual bool CloseHandle(Handle handle) = 0;

  virtual Module LoadLibraryA(const std::string& name) = 0;
  virtual Proc GetProcAddress(Module module, const std::string& name) = 0;
  virtual bool FreeLibrary(Module module) = 0;

  // The service-control functions, called through the Proc that GetProcAddress gave.
  // A Proc of 0 fails the call (0 or false) instead of jumping to nowhere.
  virtual ScHandle OpenSCManagerA(Proc fn, const char* machine, const char* database,
                                  std::uint32_t access) = 0;
  virtual bool CloseServiceHandle(Proc fn, ScHandle handle) = 0;
  virtual ScHandle CreateServiceA(Proc fn, ScHandle manager, const std::string& serviceName,
                                  const std::string& displayName, std::uint32_t access,
                                  std::uint32_t serviceType, std::uint32_t startType,
                                  std::uint32_t errorControl, const std::string& binaryPath) = 0;
  virtual bool StartServiceA(Proc fn, ScHandle service, std::uint32_t argumentCount,
                             const char** arguments) = 0;
  virtual ScHandle OpenServiceA(Proc fn, ScHandle manager, const std::string& serviceName,
                                std::uint32_t access) = 0;
  virtual bool DeleteService(Proc fn, ScHandle service) = 0;

  // Full path of the running program (GetModuleFileNameA of the program itself).
  virtual std::string ProgramPath() = 0;

  // What stands behind the port at `base` (0x3BC, 0x378 or 0x278) when it is not
  // a plain port at that address, for the operator's eyes: a parallel port at
  // another address ("/dev/parport0 (0xd010)") or a relay board. Empty for a
  // port at its own address, an absent port, and before the device is opened.
  virtual std::string PortOrigin(std::uint16_t base) {
    (void)base;
    return {};
  }

  // What this platform knows of the port at `base` (0x3BC, 0x378 or 0x278)
  // without touching a register, once the device is open or the direct path is
  // taken: tilora-lpt off asks it so as to write nothing but 0. Unknown by
  // default; the caller then has to look at the port's registers itself.
  virtual PortStanding StandingOf(std::uint16_t base) {
    (void)base;
    return {};
  }

  // The way the opened device reaches the registers, in the operator's words, for
  // the start line and the companion's probe: the driver on Windows, ppdev on
  // Linux, the built-in simulation, a relay board.
  virtual std::string DeviceWay() { return "драйвер"; }

  // 8-bit port output and input at a 16-bit I/O address (OUT and IN).
  virtual void PortOut(std::uint16_t address, std::uint8_t value) = 0;
  virtual std::uint8_t PortIn(std::uint16_t address) = 0;

  // The last word on the bell line when the program ends in a way that runs no
  // ordinary code any more (a crash signal, exit() from inside a library): 0 to
  // the data register of every port this platform holds. It must be
  // async-signal-safe: system calls on what is already open, no allocation, no
  // locks. Gives the ports lowered as EmergencyBit* flags; the default holds
  // nothing and lowers nothing.
  virtual unsigned EmergencyLineOff() noexcept { return 0; }

  // Looks after a device that can go away, once a second while the program runs
  // (the window program's line worker, the companion's ring loop), never from the
  // 10 ms tick: whether it still answers, and where it is again once it has
  // gone. The default holds nothing that can go away.
  virtual void Poll() {}
  // Where LineLost and LineBack go from now on; null: nowhere. It must outlive
  // the platform or be unset first.
  virtual void SetLineEvents(LineEvents* events) { (void)events; }
};

// The flags of EmergencyLineOff, one per base address.
inline constexpr unsigned EmergencyBit3BC = 1;
inline constexpr unsigned EmergencyBit378 = 2;
inline constexpr unsigned EmergencyBit278 = 4;

}  // namespace tilora::lpt
