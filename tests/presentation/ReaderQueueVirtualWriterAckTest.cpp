/* Application acknowledgment in the virtual writer list: read SNs and
 * acknowledging all of them, intervals and single SNs (explicit and
 * ordered), the refusals that change nothing, epochs re-linking every used
 * entry into the APP_ACK records, pending intervals while waiting and their
 * promotion on the last confirmation, each confirmation result in order,
 * entries of removed physical writers, the count of an interval, the
 * durable intervals of a persisting reader on SQLite, and an allocation
 * failure sweep of an acknowledging list. */
#include "presentation/ReaderQueueVirtualWriterList.h"

#include "presentation/PresentationLog.h"

#include "FakeSqliteConnection.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using AllMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;

// Goes to assertPhysicalWriter for every physical writer made here, also for the one without an
// APP_ACK record. The log line about a non reliable writer in ConfirmationResultsInOrder is
// therefore reached through the absent record, not through a different reliability value.
constexpr int32_t RELIABLE = 2;

// The GUIDs made here differ in objectId alone, which is why linked() and writersOf() can identify
// a writer by that one number. Virtual writers, physical writers and the reader share this space;
// the tests keep them apart by using 0x2xx, 0x1x and 0x100.
MIGRtpsGuid guid(uint32_t object) { return MIGRtpsGuid{0x01010101u, 2u, 3u, object}; }
REDASequenceNumber sn(int64_t v) { return REDASequenceNumber_fromInt64(v); }
int64_t value(const REDASequenceNumber &s) { return REDASequenceNumber_toInt64(&s); }

/* The intervals of list as {first, last} pairs. */
std::vector<std::pair<int64_t, int64_t>> intervals(REDASequenceNumberIntervalList *list)
{
    std::vector<std::pair<int64_t, int64_t>> out;
    // getNextInterval takes the list and not the current interval, so the position of the walk is
    // kept in the list. Do not start a second walk over the same list inside this loop. The pairs
    // are copied out, so a result stays comparable after the list has changed.
    for (REDASequenceNumberInterval *i = REDASequenceNumberIntervalList_getFirstInterval(list);
         i != nullptr; i = REDASequenceNumberIntervalList_getNextInterval(list)) {
        out.emplace_back(value(i->first), value(i->last));
    }
    return out;
}
using Intervals = std::vector<std::pair<int64_t, int64_t>>;

/* An APP_ACK record as a remote writer queue keeps one. */
struct Record {
    REDAInlineList entries;
    MIGRtpsAppAck ack;
    Record()
    {
        // The list has to be initialised before setFromList puts ack on top of it. Production code
        // links entries through &record.ack, and linked() reads them back through the same ack.
        REDAInlineList_init(&entries);
        MIGRtpsAppAck_setFromList(&ack, &entries);
    }
    /* The virtual GUIDs and epochs of the linked entries, in order. */
    std::vector<std::pair<uint32_t, uint32_t>> linked()
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(&ack); e != nullptr;
             e = MIGRtpsAppAck_getNextVirtualWriter(&ack)) {
            out.emplace_back(e->virtualGuid.objectId, e->ackCycle);
        }
        return out;
    }
};

/* An APP_ACK_CONF in memory: entries of (virtual writer, epoch). */
struct Conf {
    // The vector's elements themselves are linked into the record, so the vector must have its
    // final size before the first assertVirtualWriter. Growing it afterwards would move the
    // entries and leave the list with dangling nodes.
    std::vector<MIGRtpsAppAckPerVirtualWriter> items;
    REDAInlineList entries;
    MIGRtpsAppAck ack;
    explicit Conf(std::initializer_list<std::pair<uint32_t, uint32_t>> list) : items(list.size())
    {
        REDAInlineList_init(&entries);
        MIGRtpsAppAck_setFromList(&ack, &entries);
        size_t i = 0;
        // Entries are linked in the order they are written in the braces. That order matters to
        // the tests, because a confirmation is applied entry by entry and can stop part of the way
        // through.
        for (const auto &e : list) {
            const MIGRtpsGuid g = guid(e.first);
            MIGRtpsAppAckPerVirtualWriter_initialize(&items[i], &g, nullptr, nullptr, e.second);
            MIGRtpsAppAck_assertVirtualWriter(&ack, &items[i]);
            ++i;
        }
    }
};

/* An acknowledging list with one virtual reader (no database unless one is
 * given). */
struct Fixture {
    PRESReaderQueueVirtualWriterList *list = nullptr;
    PRESReaderQueueVirtualReader *reader = nullptr;
    // Passed by address for every physical writer of the fixture, so they all start with 1 as
    // their next number to commit.
    REDASequenceNumber nextCommittal = sn(1);

    // By default this is an explicitly acknowledging list with no room for response data and no
    // durable state. If the list or the reader cannot be made, the pointer stays null and the test
    // has to check it before going on.
    explicit Fixture(int32_t kind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT,
                     int32_t responseLength = 0, PRESOdbcDatabaseConnection *connection = nullptr)
    {
        PRESReaderQueueVirtualWriterListProperty p;
        PRESReaderQueueVirtualWriterListProperty_setDefault(&p);
        p.acknowledgmentKind = kind;
        p.maxAppAckResponseLength = responseLength;
        list = PRESReaderQueueVirtualWriterList_new(&p, nullptr, nullptr);
        if (list != nullptr) {
            // The reader's GUID is the same in every Fixture. Two fixtures made one after the
            // other on the same connection are therefore the same reader to the durable state, and
            // that is how the restore tests find in run 1 what run 0 stored.
            const MIGRtpsGuid readerGuid = guid(0x100);
            reader = PRESReaderQueueVirtualWriterList_newVirtualReader(list, &readerGuid, nullptr,
                                                                       connection);
        }
    }
    ~Fixture() { PRESReaderQueueVirtualWriterList_delete(list); }

