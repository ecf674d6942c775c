/* The virtual writer list: copies of one virtual sample through several
 * physical writers, the committability rules, quorums of required endpoint
 * groups and the availability waits, listener refusals, writer-info
 * updates, the timeout lists' order, virtual readers' references, remote
 * writers, pool limits, refusals, allocation
 * failure sweeps of creation, of a physical writer and of a virtual
 * sample, and a virtual reader with a database (SQLite)
 * restoring the virtual writers of a previous list. */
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

constexpr int32_t BEST_EFFORT = 1;
constexpr int32_t RELIABLE = 2;
const JIXNtpTime ZERO = {0, 0};
// Two seconds makes a wait finite, but nothing here sleeps through it: the tests end a wait by
// hand, setting the flags and taking entries off the timeout lists as a timer would.
const JIXNtpTime FINITE = {2, 0};
const JIXNtpTime INFINITE = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

// Only the object id varies, so GUID order in these tests is simply the order of the object
// numbers, which the iteration test relies on.
MIGRtpsGuid guid(uint32_t object) { return MIGRtpsGuid{0x01010101u, 2u, 3u, object}; }
REDASequenceNumber sn(int64_t v) { return REDASequenceNumber_fromInt64(v); }

/* The service's listener, as a recorder: each callback notes what it got
 * and answers with the configured result. */
struct Recorder {
    std::vector<std::string> calls;
    // 1 accepts the event and 0 refuses it. A test can change this between two calls on the list,
    // for example to create a writer normally and refuse only what follows.
    int result = 1;
};
// Slot 0 of the context is the one the tests fill; the other four stay null.
Recorder *recorderOf(void *const context[5]) { return static_cast<Recorder *>(context[0]); }
// Noted when a virtual writer starts to wait for its required endpoint groups: at its creation,
// and again when a quorum that was met is broken.
int onLost(const PRESReaderQueueListener *, void *const context[5], PRESReaderQueueVirtualWriter *)
{
    recorderOf(context)->calls.push_back("lost");
    return recorderOf(context)->result;
}
// Noted when the quorum is met and the wait for initial data starts. A refusal here ends that wait
// at once.
int onDiscovered(const PRESReaderQueueListener *, void *const context[5],
                 PRESReaderQueueVirtualWriter *)
{
    recorderOf(context)->calls.push_back("discovered");
    return recorderOf(context)->result;
}
// The sequence number goes into the note, so a test can tell which sample was to be timed: virtual
// SN 10 gives "sample 10".
int onNewSample(const PRESReaderQueueListener *, void *const context[5],
                PRESReaderQueueVirtualWriter *, PRESReaderQueueVirtualSample *s)
{
    recorderOf(context)->calls.push_back("sample " +
                                         std::to_string(REDASequenceNumber_toInt64(&s->virtualSn)));
    return recorderOf(context)->result;
}
// Answers 1 whatever the recorder's result is, so setting the result to 0 refuses only the other
// three callbacks.
int onSendAppAck(const PRESReaderQueueListener *, void *const context[5])
{
    recorderOf(context)->calls.push_back("appack");
    return 1;
}
// Filled by position. The first two callbacks have the same signature, so swapping them would
// still compile and would exchange "lost" and "discovered" in the expected calls.
const PRESReaderQueueListener LISTENER = {onLost, onDiscovered, onNewSample, onSendAppAck};

/* A required group of the availability policy. */
struct Groups {
    // Three layers point into one another: sequence points at items, and items point at the
    // characters held by names. A copied Groups would still point into the original, so pass it by
    // reference and keep it alive while its sequence is in use.
    std::vector<PRESEndpointGroup> items;
    std::vector<std::string> names;
    PRESSequenceEndpointGroup sequence{};
    Groups(std::initializer_list<std::pair<const char *, int32_t>> groups)
    {
        // All names are stored before the first c_str() is taken. Growing the vector later would
        // move the strings, and a short string keeps its characters inside itself, so pointers
        // taken earlier would dangle.
        for (const auto &g : groups) names.push_back(g.first);
        for (size_t i = 0; i < names.size(); ++i) {
            // The second value of a pair is how many writers with that role the group needs. It is
            // found by index, as names keeps the order of the initializer list.
            items.push_back(PRESEndpointGroup{const_cast<char *>(names[i].c_str()),
                                              (groups.begin() + i)->second});
        }
        sequence.maximum = sequence.length = static_cast<uint32_t>(items.size());
        sequence.entries = items.empty() ? nullptr : items.data();
    }
};

/* A list with one virtual reader. */
struct Fixture {
    // The context holds this member's address, so a Fixture must not be copied or moved. The
    // destructor body deletes the list before members are destroyed, so the recorder outlives the
    // list.
    Recorder recorder;
    void *context[5] = {&recorder, nullptr, nullptr, nullptr, nullptr};
    PRESReaderQueueVirtualWriterList *list = nullptr;
    PRESReaderQueueVirtualReader *reader = nullptr;
    // The next sequence number to commit of a physical writer, passed by address and picked by
    // object % 4. A test can change a slot after the writer exists, and objects with the same
    // remainder, such as 0x10 and 0x14, share one.
    REDASequenceNumber nextCommittal[4] = {sn(1), sn(1), sn(1), sn(1)};
    // Stand for the physical samples; what matters is that each has an address. The index is
    // virtualSn % 16, so a negative SN would fall outside the array, and SNs 16 apart share an
    // element.
    int samples[16] = {};

    // By default the data wait is finite and the endpoint wait is zero with no required groups, so
    // a virtual writer has no endpoints to wait for. tune runs last and can override anything set
    // before it; being a plain function pointer, it takes only lambdas that capture nothing. A
    // constructor cannot use ASSERT, so a failure shows as a null list or reader for the test to
    // check.
    explicit Fixture(const JIXNtpTime &dataWait = FINITE, const JIXNtpTime &endpointWait = ZERO,
                     const Groups *groups = nullptr, bool withListener = true,
                     void (*tune)(PRESReaderQueueVirtualWriterListProperty *) = nullptr)
    {
        PRESReaderQueueVirtualWriterListProperty p;
        PRESReaderQueueVirtualWriterListProperty_setDefault(&p);
        p.availability.maxDataAvailabilityWaitingTime = dataWait;
        p.availability.maxEndpointAvailabilityWaitingTime = endpointWait;
        if (groups != nullptr) p.availability.requiredMatchedEndpointGroups = groups->sequence;
        if (tune != nullptr) tune(&p);
        list = PRESReaderQueueVirtualWriterList_new(&p, withListener ? &LISTENER : nullptr, context);
        if (list != nullptr) {
            const MIGRtpsGuid readerGuid = guid(0x100);
            reader = PRESReaderQueueVirtualWriterList_newVirtualReader(list, &readerGuid, nullptr,
                                                                       nullptr);
        }
    }
    // Virtual writers, samples and readers are not deleted one by one by the tests; the list's
    // deletion takes what is left.
    ~Fixture() { PRESReaderQueueVirtualWriterList_delete(list); }

    // Creates the virtual writer or finds the existing one, so tests also use it as a lookup. The
    // reference it asserts is that of the fixture's own reader.
    PRESReaderQueueVirtualWriter *writer(uint32_t object = 0x200)
    {
        const MIGRtpsGuid g = guid(object);
        return PRESReaderQueueVirtualWriterList_assertVirtualWriter(list, reader, nullptr, &g, 1);
    }
    // Asserts a physical writer below the virtual writer w. The role decides which required group
    // it counts for; with the default null it counts for none.
    PRESReaderQueuePhysicalWriter *physical(PRESReaderQueueVirtualWriter *w, uint32_t object,
                                            int32_t reliability, const char *role = nullptr)
    {
        const MIGRtpsGuid g = guid(object);
        const int32_t service = 0;
        int existed = -1;
        return PRESReaderQueueVirtualWriter_assertPhysicalWriter(
            w, nullptr, &existed, nullptr, &g, role, nullptr, &reliability, &service,
            &nextCommittal[object % 4], PRES_READER_QUEUE_KIND_KEYLESS);
    }
    // Stores one copy of a virtual sample as arriving through the given physical writer. If w does
    // not know that writer yet, the call adds it, without a role, so a store can change the number
    // of physical writers but cannot help a quorum. The optional outputs tell why it failed and
    // whether the virtual sample was there before.
    PRESReaderQueueVirtualSample *store(PRESReaderQueueVirtualWriter *w, int64_t virtualSn,
                                        uint32_t object, int32_t reliability,
                                        int32_t *failReason = nullptr, int *existed = nullptr)
    {
        const MIGRtpsGuid g = guid(object);
        const REDASequenceNumber v = sn(virtualSn);
        const int32_t service = 0;
        PRESReaderQueuePhysicalWriter *pw = nullptr;
        return PRESReaderQueueVirtualWriter_assertVirtualSample(
            w, failReason, existed, &pw, nullptr, &v, &samples[virtualSn % 16], &g, nullptr,
            nullptr, &reliability, &service, &nextCommittal[object % 4],
            PRES_READER_QUEUE_KIND_KEYLESS);
    }
};

