/* What the QEMU machines' device programs share: the machine's monotonic time
 * for their records, and a HID device made through the kernel's uhid. Static
 * like them: the machine has no C library. */
#ifndef TILORA_QEMU_EMULATOR_H
#define TILORA_QEMU_EMULATOR_H

#include <linux/uhid.h>
#include <stddef.h>

/* Seconds of CLOCK_MONOTONIC, the stamp of every record line. */
double now(void);

/* Writes one uhid event; 0 when the kernel took all of it, -1 otherwise. */
int send_event(int fd, const struct uhid_event* event);

/* Opens /dev/uhid and puts a USB HID device on the bus with the given name,
 * vendor and product ids and report descriptor. Returns the descriptor to read
 * its requests from (closing it, or the program ending, unplugs the device), or
 * -1 after telling why on stderr. */
int uhid_create(const char* name, unsigned vendor, unsigned product, const unsigned char* descriptor,
                size_t descriptor_size);

#endif
