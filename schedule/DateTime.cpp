#include "schedule/DateTime.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>

namespace tilora::schedule {
namespace {

constexpr std::int64_t MsPerDay = 86'400'000;

// Days from 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
constexpr std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

constexpr std::int64_t EpochDays = DaysFromCivil(1899, 12, 30);

std::string& TimeFormat() {
  static std::string pattern = "%X";
  return pattern;
}

}  // namespace

double TimeOfDay(TDateTime t) { return std::fabs(t - std::trunc(t)); }

TDateTime WithTimeOfDay(TDateTime value, double timeOfDay) {
  if (TimeOfDay(value) == timeOfDay) return value;
  const double date = std::trunc(value);
  // A time a hair below midnight has no double of its own beside the date (their
  // spacing near 39715 is about 0.6 microseconds) and would round to the next day's
  // midnight; the picker keeps its date and takes the last value that day can hold.
  if (std::signbit(date)) {
    const double result = date - timeOfDay;
    return result <= date - 1 ? std::nextafter(date - 1, date) : result;
  }
  const double result = date + timeOfDay;
  return result >= date + 1 ? std::nextafter(date + 1, date) : result;
}

TDateTime ToDateTime(const LocalDateTime& local) {
  const std::int64_t days = DaysFromCivil(local.year, local.month, local.day) - EpochDays;
  const std::int64_t ms =
      ((local.hour * 60LL + local.minute) * 60 + local.second) * 1000 + local.millisecond;
  // Before 30 December 1899 the value is negative and its fraction still counts
  // forward from midnight: 29 December 1899 06:00 is -1.25, not -0.75.
  const double time = static_cast<double>(ms) / MsPerDay;
  return days < 0 ? static_cast<double>(days) - time : static_cast<double>(days) + time;
}

LocalDateTime FromDateTime(TDateTime t) {
  std::int64_t days = static_cast<std::int64_t>(std::trunc(t));
  std::int64_t ms = std::llround(TimeOfDay(t) * MsPerDay);
  if (ms >= MsPerDay) {  // rounding reached the next midnight: the next calendar day
    ms -= MsPerDay;
    days += 1;
  }
  LocalDateTime local;
  CivilFromDays(days + EpochDays, local.year, local.month, local.day);
  local.millisecond = static_cast<int>(ms % 1000);
  local.second = static_cast<int>(ms / 1000 % 60);
  local.minute = static_cast<int>(ms / 60'000 % 60);
  local.hour = static_cast<int>(ms / 3'600'000);
  return local;
}

int IsoDayOfWeek(TDateTime t) {
  // Day 0, 30 December 1899, was a Saturday. The date is trunc(t): -0.5 is noon of
  // 30 December 1899, not of the day before.
  const auto days = static_cast<std::int64_t>(std::trunc(t));
  return static_cast<int>(((days + 5) % 7 + 7) % 7) + 1;
}

std::string LongTimeText(TDateTime t) {
  const LocalDateTime local = FromDateTime(t);
  std::tm tm{};
  tm.tm_year = local.year - 1900;
  tm.tm_mon = local.month - 1;
  tm.tm_mday = local.day;
  tm.tm_hour = local.hour;
  tm.tm_min = local.minute;
  tm.tm_sec = local.second;
  tm.tm_isdst = -1;
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, TimeFormat().c_str(), &tm);
  return std::string(text, length);
}

void SetLongTimeFormat(const std::string& pattern) { TimeFormat() = pattern; }

TDateTime SystemClock::Now() const {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  // The tick reads the clock for every row of every tick, and the local-time
  // conversion is the dearest part of a read. Local time changes its offset only
  // at whole seconds, so one conversion per second of the system clock serves
  // every read within it.
  thread_local std::time_t cachedSeconds = -1;
  thread_local std::tm cachedTm{};
  if (seconds != cachedSeconds) {
    std::tm fresh{};
    localtime_r(&seconds, &fresh);
    cachedTm = fresh;
    cachedSeconds = seconds;
  }
  const std::tm& tm = cachedTm;
  return ToDateTime({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     static_cast<int>(ms < 0 ? ms + 1000 : ms)});
}

}  // namespace tilora::schedule
