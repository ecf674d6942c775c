/* Participant liveliness: rates per kind over the services, updates,
 * checks and refreshes with the channel double, the liveliness and
 * shared-memory queries per participant, the remote-participant iteration
 * (also against a second worker's insert) and the topic and type record
 * operations. */
#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantLiveliness.h"

#include "presentation/ParticipantTestSupport.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"

#include "ParticipantFixture.h"
#include "PresentationStandIns.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Stands for "no rate asked for". Both parts carry the infinite value, and sameTime compares both.
const JIXNtpTime INFINITE_TIME = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

// Exact equality of both parts, with no tolerance: the tests expect times to be stored and handed
// on unchanged.
bool sameTime(const JIXNtpTime &a, const JIXNtpTime &b)
{
    return a.sec == b.sec && a.frac == b.frac;
}

class ParticipantLivelinessTest : public ParticipantFixture {
protected:
    void SetUp() override
    {
        ParticipantFixture::SetUp();
        g_livelinessChannel.reset();
        // Creates the participant for each test here, so a test body may use it at once.
        createParticipant();
    }

    /* Puts a "remoteParticipant" record as the remote participant code
     * would: key the prefix, the compatibility value and the four times. */
    void insertRemote(const MIGRtpsGuid &prefix, int32_t shmem, int32_t base,
                      REDAWorker *w = nullptr)
    {
        // A call from another thread has to pass its own worker; the default is the one the test's
        // main thread uses.
        if (w == nullptr) w = worker;
        // The last argument locks the whole table before the record is written.
        // InsertWaitsUntilTheIterationEnds relies on this insert having to wait for the table.
        REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                             "remoteParticipant", w, true);
        ASSERT_NE(nullptr, c);
        // The key is the guid without its object id, so two guids that differ only there would
        // name the same record.
        const uint32_t key[3] = {prefix.hostId, prefix.appId, prefix.instanceId};
        PRESRemoteParticipantRO ro;
        std::memset(&ro, 0, sizeof ro);
        ro.sharedMemoryCompatibility = shmem;
        PRESRemoteParticipantRW rw;
        std::memset(&rw, 0, sizeof rw);
        // Four different seconds, so that a query which picks the wrong field shows: with base 100
        // they are 101 for manual, 102 for automatic, 103 for secure manual and 104 for secure
        // automatic.
        rw.manualLivelinessTs = {base + 1, 0};
        rw.autoLivelinessTs = {base + 2, 0};
        rw.secureManualLivelinessTs = {base + 3, 0};
        rw.secureAutoLivelinessTs = {base + 4, 0};
        // Inserts a new record or replaces the one under the same key, so a repeated insert is no
        // failure.
        EXPECT_TRUE(REDACursor_assertAndReplaceRecord(c, nullptr, nullptr, nullptr, key, &ro, &rw,
                                                      tableEA));
        REDACursor_finish(c);
    }

    RecordingService first{"first"};
    RecordingService second{"second"};
    // Only its address is used, to recognize the channel in the recorded calls; the value is never
    // read.
    int channel = 0; /* the attached channel's identity */
};

