/* Walks and lookups over the service's tables, on the fixture's records:
 * empty walks, flags and destroyed endpoints, group kinds, the table lock
 * of endpoint walks, GUID lookups and the group test. */
#include "presentation/PsServiceIterator.h"

#include "PsServiceTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace {

class PsServiceIteratorTest : public PsServiceFixture {
protected:
    PRESPsServiceWriterRW *writerRW(PRESPsWriterGroup *group, uint32_t oid,
                                    int32_t state = PRES_PS_ENTITY_STATE_ENABLED)
    {
        return makeEndpoint<PRESPsServiceWriterRW>(
            service->writerCursor[0], service->writerGroupCursor[0], group, oid, state);
    }
    PRESPsServiceReaderRW *readerRW(PRESPsReaderGroup *group, uint32_t oid,
                                    int32_t state = PRES_PS_ENTITY_STATE_ENABLED)
    {
        return makeEndpoint<PRESPsServiceReaderRW>(
            service->readerCursor[0], service->readerGroupCursor[0], group, oid, state);
    }

    /* Every writer of a whole walk, with its flags. */
    std::vector<std::pair<PRESPsWriter *, std::pair<int32_t, int32_t>>> walkWriters(int *endReason)
    {
        std::vector<std::pair<PRESPsWriter *, std::pair<int32_t, int32_t>>> seen;
        int reason = 0;
        PRESPsServiceIterator *it = PRESPsService_getLocalWriterIterator(service, &reason, worker);
        EXPECT_NE(it, nullptr);
        EXPECT_EQ(reason, PRES_RETCODE_OK);
        if (it == nullptr) return seen;
        for (;;) {
            int32_t anonymous = -1;
            int32_t reliable = -1;
            PRESPsWriter *w = PRESPsService_getNextLocalWriter(service, &reason, &anonymous,
                                                               &reliable, it, worker);
            if (w == nullptr) break;
            seen.push_back({w, {anonymous, reliable}});
        }
        *endReason = reason;
        PRESPsService_returnLocalWriterIterator(service, it);
        return seen;
    }
};

}  // namespace

TEST_F(PsServiceIteratorTest, EmptyWalksEndAtOnce)
{
    int reason = -1;
    PRESPsServiceIterator *it = PRESPsService_getLocalWriterIterator(service, &reason, worker);
    ASSERT_NE(it, nullptr);
    reason = -1;
    EXPECT_EQ(PRESPsService_getNextLocalWriter(service, &reason, nullptr, nullptr, it, worker),
              nullptr);
    EXPECT_EQ(reason, PRES_RETCODE_OK);
    PRESPsService_returnLocalWriterIterator(service, it);

    it = PRESPsService_getLocalReaderIterator(service, &reason, worker);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(PRESPsService_getNextLocalReader(service, &reason, nullptr, nullptr, it, worker),
              nullptr);
    EXPECT_EQ(reason, PRES_RETCODE_OK);
    PRESPsService_returnLocalReaderIterator(service, it);

    for (int kind : {PRES_PS_SERVICE_GROUP_KIND_READER, PRES_PS_SERVICE_GROUP_KIND_WRITER}) {
        it = PRESPsService_getIterator(service, &reason, kind, worker);
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(PRESPsService_getNextGroup(service, &reason, it, 0x08, worker), nullptr);
        EXPECT_EQ(reason, PRES_RETCODE_OK);
        PRESPsService_returnIterator(service, it);
    }
    EXPECT_EQ(PRESPsService_hasGroup(service, worker), 0);
}