// Plain integers compare with EXPECT_EQ and print readably when a check fails.
int64_t value(const REDASequenceNumber &s) { return REDASequenceNumber_toInt64(&s); }

// Runs with a zero data wait, so that only the handling of copies is tested and no sample is held
// back by a timer.
TEST(ReaderQueueVirtualWriterList, CopiesThroughSeveralWritersAreOneVirtualSample)
{
    AllMasks masks;
    Fixture f(ZERO);
    ASSERT_NE(nullptr, f.list);
    ASSERT_NE(nullptr, f.reader);
    PRESReaderQueueVirtualWriter *w = f.writer();
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(w, f.writer()) << "found again, not made twice";
    EXPECT_EQ(1, PRESReaderQueueVirtualWriterList_getVirtualWriterCount(f.list));

    int existed = -1;
    PRESReaderQueueVirtualSample *fromWriter = f.store(w, 1, 0x10, RELIABLE, nullptr, &existed);
    ASSERT_NE(nullptr, fromWriter);
    EXPECT_EQ(0, existed);
    PRESReaderQueueVirtualSample *fromRelay = f.store(w, 1, 0x11, RELIABLE, nullptr, &existed);
    EXPECT_EQ(fromWriter, fromRelay);
    EXPECT_EQ(1, existed);
    EXPECT_EQ(2, fromWriter->physicalSampleCount);
    // No writer was asserted explicitly: the two stores through 0x10 and 0x11 added them.
    EXPECT_EQ(2, static_cast<int>(w->physicalWriters.nodeCount));
    /* Three more copies fill the default capacity of 5; a sixth is refused
     * as out of resources and changes nothing. */
    for (uint32_t relay = 0x12; relay <= 0x14; ++relay) {
        // Writers 0x12, 0x13 and 0x14 bring the count from 2 to 5, each adding a copy to the same
        // virtual sample.
        ASSERT_NE(nullptr, f.store(w, 1, relay, RELIABLE)) << relay;
    }
    LogCapture log;
    int32_t failReason = 0;
    EXPECT_EQ(nullptr, f.store(w, 1, 0x15, RELIABLE, &failReason, &existed));
    EXPECT_EQ(PRES_READER_QUEUE_FAIL_REASON_OUT_OF_RESOURCES, failReason);
    EXPECT_TRUE(log.contains("!add physical sample")) << log.text();
    EXPECT_EQ(5, fromWriter->physicalSampleCount);

    /* Committed once: the lowest sample, then nothing. */
    EXPECT_EQ(fromWriter, PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(w));
    // Asking for the next committable sample does not commit it. The test does the service's part
    // here: it advances lastCommittedSn and then removes the sample, after which the writer has
    // nothing to offer.
    w->durable.lastCommittedSn = sn(1);
    PRESReaderQueueVirtualWriter_removeVirtualSample(w, fromWriter);
    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(w));
    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriter_getFirstVirtualSample(w));
}

// Each row stores one sample and looks at three separate things: the committableNow flag,
// membership in the data availability list, and what the writer offers for commit, both before and
// after the data wait ends. They can differ, so one must not be taken for another.
TEST(ReaderQueueVirtualWriterList, CommittabilityOfASampleBehindAGap)
{
    /* lastCommittedSn is 5 and no group is required throughout. */
    struct OtherWriter {
        int32_t reliability;
        // covered is how far this writer has accounted for everything; announced is how far it has
        // said it has samples. With covered below announced, the writer still owes what lies
        // between.
        int64_t covered, announced;
    };
    struct Case {
        const char *name;
        JIXNtpTime dataWait;
        int64_t virtualSn;
        int32_t reliability;           /* of the writer it arrives through */
        std::vector<OtherWriter> others; /* physical writers known before */
        // The flag as it stands right after the store. It can be 0 while the sample is offered all
        // the same, as for the single best-effort writer.
        int committableNow;
        int listed;                    /* in the data availability list */
        int nextNow;                   /* getNextComittable returns it now */
        int nextAfterTimeout;          /* ... after its data wait ends */
    };
    // With 5 committed, sample 10 has the gap 6 to 9 before it. Another writer that covers 9 shows
    // that nothing is still to come there, so the sample is ready; covering 8 leaves 9 open, so it
    // waits for its timer. A writer that covers 7 but announced 20 still owes 8 and 9, and holds
    // the sample back even after the timeout and even when the flag is 1.
    const Case cases[] = {
        {"continues lastCommittedSn", FINITE, 6, RELIABLE, {}, 1, 0, 1, 1},
        {"at or below lastCommittedSn", FINITE, 3, RELIABLE, {}, 1, 0, 1, 1},
        {"single best-effort writer covers itself", FINITE, 10, BEST_EFFORT, {}, 0, 1, 1, 1},
        {"single reliable writer waits", FINITE, 10, RELIABLE, {}, 0, 1, 0, 1},
        {"another writer covers up to 9", FINITE, 10, RELIABLE, {{RELIABLE, 9, 9}}, 1, 0, 1, 1},
        {"another writer covers 8 only", FINITE, 10, RELIABLE, {{RELIABLE, 8, 8}}, 0, 1, 0, 1},
        {"a writer that announced more blocks", FINITE, 10, RELIABLE, {{RELIABLE, 7, 20}}, 0, 1,
         0, 0},
        {"a blocking writer beats committableNow", FINITE, 10, RELIABLE,
         {{RELIABLE, 9, 9}, {RELIABLE, 7, 20}}, 1, 0, 0, 0},
        {"best effort and caught up", FINITE, 10, BEST_EFFORT, {{BEST_EFFORT, 9, 9}}, 1, 0, 1, 1},
        {"zero data wait", ZERO, 10, RELIABLE, {}, 1, 0, 1, 1},
        {"infinite data wait is never listed", INFINITE, 10, RELIABLE, {}, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        Fixture f(c.dataWait);
        PRESReaderQueueVirtualWriter *w = f.writer();
        ASSERT_NE(nullptr, w) << c.name;
        // Must be set before the store, because the store decides there and then whether the
        // sample is committable or has to be listed.
        w->durable.lastCommittedSn = sn(5);
        // Starts away from 0x10, the writer the sample arrives through, so the writers known
        // before are different ones.
        uint32_t object = 0x20;
        for (const OtherWriter &o : c.others) {
            PRESReaderQueuePhysicalWriter *pw = f.physical(w, object++, o.reliability);
            ASSERT_NE(nullptr, pw) << c.name;
            // Progress is written straight into the writer, which avoids having to send it the
            // samples that would lead to this state.
            pw->coveredSn = sn(o.covered);
            pw->announcedSn = sn(o.announced);
        }
        PRESReaderQueueVirtualSample *s = f.store(w, c.virtualSn, 0x10, c.reliability);
        ASSERT_NE(nullptr, s) << c.name;
        EXPECT_EQ(c.committableNow, s->committableNow) << c.name;
        EXPECT_EQ(c.listed ? s : nullptr,
                  PRESReaderQueueVirtualWriterList_getFirstVirtualSampleInDataAvailabilityTimeoutList(
                      f.list))
            << c.name;
        // The listener is asked for a timer exactly when the sample is listed. The whole record is
        // compared, so a stray endpoint event would fail the row too.
        EXPECT_EQ(c.listed ? std::vector<std::string>{"sample " + std::to_string(c.virtualSn)}
                           : std::vector<std::string>{},
                  f.recorder.calls)
            << c.name;
        EXPECT_EQ(c.nextNow ? s : nullptr, PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(w))
            << c.name;
        /* The service's data timeout: the first listed sample becomes
         * committable and leaves the list. */
        s->committableNow = 1;
        // Also runs for rows whose sample was not listed, so removing an unlisted sample has to be
        // harmless.
        PRESReaderQueueVirtualWriterList_removeVirtualSampleFromDataAvailabilityTimeoutList(f.list, s);
        // An ended wait does not release everything: the two rows with a writer that announced 20
        // and covers 7 still expect nothing.
        EXPECT_EQ(c.nextAfterTimeout ? s : nullptr,
                  PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(w))
            << c.name;
    }
}

// Follows one virtual writer through its states: waiting for endpoints, waiting for initial data
// once the quorum is met, back to waiting for endpoints when a writer leaves, and finally no wait
// at all after stopWaiting.
TEST(ReaderQueueVirtualWriterList, QuorumsOfRequiredGroupsAndTheirBreaking)
{
    // The quorum needs three physical writers in all, two with the role "relay" and one with
    // "archive"; one group being full is not enough.
    const Groups groups{{"relay", 2}, {"archive", 1}};
    Fixture f(FINITE, FINITE, &groups);
    ASSERT_NE(nullptr, f.list);
    PRESReaderQueueVirtualWriter *w = f.writer();
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(0, w->requiredGroupsReady);
    EXPECT_EQ(0, w->initialDataWaitOver);
    // A writer that waits for its groups sits in the endpoint availability list, where a timeout
    // would find it.
    EXPECT_EQ(w, PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInEndpointAvailabilityTimeoutList(f.list));
    EXPECT_EQ(std::vector<std::string>{"lost"}, f.recorder.calls);

    /* Role names compare exactly; a writer without a role counts nothing. */
    ASSERT_NE(nullptr, f.physical(w, 0x10, RELIABLE, "Relay"));
    ASSERT_NE(nullptr, f.physical(w, 0x11, RELIABLE));
    ASSERT_NE(nullptr, f.physical(w, 0x12, RELIABLE, "archive"));
    ASSERT_NE(nullptr, f.physical(w, 0x13, RELIABLE, "relay"));
    EXPECT_EQ(0, w->requiredGroupsReady) << "relay has one of two";
    /* Asserting a known writer again counts nothing more. */
    ASSERT_NE(nullptr, f.physical(w, 0x13, RELIABLE, "relay"));
    EXPECT_EQ(0, w->requiredGroupsReady);
    // The second "relay" fills the last open place, with "archive" already there, so this one call
    // meets the whole quorum.
    ASSERT_NE(nullptr, f.physical(w, 0x14, RELIABLE, "relay"));
    EXPECT_EQ(1, w->requiredGroupsReady);
    EXPECT_EQ(0, w->initialDataWaitOver) << "now waits for initial data";
    EXPECT_EQ(1, w->allRequiredGroupsMatched);
    // The writer moves from one timeout list to the other. Left in both, it would be timed for a
    // wait that is already over.
    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInEndpointAvailabilityTimeoutList(f.list));
    EXPECT_EQ(w, PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInInitialDataAvailabilityTimeoutList(f.list));
    EXPECT_EQ((std::vector<std::string>{"lost", "discovered"}), f.recorder.calls);

    /* Removing a writer of a met quorum puts it back to waiting, with a new
     * endpoint event; removing one without a role changes nothing. */
    const MIGRtpsGuid noRole = guid(0x11), relay = guid(0x13), unknown = guid(0x99);
    // Returns 0 for a writer that is not known and 1 for one that was removed.
    EXPECT_EQ(0, PRESReaderQueueVirtualWriter_removePhysicalWriter(w, &unknown));
    EXPECT_EQ(1, PRESReaderQueueVirtualWriter_removePhysicalWriter(w, &noRole));
    EXPECT_EQ(1, w->requiredGroupsReady);
    // Drops "relay" from two to one, below its required two, which breaks the quorum although
    // "archive" is still complete.
    EXPECT_EQ(1, PRESReaderQueueVirtualWriter_removePhysicalWriter(w, &relay));
    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriter_findPhysicalWriter(w, &relay));
    EXPECT_EQ(0, w->requiredGroupsReady);
    EXPECT_EQ(0, w->initialDataWaitOver);
    EXPECT_EQ(0, w->allRequiredGroupsMatched);
    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInInitialDataAvailabilityTimeoutList(f.list));
    EXPECT_EQ(w, PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInEndpointAvailabilityTimeoutList(f.list));
    EXPECT_EQ((std::vector<std::string>{"lost", "discovered", "lost"}), f.recorder.calls);
    /* Behind a gap nothing commits while it waits; without a gap it does. */
    w->durable.lastCommittedSn = sn(5);
    // Sample 9 comes after the gap 6 to 8. Writer 0x30 is added by the store without a role, so
    // the groups stay unmet.
    PRESReaderQueueVirtualSample *gap = f.store(w, 9, 0x30, BEST_EFFORT);
    ASSERT_NE(nullptr, gap);
    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(w));
    // Sample 6 directly follows the committed 5. No earlier sample can be missing, so the wait for
    // the groups does not hold it back.
    PRESReaderQueueVirtualSample *next = f.store(w, 6, 0x30, BEST_EFFORT);
    ASSERT_NE(nullptr, next);
    EXPECT_EQ(next, PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(w));
    /* stopWaiting ends every wait for good: later writers count nothing. */
    PRESReaderQueueVirtualWriter_stopWaitingForRequiredMatchedEndpointGroups(w);
    EXPECT_EQ(1, w->requiredGroupsReady);
    EXPECT_EQ(1, w->initialDataWaitOver);
    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInEndpointAvailabilityTimeoutList(f.list));
    // 0x13 was removed above, so there is nothing left to remove and the result is 0.
    EXPECT_EQ(0, PRESReaderQueueVirtualWriter_removePhysicalWriter(w, &relay));
    const MIGRtpsGuid otherRelay = guid(0x14);
    // This takes away the last "relay". Were quorums still counted, the writer would go back to
    // waiting here.
    EXPECT_EQ(1, PRESReaderQueueVirtualWriter_removePhysicalWriter(w, &otherRelay));
    EXPECT_EQ(1, w->requiredGroupsReady) << "no quorum is counted after stopWaiting";
}