TEST_F(ParticipantLivelinessTest, RateIsTheMinimumOverServicesAndTheChannelHearsChanges)
{
    ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &first.base, worker));
    ASSERT_TRUE(PRESParticipant_assertService(participant, 2, &second.base, worker));
    // Registering services alone sets no rate: both the plain and the secure one stay infinite
    // until a service reports something.
    for (const JIXNtpTime &rate : participant->livelinessUpdateRate) {
        EXPECT_TRUE(sameTime(INFINITE_TIME, rate));
    }
    participant->interParticipantChannel = &channel;

    const JIXNtpTime five = {5, 0};
    const JIXNtpTime two = {2, 0};
    const JIXNtpTime three = {3, 0};
    // The steps build on each other, so their order matters. After 5 s and 2 s the minimum is 2 s;
    // when the second service goes infinite it climbs back to 5 s, which works only if the first
    // service's report was kept. The secure rate moves from infinite to 3 s and back while the
    // plain one stays at 5 s.
    struct Step {
        const char *what;
        RecordingService *service;
        JIXNtpTime rate;
        int secure;
        JIXNtpTime expectPlain;
        JIXNtpTime expectSecure;
        bool told;
    } steps[] = {
        {"first reports 5 s", &first, five, 0, five, INFINITE_TIME, true},
        {"second reports 2 s", &second, two, 0, two, INFINITE_TIME, true},
        {"second repeats 2 s", &second, two, 0, two, INFINITE_TIME, false},
        {"first reports 5 s again", &first, five, 0, two, INFINITE_TIME, false},
        {"second goes infinite", &second, INFINITE_TIME, 0, five, INFINITE_TIME, true},
        {"secure is apart", &second, three, 1, five, three, true},
        {"secure infinite again", &second, INFINITE_TIME, 1, five, INFINITE_TIME, true},
    };
    // Runs along with the recorded calls: raised only in steps where the minimum changed, so a
    // needless call to the channel fails the step that caused it.
    size_t calls = 0;
    for (const Step &s : steps) {
        PRESParticipant_setLivelinessUpdateRate(participant, &s.service->base, &s.rate, s.secure,
                                                worker);
        // Index 0 holds the plain rate and index 1 the secure one. Both are checked in each step,
        // so a report that touched the wrong one shows.
        EXPECT_TRUE(sameTime(s.expectPlain, participant->livelinessUpdateRate[0])) << s.what;
        EXPECT_TRUE(sameTime(s.expectSecure, participant->livelinessUpdateRate[1])) << s.what;
        const auto rates = g_livelinessChannel.rates();
        if (s.told) ++calls;
        // An ASSERT, because the checks below take the last element, which does not exist in an
        // empty vector.
        ASSERT_EQ(calls, rates.size()) << s.what;
        if (s.told) {
            EXPECT_EQ(&channel, rates.back().channel) << s.what;
            EXPECT_EQ(s.secure, rates.back().secure) << s.what;
            EXPECT_TRUE(sameTime(s.secure ? s.expectSecure : s.expectPlain, rates.back().rate))
                << s.what;
        }
    }

    /* Without a channel the rate still follows, and nobody is told. */
    participant->interParticipantChannel = nullptr;
    // The second service is infinite by now, so the first one's 2 s alone becomes the minimum.
    PRESParticipant_setLivelinessUpdateRate(participant, &first.base, &two, 0, worker);
    EXPECT_TRUE(sameTime(two, participant->livelinessUpdateRate[0]));
    EXPECT_EQ(calls, g_livelinessChannel.rates().size());

    int reason = 0;
    EXPECT_TRUE(PRESParticipant_removeService(participant, &reason, 1, worker));
    EXPECT_TRUE(PRESParticipant_removeService(participant, &reason, 2, worker));
}

TEST_F(ParticipantLivelinessTest, CheckRefreshesOnlyAfterAnAssertion)
{
    // The channel is attached by setting the field directly; the double then counts the calls made
    // to it.
    participant->interParticipantChannel = &channel;
    ASSERT_TRUE(PRESParticipant_refresh(participant, worker));
    EXPECT_EQ(1, g_livelinessChannel.manualCount());
    const JIXNtpTime refreshed = PRESParticipant_loadRefreshTime(participant);

    /* Nothing asserted: the old refresh time, no channel call, no lock. */
    JIXNtpTime out = {0, 0};
    // Succeeds without doing anything: it hands out the time of the last refresh, and the manual
    // count stays at 1.
    ASSERT_TRUE(PRESParticipant_checkLiveliness(participant, &out, worker));
    EXPECT_TRUE(sameTime(refreshed, out));
    EXPECT_EQ(1, g_livelinessChannel.manualCount());

    /* A write asserts; the next check refreshes and clears the flag. */
    const JIXNtpTime written = {1234, 5678};
    // The time is taken as given and not from the clock, which is why such an arbitrary value
    // comes back unchanged.
    ASSERT_TRUE(PRESParticipant_updateLiveliness(participant, &written, worker));
    EXPECT_EQ(1, participant->liveliness.livelinessAsserted);
    JIXNtpTime last = {0, 0};
    ASSERT_TRUE(PRESParticipant_getLastLivelinessUpdate(participant, &last, worker));
    EXPECT_TRUE(sameTime(written, last));
    // The check below wants a strictly later time, so the clock must have moved on since the first
    // refresh.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(PRESParticipant_checkLiveliness(participant, &out, worker));
    EXPECT_GT(JIXNtpTime_compare(out, refreshed), 0);
    EXPECT_TRUE(sameTime(out, PRESParticipant_loadRefreshTime(participant)));
    // Clearing the flag is what makes the next check a cheap one again; if it stayed set, each
    // check would refresh.
    EXPECT_EQ(0, participant->liveliness.livelinessAsserted);
    EXPECT_EQ(2, g_livelinessChannel.manualCount());

    /* An assertion takes the clock's time as the last update. */
    JIXNtpTime before = {0, 0};
    clock->getTime(clock, &before);
    ASSERT_TRUE(PRESParticipant_assertLiveliness(participant, worker));
    ASSERT_TRUE(PRESParticipant_getLastLivelinessUpdate(participant, &last, worker));
    // Not earlier than the time read just before; equal is allowed, as the clock need not have
    // moved between the two reads.
    EXPECT_GE(JIXNtpTime_compare(last, before), 0);
    EXPECT_EQ(1, participant->liveliness.livelinessAsserted);

    /* refreshInternal hands the new time out. */
    ASSERT_TRUE(PRESParticipant_refreshInternal(participant, &out, worker));
    EXPECT_TRUE(sameTime(out, PRESParticipant_loadRefreshTime(participant)));
    // One call from the first refresh, one from the check after the write and one from here: the
    // assertion in between only sets the flag and the time.
    EXPECT_EQ(3, g_livelinessChannel.manualCount());
}

