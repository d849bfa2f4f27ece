/*
 * Drives a relay through one GPIO line held with libgpiod. GpioRelay::Open turns the configured
 * chip and offset, or a line name, into a device path and offset, then has its GpioCalls object
 * request that line at the off level. Switch, Check and EmergencyOff work on the line held there
 * until Close releases it. LibgpiodCalls wraps the library and reports results as errno values
 * with 0 for success, while GpioRelay turns those codes into messages for the operator.
 */
#include "relay/GpioRelay.h"

#include <gpiod.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "relay/RelayBoards.h"
#include "text/SystemErrorText.h"

namespace tilora::relay {
namespace {

// An empty string does not count as a number, so a bare "gpiochip" is looked up as a label in
// LocateChip.
bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// libgpiod opens only the device node itself, not a link to it (a udev name).
std::string Resolve(const std::string& path) {
  // Given an error code to fill, canonical does not throw for a missing path; the path then goes
  // back unchanged, so that the open which follows reports the error.
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(path, error);
  return error ? path : real.string();
}

// Keeps a failed call from being returned as 0, which means success; callers clear errno
// beforehand so that an older code is not picked up.
int ErrnoOr(int fallback) { return errno != 0 ? errno : fallback; }

}  // namespace

std::string GpioChipName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

LibgpiodCalls::~LibgpiodCalls() { Release(); }

std::vector<std::string> LibgpiodCalls::Chips() {
  std::vector<std::string> paths;
  for (const std::string& name : NumberedEntries("/dev", "gpiochip")) paths.push_back("/dev/" + name);
  return paths;
}

int LibgpiodCalls::ReadChip(const std::string& path, bool withLines, GpioChipInfo& info) {
  errno = 0;
  gpiod_chip* chip = ::gpiod_chip_open(Resolve(path).c_str());
  if (chip == nullptr) return ErrnoOr(ENODEV);
  info = {};
  info.label = ::gpiod_chip_label(chip);
  info.count = ::gpiod_chip_num_lines(chip);
  int error = 0;
  for (unsigned offset = 0; withLines && offset < info.count; ++offset) {
    // Reads the line's state from the kernel; requests nothing.
    gpiod_line* line = ::gpiod_chip_get_line(chip, offset);
    if (line == nullptr) {
      error = ErrnoOr(EIO);
      break;
    }
    const char* name = ::gpiod_line_name(line);
    const char* consumer = ::gpiod_line_consumer(line);
    // The name and consumer strings belong to the chip object, so they are copied before it is
    // closed; a null one becomes an empty string.
    info.lines.push_back({name != nullptr ? name : "", ::gpiod_line_is_used(line), consumer != nullptr ? consumer : ""});
  }
  ::gpiod_chip_close(chip);
  return error;
}

int LibgpiodCalls::FindLine(const std::string& name, std::string& path, unsigned& offset) {
  errno = 0;
  gpiod_line* line = ::gpiod_line_find(name.c_str());
  if (line == nullptr) return ErrnoOr(ENOENT);
  // gpiod_line_find leaves the chip open, so the path and offset are copied out before the chip is
  // closed through its line.
  path = std::string("/dev/") + ::gpiod_chip_name(::gpiod_line_get_chip(line));
  offset = ::gpiod_line_offset(line);
  ::gpiod_line_close_chip(line);
  return 0;
}

int LibgpiodCalls::RequestOutput(const std::string& path, unsigned offset, int value) {
  // An earlier request goes first: the kernel would refuse a line this object still holds with
  // EBUSY.
  Release();
  errno = 0;
  gpiod_chip* chip = ::gpiod_chip_open(Resolve(path).c_str());
  if (chip == nullptr) return ErrnoOr(ENODEV);
  gpiod_line* line = ::gpiod_chip_get_line(chip, offset);
  if (line == nullptr || ::gpiod_line_request_output(line, "tilora", value) != 0) {
    const int error = ErrnoOr(EIO);
    ::gpiod_chip_close(chip);
    return error;
  }
  // Stored before the stat, so that Release can undo the request if that fails.
  line_ = line;
  // The node's device number, to tell this chip's node from another chip's
  // later (the line's own read covers a chip gone in between).
  node_ = Resolve(path);
  struct stat node {};
  if (::stat(node_.c_str(), &node) != 0) {
    const int error = ErrnoOr(ENODEV);
    Release();
    return error;
  }
  device_ = node.st_rdev;
  return 0;
}

int LibgpiodCalls::SetValue(int value) noexcept {
  if (line_ == nullptr) return EBADF;
  return ::gpiod_line_set_value(line_, value) == 0 ? 0 : errno;
}

int LibgpiodCalls::CheckLine() {
  if (line_ == nullptr) return EBADF;
  // A chip that goes away loses its node at once, though the kernel keeps the
  // chip itself while its line is held; the device number tells the node from
  // another chip's. The read then reaches the device (a USB adapter answers a
  // GPIO read), and the kernel refuses it once the chip has gone.
  struct stat node {};
  if (::stat(node_.c_str(), &node) != 0 || node.st_rdev != device_) return ENODEV;
  errno = 0;
  // Both levels, 0 and 1, mean the line can be read; only a negative result is a failure.
  return ::gpiod_line_get_value(line_) >= 0 ? 0 : ErrnoOr(EIO);
}

// With no line held this does nothing, so it may be called repeatedly; clearing line_ also makes
// SetValue and CheckLine answer EBADF from then on.
void LibgpiodCalls::Release() {
  if (line_ == nullptr) return;
  ::gpiod_line_release(line_);
  ::gpiod_line_close_chip(line_);
  line_ = nullptr;
}

GpioRelay::GpioRelay(std::string chipOrName, int offset, bool activeLow, std::unique_ptr<GpioCalls> calls)
    : chipOrName_(std::move(chipOrName)), offset_(offset), activeLow_(activeLow), calls_(std::move(calls)) {}

GpioRelay::~GpioRelay() { Close(); }

std::string GpioRelay::Line() const {
  return offset_ < 0 ? chipOrName_ : chipOrName_ + ":" + std::to_string(offset_);
}

// Open calls this only with offset_ at 0 or above, which the unsigned comparison at the end relies
// on.
bool GpioRelay::LocateChip(std::string& path, RelayFailure& failure) {
  const std::string& chip = chipOrName_;
  GpioChipInfo info;
  // "gpiochip0" becomes "/dev/gpiochip0", while "gpiochipX" has no number after the prefix and is
  // taken for a label.
  if (chip.starts_with("/") || (chip.starts_with("gpiochip") && AllDigits(chip.substr(8)))) {
    path = chip.starts_with("/") ? chip : "/dev/" + chip;
    if (const int error = calls_->ReadChip(path, false, info); error != 0) {
      failure = {error, error == ENOENT                      ? "нет " + path
                        : error == ENOTTY || error == ENODEV ? path + " - не gpiochip"
                                                             : path + ": " + text::SystemErrorText(error)};
      return false;
    }
  } else {
    // A label: the one chip that carries it, so that a second adapter of the
    // same kind never takes the bell by chance.
    std::vector<std::string> found;
    // The first chip that could not be read is remembered but does not stop the search; it is
    // reported only when no label matched, since the wanted chip may be that one.
    RelayFailure unreadable;
    for (const std::string& candidate : calls_->Chips()) {
      GpioChipInfo each;
      if (const int error = calls_->ReadChip(candidate, false, each); error != 0) {
        if (unreadable.error == 0) unreadable = {error, candidate + ": " + text::SystemErrorText(error)};
        continue;
      }
      if (each.label != chip) continue;
      if (found.empty()) info = each;
      found.push_back(GpioChipName(candidate));
      // With several matches path and info would describe different chips, but that case is
      // refused below.
      path = candidate;
    }
    if (found.empty()) {
      failure = unreadable.error != 0
                    ? RelayFailure{unreadable.error, "нет gpiochip с меткой «" + chip + "» среди открытых (" +
                                                         unreadable.text + ")"}
                    : RelayFailure{ENOENT, "нет gpiochip с меткой «" + chip + "»"};
      return false;
    }
    if (found.size() > 1) {
      std::string names;
      for (const std::string& name : found) names += (names.empty() ? "" : ", ") + name;
      failure = {ENOTUNIQ, "метка «" + chip + "» у нескольких gpiochip (" + names + "): нужно указать gpiochipN"};
      return false;
    }
  }
  // A chip with 4 lines takes offsets 0 to 3, so offset 4 is refused; a count of 0 has its own
  // text because count - 1 would wrap around.
  if (static_cast<unsigned>(offset_) >= info.count) {
    failure = {ENODEV, GpioChipName(path) + " «" + info.label + "»: " +
                           (info.count == 0 ? std::string("линий нет")
                                            : "линии от 0 до " + std::to_string(info.count - 1)) +
                           ", линии " + std::to_string(offset_) + " нет"};
    return false;
  }
  return true;
}

bool GpioRelay::Open(RelayFailure& failure) {
  std::string path;
  unsigned offset = 0;
  if (offset_ >= 0) {
    if (!LocateChip(path, failure)) return false;
    offset = static_cast<unsigned>(offset_);
  } else if (const int error = calls_->FindLine(chipOrName_, path, offset); error != 0) {
    failure = {error, error != ENOENT ? chipOrName_ + ": поиск линии: " + text::SystemErrorText(error)
                                      : "ни на одном gpiochip нет линии «" + chipOrName_ + "»"};
    // A bare number such as "17" was searched for as a line name, so the message adds how to give
    // it as an offset.
    if (error == ENOENT && AllDigits(chipOrName_))
      failure.text += " (линию по номеру задают вместе с gpiochip: gpio:gpiochip0:" + chipOrName_ + ")";
    return false;
  }
  // Level(false) is 0 normally and 1 on an active-low board, so the request itself puts the line
  // at off.
  if (const int error = calls_->RequestOutput(path, offset, Level(false)); error != 0) {
    const std::string why = error == EBUSY
                                ? "её держит другая программа или ядро (" + std::string(std::strerror(error)) + ")"
                                : text::SystemErrorText(error);
    failure = {error, GpioChipName(path) + " линия " + std::to_string(offset) + ": запрос линии: " + why};
    return false;
  }
  chipPath_ = path;
  chip_ = GpioChipName(path);
  open_ = true;
  return true;
}

bool GpioRelay::Check(RelayFailure& failure) {
  const int error = calls_->CheckLine();
  if (error == 0) return true;
  failure = {error, error == ENODEV ? chipPath_ + ": устройство отключено"
                                    : Line() + ": чтение линии: " + text::SystemErrorText(error)};
  return false;
}

// Without a held line LibgpiodCalls::SetValue returns EBADF, which comes out here as an ordinary
// failure.
bool GpioRelay::Switch(bool on, RelayFailure& failure) {
  if (const int error = calls_->SetValue(Level(on)); error != 0) {
    failure = {error, Line() + ": запись значения: " + text::SystemErrorText(error)};
    return false;
  }
  return true;
}

// Builds no failure text, since allocating memory is not allowed in a signal handler; the result
// is false when nothing is open or the write is refused.
bool GpioRelay::EmergencyOff() noexcept { return open_ && calls_->SetValue(Level(false)) == 0; }

// chipPath_ and chip_ stay set, so Describe still names the last chip after closing.
void GpioRelay::Close() {
  if (!open_) return;
  calls_->Release();
  open_ = false;
}

std::string GpioRelay::Describe() const {
  // The chip is added only where it says something new: "GPIO17" on gpiochip0 gives "GPIO17
  // (gpiochip0)", while "gpiochip0" with offset 3 stays "gpiochip0:3".
  return "реле gpio " + Line() + (chip_.empty() || chip_ == chipOrName_ ? std::string() : " (" + chip_ + ")") +
         (activeLow_ ? ", активный низкий" : "");
}

}  // namespace tilora::relay
