/* A USB HID relay board for the QEMU machine, made through the kernel's uhid:
 * 16c0:05df with the given product name and serial, two channels, one 8-byte
 * vendor feature report (serial in bytes 0..4, channel mask in byte 7). The
 * kernel's hidraw then offers it as /dev/hidrawN like a real board.
 *
 *   uhid_relay NAME SERIAL
 *
 * Prints one line per request, with the machine's monotonic time:
 *   "<seconds> created"                     the board is on the bus
 *   "<seconds> set <report bytes in hex>"   a feature report written (on/off)
 *   "<seconds> get"                         the state read
 *   "<seconds> mask <channel bits>"         after each set
 * Runs until killed. Static: the machine has no C library. */
#include <stdio.h>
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

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s NAME SERIAL\n", argv[0]);
    return 2;
  }
  const int fd = uhid_create(argv[1], 0x16C0, 0x05DF, descriptor, sizeof descriptor);
  if (fd < 0) return 1;
  struct uhid_event event;
  printf("%.3f created\n", now());
  fflush(stdout);
  unsigned char mask = 0;
  for (;;) {
    if (read(fd, &event, sizeof event) <= 0) return 1;
    if (event.type == UHID_GET_REPORT) {
      const __u32 id = event.u.get_report.id;
      printf("%.3f get\n", now());
      memset(&event, 0, sizeof event);
      event.type = UHID_GET_REPORT_REPLY;
      event.u.get_report_reply.id = id;
      /* Report number 0 first, as hidraw passes it on; then the 8-byte report. */
      event.u.get_report_reply.size = 9;
      memcpy(event.u.get_report_reply.data + 1, argv[2], strnlen(argv[2], 5));
      event.u.get_report_reply.data[8] = mask;
      send_event(fd, &event);
    } else if (event.type == UHID_SET_REPORT) {
      const __u32 id = event.u.set_report.id;
      const unsigned char* data = event.u.set_report.data;
      const unsigned size = event.u.set_report.size;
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
    fflush(stdout);
  }
}
