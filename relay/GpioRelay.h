#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "relay/Relay.h"

struct gpiod_line;

namespace tilora::relay {

// What a GPIO chip tells about itself; nothing is requested to learn it.
struct GpioLineInfo {
  std::string name;      // empty: the line has none
  bool used = false;     // requested by a program or claimed by the kernel
  std::string consumer;  // who uses it, where the kernel tells
};
struct GpioChipInfo {
  std::string label;
  unsigned count = 0;               // lines on the chip
  std::vector<GpioLineInfo> lines;  // by offset, when asked for
};

// The GPIO calls of the relay. Chips are given by path ("/dev/gpiochipN").
// Values are the physical line levels (0 low, 1 high). Each returns 0 or an
// errno value: ENOENT no such chip or line name, ENOTTY or ENODEV not a
// gpiochip (or, for the requested line, its chip gone), EINVAL an offset past
// the chip's end.
class GpioCalls {
 public:
  virtual ~GpioCalls() = default;
  // The chips on this machine, by ascending N.
  virtual std::vector<std::string> Chips() = 0;
  // Label and line count of the chip at `path`, and with `withLines` each line.
  virtual int ReadChip(const std::string& path, bool withLines, GpioChipInfo& chip) = 0;
  // The first line called `name`, across all chips.
  virtual int FindLine(const std::string& name, std::string& path, unsigned& offset) = 0;
  // Requests the line as an output starting at `value`, releasing any earlier one.
  virtual int RequestOutput(const std::string& path, unsigned offset, int value) = 0;
  // Async-signal-safe: one system call on the requested line.
  virtual int SetValue(int value) noexcept = 0;
  // Whether the requested line still stands, setting nothing: ENODEV when its
  // chip has gone (the node it was requested through is missing or is another
  // chip's now), else the errno of reading the line's level through the
  // request, 0 when that read went through.
  virtual int CheckLine() = 0;
  virtual void Release() = 0;
};

// The real calls through libgpiod (1.6, its C interface).
class LibgpiodCalls final : public GpioCalls {
 public:
  ~LibgpiodCalls() override;
  std::vector<std::string> Chips() override;
  int ReadChip(const std::string& path, bool withLines, GpioChipInfo& chip) override;
  int FindLine(const std::string& name, std::string& path, unsigned& offset) override;
  int RequestOutput(const std::string& path, unsigned offset, int value) override;
  int SetValue(int value) noexcept override;
  int CheckLine() override;
  void Release() override;

 private:
  gpiod_line* line_ = nullptr;
  // The chip's node and its device number when the line was requested: an
  // adapter that went away and came back is another device.
  std::string node_;
  dev_t device_ = 0;
};

// A relay on a GPIO line: by name across all chips (`offset` -1), or by offset on
// `chip`, which is a path, "gpiochipN" or a chip's label. On is a high line, or
// a low one for an active-low board; the line is requested at its off level,
// so opening never switches it on.
class GpioRelay final : public Relay {
 public:
  GpioRelay(std::string chipOrName, int offset, bool activeLow, std::unique_ptr<GpioCalls> calls);
  ~GpioRelay() override;

  bool Open(RelayFailure& failure) override;
  // The chip still there and the line's request standing (a USB adapter that
  // was reset or pulled out has neither), learnt by reading, never by a write.
  bool Check(RelayFailure& failure) override;
  bool Switch(bool on, RelayFailure& failure) override;
  bool EmergencyOff() noexcept override;
  void Close() override;
  std::string Describe() const override;

 private:
  int Level(bool on) const { return on != activeLow_ ? 1 : 0; }
  // The chip's path for a line given by offset; false with `failure` when the
  // chip is missing, ambiguous or too short for the offset.
  bool LocateChip(std::string& path, RelayFailure& failure);
  // As written after "gpio:", e.g. "GPIO17" or "mcp2221_gpio:0".
  std::string Line() const;

  std::string chipOrName_;
  int offset_;
  bool activeLow_;
  std::unique_ptr<GpioCalls> calls_;
  std::string chipPath_;  // "/dev/gpiochipN" of the open line
  std::string chip_;      // "gpiochipN" of it
  bool open_ = false;
};

// "gpiochipN" of "/dev/gpiochipN".
std::string GpioChipName(const std::string& path);

}  // namespace tilora::relay
