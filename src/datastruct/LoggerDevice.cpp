/* The built-in devices of the advanced logger.
 *
 * Design notes
 *  1. bytesWritten only grows, by compare-and-swap from a value v to
 *     v + length when v + length <= capacity; a writer that wins owns the
 *     bytes [v, v + length) of the target, so two threads never write the
 *     same bytes and nothing is written past capacity.
 *  2. A file line is counted before it is written: a failing fwrite still
 *     uses up its room, which keeps the bound a promise on the file size. */
#include "datastruct/LoggerDevice.h"

#include "datastruct/RuzuzaLog.h"

#include "platform/Log.h"

#include <cstring>

namespace {

/* With the local-status level on, names the write and its device through the
 * debug hook (dropped by the logger's re-entrance guard while installed). */
void traceWrite(const char *operation, const RUZUZALogDevice *device)
{
    if (RUZUZALog_enabled(JIX_LOG_BIT_LOCAL, RUZUZA_SUBMODULE_MASK_LOGGER)) {
        JIXLog_debug("%s=%p\n", operation, static_cast<const void *>(device));
    }
}

void stdioWrite(RUZUZALogDevice *, REDAWorker *, const RUZUZAMessageInfo *info)
{
    JIXLog_getDefaultOnMessageMethod()(info->text);
}

void fileWrite(RUZUZALogDevice *device, REDAWorker *,
               const RUZUZAMessageInfo *info)
{
    traceWrite("RUZUZALoggerDeviceBuiltin_fileWrite", device);
    const int length = static_cast<int>(std::strlen(info->text));
    if (length == 0 || RUZUZALogDevice_reserve(device, length) < 0) return;
    std::fwrite(info->text, 1, static_cast<size_t>(length),
                static_cast<FILE *>(device->target));
}

void memoryWrite(RUZUZALogDevice *device, REDAWorker *,
                 const RUZUZAMessageInfo *info)
{
    traceWrite("RUZUZALoggerDeviceBuiltin_memoryWrite", device);
    const int length = static_cast<int>(std::strlen(info->text));
    if (length == 0) return;
    const int offset = RUZUZALogDevice_reserve(device, length);
    if (offset < 0) return;
    std::memcpy(static_cast<char *>(device->target) + offset, info->text,
                static_cast<size_t>(length));
}

/* The caller owns the stream or buffer: leaving the slot releases nothing. */
void builtinClose(RUZUZALogDevice *, int) {}

void fill(RUZUZALogDevice *device, int32_t kind,
          RUZUZALogDevice_writeFunction write, void *target, int capacity)
{
    device->kind = kind;
    device->write = write;
    device->close = builtinClose;
    device->target = target;
    device->capacity = capacity;
    __atomic_store_n(&device->bytesWritten, 0, __ATOMIC_RELEASE);
}

}  // namespace

void RUZUZALogDevice_initBuiltinStdio(RUZUZALogDevice *device)
{
    fill(device, RUZUZA_LOG_DEVICE_KIND_STDIO, stdioWrite, nullptr, 0);
}

void RUZUZALogDevice_initBuiltinFile(RUZUZALogDevice *device, FILE *file,
                                     int capacity)
{
    fill(device, RUZUZA_LOG_DEVICE_KIND_FILE, fileWrite, file, capacity);
}

void RUZUZALogDevice_initBuiltinMemory(RUZUZALogDevice *device, char *buffer,
                                       int capacity)
{
    fill(device, RUZUZA_LOG_DEVICE_KIND_MEMORY, memoryWrite, buffer, capacity);
}

int RUZUZALogDevice_reserve(RUZUZALogDevice *device, int length)
{
    int32_t current = __atomic_load_n(&device->bytesWritten, __ATOMIC_ACQUIRE);
    do {
        /* Compared as a difference so that a sum near INT32_MAX cannot wrap. */
        if (length < 0 || current > device->capacity ||
            length > device->capacity - current) {
            return -1;
        }
    } while (!__atomic_compare_exchange_n(&device->bytesWritten, &current,
                                          current + length, true,
                                          __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    return current;
}

int RUZUZALogDevice_getBytesWritten(const RUZUZALogDevice *device)
{
    return __atomic_load_n(&device->bytesWritten, __ATOMIC_ACQUIRE);
}
