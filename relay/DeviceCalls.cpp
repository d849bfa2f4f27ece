/*
 * Passes the relay backends' device operations to the system calls and builds shared steps on top
 * of them: opening with a lock, writing in full and checking for an unplugged device. The helpers
 * take a DeviceCalls reference, so they work with any implementation of it. Failures travel
 * through errno, which therefore has to be read before another call can change it.
 */
#include "relay/DeviceCalls.h"

#include "relay/Relay.h"
#include "text/SystemErrorText.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace tilora::relay {
namespace {

speed_t SpeedOf(int baud) {
  switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    // B0 marks a rate the table lacks; SetRawSerial refuses it with EINVAL before touching the
    // port.
    default: return B0;
  }
}

}  // namespace

int SystemDeviceCalls::Open(const std::string& path, int flags) { return ::open(path.c_str(), flags); }

int SystemDeviceCalls::Close(int fd) { return ::close(fd); }

int SystemDeviceCalls::Ioctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }

ssize_t SystemDeviceCalls::Write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }

int SystemDeviceCalls::SetRawSerial(int fd, int baud) {
  const speed_t speed = SpeedOf(baud);
  if (speed == B0) {
    errno = EINVAL;
    return -1;
  }
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return -1;
  ::cfmakeraw(&settings);
  // cfmakeraw leaves the stop bits and hardware flow control as it found them, so what an earlier
  // user of the port set is cleared here.
  settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS | PARENB);
  settings.c_cflag |= CLOCAL | CREAD | CS8;
  // With both at zero a read returns at once with whatever has arrived, even nothing.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (::cfsetispeed(&settings, speed) != 0 || ::cfsetospeed(&settings, speed) != 0) return -1;
  return ::tcsetattr(fd, TCSANOW, &settings);
}

int SystemDeviceCalls::Drain(int fd) { return ::tcdrain(fd); }

int SystemDeviceCalls::Lock(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  if (errno == EWOULDBLOCK) errno = EBUSY;
  return -1;
}

int SystemDeviceCalls::Poll(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  const int ready = ::poll(&entry, 1, 0);
  return ready < 0 ? -1 : entry.revents;
}

bool DeviceStillThere(DeviceCalls& calls, int fd, const std::string& device, RelayFailure& failure) {
  const int events = calls.Poll(fd);
  if (events < 0) {
    failure = {errno, CallFailed(device, "poll")};
    return false;
  }
  // poll reports these three unasked; no events at all, as when the output is full, still counts
  // as present.
  if (events & (POLLHUP | POLLERR | POLLNVAL)) {
    failure = {ENODEV, device + ": устройство отключено"};
    return false;
  }
  return true;
}

int OpenLocked(DeviceCalls& calls, const std::string& device, int flags, RelayFailure& failure) {
  const int fd = calls.Open(device, flags);
  if (fd < 0) {
    failure = {errno, CallFailed(device, "open")};
    return -1;
  }
  if (calls.Lock(fd) != 0) {
    // errno is taken before Close, which could overwrite it.
    failure = {errno, CallFailed(device, "занято другой программой (flock)")};
    calls.Close(fd);
    return -1;
  }
  return fd;
}

std::string CallFailed(const std::string& device, const char* step) {
  return device + ": " + step + ": " + text::SystemErrorText(errno);
}

bool WriteAll(DeviceCalls& calls, int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t written = calls.Write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A zero return sets no errno, and retrying it could loop forever.
      if (written == 0) errno = EIO;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace tilora::relay
