/*
 * Sits between the port connection and a real platform, forwarding each register access and then
 * turning it into a text line for the sink. Ordinary accesses all go through Log, which splits the
 * address into base and offset, stamps it with the clock and hands the line on. The emergency path
 * can use neither clock nor sink, so it formats into a stack buffer and relies on the UTC offset
 * that the constructor and Log stored beforehand. AppendFile is a separate writer whose descriptor
 * can serve both paths.
 */
#include "line/LoggingPlatform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "line/AgentProtocol.h"
#include "line/PortCodes.h"
#include "text/SystemErrorText.h"

namespace tilora::lpt {
namespace {

// The base address whose eight registers hold `address`; the address itself
// outside the three ports (the connection never goes there).
std::uint16_t BaseOf(std::uint16_t address) {
  // Each base covers eight addresses, so 0x37A falls in 0x378..0x37F and gives 0x378, which Log
  // then prints as offset 2.
  for (const std::uint16_t base : {0x3BC, 0x378, 0x278})
    if (address >= base && address < base + 8) return base;
  return address;
}

// The local time's offset from UTC now, in seconds.
long UtcOffsetNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
  std::tm utc{};
  gmtime_s(&utc, &now);
  return static_cast<long>(std::difftime(std::mktime(&local), std::mktime(&utc)));
#else
  localtime_r(&now, &local);
  // tm_gmtoff counts seconds east of UTC with daylight saving included, e.g. 7200 at UTC+2, so
  // adding it to UTC seconds gives local time.
  return local.tm_gmtoff;
#endif
}

// The civil date and time of `seconds` since 1970-01-01 00:00 (already shifted
// to local time), by days-to-civil arithmetic only: safe in a signal handler.
LogStamp CivilStamp(long long seconds, int millisecond) {
  long long days = seconds / 86'400;
  long long rest = seconds % 86'400;
  // Division truncates toward zero, so a time before 1970 needs a borrow: -1 becomes day -1 with
  // 86399 seconds left, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86'400;
    --days;
  }
  // Days are recounted from 0000-03-01. With years starting in March the leap day comes last and
  // shifts no month. Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, hence 1
  // January; the +1 for January and February turns 1969 into 1970.
  const long long z = days + 719'468;
  const long long era = (z >= 0 ? z : z - 146'096) / 146'097;
  const long long doe = z - era * 146'097;
  const long long yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day, static_cast<int>(rest / 3'600), static_cast<int>(rest % 3'600 / 60),
          static_cast<int>(rest % 60), millisecond};
}

// "2026-12-14 08:00:00.004 write $378 0 0\n" into `out` without the C library's
// formatting (which may allocate); gives the length.
std::size_t FormatWriteLine(char* out, const LogStamp& s, std::uint16_t base) {
  std::size_t n = 0;
  // Fills the field from its last digit backwards, padding with zeros: 4 at width 3 gives "004". A
  // value wider than its field loses its leading digits.
  auto digits = [&](int value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) out[n + i] = static_cast<char>('0' + value % 10);
    n += width;
  };
  auto text = [&](const char* t) {
    while (*t) out[n++] = *t++;
  };
  digits(s.year, 4), text("-"), digits(s.month, 2), text("-"), digits(s.day, 2), text(" ");
  digits(s.hour, 2), text(":"), digits(s.minute, 2), text(":"), digits(s.second, 2), text(".");
  digits(s.millisecond, 3);
  text(base == 0x3BC ? " write $3BC 0 0\n" : base == 0x378 ? " write $378 0 0\n" : " write $278 0 0\n");
  return n;
}

}  // namespace

LogStamp LocalNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  // tm counts years from 1900 and months from 0. The remainder is negative for a time before 1970,
  // so 1000 is added to keep milliseconds in 0..999.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
          local.tm_min,         local.tm_sec,     static_cast<int>(ms < 0 ? ms + 1000 : ms)};
}

std::string PortLogLine(const LogStamp& s, bool write, std::uint16_t base, unsigned offset, std::uint8_t value) {
  char line[96];
  std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d.%03d %s $%03X %u %u", s.year, s.month, s.day,
                s.hour, s.minute, s.second, s.millisecond, write ? "write" : "read", static_cast<unsigned>(base),
                offset, static_cast<unsigned>(value));
  return line;
}

LoggingPlatform::LoggingPlatform(std::unique_ptr<Platform> inner, Sink sink, Clock clock, int emergencyFd)
    : inner_(std::move(inner)), sink_(std::move(sink)), clock_(std::move(clock)), emergencyFd_(emergencyFd) {
  // Taken up front so that an emergency before the first logged line already has an offset to work
  // with.
  utcOffsetSeconds_ = UtcOffsetNow();
}

