/* A publisher's and subscriber's property read back and changed through
 * the service's getGroupProperty and setGroupProperty slots on a real
 * presentation participant: what creation stored comes back; before
 * enabling every member changes; an enabled group refuses a change of its
 * presentation, asynchronous settings, vendor flag or names with nothing
 * changed; values that do not fit change nothing; the partition moves to
 * its new list and the old one goes, with the holds of the group's
 * endpoints. */
#include "presentation/PsServiceCodec.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceGroupChange.h"
#include "presentation/PsServicePartition.h"
#include "presentation/ParticipantGroup.h"
#include "presentation/PsServicePropertyAccess.h"

#include "PsServiceEndpointFixture.h"
#include "PsServiceGroupFixture.h"
#include "RecordCopierSupport.h"
#include "datastruct/PoolDrainSupport.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <cstring>
#include <string>

namespace {

/* A caller's property with buffers to copy into. */
struct Out {
    char data[32] = {};
    char name[256] = {};
    char role[256] = {};
    char partition[64] = {};
    PRESPsServiceGroupProperty p;
    Out()
    {
        p = *PRESPsServiceGroupProperty_getDefault();
        p.groupData = {sizeof data, 0, reinterpret_cast<uint8_t *>(data)};
        p.entityName = {name, role};
        p.partition = {sizeof partition, 0, partition};
    }
    std::string groupData() const { return std::string(data, p.groupData.length); }
    std::string partitions() const { return std::string(partition, p.partition.length); }
};

class PsServiceGroupPropertyTest : public PsServiceGroupFixture {
protected:
    PRESGroup *create(int32_t kind, const PRESPsServiceGroupProperty *p)
    {
        return PRESPsService_createGroup(&service->base, nullptr, nullptr, kind, p, nullptr, 0,
                                         groupEA, worker);
    }

    bool get(PRESGroup *g, Out *out)
    {
        return PRESPsService_getGroupProperty(&service->base, &out->p, g, worker) == 1;
    }

    int set(PRESGroup *g, const PRESPsServiceGroupProperty &p, int *reason)
    {
        return PRESPsService_setGroupProperty(&service->base, reason, g, &p, worker);
    }

    void setState(PRESGroup *g, int32_t state) { g->state = state; }

