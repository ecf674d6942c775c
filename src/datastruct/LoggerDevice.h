/* RUZUZALogDevice: an output of the advanced logger (datastruct/Logger.h).
 * A device is a record of a kind, two operations and its target; the logger
 * writes each decorated line to every device of a manager's slots. Kinds 0
 * to 2 are built in (memory buffer, file stream, standard output) and are
 * filled by RUZUZALogDevice_initBuiltin*; kinds 3 and above are supplied by
 * the caller, who fills write and close.
 * Layer: datastruct. Threads: a device of the global manager is written by
 * any number of threads at once: the built-in memory and file devices
 * reserve their room with an atomic compare-and-swap on bytesWritten, so
 * concurrent writes never overrun the capacity nor overlap in the buffer;
 * the file and standard-output devices rely on the stream's own locking. */
#ifndef DATASTRUCT_LOGGERDEVICE_H
#define DATASTRUCT_LOGGERDEVICE_H

#include <cstdio>
#include <cstdint>

struct REDAWorker;

constexpr int RUZUZA_MESSAGE_INFO_TEXT_SIZE = 1024;    /* NUL included */
constexpr int RUZUZA_MESSAGE_INFO_NO_LEVEL = 0x4000000; /* no level recorded */

/* A line being written and the level recorded for it. Laid out by its
 * owner (the logger's managers and queues). */
struct RUZUZAMessageInfo {
    char text[RUZUZA_MESSAGE_INFO_TEXT_SIZE]; /* the line, NUL ended */
    int32_t level; /* level bit of the line (1 error, 2 warning, ...) or
                      RUZUZA_MESSAGE_INFO_NO_LEVEL */
};

/* Device kinds. */
constexpr int32_t RUZUZA_LOG_DEVICE_KIND_MEMORY = 0;
constexpr int32_t RUZUZA_LOG_DEVICE_KIND_FILE = 1;
constexpr int32_t RUZUZA_LOG_DEVICE_KIND_STDIO = 2;
constexpr int32_t RUZUZA_LOG_DEVICE_KIND_USER = 3; /* first caller kind */

struct RUZUZALogDevice;

/* Writes info->text (a NUL-ended line, written without its NUL). worker is
 * the calling thread's worker, or NULL. */
typedef void (*RUZUZALogDevice_writeFunction)(RUZUZALogDevice *device,
                                              REDAWorker *worker,
                                              const RUZUZAMessageInfo *info);
/* Called when the device leaves its slot; the logger passes 0. After it
 * returns the logger no longer touches the device. */
typedef void (*RUZUZALogDevice_closeFunction)(RUZUZALogDevice *device,
                                              int flag);

/* The device record. Built-in devices are owned by the logger (from its
 * device pool); a caller's device is owned by the caller and must live
 * until its close operation has been called. */
struct RUZUZALogDevice {
    int32_t kind;                        /* RUZUZA_LOG_DEVICE_KIND_* */
    RUZUZALogDevice_writeFunction write; /* writes one line */
    RUZUZALogDevice_closeFunction close; /* called when leaving its slot */
    void *target;          /* file stream, memory buffer or caller's data;
                              not owned */
    int32_t capacity;      /* bytes the target may take (file, memory) */
    int32_t bytesWritten;  /* bytes written so far; updated atomically */
};

/* Fills device as a standard-output device: each line goes to the logging
 * core's default output method. */
void RUZUZALogDevice_initBuiltinStdio(RUZUZALogDevice *device);

/* Fills device as a file device: lines are written to file while the bytes
 * written stay within capacity; a line that would exceed it is dropped.
 * Ownership: file is borrowed; the device never closes it. */
void RUZUZALogDevice_initBuiltinFile(RUZUZALogDevice *device, FILE *file,
                                     int capacity);

/* Fills device as a memory device: lines are copied one after the other
 * into buffer while the bytes written stay within capacity; a line that
 * would exceed it is dropped. No NUL is written.
 * Ownership: buffer is borrowed; the device never frees it. */
void RUZUZALogDevice_initBuiltinMemory(RUZUZALogDevice *device, char *buffer,
                                       int capacity);

/* Reserves length bytes of device's capacity for one writer.
 * Returns: the offset of the reserved room, or -1 when bytesWritten plus
 * length would exceed the capacity (nothing is reserved then). */
int RUZUZALogDevice_reserve(RUZUZALogDevice *device, int length);

/* Returns: the bytes written so far (an atomic read). */
int RUZUZALogDevice_getBytesWritten(const RUZUZALogDevice *device);

#endif
