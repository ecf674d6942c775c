/* Test-only control of the shared-memory transport: a hook a send calls
 * after reserving its slot and before copying into it, so a test can stop or
 * kill a writer that holds a half-written slot.
 * Layer: transport (tests only). Threads: set the hook while no send runs;
 * it is called on the sending thread, outside every lock. */
#ifndef TRANSPORT_SHMEMTESTSUPPORT_H
#define TRANSPORT_SHMEMTESTSUPPORT_H

/* Called with param, the reserved slot and the message size. */
typedef void (*VEXA_Transport_ShmemTestSupportReservedHook)(void *param, int slot,
                                                             int size);

/* Installs hook (NULL removes it); param travels with it. */
void VEXA_Transport_ShmemTestSupport_setReservedHook(
    VEXA_Transport_ShmemTestSupportReservedHook hook, void *param);

#endif
