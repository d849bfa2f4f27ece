#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace tilora::relay {

struct RelayFailure;

// The system calls the relay backends make on their device nodes, one
// operation per call, so that a test can record every byte that would reach a
// board. Each returns what the system call returns (-1 with errno set on failure).
class DeviceCalls {
 public:
  virtual ~DeviceCalls() = default;

  virtual int Open(const std::string& path, int flags) = 0;
  virtual int Close(int fd) = 0;
  // The argument's size and direction are those encoded in `request`.
  virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual ssize_t Write(int fd, const void* data, std::size_t size) = 0;
  // Raw 8N1 at `baud` (9600 or 115200 ...), no flow control, modem lines ignored.
  virtual int SetRawSerial(int fd, int baud) = 0;
  // Waits until everything written has left the port (tcdrain).
  virtual int Drain(int fd) = 0;
  // Takes the device for this process: a non-blocking exclusive flock, which
  // fails with EBUSY while another of our programs holds it.
  virtual int Lock(int fd) = 0;
  // The events poll(2) reports for `fd` at once (no waiting), POLLOUT asked.
  virtual int Poll(int fd) = 0;
};

// The real calls.
class SystemDeviceCalls final : public DeviceCalls {
 public:
  int Open(const std::string& path, int flags) override;
  int Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* argument) override;
  ssize_t Write(int fd, const void* data, std::size_t size) override;
  int SetRawSerial(int fd, int baud) override;
  int Drain(int fd) override;
  int Lock(int fd) override;
  int Poll(int fd) override;
};

// Opens `device` and takes it for this process (Open, then Lock); -1 with
// `failure` set, the descriptor closed again, when either fails.
int OpenLocked(DeviceCalls& calls, const std::string& device, int flags, RelayFailure& failure);

// "<device>: <step>: <text of errno>", for a call that just failed.
std::string CallFailed(const std::string& device, const char* step);

// Whether the device behind `fd` is still there: hidraw and tty nodes report
// POLLHUP (with POLLERR) once their device is unplugged or hung up. False with
// `failure` set (ENODEV) when it has gone.
bool DeviceStillThere(DeviceCalls& calls, int fd, const std::string& device, RelayFailure& failure);

// Writes all of `size` bytes, going on after short writes and EINTR; false with
// errno set on failure.
bool WriteAll(DeviceCalls& calls, int fd, const void* data, std::size_t size);

}  // namespace tilora::relay