TEST_F(PsServiceIteratorTest, WriterWalkGivesFlagsAndEndsAtADestroyedWriter)
{
    PRESPsWriterGroup *g1 = makeWriterGroup(0x108);
    PRESPsWriterGroup *g2 = makeWriterGroup(0x208);
    ASSERT_NE(g1, nullptr);
    ASSERT_NE(g2, nullptr);
    PRESPsServiceWriterRW *a = writerRW(g1, 0x102);
    PRESPsServiceWriterRW *b = writerRW(g1, 0x203);
    PRESPsServiceWriterRW *c = writerRW(g2, 0x302);
    ASSERT_TRUE(a && b && c);
    a->serviceRegistrationMask = 3;
    a->qos.reliable = 1;
    b->serviceRegistrationMask = 1;
    b->qos.reliable = 0;
    c->serviceRegistrationMask = 2;
    c->qos.reliable = 0;
    int reason = -1;
    auto seen = walkWriters(&reason);
    EXPECT_EQ(reason, PRES_RETCODE_OK);
    ASSERT_EQ(seen.size(), 3u);
    std::set<PRESPsWriter *> handles;
    for (const auto &s : seen) {
        handles.insert(s.first);
        if (s.first == &a->writer) {
            EXPECT_EQ(s.second, std::make_pair(2, 1));
        }
        if (s.first == &b->writer) {
            EXPECT_EQ(s.second, std::make_pair(0, 0));
        }
        if (s.first == &c->writer) {
            EXPECT_EQ(s.second, std::make_pair(2, 0));
        }
    }
    EXPECT_EQ(handles, (std::set<PRESPsWriter *>{&a->writer, &b->writer, &c->writer}));

    /* A destroyed writer ends the walk where it stands. */
    PRESPsWriter *first = seen[0].first;
    withRecord<PRESPsServiceWriterRW>(
        service->writerCursor[0], first->selfWR,
        [](PRESPsServiceWriterRW *rw) { rw->writer.state = PRES_PS_ENTITY_STATE_DESTROYED; });
    EXPECT_TRUE(walkWriters(&reason).empty());
    EXPECT_EQ(reason, PRES_RETCODE_OK);
}

TEST_F(PsServiceIteratorTest, ReaderWalkSkipsNothingAlive)
{
    PRESPsReaderGroup *g = makeReaderGroup(0x109);
    ASSERT_NE(g, nullptr);
    PRESPsServiceReaderRW *r1 = readerRW(g, 0x104);
    PRESPsServiceReaderRW *r2 = readerRW(g, 0x207);
    ASSERT_TRUE(r1 && r2);
    r1->serviceRegistrationMask = 1;
    r1->qos.reliable = 0;
    r2->serviceRegistrationMask = 2;
    r2->qos.reliable = 1;
    int reason = 0;
    PRESPsServiceIterator *it = PRESPsService_getLocalReaderIterator(service, &reason, worker);
    ASSERT_NE(it, nullptr);
    std::set<PRESPsReader *> seen;
    int32_t anonymous = 0;
    int32_t reliable = 0;
    while (PRESPsReader *r = PRESPsService_getNextLocalReader(service, &reason, &anonymous,
                                                              &reliable, it, worker)) {
        seen.insert(r);
        if (r == &r2->reader) {
            EXPECT_EQ(anonymous, 2);
            EXPECT_EQ(reliable, 1);
        }
    }
    PRESPsService_returnLocalReaderIterator(service, it);
    EXPECT_EQ(seen, (std::set<PRESPsReader *>{&r1->reader, &r2->reader}));
}

