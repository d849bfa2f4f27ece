#pragma once

#include <cstdint>

namespace tilora::lpt {

// What the port agent and whoever stands in for it speak: the device to open,
// the two device-control codes over a buffer of register pairs, and the
// service that loads the agent's driver.

// One register of one port and a value: byte 0 is RegisterCode(port, reg), byte 1 the value.
// A batch is a contiguous array of pairs; it is also the driver's device-control buffer.
struct PortPair {
  std::uint8_t code;
  std::uint8_t value;
};
static_assert(sizeof(PortPair) == 2);

inline constexpr char DevicePath[] = "\\\\.\\LptAccessAgent";
inline constexpr std::uint32_t IoctlReadPorts = 0x220050;
inline constexpr std::uint32_t IoctlWritePorts = 0x220060;
inline constexpr std::uint32_t ScManagerAllAccess = 0xF003F;
inline constexpr std::uint32_t ServiceAllAccess = 0xF01FF;
inline constexpr char ServiceName[] = "lptwdmio";
inline constexpr char ServiceDisplayName[] = "LPT port direct access service";
inline constexpr char ServiceLibraryName[] = "ADVAPI32.DLL";
inline constexpr char DriverFileName[] = "LPTWDMIO.SYS";

}  // namespace tilora::lpt
