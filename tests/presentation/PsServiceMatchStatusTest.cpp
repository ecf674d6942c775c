/* The matched and liveliness statuses of matches: the transition table,
 * the handle made from the remote GUID, both sides' counts, and the
 * delivery of each change through the endpoint's, the group's and the
 * participant's listeners with what a taken and an untaken status leave in
 * the record and on the status condition. Records are real records of the
 * service's tables, opened as the matching code holds them. */
#include "presentation/PsServiceMatching.h"

#include "PsServiceTestSupport.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class PsServiceMatchStatusTest;
// The listener operations are plain function pointers and carry no fixture, so they reach the
// running test through this pointer. configure sets it before it hands out the first of them.
PsServiceMatchStatusTest *g_test = nullptr;

// The first two words hold eight different bytes, so a handle built with swapped words or swapped
// bytes would not match the golden one.
constexpr MIGRtpsGuid kRemote = {0x01020304, 0x0a0b0c0d, 0x11, 0x1c1};
// Ends in 0x2c2 where kRemote ends in 0x1c1: the low four bits of the last handle byte, 2 against
// 1, tell which remote came last.
constexpr MIGRtpsGuid kOther = {0x5, 0x6, 0x7, 0x2c2};

class PsServiceMatchStatusTest : public PsServiceFixture {
protected:
    void configure(PRESPsServiceProperty *p) override
    {
        g_test = this;
        p->serviceListener.writerSection.onPublicationMatched = onPublicationMatched;
        p->serviceListener.writerSection.onReliableReaderActivityChanged = onActivity;
        p->serviceListener.readerSection.readerListener.onSubscriptionMatched =
            onSubscriptionMatched;
        p->serviceListener.readerSection.readerListener.onLivelinessChanged = onLiveliness;
        // The participant's operations are installed but not asked for: with no bit in the mask a
        // change stops below this level until a test raises the mask.
        p->serviceListenerMask = 0;
    }

    void SetUp() override
    {
        PsServiceFixture::SetUp();
        // This fills the listeners but attaches none of them to an endpoint; a test does that in
        // the record, together with the mask that goes with the listener.
        for (PRESPsWriterListener *l : {&ownWriter, &groupWriter}) {
            l->onPublicationMatched = onPublicationMatched;
            l->onReliableReaderActivityChanged = onActivity;
        }
        for (PRESPsReaderListener *l : {&ownReader, &groupReader.readerListener}) {
            l->onSubscriptionMatched = onSubscriptionMatched;
            l->onLivelinessChanged = onLiveliness;
        }
        pub = makeWriterGroup(0x100);
        sub = makeReaderGroup(0x200);
        // A fatal assertion leaves SetUp here, before a null group could be passed on to
        // makeWriter or makeReader.
        ASSERT_TRUE(pub && sub);
        // 0x302 is 770 in decimal, the number the expected publicationMatched lines carry.
        writer = makeWriter(pub, 0x302);
        reader = makeReader(sub, 0x407);
        ASSERT_TRUE(writer && reader);
    }

    // Tells the level of a delivery from the address of the listener it came with, as the same
    // operations serve at every level. An address of none of them gives "?", which matches no
    // expected line.
    std::string levelOf(const void *l) const
    {
        if (l == &ownWriter || l == &ownReader) return "own";
        if (l == &groupWriter || l == &groupReader.readerListener) return "group";
        if (l == &service->serviceListener.writerSection ||
            l == &service->serviceListener.readerSection.readerListener) {
            return "participant";
        }
        return "?";
    }