    PRESReaderQueueVirtualWriter *writer(uint32_t object)
    {
        const MIGRtpsGuid g = guid(object);
        return PRESReaderQueueVirtualWriterList_assertVirtualWriter(list, reader, nullptr, &g, 1);
    }
    // The record stands for the APP_ACK that goes to this physical writer. Giving two virtual
    // writers the same object and record models one remote writer that carries both, so their
    // entries meet in one record. A null record leaves the physical writer with nothing to carry
    // an acknowledgment, and it is then not counted among those owing a confirmation.
    PRESReaderQueuePhysicalWriter *physical(PRESReaderQueueVirtualWriter *w, uint32_t object,
                                            Record *record)
    {
        const MIGRtpsGuid g = guid(object);
        const int32_t reliability = RELIABLE, service = 0;
        return PRESReaderQueueVirtualWriter_assertPhysicalWriter(
            w, nullptr, nullptr, record != nullptr ? &record->ack : nullptr, &g, nullptr, nullptr,
            &reliability, &service, &nextCommittal, PRES_READER_QUEUE_KIND_KEYLESS);
    }
    // Marks s as read without acknowledging it. The number waits in readIntervals until
    // acknowledgeAllReadSamples takes it or deleteReadSequenceNumber drops it.
    int read(PRESReaderQueueVirtualWriter *w, int64_t s)
    {
        const REDASequenceNumber v = sn(s);
        return PRESReaderQueueVirtualWriterList_assertReadSequenceNumber(list, w, &v);
    }
    // Passes no expiry time for the response; a test that needs one calls acknowledgeVirtualSample
    // itself. Under the ordered kind, s stands for 1 to s, so ackOne(w, 5) on a new writer gives
    // {1, 5}, where the explicit kind gives {5, 5}.
    int ackOne(PRESReaderQueueVirtualWriter *w, int64_t s, int *changed = nullptr,
               const REDABuffer *response = nullptr)
    {
        const REDASequenceNumber v = sn(s);
        return PRESReaderQueueVirtualWriter_acknowledgeVirtualSample(w, reader, changed, &v, response,
                                                                     nullptr, 1);
    }
    // The two acknowledge functions take their arguments in a different order: here changed comes
    // before the reader, in ackOne the reader comes before changed. The range also keeps its own
    // first number under the ordered kind, unlike a single acknowledgment.
    int ackRange(PRESReaderQueueVirtualWriter *w, int64_t first, int64_t last, int *changed = nullptr,
                 const REDABuffer *response = nullptr)
    {
        const REDASequenceNumber f = sn(first), l = sn(last);
        return PRESReaderQueueVirtualWriter_acknowledgeVirtualSamples(w, changed, reader, &f, &l,
                                                                      response, nullptr);
    }
    // The nodes are links that belong to virtual writers, and getVirtualWriter leads from the link
    // back to its writer. The result keeps the list's order, which the tests compare as well as
    // its content.
    std::vector<uint32_t> writersOf(REDAInlineList *l)
    {
        std::vector<uint32_t> out;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(l); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            out.push_back(PRESReaderQueueVirtualWriterLink_getVirtualWriter(n)->durable.virtualGuid.objectId);
        }
        return out;
    }
};

// Acknowledging and confirming link virtual writers into the caller's list. They have to be
// unlinked before that list is used for the next call, or the writers of the earlier call would
// still be in it. The head is fetched anew each turn because removal takes the current node out of
// the list.
void emptyList(REDAInlineList *l)
{
    REDAInlineListNode *n;
    while ((n = REDAInlineList_getFirst(l)) != nullptr) REDAInlineList_removeNodeEA(l, n);
}

// Follows read numbers from readIntervals to appAckIntervals. w2 reads 7 and 8 and forgets 8, w1
// reads 3 and 4; the single call then acknowledges {7, 7} and {3, 4}, raises each writer's epoch
// from 0 to 1 and returns both writers in the out list.
TEST(ReaderQueueVirtualWriterAck, AcknowledgingAllReadSamplesWalksTheReadWritersOldestFirst)
{
    AllMasks masks;
    Fixture f;
    ASSERT_NE(nullptr, f.list);
    PRESReaderQueueVirtualWriter *w1 = f.writer(0x201);
    PRESReaderQueueVirtualWriter *w2 = f.writer(0x202);
    ASSERT_TRUE(w1 != nullptr && w2 != nullptr);
    EXPECT_EQ(1, w1->intervalListsReady);
    Record record;
    // Both virtual writers get the physical writer 0x10 and the same record, so that one record
    // can later show two entries and the order in which they were linked.
    ASSERT_NE(nullptr, f.physical(w1, 0x10, &record));
    ASSERT_NE(nullptr, f.physical(w2, 0x10, &record));
    EXPECT_TRUE(record.linked().empty()) << "no interval yet: nothing to carry";

    REDAInlineList out;
    REDAInlineList_init(&out);
    /* Nothing read: success, nothing changes. */
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_acknowledgeAllReadSamples(f.list, &out, f.reader,
                                                                             nullptr, nullptr));
    EXPECT_EQ(0, REDAInlineList_getSize(&out));
    EXPECT_EQ(0u, w1->ackEpoch);

    /* w2 is read first, then w1 twice: the list keeps w2, w1. */
    ASSERT_EQ(1, f.read(w2, 7));
    ASSERT_EQ(1, f.read(w1, 3));
    ASSERT_EQ(1, f.read(w1, 4));
    // w1 was created first but read second, so the order comes from the first read and not from
    // creation. The second read of w1 extends its interval from {3, 3} to {3, 4} without listing
    // the writer again.
    EXPECT_EQ((std::vector<uint32_t>{0x202, 0x201}),
              f.writersOf(PRESReaderQueueVirtualWriterList_getPendingAppAckList(f.list)));
    EXPECT_EQ((Intervals{{3, 4}}), intervals(&w1->readIntervals));
    /* A read SN acknowledged on its own is forgotten; the last one makes
     * the writer leave the list. */
    ASSERT_EQ(1, f.read(w2, 8));
    const REDASequenceNumber eight = sn(8);
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_deleteReadSequenceNumber(w2, &eight));
    EXPECT_EQ((Intervals{{7, 7}}), intervals(&w2->readIntervals));

    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_acknowledgeAllReadSamples(f.list, &out, f.reader,
                                                                             nullptr, nullptr));
    EXPECT_EQ((std::vector<uint32_t>{0x202, 0x201}), f.writersOf(&out));
    EXPECT_EQ((Intervals{{3, 4}}), intervals(&w1->appAckIntervals));
    EXPECT_EQ((Intervals{{7, 7}}), intervals(&w2->appAckIntervals));
    // The count covers the samples of the last acknowledgment, not the number of intervals: {3, 4}
    // is one interval and two samples. Both samples went in one call, so the epoch below still
    // rises by just one.
    EXPECT_EQ(2u, w1->lastAckedSampleCount);
    EXPECT_EQ(1u, w2->lastAckedSampleCount);
    EXPECT_EQ(1u, w1->ackEpoch);
    EXPECT_TRUE(intervals(&w1->readIntervals).empty());
    EXPECT_EQ(0, REDAInlineList_getSize(PRESReaderQueueVirtualWriterList_getPendingAppAckList(f.list)));
    /* Each epoch linked its entry (w2's first, as acknowledged) and listed it. */
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{0x202, 1}, {0x201, 1}}), record.linked());
    EXPECT_EQ(1, REDAInlineList_getSize(&w1->appAckPhysicalWriters));
    emptyList(&out);

    /* Reading only to forget leaves w2 Idle again. */
    ASSERT_EQ(1, f.read(w2, 9));
    const REDASequenceNumber nine = sn(9);
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_deleteReadSequenceNumber(w2, &nine));
    EXPECT_EQ(0, REDAInlineList_getSize(PRESReaderQueueVirtualWriterList_getPendingAppAckList(f.list)));
}

