/* Remote reader asserts of the best-effort writer service that fail, and
 * what they leave: a new reader's record and groups undone whole, a known
 * reader keeping only what it had, under allocation failures, weak
 * references running out and unreachable locators; and the removal,
 * filter invalidation and re-assert that must handle the reader after.
 * Over a passive facade whose transport captures what is sent. */
#include "BeWriterServiceTestSupport.h"
#include "reliability/WeakReferencePadding.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace betest;

namespace {

constexpr uint32_t kOid = 0x102;

class BeWriterServiceTest : public BeWriterFixture {};

/* A database whose weak references run out, for the records an assert
 * inserts. */
class BeWriterServiceLimitedReferencesTest : public BeWriterServiceTest {
protected:
    BeWriterServiceLimitedReferencesTest() { databaseProperty = &kJixTestLimitedReferences; }

    /* One locator of a reader, unicast or multicast. */
    struct ReaderShape {
        const char *name;
        JIXNetioLocator locator;
        bool multicast;
    };

    COMMENDWriterServiceRemoteReaderProperty propertyOf(const ReaderShape &shape)
    {
        return shape.multicast ? readerProperty(nullptr, 0, &shape.locator)
                               : readerProperty(&shape.locator, 1);
    }

    /* The weak references the first assert of reader n of kOid takes; the
     * reader is removed again, and they are given back. */
    int32_t referencesOfAnAssert(const REDAWeakReference &writer, uint32_t n,
                                 const ReaderShape &shape)
    {
        const int32_t before = referencesInUse();
        EXPECT_TRUE(assertReader(writer, readerGuid(n), propertyOf(shape))) << shape.name;
        const int32_t taken = referencesInUse() - before;
        EXPECT_TRUE(service->table.removeRemoteReader(&service->table, kOid, guidPtr(n), worker))
            << shape.name;
        REDADatabase_cleanup(database, nullptr, worker);
        EXPECT_EQ(before, referencesInUse()) << shape.name;
        return taken;
    }
};

/* Known readers whose re-assert fails at a locator they cannot be reached
 * at (the unreachable report's listener fails), and the operations that
 * must handle them afterwards. */
class BeWriterServiceFailedReassertTest : public BeWriterServiceTest {
protected:
    /* The re-assert of reader with property fails at the unreachable report. */
    void failReassert(const REDAWeakReference &wr, uint32_t reader,
                      const COMMENDWriterServiceRemoteReaderProperty &property)
    {
        listeners.unreachableResult = 0;
        {
            LogCapture log;
            EXPECT_FALSE(assertReader(wr, readerGuid(reader), property));
            EXPECT_TRUE(log.contains("onDestinationUnreachable")) << log.text();
        }
        listeners.unreachableResult = 1;
        REDADatabase_cleanup(database, nullptr, worker);
    }
    void expectFilterInvalidatedQuietly(uint32_t reader)
    {
        LogCapture log;
        EXPECT_TRUE(service->table.invalidateRemoteReaderFilter(&service->table, kOid,
                                                                guidPtr(reader), worker));
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
    /* Asserted again at unicast alone, the known reader joins its group as
     * its one user. */
    void expectReassertedAt(const REDAWeakReference &wr, uint32_t reader,
                            const JIXNetioLocator &unicast)
    {
        int32_t existed = -1;
        {
            LogCapture log;
            ASSERT_TRUE(assertReader(wr, readerGuid(reader), readerProperty(&unicast, 1), nullptr,
                                     &existed));
            EXPECT_FALSE(log.contains("getLocatorFromWR")) << log.text();
        }
        EXPECT_EQ(1, existed);
        COMMENDBeWriterServiceGroupRW group;
        ASSERT_TRUE(groupAt(kOid, unicast, &group));
        EXPECT_EQ(1, group.refcount);
        EXPECT_EQ(1, group.cachedReaderCount);
        EXPECT_EQ(1, group.readerList.size);
        EXPECT_EQ(1, group.designatedEncapsulation);
        EXPECT_EQ(1, group.designatedEncapsulationCount);
        COMMENDBeWriterServiceRemoteReaderRW record;
        ASSERT_TRUE(readerAt(kOid, readerGuid(reader), &record));
        EXPECT_EQ(0, record.multicastDestinationCount);
        EXPECT_EQ(1, record.unicastDestinationCount);
    }
    /* Removed, the reader leaves the writer's own group only, the sender
     * holding nothing, every reference given back and every pair it was
     * told of ended. */
    void expectRemovedWhole(uint32_t reader, int32_t baseline)
    {
        {
            LogCapture log;
            EXPECT_TRUE(
                service->table.removeRemoteReader(&service->table, kOid, guidPtr(reader), worker));
            EXPECT_FALSE(log.contains("!goto key")) << log.text();
        }
        REDADatabase_cleanup(database, nullptr, worker);
        COMMENDBeWriterServiceRemoteReaderRW record;
        EXPECT_FALSE(readerAt(kOid, readerGuid(reader), &record));
        EXPECT_EQ(1, groupCount(kOid));
        EXPECT_FALSE(senderHoldsDestinations());
        EXPECT_EQ(baseline, referencesInUse());
        EXPECT_EQ(listeners.newPairs.size(), listeners.deletedPairs.size());
    }
};

/* A known reader reached by multicast whose re-assert with unicast
 * locators only fails at a unicast locator (it cannot be reached and the
 * unreachable report's listener fails) has lost its multicast destination
 * by then; it is left with no destination at all, the unicast ones it had
 * (which never had groups) released too. Every later operation then
 * handles it: its filter is invalidated, asserted again it joins the group
 * of its unicast locator as a new user, and removed, whether asserted again
 * first or not, it leaves the sender holding nothing and every reference
 * given back. */
TEST_F(BeWriterServiceFailedReassertTest,
       AMulticastReaderWhoseUnicastReassertFailsKeepsNoDestination)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    struct Row {
        const char *name;
        bool hadUnicast;  /* besides its multicast locator, when known */
        bool sameUnicast; /* the re-assert announces the unicast locator it had */
    };
    const Row rows[] = {{"a new unicast locator", true, false},
                        {"the unicast locator it had", true, true},
                        {"no unicast locator before", false, false}};
    uint32_t n = 40;
    uint32_t port = 7560;
    /* Each row twice: the reader asserted again after the failure, then
     * removed right after it. */
    for (size_t c = 0; c < 2 * (sizeof rows / sizeof rows[0]); ++c) {
        const Row &row = rows[c / 2];
        const bool reassert = c % 2 == 0;
        SCOPED_TRACE(std::string(row.name) + (reassert ? ", asserted again" : ", removed"));
        const uint32_t reader = n++;
        const JIXNetioLocator multicast = udp(239, 255, 0, 11, port++);
        const JIXNetioLocator had = udp(127, 0, 0, 1, port++);
        const JIXNetioLocator added = row.sameUnicast ? had : udp(127, 0, 0, 1, port++);
        JIXNetioLocator after[2] = {added, udp(127, 0, 0, 1, port++)};
        after[1].kind = 2; /* no transport: unreachable */
        listeners.newPairs.clear();
        listeners.deletedPairs.clear();
        REDADatabase_cleanup(database, nullptr, worker);
        const int32_t baseline = referencesInUse();
        ASSERT_TRUE(assertReader(wr, readerGuid(reader),
                                 readerProperty(&had, row.hadUnicast ? 1 : 0, &multicast)));
        COMMENDBeWriterServiceGroupRW group;
        ASSERT_TRUE(groupAt(kOid, multicast, &group));
        failReassert(wr, reader, readerProperty(after, 2));

        COMMENDBeWriterServiceRemoteReaderRW record;
        ASSERT_TRUE(readerAt(kOid, readerGuid(reader), &record));
        EXPECT_EQ(0, record.multicastDestinationCount);
        EXPECT_EQ(0, record.unicastDestinationCount);
        EXPECT_FALSE(groupAt(kOid, multicast, &group));
        EXPECT_FALSE(groupAt(kOid, had, &group));
        EXPECT_FALSE(groupAt(kOid, added, &group));
        EXPECT_EQ(1, groupCount(kOid));
        EXPECT_FALSE(senderHoldsDestinations());
        ASSERT_EQ(1u, listeners.deletedPairs.size());
        EXPECT_EQ(0, JIXNetioLocator_compare(&multicast, &listeners.deletedPairs[0]));

        expectFilterInvalidatedQuietly(reader);
        if (reassert) {
            ASSERT_NO_FATAL_FAILURE(expectReassertedAt(wr, reader, added));
        }
        expectRemovedWhole(reader, baseline);
    }
}

/* A known reader reached by multicast whose re-assert announces a multicast
 * locator it cannot be reached at (and the unreachable report's listener
 * fails) keeps only the multicast destinations it still had: the one it no
 * longer announces goes with its group, and no slot of the record is left
 * designating nothing. With a multicast destination kept, its unicast one
 * stays beside it without a group; with none kept, the unicast ones (which
 * never had groups) are released too and it has no destination at all.
 * Every later operation then handles it: its filter is invalidated, asserted
 * again by unicast it joins that group as a new user, and removed, whether
 * asserted again first or not, it leaves the sender holding nothing and
 * every reference given back. */
TEST_F(BeWriterServiceFailedReassertTest,
       AMulticastReaderWhoseMulticastReassertFailsKeepsWhatItStillHad)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    struct Row {
        const char *name;
        bool hadUnicast;    /* besides its multicast locators */
        bool keptMulticast; /* a second multicast locator, announced again */
    };
    const Row rows[] = {{"a unicast locator beside", true, false},
                        {"no unicast locator", false, false},
                        {"a multicast locator kept", true, true}};
    uint32_t n = 50;
    uint32_t port = 7620;
    /* Each row twice: the reader asserted again after the failure, then
     * removed right after it. */
    for (size_t c = 0; c < 2 * (sizeof rows / sizeof rows[0]); ++c) {
        const Row &row = rows[c / 2];
        const bool reassert = c % 2 == 0;
        SCOPED_TRACE(std::string(row.name) + (reassert ? ", asserted again" : ", removed"));
        const uint32_t reader = n++;
        const JIXNetioLocator dropped = udp(239, 255, 0, 21, port++);
        const JIXNetioLocator kept = udp(239, 255, 0, 22, port++);
        const JIXNetioLocator unicast = udp(127, 0, 0, 1, port++);
        JIXNetioLocator unreachable = udp(239, 255, 0, 23, port++);
        unreachable.kind = 2; /* no transport */
        /* Before: dropped (and kept), then unicast; after: (kept,)
         * unreachable, then unicast. */
        std::vector<JIXNetioLocator> before = {dropped};
        std::vector<JIXNetioLocator> after;
        if (row.keptMulticast) {
            before.push_back(kept);
            after.push_back(kept);
        }
        after.push_back(unreachable);
        if (row.hadUnicast) {
            before.push_back(unicast);
            after.push_back(unicast);
        }
        COMMENDWriterServiceRemoteReaderProperty bp = readerProperty(nullptr, 0);
        bp.locators = before.data();
        bp.locatorCount = static_cast<int32_t>(before.size());
        COMMENDWriterServiceRemoteReaderProperty ap = readerProperty(nullptr, 0);
        ap.locators = after.data();
        ap.locatorCount = static_cast<int32_t>(after.size());
        listeners.newPairs.clear();
        listeners.deletedPairs.clear();
        REDADatabase_cleanup(database, nullptr, worker);
        const int32_t baseline = referencesInUse();
        ASSERT_TRUE(assertReader(wr, readerGuid(reader), bp));
        COMMENDBeWriterServiceGroupRW group;
        ASSERT_TRUE(groupAt(kOid, dropped, &group));
        failReassert(wr, reader, ap);

        COMMENDBeWriterServiceRemoteReaderRW record;
        ASSERT_TRUE(readerAt(kOid, readerGuid(reader), &record));
        const int32_t keptCount = row.keptMulticast ? 1 : 0;
        EXPECT_EQ(keptCount, record.multicastDestinationCount);
        EXPECT_EQ(keptCount, record.unicastDestinationCount);
        EXPECT_FALSE(groupAt(kOid, dropped, &group));
        EXPECT_FALSE(groupAt(kOid, unreachable, &group));
        EXPECT_FALSE(groupAt(kOid, unicast, &group));
        EXPECT_EQ(row.keptMulticast, groupAt(kOid, kept, &group));
        if (row.keptMulticast) {
            EXPECT_EQ(-1, group.refcount);
        }
        EXPECT_EQ(1 + keptCount, groupCount(kOid));
        EXPECT_EQ(row.keptMulticast, senderHoldsDestinations());
        ASSERT_EQ(1u, listeners.deletedPairs.size());
        EXPECT_EQ(0, JIXNetioLocator_compare(&dropped, &listeners.deletedPairs[0]));

        expectFilterInvalidatedQuietly(reader);
        if (reassert) {
            ASSERT_NO_FATAL_FAILURE(expectReassertedAt(wr, reader, unicast));
            EXPECT_FALSE(groupAt(kOid, kept, &group));
        }
        expectRemovedWhole(reader, baseline);
    }
}

