/* Publisher and subscriber creation through the service's createGroup slot
 * on a real presentation participant: the kind octets, the object ids and
 * user counts, the copied property, the group virtual GUID, the
 * subscriber's ODBC connection group and sample iterator, and creation
 * under allocation failure. */
#include "presentation/CursorTestSupport.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/PsServicePartition.h"

#include "PsServiceEndpointFixture.h"
#include "PsServiceParticipantFixture.h"
#include "reliability/WeakReferencePadding.h"
#include "support/FailureSweep.h"
#include "datastruct/PoolDrainSupport.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/LogCapture.h"

#include <cstring>
#include <set>
#include <string>

namespace {

/* A clock that always reads the same time. */
struct FixedClock {
    // Must stay the first member: readFixed() gets a pointer to this JIXClock and casts it back to
    // the whole FixedClock to reach `now`.
    JIXClock base;
    JIXNtpTime now;
};

// Stands in for a clock's getTime. It hands out whatever `now` holds at the moment of the call, so
// a test moves the time by writing to the FixedClock. The 1 reports success.
int readFixed(JIXClock *clock, JIXNtpTime *now)
{
    *now = reinterpret_cast<FixedClock *>(clock)->now;
    return 1;
}

// Gives each test a fresh service on the base fixture's participant, plus an exclusive area to
// create groups in. Tests create groups through create(), look at their records through areaOf()
// and recordCount(), and leave removal to TearDown(), so a test may end, or fail, with groups
// still alive.
class PsServiceGroupTest : public PsServiceParticipantFixture {
protected:
    void SetUp() override
    {
        PsServiceParticipantFixture::SetUp();
        groupEA = REDADatabase_createExclusiveArea(database, 30, worker);
        // Has to be set before the service is made from this property. The tests that name
        // partitions rely on it.
        property.maxPartitionCumulativeCharacters = 64; /* with a partition table */
        service = PRESPsService_new(&property, worker);
        ASSERT_NE(nullptr, service);
    }

    void TearDown() override
    {
        // googletest runs TearDown() even after a fatal failure in SetUp(), so the service can
        // still be null here.
        if (service != nullptr) {
            removeGroups(service->writerGroupCursor[0], true);
            removeGroups(service->readerGroupCursor[0], false);
        }
        // The groups were created in this area, so it goes only after their records are gone, and
        // before the base fixture takes down the database and worker that this call needs.
        REDADatabase_destroyExclusiveArea(database, groupEA, worker);
        PsServiceParticipantFixture::TearDown();
    }

    /* Gives back what creation took and removes every record of a group
     * table, as destroying the groups would. */
    void removeGroups(REDACursorPerWorker *slot, bool writers)
    {
        // The callback runs for a record's read-write area before the record goes, which is the
        // last chance to return its buffers, its partition hold and its user count. Removing the
        // records alone would leave those behind, as the tests that call this and then check
        // counts would show.
        removeRecords(slot, [&](void *rw) {
            if (writers) {
                PRESPsService_releaseWriterGroupRW(
                    service, static_cast<PRESPsServiceWriterGroupRW *>(rw), worker);
            } else {
                PRESPsService_releaseReaderGroupRW(
                    service, static_cast<PRESPsServiceReaderGroupRW *>(rw), worker);
            }
        });
    }

    // Calls the slot function directly with the service's base, the way the participant would
    // reach it. A null groupProperty is passed on as it is, so the service picks the defaults; a
    // null reason means the caller does not want the return code.
    PRESGroup *create(int32_t kind, const PRESPsServiceGroupProperty *groupProperty = nullptr,
                      int *reason = nullptr)
    {
        return PRESPsService_createGroup(&service->base, reason, nullptr, kind, groupProperty,
                                         nullptr, 0, groupEA, worker);
    }