// Checks three things that must agree: the intervals after a series of acknowledgments, the
// changed flag of each one, and the epoch. The epoch rises exactly when the flag is 1, so a
// repeated acknowledgment does not cause another APP_ACK.
TEST(ReaderQueueVirtualWriterAck, SingleSamplesAndIntervalsExplicitAndOrdered)
{
    AllMasks masks;
    struct Case {
        int32_t kind;
        std::vector<int64_t> acknowledged;
        Intervals expected;
        std::vector<int> changed; /* per acknowledgment */
        uint32_t epoch;
    };
    // Explicit: 5 and 3 give {3, 3} and {5, 5}, the second 5 adds nothing, and 4 closes the hole
    // to {3, 5}, so three changes and epoch 3. Automatic: 2 covers 2 alone and not 1. Ordered: 5
    // gives {1, 5}, 3 is already inside it, and 7 extends it to {1, 7}, so two changes and epoch
    // 2.
    const Case cases[] = {
        {PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT, {5, 3, 5, 4}, {{3, 5}}, {1, 1, 0, 1}, 3},
        {PRES_ACKNOWLEDGMENT_KIND_APPLICATION_AUTO, {2}, {{2, 2}}, {1}, 1},
        {PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED, {5, 3, 7}, {{1, 7}}, {1, 0, 1}, 2},
    };
    for (const Case &c : cases) {
        Fixture f(c.kind);
        PRESReaderQueueVirtualWriter *w = f.writer(0x201);
        ASSERT_NE(nullptr, w) << c.kind;
        for (size_t i = 0; i < c.acknowledged.size(); ++i) {
            // Starts at -1, a value the function is not expected to give, so a call that leaves
            // the flag unwritten fails the comparison with 0 or 1.
            int changed = -1;
            ASSERT_EQ(1, f.ackOne(w, c.acknowledged[i], &changed)) << c.kind;
            EXPECT_EQ(c.changed[i], changed) << c.kind << " #" << i;
        }
        EXPECT_EQ(c.expected, intervals(&w->appAckIntervals)) << c.kind;
        EXPECT_EQ(c.epoch, w->ackEpoch) << c.kind << ": one epoch per change";
        /* An unknown SN acknowledges nothing and succeeds. */
        int changed = -1;
        ASSERT_EQ(1, PRESReaderQueueVirtualWriter_acknowledgeVirtualSample(
                         w, f.reader, &changed, &PRES_SEQUENCE_NUMBER_UNKNOWN, nullptr, nullptr, 1));
        EXPECT_EQ(0, changed);
        EXPECT_EQ(c.epoch, w->ackEpoch);
    }
    /* Intervals: a new one changes, one already covered does not. */
    Fixture f;
    PRESReaderQueueVirtualWriter *w = f.writer(0x201);
    int changed = -1;
    ASSERT_EQ(1, f.ackRange(w, 10, 20, &changed));
    EXPECT_EQ(1, changed);
    ASSERT_EQ(1, f.ackRange(w, 12, 15, &changed));
    EXPECT_EQ(0, changed);
    // 1 does not touch 10, so it stays an interval of its own and is placed in front. Of the three
    // calls two changed something, hence epoch 2 below.
    ASSERT_EQ(1, f.ackRange(w, 1, 1, &changed));
    EXPECT_EQ((Intervals{{1, 1}, {10, 20}}), intervals(&w->appAckIntervals));
    EXPECT_EQ(2u, w->ackEpoch);
}

// The list accepts four octets of response data. A reversed interval and a response of five octets
// must be refused without leaving a trace in the acknowledged or the pending intervals, whichever
// of the two an accepted call would have written to.
TEST(ReaderQueueVirtualWriterAck, RefusedAcknowledgmentsChangeNothingEvenWhileWaiting)
{
    AllMasks masks;
    Fixture f(PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT, 4);
    PRESReaderQueueVirtualWriter *w = f.writer(0x201);
    Record record;
    ASSERT_NE(nullptr, f.physical(w, 0x10, &record));
    // The same refusals run twice. In turn 0 the writer is idle; the end of that turn acknowledges
    // 1 and hands the record out, so turn 1 meets a waiting writer that already has {1, 1}.
    for (int waitingNow = 0; waitingNow < 2; ++waitingNow) {
        LogCapture log;
        int changed = -1;
        EXPECT_EQ(0, f.ackRange(w, 9, 8, &changed)) << waitingNow;
        EXPECT_EQ(0, changed);
        EXPECT_TRUE(log.contains("!startSn > endSn")) << log.text();
        char octets[5] = {1, 2, 3, 4, 5};
        const REDABuffer tooLong = {5, octets};
        // 30, 31 and 32 are not acknowledged anywhere else in the test, so a refused call that had
        // stored them first would show up as an extra interval in the checks below.
        EXPECT_EQ(0, f.ackRange(w, 30, 31, &changed, &tooLong)) << waitingNow;
        EXPECT_EQ(0, f.ackOne(w, 32, &changed, &tooLong)) << waitingNow;
        EXPECT_TRUE(log.contains("response data longer than max_app_ack_response_length"))
            << log.text();
        EXPECT_TRUE(intervals(&w->pendingAppAckIntervals).empty()) << waitingNow;
        EXPECT_EQ(waitingNow ? (Intervals{{1, 1}}) : Intervals{}, intervals(&w->appAckIntervals));
        /* Make it wait: one acknowledgment, then the record is handed out. */
        const REDABuffer fits = {4, octets};
        ASSERT_EQ(1, f.ackOne(w, 1, nullptr, &fits));
        ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_setWaitingForAppAckConf(f.list, &record.ack));
        ASSERT_EQ(1, w->waitingForAppAckConf);
    }
    // The first interval is {1, 1}, acknowledged with the four octets in turn 0. Its length shows
    // that an accepted response is kept beside the numbers it belongs to.
    REDASequenceNumberInterval *first = REDASequenceNumberIntervalList_getFirstInterval(&w->appAckIntervals);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(4, first->userData.length) << "the response travels with the interval";
}

