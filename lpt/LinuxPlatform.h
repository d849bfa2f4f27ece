#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "line/ServicelessPlatform.h"

namespace tilora::lpt {

// Which listed parport serves each of the bases 0x3BC, 0x378 and 0x278, by its
// index in `addresses` (the parports' own base addresses in parportN order), -1
// for none. A parport at one of the three addresses takes its own base (the first
// one listed there, if two are). Any other parport - a PCIe card at its I/O
// window, e.g. 0xd010 - takes the first base that no parport at its own address
// takes, in the order 0x378, 0x278, 0x3BC, so a card serves like a motherboard
// port. A listed parport keeps its base even when it later fails to open, so a
// busy port is never replaced behind the operator's back. Addresses above 0xFFFF
// are no I/O port and are skipped.
std::array<int, 3> AssignPortSlots(const std::vector<unsigned long>& addresses);

// One claimed /dev/parportN: owns the descriptor and the claim, and releases the
// claim and closes the descriptor when destroyed. Move-only.
class ParportHandle {
 public:
  ParportHandle() = default;
  // Opens `device` read-write and claims the port. On failure the handle stays
  // empty, `error` holds the errno and `failure` names the device and the step.
  static ParportHandle Open(const std::string& device, int& error, std::string& failure);
  ~ParportHandle();
  ParportHandle(ParportHandle&& other) noexcept;
  ParportHandle& operator=(ParportHandle&& other) noexcept;

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  void Reset();

 private:
  explicit ParportHandle(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The platform on Linux. The driver's device is a port agent over ppdev: opening
// "\\.\LptAccessAgent" claims, for each of the bases 0x3BC, 0x378 and 0x278, the
// /dev/parportN whose base address (first number of <procDir>/parportN/base-addr)
// matches; a parport at any other address (a PCIe card) takes the first base
// that no parport at its own address takes, in the order 0x378, 0x278, 0x3BC,
// and PortOrigin names it. Through the agent offset 0 is the data register (PPRDATA/PPWDATA),
// 1 the status register (PPRSTATUS, reads only) and 2 the control register
// (PPRCONTROL/PPWCONTROL); other offsets, and every register of a base that no
// parport backs, read 0xFF and ignore writes. The open fails when no parport at
// the three bases can be opened and claimed: last error 2 when none is listed,
// otherwise the code of the first failure (5 when access was denied: the user
// is not in group lp; 170 when another program holds the port). Each port is
// taken exclusively, so a second opener fails at once instead of waiting.
//
// There is no service library: LoadLibraryA fails with 126 and the connection
// goes on to its second open. The family is NT unless ioperm grants the three
// port ranges (x86 only, root with I/O privilege); then it is 9x and PortIn and
// PortOut execute inb and outb. Otherwise PortIn reads 0xFF and PortOut does nothing.
class LinuxPlatform final : public ServicelessPlatform {
 public:
  // `devDir` holds the parportN device nodes, `procDir` their parportN folders.
  // `tryPortInstructions` false keeps the family NT without asking for ioperm.
  explicit LinuxPlatform(std::string devDir = "/dev", std::string procDir = "/proc/sys/dev/parport",
                         bool tryPortInstructions = true);
  ~LinuxPlatform() override = default;

  // Device and step of the last failed open, e.g. "/dev/parport0: PPCLAIM: Device or
  // resource busy"; empty when no parport was listed at the three bases.
  const std::string& LastOpenFailure() const { return lastOpenFailure_; }
  // The parportN device node claimed for each base (0x3BC, 0x378, 0x278); empty
  // where none is. Filled by a successful open.
  const std::array<std::string, 3>& ClaimedDevices() const { return claimedDevices_; }
  // "/dev/parport0 (0xd010)" for a base served by a parport at another address.
  std::string PortOrigin(std::uint16_t base) override;
  // With the device open: Held for a claimed port, Refused (with the code of its
  // failed open: 170 busy, 5 access denied) for a listed port that could not be
  // claimed, Absent otherwise. On the direct path: Held where the kernel lists a
  // parport at that very base, Absent elsewhere, Unknown when it lists none at
  // all (no parport driver loaded).
  PortStanding StandingOf(std::uint16_t base) override;
  std::string DeviceWay() override { return "ppdev"; }

  std::uint32_t GetVersionPlatformId() override;
  Handle CreateFileA(const std::string& path, std::uint32_t access, std::uint32_t share,
                     std::uint32_t disposition, std::uint32_t attributes) override;
  bool DeviceIoControl(Handle device, std::uint32_t controlCode, std::uint8_t* inBuffer, std::uint32_t inLength,
                       std::uint8_t* outBuffer, std::uint32_t outLength, std::uint32_t* bytesReturned) override;
  bool CloseHandle(Handle handle) override;
  void PortOut(std::uint16_t address, std::uint8_t value) override;
  std::uint8_t PortIn(std::uint16_t address) override;
  unsigned EmergencyLineOff() noexcept override;

 private:
  // Reads or writes one register through the agent; false (with the last-error
  // code set) when the ppdev call fails.
  bool ReadRegister(std::uint8_t code, std::uint8_t& value);
  bool WriteRegister(std::uint8_t code, std::uint8_t value);

  std::string devDir_;
  std::string procDir_;
  bool portInstructions_ = false;
  bool agentOpen_ = false;
  std::array<ParportHandle, 3> ports_;  // 0x3BC, 0x378, 0x278
  std::array<std::string, 3> claimedDevices_;
  std::array<unsigned long, 3> claimedBases_{};  // the claimed parports' own addresses
  std::array<std::uint32_t, 3> slotFailures_{};  // the code of a listed parport's failed open, 0 for none
  std::string lastOpenFailure_;
};

}  // namespace tilora::lpt
