/* Copy-out of local endpoint properties (PsServicePropertyAccess.h). */
#include "presentation/PsServicePropertyAccess.h"

#include "presentation/ParticipantTopic.h"
#include "presentation/PsServiceIterator.h"

#include "platform/Log.h"

namespace {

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
    const REDATable *table = cursor->table;
    if (table->readWriteOffset - table->readOnlyOffset <
        static_cast<int32_t>(sizeof(PRESPsServiceEndpointRO))) {
        return nullptr;
    }
    return static_cast<const PRESPsServiceEndpointRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
}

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

template <typename Kind>
int copyEndpoint(PRESPsService *service, REDACursorPerWorker *perWorker, const char *table,
                 typename Kind::Property *p, const REDAWeakReference &wr, const char *context,
                 REDAWorker *worker)
{
    REDACursor *cursor = nullptr;
    auto *rw = static_cast<typename Kind::RW *>(
        PRESPsService_openRecord(perWorker, &wr, table, context, &cursor, worker));
    if (rw == nullptr) return 0;
    int ok = 0;
    if (PRESPsService_isDestroyedState(Kind::handle(*rw).state)) {
        PRESPsService_logDestroyed(table, context);
    } else {
        const auto *key =
            static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(cursor));
        ok = 1;
        if (p->topicName != nullptr && p->typeName != nullptr) {
            ok = service->participant != nullptr &&
                 PRESParticipant_copyStringsFromTopicType(service->participant, p->topicName,
                                                          kNameSize, p->typeName, kNameSize,
                                                          nullptr, &rw->qos.topic, nullptr, worker);
            if (!ok) PRESPsService_logError(context, &JIX_LOG_GET_FAILURE_s, "getType/TopicName");
        }
        if (ok) {
            p->keyWord = key->groupOid;
            const auto *ro = readOnlyOf(cursor);
            ok = (ro == nullptr || Kind::copyRO(ro, p)) && Kind::copyRW(*rw, p);
            if (!ok) PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "copyToProperty");
        }
    }
    REDACursor_finish(cursor);
    return ok;
}

}  // namespace

int PRESPsService_getLocalEndpointProperty(PRESPsService *service, void *property,
                                           const void *endpoint, REDAWorker *worker)
{
    const PRESPsWriter &head = headOf(endpoint);
    const uint32_t oid = head.guid.objectId;
    if (PRESPsService_isLocalWriterKind(oid)) {
        return copyEndpoint<WriterKind>(
            service, service->writerCursor[PRES_PS_SERVICE_PROPERTY_ACCESS_SLOT],
            PRES_PS_SERVICE_TABLE_NAME_WRITER, static_cast<PRESPsServiceWriterProperty *>(property),
            head.selfWR, __func__, worker);
    }
    if (PRESPsService_isLocalReaderKind(oid)) {
        const PRESPsReader &reader = *static_cast<const PRESPsReader *>(endpoint);
        return copyEndpoint<ReaderKind>(
            service, service->readerCursor[PRES_PS_SERVICE_PROPERTY_ACCESS_SLOT],
            PRES_PS_SERVICE_TABLE_NAME_READER, static_cast<PRESPsServiceReaderProperty *>(property),
            reader.selfWR, __func__, worker);
    }
    PRESPsService_logError(__func__, &JIX_LOG_PRECONDITION_FAILURE);
    JIXLog_onAssert();
    return 0;
}
