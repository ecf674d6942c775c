/* Copy-out of local endpoint properties (PsServicePropertyAccess.h). */
#include "presentation/PsServicePropertyAccess.h"

#include "presentation/ParticipantTopic.h"
#include "presentation/PsServiceIterator.h"

#include "platform/Log.h"

namespace {

// Copies a local endpoint's property out of its table record, and attaches pool buffers to
// locator-filter sequences or gives them back. For the copy, the object id in the handle picks a
// kind structure, and one template opens the record, refuses a destroyed endpoint, then fills in
// names, key word, read-only members and read-write members in that order. The record stays open
// in a cursor frame until the last member is copied. For the sequences, one helper checks the size
// and draws the buffer, and the caller attaches it only on success.
constexpr int32_t kNameSize = 256;

/* The head the writer and reader handles share. */
const PRESPsWriter &headOf(const void *endpoint)
{
    return *static_cast<const PRESPsWriter *>(endpoint);
}

/* The record's read-only area, or NULL for a table made without one (the
 * protocol version, vendor id and product version are then left as they
 * are in the property). */
const PRESPsServiceEndpointRO *readOnlyOf(const REDACursor *cursor)
{
    // The size of the area is the distance between the two offsets: when both are equal it is 0,
    // less than the structure, and the result is NULL.
    const REDATable *table = cursor->table;
    // The cast keeps the comparison signed. Against a plain sizeof, a negative difference would
    // turn into a huge unsigned number and pass as large enough.
    if (table->readWriteOffset - table->readOnlyOffset <
        static_cast<int32_t>(sizeof(PRESPsServiceEndpointRO))) {
        return nullptr;
    }
    return static_cast<const PRESPsServiceEndpointRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
}

// Compile-time choice of the record type, property type and copy functions for copyEndpoint, so
// that the flow is written once for both kinds.
struct WriterKind {
    typedef PRESPsServiceWriterRW RW;
    typedef PRESPsServiceWriterProperty Property;
    static const PRESPsWriter &handle(const RW &rw) { return rw.writer; }
    static int copyRO(const PRESPsServiceEndpointRO *ro, Property *p)
    {
        return PRESPsServiceWriterRO_copyToProperty(ro, p);
    }
    static int copyRW(const RW &rw, Property *p)
    {
        return PRESPsServiceWriterRW_copyToProperty(&rw.qos, p);
    }
};

// Must offer the same member names as WriterKind, since copyEndpoint reaches them through its Kind
// parameter.
struct ReaderKind {
    typedef PRESPsServiceReaderRW RW;
    typedef PRESPsServiceReaderProperty Property;
    static const PRESPsReader &handle(const RW &rw) { return rw.reader; }
    static int copyRO(const PRESPsServiceEndpointRO *ro, Property *p)
    {
        return PRESPsServiceReaderRO_copyToProperty(ro, p);
    }
    static int copyRW(const RW &rw, Property *p)
    {
        return PRESPsServiceReaderRW_copyToProperty(&rw.qos, p);
    }
};

// Runs the whole copy for one kind. On 0 the property may be partly written, because nothing
// already copied is undone when a later step fails.
template <typename Kind>
int copyEndpoint(PRESPsService *service, REDACursorPerWorker *perWorker, const char *table,
                 typename Kind::Property *p, const REDAWeakReference &wr, const char *context,
                 REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *cursor = nullptr;
    auto *rw = static_cast<typename Kind::RW *>(
        PRESPsService_openRecordOnFrame(frame, perWorker, &wr, table, &cursor));
    if (rw == nullptr) return 0;
    int ok = 0;
    // The state is tested before the first write, so a destroyed endpoint leaves the property as
    // it was, and ok stays 0.
    if (PRESPsService_isDestroyedState(Kind::handle(*rw).state)) {
        PRESPsService_logDestroyed(table, context);
    } else {
        const auto *key =
            static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(cursor));
        ok = 1;
        // Both buffers have to be set: with only one of them no name is copied, and the call can
        // still return 1.
        if (p->topicName != nullptr && p->typeName != nullptr) {
            /* the endpoint keeps its local topic; the names are in that
             * topic's pair */
            REDAWeakReference pair = REDA_WEAK_REFERENCE_INVALID;
            // The order counts: the participant is tested before it is used, and the second call
            // reads the pair that the first one looked up. Any of the three failing gives the one
            // message below.
            ok = service->participant != nullptr &&
                 PRESParticipant_getTopicTypeWR(service->participant, &pair, &rw->qos.topic,
                                                worker) &&
                 PRESParticipant_copyStringsFromTopicType(service->participant, p->topicName,
                                                          kNameSize, p->typeName, kNameSize,
                                                          nullptr, &pair, nullptr, worker);
            if (!ok) PRESPsService_logError(context, &JIX_LOG_GET_FAILURE_s, "getType/TopicName");
        }
        // Skipped after a failed name copy, so keyWord and the remaining members then keep the
        // caller's values.
        if (ok) {
            p->keyWord = key->groupOid;
            const auto *ro = readOnlyOf(cursor);
            // A table without a read-only area is no failure. A failed read-only copy stops the
            // read-write copy from running.
            ok = (ro == nullptr || Kind::copyRO(ro, p)) && Kind::copyRW(*rw, p);
            if (!ok) PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "copyToProperty");
        }
    }
    // Reached by the destroyed path as well as the copying one. rw, key and ro point into the open
    // record and are not used after this.
    frame.finish();
    return ok;
}

}  // namespace