    /* The record area behind a group handle (read with the table locked). */
    template <typename RW>
    RW *areaOf(PRESGroup *group, REDACursorPerWorker *slot)
    {
        // The returned pointer is used after the cursor is finished and the lock dropped. That
        // works here because the record stays in the table until the test removes it, so callers
        // must not keep the pointer past removeGroups().
        REDACursor *c = PRESTest_startCursor(slot, "t", worker);
        if (c == nullptr) return nullptr;
        // The handle type is taken from the type of RW's own `group` member, so one template
        // serves both writer and reader records. RW and slot must belong together: a writer area
        // goes with writerGroupCursor, a reader area with readerGroupCursor.
        const REDAWeakReference *self = &reinterpret_cast<decltype(RW::group) *>(group)->selfWR;
        // Stays null if the lock, the lookup or the area access fails, so callers assert on the
        // result instead of getting an error code.
        RW *rw = nullptr;
        if (REDACursor_lockTable(c, nullptr) && REDACursor_gotoWeakReference(c, nullptr, self)) {
            rw = static_cast<RW *>(REDACursor_modifyReadWriteArea(c, nullptr));
            if (rw != nullptr) REDACursor_finishReadWriteArea(c);
        }
        REDACursor_finish(c);
        return rw;
    }

    int32_t users(PRESPsServiceCounterKind kind) const { return service->count[kind]; }

    REDAExclusiveArea *groupEA = nullptr;
};

TEST_F(PsServiceGroupTest, EachKindOctetMakesItsGroupWithAnIdOfThatKind)
{
    struct Case {
        int32_t kind;
        bool writer;
        bool user;
    };
    // Only 0x08 and 0x09 count as user groups; the others get records but leave the user counts
    // alone. 0x3E does not follow the low-bit pattern of the rest: it is even, yet lands in the
    // reader table.
    const Case cases[] = {{0x08, true, true},   {0x48, true, false},  {0x88, true, false},
                          {0xC8, true, false},  {0x09, false, true},  {0x49, false, false},
                          {0x89, false, false}, {0xC9, false, false}, {0x3E, false, false}};
    std::set<uint32_t> ids;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        // Counts and records are read anew for each kind, since groups of the earlier kinds stay
        // alive and the checks below look at the difference.
        const int32_t publishers = users(PRES_PS_SERVICE_COUNT_USER_PUBLISHER);
        const int32_t subscribers = users(PRES_PS_SERVICE_COUNT_USER_SUBSCRIBER);
        const int writerRecords = recordCount(service->writerGroupCursor[0]);
        const int readerRecords = recordCount(service->readerGroupCursor[0]);
        // The second round shows that a kind can be used again and gets a new number. With one
        // round the ids would differ through their kind octet alone.
        for (int twice = 0; twice < 2; ++twice) {
            int reason = 0;
            PRESGroup *g = create(c.kind, nullptr, &reason);
            ASSERT_NE(nullptr, g);
            EXPECT_EQ(PRES_RETCODE_ERROR, reason); /* the caller sets OK */
            EXPECT_EQ(static_cast<uint32_t>(c.kind), g->guid.objectId & 0xff);
            // insert().second is false for an id already in the set, so this fails if any two
            // groups of the whole test share an object id.
            EXPECT_TRUE(ids.insert(g->guid.objectId).second) << std::hex << g->guid.objectId;
            EXPECT_EQ(PRES_PS_ENTITY_STATE_CREATED, g->state);
            EXPECT_EQ(participant->guid.hostId, g->guid.hostId);
            EXPECT_EQ(participant->guid.appId, g->guid.appId);
            EXPECT_EQ(participant->guid.instanceId, g->guid.instanceId);
            EXPECT_EQ(&service->base, g->service);
            EXPECT_EQ(participant, g->participant);
        }
        EXPECT_EQ(writerRecords + (c.writer ? 2 : 0), recordCount(service->writerGroupCursor[0]));
        EXPECT_EQ(readerRecords + (c.writer ? 0 : 2), recordCount(service->readerGroupCursor[0]));
        EXPECT_EQ(publishers + (c.writer && c.user ? 2 : 0),
                  users(PRES_PS_SERVICE_COUNT_USER_PUBLISHER));
        EXPECT_EQ(subscribers + (!c.writer && c.user ? 2 : 0),
                  users(PRES_PS_SERVICE_COUNT_USER_SUBSCRIBER));
    }