// Takes one virtual writer with two physical writers through two epochs. Epoch 1 carries {1, 1}
// and is owed by both. What is acknowledged meanwhile (2, 5 and 6) collects as pending, and the
// last confirmation moves it over as epoch 2, which both owe again. The steps depend on each
// other: the expected epochs count the changes made so far.
TEST(ReaderQueueVirtualWriterAck, WaitingSendsToPendingAndTheLastConfirmationPromotes)
{
    AllMasks masks;
    Fixture f;
    PRESReaderQueueVirtualWriter *w = f.writer(0x201);
    Record a, b;
    PRESReaderQueuePhysicalWriter *pa = f.physical(w, 0x10, &a);
    PRESReaderQueuePhysicalWriter *pb = f.physical(w, 0x11, &b);
    ASSERT_TRUE(pa != nullptr && pb != nullptr);
    ASSERT_EQ(1, f.ackOne(w, 1));
    EXPECT_EQ(1u, w->ackEpoch);
    EXPECT_EQ(2, REDAInlineList_getSize(&w->appAckPhysicalWriters));
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{0x201, 1}}), a.linked());
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{0x201, 1}}), b.linked());

    /* Handed out: waiting. A record naming an unknown writer only warns. */
    Record stray;
    MIGRtpsAppAckPerVirtualWriter strayEntry;
    const MIGRtpsGuid unknown = guid(0x999);
    MIGRtpsAppAckPerVirtualWriter_initialize(&strayEntry, &unknown, nullptr, nullptr, 0);
    MIGRtpsAppAck_assertVirtualWriter(&stray.ack, &strayEntry);
    {
        LogCapture log;
        // An unknown virtual writer is tolerated when a record is handed out: the call still
        // succeeds. In a confirmation the same situation makes the call fail, as
        // ConfirmationResultsInOrder shows.
        EXPECT_EQ(1, PRESReaderQueueVirtualWriterList_setWaitingForAppAckConf(f.list, &stray.ack));
        EXPECT_TRUE(log.contains("unknown virtual writer")) << log.text();
    }
    // Handing out a's record alone makes the whole virtual writer wait. The wait then lasts until
    // b has confirmed too, although b's record was not passed here.
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_setWaitingForAppAckConf(f.list, &a.ack));
    EXPECT_EQ(1, w->waitingForAppAckConf);

    /* While waiting: to the pending intervals, no new epoch, no change. */
    int changed = -1;
    ASSERT_EQ(1, f.ackOne(w, 2, &changed));
    ASSERT_EQ(1, f.ackRange(w, 5, 6, &changed));
    EXPECT_EQ(0, changed);
    // Epoch and appAckIntervals both stay as they were when the record was handed out. A
    // confirmation of epoch 1 thus still means {1, 1}, and cannot be taken for 2, 5 or 6, which
    // the physical writers have not been told about.
    EXPECT_EQ(1u, w->ackEpoch);
    EXPECT_EQ((Intervals{{1, 1}}), intervals(&w->appAckIntervals));
    EXPECT_EQ((Intervals{{2, 2}, {5, 6}}), intervals(&w->pendingAppAckIntervals));

    REDAInlineList out;
    REDAInlineList_init(&out);
    const JIXNtpTime now = {10, 0};
    const MIGRtpsGuid ga = guid(0x10), gb = guid(0x11);
    /* a confirms epoch 1: a's entry leaves its record; b still owes it. */
    Conf confA1({{0x201, 1}});
    // One of two confirmations: the number of owing physical writers drops from 2 to 1, and
    // nothing is promoted, so the out list stays empty.
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_confirmAcknowledgement(f.list, &out, f.reader, &ga,
                                                                         &confA1.ack, &now));
    EXPECT_TRUE(a.linked().empty());
    EXPECT_EQ(1, REDAInlineList_getSize(&w->appAckPhysicalWriters));
    EXPECT_EQ(1, w->waitingForAppAckConf);
    EXPECT_EQ(0, REDAInlineList_getSize(&out));
    /* b confirms an older epoch: its entry stays linked. */
    Conf confB0({{0x201, 0}});
    // A confirmation that is out of date is no error. The call returns 1, but b remains in debt
    // for epoch 1 and the wait goes on.
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_confirmAcknowledgement(f.list, &out, f.reader, &gb,
                                                                         &confB0.ack, &now));
    EXPECT_EQ(1u, b.linked().size());
    EXPECT_EQ(1, w->waitingForAppAckConf);
    /* b confirms epoch 1: the wait ends and the pending SNs are promoted
     * with a new epoch that links both entries again. */
    Conf confB1({{0x201, 1}});
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_confirmAcknowledgement(f.list, &out, f.reader, &gb,
                                                                         &confB1.ack, &now));
    EXPECT_EQ(0, w->waitingForAppAckConf);
    // {2, 2} joins {1, 1} to make {1, 2}, while {5, 6} stays apart. The sample count below is 3
    // because it counts the promoted numbers 2, 5 and 6 and not the earlier 1.
    EXPECT_EQ((Intervals{{1, 2}, {5, 6}}), intervals(&w->appAckIntervals));
    EXPECT_TRUE(intervals(&w->pendingAppAckIntervals).empty());
    EXPECT_EQ(3u, w->lastAckedSampleCount);
    EXPECT_EQ(2u, w->ackEpoch);
    // The out list names the writers with something new to send. It is filled here because the
    // promotion made epoch 2, and it was empty after a's confirmation, which promoted nothing.
    EXPECT_EQ((std::vector<uint32_t>{0x201}), f.writersOf(&out));
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{0x201, 2}}), a.linked());
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{0x201, 2}}), b.linked());
    emptyList(&out);

    /* Confirmed with nothing pending: Idle, nothing promoted. */
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_setWaitingForAppAckConf(f.list, &a.ack));
    // The confirmations must now name epoch 2. Epoch 1 has become the older one and would leave
    // the entries linked, as b's epoch 0 did above.
    Conf a2({{0x201, 2}});
    Conf b2({{0x201, 2}});
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_confirmAcknowledgement(f.list, &out, f.reader, &ga,
                                                                         &a2.ack, &now));
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_confirmAcknowledgement(f.list, &out, f.reader, &gb,
                                                                         &b2.ack, &now));
    EXPECT_EQ(0, w->waitingForAppAckConf);
    EXPECT_EQ(2u, w->ackEpoch);
    EXPECT_EQ(0, REDAInlineList_getSize(&out));
    EXPECT_EQ(0, REDAInlineList_getSize(&w->appAckPhysicalWriters));

    /* A removed physical writer leaves its record and the unconfirmed list,
     * so it cannot hold the virtual writer waiting. */
    ASSERT_EQ(1, f.ackOne(w, 9));
    EXPECT_EQ(2, REDAInlineList_getSize(&w->appAckPhysicalWriters));
    ASSERT_EQ(1, PRESReaderQueueVirtualWriter_removePhysicalWriter(w, &gb));
    EXPECT_TRUE(b.linked().empty());
    EXPECT_EQ(1, REDAInlineList_getSize(&w->appAckPhysicalWriters));
    /* A deleted virtual writer leaves every record. */
    PRESReaderQueueVirtualWriterList_deleteVirtualWriter(f.list, f.reader, w);
    EXPECT_TRUE(a.linked().empty());
}

