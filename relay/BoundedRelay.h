#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "relay/Relay.h"

namespace tilora::relay {

// A relay whose every call is made on a thread of its own and waited for at
// most `bound`: a board that stops answering (the kernel gives up on a HID
// request only after 5 s) holds up neither the bell line nor anything behind
// it. A call past its bound fails with ETIMEDOUT, and the board is stuck:
// every call fails at once until the stuck one returns, which then closes the
// board on its thread, so that Open can find it again.
class BoundedRelay final : public Relay {
 public:
  explicit BoundedRelay(std::unique_ptr<Relay> relay, std::chrono::milliseconds bound = std::chrono::seconds(1));
  // Does not wait for a stuck call: its thread ends once the call returns.
  ~BoundedRelay() override;

  bool Open(RelayFailure& failure) override;
  bool Check(RelayFailure& failure) override;
  bool Switch(bool on, RelayFailure& failure) override;
  // At once, on the calling thread: the relay's own is async-signal-safe.
  bool EmergencyOff() noexcept override;
  void Close() override;
  // As the relay described itself after its last call.
  std::string Describe() const override;

 private:
  struct State;
  template <class Call>
  bool Run(Call call, RelayFailure& failure);

  std::shared_ptr<State> state_;
  Relay* relay_;  // owned by state_, which outlives this wrapper while a call is stuck
  const std::chrono::milliseconds bound_;
};

}  // namespace tilora::relay
