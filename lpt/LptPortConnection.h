#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "line/AgentProtocol.h"
#include "line/Platform.h"
#include "line/PortCodes.h"

namespace tilora::lpt {

// What made a probe count a port as present, in the order the probe asks.
enum class ProbeAnswer { Absent, DataReadBack, Control, Status };

// Whether construction probes the three ports (writing test patterns to their
// data registers) to fill PortPresent, or leaves every register alone.
enum class StartProbe { ThreePorts, None };

// Byte-wide access to the registers of the three parallel ports, through the
// driver's device or, on the 9x family without the device, by port instructions.
// Construction decides the state once: driver, direct or not ready. No operation
// ever throws; failures show only as false results (and ReadPort as 0).
class TLptPortConnection {
 public:
  // Runs the whole construction sequence against `platform`, which must outlive
  // the connection. StartProbe::None skips its last step, the probes, so that
  // constructing touches no register (PortPresent then stays all false).
  explicit TLptPortConnection(Platform& platform, StartProbe startProbe = StartProbe::ThreePorts);
  // Closes the device and removes a service that this connection started.
  ~TLptPortConnection();

  TLptPortConnection(const TLptPortConnection&) = delete;
  TLptPortConnection& operator=(const TLptPortConnection&) = delete;

  // False exactly when no device is open and the family is NT, or the device is
  // held by another program (busy).
  bool IsReady() const;

  // Batch operations over `count` >= 1 pairs. On the driver path success means the
  // last-error code, reset to 0 just before the device call, is still 0 after it.
  bool ReadPorts(PortPair* pairs, std::uint32_t count);
  bool WritePorts(PortPair* pairs, std::uint32_t count);

  // One register; a read that fills nothing yields 0.
  std::uint8_t ReadPort(PortCode port, Register reg);
  bool WritePort(PortCode port, Register reg, std::uint8_t value);

  // Presence test of one port by its data, control and status registers.
  bool ProbePort(PortCode port);
  // The same test with the same register accesses, telling which register decided.
  ProbeAnswer ProbePortAnswer(PortCode port);
  // The probe's second half alone, which only reads: the control register, then
  // the status register, answering with anything but 0x00 and 0xFF. A port whose
  // data register is the only one that answers is not found this way.
  ProbeAnswer AnswerByReading(PortCode port);

  void DirectOut(std::uint16_t address, std::uint8_t value);
  std::uint8_t DirectIn(std::uint16_t address);

  // How a ready connection reaches the registers, in the operator's words: the
  // device's way (Platform::DeviceWay) or "прямой доступ" by port instructions.
  std::string Way() const { return deviceHandle_ != InvalidHandle ? platform_.DeviceWay() : "прямой доступ"; }

  // Read-only views of the state, for diagnostics and tests.
  Handle DeviceHandle() const { return deviceHandle_; }
  bool IsNT() const { return isNT_; }
  bool ServiceStarted() const { return serviceStarted_; }
  Module ServiceLibrary() const { return serviceLibrary_; }
  const std::string& DriverPath() const { return driverPath_; }
  const std::array<bool, 3>& PortPresent() const { return portPresent_; }

 private:
  Platform& platform_;
  // Fields in the order of the connection's record.
  Handle deviceHandle_ = 0;
  bool isNT_ = false;
  bool serviceStarted_ = false;
  Module serviceLibrary_ = 0;
  std::string driverPath_;
  const char* serviceArgs_ = nullptr;
  Proc openSCManager_ = 0;
  Proc closeServiceHandle_ = 0;
  Proc createService_ = 0;
  Proc startService_ = 0;
  Proc openService_ = 0;
  Proc deleteService_ = 0;
  std::array<bool, 3> portPresent_{};
  // The device open failed because another program holds the port.
  bool deviceBusy_ = false;
};

}  // namespace tilora::lpt
