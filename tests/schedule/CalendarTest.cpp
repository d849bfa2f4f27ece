// The school calendar's lines, and the rule "which sheet today" they make.
#include "schedule/Calendar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tilora::schedule {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

Day D(int year, int month, int day) { return DayOf(ToDateTime({year, month, day})); }

CalendarEntry Quiet(Day first, Day last, std::string comment = {}) { return {first, last, true, 0, comment}; }
CalendarEntry Sheet(Day first, Day last, int sheet, std::string comment = {}) {
  return {first, last, false, sheet, comment};
}

TEST(CalendarLine, ReadsEntriesOrSaysWhyNot) {
  struct Case {
    const char* text;
    std::optional<CalendarEntry> entry;
    std::string error;
  };
  const std::string expected = ", ожидается «тихо» или «лист ИМЯ»";
  const std::string form = ", нужна дата вида 2027-03-07 или 07.03.2027";
  const Case cases[] = {
      {"2027-02-23 тихо", Quiet(D(2027, 2, 23), D(2027, 2, 23)), ""},
      {"2026-12-28..2027-01-08 тихо   # зимние каникулы", Quiet(D(2026, 12, 28), D(2027, 1, 8), "зимние каникулы"),
       ""},
      {"2027-03-06 лист Понедельник", Sheet(D(2027, 3, 6), D(2027, 3, 6), 0), ""},
      {"2027-05-08 лист Произвольный # сокращённый день", Sheet(D(2027, 5, 8), D(2027, 5, 8), 6, "сокращённый день"),
       ""},
      {"\t2027-3-6 .. 2027-03-07  ЛИСТ суббота ", Sheet(D(2027, 3, 6), D(2027, 3, 7), 5), ""},
      {"2027-03-08 Тихо#праздник#2", Quiet(D(2027, 3, 8), D(2027, 3, 8), "праздник#2"), ""},
      {"2028-02-29 тихо", Quiet(D(2028, 2, 29), D(2028, 2, 29)), ""},
      {"2027-01-01..2027-01-01 тихо", Quiet(D(2027, 1, 1), D(2027, 1, 1)), ""},
      {"", std::nullopt, ""},
      {"   # только комментарий", std::nullopt, ""},
      // The dialog's own forms, day first: two or four digits of the year.
      {"07.03.2027 тихо", Quiet(D(2027, 3, 7), D(2027, 3, 7)), ""},
      {"7.3.27 лист Среда", Sheet(D(2027, 3, 7), D(2027, 3, 7), 2), ""},
      {"07/03/2027 тихо", Quiet(D(2027, 3, 7), D(2027, 3, 7)), ""},
      {"28.12.2026..8.1.27 тихо # каникулы", Quiet(D(2026, 12, 28), D(2027, 1, 8), "каникулы"), ""},
      {"28.12.2026 .. 2027-01-08 тихо", Quiet(D(2026, 12, 28), D(2027, 1, 8)), ""},
      {"29.02.2028 тихо", Quiet(D(2028, 2, 29), D(2028, 2, 29)), ""},
      {"2027-02-30 тихо", std::nullopt, "неверная дата «2027-02-30»" + form},
      {"2027-13-01 тихо", std::nullopt, "неверная дата «2027-13-01»" + form},
      {"30.02.2027 тихо", std::nullopt, "неверная дата «30.02.2027»" + form},
      {"27-01-01 тихо", std::nullopt, "неверная дата «27-01-01»" + form},  // a dash only year first
      {"7-3-2027 тихо", std::nullopt, "неверная дата «7-3-2027»" + form},
      {"7.3.202 тихо", std::nullopt, "неверная дата «7.3.202»" + form},
      {"7.3/2027 тихо", std::nullopt, "неверная дата «7.3/2027»" + form},
      {"07.03 тихо", std::nullopt, "неверная дата «07.03»" + form},
      {"1899-12-31 тихо", std::nullopt, "неверная дата «1899-12-31»" + form},
      {"31.12.1899 тихо", std::nullopt, "неверная дата «31.12.1899»" + form},
      {"2027-01-01.. тихо", std::nullopt, "неверная дата «тихо»" + form},
      // A range typed backwards is refused, never taken as one day.
      {"2027-03-10..2027-03-07 тихо", std::nullopt,
       "конец диапазона «2027-03-07» раньше начала «2027-03-10», диапазон пишется от первого дня к последнему"},
      {"10.03.2027..7.3.27 тихо", std::nullopt,
       "конец диапазона «7.3.27» раньше начала «10.03.2027», диапазон пишется от первого дня к последнему"},
      {"2027-03-06 лист Воскресенье", std::nullopt, "неизвестный лист «Воскресенье»"},
      {"2027-03-06 лист", std::nullopt, "не указан лист"},
      {"2027-03-06 # праздник", std::nullopt, "нет слова после даты"},
      {"2027-03-06 выходной", std::nullopt, "непонятное слово «выходной»"},
      {"2027-03-06 тихо весь  день", std::nullopt, "лишнее в конце: «весь  день»"},
      {"2027-03-06 лист Понедельник Вторник", std::nullopt, "лишнее в конце: «Вторник»"},
      // A binary file's bytes, as the box and the journal can show them: escaped, a long run cut.
      {"\x01\xFF\xD0 тихо", std::nullopt, "неверная дата «\\x01\\xFF\\xD0»" + form},
      {"2027-03-06 тихо \x7F\xC3\xA9\xE2\x82", std::nullopt, "лишнее в конце: «\\x7Fé\\xE2\\x82»"},
      {"2027-03-06 лист ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ", std::nullopt, "неизвестный лист «ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ…»"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CalendarLine line = ParseCalendarLine(c.text);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.entry, c.entry);
    const std::string& error = c.error;
    const bool wordMissing = error == "нет слова после даты" || error.starts_with("непонятное слово");
    EXPECT_EQ(line.error, wordMissing ? error + expected : error);
  }
}

