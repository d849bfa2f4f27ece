#include "sound/BellSound.h"

namespace tilora::sound {

void BellSound::BellBegan(const bell::ScheduledBell& bell) {
  // A pulse that begins while manual "ON" still sounds keeps the loop: the line
  // stays high either way.
  if (looping_) return;
  const bool endClip = bell.edge == bell::BellEdge::End && output_.HasClip(Clip::End);
  Start(endClip ? Clip::End : Clip::Start, false);
}

void BellSound::ManualOn() {
  // A second "ON" while on keeps the loop going rather than restarting it.
  if (looping_) return;
  looping_ = true;
  Start(Clip::Start, true);
}

void BellSound::ModeChanged(bell::ModeChange change) {
  // "Ручной режим" and "Автоматический режим" lower the line; the sub-mode
  // buttons leave it as it is.
  if (change == bell::ModeChange::Manual || change == bell::ModeChange::Automatic) Silence();
}

void BellSound::Start(Clip clip, bool loop) {
  if (!delay_) {
    output_.Play(clip, loop);
    return;
  }
  pendingClip_ = clip;
  pendingLoop_ = loop;
  output_.Stop();
  delay_->SetEnabled(false);  // counts from this write
  delay_->SetEnabled(true);
}

void BellSound::DelayElapsed() {
  if (!delay_ || !delay_->Enabled()) return;
  delay_->SetEnabled(false);
  output_.Play(pendingClip_, pendingLoop_);
}

void BellSound::Silence() {
  looping_ = false;
  if (delay_) delay_->SetEnabled(false);
  output_.Stop();
}

}  // namespace tilora::sound
