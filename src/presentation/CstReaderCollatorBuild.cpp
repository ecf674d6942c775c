/* Building the keyed queue's entries from one DATA: sequence numbers,
 * identities, key hashes and kinds of its samples, their data, and the
 * grouping of consecutive samples of one instance into one entry.
 *
 * The batch's records come from a peer: each is read by the reader queues'
 * shared record reader (checked against what remains of the list) and
 * each member's data length against what remains of the data. */
#include "presentation/CstReaderCollatorImpl.h"

#include "presentation/ReaderQueueInlineQos.h"

#include <cstring>

namespace {

constexpr const char *BUILD_CONTEXT = "PRESCstReaderCollator_storeSampleToEntry";
constexpr const char *BATCH_INFO_CONTEXT = "PRESCstReaderCollator_storeBatchSampleInfo";
constexpr int32_t FAIL_COUNTED_LIMIT = 3;
constexpr int32_t FAIL_OTHER = 4;
constexpr int32_t VIRTUAL_WRITER_MODE_PER_SAMPLE = 2;

void logAny(const char *what)
{
    PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, BUILD_CONTEXT, &JIX_LOG_ANY_FAILURE_s, what);
}

void logGet(const char *what)
{
    PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, BUILD_CONTEXT, &JIX_LOG_GET_FAILURE_s, what);
}

/* An entry or sample not had: logged, unless for want of a data sample of
 * the plug-in while the caller only tries to take them. */
void logGetOrNoted(const PRESCstReaderCollator *q, const char *what)
{
    if (!(q->userDataMissing && q->userDataTrial)) logGet(what);
}

int sameKeyHash(const PRESCstReaderCollatorKeyHash &a, const PRESCstReaderCollatorKeyHash &b)
{
    return a.length == b.length && std::memcmp(a.value, b.value, sizeof a.value) == 0;
}

/* Refuses: every entry built goes back. Returns: 0. */
int refuse(PRESCstReaderCollator *q, REDAInlineList *list)
{
    PRESCstReaderCollator_returnCurrentEntries(q, list, nullptr, nullptr);
    PRESCstReaderCollator_releaseDecodedSample(q);
    return 0;
}

/* Where a refusal of the duplicate test is reported. */
struct Refusal {
    int32_t *failReason;
    int32_t *sampleCount;
    int32_t *lost;
    int32_t *lostReason;
    int32_t *rejected;
    int32_t *rejectedReason;
    PRESCstReaderCollatorKeyHash *rejectedKeyHash;

    /* The refused sample counts as lost and rejected for a limit. */
    void counted(int32_t rejectedWhy, int32_t lostWhy, const PRESCstReaderCollatorKeyHash &key) const
    {
        if (lost != nullptr) *lost = 1;
        if (rejected != nullptr) *rejected = 1;
        if (lostReason != nullptr) *lostReason = lostWhy;
        if (rejectedReason != nullptr) *rejectedReason = rejectedWhy;
        if (rejectedKeyHash != nullptr) *rejectedKeyHash = key;
        if (sampleCount != nullptr) ++*sampleCount;
    }
};

/* The duplicate test runs for a counting pass on a queue keeping a
 * virtual writer list, for samples of a remote writer. */
int testsDuplicates(const PRESCstReaderCollator *q, const PRESCstReaderCollatorRemoteWriterQueue *rwq,
                    int checkDuplicates)
{
    return checkDuplicates && q->hasVirtualWriterList && rwq != nullptr;
}

/* The instance-creation time of the duplicate test's temporary instance:
 * the participant's clock (zero without one: nothing counts as expired). */
JIXNtpTime instanceTime(PRESCstReaderCollator *q)
{
    JIXNtpTime now = {0, 0};
    if (q->participantClock != nullptr && !q->participantClock->getTime(q->participantClock, &now)) {
        now = {0, 0};
    }
    return now;
}

/* Whether a sample of keyHash whose virtual writer is virtualGuid, at
 * virtualSn, was received already: compared with its virtual writer's last
 * committed number when perWriter, else with the instance's record of that
 * virtual writer (an instance not known yet is made for the test and
 * removed again). A duplicate still counts as handled for rwq's own
 * virtual writer at writerSn. Returns: 1 a duplicate, 0 not, -1 refused (reported
 * through r). */