// Each row creates a virtual writer under other waiting times or another listener, checks its
// state at creation, and then meets the quorum with a single writer and checks again. The part
// after the table refuses the later timers.
TEST(ReaderQueueVirtualWriterList, WaitingTimesAndListenerRefusals)
{
    AllMasks masks;
    const Groups groups{{"relay", 1}};
    struct Case {
        const char *name;
        // Endpoint wait first, then data wait. The Fixture constructor takes them the other way
        // round, so the call below swaps them; both have the same type, and a mix-up would
        // compile.
        JIXNtpTime endpointWait, dataWait;
        bool withListener;
        int listenerResult;
        int readyAtCreation, initialOverAtCreation, listedAtCreation;
        // Expected after the quorum is met, so rows that are Ready at creation do not reach these
        // two checks.
        int initialOverOnQuorum, listedForInitialData;
        const char *logged; /* or nullptr */
    };
    // A timer needs a finite wait and a listener that accepts it. In "finite: timed" the writer is
    // listed at creation, then the quorum moves it to the initial data list. With a zero or
    // infinite data wait the quorum ends the initial wait directly. In "listener refuses" both
    // waits are over at creation, yet the writer is still expected in the endpoint list.
    const Case cases[] = {
        {"zero endpoint wait: Ready at once", ZERO, FINITE, true, 1, 1, 1, 0, 1, 0, nullptr},
        {"infinite endpoint wait: no timer", INFINITE, FINITE, true, 1, 0, 0, 0, 0, 1, nullptr},
        {"no listener: no timer, no initial wait", FINITE, FINITE, false, 1, 0, 0, 0, 1, 0, nullptr},
        {"finite: timed", FINITE, FINITE, true, 1, 0, 0, 1, 0, 1, nullptr},
        {"zero data wait: no initial wait", FINITE, ZERO, true, 1, 0, 0, 1, 1, 0, nullptr},
        {"infinite data wait: no initial wait", FINITE, INFINITE, true, 1, 0, 0, 1, 1, 0, nullptr},
        {"listener refuses: waits end", FINITE, FINITE, true, 0, 1, 1, 1, 1, 0,
         "!add virtual writer endpoint availability timeout event"},
    };
    for (const Case &c : cases) {
        Fixture f(c.dataWait, c.endpointWait, &groups, c.withListener);
        // Set before the writer is made, since creating the writer is what calls the listener.
        f.recorder.result = c.listenerResult;
        LogCapture log;
        PRESReaderQueueVirtualWriter *w = f.writer();
        ASSERT_NE(nullptr, w) << c.name;
        EXPECT_EQ(c.readyAtCreation, w->requiredGroupsReady) << c.name;
        EXPECT_EQ(c.initialOverAtCreation, w->initialDataWaitOver) << c.name;
        EXPECT_EQ(c.listedAtCreation ? w : nullptr,
                  PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInEndpointAvailabilityTimeoutList(f.list))
            << c.name;
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged)) << c.name << ": " << log.text();
        }
        // These writers have no wait left that a quorum could end.
        if (c.readyAtCreation) continue;
        ASSERT_NE(nullptr, f.physical(w, 0x10, RELIABLE, "relay")) << c.name;
        EXPECT_EQ(1, w->requiredGroupsReady) << c.name;
        EXPECT_EQ(c.initialOverOnQuorum, w->initialDataWaitOver) << c.name;
        EXPECT_EQ(c.listedForInitialData ? w : nullptr,
                  PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInInitialDataAvailabilityTimeoutList(f.list))
            << c.name;
        // Holds for the untimed rows as well: once the quorum is met, no writer remains in the
        // endpoint list.
        EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInEndpointAvailabilityTimeoutList(f.list))
            << c.name;
    }
    /* A refused initial-data timer and a refused sample timer end those
     * waits too, each with its line. */
    Fixture f(FINITE, FINITE, &groups);
    PRESReaderQueueVirtualWriter *w = f.writer();
    ASSERT_NE(nullptr, w);
    // The writer above was created while the listener still accepted, so it is waiting. From here
    // on the listener refuses, which hits the initial data timer and then the sample timer.
    f.recorder.result = 0;
    LogCapture log;
    ASSERT_NE(nullptr, f.physical(w, 0x10, RELIABLE, "relay"));
    // Without a timer nothing would end this wait, so a refusal ends it at once.
    EXPECT_EQ(1, w->initialDataWaitOver);
    EXPECT_TRUE(log.contains("!add virtual writer data availability timeout event")) << log.text();
    PRESReaderQueueVirtualSample *s = f.store(w, 10, 0x11, RELIABLE);
    ASSERT_NE(nullptr, s);
    // The refused timer makes the sample committable immediately instead of leaving it held with
    // nothing to release it.
    EXPECT_EQ(1, s->committableNow);
    EXPECT_TRUE(log.contains("!add virtual sample data availability timeout event")) << log.text();
    EXPECT_EQ(s, PRESReaderQueueVirtualWriterList_getFirstVirtualSampleInDataAvailabilityTimeoutList(f.list))
        << "it stays listed";
    EXPECT_EQ(s, PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(w));
}

