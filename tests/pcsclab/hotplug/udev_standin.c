/* A stand-in for the libudev functions pcscd calls, loaded into the lab's pcscd with LD_PRELOAD:
 * it reports the lab's hot-plugged readers (see lab_hotplug.h) as USB devices, and lines from the
 * lab's FIFO as udev events. Only what pcscd's USB hot-plug code asks for is answered. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "lab_hotplug.h"

#define EXPORT __attribute__((visibility("default")))
#define SYSPATH_FORMAT "/sys/devices/pcsclab/usb%d/%d-1:1.0"
#define LINE_WAIT_MS 200

/* Owns the FIFO descriptor. Enumerations and monitors store plain pointers to this object without
   counting them, so it has to outlive both. */
struct udev {
    char dir[PATH_MAX];
    int events; /* read end of the FIFO, opened at once so no event written later is lost */
};

/* One found reader. The name is the full syspath built with SYSPATH_FORMAT, the same string
   udev_device_new_from_syspath takes apart again. */
struct udev_list_entry {
    struct udev_list_entry *next;
    char name[64];
};

struct udev_enumerate {
    struct udev *udev;
    /* Head of a list owned by the enumeration. It is NULL until a scan finds a reader, and a later
       successful scan replaces it. */
    struct udev_list_entry *first;
};

/* One plugged reader seen from two sides: the USB interface (what enumerations and events return)
 * and, embedded, its USB device (the parent). */
struct udev_device {
    struct udev_device *parent; /* NULL in the parent itself, which lives in the same allocation */
    int reader;
    /* Empty for a device built from a syspath. udev_device_get_action turns the empty string into
       NULL, so only events carry an action. */
    char action[8];
    char sysname[32];
    /* Filled in the parent only. The interface's copy stays empty and is reported as NULL. */
    char devnode[PATH_MAX + 16];
    char vendor[8];
    char product[8];
    char serial[16];
};

struct udev_monitor {
    struct udev *udev;
};