    // Writes level, writer, total change and current count, such as "own publicationMatched 770
    // 1/1". The change is noted as the listener sees it, because the record shows 0 again once the
    // status is taken.
    static void onPublicationMatched(PRESPsWriterListener *l, PRESPsWriter *w,
                                     const PRESMatchStatus *s, REDAWorker *)
    {
        g_test->calls.push_back(g_test->levelOf(l) + " publicationMatched " +
                                std::to_string(w->guid.objectId) + " " +
                                std::to_string(s->totalCountChange) + "/" +
                                std::to_string(s->currentCount));
    }
    static void onActivity(PRESPsWriterListener *l, PRESPsWriter *,
                           const PRESReliableReaderActivityChangedStatus *s, REDAWorker *)
    {
        g_test->calls.push_back(g_test->levelOf(l) + " activity " + std::to_string(s->activeCount));
    }
    static void onSubscriptionMatched(PRESPsReaderListener *l, PRESPsReader *,
                                      const PRESMatchStatus *s, REDAWorker *)
    {
        g_test->calls.push_back(g_test->levelOf(l) + " subscriptionMatched " +
                                std::to_string(s->currentCount));
    }
    // Writes the alive and the not alive count, so "1/0" becoming "0/1" is one writer losing its
    // liveliness.
    static void onLiveliness(PRESPsReaderListener *l, PRESPsReader *,
                             const PRESLivelinessChangedStatus *s, REDAWorker *)
    {
        g_test->calls.push_back(g_test->levelOf(l) + " liveliness " +
                                std::to_string(s->aliveCount) + "/" +
                                std::to_string(s->notAliveCount));
    }

    // Runs change on the writer's record, found through the writer's own weak reference. Checks
    // made after the call work on writerCopy instead of a pointer kept from here.
    template <typename Change>
    void onWriter(Change change)
    {
        withRecord<PRESPsServiceWriterRW>(service->writerCursor[0], writer->selfWR, change);
    }
    template <typename Change>
    void onReader(Change change)
    {
        withRecord<PRESPsServiceReaderRW>(service->readerCursor[0], reader->selfWR, change);
    }

    // A reliable value of 0 leaves the reader activity status out of the change, so a test can
    // watch publication matched alone.
    void writerChange(int reliable, int transition, const MIGRtpsGuid &remote = kRemote)
    {
        onWriter([&](PRESPsServiceWriterRW *rw) {
            PRESPsService_changeWriterLivelinessStatus(service, rw, &remote, reliable, transition,
                                                       worker);
        });
    }
    // There is no reliable argument here: on the reader side the liveliness status goes with the
    // transitions whatever the remote is.
    void readerChange(int transition)
    {
        onReader([&](PRESPsServiceReaderRW *rw) {
            PRESPsService_changeReaderLivelinessStatus(service, rw, &kRemote, transition, worker);
        });
    }
    // Writes the own and the group level straight into the record. The participant's level is not
    // touched; it hangs on service->serviceListenerMask. The record keeps the bare pointers, so a
    // listener must outlive its stay there.
    void setWriterListeners(PRESPsWriterListener *own, PRESStatusMask ownMask,
                            PRESPsWriterListener *group, PRESStatusMask groupMask)
    {
        onWriter([&](PRESPsServiceWriterRW *rw) {
            rw->listener = own;
            rw->listenerMask = ownMask;
            rw->groupListener = group;
            rw->groupListenerMask = groupMask;
        });
    }
    // A byte copy of the record at this moment. Later transitions do not show in it, so a test
    // copies again after them; pointers inside still lead to the live objects.
    PRESPsServiceWriterRW writerCopy()
    {
        PRESPsServiceWriterRW copy;
        onWriter([&](PRESPsServiceWriterRW *rw) { std::memcpy(&copy, rw, sizeof copy); });
        return copy;
    }
    PRESPsServiceReaderRW readerCopy()
    {
        PRESPsServiceReaderRW copy;
        onReader([&](PRESPsServiceReaderRW *rw) { std::memcpy(&copy, rw, sizeof copy); });
        return copy;
    }

    // levelOf compares the addresses of these members, so a test has to attach them themselves,
    // not copies of them.
    PRESPsWriterListener ownWriter = {};
    PRESPsWriterListener groupWriter = {};
    PRESPsReaderListener ownReader = {};
    PRESPsReaderGroupListener groupReader = {};
    PRESPsWriterGroup *pub = nullptr;
    PRESPsReaderGroup *sub = nullptr;
    PRESPsWriter *writer = nullptr;
    PRESPsReader *reader = nullptr;
    // The deliveries in the order they came. Tests that loop over cases clear it at the top of
    // each round.
    std::vector<std::string> calls;
};

