/*
 * Writes 0 to the data register of one named port or of the three known ones, in repeated passes
 * over a shrinking list. A pass opens a connection, asks the platform how each pending port
 * stands, and then lowers it, reports it or keeps it for the next pass. Only busy ports are
 * carried over, so a port with a result is not written again.
 */
#include "lpt/LineOff.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "lpt/LptPortConnection.h"

namespace tilora::lpt {
namespace {

constexpr PortCode AllPorts[] = {PortCode3BC, PortCode378, PortCode278};

// A port's position in AllPorts, used as the sort key for the report.
int Rank(PortCode port) {
  return static_cast<int>(std::find(std::begin(AllPorts), std::end(AllPorts), port) - std::begin(AllPorts));
}

}  // namespace

LineOffReport LowerDataLines(Platform& platform, std::optional<PortCode> only, const LineOffRetry& retry) {
  using Outcome = LineOffResult::Outcome;
  using Kind = PortStanding::Kind;
  const auto pause = [&] {
    if (retry.pause)
      retry.pause();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
  };
  std::vector<PortCode> pending = only ? std::vector<PortCode>{*only}
                                       : std::vector<PortCode>(std::begin(AllPorts), std::end(AllPorts));
  LineOffReport report;
  for (int attempt = 1; !pending.empty(); ++attempt) {
    // With 5 attempts, passes 1 to 4 may wait and pass 5 reports what is still busy. A limit of 0
    // or less still gives one pass.
    const bool last = attempt >= retry.attempts;
    std::vector<PortCode> busy;
    {
      TLptPortConnection connection(platform, StartProbe::None);
      report.throughDriver = connection.DeviceHandle() != InvalidHandle;
      report.isNT = connection.IsNT();
      if (!connection.IsReady()) {
        const std::uint32_t code = platform.GetLastError();
        if (code == ErrorBusy && !last) {
          pause();
          // Skips the update of pending, so the next pass tries the same ports again.
          continue;
        }
        report.ready = false;
        report.code = code;
        return report;
      }
      for (const PortCode port : pending) {
        PortStanding standing = platform.StandingOf(BaseAddress(static_cast<std::uint8_t>(port)));
        // A named port short-circuits the reading and counts as held. After this line the kind is
        // no longer Unknown.
        if (standing.kind == Kind::Unknown)
          standing.kind = only || connection.AnswerByReading(port) != ProbeAnswer::Absent ? Kind::Held : Kind::Absent;
        switch (standing.kind) {
          case Kind::Held:
            if (connection.WritePort(port, RegData, LineLow))
              report.ports.push_back({port, Outcome::Lowered});
            else
              report.ports.push_back({port, Outcome::WriteFailed, platform.GetLastError()});
            break;
          case Kind::Refused:
            if (standing.code == ErrorBusy && !last)
              busy.push_back(port);
            else
              report.ports.push_back({port, Outcome::Refused, standing.code});
            break;
          case Kind::Absent:
          case Kind::Unknown:
            if (only) report.ports.push_back({port, Outcome::Absent});
            break;
        }
      }
    }  // the ports are released before the pause
    if (!busy.empty()) pause();
    pending = std::move(busy);
  }
  // A port that was busy at first is appended after ports lowered earlier, so the order has to be
  // restored.
  std::stable_sort(report.ports.begin(), report.ports.end(),
                   [](const LineOffResult& a, const LineOffResult& b) { return Rank(a.port) < Rank(b.port); });
  return report;
}

}  // namespace tilora::lpt
