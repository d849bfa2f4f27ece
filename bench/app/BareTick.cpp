// The yardstick for the tick's processor time: a bare Qt window with a 10 ms
// precise timer that does nothing, on the same platform plugin as the program.
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.resize(800, 570);
  window.show();
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.start(10);
  return QApplication::exec();
}
