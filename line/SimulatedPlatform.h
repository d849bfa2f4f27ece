#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "line/ServicelessPlatform.h"
#include "line/PortCodes.h"

namespace tilora::lpt {

// A built-in parallel-port device for machines without one (--simulate).
//
// The family is NT and the driver's device always opens, so the connection takes
// the driver path and never reaches for the service library. Of the three ports
// only those named at construction answer: their data and control registers keep
// the last value written and read it back, their status register reads 0x78, and
// offsets 3..7 read 0xFF. Every register of an absent port reads 0xFF and ignores
// writes. Data and control start at 0x00. The state lives in this object only:
// a second process starts afresh.
class SimulatedPlatform final : public ServicelessPlatform {
 public:
  explicit SimulatedPlatform(const std::vector<PortCode>& presentPorts);

  // The data register of `port` as the simulated wiring sees it now: the bell
  // line is high when this is 255.
  std::uint8_t DataRegister(PortCode port) const;
  bool IsPresent(PortCode port) const;

  std::uint32_t GetVersionPlatformId() override { return PlatformWin32NT; }
  Handle CreateFileA(const std::string& path, std::uint32_t access, std::uint32_t share,
                     std::uint32_t disposition, std::uint32_t attributes) override;
  bool DeviceIoControl(Handle device, std::uint32_t controlCode, std::uint8_t* inBuffer, std::uint32_t inLength,
                       std::uint8_t* outBuffer, std::uint32_t outLength, std::uint32_t* bytesReturned) override;
  bool CloseHandle(Handle handle) override;
  // The same registers by I/O address (0x3BC.., 0x378.., 0x278..); other addresses read 0xFF.
  void PortOut(std::uint16_t address, std::uint8_t value) override;
  std::uint8_t PortIn(std::uint16_t address) override;
  // Every present port's data register to 0.
  unsigned EmergencyLineOff() noexcept override;
  // Held for the ports named at construction, Absent for the others.
  PortStanding StandingOf(std::uint16_t base) override;
  std::string DeviceWay() override { return "имитация"; }

 private:
  struct Port {
    bool present = false;
    std::uint8_t data = 0x00;
    std::uint8_t control = 0x00;
  };
  // The port an I/O address belongs to and the offset within it; nullptr outside the three.
  Port* PortAt(std::uint16_t address, unsigned& offset);
  std::uint8_t Read(std::uint16_t address);
  void Write(std::uint16_t address, std::uint8_t value);

  std::array<Port, 3> ports_{};  // 0x3BC, 0x378, 0x278
  bool deviceOpen_ = false;
};

}  // namespace tilora::lpt