// Calls the update function on a bare status, with no service or record. Both counts start at 5,
// so a step in the wrong direction or on the wrong count shows.
TEST(PsServiceLivelinessTransition, TableAndHandle)
{
    struct Case {
        int transition;
        int32_t alive, notAlive, aliveChange, notAliveChange; /* after, from 5, 5, 0, 0 */
    };
    // BECAME_ACTIVE, for example, moves one remote across: alive 5 to 6, not alive 5 to 4, changes
    // 1 and -1. NEW_ACTIVE and the two removals touch one count and leave the other with a change
    // of 0.
    const Case cases[] = {
        {PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE, 6, 5, 1, 0},
        {PRES_PS_SERVICE_LIVELINESS_BECAME_ACTIVE, 6, 4, 1, -1},
        {PRES_PS_SERVICE_LIVELINESS_ACTIVE_DELETED, 4, 5, -1, 0},
        {PRES_PS_SERVICE_LIVELINESS_BECAME_INACTIVE, 4, 6, -1, 1},
        {PRES_PS_SERVICE_LIVELINESS_INACTIVE_DROPPED, 5, 4, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.transition);
        PRESLivelinessChangedStatus s = {};
        s.aliveCount = 5;
        s.notAliveCount = 5;
        PRESPsService_updateLivelinessChangedStatus(&s, &kRemote, c.transition);
        EXPECT_EQ(c.alive, s.aliveCount);
        EXPECT_EQ(c.notAlive, s.notAliveCount);
        EXPECT_EQ(c.aliveChange, s.aliveCountChange);
        EXPECT_EQ(c.notAliveChange, s.notAliveCountChange);
        // Each word of kRemote stands with its highest byte first: 0x11 gives 00 00 00 11 and
        // 0x1c1 gives 00 00 01 c1. Every transition must write the handle, the removals included.
        const uint8_t golden[16] = {0x01, 0x02, 0x03, 0x04, 0x0a, 0x0b, 0x0c, 0x0d,
                                    0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x01, 0xc1};
        EXPECT_EQ(0, std::memcmp(golden, s.lastPublicationHandle.keyHash, 16));
        EXPECT_EQ(16, s.lastPublicationHandle.length);
        EXPECT_EQ(1, s.lastPublicationHandle.isValid);
    }
}

/* Counts an application set to the ends of their range stay there: a
 * transition moving a count past an end leaves it at that end. */
TEST(PsServiceLivelinessTransition, CountsHoldAtTheEndsOfTheirRange)
{
    constexpr int32_t kMax = INT32_MAX;
    constexpr int32_t kMin = INT32_MIN;
    struct Case {
        int transition;
        int32_t alive, notAlive, aliveChange, notAliveChange; /* before */
        int32_t aliveAfter, notAliveAfter, aliveChangeAfter, notAliveChangeAfter;
    };
    // In the first five rows the counts that would move already stand at the end they move toward,
    // so before equals after. The last row starts one step short: kMax - 1 still reaches kMax and
    // kMin + 1 still reaches kMin, with changes of 1 and -1. A guard that stopped too early would
    // fail there.
    const Case cases[] = {
        {PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE, kMax, 0, kMax, 0, kMax, 0, kMax, 0},
        {PRES_PS_SERVICE_LIVELINESS_BECAME_ACTIVE, kMax, kMin, kMax, kMin, kMax, kMin, kMax, kMin},
        {PRES_PS_SERVICE_LIVELINESS_ACTIVE_DELETED, kMin, 0, kMin, 0, kMin, 0, kMin, 0},
        {PRES_PS_SERVICE_LIVELINESS_BECAME_INACTIVE, kMin, kMax, kMin, kMax, kMin, kMax, kMin, kMax},
        {PRES_PS_SERVICE_LIVELINESS_INACTIVE_DROPPED, 0, kMin, 0, kMin, 0, kMin, 0, kMin},
        {PRES_PS_SERVICE_LIVELINESS_BECAME_ACTIVE, kMax - 1, kMin + 1, 0, 0, kMax, kMin, 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.transition);
        PRESLivelinessChangedStatus s = {};
        s.aliveCount = c.alive;
        s.notAliveCount = c.notAlive;
        // The change counts are set apart from the counts, as they have to stop at their ends on
        // their own: either can be at an end while the other is not.
        s.aliveCountChange = c.aliveChange;
        s.notAliveCountChange = c.notAliveChange;
        PRESPsService_updateLivelinessChangedStatus(&s, &kRemote, c.transition);
        EXPECT_EQ(c.aliveAfter, s.aliveCount);
        EXPECT_EQ(c.notAliveAfter, s.notAliveCount);
        EXPECT_EQ(c.aliveChangeAfter, s.aliveCountChange);
        EXPECT_EQ(c.notAliveChangeAfter, s.notAliveCountChange);
    }
}

