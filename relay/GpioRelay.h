#pragma once

#include <string>

#include "relay/Relay.h"

struct gpiod_line;

namespace tilora::relay {

// The GPIO calls of the relay: one output line found by its name across all
// chips. Values are the physical line levels (0 low, 1 high). Each returns 0 or
// an errno value (ENOENT when no chip has a line of that name).
class GpioCalls {
 public:
  virtual ~GpioCalls() = default;
  // Finds `line` and requests it as an output starting at `value`; `chip` gets
  // the chip's name.
  virtual int RequestOutput(const std::string& line, int value, std::string& chip) = 0;
  // Async-signal-safe: one system call on the requested line.
  virtual int SetValue(int value) noexcept = 0;
  virtual void Release() = 0;
};

// The real calls through libgpiod (1.6, its C interface).
class LibgpiodCalls final : public GpioCalls {
 public:
  ~LibgpiodCalls() override;
  int RequestOutput(const std::string& line, int value, std::string& chip) override;
  int SetValue(int value) noexcept override;
  void Release() override;

 private:
  gpiod_line* line_ = nullptr;
};

// A relay on a GPIO line. On is a high line, or a low one for an active-low
// board; the line is requested at its off level, so opening never switches it on.
class GpioRelay final : public Relay {
 public:
  GpioRelay(std::string line, bool activeLow, std::unique_ptr<GpioCalls> calls);
  ~GpioRelay() override;

  bool Open(RelayFailure& failure) override;
  bool Switch(bool on, RelayFailure& failure) override;
  bool EmergencyOff() noexcept override;
  void Close() override;
  std::string Describe() const override;

 private:
  int Level(bool on) const { return on != activeLow_ ? 1 : 0; }

  std::string line_;
  bool activeLow_;
  std::unique_ptr<GpioCalls> calls_;
  std::string chip_;
  bool open_ = false;
};

}  // namespace tilora::relay
