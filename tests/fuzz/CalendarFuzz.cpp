// Reads an arbitrary Kalendar.txt. Reading must never crash or hang; writing the
// calendar back and reading that again must give the same lines, the same entries
// and the same errors; and "Сегодня без звонков" on any day must leave that day
// quiet, or no longer quiet by any entry, as asked. Any breach aborts, which libFuzzer reports with its input.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "schedule/Calendar.h"

namespace {

using namespace tilora::schedule;

void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "calendar_fuzz: %s\n", what);
    std::abort();
  }
}

bool SameLines(const Calendar& a, const Calendar& b) {
  if (a.Lines().size() != b.Lines().size()) return false;
  for (std::size_t i = 0; i < a.Lines().size(); ++i) {
    const CalendarLine& x = a.Lines()[i];
    const CalendarLine& y = b.Lines()[i];
    if (x.text != y.text || x.entry != y.entry || x.error != y.error) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Calendar calendar = Calendar::Parse(text);
  const Calendar again = Calendar::Parse(calendar.Text());
  Require(SameLines(calendar, again), "a written calendar reads back differently");
  Require(again.Text() == calendar.Text(), "a written calendar writes back differently");
  for (const CalendarLine& line : calendar.Lines()) {
    Require(!(line.entry && !line.error.empty()), "a line with both an entry and an error");
    if (line.entry) Require(line.entry->first <= line.entry->last, "a reversed range was taken");
  }

  // A day taken from the input's first bytes, around the dates a school uses.
  const Day day = 46'000 + (size > 1 ? (data[0] | data[1] << 8) % 2'000 : 0);
  const bool quiet = size > 2 && (data[2] & 1) != 0;
  calendar.SetQuiet(day, quiet);
  const CalendarEntry* entry = calendar.EntryOn(day);
  Require((entry && entry->quiet) == quiet, "SetQuiet did not take effect");
  if (quiet) Require(!calendar.SheetOn(day + 0.5).rings, "a quiet day rings");
  Require(SameLines(calendar, Calendar::Parse(calendar.Text())), "an edited calendar reads back differently");
  return 0;
}
