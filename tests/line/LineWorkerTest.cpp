#include "line/LineWorker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lpt/PortList.h"
#include "tests/fakes/FakePlatform.h"

namespace tilora::line {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr auto Deadline = 5s;

std::string Text(const LineWrite& write) {
  return lpt::PortLabel(write.port) + " " + std::to_string(write.value) + (write.ok ? "" : " failed");
}

// The worker over a port connection on the fake platform (driver path, ports
// at 0x378 and 0x3BC), the fake's writes recorded with their moments. The
// test's thread is the window's: it hears the answers only when it delivers
// them, after a wake-up.
class Rig {
 public:
  struct TimedWrite {
    std::uint16_t base;
    std::uint8_t value;
    LineClock::time_point at;
  };

  explicit Rig(LineClock::duration pollEvery = 1s) {
    platform_.deviceOpens = {{.opens = true}};
    platform_.AddPresentPort(0x378);
    platform_.AddPresentPort(0x3BC);
    port_ = std::make_unique<lpt::TLptPortConnection>(platform_, lpt::StartProbe::None);
    platform_.onWrite = [this](std::uint16_t address, std::uint8_t value) {
      std::lock_guard lock(mutex_);
      writes_.push_back({address, value, LineClock::now()});
      changed_.notify_all();
    };
    worker_ = std::make_unique<LineWorker>(
        *port_, platform_,
        [this] {
          std::lock_guard lock(mutex_);
          ++wakes_;
          changed_.notify_all();
        },
        pollEvery,
        [this] {
          return std::chrono::duration_cast<std::chrono::microseconds>(LineClock::now().time_since_epoch()).count() +
                 wallStep_.load();
        });
  }

  // Sets the wall clock the worker reads on by `step` (back when negative).
  void StepWallClock(std::chrono::microseconds step) { wallStep_ += step.count(); }

  fakes::FakePlatform& Platform() { return platform_; }
  LineWorker& Worker() { return *worker_; }

  // Waits, without delivering anything, until the device has had `count` writes.
  bool WaitForWrites(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, Deadline, [&] { return writes_.size() >= count; });
  }
  std::vector<TimedWrite> Writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  // Delivers the answers as they are woken for until `done` holds.
  bool DeliverUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + Deadline;
    for (int seen = 0;;) {
      worker_->DeliverReports();
      if (done()) return true;
      std::unique_lock lock(mutex_);
      if (!changed_.wait_until(lock, deadline, [&] { return wakes_ > seen; })) return false;
      seen = wakes_;
    }
  }

 private:
  fakes::FakePlatform platform_;
  std::unique_ptr<lpt::TLptPortConnection> port_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TimedWrite> writes_;
  int wakes_ = 0;
  std::atomic<std::int64_t> wallStep_{0};
  std::unique_ptr<LineWorker> worker_;  // last: stopped before the rest goes
};

// Requests are carried out in the order asked, and answered in that order on
// the asking thread, only when it delivers them.
TEST(LineWorker, AnswersInTheOrderAskedOnTheAskingThread) {
  Rig rig;
  rig.Worker().Start();
  const std::thread::id asker = std::this_thread::get_id();
  std::vector<std::string> heard;
  bool elsewhere = false;
  const auto note = [&](const LineWrite& write) {
    elsewhere = elsewhere || std::this_thread::get_id() != asker;
    heard.push_back(Text(write));
  };
  rig.Worker().Write(lpt::PortCode378, 255, note);
  rig.Worker().Then([&] { heard.push_back("then"); });
  rig.Worker().Write(lpt::PortCode3BC, 255, note);
  rig.Worker().Write(lpt::PortCode378, 0, note);

  ASSERT_TRUE(rig.WaitForWrites(3));
  EXPECT_TRUE(heard.empty()) << "answered before the asking thread delivered";
  ASSERT_TRUE(rig.DeliverUntil([&] { return heard.size() == 4; }));
  EXPECT_THAT(heard, ElementsAre("$378 255", "then", "$3BC 255", "$378 0"));
  EXPECT_FALSE(elsewhere) << "an answer came on the worker's thread";
  const std::vector<Rig::TimedWrite> writes = rig.Writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].base, 0x378);
  EXPECT_EQ(writes[1].base, 0x3BC);
  EXPECT_EQ(writes[2].value, 0);
}