    bool listHeld(const char *list)
    {
        PRESPartitionQosPolicy policy = {static_cast<uint32_t>(std::strlen(list) + 1),
                                         static_cast<uint32_t>(std::strlen(list)),
                                         const_cast<char *>(list)};
        REDAWeakReference ref = REDA_WEAK_REFERENCE_INVALID;
        return PRESPsQosTable_lookupPartition(service, &ref, &policy, worker) == 1;
    }
};

/* The creation property used throughout: group data, names, "A,B". */
struct Created {
    char data[4] = {1, 2, 3, 4};
    char name[8] = "pub";
    char role[8] = "role";
    char partition[4] = "A,B";
    PRESPsServiceGroupProperty p;
    explicit Created(int32_t serviceId)
    {
        p = *PRESPsServiceGroupProperty_getDefault();
        p.serviceId = serviceId;
        p.presentation = {PRES_ACCESS_SCOPE_TOPIC, 1, 0};
        p.groupData = {sizeof data, sizeof data, reinterpret_cast<uint8_t *>(data)};
        p.entityName = {name, role};
        p.partition = {sizeof partition, 3, partition};
        p.autoenableCreatedEntities = 0;
        p.asynchronousPublisher.disableAsynchronousWrite = 1;
    }
};

TEST_F(PsServiceGroupPropertyTest, WhatCreationStoredComesBackForBothKinds)
{
    for (int32_t kind : {0x08, 0x09}) {
        SCOPED_TRACE(kind);
        Created c(7);
        PRESGroup *g = create(kind, &c.p);
        ASSERT_NE(nullptr, g);
        Out out;
        ASSERT_TRUE(get(g, &out));
        EXPECT_EQ(7, out.p.serviceId);
        EXPECT_EQ(PRES_ACCESS_SCOPE_TOPIC, out.p.presentation.accessScope);
        EXPECT_EQ(1, out.p.presentation.coherentAccess);
        EXPECT_EQ(0, out.p.autoenableCreatedEntities);
        EXPECT_EQ(std::string("\x01\x02\x03\x04", 4), out.groupData());
        EXPECT_STREQ("pub", out.name);
        EXPECT_STREQ("role", out.role);
        EXPECT_EQ("A,B", out.partitions());
        EXPECT_EQ(kind == 0x08 ? 1 : 0, out.p.asynchronousPublisher.disableAsynchronousWrite);
    }
}

TEST_F(PsServiceGroupPropertyTest, CopyOutHonoursTheCallersBuffers)
{
    Created c(1);
    PRESGroup *g = create(0x08, &c.p);
    ASSERT_NE(nullptr, g);
    /* No buffers: the scalars only; the group data and names stay absent. */
    PRESPsServiceGroupProperty bare = *PRESPsServiceGroupProperty_getDefault();
    char partition[8];
    bare.partition = {sizeof partition, 0, partition};
    ASSERT_EQ(1, PRESPsService_getGroupProperty(&service->base, &bare, g, worker));
    EXPECT_EQ(nullptr, bare.groupData.octets);
    EXPECT_EQ(nullptr, bare.entityName.name);
    EXPECT_EQ(1, bare.serviceId);
    /* Group data larger than the caller's octets, a partition buffer too
     * small for "A,B" and its zero: refused. */
    uint8_t small[2];
    PRESPsServiceGroupProperty tight = bare;
    tight.groupData = {sizeof small, 0, small};
    LogCapture log;
    EXPECT_EQ(0, PRESPsService_getGroupProperty(&service->base, &tight, g, worker));
    EXPECT_TRUE(log.contains("copy group data"));
    PRESPsServiceGroupProperty shortList = bare;
    shortList.partition = {4, 0, partition};
    EXPECT_EQ(0, PRESPsService_getGroupProperty(&service->base, &shortList, g, worker));
    /* A handle that is no group. */
    PRESGroup other = *g;
    other.guid.objectId = 0x102;
    EXPECT_EQ(0, PRESPsService_getGroupProperty(&service->base, &bare, &other, worker));
}

/* One caller's property read back from a group in "A,B" and then from a
 * group in no partition: the second copy leaves an empty list, length 0
 * and an empty text, which is written as the one empty name, not the
 * first group's names behind a length of 0 (which the partition writer
 * refuses). */
TEST_F(PsServiceGroupPropertyTest, AGroupWithoutPartitionCopiesOutAnEmptyList)
{
    for (int32_t kind : {0x08, 0x09}) {
        SCOPED_TRACE(kind);
        Created named(1);
        Created unnamed(2);
        unnamed.p.partition = {0, 0, nullptr};
        PRESGroup *inAB = create(kind, &named.p);
        PRESGroup *inNone = create(kind, &unnamed.p);
        ASSERT_NE(nullptr, inAB);
        ASSERT_NE(nullptr, inNone);
        Out out;
        ASSERT_TRUE(get(inAB, &out));
        ASSERT_EQ("A,B", out.partitions());
        ASSERT_TRUE(get(inNone, &out));
        EXPECT_EQ(0u, out.p.partition.length);
        EXPECT_STREQ("", out.partition);

        char wire[32];
        JIXCdrStream stream;
        JIXCdrStream_init(&stream);
        JIXCdrStream_attachBuffer(&stream, wire, sizeof wire);
        ASSERT_EQ(1, PRESPsService_serializePartitionQosPolicy(nullptr, &out.p.partition, &stream));
        uint32_t count = 0, length = 0;
        ASSERT_EQ(9, stream.position - stream.buffer); /* count, length, zero */
        std::memcpy(&count, wire, 4);
        std::memcpy(&length, wire + 4, 4);
        EXPECT_EQ(1u, count);
        EXPECT_EQ(1u, length);
        EXPECT_EQ('\0', wire[8]);
    }
}

TEST_F(PsServiceGroupPropertyTest, BeforeEnablingEveryMemberChanges)
{
    for (int32_t kind : {0x08, 0x09}) {
        SCOPED_TRACE(kind);
        Created c(1);
        PRESGroup *g = create(kind, &c.p);
        ASSERT_NE(nullptr, g);
        PRESPsServiceGroupProperty next = c.p;
        char data[3] = {9, 8, 7};
        char partition[] = "C";
        char name[] = "renamed";
        next.presentation = {PRES_ACCESS_SCOPE_GROUP, 1, 1};
        next.groupData = {sizeof data, sizeof data, reinterpret_cast<uint8_t *>(data)};
        next.entityName = {name, nullptr};
        next.partition = {sizeof partition, 1, partition};
        next.vendorSpecificEntity = 1;
        next.autoenableCreatedEntities = 1;
        int reason = 0;
        ASSERT_EQ(1, set(g, next, &reason));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        Out out;
        ASSERT_TRUE(get(g, &out));
        EXPECT_EQ(PRES_ACCESS_SCOPE_GROUP, out.p.presentation.accessScope);
        EXPECT_EQ(1, out.p.presentation.orderedAccess);
        EXPECT_EQ(std::string("\x09\x08\x07", 3), out.groupData());
        EXPECT_STREQ("renamed", out.p.entityName.name);
        EXPECT_EQ(nullptr, out.p.entityName.roleName);
        EXPECT_EQ("C", out.partitions());
        EXPECT_EQ(1, out.p.vendorSpecificEntity);
        EXPECT_EQ(1, out.p.autoenableCreatedEntities);
        EXPECT_TRUE(listHeld("C"));
        EXPECT_FALSE(listHeld("A,B"));
        if (kind == 0x09) {
            /* The wider scope gets the sample iterator creation gives it. */
            EXPECT_NE(nullptr, reinterpret_cast<PRESPsReaderGroup *>(g)->groupSampleIteratorPerWorker);
        }
        /* Emptying the data, the names and the partition. */
        PRESPsServiceGroupProperty empty = next;
        empty.groupData = {0, 0, nullptr};
        empty.entityName = {nullptr, nullptr};
        empty.partition = {0, 0, nullptr};
        ASSERT_EQ(1, set(g, empty, &reason));
        Out cleared;
        ASSERT_TRUE(get(g, &cleared));
        EXPECT_EQ(0u, cleared.p.groupData.length);
        EXPECT_EQ(nullptr, cleared.p.entityName.name);
        EXPECT_EQ(0u, cleared.p.partition.length);
        EXPECT_FALSE(listHeld("C"));
    }
}

TEST_F(PsServiceGroupPropertyTest, AnEnabledGroupRefusesImmutableChangesWithNothingChanged)
{
    for (int32_t kind : {0x08, 0x09}) {
        SCOPED_TRACE(kind);
        Created c(1);
        PRESGroup *g = create(kind, &c.p);
        ASSERT_NE(nullptr, g);
        setState(g, PRES_PS_ENTITY_STATE_ENABLED);
        char other[] = "other";
        char partition[] = {kind == 0x08 ? 'Z' : 'Y', '\0'}; /* one list per group */
        struct Case {
            const char *what;
            void (*change)(PRESPsServiceGroupProperty *, char *);
            bool publishersOnly;
        };
        const Case cases[] = {
            {"access scope", [](PRESPsServiceGroupProperty *p, char *) { p->presentation.accessScope = PRES_ACCESS_SCOPE_GROUP; }, false},
            {"coherent", [](PRESPsServiceGroupProperty *p, char *) { p->presentation.coherentAccess = 0; }, false},
            {"vendor flag", [](PRESPsServiceGroupProperty *p, char *) { p->vendorSpecificEntity = 1; }, false},
            {"name", [](PRESPsServiceGroupProperty *p, char *s) { p->entityName.name = s; }, false},
            {"role removed", [](PRESPsServiceGroupProperty *p, char *) { p->entityName.roleName = nullptr; }, false},
            {"asynchronous", [](PRESPsServiceGroupProperty *p, char *) { p->asynchronousPublisher.disableAsynchronousWrite = 0; }, true},
        };
        for (const Case &k : cases) {
            if (k.publishersOnly && kind != 0x08) continue;
            SCOPED_TRACE(k.what);
            PRESPsServiceGroupProperty next = c.p;
            next.partition = {sizeof partition, 1, partition}; /* a mutable change beside it */
            k.change(&next, other);
            int reason = 0;
            LogCapture log;
            EXPECT_EQ(0, set(g, next, &reason));
            EXPECT_EQ(PRES_RETCODE_IMMUTABLE_POLICY, reason);
            EXPECT_TRUE(log.contains("!modify immutable property of"));
            Out out;
            ASSERT_TRUE(get(g, &out));
            EXPECT_EQ("A,B", out.partitions());
            EXPECT_STREQ("pub", out.name);
            EXPECT_STREQ("role", out.role);
            EXPECT_EQ(PRES_ACCESS_SCOPE_TOPIC, out.p.presentation.accessScope);
            EXPECT_FALSE(listHeld(partition));
        }
        /* The mutable members still change: equal names by content. */
        PRESPsServiceGroupProperty next = c.p;
        char sameName[] = "pub";
        char data[1] = {42};
        next.entityName.name = sameName;
        next.groupData = {1, 1, reinterpret_cast<uint8_t *>(data)};
        next.partition = {sizeof partition, 1, partition};
        next.autoenableCreatedEntities = 1;
        int reason = 0;
        ASSERT_EQ(1, set(g, next, &reason));
        Out out;
        ASSERT_TRUE(get(g, &out));
        EXPECT_EQ(partition, out.partitions());
        EXPECT_EQ(std::string("\x2a", 1), out.groupData());
        EXPECT_EQ(1, out.p.autoenableCreatedEntities);
        EXPECT_FALSE(listHeld("A,B"));
        setState(g, PRES_PS_ENTITY_STATE_CREATED);
    }
}

TEST_F(PsServiceGroupPropertyTest, ValuesThatDoNotFitChangeNothing)
{
    Created c(1);
    PRESGroup *g = create(0x08, &c.p);
    ASSERT_NE(nullptr, g);
    char tooMuchData[17] = {}; /* the publisher group-data buffers hold 16 */
    std::string longName(300, 'n');
    std::string longList(64, 'p'); /* 64 + 1 exceeds the partition key */
    char partition[] = "Q";
    struct Case {
        const char *what;
        PRESPsServiceGroupProperty p;
    };
    Case cases[3] = {{"group data", c.p}, {"name", c.p}, {"partition", c.p}};
    cases[0].p.groupData = {sizeof tooMuchData, sizeof tooMuchData,
                            reinterpret_cast<uint8_t *>(tooMuchData)};
    cases[0].p.partition = {sizeof partition, 1, partition};
    cases[1].p.entityName.name = &longName[0];
    cases[1].p.partition = {sizeof partition, 1, partition};
    cases[2].p.partition = {static_cast<uint32_t>(longList.size() + 1),
                            static_cast<uint32_t>(longList.size()), &longList[0]};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        int reason = 0;
        LogCapture log;
        EXPECT_EQ(0, set(g, k.p, &reason));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        Out out;
        ASSERT_TRUE(get(g, &out));
        EXPECT_EQ("A,B", out.partitions());
        EXPECT_EQ(std::string("\x01\x02\x03\x04", 4), out.groupData());
        EXPECT_STREQ("pub", out.name);
        EXPECT_FALSE(listHeld("Q"));
        EXPECT_TRUE(listHeld("A,B"));
    }
    /* Not a group; no property. */
    PRESGroup other = *g;
    other.guid.objectId = 0x104;
    int reason = 0;
    EXPECT_EQ(0, set(&other, c.p, &reason));
    EXPECT_EQ(0, PRESPsService_setGroupProperty(&service->base, &reason, g, nullptr, worker));
}