    /* Any other value, even one whose low octet is a group kind, is refused. */
    for (int32_t kind : {0x02, 0x04, 0x0A, 0x3C, 0x3F, 0x18, 0x108, -1}) {
        SCOPED_TRACE(kind);
        LogCapture log;
        int reason = 0;
        // 0x108 has the low octet of a publisher, 0x08, so this passes only if the whole value is
        // compared and not just its last octet. -1 covers a negative kind.
        EXPECT_EQ(nullptr, create(kind, nullptr, &reason));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("!precondition")) << log.text();
    }
    // Four writer kinds and five reader kinds, two groups each, give 8 and 10. The refused kinds
    // must have added nothing.
    EXPECT_EQ(8, recordCount(service->writerGroupCursor[0]));
    EXPECT_EQ(10, recordCount(service->readerGroupCursor[0]));
}

/* A user writer's sessions (its channels, one more with topic-query
 * dispatch) are addressed as its object id plus the session shifted left
 * by 8, so writers numbered in turn stand that many numbers apart: no
 * session of one is the next one's id. Other kinds step by one. */
TEST_F(PsServiceGroupTest, WriterIdsLeaveRoomForTheirSessions)
{
    struct Case {
        int32_t channels; /* the service's channel maximum */
        uint32_t kind;
        uint32_t step;
    } const cases[] = {
        {0, 0x02, 2}, {-1, 0x03, 2}, {1, 0x02, 2}, {3, 0x02, 4}, {3, 0x03, 4},
        {3, 0x42, 4}, {3, 0x43, 4},  {3, 0x82, 1}, {3, 0x07, 1}, {3, 0x08, 1},
    };
    // The loop changes the live service's channel maximum, so the value it was created with is
    // kept and put back at the end.
    const int32_t channels = service->channelSeqMaxLength;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, kind " + std::to_string(c.kind));
        service->channelSeqMaxLength = c.channels;
        const uint32_t first = PRESPsService_getUniqueObjectId(service, c.kind, worker);
        const uint32_t second = PRESPsService_getUniqueObjectId(service, c.kind, worker);
        ASSERT_NE(0u, first);
        EXPECT_EQ(c.kind, first & 0xff);
        // Numbers sit above the kind octet, so a step of 4 shows as 0x400. With 3 channels and
        // kind 0x02, an id of 0x80000002 would be followed by 0x80000402.
        EXPECT_EQ(c.step << 8, second - first);
        if (c.step > 1) {
            // A maximum of 0 or -1 is counted as 0 channels; the second argument asks for the
            // extra topic-query session.
            const int32_t sessions =
                PRESPsService_writerSessionCount(c.channels > 0 ? c.channels : 0, 1);
            // Session 0 is the writer's own id, so the check starts at 1. For a step of 4 it tries
            // first + 0x100, + 0x200 and + 0x300, none of which may be the second writer's id.
            for (int32_t k = 1; k < sessions; ++k) {
                EXPECT_NE(second, first + static_cast<uint32_t>(k) * 256u) << "session " << k;
            }
        }
    }
    service->channelSeqMaxLength = channels;
}

/* Once a kind's numbers have run out they start again at the first, and
 * a number whose group still lives is passed over, not handed out again
 * (nor its creation failed). */
TEST_F(PsServiceGroupTest, NumbersStartingAgainPassOverLiveGroups)
{
    // The number a fresh counter starts with, and the one it returns to after 0xffffff.
    const uint32_t first = service->initialAutoObjectId;
    PRESGroup *a = create(0x08);
    PRESGroup *b = create(0x08);
    ASSERT_TRUE(a && b);
    // These two hold the first two numbers for the rest of the test, and must stay alive for the
    // restarted counter to run into them.
    ASSERT_EQ((first << 8) | 0x08, a->guid.objectId);
    ASSERT_EQ(((first + 1) << 8) | 0x08, b->guid.objectId);
    service->nextObjectId[0] = 0xffffff; /* the publishers' counter at its last number */
    PRESGroup *last = create(0x08);
    ASSERT_NE(nullptr, last);
    // 0xffffff shifted left by 8, plus the kind 0x08. The last number is still handed out; only
    // the next creation starts again.
    EXPECT_EQ(0xffffff08u, last->guid.objectId);
    LogCapture log;
    PRESGroup *again = create(0x08);
    ASSERT_NE(nullptr, again) << log.text();
    // The restarted counter meets `first` and `first + 1`, both in use, and settles on `first +
    // 2`. With a first number of 0x800000 that is the id 0x80000208.
    EXPECT_EQ(((first + 2) << 8) | 0x08, again->guid.objectId);
    EXPECT_EQ(4, recordCount(service->writerGroupCursor[0]));
    EXPECT_EQ(4, users(PRES_PS_SERVICE_COUNT_USER_PUBLISHER));
}

