/*
 * The signal handler just writes one byte to a pipe, since little else is allowed in signal
 * context. The notifier then wakes the event loop, where Drain reads the bytes and makes the
 * calls. Pipe and saved dispositions are file-level state, which a second instance would
 * overwrite.
 */
#include "ui/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include <QSocketNotifier>

namespace tilora::ui {
namespace {

// The last one is no end of the program: a request to bring the window up.
constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1};
constexpr char EndByte = 1;
constexpr char ShowByte = 2;
int pipeFds[2] = {-1, -1};
struct sigaction previous[std::size(Signals)] {};

extern "C" void OnTerminationSignal(int signal) {
  // The interrupted code may be about to read errno, which write can change.
  const int savedErrno = errno;
  const char byte = signal == SIGUSR1 ? ShowByte : EndByte;
  // A full pipe already holds a pending request; losing this byte loses nothing.
  [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
  errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
  // Non-blocking, so a full pipe cannot stall the handler and Drain's read loop ends once the pipe
  // is empty.
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    pipeFds[0] = pipeFds[1] = -1;
    return;
  }
  auto* notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::Drain);
  source_ = notifier;

  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(Signals); ++i) ::sigaction(Signals[i], &action, &previous[i]);
}

TerminationSignals::~TerminationSignals() {
  if (!Active()) return;
  // Dispositions go back before the pipe closes, or a late signal would write to a closed or
  // reused descriptor.
  for (std::size_t i = 0; i < std::size(Signals); ++i) ::sigaction(Signals[i], &previous[i], nullptr);
  delete source_;
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  pipeFds[0] = pipeFds[1] = -1;
}

void TerminationSignals::Drain() {
  char buffer[16];
  bool end = false;
  bool show = false;
  for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    for (ssize_t i = 0; i < got; ++i) (buffer[i] == ShowByte ? show : end) = true;
  // Repeated bytes collapse: 2, 2 gives one show request, 2, 1 only the end.
  if (show && !end && onShowRequest_) onShowRequest_();
  if (end) onSignal_();
}

}  // namespace tilora::ui
