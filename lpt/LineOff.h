#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "line/Platform.h"
#include "line/PortCodes.h"

namespace tilora::lpt {

// What lowering one port's data lines came to.
struct LineOffResult {
  enum class Outcome {
    Lowered,      // 0 written
    WriteFailed,  // the write of 0 failed; `code` is the last-error code
    Refused,      // a port there that this run could not take (170: another program holds it)
    Absent,       // the named port is not there
  };
  PortCode port{};
  Outcome outcome = Outcome::Lowered;
  std::uint32_t code = 0;
  bool operator==(const LineOffResult&) const = default;
};

struct LineOffReport {
  bool ready = true;  // false: no connection; `code` says why (the start-up error's code)
  std::uint32_t code = 0;
  bool throughDriver = false;  // the way the connection took, for --verbose
  bool isNT = false;
  std::vector<LineOffResult> ports;  // in 3BC, 378, 278 order; empty when no port was found
};

// How long a port that another program holds is waited for: a second run of
// the lowering beside this one (udev lowers two ports at once) holds the ports
// for a few milliseconds only, a bell program for as long as it runs. Each
// refused attempt costs a line in the kernel's log.
struct LineOffRetry {
  int attempts = 5;
  std::function<void()> pause;  // between attempts; empty: 200 ms
};

// Lowers the data lines of the port `only`, or of every port there is: writes 0
// to their data registers and nothing else to any register, so that it is safe
// at any moment (a presence probe's test patterns would ring a bell for a
// moment). The ports are found without writing: what the platform knows of
// them (the ports the kernel lists), and where it cannot tell, the control and
// status registers read (a named port is then written without looking). A port
// is never taken from another program: one that is held is tried again, up to
// `retry.attempts` times in all, then reported as refused with code 170.
LineOffReport LowerDataLines(Platform& platform, std::optional<PortCode> only, const LineOffRetry& retry = {});

}  // namespace tilora::lpt
