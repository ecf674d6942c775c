/* The reliable writer's destination iterator over the service's real
 * tables: the four walk modes, with a second writer's records in the same
 * bucket that no walk may reach, and the pending-list placement of readers
 * without unicast destinations. */
#include "reliability/SrWriterIterator.h"

#include "reliability/SrWriterTableFixture.h"
#include "support/UpperReferenceBlocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kOid = 0x2c2;
constexpr uint32_t kOtherOid = 0x2c3; /* a writer whose records follow ours */

bool sameRef(const REDAWeakReference &a, const REDAWeakReference &b)
{
    return a.manager == b.manager && a.index == b.index && a.epoch == b.epoch;
}

class SrWriterIteratorTest : public SrWriterTableFixture {
protected:
    void SetUp() override
    {
        SrWriterTableFixture::SetUp();
        if (service == nullptr) return;
        writer = makeWriter(kOid);
        other = makeWriter(kOtherOid);
    }

    /* Names a fixture locator for the expectations. */
    std::string nameOf(const REDAWeakReference &r) const
    {
        for (const auto &n : names) {
            if (sameRef(n.first.record, r)) return n.second;
        }
        return "?";
    }
    FixtureLocator locator(const REDAWeakReference &w, uint32_t oid, bool multicast,
                           const std::string &name)
    {
        FixtureLocator l = addLocator(w, oid, nextPort++, multicast);
        names.emplace_back(l, name);
        return l;
    }

    /* Walks mode to its end inside the writer's area and returns the names
     * of the records delivered; *pendingOut gets the size of the writer's
     * unicast pending list afterwards. */
    std::vector<std::string> walk(int32_t mode, const MIGRtpsGuid *guid,
                                  const REDAInlineList *first, const REDAInlineList *second,
                                  int *pendingOut = nullptr, bool *finishedAtStart = nullptr)
    {
        std::vector<std::string> out;
        REDACursor *locators = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
        REDACursor *readers = open(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
        EXPECT_NE(nullptr, locators);
        EXPECT_NE(nullptr, readers);
        onWriter(writer, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
            COMMENDSrWriterServiceLocatorIterator it;
            ASSERT_EQ(1, COMMENDSrWriterServiceLocatorIterator_initialize(
                             &it, mode, guid, locators, readers, &w, kOid, first, second));
            if (finishedAtStart != nullptr) *finishedAtStart = it.finished != 0;
            for (int guard = 0; guard < 64; ++guard) {
                int32_t done = -1;
                ASSERT_EQ(1, COMMENDSrWriterServiceLocatorIterator_next(&it, &done));
                if (done) break;
                REDAWeakReference r = REDA_WEAK_REFERENCE_INVALID;
                ASSERT_TRUE(REDACursor_lookupWeakReference(locators, nullptr, &r));
                out.push_back(nameOf(r));
            }
            int32_t again = 0;
            EXPECT_EQ(1, COMMENDSrWriterServiceLocatorIterator_next(&it, &again));
            EXPECT_EQ(1, again) << "done stays done";
            if (pendingOut != nullptr)
                *pendingOut = REDAInlineList_getSize(&w.unicastPendingAckList);
        });
        release(readers);
        release(locators);
        return out;
    }

    static MIGRtpsGuid guidOf(uint32_t objectId) { return MIGRtpsGuid{0x01, 0x02, 0x03, objectId}; }

    /* A reader of the writer with entity id objectId at these locators. */
    REDAWeakReference readerAt(uint32_t objectId, const std::vector<FixtureLocator> &locators)
    {
        ReaderSetup setup;
        setup.objectId = objectId;
        setup.locators = locators;
        return addReader(writer, kOid, setup);
    }

    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference other = REDA_WEAK_REFERENCE_INVALID;
    std::vector<std::pair<FixtureLocator, std::string>> names;
    uint32_t nextPort = 17400;
};

/* A mode-2 reader list over fixture readers (nullptr: an empty node). */
struct ReaderList {
    explicit ReaderList(const std::vector<const REDAWeakReference *> &readers)
            : nodes(readers.size())
    {
        REDAInlineList_init(&list);
        static int present = 1;
        for (size_t i = 0; i < readers.size(); ++i) {
            std::memset(&nodes[i], 0, sizeof nodes[i]);
            nodes[i].reader =
                readers[i] != nullptr ? *readers[i] : REDAWeakReference{nullptr, -1, 0};
            nodes[i].value = readers[i] != nullptr ? &present : nullptr;
            REDAInlineList_addNodeToBackEA(&list, &nodes[i].node);
        }
    }
    ReaderList(const ReaderList &) = delete;
    REDAInlineList list;
    std::vector<COMMENDSrWriterServiceReaderListNode> nodes;
};