/* A failed assert releases the destinations it registered but did not
 * record: after the writer goes, the sender holds no destination. */
TEST_F(BeWriterServiceTest, FailedAssertReleasesItsDestinations)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    JIXNetioLocator list[2] = {udp(127, 0, 0, 1, 7420), udp(127, 0, 0, 1, 7421)};
    list[1].kind = 2; /* unreachable: the listener fails the assert */
    listeners.unreachableResult = 0;
    EXPECT_FALSE(assertReader(wr, readerGuid(1), readerProperty(list, 2)));
    listeners.unreachableResult = 1;
    EXPECT_FALSE(senderHoldsDestinations()) << "the 7420 destination went again";
    EXPECT_EQ(1, groupCount(kOid));
}

/* A known reader's re-assert that fails after its added locator joined a
 * group (the unreachable report of a locator whose encapsulation the
 * writer lacks fails) gives the locator back, whether the reader goes by
 * unicast or by multicast: the reader keeps only the destinations it
 * kept, the group made for the added one goes again with its end told,
 * and the reader's removal leaves the sender holding nothing. */
TEST_F(BeWriterServiceTest, KnownReaderGivesBackTheLocatorOfAFailedReassert)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    struct Row {
        const char *name;
        JIXNetioLocator before; /* the reader's one locator when known */
        JIXNetioLocator added;
        bool multicast; /* both are multicast: the added one replaces it */
    };
    const Row rows[] = {
        {"unicast", udp(127, 0, 0, 1, 7550), udp(127, 0, 0, 1, 7551), false},
        {"multicast", udp(239, 255, 0, 9, 7552), udp(239, 255, 0, 10, 7553), true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        JIXNetioLocator locators[2] = {row.before, row.added};
        locators[1].encapsulationCount = 1;
        locators[1].encapsulations[0] = 9; /* the writer has no such encapsulation */
        ASSERT_TRUE(assertReader(wr, readerGuid(1),
                                 row.multicast ? readerProperty(nullptr, 0, &row.before)
                                               : readerProperty(&row.before, 1)));
        listeners.newPairs.clear();
        listeners.deletedPairs.clear();
        listeners.unreachableResult = 0;
        {
            LogCapture log;
            EXPECT_FALSE(assertReader(wr, readerGuid(1),
                                      row.multicast ? readerProperty(nullptr, 0, &locators[1])
                                                    : readerProperty(locators, 2)));
            EXPECT_TRUE(log.contains("onDestinationUnreachable")) << log.text();
        }
        listeners.unreachableResult = 1;
        COMMENDBeWriterServiceRemoteReaderRW reader;
        ASSERT_TRUE(readerAt(kOid, readerGuid(1), &reader));
        EXPECT_EQ(0, reader.multicastDestinationCount);
        ASSERT_EQ(row.multicast ? 0 : 1, reader.unicastDestinationCount);
        COMMENDBeWriterServiceGroupRW group;
        if (!row.multicast) {
            JIXNetioLocator at;
            ASSERT_TRUE(JIXNetioSender_getLocatorFromWR(facade->head.sender, &at,
                                                        &reader.unicastDestinations[0], worker));
            EXPECT_EQ(0, JIXNetioLocator_compare(&row.before, &at));
            ASSERT_TRUE(groupAt(kOid, row.before, &group));
            EXPECT_EQ(1, group.refcount);
        }
        EXPECT_FALSE(groupAt(kOid, row.added, &group));
        EXPECT_EQ(row.multicast ? 1 : 2, groupCount(kOid));
        ASSERT_EQ(1u, listeners.newPairs.size());
        EXPECT_EQ(0, JIXNetioLocator_compare(&row.added, &listeners.newPairs[0]));
        ASSERT_FALSE(listeners.deletedPairs.empty());
        EXPECT_EQ(0, JIXNetioLocator_compare(&row.added, &listeners.deletedPairs.back()));
        EXPECT_TRUE(service->table.removeRemoteReader(&service->table, kOid, guidPtr(1), worker));
        REDADatabase_cleanup(database, nullptr, worker);
        EXPECT_EQ(1, groupCount(kOid));
        EXPECT_FALSE(senderHoldsDestinations());
    }
}