/* A physical writer that leaves while it still owes the confirmation of
 * the current epoch is no longer waited for: when it was the last one owed,
 * the wait ends as at a last confirmation, the acknowledgments kept pending
 * meanwhile are promoted and the writers still there get them in a new
 * epoch. Otherwise they would wait for another acknowledgment to be sent. */
TEST(ReaderQueueVirtualWriterAck, AWriterLeavingWhileOwingTheConfirmationEndsTheWaitWhenLast)
{
    AllMasks masks;
    // The last five fields describe the state right after 0x11 has left: the wait flag, the two
    // interval lists, the epoch, and what the record of the staying writer 0x10 carries.
    struct Case {
        const char *name;
        bool otherConfirmsFirst; /* 0x10 confirms epoch 1 before 0x11 leaves */
        int waitingAfter;
        Intervals appAck, pending;
        uint32_t epoch;
        std::vector<std::pair<uint32_t, uint32_t>> linkedAtStaying;
    };
    // In both rows 1 is acknowledged in epoch 1 and 2 is pending when 0x11 leaves. If 0x10 has
    // confirmed already, nobody owes epoch 1 any more: 2 joins 1 to {1, 2} and 0x10 gets epoch 2.
    // If it has not, everything stays as it was and its entry keeps epoch 1.
    const Case cases[] = {
        {"the leaving writer owed the last confirmation", true, 0, {{1, 2}}, {}, 2, {{0x201, 2}}},
        {"the staying writer still owes it", false, 1, {{1, 1}}, {{2, 2}}, 1, {{0x201, 1}}},
    };
    for (const Case &c : cases) {
        Fixture f;
        PRESReaderQueueVirtualWriter *w = f.writer(0x201);
        Record staying, leaving;
        ASSERT_NE(nullptr, f.physical(w, 0x10, &staying)) << c.name;
        ASSERT_NE(nullptr, f.physical(w, 0x11, &leaving)) << c.name;
        ASSERT_EQ(1, f.ackOne(w, 1)) << c.name;
        ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_setWaitingForAppAckConf(f.list, &staying.ack));
        ASSERT_EQ(1, f.ackOne(w, 2)) << c.name;
        ASSERT_EQ((Intervals{{2, 2}}), intervals(&w->pendingAppAckIntervals)) << c.name;
        REDAInlineList out;
        REDAInlineList_init(&out);
        const JIXNtpTime now = {10, 0};
        const MIGRtpsGuid gs = guid(0x10), gl = guid(0x11);
        if (c.otherConfirmsFirst) {
            Conf conf({{0x201, 1}});
            ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_confirmAcknowledgement(
                             f.list, &out, f.reader, &gs, &conf.ack, &now))
                << c.name;
            ASSERT_TRUE(staying.linked().empty()) << c.name;
        }
        // This call has no out list, unlike the confirmation. A promotion it causes has to be seen
        // in the intervals, the epoch and the record of the staying writer.
        ASSERT_EQ(1, PRESReaderQueueVirtualWriter_removePhysicalWriter(w, &gl)) << c.name;
        EXPECT_TRUE(leaving.linked().empty()) << c.name;
        EXPECT_EQ(c.waitingAfter, w->waitingForAppAckConf) << c.name;
        EXPECT_EQ(c.appAck, intervals(&w->appAckIntervals)) << c.name;
        EXPECT_EQ(c.pending, intervals(&w->pendingAppAckIntervals)) << c.name;
        EXPECT_EQ(c.epoch, w->ackEpoch) << c.name;
        EXPECT_EQ(c.linkedAtStaying, staying.linked()) << c.name;
        // One physical writer owes in both rows, for different reasons: in the first 0x10 owes the
        // new epoch 2, in the second it still owes epoch 1.
        EXPECT_EQ(1, REDAInlineList_getSize(&w->appAckPhysicalWriters)) << c.name;
        if (!c.otherConfirmsFirst) {
            /* the staying writer's confirmation ends the wait as before */
            Conf conf({{0x201, 1}});
            ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_confirmAcknowledgement(
                             f.list, &out, f.reader, &gs, &conf.ack, &now))
                << c.name;
            EXPECT_EQ((Intervals{{1, 2}}), intervals(&w->appAckIntervals)) << c.name;
            EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{0x201, 2}}), staying.linked())
                << c.name;
        }
        emptyList(&out);
    }
}

// 1 and 3 do not touch, so each keeps an interval and a response of its own. The only physical
// writer confirms at 10 s, which is also the last confirmation. The response kept until 5 s is
// then dropped and the one kept until 20 s stays; both numbers remain acknowledged.
TEST(ReaderQueueVirtualWriterAck, TheLastConfirmationDropsExpiredResponses)
{
    AllMasks masks;
    /* Response data kept until 5 s and until 20 s; confirmed at 10 s. */
    Fixture f(PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT, 4);
    PRESReaderQueueVirtualWriter *w = f.writer(0x201);
    Record record;
    ASSERT_NE(nullptr, f.physical(w, 0x10, &record));
    char octets[4] = {'r', 'e', 's', 'p'};
    const REDABuffer response = {4, octets};
    const JIXNtpTime soon = {5, 0}, later = {20, 0}, now = {10, 0};
    const REDASequenceNumber one = sn(1), three = sn(3);
    ASSERT_EQ(1, PRESReaderQueueVirtualWriter_acknowledgeVirtualSample(w, f.reader, nullptr, &one,
                                                                       &response, &soon, 1));
    ASSERT_EQ(1, PRESReaderQueueVirtualWriter_acknowledgeVirtualSample(w, f.reader, nullptr, &three,
                                                                       &response, &later, 1));
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_setWaitingForAppAckConf(f.list, &record.ack));
    // Two acknowledgments before the record was handed out made two epochs, so the confirmation
    // has to name 2 for the wait to end.
    Conf conf({{0x201, 2}});
    REDAInlineList out;
    REDAInlineList_init(&out);
    const MIGRtpsGuid from = guid(0x10);
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_confirmAcknowledgement(f.list, &out, f.reader, &from,
                                                                         &conf.ack, &now));
    EXPECT_EQ(0, w->waitingForAppAckConf);
    std::vector<int> valid;
    for (REDASequenceNumberInterval *i = REDASequenceNumberIntervalList_getFirstInterval(&w->appAckIntervals);
         i != nullptr; i = REDASequenceNumberIntervalList_getNextInterval(&w->appAckIntervals)) {
        valid.push_back(i->userDataValid);
    }
    EXPECT_EQ((std::vector<int>{0, 1}), valid) << "the response of 1 expired at 5 s";
}