TEST_F(SrWriterIteratorTest, OneReaderGetsItsUnicastRecordsThenTheWritersMulticastOnes)
{
    ASSERT_NE(nullptr, service);
    const FixtureLocator u1 = locator(writer, kOid, false, "u1");
    const FixtureLocator u2 = locator(writer, kOid, false, "u2");
    locator(writer, kOid, false, "u3"); /* another reader's */
    const FixtureLocator m1 = locator(writer, kOid, true, "m1");
    locator(writer, kOid, true, "m2");
    locator(other, kOtherOid, false, "other-u");
    locator(other, kOtherOid, true, "other-m");

    readerAt(0x107, {u1, u2});
    readerAt(0x207, {m1});

    struct Case {
        const char *name;
        uint32_t readerObjectId;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"reader with two unicast destinations", 0x107, {"u1", "u2", "m1", "m2"}},
        {"reader with a multicast destination", 0x207, {"m1", "m2"}},
        {"unknown reader", 0x307, {"m1", "m2"}},
    };
    for (const Case &c : cases) {
        const MIGRtpsGuid g = guidOf(c.readerObjectId);
        EXPECT_EQ(c.expected, walk(COMMEND_WRITER_ITERATOR_MODE_ONE_READER, &g, nullptr, nullptr))
            << c.name;
    }
}

TEST_F(SrWriterIteratorTest, AllAndMulticastModesStayInsideTheWriter)
{
    ASSERT_NE(nullptr, service);
    locator(writer, kOid, false, "u1");
    locator(writer, kOid, true, "m1");
    locator(writer, kOid, false, "u2");
    locator(other, kOtherOid, false, "other-u");
    locator(other, kOtherOid, true, "other-m");

    std::vector<std::string> all =
        walk(COMMEND_WRITER_ITERATOR_MODE_ALL, nullptr, nullptr, nullptr);
    ASSERT_EQ(3u, all.size());
    /* Unicast records first (their order is the destinations'), then multicast. */
    EXPECT_EQ("m1", all[2]);
    EXPECT_NE(all[0], all[1]);
    EXPECT_EQ((std::vector<std::string>{"m1"}),
              walk(COMMEND_WRITER_ITERATOR_MODE_MULTICAST, nullptr, nullptr, nullptr));
}

/* At most 100000 weak references and 1 at first: blocks of 2, 2, 4, ...
 * slots, so a few dozen destinations reach block 8, whose indices are
 * negative and sort below the all-zero reference. */
class SrWriterIteratorUpperBlockTest : public SrWriterIteratorTest {
protected:
    SrWriterIteratorUpperBlockTest() { databaseProperty = &JIX_TEST_UPPER_BLOCK_DATABASE; }
};

TEST_F(SrWriterIteratorUpperBlockTest, RecordsOfNegativeDestinationIndicesAreWalked)
{
    ASSERT_NE(nullptr, service);
    locator(writer, kOid, false, "u-low");
    for (int i = 0; i < 300 && locator(other, kOtherOid, false, "other").destination.index >= -1;
         ++i) {
    }
    const FixtureLocator u = locator(writer, kOid, false, "u-high");
    const FixtureLocator m = locator(writer, kOid, true, "m-high");
    ASSERT_LT(u.destination.index, -1);
    ASSERT_LT(m.destination.index, -1);
    EXPECT_EQ((std::vector<std::string>{"u-high", "u-low", "m-high"}),
              walk(COMMEND_WRITER_ITERATOR_MODE_ALL, nullptr, nullptr, nullptr));
    EXPECT_EQ((std::vector<std::string>{"m-high"}),
              walk(COMMEND_WRITER_ITERATOR_MODE_MULTICAST, nullptr, nullptr, nullptr));
}

TEST_F(SrWriterIteratorTest, WriterWithoutRecordsIsFinishedAtOnce)
{
    ASSERT_NE(nullptr, service);
    locator(other, kOtherOid, false, "other-u");
    locator(other, kOtherOid, true, "other-m");
    for (int32_t mode :
         {COMMEND_WRITER_ITERATOR_MODE_ALL, COMMEND_WRITER_ITERATOR_MODE_MULTICAST}) {
        bool finished = false;
        EXPECT_TRUE(walk(mode, nullptr, nullptr, nullptr, nullptr, &finished).empty()) << mode;
        EXPECT_TRUE(finished) << mode;
    }
    ReaderList none({});
    bool finished = false;
    EXPECT_TRUE(walk(COMMEND_WRITER_ITERATOR_MODE_LISTED_READERS, nullptr, &none.list, nullptr,
                     nullptr, &finished)
                    .empty());
    EXPECT_TRUE(finished);
}