/* The update fails only when its mutex reports its error status, whether
 * a writer makes it inline or a caller through the library's entry point:
 * then it logs "!take semaphore" under the update's name and changes
 * neither the flag nor the time. The mutex is remade error-checking and
 * held by this thread, so that its lock reports the error at once. */
TEST_F(ParticipantLivelinessTest, UpdateFailsOnlyOnTheMutexErrorAndThenChangesNothing)
{
    // Reaches into the semaphore for its mutex, as the tests need a lock that fails instead of one
    // that waits.
    pthread_mutex_t *mutex = &participant->liveliness.lastLivelinessUpdateSemaphore.mutex;
    ASSERT_EQ(0, pthread_mutex_destroy(mutex));
    pthread_mutexattr_t attributes;
    ASSERT_EQ(0, pthread_mutexattr_init(&attributes));
    // With this type, locking again from the thread that holds the mutex returns an error at once,
    // where a normal mutex would deadlock.
    ASSERT_EQ(0, pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK));
    ASSERT_EQ(0, pthread_mutex_init(mutex, &attributes));
    pthread_mutexattr_destroy(&attributes);

    // One signature for the three ways to update. The two inline functions take no worker, so
    // small lambdas drop that argument.
    struct Case {
        const char *name;
        int (*update)(PRESParticipant *, const JIXNtpTime *, REDAWorker *);
    };
    const Case cases[] = {
        {"library entry point", PRESParticipant_updateLiveliness},
        {"writers' inline",
         [](PRESParticipant *p, const JIXNtpTime *t, REDAWorker *) {
             return PRESParticipant_updateLivelinessI(p, t);
         }},
        {"record's inline",
         [](PRESParticipant *p, const JIXNtpTime *t, REDAWorker *) {
             return PRESParticipantLiveliness_update(&p->liveliness, t);
         }},
    };
    int32_t round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        // The round is part of each time: round 1 uses 101, 201 and 301 s, round 2 uses 102, 202
        // and 302 s. A value left from an earlier round or step therefore cannot pass for the
        // expected one.
        const JIXNtpTime kept = {100 + round, 7};
        ASSERT_TRUE(c.update(participant, &kept, worker));
        // The successful update set the flag; it is cleared so that a refused update which sets it
        // again would show.
        participant->liveliness.livelinessAsserted = 0;

        // Held by this thread until the unlock below, so both the update and the reading function
        // run into the error.
        ASSERT_EQ(0, pthread_mutex_lock(mutex));
        const JIXNtpTime refused = {200 + round, 9};
        {
            LogCapture capture;
            EXPECT_EQ(0, c.update(participant, &refused, worker));
            EXPECT_TRUE(capture.contains("PRESParticipant_updateLiveliness")) << capture.text();
            EXPECT_TRUE(capture.contains("!take semaphore")) << capture.text();
        }
        EXPECT_EQ(0, participant->liveliness.livelinessAsserted);
        // Read straight from the field, because the reading function needs the mutex that is held
        // here and would fail.
        EXPECT_TRUE(sameTime(kept, participant->liveliness.lastLivelinessUpdate));
        /* The reading side reports the same status under its own name. */
        {
            LogCapture capture;
            JIXNtpTime out = {0, 0};
            EXPECT_FALSE(PRESParticipant_getLastLivelinessUpdate(participant, &out, worker));
            EXPECT_TRUE(capture.contains("PRESParticipant_getLastLivelinessUpdate"))
                << capture.text();
            EXPECT_TRUE(capture.contains("!take semaphore")) << capture.text();
        }
        ASSERT_EQ(0, pthread_mutex_unlock(mutex));

        const JIXNtpTime written = {300 + round, 11};
        {
            LogCapture capture;
            // With the mutex free the same function works again and logs nothing, so the failure
            // left no lasting mark.
            EXPECT_EQ(1, c.update(participant, &written, worker));
            EXPECT_TRUE(capture.lines().empty()) << capture.text();
        }
        EXPECT_EQ(1, participant->liveliness.livelinessAsserted);
        JIXNtpTime last = {0, 0};
        ASSERT_TRUE(PRESParticipant_getLastLivelinessUpdate(participant, &last, worker));
        EXPECT_TRUE(sameTime(written, last));
    }
}

