/*
 * Converts a timetable row to and from its stored bytes, taking the doubles apart with shifts so
 * that host byte order plays no part.
 */
#include "schedule/LessonRecord.h"

#include <bit>

namespace tilora::schedule {
namespace {

constexpr std::size_t EndTimeOffset = 8;
constexpr std::size_t EnabledOffset = 16;

void PutDouble(double value, LessonRecordBytes& bytes, std::size_t offset) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  // Lowest byte first: 1.0 has the bits 0x3FF0000000000000, so byte 6 becomes 0xF0, byte 7 0x3F
  // and the rest 0.
  for (std::size_t i = 0; i < 8; ++i, bits >>= 8) {
    bytes[offset + i] = static_cast<std::uint8_t>(bits & 0xFF);
  }
}

double GetDouble(const LessonRecordBytes& bytes, std::size_t offset) {
  std::uint64_t bits = 0;
  // Starts at the highest byte; testing before decrementing ends the unsigned count after byte 0.
  for (std::size_t i = 8; i-- > 0;) bits = bits << 8 | bytes[offset + i];
  return std::bit_cast<double>(bits);
}

}  // namespace

void EncodeLessonRecord(const TLessonRecord& record, LessonRecordBytes& bytes) {
  PutDouble(record.StartTime, bytes, 0);
  PutDouble(record.EndTime, bytes, EndTimeOffset);
  bytes[EnabledOffset] = record.Enabled ? 1 : 0;
}

TLessonRecord DecodeLessonRecord(const LessonRecordBytes& bytes) {
  return {GetDouble(bytes, 0), GetDouble(bytes, EndTimeOffset), bytes[EnabledOffset] != 0};
}

}  // namespace tilora::schedule