/* A list too long for the partition key fails the creation of either kind
 * under the same message as a change that does not fit, and no record
 * of it is left behind. */
TEST_F(PsServiceGroupPropertyTest, CreationWithAListTooLongForTheKeyFailsWithItsMessage)
{
    std::string longList(64, 'p'); /* 64 + 1 exceeds the partition key */
    for (int32_t kind : {0x08, 0x09}) {
        SCOPED_TRACE(kind);
        Created c(1);
        c.p.partition = {static_cast<uint32_t>(longList.size() + 1),
                         static_cast<uint32_t>(longList.size()), &longList[0]};
        LogCapture log;
        EXPECT_EQ(nullptr, create(kind, &c.p));
        EXPECT_TRUE(log.contains("!copy partition from property to rw")) << log.text();
        EXPECT_FALSE(listHeld(longList.substr(0, 63).c_str()));
    }
}

/* Changes that move a subscriber's property between two values, round
 * after round, while another worker copies the subscriber's record as the
 * readers' notice does (without its area, checked by the modification
 * epoch): what the change stores with the record open is stored in atomic
 * words (run under ThreadSanitizer, which checks the copies against the
 * stores). A whole copy holds every member of one of the two values. */
TEST_F(PsServiceGroupPropertyTest, ACopiedSubscriberSeesEachPropertyChangeWhole)
{
    Created c(1);
    PRESGroup *g = create(0x09, &c.p);
    ASSERT_NE(nullptr, g);
    PRESPsServiceGroupProperty next = c.p;
    char data[3] = {9, 8, 7};
    char name[] = "renamed";
    next.serviceId = 2;
    next.presentation = {PRES_ACCESS_SCOPE_GROUP, 1, 1};
    next.groupData = {sizeof data, sizeof data, reinterpret_cast<uint8_t *>(data)};
    next.entityName = {name, nullptr};
    next.vendorSpecificEntity = 1;
    next.autoenableCreatedEntities = 1;
    const PRESPsServiceGroupProperty *values[2] = {&c.p, &next};
    auto holds = [](const PRESPsServiceReaderGroupRW &rw, const PRESPsServiceGroupProperty &p) {
        return rw.common.serviceId == p.serviceId &&
               rw.common.groupData.length == p.groupData.length &&
               (rw.common.entityName.roleName != nullptr) == (p.entityName.roleName != nullptr) &&
               rw.common.autoenableCreatedEntities == p.autoenableCreatedEntities &&
               rw.vendorSpecificEntity == p.vendorSpecificEntity &&
               rw.presentation.accessScope == p.presentation.accessScope &&
               rw.presentation.orderedAccess == p.presentation.orderedAccess &&
               rw.group.accessScope == p.presentation.accessScope &&
               rw.group.orderedAccess == p.presentation.orderedAccess;
    };
    jixtest::RecordCopier<PRESPsServiceReaderGroupRW> copies(
        factory, service->readerGroupCursor[0], {reinterpret_cast<PRESPsReaderGroup *>(g)->selfWR},
        [&](const PRESPsServiceReaderGroupRW &rw) {
            return holds(rw, *values[0]) || holds(rw, *values[1]);
        });
    ASSERT_TRUE(copies.start());
    LogCapture log;
    int applied = 0;
    for (int round = 0; round < 20; ++round) {
        const PRESPsServiceGroupProperty &p = *values[(round + 1) % 2];
        int reason = 0;
        if (set(g, p, &reason) != 1) break;
        Out out;
        if (get(g, &out) && out.p.serviceId == p.serviceId &&
            out.p.groupData.length == p.groupData.length &&
            out.p.presentation.accessScope == p.presentation.accessScope) {
            ++applied;
        }
    }
    copies.stop();
    EXPECT_EQ(20, applied) << log.text();
    EXPECT_GT(copies.copies(), 0);
    EXPECT_EQ(0, copies.torn());
}