// Separates confirmations that fail (0) from those that are logged and still succeed (1), and
// checks how far the entries before the stop were applied. An entry handled before the stop keeps
// its effect; one behind it is not looked at.
TEST(ReaderQueueVirtualWriterAck, ConfirmationResultsInOrder)
{
    AllMasks masks;
    struct Case {
        const char *name;
        std::vector<std::pair<uint32_t, uint32_t>> entries; /* writer, epoch */
        uint32_t from;                                      /* physical writer */
        int result;
        const char *line;
        bool firstConfirmed; /* 0x201's entry through 0x10 went */
    };
    // Both virtual writers are at epoch 1, so 5 and 9 are epochs that were not yet sent. In the
    // fifth row 0x201 is confirmed before the unknown 0x999 ends the call with 0. In the last row
    // 0x202 with epoch 9 ends it first, with 1, and the valid entry of 0x201 behind it has no
    // effect.
    const Case cases[] = {
        {"unknown virtual writer", {{0x999, 1}}, 0x10, 0, "!get unknown virtual writer", false},
        {"unknown physical writer", {{0x201, 1}}, 0x77, 0, "!get unknown physical remote writer", false},
        {"writer without an entry", {{0x202, 1}}, 0x12, 1,
         "!unexpected acknowledgment from non reliable writer", false},
        {"newer epoch", {{0x201, 5}}, 0x10, 1, "!incorrect epoch received", false},
        {"first applied, then an unknown writer stops", {{0x201, 1}, {0x999, 1}}, 0x10, 0,
         "!get unknown virtual writer", true},
        {"a newer epoch stops before the next entry", {{0x202, 9}, {0x201, 1}}, 0x10, 1,
         "!incorrect epoch received", false},
    };
    for (const Case &c : cases) {
        Fixture f;
        PRESReaderQueueVirtualWriter *w1 = f.writer(0x201);
        PRESReaderQueueVirtualWriter *w2 = f.writer(0x202);
        Record record;
        ASSERT_NE(nullptr, f.physical(w1, 0x10, &record));
        ASSERT_NE(nullptr, f.physical(w2, 0x10, &record));
        // 0x12 is known to w2 but owes nothing, which is what the third row needs: a confirmation
        // from a physical writer that had no acknowledgment to confirm.
        ASSERT_NE(nullptr, f.physical(w2, 0x12, nullptr)) << "no record: its entry is unused";
        ASSERT_EQ(1, f.ackOne(w1, 1));
        ASSERT_EQ(1, f.ackOne(w2, 1));
        // Built empty and resized before anything is linked, so the entries keep their addresses
        // once they are in the record.
        Conf conf({});
        conf.items.resize(c.entries.size());
        for (size_t i = 0; i < c.entries.size(); ++i) {
            const MIGRtpsGuid g = guid(c.entries[i].first);
            MIGRtpsAppAckPerVirtualWriter_initialize(&conf.items[i], &g, nullptr, nullptr,
                                                     c.entries[i].second);
            MIGRtpsAppAck_assertVirtualWriter(&conf.ack, &conf.items[i]);
        }
        REDAInlineList out;
        REDAInlineList_init(&out);
        const MIGRtpsGuid from = guid(c.from);
        const JIXNtpTime now = {1, 0};
        LogCapture log;
        EXPECT_EQ(c.result, PRESReaderQueueVirtualWriterList_confirmAcknowledgement(
                                f.list, &out, f.reader, &from, &conf.ack, &now))
            << c.name;
        EXPECT_TRUE(log.contains(c.line)) << c.name << ": " << log.text();
        EXPECT_EQ(c.firstConfirmed ? 0 : 1, REDAInlineList_getSize(&w1->appAckPhysicalWriters)) << c.name;
        // w2 has two physical writers, but the one without a record does not count, so one is
        // owing from the start. No row confirms 0x202 at its current epoch, so it stays at one.
        EXPECT_EQ(1, REDAInlineList_getSize(&w2->appAckPhysicalWriters)) << c.name;
    }
}

TEST(ReaderQueueVirtualWriterAck, AnIntervalCountsItsTrueNumberCapped)
{
    struct Case {
        int64_t first, last;
        uint32_t count;
    };
    // The count is last - first + 1, limited to what 32 bits hold. Without the cap, 1 to 2^32
    // would wrap to 0 and look like no samples. The last row starts at 2 on purpose of telling the
    // two apart: its count of 2^63 - 2 cut to 32 bits would be 0xFFFFFFFE, not the cap. A reversed
    // interval such as 5 to 4 counts as empty.
    const Case cases[] = {
        {1, 1, 1},
        {5, 4, 0},
        {6, 9, 4},
        {0xFFFFFFFFLL, 0x100000001LL, 3},              /* across the high words */
        {1, 0x100000000LL, 0xFFFFFFFFu},               /* 2^32 numbers: capped */
        {0x100000000LL, 0x1FFFFFFFELL, 0xFFFFFFFFu},   /* 2^32 - 1 exactly */
        {2, 0x7FFFFFFFFFFFFFFFLL, 0xFFFFFFFFu},
    };
    for (const Case &c : cases) {
        const REDASequenceNumber f = sn(c.first), l = sn(c.last);
        EXPECT_EQ(c.count, PRESReaderQueueSequenceNumber_countInterval(&f, &l))
            << c.first << ".." << c.last;
    }
}

