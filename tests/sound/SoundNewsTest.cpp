// What every sound output tells: each change between usable and not once, and a
// bell without sound in the words that fit the moment.
#include "sound/SoundNews.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tilora::sound {
namespace {

struct Told {
  std::vector<std::pair<SoundNews, std::string>> lines;
  SoundNewsTeller teller{[this](SoundNews news, const std::string& text) { lines.emplace_back(news, text); }};
};

TEST(SoundNewsTellerTest, EachChangeIsToldOnce) {
  Told told;
  told.teller.Changed(true, {});  // usable from the start: nothing to tell
  told.teller.Changed(false, "нет устройства вывода звука");
  told.teller.Changed(false, "нет устройства вывода звука");
  told.teller.NoDevice("нет устройства вывода звука");  // a bell while lost
  told.teller.Changed(true, {});
  told.teller.Changed(true, {});
  ASSERT_EQ(told.lines.size(), 3u);
  EXPECT_EQ(told.lines[0].first, SoundNews::Lost);
  EXPECT_EQ(told.lines[0].second,
            "звук: нет устройства вывода звука; звонки подаются только по линии, звук вернётся сам, когда появится "
            "устройство вывода");
  EXPECT_EQ(told.lines[1].first, SoundNews::SilentBell);
  EXPECT_EQ(told.lines[1].second,
            "звук: звонок без звука: нет устройства вывода звука; звук вернётся сам, когда появится устройство вывода");
  EXPECT_EQ(told.lines[2].first, SoundNews::Back);
}

// A loss that shows first at a bell is told as the loss, not as a silent bell;
// a refusal is a silent bell whatever the state.
TEST(SoundNewsTellerTest, ALossFirstSeenAtABellIsTheLoss) {
  Told told;
  told.teller.Changed(true, {});
  told.teller.NoDevice("сервер звука пропал");
  told.teller.Refused("устройство вывода не приняло звук");
  ASSERT_EQ(told.lines.size(), 2u);
  EXPECT_EQ(told.lines[0].first, SoundNews::Lost);
  EXPECT_EQ(told.lines[1].first, SoundNews::SilentBell);
  EXPECT_EQ(told.lines[1].second, "звук: звонок без звука: устройство вывода не приняло звук; следующий звонок "
                                  "попробует снова");
}

}  // namespace
}  // namespace tilora::sound
