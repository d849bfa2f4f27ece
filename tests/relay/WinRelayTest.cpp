// The relay boards of the Windows build against their Win32 calls (through
// fake calls), and as the port at $378 under the real port connection.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <memory>

#include "lpt/LptPortConnection.h"
#include "relay/RelayPlatform.h"
#include "relay/RelaySpec.h"
#include "relay/WinRelays.h"
#include "tests/fakes/FakeWinDeviceCalls.h"

namespace tilora::relay {
namespace {

using namespace tilora::lpt;
using Lines = std::vector<std::string>;

const std::string Hid0 = "\\\\?\\hid#vid_16c0&pid_05df#7&2&0#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const std::string Hid1 = "\\\\?\\HID#VID_16C0&PID_05DF#7&3&0#{4d1e55b2-f16f-11cf-88cb-001111000030}";

RelaySpec Windows(const std::string& text) {
  RelaySpec relay;
  std::string error;
  EXPECT_TRUE(ParseRelaySpec(text, relay, error, RelaySystem::Windows)) << text << ": " << error;
  return relay;
}

TEST(WinRelaySpec, TakesComPortsAndHidPathsAndRefusesGpio) {
  struct Case {
    std::string text;
    RelayKind kind;
    std::string device;
    int channel;
  };
  const Case accepted[] = {
      {"lcus:COM5", RelayKind::Lcus, "\\\\.\\COM5", 1},
      {"lcus:com12:3", RelayKind::Lcus, "\\\\.\\COM12", 3},
      {"lcus:\\\\.\\COM255", RelayKind::Lcus, "\\\\.\\COM255", 1},
      {"dtr", RelayKind::Dtr, "", 1},
      {"rts:COM2", RelayKind::Rts, "\\\\.\\COM2", 1},
      {"hid", RelayKind::Hid, "", 1},
      {"hid::2", RelayKind::Hid, "", 2},
      {"hid:" + Hid0 + ":2", RelayKind::Hid, Hid0, 2},
  };
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.text);
    const RelaySpec relay = Windows(c.text);
    EXPECT_EQ(relay.kind, c.kind);
    EXPECT_EQ(relay.device, c.device);
    EXPECT_EQ(relay.channel, c.channel);
  }
  const std::pair<std::string, std::string> refused[] = {
      {"gpio:GPIO17", "линии GPIO есть только в Linux"},
      {"lcus", "для lcus нужен COM-порт"},
      {"lcus::2", "для lcus нужен COM-порт"},
      {"lcus:/dev/ttyUSB0", "«/dev/ttyUSB0» должно быть COM-портом"},
      {"dtr:COM0", "«COM0» должно быть COM-портом"},
      {"dtr:COM256", "«COM256» должно быть COM-портом"},
      {"rts:LPT1", "«LPT1» должно быть COM-портом"},
      {"lcus:COM5:9", "канал «9»"},
      {"hid:COM5", "путём USB-реле"},
  };
  for (const auto& [text, part] : refused) {
    SCOPED_TRACE(text);
    RelaySpec relay;
    std::string error;
    EXPECT_FALSE(ParseRelaySpec(text, relay, error, RelaySystem::Windows));
    EXPECT_NE(error.find(part), std::string::npos) << error;
  }
  // Linux names stay Linux names.
  RelaySpec relay;
  std::string error;
  EXPECT_FALSE(ParseRelaySpec("lcus:COM5", relay, error, RelaySystem::Linux));
  EXPECT_TRUE(ParseRelaySpec("gpio:GPIO17", relay, error, RelaySystem::Linux)) << error;
}

