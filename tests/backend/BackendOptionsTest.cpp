/*
 * Checks how command-line arguments become backend options and how those options become a working
 * platform. The parsing tests run tables of argument lists through ParseBackendOptions, which
 * reports trouble in an error string and hands back the arguments it does not take. The platform
 * tests go on to MakePlatform, which throws BackendError instead, and look at the real log file in
 * a temporary folder.
 */
#include "backend/BackendOptions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lpt/LptPortConnection.h"
#include "tests/fakes/TempFolder.h"

namespace tilora::backend {
namespace {

using namespace tilora::lpt;

using Args = std::vector<std::string>;
using Ports = std::vector<PortCode>;

TEST(ParseBackendOptions, GoodArguments) {
  struct Case {
    Args args;
    bool simulate;
    Ports ports;
    std::string log;
    Args others;
  };
  // A value for --simulate counts only after "=": in {"--simulate", "378"} the 378 lands in
  // `others` and the default port 378 is used. Repeated ports collapse, so "278,3bc,278" gives
  // 3BC, 278, and a later --simulate replaces an earlier "none".
  const Case cases[] = {
      {{}, false, {}, "", {}},
      {{"--simulate"}, true, {PortCode378}, "", {}},
      {{"--simulate=378,278"}, true, {PortCode378, PortCode278}, "", {}},
      {{"--simulate=278,3bc,278"}, true, {PortCode3BC, PortCode278}, "", {}},
      {{"--simulate=none"}, true, {}, "", {}},
      {{"--simulate=NONE"}, true, {}, "", {}},
      {{"--port-log", "/tmp/a.log"}, false, {}, "/tmp/a.log", {}},
      {{"--port-log=/tmp/b.log", "--simulate=3BC"}, true, {PortCode3BC}, "/tmp/b.log", {}},
      {{"ring", "--simulate=278", "--port", "$378", "-x"}, true, {PortCode278}, "", {"ring", "--port", "$378", "-x"}},
      {{"--simulate=none", "--simulate"}, true, {PortCode378}, "", {}},
      {{"--simulate", "378"}, true, {PortCode378}, "", {"378"}},
      {{"--relay", "lcus:/dev/ttyUSB1:2", "probe"}, false, {}, "", {"probe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ParsedBackendOptions parsed = ParseBackendOptions(c.args);
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.simulate, c.simulate);
    EXPECT_EQ(parsed.options.simulatedPorts, c.ports);
    EXPECT_EQ(parsed.options.portLogPath, c.log);
    EXPECT_EQ(parsed.others, c.others);
  }
}

TEST(ParseBackendOptions, BadArgumentsNameTheOptionAndValue) {
  struct Case {
    Args args;
    std::string named;  // must appear in the message
  };
  // A malformed list is rejected whole, not trimmed to its good entries. The last case pairs
  // --relay with --simulate, which is an error even though each may appear alone.
  const Case cases[] = {
      {{"--simulate="}, "--simulate"},          {{"--simulate=379"}, "379"},
      {{"--simulate=378,,278"}, "378,,278"},     {{"--simulate=378,"}, "--simulate"},
      {{"--simulate=none,378"}, "none"},         {{"--simulate= 378"}, " 378"},
      {{"--simulate=$378"}, "$378"},             {{"--port-log"}, "--port-log"},
      {{"--port-log="}, "--port-log"},          {{"--relay"}, "--relay"},
      {{"--relay=usb"}, "«usb»"},                {{"--relay", "hid:9"}, "«9»"},
      {{"--relay=lcus", "--simulate"}, "--simulate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ParsedBackendOptions parsed = ParseBackendOptions(c.args);
    // An empty error fails here too, because every `named` is non-empty.
    EXPECT_NE(parsed.error.find(c.named), std::string::npos) << parsed.error;
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
  }
}

// GoogleTest builds a new fixture for each test, so the two tests never share a folder.
class MakePlatformTest : public testing::Test {
 protected:
  fakes::TempFolder dir_{"tilora-backend"};
};

TEST_F(MakePlatformTest, SimulatedBackendWithLogAppendsOneLinePerAccess) {
  const auto path = dir_ / "port.log";
  // This line must survive as the first one, which shows that the log is appended to and not
  // truncated.
  std::ofstream(path) << "earlier\n";
  BackendOptions options = ParseBackendOptions({"--simulate", "--port-log", path.string()}).options;
  {
    // The inner scope destroys the connection, then the platform it refers to, before the log is
    // read back.
    auto platform = MakePlatform(options);
    TLptPortConnection connection(*platform);
    EXPECT_EQ(connection.PortPresent(), (std::array<bool, 3>{false, true, false}));
    connection.WritePort(PortCode378, RegData, LineHigh);
  }
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  // Stops the test here if lines are lacking, since front() and back() need a non-empty vector.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "earlier");
  // Three probes at construction: 8 accesses for the port that reads back, 8 for each absent one.
  EXPECT_EQ(lines.size(), 1u + 8 + 8 + 8 + 1);
  const std::string& last = lines.back();
  // Skips the 23-character stamp; the rest is port, register offset and value.
  EXPECT_EQ(last.substr(23), " write $378 0 255") << last;
}

TEST_F(MakePlatformTest, UnopenableLogIsAUsageErrorNamingIt) {
  BackendOptions options;
  options.simulate = true;
  // The parent folder does not exist, so the log cannot be opened.
  options.portLogPath = (dir_ / "missing" / "port.log").string();
  try {
    MakePlatform(options);
    FAIL() << "no error";
  } catch (const BackendError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("--port-log"), std::string::npos) << message;
    EXPECT_NE(message.find(options.portLogPath), std::string::npos) << message;
  }
  // The failed open must not have created the folder.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace tilora::backend
