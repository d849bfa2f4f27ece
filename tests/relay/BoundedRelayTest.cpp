#include "relay/BoundedRelay.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tilora::relay {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// What the board behind the wrapper was asked, and a stall the test lets go.
struct Board {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> calls;
  bool stall = false;    // the next call hangs until let go
  bool stalled = false;  // a call hangs now

  void LetGo() {
    std::lock_guard lock(mutex);
    stall = false;
    changed.notify_all();
  }
  bool WaitFor(const std::string& call) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return !calls.empty() && calls.back() == call; });
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

class FakeRelay final : public Relay {
 public:
  explicit FakeRelay(std::shared_ptr<Board> board) : board_(std::move(board)) {}
  bool Open(RelayFailure& failure) override { return Answer("open", failure); }
  bool Check(RelayFailure& failure) override { return Answer("check", failure); }
  bool Switch(bool on, RelayFailure& failure) override { return Answer(on ? "on" : "off", failure); }
  bool EmergencyOff() noexcept override { return true; }
  void Close() override {
    RelayFailure ignored;
    Answer("close", ignored);
  }
  std::string Describe() const override { return "board"; }

 private:
  bool Answer(const std::string& call, RelayFailure& failure) {
    std::unique_lock lock(board_->mutex);
    board_->calls.push_back(call);
    board_->changed.notify_all();
    board_->stalled = board_->stall;
    board_->changed.wait(lock, [this] { return !board_->stall; });
    board_->stalled = false;
    if (call == "check") failure = {ENODEV, "gone"};
    return call != "check";
  }
  std::shared_ptr<Board> board_;
};

// A board that answers is passed through; one that stalls makes the call fail
// after the bound while it still hangs, every call fail at once while it does,
// and is closed once it returns, so that the next Open reaches it afresh.
TEST(BoundedRelay, AStalledCallFailsAfterTheBoundAndTheBoardIsClosedWhenItReturns) {
  auto board = std::make_shared<Board>();
  BoundedRelay relay(std::make_unique<FakeRelay>(board), 200ms);
  RelayFailure failure;
  ASSERT_TRUE(relay.Open(failure));
  EXPECT_FALSE(relay.Check(failure));
  EXPECT_EQ(failure.error, ENODEV) << "the board's own failure is not passed on";

  board->stall = true;
  EXPECT_FALSE(relay.Switch(true, failure));
  EXPECT_EQ(failure.error, ETIMEDOUT);
  EXPECT_EQ(failure.text, "запрос без ответа дольше 200 мс");
  {
    std::lock_guard lock(board->mutex);
    EXPECT_TRUE(board->stalled) << "failed before the board's call returned";
  }
  failure = {};
  EXPECT_FALSE(relay.Open(failure)) << "a stuck board was asked again";
  EXPECT_EQ(failure.error, ETIMEDOUT);

  board->LetGo();
  ASSERT_TRUE(board->WaitFor("close"));
  // The thread clears the stuck mark right after the close returns.
  for (int i = 0; i < 500 && !relay.Open(failure); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_THAT(board->Calls(), ElementsAre("open", "check", "on", "close", "open"));
}

// The wrapper's end does not wait for a stuck call; the call ends later on its own.
TEST(BoundedRelay, GoesWithoutWaitingForAStuckCall) {
  auto board = std::make_shared<Board>();
  {
    BoundedRelay relay(std::make_unique<FakeRelay>(board), 100ms);
    board->stall = true;
    RelayFailure failure;
    EXPECT_FALSE(relay.Open(failure));
  }
  board->LetGo();
  EXPECT_TRUE(board->WaitFor("close"));
}

}  // namespace
}  // namespace tilora::relay
