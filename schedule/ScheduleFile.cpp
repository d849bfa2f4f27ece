#include "schedule/ScheduleFile.h"

#include <cmath>
#include <utility>

#include "schedule/SystemFile.h"

namespace tilora::schedule {
namespace {

// The file for the length of one operation; one that ends early leaves it to
// the destructor, which closes without testing.
class OpenFile {
 public:
  explicit OpenFile(SystemFile file) : file_(std::move(file)) {}

  // Reads one record into `buffer`. Whatever bytes arrive land at their own
  // positions, a short record's too, before the shortfall is reported.
  void Read(LessonRecordBytes& buffer) {
    std::size_t got = 0;
    while (got < buffer.size()) {
      const std::size_t n = file_.ReadSome(reinterpret_cast<char*>(buffer.data()) + got, buffer.size() - got);
      if (n == 0) throw InOutError(InOutText::ReadBeyondEndOfFile);
      got += n;
    }
  }

  // Writes one record; a write that stores fewer bytes means the disk is full.
  void Write(const LessonRecordBytes& buffer) {
    if (file_.WriteSome(reinterpret_cast<const char*>(buffer.data()), buffer.size()) < buffer.size())
      throw InOutError(InOutText::DiskFull);
  }

  void Close() { file_.Close(); }

 private:
  SystemFile file_;
};

}  // namespace

bool ScheduleFile::CreateIfMissing(const ScheduleBook& book) {
  if (FileExists(lessonFile_)) return false;
  SystemFile::Create(lessonFile_).Close();
  Save(book);
  return true;
}

void ScheduleFile::Save(const ScheduleBook& book) {
  OpenFile file(SystemFile(lessonFile_, SystemFile::Access::ReadWrite));
  for (int i = 1; i <= RowCount; ++i) {
    EncodeLessonRecord({book.PickerValue(StartPicker(i)), book.PickerValue(EndPicker(i)),
                        book.IsChecked(i)},
                       lessonBuffer_);
    file.Write(lessonBuffer_);
  }
  file.Close();
}

void ScheduleFile::Load(ScheduleBook& book) {
  OpenFile file(SystemFile(lessonFile_, SystemFile::Access::ReadWrite));  // read and write, as the save opens it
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