/* The same for endpoints, whose records are keyed by their group too:
 * a reader numbered after the readers' numbers ran out does not get the
 * GUID of a live reader of another subscriber. */
class PsServiceObjectIdTest : public PsServiceEndpointFixture {
protected:
    void SetUp() override { setUpServiceWithGroups(); }
    void TearDown() override { tearDownServiceWithGroups(); }

    // Creates a reader of kind 0x04 on the fixture's topic in the given group. Since the kind is
    // fixed, successive calls draw from the same number counter whichever group they name.
    PRESLocalEndpoint *makeReader(PRESGroup *group)
    {
        return PRESPsService_createLocalEndpoint(&service->base, nullptr, nullptr, group,
                                                 PRESTopic_getSelfWR(topic), &plugin, 0x04,
                                                 nullptr, nullptr, 0, worker);
    }
};

TEST_F(PsServiceObjectIdTest, NumbersStartingAgainPassOverLiveEndpointsOfOtherGroups)
{
    const uint32_t first = service->initialAutoObjectId;
    PRESLocalEndpoint *a = makeReader(subscriber);
    ASSERT_NE(nullptr, a);
    ASSERT_EQ((first << 8) | 0x04, a->guid.objectId);
    // A second subscriber, so that the later readers have a different group in their record key
    // than reader `a`. A lookup by group and id together would then miss `a`.
    PRESGroup *other = PRESPsService_createGroup(&service->base, nullptr, nullptr, 0x09, nullptr,
                                                 nullptr, 0, subscriberEA, worker);
    ASSERT_NE(nullptr, other);
    service->nextObjectId[17] = 0xffffff; /* the user readers' counter at its last number */
    PRESLocalEndpoint *last = makeReader(other);
    ASSERT_NE(nullptr, last);
    EXPECT_EQ(0xffffff04u, last->guid.objectId);
    PRESLocalEndpoint *again = makeReader(other);
    ASSERT_NE(nullptr, again);
    // `first` is free within `other` but held by `a` under the first subscriber, so it has to be
    // skipped. The GUID carries no group, and two readers with one id would share it.
    EXPECT_EQ(((first + 1) << 8) | 0x04, again->guid.objectId);
}

TEST_F(PsServiceGroupTest, MaximumCountsRefuseOnlyUserGroups)
{
    // The maxima are changed on the live service before any group exists. 0 refuses even the first
    // user subscriber, while 1 lets one user publisher in and refuses the second.
    service->allocation[PRES_PS_SERVICE_ALLOCATION_SUBSCRIBER].growth.maximal = 0;
    service->allocation[PRES_PS_SERVICE_ALLOCATION_PUBLISHER].growth.maximal = 1;
    {
        // The capture has its own block, so the message checked here cannot come from another
        // creation.
        LogCapture log;
        EXPECT_EQ(nullptr, create(0x09));
        EXPECT_TRUE(log.contains("pres psReaderGroup exceed maximum count 0")) << log.text();
    }
    // Not user kinds, so they are created although the subscriber maximum is 0, and the user count
    // below stays at 0.
    EXPECT_NE(nullptr, create(0xC9));
    EXPECT_NE(nullptr, create(0x3E));
    EXPECT_NE(nullptr, create(0x49));
    EXPECT_EQ(0, users(PRES_PS_SERVICE_COUNT_USER_SUBSCRIBER));

    EXPECT_NE(nullptr, create(0x08));
    {
        LogCapture log;
        EXPECT_EQ(nullptr, create(0x08));
        EXPECT_TRUE(log.contains("pres psWriterGroup exceed maximum count 1")) << log.text();
    }
    EXPECT_NE(nullptr, create(0xC8));
    EXPECT_EQ(1, users(PRES_PS_SERVICE_COUNT_USER_PUBLISHER));
    // The three readers are 0xC9, 0x3E and 0x49; the two writers are 0x08 and 0xC8. The refused
    // groups left no record.
    EXPECT_EQ(3, recordCount(service->readerGroupCursor[0]));
    EXPECT_EQ(2, recordCount(service->writerGroupCursor[0]));
}

