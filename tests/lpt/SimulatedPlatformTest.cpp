/*
 * Checks the simulated platform through a TLptPortConnection: which ports a probe finds, and what
 * reads return after writes. The port list given to SimulatedPlatform decides both, since a listed
 * port keeps the bytes written to data and control while an unlisted one reads 0xFF. DataRegister
 * shows a port's data byte without going through the connection.
 */
#include "line/SimulatedPlatform.h"

#include <gtest/gtest.h>

#include "lpt/LptPortConnection.h"

namespace tilora::lpt {
namespace {

TEST(SimulatedPlatform, ProbeFindsExactlyThePortsOfTheList) {
  struct Case {
    const char* name;
    std::vector<PortCode> ports;
    std::array<bool, 3> present;
  };
  const Case cases[] = {{"378", {PortCode378}, {false, true, false}},
                        {"378,278", {PortCode378, PortCode278}, {false, true, true}},
                        {"all", {PortCode3BC, PortCode378, PortCode278}, {true, true, true}},
                        {"none", {}, {false, false, false}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedPlatform platform(c.ports);
    TLptPortConnection connection(platform);
    // Holds for the empty list too: being ready does not depend on a port being present.
    ASSERT_TRUE(connection.IsReady());
    EXPECT_NE(connection.DeviceHandle(), InvalidHandle);
    EXPECT_EQ(connection.PortPresent(), c.present);
    // Same order as the present flags, so all[1], port 378, is checked against present[1].
    const PortCode all[] = {PortCode3BC, PortCode378, PortCode278};
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(connection.ProbePortAnswer(all[i]), c.present[i] ? ProbeAnswer::DataReadBack : ProbeAnswer::Absent);
  }
}

TEST(SimulatedPlatform, PresentPortKeepsWhatWasWrittenAbsentPortReadsFF) {
  SimulatedPlatform platform({PortCode378});
  TLptPortConnection connection(platform);
  EXPECT_EQ(platform.DataRegister(PortCode378), 0x00);  // the probe restored the start value

  EXPECT_TRUE(connection.WritePort(PortCode378, RegData, LineHigh));
  EXPECT_TRUE(connection.WritePort(PortCode378, RegControl, 0x0C));
  EXPECT_EQ(platform.DataRegister(PortCode378), LineHigh);
  EXPECT_EQ(connection.ReadPort(PortCode378, RegData), LineHigh);
  EXPECT_EQ(connection.ReadPort(PortCode378, RegControl), 0x0C);
  EXPECT_EQ(connection.ReadPort(PortCode378, RegStatus), 0x78);

  // The write succeeds though 278 is absent, so a true result does not show that a port is there.
  EXPECT_TRUE(connection.WritePort(PortCode278, RegData, LineHigh));
  for (const Register reg : {RegData, RegStatus, RegControl}) EXPECT_EQ(connection.ReadPort(PortCode278, reg), 0xFF);
  EXPECT_EQ(platform.DataRegister(PortCode278), 0xFF);
}

}  // namespace
}  // namespace tilora::lpt