/* Tables and the reader node pool made for one record each, so that an
 * assert's records and nodes are allocated as it runs. The parameter is
 * the position, among the two locators a new reader has or a known one
 * adds, of the one another reader's group already has. */
class BeWriterServiceSmallTablesTest : public BeWriterServiceTest,
                                       public ::testing::WithParamInterface<int> {
protected:
    const COMMENDBeWriterServiceProperty *serviceProperty() override
    {
        property = COMMEND_BE_WRITER_SERVICE_PROPERTY_DEFAULT;
        property.writerTable.growth.initial = 1;
        property.remoteReaderTable.growth.initial = 1;
        property.groupTable.growth.initial = 1;
        return &property;
    }
    COMMENDBeWriterServiceProperty property;
};

/* Every allocation of a new reader's assert can fail (the reader has two
 * locators, another reader the group of one): an assert that fails leaves
 * no reader record and gives back every reference it took, one that
 * completes leaves the same once the reader is removed; either way the
 * shared group counts the other reader alone and the status listener
 * hears of as many pair ends as new pairs. */
TEST_P(BeWriterServiceSmallTablesTest, NewReaderAssertFailureSweep)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    const int sharedAt = GetParam();
    const JIXNetioLocator shared = udp(127, 0, 0, 1, 7480);
    JIXNetioLocator locators[2];
    locators[sharedAt] = shared;
    locators[1 - sharedAt] = udp(127, 0, 0, 1, 7481);
    ASSERT_TRUE(assertReader(wr, readerGuid(2), readerProperty(&shared, 1)));
    const int32_t baseline = referencesInUse();
    const int groups = groupCount(kOid);
    LogCapture quiet;
    for (jixtest::AllocationFailureSweep sweep("new reader assert"); sweep.next();) {
        listeners.newPairs.clear();
        listeners.deletedPairs.clear();
        sweep.arm();
        const int asserted = assertReader(wr, readerGuid(1), readerProperty(locators, 2));
        const bool complete = sweep.disarm();
        EXPECT_TRUE(!complete || asserted) << sweep.step();
        COMMENDBeWriterServiceRemoteReaderRW reader;
        EXPECT_EQ(asserted != 0, readerAt(kOid, readerGuid(1), &reader)) << sweep.step();
        if (asserted) {
            EXPECT_TRUE(
                service->table.removeRemoteReader(&service->table, kOid, guidPtr(1), worker))
                << sweep.step();
        }
        REDADatabase_cleanup(database, nullptr, worker);
        EXPECT_EQ(baseline, referencesInUse()) << sweep.step();
        EXPECT_EQ(groups, groupCount(kOid)) << sweep.step();
        EXPECT_EQ(listeners.newPairs.size(), listeners.deletedPairs.size()) << sweep.step();
        COMMENDBeWriterServiceGroupRW group;
        ASSERT_TRUE(groupAt(kOid, shared, &group)) << sweep.step();
        EXPECT_EQ(1, group.refcount) << sweep.step();
        EXPECT_EQ(1, group.cachedReaderCount) << sweep.step();
        EXPECT_EQ(1, group.readerList.size) << sweep.step();
        EXPECT_EQ(1, group.designatedEncapsulationCount) << sweep.step();
    }
}

