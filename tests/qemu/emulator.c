/*
 * Gives the device programs their clock and their uhid device: uhid_create registers the device by
 * sending one UHID_CREATE2 event through send_event, and the descriptor it returns carries the
 * later events.
 */
#include "emulator.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

int send_event(int fd, const struct uhid_event* event) {
  return write(fd, event, sizeof *event) == (ssize_t)sizeof *event ? 0 : -1;
}

int uhid_create(const char* name, unsigned vendor, unsigned product, const unsigned char* descriptor,
                size_t descriptor_size) {
  const int fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    perror("/dev/uhid");
    return -1;
  }
  struct uhid_event event;
  /* Zeroed so that the fields not set below, such as phys and uniq, reach the kernel empty. */
  memset(&event, 0, sizeof event);
  event.type = UHID_CREATE2;
  snprintf((char*)event.u.create2.name, sizeof event.u.create2.name, "%s", name);
  event.u.create2.rd_size = (__u16)descriptor_size;
  event.u.create2.bus = 0x03; /* USB */
  event.u.create2.vendor = vendor;
  event.u.create2.product = product;
  memcpy(event.u.create2.rd_data, descriptor, descriptor_size);
  if (send_event(fd, &event) != 0) {
    perror("UHID_CREATE2");
    /* On failure the caller gets no descriptor, so it is closed here. */
    close(fd);
    return -1;
  }
  return fd;
}
