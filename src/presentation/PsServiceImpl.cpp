/* PsServiceImpl: the service record's table names, the creation
 * property's defaults, the creator's space and the record road. Creation
 * is in PsServiceCreate.cpp, the lifecycle in PsServiceLifecycle.cpp.
 *
 * Design notes.
 * 1. Each entity area (writer, reader, publisher, subscriber) is the
 *    service's record followed, when the creator asked for space, by the
 *    creator's object at the offset the participant's layout rule gives
 *    (PRESParticipant_getUserObjectOffset), so the C-interface entity lives
 *    in the same table record as its presentation endpoint.
 * 2. The endpoint tables hash on the group's object id only, so the walk
 *    over one group's endpoints stays in one bucket; the match tables hash
 *    on the remote GUID's four words; the group tables are not hashed.
 * 3. A record finalizer tells the entity-finalize listener that the
 *    creator's object goes; it touches nothing else of the record, and it
 *    reads a record of its table's own, not the service, which may be
 *    deleted before the database frees the removed records. */
#include "presentation/PsServiceImpl.h"

#include "presentation/ParticipantGroup.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/PsServicePartition.h"

#include "datastruct/Hash.h"
#include "datastruct/OrderedDataType.h"
#include "datastruct/RedaLog.h"
#include "platform/Heap.h"
#include "platform/Log.h"

#include <cstddef>
#include <cstring>

const char *const PRES_PS_SERVICE_TABLE_NAME_WRITER = "pres psWriter";
const char *const PRES_PS_SERVICE_TABLE_NAME_READER = "pres psReader";
const char *const PRES_PS_SERVICE_TABLE_NAME_WRR = "pres writer matching remote reader";
const char *const PRES_PS_SERVICE_TABLE_NAME_RRW = "pres reader matching remote writer";
const char *const PRES_PS_SERVICE_TABLE_NAME_READER_GROUP = "pres psReaderGroup";
const char *const PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP = "pres psWriterGroup";
const char *const PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER = "pres psRemoteReader";
const char *const PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER = "pres psRemoteWriter";
const char *const PRES_PS_SERVICE_TABLE_NAME_WRR_PENDING = "pres writer matching remote reader pending";
const char *const PRES_PS_SERVICE_TABLE_NAME_RRW_PENDING = "pres reader matching remote writer pending";
const char *const PRES_PS_SERVICE_TABLE_NAME_SEMAPHORE = "pres semaphore";
const char *const PRES_PS_SERVICE_TABLE_NAME_FILTERED_WRR = "pres filtered writer remote reader";
const char *const PRES_PS_SERVICE_TABLE_NAME_FILTERED_TYPE_WRITER = "pres filtered type writer";
const char *const PRES_PS_SERVICE_TABLE_NAME_REMOTE_TOPIC_QUERY = "pres remote topicQuery";
const char *const PRES_PS_SERVICE_TABLE_NAME_MATCH_LOCATOR_FILTER = "pres match locator filter";

/* The participant hands a publisher out as its PRESGroup head. */
static_assert(offsetof(PRESPsWriterGroup, statusCondition) == offsetof(PRESGroup, statusCondition),
              "publisher head");
static_assert(offsetof(PRESPsWriterGroup, service) == offsetof(PRESGroup, service),
              "publisher head");
static_assert(offsetof(PRESPsReaderGroup, service) == offsetof(PRESGroup, service),
              "subscriber head");

namespace {

/* The four entity kinds whose areas may carry the creator's space, in the
 * order of userObjectOffset. */
constexpr PRESPsServiceExtraSpaceKind ENTITY_SPACES[4] = {
    PRES_PS_SERVICE_SPACE_PUBLISHER, PRES_PS_SERVICE_SPACE_WRITER, PRES_PS_SERVICE_SPACE_SUBSCRIBER,
    PRES_PS_SERVICE_SPACE_READER};

int entityIndex(PRESPsServiceExtraSpaceKind kind)
{
    for (int i = 0; i < 4; ++i) {
        if (ENTITY_SPACES[i] == kind) return i;
    }
    return -1;
}

}  // namespace

void PRESPsWriterStatuses_initialize(PRESPsWriterStatuses *statuses)
{
    std::memset(statuses, 0, sizeof *statuses);
    PRESReliableWriterCacheChangedStatus &cache = statuses->reliableWriterCacheChanged;
    cache.latestEventKind = PRES_RELIABLE_CACHE_EVENT_NONE;
    for (int kind = 0; kind < PRES_RELIABLE_CACHE_EVENT_KIND_COUNT; ++kind) {
        cache.events[kind].kind = kind;
    }
}

void PRESPsServiceProperty_setDefault(PRESPsServiceProperty *p)
{
    std::memset(p, 0, sizeof *p);
    for (PRESPsServiceAllocation &a : p->allocation) a = {{1, -1, -1}, 16};
    p->remoteTopicQueryAllocation = {{1, -1, -1}, 16};
    p->readConditionGrowth = {1, -1, -1};
    p->queryConditionGrowth = {1, -1, -1};
    p->maxGatherDestinations = 16;
    p->maxLivelinessLossDetectionPeriod = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
}

int32_t PRESPsService_getUserObjectOffset(const PRESPsService *s, PRESPsServiceExtraSpaceKind kind)
{
    const int index = entityIndex(kind);
    return index < 0 ? -1 : s->userObjectOffset[index];
}

void *PRESPsService_getConditionUserObject(const PRESPsService *s,
                                           PRESPsServiceExtraSpaceKind kind, void *buffer,
                                           size_t fixedSize)
{
    const PRESPsServiceExtraSpace &space = s->extraSpace[kind];
    if (space.size <= 0 || buffer == nullptr) return nullptr;
    /* the pool's buffers were laid out the same way at creation */
    const int32_t offset =
        PRESParticipant_getUserObjectOffset(fixedSize, space.size, space.alignment);
    return offset < 0 ? nullptr : static_cast<char *>(buffer) + offset;
}

void PRESPsService_readConditionFinalize(const PRESPsService *s, const PRESCondition *condition,
                                         REDAWorker *worker)
{
    const PRESEntityFinalizeListener &l = s->conditionFinalizeListener;
    if (l.onFinalize == nullptr || condition == nullptr || condition->userObject == nullptr) return;
    l.onFinalize(l.param, condition->userObject, worker);
}

/* ========================================================================
 * The record road */

void PRESPsService_logDestroyed(const char *table, const char *context)
{
    PRESPsService_logError(context, &JIX_LOG_ALREADY_DESTROYED_s, table);
}