TEST_F(PsServiceGroupTest, VirtualGuidIsTheDigestOfTheGuidAndBothFacadeClocks)
{
    ASSERT_NE(nullptr, service->facade);
    COMMENDFacade *const real = service->facade;
    // Starts from a copy of the real clock so that its other members stay usable; only getTime is
    // replaced below. The two clocks hold different times, so a digest that read one of them
    // twice, or in the wrong order, would not match.
    FixedClock internal = {*real->clock, {0x12345678, 0x9abcdef0u}};
    FixedClock external = {*real->clock, {7, 0x80000000u}};
    internal.base.getTime = readFixed;
    external.base.getTime = readFixed;
    COMMENDFacade manual = *real;
    manual.clock = &internal.base;
    manual.externalClock = &external.base;
    // Swapped in only around the creation and put back before anything is asserted. The facade and
    // clocks live on this stack frame, so a failed assertion must not leave the service pointing
    // at them for TearDown().
    service->facade = &manual;
    PRESGroup *g = create(0x08);
    service->facade = real;
    ASSERT_NE(nullptr, g);
    /* The first publisher id of a fresh service and the fixture's GUID
     * prefix; the digest below is of their 16 octets (little-endian host),
     * then 0x12345678 0x9abcdef0, then 7 0x80000000, computed by another
     * MD5 implementation. */
    ASSERT_EQ(0x80000008u, g->guid.objectId);
    // The digest takes in the GUID, so the expected octets hold only for these ids. If the
    // fixture's prefix or the first number changes, these assertions fail first and `expected` has
    // to be computed again.
    ASSERT_EQ(0x7f000001u, g->guid.hostId);
    const uint8_t expected[16] = {0x51, 0x9e, 0x51, 0xbf, 0x6b, 0xe0, 0x82, 0xee,
                                  0xd7, 0x04, 0x5d, 0xcb, 0x2a, 0xe1, 0x76, 0x39};
    auto *rw = areaOf<PRESPsServiceWriterGroupRW>(g, service->writerGroupCursor[0]);
    ASSERT_NE(nullptr, rw);
    EXPECT_EQ(0, std::memcmp(expected, &rw->virtualGuid, 16));
    EXPECT_EQ(0, rw->coherentChangeCount);
    EXPECT_EQ(0, rw->suspensionCount);
    EXPECT_EQ(nullptr, rw->batchFlushThread.generator);
    EXPECT_EQ(nullptr, rw->topicQueryThread.generator);
    EXPECT_EQ(0, MIGRtpsWriterInfoList_getWriterInfoListSize(&rw->writerInfoList));

    /* A later clock reading gives another GUID. */
    internal.now.frac += 1;
    service->facade = &manual;
    PRESGroup *h = create(0x08);
    service->facade = real;
    ASSERT_NE(nullptr, h);
    auto *other = areaOf<PRESPsServiceWriterGroupRW>(h, service->writerGroupCursor[0]);
    ASSERT_NE(nullptr, other);
    EXPECT_NE(0, std::memcmp(&rw->virtualGuid, &other->virtualGuid, 16));
}