/* A group's endpoints hold the group's partition list with it (each
 * endpoint's destruction lets go of the list the group has then): when
 * the group's list changes under them they hold the new one, so the old
 * list goes with the change and the new one stays while the group has
 * it, also when the group had none before. */
class PsServiceGroupPartitionTest : public PsServiceEndpointFixture {
protected:
    void SetUp() override
    {
        setUpServiceWithGroups(
            [](PRESPsServiceProperty *p) { p->maxPartitionCumulativeCharacters = 64; });
    }
    void TearDown() override { tearDownServiceWithGroups(); }

    bool listHeld(const char *list)
    {
        PRESPartitionQosPolicy policy = {static_cast<uint32_t>(std::strlen(list) + 1),
                                         static_cast<uint32_t>(std::strlen(list)),
                                         const_cast<char *>(list)};
        REDAWeakReference ref = REDA_WEAK_REFERENCE_INVALID;
        return PRESPsQosTable_lookupPartition(service, &ref, &policy, worker) == 1;
    }

    static int32_t inUse(REDAFastBufferPool *pool)
    {
        REDAFastBufferPoolInfo info = {};
        REDAFastBufferPool_getInfo(pool, &info);
        return info.inUseCount;
    }

    /* The partition of the one name list ("": the default partition);
     * borrows list. */
    static PRESPartitionQosPolicy partitionOf(std::string &list)
    {
        if (list.empty()) return {0, 0, nullptr};
        return {static_cast<uint32_t>(list.size() + 1), static_cast<uint32_t>(list.size()),
                &list[0]};
    }

