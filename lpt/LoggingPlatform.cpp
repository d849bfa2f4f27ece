/*
 * Forwards port operations to an inner Platform and turns them into text lines for a sink, with a
 * local clock stamp and an append-only file to go with it. Direct port calls and batches of
 * code/value pairs in DeviceIoControl meet in Log, which splits the address and takes the time.
 * The inner call comes first, so a line follows the access it reports.
 */
#include "lpt/LoggingPlatform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "lpt/LptPortConnection.h"
#include "lpt/PortCodes.h"

namespace tilora::lpt {
namespace {

// The base address whose eight registers hold `address`; the address itself
// outside the three ports (the connection never goes there).
std::uint16_t BaseOf(std::uint16_t address) {
  // For example, 0x37A lies in 0x378 to 0x37F and gives 0x378, so Log reports offset 2; an
  // unmatched address gets offset 0.
  for (const std::uint16_t base : {0x3BC, 0x378, 0x278})
    if (address >= base && address < base + 8) return base;
  return address;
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
  // The remainder is negative for a clock before the epoch; adding 1000 brings it back into range,
  // so -1 becomes 999.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
          local.tm_min,         local.tm_sec,     static_cast<int>(ms < 0 ? ms + 1000 : ms)};
}

std::string PortLogLine(const LogStamp& s, bool write, std::uint16_t base, unsigned offset, std::uint8_t value) {
  char line[96];
  // Writing 0x0C to 0x37A ends in "write $378 2 12": the base is hexadecimal, offset and value are
  // decimal.
  std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d.%03d %s $%03X %u %u", s.year, s.month, s.day,
                s.hour, s.minute, s.second, s.millisecond, write ? "write" : "read", static_cast<unsigned>(base),
                offset, static_cast<unsigned>(value));
  return line;
}

LoggingPlatform::LoggingPlatform(std::unique_ptr<Platform> inner, Sink sink, Clock clock)
    : inner_(std::move(inner)), sink_(std::move(sink)), clock_(std::move(clock)) {}

void LoggingPlatform::Log(bool write, std::uint16_t address, std::uint8_t value) {
  const std::uint16_t base = BaseOf(address);
  sink_(PortLogLine(clock_(), write, base, address - base, value));
}

bool LoggingPlatform::DeviceIoControl(Handle device, std::uint32_t controlCode, std::uint8_t* inBuffer,
                                      std::uint32_t inLength, std::uint8_t* outBuffer, std::uint32_t outLength,
                                      std::uint32_t* bytesReturned) {
  // Other requests leave `sent` empty and pass through without a line. The even length guarantees
  // that sent[i + 1] exists.
  const bool pairs = (controlCode == IoctlReadPorts || controlCode == IoctlWritePorts) && inBuffer != nullptr &&
                     inBuffer == outBuffer && inLength == outLength && inLength % 2 == 0;
  // The buffer doubles as output: keep the pairs as the caller sent them.
  std::vector<std::uint8_t> sent;
  if (pairs) sent.assign(inBuffer, inBuffer + inLength);
  const bool result =
      inner_->DeviceIoControl(device, controlCode, inBuffer, inLength, outBuffer, outLength, bytesReturned);
  const bool write = controlCode == IoctlWritePorts;
  // A read's value exists only after the call, so it is taken from outBuffer; pairs are logged
  // even when the call returned false.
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
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<AppendFile>(new AppendFile(fd));
}

AppendFile::~AppendFile() { ::close(fd_); }

void AppendFile::Append(std::string_view line) {
  std::string text(line);
  text += '\n';
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // A short write goes on from where it stopped and an interrupted one is repeated; any other
    // failure drops the rest without a report.
    const auto written = ::write(fd_, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace tilora::lpt
