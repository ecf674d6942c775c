/* PsServiceRecordFinalize: what the tables of local and remote endpoints
 * and of groups call when a removed record is finally freed, and the
 * service deletion's wait for them.
 *
 * Design notes.
 * 1. A removed record may still be seen by cursors of other threads that
 *    started before its removal; the database frees it only once none
 *    can (Table.cpp). So a record keeps its pool buffers until then, and
 *    these finalizers give them back: the destruction and removal paths
 *    drop only references (partition, TypeObject, pair) and counts.
 * 2. Every buffer is looked for by its pointer, and each release clears
 *    what it gave back: a record whose buffers a creation's undo or a
 *    test already returned finds nothing more to give.
 * 3. The finalizers read the service's pools (the pending tables' one,
 *    PsServiceEndpointListener.cpp, its security channel), so the service
 *    must outlive them. Each of these tables counts itself in
 *    finalizingTableCount when made and leaves it when the database
 *    deletes it (after its last record was finalized). The service's
 *    deletion, once its tables are removed and its cursors destroyed,
 *    runs the database's cleanup and deletes its pools only when every
 *    count went: otherwise a record still held by another thread's cursor
 *    would return its buffers to a freed pool later, so the pools and the
 *    record stay (logged). */
#include "presentation/PsServiceImpl.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServicePropertyAccess.h"

#include "datastruct/Database.h"
#include "platform/Heap.h"
#include "platform/Log.h"

#include <cstring>

namespace {

constexpr const char *CONTEXT = "PRESPsService_recordFinalize";
constexpr const char *DRAIN_CONTEXT = "PRESPsService_finalizeRemovedRecords";

void logReturnFailure(const char *what)
{
    PRESPsService_logError(CONTEXT, &PRES_LOG_RETURN_BUFFER_FAILURE_s, what);
}

void returnOctets(PRESSequenceOctet *sequence, REDAFastBufferPool *pool, const char *table)
{
    if (sequence->octets == nullptr) return;
    if (pool == nullptr || !PRESParticipant_returnBufferFromSequenceOctet(sequence, pool)) {
        logReturnFailure(table);
    }
    sequence->octets = nullptr;
    sequence->length = sequence->maximum = 0;
}

void returnPropertyList(PRESPropertyQosPolicy *list, REDAFastBufferPool *pool)
{
    if (list->entries == nullptr) return;
    if (pool == nullptr || !PRESParticipant_returnBufferFromSequenceProperty(list, pool)) {
        logReturnFailure("property");
    }
    list->entries = nullptr;
}

void returnBuffer(void **buffer, REDAFastBufferPool *pool, const char *table)
{
    if (*buffer == nullptr) return;
    if (pool == nullptr) {
        logReturnFailure(table);
    } else {
        REDAFastBufferPool_returnBuffer(pool, *buffer);
    }
    *buffer = nullptr;
}

void returnString(char **text, REDAFastBufferPool *pool, const char *table)
{
    void *buffer = *text;
    returnBuffer(&buffer, pool, table);
    *text = nullptr;
}

void returnNames(PRESEntityNameQosPolicy *name, REDAFastBufferPool *pool, const char *table)
{
    returnString(&name->name, pool, table);
    returnString(&name->roleName, pool, table);
}

void callUserObjectHook(const PRESPsService *s, void *userObject, REDAWorker *worker)
{
    if (userObject == nullptr || s->entityFinalizeListener.onFinalize == nullptr) return;
    s->entityFinalizeListener.onFinalize(s->entityFinalizeListener.param, userObject, worker);
}

void returnContentFilterProperty(PRESContentFilterProperty *property, REDAFastBufferPool *pool,
                                 const char *table)
{
    void *buffer = property->buffer;
    returnBuffer(&buffer, pool, table);
    std::memset(property, 0, sizeof *property);
}

template <typename Handle>
void clearHandle(Handle *handle)
{
    std::memset(handle, 0, sizeof *handle);
    handle->selfWR = REDA_WEAK_REFERENCE_INVALID;
}

template <typename GroupRW>
void finalizeGroup(PRESPsService *s, GroupRW *rw, REDAFastBufferPool *dataPool,
                   REDAFastBufferPool *namePool, const char *table, REDAWorker *worker)
{
    callUserObjectHook(s, rw->group.userObject, worker);
    rw->listener = nullptr;
    rw->listenerMask = PRES_PS_SERVICE_DESTROYED_LISTENER_MASK;
    returnOctets(&rw->common.groupData, dataPool, table);
    returnNames(&rw->common.entityName, namePool, table);
    clearHandle(&rw->group);
}

}  // namespace

void PRESPsService_writerTableRecordFinalize(void *param, void *, void *, void *readWrite,
                                             REDAWorker *worker)
{
    auto *s = static_cast<PRESPsService *>(param);
    auto *rw = static_cast<PRESPsServiceWriterRW *>(readWrite);
    const char *table = PRES_PS_SERVICE_TABLE_NAME_WRITER;
    callUserObjectHook(s, rw->writer.userObject, worker);
    returnOctets(&rw->qos.userData, s->writerUserDataPool, table);
    returnPropertyList(&rw->qos.propertyList, s->writerPropertyPool);
    returnNames(&rw->qos.entityName, s->publicationNamePool, table);
    returnString(&rw->inlineQos.buffer.pointer, s->writerInlineQosPool, table);
    rw->inlineQos.buffer.length = 0;
    if (rw->link.locatorFilter == &rw->link.channelSetting) rw->link.locatorFilter = nullptr;
    PRESPsService_returnBufferFromSequenceLocatorFilterProperty(s->writerLocatorFilterPropertyPool,
                                                                &rw->link.channelSetting);
    PRESPsServiceWriterQos_finalize(&rw->qos);
    clearHandle(&rw->writer);
}

