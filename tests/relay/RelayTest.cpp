// The relay boards against their devices' bytes (through fake device calls),
// and the relay as the port at $378 under the real port connection.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "relay/GpioRelay.h"
#include "lpt/LptPortConnection.h"
#include "relay/Relay.h"
#include "relay/RelayBoards.h"
#include "relay/RelayPlatform.h"
#include "relay/RelaySpec.h"
#include "relay/SerialRelays.h"
#include "tests/fakes/FakeDeviceCalls.h"
#include "tests/fakes/TempFolder.h"

namespace tilora::relay {
namespace {

using namespace tilora::lpt;

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

TEST(RelaySpec, ParsesKindDeviceAndChannel) {
  struct Case {
    std::string text;
    RelayKind kind;
    std::string device;
    int channel;
    bool activeLow;
    int line = -1;
  };
  const Case cases[] = {
      {"hid", RelayKind::Hid, "", 1, false},
      {"hid:2", RelayKind::Hid, "", 2, false},
      {"hid:/dev/hidraw3", RelayKind::Hid, "/dev/hidraw3", 1, false},
      {"hid:/dev/hidraw3:8", RelayKind::Hid, "/dev/hidraw3", 8, false},
      {"hid::4", RelayKind::Hid, "", 4, false},
      {"lcus:/dev/pts/7", RelayKind::Lcus, "/dev/pts/7", 1, false},
      {"lcus:/dev/ttyUSB1:3", RelayKind::Lcus, "/dev/ttyUSB1", 3, false},
      {"dtr", RelayKind::Dtr, "", 1, false},
      {"rts:/dev/ttyS1", RelayKind::Rts, "/dev/ttyS1", 1, false},
      {"gpio:GPIO17", RelayKind::Gpio, "GPIO17", 1, false},
      {"gpio:GPIO17:low", RelayKind::Gpio, "GPIO17", 1, true},
      {"gpio:17", RelayKind::Gpio, "17", 1, false},  // a name: a number needs its chip
      {"gpio:mcp2221_gpio:0", RelayKind::Gpio, "mcp2221_gpio", 1, false, 0},
      {"gpio:gpiochip0:17:low", RelayKind::Gpio, "gpiochip0", 1, true, 17},
      {"gpio:/dev/gpiochip2:65535", RelayKind::Gpio, "/dev/gpiochip2", 1, false, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RelaySpec choice;
    std::string error;
    ASSERT_TRUE(ParseRelaySpec(c.text, choice, error)) << error;
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.device, c.device);
    EXPECT_EQ(choice.channel, c.channel);
    EXPECT_EQ(choice.activeLow, c.activeLow);
    EXPECT_EQ(choice.line, c.line);
  }
}

TEST(RelaySpec, RefusesBadValuesNamingThePart) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "не указан вид реле"},
      {"usb", "«usb»"},
      {"hid:0", "канал «0»"},
      {"hid:9", "канал «9»"},
      {"lcus:/dev/ttyUSB0:12", "канал «12»"},
      {"lcus:/dev/ttyUSB0:x", "канал «x»"},
      {"hid:hidraw0", "полным путём"},
      {"dtr:/dev/ttyS0:2", "нет каналов"},
      {"hid:/dev/hidraw0:1:2", "лишнее «2»"},
      {"gpio", "имя линии"},
      {"gpio:", "имя линии"},
      {"gpio::0", "gpiochip и номер линии"},
      {"gpio::low", "имя линии"},
      {"gpio:GPIO17:high", "«low», а не «high»"},
      {"gpio:gpiochip0:", "не указан номер линии"},
      {"gpio:gpiochip0:-1", "номер линии от 0 до 65535 или «low», а не «-1»"},
      {"gpio:gpiochip0:x", "а не «x»"},
      {"gpio:gpiochip0:1.5", "а не «1.5»"},
      {"gpio:gpiochip0:65536", "а не «65536»"},
      {"gpio:gpiochip0:99999999999", "а не «99999999999»"},
      {"gpio:gpiochip0:0:high", "только «:low», а не «high»"},
      {"gpio:gpiochip0:0:low:1", "а не «1»"},
      {"gpio:GPIO17:low:low", "а не «low»"},
  };
  for (const auto& [text, part] : cases) {
    SCOPED_TRACE(text);
    RelaySpec choice;
    std::string error;
    EXPECT_FALSE(ParseRelaySpec(text, choice, error));
    EXPECT_TRUE(error.starts_with("--relay: ")) << error;
    EXPECT_NE(error.find(part), std::string::npos) << error;
  }
}

TEST(LcusRelay, CommandsCarryChannelStateAndChecksum) {
  struct Case {
    int channel;
    bool on;
    std::string bytes;
  };
  const Case cases[] = {
      {1, true, "A0 01 01 A2"}, {1, false, "A0 01 00 A1"}, {2, true, "A0 02 01 A3"},
      {4, false, "A0 04 00 A4"}, {8, true, "A0 08 01 A9"},
  };
  for (const Case& c : cases) {
    const auto command = LcusCommand(c.channel, c.on);
    EXPECT_EQ(FakeDeviceCalls::Hex(command.data(), command.size()), c.bytes) << c.channel << " " << c.on;
  }
}

