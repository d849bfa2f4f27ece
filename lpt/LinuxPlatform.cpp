/*
 * Presents Linux parallel ports as the driver device, or as raw I/O ports when the kernel grants
 * port access. CreateFileA lists the kernel's parports, maps them to three base slots and claims
 * them; DeviceIoControl then turns each code and value pair into a ppdev call on the claimed slot.
 * The per-slot arrays share one index order, and CloseHandle empties them together. StandingOf and
 * PortOrigin answer from what the open recorded, while the direct path looks at the kernel's list
 * again.
 */
#include "lpt/LinuxPlatform.h"

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "lpt/LptPortConnection.h"
#include "line/PortCodes.h"
#include "text/SystemErrorText.h"

namespace tilora::lpt {
namespace {

constexpr Handle AgentHandle = 1;
// This order indexes ports_, claimedDevices_, claimedBases_, slotFailures_ and the result of
// AssignPortSlots, and it gives the bit numbers in EmergencyLineOff.
constexpr std::array<std::uint16_t, 3> Bases = {0x3BC, 0x378, 0x278};
constexpr std::uint32_t ErrorInvalidFunction = 1;
constexpr std::uint32_t ErrorInvalidParameter = 87;

// Gives 3, one past the last slot, for an address that is not one of the bases; callers compare
// with Bases.size() to detect that.
std::size_t IndexOfBase(std::uint16_t base) {
  return static_cast<std::size_t>(std::find(Bases.begin(), Bases.end(), base) - Bases.begin());
}

struct ListedPort {
  unsigned number;
  std::string name;  // "parportN"
  unsigned long base;
};

// The parports the kernel lists, by ascending N. A folder without a readable
// base address is skipped.
std::vector<ListedPort> ListedPorts(const std::string& procDir) {
  std::vector<ListedPort> ports;
  std::error_code error;
  // With the error_code overload a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(procDir, error)) {
    const std::string name = entry.path().filename().string();
    // The prefix has 7 characters, so a bare "parport" has no number to parse and is skipped.
    if (!name.starts_with("parport") || name.size() == 7) continue;
    const std::string digits = name.substr(7);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream file(entry.path() / "base-addr");
    unsigned long base = 0;
    if (!(file >> base)) continue;
    ports.push_back({static_cast<unsigned>(std::stoul(digits)), name, base});
  }
  // Directory order is unspecified. Comparing numbers puts parport2 before parport10, which
  // comparing names would not.
  std::sort(ports.begin(), ports.end(), [](const ListedPort& a, const ListedPort& b) { return a.number < b.number; });
  return ports;
}

}  // namespace

std::array<int, 3> AssignPortSlots(const std::vector<unsigned long>& addresses) {
  std::array<int, 3> slots = {-1, -1, -1};
  const auto index = [](unsigned long address) {
    // The range test comes before the narrowing cast: 0x10378 would otherwise be cut to 0x378 and
    // pass for a motherboard port.
    return address > 0xFFFF ? Bases.size() : IndexOfBase(static_cast<std::uint16_t>(address));
  };
  // Ports at their own base are placed first, so that a card listed earlier cannot take a base
  // that a later parport owns.
  for (std::size_t n = 0; n < addresses.size(); ++n) {
    const std::size_t own = index(addresses[n]);
    if (own < Bases.size() && slots[own] < 0) slots[own] = static_cast<int>(n);
  }
  // For addresses {0xd010, 0x378} the first pass sets slots[1] = 1; here the card finds slot 1
  // taken and gets slot 2, giving {-1, 1, 0}. A second parport at an already taken base is skipped
  // rather than moved, and a card that finds no free slot stays unassigned.
  for (std::size_t n = 0; n < addresses.size(); ++n) {
    if (addresses[n] > 0xFFFF || index(addresses[n]) < Bases.size()) continue;
    for (const std::size_t free : {std::size_t{1}, std::size_t{2}, std::size_t{0}}) {
      if (slots[free] >= 0) continue;
      slots[free] = static_cast<int>(n);
      break;
    }
  }
  return slots;
}

ParportHandle ParportHandle::Open(const std::string& device, int& error, std::string& failure) {
  const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because building the message may change errno.
    error = errno;
    failure = device + ": open: " + text::SystemErrorText(error);
    return {};
  }
  // Exclusive: a second opener's claim then fails at once instead of waiting in
  // the kernel, where it would also stall this holder's own register calls (a bell
  // that is high would stay high for as long as the other waited). The kernel
  // refuses that registration with ENXIO; to the caller it is a busy port.
  if (::ioctl(fd, PPEXCL) != 0 || ::ioctl(fd, PPCLAIM) != 0) {
    // Read before the close below, which may overwrite errno.
    error = errno == ENXIO ? EBUSY : errno;
    failure = device + ": PPCLAIM: " + text::SystemErrorText(error);
    ::close(fd);
    return {};
  }
  return ParportHandle(fd);
}

ParportHandle::~ParportHandle() { Reset(); }

