#include "relay/BoundedRelay.h"

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace tilora::relay {

struct BoundedRelay::State {
  explicit State(std::unique_ptr<Relay> r) : relay(std::move(r)), description(relay->Describe()) {}

  std::unique_ptr<Relay> relay;
  std::mutex mutex;
  std::condition_variable changed;
  std::function<void()> call;  // the call waiting for the thread; guarded by mutex
  bool done = false;           // the last call has returned; guarded by mutex
  bool stuck = false;          // a call outlived its bound and has not returned; guarded by mutex
  bool ending = false;         // the wrapper has gone; guarded by mutex
  std::string description;     // guarded by mutex
  std::thread thread;

  void Serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return ending || call; });
      if (!call) return;
      const std::function<void()> next = std::exchange(call, nullptr);
      lock.unlock();
      next();
      std::string describe = relay->Describe();
      lock.lock();
      description = std::move(describe);
      done = true;
      if (stuck) {
        // No one waits for it any more: the board is closed here, so that
        // the next Open starts afresh.
        lock.unlock();
        relay->Close();
        lock.lock();
        stuck = false;
      }
      changed.notify_all();
    }
  }
};

BoundedRelay::BoundedRelay(std::unique_ptr<Relay> relay, std::chrono::milliseconds bound)
    : state_(std::make_shared<State>(std::move(relay))), relay_(state_->relay.get()), bound_(bound) {
  state_->thread = std::thread([state = state_] { state->Serve(); });
}

BoundedRelay::~BoundedRelay() {
  bool stuck = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->ending = true;
    stuck = state_->stuck;
  }
  state_->changed.notify_all();
  // A stuck thread holds the state, and the relay with it, until its call returns.
  if (stuck)
    state_->thread.detach();
  else
    state_->thread.join();
}

template <class Call>
bool BoundedRelay::Run(Call call, RelayFailure& failure) {
  // The result goes where the thread can still write it after a caller that
  // stopped waiting has gone.
  struct Outcome {
    bool ok = false;
    RelayFailure failure;
  };
  auto outcome = std::make_shared<Outcome>();
  std::unique_lock lock(state_->mutex);
  if (state_->stuck) {
    failure = {ETIMEDOUT, "запрос без ответа (устройство не отвечает)"};
    return false;
  }
  state_->done = false;
  state_->call = [relay = relay_, outcome, call] { outcome->ok = call(*relay, outcome->failure); };
  state_->changed.notify_all();
  if (!state_->changed.wait_for(lock, bound_, [this] { return state_->done; })) {
    state_->stuck = true;
    const long long ms = bound_.count();
    failure = {ETIMEDOUT, "запрос без ответа дольше " +
                              (ms % 1000 == 0 ? std::to_string(ms / 1000) + " с" : std::to_string(ms) + " мс")};
    return false;
  }
  failure = outcome->failure;
  return outcome->ok;
}

bool BoundedRelay::Open(RelayFailure& failure) {
  return Run([](Relay& relay, RelayFailure& f) { return relay.Open(f); }, failure);
}

bool BoundedRelay::Check(RelayFailure& failure) {
  return Run([](Relay& relay, RelayFailure& f) { return relay.Check(f); }, failure);
}

bool BoundedRelay::Switch(bool on, RelayFailure& failure) {
  return Run([on](Relay& relay, RelayFailure& f) { return relay.Switch(on, f); }, failure);
}

bool BoundedRelay::EmergencyOff() noexcept { return relay_->EmergencyOff(); }

void BoundedRelay::Close() {
  RelayFailure ignored;
  Run(
      [](Relay& relay, RelayFailure&) {
        relay.Close();
        return true;
      },
      ignored);
}

std::string BoundedRelay::Describe() const {
  std::lock_guard lock(state_->mutex);
  return state_->description;
}

}  // namespace tilora::relay