    /* A group of kind (0x08 a publisher, 0x09 a subscriber) in list. */
    PRESGroup *createGroupIn(int32_t kind, std::string &list)
    {
        PRESPsServiceGroupProperty p = *PRESPsServiceGroupProperty_getDefault();
        p.partition = partitionOf(list);
        return PRESPsService_createGroup(&service->base, nullptr, nullptr, kind, &p, nullptr, 0,
                                         kind == 0x08 ? publisherEA : subscriberEA, worker);
    }

    /* A group and its endpoints moved from one list to another. */
    struct Move {
        int32_t groupKind;
        int32_t endpointKind;
        const char *before; /* "": no partition */
        const char *after;
    };
    static constexpr Move kMoves[] = {
        {0x08, 0x02, "A", "B"}, {0x09, 0x04, "A", "B"}, {0x08, 0x02, "", "B"},
        {0x09, 0x04, "", "B"},  {0x08, 0x02, "A", ""},  {0x09, 0x04, "A", ""},
    };
    static std::string nameOf(const Move &k)
    {
        return std::to_string(k.groupKind) + " from \"" + k.before + "\" to \"" + k.after + "\"";
    }
};

TEST_F(PsServiceGroupPartitionTest, EndpointsFollowTheirGroupToItsNewPartition)
{
    for (const Move &k : kMoves) {
        SCOPED_TRACE(nameOf(k));
        std::string before = k.before, after = k.after;
        PRESGroup *g = createGroupIn(k.groupKind, before);
        ASSERT_NE(nullptr, g);
        PRESLocalEndpoint *e = PRESPsService_createLocalEndpoint(
            &service->base, nullptr, nullptr, g, PRESTopic_getSelfWR(topic), &plugin,
            k.endpointKind, nullptr, nullptr, 0, worker);
        ASSERT_NE(nullptr, e);
        PRESPsServiceGroupProperty p = *PRESPsServiceGroupProperty_getDefault();
        p.partition = partitionOf(after);
        int reason = 0;
        ASSERT_EQ(1, PRESPsService_setGroupProperty(&service->base, &reason, g, &p, worker));
        EXPECT_TRUE(after.empty() || listHeld(k.after));
        EXPECT_TRUE(before.empty() || !listHeld(k.before));
        ASSERT_TRUE(PRESParticipant_destroyLocalEndpoint(participant, &reason, g, e, worker));
        EXPECT_TRUE(after.empty() || listHeld(k.after));
        LogCapture log;
        ASSERT_TRUE(PRESParticipant_destroyGroup(participant, &reason, g, worker)) << log.text();
        EXPECT_FALSE(log.contains("removePartition")) << log.text();
        EXPECT_TRUE(after.empty() || !listHeld(k.after));
    }
}