/* Every allocation of a known reader's re-assert that adds two locators
 * (another reader has the group of one) can fail: a re-assert that fails
 * leaves the reader on the locator it kept and the shared group counting
 * the other reader alone, one that completes leaves the reader in the
 * group of each destination it holds; either way the reader's removal
 * succeeds and gives back every reference of the reader, and the status
 * listener hears of as many pair ends as new pairs. */
TEST_P(BeWriterServiceSmallTablesTest, KnownReaderReassertFailureSweep)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    const int sharedAt = GetParam();
    const JIXNetioLocator kept = udp(127, 0, 0, 1, 7490);
    const JIXNetioLocator shared = udp(127, 0, 0, 1, 7491);
    JIXNetioLocator locators[3];
    locators[0] = kept;
    locators[1 + sharedAt] = shared;
    locators[2 - sharedAt] = udp(127, 0, 0, 1, 7492);
    ASSERT_TRUE(assertReader(wr, readerGuid(2), readerProperty(&shared, 1)));
    const int32_t baseline = referencesInUse();
    const int groups = groupCount(kOid);
    LogCapture quiet;
    for (jixtest::AllocationFailureSweep sweep("known reader re-assert"); sweep.next();) {
        listeners.newPairs.clear();
        listeners.deletedPairs.clear();
        ASSERT_TRUE(assertReader(wr, readerGuid(1), readerProperty(&kept, 1))) << sweep.step();
        sweep.arm();
        const int asserted = assertReader(wr, readerGuid(1), readerProperty(locators, 3));
        const bool complete = sweep.disarm();
        EXPECT_TRUE(!complete || asserted) << sweep.step();
        COMMENDBeWriterServiceRemoteReaderRW reader;
        ASSERT_TRUE(readerAt(kOid, readerGuid(1), &reader)) << sweep.step();
        EXPECT_EQ(0, reader.multicastDestinationCount) << sweep.step();
        if (!asserted) {
            EXPECT_EQ(1, reader.unicastDestinationCount) << sweep.step();
        }
        bool holdsShared = false;
        for (int32_t i = 0; i < reader.unicastDestinationCount; ++i) {
            JIXNetioLocator at;
            ASSERT_TRUE(JIXNetioSender_getLocatorFromWR(facade->head.sender, &at,
                                                        &reader.unicastDestinations[i], worker))
                << sweep.step();
            const bool isShared = JIXNetioLocator_compare(&at, &shared) == 0;
            EXPECT_TRUE(asserted || JIXNetioLocator_compare(&at, &kept) == 0) << sweep.step();
            holdsShared = holdsShared || isShared;
            const int32_t users = isShared ? 2 : 1;
            COMMENDBeWriterServiceGroupRW group;
            ASSERT_TRUE(groupAt(kOid, at, &group)) << sweep.step() << " " << i;
            EXPECT_EQ(users, group.refcount) << sweep.step() << " " << i;
            EXPECT_EQ(users, group.cachedReaderCount) << sweep.step() << " " << i;
            EXPECT_EQ(users, group.readerList.size) << sweep.step() << " " << i;
        }
        COMMENDBeWriterServiceGroupRW group;
        ASSERT_TRUE(groupAt(kOid, shared, &group)) << sweep.step();
        EXPECT_EQ(holdsShared ? 2 : 1, group.refcount) << sweep.step();
        EXPECT_EQ(holdsShared ? 2 : 1, group.cachedReaderCount) << sweep.step();

        EXPECT_TRUE(service->table.removeRemoteReader(&service->table, kOid, guidPtr(1), worker))
            << sweep.step();
        REDADatabase_cleanup(database, nullptr, worker);
        EXPECT_EQ(baseline, referencesInUse()) << sweep.step();
        EXPECT_EQ(groups, groupCount(kOid)) << sweep.step();
        EXPECT_EQ(listeners.newPairs.size(), listeners.deletedPairs.size()) << sweep.step();
        ASSERT_TRUE(groupAt(kOid, shared, &group)) << sweep.step();
        EXPECT_EQ(1, group.refcount) << sweep.step();
        EXPECT_EQ(1, group.cachedReaderCount) << sweep.step();
        EXPECT_EQ(1, group.readerList.size) << sweep.step();
        EXPECT_EQ(1, group.designatedEncapsulationCount) << sweep.step();
    }
}