// Both kinds of timeout list are kept in order of arrival, as the timeout handling takes the first
// entry as the one that has waited longest.
TEST(ReaderQueueVirtualWriterList, TimeoutListsKeepTheOldestFirst)
{
    const Groups groups{{"relay", 1}};
    Fixture f(FINITE, FINITE, &groups);
    PRESReaderQueueVirtualWriter *writers[3];
    for (uint32_t i = 0; i < 3; ++i) {
        /* GUIDs in descending order: the list order is not the GUID order. */
        writers[i] = f.writer(0x300 - i);
        ASSERT_NE(nullptr, writers[i]);
    }
    // The middle writer is taken out twice: the second call finds it unlisted and must leave its
    // neighbours linked.
    PRESReaderQueueVirtualWriterList_removeVirtualWriterFromEndpointAvailabilityTimeoutList(f.list, writers[1]);
    PRESReaderQueueVirtualWriterList_removeVirtualWriterFromEndpointAvailabilityTimeoutList(f.list, writers[1]);
    EXPECT_EQ(writers[0], PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInEndpointAvailabilityTimeoutList(f.list));
    PRESReaderQueueVirtualWriterList_removeVirtualWriterFromEndpointAvailabilityTimeoutList(f.list, writers[0]);
    // With the first and the middle entry gone, the last one comes to the front.
    EXPECT_EQ(writers[2], PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInEndpointAvailabilityTimeoutList(f.list));

    /* Samples of two writers, listed in arrival order. */
    PRESReaderQueueVirtualWriter *a = writers[0], *b = writers[2];
    // Ends the endpoint wait of both writers, so that the samples below are held by their own data
    // wait.
    PRESReaderQueueVirtualWriter_stopWaitingForRequiredMatchedEndpointGroups(a);
    PRESReaderQueueVirtualWriter_stopWaitingForRequiredMatchedEndpointGroups(b);
    // Arrival order is 20, 30, 15, across the writers b, a, b. Sorting by SN or grouping by writer
    // would give another order, so the loop below can tell them apart.
    PRESReaderQueueVirtualSample *s1 = f.store(b, 20, 0x10, RELIABLE);
    PRESReaderQueueVirtualSample *s2 = f.store(a, 30, 0x11, RELIABLE);
    PRESReaderQueueVirtualSample *s3 = f.store(b, 15, 0x12, RELIABLE);
    ASSERT_TRUE(s1 && s2 && s3);
    const PRESReaderQueueVirtualSample *expected[] = {s1, s2, s3};
    // Plays the service's data timeout three times: take the first sample, mark it, remove it.
    // Without the removal the same sample would come first again.
    for (const PRESReaderQueueVirtualSample *e : expected) {
        PRESReaderQueueVirtualSample *first =
            PRESReaderQueueVirtualWriterList_getFirstVirtualSampleInDataAvailabilityTimeoutList(f.list);
        EXPECT_EQ(e, first);
        first->committableNow = 1;
        PRESReaderQueueVirtualWriterList_removeVirtualSampleFromDataAvailabilityTimeoutList(f.list, first);
    }
    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriterList_getFirstVirtualSampleInDataAvailabilityTimeoutList(f.list));
    /* Within one writer the samples iterate in SN order. */
    EXPECT_EQ(s3, PRESReaderQueueVirtualWriter_getFirstVirtualSample(b));
    // Leaving the timeout list did not remove the samples from their writer: b still holds 15 and
    // 20. The call takes no position, so it continues from the getFirst before it.
    EXPECT_EQ(s1, PRESReaderQueueVirtualWriter_getNextVirtualSample(b));
    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriter_getNextVirtualSample(b));
}

// Each row sets a physical writer's three progress numbers, passes it one writer info together
// with the number of a sample, and checks how all three moved.
TEST(ReaderQueueVirtualWriterList, WriterInfoUpdates)
{
    const int64_t U = -1; /* unknown: every bit set */
    struct Case {
        const char *name;
        int64_t covered, announced, received; /* before */
        int64_t firstVirtual, lastVirtual, lastPhysical;
        // Compared with lastPhysical: 4 is before 5, so those physical samples are already
        // committed and covered may move up to announced; 5 is not before 5, so covered stays.
        int64_t nextCommittal;
        int64_t sampleSn;
        int64_t coveredAfter, announcedAfter, receivedAfter;
    };
    // In "first above covered moves it", a first number of 6 means nothing before it will come, so
    // covered goes from 2 to 5, announced becomes 10 and received 12. In "physical before next
    // committal", covered first reaches announced, 10; the writer is then caught up, so sample 12
    // lifts all three to 12. In "announced below covered is raised", the 4 is lifted to the
    // covered 9 before the same step takes it to 12.
    const Case cases[] = {
        {"unknown last: covered catches up only", 3, 8, 8, 1, U, 5, 1, 9, 8, 8, 8},
        {"unknown last, nothing to catch up", 8, 8, 8, 1, U, 5, 1, 9, 8, 8, 8},
        {"first above covered moves it", 2, 2, 2, 6, 10, U, 1, 12, 5, 10, 12},
        {"physical before next committal: covered to announced", 2, 2, 2, 1, 10, 4, 5, 12, 12, 12,
         12},
        {"physical not yet committed: covered stays", 2, 2, 2, 1, 10, 5, 5, 12, 2, 10, 12},
        {"announced below covered is raised", 9, 9, 9, 1, 4, U, 1, 12, 12, 12, 12},
        {"caught up and behind the sample", 7, 7, 7, 1, 7, U, 1, 11, 11, 11, 11},
        {"caught up at the sample", 11, 11, 11, 1, 11, U, 1, 11, 11, 11, 11},
    };
    for (const Case &c : cases) {
        Fixture f;
        PRESReaderQueueVirtualWriter *w = f.writer();
        PRESReaderQueuePhysicalWriter *pw = f.physical(w, 0x10, RELIABLE);
        ASSERT_NE(nullptr, pw) << c.name;
        pw->coveredSn = sn(c.covered);
        pw->announcedSn = sn(c.announced);
        pw->receivedSn = sn(c.received);
        // Changed after the writer was asserted, and the update still has to see it: the writer
        // was given the address of this slot, not its value.
        f.nextCommittal[0x10 % 4] = sn(c.nextCommittal);
        MIGRtpsVirtualWriterInfo info{};
        info.virtualGuid = w->durable.virtualGuid;
        // Turns the table's -1 into the real unknown constant, so the rows can stay plain
        // integers.
        const auto unknownOr = [](int64_t v) {
            return v < 0 ? PRES_SEQUENCE_NUMBER_UNKNOWN : sn(v);
        };
        // The row's firstVirtual travels in the field called lastReceivedVirtualSn; the update
        // takes it as the first number the writer still has, as the expected 6 to 5 step shows.
        info.lastReceivedVirtualSn = sn(c.firstVirtual);
        info.lastAvailableVirtualSn = unknownOr(c.lastVirtual);
        info.lastReceivedRtpsSn = sn(1);
        info.lastAvailableRtpsSn = unknownOr(c.lastPhysical);
        const REDASequenceNumber sampleSn = sn(c.sampleSn);
        PRESReaderQueueVirtualWriter_updateVirtualWriterInfo(w, pw, &info, &sampleSn);
        EXPECT_EQ(c.coveredAfter, value(pw->coveredSn)) << c.name;
        EXPECT_EQ(c.announcedAfter, value(pw->announcedSn)) << c.name;
        EXPECT_EQ(c.receivedAfter, value(pw->receivedSn)) << c.name;
    }
}