// The asking thread stays away (a window busy for seconds): at the planned
// moment the worker lowers every port written high by itself, not before, and
// the asker hears of it when it comes back.
TEST(LineWorker, LowersAtThePlannedEndWhileTheAskerIsAway) {
  Rig rig;
  rig.Worker().Start();
  const LineClock::time_point start = LineClock::now();
  const auto ignore = [](const LineWrite&) {};
  rig.Worker().Write(lpt::PortCode378, 255, ignore);
  rig.Worker().Write(lpt::PortCode3BC, 255, ignore);
  std::vector<LineWrite> lowered;
  bool told = false;
  rig.Worker().PlanEnd(200ms, [&](const std::vector<LineWrite>& writes) {
    lowered = writes;
    told = true;
  });

  ASSERT_TRUE(rig.WaitForWrites(4)) << "the line was not lowered";
  EXPECT_FALSE(told);
  for (const Rig::TimedWrite& write : rig.Writes()) {
    if (write.value != 0) continue;
    EXPECT_GE(write.at, start + 200ms) << "lowered before its moment";
  }
  ASSERT_TRUE(rig.DeliverUntil([&] { return told; }));
  std::vector<std::string> texts;
  for (const LineWrite& write : lowered) {
    texts.push_back(Text(write));
    EXPECT_GE(write.at, start + 200ms);
  }
  EXPECT_THAT(texts, ElementsAre("$3BC 0", "$378 0"));
}

