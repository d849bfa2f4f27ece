#pragma once

#include <array>
#include <cstdint>

#include "schedule/DateTime.h"

namespace tilora::schedule {

// One timetable row.
struct TLessonRecord {
  TDateTime StartTime = 0;
  TDateTime EndTime = 0;
  bool Enabled = false;
};

// Today's eighteen rows, indexed 0..17 for rows 1..18.
using TodayLessonsTable = std::array<TLessonRecord, 18>;

// A record as it lies in the schedule file, 24 bytes little-endian:
//   0..7   StartTime, IEEE 754 double
//   8..15  EndTime, IEEE 754 double
//   16     Enabled: written 0 or 1, read as on when non-zero
//   17..23 padding with no meaning, carried from the last record read
inline constexpr std::size_t LessonRecordSize = 24;
using LessonRecordBytes = std::array<std::uint8_t, LessonRecordSize>;

// Puts the record's fields into bytes 0..16 (Enabled as 0 or 1) and leaves the
// padding bytes 17..23 as they are. Same bytes on any host byte order.
void EncodeLessonRecord(const TLessonRecord& record, LessonRecordBytes& bytes);

// The fields of a record as stored; any non-zero Enabled byte means on. The times
// come back as stored, NaN and infinities included: judging them is the reader's.
TLessonRecord DecodeLessonRecord(const LessonRecordBytes& bytes);

}  // namespace tilora::schedule