INSTANTIATE_TEST_SUITE_P(SharedLocator, BeWriterServiceSmallTablesTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == 0 ? "First" : "Second");
                         });

/* A new reader whose record gets no weak reference (the database ran out
 * of them just there: after its destination's, before its group's) leaves
 * no record: the assert fails with its destination released, and the
 * reader asserted again once references are there is new, joins its group
 * and leaves nothing when removed. */
TEST_F(BeWriterServiceLimitedReferencesTest, AReaderRecordWithoutReferenceLeavesNoRecord)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    const ReaderShape shapes[] = {{"unicast", udp(127, 0, 0, 1, 7460), false},
                                  {"multicast", udp(239, 255, 0, 4, 7503), true}};
    for (const ReaderShape &shape : shapes) {
        /* the destination's, the reader's and the group's */
        const int32_t taken = referencesOfAnAssert(wr, 1, shape);
        ASSERT_GE(taken, 3) << shape.name;
        {
            WeakReferencePadding padding(database, worker);
            padding.leave(taken - 2);
            LogCapture log;
            EXPECT_FALSE(assertReader(wr, readerGuid(1), propertyOf(shape))) << shape.name;
            EXPECT_TRUE(log.contains("create WR bew remote reader"))
                << shape.name << ": " << log.text();
            padding.release();
        }
        REDADatabase_cleanup(database, nullptr, worker);
        COMMENDBeWriterServiceRemoteReaderRW reader;
        EXPECT_FALSE(readerAt(kOid, readerGuid(1), &reader)) << shape.name;
        EXPECT_FALSE(senderHoldsDestinations()) << shape.name;
        EXPECT_EQ(1, groupCount(kOid)) << shape.name;

        int32_t existed = -1;
        ASSERT_TRUE(assertReader(wr, readerGuid(1), propertyOf(shape), nullptr, &existed))
            << shape.name;
        EXPECT_EQ(0, existed) << shape.name;
        COMMENDBeWriterServiceGroupRW group;
        ASSERT_TRUE(groupAt(kOid, shape.locator, &group)) << shape.name;
        EXPECT_EQ(shape.multicast ? -1 : 1, group.refcount) << shape.name;
        EXPECT_EQ(shape.multicast ? 0 : 1, group.cachedReaderCount) << shape.name;
        EXPECT_TRUE(service->table.removeRemoteReader(&service->table, kOid, guidPtr(1), worker))
            << shape.name;
        REDADatabase_cleanup(database, nullptr, worker);
        EXPECT_EQ(1, groupCount(kOid)) << shape.name;
        EXPECT_FALSE(senderHoldsDestinations()) << shape.name;
    }
}

