/* Local writer and reader creation through the service's
 * createLocalEndpoint slot on a real presentation participant, in groups
 * the service created: object ids, duplicates, maxima, the reader
 * multicast check, the counts that rise and fall with an endpoint, the
 * creator's-space rule and creation under allocation failure or with the
 * database's weak references run out. */
#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceLocalEndpointCrypto.h"
#include "presentation/PsServicePartition.h"
#include "presentation/PsServicePropertyAccess.h"
#include "presentation/PsServiceReaderQueue.h"
#include "presentation/PsQueryCondition.h"
#include "presentation/ContentFilterType.h"
#include "presentation/PsReaderQueueImpl.h"
#include "presentation/PsServiceSecurityForward.h"

#include "PsReaderQueueTestSupport.h"
#include "PsServiceEndpointFixture.h"
#include "reliability/WeakReferencePadding.h"
#include "support/OdbcTestSupport.h"
#include "support/FailureSweep.h"
#include "datastruct/PoolDrainSupport.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/LogCapture.h"

#include <algorithm>
#include <cstddef>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Fixture shared by the tests here. It works on one service with one publisher, one subscriber and
// one topic, and its helpers read the counts out of the database records themselves, so a test can
// compare the state before and after a creation without trusting what the creation returned.
class PsServiceLocalEndpointTest : public PsServiceEndpointFixture {
protected:
    void SetUp() override
    {
        // The writer space asked for here is what the userObject checks on writer records are
        // about. A fixture that replaces this SetUp has to ask for it again, as the partition
        // fixture below does.
        setUpServiceWithGroups([](PRESPsServiceProperty *p) {
            p->extraSpace[PRES_PS_SERVICE_SPACE_WRITER] = {24, 8};
        });
    }
    void TearDown() override { tearDownServiceWithGroups(); }

    // The property pointer is untyped, so the caller must pass a writer property with a writer id
    // and a reader property with a reader id; nothing here checks the pairing.
    PRESLocalEndpoint *create(uint32_t oid, const void *endpointProperty = nullptr,
                              int *reason = nullptr, int32_t *autoenable = nullptr)
    {
        // The mask keeps the low six bits of the id, so the two top bits of the kind octet do not
        // change the choice of group: 0xC2 & 0x3f is 2 and goes to the publisher, while 0x3C, 0x07
        // and even the invalid 0x05 go to the subscriber.
        const bool writer = (oid & 0x3f) == 2 || (oid & 0x3f) == 3;
        return PRESPsService_createLocalEndpoint(&service->base, reason, autoenable,
                                                 writer ? publisher : subscriber,
                                                 PRESTopic_getSelfWR(topic), &plugin, oid,
                                                 endpointProperty, nullptr, 0, worker);
    }

    int32_t topicEndpoints() const
    {
        // The topic handle points at the topicRecord member inside a PRESLocalTopicRW, so stepping
        // back by that member's offset gives the whole record with its endpoint count. This holds
        // only for a topic embedded in such a record.
        const auto *rw = reinterpret_cast<const PRESLocalTopicRW *>(
            reinterpret_cast<const char *>(topic) - offsetof(PRESLocalTopicRW, topicRecord));
        return rw->localEndpointCount;
    }

    // Looks up a record by its weak reference and returns its read-write area, or null when any
    // step fails. RW must be the type that the slot's table stores, since the cast is unchecked.
    // The pointer is handed out after the cursor has been finished, so it may be used only while
    // the record exists and nothing else is changing it.
    template <typename RW>
    RW *areaOf(REDACursorPerWorker *slot, const REDAWeakReference &self)
    {
        REDACursor *c = PRESTest_startCursor(slot, "t", worker);
        if (c == nullptr) return nullptr;
        RW *rw = nullptr;
        if (REDACursor_lockTable(c, nullptr) && REDACursor_gotoWeakReference(c, nullptr, &self)) {
            rw = static_cast<RW *>(REDACursor_modifyReadWriteArea(c, nullptr));
            if (rw != nullptr) REDACursor_finishReadWriteArea(c);
        }
        // Reached when the lock or the lookup fails as well, so the worker is never left with a
        // started cursor that would disturb the next lookup.
        REDACursor_finish(c);
        return rw;
    }

    uint32_t writerCount()
    {
        auto *g = areaOf<PRESPsServiceWriterGroupRW>(
            service->writerGroupCursor[0], reinterpret_cast<PRESPsWriterGroup *>(publisher)->selfWR);
        // A failed lookup gives 0xffffffff and not 0, so it cannot pass for an empty group when a
        // test compares counts. A test that takes the count both before and after should still
        // have another check beside it, since two failed lookups would compare equal.
        return g != nullptr ? g->endpointCount : 0xffffffffu;
    }

    uint32_t readerCount()
    {
        auto *g = areaOf<PRESPsServiceReaderGroupRW>(
            service->readerGroupCursor[0],
            reinterpret_cast<PRESPsReaderGroup *>(subscriber)->selfWR);
        return g != nullptr ? g->endpointCount : 0xffffffffu;
    }
};

TEST_F(PsServiceLocalEndpointTest, WritersTakeNumberedOrGivenIdsAndRaiseTheCounts)
{
    // Both outputs start at values that creation is expected to replace, 0 for the reason and -1
    // for the autoenable flag, so the checks below prove that each was really written.
    int reason = 0;
    int32_t autoenable = -1;
    auto *w = reinterpret_cast<PRESPsWriter *>(create(0x02, nullptr, &reason, &autoenable));
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(PRES_RETCODE_ERROR, reason); /* the caller sets OK */
    EXPECT_EQ(1, autoenable);              /* the publisher's, from its NULL property */
    EXPECT_EQ(2u, w->guid.objectId & 0xff);
    // Only the kind octet 0x02 was passed in. An id above 0xff whose low octet is still 2 shows
    // that the service put a number of its own in the upper octets.
    EXPECT_GT(w->guid.objectId, 0xffu);
    EXPECT_EQ(participant->guid.hostId, w->guid.hostId);
    EXPECT_EQ(reinterpret_cast<PRESPsWriterGroup *>(publisher), w->group);
    EXPECT_EQ(PRES_PS_ENTITY_STATE_CREATED, w->state);
    EXPECT_EQ(1, topicEndpoints());
    EXPECT_EQ(1u, writerCount());
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_USER_WRITER]);

    auto *rw = areaOf<PRESPsServiceWriterRW>(service->writerCursor[0], w->selfWR);
    ASSERT_NE(nullptr, rw);
    EXPECT_NE(nullptr, rw->userObject); /* a user writer gets the creator's space */
    EXPECT_EQ(&plugin, rw->created.typePlugin);
    EXPECT_EQ(1, rw->created.deadlineChanged);
    // The incompatible-QoS status has its policy ids laid out at creation, in this fixed order and
    // with zero counts. Comparing slot by slot catches a changed order as well as a missing id.
    const int32_t order[8] = {11, 6, 3, 8, 2, 4, 5, 12};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(order[i], rw->statuses.offeredIncompatibleQos.policies[i].policyId) << i;
        EXPECT_EQ(0, rw->statuses.offeredIncompatibleQos.policies[i].count) << i;
    }

    /* A full id is used as given; the same id again is refused and the
     * first record and the topic count stay. */
    auto *given = reinterpret_cast<PRESPsWriter *>(create(0x12345602));
    ASSERT_NE(nullptr, given);
    EXPECT_EQ(0x12345602u, given->guid.objectId);
    EXPECT_EQ(2, topicEndpoints());
    {
        LogCapture log;
        EXPECT_EQ(nullptr, create(0x12345602, nullptr, &reason));
        EXPECT_TRUE(log.contains("!assert pres psWriter")) << log.text();
    }
    EXPECT_EQ(2, topicEndpoints());
    EXPECT_EQ(2u, writerCount());
    EXPECT_EQ(2, service->count[PRES_PS_SERVICE_COUNT_USER_WRITER]);
    EXPECT_EQ(0x12345602u, given->guid.objectId);
    // Two records are the self-numbered writer and the one with the given id. A third would mean
    // that the refused duplicate had left its record behind.
    EXPECT_EQ(2, recordCount(service->writerCursor[0]));

    /* Kind 5 is neither: refused, nothing left. */
    {
        LogCapture log;
        EXPECT_EQ(nullptr, create(0x05));
        EXPECT_TRUE(log.contains("!precondition")) << log.text();
    }
    EXPECT_EQ(2, topicEndpoints());
    EXPECT_EQ(2, recordCount(service->writerCursor[0]));
    // The helper passes kind 5 with the subscriber, so a wrongly accepted id could have ended up
    // in the reader table; both tables are checked for that reason.
    EXPECT_EQ(0, recordCount(service->readerCursor[0]));
}

