#include "schedule/ScheduleFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <utility>

namespace tilora::schedule {
namespace {

// An open descriptor of the file for the length of one operation. An operation that
// ends early leaves it to the destructor, which closes without testing: the error
// being raised is the one that counts.
class OpenFile {
 public:
  // Only a regular file is taken: a FIFO or a device node by the file's name
  // would block the read forever (start-up with it) or take the records
  // somewhere else, so it is refused as access denied. The open itself does not
  // wait (O_NONBLOCK), and the descriptor blocks again once the file is known
  // to be regular.
  OpenFile(const std::string& name, int flags, FileStep step) {
    do {
      fd_ = ::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw InOutErrorFromErrno(errno, step);
    struct stat status {};
    if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) throw InOutError(InOutText::FileAccessDenied);
    if (::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0) throw InOutErrorFromErrno(errno, step);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Reads one record into `buffer`. Whatever bytes arrive land at their own
  // positions, a short record's too, before the shortfall is reported.
  void Read(LessonRecordBytes& buffer) {
    std::size_t got = 0;
    while (got < buffer.size()) {
      const ssize_t n = ::read(fd_, buffer.data() + got, buffer.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw InOutErrorFromErrno(errno, FileStep::Read);
      }
      if (n == 0) throw InOutError(InOutText::ReadBeyondEndOfFile);
      got += static_cast<std::size_t>(n);
    }
  }

  // Writes one record; a write that stores fewer bytes means the disk is full.
  void Write(const LessonRecordBytes& buffer) {
    ssize_t n;
    do {
      n = ::write(fd_, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw InOutErrorFromErrno(errno, FileStep::Write);
    if (static_cast<std::size_t>(n) < buffer.size()) throw InOutError(InOutText::DiskFull);
  }

  // Linux releases the descriptor even when close reports EINTR, so it is not
  // retried (a retry could close a descriptor opened meanwhile) and not an error.
  void Close() {
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) {
      throw InOutErrorFromErrno(errno, FileStep::Close);
    }
  }

 private:
  int fd_ = -1;
};

bool FileExists(const std::string& name) {
  struct stat status {};
  return ::stat(name.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

}  // namespace

bool ScheduleFile::CreateIfMissing(const ScheduleBook& book) {
  if (FileExists(lessonFile_)) return false;
  OpenFile(lessonFile_, O_CREAT | O_TRUNC | O_RDWR, FileStep::Create).Close();
  Save(book);
  return true;
}

void ScheduleFile::Save(const ScheduleBook& book) {
  OpenFile file(lessonFile_, O_RDWR, FileStep::Open);
  for (int i = 1; i <= RowCount; ++i) {
    EncodeLessonRecord({book.PickerValue(StartPicker(i)), book.PickerValue(EndPicker(i)),
                        book.IsChecked(i)},
                       lessonBuffer_);
    file.Write(lessonBuffer_);
  }
  file.Close();
}

void ScheduleFile::Load(ScheduleBook& book) {
  OpenFile file(lessonFile_, O_RDWR, FileStep::Open);  // read and write, as the save opens it
  for (int i = 1; i <= RowCount; ++i) {
    file.Read(lessonBuffer_);
    const TLessonRecord record = DecodeLessonRecord(lessonBuffer_);
    if (!std::isfinite(record.StartTime) || !std::isfinite(record.EndTime)) {
      throw InOutError(InOutText::InvalidFloatingPointOperation);
    }
    book.SetPickerTimeOfDay(StartPicker(i), TimeOfDay(record.StartTime));
    book.SetPickerTimeOfDay(EndPicker(i), TimeOfDay(record.EndTime));
    book.SetChecked(i, record.Enabled);
  }
  file.Close();
}

}  // namespace tilora::schedule
