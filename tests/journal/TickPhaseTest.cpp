#include <gtest/gtest.h>

#include "bell/TickPhase.h"

namespace tilora::bell {
namespace {

TEST(TickPhaseTest, AimsJustAfterTheNextTenMillisecondMark) {
  struct Case {
    std::int64_t wallUs, delayUs;
    bool inPhase;
  } const cases[] = {
      {1'000'000'000'000, 400, false},          // on a whole second: drifting onto the mark
      {1'000'000'000'149, 251, false},          // the last microsecond too early
      {1'000'000'000'150, 250, true},           // the first in phase
      {1'000'000'000'400, 10'000, true},        // on the aim: the next period
      {1'000'000'000'999, 9'401, true},         // the last microsecond in phase
      {1'000'000'001'000, 9'400, false},        // 1 ms late
      {1'000'000'009'999, 401, false},          // just before the next mark
      {-1, 401, false},                         // before the epoch
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wallUs);
    EXPECT_EQ(DelayToAlignedTick(c.wallUs), c.delayUs);
    EXPECT_EQ(TickInPhase(c.wallUs), c.inPhase);
    // The aimed instant is in phase and on the same 10 ms grid as every second.
    EXPECT_TRUE(TickInPhase(c.wallUs + c.delayUs));
  }
}

}  // namespace
}  // namespace tilora::bell
