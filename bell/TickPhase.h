#pragma once

#include <cstdint>

namespace tilora::bell {

// The tick's place on the wall clock. The tick keeps its 10 ms period; its phase
// is held just after each multiple of 10 ms of the wall clock, and so just after
// every whole second, where a bell's second begins. (Local time differs from UTC
// by whole minutes, so UTC microseconds give the same phase.)
inline constexpr std::int64_t TickPeriodUs = 10'000;
// Where within the period the tick is aimed: the wake-up latency comes on top.
inline constexpr std::int64_t TickAimUs = 200;
// A tick that starts later than this after its 10 ms mark is out of phase.
inline constexpr std::int64_t TickToleranceUs = 1'000;

// Microseconds from `wallUs` (wall clock, microseconds since the epoch) to the
// next instant aimed at; between 1 and TickPeriodUs.
constexpr std::int64_t DelayToAlignedTick(std::int64_t wallUs) {
  const std::int64_t phase = ((wallUs % TickPeriodUs) + TickPeriodUs) % TickPeriodUs;
  const std::int64_t delay = TickAimUs - phase;
  return delay > 0 ? delay : delay + TickPeriodUs;
}

// Whether a tick that started at `wallUs` is within the tolerance after its mark.
constexpr bool TickInPhase(std::int64_t wallUs) {
  const std::int64_t phase = ((wallUs % TickPeriodUs) + TickPeriodUs) % TickPeriodUs;
  return phase < TickToleranceUs;
}

}  // namespace tilora::bell