TEST(CalendarLine, FormatsAnEntryAsItWouldBeTyped) {
  EXPECT_EQ(FormatEntry(Quiet(D(2026, 12, 28), D(2027, 1, 8), "зимние каникулы")),
            "2026-12-28..2027-01-08 тихо # зимние каникулы");
  EXPECT_EQ(FormatEntry(Sheet(D(2027, 3, 6), D(2027, 3, 6), 0)), "2027-03-06 лист Понедельник");
  // A line end in a comment would start a line of its own.
  EXPECT_EQ(FormatEntry(Quiet(D(2027, 3, 8), D(2027, 3, 8), "a\nb\r\nc\n")), "2027-03-08 тихо # a b  c");
  Calendar calendar;
  calendar.Add(Quiet(D(2027, 3, 8), D(2027, 3, 8), "a\nb\r\nc\n"));
  EXPECT_EQ(calendar.Lines()[0].entry->comment, "a b  c");  // as it reads back
  for (const CalendarEntry& entry : {Quiet(D(2026, 12, 28), D(2027, 1, 8), "каникулы"),
                                     Sheet(D(2027, 5, 8), D(2027, 5, 8), 6, "сокращённый день")}) {
    EXPECT_EQ(ParseCalendarLine(FormatEntry(entry)).entry, entry);
  }
}

// Overlapping entries: the later line wins, whichever is the wider.
TEST(Calendar, SheetOfTheDayLaterLineWins) {
  const Calendar calendar = Calendar::Parse(
      "2026-12-28..2027-01-08 тихо # зимние каникулы\n"
      "2027-01-02 лист Понедельник # отработка\n"
      "2027-02-21 лист Среда\n"
      "2027-03-10 лист Пятница\n"
      "2027-03-09..2027-03-11 тихо\n");
  ASSERT_THAT(calendar.Errors(), IsEmpty());
  struct Case {
    Day day;
    DaySheet sheet;
    const char* words;
  };
  const Case cases[] = {
      {D(2026, 12, 25), {4, true}, ""},                                // a Friday without entry
      {D(2026, 12, 27), {6, false}, ""},                               // a Sunday without entry
      {D(2026, 12, 28), {0, false}, "тихо, зимние каникулы"},          // the first day: Monday's sheet, silent
      {D(2027, 1, 1), {4, false}, "тихо, зимние каникулы"},            // across New Year
      {D(2027, 1, 2), {0, true}, "лист Понедельник, отработка"},       // a later line inside the range
      {D(2027, 1, 3), {6, false}, "тихо, зимние каникулы"},            // a quiet Sunday
      {D(2027, 1, 8), {4, false}, "тихо, зимние каникулы"},            // the last day is included
      {D(2027, 1, 9), {5, true}, ""},
      {D(2027, 2, 21), {2, true}, "лист Среда"},                       // a Sunday given a sheet rings
      {D(2027, 3, 10), {2, false}, "тихо"},                            // an earlier line loses
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DayText(c.day));
    const TDateTime noon = c.day + 0.5;
    EXPECT_EQ(calendar.SheetOn(noon), c.sheet);
    EXPECT_EQ(calendar.Describe(noon), c.words);
    EXPECT_EQ(calendar.SheetOn(c.day + 0.99999), c.sheet);  // the whole day, up to midnight
  }
}

