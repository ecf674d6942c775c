/* PsServiceEndpointSettings: the settings enabling a local endpoint reads
 * from its property lists and from the transports: a writer's turbo mode
 * (batching switched on and tuned by properties), the buffer modes and
 * zero-copy values of its sample pools per encapsulation, the flags that
 * let the reliability services skip loopback destinations the
 * shared-memory transport already reaches, and the writer's remaining
 * properties read at enabling (filter optimizations, in-flight blocks,
 * the auto-throttle block, the local durability, the derived limits).
 *
 * Layer: presentation. Threads: the enabling thread, with the writer's
 * record area held; the operations keep no state of their own.
 * Ownership: property lists, entries and records are the caller's; the
 * buffer-mode parser frees the only copy it makes before it returns. */
#ifndef PRESENTATION_PSSERVICEENDPOINTSETTINGS_H
#define PRESENTATION_PSSERVICEENDPOINTSETTINGS_H

#include "presentation/PresentationTypes.h"
#include "presentation/PsServiceProperty.h"

#include "datastruct/Worker.h"

#include <cstdint>

struct PRESPsService;                            /* PsServiceImpl.h */
struct PRESPsServiceWriterRW;                    /* PsServiceImpl.h */
struct PRESWriterHistoryDriverTurboModeProperty; /* WriterHistoryDriver.h */
struct JIXNetioConfigurator;                     /* netio/Configurator.h */

/* ========================================================================
 * Names of the properties read here */

extern const char *const PRES_PS_SERVICE_PROPERTY_TURBO_ENABLE;
extern const char *const PRES_PS_SERVICE_PROPERTY_TURBO_MAX_DATA_BYTES;
extern const char *const PRES_PS_SERVICE_PROPERTY_TURBO_MAX_META_DATA_BYTES;
extern const char *const PRES_PS_SERVICE_PROPERTY_TURBO_MAX_FLUSH_DELAY;
extern const char *const PRES_PS_SERVICE_PROPERTY_TURBO_SAMPLES_PER_REEVALUATION;
extern const char *const PRES_PS_SERVICE_PROPERTY_TURBO_FREQUENCY_MIN;
extern const char *const PRES_PS_SERVICE_PROPERTY_TURBO_FREQUENCY_MAX;
extern const char *const PRES_PS_SERVICE_PROPERTY_BUFFER_GET_MODE;
extern const char *const PRES_PS_SERVICE_PROPERTY_BUFFER_RETURN_MODE;
extern const char *const PRES_PS_SERVICE_PROPERTY_ZERO_COPY;

/* Defaults of turbo mode. */
constexpr int32_t PRES_PS_SERVICE_TURBO_DEFAULT_MAX_DATA_BYTES = 32725;
constexpr int32_t PRES_PS_SERVICE_TURBO_DEFAULT_MAX_FLUSH_DELAY_US = 1000;
constexpr int32_t PRES_PS_SERVICE_TURBO_DEFAULT_SAMPLES_PER_REEVALUATION = 100;
constexpr int32_t PRES_PS_SERVICE_TURBO_DEFAULT_FREQUENCY_MIN = 10;
constexpr int32_t PRES_PS_SERVICE_TURBO_DEFAULT_FREQUENCY_MAX = 10000;

/* Values up to this length are parsed in a buffer on the stack; a longer
 * one makes the parser take one heap copy for all three. */
constexpr int PRES_PS_SERVICE_BUFFER_MODE_LOCAL_SIZE = 512;

/* ========================================================================
 * Turbo mode */

/* Converts a delay in microseconds as turbo mode's max_flush_delay: a
 * negative value is infinite; below one second the fraction is the
 * unsigned 32-bit approximation 4294·u + ((((61·u) >> 7) + 15·u) >> 4)
 * (1000 gives 4294967); from one second on the whole seconds go to the
 * seconds field and the rest to the fraction by the same formula. */
JIXNtpTime PRESPsService_microsecondsToFlushDelay(int32_t microseconds);

/* Starts writer->effectiveBatch from the QoS batch policy, then applies
 * turbo mode: with entity kind octet bit 0x80 (built-in writers) or
 * batching already on in the QoS, turbo->enabled is 0 and nothing else
 * changes; else "dds.data_writer.enable_turbo_mode" TRUE enables the
 * effective batch (limits and delay from the turbo properties, thread-safe
 * write, unlimited samples) and sets turbo's flag, samples per
 * reevaluation and frequencies (other members of turbo untouched);
 * absent or false leaves turbo->enabled 0. Cannot fail. */
void PRESPsService_setTurboModeProperties(PRESPsServiceWriterRW *writer,
                                          PRESWriterHistoryDriverTurboModeProperty *turbo);

/* ========================================================================
 * Buffer modes and zero copy per encapsulation */

/* One encapsulation a writer supports, with its pool settings (the
 * layout of the type plug-in's encapsulation entry, 16 octets). */
struct PRESPsServiceEncapsulationInfo {
    uint16_t id;             /* encapsulation id */
    int32_t lazyGet;         /* 1: buffers taken lazily */
    int32_t immediateReturn; /* 1: buffers returned at once */
    int32_t zeroCopy;        /* zero-copy value */
};
static_assert(sizeof(PRESPsServiceEncapsulationInfo) == 16,
              "an encapsulation entry is 16 octets");

/* Applies the three buffer texts to entries (count of them; each NULL text
 * is absent). getMode and returnMode: "IMMEDIATE" or "LAZY" in any case
 * set every entry; else pairs "encapsulation(MODE)", split at blanks,
 * parentheses and commas; an encapsulation is a CDR name (with or without
 * "DDS_", any case) or a number 0 to 65535. zeroCopy: 0 or 1 alone sets
 * every entry, else pairs of an encapsulation and a decimal number.
 * An unknown mode or number warns and skips its pair.
 * Returns: 1, or 0 (logged) on an unknown encapsulation name, an
 * encapsulation no entry has (get and return modes), or no heap for the
 * copy a text longer than PRES_PS_SERVICE_BUFFER_MODE_LOCAL_SIZE needs;
 * entries already set stay set. */
int PRESPsService_parseBufferModes(PRESPsServiceEncapsulationInfo *entries, int32_t count,
                                   const char *getMode, const char *returnMode,
                                   const char *zeroCopy);

/* Reads the three buffer properties from the writer's own list and
 * applies them as PRESPsService_parseBufferModes. Returns: as it. */
int PRESPsService_getEncapsulationInfoFromProperties(PRESPsService *service,
                                                     PRESPsServiceEncapsulationInfo *entries,
                                                     int32_t count,
                                                     const PRESPsServiceWriterRW *writer);

/* ========================================================================
 * Loopback destinations */

/* Both outputs start at 0. With the shared-memory transport registered in
 * the participant's configurator, each of UDPv4 and UDPv6 that is
 * registered as the UDP transport with its ignore-loopback status -1 (not
 * chosen by the user) sets its output to 1. A service without a
 * participant or facade leaves both 0. */
void PRESPsService_setIgnoreRedundantLoopbackDestinations(PRESPsService *service,
                                                          int32_t *ignoreUdpv4Loopback,
                                                          int32_t *ignoreUdpv6Loopback,
                                                          REDAWorker *worker);
/* The same test on a given configurator (the service's goes through its
 * participant's facade). */
void PRESPsService_ignoreRedundantLoopbackWith(JIXNetioConfigurator *configurator,
                                               int32_t *ignoreUdpv4Loopback,
                                               int32_t *ignoreUdpv6Loopback, REDAWorker *worker);

#endif