/* A new group whose record gets no weak reference (the database ran out
 * of them just there, after the reader's) goes again: the assert fails
 * leaving no group that no reader counts, and the next reader of that
 * locator makes the group anew, designates its encapsulation, tells the
 * status listener of the new pair and, removed, of its end, once each. */
TEST_F(BeWriterServiceLimitedReferencesTest, AGroupRecordWithoutReferenceLeavesNoGroup)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    const ReaderShape shapes[] = {{"unicast", udp(127, 0, 0, 1, 7461), false},
                                  {"multicast", udp(239, 255, 0, 5, 7504), true}};
    uint32_t n = 10;
    for (const ReaderShape &shape : shapes) {
        const uint32_t failing = n++, next = n++;
        const int32_t taken = referencesOfAnAssert(wr, failing, shape);
        ASSERT_GE(taken, 3) << shape.name;
        listeners.newPairs.clear();
        listeners.deletedPairs.clear();
        {
            WeakReferencePadding padding(database, worker);
            padding.leave(taken - 1);
            LogCapture log;
            EXPECT_FALSE(assertReader(wr, readerGuid(failing), propertyOf(shape))) << shape.name;
            EXPECT_TRUE(log.contains("create WR bew group")) << shape.name << ": " << log.text();
            padding.release();
        }
        REDADatabase_cleanup(database, nullptr, worker);
        COMMENDBeWriterServiceGroupRW group;
        EXPECT_FALSE(groupAt(kOid, shape.locator, &group)) << shape.name;
        EXPECT_TRUE(listeners.newPairs.empty()) << shape.name;

        ASSERT_TRUE(assertReader(wr, readerGuid(next), propertyOf(shape))) << shape.name;
        ASSERT_TRUE(groupAt(kOid, shape.locator, &group)) << shape.name;
        EXPECT_EQ(shape.multicast ? -1 : 1, group.refcount) << shape.name;
        EXPECT_EQ(1, group.designatedEncapsulation) << shape.name;
        EXPECT_EQ(1, group.designatedEncapsulationCount) << shape.name;
        ASSERT_EQ(1u, listeners.newPairs.size()) << shape.name;
        EXPECT_EQ(0, JIXNetioLocator_compare(&shape.locator, &listeners.newPairs[0])) << shape.name;
        EXPECT_TRUE(service->table.removeRemoteReader(&service->table, kOid, guidPtr(next), worker))
            << shape.name;
        EXPECT_FALSE(groupAt(kOid, shape.locator, &group)) << shape.name;
        EXPECT_EQ(1u, listeners.deletedPairs.size()) << shape.name;
    }
}

/* A new reader whose groups cannot all be made (the database ran out of
 * references at its last group's) goes again with all it took: the assert
 * fails leaving no reader record, every reference and destination of the
 * reader given back, and a group it had joined counting only its other
 * readers again. Asserted again once references are there, the reader is
 * new, joins every group and leaves nothing when removed. */
