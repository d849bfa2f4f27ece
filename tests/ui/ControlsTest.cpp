// The thin control layer: what each stand-in promises beyond plain Qt.
#include <signal.h>

#include <cstring>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <gtest/gtest.h>

#include "ui/ColorCaptionButton.h"
#include "ui/QtTimer.h"
#include "ui/Shape.h"
#include "ui/TerminationSignals.h"
#include "ui/TimePicker.h"

namespace tilora::ui {
namespace {

using schedule::PickerDate;

// Compares the stored bytes, which is stricter than ==: 0.0 and -0.0 differ here, and so do two
// doubles one unit apart in the last place.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(TimePicker, KeepsEveryValueThatTheProgramWritesBitForBit) {
  struct Case {
    const char* name;
    double value;
    // What the widget displays, in whole milliseconds; the double in value may be finer than that.
    QTime shown;
  };
  // The fraction of a day gives the time: 45'296 s is 12 * 3600 + 34 * 60 + 56, so 12:34:56. The
  // "hair below" case lies one microsecond before 08:00 and must display 08:00:00, not
  // 07:59:59.999, while its double stays as written.
  const Case cases[] = {
      {"design time", PickerDate, QTime(0, 0, 0)},
      {"09:00", PickerDate + 0.375, QTime(9, 0, 0)},
      {"a third of a day", PickerDate + 1.0 / 3.0, QTime(8, 0, 0)},
      {"a tenth of a day", PickerDate + 0.1, QTime(2, 24, 0)},
      {"one millisecond before midnight", PickerDate + 86'399'999.0 / 86'400'000.0, QTime(23, 59, 59, 999)},
      {"a hair below 08:00", PickerDate + (8 * 3600 - 1e-6) / 86'400.0, QTime(8, 0, 0)},
      {"odd seconds", PickerDate + 45'296.0 / 86'400.0, QTime(12, 34, 56)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimePicker picker;
    // Only the time of day goes in, yet Value() must give back the whole double, PickerDate's day
    // included.
    picker.SetTimeOfDay(schedule::TimeOfDay(c.value));
    EXPECT_TRUE(SameBits(picker.Value(), c.value)) << picker.Value();
    EXPECT_EQ(picker.time(), c.shown);
    // Setting the same time of day again changes nothing.
    picker.SetTimeOfDay(schedule::TimeOfDay(c.value));
    EXPECT_TRUE(SameBits(picker.Value(), c.value));
  }
}

TEST(TimePicker, AnEditChangesOnlyTheTimeOfDay) {
  TimePicker picker;
  picker.SetValue(PickerDate + 0.375);
  picker.setTime(QTime(10, 30, 15));  // what the spin buttons and the keyboard do
  EXPECT_EQ(picker.Value(), PickerDate + (10 * 3600 + 30 * 60 + 15) * 1000.0 / 86'400'000.0);
  // stepBy acts on the current section, so the hour has to be selected first for 10:30:15 to
  // become 11:30:15.
  picker.setCurrentSection(QDateTimeEdit::HourSection);
  picker.stepBy(1);  // one click on the up arrow
  EXPECT_EQ(picker.time(), QTime(11, 30, 15));
  EXPECT_EQ(std::trunc(picker.Value()), PickerDate);
  // 41'415 s is 11 * 3600 + 30 * 60 + 15. The comparison is by text, so it does not ask for equal
  // bits after the step.
  EXPECT_EQ(schedule::LongTimeText(picker.Value()), schedule::LongTimeText(PickerDate + 41'415.0 / 86'400.0));
}

TEST(QtTimer, EnablingARunningTimerKeepsItsCountdown) {
  int fired = 0;
  QObject owner;
  QtTimer timer(&owner, "Timer2", 10'000, Qt::PreciseTimer, [&fired] { ++fired; });
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(timer.RemainingTime(), -1);

  timer.SetEnabled(true);
  ASSERT_TRUE(timer.Enabled());
  // Let the countdown move by at least a millisecond (a bounded poll, no sleep).
  QElapsedTimer poll;
  poll.start();
  // No events are processed in this loop, so the timer cannot fire here; the 1000 ms bound ends
  // the wait if the countdown never moves.
  while (timer.RemainingTime() >= 10'000 && poll.elapsed() < 1000) {
  }
  const int remaining = timer.RemainingTime();
  ASSERT_LT(remaining, 10'000);
  timer.SetEnabled(true);
  // A restart would put the countdown back to 10'000, above the value read before, and fail here.
  EXPECT_LE(timer.RemainingTime(), remaining);

  timer.SetEnabled(false);
  EXPECT_FALSE(timer.Enabled());
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(timer.Native()->objectName(), "Timer2");
  EXPECT_EQ(timer.Interval(), 10'000);
  // Fire() runs the callback even though the timer is disabled. The count of exactly 1 also shows
  // that the countdown itself never fired.
  timer.Fire();
  EXPECT_EQ(fired, 1);
}

// Whether any pixel of the image is (close to) pure red.
bool HasRed(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The margins accept a pixel slightly blended with the background, as happens at smoothed
      // glyph edges.
      if (c.red() > 220 && c.green() < 40 && c.blue() < 40) return true;
    }
  return false;
}

TEST(ColorCaptionButton, DrawsItsCaptionInTheColourItKeeps) {
  ColorCaptionButton button(QStringLiteral("Произвольный"));
  button.resize(121, 25);
  QFont font = button.font();
  font.setBold(true);
  font.setPixelSize(11);
  button.setFont(font);
  EXPECT_EQ(button.CaptionColor(), QColor(Qt::black));
  // With a black caption the button must contain no red at all; otherwise the check after the
  // colour change would prove nothing about the caption.
  EXPECT_FALSE(HasRed(button.grab().toImage()));

  button.SetCaptionColor(QColor(255, 0, 0));
  EXPECT_EQ(button.CaptionColor(), QColor(255, 0, 0));
  EXPECT_TRUE(HasRed(button.grab().toImage()));

  button.SetCaptionColor(QColor(0, 0, 0));
  EXPECT_EQ(button.CaptionColor(), QColor(0, 0, 0));
  EXPECT_FALSE(HasRed(button.grab().toImage()));
}

TEST(Shape, IsARedCircleCentredOnTheSmallerSide) {
  Shape shape;
  // The smaller side, 21, is the diameter, and (61 - 21) / 2 = 20 pixels remain on each side. The
  // circle therefore spans x = 20 to 40 around the centre (30, 10), which leaves 5 and 55 outside.
  shape.resize(61, 21);
  const QImage image = shape.grab().toImage();
  EXPECT_EQ(image.pixelColor(30, 10), QColor(255, 0, 0));
  EXPECT_NE(image.pixelColor(5, 10), QColor(255, 0, 0));   // left of the circle
  EXPECT_NE(image.pixelColor(55, 10), QColor(255, 0, 0));  // right of it
  const QColor outline = image.pixelColor(20, 10);         // the circle's left edge
  // Low red tells the dark outline from both the fill, whose red is 255, and a light background.
  EXPECT_LT(outline.red(), 128);
}

TEST(TerminationSignals, TurnSigtermAndSigintIntoACallOnTheEventLoop) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    int calls = 0;
    {
      TerminationSignals handlers([&calls] { ++calls; });
      // raise() returns only after the handler has run in this thread, so the zero count that
      // follows shows the callback was deferred to the event loop.
      ASSERT_EQ(::raise(signal), 0);
      EXPECT_EQ(calls, 0);  // nothing runs inside the signal handler
      for (int i = 0; i < 100 && calls == 0; ++i) QCoreApplication::processEvents();
      EXPECT_EQ(calls, 1);
    }
    // Read after the inner block, because the destructor of handlers is what puts the default
    // action back. Passing a null new action only queries the current one.
    struct sigaction restored {};
    ::sigaction(signal, nullptr, &restored);
    EXPECT_EQ(restored.sa_handler, SIG_DFL);
  }
}

TEST(TerminationSignals, TurnSigusr1IntoAShowRequestThatDoesNotEndTheProgram) {
  int ends = 0;
  int shows = 0;
  {
    TerminationSignals handlers([&ends] { ++ends; });
    // Before a window is there to show, the request is dropped, not taken for an end.
    ASSERT_EQ(::raise(SIGUSR1), 0);
    // A fixed number of rounds, since there is no call to wait for. They also use up the first
    // request before a callback is registered, so that it cannot count towards shows below.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(ends, 0);
    handlers.OnShowRequest([&shows] { ++shows; });
    ASSERT_EQ(::raise(SIGUSR1), 0);
    for (int i = 0; i < 100 && shows == 0; ++i) QCoreApplication::processEvents();
    // Exactly one: the earlier, dropped request is not delivered late.
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(ends, 0);
  }
  struct sigaction restored {};
  ::sigaction(SIGUSR1, nullptr, &restored);
  EXPECT_EQ(restored.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace tilora::ui