EXPORT struct udev *udev_new(void) {
    const char *dir = getenv(PCSCLAB_UDEV_DIR_ENV);
    /* The margin of 16 keeps the copy into dir uncut and leaves room for the suffix "/events"
       within PATH_MAX. */
    if (dir == NULL || strlen(dir) >= PATH_MAX - 16) {
        return NULL;
    }
    struct udev *udev = calloc(1, sizeof *udev);
    if (udev == NULL) {
        return NULL;
    }
    snprintf(udev->dir, sizeof udev->dir, "%s", dir);
    char fifo[PATH_MAX + 16];
    snprintf(fifo, sizeof fifo, "%s/events", dir);
    /* With O_RDWR the open does not wait for a writer, and since this descriptor is a write end
       too, read() reports EAGAIN instead of end of file once the other writers have closed.
       O_NONBLOCK is what lets read_line limit its waiting with poll(). If the open fails, events
       is -1: enumeration still works, but no monitor can be made. */
    udev->events = open(fifo, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return udev;
}

/* Releases at once instead of counting references, so this must be the last use of the context and
   of everything that points to it. */
EXPORT struct udev *udev_unref(struct udev *udev) {
    if (udev != NULL) {
        if (udev->events >= 0) {
            close(udev->events);
        }
        free(udev);
    }
    return NULL;
}

/* ---- Devices ---- */

static struct udev_device *new_device(struct udev *udev, int reader, const char *action) {
    /* One block holds the interface at index 0 and its parent at index 1. The zeroing matters: it
       leaves parent->parent NULL, which marks the parent, and leaves unset strings empty, which
       the getters report as NULL. */
    struct udev_device *device = calloc(2, sizeof *device);
    if (device == NULL) {
        return NULL;
    }
    struct udev_device *parent = device + 1;
    device->parent = parent;
    device->reader = parent->reader = reader;
    snprintf(device->action, sizeof device->action, "%s", action);
    /* Reader 3 becomes interface "3-1:1.0" under device "3-1", matching the last part of its
       syspath. */
    snprintf(device->sysname, sizeof device->sysname, "%d-1:1.0", reader);
    snprintf(parent->sysname, sizeof parent->sysname, "%d-1", reader);
    snprintf(parent->devnode, sizeof parent->devnode, "%s/cards/%d", udev->dir, reader);
    snprintf(parent->vendor, sizeof parent->vendor, "%04x", PCSCLAB_HOTPLUG_VENDOR);
    /* Each reader number gets its own product number, so readers can be told apart by idProduct as
       well as by serial. */
    snprintf(parent->product, sizeof parent->product, "%04x", PCSCLAB_HOTPLUG_PRODUCT_BASE + reader);
    snprintf(parent->serial, sizeof parent->serial, PCSCLAB_HOTPLUG_SERIAL_FORMAT, reader);
    return device;
}

EXPORT struct udev_device *udev_device_new_from_syspath(struct udev *udev, const char *syspath) {
    int reader = -1;
    int again = -1;
    /* SYSPATH_FORMAT carries the reader number twice. For "/sys/devices/pcsclab/usb3/3-1:1.0" both
       conversions give 3; a path whose two numbers differ is refused. */
    if (syspath == NULL || sscanf(syspath, SYSPATH_FORMAT, &reader, &again) != 2 || reader != again) {
        return NULL;
    }
    return new_device(udev, reader, "");
}

EXPORT struct udev_device *udev_device_unref(struct udev_device *device) {
    /* Only the interface is the start of an allocation, so a parent passed here is left alone.
       Freeing the interface also ends its parent and every string the getters returned for either
       of them. */
    if (device != NULL && device->parent != NULL) {
        free(device);
    }
    return NULL;
}

EXPORT struct udev_device *udev_device_get_parent_with_subsystem_devtype(struct udev_device *device,
                                                                        const char *subsystem,
                                                                        const char *devtype) {
    /* Only the pair "usb" and "usb_device" has an answer. Asking a parent for its own parent
       yields NULL, because its parent field is NULL. */
    if (device == NULL || subsystem == NULL || devtype == NULL || strcmp(subsystem, "usb") != 0 ||
        strcmp(devtype, "usb_device") != 0) {
        return NULL;
    }
    return device->parent;
}

EXPORT const char *udev_device_get_devnode(struct udev_device *device) {
    return device != NULL && device->devnode[0] != '\0' ? device->devnode : NULL;
}

EXPORT const char *udev_device_get_sysname(struct udev_device *device) {
    return device != NULL ? device->sysname : NULL;
}

EXPORT const char *udev_device_get_action(struct udev_device *device) {
    return device != NULL && device->action[0] != '\0' ? device->action : NULL;
}

EXPORT const char *udev_device_get_sysattr_value(struct udev_device *device, const char *name) {
    if (device == NULL || name == NULL) {
        return NULL;
    }
    /* A non-NULL parent marks the interface, which knows just its interface number. Vendor,
       product and serial have to be asked of the parent. */
    if (device->parent != NULL) {
        return strcmp(name, "bInterfaceNumber") == 0 ? "00" : NULL;
    }
    if (strcmp(name, "idVendor") == 0) {
        return device->vendor;
    }
    if (strcmp(name, "idProduct") == 0) {
        return device->product;
    }
    return strcmp(name, "serial") == 0 ? device->serial : NULL;
}

/* ---- Enumeration: the files in devices/ ---- */

EXPORT struct udev_enumerate *udev_enumerate_new(struct udev *udev) {
    struct udev_enumerate *enumerate = calloc(1, sizeof *enumerate);
    if (enumerate != NULL) {
        enumerate->udev = udev;
    }
    return enumerate;
}

/* The filter is accepted and ignored; the scan takes its readers from the folder whatever
   subsystem was asked for. Returning 0 reports success. */
EXPORT int udev_enumerate_add_match_subsystem(struct udev_enumerate *enumerate, const char *subsystem) {
    (void)enumerate;
    (void)subsystem;
    return 0;
}

static void free_entries(struct udev_list_entry *entry) {
    while (entry != NULL) {
        struct udev_list_entry *next = entry->next;
        free(entry);
        entry = next;
    }
}

/* Inserts in ascending reader order, so pcscd meets the readers in a fixed order. */
static void insert_entry(struct udev_enumerate *enumerate, int reader) {
    struct udev_list_entry *entry = calloc(1, sizeof *entry);
    if (entry == NULL) {
        return;
    }
    snprintf(entry->name, sizeof entry->name, SYSPATH_FORMAT, reader, reader);
    /* Walking the address of each link, not the node, makes insertion at the head, in the middle
       and at the end the same two assignments. */
    struct udev_list_entry **link = &enumerate->first;
    int other = -1;
    /* The number is read back from the stored name and compared as an integer, so 2 comes before
       10. With 0 and 2 in the list, 1 stops at the link leaving 0 and goes in between. */
    while (*link != NULL && sscanf((*link)->name, "/sys/devices/pcsclab/usb%d/", &other) == 1 && other < reader) {
        link = &(*link)->next;
    }
    entry->next = *link;
    *link = entry;
}

static int reader_number(const char *name) {
    char *end = NULL;
    const long reader = strtol(name, &end, 10);
    /* The whole name must be a number in range. "." and ".." have no digits, "3.tmp" leaves text
       after the 3, and all of these give -1, which makes the scan skip the entry. The range is
       checked on the long, before the cast to int. */
    if (end == name || *end != '\0' || reader < 0 || reader >= PCSCLAB_HOTPLUG_MAX_READERS) {
        return -1;
    }
    return (int)reader;
}

EXPORT int udev_enumerate_scan_devices(struct udev_enumerate *enumerate) {
    char path[PATH_MAX + 16];
    snprintf(path, sizeof path, "%s/devices", enumerate->udev->dir);
    DIR *folder = opendir(path);
    if (folder == NULL) {
        /* A failed open returns before the old list is touched, so the result of an earlier scan
           stays in place. */
        return -errno;
    }
    /* Entries handed out after an earlier scan are freed here, so callers must not keep them
       across a new scan. */
    free_entries(enumerate->first);
    enumerate->first = NULL;
    struct dirent *file;
    while ((file = readdir(folder)) != NULL) {
        const int reader = reader_number(file->d_name);
        if (reader >= 0) {
            insert_entry(enumerate, reader);
        }
    }
    closedir(folder);
    return 0;
}

/* The entries remain the enumeration's property and are freed with it. NULL also means that no
   reader was found. */
EXPORT struct udev_list_entry *udev_enumerate_get_list_entry(struct udev_enumerate *enumerate) {
    return enumerate != NULL ? enumerate->first : NULL;
}

EXPORT struct udev_enumerate *udev_enumerate_unref(struct udev_enumerate *enumerate) {
    if (enumerate != NULL) {
        free_entries(enumerate->first);
        free(enumerate);
    }
    return NULL;
}

EXPORT const char *udev_list_entry_get_name(struct udev_list_entry *entry) {
    return entry != NULL ? entry->name : NULL;
}

EXPORT struct udev_list_entry *udev_list_entry_get_next(struct udev_list_entry *entry) {
    return entry != NULL ? entry->next : NULL;
}

/* ---- Monitor: lines from the FIFO ---- */

EXPORT struct udev_monitor *udev_monitor_new_from_netlink(struct udev *udev, const char *name) {
    (void)name;
    /* Without an open FIFO there is nothing to wait on, so the monitor is refused here and later
       calls can rely on a usable descriptor. */
    if (udev == NULL || udev->events < 0) {
        return NULL;
    }
    struct udev_monitor *monitor = calloc(1, sizeof *monitor);
    if (monitor != NULL) {
        monitor->udev = udev;
    }
    return monitor;
}

EXPORT int udev_monitor_filter_add_match_subsystem_devtype(struct udev_monitor *monitor, const char *subsystem,
                                                          const char *devtype) {
    (void)monitor;
    (void)subsystem;
    (void)devtype;
    return 0;
}

/* Nothing is left to start: the FIFO has been open since udev_new, and lines written since then
   are already waiting in it. */
EXPORT int udev_monitor_enable_receiving(struct udev_monitor *monitor) {
    (void)monitor;
    return 0;
}

/* The descriptor is the FIFO itself, so it turns readable as soon as a line is written. It still
   belongs to the udev context, which closes it. */
EXPORT int udev_monitor_get_fd(struct udev_monitor *monitor) {
    return monitor != NULL ? monitor->udev->events : -1;
}

/* Reads one line byte by byte, so a second line stays in the FIFO for the next select(). */
static int read_line(int fd, char *line, size_t size) {
    size_t length = 0;
    /* Keeps one byte for the terminator. With the 64-byte buffer of the caller, at most 63
       characters are taken, and the rest of a longer line stays in the FIFO. */
    while (length + 1 < size) {
        char c = 0;
        const ssize_t got = read(fd, &c, 1);
        if (got == 1) {
            if (c == '\n') {
                break;
            }
            line[length++] = c;
            continue;
        }
        struct pollfd entry = {fd, POLLIN, 0};
        /* errno is looked at only after read() returned -1. EAGAIN and EINTR lead to a wait of up
           to LINE_WAIT_MS for the next byte, so the limit applies to each gap and not to the whole
           line. A timeout gives up, and the bytes read so far are dropped. */
        if (got == 0 || (errno != EAGAIN && errno != EINTR) || poll(&entry, 1, LINE_WAIT_MS) <= 0) {
            return -1;
        }
    }
    line[length] = '\0';
    return 0;
}

/* Never NULL: pcscd ends its hot-plug thread on NULL. A line it must ignore comes back as a
 * "change" event, which pcscd skips. */
EXPORT struct udev_device *udev_monitor_receive_device(struct udev_monitor *monitor) {
    char line[64];
    char action[8] = "change";
    int reader = -1;
    /* "add 3" gives action "add" and reader 3. The width 7 keeps the word and its terminator
       within the 8 bytes of action. */
    if (read_line(monitor->udev->events, line, sizeof line) != 0 || sscanf(line, "%7s %d", action, &reader) != 2 ||
        reader < 0 || reader >= PCSCLAB_HOTPLUG_MAX_READERS) {
        /* Needed although action started as "change": sscanf may already have stored the first
           word when the number turns out to be missing or out of range. */
        snprintf(action, sizeof action, "change");
    }
    return new_device(monitor->udev, reader, action);
}