// A virtual writer is shared by the readers of a list, while each reader keeps its own reference
// to it. Asserting adds at most one reference for a reader, however often it is repeated.
TEST(ReaderQueueVirtualWriterList, VirtualReadersHoldOneReferenceEach)
{
    Fixture f;
    const MIGRtpsGuid otherGuid = guid(0x101), vw = guid(0x200);
    PRESReaderQueueVirtualReader *other =
        PRESReaderQueueVirtualWriterList_newVirtualReader(f.list, &otherGuid, nullptr, nullptr);
    ASSERT_NE(nullptr, other);
    PRESReaderQueueVirtualWriter *w = f.writer();
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(w, PRESReaderQueueVirtualWriterList_assertVirtualWriter(f.list, other, nullptr, &vw, 1));
    // The repeated assertion must not add a second reference, which the node counts below would
    // show as 2.
    EXPECT_EQ(w, PRESReaderQueueVirtualWriterList_assertVirtualWriter(f.list, other, nullptr, &vw, 1));
    EXPECT_EQ(1, f.reader->virtualWriterRefs.nodeCount);
    EXPECT_EQ(1, other->virtualWriterRefs.nodeCount);
    EXPECT_EQ(1, PRESReaderQueueVirtualWriterList_getVirtualWriterCount(f.list));
    /* Deleting through one reader drops that reader's reference. */
    ASSERT_NE(nullptr, f.store(w, 3, 0x10, RELIABLE));
    // Removes the virtual writer from the list with the sample it still holds, and takes the
    // reference out of the reader passed in.
    PRESReaderQueueVirtualWriterList_deleteVirtualWriter(f.list, other, w);
    EXPECT_EQ(0, other->virtualWriterRefs.nodeCount);
    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriterList_findVirtualWriter(f.list, &vw));
    EXPECT_EQ(0, PRESReaderQueueVirtualWriterList_getVirtualWriterCount(f.list));
    // The list had two readers, the fixture's and this one, so one remains.
    PRESReaderQueueVirtualWriterList_deleteVirtualReader(f.list, other);
    EXPECT_EQ(1, REDAInlineList_getSize(&f.list->durableState.virtualReaderList));

    /* Iteration in GUID order. */
    for (uint32_t object : {0x30u, 0x10u, 0x20u}) ASSERT_NE(nullptr, f.writer(object));
    std::vector<uint32_t> order;
    // getNext takes just the list, so the position lives in the list. Starting a second iteration
    // inside this loop would disturb it.
    for (PRESReaderQueueVirtualWriter *i = PRESReaderQueueVirtualWriterList_getFirstVirtualWriter(f.list);
         i != nullptr; i = PRESReaderQueueVirtualWriterList_getNextVirtualWriter(f.list)) {
        order.push_back(i->durable.virtualGuid.objectId);
    }
    EXPECT_EQ((std::vector<uint32_t>{0x10, 0x20, 0x30}), order);
}

TEST(ReaderQueueVirtualWriterList, RemoteWritersAboveTopicScope)
{
    Fixture group(FINITE, ZERO, nullptr, true,
                  [](PRESReaderQueueVirtualWriterListProperty *p) { p->accessScope = 2; });
    ASSERT_NE(nullptr, group.list);
    const MIGRtpsGuid a = guid(0x10), b = guid(0x11);
    EXPECT_EQ(1, PRESReaderQueueVirtualWriterList_assertRemoteWriter(group.list, &a));
    // A second assertion succeeds but is not counted: the one removal below is enough to make the
    // writer unknown.
    EXPECT_EQ(1, PRESReaderQueueVirtualWriterList_assertRemoteWriter(group.list, &a));
    EXPECT_EQ(1, PRESReaderQueueVirtualWriterList_existsRemoteWriter(group.list, &a));
    EXPECT_EQ(0, PRESReaderQueueVirtualWriterList_existsRemoteWriter(group.list, &b));
    // Removing a writer that was not asserted must leave the known one in place.
    PRESReaderQueueVirtualWriterList_removeRemoteWriter(group.list, &b);
    PRESReaderQueueVirtualWriterList_removeRemoteWriter(group.list, &a);
    EXPECT_EQ(0, PRESReaderQueueVirtualWriterList_existsRemoteWriter(group.list, &a));
    EXPECT_EQ(1, PRESReaderQueueVirtualWriterList_assertRemoteWriter(group.list, &b));
    /* Topic scope keeps no remote writers. */
    Fixture topic;
    EXPECT_EQ(0, PRESReaderQueueVirtualWriterList_existsRemoteWriter(topic.list, &a));
}

TEST(ReaderQueueVirtualWriterList, PoolLimitsAndRefusals)
{
    AllMasks masks;
    // The middle value of each triple is the limit: two virtual writers, two physical writers for
    // each of them, and one virtual sample.
    Fixture f(FINITE, ZERO, nullptr, true, [](PRESReaderQueueVirtualWriterListProperty *p) {
        p->virtualWriterAllocation = {1, 2, 1};
        p->physicalWriterAllocation = {1, 2, 1};
        p->virtualSampleAllocation = {1, 1, 1};
    });
    ASSERT_NE(nullptr, f.list);
    ASSERT_NE(nullptr, f.writer(1));
    ASSERT_NE(nullptr, f.writer(2));
    LogCapture log;
    int32_t failReason = 0;
    const MIGRtpsGuid third = guid(3);
    // The refused writer must not be left half added, so the count is checked to be still 2.
    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriterList_assertVirtualWriter(f.list, f.reader,
                                                                           &failReason, &third, 1));
    EXPECT_EQ(PRES_READER_QUEUE_FAIL_REASON_OUT_OF_RESOURCES, failReason);
    EXPECT_TRUE(log.contains("!get virtual writer")) << log.text();
    EXPECT_EQ(2, PRESReaderQueueVirtualWriterList_getVirtualWriterCount(f.list));
    /* Physical writers: 2 per virtual writer times 2 virtual writers. */
    PRESReaderQueueVirtualWriter *w1 = f.writer(1), *w2 = f.writer(2);
    // 0x10 and 0x11 go to w1, 0x12 and 0x13 to w2, which uses up all four.
    for (uint32_t o = 0x10; o < 0x14; ++o) {
        ASSERT_NE(nullptr, f.physical(o < 0x12 ? w1 : w2, o, RELIABLE)) << o;
    }
    log.clear();
    // The limit is one for the whole list: the fifth writer is refused whichever virtual writer
    // asks for it.
    EXPECT_EQ(nullptr, f.physical(w1, 0x14, RELIABLE));
    EXPECT_TRUE(log.contains("!get physical writer")) << log.text();
    /* One virtual sample is the pool's maximum. */
    ASSERT_NE(nullptr, f.store(w1, 4, 0x10, RELIABLE));
    failReason = 0;
    // Uses writer 0x10, which w1 knows already. A new writer would run into the exhausted physical
    // writer pool before the sample pool was tried.
    EXPECT_EQ(nullptr, f.store(w1, 5, 0x10, RELIABLE, &failReason));
    EXPECT_EQ(PRES_READER_QUEUE_FAIL_REASON_OUT_OF_RESOURCES, failReason);
    EXPECT_TRUE(log.contains("!get virtual sample")) << log.text();

    /* An acknowledgment kind the list does not know refuses every virtual
     * writer (the known kinds: ReaderQueueVirtualWriterAckTest). */
    log.clear();
    Fixture ack(FINITE, ZERO, nullptr, true, [](PRESReaderQueueVirtualWriterListProperty *p) {
        p->acknowledgmentKind = 9;
    });
    ASSERT_NE(nullptr, ack.list);
    // The list itself was created with this kind; it is the first virtual writer that is refused.
    EXPECT_EQ(nullptr, ack.writer());
    EXPECT_TRUE(log.contains("!init incorrect acknowledgment kind")) << log.text();
    EXPECT_EQ(0, PRESReaderQueueVirtualWriterList_getVirtualWriterCount(ack.list));
}

/* The copies of a virtual sample are held in one pool buffer of that many
 * pointers: a capacity whose array passes what a buffer's size counts is
 * refused at creation, as none is, instead of a wrapped, shorter array that
 * the copies would overrun; a capacity that fits holds its copies. */