int isDuplicate(PRESCstReaderCollator *q, const Refusal &r, PRESCstReaderCollatorRemoteWriterQueue *rwq,
                const PRESCstReaderCollatorKeyHash &keyHash, const MIGRtpsGuid &virtualGuid,
                const REDASequenceNumber &virtualSn, const REDASequenceNumber &writerSn,
                int perWriter, int batch)
{
    int32_t reason = PRES_READER_QUEUE_FAIL_REASON_ERROR;
    PRESReaderQueueVirtualWriter *vw =
        PRESCstReaderCollator_assertSampleVirtualWriter(q, rwq, virtualGuid, &reason);
    if (vw == nullptr) {
        const int limit = reason == PRES_READER_QUEUE_FAIL_REASON_OUT_OF_RESOURCES;
        PRESCstReaderCollator_log(limit ? JIX_LOG_BIT_WARN : JIX_LOG_BIT_EXCEPTION, BUILD_CONTEXT,
                                  &JIX_LOG_ASSERT_FAILURE_s, "virtual writer");
        if (limit) {
            r.counted(PRES_REJECTED_BY_VIRTUAL_WRITERS_LIMIT, PRES_LOST_BY_VIRTUAL_WRITERS_LIMIT,
                      keyHash);
            *r.failReason = FAIL_COUNTED_LIMIT;
        }
        return -1;
    }
    if (perWriter) {
        if (REDASequenceNumber_isBefore(
                PRESReaderQueueVirtualWriter_getQueueCommittedSn(vw, q->virtualReader),
                virtualSn)) {
            return 0;
        }
        PRESCstReaderCollator_noteArrivedDuplicate(q, rwq, vw, nullptr, keyHash, writerSn,
                                                   virtualSn);
        return 1;
    }
    PRESCstReaderCollatorKeyedEntry *k = PRESCstReaderCollator_findInstance(q, &keyHash);
    const int temporary = k == nullptr;
    if (temporary) {
        /* Made from the key hash alone: no data or key is stored yet. */
        PRESCstReaderCollatorEntry probe;
        std::memset(&probe, 0, sizeof probe);
        probe.keyHash = keyHash;
        k = PRESCstReaderCollator_assertInstance(q, nullptr, nullptr, &probe, nullptr,
                                                 instanceTime(q), nullptr, 1);
        if (k == nullptr) {
            PRESCstReaderCollator_log(batch ? JIX_LOG_BIT_WARN : JIX_LOG_BIT_EXCEPTION, BUILD_CONTEXT,
                                      &JIX_LOG_ASSERT_FAILURE_s, "instance");
            r.counted(PRES_CST_READER_COLLATOR_REJECTED_BY_INSTANCES_LIMIT,
                      PRES_CST_READER_COLLATOR_LOST_BY_INSTANCES_LIMIT, keyHash);
            return -1;
        }
    }
    int32_t recordReason = 0;
    const PRESCstReaderCollatorInstanceVirtualWriterEntry *record =
        PRESCstReaderCollator_assertInstanceVirtualWriterEntry(q, k, vw, &recordReason);
    int result = 0;
    if (record != nullptr) {
        result = REDASequenceNumber_isBefore(record->lastCommittedSn, virtualSn) ? 0 : 1;
    } else if (recordReason == 4) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, BUILD_CONTEXT, &JIX_LOG_ASSERT_FAILURE_s,
                                  "instance virtual writer entry");
        result = -1;
    }
    if (result == 1) {
        PRESCstReaderCollator_noteArrivedDuplicate(q, rwq, vw, temporary ? nullptr : k, keyHash,
                                                   writerSn, virtualSn);
    }
    if (temporary && !PRESCstReaderCollator_removeInstance(q, k, 1)) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, BUILD_CONTEXT, &JIX_LOG_REMOVE_FAILURE_s,
                                  "instance");
        result = -1;
    }
    return result;
}

/* Marks the entries of list counted and counts their samples. */
void countEntries(PRESCstReaderCollator *q, REDAInlineList *list, int32_t *sampleCountInOut)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(list); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        PRESCstReaderCollatorEntry *e = PRESCstReaderCollatorEntry_ofBuildNode(n);
        if (e->counted) continue;
        e->counted = 1;
        PRESCstReaderCollator_countSamples(q, e->sampleCount);
        if (sampleCountInOut != nullptr) *sampleCountInOut += e->sampleCount;
    }
}