// One relay's whole conversation with its device: open (which switches it
// off), on, the crash path's emergency off, on again, off, close.
TEST(Relays, OpenSwitchesOffThenEachSwitchSendsItsCommand) {
  struct Case {
    const char* name;
    std::string choice;
    Lines calls;
  };
  const std::string on1 = "HIDIOCSFEATURE 00 FF 01 00 00 00 00 00 00";
  const std::string off1 = "HIDIOCSFEATURE 00 FD 01 00 00 00 00 00 00";
  const std::string on2 = "HIDIOCSFEATURE 00 FF 02 00 00 00 00 00 00";
  const std::string off2 = "HIDIOCSFEATURE 00 FD 02 00 00 00 00 00 00";
  const std::string hidOpen[] = {"HIDIOCGRAWINFO", "HIDIOCGRAWNAME", "HIDIOCGFEATURE 00"};
  const Case cases[] = {
      {"Hid",
       "hid:/dev/hidraw0",
       {"open /dev/hidraw0", "flock", hidOpen[0], hidOpen[1], hidOpen[2], off1, on1, off1, on1, off1, "close"}},
      {"HidSecondChannel",
       "hid:/dev/hidraw1:2",
       {"open /dev/hidraw1", "flock", hidOpen[0], hidOpen[1], hidOpen[2], off2, on2, off2, on2, off2, "close"}},
      {"Lcus",
       "lcus",
       {"open /dev/ttyUSB0", "flock", "raw 9600", "write A0 01 00 A1", "drain", "write A0 01 01 A2", "drain",
        "write A0 01 00 A1", "write A0 01 01 A2", "drain", "write A0 01 00 A1", "drain", "close"}},
      {"LcusChannel3",
       "lcus:/dev/pts/4:3",
       {"open /dev/pts/4", "flock", "raw 9600", "write A0 03 00 A3", "drain", "write A0 03 01 A4", "drain",
        "write A0 03 00 A3", "write A0 03 01 A4", "drain", "write A0 03 00 A3", "drain", "close"}},
      {"Dtr",
       "dtr",
       {"open /dev/ttyS0", "flock", "TIOCMBIC DTR", "TIOCMBIS DTR", "TIOCMBIC DTR", "TIOCMBIS DTR", "TIOCMBIC DTR", "close"}},
      {"Rts",
       "rts:/dev/ttyS1",
       {"open /dev/ttyS1", "flock", "TIOCMBIC RTS", "TIOCMBIS RTS", "TIOCMBIC RTS", "TIOCMBIS RTS", "TIOCMBIC RTS", "close"}},
      {"Gpio", "gpio:GPIO17", {"request gpiochip0 17 0", "set 1", "set 0", "set 1", "set 0", "release"}},
      {"GpioActiveLow", "gpio:GPIO17:low", {"request gpiochip0 17 1", "set 0", "set 1", "set 0", "set 1", "release"}},
      {"GpioByLabel", "gpio:mcp2221_gpio:0", {"request gpiochip1 0 0", "set 1", "set 0", "set 1", "set 0", "release"}},
      {"GpioByChipName", "gpio:gpiochip1:3:low", {"request gpiochip1 3 1", "set 0", "set 1", "set 0", "set 1", "release"}},
      {"GpioByPath", "gpio:/dev/gpiochip0:27", {"request gpiochip0 27 0", "set 1", "set 0", "set 1", "set 0", "release"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelaySpec choice;
    std::string error;
    ASSERT_TRUE(ParseRelaySpec(c.choice, choice, error)) << error;
    FakeDeviceCalls calls;
    auto relay = MakeRelay(choice, calls, std::make_unique<FakeGpioCalls>(calls.log), "/nonexistent");
    RelayFailure failure;
    ASSERT_TRUE(relay->Open(failure)) << failure.text;
    ASSERT_TRUE(relay->Switch(true, failure)) << failure.text;
    ASSERT_TRUE(relay->EmergencyOff());
    ASSERT_TRUE(relay->Switch(true, failure)) << failure.text;
    ASSERT_TRUE(relay->Switch(false, failure)) << failure.text;
    relay->Close();
    EXPECT_FALSE(relay->EmergencyOff());  // nothing open: nothing sent
    EXPECT_EQ(calls.log, c.calls);
  }
}

// A device that is missing, refused or not the board: the open fails with the
// errno behind the start-up code, and nothing that switches reaches it.
TEST(Relays, RefusedOpensSwitchNothing) {
  struct Case {
    const char* name;
    std::string choice;
    void (*setUp)(FakeDeviceCalls&);
    int error;
    std::string text;  // part of the failure line
  };
  const Case cases[] = {
      {"HidMissing", "hid:/dev/hidraw9", [](FakeDeviceCalls& d) { d.failing = "open", d.failingErrno = ENOENT; },
       ENOENT, "/dev/hidraw9: open: "},
      {"HidRefused", "hid:/dev/hidraw0", [](FakeDeviceCalls& d) { d.failing = "open", d.failingErrno = EACCES; },
       EACCES, "/dev/hidraw0: open: нет доступа (Permission denied)"},
      {"HidOtherProduct", "hid:/dev/hidraw0", [](FakeDeviceCalls& d) { d.name = "Van Ooijen Technische Informatica"; },
       ENODEV, "не реле USBRelayN"},
      {"HidOtherVendor", "hid:/dev/hidraw0", [](FakeDeviceCalls& d) { d.vendor = 0x046D; }, ENODEV, "046d:05df"},
      {"HidNameLooksAlike", "hid:/dev/hidraw0", [](FakeDeviceCalls& d) { d.name = "USBRelay9"; }, ENODEV,
       "не реле"},
      {"HidNoSuchChannel", "hid:/dev/hidraw0:3", [](FakeDeviceCalls&) {}, ENODEV, "нет канала 3"},
      {"HidNoBoardFound", "hid", [](FakeDeviceCalls&) {}, ENOENT, "не найдено"},
      {"LcusHeldByAnotherProgram", "lcus", [](FakeDeviceCalls& d) { d.failing = "flock", d.failingErrno = EBUSY; },
       EBUSY, "занято другой программой"},
      {"LcusNotATty", "lcus:/dev/null", [](FakeDeviceCalls& d) { d.failing = "raw", d.failingErrno = ENOTTY; },
       ENOTTY, "9600 8N1"},
      {"DtrOnAPty", "dtr:/dev/pts/3", [](FakeDeviceCalls& d) { d.failing = "TIOCMBIC", d.failingErrno = ENOTTY; },
       ENOTTY, "TIOCMBIC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelaySpec choice;
    std::string error;
    ASSERT_TRUE(ParseRelaySpec(c.choice, choice, error)) << error;
    FakeDeviceCalls calls;
    c.setUp(calls);
    auto relay = MakeRelay(choice, calls, std::make_unique<FakeGpioCalls>(calls.log), "/nonexistent");
    RelayFailure failure;
    EXPECT_FALSE(relay->Open(failure));
    EXPECT_EQ(failure.error, c.error);
    EXPECT_NE(failure.text.find(c.text), std::string::npos) << failure.text;
    for (const std::string& line : calls.log) {
      EXPECT_FALSE(line.starts_with("HIDIOCSFEATURE 00 FF")) << line;
      EXPECT_FALSE(line.starts_with("write A0 01 01")) << line;
      EXPECT_FALSE(line.starts_with("TIOCMBIS")) << line;
    }
  }
}

// A GPIO line that cannot be had: the open fails with the errno behind the
// start-up code (ENOENT, ENODEV: 2; EACCES: 5; ENOTTY: 1) and nothing is requested.
TEST(GpioRelay, ALineThatCannotBeHadIsNeverRequested) {
  struct Case {
    std::string choice;
    void (*setUp)(FakeGpioCalls&);
    int error;
    std::string text;  // part of the failure line
  };
  const auto none = [](FakeGpioCalls&) {};
  const Case cases[] = {
      {"gpio:gpiochip7:0", none, ENOENT, "нет /dev/gpiochip7"},
      {"gpio:/dev/gpiochip7:0", none, ENOENT, "нет /dev/gpiochip7"},
      {"gpio:/dev/null:0", none, ENOTTY, "/dev/null - не gpiochip"},
      {"gpio:cp2112_gpio:0", none, ENOENT, "нет gpiochip с меткой «cp2112_gpio»"},
      {"gpio:mcp2221_gpio:4", none, ENODEV, "gpiochip1 «mcp2221_gpio»: линии от 0 до 3, линии 4 нет"},
      {"gpio:gpiochip0:28", none, ENODEV, "линии от 0 до 27, линии 28 нет"},
      {"gpio:gpiochip1:0", [](FakeGpioCalls& g) { g.chips[1].error = EACCES; }, EACCES,
       "/dev/gpiochip1: нет доступа (Permission denied)"},
      {"gpio:mcp2221_gpio:0", [](FakeGpioCalls& g) { g.chips[1].error = EACCES; }, EACCES,
       "среди открытых (/dev/gpiochip1: нет доступа (Permission denied))"},
      {"gpio:mcp2221_gpio:0",
       [](FakeGpioCalls& g) { g.chips.push_back({"/dev/gpiochip2", FakeGpioCalls::Lines("mcp2221_gpio", 4)}); },
       ENOTUNIQ, "у нескольких gpiochip (gpiochip1, gpiochip2): нужно указать gpiochipN"},
      {"gpio:GPIO28", none, ENOENT, "ни на одном gpiochip нет линии «GPIO28»"},
      {"gpio:17", none, ENOENT, "по номеру задают вместе с gpiochip: gpio:gpiochip0:17"},
      {"gpio:GPIO17", [](FakeGpioCalls& g) { g.failing = "request", g.failingErrno = EBUSY; }, EBUSY,
       "gpiochip0 линия 17: запрос линии: её держит другая программа или ядро (Device or resource busy)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    RelaySpec choice;
    std::string error;
    ASSERT_TRUE(ParseRelaySpec(c.choice, choice, error)) << error;
    FakeDeviceCalls calls;
    auto gpio = std::make_unique<FakeGpioCalls>(calls.log);
    c.setUp(*gpio);
    auto relay = MakeRelay(choice, calls, std::move(gpio), "/nonexistent");
    RelayFailure failure;
    EXPECT_FALSE(relay->Open(failure));
    EXPECT_EQ(failure.error, c.error);
    EXPECT_NE(failure.text.find(c.text), std::string::npos) << failure.text;
    EXPECT_FALSE(relay->EmergencyOff());
    for (const std::string& line : calls.log) EXPECT_TRUE(line.starts_with("request")) << line;
  }
}

// The relay as the connection sees it, over a fake HID board.
class RelayPort : public testing::Test {
 protected:
  explicit RelayPort(const std::string& choice = "hid:/dev/hidraw0") {
    RelaySpec parsed;
    std::string error;
    ParseRelaySpec(choice, parsed, error);
    platform_ = std::make_unique<RelayPlatform>(
        MakeRelay(parsed, calls_, std::make_unique<FakeGpioCalls>(calls_.log), "/nonexistent"),
        [this](const std::string& line) { reports_.push_back(line); });
  }

  // The switching commands sent since the last call, "on"/"off" each.
  Lines Switches() {
    Lines switches;
    for (; seen_ < calls_.log.size(); ++seen_) {
      if (calls_.log[seen_].starts_with("HIDIOCSFEATURE 00 FF")) switches.push_back("on");
      if (calls_.log[seen_].starts_with("HIDIOCSFEATURE 00 FD")) switches.push_back("off");
    }
    return switches;
  }

  FakeDeviceCalls calls_;
  Lines reports_;
  std::unique_ptr<RelayPlatform> platform_;
  std::size_t seen_ = 0;
};

TEST_F(RelayPort, AnswersAsTheOnePortAt378AndSwitchesOnlyAt255) {
  TLptPortConnection connection(*platform_);
  ASSERT_TRUE(connection.IsReady());
  EXPECT_EQ(connection.PortPresent(), (std::array<bool, 3>{false, true, false}));
  // The open switches off; the probe's patterns 0, 85, 170 and the saved 0 send nothing.
  EXPECT_EQ(Switches(), (Lines{"off"}));
  EXPECT_EQ(platform_->PortOrigin(0x378), "реле hid USBRelay2 /dev/hidraw0, канал 1");
  EXPECT_EQ(platform_->PortOrigin(0x278), "");

  EXPECT_TRUE(connection.WritePort(PortCode378, RegData, LineHigh));
  EXPECT_EQ(connection.ReadPort(PortCode378, RegData), 255);
  EXPECT_TRUE(connection.WritePort(PortCode378, RegData, LineHigh));  // the tick again within the second
  EXPECT_EQ(Switches(), (Lines{"on"}));
  EXPECT_TRUE(connection.WritePort(PortCode378, RegData, 254));
  EXPECT_TRUE(connection.WritePort(PortCode378, RegData, LineLow));
  EXPECT_EQ(Switches(), (Lines{"off"}));
  EXPECT_TRUE(connection.WritePort(PortCode278, RegData, LineHigh));
  EXPECT_EQ(connection.ReadPort(PortCode278, RegData), 0xFF);
  EXPECT_TRUE(connection.WritePort(PortCode378, RegControl, 0x0C));
  EXPECT_EQ(connection.ReadPort(PortCode378, RegControl), 0x0C);
  EXPECT_EQ(Switches(), Lines{});
  EXPECT_TRUE(reports_.empty());
}

TEST_F(RelayPort, TheCrashPathSwitchesOffWhileTheBoardIsOpen) {
  TLptPortConnection connection(*platform_);
  connection.WritePort(PortCode378, RegData, LineHigh);
  Switches();
  EXPECT_EQ(platform_->EmergencyLineOff(), EmergencyBit378);
  EXPECT_EQ(Switches(), (Lines{"off"}));
}

TEST_F(RelayPort, ClosingWithTheRelayOnSwitchesItOff) {
  {
    TLptPortConnection connection(*platform_);
    Switches();
    connection.WritePort(PortCode378, RegData, LineHigh);
  }
  EXPECT_EQ(Switches(), (Lines{"on", "off"}));
  EXPECT_EQ(calls_.log.back(), "close");
}

TEST_F(RelayPort, ABoardThatCannotBeOpenedGivesTheStartUpCode) {
  const std::pair<int, std::uint32_t> cases[] = {{ENOENT, 2}, {EACCES, 5}};
  for (const auto& [error, code] : cases) {
    calls_.failing = "open";
    calls_.failingErrno = error;
    reports_.clear();
    TLptPortConnection connection(*platform_);
    EXPECT_FALSE(connection.IsReady());
    EXPECT_EQ(platform_->GetLastError(), code);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_NE(reports_[0].find("/dev/hidraw0: open: "), std::string::npos) << reports_[0];
  }
  EXPECT_EQ(Switches(), Lines{});
}

// HID relay nodes in a fake /sys over fake device calls: each node links to a
// device numbered anew every time one appears on it, as the kernel does.
class HidNodes : public testing::Test {
 protected:
  void Appear(const std::string& node) {
    const fs::path device = sys_ / ("devices/0003:16C0:05DF." + std::to_string(++appeared_));
    fs::create_directories(device);
    std::ofstream(device / "uevent") << "HID_ID=0003:000016C0:000005DF\n";
    const fs::path link = sys_ / "class/hidraw" / fs::path(node).filename() / "device";
    fs::remove_all(link);
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(device, link);
    calls_.Plug(node);
  }
  void Gone(const std::string& node) {
    calls_.Unplug(node);
    fs::remove_all(sys_ / "class/hidraw" / fs::path(node).filename());
  }
  std::unique_ptr<Relay> Hid(const std::string& choice) {
    RelaySpec parsed;
    std::string error;
    EXPECT_TRUE(ParseRelaySpec(choice, parsed, error)) << error;
    return MakeRelay(parsed, calls_, std::make_unique<FakeGpioCalls>(calls_.log), sys_.Path().string());
  }
  // How often each node was opened, and the requests that reached its device
  // (feature reports read or written), from the log: a node's calls run from
  // its open to the next open.
  struct Touched {
    int opened = 0;
    int asked = 0;
  };
  std::map<std::string, Touched> TouchedNodes() const {
    std::map<std::string, Touched> nodes;
    std::string node;
    for (const std::string& line : calls_.log) {
      if (line.starts_with("open ")) ++nodes[node = line.substr(5)].opened;
      if (line.starts_with("HIDIOCGFEATURE") || line.starts_with("HIDIOCSFEATURE")) ++nodes[node].asked;
    }
    return nodes;
  }

  fakes::TempFolder sys_{"tilora-sys"};
  FakeDeviceCalls calls_;
  int appeared_ = 0;
};

// Without a device path the first node that holds a board to take: one that
// is no relay board or lacks the channel is passed over, asked nothing, and not
// opened again while the same device stays on it; one held by another program
// is asked nothing, and its lock is tried again at the next open.
TEST_F(HidNodes, TakesTheFirstNodeWithABoardToTake) {
  struct Case {
    const char* name;
    std::string choice;
    std::map<std::string, std::string> names;
    std::set<std::string> held;
    std::string taken;    // empty: none
    int error = 0;        // when none
    Lines parts;          // of the failure, when none
  };
  const std::string other = "Van Ooijen Technische Informatica Other";
  const Case cases[] = {
      {"FirstNoRelay", "hid", {{"/dev/hidraw0", other}}, {}, "/dev/hidraw1", 0, {}},
      {"FirstHeld", "hid", {}, {"/dev/hidraw0"}, "/dev/hidraw1", 0, {}},
      {"FirstLacksTheChannel", "hid::4", {{"/dev/hidraw1", "www.dcttech.com USBRelay4"}}, {}, "/dev/hidraw1", 0, {}},
      {"NoneToTake", "hid", {{"/dev/hidraw0", other}}, {"/dev/hidraw1"}, "", ENODEV,
       {"/dev/hidraw0: «" + other + "» - не реле", "; /dev/hidraw1: занято другой программой"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_ = {};
    calls_.names = c.names;
    calls_.held = c.held;
    for (const char* node : {"/dev/hidraw0", "/dev/hidraw1"}) Appear(node);
    auto relay = Hid(c.choice);
    std::string told;
    for (int attempt = 0; attempt < 2; ++attempt) {  // as the connection tries its device twice
      RelayFailure failure;
      ASSERT_EQ(relay->Open(failure), !c.taken.empty()) << failure.text;
      if (c.taken.empty()) {
        EXPECT_EQ(failure.error, c.error);
        for (const std::string& part : c.parts) EXPECT_NE(failure.text.find(part), std::string::npos) << failure.text;
        // The second try tells the same, from what the first saw: told once at start-up.
        if (attempt == 1) {
          EXPECT_EQ(failure.text, told);
        }
        told = failure.text;
      } else {
        EXPECT_NE(relay->Describe().find(c.taken), std::string::npos) << relay->Describe();
        relay->Close();
      }
    }
    for (const auto& [node, touched] : TouchedNodes()) {
      SCOPED_TRACE(node);
      if (node == c.taken) continue;
      EXPECT_EQ(touched.opened, c.held.count(node) ? 2 : 1) << "passed over for good after one look, unless held";
      EXPECT_EQ(touched.asked, 0);
    }
  }
}

// A board that goes away and comes back, over a fake /sys with three relay
// nodes and a fake monotonic clock in milliseconds.
class RelayReplug : public HidNodes {
 protected:
  struct Events final : LineEvents {
    Lines heard;
    void LineLost(const std::string& reason) override { heard.push_back("lost: " + reason); }
    void LineBack(const std::string& device, double away, bool on) override {
      heard.push_back("back: " + device + " after " + std::to_string(std::lround(away * 1000)) + " ms" +
                      (on ? ", on" : ", off"));
    }
  };

  void Start(const std::string& choice) {
    connection_.reset();
    platform_.reset();
    calls_ = {};
    seen_ = 0;
    events_.heard.clear();
    for (const char* node : {"/dev/hidraw0", "/dev/hidraw1", "/dev/hidraw2"}) Appear(node);
    platform_ = std::make_unique<RelayPlatform>(Hid(choice), [](const std::string&) {}, [this] { return nowMs_; });
    platform_->SetLineEvents(&events_);
    connection_ = std::make_unique<TLptPortConnection>(*platform_);
    ASSERT_TRUE(connection_->IsReady());
    Switches();
  }
  bool Write(std::uint8_t value) { return connection_->WritePort(PortCode378, RegData, value); }
  // Lets `ms` pass in 10 ms steps, with the one-second poll.
  void Run(std::int64_t ms) {
    for (std::int64_t end = nowMs_ + ms; nowMs_ < end;) {
      nowMs_ += 10;
      if (nowMs_ % 1000 == 0) platform_->Poll();
    }
  }
  // What reached the board since the last call: "on"/"off" per command of
  // either kind, "close" per descriptor closed, "open NODE" per node opened.
  Lines Switches(bool withOpens = false) {
    Lines seen;
    for (; seen_ < calls_.log.size(); ++seen_) {
      const std::string& line = calls_.log[seen_];
      if (line.starts_with("HIDIOCSFEATURE 00 FF") || line == "write A0 01 01 A2") seen.push_back("on");
      if (line.starts_with("HIDIOCSFEATURE 00 FD") || line == "write A0 01 00 A1") seen.push_back("off");
      if (withOpens && (line == "close" || line.starts_with("open "))) seen.push_back(line);
    }
    return seen;
  }

  Events events_;
  std::int64_t nowMs_ = 5'000'000;
  std::unique_ptr<RelayPlatform> platform_;
  std::unique_ptr<TLptPortConnection> connection_;
  std::size_t seen_ = 0;
};

// The last state that succeeded is not the board's state after a failure: the
// next "on" after a failed "off" must reach the board.
TEST_F(RelayReplug, AfterAFailedOffTheNextOnReallySends) {
  Start("hid:/dev/hidraw0");
  ASSERT_TRUE(Write(LineHigh));
  calls_.failing = "HIDIOCSFEATURE";
  calls_.failingErrno = EIO;
  EXPECT_FALSE(Write(LineLow));
  EXPECT_EQ(platform_->GetLastError(), ErrorGenFailure);
  calls_.failing.clear();
  Switches();
  nowMs_ += 1000;
  EXPECT_TRUE(Write(LineHigh));
  EXPECT_EQ(Switches(), (Lines{"off", "on"})) << "found again: off as every open, then the wanted on";
  EXPECT_EQ(connection_->ReadPort(PortCode378, RegData), 255);
}

// A board unplugged while idle: Poll finds it hung up, closes the descriptor
// at once, says so once and searches the relay nodes (the others there are
// other boards); from then on the search is at most once a second, though the
// tick writes every 10 ms.
TEST_F(RelayReplug, ClosesAtOnceAndSearchesAtMostOnceASecond) {
  Start("hid:/dev/hidraw0");
  calls_.serials = {{"/dev/hidraw1", "ZXCVB"}, {"/dev/hidraw2", "ASDFG"}};
  calls_.Unplug("/dev/hidraw0");
  Run(1000);
  EXPECT_EQ(Switches(true), (Lines{"close", "open /dev/hidraw0", "open /dev/hidraw1", "close", "open /dev/hidraw2",
                                   "close"}));
  ASSERT_EQ(events_.heard.size(), 1u);
  EXPECT_EQ(events_.heard[0],
            "lost: реле hid USBRelay2 /dev/hidraw0, канал 1 не отвечает: /dev/hidraw0: устройство отключено");

  std::vector<std::int64_t> searches;
  for (int tick = 0; tick < 400; ++tick) {  // four seconds of a bell's 10 ms writes, polled once a second
    nowMs_ += 10;
    const std::size_t before = calls_.log.size();
    EXPECT_FALSE(Write(LineHigh));
    EXPECT_EQ(platform_->GetLastError(), ErrorFileNotFound);
    if (nowMs_ % 1000 == 0) platform_->Poll();
    for (std::size_t i = before; i < calls_.log.size(); ++i)
      if (calls_.log[i] == "open /dev/hidraw0") searches.push_back(nowMs_);
  }
  ASSERT_EQ(searches.size(), 4u);
  for (std::size_t i = 1; i < searches.size(); ++i) EXPECT_GE(searches[i] - searches[i - 1], 900);
  EXPECT_EQ(events_.heard.size(), 1u) << "lost once, never back";
  EXPECT_EQ(Switches(), Lines{}) << "no other board switched";
}

// A board that comes back while a bell's writes run is switched on by the
// next second's look, whatever the phase: a write's own look never puts the
// once-a-second look off by a second.
TEST_F(RelayReplug, FoundWithinASecondOfItsReturnWhileTheBellWrites) {
  for (const std::int64_t plugAt : {100, 450, 910, 950}) {
    SCOPED_TRACE(plugAt);
    nowMs_ = (nowMs_ / 1000 + 1) * 1000;  // each case on the poll's own phase
    Start("hid:/dev/hidraw0");
    calls_.Unplug("/dev/hidraw0");
    calls_.Unplug("/dev/hidraw2");
    calls_.serials = {{"/dev/hidraw1", "ZXCVB"}};
    Run(1000);  // lost at the poll
    Switches();
    const std::int64_t start = nowMs_;
    std::int64_t onAt = -1;
    for (std::int64_t t = 10; t <= 3000 && onAt < 0; t += 10) {
      nowMs_ = start + t;
      if (t == plugAt) calls_.Plug("/dev/hidraw0");
      if (t < 1000) Write(LineHigh);  // the tick's writes in the bell's second
      if (nowMs_ % 1000 == 0) platform_->Poll();
      for (const std::string& done : Switches())
        if (done == "on") onAt = t;
    }
    ASSERT_GE(onAt, 0) << "never switched on";
    EXPECT_LE(onAt - plugAt, 1000) << "found later than a second after its return";
  }
}

// While its board is missing the search runs every second, but it looks at
// each other device once each time one appears: another USBRelay2 (asked its
// serial once), a board of another maker whose name ends the same and has our
// serial (asked nothing: the system keeps the name). A node another program
// holds is asked nothing, but its lock is tried at every search: the board on it
// may be ours, held for a moment. None is taken for the missing board.
TEST_F(RelayReplug, TheSearchLooksAtOtherBoardsOncePerAppearance) {
  Start("hid:/dev/hidraw0");
  calls_.serials = {{"/dev/hidraw1", "ZXCVB"}};
  calls_.names = {{"/dev/hidraw2", "Acme USBRelay2"}};
  calls_.held = {"/dev/hidraw3"};
  Appear("/dev/hidraw3");
  Gone("/dev/hidraw0");
  Run(60'000);
  EXPECT_EQ(events_.heard.size(), 1u) << "lost, and no other board taken for it";
  std::map<std::string, Touched> touched = TouchedNodes();
  const std::pair<std::string, Touched> expected[] = {
      {"/dev/hidraw1", {1, 1}}, {"/dev/hidraw2", {1, 0}}};
  for (const auto& [node, once] : expected) {
    EXPECT_EQ(touched[node].opened, once.opened) << node;
    EXPECT_EQ(touched[node].asked, once.asked) << node;
  }
  EXPECT_GE(touched["/dev/hidraw3"].opened, 50) << "the held node's lock tried at every search";
  EXPECT_EQ(touched["/dev/hidraw3"].asked, 0);

  // The other USBRelay2 plugged in anew is another appearance: looked at once more.
  Gone("/dev/hidraw1");
  Run(3000);
  Appear("/dev/hidraw1");
  Run(30'000);
  touched = TouchedNodes();
  EXPECT_EQ(touched["/dev/hidraw1"].opened, 2);
  EXPECT_EQ(touched["/dev/hidraw1"].asked, 2);
  EXPECT_EQ(Switches(), Lines{}) << "no other board switched";

  Appear("/dev/hidraw4");
  Run(1000);
  ASSERT_EQ(events_.heard.size(), 2u);
  EXPECT_TRUE(events_.heard[1].starts_with("back: реле hid USBRelay2 /dev/hidraw4")) << events_.heard[1];
}

// Found again where it is now, brought to what the data register holds: on
// while a pulse runs, off otherwise. A HID board by its name and serial on any
// node (here hidraw2, with another USBRelay2 on hidraw1), a serial board by its path.
TEST_F(RelayReplug, FoundAgainAndBroughtToTheWantedState) {
  struct Case {
    const char* name;
    const char* choice;
    const char* node;      // what is unplugged
    const char* returnAs;  // and where it comes back
    std::uint8_t wanted;
    Lines commands;
  };
  const Case cases[] = {
      {"HidDuringAPulse", "hid:/dev/hidraw0", "/dev/hidraw0", "/dev/hidraw2", LineHigh, {"off", "on"}},
      {"HidIdle", "hid", "/dev/hidraw0", "/dev/hidraw2", LineLow, {"off"}},
      {"LcusDuringAPulse", "lcus:/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0",
       "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0", "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0",
       LineHigh, {"off", "on"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.choice);
    ASSERT_TRUE(Write(c.wanted));
    calls_.Unplug(c.node);
    calls_.Unplug("/dev/hidraw2");
    calls_.serials = {{"/dev/hidraw1", "ZXCVB"}};
    Run(3000);  // away three seconds: lost at the first poll
    Switches();
    calls_.Plug(c.returnAs);
    Run(1000);
    EXPECT_EQ(Switches(), c.commands);
    const std::string device = platform_->PortOrigin(0x378);
    EXPECT_NE(device.find(c.returnAs), std::string::npos) << device;
    ASSERT_EQ(events_.heard.size(), 2u);
    EXPECT_TRUE(events_.heard[0].starts_with("lost: ")) << events_.heard[0];
    EXPECT_EQ(events_.heard[1], "back: " + device + " after 3000 ms" + (c.wanted == LineHigh ? ", on" : ", off"));
    EXPECT_TRUE(Write(c.wanted));
    EXPECT_EQ(Switches(), Lines{}) << "the board's state is known again";
  }
}

// A pulse that the board comes back into rings for its rest, and the bell's own
// off at ten seconds ends it; a board that comes back after the pulse stays off.
TEST_F(RelayReplug, NeverLengthensAPulse) {
  const std::string node = "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0";
  for (const std::int64_t backAt : {5000, 12000}) {
    SCOPED_TRACE(backAt);
    Start("lcus:" + node);
    const std::int64_t start = nowMs_;
    for (std::int64_t t = 0; t <= 15000; t += 10, nowMs_ += 10) {
      if (t == 20) calls_.Unplug(node);
      if (t == backAt) calls_.Plug(node);
      if (t < 1000) Write(LineHigh);  // the tick within the bell's second
      if (t == 10000) Write(LineLow);  // the bell's off
      if ((nowMs_ - start) % 1000 == 500) platform_->Poll();
    }
    EXPECT_EQ(Switches(), backAt < 10000 ? (Lines{"on", "off", "on", "off"}) : (Lines{"on", "off"}));
  }
}

// A GPIO adapter reset or pulled out between bells: its chip goes, and comes
// back with its lines as the adapter starts (low, "on" for an active-low
// relay). The poll's check finds the loss with nothing written, within the
// second, and the poll's search requests the line at its off level as soon as
// the chip is back (and then on, during a pulse), the time away counted from
// the loss.
class GpioReplug : public RelayReplug {
 protected:
  void Start(const std::string& choice) {
    RelaySpec parsed;
    std::string error;
    ASSERT_TRUE(ParseRelaySpec(choice, parsed, error)) << error;
    connection_.reset();
    platform_.reset();
    calls_ = {};
    seen_ = 0;
    events_.heard.clear();
    auto gpio = std::make_unique<FakeGpioCalls>(calls_.log);
    gpio_ = gpio.get();
    platform_ = std::make_unique<RelayPlatform>(MakeRelay(parsed, calls_, std::move(gpio), "/nonexistent"),
                                                [](const std::string&) {}, [this] { return nowMs_; });
    platform_->SetLineEvents(&events_);
    connection_ = std::make_unique<TLptPortConnection>(*platform_);
    ASSERT_TRUE(connection_->IsReady());
  }
  // The GPIO calls since the last look.
  Lines Calls() {
    const Lines calls(calls_.log.begin() + static_cast<std::ptrdiff_t>(seen_), calls_.log.end());
    seen_ = calls_.log.size();
    return calls;
  }

  FakeGpioCalls* gpio_ = nullptr;
};

TEST_F(GpioReplug, ALostChipIsNoticedWithoutAWriteAndItsLineRequestedOffWhenBack) {
  struct Case {
    const char* name;
    const char* choice;
    std::size_t chip;  // which of the fake's chips goes
    int error;         // 0: it leaves; else reads of it fail so
    std::uint8_t wanted;
    std::string lost;  // what the loss says after "не отвечает: "
    Lines back;        // the calls when it is back
  };
  const Case cases[] = {
      {"AdapterActiveLow", "gpio:mcp2221_gpio:0:low", 1, 0, LineLow, "/dev/gpiochip1: устройство отключено",
       {"request gpiochip1 0 1"}},
      {"AdapterDuringAPulse", "gpio:mcp2221_gpio:0:low", 1, 0, LineHigh, "/dev/gpiochip1: устройство отключено",
       {"request gpiochip1 0 1", "set 0"}},
      {"ByChipName", "gpio:gpiochip1:2", 1, 0, LineLow, "/dev/gpiochip1: устройство отключено",
       {"request gpiochip1 2 0"}},
      {"ByLineName", "gpio:GPIO17:low", 0, 0, LineLow, "/dev/gpiochip0: устройство отключено",
       {"request gpiochip0 17 1"}},
      {"ReadFails", "gpio:mcp2221_gpio:0", 1, EIO, LineLow,
       "mcp2221_gpio:0: чтение линии: ошибка ввода-вывода (Input/output error)", {"request gpiochip1 0 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.choice);
    ASSERT_TRUE(Write(c.wanted));
    Run(1000);
    Calls();
    EXPECT_TRUE(events_.heard.empty()) << "a line that stands is only read";

    const FakeGpioCalls::Chip chip = gpio_->chips[c.chip];
    Run(300);
    if (c.error != 0)
      gpio_->chips[c.chip].error = c.error;
    else
      gpio_->chips.erase(gpio_->chips.begin() + static_cast<std::ptrdiff_t>(c.chip));
    Run(700);
    const std::string device = platform_->PortOrigin(0x378);
    ASSERT_EQ(events_.heard.size(), 1u) << "noticed by the poll after the loss";
    EXPECT_EQ(events_.heard[0], "lost: " + device + " не отвечает: " + c.lost);
    EXPECT_EQ(Calls(), Lines{"release"}) << "nothing set";
    Run(4000);
    EXPECT_EQ(Calls(), Lines{}) << "looked for, nothing requested";

    Run(300);
    if (c.error != 0)
      gpio_->chips[c.chip].error = 0;
    else
      gpio_->chips.insert(gpio_->chips.begin() + static_cast<std::ptrdiff_t>(c.chip), chip);
    Run(700);
    EXPECT_EQ(Calls(), c.back);
    ASSERT_EQ(events_.heard.size(), 2u);
    EXPECT_EQ(events_.heard[1], "back: " + device + " after 5000 ms" + (c.wanted == LineHigh ? ", on" : ", off"));
    EXPECT_TRUE(Write(c.wanted));
    EXPECT_EQ(Calls(), Lines{}) << "the line's state is known again";
  }
}

// A fake /sys with two hidraw nodes (one a relay board) and two USB ttys (one CH340).
TEST(RelayBoards, FindsBoardsByUsbIdAndDriver) {
  const fs::path sys = fs::path(testing::TempDir()) / ("tilora-sys-" + std::to_string(getpid()));
  fs::remove_all(sys);
  const auto hidraw = [&](const std::string& name, const std::string& id) {
    fs::create_directories(sys / "class/hidraw" / name / "device");
    std::ofstream(sys / "class/hidraw" / name / "device/uevent") << "DRIVER=hid-generic\nHID_ID=" << id << "\n";
  };
  hidraw("hidraw10", "0003:000016C0:000005DF");
  hidraw("hidraw2", "0003:000016C0:000005DF");
  hidraw("hidraw1", "0003:0000046D:0000C52B");
  for (const auto& [tty, driver] : {std::pair{"ttyUSB1", "ch341-uart"}, std::pair{"ttyUSB0", "ftdi_sio"}}) {
    fs::create_directories(sys / "class/tty" / tty / "device");
    fs::create_directory_symlink(fs::path("../../bus/usb-serial/drivers") / driver,
                                 sys / "class/tty" / tty / "device/driver");
  }
  EXPECT_EQ(FindHidRelayNodes(sys.string()), (Lines{"/dev/hidraw2", "/dev/hidraw10"}));
  EXPECT_EQ(FindCh340Ttys(sys.string()), (Lines{"/dev/ttyUSB1"}));

  FakeDeviceCalls calls;
  FakeGpioCalls gpio(calls.log);
  gpio.chips.resize(1);
  gpio.chips[0].info = FakeGpioCalls::Lines("mcp2221_gpio", 1);
  const Lines listed = ListRelayBoards(calls, gpio, sys.string());
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0], "/dev/hidraw2: USBRelay2, серийный номер «QWERT», --relay hid:/dev/hidraw2");
  EXPECT_TRUE(listed[2].starts_with("/dev/ttyUSB1: CH340")) << listed[2];
  EXPECT_EQ(listed[3], "gpiochip0 «mcp2221_gpio», линия 0: --relay gpio:mcp2221_gpio:0");
  for (const std::string& line : calls.log) EXPECT_FALSE(line.starts_with("HIDIOCSFEATURE")) << line;

  calls.failing = "open";
  calls.failingErrno = EACCES;
  EXPECT_EQ(ListRelayBoards(calls, gpio, sys.string())[0], "/dev/hidraw2: USB-реле 16c0:05df, нет доступа (нужно правило udev из пакета)");
  fs::remove_all(sys);
}

// Every line of every chip with the option that reaches it: a name only where
// it is unique and plain, a label only where it names one chip and is plain.
TEST(RelayBoards, ListsEveryGpioLineWithTheOptionThatReachesIt) {
  Lines log;
  FakeGpioCalls gpio(log);
  GpioChipInfo pi = FakeGpioCalls::Lines("pinctrl-bcm2711", 4);
  pi.lines[0] = {"ID_SDA", true, "i2c0"};
  pi.lines[1] = {"GPIO17", false, ""};
  pi.lines[2] = {"NC", false, ""};
  pi.lines[3] = {"NC", true, ""};
  GpioChipInfo odd = FakeGpioCalls::Lines("INT34C5:00", 1, "LED 1");
  gpio.chips = {{"/dev/gpiochip0", pi},
                {"/dev/gpiochip1", FakeGpioCalls::Lines("mcp2221_gpio", 2)},
                {"/dev/gpiochip2", FakeGpioCalls::Lines("mcp2221_gpio", 1)},
                {"/dev/gpiochip3", odd},
                {"/dev/gpiochip4", {}, EACCES},
                {"/dev/gpiochip5", FakeGpioCalls::Lines("empty", 0)},
                {"/dev/gpiochip6", FakeGpioCalls::Lines("exp", 1, "GPIO1")}};
  EXPECT_EQ(ListGpioLines(gpio), (Lines{
      "gpiochip0 «pinctrl-bcm2711», линия 0 «ID_SDA», занята («i2c0»): --relay gpio:ID_SDA",
      "gpiochip0 «pinctrl-bcm2711», линия 1 «GPIO17»: --relay gpio:GPIO17",
      "gpiochip0 «pinctrl-bcm2711», линия 2 «NC»: --relay gpio:pinctrl-bcm2711:2",
      "gpiochip0 «pinctrl-bcm2711», линия 3 «NC», занята: --relay gpio:pinctrl-bcm2711:3",
      "gpiochip1 «mcp2221_gpio», линия 0: --relay gpio:gpiochip1:0",
      "gpiochip1 «mcp2221_gpio», линия 1: --relay gpio:gpiochip1:1",
      "gpiochip2 «mcp2221_gpio», линия 0: --relay gpio:gpiochip2:0",
      "gpiochip3 «INT34C5:00», линия 0 «LED 10»: --relay gpio:gpiochip3:0",
      "gpiochip4: нет доступа (нужны права на /dev/gpiochip4, например группа gpio)",
      "gpiochip5 «empty»: линий нет",
      "gpiochip6 «exp», линия 0 «GPIO10»: --relay gpio:GPIO10",
  }));
  EXPECT_EQ(log, Lines{}) << "a line was requested or switched";
}

}  // namespace
}  // namespace tilora::relay