/* A matched status the application set to the largest counts: a new match
 * leaves them at the largest, a removal from the smallest current count at
 * the smallest; the writer's reader activity likewise. */
TEST_F(PsServiceMatchStatusTest, MatchedCountsSetToTheEndsOfTheirRangeStayThere)
{
    PRESMatchStatus largest = {};
    largest.totalCount = INT32_MAX;
    largest.totalCountChange = INT32_MAX;
    largest.currentCount = INT32_MAX;
    largest.currentCountPeak = INT32_MAX;
    largest.currentCountChange = INT32_MAX;
    int reason = 0;
    ASSERT_EQ(1, PRESPsReader_setSubscriptionMatchStatus(reader, &reason, &largest, worker));
    ASSERT_EQ(1, PRESPsWriter_setPublicationMatchStatus(writer, &reason, &largest, worker));
    PRESReliableReaderActivityChangedStatus activity = {};
    activity.activeCount = INT32_MAX;
    activity.activeCountChange = INT32_MAX;
    ASSERT_EQ(1, PRESPsWriter_setLivelinessChangedStatus(writer, &reason, &activity, worker));
    // An arrival would add one to the total, the current count, the peak and both changes, so all
    // five are at risk of overflowing here.
    readerChange(PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE);
    writerChange(1, PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE);
    // The braces copy both statuses into an array that lives as long as the loop, so the temporary
    // record copies may go before the body runs.
    for (const PRESMatchStatus &m :
         {readerCopy().statuses.subscriptionMatched, writerCopy().statuses.publicationMatched}) {
        EXPECT_EQ(INT32_MAX, m.totalCount);
        EXPECT_EQ(INT32_MAX, m.totalCountChange);
        EXPECT_EQ(INT32_MAX, m.currentCount);
        EXPECT_EQ(INT32_MAX, m.currentCountPeak);
        EXPECT_EQ(INT32_MAX, m.currentCountChange);
    }
    EXPECT_EQ(INT32_MAX, writerCopy().statuses.reliableReaderActivityChanged.activeCount);
    EXPECT_EQ(INT32_MAX, writerCopy().statuses.reliableReaderActivityChanged.activeCountChange);

    // The total counts stay 0 here: a removal lowers the current count and its change but leaves
    // the total alone.
    PRESMatchStatus smallest = {};
    smallest.currentCount = INT32_MIN;
    smallest.currentCountChange = INT32_MIN;
    ASSERT_EQ(1, PRESPsReader_setSubscriptionMatchStatus(reader, &reason, &smallest, worker));
    ASSERT_EQ(1, PRESPsWriter_setPublicationMatchStatus(writer, &reason, &smallest, worker));
    readerChange(PRES_PS_SERVICE_LIVELINESS_ACTIVE_DELETED);
    // With reliable 0 the removal passes by the activity status, which still holds the largest
    // counts from the first half.
    writerChange(0, PRES_PS_SERVICE_LIVELINESS_ACTIVE_DELETED);
    for (const PRESMatchStatus &m :
         {readerCopy().statuses.subscriptionMatched, writerCopy().statuses.publicationMatched}) {
        EXPECT_EQ(INT32_MIN, m.currentCount);
        EXPECT_EQ(INT32_MIN, m.currentCountChange);
    }
}