// The program writes back every line it did not change exactly as it was: comments,
// blank lines, lines it could not read, the line ends and the byte order mark.
TEST(Calendar, KeepsEveryLineItDidNotChange) {
  const std::string text =
      "\xEF\xBB\xBF# календарь школы\r\n"
      "2027-02-30 тихо\r\n"
      "\r\n"
      "2027-02-23   тихо   #  праздник\r\n"
      "2027-03-06 лист Воскресенье\r\n";
  Calendar calendar = Calendar::Parse(text);
  EXPECT_EQ(calendar.Text(), text);
  EXPECT_THAT(calendar.Errors(),
              ElementsAre("строка 2: неверная дата «2027-02-30», нужна дата вида 2027-03-07 или 07.03.2027",
                          "строка 5: неизвестный лист «Воскресенье»"));
  ASSERT_EQ(calendar.Lines().size(), 5u);

  calendar.Add(Quiet(D(2027, 3, 8), D(2027, 3, 8), "праздник"));
  calendar.Replace(3, Sheet(D(2027, 2, 23), D(2027, 2, 23), 1));
  calendar.Remove(0);
  EXPECT_EQ(calendar.Text(),
            "\xEF\xBB\xBF"
            "2027-02-30 тихо\r\n"
            "\r\n"
            "2027-02-23 лист Вторник\r\n"
            "2027-03-06 лист Воскресенье\r\n"
            "2027-03-08 тихо # праздник\r\n");

  // A last line without its line end gets one.
  EXPECT_EQ(Calendar::Parse("2027-02-23 тихо").Text(), "2027-02-23 тихо\n");
  EXPECT_EQ(Calendar::Parse("").Text(), "");
}

// Dates in the dialog's form are read; the lines stay as typed until the program
// changes them, and what it writes is year first.
TEST(Calendar, DayFirstDatesKeptAsTypedAndWrittenYearFirst) {
  const std::string text = "07.03.2027 тихо\n1.3.27..10.3.27 тихо # каникулы\n";
  Calendar calendar = Calendar::Parse(text);
  ASSERT_THAT(calendar.Errors(), IsEmpty());
  EXPECT_EQ(calendar.Text(), text);
  calendar.Replace(0, Sheet(D(2027, 3, 7), D(2027, 3, 7), 0));
  calendar.SetQuiet(D(2027, 3, 5), false);
  EXPECT_EQ(calendar.Text(),
            "2027-03-07 лист Понедельник\n"
            "2027-03-01..2027-03-04 тихо # каникулы\n"
            "2027-03-06..2027-03-10 тихо # каникулы\n");
}

// The days of a month on the screen in one look through the lines: each day gets the
// entry the rule gives it, the later line winning, ranges cut at the window's ends.
TEST(Calendar, EntriesOnAWindowOfDaysAgreeWithTheRule) {
  const Calendar calendar = Calendar::Parse(
      "1900-01-01..9999-12-31 лист Пятница\n"
      "2027-02-20..2027-03-05 тихо\n"
      "2027-03-01 лист Среда\n"
      "2027-02-28..2027-03-02 тихо # поздняя\n"
      "2027-02-30 тихо\n"
      "2027-04-01 тихо\n");
  const Day first = D(2027, 2, 22);
  const Day last = D(2027, 3, 10);
  const std::vector<const CalendarEntry*> entries = calendar.EntriesOn(first, last);
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(last - first + 1));
  for (Day day = first; day <= last; ++day) {
    SCOPED_TRACE(DayText(day));
    EXPECT_EQ(entries[static_cast<std::size_t>(day - first)], calendar.EntryOn(day));
  }
  EXPECT_EQ(entries[static_cast<std::size_t>(D(2027, 3, 1) - first)]->comment, "поздняя");
  EXPECT_THAT(Calendar::Parse("").EntriesOn(first, last), ::testing::Each(nullptr));
  EXPECT_THAT(calendar.EntriesOn(last, first), IsEmpty());
}

