#include "line/LineWorker.h"

#include <array>
#include <future>
#include <utility>

#include "line/Realtime.h"

namespace tilora::line {
namespace {

// The three ports by base address, in the bit order of raised_.
constexpr std::array<lpt::PortCode, 3> Ports{lpt::PortCode3BC, lpt::PortCode378, lpt::PortCode278};

// A raise planned ahead is made only within its second.
constexpr std::int64_t ArmWindowMicros = 1'000'000;

std::uint8_t PortBit(lpt::PortCode port) {
  switch (lpt::BaseAddress(static_cast<std::uint8_t>(port))) {
    case 0x3BC: return 1;
    case 0x378: return 2;
    default: return 4;
  }
}

}  // namespace

void LineWorker::Events::LineLost(const std::string& reason) {
  lpt::LineEvents* to = worker_.events_;
  if (to) worker_.Report([to, reason] { to->LineLost(reason); });
}

void LineWorker::Events::LineBack(const std::string& device, double awaySeconds, bool on) {
  lpt::LineEvents* to = worker_.events_;
  if (to) worker_.Report([to, device, awaySeconds, on] { to->LineBack(device, awaySeconds, on); });
}

LineWorker::LineWorker(lpt::TLptPortConnection& port, lpt::Platform& platform, std::function<void()> wake,
                       LineClock::duration pollEvery, std::function<std::int64_t()> wallMicros)
    : port_(port),
      platform_(platform),
      wake_(std::move(wake)),
      pollEvery_(pollEvery),
      wallMicros_(std::move(wallMicros)) {}

LineWorker::~LineWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  platform_.SetLineEvents(nullptr);
}

void LineWorker::Start() {
  // The platform tells its news on the worker's thread from here on.
  platform_.SetLineEvents(&relay_);
  std::promise<void> running;
  thread_ = std::thread([this, &running] {
    realtime_ = MakeThisThreadRealtime(Priority);
    threadId_ = ThisThreadId();
    running.set_value();
    Run();
  });
  running.get_future().wait();
}

void LineWorker::Run() {
  LineClock::time_point nextPoll = LineClock::now() + pollEvery_;
  std::unique_lock lock(mutex_);
  for (;;) {
    LineClock::time_point due = plan_ && plan_->at < nextPoll ? plan_->at : nextPoll;
    const std::optional<LineClock::time_point> armDue = ArmDue();
    if (armDue && *armDue < due) due = *armDue;
    changed_.wait_until(lock, due, [this] { return stopping_ || !requests_.empty(); });
    // The planned end and raise first: a request that took long (a device
    // slow to answer) must not make them later still.
    if (plan_ && LineClock::now() >= plan_->at) {
      lock.unlock();
      LowerAtPlan();
      lock.lock();
    } else if (armDue && LineClock::now() >= *armDue) {
      lock.unlock();
      MakeArmed();
      lock.lock();
    } else if (!requests_.empty()) {
      std::function<void()> request = std::move(requests_.front());
      requests_.pop_front();
      lock.unlock();
      request();
      lock.lock();
    } else if (stopping_) {
      return;
    } else if (LineClock::now() >= nextPoll) {
      lock.unlock();
      platform_.Poll();
      lock.lock();
      // Once a second on the second's own mark; after a stall, a second from now.
      nextPoll += pollEvery_;
      if (const LineClock::time_point now = LineClock::now(); nextPoll <= now) nextPoll = now + pollEvery_;
    }
  }
}

std::optional<LineClock::time_point> LineWorker::ArmDue() const {
  if (!armed_ || armed_->made) return std::nullopt;
  return LineClock::now() + std::chrono::microseconds(armed_->wallMicros - wallMicros_());
}

void LineWorker::MakeArmed() {
  const std::int64_t late = wallMicros_() - armed_->wallMicros;
  if (late < 0) return;  // the wall clock was set back meanwhile: wait on
  if (late >= ArmWindowMicros) {
    // Its second has gone by (the clock was set on, or this thread was held
    // up): the bell is the tick's to account for.
    armed_.reset();
    return;
  }
  const LineWrite raise = DoWrite(armed_->port, lpt::LineHigh);
  armed_->made = raise;
  armMade_ = true;
  plan_ = Plan{raise.at + armed_->pulse, armed_->done};
}

