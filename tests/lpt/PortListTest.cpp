/*
 * Checks how FillPortList turns a connection's probe into the entries of a port box, and how
 * PortLabel and SelectedPortCode map between codes and labels. Each fill test builds a
 * TLptPortConnection on a platform, passes it with a RecordingBox to FillPortList and compares
 * what the box holds.
 */
#include "lpt/PortList.h"

#include <gtest/gtest.h>

#include "line/SimulatedPlatform.h"
#include "tests/fakes/FakePlatform.h"

namespace tilora::lpt {
namespace {

using Lines = std::vector<std::string>;

// A port box that keeps its list and text and records what was done to it.
class RecordingBox final : public PortBox {
 public:
  void Clear() override {
    ops.push_back("Clear");
    items.clear();
  }
  void SetText(const std::string& value) override {
    ops.push_back("SetText '" + value + "'");
    text = value;
  }
  void AddItem(const std::string& label) override {
    ops.push_back("AddItem " + label);
    items.push_back(label);
  }
  int Count() const override { return static_cast<int>(items.size()); }
  void SelectFirst() override {
    ops.push_back("SelectFirst");
    text = items.at(0);
  }

  Lines ops;
  // Leftovers from the start, so a fill that skipped Clear would show them ahead of its own
  // labels.
  Lines items{"$278", "stale"};
  std::string text = "<...>";
};

TEST(FillPortList, ListsTheAnsweringPortsInOrderAndSelectsTheFirst) {
  struct Case {
    const char* name;
    std::vector<PortCode> ports;
    Lines items;
    std::string text;
  };
  // The listing order is fixed: ports given as 278, 3BC, 378 still come out as $3BC, $378, $278.
  const Case cases[] = {
      {"all", {PortCode278, PortCode3BC, PortCode378}, {"$3BC", "$378", "$278"}, "$3BC"},
      {"378 and 278", {PortCode378, PortCode278}, {"$378", "$278"}, "$378"},
      {"none", {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedPlatform platform(c.ports);
    TLptPortConnection connection(platform);
    RecordingBox box;
    FillPortList(connection, box);

    EXPECT_EQ(box.items, c.items);
    EXPECT_EQ(box.text, c.text);
    // With ports 378 and 278 this gives Clear, SetText '', AddItem $378, AddItem $278,
    // SelectFirst; with none, only the first two.
    Lines ops{"Clear", "SetText ''"};
    for (const auto& item : c.items) ops.push_back("AddItem " + item);
    if (!c.items.empty()) ops.push_back("SelectFirst");
    EXPECT_EQ(box.ops, ops);
  }
}

TEST(FillPortList, ProbesAfreshInsteadOfUsingTheConstructionFlags) {
  fakes::FakePlatform fake;
  fake.deviceOpens = {{true}};
  TLptPortConnection connection(fake);
  ASSERT_EQ(connection.PortPresent(), (std::array<bool, 3>{false, false, false}));
  // Present only after construction, when the flags already say false, so $278 can appear only
  // through a new probe.
  fake.AddPresentPort(0x278);

  RecordingBox box;
  FillPortList(connection, box);
  EXPECT_EQ(box.items, Lines{"$278"});
  EXPECT_EQ(box.text, "$278");
}

TEST(FillPortList, NotReadyConnectionLeavesTheBoxEmpty) {
  fakes::FakePlatform fake;
  fake.AddPresentPort(0x378);
  TLptPortConnection connection(fake);
  RecordingBox box;
  FillPortList(connection, box);
  EXPECT_TRUE(box.items.empty());
  // The box's text was not empty at the start, so this shows it is reset without a ready
  // connection too.
  EXPECT_EQ(box.text, "");
}

TEST(SelectedPortCode, OnlyTheExactLabelsSelectTheFirstTwoPorts) {
  // A wrong case, an extra space or a missing $ is no match and falls back to PortCode278, as does
  // an empty text.
  const std::pair<const char*, PortCode> cases[] = {
      {"$3BC", PortCode3BC}, {"$378", PortCode378}, {"$278", PortCode278}, {"$3bc", PortCode278},
      {" $378", PortCode278}, {"$378 ", PortCode278}, {"378", PortCode278}, {"3BC", PortCode278},
      {"", PortCode278},      {"<...>", PortCode278}};
  for (const auto& [text, code] : cases)
    EXPECT_EQ(SelectedPortCode(text), code) << "text '" << text << "'";
}

TEST(PortLabel, ByBaseAddress) {
  // 0x40 is none of the three port codes and gets $278, in line with SelectedPortCode's fallback.
  const std::pair<PortCode, const char*> cases[] = {
      {PortCode3BC, "$3BC"}, {PortCode378, "$378"}, {PortCode278, "$278"}, {PortCode{0x40}, "$278"}};
  for (const auto& [code, label] : cases) EXPECT_EQ(PortLabel(code), label);
  for (const PortCode code : {PortCode3BC, PortCode378, PortCode278}) EXPECT_EQ(SelectedPortCode(PortLabel(code)), code);
}

}  // namespace
}  // namespace tilora::lpt
