#pragma once

namespace tilora::bell {

// A timer as the bell logic sees it: an enabled state and nothing else. Enabling an
// enabled timer, or disabling a disabled one, does nothing; in particular it never
// restarts a running countdown. Whoever owns the timer delivers its events.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
};

}  // namespace tilora::bell