// Leaves the source at -1, so its destructor does not close the descriptor that now belongs here.
ParportHandle::ParportHandle(ParportHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ParportHandle& ParportHandle::operator=(ParportHandle&& other) noexcept {
  if (this != &other) {
    // Gives up the port held so far before taking the other; without the self-move test this would
    // close the very descriptor to be kept.
    Reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void ParportHandle::Reset() {
  if (fd_ < 0) return;
  ::ioctl(fd_, PPRELEASE);
  ::close(fd_);
  fd_ = -1;
}

LinuxPlatform::LinuxPlatform(std::string devDir, std::string procDir, bool tryPortInstructions)
    : devDir_(std::move(devDir)), procDir_(std::move(procDir)) {
#if defined(__x86_64__) || defined(__i386__)
  if (tryPortInstructions) {
    bool granted = true;
    // All three ranges or none: the first refusal stops further requests, and the loop below gives
    // back the ranges already granted.
    for (const std::uint16_t base : Bases) granted = granted && ::ioperm(base, 8, 1) == 0;
    if (!granted)
      for (const std::uint16_t base : Bases) ::ioperm(base, 8, 0);
    portInstructions_ = granted;
  }
#else
  (void)tryPortInstructions;
#endif
}

std::uint32_t LinuxPlatform::GetVersionPlatformId() {
  return portInstructions_ ? PlatformWin32Windows : PlatformWin32NT;
}

Handle LinuxPlatform::CreateFileA(const std::string& path, std::uint32_t, std::uint32_t, std::uint32_t,
                                  std::uint32_t) {
  // Both refusals return before the records below are cleared, so a second open leaves the state
  // of the first intact.
  if (path != DevicePath || agentOpen_) {
    lastError_ = path != DevicePath ? ErrorFileNotFound : ErrorAccessDenied;  // one agent at a time
    return InvalidHandle;
  }
  lastOpenFailure_.clear();
  slotFailures_ = {};
  const std::vector<ListedPort> listed = ListedPorts(procDir_);
  std::vector<unsigned long> addresses;
  for (const ListedPort& port : listed) addresses.push_back(port.base);
  const std::array<int, 3> slots = AssignPortSlots(addresses);
  std::uint32_t failure = ErrorFileNotFound;
  bool failed = false;
  bool any = false;
  for (std::size_t n = 0; n < listed.size(); ++n) {  // in parportN order: the first failure is the one told
    const ListedPort& listedPort = listed[n];
    // Turns the slot map round, from parport to slot: with slots {-1, 1, 0}, parport 0 gets index
    // 2. A parport without a slot gives 3 and is not opened.
    const std::size_t index =
        static_cast<std::size_t>(std::find(slots.begin(), slots.end(), static_cast<int>(n)) - slots.begin());
    if (index == slots.size()) continue;
    const std::string device = devDir_ + "/" + listedPort.name;
    int error = 0;
    std::string text;
    ParportHandle port = ParportHandle::Open(device, error, text);
    if (!port.IsOpen()) {
      // Kept per slot even when other ports open, so that StandingOf can tell a refused port from
      // an absent one.
      slotFailures_[index] = Win32ErrorFromErrno(error);
      if (!failed) {
        failed = true;
        failure = Win32ErrorFromErrno(error);
        lastOpenFailure_ = text;
      }
      continue;
    }
    ports_[index] = std::move(port);
    claimedDevices_[index] = device;
    claimedBases_[index] = listedPort.base;
    any = true;
  }
  // One claimed port is enough for success. If no parport had a slot, failure still holds the
  // not-found code.
  if (!any) {
    lastError_ = failure;
    return InvalidHandle;
  }
  agentOpen_ = true;
  return AgentHandle;
}

// The low three bits of the code are the register offset, and the rest selects the base through
// BaseAddress.
bool LinuxPlatform::ReadRegister(std::uint8_t code, std::uint8_t& value) {
  const ParportHandle& port = ports_[IndexOfBase(BaseAddress(code))];
  const unsigned offset = code & 0x07;
  unsigned long request = 0;
  switch (offset) {
    case 0: request = PPRDATA; break;
    case 1: request = PPRSTATUS; break;
    case 2: request = PPRCONTROL; break;
  }
  // A request still at 0 marks offsets 3 to 7. These and unbacked bases count as successful reads,
  // so they do not fail the whole device call.
  if (!port.IsOpen() || request == 0) {
    value = 0xFF;
    return true;
  }
  unsigned char byte = 0;
  if (::ioctl(port.Descriptor(), request, &byte) != 0) {
    lastError_ = Win32ErrorFromErrno(errno);
    return false;
  }
  value = byte;
  return true;
}

bool LinuxPlatform::WriteRegister(std::uint8_t code, std::uint8_t value) {
  const ParportHandle& port = ports_[IndexOfBase(BaseAddress(code))];
  const unsigned offset = code & 0x07;
  if (!port.IsOpen() || (offset != 0 && offset != 2)) return true;
  unsigned char byte = value;
  if (::ioctl(port.Descriptor(), offset == 0 ? PPWDATA : PPWCONTROL, &byte) != 0) {
    lastError_ = Win32ErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool LinuxPlatform::DeviceIoControl(Handle device, std::uint32_t controlCode, std::uint8_t* inBuffer,
                                    std::uint32_t inLength, std::uint8_t* outBuffer, std::uint32_t outLength,
                                    std::uint32_t* bytesReturned) {
  if (!AcceptPairRequest(agentOpen_, AgentHandle, device, controlCode, inBuffer, inLength, outBuffer, outLength,
                         bytesReturned))
    return false;
  // Every pair is tried in buffer order; one failed register fails the call.
  bool ok = true;
  // The register call stands to the left of "&& ok"; the other way round, one failure would
  // short-circuit the remaining pairs.
  for (std::uint32_t i = 0; i < inLength; i += 2) {
    if (controlCode == IoctlReadPorts)
      ok = ReadRegister(inBuffer[i], inBuffer[i + 1]) && ok;
    else
      ok = WriteRegister(inBuffer[i], inBuffer[i + 1]) && ok;
  }
  // After a failed register the count stays at the 0 that AcceptPairRequest stored, even though
  // other pairs may have been carried out.
  if (ok && bytesReturned != nullptr && controlCode == IoctlReadPorts) *bytesReturned = inLength;
  return ok;
}

bool LinuxPlatform::CloseHandle(Handle handle) {
  if (!agentOpen_ || handle != AgentHandle) {
    lastError_ = ErrorInvalidHandle;
    return false;
  }
  // Resetting the handles releases the claims, so other programs can take the ports from here on.
  // lastOpenFailure_ is kept for later reading.
  for (ParportHandle& port : ports_) port.Reset();
  claimedDevices_ = {};
  claimedBases_ = {};
  slotFailures_ = {};
  agentOpen_ = false;
  return true;
}

unsigned LinuxPlatform::EmergencyLineOff() noexcept {
  unsigned lowered = 0;
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    if (!ports_[i].IsOpen()) continue;
    unsigned char zero = 0;
    // The bit is set only when the write succeeded; a failure does not stop the remaining ports or
    // touch the last-error code.
    if (::ioctl(ports_[i].Descriptor(), PPWDATA, &zero) == 0) lowered |= 1u << i;
  }
#if defined(__x86_64__) || defined(__i386__)
  // The direct path holds no device: the port instructions reach the registers.
  if (!agentOpen_ && portInstructions_) {
    // Port instructions report no result, so the three bases are written without a look at what is
    // there, and all three bits are returned.
    for (std::size_t i = 0; i < Bases.size(); ++i) ::outb(0, Bases[i]);
    lowered = EmergencyBit3BC | EmergencyBit378 | EmergencyBit278;
  }
#endif
  return lowered;
}

PortStanding LinuxPlatform::StandingOf(std::uint16_t base) {
  using Kind = PortStanding::Kind;
  const std::size_t index = IndexOfBase(base);
  if (index == Bases.size()) return {Kind::Absent};
  if (agentOpen_) {
    if (ports_[index].IsOpen()) return {Kind::Held};
    // A nonzero code means that a listed parport was given this slot but could not be claimed at
    // the open.
    if (slotFailures_[index] != ErrorSuccess) return {Kind::Refused, slotFailures_[index]};
    return {Kind::Absent};
  }
  if (!portInstructions_) return {};
  // The direct path reaches a port the kernel lists at its own base. Without
  // the parport driver there is no list, and the kernel cannot tell.
  const std::vector<ListedPort> listed = ListedPorts(procDir_);
  if (listed.empty()) return {};
  for (const ListedPort& port : listed)
    if (port.base == base) return {Kind::Held};
  return {Kind::Absent};
}

std::string LinuxPlatform::PortOrigin(std::uint16_t base) {
  const std::size_t index = IndexOfBase(base);
  // Empty for a base with no claimed device and for a parport at its own address, where there is
  // nothing to explain.
  if (index == Bases.size() || claimedDevices_[index].empty() || claimedBases_[index] == base) return {};
  // Large enough: a slot goes only to addresses up to 0xFFFF, so the longest text is 6 characters
  // and the terminator.
  char address[16];
  std::snprintf(address, sizeof address, "0x%lx", claimedBases_[index]);
  return claimedDevices_[index] + " (" + address + ")";
}

void LinuxPlatform::PortOut(std::uint16_t address, std::uint8_t value) {
#if defined(__x86_64__) || defined(__i386__)
  // outb takes the value first and the port second, the reverse of this method's parameters.
  // Without the ioperm grant the instruction would fault, hence the test.
  if (portInstructions_) ::outb(value, address);
#else
  (void)address;
  (void)value;
#endif
}

std::uint8_t LinuxPlatform::PortIn(std::uint16_t address) {
#if defined(__x86_64__) || defined(__i386__)
  if (portInstructions_) return ::inb(address);
#else
  (void)address;
#endif
  return 0xFF;
}

}  // namespace tilora::lpt
