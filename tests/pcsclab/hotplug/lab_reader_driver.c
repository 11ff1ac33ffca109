/* The reader driver of the lab's hot-plugged readers: one slot whose card is there while a file
 * exists (the device node the libudev stand-in reports, see lab_hotplug.h). Power-on answers the
 * file's bytes as ATR (a fixed ATR when the file is empty); every APDU is answered 90 00.
 * pcscd learns of a change at once: its polling thread waits in card_event() for the file's folder
 * to change (inotify) instead of polling every 400 ms.
 *
 * Each hot-plugged reader has its own copy of this library (its own bundle), so one loaded
 * instance serves exactly one reader and the Lun needs no bookkeeping. */
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <ifdhandler.h>
#include <reader.h>

#include "lab_hotplug.h"

#define EXPORT __attribute__((visibility("default")))
#define SIMULTANEOUS_READERS 8

static char cardPath[PATH_MAX];
static UCHAR atr[MAX_ATR_SIZE];
static DWORD atrLength;
static int lastPresence = -1; /* what IFDHICCPresence last told pcscd */
static int folderWatch = -1;  /* inotify on the card file's folder */
static int stopWaiting = -1;  /* eventfd: pcscd asks card_event() to return */

static const UCHAR kDefaultAtr[] = PCSCLAB_HOTPLUG_ATR;

static int card_present(void) {
    return cardPath[0] != '\0' && access(cardPath, F_OK) == 0;
}

static void load_atr(void) {
    atrLength = 0;
    const int fd = open(cardPath, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t got = read(fd, atr, sizeof atr);
        atrLength = got > 0 ? (DWORD)got : 0;
        close(fd);
    }
    if (atrLength == 0) {
        memcpy(atr, kDefaultAtr, sizeof kDefaultAtr);
        atrLength = sizeof kDefaultAtr;
    }
}

static void close_fd(int *fd) {
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

/* Watches the card file's folder for card_event(); without a watch pcscd polls every 400 ms. */
static void watch_card_folder(void) {
    char folder[PATH_MAX];
    snprintf(folder, sizeof folder, "%s", cardPath);
    folderWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    stopWaiting = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const uint32_t changes = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE;
    if (folderWatch < 0 || stopWaiting < 0 || inotify_add_watch(folderWatch, dirname(folder), changes) < 0) {
        close_fd(&folderWatch);
        close_fd(&stopWaiting);
    }
}

/* DeviceName is "usb:VVVV/PPPP:libudev:I:<device node>"; the node is an absolute path. */
EXPORT RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
    (void)Lun;
    const char *tail = strstr(DeviceName, ":libudev:");
    const char *path = tail != NULL ? strchr(tail, '/') : NULL;
    if (path == NULL || strlen(path) >= sizeof cardPath) {
        return IFD_NO_SUCH_DEVICE;
    }
    snprintf(cardPath, sizeof cardPath, "%s", path);
    watch_card_folder();
    return IFD_SUCCESS;
}

EXPORT RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel) {
    (void)Lun;
    (void)Channel;
    return IFD_COMMUNICATION_ERROR;
}

EXPORT RESPONSECODE IFDHCloseChannel(DWORD Lun) {
    (void)Lun;
    cardPath[0] = '\0';
    close_fd(&folderWatch);
    close_fd(&stopWaiting);
    return IFD_SUCCESS;
}