// No listener is attached and the participant's mask is 0, so changes add up in the record and
// their bits stay on the status condition.
TEST_F(PsServiceMatchStatusTest, WriterCountsWithoutListeners)
{
    writerChange(1, PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE);
    // This second reader is not reliable: it raises publication matched to 2 while the active
    // count stays at 1.
    writerChange(0, PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE, kOther);
    PRESPsServiceWriterRW rw = writerCopy();
    const PRESMatchStatus &m = rw.statuses.publicationMatched;
    EXPECT_EQ(2, m.totalCount);
    EXPECT_EQ(2, m.totalCountChange) << "nobody took them: the changes stay visible";
    EXPECT_EQ(2, m.currentCount);
    EXPECT_EQ(2, m.currentCountChange);
    EXPECT_EQ(2, m.currentCountPeak);
    // kOther's last handle byte is 0xc2, which masks to 2; a handle left over from kRemote would
    // give 1.
    EXPECT_EQ(0x02u, m.lastHandle.keyHash[15] & 0x0fu) << "the last remote reader";
    const PRESReliableReaderActivityChangedStatus &a = rw.statuses.reliableReaderActivityChanged;
    EXPECT_EQ(1, a.activeCount) << "only the reliable reader counts";
    EXPECT_EQ(1, a.activeCountChange);
    EXPECT_EQ(1, rw.writer.statusCondition.base.triggerValue);
    EXPECT_EQ(PRES_STATUS_PUBLICATION_MATCHED | PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED,
              rw.writer.statusCondition.changedStatuses);
    EXPECT_TRUE(calls.empty());

    /* the reliable reader becomes inactive, then is dropped */
    writerChange(1, PRES_PS_SERVICE_LIVELINESS_BECAME_INACTIVE);
    // Becoming inactive moves the one reliable reader from the active to the inactive count, and
    // the drop takes it out there, so both end at 0. The current match count goes from 2 to 1,
    // while peak and total keep 2.
    writerChange(1, PRES_PS_SERVICE_LIVELINESS_INACTIVE_DROPPED);
    rw = writerCopy();
    EXPECT_EQ(1, rw.statuses.publicationMatched.currentCount);
    EXPECT_EQ(2, rw.statuses.publicationMatched.currentCountPeak);
    EXPECT_EQ(2, rw.statuses.publicationMatched.totalCount);
    EXPECT_EQ(0, rw.statuses.reliableReaderActivityChanged.activeCount);
    EXPECT_EQ(0, rw.statuses.reliableReaderActivityChanged.inactiveCount);
}

