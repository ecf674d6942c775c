/* PsServicePropertyCheck: the consistency checks of a local writer's and a
 * local reader's property, the completeness check of a builtin channel
 * forwarder and the parser of the writer's wait-for-acknowledgments mode.
 *
 * The property checks are for the layers that build properties; the
 * service never calls them itself. Each rule is tested in a fixed order and
 * the first one that fails decides: PRES_RETCODE_ERROR logs nothing;
 * PRES_RETCODE_INCONSISTENT_POLICY logs "incompatible property\n" at
 * warning level where the rule says so. A property that passes every rule
 * is valid. The checks change nothing.
 *
 * Layer: presentation. Threads: any; the checks read the property and the
 * service's pool pointers, set at creation. Ownership: nothing is kept. */
#ifndef PRESENTATION_PSSERVICEPROPERTYCHECK_H
#define PRESENTATION_PSSERVICEPROPERTYCHECK_H

#include "presentation/PresentationLog.h"
#include "presentation/PsServiceProperty.h"

#include "datastruct/Worker.h"

#include <cstdint>

struct PRESPsService; /* PsServiceImpl.h */

/* "incompatible property\n": a rule that relates two QoS values failed. */
extern const JIXLogMessageRecord PRES_LOG_PARTICIPANT_INCOMPATIBLE_PROPERTY;

/* The writer property "dds.data_writer.ack_mode_in_wait_for_acknowledgments"
 * and its modes. */
extern const char *const PRES_PS_SERVICE_PROPERTY_WAIT_FOR_ACK_MODE;
constexpr int PRES_PS_SERVICE_WAIT_FOR_ACK_MODE_FULLY_ACK = 0;
constexpr int PRES_PS_SERVICE_WAIT_FOR_ACK_MODE_APP_ACK = 1;
constexpr int PRES_PS_SERVICE_WAIT_FOR_ACK_MODE_UNKNOWN = 2;

/* Checks a writer property in this order (E: ERROR, I: INCONSISTENT, m:
 * with the message):
 *  1 lease duration positive (E); 2 assertions per lease 2..100000000 (E);
 *  3 the assertion period (PRESPsService_getLivelinessAssertionPeriod, in
 *    64 bits) has seconds or a fraction above 0x10c5, about 1 us (I);
 *  4 keep-last with 0 <= max_samples < depth (I, m);
 *  5 the blocking-thread and active-topic-query pairs (E);
 *  6 serviceLimit2 in 0..2147483645 (E); 7 max_remote_reader_filters in
 *    -1..2147483645 (E); 8 ownership strength >= 0 (E); 9 strength duration
 *    not negative (E); 10 deadline, 11 lifespan positive (E); 12 max
 *    blocking time not negative (E);
 *  13 user data needs the writer user-data pool with buffers of at least
 *    its length, 14 a property list the writer property pool, 15 an entity
 *    or role name the publication name pool (E);
 *  16 a stateless writer's flag bits 2 to 5 (I, m), its broadcast period
 *    (E, logs "broadcastPeriod"), second duration and paired object id (E);
 *  17 application acknowledgment needs reliable (I, m); a writer that is
 *    not reliable is then valid;
 *  18 a reliable writer's watermarks (E), fast heartbeat period unless
 *    unset (-1 s, 0) (E; later than the heartbeat period: I, m), late
 *    joiner period (I, m), heartbeat retries != 0 (E), nack response delays
 *    (E; I, m), heartbeats per max samples against max batches with
 *    batching or max samples (I, m), the two further durations (E; I, m)
 *    and the further count > 0 (E).
 * failReason (may be NULL) receives the failing rule's reason; notRead1,
 * notRead2 and worker are not read. Returns: 1 valid, else 0. */
int PRESPsServiceWriterProperty_checkProperty(const PRESPsService *service, int *failReason,
                                              const PRESPsServiceWriterProperty *property,
                                              const void *notRead1, const void *notRead2,
                                              REDAWorker *worker);

/* Checks a reader property in this order: the seven resource-limit pairs
 * (E); lease duration positive (E); minimum separation not negative (E);
 * deadline positive (E); a property list needs the reader property pool
 * (E); a reader neither stateless nor reliable is then valid; otherwise
 * the heartbeat response delays (E; I, m), nack period (E), the count > 0
 * (E), app-ack period (E), app-ack keep duration (E), and for a stateless
 * reader a paired object id (E). Arguments and result as for writers. */
int PRESPsServiceReaderProperty_checkProperty(const PRESPsService *service, int *failReason,
                                              const PRESPsServiceReaderProperty *property,
                                              const void *notRead1, const void *notRead2,
                                              REDAWorker *worker);

/* The C interface's conversions between its builtin channel samples and
 * the presentation form, handed to the service at creation. */
struct PRESPsServiceBuiltinChannelForwarder {
    void *(*createSample)(void *param);
    void (*deleteSample)(void *param, void *sample);
    int (*transformSampleFromPres)(void *param, void **sampleOut, const void *presSample);
    void (*returnSampleLoan)(void *param, void *sample);
    int (*transformSampleToPres)(void *param, void **presSampleOut, const void *sample);
    void (*returnPresSampleLoan)(void *param, void *presSample);
};

/* Tests all six functions (createSample, deleteSample,
 * transformSampleToPres, returnPresSampleLoan, transformSampleFromPres,
 * returnSampleLoan), logging "!get <name> function" at error level for
 * each one missing. Returns: 1 when all are set, else 0. */
int PRESPsServiceBuiltinChannelForwarder_isValid(
    const PRESPsServiceBuiltinChannelForwarder *forwarder);

/* Returns: FULLY_ACK for NULL or "FULLY_ACK", APP_ACK for "APP_ACK", else
 * UNKNOWN (the text compared exactly, case included). */
int PRESPsServiceWaitForAckModeKind_fromString(const char *text);

#endif
