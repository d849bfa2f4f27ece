/* Watches a 16550's modem lines in loopback for the QEMU machine: puts the UART
 * in loopback (TIOCM_LOOP), where DSR follows DTR and CTS follows RTS, lowers
 * DTR and RTS, then prints every change of DSR and CTS for the given seconds:
 *   "<seconds> DSR 1" ... with the machine's monotonic time.
 * The port stays open meanwhile, so a second opener shares the same lines.
 *
 *   modem_lines TTY SECONDS
 *
 * Static: the machine has no C library. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#ifndef TIOCM_LOOP
#define TIOCM_LOOP 0x8000 /* the UART's loopback bit, as in asm-generic/termios.h */
#endif
#include <unistd.h>

#include "emulator.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s TTY SECONDS\n", argv[0]);
    return 2;
  }
  const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
  int bits = TIOCM_LOOP;
  if (fd < 0 || ioctl(fd, TIOCMBIS, &bits) != 0) {
    perror(argv[1]);
    return 1;
  }
  bits = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIC, &bits);
  const double end = now() + atof(argv[2]);
  int last = -1;
  printf("%.3f loop\n", now());
  fflush(stdout);
  while (now() < end) {
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) != 0) {
      perror("TIOCMGET");
      return 1;
    }
    const int state = lines & (TIOCM_DSR | TIOCM_CTS);
    if (state != last) {
      printf("%.3f DSR %d CTS %d\n", now(), !!(lines & TIOCM_DSR), !!(lines & TIOCM_CTS));
      fflush(stdout);
      last = state;
    }
    usleep(2000);
  }
  return 0;
}