// One relay's whole conversation with its device: open (which switches it
// off), on, the crash path's emergency off, on again, off, close.
TEST(WinRelays, OpenSwitchesOffThenEachSwitchSendsItsCommand) {
  const std::string on2 = "HidD_SetFeature 00 FF 02 00 00 00 00 00 00";
  const std::string off2 = "HidD_SetFeature 00 FD 02 00 00 00 00 00 00";
  const Lines hidOpen = {"CreateFile " + Hid0, "HidD_GetAttributes", "HidD_GetProductString",
                         "HidD_GetManufacturerString", "HidD_GetFeature 00"};
  const auto hid = [&](Lines head, const std::string& on, const std::string& off) {
    for (const std::string& line : {off, on, off, on, off, std::string("CloseHandle")}) head.push_back(line);
    return head;
  };
  const auto serial = [](const std::string& port, Lines head, const std::string& on, const std::string& off,
                         const Lines& after) {
    head.insert(head.begin(), "CreateFile " + port);
    for (const Lines& step : {Lines{off}, after, Lines{on}, after, Lines{off}, Lines{on}, after, Lines{off}, after})
      head.insert(head.end(), step.begin(), step.end());
    head.push_back("CloseHandle");
    return head;
  };
  struct Case {
    std::string choice;
    Lines calls;
  };
  Lines firstFound = {"SetupDiGetClassDevs"};
  for (const std::string& line : hid(hidOpen, "HidD_SetFeature 00 FF 01 00 00 00 00 00 00",
                                     "HidD_SetFeature 00 FD 01 00 00 00 00 00 00"))
    firstFound.push_back(line);
  const Case cases[] = {
      {"hid", firstFound},
      {"hid:" + Hid0 + ":2", hid(hidOpen, on2, off2)},
      {"lcus:COM5", serial("\\\\.\\COM5", {"SetCommState 9600"}, "WriteFile A0 01 01 A2", "WriteFile A0 01 00 A1",
                           {"FlushFileBuffers"})},
      {"lcus:COM7:3", serial("\\\\.\\COM7", {"SetCommState 9600"}, "WriteFile A0 03 01 A4", "WriteFile A0 03 00 A3",
                             {"FlushFileBuffers"})},
      {"dtr", serial("\\\\.\\COM1", {}, "EscapeCommFunction SETDTR", "EscapeCommFunction CLRDTR", {})},
      {"rts:COM3", serial("\\\\.\\COM3", {}, "EscapeCommFunction SETRTS", "EscapeCommFunction CLRRTS", {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    FakeWinDeviceCalls calls;
    auto relay = MakeWinRelay(Windows(c.choice), calls);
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

// A device that is missing, held, refused or not the board: the open fails
// with the errno behind the start-up code and a line naming the call, it is
// closed again, and nothing that switches on reaches it.
TEST(WinRelays, RefusedOpensSwitchNothing) {
  struct Case {
    std::string choice;
    void (*setUp)(FakeWinDeviceCalls&);
    int error;
    std::string text;  // part of the failure line
  };
  const Case cases[] = {
      {"lcus:COM9", [](FakeWinDeviceCalls& c) { c.failing = "CreateFile", c.failingCode = 2; }, ENOENT,
       "\\\\.\\COM9: CreateFile: сообщение 2 (код 2)"},
      {"lcus:COM5", [](FakeWinDeviceCalls& c) { c.failing = "CreateFile", c.failingCode = 5; }, EACCES,
       "порт занят другой программой?"},
      {"lcus:COM5", [](FakeWinDeviceCalls& c) { c.failing = "SetCommState", c.failingCode = 87; }, EINVAL,
       "SetCommState 9600 8N1"},
      {"dtr:COM1", [](FakeWinDeviceCalls& c) { c.failing = "EscapeCommFunction", c.failingCode = 50; }, ENOTTY,
       "EscapeCommFunction"},
      {"hid", [](FakeWinDeviceCalls& c) { c.hidPaths.pop_back(); }, ENOENT, "не найдено ни одного USB-реле"},
      {"hid", [](FakeWinDeviceCalls& c) { c.failing = "CreateFile", c.failingCode = 32; }, EBUSY, "(код 32)"},
      {"hid", [](FakeWinDeviceCalls& c) { c.vendor = 0x046D; }, ENODEV, "046d:05df"},
      {"hid", [](FakeWinDeviceCalls& c) { c.name = "USBRelay9"; }, ENODEV, "не реле USBRelayN"},
      {"hid::3", [](FakeWinDeviceCalls&) {}, ENODEV, "у USBRelay2 нет канала 3"},
      {"hid", [](FakeWinDeviceCalls& c) { c.failing = "HidD_GetFeature", c.failingCode = 31; }, EIO,
       "HidD_GetFeature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice + " " + c.text);
    FakeWinDeviceCalls calls;
    c.setUp(calls);
    auto relay = MakeWinRelay(Windows(c.choice), calls);
    RelayFailure failure;
    EXPECT_FALSE(relay->Open(failure));
    EXPECT_EQ(failure.error, c.error);
    EXPECT_NE(failure.text.find(c.text), std::string::npos) << failure.text;
    EXPECT_FALSE(relay->EmergencyOff());
    EXPECT_EQ(calls.OpenHandles(), 0u) << "a refused device is closed again";
    for (const std::string& line : calls.log) {
      EXPECT_FALSE(line.starts_with("HidD_SetFeature 00 FF")) << line;
      EXPECT_FALSE(line.starts_with("WriteFile A0 01 01")) << line;
      EXPECT_FALSE(line.starts_with("EscapeCommFunction SET")) << line;
    }
  }
  FakeWinDeviceCalls calls;
  RelaySpec gpio;
  gpio.kind = RelayKind::Gpio;
  RelayFailure failure;
  EXPECT_FALSE(MakeWinRelay(gpio, calls)->Open(failure));
  EXPECT_EQ(failure.text, "линии GPIO есть только в Linux");
}

// A HID board's name is its maker's and product's, as Linux gives it, or the
// product's alone for a board without a maker's string; a board of another
// maker with the same product and serial is not taken for ours.
TEST(WinRelays, AHidBoardIsKnownByItsMakerAndProduct) {
  FakeWinDeviceCalls calls;
  calls.maker.clear();
  auto relay = MakeWinRelay(Windows("hid"), calls);
  RelayFailure failure;
  ASSERT_TRUE(relay->Open(failure)) << failure.text;
  relay->Close();
  calls.maker = "Acme";
  EXPECT_FALSE(relay->Open(failure));
  EXPECT_EQ(failure.text, "не найдено USB-реле «USBRelay2» с серийным номером «QWERT»");
  EXPECT_EQ(calls.OpenHandles(), 0u);
}

// The Windows relays behind the port at $378: the start-up code of a board
// that cannot be opened is the Win32 code Windows gave (2, 5), and a board
// that goes away and comes back is found again and brought to what the data
// register holds: a COM port by its name, a HID board by its name and serial
// on whatever path it has now (another USBRelay2 on the first, asked once).
TEST(WinRelayPort, StartUpCodesAndABoardFoundAgain) {
  for (const std::uint32_t code : {2u, 5u}) {
    FakeWinDeviceCalls calls;
    calls.failing = "CreateFile";
    calls.failingCode = code;
    Lines reports;
    RelayPlatform platform(MakeWinRelay(Windows("lcus:COM5"), calls),
                           [&](const std::string& line) { reports.push_back(line); });
    TLptPortConnection connection(platform);
    EXPECT_FALSE(connection.IsReady());
    EXPECT_EQ(platform.GetLastError(), code);
    EXPECT_EQ(reports.size(), 1u);
  }

  struct Case {
    std::string choice;
    std::string gone;      // what is unplugged
    std::string returnAs;  // and where it comes back
    Lines back;            // what reaches the board as it comes back during a pulse
  };
  const std::string other = "\\\\?\\hid#vid_16c0&pid_05df#7&1&0#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  const Case cases[] = {
      {"lcus:COM5", "\\\\.\\COM5", "\\\\.\\COM5",
       {"CreateFile \\\\.\\COM5", "SetCommState 9600", "WriteFile A0 01 00 A1", "FlushFileBuffers",
        "WriteFile A0 01 01 A2", "FlushFileBuffers"}},
      // The other USBRelay2, asked its serial by the look before, is passed over.
      {"hid:" + Hid0, Hid0, Hid1,
       {"SetupDiGetClassDevs", "CreateFile " + Hid1, "HidD_GetAttributes", "HidD_GetProductString",
        "HidD_GetManufacturerString", "HidD_GetFeature 00", "HidD_SetFeature 00 FD 01 00 00 00 00 00 00",
        "HidD_SetFeature 00 FF 01 00 00 00 00 00 00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    FakeWinDeviceCalls calls;
    calls.hidPaths = {other, Hid0};
    calls.serials = {{other, "ZXCVB"}};
    struct Events final : LineEvents {
      Lines heard;
      void LineLost(const std::string& reason) override { heard.push_back("lost: " + reason); }
      void LineBack(const std::string& device, double away, bool) override {
        heard.push_back("back: " + device + " after " + std::to_string(std::lround(away * 1000)) + " ms");
      }
    } events;
    std::int64_t nowMs = 1'000'000;
    RelayPlatform platform(MakeWinRelay(Windows(c.choice), calls), [](const std::string&) {}, [&] { return nowMs; });
    platform.SetLineEvents(&events);
    TLptPortConnection connection(platform);
    ASSERT_TRUE(connection.IsReady());
    ASSERT_TRUE(connection.WritePort(PortCode378, RegData, LineHigh));

    calls.Unplug(c.gone);
    nowMs += 1000;
    platform.Poll();  // finds it gone, closes it, looks once
    ASSERT_EQ(events.heard.size(), 1u);
    EXPECT_NE(events.heard[0].find("(код 22)"), std::string::npos) << events.heard[0];
    EXPECT_FALSE(connection.WritePort(PortCode378, RegData, LineHigh));  // the bell's tick while it is away

    if (c.returnAs != c.gone) calls.hidPaths.push_back(c.returnAs);
    calls.Plug(c.returnAs);
    nowMs += 2000;
    const std::size_t before = calls.log.size();
    platform.Poll();
    EXPECT_EQ(Lines(calls.log.begin() + static_cast<long>(before), calls.log.end()), c.back);
    ASSERT_EQ(events.heard.size(), 2u);
    EXPECT_EQ(events.heard[1], "back: " + platform.PortOrigin(0x378) + " after 2000 ms");
    EXPECT_NE(platform.PortOrigin(0x378).find(c.returnAs), std::string::npos);
  }
}

TEST(WinRelayBoards, ListsTheHidBoardsWithTheOptionThatReachesThem) {
  FakeWinDeviceCalls calls;
  calls.hidPaths.push_back(Hid1);
  calls.serials = {{Hid1, "ZXCVB"}};
  EXPECT_EQ(ListWinRelayBoards(calls),
            (Lines{Hid0 + ": USBRelay2, серийный номер «QWERT», --relay \"hid:" + Hid0 + "\"",
                   Hid1 + ": USBRelay2, серийный номер «ZXCVB», --relay \"hid:" + Hid1 + "\""}));
  for (const std::string& line : calls.log) EXPECT_FALSE(line.starts_with("HidD_SetFeature")) << line;
}

}  // namespace
}  // namespace tilora::relay