/* The writer fields every entry of the DATA shares. */
void takeWriter(PRESCstReaderCollatorEntry *e, PRESCstReaderCollatorRemoteWriterQueue *rwq,
                int32_t strength)
{
    e->strength = strength;
    e->remoteWriterQueue = rwq;
    if (rwq != nullptr) {
        e->writerGuid = rwq->writerGuid;
        e->hasWriterInfo = 1;
    }
    e->virtualWriterGuid = !PRESCstReaderCollatorGuid_isZero(e->originalVirtualWriterGuid)
                               ? e->originalVirtualWriterGuid
                           : rwq != nullptr ? rwq->virtualGuid
                                            : MIGRtpsGuid{0, 0, 0, 0};
}

/* A new entry of the same DATA as from: its DATA-level fields copied. */
PRESCstReaderCollatorEntry *nextEntry(PRESCstReaderCollator *q, const PRESCstReaderCollatorEntry *from)
{
    int32_t reason = 0;
    PRESCstReaderCollatorEntry *e = PRESCstReaderCollator_getCollatorEntry(q, &reason, 0, 0, 0, 0, 0);
    if (e == nullptr) return nullptr;
    e->writerSn = from->writerSn;
    e->originalWriterSn = from->originalWriterSn;
    e->strength = from->strength;
    e->inlineQosFlags = from->inlineQosFlags;
    e->coherentSetSn = from->coherentSetSn;
    e->directedToThisReader = from->directedToThisReader;
    e->filterVerdict = from->filterVerdict;
    e->originalVirtualWriterGuid = from->originalVirtualWriterGuid;
    e->remoteWriterQueue = from->remoteWriterQueue;
    e->writerGuid = from->writerGuid;
    e->hasWriterInfo = from->hasWriterInfo;
    e->lifespan = from->lifespan;
    e->deadline = from->deadline;
    e->latencyBudget = from->latencyBudget;
    e->statusInfo = from->statusInfo;
    e->foreignTopicQuery = from->foreignTopicQuery;
    e->firstSample.sourceTimestamp = from->firstSample.sourceTimestamp;
    e->firstSample.sourceTimestampPresent = from->firstSample.sourceTimestampPresent;
    e->index = from->index + 1;
    return e;
}

int storeSingle(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *e, REDAInlineList *list,
                PRESCstReaderCollatorRemoteWriterQueue *rwq, const MIGGeneratorSample *received,
                const PRESCstReaderCollatorLocalSample *local, void *decodeHandle, int storeData,
                int32_t *sampleCountInOut, const Refusal *duplicateTest)
{
    PRESCstReaderCollatorSample *s = &e->firstSample;
    s->sn = e->writerSn;
    s->virtualSn = e->originalWriterSn;
    if (s->discarded) {
        /* Its payload named no instance: nothing to count or store. */
        PRESCstReaderCollator_returnCurrentEntries(q, list, nullptr, nullptr);
        PRESCstReaderCollator_releaseDecodedSample(q);
        return 1;
    }
    if (storeData && (e->hasData || e->hasKey)) {
        const int32_t length = local != nullptr ? 0 : received->receivedPayload.length;
        if (!PRESCstReaderCollator_storeSampleData(q, e, s, local, decodeHandle, length, 0)) {
            logAny("store sample data");
            return refuse(q, list);
        }
        if (s->discarded) {
            PRESCstReaderCollator_returnCurrentEntries(q, list, nullptr, nullptr);
            return 1;
        }
        if (q->filterUsesKeyOnly) e->filterVerdict = s->filterVerdict;
    }
    if (duplicateTest != nullptr) {
        const int duplicate =
            isDuplicate(q, *duplicateTest, rwq, e->keyHash, e->virtualWriterGuid, s->virtualSn, s->sn,
                        q->property.accessScope != 0 || q->property.acknowledgmentKind != 0, 0);
        if (duplicate < 0) return refuse(q, list);
        if (duplicate) {
            /* Received already through another path: ignored, uncounted. */
            PRESCstReaderCollator_returnCurrentEntries(q, list, nullptr, nullptr);
            PRESCstReaderCollator_releaseDecodedSample(q);
            return 1;
        }
    }
    /* Kept once stored: a counting pass's entries are built again. */
    if (storeData && local != nullptr && rwq != nullptr) rwq->injectedSn = e->writerSn;
    countEntries(q, list, sampleCountInOut);
    PRESCstReaderCollator_releaseDecodedSample(q);
    return 1;
}

