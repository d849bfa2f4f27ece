/*
 * Checks that an errno value with a Russian phrase gives that phrase with strerror's text in
 * parentheses, and one without gives strerror's text alone.
 */
#include "text/SystemErrorText.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace tilora::text {
namespace {

TEST(SystemErrorTextTest, CommonCausesInRussianWithTheSystemsTextAfter) {
  const struct {
    int error;
    const char* words;
  } cases[] = {
      {ENOSPC, "нет места на диске"}, {EACCES, "нет доступа"}, {ECONNREFUSED, "в соединении отказано"},
      {EROFS, "диск только для чтения"}, {ENOENT, "нет такого файла или папки"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // strerror is asked at run time, so the C library's wording does not matter: ENOENT may end in
    // "(No such file or directory)".
    EXPECT_EQ(SystemErrorText(c.error), std::string(c.words) + " (" + std::strerror(c.error) + ")");
  }
}

TEST(SystemErrorTextTest, AnUncommonErrorIsTheSystemsTextAlone) {
  EXPECT_EQ(SystemErrorText(EXDEV), std::strerror(EXDEV));
}

}  // namespace
}  // namespace tilora::text