/* A writer's and a reader's properties, asked with name buffers, carry
 * the names of their topic and its type: the endpoint keeps its topic,
 * whose pair holds the names. */
TEST_F(PsServiceLocalEndpointTest, PropertiesAskedWithNameBuffersCarryTopicAndTypeNames)
{
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    auto *w = reinterpret_cast<PRESPsWriter *>(create(0x02));
    auto *r = reinterpret_cast<PRESPsReader *>(create(0x07));
    ASSERT_TRUE(w != nullptr && r != nullptr);
    char names[4][256];
    // The buffers are filled with a non-zero octet and closed with a zero at index 255. If a call
    // left its buffer untouched, the string comparison would fail with a long run of filler and
    // still stop inside the buffer.
    std::memset(names, 0x7e, sizeof names);
    for (auto &name : names) name[255] = '\0';
    PRESPsServiceWriterProperty wp = {};
    PRESPsServiceReaderProperty rp = {};
    wp.topicName = names[0];
    wp.typeName = names[1];
    rp.topicName = names[2];
    rp.typeName = names[3];
    LogCapture log;
    EXPECT_EQ(1, PRESPsService_getLocalEndpointProperty(service, &wp, w, worker)) << log.text();
    EXPECT_EQ(1, PRESPsService_getLocalEndpointProperty(service, &rp, r, worker)) << log.text();
    EXPECT_STREQ("A", names[0]);
    EXPECT_STREQ("T", names[1]);
    EXPECT_STREQ("A", names[2]);
    EXPECT_STREQ("T", names[3]);
}

/* A created writer and reader keep their participant's protocol version,
 * vendor id and product version in their records' read-only areas, and
 * their properties (what discovery announces) carry them: receivers read
 * vendor-specific parameters only under this vendor id. */
TEST_F(PsServiceLocalEndpointTest, EndpointsKeepTheirParticipantsVendorAndVersion)
{
    PRESParticipantProperty q = PRESParticipantProperty_default();
    ASSERT_TRUE(PRESParticipant_getProperty(participant, &q, worker));
    auto *w = reinterpret_cast<PRESPsWriter *>(create(0x02));
    auto *r = reinterpret_cast<PRESPsReader *>(create(0x07));
    ASSERT_TRUE(w != nullptr && r != nullptr);
    // Both properties start zeroed, so a version or vendor field that the copy-out skipped would
    // stay 0 and differ from the participant's values, which are checked against fixed
    // expectations first.
    PRESPsServiceWriterProperty wp = {};
    PRESPsServiceReaderProperty rp = {};
    ASSERT_EQ(1, PRESPsService_getLocalEndpointProperty(service, &wp, w, worker));
    ASSERT_EQ(1, PRESPsService_getLocalEndpointProperty(service, &rp, r, worker));
    EXPECT_EQ(MIG_RTPS_VENDOR_ID, q.vendorId);
    EXPECT_EQ(0x0201, q.protocolVersion);
    for (const auto &[vendor, protocol, product] :
         {std::tuple{wp.vendorId, wp.protocolVersion, wp.productVersion},
          std::tuple{rp.vendorId, rp.protocolVersion, rp.productVersion}}) {
        EXPECT_EQ(q.vendorId, vendor);
        EXPECT_EQ(q.protocolVersion, protocol);
        EXPECT_EQ(0, std::memcmp(&q.productVersion, &product, sizeof product));
    }
}

TEST_F(PsServiceLocalEndpointTest, MaximumRefusesOnlyUserWriters)
{
    // The limit is lowered on the running service, after set-up, so the very first user writer is
    // already one too many: 0 existing writers against a maximum of 0.
    service->allocation[PRES_PS_SERVICE_ALLOCATION_LOCAL_WRITER].growth.maximal = 0;
    {
        LogCapture log;
        EXPECT_EQ(nullptr, create(0x02));
        EXPECT_TRUE(log.contains("pres psWriter exceed maximum count 0")) << log.text();
    }
    EXPECT_EQ(0, topicEndpoints());
    // 0xC2 has the two top bits set over kind 2, so it is still a writer but not a user writer. It
    // gets past the maximum of 0 and leaves the user writer count at 0.
    auto *builtin = reinterpret_cast<PRESPsWriter *>(create(0xC2));
    ASSERT_NE(nullptr, builtin);
    EXPECT_EQ(0xC2u, builtin->guid.objectId & 0xff);
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_USER_WRITER]);
    auto *rw = areaOf<PRESPsServiceWriterRW>(service->writerCursor[0], builtin->selfWR);
    ASSERT_NE(nullptr, rw);
    EXPECT_EQ(nullptr, rw->userObject); /* bit 6 set and not a secure endpoint */
}