TEST_F(PsServiceIteratorTest, EndpointWalksHoldTheTableGroupWalksDoNot)
{
    PRESPsWriterGroup *g = makeWriterGroup(0x108);
    ASSERT_NE(g, nullptr);
    int reason = 0;
    PRESPsServiceIterator *it = PRESPsService_getLocalWriterIterator(service, &reason, worker);
    ASSERT_NE(it, nullptr);
    /* Another thread cannot lock the writer table until the walk ends. */
    std::atomic<bool> locked{false};
    std::thread other([&] {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, "other");
        REDACursor *c = nullptr;
        ASSERT_TRUE(
            REDACursorPerWorker_assertAndStartCursorFnc(service->writerCursor[0], &c, nullptr, w));
        EXPECT_TRUE(REDACursor_lockTable(c, nullptr));
        locked = true;
        REDACursor_finish(c);
        REDAWorkerFactory_destroyWorker(factory, w);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(locked.load());
    PRESPsService_returnLocalWriterIterator(service, it);
    other.join();
    EXPECT_TRUE(locked.load());

    /* A group walk leaves its table free for the same thread's lock. */
    it = PRESPsService_getIterator(service, &reason, PRES_PS_SERVICE_GROUP_KIND_WRITER, worker);
    ASSERT_NE(it, nullptr);
    REDACursor *c = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->writerGroupCursor[0], &c,
                                                            nullptr, worker));
    EXPECT_TRUE(REDACursor_lockTable(c, nullptr));
    REDACursor_finish(c);
    EXPECT_EQ(PRESPsService_getNextGroup(service, &reason, it, 0x08, worker), g);
    PRESPsService_returnIterator(service, it);
}

TEST_F(PsServiceIteratorTest, GroupWalkKeepsToItsKindOctet)
{
    PRESPsWriterGroup *plain = makeWriterGroup(0x108);
    PRESPsWriterGroup *builtin = makeWriterGroup(0x1c8);
    PRESPsWriterGroup *other = makeWriterGroup(0x248);
    PRESPsReaderGroup *readers = makeReaderGroup(0x109);
    PRESPsReaderGroup *special = makeReaderGroup(0x13e);
    ASSERT_TRUE(plain && builtin && other && readers && special);
    EXPECT_EQ(PRESPsService_hasGroup(service, worker), 1);
    int reason = 0;
    auto walk = [&](int kind, uint8_t octet) {
        std::set<void *> seen;
        PRESPsServiceIterator *it = PRESPsService_getIterator(service, &reason, kind, worker);
        EXPECT_NE(it, nullptr);
        if (it == nullptr) return seen;
        while (void *g = PRESPsService_getNextGroup(service, &reason, it, octet, worker)) {
            seen.insert(g);
        }
        EXPECT_EQ(reason, PRES_RETCODE_OK);
        PRESPsService_returnIterator(service, it);
        return seen;
    };
    EXPECT_EQ(walk(PRES_PS_SERVICE_GROUP_KIND_WRITER, 0x08), (std::set<void *>{plain}));
    EXPECT_EQ(walk(PRES_PS_SERVICE_GROUP_KIND_WRITER, 0xc8), (std::set<void *>{builtin}));
    EXPECT_EQ(walk(PRES_PS_SERVICE_GROUP_KIND_WRITER, 0x48), (std::set<void *>{other}));
    EXPECT_EQ(walk(PRES_PS_SERVICE_GROUP_KIND_READER, 0x09), (std::set<void *>{readers}));
    EXPECT_EQ(walk(PRES_PS_SERVICE_GROUP_KIND_READER, 0x3e), (std::set<void *>{special}));
    EXPECT_TRUE(walk(PRES_PS_SERVICE_GROUP_KIND_READER, 0x08).empty());

    LogCapture log;
    reason = 0;
    EXPECT_EQ(PRESPsService_getIterator(service, &reason, 3, worker), nullptr);
    EXPECT_EQ(reason, PRES_RETCODE_ERROR);
    EXPECT_TRUE(log.contains("!precondition")) << log.text();
}