void LoggingPlatform::Log(bool write, std::uint16_t address, std::uint8_t value) {
  const std::uint16_t base = BaseOf(address);
  sink_(PortLogLine(clock_(), write, base, address - base, value));
  // Refreshed with every logged line, so a daylight saving change is picked up here; the emergency
  // path must not do the time zone lookup itself.
  if (emergencyFd_ >= 0) utcOffsetSeconds_ = UtcOffsetNow();
}

unsigned LoggingPlatform::EmergencyLineOff() noexcept {
  // Lowering comes first, so nothing in the logging can delay it or keep it from happening.
  const unsigned lowered = inner_->EmergencyLineOff();
#ifndef _WIN32
  if (emergencyFd_ < 0) return lowered;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const LogStamp stamp = CivilStamp(now.tv_sec + utcOffsetSeconds_, static_cast<int>(now.tv_nsec / 1'000'000));
  // The order must match the EmergencyBit flags, as bit i selects bases[i]: a result of 5 writes
  // lines for 0x3BC and 0x278.
  const std::uint16_t bases[3] = {0x3BC, 0x378, 0x278};
  for (unsigned i = 0; i < 3; ++i) {
    if ((lowered & (1u << i)) == 0) continue;
    char line[64];
    const std::size_t length = FormatWriteLine(line, stamp, bases[i]);
    // The result is dropped on purpose, since nothing more can be done about a lost line at this
    // point.
    [[maybe_unused]] const auto written = ::write(emergencyFd_, line, length);
  }
#endif
  return lowered;
}

bool LoggingPlatform::DeviceIoControl(Handle device, std::uint32_t controlCode, std::uint8_t* inBuffer,
                                      std::uint32_t inLength, std::uint8_t* outBuffer, std::uint32_t outLength,
                                      std::uint32_t* bytesReturned) {
  // Only an in-place buffer of whole pairs can be decoded. For anything else `sent` stays empty
  // and the loop below logs nothing, while the call itself is still forwarded.
  const bool pairs = (controlCode == IoctlReadPorts || controlCode == IoctlWritePorts) && inBuffer != nullptr &&
                     inBuffer == outBuffer && inLength == outLength && inLength % 2 == 0;
  // The buffer doubles as output: keep the pairs as the caller sent them.
  std::vector<std::uint8_t> sent;
  if (pairs) sent.assign(inBuffer, inBuffer + inLength);
  const bool result =
      inner_->DeviceIoControl(device, controlCode, inBuffer, inLength, outBuffer, outLength, bytesReturned);
  const bool write = controlCode == IoctlWritePorts;
  // Register codes come from the saved copy, and so do written values; read values come from the
  // buffer the call filled. Code 0x21 becomes address 0x379, logged as $378 with offset 1.
  for (std::uint32_t i = 0; i < sent.size(); i += 2)
    Log(write, IoAddress(sent[i]), write ? sent[i + 1] : outBuffer[i + 1]);
  return result;
}

void LoggingPlatform::PortOut(std::uint16_t address, std::uint8_t value) {
  inner_->PortOut(address, value);
  Log(true, address, value);
}

std::uint8_t LoggingPlatform::PortIn(std::uint16_t address) {
  const std::uint8_t value = inner_->PortIn(address);
  Log(false, address, value);
  return value;
}

std::unique_ptr<AppendFile> AppendFile::Open(const std::string& path, std::string& error) {
  int flags = O_WRONLY | O_CREAT | O_APPEND;
#ifdef O_CLOEXEC
  flags |= O_CLOEXEC;
#endif
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    error = path + ": " + text::SystemErrorText(errno);
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<AppendFile>(new AppendFile(fd, path));
}

// The object owns the descriptor; a number obtained from Descriptor() must not be used after this.
AppendFile::~AppendFile() { ::close(fd_); }

void AppendFile::Append(std::string_view line) {
  // Line and newline are joined first so that a single write can carry both.
  std::string text(line);
  text += '\n';
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const auto written = ::write(fd_, data, left);
    if (written < 0 && errno == EINTR) continue;
    // Zero counts as a loss as well, otherwise the loop could spin forever. The flag is never
    // cleared, so later losses stay silent.
    if (written <= 0) {
      if (!lossReported_) {
        lossReported_ = true;
        const std::string cause = written < 0 ? text::SystemErrorText(errno) : "ничего не записано";
        std::fprintf(stderr, "журнал порта %s: строки теряются (%s); звонок работает дальше\n",
                     path_.c_str(), cause.c_str());
      }
      return;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace tilora::lpt
