/*
 * Runs TLptPortConnection against a scripted FakePlatform and compares the exact calls and
 * register accesses the fake records. Construction opens the device, on the NT family goes through
 * the driver's service and opens again if that failed, and probes the ports once ready;
 * destruction closes the device and removes the service. Batches of code and value pairs go
 * through one device call or, on 9x without the device, straight to the registers, and both ways
 * must act alike. Construction leaves calls and accesses of its own, so tests usually clear the
 * record before the step they measure.
 */
#include "lpt/LptPortConnection.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/FakePlatform.h"

namespace tilora::lpt {
namespace {

using fakes::FakePlatform;
using Lines = std::vector<std::string>;

const std::string Open = "CreateFileA \\\\.\\LptAccessAgent 0xc0000000 3 3 0x80";
// All six are looked up together once the library has loaded, DeleteService included, although
// only destruction calls it.
const Lines Lookups = {"GetProcAddress OpenSCManagerA", "GetProcAddress CloseServiceHandle",
                       "GetProcAddress CreateServiceA", "GetProcAddress StartServiceA",
                       "GetProcAddress OpenServiceA",   "GetProcAddress DeleteService"};
const std::string CreateServiceCall =
    "CreateServiceA manager lptwdmio \"LPT port direct access service\" 0xf01ff 1 3 1 C:\\Bells\\LPTWDMIO.SYS";

Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(PortAddress, HighNibbleSelectsBaseBit3IgnoredLowBitsOffset) {
  struct Case {
    std::uint8_t code;
    std::uint16_t address;
  };
  // High nibble 1 gives 0x3BC, 2 gives 0x378, and the others tried here give 0x278; the low three
  // bits are added. So 0x32 is 0x278 + 2 = 0x27A, 0x27 is 0x378 + 7 = 0x37F, and 0x18 stays at
  // 0x3BC because bit 3 is dropped.
  const Case cases[] = {{0x10, 0x3BC}, {0x21, 0x379}, {0x32, 0x27A}, {0x00, 0x278},
                        {0x40, 0x278}, {0xF0, 0x278}, {0x18, 0x3BC}, {0x27, 0x37F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << int{c.code});
    // The direct path computes the address itself; the fake records where it lands.
    FakePlatform fake;
    // The fake's device is missing unless scripted, and on 9x that leads to the direct path.
    fake.platformId = PlatformWin32Windows;
    TLptPortConnection connection(fake);
    fake.ClearRecord();
    PortPair pair{c.code, 0x42};
    EXPECT_TRUE(connection.WritePorts(&pair, 1));
    EXPECT_TRUE(connection.ReadPorts(&pair, 1));
    EXPECT_EQ(fake.Accesses(), (std::vector<FakePlatform::Access>{{true, c.address, 0x42}, {false, c.address, 0xFF}}));
  }
}

// One construction scenario: how the platform answers, the calls construction
// makes (register accesses of the probe aside), the state it ends in, and the
// calls destruction makes.
struct Scenario {
  const char* name;
  std::function<void(FakePlatform&)> script;
  Lines construction;
  bool ready;
  bool driverPath;
  // Tells that a service was at hand and a start was tried, not that the start succeeded:
  // RegisteredButStartFails expects true as well. Destruction removes the service in exactly these
  // scenarios.
  bool serviceStarted;
  std::uint32_t lastError;
  Lines destruction;
};

class Construction : public testing::TestWithParam<Scenario> {};

TEST_P(Construction, CallsStateAndTeardown) {
  const Scenario& s = GetParam();
  FakePlatform fake;
  s.script(fake);
  // On the heap so that the test can destroy it while the fake is still there to record the
  // teardown.
  auto connection = std::make_unique<TLptPortConnection>(fake);

  EXPECT_EQ(fake.CallsWithoutRegisterAccess(), s.construction);
  EXPECT_EQ(connection->IsReady(), s.ready);
  EXPECT_EQ(connection->DeviceHandle() != InvalidHandle, s.driverPath);
  // The start line's words for the way taken (the fake's device is the driver).
  if (s.ready) {
    EXPECT_EQ(connection->Way(), s.driverPath ? "драйвер" : "прямой доступ");
  }
  EXPECT_EQ(connection->ServiceStarted(), s.serviceStarted);
  // The last-error code after construction is what the start-up error box shows.
  EXPECT_EQ(fake.LastError(), s.lastError);

  fake.ClearRecord();
  connection.reset();
  // Calls() also contains the device calls for register access, so a destructor that touched a
  // port through the driver would fail here.
  EXPECT_EQ(fake.Calls(), s.destruction);
}

// The handles from construction are already closed, so destruction opens manager and service
// afresh. The library goes last, as the functions called before it live there.
const Lines ServiceTeardown = {"OpenSCManagerA 0xf003f",      "OpenServiceA manager lptwdmio 0xf01ff",
                               "DeleteService service",       "CloseServiceHandle service",
                               "CloseServiceHandle manager", "FreeLibrary"};

// An open that succeeds at once needs no service. Otherwise the NT family tries the service and
// then opens again whatever became of it, and that second open decides readiness and the last
// code. The 9x family opens once and reads the code to choose: a missing device leads to direct
// access, a busy one to not ready.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, Construction,
    testing::Values(
        Scenario{"DriverAlreadyRunning",
                 [](FakePlatform& f) { f.deviceOpens = {{true}}; },
                 {"GetVersionExA", "SetLastError 0", Open},
                 true, true, false, 0,
                 {"CloseHandle device"}},
        Scenario{"ServiceRegisteredButStopped",
                 [](FakePlatform& f) {
                   // One answer per open: missing at first, there after the service was started.
                   f.deviceOpens = {{false, ErrorFileNotFound}, {true}};
                   // Makes CreateServiceA yield no handle, so OpenServiceA has to follow; the next
                   // scenario leaves this unset and has no such call.
                   f.serviceExists = true;
                 },
                 Join({{"GetVersionExA", "SetLastError 0", Open, "LoadLibraryA ADVAPI32.DLL"},
                       Lookups,
                       {"OpenSCManagerA 0xf003f", "ProgramPath", CreateServiceCall, "OpenServiceA manager lptwdmio 0xf01ff",
                        "StartServiceA service 0 nil", "CloseServiceHandle service", "CloseServiceHandle manager",
                        "SetLastError 0", Open}}),
                 true, true, true, 0,
                 Join({{"CloseHandle device"}, ServiceTeardown})},
        Scenario{"RegisteredButStartFails",
                 [](FakePlatform& f) {
                   f.deviceOpens = {{false, ErrorFileNotFound}, {false, ErrorGenFailure}};
                   f.startFails = true;
                   // Differs from the code of the second open, so the expected ErrorGenFailure
                   // shows that the start's own error is not what remains.
                   f.startError = ErrorFileNotFound;
                 },
                 Join({{"GetVersionExA", "SetLastError 0", Open, "LoadLibraryA ADVAPI32.DLL"},
                       Lookups,
                       {"OpenSCManagerA 0xf003f", "ProgramPath", CreateServiceCall, "StartServiceA service 0 nil",
                        "CloseServiceHandle service", "CloseServiceHandle manager", "SetLastError 0", Open}}),
                 false, false, true, ErrorGenFailure,
                 ServiceTeardown},
        Scenario{"ServiceLibraryMissing",
                 [](FakePlatform& f) { f.libraryLoads = false; },
                 {"GetVersionExA", "SetLastError 0", Open, "LoadLibraryA ADVAPI32.DLL", "SetLastError 0", Open},
                 false, false, false, ErrorFileNotFound,
                 {}},
        Scenario{"ServiceManagerRefused",
                 [](FakePlatform& f) {
                   f.managerOpens = false;
                   f.deviceOpens = {{false, ErrorFileNotFound}, {false, ErrorAccessDenied}};
                 },
                 Join({{"GetVersionExA", "SetLastError 0", Open, "LoadLibraryA ADVAPI32.DLL"},
                       Lookups,
                       {"OpenSCManagerA 0xf003f", "SetLastError 0", Open}}),
                 false, false, false, ErrorAccessDenied,
                 {}},
        // The functions are called without looking at the pointers; a missing one just fails.
        Scenario{"MissingRegistrationFunction",
                 [](FakePlatform& f) {
                   f.missingProcs = {"CreateServiceA"};
                   f.serviceExists = true;
                   f.deviceOpens = {{false, ErrorFileNotFound}, {true}};
                 },
                 Join({{"GetVersionExA", "SetLastError 0", Open, "LoadLibraryA ADVAPI32.DLL"},
                       Lookups,
                       {"OpenSCManagerA 0xf003f", "ProgramPath", CreateServiceCall + " (no proc)",
                        "OpenServiceA manager lptwdmio 0xf01ff", "StartServiceA service 0 nil",
                        "CloseServiceHandle service", "CloseServiceHandle manager", "SetLastError 0", Open}}),
                 true, true, true, 0,
                 Join({{"CloseHandle device"}, ServiceTeardown})},
        Scenario{"Family9xWithoutDevice",
                 [](FakePlatform& f) { f.platformId = PlatformWin32Windows; },
                 {"GetVersionExA", "SetLastError 0", Open, "GetLastError"},
                 true, false, false, ErrorFileNotFound,
                 {}},
        // Another program holds the port: no port instructions behind its back.
        Scenario{"Family9xDeviceBusy",
                 [](FakePlatform& f) {
                   f.platformId = PlatformWin32Windows;
                   f.deviceOpens = {{false, ErrorBusy}};
                 },
                 {"GetVersionExA", "SetLastError 0", Open, "GetLastError"},
                 false, false, false, ErrorBusy,
                 {}}),
    [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

TEST(Construction, DriverPathIsTheProgramFolderPlusDriverFile) {
  struct Case {
    const char* program;
    const char* driver;
  };
  // Everything up to the last backslash or colon is kept: D:tilora.exe has no backslash, so the
  // driver name follows the colon directly, and a bare program name gives a bare driver name.
  const Case cases[] = {{"C:\\Bells\\tilora.exe", "C:\\Bells\\LPTWDMIO.SYS"},
                        {"D:tilora.exe", "D:LPTWDMIO.SYS"},
                        {"tilora.exe", "LPTWDMIO.SYS"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    FakePlatform fake;
    fake.programPath = c.program;
    TLptPortConnection connection(fake);
    EXPECT_EQ(connection.DriverPath(), c.driver);
  }
}

TEST(Construction, ProbesTheThreePortsInOrderAndRestoresTheirData) {
  FakePlatform fake;
  fake.deviceOpens = {{true}};
  fake.AddPresentPort(0x3BC, 0x11);
  fake.AddPresentPort(0x378, 0x22);
  fake.AddPresentPort(0x278, 0x33);
  TLptPortConnection connection(fake);

  EXPECT_EQ(connection.PortPresent(), (std::array<bool, 3>{true, true, true}));
  EXPECT_EQ(fake.DataWrites(0x3BC), (std::vector<std::uint8_t>{0x00, 0x55, 0xAA, 0x11}));
  EXPECT_EQ(fake.DataWrites(0x378), (std::vector<std::uint8_t>{0x00, 0x55, 0xAA, 0x22}));
  EXPECT_EQ(fake.DataWrites(0x278), (std::vector<std::uint8_t>{0x00, 0x55, 0xAA, 0x33}));
  std::vector<std::uint16_t> order;
  // Masking the low three bits folds a port's registers into one entry, 0x3BC to 0x3BE becoming
  // 0x3B8. Only neighbouring repeats are dropped, so going back to an earlier port would add an
  // entry.
  for (const auto& access : fake.Accesses())
    if (order.empty() || order.back() != (access.address & ~7)) order.push_back(access.address & ~7);
  EXPECT_EQ(order, (std::vector<std::uint16_t>{0x3B8, 0x378, 0x278}));
}

// Success of a device call is the last-error code alone: neither the call's own
// result nor its bytes-returned count matters.
TEST(BatchOperations, SucceedExactlyWhenTheLastErrorStaysZero) {
  struct Case {
    bool callResult;
    std::uint32_t error;
    std::optional<std::uint32_t> bytes;
    bool success;
  };
  // The second and third rows fail the call and still count as success; the fourth returns true
  // and counts as failure because a code was left.
  const Case cases[] = {{true, 0, std::nullopt, true},  {false, 0, std::nullopt, true}, {false, 0, 0, true},
                        {true, ErrorGenFailure, std::nullopt, false}, {false, ErrorAccessDenied, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "result " << c.callResult << " error " << c.error);
    FakePlatform fake;
    fake.deviceOpens = {{true}};
    TLptPortConnection connection(fake);
    // Set after construction, so that the constructor's probe still meets normal answers.
    fake.ioctlResult = c.callResult;
    fake.ioctlError = c.error;
    fake.ioctlBytesReturned = c.bytes;
    fake.ClearRecord();

    PortPair pairs[] = {{0x20, 0xFF}, {0x32, 0x01}};
    EXPECT_EQ(connection.WritePorts(pairs, 2), c.success);
    EXPECT_EQ(connection.ReadPorts(pairs, 2), c.success);
    // The code is cleared first, since a leftover one would be taken for a failure, and read
    // straight after the call, before another call can change it. The buffer holds the pairs one
    // after the other: code 20, value ff, code 32, value 01.
    EXPECT_EQ(fake.Calls(), (Lines{"SetLastError 0", "DeviceIoControl 0x220060 [20 ff 32 01]", "GetLastError",
                                   "SetLastError 0", "DeviceIoControl 0x220050 [20 ff 32 01]", "GetLastError"}));
  }
}

TEST(BatchOperations, PairsAreHandledInBufferOrderOnBothPaths) {
  for (const std::uint32_t family : {PlatformWin32NT, PlatformWin32Windows}) {
    SCOPED_TRACE(family == PlatformWin32NT ? "driver" : "direct");
    FakePlatform fake;
    fake.platformId = family;
    fake.deviceOpens = {{family == PlatformWin32NT}};
    fake.AddPresentPort(0x378);
    TLptPortConnection connection(fake);
    fake.ClearRecord();

    // Register 0x378 is written twice, 255 and then 0, so a wrong order would show in the value
    // read back.
    PortPair pairs[] = {{0x20, 0xFF}, {0x22, 0x04}, {0x20, 0x00}};
    EXPECT_TRUE(connection.WritePorts(pairs, 3));
    PortPair reads[] = {{0x22, 0}, {0x21, 0}, {0x20, 0}};
    EXPECT_TRUE(connection.ReadPorts(reads, 3));
    EXPECT_EQ(reads[0].value, 0x04);
    EXPECT_EQ(reads[1].value, 0x78);
    EXPECT_EQ(reads[2].value, 0x00);
    EXPECT_EQ(fake.AccessLines(), (Lines{"write 0x378 255", "write 0x37a 4", "write 0x378 0", "read 0x37a 4",
                                         "read 0x379 120", "read 0x378 0"}));
  }
}

TEST(BatchOperations, ReadThatFillsNothingGivesZero) {
  FakePlatform fake;
  fake.deviceOpens = {{true}};
  fake.AddPresentPort(0x378, 0x99);
  TLptPortConnection connection(fake);
  // The registers are not reached although the call reports no error, so the 0 must come from
  // ReadPort itself; the register holds 0x99.
  fake.ioctlReachesRegisters = false;
  EXPECT_EQ(connection.ReadPort(PortCode378, RegData), 0);
}

TEST(NotReady, ReadsZeroWritesFailAndTouchesNoRegister) {
  // The NT family without the device, and the 9x family whose device another program holds.
  for (const std::uint32_t family : {PlatformWin32NT, PlatformWin32Windows}) {
    SCOPED_TRACE(family == PlatformWin32NT ? "NT, no device" : "9x, device busy");
    FakePlatform fake;
    fake.platformId = family;
    // A missing device would make 9x ready by direct access; a busy one keeps it out.
    if (family == PlatformWin32Windows) fake.deviceOpens = {{false, ErrorBusy}};
    fake.AddPresentPort(0x378, 0x99);
    TLptPortConnection connection(fake);
    ASSERT_FALSE(connection.IsReady());
    EXPECT_EQ(connection.PortPresent(), (std::array<bool, 3>{false, false, false}));
    fake.ClearRecord();

    EXPECT_EQ(connection.ReadPort(PortCode378, RegData), 0);
    EXPECT_FALSE(connection.WritePort(PortCode378, RegData, LineHigh));
    PortPair pair{0x20, 0x5A};
    EXPECT_FALSE(connection.ReadPorts(&pair, 1));
    // A failed batch read leaves the caller's buffer as it was, unlike ReadPort, which answers 0.
    EXPECT_EQ(pair.value, 0x5A);
    EXPECT_FALSE(connection.ProbePort(PortCode378));
    // Not even SetLastError is called, so the code left by construction survives.
    EXPECT_TRUE(fake.Calls().empty());
    EXPECT_TRUE(fake.Accesses().empty());
  }
}

// One probe of the port at 0x378 on a ready connection: what the port answers,
// every register access in order, and the verdict.
struct ProbeCase {
  const char* name;
  std::function<void(FakePlatform&)> port;
  Lines accesses;
  // Names the register that decided; ProbePort folds all answers but Absent into true.
  ProbeAnswer answer;
};

class Probe : public testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, AccessSequenceAndVerdict) {
  const ProbeCase& c = GetParam();
  // ProbePortAnswer is the same test, telling which register decided: both must
  // make exactly the same accesses.
  for (const bool withAnswer : {false, true}) {
    SCOPED_TRACE(withAnswer ? "ProbePortAnswer" : "ProbePort");
    FakePlatform fake;
    fake.deviceOpens = {{true}};
    TLptPortConnection connection(fake);
    // Applied after construction, or the constructor's own probe would use up the queued reads.
    c.port(fake);
    fake.ClearRecord();

    if (withAnswer)
      EXPECT_EQ(connection.ProbePortAnswer(PortCode378), c.answer);
    else
      EXPECT_EQ(connection.ProbePort(PortCode378), c.answer != ProbeAnswer::Absent);
    EXPECT_EQ(fake.AccessLines(), c.accesses);
    // The value read first is written back last, whatever the probe found.
    ASSERT_FALSE(fake.Accesses().empty());
    EXPECT_EQ(fake.LastWritten(0x378), fake.Accesses().front().value);
  }
}

// The data register is tried with 0, 85 and 170. After the first mismatch the remaining values are
// still written but no longer read back, and the old value is restored before control and then
// status are read. Control 12 ends the search, while 0 or 255 moves on to status, where 120 means
// a port and 0 or 255 means none.
INSTANTIATE_TEST_SUITE_P(
    Cases, Probe,
    testing::Values(
        ProbeCase{"DataReadsBack",
                  [](FakePlatform& f) { f.AddPresentPort(0x378, 0x5A, 0x00, 0x00); },
                  {"read 0x378 90", "write 0x378 0", "read 0x378 0", "write 0x378 85", "read 0x378 85",
                   "write 0x378 170", "read 0x378 170", "write 0x378 90"},
                  ProbeAnswer::DataReadBack},
        ProbeCase{"FirstReadBackFailsControlDecides",
                  [](FakePlatform& f) {
                    // Set without AddPresentPort, the register keeps answering 18 whatever is
                    // written, so the very first read-back, of 0, fails.
                    f.SetRegister(0x378, 0x12);
                    f.SetRegister(0x37A, 0x0C);
                  },
                  {"read 0x378 18", "write 0x378 0", "read 0x378 18", "write 0x378 85", "write 0x378 170",
                   "write 0x378 18", "read 0x37a 12"},
                  ProbeAnswer::Control},
        ProbeCase{"SecondReadBackFailsStatusDecides",
                  [](FakePlatform& f) {
                    // Three reads: 90 is the old value, 0 matches the 0 just written, and 0 again
                    // does not match 85.
                    f.QueueReads(0x378, {0x5A, 0x00, 0x00});
                    f.SetRegister(0x379, 0x78);
                  },
                  {"read 0x378 90", "write 0x378 0", "read 0x378 0", "write 0x378 85", "read 0x378 0",
                   "write 0x378 170", "write 0x378 90", "read 0x37a 255", "read 0x379 120"},
                  ProbeAnswer::Status},
        ProbeCase{"ThirdReadBackFailsAllZeroIsAbsent",
                  [](FakePlatform& f) {
                    // The old value is 0, then 0 and 85 match what was written; the last 0 against
                    // 170 fails.
                    f.QueueReads(0x378, {0x00, 0x00, 0x55, 0x00});
                    f.SetRegister(0x379, 0x00);
                    f.SetRegister(0x37A, 0x00);
                  },
                  {"read 0x378 0", "write 0x378 0", "read 0x378 0", "write 0x378 85", "read 0x378 85",
                   "write 0x378 170", "read 0x378 0", "write 0x378 0", "read 0x37a 0", "read 0x379 0"},
                  ProbeAnswer::Absent},
        ProbeCase{"AllFFIsAbsent",
                  [](FakePlatform&) {},
                  {"read 0x378 255", "write 0x378 0", "read 0x378 255", "write 0x378 85", "write 0x378 170",
                   "write 0x378 255", "read 0x37a 255", "read 0x379 255"},
                  ProbeAnswer::Absent}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tilora::lpt
