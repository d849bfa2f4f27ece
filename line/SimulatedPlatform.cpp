/*
 * Keeps the data and control bytes of three ports in memory and serves them by two routes: code
 * and value pairs through the device handle, and single accesses by I/O address. Both routes end
 * in Read and Write, which let PortAt turn an address into a slot and an offset. The open flag
 * gates only the handle route, so PortIn, PortOut and EmergencyLineOff work with the device
 * closed, and register values outlive a close.
 */
#include "line/SimulatedPlatform.h"


#include "line/AgentProtocol.h"

namespace tilora::lpt {
namespace {

constexpr Handle SimulatedDevice = 1;
// The order matches ports_ and the results of IndexOf, so the three must change together.
constexpr std::array<std::uint16_t, 3> Bases = {0x3BC, 0x378, 0x278};

std::size_t IndexOf(PortCode port) {
  switch (BaseAddress(static_cast<std::uint8_t>(port))) {
    case 0x3BC: return 0;
    case 0x378: return 1;
    default: return 2;
  }
}

}  // namespace

SimulatedPlatform::SimulatedPlatform(const std::vector<PortCode>& presentPorts) {
  for (const PortCode port : presentPorts) ports_[IndexOf(port)].present = true;
}

std::uint8_t SimulatedPlatform::DataRegister(PortCode port) const {
  const Port& p = ports_[IndexOf(port)];
  return p.present ? p.data : 0xFF;
}

bool SimulatedPlatform::IsPresent(PortCode port) const { return ports_[IndexOf(port)].present; }

SimulatedPlatform::Port* SimulatedPlatform::PortAt(std::uint16_t address, unsigned& offset) {
  for (std::size_t i = 0; i < Bases.size(); ++i) {
    // Eight addresses belong to a base: 0x37A lies in slot 1 at offset 2, while 0x380 is past its
    // end. The ranges do not overlap, so the first match is the only one.
    if (address >= Bases[i] && address < Bases[i] + 8) {
      offset = address - Bases[i];
      return &ports_[i];
    }
  }
  return nullptr;
}

std::uint8_t SimulatedPlatform::Read(std::uint16_t address) {
  unsigned offset = 0;
  const Port* port = PortAt(address, offset);
  if (port == nullptr || !port->present) return 0xFF;
  switch (offset) {
    case 0: return port->data;
    case 1: return 0x78;
    case 2: return port->control;
    default: return 0xFF;
  }
}

void SimulatedPlatform::Write(std::uint16_t address, std::uint8_t value) {
  unsigned offset = 0;
  Port* port = PortAt(address, offset);
  if (port == nullptr || !port->present) return;
  // Offset 1 and offsets 3 to 7 match neither test, so a write there is dropped without an error.
  if (offset == 0) port->data = value;
  if (offset == 2) port->control = value;
}

Handle SimulatedPlatform::CreateFileA(const std::string& path, std::uint32_t, std::uint32_t, std::uint32_t,
                                      std::uint32_t) {
  if (path != DevicePath) {
    lastError_ = ErrorFileNotFound;
    return InvalidHandle;
  }
  deviceOpen_ = true;
  return SimulatedDevice;
}

bool SimulatedPlatform::DeviceIoControl(Handle device, std::uint32_t controlCode, std::uint8_t* inBuffer,
                                        std::uint32_t inLength, std::uint8_t* outBuffer, std::uint32_t outLength,
                                        std::uint32_t* bytesReturned) {
  if (!AcceptPairRequest(deviceOpen_, SimulatedDevice, device, controlCode, inBuffer, inLength, outBuffer, outLength,
                         bytesReturned))
    return false;
  // An accepted request holds whole pairs, so i + 1 stays inside the buffer. A read overwrites the
  // second byte of its pair.
  for (std::uint32_t i = 0; i < inLength; i += 2) {
    const std::uint16_t address = IoAddress(inBuffer[i]);
    if (controlCode == IoctlReadPorts)
      inBuffer[i + 1] = Read(address);
    else
      Write(address, inBuffer[i + 1]);
  }
  if (bytesReturned != nullptr) *bytesReturned = controlCode == IoctlReadPorts ? inLength : 0;
  return true;
}

bool SimulatedPlatform::CloseHandle(Handle handle) {
  if (!deviceOpen_ || handle != SimulatedDevice) {
    lastError_ = ErrorInvalidHandle;
    return false;
  }
  deviceOpen_ = false;
  return true;
}

void SimulatedPlatform::PortOut(std::uint16_t address, std::uint8_t value) { Write(address, value); }

std::uint8_t SimulatedPlatform::PortIn(std::uint16_t address) { return Read(address); }

PortStanding SimulatedPlatform::StandingOf(std::uint16_t base) {
  unsigned offset = 0;
  const Port* port = PortAt(base, offset);
  return {port != nullptr && port->present ? PortStanding::Kind::Held : PortStanding::Kind::Absent};
}

// Bit i of the result stands for slot i: with 0x3BC and 0x278 present it returns 1 + 4 = 5.
// Control registers keep their values.
unsigned SimulatedPlatform::EmergencyLineOff() noexcept {
  unsigned lowered = 0;
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    if (!ports_[i].present) continue;
    ports_[i].data = 0;
    lowered |= 1u << i;
  }
  return lowered;
}

}  // namespace tilora::lpt