TEST(ReaderQueueVirtualWriterAck, APersistingReaderStoresWhatWasAcknowledged)
{
    AllMasks masks;
    FakeSqliteConnection db;
    ASSERT_NO_FATAL_FAILURE(db.open("virtualWriterAck"));
    PRESOdbcDatabaseConnection *connection = db.connection;
    /* Run 0 acknowledges (some of it while waiting); run 1 restores. */
    for (int run = 0; run < 2; ++run) {
        // Lives for one run. The list of run 0 is gone before run 1 makes its own, so whatever run
        // 1 sees has come through the database.
        Fixture f(PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT, 0, connection);
        ASSERT_NE(nullptr, f.reader) << run;
        PRESReaderQueueVirtualWriter *w = f.writer(0x201);
        ASSERT_NE(nullptr, w) << run;
        if (run == 0) {
            Record record;
            ASSERT_NE(nullptr, f.physical(w, 0x10, &record));
            ASSERT_EQ(1, f.ackRange(w, 1, 3));
            ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_setWaitingForAppAckConf(f.list, &record.ack));
            ASSERT_EQ(1, f.ackOne(w, 7));
            ASSERT_EQ(1, f.read(w, 9));
            REDAInlineList out;
            REDAInlineList_init(&out);
            ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_acknowledgeAllReadSamples(
                             f.list, &out, f.reader, nullptr, nullptr));
            EXPECT_EQ((Intervals{{1, 3}}), intervals(&w->appAckIntervals));
            EXPECT_EQ((Intervals{{7, 7}, {9, 9}}), intervals(&w->pendingAppAckIntervals));
            // persistedAckIntervals takes every acknowledgment at once, waiting or not. 7 and 9
            // are still pending for the physical writer, yet already stored, so they would survive
            // the end of the reader before any confirmation arrives.
            EXPECT_EQ((Intervals{{1, 3}, {7, 7}, {9, 9}}), intervals(&w->persistedAckIntervals));
            /* A refused write fails the acknowledgment, after the
             * persisted intervals took it. */
            db.fake.script({"SQLExecute", "", 0, 1});
            LogCapture log;
            // The intervals in memory now contain 11 while the table does not. Run 1 can tell the
            // two apart: had the write gone through, 11 would be restored too.
            EXPECT_EQ(0, f.ackOne(w, 11));
            EXPECT_TRUE(log.contains("!persist virtual writer")) << log.text();
            /* Deleted with its physical writer still linked in record:
             * the list unlinks it. */
            PRESReaderQueueVirtualWriterList_deleteVirtualWriter(f.list, f.reader, w);
            EXPECT_TRUE(record.linked().empty());
        } else {
            /* The union of what was stored, up to the failed write. */
            EXPECT_EQ((Intervals{{1, 3}, {7, 7}, {9, 9}}), intervals(&w->persistedAckIntervals));
            // 7 and 9 were pending in run 0 but return as plain acknowledged intervals, since the
            // new reader has no APP_ACK outstanding and nothing to wait for.
            EXPECT_EQ((Intervals{{1, 3}, {7, 7}, {9, 9}}), intervals(&w->appAckIntervals));
            // The highest number restored as acknowledged, here the end of the last interval {9,
            // 9}, although 4 to 6 and 8 below it are not acknowledged.
            EXPECT_EQ(9, value(w->durable.restoredAckedSn));
        }
    }
}

/* Under ordered acknowledgment an application's acknowledgment of n covers
 * 1 to n, but the middleware's acknowledgment of numbers the application
 * never sees (a gap of lost or filtered samples) covers that range alone:
 * samples delivered before it and not yet acknowledged by the application
 * stay unacknowledged, or a writer could drop them before the application
 * processed them. Once the application's acknowledgments reach the range,
 * it is acknowledged too, so a writer waiting for acknowledgments is not
 * left waiting for numbers no sample will ever acknowledge. */
TEST(ReaderQueueVirtualWriterAck, OrderedAcknowledgmentOfAGapLeavesTheDeliveredSamplesToTheApplication)
{
    AllMasks masks;
    struct Case {
        const char *name;
        bool waiting;       /* an APP_ACK of 1 outstanding while the gap comes */
        int64_t gapFirst, gapLast;
        Intervals afterGap; /* acknowledged once the wait (if any) is over */
        int64_t appAck;     /* the application's ordered acknowledgment */
        Intervals afterApp;
        int64_t nextAck;    /* and its next one */
        Intervals afterNext;
    };
    // First row: 3 to 5 is held back, so nothing is acknowledged; 2 gives {1, 2}, which touches 3
    // and takes the gap in, making {1, 5}. Third row: 3 stops short of the gap at 5, so {1, 3}
    // stands until 4 arrives and makes {1, 8}. Last row: the gap 2 to 4 follows the acknowledged 1
    // directly, so it is joined when the wait ends, and acknowledging 4 afterwards adds nothing.
    const Case cases[] = {
        {"gap after two delivered samples", false, 3, 5, {}, 2, {{1, 5}}, 6, {{1, 6}}},
        {"gap after two delivered samples, while waiting", true, 4, 6, {{1, 1}}, 3, {{1, 6}}, 7,
         {{1, 7}}},
        {"the application acknowledges what came before in two steps", false, 5, 8, {}, 3,
         {{1, 3}}, 4, {{1, 8}}},
        {"gap right after what is acknowledged, while waiting", true, 2, 4, {{1, 4}}, 4, {{1, 4}},
         5, {{1, 5}}},
    };
    for (const Case &c : cases) {
        Fixture f(PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED);
        PRESReaderQueueVirtualWriter *w = f.writer(0x201);
        ASSERT_NE(nullptr, w) << c.name;
        Record record;
        ASSERT_NE(nullptr, f.physical(w, 0x10, &record)) << c.name;
        if (c.waiting) {
            ASSERT_EQ(1, f.ackOne(w, 1)) << c.name;
            ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_setWaitingForAppAckConf(f.list, &record.ack));
        }
        ASSERT_EQ(1, f.ackRange(w, c.gapFirst, c.gapLast)) << c.name;
        if (c.waiting) {
            REDAInlineList out;
            REDAInlineList_init(&out);
            const JIXNtpTime now = {1, 0};
            const MIGRtpsGuid from = guid(0x10);
            // Uses the writer's current epoch. The gap arrived during the wait and made no epoch
            // of its own, so this is still the one handed out with 1.
            Conf conf({{0x201, w->ackEpoch}});
            ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_confirmAcknowledgement(
                             f.list, &out, f.reader, &from, &conf.ack, &now))
                << c.name;
            ASSERT_EQ(0, w->waitingForAppAckConf) << c.name;
            // In the last row the end of the wait promotes the gap and may list the writer here,
            // so the local list is cleared before it goes out of scope.
            emptyList(&out);
        }
        EXPECT_EQ(c.afterGap, intervals(&w->appAckIntervals)) << c.name;
        ASSERT_EQ(1, f.ackOne(w, c.appAck)) << c.name;
        EXPECT_EQ(c.afterApp, intervals(&w->appAckIntervals)) << c.name;
        ASSERT_EQ(1, f.ackOne(w, c.nextAck)) << c.name;
        EXPECT_EQ(c.afterNext, intervals(&w->appAckIntervals)) << c.name;
    }
    /* acknowledging all read samples reaches the gap as well */
    Fixture f(PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED);
    PRESReaderQueueVirtualWriter *w = f.writer(0x201);
    ASSERT_NE(nullptr, w);
    // The gap 5 to 8 comes first and is held. Acknowledging 3 leaves 4 missing, and reading 4
    // alone changes nothing yet. Acknowledging what was read takes the run to 4, which touches 5
    // and brings the gap in, for {1, 8}.
    ASSERT_EQ(1, f.ackRange(w, 5, 8));
    ASSERT_EQ(1, f.ackOne(w, 3));
    EXPECT_EQ((Intervals{{1, 3}}), intervals(&w->appAckIntervals));
    ASSERT_EQ(1, f.read(w, 4));
    REDAInlineList out;
    REDAInlineList_init(&out);
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_acknowledgeAllReadSamples(f.list, &out, f.reader,
                                                                             nullptr, nullptr));
    EXPECT_EQ((Intervals{{1, 8}}), intervals(&w->appAckIntervals));
    emptyList(&out);
}

