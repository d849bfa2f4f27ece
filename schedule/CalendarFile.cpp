/*
 * Reads the calendar file whole and replaces it only after a second reading finds it unchanged,
 * with the file name put into the errors it throws.
 */
#include "schedule/CalendarFile.h"

#include "schedule/SystemFile.h"

namespace tilora::schedule {

std::string CalendarFile::ReadText() const {
  try {
    std::optional<SystemFile> file = SystemFile::OpenIfPresent(fileName_, SystemFile::Access::Read);
    if (!file) return {};
    std::string text;
    char buffer[4096];
    while (const std::size_t n = file->ReadSome(buffer, sizeof buffer)) text.append(buffer, n);
    return text;
  } catch (const InOutError& error) {
    throw InOutError(fileName_ + ": " + error.what());
  }
}

void CalendarFile::Replace(const std::string& readBefore, const std::string& text) const {
  // Outside the try below because ReadText already puts the file name in its error; inside, the
  // name would appear twice.
  if (ReadText() != readBefore) {
    throw InOutError(fileName_ + " изменён другой программой, пока календарь был открыт; изменения не сохранены, "
                                 "откройте календарь снова");
  }
  try {
    ReplaceFileContents(fileName_, text);
  } catch (const InOutError& error) {
    throw InOutError(fileName_ + ": " + error.what());
  }
}

}  // namespace tilora::schedule
