#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "line/Platform.h"
#include "line/PortCodes.h"
#include "relay/RelaySpec.h"

namespace tilora::backend {

using lpt::Platform;
using lpt::PortCode;
using relay::RelaySpec;

// The command-line choices of the port backend, shared by the window program
// and tilora-lpt. Without them the hardware backend runs, unlogged.
//
//   --simulate[=LIST]   the built-in simulated device instead of the hardware.
//                       LIST: comma-separated ports from 3BC, 378, 278, or "none";
//                       default 378. Case does not matter (3bc = 3BC, NONE = none);
//                       a port named twice counts once. No blanks, no empty items,
//                       "none" stands alone.
//   --port-log FILE     append one line per register access to FILE
//   --port-log=FILE     (same)
//   --relay KIND[:DEVICE][:CHANNEL]
//   --relay=KIND[:DEVICE][:CHANNEL]
//                       a relay board instead of the parallel ports, answering
//                       as the one port $378 (the kinds and the devices of
//                       each system: see RelaySpec.h); not together with
//                       --simulate
//
// A later --simulate, --port-log or --relay replaces an earlier one.
struct BackendOptions {
  bool simulate = false;
  std::vector<PortCode> simulatedPorts;  // the ports that answer under simulate, in 3BC, 378, 278 order
  std::string portLogPath;               // empty: no log
  std::optional<RelaySpec> relay;        // the relay board, when one is chosen
};

struct ParsedBackendOptions {
  BackendOptions options;
  // Every argument that is not a backend option, in its order, untouched: the
  // caller decides whether it is its own (a verb, another option) or an error.
  std::vector<std::string> others;
  // Empty when the backend options are good; otherwise one line (no newline) that
  // names the bad option or value, e.g. "--simulate: неизвестный порт «379» ...".
  std::string error;
};

// Parses `arguments` (without the program name). Stops at the first bad backend
// option; nothing is opened or touched.
ParsedBackendOptions ParseBackendOptions(const std::vector<std::string>& arguments);

// The error MakePlatform throws when the port log cannot be opened; what() names
// the option, the path and the cause. The caller reports it as a usage error
// (exit status 2) before any port is touched.
class BackendError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Builds the one platform of the run: the simulated device, a relay board or the
// hardware backend (ppdev on Linux, Win32 on Windows), wrapped in the port logger when a
// log is asked for. The log file is opened for append here; an unopenable path
// throws BackendError, with no port touched. The hardware backend only looks for
// ports when the connection opens its device.
std::unique_ptr<Platform> MakePlatform(const BackendOptions& options);

// Writes one line to `out` for every port that something other than a port at
// its own address serves, e.g. "$378: /dev/parport0 (0xd010)" (--verbose).
// Nothing for plain ports. Meant for after the connection has opened its device.
void TellPortOrigins(Platform& platform, std::FILE* out);

}  // namespace tilora::backend
