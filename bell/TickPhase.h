#pragma once

#include <cstdint>

namespace tilora::bell {

// The tick's place on the wall clock. The tick keeps its 10 ms period; its phase
// is held just after each multiple of 10 ms of the wall clock, and so just after
// every whole second, where a bell's second begins. (Local time differs from UTC
// by whole minutes, so UTC microseconds give the same phase.)
inline constexpr std::int64_t TickPeriodUs = 10'000;
// Where within the period the tick is aimed: the wake-up latency comes on top.
inline constexpr std::int64_t TickAimUs = 400;
// A tick is in phase when it starts this long after its 10 ms mark or later, and
// earlier than the tolerance. The early bound catches a drift towards the mark
// (the wall clock slewed faster than the monotonic clock) before a tick falls
// just ahead of a whole second and misses it by one period.
inline constexpr std::int64_t TickEarliestUs = 150;
inline constexpr std::int64_t TickToleranceUs = 1'000;

// Microseconds from `wallUs` (wall clock, microseconds since the epoch) to the
// next instant aimed at; between 1 and TickPeriodUs.
constexpr std::int64_t DelayToAlignedTick(std::int64_t wallUs) {
  const std::int64_t phase = ((wallUs % TickPeriodUs) + TickPeriodUs) % TickPeriodUs;
  const std::int64_t delay = TickAimUs - phase;
  return delay > 0 ? delay : delay + TickPeriodUs;
}

// Whether a tick that started at `wallUs` is in phase.
constexpr bool TickInPhase(std::int64_t wallUs) {
  const std::int64_t phase = ((wallUs % TickPeriodUs) + TickPeriodUs) % TickPeriodUs;
  return phase >= TickEarliestUs && phase < TickToleranceUs;
}

}  // namespace tilora::bell