TEST_F(ParticipantLivelinessTest, TimestampsAndShmemCompatibilityPerParticipant)
{
    const MIGRtpsGuid remote = {0x0a000001, 2, 3, 0};
    // Compatibility 7 and base 100: the expected 101 to 104 s below follow from the base.
    insertRemote(remote, 7, 100);
    JIXNtpTime manual = {0, 0};
    JIXNtpTime automatic = {0, 0};
    // The 0 before the worker asks for the plain pair of times; the 1 in the next call asks for
    // the secure pair.
    ASSERT_TRUE(PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(participant, &manual,
                                                                        &automatic, &remote, 0,
                                                                        worker));
    EXPECT_EQ(101, manual.sec);
    EXPECT_EQ(102, automatic.sec);
    ASSERT_TRUE(PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(participant, &manual,
                                                                        &automatic, &remote, 1,
                                                                        worker));
    EXPECT_EQ(103, manual.sec);
    EXPECT_EQ(104, automatic.sec);
    int32_t shmem = -1;
    ASSERT_TRUE(PRESParticipant_getLocalOrRemoteParticipantShmemTransportCompatibility(
        participant, &shmem, &remote, worker));
    EXPECT_EQ(7, shmem);

    const MIGRtpsGuid unknown = {9, 9, 9, 0};
    {
        LogCapture capture;
        EXPECT_FALSE(PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(
            participant, &manual, &automatic, &unknown, 0, worker));
        EXPECT_FALSE(PRESParticipant_getLocalOrRemoteParticipantShmemTransportCompatibility(
            participant, &shmem, &unknown, worker));
        // Two failing queries and two lines in total, so each reports an unknown participant just
        // once.
        EXPECT_EQ(2u, capture.lines().size()) << capture.text();
        EXPECT_TRUE(capture.contains("!goto key remoteParticipant")) << capture.text();
    }

    /* The own prefix never touches the table: it answers with the table
     * gone. */
    ASSERT_TRUE(PRESParticipant_refresh(participant, worker));
    const JIXNtpTime refreshed = PRESParticipant_loadRefreshTime(participant);
    // Takes away all the tables, so that an answer from here on cannot come from a record.
    EXPECT_EQ(PRES_TABLE_COUNT, PRESParticipantTestSupport_removeTables(participant, worker));
    JIXNtpTime before = {0, 0};
    clock->getTime(clock, &before);
    MIGRtpsGuid own = guid;
    // Leaves only the prefix, in the form a remote participant is asked for.
    own.objectId = 0;
    ASSERT_TRUE(PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(participant, &manual,
                                                                        &automatic, &own, 0,
                                                                        worker));
    // For the own participant the manual time is that of the last refresh, while the automatic
    // time is at least the clock reading taken just before: the participant counts as alive now.
    EXPECT_TRUE(sameTime(refreshed, manual));
    EXPECT_GE(JIXNtpTime_compare(automatic, before), 0);
    // Set back, because the variable still holds the 7 of the remote participant and the own
    // answer is 0.
    shmem = -1;
    ASSERT_TRUE(PRESParticipant_getLocalOrRemoteParticipantShmemTransportCompatibility(
        participant, &shmem, &own, worker));
    EXPECT_EQ(0, shmem);
    int reason = 0;
    EXPECT_TRUE(PRESParticipant_delete(participant, &reason, worker));
    participant = nullptr;
}

