#pragma once

#include <cstdint>

namespace tilora::lpt {

// A port code names one of the three parallel ports by its high nibble: 1 is the
// port at 0x3BC, 2 the port at 0x378, every other nibble the port at 0x278.
// OR-ed with a register offset (bits 2..0) it names one register; bit 3 is ignored.
enum class PortCode : std::uint8_t {};
enum class Register : std::uint8_t {};

inline constexpr PortCode PortCode3BC{0x10};
inline constexpr PortCode PortCode378{0x20};
inline constexpr PortCode PortCode278{0x30};

inline constexpr Register RegData{0};
inline constexpr Register RegStatus{1};
inline constexpr Register RegControl{2};

// Values of the data register that switch the bell line.
inline constexpr std::uint8_t LineHigh = 255;
inline constexpr std::uint8_t LineLow = 0;

// The byte that travels in byte 0 of a pair: port code OR register offset.
constexpr std::uint8_t RegisterCode(PortCode port, Register reg) {
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(port) | static_cast<std::uint8_t>(reg));
}

// Base I/O address selected by the high nibble of a register code.
constexpr std::uint16_t BaseAddress(std::uint8_t registerCode) {
  switch (registerCode >> 4) {
    case 1: return 0x3BC;
    case 2: return 0x378;
    default: return 0x278;
  }
}

// I/O address of a register code: base plus bits 2..0, bit 3 ignored.
constexpr std::uint16_t IoAddress(std::uint8_t registerCode) {
  return static_cast<std::uint16_t>(BaseAddress(registerCode) + (registerCode & 0x07));
}

}  // namespace tilora::lpt
