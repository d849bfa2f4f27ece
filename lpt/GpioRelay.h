#pragma once

#include <memory>
#include <string>

#include "lpt/Relay.h"

namespace tilora::lpt {

// The GPIO calls of the relay: one output line found by its name across all
// chips. Values are the physical line levels (0 low, 1 high). Failures return
// an errno value (ENOENT when no chip has a line of that name) and `what` names
// the step; 0 on success.
class GpioCalls {
 public:
  virtual ~GpioCalls() = default;
  // Finds `line` and requests it as an output starting at `value`; `chip` gets
  // the chip's name.
  virtual int RequestOutput(const std::string& line, int value, std::string& chip, std::string& what) = 0;
  virtual int SetValue(int value, std::string& what) = 0;
  virtual void Release() = 0;
};

// The real calls through libgpiod (1.6).
class LibgpiodCalls final : public GpioCalls {
 public:
  LibgpiodCalls();
  ~LibgpiodCalls() override;
  int RequestOutput(const std::string& line, int value, std::string& chip, std::string& what) override;
  int SetValue(int value, std::string& what) override;
  void Release() override;

 private:
  struct Line;
  std::unique_ptr<Line> line_;
};

// A relay on a GPIO line. On is a high line, or a low one for an active-low
// board; the line is requested at its off level, so opening never switches it on.
class GpioRelay final : public Relay {
 public:
  GpioRelay(std::string line, bool activeLow, std::unique_ptr<GpioCalls> calls);
  ~GpioRelay() override;

  bool Open(RelayFailure& failure) override;
  bool Switch(bool on, RelayFailure& failure) override;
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

}  // namespace tilora::lpt