// The first level whose mask holds the bit decides. A null listener there ends the search with the
// status untaken, even if a higher level also holds the bit; a listener without the operation lets
// the search go on upward. Both look like "nothing to call" but must not be treated alike.
TEST_F(PsServiceMatchStatusTest, WriterDeliveryAtEachLevel)
{
    struct Case {
        const char *name;
        PRESPsWriterListener *own;
        PRESStatusMask ownMask;
        PRESPsWriterListener *group;
        PRESStatusMask groupMask;
        PRESStatusMask participantMask;
        std::vector<std::string> calls;
        // Whether some listener got the status. If so, its changes are back at 0 and the trigger
        // is down; if not, both stay at 1.
        bool taken;
    };
    PRESPsWriterListener emptyOwn = {}; /* no operation for the status */
    const PRESStatusMask bit = PRES_STATUS_PUBLICATION_MATCHED;
    const std::vector<Case> cases = {
        {"own listener", &ownWriter, bit, &groupWriter, bit, bit,
         {"own publicationMatched 770 1/1"}, true},
        {"group listener", &ownWriter, 0, &groupWriter, bit, bit,
         {"group publicationMatched 770 1/1"}, true},
        {"participant listener", nullptr, 0, &groupWriter, 0, bit,
         {"participant publicationMatched 770 1/1"}, true},
        {"absent own listener holding the bit", nullptr, bit, &groupWriter, bit, bit, {}, false},
        {"absent group listener holding the bit", &ownWriter, 0, nullptr, bit, bit, {}, false},
        {"an empty operation passes the status on", &emptyOwn, bit, &groupWriter, bit, bit,
         {"group publicationMatched 770 1/1"}, true},
        {"nobody", nullptr, 0, nullptr, 0, 0, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        setWriterListeners(c.own, c.ownMask, c.group, c.groupMask);
        service->serviceListenerMask = c.participantMask;
        // Rows share one writer, and delivery never lowers the current count. Without this reset
        // the second row would report 1/2 instead of 1/1, and a trigger left up by an untaken row
        // would spoil the next.
        onWriter([&](PRESPsServiceWriterRW *rw) {
            PRESStatusCondition_reset_trigger(&rw->writer.statusCondition, 0xffffffffu, worker);
            std::memset(&rw->statuses.publicationMatched, 0, sizeof(PRESMatchStatus));
        });
        // With reliable 0 the activity status cannot raise the trigger, so the trigger checked
        // below speaks for publication matched alone.
        writerChange(0, PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE);
        EXPECT_EQ(c.calls, calls);
        const PRESPsServiceWriterRW rw = writerCopy();
        EXPECT_EQ(c.taken ? 0 : 1, rw.statuses.publicationMatched.totalCountChange);
        EXPECT_EQ(c.taken ? 0 : 1, rw.statuses.publicationMatched.currentCountChange);
        // Taking a status resets its changes, not its counts.
        EXPECT_EQ(1, rw.statuses.publicationMatched.currentCount);
        EXPECT_EQ(c.taken ? 0 : 1, rw.writer.statusCondition.base.triggerValue)
            << "taken: pulsed only";
    }
    service->serviceListenerMask = 0;
}

/* A change nobody took leaves its bit up; once a listener takes the next
 * one (with both changes in its copy), the bit goes as with a clearing get,
 * and only the bits of statuses still unread keep the trigger true. */
TEST_F(PsServiceMatchStatusTest, ATakenStatusLowersTheBitAnEarlierUntakenChangeLeftUp)
{
    struct Case {
        const char *name;
        int reliable;               /* the second reader's: its activity status too */
        PRESStatusMask changedLeft; /* after the listener took publication matched */
    };
    const Case cases[] = {
        {"matched alone", 0, 0},
        {"activity unread beside it", 1, PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        setWriterListeners(nullptr, 0, nullptr, 0);
        // The whole status block is cleared, not just publication matched, because the second case
        // leaves an activity change behind too.
        onWriter([&](PRESPsServiceWriterRW *rw) {
            PRESStatusCondition_reset_trigger(&rw->writer.statusCondition, 0xffffffffu, worker);
            std::memset(&rw->statuses, 0, sizeof rw->statuses);
        });
        // Nobody listens yet, so this change stays in the record with its bit up. With reliable 1
        // the activity bit goes up beside it.
        writerChange(c.reliable, PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE);
        ASSERT_EQ(1, writerCopy().writer.statusCondition.base.triggerValue);

        setWriterListeners(&ownWriter, PRES_STATUS_PUBLICATION_MATCHED, nullptr, 0);
        // The untaken change and this one reach the listener together as 2/2. The new reader is
        // not reliable, so an activity change from the first one is neither delivered nor cleared.
        writerChange(0, PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE, kOther);
        EXPECT_EQ(std::vector<std::string>{"own publicationMatched 770 2/2"}, calls);
        const PRESPsServiceWriterRW rw = writerCopy();
        EXPECT_EQ(0, rw.statuses.publicationMatched.totalCountChange);
        EXPECT_EQ(c.changedLeft, rw.writer.statusCondition.changedStatuses);
        EXPECT_EQ(c.changedLeft != 0 ? 1 : 0, rw.writer.statusCondition.base.triggerValue)
            << "no stale trigger for a status the listener read";
        // The public getter has to agree with the bits in the record.
        EXPECT_EQ(c.changedLeft, PRESPsWriter_getStatusChange(writer, worker));
    }
    setWriterListeners(nullptr, 0, nullptr, 0);
}

// The order of calls matters: an arrival reports the match before the liveliness, a drop reports
// the liveliness before the match. Becoming inactive changes liveliness only, from 1/0 to 0/1,
// because the writer is still matched.
TEST_F(PsServiceMatchStatusTest, ReaderSideAlwaysReportsLiveliness)
{
    onReader([&](PRESPsServiceReaderRW *rw) {
        rw->listener = &ownReader;
        rw->listenerMask = PRES_STATUS_LIVELINESS_CHANGED | PRES_STATUS_SUBSCRIPTION_MATCHED;
    });
    readerChange(PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE);
    readerChange(PRES_PS_SERVICE_LIVELINESS_BECAME_INACTIVE);
    readerChange(PRES_PS_SERVICE_LIVELINESS_INACTIVE_DROPPED);
    EXPECT_EQ((std::vector<std::string>{"own subscriptionMatched 1", "own liveliness 1/0",
                                        "own liveliness 0/1", "own liveliness 0/0",
                                        "own subscriptionMatched 0"}),
              calls);
    const PRESPsServiceReaderRW rw = readerCopy();
    // The total does not fall with the drop, and since the listener took each status, no change is
    // left over.
    EXPECT_EQ(1, rw.statuses.subscriptionMatched.totalCount);
    EXPECT_EQ(0, rw.statuses.subscriptionMatched.totalCountChange);
    EXPECT_EQ(0, rw.statuses.livelinessChanged.aliveCountChange);
    EXPECT_EQ(0, rw.statuses.livelinessChanged.notAliveCountChange);
}

TEST_F(PsServiceMatchStatusTest, BuiltinTopicReadersNeverReachTheParticipant)
{
    // Both bits are asked for at the participant, so an empty call list below comes from the
    // readers' kind and not from the mask.
    service->serviceListenerMask = PRES_STATUS_SUBSCRIPTION_MATCHED | PRES_STATUS_LIVELINESS_CHANGED;
    PRESPsReader *builtin = makeReader(sub, 0x53C); /* kind 60 */
    PRESPsReader *builtinKeyed = makeReader(sub, 0x63D); /* kind 61 */
    ASSERT_TRUE(builtin && builtinKeyed);
    for (PRESPsReader *r : {builtin, builtinKeyed}) {
        // onReader opens the fixture's own reader, so the records of these two are opened
        // directly.
        withRecord<PRESPsServiceReaderRW>(service->readerCursor[0], r->selfWR,
                                          [&](PRESPsServiceReaderRW *rw) {
                                              PRESPsService_changeReaderLivelinessStatus(
                                                  service, rw, &kRemote,
                                                  PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE, worker);
                                              // Passing by the participant leaves the status
                                              // untaken: the change stays at 1 and the trigger
                                              // stays up for the application to find.
                                              EXPECT_EQ(1, rw->statuses.subscriptionMatched
                                                               .totalCountChange);
                                              EXPECT_EQ(1, rw->reader.statusCondition.base
                                                               .triggerValue);
                                          });
    }
    EXPECT_TRUE(calls.empty());
    // The cross-check: under the same mask and group, a reader whose id does not end in one of the
    // two kinds does reach the participant.
    readerChange(PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE);
    EXPECT_EQ((std::vector<std::string>{"participant subscriptionMatched 1",
                                        "participant liveliness 1/0"}),
              calls)
        << "an ordinary reader does";
    service->serviceListenerMask = 0;
}

}  // namespace