TEST_F(BeWriterServiceLimitedReferencesTest, ANewReaderWhoseGroupFailsLeavesNoRecord)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    struct Row {
        const char *name;
        JIXNetioLocator locators[2];
        int32_t count;
        bool multicast;
        bool firstShared; /* another reader uses the first locator's group */
    };
    const Row rows[] = {
        {"unicast", {udp(127, 0, 0, 1, 7470)}, 1, false, false},
        {"multicast", {udp(239, 255, 0, 6, 7505)}, 1, true, false},
        {"second of two", {udp(127, 0, 0, 1, 7471), udp(127, 0, 0, 1, 7472)}, 2, false, false},
        {"second of two, the first shared",
         {udp(127, 0, 0, 1, 7473), udp(127, 0, 0, 1, 7474)},
         2,
         false,
         true},
    };
    constexpr uint32_t kReader = 20, kOther = 21;
    for (const Row &row : rows) {
        const COMMENDWriterServiceRemoteReaderProperty rp =
            row.multicast ? readerProperty(nullptr, 0, &row.locators[0])
                          : readerProperty(row.locators, row.count);
        if (row.firstShared) {
            ASSERT_TRUE(assertReader(wr, readerGuid(kOther), readerProperty(&row.locators[0], 1)))
                << row.name;
        }
        const int32_t baseline = referencesInUse();
        const int groups = groupCount(kOid);
        ASSERT_TRUE(assertReader(wr, readerGuid(kReader), rp)) << row.name;
        const int32_t taken = referencesInUse() - baseline;
        ASSERT_TRUE(
            service->table.removeRemoteReader(&service->table, kOid, guidPtr(kReader), worker))
            << row.name;
        REDADatabase_cleanup(database, nullptr, worker);
        ASSERT_EQ(baseline, referencesInUse()) << row.name;
        listeners.newPairs.clear();
        listeners.deletedPairs.clear();
        {
            WeakReferencePadding padding(database, worker);
            padding.leave(taken - 1);
            LogCapture log;
            EXPECT_FALSE(assertReader(wr, readerGuid(kReader), rp)) << row.name;
            EXPECT_TRUE(log.contains("create WR bew group")) << row.name << ": " << log.text();
            padding.release();
        }
        REDADatabase_cleanup(database, nullptr, worker);
        COMMENDBeWriterServiceRemoteReaderRW reader;
        EXPECT_FALSE(readerAt(kOid, readerGuid(kReader), &reader)) << row.name;
        EXPECT_EQ(baseline, referencesInUse()) << row.name;
        EXPECT_EQ(groups, groupCount(kOid)) << row.name;
        EXPECT_EQ(listeners.newPairs.size(), listeners.deletedPairs.size()) << row.name;
        COMMENDBeWriterServiceGroupRW group;
        if (row.firstShared) {
            ASSERT_TRUE(groupAt(kOid, row.locators[0], &group)) << row.name;
            EXPECT_EQ(1, group.refcount) << row.name;
            EXPECT_EQ(1, group.cachedReaderCount) << row.name;
            EXPECT_EQ(1, group.readerList.size) << row.name;
            EXPECT_EQ(1, group.designatedEncapsulationCount) << row.name;
        } else {
            EXPECT_FALSE(senderHoldsDestinations()) << row.name;
        }

        int32_t existed = -1;
        ASSERT_TRUE(assertReader(wr, readerGuid(kReader), rp, nullptr, &existed)) << row.name;
        EXPECT_EQ(0, existed) << row.name;
        for (int32_t i = 0; i < row.count; ++i) {
            const int32_t users = row.firstShared && i == 0 ? 2 : 1;
            ASSERT_TRUE(groupAt(kOid, row.locators[i], &group)) << row.name << " " << i;
            EXPECT_EQ(row.multicast ? -users : users, group.refcount) << row.name << " " << i;
            EXPECT_EQ(row.multicast ? 0 : users, group.cachedReaderCount) << row.name << " " << i;
            EXPECT_EQ(row.multicast ? 0 : users, group.readerList.size) << row.name << " " << i;
            EXPECT_EQ(users, group.designatedEncapsulationCount) << row.name << " " << i;
        }
        EXPECT_TRUE(
            service->table.removeRemoteReader(&service->table, kOid, guidPtr(kReader), worker))
            << row.name;
        REDADatabase_cleanup(database, nullptr, worker);
        EXPECT_EQ(baseline, referencesInUse()) << row.name;
        EXPECT_EQ(groups, groupCount(kOid)) << row.name;
        if (row.firstShared) {
            EXPECT_TRUE(
                service->table.removeRemoteReader(&service->table, kOid, guidPtr(kOther), worker))
                << row.name;
            REDADatabase_cleanup(database, nullptr, worker);
        }
        EXPECT_FALSE(senderHoldsDestinations()) << row.name;
    }
}

/* A known reader whose re-assert cannot give its added locators groups
 * (the database ran out of references at the last new group's) keeps
 * what it had: the re-assert fails, the reader is left on its one locator
 * with its group, a group the re-assert joined counts only its other
 * reader again and the added destinations are released. Every later
 * operation then handles the reader: its filter is invalidated, asserted
 * again it joins every group, and removed, whether asserted again first
 * or not, it leaves nothing behind. */
