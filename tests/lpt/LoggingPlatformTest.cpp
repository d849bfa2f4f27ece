/*
 * Checks the logger that wraps a platform and writes one line for each register access, and the
 * append-only file those lines can go to. The wrapped fake or simulated platform is handed over to
 * the logger, while the tests keep a raw pointer to look at its registers and calls. Constructing
 * a connection already probes the ports and logs doing so, which is why tests clear the lines
 * first or look only at the last ones.
 */
#include "line/LoggingPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lpt/LptPortConnection.h"
#include "line/SimulatedPlatform.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/fakes/TempFolder.h"

namespace tilora::lpt {
namespace {

using fakes::FakePlatform;
using Lines = std::vector<std::string>;

// The base is upper-case hex behind a dollar sign, offset and value are decimal, and the time is
// padded with zeros: 60 milliseconds become 060.
TEST(PortLogLine, ExactFormat) {
  struct Case {
    LogStamp stamp;
    bool write;
    std::uint16_t base;
    unsigned offset;
    std::uint8_t value;
    const char* line;
  };
  const Case cases[] = {
      {{2026, 12, 14, 8, 0, 0, 4}, true, 0x378, 0, 255, "2026-12-14 08:00:00.004 write $378 0 255"},
      {{2027, 1, 2, 3, 4, 5, 60}, false, 0x278, 1, 120, "2027-01-02 03:04:05.060 read $278 1 120"},
      {{2026, 9, 30, 23, 59, 59, 999}, false, 0x3BC, 2, 0, "2026-09-30 23:59:59.999 read $3BC 2 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(PortLogLine(c.stamp, c.write, c.base, c.offset, c.value), c.line);
}

// The logger over the fake, with a clock that stands at 08:00:00.004.
struct Logged {
  // The family selects the way: for NT the device opens and the driver is used, for 9x the open
  // fails and the connection goes direct. The line sink captures this, so the object must stay
  // where it was built.
  explicit Logged(std::uint32_t family) {
    auto inner = std::make_unique<FakePlatform>();
    fake = inner.get();
    fake->platformId = family;
    fake->deviceOpens = {{family == PlatformWin32NT}};
    fake->AddPresentPort(0x378, 0x00, 0x0C, 0x78);
    logger = std::make_unique<LoggingPlatform>(
        std::move(inner), [this](std::string_view line) { lines.emplace_back(line); },
        [] { return LogStamp{2026, 12, 14, 8, 0, 0, 4}; });
  }
  // Owned by the logger; valid only as long as that lives.
  FakePlatform* fake;
  std::unique_ptr<LoggingPlatform> logger;
  Lines lines;
};

TEST(LoggingPlatform, OneLinePerRegisterAccessOnBothPaths) {
  for (const std::uint32_t family : {PlatformWin32NT, PlatformWin32Windows}) {
    SCOPED_TRACE(family == PlatformWin32NT ? "driver" : "direct");
    Logged log(family);
    TLptPortConnection connection(*log.logger);
    log.lines.clear();

    connection.WritePort(PortCode378, RegData, LineHigh);
    connection.ReadPort(PortCode378, RegControl);
    // Code 0x21 is offset 1 at 0x378 and 0x12 is offset 2 at 0x3BC; no port was added there, so
    // 255 is logged.
    PortPair pairs[] = {{0x21, 0}, {0x12, 0}};
    connection.ReadPorts(pairs, 2);
    EXPECT_EQ(log.lines, (Lines{"2026-12-14 08:00:00.004 write $378 0 255", "2026-12-14 08:00:00.004 read $378 2 12",
                                "2026-12-14 08:00:00.004 read $378 1 120", "2026-12-14 08:00:00.004 read $3BC 2 255"}));
  }
}

// The logger must not add, drop or reorder platform calls: the connection judges
// a device call by the last-error code right after it.
TEST(LoggingPlatform, PassesEveryCallThroughUnchanged) {
  for (const std::uint32_t family : {PlatformWin32NT, PlatformWin32Windows}) {
    SCOPED_TRACE(family == PlatformWin32NT ? "driver" : "direct");
    Logged log(family);
    FakePlatform bare;
    bare.platformId = family;
    bare.deviceOpens = {{family == PlatformWin32NT}};
    bare.AddPresentPort(0x378, 0x00, 0x0C, 0x78);
    {
      // Both connections end with this block, so their teardown calls are part of the comparison
      // below.
      TLptPortConnection logged(*log.logger);
      TLptPortConnection plain(bare);
      log.fake->ioctlError = bare.ioctlError = ErrorGenFailure;
      EXPECT_EQ(logged.WritePort(PortCode378, RegData, 1), plain.WritePort(PortCode378, RegData, 1));
    }
    EXPECT_EQ(log.fake->Calls(), bare.Calls());
    // Without this, a logger that wrote nothing would pass too.
    EXPECT_FALSE(log.lines.empty());
  }
}

// The crash path's lowering: every present port's data register goes to 0, and
// each gets the log line an ordinary write would have, written straight to the
// descriptor.
TEST(LoggingPlatform, EmergencyLineOffLowersThePresentPortsAndLogsThem) {
  fakes::TempFolder dir("tilora-emergency");
  const auto path = dir / "port.log";
  std::string error;
  auto file = AppendFile::Open(path.string(), error);
  ASSERT_NE(file, nullptr) << error;
  auto simulated = std::make_unique<SimulatedPlatform>(std::vector<PortCode>{PortCode378, PortCode278});
  SimulatedPlatform* device = simulated.get();
  // Ordinary lines go through the lambda, the emergency ones through the descriptor; both end up
  // in the same file.
  LoggingPlatform logger(
      std::move(simulated), [&](std::string_view line) { file->Append(line); }, LocalNow, file->Descriptor());
  TLptPortConnection connection(logger);
  connection.WritePort(PortCode378, RegData, LineHigh);
  connection.WritePort(PortCode278, RegData, LineHigh);

  // 0x3BC is not simulated, so the result must hold the other two bits and nothing else.
  EXPECT_EQ(logger.EmergencyLineOff(), EmergencyBit378 | EmergencyBit278);

  EXPECT_EQ(device->DataRegister(PortCode378), 0);
  EXPECT_EQ(device->DataRegister(PortCode278), 0);
  std::ifstream log(path);
  Lines lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  // Guards the index size() - 2, which would wrap around on a shorter log.
  ASSERT_GE(lines.size(), 2u);
  const LogStamp now = LocalNow();
  for (const std::string& line : {lines[lines.size() - 2], lines.back()}) {
    EXPECT_TRUE(line.starts_with(PortLogLine(now, true, 0x378, 0, 0).substr(0, 10))) << line;  // today's date
    // The stamp takes 23 characters and a space follows, hence substr(24) below; the equal length
    // shows that the zero padding is kept.
    EXPECT_EQ(line.size(), std::string("2026-12-14 08:00:00.004 write $378 0 0").size()) << line;
  }
  EXPECT_EQ(lines[lines.size() - 2].substr(24), "write $378 0 0");
  EXPECT_EQ(lines.back().substr(24), "write $278 0 0");
}

class AppendFileTest : public testing::Test {
 protected:
  static std::string Contents(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  fakes::TempFolder dir_{"tilora-log"};
};

TEST_F(AppendFileTest, AppendsToWhatIsThereAndEachLineIsInTheFileAtOnce) {
  const auto path = dir_ / "port.log";
  // Closed at the end of the statement, so the line is in the file before Open gets to it.
  std::ofstream(path) << "earlier\n";
  std::string error;
  auto file = AppendFile::Open(path.string(), error);
  ASSERT_NE(file, nullptr) << error;
  file->Append("first");
  EXPECT_EQ(Contents(path), "earlier\nfirst\n");  // still open: nothing waits in a buffer
  file->Append("second");
  EXPECT_EQ(Contents(path), "earlier\nfirst\nsecond\n");
}

// A log that cannot take its lines (a full disk) says so once, and the caller
// goes on.
TEST_F(AppendFileTest, LostLinesAreReportedOnceOnStandardError) {
  std::string error;
  // /dev/full opens normally and refuses writes as a full disk would, so the failure first appears
  // in Append.
  auto file = AppendFile::Open("/dev/full", error);
  ASSERT_NE(file, nullptr) << error;
  testing::internal::CaptureStderr();
  file->Append("first");
  file->Append("second");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("/dev/full"), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

TEST_F(AppendFileTest, UnopenablePathNamesPathAndCause) {
  // A missing parent folder and a folder in place of a file: two different causes, both giving
  // null and an error text.
  for (const auto& path : {dir_ / "missing" / "port.log", dir_.Path()}) {
    SCOPED_TRACE(path.string());
    std::string error;
    EXPECT_EQ(AppendFile::Open(path.string(), error), nullptr);
    EXPECT_NE(error.find(path.string() + ": "), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace tilora::lpt