TEST_F(PsServiceGroupTest, PropertyIsCopiedAndANullOneAutoenables)
{
    // create() passes a null property here, so what follows are the service's own defaults:
    // autoenable on, and no group data, name or partition.
    PRESGroup *plain = create(0x09);
    ASSERT_NE(nullptr, plain);
    auto *plainRW = areaOf<PRESPsServiceReaderGroupRW>(plain, service->readerGroupCursor[0]);
    ASSERT_NE(nullptr, plainRW);
    EXPECT_EQ(1, plainRW->common.autoenableCreatedEntities);
    EXPECT_EQ(nullptr, plainRW->common.groupData.octets);
    EXPECT_EQ(nullptr, plainRW->common.entityName.name);
    EXPECT_TRUE(PRESPsService_isPartitionReferenceAbsent(&plainRW->common.partition));

    uint8_t data[5] = {1, 2, 3, 4, 5};
    char name[] = "pub", role[] = "role";
    char partitions[] = "A,B";
    // A copy of the defaults, so the fields not set below keep valid values.
    PRESPsServiceGroupProperty p = *PRESPsServiceGroupProperty_getDefault();
    p.autoenableCreatedEntities = 0;
    p.vendorSpecificEntity = 1;
    p.groupData = {sizeof data, sizeof data, data};
    p.entityName = {name, role};
    // For "A,B" sizeof gives 4, which counts the terminating null, while the 3 is the string
    // length without it.
    p.partition = {sizeof partitions, 3, partitions};
    PRESGroup *g = create(0x08, &p);
    ASSERT_NE(nullptr, g);
    auto *rw = areaOf<PRESPsServiceWriterGroupRW>(g, service->writerGroupCursor[0]);
    ASSERT_NE(nullptr, rw);
    EXPECT_EQ(0, rw->common.autoenableCreatedEntities);
    EXPECT_EQ(1, rw->vendorSpecificEntity);
    ASSERT_EQ(5u, rw->common.groupData.length);
    // The pointers must differ as well as the contents match: the group has to keep its own copy,
    // because the caller's arrays may go away after creation.
    EXPECT_NE(data, rw->common.groupData.octets);
    EXPECT_EQ(0, std::memcmp(data, rw->common.groupData.octets, 5));
    ASSERT_NE(nullptr, rw->common.entityName.name);
    EXPECT_STREQ("pub", rw->common.entityName.name);
    EXPECT_STREQ("role", rw->common.entityName.roleName);
    EXPECT_NE(name, rw->common.entityName.name);
    EXPECT_FALSE(PRESPsService_isPartitionReferenceAbsent(&rw->common.partition));

    /* Group data longer than the pool's buffers is refused, nothing left. */
    uint8_t big[64] = {};
    // The rest of the property still carries the name and partition that were accepted above, so
    // the 64 octets of group data are the only cause of the refusal.
    p.groupData = {sizeof big, sizeof big, big};
    LogCapture log;
    EXPECT_EQ(nullptr, create(0x08, &p));
    EXPECT_TRUE(log.contains("!get buffer for pres psWriterGroup")) << log.text();
    // The one record and the one count are those of `g`; `plain` is a subscriber and sits in the
    // other table.
    EXPECT_EQ(1, recordCount(service->writerGroupCursor[0]));
    EXPECT_EQ(1, users(PRES_PS_SERVICE_COUNT_USER_PUBLISHER));
}

TEST_F(PsServiceGroupTest, SubscribersGetAnOdbcGroupAndAnIteratorOnlyAboveTopicScope)
{
    for (int32_t scope : {PRES_ACCESS_SCOPE_INSTANCE, PRES_ACCESS_SCOPE_TOPIC,
                          PRES_ACCESS_SCOPE_GROUP, PRES_ACCESS_SCOPE_HIGHEST_OFFERED}) {
        SCOPED_TRACE(scope);
        PRESPsServiceGroupProperty p = *PRESPsServiceGroupProperty_getDefault();
        // Coherent and ordered access are both on, and are checked below on the record and on the
        // handle.
        p.presentation = {scope, 1, 1};
        PRESGroup *g = create(0x09, &p);
        ASSERT_NE(nullptr, g);
        auto *handle = reinterpret_cast<PRESPsReaderGroup *>(g);
        // The check relies on the order of the scope constants: GROUP and HIGHEST_OFFERED lie
        // above TOPIC and get an iterator, INSTANCE and TOPIC get none. The ODBC connection group
        // is expected for all four.
        EXPECT_EQ(scope > PRES_ACCESS_SCOPE_TOPIC, handle->groupSampleIteratorPerWorker != nullptr);
        EXPECT_EQ(scope, handle->accessScope);
        EXPECT_EQ(1, handle->orderedAccess);
        auto *rw = areaOf<PRESPsServiceReaderGroupRW>(g, service->readerGroupCursor[0]);
        ASSERT_NE(nullptr, rw);
        EXPECT_NE(nullptr, rw->odbcConnectionGroup);
        EXPECT_EQ(1, rw->presentation.coherentAccess);
        if (handle->groupSampleIteratorPerWorker != nullptr) {
            // The per-worker slot alone is not enough; the iterator object for this worker must be
            // obtainable from it too.
            EXPECT_NE(nullptr, REDAWorker_assertObject(worker, handle->groupSampleIteratorPerWorker));
        }
    }
}

