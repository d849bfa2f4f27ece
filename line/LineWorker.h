#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "line/Line.h"
#include "lpt/LptPortConnection.h"
#include "line/Platform.h"

namespace tilora::line {

// The one owner of the bell line once the program has started up: a thread of
// its own that makes every call to the port connection and its platform (each
// write, the once-a-second Poll that looks for a relay board gone away, and
// the LineEvents they raise), so that a window busy for seconds neither holds a
// bell on nor delays a write. The window's thread asks (Line) and hears back
// through DeliverReports, which `wake` has it run; requests are carried out in
// order, and their reports come back in that order, the platform's LineEvents
// among them where they happened.
//
// A pulse's planned end is kept on the steady clock: at its moment the thread
// lowers every port written high, whatever the window does. A raise planned
// ahead (Arm) waits for its moment of the wall clock. The thread asks for a
// real-time priority where the process may have one, so that both come on
// time on a busy machine.
class LineWorker final : public Line {
 public:
  // The real-time priority asked for: above every ordinary thread, below the
  // kernel's own and a sound server's.
  static constexpr int Priority = 10;

  // `port` and its `platform` must outlive the worker; the start-up's probes
  // and opening are done. `wake` is called on the worker's thread whenever
  // reports wait: it must make the window's thread call DeliverReports soon (a
  // queued call through its event loop). `pollEvery`: the period of Poll.
  // `wallMicros`: the wall clock, in microseconds since the epoch.
  LineWorker(lpt::TLptPortConnection& port, lpt::Platform& platform, std::function<void()> wake,
             LineClock::duration pollEvery = std::chrono::seconds(1),
             std::function<std::int64_t()> wallMicros = SystemWallMicros);
  // Ends the thread; what it was asked and has not done, and the answers not
  // delivered, are dropped, for whoever would hear them may be gone. The
  // program's end calls Stop first.
  ~LineWorker() override;

  LineWorker(const LineWorker&) = delete;
  LineWorker& operator=(const LineWorker&) = delete;

  // Where the platform's LineEvents go, on the window's thread; before Start.
  void SetLineEvents(lpt::LineEvents* events) { events_ = events; }
  // From now on only the worker's thread calls the port and the platform.
  // Returns once the thread runs.
  void Start();
  // After Start: whether the thread got its real-time priority, and its id
  // (for asking the desktop's real-time service instead).
  bool Realtime() const { return realtime_; }
  long ThreadId() const { return threadId_; }

  void Write(lpt::PortCode port, std::uint8_t value, Wrote done) override;
  void Then(std::function<void()> next) override;
  void PlanEnd(LineClock::duration after, Lowered done) override;
  // Stop.
  void Finish() override { Stop(); }
  bool Arm(lpt::PortCode port, std::chrono::microseconds in, LineClock::duration pulse, Lowered done) override;
  bool ArmMade() const override { return armMade_; }
  void Disarm() override;

  // Runs the reports that wait, in order; on the window's thread.
  void DeliverReports();
  // Carries out every request made so far (a planned end still to come is
  // carried out at once: the line is not left high), joins the thread and
  // delivers the reports. From then on each request is carried out on the
  // asking thread before it returns, as by a DirectLine.
  void Stop();

 private:
  // Forwards the platform's news, from inside a write or Poll, as reports.
  class Events final : public lpt::LineEvents {
   public:
    explicit Events(LineWorker& worker) : worker_(worker) {}
    void LineLost(const std::string& reason) override;
    void LineBack(const std::string& device, double awaySeconds, bool on) override;

   private:
    LineWorker& worker_;
  };
  struct Plan {
    LineClock::time_point at;
    Lowered done;
  };
  struct Armed {
    lpt::PortCode port;
    std::int64_t wallMicros;
    LineClock::duration pulse;
    Lowered done;
    std::optional<LineWrite> made;  // the raise, once made
  };

  void Run();
  // On the thread that owns the line: the worker's, or the caller's once stopped.
  LineWrite DoWrite(lpt::PortCode port, std::uint8_t value);
  void LowerAtPlan();
  // When the raise planned ahead is due by the steady clock, if one waits.
  std::optional<LineClock::time_point> ArmDue() const;
  // Makes the raise planned ahead, or drops it once its second has passed.
  void MakeArmed();
  // Queues a request, or carries it out at once when the thread has stopped.
  void Ask(std::function<void()> request);
  // Queues a report for the window's thread, or runs it at once when the
  // thread has stopped.
  void Report(std::function<void()> report);

  lpt::TLptPortConnection& port_;
  lpt::Platform& platform_;
  std::function<void()> wake_;
  const LineClock::duration pollEvery_;
  const std::function<std::int64_t()> wallMicros_;
  lpt::LineEvents* events_ = nullptr;
  Events relay_{*this};

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> requests_;  // guarded by mutex_
  std::vector<std::function<void()>> reports_;  // guarded by mutex_
  bool stopping_ = false;                       // guarded by mutex_
  bool stopped_ = false;                        // guarded by mutex_
  std::thread thread_;
  bool delivering_ = false;  // on the window's thread
  bool realtime_ = false;    // set before Start returns
  long threadId_ = 0;        // set before Start returns
  std::atomic<bool> armMade_{false};

  // The line's own state, touched only by whoever owns the line.
  std::optional<Plan> plan_;
  std::optional<Armed> armed_;
  LineClock::time_point lastRaiseAt_{};
  // The ports written high and not since lowered, one bit per base address.
  std::uint8_t raised_ = 0;
};

}  // namespace tilora::line
