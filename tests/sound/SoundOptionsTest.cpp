/*
 * Pins down how ParseSoundOptions splits an argument list into sound options, untouched others and
 * an error, comparing error texts whole, so rewording a message breaks the second test.
 */
#include "sound/SoundOptions.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tilora::sound {
namespace {

using Args = std::vector<std::string>;

TEST(SoundOptionsTest, WellFormedOptionsAreTakenAndTheRestKeptInOrder) {
  const ParsedSoundOptions parsed = ParseSoundOptions(
      {"--help", "--sound", "a.wav", "--sound-end=b.ogg", "--sound-delay", "5000", "--x"});
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.startFile, "a.wav");
  EXPECT_EQ(parsed.options.endFile, "b.ogg");
  // 5000 here and 0 below are the two ends of the accepted range; 5001 and -1 are refused in the
  // next test.
  EXPECT_EQ(parsed.options.delayMs, 5000);
  EXPECT_EQ(parsed.others, (Args{"--help", "--x"}));
  EXPECT_EQ(ParseSoundOptions({"--sound-delay=0"}).options.delayMs, 0);
  EXPECT_FALSE(ParseSoundOptions({}).options.Any());
}

TEST(SoundOptionsTest, MalformedOptionsAreErrorsNamingThem) {
  struct Case {
    Args arguments;
    std::string error;
  };
  // A missing file name and an empty one get different messages, while an empty delay counts as
  // out of range and is quoted as «».
  const Case cases[] = {
      {{"--sound"}, "--sound: не указан файл"},
      {{"--sound-end="}, "--sound-end: пустое имя файла"},
      {{"--sound-delay"}, "--sound-delay: не указана задержка"},
      {{"--sound-delay", "5001"}, "--sound-delay: задержка «5001» вне пределов 0–5000 мс"},
      {{"--sound-delay=-1"}, "--sound-delay: задержка «-1» вне пределов 0–5000 мс"},
      {{"--sound-delay", "1s"}, "--sound-delay: задержка «1s» вне пределов 0–5000 мс"},
      {{"--sound-delay="}, "--sound-delay: задержка «» вне пределов 0–5000 мс"},
  };
  for (const Case& c : cases) {
    // back() needs a non-empty list, so each case must hold at least one argument.
    SCOPED_TRACE(c.arguments.back());
    EXPECT_EQ(ParseSoundOptions(c.arguments).error, c.error);
  }
}

}  // namespace
}  // namespace tilora::sound
