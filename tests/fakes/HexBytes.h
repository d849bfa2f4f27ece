#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tilora {

// "A0 01 01 A2": bytes as the fakes record them.
inline std::string HexBytes(const std::uint8_t* bytes, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X", bytes[i]);
    text += (i == 0 ? "" : " ") + std::string(byte);
  }
  return text;
}

}  // namespace tilora