static void drain(int fd) {
    char buffer[4096];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

/* pcscd's polling thread: returns when the card came or went since pcscd last asked, when pcscd
 * wants the thread back (stop_card_event) or after timeout milliseconds. */
static RESPONSECODE card_event(DWORD Lun, int timeout) {
    (void)Lun;
    struct pollfd waits[2] = {{folderWatch, POLLIN, 0}, {stopWaiting, POLLIN, 0}};
    while (card_present() == lastPresence) {
        if (poll(waits, 2, timeout) <= 0 || waits[1].revents != 0) {
            break;
        }
        drain(folderWatch);
    }
    drain(stopWaiting);
    return IFD_SUCCESS;
}

static RESPONSECODE stop_card_event(DWORD Lun) {
    (void)Lun;
    const uint64_t one = 1;
    return write(stopWaiting, &one, sizeof one) == sizeof one ? IFD_SUCCESS : IFD_COMMUNICATION_ERROR;
}

static RESPONSECODE answer_function(PDWORD Length, PUCHAR Value, void (*function)(void)) {
    if (folderWatch < 0 || *Length < sizeof function) {
        return IFD_ERROR_TAG;
    }
    *Length = sizeof function;
    memcpy(Value, &function, sizeof function);
    return IFD_SUCCESS;
}

static RESPONSECODE answer_byte(PDWORD Length, PUCHAR Value, UCHAR byte) {
    if (*Length < 1) {
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    *Length = 1;
    Value[0] = byte;
    return IFD_SUCCESS;
}

EXPORT RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
    (void)Lun;
    switch (Tag) {
    case TAG_IFD_ATR:
    case SCARD_ATTR_ATR_STRING:
        if (*Length < atrLength) {
            return IFD_ERROR_INSUFFICIENT_BUFFER;
        }
        memcpy(Value, atr, atrLength);
        *Length = atrLength;
        return IFD_SUCCESS;
    case TAG_IFD_POLLING_THREAD_WITH_TIMEOUT:
        return answer_function(Length, Value, (void (*)(void))card_event);
    case TAG_IFD_STOP_POLLING_THREAD:
        return answer_function(Length, Value, (void (*)(void))stop_card_event);
    case TAG_IFD_SIMULTANEOUS_ACCESS:
        return answer_byte(Length, Value, SIMULTANEOUS_READERS);
    case TAG_IFD_SLOTS_NUMBER:
        return answer_byte(Length, Value, 1);
    case TAG_IFD_THREAD_SAFE:
    case TAG_IFD_SLOT_THREAD_SAFE:
        return answer_byte(Length, Value, 0);
    default:
        return IFD_ERROR_TAG;
    }
}

EXPORT RESPONSECODE IFDHSetCapabilities(DWORD Lun, DWORD Tag, DWORD Length, PUCHAR Value) {
    (void)Lun;
    (void)Tag;
    (void)Length;
    (void)Value;
    return IFD_NOT_SUPPORTED;
}

EXPORT RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR Flags, UCHAR PTS1, UCHAR PTS2,
                                              UCHAR PTS3) {
    (void)Lun;
    (void)Protocol;
    (void)Flags;
    (void)PTS1;
    (void)PTS2;
    (void)PTS3;
    return IFD_SUCCESS;
}

EXPORT RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
    (void)Lun;
    *AtrLength = 0;
    if (Action == IFD_POWER_DOWN) {
        return IFD_SUCCESS;
    }
    if ((Action != IFD_POWER_UP && Action != IFD_RESET) || !card_present()) {
        atrLength = 0;
        return IFD_ERROR_POWER_ACTION;
    }
    load_atr();
    memcpy(Atr, atr, atrLength);
    *AtrLength = atrLength;
    return IFD_SUCCESS;
}

EXPORT RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER SendPci, PUCHAR TxBuffer, DWORD TxLength,
                                      PUCHAR RxBuffer, PDWORD RxLength, PSCARD_IO_HEADER RecvPci) {
    (void)Lun;
    (void)TxBuffer;
    (void)TxLength;
    if (!card_present() || *RxLength < 2) {
        *RxLength = 0;
        return IFD_COMMUNICATION_ERROR;
    }
    RxBuffer[0] = 0x90;
    RxBuffer[1] = 0x00;
    *RxLength = 2;
    if (RecvPci != NULL) {
        RecvPci->Protocol = SendPci.Protocol;
        RecvPci->Length = sizeof *RecvPci;
    }
    return IFD_SUCCESS;
}

EXPORT RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR TxBuffer, DWORD TxLength, PUCHAR RxBuffer,
                                DWORD RxLength, LPDWORD pdwBytesReturned) {
    (void)Lun;
    (void)dwControlCode;
    (void)TxBuffer;
    (void)TxLength;
    (void)RxBuffer;
    (void)RxLength;
    *pdwBytesReturned = 0;
    return IFD_ERROR_NOT_SUPPORTED;
}

EXPORT RESPONSECODE IFDHICCPresence(DWORD Lun) {
    (void)Lun;
    lastPresence = card_present();
    return lastPresence ? IFD_ICC_PRESENT : IFD_ICC_NOT_PRESENT;
}