TEST_F(PsServiceGroupTest, AllocationFailureLeavesNoRecordAndNoCount)
{
    uint8_t data[3] = {9, 8, 7};
    char name[] = "n";
    char partitions[] = "P";
    for (int32_t kind : {0x08, 0x09}) {
        SCOPED_TRACE(kind);
        PRESPsServiceGroupProperty p = *PRESPsServiceGroupProperty_getDefault();
        // Group scope makes the subscriber create its sample iterator as well, so that with the
        // data, name and partition the sweep reaches the optional parts of creation too.
        p.presentation.accessScope = PRES_ACCESS_SCOPE_GROUP;
        p.groupData = {sizeof data, sizeof data, data};
        p.entityName = {name, nullptr};
        p.partition = {sizeof partitions, 1, partitions};
        REDACursorPerWorker *slot =
            kind == 0x08 ? service->writerGroupCursor[0] : service->readerGroupCursor[0];
        const PRESPsServiceCounterKind counter = kind == 0x08
                                                     ? PRES_PS_SERVICE_COUNT_USER_PUBLISHER
                                                     : PRES_PS_SERVICE_COUNT_USER_SUBSCRIBER;
        int failures = 0;
        for (jixtest::AllocationFailureSweep sweep("PRESPsService_createGroup", 100000,
                                                   jixtest::SweptThreads::Calling);
             sweep.next();) {
            // Taken at each step rather than once, because a run that succeeds in spite of a
            // failed allocation leaves its group in the table.
            const int records = recordCount(slot);
            const int32_t count = users(counter);
            LogCapture log;
            // Notes what the worker holds before the failure is armed. A creation that returns
            // early without finishing its cursors would show up as a change, so this is checked
            // after successful runs too.
            jixtest::AreaEntries held(worker);
            sweep.arm();
            PRESGroup *g = create(kind, &p);
            // True when the run finished without an allocation being failed. The sweep is disarmed
            // before the checks, so that their own allocations cannot be hit.
            const bool complete = sweep.disarm();
            EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
            if (complete) {
                ASSERT_NE(nullptr, g);
                EXPECT_EQ(records + 1, recordCount(slot));
                EXPECT_EQ(count + 1, users(counter));
            } else {
                ++failures;
                if (g != nullptr) {
                    /* the failed allocation was not on the creation's road */
                    EXPECT_EQ(records + 1, recordCount(slot));
                    continue;
                }
                EXPECT_EQ(records, recordCount(slot)) << "step " << sweep.step();
                EXPECT_EQ(count, users(counter)) << "step " << sweep.step();
            }
        }
        // Guards against a sweep that never failed anything, in which case the checks above would
        // have proved nothing.
        EXPECT_GT(failures, 0);
    }
}

/* A creation that an allocation fails in, with its group data and name
 * buffers from the pools' growth, gives back every buffer it took and its
 * hold on its partition list: after each failed run the pools and the
 * partition table are as they were. */