TEST(ReaderQueueVirtualWriterList, CopyCapacitiesPastWhatABufferHoldsAreRefused)
{
    AllMasks masks;
    // The rows are worked out from the pointer size, so they hit the same limits on 32-bit and
    // 64-bit builds.
    const int32_t pointer = static_cast<int32_t>(sizeof(void *));
    // With 8-byte pointers the second row is 268435456, whose array takes 2147483648 bytes, one
    // more than INT32_MAX. The third is 536870913; its 4294967304 bytes would wrap in 32 bits to
    // 8, room for a single pointer.
    const struct {
        int32_t capacity;
        bool made;
    } rows[] = {
        {0, false},
        {INT32_MAX / pointer + 1, false},                                /* first past */
        {static_cast<int32_t>((int64_t{1} << 32) / pointer + 1), false}, /* wraps to one */
        {INT32_MAX, false},
        {1024, true},
    };
    for (const auto &row : rows) {
        // Adds the capacity to each failure message, as the checks in the loop do not name the
        // row.
        SCOPED_TRACE(row.capacity);
        Recorder recorder;
        void *context[5] = {&recorder, nullptr, nullptr, nullptr, nullptr};
        PRESReaderQueueVirtualWriterListProperty p;
        PRESReaderQueueVirtualWriterListProperty_setDefault(&p);
        p.maxPhysicalSamplesPerVirtualSample = row.capacity;
        LogCapture log;
        PRESReaderQueueVirtualWriterList *list =
            PRESReaderQueueVirtualWriterList_new(&p, &LISTENER, context);
        EXPECT_EQ(row.made, list != nullptr);
        if (!row.made) {
            EXPECT_TRUE(log.contains("!init physical sample array")) << log.text();
            continue;
        }
        PRESReaderQueueVirtualWriterList_delete(list);
    }
    /* One that fits takes a copy from every one of several writers. */
    Fixture f(FINITE, ZERO, nullptr, true, [](PRESReaderQueueVirtualWriterListProperty *p) {
        p->maxPhysicalSamplesPerVirtualSample = 1024;
    });
    ASSERT_NE(nullptr, f.list);
    PRESReaderQueueVirtualWriter *w = f.writer();
    ASSERT_NE(nullptr, w);
    // Remembers the first result, so each later store can be checked to add its copy to the same
    // virtual sample.
    PRESReaderQueueVirtualSample *first = nullptr;
    for (uint32_t relay = 0x10; relay < 0x18; ++relay) {
        PRESReaderQueueVirtualSample *s = f.store(w, 1, relay, RELIABLE);
        ASSERT_NE(nullptr, s) << relay;
        if (first == nullptr) first = s;
        EXPECT_EQ(first, s);
    }
    // Eight is more than the default capacity of 5, which shows that the configured value is the
    // one in force.
    EXPECT_EQ(8, first->physicalSampleCount);
}

/* Deleting a list that still has virtual writers, waiting samples, listed
 * writers and virtual readers gives everything back (AddressSanitizer
 * reports what is not). */
TEST(ReaderQueueVirtualWriterList, DeletionGivesEverythingBack)
{
    // Two "relay" writers are needed and each virtual writer below gets one, so all three stay in
    // the endpoint availability list until deletion.
    const Groups groups{{"relay", 2}};
    // Made with new so that the deletion is a step of the test itself, after the checks on the
    // lists.
    Fixture *f = new Fixture(FINITE, FINITE, &groups, true,
                             [](PRESReaderQueueVirtualWriterListProperty *p) { p->accessScope = 3; });
    ASSERT_NE(nullptr, f->list);
    for (uint32_t v = 1; v <= 3; ++v) {
        PRESReaderQueueVirtualWriter *w = f->writer(v);
        ASSERT_NE(nullptr, w);
        ASSERT_NE(nullptr, f->physical(w, 0x10, RELIABLE, "relay"));
        ASSERT_NE(nullptr, f->store(w, 7, 0x11, RELIABLE));
        // A second copy of sample 7, not a second sample. That is why the data availability list
        // holds 3 entries below and not 6.
        ASSERT_NE(nullptr, f->store(w, 7, 0x12, RELIABLE));
    }
    const MIGRtpsGuid remote = guid(0x40), readerGuid = guid(0x101);
    ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_assertRemoteWriter(f->list, &remote));
    ASSERT_NE(nullptr,
              PRESReaderQueueVirtualWriterList_newVirtualReader(f->list, &readerGuid, nullptr, nullptr));
    EXPECT_EQ(3, REDAInlineList_getSize(&f->list->endpointAvailabilityList));
    EXPECT_EQ(3, REDAInlineList_getSize(&f->list->dataAvailabilityList));
    /* finalize leaves a virtual writer in no list. */
    PRESReaderQueueVirtualWriter *w = f->writer(1);
    // Writer 1 is in the endpoint list and its sample in the data list. Both entries must go with
    // it, or the lists would point at returned memory.
    PRESReaderQueueVirtualWriterList_deleteVirtualWriter(f->list, f->reader, w);
    EXPECT_EQ(2, REDAInlineList_getSize(&f->list->endpointAvailabilityList));
    EXPECT_EQ(2, REDAInlineList_getSize(&f->list->dataAvailabilityList));
    delete f;
}

// Repeats the creation of a list, a reader and a virtual writer, with allocations failing at a
// different step each time, until a run goes through complete.
TEST(ReaderQueueVirtualWriterList, AllocationFailureSweeps)
{
    const Groups groups{{"relay", 2}, {"archive", 1}};
    for (jixtest::AllocationFailureSweep sweep("virtual writer list"); sweep.next();) {
        PRESReaderQueueVirtualWriterListProperty p;
        PRESReaderQueueVirtualWriterListProperty_setDefault(&p);
        p.accessScope = 2;
        // A finite wait with a listener puts the new writer in the endpoint list, so the check for
        // an empty list after a failure has something to catch.
        p.availability.maxEndpointAvailabilityWaitingTime = FINITE;
        p.availability.requiredMatchedEndpointGroups = groups.sequence;
        Recorder recorder;
        void *context[5] = {&recorder, nullptr, nullptr, nullptr, nullptr};
        LogCapture log;
        // Armed after the property, the recorder and the log capture are set up, so failures hit
        // the calls under test and not the test's own preparation.
        sweep.arm();
        PRESReaderQueueVirtualWriterList *list = PRESReaderQueueVirtualWriterList_new(&p, &LISTENER, context);
        PRESReaderQueueVirtualReader *reader = nullptr;
        PRESReaderQueueVirtualWriter *w = nullptr;
        const MIGRtpsGuid readerGuid = guid(0x100), vw = guid(0x200);
        // Each step needs the result of the one before it, so a failure skips the rest of the
        // chain and the checks below pick the branch by what was made.
        if (list != nullptr) {
            reader = PRESReaderQueueVirtualWriterList_newVirtualReader(list, &readerGuid, nullptr, nullptr);
        }
        if (reader != nullptr) {
            w = PRESReaderQueueVirtualWriterList_assertVirtualWriter(list, reader, nullptr, &vw, 1);
        }
        // Disarmed before anything is checked, since the checks and their messages may allocate
        // too.
        const bool complete = sweep.disarm();
        if (complete) {
            ASSERT_NE(nullptr, w);
            EXPECT_EQ(2u, w->requiredEndpointGroups.length);
            // The virtual writer keeps the groups in the order of the policy, so "archive" is at
            // index 1.
            EXPECT_STREQ("archive", w->requiredEndpointGroups.entries[1].roleName);
        } else if (list != nullptr && reader != nullptr && w == nullptr) {
            /* A failed new virtual writer leaves nothing behind. */
            EXPECT_EQ(0, PRESReaderQueueVirtualWriterList_getVirtualWriterCount(list)) << sweep.step();
            EXPECT_EQ(0, reader->virtualWriterRefs.nodeCount) << sweep.step();
            EXPECT_EQ(0, REDAInlineList_getSize(&list->endpointAvailabilityList)) << sweep.step();
        } else if (list != nullptr && reader == nullptr) {
            EXPECT_EQ(0, REDAInlineList_getSize(&list->durableState.virtualReaderList)) << sweep.step();
        }
        if (!complete) {
            // A failure has to leave a line in the log, not just a null result.
            EXPECT_FALSE(log.lines().empty()) << "step " << sweep.step();
        }
        PRESReaderQueueVirtualWriterList_delete(list);
    }
}

/* The pools' free buffers, taken so that the next buffer must grow its
 * pool; given back by release. */