// Mixed line ends: a line the program leaves alone keeps its own; a line it writes
// (added, changed, or the last one that had none) takes the end most lines have.
TEST(Calendar, MixedLineEndsKeptLineByLine) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;  // after changing line 2 and adding 2027-03-08
  };
  const Case cases[] = {
      {"mostly CRLF", "# a\r\n2027-02-23 тихо\r\n# b\n# c\r\n",
       "# a\r\n2027-02-23 лист Вторник\r\n# b\n# c\r\n2027-03-08 тихо\r\n"},
      {"mostly LF", "# a\n2027-02-23 тихо\r\n# b\n# c\r\n# d\n",
       "# a\n2027-02-23 лист Вторник\n# b\n# c\r\n# d\n2027-03-08 тихо\n"},
      {"a tie takes LF", "# a\r\n2027-02-23 тихо\n", "# a\r\n2027-02-23 лист Вторник\n2027-03-08 тихо\n"},
      {"no end on the last line", "# a\r\n2027-02-23 тихо\r\n# b",
       "# a\r\n2027-02-23 лист Вторник\r\n# b\r\n2027-03-08 тихо\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Calendar calendar = Calendar::Parse(c.before);
    const std::string untouched = std::string(c.before).back() == '\n' ? c.before : std::string(c.before) +
                                                                                      "\r\n";
    EXPECT_EQ(calendar.Text(), untouched);
    calendar.Replace(1, Sheet(D(2027, 2, 23), D(2027, 2, 23), 1));
    calendar.Add(Quiet(D(2027, 3, 8), D(2027, 3, 8)));
    EXPECT_EQ(calendar.Text(), c.after);
  }
}