// A 0 written before the planned end cancels it; a planned end still to come
// when the program ends is carried out then, so the line is not left high.
TEST(LineWorker, AZeroCancelsThePlannedEndAndTheStopCarriesOutOneStillToCome) {
  struct Case {
    const char* name;
    bool zeroFirst;
    std::vector<std::uint8_t> writes378, writes3BC;
    bool told;
  };
  const Case cases[] = {
      {"a 0 before the end", true, {255, 0}, {255}, false},
      {"no 0 before the stop", false, {255, 0}, {255, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Worker().Start();
    const auto ignore = [](const LineWrite&) {};
    bool told = false;
    rig.Worker().Write(lpt::PortCode378, 255, ignore);
    rig.Worker().PlanEnd(1h, [&](const std::vector<LineWrite>&) { told = true; });
    if (c.zeroFirst) rig.Worker().Write(lpt::PortCode378, 0, ignore);
    rig.Worker().Write(lpt::PortCode3BC, 255, ignore);
    rig.Worker().Stop();
    EXPECT_THAT(rig.Platform().DataWrites(0x378), ElementsAreArray(c.writes378));
    EXPECT_THAT(rig.Platform().DataWrites(0x3BC), ElementsAreArray(c.writes3BC));
    EXPECT_EQ(told, c.told);
  }
}

// The end of the program: Stop carries out and answers everything asked, and
// from then on a write is made and answered before it returns.
TEST(LineWorker, StopDrainsAnswersAndThenWritesAtOnce) {
  Rig rig;
  rig.Worker().Start();
  std::vector<std::string> heard;
  const auto note = [&](const LineWrite& write) { heard.push_back(Text(write)); };
  std::vector<std::string> asked;
  for (int i = 0; i < 50; ++i) {
    const std::uint8_t value = i % 2 == 0 ? 255 : 0;
    rig.Worker().Write(lpt::PortCode378, value, note);
    asked.push_back("$378 " + std::to_string(value));
  }
  rig.Worker().Stop();
  EXPECT_THAT(heard, ElementsAreArray(asked));

  heard.clear();
  rig.Worker().Write(lpt::PortCode378, 0, note);
  EXPECT_THAT(heard, ElementsAre("$378 0"));
  EXPECT_EQ(rig.Platform().DataWrites(0x378).size(), 51u);
}

// The platform's news from its once-a-second look (here every 10 ms) reach
// the asking thread, in order.
TEST(LineWorker, BringsTheLinesNewsOverToTheAskingThread) {
  struct News final : lpt::LineEvents {
    std::vector<std::string> heard;
    std::thread::id on;
    void LineLost(const std::string& reason) override {
      heard.push_back("lost: " + reason);
      on = std::this_thread::get_id();
    }
    void LineBack(const std::string& device, double away, bool) override {
      heard.push_back("back: " + device + " " + std::to_string(static_cast<int>(away)));
    }
  } news;
  Rig rig(10ms);
  int polls = 0;  // the worker's own
  rig.Platform().onPoll = [&polls](lpt::LineEvents* events) {
    if (++polls == 2 && events) events->LineLost("board gone");
    if (polls == 3 && events) events->LineBack("board", 7, false);
  };
  rig.Worker().SetLineEvents(&news);
  rig.Worker().Start();
  ASSERT_TRUE(rig.DeliverUntil([&] { return news.heard.size() == 2; }));
  EXPECT_THAT(news.heard, ElementsAre("lost: board gone", "back: board 7"));
  EXPECT_EQ(news.on, std::this_thread::get_id());
}

// A raise asked for ahead is made at its moment, not before, and planned to
// end a pulse after it; the next write of LineHigh to its port claims it,
// answered with the raise already made, and a PlanEnd counts from that raise.
TEST(LineWorker, RaisesAtTheMomentAskedAndAWriteClaimsTheRaise) {
  Rig rig;
  rig.Worker().Start();
  const LineClock::time_point start = LineClock::now();
  ASSERT_TRUE(rig.Worker().Arm(lpt::PortCode378, 100ms, 1h, [](const std::vector<LineWrite>&) {}));
  ASSERT_TRUE(rig.WaitForWrites(1));
  const Rig::TimedWrite raise = rig.Writes()[0];
  EXPECT_EQ(raise.value, 255);
  EXPECT_GE(raise.at, start + 100ms) << "raised before its moment";
  EXPECT_TRUE(rig.Worker().ArmMade());

  std::optional<LineWrite> claimed;
  rig.Worker().Write(lpt::PortCode378, 255, [&](const LineWrite& write) { claimed = write; });
  bool lowered = false;
  rig.Worker().PlanEnd(300ms, [&](const std::vector<LineWrite>&) { lowered = true; });
  ASSERT_TRUE(rig.DeliverUntil([&] { return lowered; }));
  ASSERT_TRUE(claimed);
  EXPECT_TRUE(claimed->ok);
  EXPECT_LT(claimed->at - raise.at, 1ms) << "answered with a write of its own";
  const std::vector<Rig::TimedWrite> writes = rig.Writes();
  ASSERT_EQ(writes.size(), 2u) << "the claim wrote to the port";
  EXPECT_EQ(writes[1].value, 0);
  EXPECT_GE(writes[1].at, raise.at + 300ms) << "the pulse's end did not count from the raise";
  EXPECT_LT(writes[1].at, raise.at + 400ms);
}

// What withdraws a raise asked for ahead: Disarm or another write before its
// moment (no raise), Disarm after it (lowered, and heard by the Arm's
// `done`), and a wall clock set on past its second (no raise).
TEST(LineWorker, ARaiseAskedForAheadIsWithdrawn) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> meanwhile;
    std::vector<std::uint8_t> writes378;
    std::size_t heard;  // the writes Arm's `done` heard
  };
  const auto ignore = [](const LineWrite&) {};
  const Case cases[] = {
      {"Disarm first", [](Rig& rig) { rig.Worker().Disarm(); }, {}, 0},
      {"another write first", [&](Rig& rig) { rig.Worker().Write(lpt::PortCode3BC, 255, ignore); }, {}, 0},
      {"the clock set on", [](Rig& rig) { rig.StepWallClock(2s); }, {}, 0},
      {"Disarm after the raise",
       [](Rig& rig) {
         ASSERT_TRUE(rig.WaitForWrites(1));
         rig.Worker().Disarm();
       },
       {255, 0},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Worker().Start();
    std::size_t heard = 0;
    rig.Worker().Arm(lpt::PortCode378, 100ms, 1h, [&](const std::vector<LineWrite>& w) { heard = w.size(); });
    c.meanwhile(rig);
    std::this_thread::sleep_for(300ms);
    rig.Worker().Stop();
    EXPECT_THAT(rig.Platform().DataWrites(0x378), ElementsAreArray(c.writes378));
    EXPECT_EQ(heard, c.heard);
  }
}

}  // namespace
}  // namespace tilora::line