TEST_F(PsServiceLocalEndpointTest, ReaderMulticastAddressesMustBeMulticast)
{
    struct Case {
        const char *name;
        uint8_t address[16];
        bool accepted;
    };
    // IPv4 addresses sit in the last four of the 16 octets. IPv4 multicast is 224 to 239 in the
    // first of those four, so 239 and 224 bracket the accepted range, while 240 lies just past it.
    // For IPv6 the first octet must be 0xff, which ff02::1 has and the link-local fe80::1 has not.
    const Case cases[] = {
        {"192.168.1.1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 168, 1, 1}, false},
        {"239.255.0.1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 239, 255, 0, 1}, true},
        {"224.0.0.1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 224, 0, 0, 1}, true},
        {"240.0.0.1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 240, 0, 0, 1}, false},
        {"ff02::1", {0xff, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
        {"fe80::1", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
    };
    int made = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case copies the default property afresh, so the single locator filled in below is
        // the only thing that can decide between acceptance and refusal.
        PRESPsServiceReaderProperty p = *PRESPsServiceReaderProperty_getDefault();
        p.multicastLocators.count = 1;
        p.multicastLocators.locators[0].kind = 1;
        std::memcpy(p.multicastLocators.locators[0].address, c.address, 16);
        p.multicastLocators.locators[0].port = 7400;
        int reason = 0;
        LogCapture log;
        PRESLocalEndpoint *r = create(0x04, &p, &reason);
        if (c.accepted) {
            EXPECT_NE(nullptr, r) << log.text();
            EXPECT_EQ(PRES_RETCODE_ERROR, reason);
            if (r != nullptr) ++made;
        } else {
            EXPECT_EQ(nullptr, r);
            EXPECT_EQ(0x20d100d, reason);
            EXPECT_TRUE(log.contains("invalid multicast address")) << log.text();
        }
        // Checked after accepted and refused cases alike: a refusal must leave the topic count and
        // the record count exactly where the last accepted reader put them.
        EXPECT_EQ(made, topicEndpoints());
        EXPECT_EQ(made, recordCount(service->readerCursor[0]));
    }
    /* Builtin-topic reader kinds are readers, not user readers. */
    EXPECT_NE(nullptr, create(0x3C));
    EXPECT_NE(nullptr, create(0x07));
    // Kinds 0x3C and 0x07 each made a reader, but only 0x07 counts as a user reader. With 3
    // readers from the table the user count is therefore 4, although there are 5 new readers.
    EXPECT_EQ(made + 1, service->count[PRES_PS_SERVICE_COUNT_USER_READER]);
}

TEST_F(PsServiceLocalEndpointTest, CreatorsSpaceRuleOverTheSpecialIds)
{
    struct Case {
        uint32_t oid;
        bool gets;
    };
    // The table holds close pairs, to show that the whole id decides and not the kind octet alone.
    // 0x00000182 gets the space while 0x00020182, with the same kind octet, does not; 0x00020183
    // gets it while 0x00020182, with the same upper octets, does not. Kind 0xC2 is refused here,
    // but 0xC3 and 0xC4 with the same upper octets are accepted.
    const Case cases[] = {{0x00000102, true},  {0x00000182, true},  {0x00020182, false},
                          {0x00020187, false}, {0x00020183, true},  {0x000201C3, true},
                          {0x000201C4, true},  {0xFF0202C3, true},  {0xFF0202C4, true},
                          {0x000201C2, false}, {0xFF0202C2, false}, {0x00000108, true}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.gets, PRESPsService_entityGetsUserObject(c.oid)) << std::hex << c.oid;
    }
    // One real creation ties the predicate to what creation does: the id is accepted in the table
    // above, so the finished record must carry a user object, even though the same two top bits
    // leave the builtin 0xC2 writer without one.
    auto *secure = reinterpret_cast<PRESPsWriter *>(create(0xFF0202C3));
    ASSERT_NE(nullptr, secure);
    auto *rw = areaOf<PRESPsServiceWriterRW>(service->writerCursor[0], secure->selfWR);
    ASSERT_NE(nullptr, rw);
    EXPECT_NE(nullptr, rw->userObject);
}

/* A writer property's multi-channel setting becomes the writer's own
 * channel list: creation copies the channels (locators, expressions,
 * priorities and the filter name) into a buffer of the service's
 * locator-filter pool, so the creator's record may go at once, and sets
 * the channel count enabling makes the sessions by. A setting that does
 * not fit the service's channel limits (4 channels, 32-octet expressions
 * in the fixture) refuses the writer and leaves no record; a property
 * without channels takes no buffer. */
/* A reader made in a subscriber of the service reaches its subscriber's
 * database connections: the queue made for it opens the data source its
 * property names and restores its durable state from there. */
TEST_F(PsServiceLocalEndpointTest, AReadersQueueOpensItsDurableStateThroughItsSubscriber)
{
    // The data source, the name string and the entries array must all outlive the queue creation
    // below, because the entry holds a bare pointer to the string and the property holds a bare
    // pointer to the array.
    jixtest::OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("durable");
    PRESProperty entries[1] = {{const_cast<char *>("dds.data_reader.state.odbc.dsn"),
                                const_cast<char *>(dsn.c_str()), 0}};
    PRESPsServiceReaderProperty p = *PRESPsServiceReaderProperty_getDefault();
    p.readerResourceLimits.maxRemoteWritersPerSample = 5;
    p.propertyList.maximum = p.propertyList.length = 1;
    p.propertyList.entries = entries;
    PRESLocalEndpoint *r = create(0x04, &p);
    ASSERT_NE(nullptr, r);
    auto *rw = areaOf<PRESPsServiceReaderRW>(service->readerCursor[0],
                                             reinterpret_cast<PRESPsReader *>(r)->selfWR);
    ASSERT_NE(nullptr, rw);
    // This plug-in is a local that is lent to the record. The queue is created from the record
    // while it points here, so the queue has to be deleted before the pointer is cleared, and the
    // pointer cleared before this function returns.
    PRESTypePlugin type = psrq::makePlugin();
    rw->typePlugin = &type;
    LogCapture log;
    void *q =
        PRESPsService_createReaderQueue(service, nullptr, nullptr, nullptr, nullptr, rw, worker);
    ASSERT_NE(nullptr, q) << log.text();
    EXPECT_FALSE(log.contains("ODBC database connection")) << log.text();
    EXPECT_EQ(1, static_cast<PRESPsReaderQueue *>(q)->property.restoreDurableState);
    PRESPsReaderQueue_delete(static_cast<PRESPsReaderQueue *>(q));
    // The reader itself stays until the fixture is torn down, which happens after the local
    // plug-in is gone. Without this line the record would keep a dangling pointer into this
    // function's stack.
    rw->typePlugin = nullptr;
}

// Goes up by one with each compile and down by one with each finalize. A final 0 shows that each
// compiled filter was finalized once; a leak would leave it positive and a double finalize would
// make it negative.
int g_passFilters = 0; /* compiled and not finalized */
void *compilePass(int32_t, void *, const char *, const char **, int32_t, void *, const char *,
                  void *, int32_t *)
{
    ++g_passFilters;
    // Any non-null address serves as the compiled filter, since evaluatePass and finalizePass
    // ignore it. A null result could not be told from a failed compile.
    return &g_passFilters;
}
int evaluatePass(int32_t, void *, void *, const void *, const void *) { return 1; }
void finalizePass(int32_t, void *, void *) { --g_passFilters; }

/* A reader made with room for query conditions takes them: as many as its
 * limit, each in its own slot, and all of them go again. */
TEST_F(PsServiceLocalEndpointTest, AReaderMadeWithQueryConditionRoomTakesThem)
{
    // Clearing the whole table leaves the callbacks not set here null instead of stack garbage.
    PRESContentFilterTypeFunctions f;
    std::memset(&f, 0, sizeof f);
    f.compile = compilePass;
    f.evaluate = evaluatePass;
    f.finalize = finalizePass;
    int reason = 0;
    ASSERT_TRUE(
        PRESParticipant_registerContentFilterType(participant, &reason, "Pass", &f, 0, worker));
    PRESPsServiceReaderProperty p = *PRESPsServiceReaderProperty_getDefault();
    // The limit equals the number of expressions created below, so the first two conditions fill
    // the slots exactly and the attempt with "c" is the first that cannot fit.
    p.readerResourceLimits.maxQueryConditionFilters = 2;
    PRESLocalEndpoint *r = create(0x04, &p);
    ASSERT_NE(nullptr, r);
    auto *reader = reinterpret_cast<PRESPsReader *>(r);
    const char *const expressions[] = {"a", "b"};
    std::vector<PRESQueryCondition *> conditions;
    for (const char *e : expressions) {
        LogCapture log;
        PRESQueryCondition *c = PRESPsReader_createQueryCondition(reader, -1, -1, -1, -1, e,
                                                                  nullptr, 0, "Pass", worker);
        EXPECT_NE(nullptr, c) << log.text();
        if (c != nullptr) conditions.push_back(c);
    }
    EXPECT_EQ(2, g_passFilters);
    /* a third filter finds no slot */
    EXPECT_EQ(nullptr, PRESPsReader_createQueryCondition(reader, -1, -1, -1, -1, "c", nullptr, 0,
                                                         "Pass", worker));
    for (PRESQueryCondition *c : conditions) {
        EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteQueryCondition(reader, c, worker));
    }
    // This also covers the refused third condition: if its filter was compiled before the missing
    // slot was noticed, it must have been finalized again, or the count would end at 1.
    EXPECT_EQ(0, g_passFilters);
}

/* A writer is made with its immutable inline QoS serialized, the list
 * the writer services send ahead of each sample to the readers that
 * expect inline QoS: its topic name first, then its policies. */
TEST_F(PsServiceLocalEndpointTest, AWriterIsMadeWithItsImmutableInlineQos)
{
    PRESLocalEndpoint *w = create(0x02);
    ASSERT_NE(nullptr, w);
    auto *rw = areaOf<PRESPsServiceWriterRW>(service->writerCursor[0],
                                             reinterpret_cast<PRESPsWriter *>(w)->selfWR);
    ASSERT_NE(nullptr, rw);
    const auto *q = reinterpret_cast<const uint8_t *>(rw->inlineQos.part.pointer);
    const uint32_t n = q != nullptr ? rw->inlineQos.part.length : 0;
    std::vector<uint16_t> ids;
    // The list is a run of parameters, each a 2-octet id and a 2-octet length, low octet first,
    // followed by that many octets of value. For topic "A" the first value is a 4-octet string
    // length plus "A" and its zero padded to 4, so its length is 8 and the next header starts at 4
    // + 8 = 12.
    for (uint32_t at = 0; at + 4 <= n;) {
        ids.push_back(static_cast<uint16_t>(q[at] | q[at + 1] << 8));
        at += 4u + static_cast<uint16_t>(q[at + 2] | q[at + 3] << 8);
    }
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(0x0005, ids.front()); /* the topic name */
    // The next check reads octets 8 and 9, so at least 10 octets must be there before it runs.
    // Comparing two octets covers the letter and its terminating zero.
    ASSERT_GE(n, 10u);
    EXPECT_EQ(0, std::memcmp("A", q + 8, 2)); /* after the header and the string length */
    // The end marker, id 1 with length 0, is kept in a field of its own beside the list. That is
    // why the walk above runs to the length of the part and does not look for a marker.
    EXPECT_EQ(0, std::memcmp("\x01\x00\x00\x00", rw->inlineQos.sentinel, 4));
}

/* A writer on a topic of a long name still gets its whole list: the
 * topic name with its zero (rounded up to 4 octets) and the seven
 * policies after it, 84 octets besides the name, ending where the
 * transport priority ends. The longest name topic creation accepts has
 * 255 characters: 256 are refused there. */
TEST_F(PsServiceLocalEndpointTest, AWriterOnALongTopicNameIsMadeWithItsWholeImmutableInlineQos)
{
    // One character over the longest accepted name, so topic creation itself must fail. This shows
    // that 255, the last length in the loop, really is the largest a writer can meet.
    const std::string tooLong(256, 'n');
    EXPECT_EQ(nullptr,
              PRESParticipant_createTopic(participant, nullptr, nullptr, tooLong.c_str(), "T",
                                          PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, worker));
    const std::vector<uint16_t> want = {0x0005, 0x001d, 0x0021, 0x001f,
                                        0x001b, 0x001a, 0x0025, 0x0049};
    // Full ids are given, stepping 0x102, 0x202, 0x302, 0x402. The step of 0x100 leaves the kind
    // octet at 2 and keeps the ids distinct, which matters because the writers stay alive and a
    // repeated id would be refused.
    uint32_t oid = 0x102;
    // 171 characters and a zero make 172, which needs no padding, so the list is 84 + 172 = 256
    // octets. One character more makes 173, padded to 176, and the list is 260. The two lengths
    // thus sit on either side of 256 octets; 200 gives 288 and the longest name, 255, gives 340.
    for (size_t characters : {171u, 172u, 200u, 255u}) {
        SCOPED_TRACE(characters);
        const std::string name(characters, static_cast<char>('a' + characters % 26));
        PRESTopic *t =
            PRESParticipant_createTopic(participant, nullptr, nullptr, name.c_str(), "T",
                                        PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, worker);
        ASSERT_NE(nullptr, t);
        LogCapture log;
        // The service is called directly because create() is bound to the fixture's own topic, and
        // each round needs a writer on the topic just made.
        PRESLocalEndpoint *w = PRESPsService_createLocalEndpoint(
            &service->base, nullptr, nullptr, publisher, PRESTopic_getSelfWR(t), &plugin, oid,
            nullptr, nullptr, 0, worker);
        oid += 0x100;
        ASSERT_NE(nullptr, w) << log.text();
        EXPECT_FALSE(log.contains("serializeImmutableInlineQos")) << log.text();
        auto *rw = areaOf<PRESPsServiceWriterRW>(service->writerCursor[0],
                                                 reinterpret_cast<PRESPsWriter *>(w)->selfWR);
        ASSERT_NE(nullptr, rw);
        const auto *q = reinterpret_cast<const uint8_t *>(rw->inlineQos.part.pointer);
        const uint32_t n = q != nullptr ? rw->inlineQos.part.length : 0;
        // Adding 3 and clearing the two low bits rounds the name with its zero up to a multiple of
        // 4: 200 characters give 201, then 204. The fixed 84 octets cover the name's own header
        // and string length as well as the seven policies.
        EXPECT_EQ(84u + ((characters + 1 + 3) & ~size_t{3}), n);
        EXPECT_EQ(static_cast<int32_t>(n), rw->inlineQos.finalOffset);
        std::vector<uint16_t> ids;
        uint32_t at = 0;
        while (at + 4 <= n) {
            ids.push_back(static_cast<uint16_t>(q[at] | q[at + 1] << 8));
            at += 4u + static_cast<uint16_t>(q[at + 2] | q[at + 3] << 8);
        }
        EXPECT_EQ(want, ids);
        // The walk must stop exactly at the end of the list. A wrong length in a parameter would
        // carry the position past the end, or leave a few octets over that are too short for a
        // header.
        EXPECT_EQ(n, at);
        // The size checks above do not stop the test, so this guard keeps the reads below inside
        // the list when it came out too short. It needs 8 octets before the name, the name and its
        // zero.
        if (n < 8u + characters + 1) continue; /* no name to read: failed above */
        uint32_t withZero = 0;
        std::memcpy(&withZero, q + 4, 4);
        // The serialized string length counts the terminating zero, so 171 characters are
        // announced as 172.
        EXPECT_EQ(characters + 1, withZero);
        EXPECT_EQ(name, std::string(reinterpret_cast<const char *>(q + 8)));
    }
}

/* A writer not yet enabled may still change the policies of that list: a
 * new transport priority is in the list the writer will send. */
TEST_F(PsServiceLocalEndpointTest, ADisabledWritersChangeReachesItsImmutableInlineQos)
{
    PRESLocalEndpoint *w = create(0x02);
    ASSERT_NE(nullptr, w);
    // Starting from the defaults and changing only the priority keeps the request down to one
    // change, so a refusal or a stale list can be put down to that policy.
    PRESPsServiceWriterProperty p = *PRESPsServiceWriterProperty_getDefault();
    p.transportPriority = 7;
    int reason = 0;
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_setLocalEndpointProperty(service, &reason, w, &p, worker))
        << log.text();
    auto *rw = areaOf<PRESPsServiceWriterRW>(service->writerCursor[0],
                                             reinterpret_cast<PRESPsWriter *>(w)->selfWR);
    ASSERT_NE(nullptr, rw);
    const auto *q = reinterpret_cast<const uint8_t *>(rw->inlineQos.part.pointer);
    const uint32_t n = q != nullptr ? rw->inlineQos.part.length : 0;
    // Starts at a value that differs from the 7 being looked for, so a list without the priority
    // parameter fails the check with -1 and does not pass by accident.
    int32_t priority = -1;
    for (uint32_t at = 0; at + 4 <= n;) {
        const uint16_t id = static_cast<uint16_t>(q[at] | q[at + 1] << 8);
        const uint16_t length = static_cast<uint16_t>(q[at + 2] | q[at + 3] << 8);
        // The value is copied only when the parameter announces at least 4 octets and those octets
        // lie within the list, so a damaged list makes the test fail instead of reading past the
        // buffer.
        if (id == 0x0049 && length >= 4 && at + 8 <= n) std::memcpy(&priority, q + at + 4, 4);
        at += 4u + length;
    }
    EXPECT_EQ(7, priority);
}

TEST_F(PsServiceLocalEndpointTest, AWriterKeepsItsOwnCopyOfItsChannelSetting)
{
    // Each refused case breaks one limit alone. Five channels exceed 4 with a short expression.
    // The last case stays at the allowed 4 channels, but its expression is 46 characters plus a
    // zero, 47 octets against a room of 32.
    struct Case {
        const char *what;
        int channels;
        const char *expression; /* of every channel */
        bool created;
    } const cases[] = {
        {"three channels", 3, "id = 1", true},
        {"no channels", 0, "", true},
        {"more channels than the service holds", 5, "id = 1", false},
        {"expressions past the service's room", 4, "id = 1 OR id = 2 OR id = 3 OR id = 4 OR id = 5",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The strings own the text that the channels point into, so this vector must not be
        // resized once the pointers below have been taken.
        std::vector<std::string> expressions(static_cast<size_t>(c.channels), c.expression);
        std::vector<PRESLocatorFilterChannel> channels(static_cast<size_t>(c.channels));
        PRESLocatorFilterQosProperty setting;
        std::memset(&setting, 0, sizeof setting);
        std::snprintf(setting.filterName, sizeof setting.filterName, "%s", "VALUE_IS");
        for (int j = 0; j < c.channels; ++j) {
            PRESLocatorFilterChannel &ch = channels[static_cast<size_t>(j)];
            std::memset(&ch, 0, sizeof ch);
            std::string &e = expressions[static_cast<size_t>(j)];
            ch.filterExpression.octets = reinterpret_cast<uint8_t *>(&e[0]);
            // The length counts the terminating zero, which lets the kept copy be read back as a C
            // string: "id = 1" is 6 characters and 7 octets.
            ch.filterExpression.length = static_cast<uint32_t>(e.size() + 1);
            ch.filterExpression.maximum = ch.filterExpression.length;
            ch.locators.count = 1;
            ch.locators.locators[0].kind = 1;
            // Ports 7400, 7401, 7402 and priorities 0, 10, 20 differ from channel to channel, so a
            // copy that repeated or swapped channels would be noticed even though all expressions
            // are the same.
            ch.locators.locators[0].port = 7400u + static_cast<uint32_t>(j);
            ch.priority = 10 * j;
        }
        setting.maximum = setting.length = static_cast<uint32_t>(c.channels);
        setting.channels = channels.data();
        PRESPsServiceWriterProperty wp = *PRESPsServiceWriterProperty_getDefault();
        wp.locatorFilter = &setting;
        // Taken anew in each case because created writers are kept: it is 0 and then 1 for the two
        // accepted cases, and 2 for both refused ones.
        const int records = recordCount(service->writerCursor[0]);
        LogCapture log;
        PRESLocalEndpoint *e = create(0x02, &wp);
        if (!c.created) {
            EXPECT_EQ(nullptr, e);
            EXPECT_TRUE(log.contains("copyLocatorFilterQosProperty")) << log.text();
            EXPECT_EQ(records, recordCount(service->writerCursor[0]));
            continue;
        }
        ASSERT_NE(nullptr, e) << log.text();
        /* the creator's setting goes */
        for (std::string &text : expressions) std::fill(text.begin(), text.end(), 'x');
        // The source is spoiled in every part that the checks look at: the expressions are
        // overwritten, the locator counts zeroed and the filter name cleared. A writer that had
        // kept a pointer to any of them would show the spoiled value.
        for (PRESLocatorFilterChannel &ch : channels) ch.locators.count = 0;
        std::memset(setting.filterName, 0, sizeof setting.filterName);
        auto *w = areaOf<PRESPsServiceWriterRW>(service->writerCursor[0],
                                                reinterpret_cast<PRESPsWriter *>(e)->selfWR);
        ASSERT_NE(nullptr, w);
        EXPECT_EQ(c.channels, w->enabled.channelCount);
        // A setting with zero channels counts as having no setting: the property did point to one,
        // yet the record must hold neither a filter nor a channel array.
        if (c.channels == 0) {
            EXPECT_EQ(nullptr, w->link.locatorFilter);
            EXPECT_EQ(nullptr, w->link.channelSetting.channels);
            continue;
        }
        const PRESLocatorFilterQosProperty *kept = w->link.locatorFilter;
        ASSERT_NE(nullptr, kept);
        // The kept setting has to be another object than the caller's, which is a local of this
        // loop round and is gone before the writer is.
        EXPECT_NE(&setting, kept);
        ASSERT_EQ(static_cast<uint32_t>(c.channels), kept->length);
        EXPECT_STREQ("VALUE_IS", kept->filterName);
        for (int j = 0; j < c.channels; ++j) {
            const PRESLocatorFilterChannel &ch = kept->channels[j];
            EXPECT_STREQ(c.expression, reinterpret_cast<const char *>(ch.filterExpression.octets))
                << j;
            ASSERT_EQ(1, ch.locators.count) << j;
            EXPECT_EQ(7400u + static_cast<uint32_t>(j), ch.locators.locators[0].port) << j;
            EXPECT_EQ(10 * j, ch.priority) << j;
        }
    }
}

TEST_F(PsServiceLocalEndpointTest, AllocationFailureLeavesEveryCountAsItWas)
{
    // The properties carry user data, names, channels and query condition room so that creation
    // has many things to copy. With bare defaults fewer of its steps would be there for an
    // allocation failure to strike.
    uint8_t data[4] = {1, 2, 3, 4};
    char name[] = "endpoint";
    PRESPsServiceWriterProperty wp = *PRESPsServiceWriterProperty_getDefault();
    wp.userData = {sizeof data, sizeof data, data};
    wp.entityName = {name, nullptr};
    char expression[] = "id = 1";
    PRESLocatorFilterChannel channels[2] = {};
    for (PRESLocatorFilterChannel &ch : channels) {
        ch.filterExpression = {sizeof expression, sizeof expression,
                               reinterpret_cast<uint8_t *>(expression)};
    }
    PRESLocatorFilterQosProperty setting = {};
    setting.maximum = setting.length = 2;
    setting.channels = channels;
    wp.locatorFilter = &setting;
    PRESPsServiceReaderProperty rp = *PRESPsServiceReaderProperty_getDefault();
    rp.userData = {sizeof data, sizeof data, data};
    rp.entityName = {name, name};
    rp.readerResourceLimits.maxQueryConditionFilters = 3;
    for (uint32_t kind : {0x02u, 0x04u}) {
        SCOPED_TRACE(kind);
        const bool writer = kind == 0x02;
        REDACursorPerWorker *slot = writer ? service->writerCursor[0] : service->readerCursor[0];
        const int counter =
            writer ? PRES_PS_SERVICE_COUNT_USER_WRITER : PRES_PS_SERVICE_COUNT_USER_READER;
        int failures = 0;
        // Each round arms one more failure position and runs a whole creation. disarm() tells
        // whether the run got through without a failure, which ends up separating the three
        // outcomes checked below.
        for (jixtest::AllocationFailureSweep sweep("PRESPsService_createLocalEndpoint", 100000,
                                                   jixtest::SweptThreads::Calling);
             sweep.next();) {
            // The baselines are taken again in every round, because a creation can succeed in
            // spite of a failed allocation and its endpoint is kept, which raises all three counts
            // for the next round.
            const int records = recordCount(slot);
            const int32_t users = service->count[counter];
            const int32_t onTopic = topicEndpoints();
            LogCapture log;
            // Records the worker's area before the run, so that a failure path which left an entry
            // behind there is reported with its step number, whether or not an endpoint came out.
            jixtest::AreaEntries held(worker);
            sweep.arm();
            PRESLocalEndpoint *e = create(kind, writer ? static_cast<const void *>(&wp) : &rp);
            const bool complete = sweep.disarm();
            EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
            // An endpoint may be returned although an allocation failed, if the failed one was not
            // essential. The result then has to be a full creation, with every count up by exactly
            // one.
            if (e != nullptr) {
                EXPECT_EQ(records + 1, recordCount(slot));
                EXPECT_EQ(users + 1, service->count[counter]);
                EXPECT_EQ(onTopic + 1, topicEndpoints());
                if (!complete) ++failures;
                continue;
            }
            // No endpoint without an injected failure means that creation fails for some other
            // reason, and the rest of the sweep would prove nothing, so the test stops here.
            ASSERT_FALSE(complete);
            ++failures;
            EXPECT_EQ(records, recordCount(slot)) << "step " << sweep.step();
            EXPECT_EQ(users, service->count[counter]) << "step " << sweep.step();
            EXPECT_EQ(onTopic, topicEndpoints()) << "step " << sweep.step();
        }
        // Guards the sweep itself: if no allocation had been made to fail, all the checks above
        // would have passed without testing a single failure path.
        EXPECT_GT(failures, 0);
    }
}

/* With a partition table, so a group's list is held by its endpoints. */
class PsServiceLocalEndpointPartitionTest : public PsServiceLocalEndpointTest {
protected:
    // Replaces the parent's set-up and does not call it, so the writer space is asked for again
    // beside the partition room that this fixture adds.
    void SetUp() override
    {
        setUpServiceWithGroups([](PRESPsServiceProperty *p) {
            p->extraSpace[PRES_PS_SERVICE_SPACE_WRITER] = {24, 8};
            p->maxPartitionCumulativeCharacters = 64;
        });
    }

    // Tells whether the service's partition table still has an entry for this list. The length
    // leaves out the terminating zero and the maximum includes it, so "P" is looked up with length
    // 1 and maximum 2, the same form the group below is created with.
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
        // A pool the service does not have reports -1, a value no real count takes, and so
        // compares equal before and after without being read.
        if (pool == nullptr) return -1;
        REDAFastBufferPoolInfo info = {};
        REDAFastBufferPool_getInfo(pool, &info);
        return info.inUseCount;
    }
};

/* A creation that an allocation fails in, with its buffers drawn from the
 * pools' growth, gives back every buffer it took and its hold on its
 * group's partition list: after each failed run the pools are as they
 * were, and once the complete run's endpoint and its group are destroyed
 * the list is gone. */
TEST_F(PsServiceLocalEndpointPartitionTest, AllocationFailureGivesBackBuffersAndPartition)
{
    uint8_t data[4] = {1, 2, 3, 4};
    char name[] = "endpoint";
    char role[] = "role";
    char partition[] = "P";
    PRESPsServiceWriterProperty wp = *PRESPsServiceWriterProperty_getDefault();
    wp.userData = {sizeof data, sizeof data, data};
    wp.entityName = {name, role};
    PRESPsServiceReaderProperty rp = *PRESPsServiceReaderProperty_getDefault();
    rp.userData = {sizeof data, sizeof data, data};
    rp.entityName = {name, role};
    for (const uint32_t kind : {0x02u, 0x04u}) {
        SCOPED_TRACE(kind);
        const bool writer = kind == 0x02u;
        PRESPsServiceGroupProperty gp = *PRESPsServiceGroupProperty_getDefault();
        gp.partition = {sizeof partition, 1, partition};
        PRESGroup *group =
            PRESPsService_createGroup(&service->base, nullptr, nullptr, writer ? 0x08 : 0x09, &gp,
                                      nullptr, 0, writer ? publisherEA : subscriberEA, worker);
        ASSERT_NE(nullptr, group);
        REDACursorPerWorker *slot = writer ? service->writerCursor[0] : service->readerCursor[0];
        const int counter =
            writer ? PRES_PS_SERVICE_COUNT_USER_WRITER : PRES_PS_SERVICE_COUNT_USER_READER;
        // Only the three pools of the endpoint's own kind are watched, since a writer draws from
        // the publication side and a reader from the subscription side.
        std::vector<REDAFastBufferPool *> pools =
            writer ? std::vector<REDAFastBufferPool *>{service->writerUserDataPool,
                                                       service->publicationNamePool,
                                                       service->writerInlineQosPool}
                   : std::vector<REDAFastBufferPool *>{service->readerUserDataPool,
                                                       service->subscriptionNamePool,
                                                       service->readerFilterPropertyPool};
        // With the pools' ready buffers taken, each buffer that creation needs must come from an
        // allocation, which the sweep can fail. Otherwise the pool steps would succeed from stock
        // and their failure paths would not run. The object has to stay alive until the last
        // comparison of this round.
        jixtest::PoolsDrained drained({pools[0], pools[1], pools[2]});
        // Counted after the draining, so whatever the drain holds is on both sides of the later
        // comparisons. Unlike in the sweep without partitions, the baselines are taken once and
        // must hold for all the steps, which is why surviving endpoints are destroyed inside the
        // loop.
        std::vector<int32_t> before;
        for (REDAFastBufferPool *pool : pools) before.push_back(inUse(pool));
        const int records = recordCount(slot);
        const int32_t users = service->count[counter];
        const int32_t onTopic = topicEndpoints();
        PRESLocalEndpoint *e = nullptr;
        int failures = 0;
        for (jixtest::AllocationFailureSweep sweep("PRESPsService_createLocalEndpoint", 100000,
                                                   jixtest::SweptThreads::Calling);
             sweep.next();) {
            jixtest::AreaEntries held(worker);
            LogCapture log;
            sweep.arm();
            e = PRESPsService_createLocalEndpoint(
                &service->base, nullptr, nullptr, group, PRESTopic_getSelfWR(topic), &plugin, kind,
                writer ? static_cast<const void *>(&wp) : &rp, nullptr, 0, worker);
            const bool complete = sweep.disarm();
            EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
            // The first run without a failure ends the sweep and its endpoint is kept, so that the
            // code after the loop can follow one complete creation through its destruction.
            if (complete) {
                ASSERT_NE(nullptr, e) << log.text();
                break;
            }
            ++failures;
            if (e != nullptr) {
                /* the failed allocation was not on the creation's road */
                int reason = 0;
                ASSERT_TRUE(
                    PRESParticipant_destroyLocalEndpoint(participant, &reason, group, e, worker));
                // The destroyed endpoint's record has to be cleaned out of the database before the
                // next step, or the records and buffers would not be back at the baselines that
                // step is compared with.
                REDADatabase_cleanup(database, nullptr, worker);
                continue;
            }
            EXPECT_EQ(records, recordCount(slot)) << "step " << sweep.step();
            EXPECT_EQ(users, service->count[counter]) << "step " << sweep.step();
            EXPECT_EQ(onTopic, topicEndpoints()) << "step " << sweep.step();
            std::vector<int32_t> now;
            for (REDAFastBufferPool *pool : pools) now.push_back(inUse(pool));
            EXPECT_EQ(before, now) << "step " << sweep.step();
        }
        EXPECT_GT(failures, 0);
        ASSERT_NE(nullptr, e);
        int reason = 0;
        LogCapture log;
        ASSERT_TRUE(PRESParticipant_destroyLocalEndpoint(participant, &reason, group, e, worker))
            << log.text();
        // The endpoint goes first and its group second. Both have a hold on the partition list, so
        // the lookup below can only come back empty when neither they nor any of the failed
        // creations kept one.
        ASSERT_TRUE(PRESParticipant_destroyGroup(participant, &reason, group, worker))
            << log.text();
        EXPECT_FALSE(listHeld("P")) << "no hold left behind";
        // The pools are compared only after the cleanup, once the destroyed records have had the
        // chance to hand back their buffers.
        ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
        std::vector<int32_t> now;
        for (REDAFastBufferPool *pool : pools) now.push_back(inUse(pool));
        EXPECT_EQ(before, now);
    }
}

class PsServiceLocalEndpointLimitedReferencesTest : public PsServiceLocalEndpointTest {
protected:
    // Set in the constructor because googletest runs it before SetUp, where the fixture brings up
    // the service and its database; a later assignment would come too late for the database to be
    // made with the limited references.
    PsServiceLocalEndpointLimitedReferencesTest() { databaseProperty = &kJixTestLimitedReferences; }
};

/* A creation that the database's weak references run out in, at any of
 * its steps (the new record's own reference among them), leaves no
 * record and every count as it was, and the same id created again once
 * references are there is made. */
TEST_F(PsServiceLocalEndpointLimitedReferencesTest, ACreationOutOfReferencesLeavesNoRecord)
{
    struct Case {
        const char *name;
        uint32_t oid;
    };
    // The ids are given in full, so every attempt asks for the same one. If a failed attempt left
    // its record behind, the next would be refused as a duplicate, and the loop would never get
    // its endpoint.
    const Case cases[] = {{"writer", 0x12345602u}, {"reader", 0x12345604u}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool writer = (c.oid & 0x3f) == 2;
        REDACursorPerWorker *slot = writer ? service->writerCursor[0] : service->readerCursor[0];
        const int counter =
            writer ? PRES_PS_SERVICE_COUNT_USER_WRITER : PRES_PS_SERVICE_COUNT_USER_READER;
        const int records = recordCount(slot);
        const int32_t users = service->count[counter];
        const int32_t onTopic = topicEndpoints();
        const uint32_t inGroup = writer ? writerCount() : readerCount();
        PRESLocalEndpoint *e = nullptr;
        int failed = 0;
        // Each round leaves one more free reference than the one before, 0, 1, 2 and so on, so
        // that creation runs dry one step later each time until it has enough to finish.
        for (int32_t left = 0; e == nullptr; ++left) {
            // Bounds the loop: a creation that can never succeed stops the test at 16 free
            // references and does not spin for ever.
            ASSERT_LT(left, 16) << "the creation needs a few references only";
            {
                WeakReferencePadding padding(database, worker);
                padding.leave(left);
                LogCapture log;
                e = create(c.oid);
                // The references are given back before anything is counted, so the checks and the
                // next attempt do not run on the starved database.
                padding.release();
            }
            if (e != nullptr) break;
            ++failed;
            EXPECT_EQ(records, recordCount(slot)) << left;
            EXPECT_EQ(users, service->count[counter]) << left;
            EXPECT_EQ(onTopic, topicEndpoints()) << left;
            EXPECT_EQ(inGroup, writer ? writerCount() : readerCount()) << left;
        }
        // With no reference left in the first round, at least one attempt must have failed;
        // otherwise the padding did not starve the creation and the checks in the loop never ran.
        EXPECT_GE(failed, 1);
        EXPECT_EQ(c.oid, e->guid.objectId);
        EXPECT_EQ(records + 1, recordCount(slot));
        EXPECT_EQ(users + 1, service->count[counter]);
        EXPECT_EQ(onTopic + 1, topicEndpoints());
        EXPECT_EQ(inGroup + 1, writer ? writerCount() : readerCount());
    }
}

}  // namespace

namespace {

/* The crypto plug-in's local registrations, as counted handles. */
struct LocalCrypto {
    // Handles that were registered and not yet given back. Each is an int of its own on the heap,
    // so handles have distinct addresses and a wrong or repeated release can be recognised by
    // address alone.
    std::vector<int *> live;
    int released = 0;
    bool refuse = false;
    bool refuseRelease = false;
    const void *participantHandle = nullptr; /* what registration was given */
    const PRESPropertyQosPolicy *properties = nullptr;
};
// The slot functions are plain functions without a context argument for the test, so they find
// their record through this pointer. It is set only while a LocalCryptoSuite lives, and only one
// of those may exist at a time.
LocalCrypto *g_local = nullptr;
void *registerLocalEndpoint(PRESParticipant *, void *participantCrypto,
                          const PRESPropertyQosPolicy *properties)
{
    // The arguments are noted before the refusal is considered, so they can be inspected for a
    // refused registration too.
    g_local->participantHandle = participantCrypto;
    g_local->properties = properties;
    if (g_local->refuse) return nullptr;
    g_local->live.push_back(new int(22));
    return g_local->live.back();
}
int unregisterLocalEndpoint(PRESParticipant *, void *handle)
{
    // A refused release leaves the handle in live, so whoever sets refuseRelease has to delete the
    // remaining handles.
    if (g_local->refuseRelease) return 0;
    auto it = std::find(g_local->live.begin(), g_local->live.end(), handle);
    if (it == g_local->live.end()) return 0; /* released twice, or never ours */
    delete *it;
    g_local->live.erase(it);
    ++g_local->released;
    return 1;
}

/* The line a refused registration prints: the participant's GUID prefix,
 * the endpoint's object id and what was refused. */
std::string securityFunctionLine(const PRESParticipant *p, uint32_t oid, const char *what)
{
    char line[256];
    // The ids are printed in hexadecimal without leading zeros or a prefix, so endpoint 0x80000402
    // appears as 80000402. The text must match the logged line character for character, because
    // the tests search the log for it.
    std::snprintf(line, sizeof line,
                  "[Local Participant: %x %x %x | Local Endpoint: %x] !security function %s",
                  p->guid.hostId, p->guid.appId, p->guid.instanceId, oid, what);
    return line;
}

/* The registration slots of one kind (registerSlot, unregisterSlot) on
 * the participant, with a participant crypto handle, while it lives. */
struct LocalCryptoSuite {
    LocalCryptoSuite(PRESParticipant *p, int registerSlot, int unregisterSlot) : participant(p)
    {
        g_local = &crypto;
        // The slots array begins at the first untyped slot, so a slot number becomes an index by
        // subtracting that constant. The cast drops the function's type, so registerLocalEndpoint
        // must keep the signature that callers of this slot use.
        suite.slots[registerSlot - PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT] =
            reinterpret_cast<PRESTrustForwardSlot>(registerLocalEndpoint);
        suite.slots[unregisterSlot - PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT] =
            reinterpret_cast<PRESTrustForwardSlot>(unregisterLocalEndpoint);
        participant->security.forwarder = &suite;
        participant->security.cryptoHandle = &participantCrypto;
    }
    ~LocalCryptoSuite()
    {
        // The forwarder and the crypto handle are members of this object, so the participant has
        // to let go of them before they disappear. The fixture's tear-down runs later and would
        // otherwise reach them through dangling pointers. Protected endpoints should be destroyed
        // before this point, while the release slot is still installed.
        participant->security.forwarder = nullptr;
        participant->security.cryptoHandle = nullptr;
        g_local = nullptr;
    }
    /* Expects the endpoint record rw to hold a crypto handle of its own
     * exactly when holds: the last the plug-in registered, with the
     * participant's handle and the record's own property list. */
    template <class RW>
    void expectOwnHandle(const RW *rw, bool holds) const
    {
        EXPECT_EQ(holds, rw->cryptoHandle != nullptr);
        if (!holds) return;
        EXPECT_EQ(crypto.live.back(), rw->cryptoHandle);
        EXPECT_EQ(&participantCrypto, crypto.participantHandle);
        EXPECT_EQ(&rw->qos.propertyList, crypto.properties) << "the record's own list";
    }

    PRESParticipant *participant;
    LocalCrypto crypto;
    // Zeroed, so all slots except the two set in the constructor stay empty. An endpoint that used
    // the slots of the other kind would find nothing there.
    PRESTrustPluginsForwarder suite = {};
    int participantCrypto = 0;
};

/* A writer protected by its attributes registers a crypto handle of its
 * own with the participant's crypto plug-in at creation, with the
 * participant's handle and its property list, and gives it back once at
 * destruction; unprotected writers and the secure volatile message writer
 * take none; a refused registration refuses the writer and leaves every
 * count as it was. */
TEST_F(PsServiceLocalEndpointTest, AProtectedWriterHoldsItsOwnCryptoHandleUntilDestroyed)
{
    LocalCryptoSuite installed(participant, PRES_TRUST_SLOT_REGISTER_LOCAL_DATAWRITER,
                               PRES_TRUST_SLOT_UNREGISTER_DATAWRITER);
    LocalCrypto &crypto = installed.crypto;

    struct Case {
        const char *name;
        uint32_t oid;
        uint32_t mask;
        bool holds;
    };
    // The rows separate the mask from the id. Bits 0x04 and 0x10 each lead to a handle and 0x01
    // does not. The last row carries 0x04 as well, yet takes no handle, so there it is the object
    // id that decides.
    const Case cases[] = {
        {"no attributes", 0x80000002, 0x80000000u, false},
        {"permissions only", 0x80000102, 0x01, false},
        {"submessage protection", 0x80000202, 0x04, true},
        {"payload protection", 0x80000302, 0x10, true},
        {"the secure volatile message writer", 0xff0202c3, 0x04, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsServiceWriterProperty p = *PRESPsServiceWriterProperty_getDefault();
        p.securityAttributeMask = c.mask;
        // Forgets the list pointer seen in the previous case, so expectOwnHandle can match only a
        // registration made for the writer created next.
        crypto.properties = nullptr;
        auto *w = reinterpret_cast<PRESPsWriter *>(create(c.oid, &p));
        ASSERT_NE(nullptr, w);
        auto *rw = areaOf<PRESPsServiceWriterRW>(service->writerCursor[0], w->selfWR);
        ASSERT_NE(nullptr, rw);
        installed.expectOwnHandle(rw, c.holds);
        const int releasedBefore = crypto.released;
        int reason = 0;
        ASSERT_EQ(1, PRESPsService_destroyLocalEndpoint(&service->base, &reason, publisher,
                                                        reinterpret_cast<PRESLocalEndpoint *>(w),
                                                        worker));
        // The difference from releasedBefore shows exactly one release for a writer with a handle
        // and none for the others, and the empty live list shows that it was the right handle.
        EXPECT_EQ(releasedBefore + (c.holds ? 1 : 0), crypto.released);
        EXPECT_TRUE(crypto.live.empty());
    }

    // The mask must be one that asks for protection, or the plug-in would not be called and its
    // refusal would go unnoticed. 0x04 took a handle in the table above, so the refusal is the
    // only difference.
    crypto.refuse = true;
    PRESPsServiceWriterProperty p = *PRESPsServiceWriterProperty_getDefault();
    p.securityAttributeMask = 0x04;
    const int32_t endpoints = topicEndpoints();
    const uint32_t writers = writerCount();
    {
        LogCapture log;
        EXPECT_EQ(nullptr, create(0x80000402, &p));
        EXPECT_TRUE(log.contains(
            securityFunctionLine(participant, 0x80000402, "register local datawriter")))
            << log.text();
    }
    EXPECT_EQ(endpoints, topicEndpoints());
    EXPECT_EQ(writers, writerCount());
    // All writers from the loop were destroyed, so the user count is back at 0 and a refused
    // writer that was still counted would show as 1.
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_USER_WRITER]);
}

/* The reader's attributes come through its property the same way: a
 * protected reader registers with the reader slot at creation and gives
 * the handle back through the reader slot once at destruction; the
 * writer slots are never called (they are left empty, so a call through
 * them would refuse the reader). */
TEST_F(PsServiceLocalEndpointTest, AProtectedReaderHoldsItsOwnCryptoHandleUntilDestroyed)
{
    LocalCryptoSuite installed(participant, PRES_TRUST_SLOT_REGISTER_LOCAL_DATAREADER,
                               PRES_TRUST_SLOT_UNREGISTER_DATAREADER);
    LocalCrypto &crypto = installed.crypto;

    struct Case {
        const char *name;
        uint32_t oid;
        uint32_t mask;
        bool holds;
    };
    // In the second row 0x80000014 contains 0x04 and 0x10, but the top bit is set too, and no
    // handle is taken: the protection bits count only without it. Row six, 0x15, mixes 0x01 with
    // both protection bits and must still give a single handle.
    const Case cases[] = {
        {"no attributes", 0x80000004, 0x80000000u, false},
        {"not available, protection bits set", 0x80000104, 0x80000014u, false},
        {"permissions only", 0x80000204, 0x01, false},
        {"submessage protection", 0x80000304, 0x04, true},
        {"payload protection", 0x80000407, 0x08, true},
        {"both", 0x80000504, 0x15, true},
        {"the secure volatile message reader", 0xff0202c4, 0x04, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsServiceReaderProperty p = *PRESPsServiceReaderProperty_getDefault();
        p.securityAttributeMask = c.mask;
        crypto.properties = nullptr;
        auto *r = reinterpret_cast<PRESPsReader *>(create(c.oid, &p));
        ASSERT_NE(nullptr, r);
        auto *rw = areaOf<PRESPsServiceReaderRW>(service->readerCursor[0], r->selfWR);
        ASSERT_NE(nullptr, rw);
        EXPECT_EQ(c.mask, rw->qos.securityAttributeMask) << "kept from the property";
        installed.expectOwnHandle(rw, c.holds);
        /* the copy-out gives the word back */
        PRESPsServiceReaderProperty out = *PRESPsServiceReaderProperty_getDefault();
        // The attribute word is followed both ways, from the property into the record above and
        // here from the record into a fresh property, so a loss in either copy is noticed.
        ASSERT_EQ(1, PRESPsServiceReaderRW_copyToProperty(&rw->qos, &out));
        EXPECT_EQ(c.mask, out.securityAttributeMask);
        const int releasedBefore = crypto.released;
        int reason = 0;
        ASSERT_EQ(1, PRESPsService_destroyLocalEndpoint(&service->base, &reason, subscriber,
                                                        reinterpret_cast<PRESLocalEndpoint *>(r),
                                                        worker));
        EXPECT_EQ(releasedBefore + (c.holds ? 1 : 0), crypto.released);
        EXPECT_TRUE(crypto.live.empty());
    }

    crypto.refuse = true;
    PRESPsServiceReaderProperty p = *PRESPsServiceReaderProperty_getDefault();
    p.securityAttributeMask = 0x04;
    const int32_t endpoints = topicEndpoints();
    const uint32_t readers = readerCount();
    // Taken before the refused creation, so the final checks compare with the state at that moment
    // and do not assume that the loop left no readers.
    const int32_t userReaders = service->count[PRES_PS_SERVICE_COUNT_USER_READER];
    {
        LogCapture log;
        EXPECT_EQ(nullptr, create(0x80000604, &p));
        EXPECT_TRUE(log.contains(
            securityFunctionLine(participant, 0x80000604, "register local datareader")))
            << log.text();
    }
    EXPECT_EQ(endpoints, topicEndpoints());
    EXPECT_EQ(readers, readerCount());
    EXPECT_EQ(userReaders, service->count[PRES_PS_SERVICE_COUNT_USER_READER]);
}

/* A refused release of a protected endpoint's crypto handle is told as the
 * refused registration is: the participant, the endpoint and the function,
 * for a writer and a reader alike. */
TEST_F(PsServiceLocalEndpointTest, ARefusedCryptoReleaseNamesTheEndpoint)
{
    const struct {
        int registerSlot, unregisterSlot;
        uint32_t oid;
        const char *what;
    } cases[] = {
        {PRES_TRUST_SLOT_REGISTER_LOCAL_DATAWRITER, PRES_TRUST_SLOT_UNREGISTER_DATAWRITER,
         0x80000702, "unregister_datawriter"},
        {PRES_TRUST_SLOT_REGISTER_LOCAL_DATAREADER, PRES_TRUST_SLOT_UNREGISTER_DATAREADER,
         0x80000804, "unregister_datareader"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each row, so the writer round and the reader round each have only their
        // own pair of slots, and the refusal flag and handle list start clean.
        LocalCryptoSuite installed(participant, c.registerSlot, c.unregisterSlot);
        LocalCrypto &crypto = installed.crypto;
        const bool writer = (c.oid & 0x3f) == 2;
        PRESPsServiceWriterProperty wp = *PRESPsServiceWriterProperty_getDefault();
        PRESPsServiceReaderProperty rp = *PRESPsServiceReaderProperty_getDefault();
        wp.securityAttributeMask = 0x04;
        rp.securityAttributeMask = 0x04;
        PRESLocalEndpoint *e = create(c.oid, writer ? static_cast<const void *>(&wp) : &rp);
        ASSERT_NE(nullptr, e);
        // The release can only be refused if there is a handle to give back, so the test stops
        // when the registration did not happen.
        ASSERT_EQ(1u, crypto.live.size());
        // Switched on only after creation, so the registration succeeds and the refusal strikes
        // the release alone.
        crypto.refuseRelease = true;
        {
            LogCapture log;
            int reason = 0;
            // The result of the destruction is left unchecked on purpose of scope: this test is
            // about the logged line, which must name the participant, the endpoint and the
            // unregister function.
            PRESPsService_destroyLocalEndpoint(&service->base, &reason,
                                               writer ? publisher : subscriber, e, worker);
            EXPECT_TRUE(log.contains(securityFunctionLine(participant, c.oid, c.what)))
                << log.text();
        }
        // The refused release left its handle in live, so the test frees it here. Clearing the
        // list afterwards keeps pointers to freed integers out of it.
        for (int *h : crypto.live) delete h;
        crypto.live.clear();
    }
}

}  // namespace