// The tick asks about the same day 100 times a second and gets the answer kept from
// the first time; every edit makes it ask the lines again.
TEST(Calendar, EveryEditIsInForceAtOnce) {
  const Day today = D(2026, 12, 14);  // a Monday
  struct Case {
    const char* name;
    void (*edit)(Calendar&);
    DaySheet today, tomorrow;
  };
  const Case cases[] = {
      {"added", [](Calendar& c) { c.Add(Sheet(D(2026, 12, 14), D(2026, 12, 14), 3)); }, {3, true}, {1, false}},
      {"changed", [](Calendar& c) { c.Replace(1, Quiet(D(2026, 12, 15), D(2026, 12, 20))); }, {2, true}, {1, false}},
      {"removed", [](Calendar& c) { c.Remove(1); }, {2, true}, {1, true}},
      {"taken out", [](Calendar& c) { c.SetQuiet(D(2026, 12, 14), false); }, {2, true}, {1, false}},
      {"made quiet again", [](Calendar& c) {
         c.SetQuiet(D(2026, 12, 14), false);
         c.SetQuiet(D(2026, 12, 14), true);
       },
       {0, false}, {1, false}},
      {"replaced whole", [](Calendar& c) { c = Calendar::Parse("2026-12-14 лист Суббота\n"); }, {5, true}, {1, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Calendar calendar = Calendar::Parse("2026-12-14 лист Среда\n2026-12-10..2026-12-20 тихо\n");
    for (int tick = 0; tick < 3; ++tick) ASSERT_EQ(calendar.SheetOn(today + 0.5), (DaySheet{0, false}));
    c.edit(calendar);
    EXPECT_EQ(calendar.SheetOn(today + 0.5), c.today);
    EXPECT_EQ(calendar.SheetOn(today + 1.5), c.tomorrow);  // the next day, and back
    EXPECT_EQ(calendar.SheetOn(today + 0.6), c.today);
  }
}

// "Сегодня без звонков" on 14 December 2026, switched on or off.
TEST(Calendar, SetQuietAddsTheDayOrTakesItOut) {
  struct Case {
    const char* name;
    const char* before;
    bool quiet;
    const char* after;
  };
  const Case cases[] = {
      {"a new quiet day", "# школа\n", true, "# школа\n2026-12-14 тихо\n"},
      {"already quiet in a range", "2026-12-10..2026-12-20 тихо\n", true, "2026-12-10..2026-12-20 тихо\n"},
      {"quiet over a sheet day", "2026-12-14 лист Вторник\n", true,
       "2026-12-14 лист Вторник\n2026-12-14 тихо\n"},
      {"a quiet day removed", "2026-12-14 тихо\n2026-12-15 тихо\n", false, "2026-12-15 тихо\n"},
      {"a range split around it", "2026-12-10..2026-12-20 тихо # каникулы\n2027-01-01 тихо\n", false,
       "2026-12-10..2026-12-13 тихо # каникулы\n2026-12-15..2026-12-20 тихо # каникулы\n2027-01-01 тихо\n"},
      {"a range starting on it", "2026-12-14..2026-12-15 тихо\n", false, "2026-12-15 тихо\n"},
      {"a range ending on it", "2026-12-13..2026-12-14 тихо\n", false, "2026-12-13 тихо\n"},
      {"the sheet beneath holds again", "2026-12-14 лист Вторник\n2026-12-10..2026-12-14 тихо\n", false,
       "2026-12-14 лист Вторник\n2026-12-10..2026-12-13 тихо\n"},
      {"not quiet: nothing to do", "2026-12-14 лист Вторник\n2026-12-15 тихо\n", false,
       "2026-12-14 лист Вторник\n2026-12-15 тихо\n"},
      {"a split range joined back", "# школа\n2026-12-10..2026-12-13 тихо # каникулы\n"
       "2026-12-15..2026-12-20 тихо # каникулы\n2027-01-01 тихо\n", true,
       "# школа\n2026-12-10..2026-12-20 тихо # каникулы\n2027-01-01 тихо\n"},
      {"joined back, the sheet below still wins", "2026-12-10..2026-12-13 тихо\n2026-12-15..2026-12-20 тихо\n"
       "2026-12-14 лист Вторник\n", true,
       "2026-12-10..2026-12-20 тихо\n2026-12-14 лист Вторник\n2026-12-14 тихо\n"},
      {"two ranges of other comments stay apart", "2026-12-10..2026-12-13 тихо # каникулы\n"
       "2026-12-15..2026-12-20 тихо # ремонт\n", true,
       "2026-12-10..2026-12-13 тихо # каникулы\n2026-12-15..2026-12-20 тихо # ремонт\n2026-12-14 тихо\n"},
      {"a range that only touches the day is no split", "2026-12-10..2026-12-13 тихо\n2026-12-16 тихо\n", true,
       "2026-12-10..2026-12-13 тихо\n2026-12-16 тихо\n2026-12-14 тихо\n"},
  };
  const Day today = D(2026, 12, 14);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Calendar calendar = Calendar::Parse(c.before);
    calendar.SetQuiet(today, c.quiet);
    EXPECT_EQ(calendar.Text(), c.after);
    EXPECT_EQ(calendar.SheetOn(today).rings, !c.quiet);
  }
}

// Unchecked and checked again inside a vacation: the vacation is one line again,
// where it was, as it was.
TEST(Calendar, QuietAgainRestoresTheSplitRange) {
  for (const char* text : {"2026-12-10..2026-12-20 тихо # зимние каникулы\n",
                           "# школа\r\n2026-12-10..2026-12-20 тихо\r\n2026-12-25 лист Среда\r\n"}) {
    SCOPED_TRACE(text);
    Calendar calendar = Calendar::Parse(text);
    calendar.SetQuiet(D(2026, 12, 14), false);
    ASSERT_NE(calendar.Text(), text);
    calendar.SetQuiet(D(2026, 12, 14), true);
    EXPECT_EQ(calendar.Text(), text);
  }
}

}  // namespace
}  // namespace tilora::schedule