LineWrite LineWorker::DoWrite(lpt::PortCode port, std::uint8_t value) {
  if (value == lpt::LineLow) plan_.reset();
  const LineClock::time_point asked = LineClock::now();
  const bool ok = port_.WritePort(port, lpt::RegData, value);
  const LineClock::time_point at = LineClock::now();
  // A pulse counts from when its raise was through (never short of its
  // length), or, when the raise failed (a board that gave no answer for a
  // second), from when it was tried: a board found again rings only the rest.
  if (value != lpt::LineLow) lastRaiseAt_ = ok ? at : asked;
  const std::uint8_t bit = PortBit(port);
  raised_ = static_cast<std::uint8_t>(value == lpt::LineLow ? raised_ & ~bit : raised_ | bit);
  return LineWrite{port, value, ok, at};
}

void LineWorker::LowerAtPlan() {
  Lowered done = std::move(plan_->done);
  plan_.reset();
  std::vector<LineWrite> writes;
  for (std::size_t i = 0; i < Ports.size(); ++i)
    if (raised_ & (1u << i)) writes.push_back(DoWrite(Ports[i], lpt::LineLow));
  Report([done = std::move(done), writes = std::move(writes)] { done(writes); });
}

void LineWorker::Ask(std::function<void()> request) {
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) {
      requests_.push_back(std::move(request));
      changed_.notify_one();
      return;
    }
  }
  request();
}

void LineWorker::Report(std::function<void()> report) {
  bool wake = false, now = false;
  {
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(report));
    // Running, the window's thread is woken once for a batch; stopped, this is
    // the window's thread, and the report is told before the request returns
    // (after those that wait, when a report made the request).
    wake = !stopped_ && reports_.size() == 1;
    now = stopped_;
  }
  if (wake) wake_();
  if (now) DeliverReports();
}

void LineWorker::Write(lpt::PortCode port, std::uint8_t value, Wrote done) {
  Ask([this, port, value, done = std::move(done)] {
    if (armed_ && armed_->made && armed_->port == port && value == lpt::LineHigh) {
      // The bell's raise, made ahead: claimed.
      const LineWrite raise = *armed_->made;
      armed_.reset();
      Report([done, raise] { done(raise); });
      return;
    }
    if (armed_ && (!armed_->made || armed_->port == port)) armed_.reset();
    const LineWrite write = DoWrite(port, value);
    Report([done, write] { done(write); });
  });
}

bool LineWorker::Arm(lpt::PortCode port, std::chrono::microseconds in, LineClock::duration pulse, Lowered done) {
  armMade_ = false;
  const std::int64_t wallMicros = wallMicros_() + in.count();
  Ask([this, port, wallMicros, pulse, done = std::move(done)] {
    armed_ = Armed{port, wallMicros, pulse, done, std::nullopt};
  });
  return true;
}

void LineWorker::Disarm() {
  Ask([this] {
    if (!armed_) return;
    const Armed armed = std::move(*armed_);
    armed_.reset();
    if (!armed.made || !(raised_ & PortBit(armed.port))) return;
    std::vector<LineWrite> writes{*armed.made, DoWrite(armed.port, lpt::LineLow)};
    Report([done = armed.done, writes = std::move(writes)] { done(writes); });
  });
}

void LineWorker::Then(std::function<void()> next) {
  Ask([this, next = std::move(next)] { Report(next); });
}

void LineWorker::PlanEnd(LineClock::duration after, Lowered done) {
  Ask([this, after, done = std::move(done)] { plan_ = Plan{lastRaiseAt_ + after, done}; });
}

void LineWorker::DeliverReports() {
  // A report may ask for more, whose reports join the queue behind it.
  if (delivering_) return;
  delivering_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{delivering_};
  for (;;) {
    std::vector<std::function<void()>> reports;
    {
      std::lock_guard lock(mutex_);
      reports.swap(reports_);
    }
    if (reports.empty()) return;
    for (const std::function<void()>& report : reports) report();
  }
}

void LineWorker::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  // The line is this thread's now. What a worker that never started was asked,
  // and an end still to come, are carried out here.
  std::deque<std::function<void()>> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(requests_);
    stopped_ = true;
  }
  for (const std::function<void()>& request : left) request();
  armed_.reset();  // a raise not made by now is not made
  if (plan_) LowerAtPlan();
  DeliverReports();
}

}  // namespace tilora::line