struct Drained {
    // Keeps each buffer with its pool, because a buffer must go back to the pool it came from.
    std::vector<std::pair<REDAFastBufferPool *, void *>> buffers;
    explicit Drained(std::initializer_list<REDAFastBufferPool *> pools)
    {
        for (REDAFastBufferPool *pool : pools) {
            // Takes buffers until the pool has no free one left; this call does not grow the pool,
            // so the loop ends.
            while (void *b = REDAFastBufferPool_getBufferNoMalloc(pool))
                buffers.emplace_back(pool, b);
        }
    }
    // Clearing the vector makes a second release do nothing. That matters because the tests
    // release early and the destructor releases again.
    void release()
    {
        for (auto &b : buffers) REDAFastBufferPool_returnBuffer(b.first, b.second);
        buffers.clear();
    }
    // Covers a test that returns early through ASSERT. A Drained must be declared after the
    // Fixture whose pools it empties, so that it is destroyed first, while the pools still exist.
    ~Drained() { release(); }
};

/* A physical writer completing a required group's quorum, and a virtual
 * sample through a new physical writer, their pools growing: every failed
 * run leaves no physical writer (the first) or no virtual sample (the
 * second), the quorum, the waits and the listener's calls as they were,
 * and the call repeated succeeds. */
TEST(ReaderQueueVirtualWriterList, PhysicalWriterAndVirtualSampleFailureSweepsChangeNothing)
{
    const Groups groups{{"relay", 1}};
    AllMasks masks; /* a pool's refusal is a warning */
    // The same sweep for two calls: false asserts a physical writer that meets the quorum, true
    // stores a sample through a writer not known before.
    for (const bool sample : {false, true}) {
        const char *name = sample ? "virtual sample" : "physical writer";
        for (jixtest::AllocationFailureSweep sweep(name); sweep.next();) {
            const std::string where = std::string(name) + " step " + std::to_string(sweep.step());
            Fixture f(FINITE, FINITE, &groups);
            ASSERT_NE(nullptr, f.list);
            PRESReaderQueueVirtualWriter *w = f.writer();
            ASSERT_NE(nullptr, w);
            // "archive" is not a required group here, so this writer adds a node but leaves the
            // virtual writer waiting.
            ASSERT_NE(nullptr, f.physical(w, 0x10, RELIABLE, "archive"));
            w->durable.lastCommittedSn = sn(5);
            // Taken after the setup, so it already holds the "lost" of the writer's creation; a
            // failed call may add nothing to it.
            const std::vector<std::string> calls = f.recorder.calls;
            const int32_t writers = w->physicalWriters.nodeCount;
            const MIGRtpsGuid relay = guid(0x13);
            // Kept as one callable so that the repeat after a failure is exactly the same request.
            const auto call = [&]() -> void * {
                return sample ? static_cast<void *>(f.store(w, 9, 0x13, BEST_EFFORT))
                              : static_cast<void *>(f.physical(w, 0x13, RELIABLE, "relay"));
            };
            // Without this the pools could serve the call from buffers they already hold, and no
            // allocation would be there to fail.
            Drained drained{f.list->physicalWriterPool, f.list->virtualSamplePool,
                            f.list->physicalSampleArrayPool};
            LogCapture log;
            sweep.arm();
            void *made = call();
            const bool complete = sweep.disarm();
            // Returned before the repeat, so the second try has free buffers again.
            drained.release();
            // A null result must come from a failed allocation. The reverse is not demanded: a run
            // that survives a failure goes straight to the success checks.
            if (made == nullptr) {
                EXPECT_FALSE(complete) << where;
                EXPECT_FALSE(log.lines().empty()) << where << ": logged";
                EXPECT_EQ(calls, f.recorder.calls) << where;
                if (!sample) {
                    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriter_findPhysicalWriter(w, &relay))
                        << where;
                    EXPECT_EQ(writers, w->physicalWriters.nodeCount) << where;
                    // The quorum must not be counted for a writer that was not kept, or a later
                    // "relay" would find the group already full.
                    EXPECT_EQ(0, w->requiredGroupsReady) << where;
                    EXPECT_EQ(0, w->allRequiredGroupsMatched) << where;
                    EXPECT_EQ(
                        w,
                        PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInEndpointAvailabilityTimeoutList(
                            f.list))
                        << where;
                } else {
                    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriter_getFirstVirtualSample(w))
                        << where;
                    EXPECT_EQ(0, w->virtualSamples.nodeCount) << where;
                    EXPECT_EQ(0, REDAInlineList_getSize(&f.list->dataAvailabilityList)) << where;
                }
                made = call();
                ASSERT_NE(nullptr, made) << where << ": again";
            }
            // Reached after a first success and after a successful repeat alike, so both have to
            // end in the same state.
            if (!sample) {
                EXPECT_EQ(made, PRESReaderQueueVirtualWriter_findPhysicalWriter(w, &relay))
                    << where;
                EXPECT_EQ(1, w->requiredGroupsReady) << where;
                EXPECT_EQ(1, w->allRequiredGroupsMatched) << where;
            } else {
                EXPECT_EQ(made, PRESReaderQueueVirtualWriter_getFirstVirtualSample(w)) << where;
                EXPECT_EQ(1, w->virtualSamples.nodeCount) << where;
                // Sample 9 follows the committed 5 with 6 to 8 missing, and in this variant no
                // "relay" has joined, so the writer is still waiting.
                EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(w))
                    << where << ": behind a gap";
            }
        }
    }
}

TEST(ReaderQueueVirtualWriterList, AVirtualReaderWithADatabaseRestoresItsVirtualWriters)
{
    FakeSqliteConnection db;
    // open is a helper with its own fatal checks, which would leave just the helper; the macro
    // stops the test as well.
    ASSERT_NO_FATAL_FAILURE(db.open("virtualWriterList"));
    PRESOdbcDatabaseConnection *connection = db.connection;
    const MIGRtpsGuid readerGuid = guid(0x100);
    const MIGRtpsGuid writerGuid = guid(0x200);
    const MIGRtpsGuid refusedGuid = guid(0x300);
    /* Run 0 writes the row; run 1, a list of the next run, restores it. */
    for (int run = 0; run < 2; ++run) {
        // Created without a property, a listener or a context. The database outlives this list, so
        // the second pass sees what a restarted process would.
        PRESReaderQueueVirtualWriterList *list =
            PRESReaderQueueVirtualWriterList_new(nullptr, nullptr, nullptr);
        ASSERT_NE(list, nullptr);
        PRESReaderQueueVirtualReader *reader =
            PRESReaderQueueVirtualWriterList_newVirtualReader(list, &readerGuid, nullptr, connection);
        // ASSERT leaves the test at once, so the list is deleted before it when no reader was
        // made.
        if (reader == nullptr) PRESReaderQueueVirtualWriterList_delete(list);
        ASSERT_NE(reader, nullptr) << "run " << run;
        EXPECT_EQ(1, PRESReaderQueueVirtualReader_supportStatePersistence(reader));
        if (run == 0) {
            int32_t reason = 0;
            PRESReaderQueueVirtualWriter *w = PRESReaderQueueVirtualWriterList_assertVirtualWriter(
                list, reader, &reason, &writerGuid, 1);
            ASSERT_NE(w, nullptr);
            // The durable part points back to the virtual writer that contains it, which lets code
            // holding only the durable part reach the rest.
            EXPECT_EQ(w->durable.virtualWriter, w);
            // Only lastProcessedSn is set and saved. The second run then finds 7 in
            // lastCommittedSn as well: a restored writer resumes committing after what was
            // processed.
            w->durable.lastProcessedSn = sn(7);
            EXPECT_EQ(1, PRESReaderQueueVirtualReader_persistVirtualWriter(reader, &w->durable, 1));
            /* A new virtual writer whose row cannot be written is not kept. */
            db.fake.script({"SQLExecute", "", 0, 1});
            LogCapture log;
            EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriterList_assertVirtualWriter(
                                   list, reader, &reason, &refusedGuid, 1));
            // Matched letter by letter as it is logged, "wirter" included. The message for a
            // writer the list knows already, checked in the next test, is another string.
            EXPECT_TRUE(log.contains("error persisting virtual wirter state")) << log.text();
            EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &refusedGuid));
            EXPECT_EQ(nullptr,
                      PRESReaderQueueVirtualReader_findVirtualWriterRef(reader, &refusedGuid));
        } else {
            /* The restore made the virtual writer, which starts where the
             * previous run ended, and the reader references it. */
            PRESReaderQueueVirtualWriter *w =
                PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &writerGuid);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(REDASequenceNumber_toInt64(&w->durable.lastCommittedSn), 7);
            EXPECT_EQ(REDASequenceNumber_toInt64(&w->durable.lastProcessedSn), 7);
            EXPECT_EQ(PRESReaderQueueVirtualReader_getFirstVirtualWriter(reader), &w->durable);
            // Ends after one writer: the refused one left no row to restore.
            EXPECT_EQ(PRESReaderQueueVirtualReader_getNextVirtualWriter(reader), nullptr);
        }
        // Holds for both passes: in the first the refused writer is not counted, in the second
        // there is one restored writer.
        EXPECT_EQ(1, PRESReaderQueueVirtualWriterList_getVirtualWriterCount(list));
        PRESReaderQueueVirtualWriterList_delete(list);
    }
}

