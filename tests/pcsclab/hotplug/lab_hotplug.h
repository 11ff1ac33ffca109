/* What the lab, its libudev stand-in and its reader driver agree on for hot-plugged readers.
 *
 * The stand-in (loaded into pcscd with LD_PRELOAD) reads the folder named by PCSCLAB_UDEV_DIR:
 *   devices/N   one empty file per plugged reader N (what an enumeration finds)
 *   events      a FIFO of "add N" / "remove N" lines, written after devices/ has changed
 *   cards/N     present while reader N holds a card; its bytes, when any, are the card's ATR
 * Reader N is a USB device with vendor 0x1209, product 0xA000 + N, serial "HPNN" and interface 0;
 * its device node is the path of cards/N, which pcscd hands to the driver inside the device name.
 */
#ifndef PCSCLAB_HOTPLUG_H
#define PCSCLAB_HOTPLUG_H

#define PCSCLAB_UDEV_DIR_ENV "PCSCLAB_UDEV_DIR"
#define PCSCLAB_HOTPLUG_VENDOR 0x1209
#define PCSCLAB_HOTPLUG_PRODUCT_BASE 0xA000
#define PCSCLAB_HOTPLUG_MAX_READERS 8
#define PCSCLAB_HOTPLUG_FRIENDLY_NAME "Tavro Lab Reader"
#define PCSCLAB_HOTPLUG_SERIAL_FORMAT "HP%02d"
/* The ATR of a card whose file is empty: T=0, historical bytes "TAVR" and the token byte 0. */
#define PCSCLAB_HOTPLUG_ATR {0x3B, 0x05, 0x54, 0x41, 0x56, 0x52, 0x00}

#endif