/* The change notice moves the group's partition itself when it is told
 * of a new one (its callers may call it with a partition the group does
 * not have yet): the endpoints' holds move with the group's, so the old
 * list goes and the new one stays while the group has it. */
TEST_F(PsServiceGroupPartitionTest, TheChangeNoticeMovesTheEndpointsHoldsToo)
{
    for (const Move &k : kMoves) {
        SCOPED_TRACE(nameOf(k));
        std::string before = k.before, after = k.after;
        PRESGroup *g = createGroupIn(k.groupKind, before);
        ASSERT_NE(nullptr, g);
        PRESLocalEndpoint *e[2];
        for (PRESLocalEndpoint *&endpoint : e) {
            endpoint = PRESPsService_createLocalEndpoint(
                &service->base, nullptr, nullptr, g, PRESTopic_getSelfWR(topic), &plugin,
                k.endpointKind, nullptr, nullptr, 0, worker);
            ASSERT_NE(nullptr, endpoint);
        }
        PRESPartitionQosPolicy partition = partitionOf(after);
        LogCapture log;
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        const int ok = PRESPsService_notifyOfGroupDataOrPartitionChange(service, g, nullptr,
                                                                        &partition, 1, worker);
        ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
        ASSERT_EQ(1, ok) << log.text();
        Out out;
        ASSERT_EQ(1, PRESPsService_getGroupProperty(&service->base, &out.p, g, worker));
        EXPECT_EQ(after, out.partitions());
        EXPECT_TRUE(after.empty() || listHeld(k.after));
        EXPECT_TRUE(before.empty() || !listHeld(k.before)) << "the endpoints kept the old list";
        int reason = 0;
        for (PRESLocalEndpoint *endpoint : e) {
            ASSERT_TRUE(
                PRESParticipant_destroyLocalEndpoint(participant, &reason, g, endpoint, worker));
            EXPECT_TRUE(after.empty() || listHeld(k.after)) << "the group's list went early";
        }
        ASSERT_TRUE(PRESParticipant_destroyGroup(participant, &reason, g, worker)) << log.text();
        EXPECT_FALSE(log.contains("removePartition")) << log.text();
        EXPECT_TRUE(after.empty() || !listHeld(k.after));
    }
}