/* A virtual writer the list knows already, new to a reader whose row for it
 * cannot be written, is not left referenced without its row: the next
 * assertion writes the row, and the next run's reader restores it. */
TEST(ReaderQueueVirtualWriterList, AReaderWhoseRowFailedWritesItOnTheNextAssertion)
{
    FakeSqliteConnection db;
    ASSERT_NO_FATAL_FAILURE(db.open("virtualWriterListRetry"));
    PRESOdbcDatabaseConnection *connection = db.connection;
    const MIGRtpsGuid firstGuid = guid(0x100);
    const MIGRtpsGuid secondGuid = guid(0x101);
    const MIGRtpsGuid writerGuid = guid(0x200);
    // The first pass makes the failure and the retry, the second looks at what reached the
    // database. Two readers share the list, and each has its own row for the same virtual writer.
    for (int run = 0; run < 2; ++run) {
        PRESReaderQueueVirtualWriterList *list =
            PRESReaderQueueVirtualWriterList_new(nullptr, nullptr, nullptr);
        ASSERT_NE(list, nullptr);
        PRESReaderQueueVirtualReader *first = PRESReaderQueueVirtualWriterList_newVirtualReader(
            list, &firstGuid, nullptr, connection);
        PRESReaderQueueVirtualReader *second = PRESReaderQueueVirtualWriterList_newVirtualReader(
            list, &secondGuid, nullptr, connection);
        if (first == nullptr || second == nullptr) PRESReaderQueueVirtualWriterList_delete(list);
        ASSERT_TRUE(first != nullptr && second != nullptr) << "run " << run;
        if (run == 0) {
            int32_t reason = 0;
            PRESReaderQueueVirtualWriter *w = PRESReaderQueueVirtualWriterList_assertVirtualWriter(
                list, first, &reason, &writerGuid, 1);
            ASSERT_NE(w, nullptr);
            w->durable.lastProcessedSn = sn(7);
            EXPECT_EQ(1, PRESReaderQueueVirtualReader_persistVirtualWriter(first, &w->durable, 1));
            {
                // Scripted after the first reader's row has been written, so the refusal meets the
                // row of the second reader.
                db.fake.script({"SQLExecute", "", 0, 1});
                LogCapture log;
                EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriterList_assertVirtualWriter(
                                       list, second, &reason, &writerGuid, 1));
                EXPECT_TRUE(log.contains("error persisting virtual writer state")) << log.text();
            }
            // Were the reference kept, the next assertion would find it, take the writer as known
            // to this reader and not write the missing row.
            EXPECT_EQ(nullptr,
                      PRESReaderQueueVirtualReader_findVirtualWriterRef(second, &writerGuid));
            // Returns the same virtual writer as before: the failure cost the second reader its
            // reference but left the writer the first reader uses.
            EXPECT_EQ(w, PRESReaderQueueVirtualWriterList_assertVirtualWriter(list, second, &reason,
                                                                              &writerGuid, 1));
            EXPECT_NE(nullptr,
                      PRESReaderQueueVirtualReader_findVirtualWriterRef(second, &writerGuid));
        } else {
            /* Both readers' rows were written: each restores the writer. */
            PRESReaderQueueVirtualWriter *w =
                PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &writerGuid);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(REDASequenceNumber_toInt64(&w->durable.lastProcessedSn), 7);
            EXPECT_EQ(PRESReaderQueueVirtualReader_getFirstVirtualWriter(first), &w->durable);
            // The reference of the second reader can come only from its own row, so this proves
            // that the retry wrote it.
            EXPECT_EQ(PRESReaderQueueVirtualReader_getFirstVirtualWriter(second), &w->durable);
        }
        PRESReaderQueueVirtualWriterList_delete(list);
    }
}

/* A reader of a shared list whose restore fails after it has made virtual
 * writers for its first rows (a later row finds the list's pool full, or
 * the database refuses the next fetch) is not created; the writers made for
 * it must not stay in the list, where nothing references them and they
 * take the pool's room from the other readers. */
TEST(ReaderQueueVirtualWriterList, AFailedRestoreLeavesNoVirtualWriterItMadeInASharedList)
{
    AllMasks masks;
    FakeSqliteConnection db;
    ASSERT_NO_FATAL_FAILURE(db.open("virtualWriterListFailedRestore"));
    PRESOdbcDatabaseConnection *connection = db.connection;
    // The reader with rows is durableGuid; otherGuid shares the list but has no database, so it
    // has nothing to restore.
    const MIGRtpsGuid otherGuid = guid(0x100), durableGuid = guid(0x101);
    const MIGRtpsGuid kept = guid(0x150);
    {
        /* A first run of the durable reader leaves rows for two writers. */
        PRESReaderQueueVirtualWriterList *list =
            PRESReaderQueueVirtualWriterList_new(nullptr, nullptr, nullptr);
        ASSERT_NE(list, nullptr);
        PRESReaderQueueVirtualReader *durable = PRESReaderQueueVirtualWriterList_newVirtualReader(
            list, &durableGuid, nullptr, connection);
        EXPECT_NE(durable, nullptr);
        // Two rows are the least that lets a restore make one writer and then fail on the next.
        for (uint32_t object : {0x200u, 0x201u}) {
            const MIGRtpsGuid g = guid(object);
            PRESReaderQueueVirtualWriter *w =
                PRESReaderQueueVirtualWriterList_assertVirtualWriter(list, durable, nullptr, &g, 1);
            ASSERT_NE(w, nullptr);
            w->durable.lastProcessedSn = sn(5);
            EXPECT_EQ(1, PRESReaderQueueVirtualReader_persistVirtualWriter(durable, &w->durable, 1));
        }
        PRESReaderQueueVirtualWriterList_delete(list);
    }
    struct Case {
        const char *name;
        PRESAllocationTriple virtualWriters;
        bool refuseSecondFetch;
        bool keptWriter; /* another reader's writer is in the list before */
    };
    // With {1, 1, 1} the first row takes the only buffer and the second finds none. With {4, 4, 1}
    // there is room, so the failure comes from the database. The last row adds a writer that the
    // cleanup must not touch.
    const Case cases[] = {
        {"the second row finds the pool full", {1, 1, 1}, false, false},
        {"the second fetch is refused", {4, 4, 1}, true, false},
        {"a writer of another reader stays", {4, 4, 1}, true, true},
    };
    for (const Case &c : cases) {
        PRESReaderQueueVirtualWriterListProperty p;
        PRESReaderQueueVirtualWriterListProperty_setDefault(&p);
        p.virtualWriterAllocation = c.virtualWriters;
        PRESReaderQueueVirtualWriterList *list = PRESReaderQueueVirtualWriterList_new(&p, nullptr, nullptr);
        ASSERT_NE(list, nullptr) << c.name;
        PRESReaderQueueVirtualReader *other =
            PRESReaderQueueVirtualWriterList_newVirtualReader(list, &otherGuid, nullptr, nullptr);
        ASSERT_NE(other, nullptr) << c.name;
        if (c.keptWriter) {
            ASSERT_NE(nullptr, PRESReaderQueueVirtualWriterList_assertVirtualWriter(
                                   list, other, nullptr, &kept, 1))
                << c.name;
        }
        // The 1 in third place lets one fetch through, so the first row has made its virtual
        // writer when the second fetch is refused.
        if (c.refuseSecondFetch) db.fake.script({"SQLFetch", "", 1, 1});
        {
            LogCapture log;
            EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriterList_newVirtualReader(
                                   list, &durableGuid, nullptr, connection))
                << c.name;
            EXPECT_TRUE(log.contains("!restore virtual writer list")) << c.name << ": " << log.text();
        }
        // Puts the real database calls back, so that nothing left of this row's script reaches the
        // next one.
        db.fake.reset(&db.real);
        const MIGRtpsGuid first = guid(0x200);
        EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &first)) << c.name;
        // Counts as well as looks up, which also catches a leftover of the second row's writer.
        EXPECT_EQ(c.keptWriter ? 1 : 0, PRESReaderQueueVirtualWriterList_getVirtualWriterCount(list))
            << c.name;
        if (c.keptWriter) {
            EXPECT_NE(nullptr, PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &kept))
                << c.name;
        }
        /* The other reader has the pool's room. */
        const MIGRtpsGuid next = guid(0x300);
        // In the {1, 1, 1} row this succeeds only if the failed restore gave back the single
        // buffer it had taken.
        EXPECT_NE(nullptr,
                  PRESReaderQueueVirtualWriterList_assertVirtualWriter(list, other, nullptr, &next, 1))
            << c.name;
        PRESReaderQueueVirtualWriterList_delete(list);
    }
}

}  // namespace