int storeBatch(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *first, REDAInlineList *list,
               PRESCstReaderCollatorRemoteWriterQueue *rwq, const MIGGeneratorSample *received,
               void *decodeHandle, int storeData, int32_t *sampleCountInOut,
               const Refusal *duplicateTest)
{
    JIXCdrStream *st = q->stream;
    int drop = 0;
    if (q->typePlugin->deserializeFnc == nullptr ||
        !q->typePlugin->deserializeFnc(q->typePluginEndpointData, nullptr, &drop, st, 1, 0,
                                       nullptr)) {
        /* The writer resends the batch as it is: refused, it would be
         * asked for again and again. Nothing of it can be read. */
        logAny("deserialize batch encapsulation header");
        PRESCstReaderCollator_returnCurrentEntries(q, list, nullptr, nullptr);
        PRESCstReaderCollator_releaseDecodedSample(q);
        return 1;
    }
    JIXCdrStream *b = q->batchSampleInfoStream;
    PRESReaderQueueStream_attach(b, received->sampleInfo.pointer,
                                 received->sampleInfo.pointer == nullptr ? 0
                                                                         : received->sampleInfo.length,
                                 received->flags & PRES_CST_READER_COLLATOR_DATA_FLAG_LITTLE_ENDIAN);
    PRESCstReaderCollatorEntry *current = first;
    REDASequenceNumber sn = received->virtualSn;
    JIXNtpTime previousTimestamp = first->firstSample.sourceTimestamp;
    int32_t previousPresent = first->firstSample.sourceTimestampPresent;
    int firstMember = 1;
    while (JIXCdrStream_getRemainder(b) > 0) {
        PRESReaderQueueBatchSampleInfo info;
        std::memset(&info, 0, sizeof info);
        info.virtualWriterGuid = first->virtualWriterGuid;
        info.relatedSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
        info.sourceGuid = first->firstSample.sourceGuid;
        if (!PRESReaderQueueBatchSampleInfo_read(&info, b, 1, PRES_SUBMODULE_MASK_CST_READER_QUEUE,
                                                 BATCH_INFO_CONTEXT)) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, BATCH_INFO_CONTEXT,
                                      &JIX_LOG_ANY_FAILURE_s, "deserialize batch sample info");
            logAny("store batch sample info");
            /* No member past it can be found: the members before it are
             * kept, the rest dropped (a resend reads no further). */
            break;
        }
        if (!firstMember &&
            !PRESReaderQueueBatchSampleInfo_nextSn(&sn, info.snOffset, received->virtualSn,
                                                   received->batchSnOffset)) {
            /* numbered outside the batch: unreadable as the record is */
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, BATCH_INFO_CONTEXT,
                                      &JIX_LOG_ANY_FAILURE_s, "deserialize batch sample info");
            logAny("store batch sample info");
            break;
        }
        firstMember = 0;
        if (!info.hasTimestamp) {
            info.sourceTimestamp = previousTimestamp;
            info.hasTimestamp = previousPresent;
        }
        previousTimestamp = info.sourceTimestamp;
        previousPresent = info.hasTimestamp;
        const int hasData = (info.flags & PRES_CST_READER_COLLATOR_BATCH_FLAG_DATA) != 0;
        const int hasKey = !hasData && (info.flags & PRES_CST_READER_COLLATOR_BATCH_FLAG_KEY) != 0;
        /* Every record's octets lie in the data area, in record order, even
         * those of a member with neither data nor a key: the next member's
         * start past them. */
        const int32_t span = static_cast<int32_t>(info.dataLength);
        if (info.dataLength > 0x7FFFFFFFu || !JIXCdrStream_checkSize(st, span)) {
            logAny("store batch sample info");
            break; /* as an unreadable record */
        }
        const int32_t length = hasData || hasKey ? span : 0;
        if (info.flags & PRES_CST_READER_COLLATOR_BATCH_FLAG_DISCARD) {
            st->position += span;
            continue;
        }
        /* The member's key hash: its own, else computed, else the DATA's. */
        PRESCstReaderCollatorKeyHash keyHash = first->keyHash;
        if (info.keyHashGiven) {
            std::memcpy(keyHash.value, info.keyHash, 16);
            keyHash.length = 16;
        } else if (hasData || hasKey) {
            const uint8_t flags = static_cast<uint8_t>(
                info.flags & ~PRES_READER_QUEUE_BATCH_FLAG_INLINE_QOS);
            if (!PRESCstReaderCollator_getKeyHash(q, &keyHash, received, nullptr, decodeHandle,
                                                  flags, 1, length)) {
                logAny(hasData ? "serialized sample to keyhash" : "serialized key to keyhash");
                /* A member naming no instance is skipped, as one the writer
                 * discarded: refused, the batch would be asked for again and
                 * again. So is a protected one that does not decode (it is
                 * only heard once the writer's key material is in); one that
                 * found no scratch buffer to decode into may find one later. */
                if (q->securityContext[0] != nullptr && decodeHandle != nullptr &&
                    q->decodeBufferMissing) {
                    return refuse(q, list);
                }
                /* what it decoded is not the next member's */
                PRESCstReaderCollator_releaseDecodedSample(q);
                st->position += span;
                continue;
            }
        }
        const REDASequenceNumber virtualSn =
            info.virtualSn.high == 0 && info.virtualSn.low == 0 ? sn : info.virtualSn;
        if (duplicateTest != nullptr) {
            /* Per virtual writer unless the access scope is the instance. */
            const int duplicate = isDuplicate(q, *duplicateTest, rwq, keyHash, info.virtualWriterGuid,
                                              virtualSn, sn, q->property.accessScope != 0, 1);
            if (duplicate < 0) return refuse(q, list);
            if (duplicate) {
                /* Given back: the other members are still taken. */
                PRESCstReaderCollator_releaseDecodedSample(q);
                st->position += span;
                continue;
            }
        }
        /* Grouping: the current entry while instance, kind and virtual
         * writer stay (never under one-entry-per-sample). */
        PRESCstReaderCollatorEntry *target = current;
        if (current->sampleCount != 0 &&
            (q->property.virtualWriterMode == VIRTUAL_WRITER_MODE_PER_SAMPLE ||
             !sameKeyHash(keyHash, current->keyHash) || info.statusKind != current->kind ||
             PRESCstReaderCollatorGuid_compare(info.virtualWriterGuid, current->virtualWriterGuid) !=
                 0)) {
            target = nextEntry(q, current);
            if (target == nullptr) {
                logGet("batch entry");
                return refuse(q, list);
            }
            REDAInlineList_addNodeToBackEA(list, &target->instanceNode);
        }
        int32_t reason = 0;
        const int own = storeData && (hasData || hasKey);
        PRESCstReaderCollatorSample *s =
            target->sampleCount == 0
                ? (PRESCstReaderCollator_addFirstSample(q, &reason, target, hasData, hasKey, own)
                       ? &target->firstSample
                       : nullptr)
                : PRESCstReaderCollator_addCollatorSample(q, &reason, target, hasData, hasKey, own);
        if (s == nullptr) {
            logGetOrNoted(q, "sample");
            return refuse(q, list);
        }
        if (target->sampleCount == 1) {
            target->keyHash = keyHash;
            target->kind = info.statusKind;
            target->virtualWriterGuid = info.virtualWriterGuid;
        }
        s->sn = sn;
        s->virtualSn = virtualSn;
        s->sourceTimestamp = info.sourceTimestamp;
        s->sourceTimestampPresent = info.hasTimestamp;
        s->relatedWriterGuid = info.relatedWriterGuid;
        s->relatedSn = info.relatedSn;
        s->relatedReaderGuid = info.relatedReaderGuid;
        s->sourceGuid = info.sourceGuid;
        s->relatedSourceGuid = info.relatedSourceGuid;
        s->filterVerdict = target->filterVerdict;
        s->size = length;
        current = target;
        if (storeData && (hasData || hasKey)) {
            if (!PRESCstReaderCollator_storeSampleData(q, target, s, nullptr, decodeHandle, length,
                                                       1)) {
                logAny("store sample data");
                return refuse(q, list);
            }
        } else {
            st->position += span;
        }
        /* Octets decoded for this member's key hash are not the next's. */
        PRESCstReaderCollator_releaseDecodedSample(q);
        if (s->discarded) {
            if (s == &target->firstSample) {
                /* Its entry has no other sample: it goes with it. */
                current = target == first ? first
                                          : PRESCstReaderCollatorEntry_ofBuildNode(
                                                REDAInlineListNode_getPrev(&target->instanceNode));
                if (target != first) {
                    REDAInlineList_removeNodeEA(list, &target->instanceNode);
                    PRESCstReaderCollator_returnCollatorEntry(q, target);
                } else {
                    PRESCstReaderCollator_releaseUserData(q, s);
                    REDAInlineList_removeNodeEA(&target->samples, &s->node);
                    target->sampleCount = 0;
                }
            } else {
                PRESCstReaderCollator_returnCollatorSample(q, target, s);
            }
        }
    }
    if (first->sampleCount == 0) {
        /* No member kept: nothing is stored. */
        PRESCstReaderCollator_returnCurrentEntries(q, list, nullptr, nullptr);
        PRESCstReaderCollator_releaseDecodedSample(q);
        return 1;
    }
    countEntries(q, list, sampleCountInOut);
    PRESCstReaderCollator_releaseDecodedSample(q);
    return 1;
}

}  // namespace

