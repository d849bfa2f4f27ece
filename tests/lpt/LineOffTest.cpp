// Lowering the data lines without a probe: only zeros reach a data register,
// ports are found from what the platform knows, and a held port is not fought for.

#include "lpt/LineOff.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "line/SimulatedPlatform.h"
#include "tests/fakes/FakePlatform.h"

namespace tilora::lpt {
namespace {

using fakes::FakePlatform;
using Kind = PortStanding::Kind;
using Outcome = LineOffResult::Outcome;
using Lines = std::vector<std::string>;
using Results = std::vector<LineOffResult>;

constexpr PortStanding Held{Kind::Held};
constexpr PortStanding Absent{Kind::Absent};
constexpr PortStanding Busy{Kind::Refused, ErrorBusy};

// Retries without waiting, counted.
struct Counted {
  int pauses = 0;
  LineOffRetry Retry(int attempts = 3) {
    return {attempts, [this] { ++pauses; }};
  }
};

TEST(LowerDataLines, WritesOnlyZerosToThePortsThePlatformKnows) {
  struct Case {
    const char* name;
    std::map<std::uint16_t, std::vector<PortStanding>> standings;
    std::optional<PortCode> only;
    Results results;
    Lines accesses;  // every register access, reads included
    int pauses;
  };
  const Case cases[] = {
      {"EveryHeldPortNoOther", {{0x3BC, {Absent}}, {0x378, {Held}}, {0x278, {Held}}}, {},
       {{PortCode378, Outcome::Lowered}, {PortCode278, Outcome::Lowered}}, {"write 0x378 0", "write 0x278 0"}, 0},
      {"NoPortAtAll", {{0x3BC, {Absent}}, {0x378, {Absent}}, {0x278, {Absent}}}, {}, {}, {}, 0},
      {"NamedPortOnly", {{0x3BC, {Held}}, {0x378, {Held}}, {0x278, {Held}}}, PortCode3BC,
       {{PortCode3BC, Outcome::Lowered}}, {"write 0x3bc 0"}, 0},
      {"NamedPortMissing", {{0x278, {Absent}}}, PortCode278, {{PortCode278, Outcome::Absent}}, {}, 0},
      // A second lowering beside this one lets go within milliseconds.
      {"HeldElsewhereForAMoment", {{0x3BC, {Absent}}, {0x378, {Busy, Busy, Held}}, {0x278, {Held}}}, {},
       {{PortCode378, Outcome::Lowered}, {PortCode278, Outcome::Lowered}}, {"write 0x278 0", "write 0x378 0"}, 2},
      // A bell program keeps it: left alone, and said so.
      {"HeldElsewhereThroughout", {{0x3BC, {Absent}}, {0x378, {Busy}}, {0x278, {Held}}}, {},
       {{PortCode378, Outcome::Refused, ErrorBusy}, {PortCode278, Outcome::Lowered}}, {"write 0x278 0"}, 2},
      {"AccessDeniedIsNotWaitedFor",
       {{0x3BC, {Absent}}, {0x378, {{Kind::Refused, ErrorAccessDenied}}}, {0x278, {Absent}}},
       {},
       {{PortCode378, Outcome::Refused, ErrorAccessDenied}},
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    platform.deviceOpens = {{true}};
    platform.laterOpens = {true};
    platform.standings = c.standings;
    Counted counted;
    const LineOffReport report = LowerDataLines(platform, c.only, counted.Retry());
    EXPECT_TRUE(report.ready);
    EXPECT_TRUE(report.throughDriver);
    EXPECT_EQ(report.ports, c.results);
    EXPECT_EQ(platform.AccessLines(), c.accesses);
    EXPECT_EQ(counted.pauses, c.pauses);
    EXPECT_FALSE(platform.DeviceOpen()) << "the device must be closed again";
  }
}

// Where the platform cannot tell (the direct path without the kernel's list),
// the control and status registers are read; nothing but 0 is written.
TEST(LowerDataLines, UnknownPortsAreFoundByReadingOnly) {
  FakePlatform platform;
  platform.platformId = PlatformWin32Windows;
  platform.deviceOpens = {{false, ErrorFileNotFound}};
  platform.AddPresentPort(0x378, /*data=*/4, /*control=*/0x0C, /*status=*/0x78);
  platform.AddPresentPort(0x278, /*data=*/255, /*control=*/0x00, /*status=*/0x7F);
  const LineOffReport report = LowerDataLines(platform, {});
  EXPECT_FALSE(report.throughDriver);
  EXPECT_EQ(report.ports, (Results{{PortCode378, Outcome::Lowered}, {PortCode278, Outcome::Lowered}}));
  EXPECT_EQ(platform.AccessLines(), (Lines{"read 0x3be 255", "read 0x3bd 255", "read 0x37a 12", "write 0x378 0",
                                           "read 0x27a 0", "read 0x279 127", "write 0x278 0"}));

  // A port named on the command line is written without looking.
  platform.ClearRecord();
  EXPECT_EQ(LowerDataLines(platform, PortCode3BC).ports, (Results{{PortCode3BC, Outcome::Lowered}}));
  EXPECT_EQ(platform.AccessLines(), (Lines{"write 0x3bc 0"}));
}

TEST(LowerDataLines, NoConnectionGivesItsCodeAfterWaitingOnlyForABusyDevice) {
  struct Case {
    const char* name;
    std::uint32_t family;
    std::vector<FakePlatform::OpenResult> opens;
    bool ready;
    std::uint32_t code;
    int pauses;
  };
  const Case cases[] = {
      {"Missing", PlatformWin32NT, {{false, ErrorFileNotFound}}, false, ErrorFileNotFound, 0},
      {"AccessDenied", PlatformWin32NT, {{false, ErrorAccessDenied}}, false, ErrorAccessDenied, 0},
      {"BusyThroughout", PlatformWin32Windows, {{false, ErrorBusy}}, false, ErrorBusy, 2},
      {"BusyForAMoment", PlatformWin32Windows, {{false, ErrorBusy}, {true}}, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    platform.platformId = c.family;  // 9x: one open per attempt, and a busy device is not passed by
    platform.deviceOpens = c.opens;
    platform.laterOpens = c.opens.back();
    platform.standings = {{0x378, {Held}}};
    Counted counted;
    const LineOffReport report = LowerDataLines(platform, PortCode378, counted.Retry());
    EXPECT_EQ(report.ready, c.ready);
    EXPECT_EQ(report.code, c.code);
    EXPECT_EQ(counted.pauses, c.pauses);
    EXPECT_EQ(platform.AccessLines(), c.ready ? Lines{"write 0x378 0"} : Lines{});
  }
}

TEST(LowerDataLines, AFailedWriteGivesItsCode) {
  FakePlatform platform;
  platform.deviceOpens = {{true}};
  platform.standings = {{0x378, {Held}}};
  platform.ioctlResult = false;
  platform.ioctlError = ErrorGenFailure;
  EXPECT_EQ(LowerDataLines(platform, PortCode378).ports,
            (Results{{PortCode378, Outcome::WriteFailed, ErrorGenFailure}}));
}

TEST(LowerDataLines, SimulatedPortsAreKnownAndLowered) {
  SimulatedPlatform platform({PortCode378});
  platform.PortOut(0x378, LineHigh);
  EXPECT_EQ(LowerDataLines(platform, {}).ports, (Results{{PortCode378, Outcome::Lowered}}));
  EXPECT_EQ(platform.DataRegister(PortCode378), 0);
}

}  // namespace
}  // namespace tilora::lpt