int PRESPsService_getLocalEndpointProperty(PRESPsService *service, void *property,
                                           const void *endpoint, REDAWorker *worker)
{
    // The kind is not known yet, so the handle is read through the shared head, just far enough to
    // get the object id.
    const PRESPsWriter &head = headOf(endpoint);
    const uint32_t oid = head.guid.objectId;
    // The object id alone decides how both untyped pointers are cast. The caller must pass the
    // property type that goes with the endpoint, as a mismatch cannot be noticed here.
    if (PRESPsService_isLocalWriterKind(oid)) {
        return copyEndpoint<WriterKind>(
            service, service->writerCursor[PRES_PS_SERVICE_WRITER_PROPERTY_ACCESS_SLOT],
            PRES_PS_SERVICE_TABLE_NAME_WRITER, static_cast<PRESPsServiceWriterProperty *>(property),
            head.selfWR, __func__, worker);
    }
    if (PRESPsService_isLocalReaderKind(oid)) {
        // Cast again to the reader type, because selfWR is taken from the reader's own layout and
        // not through the head.
        const PRESPsReader &reader = *static_cast<const PRESPsReader *>(endpoint);
        return copyEndpoint<ReaderKind>(
            service, service->readerCursor[PRES_PS_SERVICE_READER_PROPERTY_ACCESS_SLOT],
            PRES_PS_SERVICE_TABLE_NAME_READER, static_cast<PRESPsServiceReaderProperty *>(property),
            reader.selfWR, __func__, worker);
    }
    // No cursor has been opened on this path and property is untouched.
    PRESPsService_logError(__func__, &JIX_LOG_PRECONDITION_FAILURE);
    JIXLog_onAssert();
    return 0;
}

/* ------------------------------------------------------------------------
 * Locator-filter sequence buffers */

namespace {

/* A buffer of pool holding need octets, or NULL (logged). */
void *lend(REDAFastBufferPool *pool, int64_t need, const char *what)
{
    void *buffer = nullptr;
    // The pool is tested before its buffer size is asked for. A negative need is how callers hand
    // in a bad count: it is refused here, and so logged like an empty pool. A need of 100 against
    // buffers of 96 draws nothing.
    if (pool != nullptr && need >= 0 && need <= REDAFastBufferPool_getBufferSize(pool)) {
        buffer = REDAFastBufferPool_getBuffer(pool);
    }
    if (buffer == nullptr) PRESPsService_logError(what, &PRES_LOG_GET_BUFFER_FAILURE_s, what);
    return buffer;
}

}  // namespace