void PRESCstReaderCollator_attachPayload(PRESCstReaderCollator *q,
                                         const MIGGeneratorSample *received)
{
    PRESReaderQueueStream_attach(q->stream, received->receivedPayload.pointer,
                                 received->receivedPayload.pointer == nullptr
                                     ? 0
                                     : received->receivedPayload.length,
                                 received->flags & PRES_CST_READER_COLLATOR_DATA_FLAG_LITTLE_ENDIAN);
}

void PRESCstReaderCollator_returnCurrentEntries(PRESCstReaderCollator *q, REDAInlineList *list,
                                                PRESCstReaderCollatorEntry *firstEntry,
                                                PRESCstReaderCollatorRemoteWriterQueue *rwq)
{
    REDAInlineListNode *n =
        firstEntry != nullptr ? &firstEntry->instanceNode : REDAInlineList_getFirst(list);
    while (n != nullptr) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        PRESCstReaderCollatorEntry *e = PRESCstReaderCollatorEntry_ofBuildNode(n);
        REDAInlineList_removeNodeEA(list, n);
        /* Only e's own node: one not parked may share its number and
         * index with an older parked copy, which stays. */
        const REDASkiplistNode *parked =
            rwq != nullptr ? REDASkiplist_findNodeEA(&rwq->pendingEntries, e) : nullptr;
        if (parked != nullptr && parked->userData == e) {
            REDASkiplist_deleteNode(&rwq->pendingEntries,
                                    REDASkiplist_removeNodeEA(&rwq->pendingEntries, e));
        }
        PRESCstReaderCollator_returnCollatorEntry(q, e);
        n = next;
    }
}