TEST_F(SrWriterIteratorTest, ListedReadersAfterTheMulticastRecords)
{
    ASSERT_NE(nullptr, service);
    const FixtureLocator a1 = locator(writer, kOid, false, "a1");
    const FixtureLocator a2 = locator(writer, kOid, false, "a2");
    const FixtureLocator b1 = locator(writer, kOid, false, "b1");
    const FixtureLocator c1 = locator(writer, kOid, false, "c1"); /* the multicast reader's */
    const FixtureLocator m1 = locator(writer, kOid, true, "m1");
    locator(other, kOtherOid, true, "other-m");

    const REDAWeakReference ra = readerAt(0x107, {a1, a2});
    const REDAWeakReference rb = readerAt(0x207, {b1});
    const REDAWeakReference rc = readerAt(0x307, {c1, m1});
    ReaderSetup noDestination;
    noDestination.objectId = 0x407;
    noDestination.pending = false;
    const REDAWeakReference rd = addReader(writer, kOid, noDestination);

    /* Both lists, an empty node and a reader with multicast destinations
     * (covered by the multicast part) in between. */
    {
        ReaderList first({&ra, nullptr, &rc});
        ReaderList second({&rb});
        int pending = -1;
        EXPECT_EQ((std::vector<std::string>{"m1", "a1", "a2", "b1"}),
                  walk(COMMEND_WRITER_ITERATOR_MODE_LISTED_READERS, nullptr, &first.list,
                       &second.list, &pending));
        EXPECT_EQ(2, pending) << "a and b were listed by the fixture, nobody added";
    }
    /* A reader without unicast destinations is put on the pending list
     * and contributes nothing; as the first node too. */
    for (bool asFirstNode : {false, true}) {
        ReaderList first(asFirstNode ? std::vector<const REDAWeakReference *>{&rd}
                                     : std::vector<const REDAWeakReference *>{&rb, &rd});
        int pending = -1;
        const std::vector<std::string> expected =
            asFirstNode ? std::vector<std::string>{"m1"} : std::vector<std::string>{"m1", "b1"};
        EXPECT_EQ(expected, walk(COMMEND_WRITER_ITERATOR_MODE_LISTED_READERS, nullptr, &first.list,
                                 nullptr, &pending))
            << asFirstNode;
        EXPECT_EQ(3, pending) << asFirstNode;
    }
}

}  // namespace

namespace {

/* Readers of one participant share its unicast destination: a walk over
 * listed readers delivers each of their records once, also when a reader
 * is named in both lists. */
TEST_F(SrWriterIteratorTest, ListedReadersSharingADestinationGetItOnce)
{
    ASSERT_NE(nullptr, service);
    const FixtureLocator shared = locator(writer, kOid, false, "shared");
    const FixtureLocator own = locator(writer, kOid, false, "own");
    locator(writer, kOid, true, "m1");
    const REDAWeakReference ra = readerAt(0x107, {shared});
    const REDAWeakReference rb = readerAt(0x207, {own, shared});

    const struct {
        const char *name;
        std::vector<const REDAWeakReference *> first;
        std::vector<const REDAWeakReference *> second;
        std::vector<std::string> expected;
    } cases[] = {
        {"both in the first list", {&ra, &rb}, {}, {"m1", "shared", "own"}},
        {"one in each list", {&rb}, {&ra}, {"m1", "own", "shared"}},
        {"one reader in both lists", {&ra}, {&ra}, {"m1", "shared"}},
        {"both in both lists", {&ra, &rb}, {&rb, &ra}, {"m1", "shared", "own"}},
        {"both in the second list after an empty first", {}, {&ra, &rb}, {"m1", "shared", "own"}},
    };
    for (const auto &c : cases) {
        ReaderList first(c.first);
        ReaderList second(c.second);
        EXPECT_EQ(c.expected, walk(COMMEND_WRITER_ITERATOR_MODE_LISTED_READERS, nullptr,
                                   &first.list, c.second.empty() ? nullptr : &second.list))
            << c.name;
    }
    /* Without a first list the second one is walked alone, each shared
     * record still delivered once. */
    ReaderList second({&ra, &rb});
    EXPECT_EQ((std::vector<std::string>{"m1", "shared", "own"}),
              walk(COMMEND_WRITER_ITERATOR_MODE_LISTED_READERS, nullptr, nullptr, &second.list))
        << "only a second list";
}

}  // namespace