TEST_F(PsServiceGroupTest, AllocationFailureGivesBackBuffersAndPartition)
{
    uint8_t data[3] = {9, 8, 7};
    char name[] = "n";
    char role[] = "r";
    char partitions[] = "P";
    for (int32_t kind : {0x08, 0x09}) {
        SCOPED_TRACE(kind);
        const bool writers = kind == 0x08;
        PRESPsServiceGroupProperty p = *PRESPsServiceGroupProperty_getDefault();
        p.presentation.accessScope = PRES_ACCESS_SCOPE_GROUP;
        p.groupData = {sizeof data, sizeof data, data};
        // Both a name and a role, so a creation takes two buffers from the name pool and can fail
        // between them.
        p.entityName = {name, role};
        p.partition = {sizeof partitions, 1, partitions};
        REDACursorPerWorker *slot =
            writers ? service->writerGroupCursor[0] : service->readerGroupCursor[0];
        REDAFastBufferPool *dataPool =
            writers ? service->publisherGroupDataPool : service->subscriberGroupDataPool;
        REDAFastBufferPool *namePool =
            writers ? service->publisherNamePool : service->subscriberNamePool;
        // Has to come before the baselines below: draining takes buffers, and these must be part
        // of the counts that later runs are compared with.
        jixtest::PoolsDrained drained({dataPool, namePool});
        const auto inUse = [](REDAFastBufferPool *pool) {
            REDAFastBufferPoolInfo info = {};
            REDAFastBufferPool_getInfo(pool, &info);
            return info.inUseCount;
        };
        const int32_t dataInUse = inUse(dataPool);
        const int32_t namesInUse = inUse(namePool);
        const int records = recordCount(slot);
        int failures = 0;
        for (jixtest::AllocationFailureSweep sweep("PRESPsService_createGroup", 100000,
                                                   jixtest::SweptThreads::Calling);
             sweep.next();) {
            LogCapture log;
            sweep.arm();
            PRESGroup *g = create(kind, &p);
            if (sweep.disarm()) {
                ASSERT_NE(nullptr, g) << log.text();
                // Leaves the loop with the completed group still alive, for the checks after it.
                break;
            }
            ++failures;
            if (g != nullptr) {
                /* the failed allocation was not on the creation's road */
                removeGroups(slot, writers);
                continue;
            }
            EXPECT_EQ(records, recordCount(slot)) << "step " << sweep.step();
            EXPECT_EQ(dataInUse, inUse(dataPool)) << "step " << sweep.step();
            EXPECT_EQ(namesInUse, inUse(namePool)) << "step " << sweep.step();
            // Zero because no other group names a partition: the record taken for "P" must go with
            // the failed creation that was its only user.
            EXPECT_EQ(0, recordCount(service->partitionCursor[0])) << "step " << sweep.step();
        }
        EXPECT_GT(failures, 0);
        // These counts show that a full creation really uses what the failed runs had to give
        // back: one data buffer, two name buffers for "n" and "r", and one partition record. If it
        // used none, the equalities in the loop would hold trivially.
        EXPECT_EQ(records + 1, recordCount(slot));
        EXPECT_EQ(dataInUse + 1, inUse(dataPool));
        EXPECT_EQ(namesInUse + 2, inUse(namePool));
        EXPECT_EQ(1, recordCount(service->partitionCursor[0]));
        removeGroups(slot, writers);
        // Dropping the last group that uses it removes the partition record, which also lets the
        // next kind start from an empty table.
        EXPECT_EQ(0, recordCount(service->partitionCursor[0]));
    }
}

class PsServiceGroupLimitedReferencesTest : public PsServiceGroupTest {
protected:
    // Set in the constructor because it runs before SetUp(), where the database is made; later it
    // would have no effect.
    PsServiceGroupLimitedReferencesTest() { databaseProperty = &kJixTestLimitedReferences; }
};

/* A group whose new record gets no weak reference (the database ran out
 * of them) is not created and leaves no record: the service holds no
 * group, so it can be shut down, and the group created once references
 * are there is recorded and counted once. */
TEST_F(PsServiceGroupLimitedReferencesTest, AGroupWithoutReferenceLeavesNoRecord)
{
    const struct {
        int32_t kind;
        REDACursorPerWorker *slot;
        PRESPsServiceCounterKind counter;
    } cases[] = {
        {0x08, service->writerGroupCursor[0], PRES_PS_SERVICE_COUNT_USER_PUBLISHER},
        {0x09, service->readerGroupCursor[0], PRES_PS_SERVICE_COUNT_USER_SUBSCRIBER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        {
            WeakReferencePadding padding(database, worker);
            // Uses up the database's weak references until none is left, so the new group's record
            // can be inserted but gets no reference.
            padding.leave(0);
            {
                LogCapture log;
                EXPECT_EQ(nullptr, create(c.kind));
            }
            // Gives the references back, so that the second creation below can succeed on the same
            // database.
            padding.release();
        }
        EXPECT_EQ(0, recordCount(c.slot));
        EXPECT_EQ(0, users(c.counter));
        // Asks about the service's groups as a whole, not one table. It can hold for the
        // subscriber case only because the publisher of the first case is removed at the end of
        // its round.
        EXPECT_FALSE(PRESPsService_hasGroupRecord(service, worker)) << "nothing left to destroy";
        PRESGroup *g = create(c.kind);
        ASSERT_NE(nullptr, g);
        // One, not two: the failed attempt must not have left a record that appears once
        // references are available.
        EXPECT_EQ(1, recordCount(c.slot));
        EXPECT_EQ(1, users(c.counter));
        removeGroups(c.slot, c.kind == 0x08);
        EXPECT_EQ(0, users(c.counter));
    }
}

}  // namespace
