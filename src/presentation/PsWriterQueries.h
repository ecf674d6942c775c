/* PsWriterQueries: small operations of a local writer the C interface
 * and the participant channels call: the sample count of one history
 * session, whether a sample was acknowledged by its readers'
 * applications, the count of samples not yet acknowledged, a locator list
 * of pooled nodes, the durable subscription information of the writer
 * history, and the manual assertion of the writer's liveliness.
 *
 * Layer: presentation. Threads: the caller's (an application thread, or
 * the participant channels' for the locator list). Each operation but the
 * locator list opens the writer's record through the service's first
 * per-worker writer cursor, and so holds the publisher's area, only for
 * its own duration; the locator list operations take nothing beyond the
 * service's pools. Ownership: a locator list belongs to the caller until
 * it is returned; durable subscription information read out belongs to
 * the writer history. Failures are logged under the operation's name. */
#ifndef PRESENTATION_PSWRITERQUERIES_H
#define PRESENTATION_PSWRITERQUERIES_H

#include "presentation/PresentationTypes.h"
#include "presentation/PsReaderWriter.h"

#include "datastruct/InlineList.h"
#include "datastruct/Worker.h"
#include "netio/Locator.h"

#include <cstdint>

/* One locator of a list: its links, then a copy of the locator; a buffer
 * of the service's locator pool. */
struct PRESPsWriterLocatorNode {
    REDAInlineListNode node; /* first: a node is its own list entry */
    JIXNetioLocator locator;
};

/* A list of PRESPsWriterLocatorNode in the order given; a buffer of the
 * service's locator-list pool. */
struct PRESPsWriterLocatorList {
    REDAInlineList list;
};

/* The samples the writer history keeps in session (0 to the writer's
 * session count - 1) into *count. The writer must be enabled.
 * Returns: PRES_RETCODE_OK, or PRES_RETCODE_ERROR (logged: the record,
 * "already destroyed", a session the writer has not,
 * "getSessionSampleCount"). */
int PRESWriter_getSessionSampleCount(PRESPsWriter *writer, uint32_t *count, int32_t session,
                                     REDAWorker *worker);

/* Whether the sample of identity (its writer's GUID and sequence number)
 * was acknowledged by the applications of every reader that must, into
 * *acknowledged. The writer must be enabled. Returns: PRES_RETCODE_OK, or
 * PRES_RETCODE_ERROR (logged, "isSampleAppAck" for the history's
 * failure). */
int PRESWriter_isSampleAppAck(PRESPsWriter *writer, int *acknowledged,
                              const PRESOriginalWriterInfo *identity, REDAWorker *worker);

/* The samples of the whole history not yet reclaimable (acknowledged),
 * into *count. failReason (may be NULL) is PRES_RETCODE_ERROR until the
 * call succeeds. Returns: 1, or 0 (the writer not enabled or the history
 * failing, logged). */
int PRESPsWriter_getUnackedCount(PRESPsWriter *writer, int32_t *failReason, int32_t *count,
                                 REDAWorker *worker);

/* A new list of copies of the count locators, in their order (count 0:
 * an empty list). The writer's record is not opened. Returns: the list, or
 * NULL ("!get locator list" / "!get locator node"; nothing kept). */
PRESPsWriterLocatorList *PRESPsWriter_getLocatorList(PRESPsWriter *writer,
                                                     const JIXNetioLocator *locators,
                                                     int32_t count, REDAWorker *worker);
/* Gives every node of list, then list, back to the service's pools (NULL
 * is ignored). */
void PRESPsWriter_returnLocatorList(PRESPsWriter *writer, PRESPsWriterLocatorList *list,
                                    REDAWorker *worker);

/* Hands the durable subscription information to the writer history /
 * reads that of the subscription name out of it. A created writer is
 * accepted as well as an enabled one; a destroyed one is not, and neither
 * is a writer whose history was never made ("!get writer history").
 * Returns: 1, or 0 (logged). */
int PRESPsWriter_setDurableSubscriptionInfo(PRESPsWriter *writer, const void *info,
                                            REDAWorker *worker);
int PRESPsWriter_getDurableSubscriptionInfo(PRESPsWriter *writer, void **infoOut,
                                            const char *subscriptionName, REDAWorker *worker);

/* Asserts the enabled writer's liveliness: its last assertion becomes the
 * service clock's now; unless the writer is a built-in endpoint (object id
 * bit 0x80) the participant's liveliness is recorded at that time; a
 * MANUAL_BY_TOPIC writer then tells its writer services: a stateless one
 * the anonymous service, else (reliable only) the reliable service once per
 * session in session order, then the best-effort service once per
 * session. failReason (may be NULL) is PRES_RETCODE_ERROR until the call
 * succeeds. A service refusing ends the call there ("srw->assertLiveliness",
 * "bew->assertLiveliness", "anonw->assertLiveliness"), with what came
 * before already done. Returns: 1, or 0. */
int PRESPsWriter_assertLiveliness(PRESPsWriter *writer, int32_t *failReason, REDAWorker *worker);

#endif /* PRESENTATION_PSWRITERQUERIES_H */
