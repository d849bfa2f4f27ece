/*
 * Moves the timetable between the window's controls and its file, and words the failures for the
 * caretaker. Save and Load each open the file, pass 126 records through the one shared buffer and
 * close it; errors leave as InOutError. The count of rows that Load keeps is what the fault texts
 * need to tell an unreadable file from a partly loaded one.
 */
#include "schedule/ScheduleFile.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "schedule/SystemFile.h"

namespace tilora::schedule {
namespace {

// The file for the length of one operation; one that ends early leaves it to
// the destructor, which closes without testing.
class OpenFile {
 public:
  explicit OpenFile(SystemFile file) : file_(std::move(file)) {}

  // Reads record `i` into `buffer`. Whatever bytes arrive land at their own
  // positions, a short record's too, before the shortfall is reported.
  void Read(int i, LessonRecordBytes& buffer) {
    // A read may return fewer bytes than asked without being at the end, so it goes on until the
    // record is full; only a return of 0 means the end of the file.
    std::size_t got = 0;
    while (got < buffer.size()) {
      const std::size_t n = file_.ReadSome(reinterpret_cast<char*>(buffer.data()) + got, buffer.size() - got);
      if (n == 0) {
        // The file's size follows from what was read: ending 8 bytes into record 84 gives 24 * 83
        // + 8 = 2000.
        const std::size_t size = LessonRecordSize * static_cast<std::size_t>(i - 1) + got;
        throw InOutError(InOutText::ReadBeyondEndOfFile,
                         size == 0 ? std::string("файл пуст")
                                   : "в файле " + std::to_string(size) + " байт вместо " +
                                         std::to_string(LessonRecordSize * RowCount));
      }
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

// The name as the caretaker finds it: from the root, as far as the current
// directory can be told.
std::string AbsoluteName(const std::string& name) {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::absolute(PathOf(name), error);
  if (error) return name;
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

bool ScheduleFile::CreateIfMissing(const ScheduleBook& book) {
  if (FileExists(lessonFile_)) return false;
  // Save opens only an existing file, so the empty one must be made first. If Save then fails, the
  // short file stays and the next call returns false.
  SystemFile::Create(lessonFile_).Close();
  Save(book);
  return true;
}

void ScheduleFile::Save(const ScheduleBook& book) {
  OpenFile file(SystemFile(lessonFile_, SystemFile::Access::ReadWrite));
  for (int i = 1; i <= RowCount; ++i) {
    // Replaces bytes 0..16 only, so the padding left by the last Read goes into all the records
    // written.
    EncodeLessonRecord({book.PickerValue(StartPicker(i)), book.PickerValue(EndPicker(i)),
                        book.IsChecked(i)},
                       lessonBuffer_);
    file.Write(lessonBuffer_);
  }
  // Closed explicitly because the destructor drops the result of close, and a write error may
  // surface only there.
  file.Close();
}

void ScheduleFile::Load(ScheduleBook& book) {
  // Reset before the open, so that a failed open reports 0 rows and not the count of an earlier
  // load.
  rowsLoaded_ = 0;
  // For reading only: a file this user may read but not write still rings.
  OpenFile file(SystemFile(lessonFile_, SystemFile::Access::Read));
  for (int i = 1; i <= RowCount; ++i) {
    file.Read(i, lessonBuffer_);
    const TLessonRecord record = DecodeLessonRecord(lessonBuffer_);
    // Both times are judged before any control is touched; otherwise a bad end time would leave
    // the row half applied.
    if (!std::isfinite(record.StartTime) || !std::isfinite(record.EndTime)) {
      throw InOutError(InOutText::InvalidFloatingPointOperation,
                       "в строке " + std::to_string(i) + " время - не число");
    }
    book.SetPickerTimeOfDay(StartPicker(i), TimeOfDay(record.StartTime));
    book.SetPickerTimeOfDay(EndPicker(i), TimeOfDay(record.EndTime));
    book.SetChecked(i, record.Enabled);
    // Counted only once all three controls are set, so an exception at row i leaves i - 1.
    rowsLoaded_ = i;
  }
  file.Close();
}

std::string MissingRowsText(int rowsLoaded) {
  std::string text;
  // Each step jumps to the first row of the next sheet. With 83 rows loaded, n starts at 84 (sheet
  // 4, row 12), moves by 18 - 11 = 7 to 91, then to 109, and 127 ends the loop.
  for (int n = rowsLoaded + 1; n <= RowCount; n += RowsPerSheet - (n - 1) % RowsPerSheet) {
    const int sheet = (n - 1) / RowsPerSheet;
    const int row = (n - 1) % RowsPerSheet + 1;
    text += text.empty() ? "" : "; ";
    text += SheetNames[sheet];
    if (row == RowsPerSheet)
      text += ", урок " + std::to_string(row);
    else if (row > 1)
      text += ", уроки " + std::to_string(row) + "–" + std::to_string(RowsPerSheet);
  }
  return text;
}

std::string TimetableFaultText(const std::string& fileName, const InOutError& error, TimetableStep step,
                               int rowsLoaded) {
  const std::string box = error.what();
  // Some errors, such as a full disk, carry no cause; the box's text then stands in.
  const std::string cause = error.Cause().empty() ? box : error.Cause();
  const std::string file = "расписание " + AbsoluteName(fileName);
  if (rowsLoaded > 0)
    return file + " загружено не целиком: " + cause + "; не загружены: " + MissingRowsText(rowsLoaded) +
           " - эти строки выключены, заполните их в окне и нажмите «Сохранить настройки»";
  std::string text = file + (step == TimetableStep::Create ? " не создаётся: " : " не читается: ") + cause + "; ";
  // Must come before the access test below: a folder or special file also has the text "File
  // access denied", but changing permissions would not help there.
  if (cause == NotAFile || cause.starts_with(NotAFileFolder))
    return text + "уберите его из папки и запустите Тилору снова: она создаст новый файл";
  if (box == InOutText::FileAccessDenied)
    return text + (step == TimetableStep::Create
                       ? "разрешите этому пользователю запись в папку или положите туда готовый файл, "
                         "затем запустите Тилору снова"
                       : "разрешите этому пользователю читать файл и его папку, затем запустите Тилору снова");
  if (box == InOutText::ReadBeyondEndOfFile || box == InOutText::InvalidFloatingPointOperation)
    return text + "восстановите файл из копии или заполните расписание в окне, нажмите «Сохранить настройки» "
                  "и «Автоматический режим»";
  return text + "проверьте файл и диск, затем запустите Тилору снова";
}

}  // namespace tilora::schedule