TEST_F(BeWriterServiceLimitedReferencesTest, AKnownReaderWhoseNewGroupFailsKeepsWhatItHad)
{
    COMMENDBeWriterServiceWriterProperty p = writerProperty();
    const REDAWeakReference wr = createWriter(kOid, &p);
    struct Row {
        const char *name;
        JIXNetioLocator after[3]; /* the re-assert's locators */
        int32_t afterCount;
        int32_t keptAt;   /* of after, the reader's one locator when known */
        int32_t sharedAt; /* of after, the one another reader's group has; -1 none */
    };
    const Row rows[] = {
        {"added after the kept one", {udp(127, 0, 0, 1, 7540), udp(127, 0, 0, 1, 7541)}, 2, 0, -1},
        {"added before the kept one", {udp(127, 0, 0, 1, 7543), udp(127, 0, 0, 1, 7542)}, 2, 1, -1},
        {"a shared group joined before",
         {udp(127, 0, 0, 1, 7544), udp(127, 0, 0, 1, 7545), udp(127, 0, 0, 1, 7546)},
         3,
         0,
         1},
    };
    constexpr uint32_t kReader = 30, kOther = 31;
    /* Each row twice: the reader asserted again after the failure, then
     * removed right after it. */
    for (size_t c = 0; c < 2 * (sizeof rows / sizeof rows[0]); ++c) {
        const Row &row = rows[c / 2];
        const bool reassert = c % 2 == 0;
        SCOPED_TRACE(std::string(row.name) + (reassert ? ", asserted again" : ", removed"));
        const JIXNetioLocator &before = row.after[row.keptAt];
        const COMMENDWriterServiceRemoteReaderProperty first = readerProperty(&before, 1);
        const COMMENDWriterServiceRemoteReaderProperty again =
            readerProperty(row.after, row.afterCount);
        listeners.newPairs.clear();
        listeners.deletedPairs.clear();
        if (row.sharedAt >= 0) {
            ASSERT_TRUE(
                assertReader(wr, readerGuid(kOther), readerProperty(&row.after[row.sharedAt], 1)));
        }
        const int32_t baseline = referencesInUse();
        /* The references the re-assert takes, from the reader known with
         * its first locator. */
        ASSERT_TRUE(assertReader(wr, readerGuid(kReader), first));
        REDADatabase_cleanup(database, nullptr, worker);
        const int32_t known = referencesInUse();
        ASSERT_TRUE(assertReader(wr, readerGuid(kReader), again));
        const int32_t taken = referencesInUse() - known;
        ASSERT_GE(taken, 2);
        ASSERT_TRUE(
            service->table.removeRemoteReader(&service->table, kOid, guidPtr(kReader), worker));
        REDADatabase_cleanup(database, nullptr, worker);
        ASSERT_EQ(baseline, referencesInUse());
        ASSERT_TRUE(assertReader(wr, readerGuid(kReader), first));
        REDADatabase_cleanup(database, nullptr, worker);
        ASSERT_EQ(known, referencesInUse());
        {
            WeakReferencePadding padding(database, worker);
            padding.leave(taken - 1);
            LogCapture log;
            EXPECT_FALSE(assertReader(wr, readerGuid(kReader), again));
            EXPECT_TRUE(log.contains("create WR bew group")) << log.text();
            padding.release();
        }
        REDADatabase_cleanup(database, nullptr, worker);

        COMMENDBeWriterServiceRemoteReaderRW reader;
        ASSERT_TRUE(readerAt(kOid, readerGuid(kReader), &reader));
        EXPECT_EQ(0, reader.multicastDestinationCount);
        ASSERT_EQ(1, reader.unicastDestinationCount);
        JIXNetioLocator at;
        ASSERT_TRUE(JIXNetioSender_getLocatorFromWR(facade->head.sender, &at,
                                                    &reader.unicastDestinations[0], worker));
        EXPECT_EQ(0, JIXNetioLocator_compare(&before, &at));
        COMMENDBeWriterServiceGroupRW group;
        for (int32_t i = 0; i < row.afterCount; ++i) {
            if (i != row.keptAt && i != row.sharedAt) {
                EXPECT_FALSE(groupAt(kOid, row.after[i], &group)) << i;
                continue;
            }
            ASSERT_TRUE(groupAt(kOid, row.after[i], &group)) << i;
            EXPECT_EQ(1, group.refcount) << i;
            EXPECT_EQ(1, group.cachedReaderCount) << i;
            EXPECT_EQ(1, group.readerList.size) << i;
            EXPECT_EQ(1, group.designatedEncapsulationCount) << i;
        }
        EXPECT_EQ(row.sharedAt >= 0 ? 3 : 2, groupCount(kOid));
        /* The added destinations went with the references they took. */
        EXPECT_EQ(known, referencesInUse());
        if (!reassert) {
            EXPECT_TRUE(service->table.invalidateRemoteReaderFilter(&service->table, kOid,
                                                                    guidPtr(kReader), worker));
        } else {
            int32_t existed = -1;
            ASSERT_TRUE(assertReader(wr, readerGuid(kReader), again, nullptr, &existed));
            EXPECT_EQ(1, existed);
            for (int32_t i = 0; i < row.afterCount; ++i) {
                const int32_t users = i == row.sharedAt ? 2 : 1;
                ASSERT_TRUE(groupAt(kOid, row.after[i], &group)) << i;
                EXPECT_EQ(users, group.refcount) << i;
                EXPECT_EQ(users, group.cachedReaderCount) << i;
                EXPECT_EQ(users, group.readerList.size) << i;
                EXPECT_EQ(users, group.designatedEncapsulationCount) << i;
            }
        }
        EXPECT_TRUE(
            service->table.removeRemoteReader(&service->table, kOid, guidPtr(kReader), worker));
        REDADatabase_cleanup(database, nullptr, worker);
        EXPECT_EQ(baseline, referencesInUse());
        EXPECT_EQ(row.sharedAt >= 0 ? 2 : 1, groupCount(kOid));
        if (row.sharedAt >= 0) {
            ASSERT_TRUE(groupAt(kOid, row.after[row.sharedAt], &group));
            EXPECT_EQ(1, group.refcount);
            EXPECT_EQ(1, group.cachedReaderCount);
            EXPECT_EQ(1, group.readerList.size);
            EXPECT_EQ(1, group.designatedEncapsulation);
            EXPECT_EQ(1, group.designatedEncapsulationCount);
            EXPECT_TRUE(
                service->table.removeRemoteReader(&service->table, kOid, guidPtr(kOther), worker));
            REDADatabase_cleanup(database, nullptr, worker);
        }
        EXPECT_FALSE(senderHoldsDestinations());
        EXPECT_EQ(listeners.newPairs.size(), listeners.deletedPairs.size());
    }
}

}  // namespace
