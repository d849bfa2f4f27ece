#include "schedule/CalendarFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tilora::schedule {
namespace {

// A descriptor closed on the way out of an operation that failed.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }
  // Close reporting its result; Linux releases the descriptor even on EINTR.
  bool Close() { return ::close(std::exchange(fd_, -1)) == 0 || errno == EINTR; }

 private:
  int fd_;
};

int Open(const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::string CalendarFile::ReadText() const {
  auto fail = [this](FileStep step) {
    return InOutError(fileName_ + ": " + InOutErrorFromErrno(errno, step).what());
  };
  // O_NONBLOCK and the test for a regular file: a FIFO or a device by the file's
  // name would block the start-up forever, and is refused as access denied.
  Descriptor file(Open(fileName_, O_RDONLY | O_NONBLOCK));
  if (file.Get() < 0) {
    if (errno == ENOENT) return {};
    throw fail(FileStep::Open);
  }
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    throw InOutError(fileName_ + ": " + InOutText::FileAccessDenied);
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fail(FileStep::Read);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

void CalendarFile::Replace(const std::string& readBefore, const std::string& text) const {
  if (ReadText() != readBefore) {
    throw InOutError(fileName_ + " изменён другой программой, пока календарь был открыт; изменения не сохранены, "
                                 "откройте календарь снова");
  }
  const std::string temporary = fileName_ + ".tmp";
  auto fail = [&](FileStep step) {
    const InOutError error(fileName_ + ": " + InOutErrorFromErrno(errno, step).what());
    ::unlink(temporary.c_str());
    return error;
  };
  mode_t mode = 0666;  // narrowed by the umask, as for any new file
  struct stat status {};
  if (::stat(fileName_.c_str(), &status) == 0) mode = status.st_mode & 07777;

  ::unlink(temporary.c_str());  // left over from a run that died half way
  Descriptor file(Open(temporary, O_WRONLY | O_CREAT | O_EXCL, mode));
  if (file.Get() < 0) throw fail(FileStep::Create);
  if (mode != 0666 && ::fchmod(file.Get(), mode) != 0) throw fail(FileStep::Create);
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(file.Get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fail(FileStep::Write);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(file.Get()) != 0) throw fail(FileStep::Write);
  if (!file.Close()) throw fail(FileStep::Close);
  if (::rename(temporary.c_str(), fileName_.c_str()) != 0) throw fail(FileStep::Write);
}

}  // namespace tilora::schedule