TEST_F(PsServiceIteratorTest, LookupEntityByGuid)
{
    PRESPsWriterGroup *pub = makeWriterGroup(0x108);
    PRESPsReaderGroup *sub = makeReaderGroup(0x13e);
    ASSERT_TRUE(pub && sub);
    PRESPsServiceWriterRW *w = writerRW(pub, 0x502);
    PRESPsServiceWriterRW *w2 = writerRW(pub, 0x603);
    PRESPsServiceReaderRW *r = readerRW(sub, 0x53c);
    ASSERT_TRUE(w && w2 && r);
    struct Case {
        MIGRtpsGuid guid;
        void *expected;
    } cases[] = {
        {guidOf(0x502), &w->writer},
        {guidOf(0x603), &w2->writer},
        {guidOf(0x53c), &r->reader},
        {guidOf(0x108), pub},
        {guidOf(0x13e), sub},
        /* the object id of a writer under another prefix */
        {{9, 2, 3, 0x502}, nullptr},
        {{1, 2, 4, 0x108}, nullptr},
        /* kinds the service has no table for, and ids of no record */
        {guidOf(0x501), nullptr},
        {guidOf(0x702), nullptr},
        {guidOf(0x208), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.guid.objectId);
        int reason = -1;
        EXPECT_EQ(PRESPsService_lookupEntity(service, &reason, &c.guid, worker), c.expected);
        EXPECT_EQ(reason, PRES_RETCODE_OK);
    }
}

TEST_F(PsServiceIteratorTest, LookupEndpointByGuidFromGroup)
{
    PRESPsWriterGroup *pub = makeWriterGroup(0x108);
    PRESPsWriterGroup *pub2 = makeWriterGroup(0x208);
    PRESPsReaderGroup *sub = makeReaderGroup(0x109);
    ASSERT_TRUE(pub && pub2 && sub);
    PRESPsServiceWriterRW *w = writerRW(pub, 0x502);
    PRESPsServiceReaderRW *r = readerRW(sub, 0x504);
    ASSERT_TRUE(w && r);
    const MIGRtpsGuid wg = guidOf(0x502);
    const MIGRtpsGuid rg = guidOf(0x504);
    const MIGRtpsGuid foreign = {7, 2, 3, 0x502};
    EXPECT_EQ(PRESPsService_lookupEndpointByGuidFromGroup(service, pub, &wg, worker), &w->writer);
    EXPECT_EQ(PRESPsService_lookupEndpointByGuidFromGroup(service, pub2, &wg, worker), nullptr);
    EXPECT_EQ(PRESPsService_lookupEndpointByGuidFromGroup(service, pub, &foreign, worker), nullptr);
    EXPECT_EQ(PRESPsService_lookupEndpointByGuidFromGroup(service, sub, &rg, worker), &r->reader);
    EXPECT_EQ(PRESPsService_lookupEndpointByGuidFromGroup(service, sub, &wg, worker), nullptr);

    /* A handle that is no group: precondition. */
    LogCapture log;
    EXPECT_EQ(PRESPsService_lookupEndpointByGuidFromGroup(service, &w->writer, &wg, worker),
              nullptr);
    EXPECT_TRUE(log.contains("!precondition")) << log.text();
}

TEST_F(PsServiceIteratorTest, HasGroupAfterTheFirstGroup)
{
    EXPECT_EQ(PRESPsService_hasGroup(service, worker), 0);
    ASSERT_NE(makeReaderGroup(0x109), nullptr);
    EXPECT_EQ(PRESPsService_hasGroup(service, worker), 1);
}

TEST_F(PsServiceIteratorTest, RemoteWalksHoldTheirTableLockedUntilTheyEnd)
{
    /* No remote endpoint yet: both walks start on empty tables, count 0,
     * and keep the table locked until they end. */
    PRESPsServiceIterator *it = nullptr;
    int32_t count = -1;
    ASSERT_EQ(PRESPsService_beginGetRemoteWriters(service, &it, &count, worker), 1);
    EXPECT_NE(it, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_NE(__atomic_load_n(&tableEA->owner, __ATOMIC_RELAXED), nullptr) << "locked";
    EXPECT_EQ(PRESPsService_endGetRemoteWriters(service, it, worker), 1);
    EXPECT_EQ(__atomic_load_n(&tableEA->owner, __ATOMIC_RELAXED), nullptr);
    it = nullptr;
    ASSERT_EQ(PRESPsService_beginGetRemoteReaders(service, &it, nullptr, worker), 1);
    EXPECT_EQ(PRESPsService_endGetRemoteReaders(service, it, worker), 1);
}