int PRESCstReaderCollator_storeSampleToEntry(
    PRESCstReaderCollator *q, int32_t *failReasonOut, int32_t *sampleCountInOut,
    REDAInlineList *list, int32_t *countedAsLostOut, int32_t *lostReasonOut,
    int32_t *countedAsRejectedOut, int32_t *rejectedReasonOut,
    PRESCstReaderCollatorKeyHash *rejectedKeyHashOut, PRESCstReaderCollatorRemoteWriterQueue *rwq,
    const MIGGeneratorSample *received, const PRESCstReaderCollatorLocalSample *local,
    void *decodeHandle, int32_t writerStrength, int isBatch, int checkDuplicates, int freshParse,
    int storeData)
{
    int32_t failReason = FAIL_OTHER;
    if (failReasonOut == nullptr) failReasonOut = &failReason;
    *failReasonOut = FAIL_OTHER;
    if (countedAsLostOut != nullptr) *countedAsLostOut = 0;
    if (countedAsRejectedOut != nullptr) *countedAsRejectedOut = 0;
    q->userDataMissing = 0;
    /* Completing a counting pass's entries leaves out what it left out. */
    const int duplicates = testsDuplicates(q, rwq, checkDuplicates || !freshParse);
    if ((received == nullptr) == (local == nullptr) || (local != nullptr && isBatch) ||
        (duplicates && q->virtualWriterList == nullptr)) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, BUILD_CONTEXT,
                                  &JIX_LOG_PRECONDITION_FAILURE);
        return refuse(q, list);
    }
    const Refusal refusal = {failReasonOut,      sampleCountInOut,     countedAsLostOut,
                             lostReasonOut,      countedAsRejectedOut, rejectedReasonOut,
                             rejectedKeyHashOut};
    const Refusal *duplicateTest = duplicates ? &refusal : nullptr;
    if (!freshParse) {
        /* A counting pass's entries are completed by building them again
         * with their data: the pass kept no parse state worth resuming. */
        PRESCstReaderCollator_returnCurrentEntries(q, list, nullptr, nullptr);
    }
    int hasData = 0, hasKey = 0;
    if (local != nullptr) {
        const uint32_t status = local->info != nullptr ? local->info->statusFlags : 0;
        hasData = PRESReaderQueueStatusInfo_toKind(status) == 0 && local->info != nullptr &&
                  local->info->data != nullptr;
        hasKey = !hasData;
    } else {
        hasData = (received->flags & PRES_CST_READER_COLLATOR_DATA_FLAG_DATA) != 0;
        hasKey = !hasData && (received->flags & PRES_CST_READER_COLLATOR_DATA_FLAG_KEY) != 0;
        PRESCstReaderCollator_attachPayload(q, received);
    }
    int32_t reason = 0;
    PRESCstReaderCollatorEntry *e = PRESCstReaderCollator_getCollatorEntry(
        q, &reason, isBatch ? 0 : 1, hasData, hasKey, storeData && (hasData || hasKey), 0);
    if (e == nullptr) {
        logGetOrNoted(q, "entry");
        return refuse(q, list);
    }
    REDAInlineList_addNodeToBackEA(list, &e->instanceNode);
    if (!PRESCstReaderCollator_storeInlineQos(q, e, received, local, rwq, decodeHandle, isBatch,
                                              nullptr)) {
        logAny("store inline qos in entry");
        return refuse(q, list);
    }
    if (e->firstSample.discarded) {
        /* Its inline QoS or payload cannot be read: nothing is stored. */
        PRESCstReaderCollator_returnCurrentEntries(q, list, nullptr, nullptr);
        PRESCstReaderCollator_releaseDecodedSample(q);
        return 1;
    }
    e->index = 0;
    if (local != nullptr) {
        const PRESLocalSampleInfo *info = local->info;
        REDASequenceNumber sn = info != nullptr ? info->sn : PRES_SEQUENCE_NUMBER_UNKNOWN;
        if (REDASequenceNumber_compare(&sn, &PRES_SEQUENCE_NUMBER_UNKNOWN) == 0) {
            sn = rwq != nullptr ? rwq->injectedSn : REDASequenceNumber{0, 0};
            REDASequenceNumber_plusplus(&sn);
        }
        e->writerSn = sn;
        if (REDASequenceNumber_compare(&e->originalWriterSn, &PRES_SEQUENCE_NUMBER_UNKNOWN) == 0) {
            e->originalWriterSn = sn;
        }
        if (info != nullptr) {
            e->firstSample.sourceTimestamp = {info->sec, JIXNtpTime_fracFromNanosec(info->nanosec)};
            e->firstSample.sourceTimestampPresent = 1;
        }
    } else {
        e->writerSn = received->sn;
        if (REDASequenceNumber_compare(&e->originalWriterSn, &PRES_SEQUENCE_NUMBER_UNKNOWN) == 0) {
            e->originalWriterSn = e->writerSn;
        }
        if (received->presence & 1) {
            e->firstSample.sourceTimestamp = received->timestamp;
            e->firstSample.sourceTimestampPresent = 1;
        }
    }
    takeWriter(e, rwq, writerStrength);
    if (isBatch) {
        return storeBatch(q, e, list, rwq, received, decodeHandle, storeData, sampleCountInOut,
                          duplicateTest);
    }
    return storeSingle(q, e, list, rwq, received, local, decodeHandle, storeData, sampleCountInOut,
                       duplicateTest);
}
