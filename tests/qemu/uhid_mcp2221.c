/* A USB GPIO adapter for the QEMU machine, made through the kernel's uhid:
 * 04d8:00dd with one 64-byte input and one 64-byte output report, so that the
 * kernel's own driver for it binds and registers a 4-line gpiochip. Every
 * output report is answered with an input report [command, 0x00 (success)];
 * a GPIO read is answered with the lines as last set.
 *
 *   uhid_mcp2221
 *
 * SIGUSR1 resets the adapter, as a spike or a USB reset does: it leaves the bus
 * and comes back at once, its lines then outputs at low (for an active-low
 * relay, on) until the host sets them.
 *
 * Prints, with the machine's monotonic time:
 *   "<seconds> out <command>"               any output report (its first byte)
 *   "<seconds> GPIO_SET <18 bytes in hex>"   a GPIO set report as received
 *   "<seconds> line <n> value <0|1>"          a line's level changed by it
 *   "<seconds> line <n> direction <out|in>"   a line's direction changed by it
 *   "<seconds> reset"                         the adapter left the bus
 *   "<seconds> created"                       and is on it again
 * Runs until killed (which unplugs the adapter). Static: the machine has no C
 * library. */
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "emulator.h"

enum { ReportSize = 64, GpioSet = 0x50, GpioGet = 0x51, Lines = 4 };

static const unsigned char descriptor[] = {
    0x06, 0x00, 0xFF, /* usage page (vendor 0xFF00) */
    0x09, 0x01,       /* usage 1 */
    0xA1, 0x01,       /* collection (application) */
    0x19, 0x01,       /*   usage minimum 1 */
    0x29, 0x40,       /*   usage maximum 64 */
    0x15, 0x00,       /*   logical minimum 0 */
    0x26, 0xFF, 0x00, /*   logical maximum 255 */
    0x75, 0x08,       /*   report size 8 bits */
    0x95, 0x40,       /*   report count 64 */
    0x81, 0x02,       /*   input (data, variable, absolute) */
    0x19, 0x01,       /*   usage minimum 1 */
    0x29, 0x40,       /*   usage maximum 64 */
    0x91, 0x02,       /*   output (data, variable, absolute) */
    0xC0,             /* end collection */
};

static int plug(void) {
  return uhid_create("MCP2221 USB-I2C/UART Combo", 0x04D8, 0x00DD, descriptor, sizeof descriptor);
}

int main(void) {
  /* The reset request is read beside the device's requests, never lost
   * between two of them. */
  sigset_t reset;
  sigemptyset(&reset);
  sigaddset(&reset, SIGUSR1);
  sigprocmask(SIG_BLOCK, &reset, NULL);
  const int resets = signalfd(-1, &reset, SFD_CLOEXEC);
  int fd = plug();
  if (fd < 0 || resets < 0) return 1;
  struct uhid_event event;
  /* The adapter's power-on state: every line an input, low. */
  unsigned char value[Lines] = {0}, direction[Lines] = {1, 1, 1, 1};
  for (;;) {
    struct pollfd ready[2] = {{fd, POLLIN, 0}, {resets, POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) return 1;
    if (ready[1].revents & POLLIN) {
      struct signalfd_siginfo info;
      if (read(resets, &info, sizeof info) != sizeof info) return 1;
      printf("%.3f reset\n", now());
      fflush(stdout);
      close(fd);
      memset(value, 0, sizeof value);
      memset(direction, 0, sizeof direction);
      fd = plug();
      if (fd < 0) return 1;
      printf("%.3f created\n", now());
      fflush(stdout);
      continue;
    }
    if (read(fd, &event, sizeof event) <= 0) return 1;
    if (event.type != UHID_OUTPUT || event.u.output.size == 0) continue;
    unsigned char report[ReportSize] = {0};
    const unsigned size = event.u.output.size < ReportSize ? event.u.output.size : ReportSize;
    memcpy(report, event.u.output.data, size);
    const double at = now();
    memset(&event, 0, sizeof event);
    event.type = UHID_INPUT2;
    event.u.input2.size = ReportSize;
    event.u.input2.data[0] = report[0];
    event.u.input2.data[1] = 0x00;
    if (report[0] == GpioSet) {
      /* [0x50, 0, then per line: change value, value, change direction, direction]. */
      printf("%.3f GPIO_SET", at);
      for (unsigned i = 0; i < 18; ++i) printf(" %02X", report[i]);
      printf("\n");
      for (unsigned line = 0; line < Lines; ++line) {
        const unsigned char* set = report + 2 + 4 * line;
        if (set[0] != 0) {
          value[line] = set[1] != 0;
          printf("%.3f line %u value %u\n", at, line, value[line]);
        }
        if (set[2] != 0) {
          direction[line] = set[3] != 0;
          printf("%.3f line %u direction %s\n", at, line, direction[line] ? "in" : "out");
        }
      }
    } else {
      printf("%.3f out %02X\n", at, report[0]);
      if (report[0] == GpioGet) {
        /* [0x51, 0, then per line: value, direction]. */
        for (unsigned line = 0; line < Lines; ++line) {
          event.u.input2.data[2 + 2 * line] = value[line];
          event.u.input2.data[3 + 2 * line] = direction[line];
        }
      }
    }
    fflush(stdout);
    send_event(fd, &event);
  }
}