/* A change of a group with an endpoint that an allocation fails in, at
 * any of its steps, leaves the group's property as it was, its list held
 * and the new one not made, the pools' buffers and the partition table as
 * they were and the worker's areas too; a failure to tell the endpoints
 * is only logged, with the change made. The complete run moves the group
 * and its endpoint to the new list, and their destruction lets go of it.
 * The buffers come from the pools' growth, and the first new list from
 * the partition table's (another group's list fills it). */
TEST_F(PsServiceGroupPartitionTest, AllocationFailureLeavesTheGroupAsItWas)
{
    char filler[] = "F";
    PRESPsServiceGroupProperty fp = *PRESPsServiceGroupProperty_getDefault();
    fp.partition = {sizeof filler, 1, filler};
    PRESGroup *other = PRESPsService_createGroup(&service->base, nullptr, nullptr, 0x08, &fp,
                                                 nullptr, 0, publisherEA, worker);
    ASSERT_NE(nullptr, other);
    struct Case {
        int32_t groupKind;
        int32_t endpointKind;
        int32_t accessScope; /* a subscriber's wider scope makes its sample iterator */
    } const cases[] = {{0x08, 0x02, PRES_ACCESS_SCOPE_TOPIC},
                       {0x09, 0x04, PRES_ACCESS_SCOPE_GROUP}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.groupKind);
        const bool writers = k.groupKind == 0x08;
        char before[] = "A";
        char after[] = "B";
        char data[3] = {7, 8, 9};
        char name[] = "group";
        char role[] = "role";
        PRESPsServiceGroupProperty p = *PRESPsServiceGroupProperty_getDefault();
        p.partition = {sizeof before, 1, before};
        PRESGroup *g =
            PRESPsService_createGroup(&service->base, nullptr, nullptr, k.groupKind, &p, nullptr, 0,
                                      writers ? publisherEA : subscriberEA, worker);
        ASSERT_NE(nullptr, g);
        PRESLocalEndpoint *e = PRESPsService_createLocalEndpoint(
            &service->base, nullptr, nullptr, g, PRESTopic_getSelfWR(topic), &plugin,
            k.endpointKind, nullptr, nullptr, 0, worker);
        ASSERT_NE(nullptr, e);
        PRESPsServiceGroupProperty changed = p;
        changed.partition = {sizeof after, 1, after};
        changed.groupData = {sizeof data, sizeof data, reinterpret_cast<uint8_t *>(data)};
        changed.entityName = {name, role};
        changed.presentation.accessScope = k.accessScope;
        REDAFastBufferPool *dataPool =
            writers ? service->publisherGroupDataPool : service->subscriberGroupDataPool;
        REDAFastBufferPool *namePool =
            writers ? service->publisherNamePool : service->subscriberNamePool;
        jixtest::PoolsDrained drained({dataPool, namePool});
        const int32_t dataInUse = inUse(dataPool);
        const int32_t namesInUse = inUse(namePool);
        const int partitions = recordCount(service->partitionCursor[0]);
        int failures = 0;
        for (jixtest::AllocationFailureSweep sweep("setGroupProperty", 100000,
                                                   jixtest::SweptThreads::Calling);
             sweep.next();) {
            int ok = 0;
            int reason = 0;
            jixtest::AreaEntries held(worker);
            {
                LogCapture log;
                sweep.arm();
                ok = PRESPsService_setGroupProperty(&service->base, &reason, g, &changed, worker);
                if (sweep.disarm()) {
                    EXPECT_EQ(1, ok) << log.text();
                    break;
                }
                EXPECT_FALSE(log.lines().empty()) << "step " << sweep.step();
            }
            ++failures;
            EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
            Out out;
            ASSERT_EQ(1, PRESPsService_getGroupProperty(&service->base, &out.p, g, worker));
            if (ok) {
                /* the endpoints could not be told, which is only logged:
                 * the change is stored; the next step starts from p */
                EXPECT_EQ("B", out.partitions()) << "step " << sweep.step();
                EXPECT_FALSE(listHeld("A")) << "step " << sweep.step();
                LogCapture log;
                ASSERT_EQ(1, PRESPsService_setGroupProperty(&service->base, &reason, g, &p, worker))
                    << "step " << sweep.step() << log.text();
                EXPECT_TRUE(listHeld("A")) << "step " << sweep.step();
                EXPECT_FALSE(listHeld("B")) << "step " << sweep.step();
                EXPECT_EQ(dataInUse, inUse(dataPool)) << "step " << sweep.step();
                EXPECT_EQ(namesInUse, inUse(namePool)) << "step " << sweep.step();
                continue;
            }
            EXPECT_EQ(PRES_RETCODE_ERROR, reason) << "step " << sweep.step();
            EXPECT_EQ("A", out.partitions()) << "step " << sweep.step();
            EXPECT_EQ("", out.groupData()) << "step " << sweep.step();
            EXPECT_STREQ("", out.name) << "step " << sweep.step();
            EXPECT_EQ(PRES_ACCESS_SCOPE_INSTANCE, out.p.presentation.accessScope)
                << "step " << sweep.step();
            EXPECT_TRUE(listHeld("A")) << "step " << sweep.step();
            EXPECT_FALSE(listHeld("B")) << "step " << sweep.step();
            EXPECT_EQ(partitions, recordCount(service->partitionCursor[0]))
                << "step " << sweep.step();
            EXPECT_EQ(dataInUse, inUse(dataPool)) << "step " << sweep.step();
            EXPECT_EQ(namesInUse, inUse(namePool)) << "step " << sweep.step();
        }
        EXPECT_GT(failures, 0);
        Out out;
        ASSERT_EQ(1, PRESPsService_getGroupProperty(&service->base, &out.p, g, worker));
        EXPECT_EQ("B", out.partitions());
        EXPECT_EQ(std::string("\x07\x08\x09", 3), out.groupData());
        EXPECT_STREQ("group", out.name);
        EXPECT_FALSE(listHeld("A")) << "the group's and its endpoint's holds moved";
        int reason = 0;
        LogCapture log;
        ASSERT_TRUE(PRESParticipant_destroyLocalEndpoint(participant, &reason, g, e, worker));
        EXPECT_TRUE(listHeld("B"));
        ASSERT_TRUE(PRESParticipant_destroyGroup(participant, &reason, g, worker)) << log.text();
        EXPECT_FALSE(listHeld("B")) << "no hold left behind";
        /* the removed record's buffers go back with it (its finalizer) */
        ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
        EXPECT_EQ(dataInUse, inUse(dataPool));
        EXPECT_EQ(namesInUse, inUse(namePool));
    }
    int reason = 0;
    ASSERT_TRUE(PRESParticipant_destroyGroup(participant, &reason, other, worker));
}

TEST_F(PsServiceGroupPropertyTest, TheServiceSlotsReachTheOperations)
{
    EXPECT_EQ(reinterpret_cast<PRESServiceUntypedSlot>(PRESPsService_getGroupProperty),
              service->base.getGroupProperty);
    EXPECT_EQ(reinterpret_cast<PRESServiceUntypedSlot>(PRESPsService_setGroupProperty),
              service->base.setGroupProperty);
}

}  // namespace