int PRESPsService_getBufferForSequenceLocatorFilterMatchStatus(
    REDAFastBufferPool *pool, PRESPsServiceLocatorFilterMatchStatus *status, int32_t count)
{
    // The product is signed and 64 bits wide, so a negative count gives a negative need, which
    // lend refuses. sizeof does not evaluate its operand, so entries may still be unset.
    void *buffer = lend(pool, count * static_cast<int64_t>(sizeof *status->entries), __func__);
    if (buffer == nullptr) return 0;
    // The old pointer is overwritten without being looked at, so a buffer still attached has to be
    // returned first.
    status->entries = static_cast<PRESPsServiceLocatorFilterMatchEntry *>(buffer);
    status->maximum = count;
    status->length = 0;
    return 1;
}

int PRESPsService_getBufferForSequenceLocatorFilterPolicy(REDAFastBufferPool *pool,
                                                          PRESSequenceLocatorFilterPolicy *policy,
                                                          int32_t count)
{
    void *buffer = lend(pool, count * static_cast<int64_t>(sizeof *policy->elements), __func__);
    if (buffer == nullptr) return 0;
    policy->elements = static_cast<PRESCompiledChannelFilter *>(buffer);
    // The cast cannot wrap: a negative count has already been refused by lend.
    policy->maximum = static_cast<uint32_t>(count);
    policy->length = 0;
    return 1;
}

int PRESPsService_getBufferForSequenceLocatorFilterProperty(REDAFastBufferPool *pool,
                                                            PRESLocatorFilterQosProperty *property,
                                                            int32_t count, int32_t stringLength)
{
    // One buffer carries both parts. With count 2 and stringLength 10, two channels come first and
    // then 2 x 11 + 1 = 23 octets of expression space.
    const int64_t channels = count * static_cast<int64_t>(sizeof(PRESLocatorFilterChannel));
    /* Each expression with its NUL, and the octet the property's copy keeps
     * back after the octets used. */
    const int64_t strings =
        stringLength >= 0 ? count * (static_cast<int64_t>(stringLength) + 1) + 1 : -1;
    // Either bad argument becomes a need of -1, which leaves the refusal and the message to lend.
    void *buffer = lend(pool, count >= 0 && strings >= 0 ? channels + strings : -1, __func__);
    if (buffer == nullptr) return 0;
    property->channels = static_cast<PRESLocatorFilterChannel *>(buffer);
    property->maximum = static_cast<uint32_t>(count);
    property->length = 0;
    // The space starts right behind the last channel. It is a pointer into the same buffer and
    // must not be returned by itself.
    property->expressionSpace = static_cast<char *>(buffer) + channels;
    property->expressionCapacity = static_cast<uint32_t>(strings);
    property->expressionUsed = 0;
    return 1;
}

void PRESPsService_returnBufferFromSequenceLocatorFilterMatchStatus(
    REDAFastBufferPool *pool, PRESPsServiceLocatorFilterMatchStatus *status)
{
    // The pointer is saved before the reset, so a second call finds NULL and gives nothing back
    // twice.
    void *buffer = status->entries;
    status->entries = nullptr;
    status->maximum = status->length = 0;
    // With a NULL pool the sequence is still reset, but no buffer goes back.
    if (buffer != nullptr && pool != nullptr) REDAFastBufferPool_returnBuffer(pool, buffer);
}

void PRESPsService_returnBufferFromSequenceLocatorFilterPolicy(
    REDAFastBufferPool *pool, PRESSequenceLocatorFilterPolicy *policy)
{
    void *buffer = policy->elements;
    policy->elements = nullptr;
    policy->maximum = policy->length = 0;
    if (buffer != nullptr && pool != nullptr) REDAFastBufferPool_returnBuffer(pool, buffer);
}

void PRESPsService_returnBufferFromSequenceLocatorFilterProperty(
    REDAFastBufferPool *pool, PRESLocatorFilterQosProperty *property)
{
    // channels is the start of the shared buffer, so returning it gives back the expression space
    // too.
    void *buffer = property->channels;
    property->channels = nullptr;
    property->expressionSpace = nullptr;
    property->maximum = property->length = 0;
    property->expressionCapacity = property->expressionUsed = 0;
    if (buffer != nullptr && pool != nullptr) REDAFastBufferPool_returnBuffer(pool, buffer);
}
