/*
 * Checks LinuxPlatform alone and underneath a TLptPortConnection, which opens its device while it
 * is being constructed. Two free functions, the placing of ports at the three bases and the errno
 * mapping, are tested from tables. The device search runs over temporary folders passed to the
 * constructor, so its result does not depend on the machine. One test does look at the real /dev
 * and skips itself where ports or port I/O are there.
 */
#include "lpt/LinuxPlatform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "lpt/LptPortConnection.h"
#include "tests/fakes/TempFolder.h"

namespace tilora::lpt {
namespace {

namespace fs = std::filesystem;

TEST(LinuxPlatform, WithoutParallelPortsTheConnectionIsNotReadyWithCode2) {
  std::error_code error;
  // A /dev that cannot be opened leaves the iterator at its end instead of throwing, so the loop
  // is skipped.
  for (const auto& entry : fs::directory_iterator("/dev", error))
    if (entry.path().filename().string().starts_with("parport"))
      GTEST_SKIP() << "this machine has " << entry.path() << ": the test needs a machine without ports";
  LinuxPlatform platform;
  // Granted port ranges make the platform report another family, on which a missing device does
  // not keep the connection from being ready.
  if (platform.GetVersionPlatformId() != PlatformWin32NT)
    GTEST_SKIP() << "ioperm granted the port ranges: this machine has port I/O";

  auto connection = std::make_unique<TLptPortConnection>(platform);
  EXPECT_FALSE(connection->IsReady());
  EXPECT_EQ(platform.GetLastError(), ErrorFileNotFound);
  EXPECT_EQ(connection->ServiceLibrary(), 0u);
  EXPECT_EQ(connection->PortPresent(), (std::array<bool, 3>{false, false, false}));
  EXPECT_FALSE(connection->WritePort(PortCode378, RegData, LineHigh));
  connection.reset();
}

TEST(LinuxPlatform, HasNoServiceLibrary) {
  LinuxPlatform platform("/nonexistent", "/nonexistent", false);
  // Zeroed first, so the code checked below can only come from LoadLibraryA.
  platform.SetLastError(0);
  EXPECT_EQ(platform.LoadLibraryA(ServiceLibraryName), 0u);
  EXPECT_EQ(platform.GetLastError(), ErrorModNotFound);
  EXPECT_EQ(platform.GetVersionPlatformId(), PlatformWin32NT);
}

TEST(LinuxPlatform, PortsAtOtherAddressesTakeTheFirstFreeBase) {
  struct Case {
    const char* name;
    std::vector<unsigned long> addresses;  // in parportN order
    std::array<int, 3> slots;              // index served at 0x3BC, 0x378, 0x278
  };
  // Legacy addresses keep their own base whatever their position; the others fill 0x378, 0x278 and
  // 0x3BC in that order. With {0xD010, 0x378}, index 1 takes 0x378 and the card at index 0 gets
  // 0x278, giving {-1, 1, 0}. Of four cards the last finds no base left. -1 marks a base without a
  // port.
  const Case cases[] = {
      {"None", {}, {-1, -1, -1}},
      {"LegacyOnly", {0x278, 0x3BC, 0x378}, {1, 2, 0}},
      {"OneCard", {0xD010}, {-1, 0, -1}},
      {"CardsFill378Then278Then3BC", {0xD010, 0xD000, 0xC010, 0xC000}, {2, 0, 1}},
      {"MotherboardPortKeepsItsBase", {0xD010, 0x378}, {-1, 1, 0}},
      {"AllLegacyTakenLeavesCardOut", {0x3BC, 0x378, 0x278, 0xD010}, {0, 1, 2}},
      {"SecondPortAtOneBaseIsLeftOut", {0x378, 0x378}, {-1, 0, -1}},
      {"NoIoAddressIsSkipped", {0x100000, 0xD010}, {-1, 1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AssignPortSlots(c.addresses), c.slots);
  }
}

TEST(LinuxPlatform, ErrnoMapsToWin32Codes) {
  const std::pair<int, std::uint32_t> cases[] = {{0, 0},      {ENOENT, 2}, {ENXIO, 2},  {ENODEV, 2}, {EACCES, 5},
                                                 {EPERM, 5},  {EBUSY, 170}, {EBADF, 6}, {EINVAL, 87}, {ENOTTY, 1},
                                                 {EIO, 31}};
  for (const auto& [error, code] : cases) EXPECT_EQ(Win32ErrorFromErrno(error), code) << "errno " << error;
}

// A fake /dev and /proc/sys/dev/parport in a temporary folder, removed again
// with the object. Regular files stand in for the device nodes: they open, but
// PPCLAIM fails on them, which shows that the node behind a base address was
// found and tried.
class ParportFolders {
 public:
  explicit ParportFolders(const std::string& name) : root_("tilora-parport-" + name) {
    fs::create_directories(root_ / "dev");
    // The default folder gets no base-addr, so the search has to cope with an entry that is not a
    // port.
    fs::create_directories(root_ / "proc" / "default");
  }

  void List(const std::string& name, const std::string& baseAddr) {
    fs::create_directories(root_ / "proc" / name);
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // platform reads it.
    std::ofstream(root_ / "proc" / name / "base-addr") << baseAddr << "\n";
  }
  void Node(const std::string& name) { std::ofstream(root_ / "dev" / name) << ""; }
  std::string Dev() const { return (root_ / "dev").string(); }
  std::string Proc() const { return (root_ / "proc").string(); }

 private:
  tilora::fakes::TempFolder root_;
};

TEST(LinuxPlatform, OpenFailsWithTheCodeOfTheMatchingPort) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> listed;  // parportN, base-addr text
    std::vector<std::string> nodes;
    std::uint32_t code;
    std::string failure;  // "" when no parport was listed at the three bases
  };
  // Base addresses are decimal: 888 is 0x378, 632 is 0x278, 760 is 0x2F8, and 1048576 (0x100000)
  // counts as no address. Ports are tried in parportN order, not base order, and the first failure
  // is kept: with parport0 at 632 lacking its node, the code stays 2 although parport1 would fail
  // with 1.
  const Case cases[] = {
      {"NothingListed", {}, {}, 2, ""},
      {"NoIoAddress", {{"parport0", "1048576\t0"}}, {"parport0"}, 2, ""},
      {"CardAtItsWindowIsTried", {{"parport0", "53264\t53272"}}, {"parport0"}, 1, "/parport0: PPCLAIM: "},
      {"ListedWithoutNode", {{"parport0", "888\t1912"}}, {}, 2,
       "/parport0: open: нет такого файла или папки (No such file or directory)"},
      {"MatchByBaseNotByNumber", {{"parport0", "1048576\t0"}, {"parport1", "888\t1912"}}, {"parport0", "parport1"},
       1, "/parport1: PPCLAIM: "},
      {"CardBeforeLegacyPortIsTriedFirst", {{"parport0", "760\t0"}, {"parport1", "888\t1912"}},
       {"parport0", "parport1"}, 1, "/parport0: PPCLAIM: "},
      {"FirstFailureCounts", {{"parport0", "632"}, {"parport1", "888"}}, {"parport1"}, 2, "/parport0: open: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParportFolders folders(c.name);
    for (const auto& [name, base] : c.listed) folders.List(name, base);
    for (const auto& node : c.nodes) folders.Node(node);

    LinuxPlatform platform(folders.Dev(), folders.Proc(), false);
    TLptPortConnection connection(platform);
    EXPECT_FALSE(connection.IsReady());
    // The missing service library sets a code of its own between the two opens; what remains must
    // be that of the second open.
    EXPECT_EQ(platform.GetLastError(), c.code);
    if (c.failure.empty())
      EXPECT_EQ(platform.LastOpenFailure(), "");
    else
      EXPECT_EQ(platform.LastOpenFailure().rfind(folders.Dev() + c.failure, 0), 0u) << platform.LastOpenFailure();
  }
}

}  // namespace
}  // namespace tilora::lpt