TEST_F(ParticipantLivelinessTest, IterationOverEmptyAndFilledTables)
{
    REDACursor *iterator = nullptr;
    int32_t count = -1;
    ASSERT_TRUE(PRESParticipant_beginGetRemoteParticipants(participant, &iterator, &count, worker));
    EXPECT_EQ(0, count);
    // A value the call would not return, so the OK below must have been written. False with OK
    // means that the iteration is over; a real failure would give another reason.
    int reason = -7;
    MIGRtpsGuid prefix = {};
    EXPECT_FALSE(PRESParticipant_getNextRemoteParticipant(participant, &reason, iterator, &prefix,
                                                          worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    ASSERT_TRUE(PRESParticipant_endGetRemoteParticipants(participant, iterator, worker));
    EXPECT_EQ(0, worker->level) << "the table's area was left";

    // All three words of a guid are equal, so that a prefix put together from two records would
    // show in the comparison of host and app id.
    const MIGRtpsGuid remotes[] = {{1, 1, 1, 0}, {2, 2, 2, 0}, {3, 3, 3, 0}};
    for (const MIGRtpsGuid &r : remotes) insertRemote(r, 0, 0);
    ASSERT_TRUE(PRESParticipant_beginGetRemoteParticipants(participant, &iterator, &count, worker));
    EXPECT_EQ(3, count);
    std::set<uint32_t> seen;
    while (PRESParticipant_getNextRemoteParticipant(participant, &reason, iterator, &prefix,
                                                    worker)) {
        EXPECT_EQ(prefix.hostId, prefix.appId);
        EXPECT_EQ(0u, prefix.objectId);
        // Collected in a set, since the order in which the table yields its records is not part of
        // what is checked.
        seen.insert(prefix.hostId);
    }
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ((std::set<uint32_t>{1, 2, 3}), seen);
    ASSERT_TRUE(PRESParticipant_endGetRemoteParticipants(participant, iterator, worker));
}

TEST_F(ParticipantLivelinessTest, InsertWaitsUntilTheIterationEnds)
{
    REDACursor *iterator = nullptr;
    int32_t count = -1;
    ASSERT_TRUE(PRESParticipant_beginGetRemoteParticipants(participant, &iterator, &count, worker));
    std::atomic<bool> inserted{false};
    // The second thread needs its own worker, as the main thread goes on using the fixture's
    // during the iteration.
    REDAWorker *other = REDAWorkerFactory_createWorker(factory, "discovery");
    std::thread discovery([&] {
        insertRemote({5, 5, 5, 0}, 0, 0, other);
        inserted = true;
    });
    // Gives the other thread time to reach the table and be stopped there before the flag is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(inserted.load()) << "the insert went past the held table area";
    MIGRtpsGuid prefix = {};
    int reason = 0;
    // The iteration began with an empty table and still finds none, although the insert is already
    // waiting.
    EXPECT_FALSE(PRESParticipant_getNextRemoteParticipant(participant, &reason, iterator, &prefix,
                                                          worker));
    // Has to come before the join: the inserting thread waits for the table held here, so joining
    // first would never return.
    ASSERT_TRUE(PRESParticipant_endGetRemoteParticipants(participant, iterator, worker));
    discovery.join();
    EXPECT_TRUE(inserted.load());
    // Only after the join, when the thread no longer uses this worker.
    REDAWorkerFactory_destroyWorker(factory, other);
    ASSERT_TRUE(PRESParticipant_beginGetRemoteParticipants(participant, &iterator, &count, worker));
    EXPECT_EQ(1, count);
    ASSERT_TRUE(PRESParticipant_endGetRemoteParticipants(participant, iterator, worker));
}

TEST_F(ParticipantLivelinessTest, TopicDataCopyAndTypeTopicCount)
{
    PRESTypePlugin plugin = plainPlugin();
    int reason = 0;
    ASSERT_TRUE(PRESParticipant_registerType(participant, &reason, &plugin, "T", nullptr, worker));
    uint8_t data[3] = {7, 8, 9};
    PRESTopicProperty property = PRESTopicProperty_default();
    // Three octets of topic data, the size the buffers of 0, 8 and 2 octets below are measured
    // against.
    property.topicData = {3, 3, data};
    PRESTopic *topic = PRESParticipant_createTopic(participant, &reason, nullptr, "A", "T",
                                                   PRES_TOPIC_KIND_USER, &property, nullptr, 0,
                                                   worker);
    ASSERT_NE(nullptr, topic);

    /* No buffer: success, nothing copied. */
    PRESSequenceOctet none = {0, 0, nullptr};
    EXPECT_TRUE(PRESParticipant_copyTopicDataFromLocalTopic(participant, &none,
                                                            PRESTopic_getSelfWR(topic), worker));
    EXPECT_EQ(0u, none.length);
    uint8_t room[8] = {};
    // Room for eight octets and a length of zero; the copy sets the length to 3 and keeps the
    // caller's buffer.
    PRESSequenceOctet into = {sizeof room, 0, room};
    ASSERT_TRUE(PRESParticipant_copyTopicDataFromLocalTopic(participant, &into,
                                                            PRESTopic_getSelfWR(topic), worker));
    ASSERT_EQ(3u, into.length);
    EXPECT_EQ(room, into.octets) << "copied into the caller's buffer";
    EXPECT_EQ(9, room[2]);
    uint8_t small[2] = {};
    // Two octets of room for three of data: the copy is refused and not cut short.
    PRESSequenceOctet tooSmall = {sizeof small, 0, small};
    {
        LogCapture capture;
        EXPECT_FALSE(PRESParticipant_copyTopicDataFromLocalTopic(
            participant, &tooSmall, PRESTopic_getSelfWR(topic), worker));
        EXPECT_TRUE(capture.contains("!copy sequence for localTopic")) << capture.text();
    }

    /* The type's topic count, through the topic's type record. */
    REDACursor *c =
        PRESTest_startCursor(participant->localTopicCursorPerWorker, "localTopic", worker);
    ASSERT_NE(nullptr, c);
    ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, PRESTopic_getSelfWR(topic)));
    // The reference to the type record is read from the start of the topic's read-only area. It is
    // copied by value, because the area must not be used once the cursor is finished.
    const REDAWeakReference typeWR =
        *static_cast<const REDAWeakReference *>(REDACursor_getReadOnlyAreaFnc(c));
    REDACursor_finish(c);
    // Raised by 2 and lowered by 2, so the count ends where it was. A rest would stand for topics
    // that do not exist when the type is unregistered at the end.
    ASSERT_TRUE(PRESParticipant_changeLocalTopicCountInLocalType(participant, 2, &typeWR, worker));
    ASSERT_TRUE(PRESParticipant_changeLocalTopicCountInLocalType(participant, -2, &typeWR, worker));

    ASSERT_TRUE(PRESParticipant_destroyTopic(participant, &reason, topic, worker));
    {
        LogCapture capture;
        const int saved = PRESLog_g_instrumentationMask;
        // The message is a warning, so its bit is switched on for this one call; the saved mask is
        // put back before the checks.
        PRESLog_g_instrumentationMask |= JIX_LOG_BIT_WARN;
        // The reference is valid but belongs to a type record, so it leads to nothing in the topic
        // table and the call fails there.
        EXPECT_FALSE(PRESParticipant_copyTopicDataFromLocalTopic(participant, &into, &typeWR,
                                                                 worker));
        PRESLog_g_instrumentationMask = saved;
        EXPECT_TRUE(capture.contains("!goto WR localTopic")) << capture.text();
    }
    /* Only the type's own registration is left: it unregisters. */
    EXPECT_TRUE(PRESParticipant_unregisterType(participant, &reason, "T", worker));
}

}  // namespace
