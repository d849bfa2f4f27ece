/* A USB HID relay board for the QEMU machine, made through the kernel's uhid:
 * 16c0:05df with the given product name and serial, two channels, one 8-byte
 * vendor feature report (serial in bytes 0..4, channel mask in byte 7). The
 * kernel's hidraw then offers it as /dev/hidrawN like a real board.
 *
 *   uhid_relay NAME SERIAL [STALLS]
 *
 * STALLS, seconds separated by commas ("3,7,55"): the n-th SIGUSR1 makes the
 * board stop answering for the n-th of them (the last one again for each
 * signal after that), like a board whose firmware hangs. The kernel asks one
 * report at a time and gives up on it after 5 s (ETIMEDOUT); a request that
 * comes during a stall is held, and once the board answers again it is
 * carried out and answered late if the kernel still waits for it, or dropped
 * unanswered and undone if the kernel has given up on it, as a real board's
 * control transfer the host has cancelled.
 *
 * Prints one line per request, with the machine's monotonic time:
 *   "<seconds> created"                     the board is on the bus
 *   "<seconds> set <report bytes in hex>"   a feature report written (on/off)
 *   "<seconds> get"                         the state read
 *   "<seconds> mask <channel bits>"         after each set
 *   "<seconds> stall <seconds>"             it stops answering
 *   "<seconds> held get-report" or "<seconds> held set-report <bytes>"
 *                                           a request that came during a stall
 *   "<seconds> dropped get-report" or "<seconds> dropped set-report <bytes>"
 *                                           a held request the kernel gave up on
 *   "<seconds> answers again"               the stall is over
 * Runs until killed. Static: the machine has no C library. */
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "emulator.h"

static const unsigned char descriptor[] = {
    0x06, 0x00, 0xFF, /* usage page (vendor 0xFF00) */
    0x09, 0x01,       /* usage 1 */
    0xA1, 0x01,       /* collection (application) */
    0x15, 0x00,       /*   logical minimum 0 */
    0x26, 0xFF, 0x00, /*   logical maximum 255 */
    0x75, 0x08,       /*   report size 8 bits */
    0x95, 0x08,       /*   report count 8 */
    0x09, 0x00,       /*   usage 0 */
    0xB1, 0x02,       /*   feature (data, variable, absolute) */
    0xC0,             /* end collection */
};

/* How long the kernel waits for the answer to a report request. */
static const double kernel_gives_up = 5.0;

static volatile sig_atomic_t stall_asked = 0;
static void ask_stall(int signal) {
  (void)signal;
  stall_asked = 1;
}

static const char* serial;
static unsigned char mask = 0;

static int is_request(const struct uhid_event* event) {
  return event->type == UHID_GET_REPORT || event->type == UHID_SET_REPORT;
}

/* "get-report" or "set-report <bytes>", after WHAT and the time. */
static void print_request(const char* what, const struct uhid_event* event) {
  printf("%.3f %s", now(), what);
  if (event->type == UHID_GET_REPORT) {
    printf(" get-report\n");
    return;
  }
  printf(" set-report");
  for (unsigned i = 0; i < event->u.set_report.size; ++i) printf(" %02X", event->u.set_report.data[i]);
  printf("\n");
}

/* Carries out a request and answers it. */
static void answer(int fd, const struct uhid_event* request) {
  struct uhid_event event;
  if (request->type == UHID_GET_REPORT) {
    const __u32 id = request->u.get_report.id;
    printf("%.3f get\n", now());
    memset(&event, 0, sizeof event);
    event.type = UHID_GET_REPORT_REPLY;
    event.u.get_report_reply.id = id;
    /* Report number 0 first, as hidraw passes it on; then the 8-byte report. */
    event.u.get_report_reply.size = 9;
    memcpy(event.u.get_report_reply.data + 1, serial, strnlen(serial, 5));
    event.u.get_report_reply.data[8] = mask;
    send_event(fd, &event);
  } else if (request->type == UHID_SET_REPORT) {
    const __u32 id = request->u.set_report.id;
    const unsigned char* data = request->u.set_report.data;
    const unsigned size = request->u.set_report.size;
    printf("%.3f set", now());
    for (unsigned i = 0; i < size; ++i) printf(" %02X", data[i]);
    printf("\n");
    /* [0, command, channel, ...]: FF on, FD off, FE all on, FC all off. */
    if (size >= 3 && data[0] == 0 && data[2] >= 1 && data[2] <= 2) {
      if (data[1] == 0xFF) mask |= (unsigned char)(1u << (data[2] - 1));
      if (data[1] == 0xFD) mask &= (unsigned char)~(1u << (data[2] - 1));
    }
    if (size >= 2 && data[0] == 0 && data[1] == 0xFE) mask = 0x03;
    if (size >= 2 && data[0] == 0 && data[1] == 0xFC) mask = 0;
    printf("%.3f mask %u\n", now(), mask);
    memset(&event, 0, sizeof event);
    event.type = UHID_SET_REPORT_REPLY;
    event.u.set_report_reply.id = id;
    send_event(fd, &event);
  }
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: %s NAME SERIAL [STALLS]\n", argv[0]);
    return 2;
  }
  serial = argv[2];
  const char* stalls = argc == 4 ? argv[3] : "";
  /* Without SA_RESTART, the signal wakes the wait for the kernel's next request. */
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = ask_stall;
  sigaction(SIGUSR1, &action, NULL);

  const int fd = uhid_create(argv[1], 0x16C0, 0x05DF, descriptor, sizeof descriptor);
  if (fd < 0) return 1;
  printf("%.3f created\n", now());
  fflush(stdout);
  double stall_ends = 0; /* while stalled, when it answers again */
  struct uhid_event held;
  double held_since = 0;
  int holding = 0;
  for (;;) {
    int timeout = -1;
    if (stall_ends > 0) {
      const double left = stall_ends - now();
      timeout = left > 0 ? (int)(left * 1000) + 1 : 0;
    }
    struct pollfd wait = {.fd = fd, .events = POLLIN};
    const int ready = poll(&wait, 1, timeout);
    if (ready < 0 && errno != EINTR) return 1;
    if (stall_asked) {
      stall_asked = 0;
      char* end;
      const double seconds = strtod(stalls, &end);
      if (end != stalls && seconds > 0) {
        if (*end == ',') stalls = end + 1;
        printf("%.3f stall %g\n", now(), seconds);
        stall_ends = now() + seconds;
      }
    }
    if (stall_ends > 0 && now() >= stall_ends) {
      stall_ends = 0;
      printf("%.3f answers again\n", now());
      if (holding && now() - held_since < kernel_gives_up)
        answer(fd, &held);
      else if (holding)
        print_request("dropped", &held);
      holding = 0;
    }
    if (ready > 0) {
      struct uhid_event event;
      if (read(fd, &event, sizeof event) <= 0) return 1;
      if (stall_ends > 0 && is_request(&event)) {
        /* The kernel asks anew only once it has given up on the one before. */
        if (holding) print_request("dropped", &held);
        held = event;
        held_since = now();
        holding = 1;
        print_request("held", &held);
      } else {
        answer(fd, &event);
      }
    }
    fflush(stdout);
  }
}