/* The durable state of an ordered reader: a restored reader acknowledges
 * what the application had acknowledged, not the samples delivered before a
 * gap that the application never acknowledged. */
TEST(ReaderQueueVirtualWriterAck, OrderedAcknowledgmentOfAGapRestoresWithoutTheDeliveredSamples)
{
    AllMasks masks;
    struct Case {
        const char *name;
        const char *source; /* a data source of its own */
        int64_t appAck;     /* 0: the application acknowledged nothing */
        Intervals restored; /* appAckIntervals after the restore */
    };
    // In both rows the gap is 3 to 5. With no acknowledgment from the application the restored
    // writer must show neither {3, 5} nor {1, 5}, as 1 and 2 were not processed. With 2
    // acknowledged the run reaches the gap, and {1, 5} is restored.
    const Case cases[] = {
        {"nothing acknowledged by the application", "orderedGapAlone", 0, {}},
        {"the application acknowledged up to the gap", "orderedGapReached", 2, {{1, 5}}},
    };
    for (const Case &c : cases) {
        // Opened outside the loop over the runs, so it outlives both fixtures and carries the
        // state between them. Each case has its own source because the reader and writer GUIDs are
        // the same in both, and the rows of one case would otherwise be restored in the other.
        FakeSqliteConnection db;
        ASSERT_NO_FATAL_FAILURE(db.open(c.source));
        for (int run = 0; run < 2; ++run) {
            Fixture f(PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED, 0, db.connection);
            ASSERT_NE(nullptr, f.reader) << c.name << " run " << run;
            PRESReaderQueueVirtualWriter *w = f.writer(0x201);
            ASSERT_NE(nullptr, w) << c.name << " run " << run;
            if (run == 0) {
                ASSERT_EQ(1, f.ackRange(w, 3, 5)) << c.name;
                if (c.appAck != 0) {
                    ASSERT_EQ(1, f.ackOne(w, c.appAck)) << c.name;
                }
                // Ends the turn and with it this Fixture, so the check below runs on a new list
                // whose content was restored.
                continue;
            }
            EXPECT_EQ(c.restored, intervals(&w->appAckIntervals)) << c.name;
        }
    }
}

TEST(ReaderQueueVirtualWriterAck, CreationSweepOfAnAcknowledgingListLeavesNothing)
{
    // Each turn builds an ordered list, a reader and a writer, then acknowledges and reads 4 with
    // a response. The sweep covers the allocations between arm() and disarm(), and the complete
    // turn is the one in which all the steps got through.
    for (jixtest::AllocationFailureSweep sweep("acknowledging virtual writer list"); sweep.next();) {
        PRESReaderQueueVirtualWriterListProperty p;
        PRESReaderQueueVirtualWriterListProperty_setDefault(&p);
        p.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED;
        p.maxAppAckResponseLength = 8;
        const MIGRtpsGuid readerGuid = guid(0x100), writerGuid = guid(0x200);
        const REDASequenceNumber s = sn(4);
        char octets[8] = {};
        const REDABuffer response = {8, octets};
        LogCapture log;
        sweep.arm();
        PRESReaderQueueVirtualWriterList *list = PRESReaderQueueVirtualWriterList_new(&p, nullptr, nullptr);
        PRESReaderQueueVirtualReader *reader = nullptr;
        PRESReaderQueueVirtualWriter *w = nullptr;
        int acknowledged = 0, read = 0;
        // Each step runs only if the one before it gave an object, so a turn with a failed
        // allocation stops there and leaves the later pointers null and the results 0.
        if (list != nullptr) {
            reader = PRESReaderQueueVirtualWriterList_newVirtualReader(list, &readerGuid, nullptr, nullptr);
        }
        if (reader != nullptr) {
            w = PRESReaderQueueVirtualWriterList_assertVirtualWriter(list, reader, nullptr, &writerGuid, 1);
        }
        if (w != nullptr) {
            acknowledged = PRESReaderQueueVirtualWriter_acknowledgeVirtualSample(w, reader, nullptr, &s,
                                                                                 &response, nullptr, 1);
            read = PRESReaderQueueVirtualWriterList_assertReadSequenceNumber(list, w, &s);
        }
        const bool complete = sweep.disarm();
        if (complete) {
            // On this branch both results must be 1, which also means w was made. Ordered
            // acknowledgment of 4 covers 1 to 4, hence the single interval below.
            EXPECT_EQ(1, acknowledged);
            EXPECT_EQ(1, read);
            EXPECT_EQ((Intervals{{1, 4}}), intervals(&w->appAckIntervals));
        } else {
            // A failed allocation must leave a log line, whichever step it hit. If the virtual
            // writer could not be made, the list must not count it either: a half-built writer
            // left behind would be found by a later lookup.
            EXPECT_FALSE(log.lines().empty()) << "step " << sweep.step();
            if (list != nullptr && reader != nullptr && w == nullptr) {
                EXPECT_EQ(0, PRESReaderQueueVirtualWriterList_getVirtualWriterCount(list)) << sweep.step();
            }
        }
        // Called after every turn, whatever was built, so taking down a partly built list is
        // tested along with building it.
        PRESReaderQueueVirtualWriterList_delete(list);
    }
}

}  // namespace