void PRESPsService_readerTableRecordFinalize(void *param, void *, void *, void *readWrite,
                                             REDAWorker *worker)
{
    auto *s = static_cast<PRESPsService *>(param);
    auto *rw = static_cast<PRESPsServiceReaderRW *>(readWrite);
    const char *table = PRES_PS_SERVICE_TABLE_NAME_READER;
    callUserObjectHook(s, rw->reader.userObject, worker);
    returnOctets(&rw->qos.userData, s->readerUserDataPool, table);
    returnPropertyList(&rw->qos.propertyList, s->readerPropertyPool);
    returnNames(&rw->qos.entityName, s->subscriptionNamePool, table);
    void *policy = rw->filterPolicyBuffer;
    returnBuffer(&policy, s->readerContentFilterPolicyPool, table);
    rw->filterPolicyBuffer = nullptr;
    rw->contentFilterPolicy = nullptr;
    returnContentFilterProperty(&rw->contentFilterProperty, s->readerFilterPropertyPool, table);
    if (rw->created.queryConditionSlots != nullptr) {
        JIXOsapiHeap_freeArray(rw->created.queryConditionSlots);
        rw->created.queryConditionSlots = nullptr;
    }
    clearHandle(&rw->reader);
}

void PRESPsService_writerGroupTableRecordFinalize(void *param, void *, void *, void *readWrite,
                                                  REDAWorker *worker)
{
    auto *s = static_cast<PRESPsService *>(param);
    finalizeGroup(s, static_cast<PRESPsServiceWriterGroupRW *>(readWrite),
                  s->publisherGroupDataPool, s->publisherNamePool,
                  PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP, worker);
}

void PRESPsService_readerGroupTableRecordFinalize(void *param, void *, void *, void *readWrite,
                                                  REDAWorker *worker)
{
    auto *s = static_cast<PRESPsService *>(param);
    finalizeGroup(s, static_cast<PRESPsServiceReaderGroupRW *>(readWrite),
                  s->subscriberGroupDataPool, s->subscriberNamePool,
                  PRES_PS_SERVICE_TABLE_NAME_READER_GROUP, worker);
}

void PRESPsService_remoteWriterTableRecordFinalize(void *param, void *, void *, void *readWrite,
                                                   REDAWorker *)
{
    auto *s = static_cast<PRESPsService *>(param);
    auto *rw = static_cast<PRESPsServiceRemoteWriterRW *>(readWrite);
    const char *table = PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER;
    returnOctets(&rw->userDataQosPolicy, s->remoteWriterUserDataPool, table);
    returnOctets(&rw->groupDataQosPolicy, s->remoteWriterGroupDataPool, table);
    returnOctets(&rw->topicDataQosPolicy, s->remoteWriterTopicDataPool, table);
    returnPropertyList(&rw->propertyQosPolicy, s->remoteWriterPropertyPool);
    void *channels = rw->locatorFilterQosProperty.channels;
    returnBuffer(&channels, s->writerLocatorFilterPropertyPool, table);
    std::memset(&rw->locatorFilterQosProperty, 0, sizeof rw->locatorFilterQosProperty);
    /* A record made for one session keeps its numbers inline. */
    if (rw->snArray != nullptr && rw->snArray != &rw->snArrayInline) {
        JIXOsapiHeap_freeArray(rw->snArray);
    }
    if (rw->snArrayCopy != nullptr && rw->snArrayCopy != &rw->snArrayCopyInline) {
        JIXOsapiHeap_freeArray(rw->snArrayCopy);
    }
    rw->snArray = rw->snArrayCopy = nullptr;
    rw->snArrayCount = 0;
}

void PRESPsService_remoteReaderTableRecordFinalize(void *param, void *, void *, void *readWrite,
                                                   REDAWorker *)
{
    auto *s = static_cast<PRESPsService *>(param);
    auto *rw = static_cast<PRESPsServiceRemoteReaderRW *>(readWrite);
    const char *table = PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER;
    returnOctets(&rw->userDataQosPolicy, s->remoteReaderUserDataPool, table);
    returnOctets(&rw->groupDataQosPolicy, s->remoteReaderGroupDataPool, table);
    returnOctets(&rw->topicDataQosPolicy, s->remoteReaderTopicDataPool, table);
    returnPropertyList(&rw->propertyQosPolicy, s->remoteReaderPropertyPool);
    returnContentFilterProperty(&rw->contentFilterProperty, s->readerFilterPropertyPool, table);
}

void PRESPsService_recordFinalizerTableFinalize(void *param, void *, void *, REDAWorker *)
{
    auto *s = static_cast<PRESPsService *>(param);
    __atomic_sub_fetch(&s->finalizingTableCount, 1, __ATOMIC_ACQ_REL);
}

int PRESPsService_finalizeRemovedRecords(PRESPsService *s, REDAWorker *worker)
{
    if (__atomic_load_n(&s->finalizingTableCount, __ATOMIC_ACQUIRE) == 0) return 1;
    /* A cleanup running on another thread holds each table's area while it
     * finalizes, so after this one every table is either deleted or still
     * seen by a started cursor. */
    if (!REDADatabase_cleanup(s->database, nullptr, worker)) {
        PRESPsService_logError(DRAIN_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "database cleanup");
    }
    const int32_t left = __atomic_load_n(&s->finalizingTableCount, __ATOMIC_ACQUIRE);
    if (left != 0) {
        PRESPsService_logError(DRAIN_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                               "records still to finalize: the service's pools stay");
        return 0;
    }
    return 1;
}
