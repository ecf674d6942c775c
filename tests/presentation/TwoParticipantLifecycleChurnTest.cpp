/* Seeded churn of writers and of the peer while a keyed reader reads, end
 * to end over the lossy transport on 127.0.0.1: each step picks one of
 * making a writer of the publishing side (announced to the subscribing
 * side), destroying one (and removing it from the subscribing side at
 * once, while its last changes may still be on their way), a write, a
 * disposal or an unregistration of one of four keys, a take of all the
 * reader holds, the loss of the publishing participant on the
 * subscribing side (its endpoints with it) and its return, or a pause.
 * Whatever the order, once every writer is gone the reader has no match,
 * counts no matched or alive writer, holds nothing once it took all and
 * its whole room is free, no remote endpoint is left on either side, and
 * a new writer's samples fill that room exactly. The seed is
 * --gtest_random_seed (a fixed one when not given) and is printed on a
 * failure. */
#include "KeyedTestTypePlugin.h"
#include "TwoParticipantFixture.h"

#include "presentation/CstReaderCollator.h"
#include "presentation/Participant.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/RemoteParticipantRemove.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace twoparticipants;

// SetUp announces the reader under this id and the second test builds the reader's guid from it,
// so both refer to the same remote endpoint on the publishing side.
constexpr uint32_t kReaderOid = 0x80000b07;
constexpr int32_t kRoom = 32;
constexpr int kSteps = 400;
// Bounds only the random creation step. The other creation in the churn loop happens when no
// writer is live, so the list never grows past this.
constexpr size_t kMostWriters = 3;

/* The parameter: the reader and the writers use EXCLUSIVE ownership
 * (each writer of a strength of its own), else SHARED. */
class TwoParticipantLifecycleChurn : public TwoParticipantFixture,
                                     public ::testing::WithParamInterface<bool> {
protected:
    // Initialised during construction, which works because gtest sets the parameter before it
    // constructs the fixture.
    const bool exclusive = GetParam();

    TwoParticipantLifecycleChurn() { listServicesAtSetUp = true; }

    void SetUp() override
    {
        // The flag is 0 when no seed was given, so 0 itself cannot be asked for and falls back to
        // the fixed seed. The same value drives both the transport's losses and the choice of
        // steps.
        const int32_t given = GTEST_FLAG_GET(random_seed);
        seed = static_cast<uint32_t>(given != 0 ? given : 0x5eed);
        useLossyTransport(seed);
        TwoParticipantFixture::SetUp();
        // A fatal assertion only leaves the function it stands in, so after each helper that may
        // assert, SetUp has to check and stop by itself.
        ASSERT_FALSE(HasFatalFailure());
        addKeyedTopics();
        ASSERT_FALSE(HasFatalFailure());
        topic = PRESParticipant_lookupTopicOrLocalTopicWR(pub->participant, nullptr, "K",
                                                          pub->worker);
        ASSERT_NE(nullptr, topic);
        publisher = &pub->group()->group;
        const bool ownership = exclusive;
        // The lambda is stored in sub and outlives this scope, so it captures a local copy of the
        // value instead of the fixture's this pointer. It has to be in place before makeReader is
        // called below.
        sub->moreReaderProperty = [ownership](PRESPsServiceReaderProperty *p) {
            if (ownership) p->ownershipKind = 1;
            keepAll(&p->history, &p->resourceLimits);
            // These come after keepAll so that they replace whatever limits it set. With the three
            // values equal, the pool starts at its full size and a single key may occupy all of
            // it, which is what lets the tests compare the free count with kRoom.
            p->resourceLimits.initialSamples = kRoom;
            p->resourceLimits.maxSamples = kRoom;
            p->resourceLimits.maxSamplesPerInstance = kRoom;
        };
        SubscribingSide::LocalReader d = keyedReader(kReaderOid);
        reader = sub->makeReader(d);
        readerPort = d.port;
        ReaderAnnouncement r("K", "K", true, d.port);
        if (exclusive) r.p.ownershipQosPolicy.kind = 1;
        ASSERT_EQ(1, announceReader(kReaderOid, r));
        // The two pointers are kept beyond the callback and reach into the reader's record. They
        // are not owned here and are usable only as long as the reader exists.
        sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) {
            handle = &rw->reader;
            queue = static_cast<PRESCstReaderCollator *>(rw->queue);
        });
        ASSERT_NE(nullptr, handle);
        // Counted after the reader was announced and before a writer is made: the first number
        // includes the reader, the second none of the tests' writers. The final checks expect
        // exactly these numbers again.
        baseRemoteReaders = pub->recordCount(pub->service->remoteReaderCursor[0]);
        baseRemoteWriters = sub->recordCount(sub->service->remoteWriterCursor[0]);
    }

    void TearDown() override
    {
        // Writers remain here when an assertion ended a test early, and also after a complete run,
        // since both tests finish with one writer still live. They go before the services that
        // hold them are removed.
        for (Writer &w : live) {
            int reason = 0;
            PRESParticipant_destroyLocalEndpoint(pub->participant, &reason, nullptr, w.endpoint,
                                                 pub->worker);
        }
        live.clear();
        // The hasGroup callback is taken out only for the duration of the removal and then put
        // back, so the base TearDown that follows finds the service with its own callback.
        const auto leave = [](PRESParticipant *participant, PRESPsService *service,
                              REDAWorker *worker) {
            auto hasGroup = service->base.hasGroup;
            service->base.hasGroup = nullptr;
            EXPECT_TRUE(PRESParticipant_removeService(participant, nullptr, kServiceId, worker));
            service->base.hasGroup = hasGroup;
        };
        if (pubServiceAdded) leave(pub->participant, pub->service, pub->worker);
        if (subServiceAdded) leave(sub->participant, sub->service, sub->worker);
        TwoParticipantFixture::TearDown();
    }

    // What is needed to refer to a writer after its creation: the endpoint for calls on the
    // publishing side, the id for its guid on the subscribing side, and the strength so that a
    // later announcement repeats the one it was created with.
    struct Writer {
        PRESLocalEndpoint *endpoint;
        uint32_t oid;
        int32_t strength;
    };

    // Tells the subscribing side of a writer, when it is made and again after the peer was lost.
    // Returns 1 on success. Ownership and strength must agree with the properties makeWriter gave
    // the endpoint.
    int announceLive(const Writer &w)
    {
        WriterAnnouncement a("K", "K", true, pub->writerPort);
        if (exclusive) {
            a.p.ownershipQosPolicy.kind = 1;
            a.p.strength = w.strength;
        }
        return announceWriter(w.oid, a);
    }

    // Creates, enables and announces a writer, in that order. Returns an empty string on success,
    // else the step that failed, with the reason code if creation failed.
    std::string makeWriter(bool autodispose)
    {
        // The counter never goes back, so an id is not used again after its writer is destroyed,
        // and late changes of an old writer cannot be taken for those of a new one. The first ids
        // are 0x80400002, 0x80400102 and 0x80400202.
        const uint32_t oid = 0x80400002 + (nextWriter++ << 8);
        PRESPsServiceWriterProperty p = linkwriter::WriterEndpoints::writerPropertyOf(true);
        adjustTwoParticipantWriter(&p);
        p.writerDataLifecycle.autodisposeUnregisteredInstances = autodispose ? 1 : 0;
        // With no blocking time, a write that finds the history full is refused at once instead of
        // stalling the test's thread.
        p.reliability.maxBlockingTime = {0, 0};
        // The counter was already advanced above, so the first writer gets strength 1, the fourth
        // 4, the fifth 0 and the sixth 1 again.
        const int32_t strength = static_cast<int32_t>(nextWriter % 5);
        if (exclusive) {
            p.ownershipKind = 1;
            p.ownershipStrength = strength;
        }
        int reason = 0;
        PRESLocalEndpoint *e = PRESParticipant_createLocalEndpoint(
            pub->participant, &reason, nullptr, reinterpret_cast<PRESGroup *>(publisher), topic,
            oid, &p, nullptr, 0, pub->worker);
        if (e == nullptr) return "create writer " + std::to_string(reason);
        // Recorded before it is enabled and announced, so that TearDown still destroys the
        // endpoint if one of those steps fails.
        live.push_back({e, oid, strength});
        auto *w = reinterpret_cast<PRESPsWriter *>(e);
        const PRESPsPresentationQos presentation = {PRES_ACCESS_SCOPE_TOPIC, 0, 0};
        if (linkwriter::enableEndpoint(pub->service, 2, pub->service->writerGroupCursor[1],
                                       pub->service->writerCursor[1], publisher->selfWR, w->selfWR,
                                       presentation, pub->worker) != 1) {
            return "enable writer";
        }
        if (announceLive(live.back()) != 1) return "announce writer";
        return "";
    }

    std::string destroyWriter(size_t i)
    {
        // Copied because the erase below invalidates the element. Erasing before the destruction
        // keeps TearDown from destroying the same endpoint a second time if this attempt reports a
        // failure.
        const Writer w = live[i];
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
        int reason = 0;
        if (!PRESParticipant_destroyLocalEndpoint(pub->participant, &reason, nullptr, w.endpoint,
                                                  pub->worker)) {
            return "destroy writer " + std::to_string(reason);
        }
        const MIGRtpsGuid guid = pub->guidOf(w.oid);
        // A writer the subscribing side does not know is already in the wanted state, so not found
        // counts as success. Other reasons are reported.
        if (!PRESPsService_removeRemoteEndpoint(&sub->service->base, &reason, &guid, sub->worker) &&
            reason != PRES_RETCODE_NOT_FOUND) {
            return "remove remote writer " + std::to_string(reason);
        }
        return "";
    }

    /* A change of key by writer i: 'w', 'd' or 'u'. Refusals the history
     * gives (full, an instance not registered) are no failure. */
    void change(size_t i, char what, int32_t key)
    {
        jixtest::KeyedTestSample s = {};
        s.key = key;
        auto *w = reinterpret_cast<PRESPsWriter *>(live[i].endpoint);
        int32_t reason = 0;
        if (what == 'w') {
            PRESPsWriter_writeInternal(w, &reason, -1, nullptr, nullptr, &s, nullptr, pub->worker);
        } else if (what == 'd') {
            PRESPsWriter_disposeInternal(w, &reason, nullptr, nullptr, &s, nullptr, pub->worker);
        } else {
            PRESPsWriter_unregisterInstanceInternal(w, &reason, nullptr, &s, nullptr, nullptr,
                                                    pub->worker);
        }
    }

    // Removes the publishing participant from the subscribing side and asserts it again under the
    // same guid. The writers themselves are untouched and keep their histories; only the
    // subscribing side's knowledge of them is lost and rebuilt.
    std::string losePeer()
    {
        int reason = 0;
        const MIGRtpsGuid prefix = pub->guidOf(0x1c1);
        if (!PRESParticipant_removeRemoteParticipantWithEndpoints(sub->participant, &reason,
                                                                  &prefix, sub->worker)) {
            return "remove peer " + std::to_string(reason);
        }
        Announcement a;
        // The participant comes back without these locators. The writer announcements that follow
        // carry a port of their own.
        a.property.defaultMulticastLocators.count = 0;
        a.property.metatrafficMulticastLocators.count = 0;
        a.property.defaultUnicastLocators.count = 0;
        if (!PRESParticipant_assertRemoteParticipant(sub->participant, &reason, &a.property,
                                                     &prefix, &a.property, sub->worker)) {
            return "assert peer " + std::to_string(reason);
        }
        // The remote writers went away with the participant, so each live one has to be announced
        // again, and only after the participant is known again.
        for (const Writer &w : live) {
            if (announceLive(w) != 1) return "announce writer again";
        }
        return "";
    }

    /* Takes everything the reader holds. Returns: the samples with data. */
    int takeAll()
    {
        int valid = 0;
        // One call need not return everything, so it takes batch after batch until one comes back
        // empty. For the same reason the callers that wait for samples add up the results of
        // several calls.
        for (;;) {
            void **samples = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t sampleCount = 0, infoCount = 0, reason = 0;
            // An EXPECT because a fatal assertion is not allowed in a function that returns a
            // value. The counts start at 0, so a call that fails without setting them ends the
            // loop.
            EXPECT_EQ(1, PRESPsReader_readOrTakeI(handle, &reason, &samples, &sampleCount, &infos,
                                                  &infoCount, 1, -1, -1, -1, -1, -1, -1, nullptr,
                                                  sub->worker))
                << reason;
            if (sampleCount == 0) return valid;
            // Disposals and unregistrations may arrive as entries without data and add 0 here. A
            // batch of three writes and one such entry counts as 3.
            for (int32_t i = 0; i < sampleCount && i < infoCount; ++i) valid += infos[i]->validData;
            // Gives the loaned samples back in every round. Without it they would go on occupying
            // the reader's room and the free count could not return to kRoom.
            PRESPsReader_finish(handle, samples, sampleCount, infos, infoCount, 1, sub->worker);
        }
    }

    /* "matched/alive/not alive/free room" of the reader. */
    std::string readerState()
    {
        // All four numbers go into one string so that a single comparison checks them and a
        // mismatch shows them together. An idle, emptied reader gives 0/0/0/32.
        std::string out;
        sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) {
            out = std::to_string(rw->statuses.subscriptionMatched.currentCount) + "/" +
                  std::to_string(rw->statuses.livelinessChanged.aliveCount) + "/" +
                  std::to_string(rw->statuses.livelinessChanged.notAliveCount) + "/" +
                  std::to_string(PRESCstReaderCollator_getFreeCount(queue, nullptr));
        });
        return out;
    }

    uint32_t readerPortOf() const { return readerPort; }

    uint32_t seed = 0;
    uint32_t readerPort = 0;
    PRESTopic *topic = nullptr;
    PRESPsWriterGroup *publisher = nullptr;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    PRESPsReader *handle = nullptr;
    PRESCstReaderCollator *queue = nullptr;
    std::vector<Writer> live;
    uint32_t nextWriter = 0;
    int baseRemoteReaders = 0;
    int baseRemoteWriters = 0;
};

TEST_P(TwoParticipantLifecycleChurn, WhateverTheOrderNothingIsLeftOnceTheWritersAreGone)
{
    LogCapture log;
    std::mt19937 random(seed);
    std::string trace;
    for (int step = 0; step < kSteps; ++step) {
        // Out of 16 values, 0 makes a writer, 1 destroys one, 2 loses the peer, 3 and 4 take, 5
        // pauses, 6 to 11 write, 12 and 13 dispose, 14 and 15 unregister. Changes thus dominate,
        // with writes the most frequent.
        const int op = static_cast<int>(random() % 16);
        std::string failure;
        // The step's letter in the trace: m make, x destroy, l lose the peer, t take, p pause, w
        // write, d dispose, u unregister. It stays 0 when a change was drawn with no writer to
        // make it, and such a step leaves no letter.
        char what = 0;
        if (op == 0 && live.size() < kMostWriters) {
            what = 'm';
            failure = makeWriter(random() % 2 == 0);
        } else if (op == 1 && !live.empty()) {
            what = 'x';
            failure = destroyWriter(random() % live.size());
        } else if (op == 2) {
            what = 'l';
            failure = losePeer();
        } else if (op <= 4) {
            // Also reached by 0 when kMostWriters are live and by 1 when none is, because their
            // conditions fail and both values are below 4. Those draws become takes rather than
            // idle steps.
            what = 't';
            takeAll();
        } else if (op == 5) {
            what = 'p';
            // Gives the transport and the event threads time to deliver and repair, so that later
            // steps meet settled as well as unfinished states.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else if (!live.empty()) {
            what = op <= 11 ? 'w' : op <= 13 ? 'd' : 'u';
            change(random() % live.size(), what, static_cast<int32_t>(1 + random() % 4));
        }
        if (what != 0) trace += what;
        ASSERT_EQ("", failure) << "step " << step << " seed " << seed << " trace " << trace;
        // Without a writer most draws would do nothing, so one in four such steps makes one
        // straight away. The extra number is drawn only when the list is empty.
        if (live.empty() && random() % 4 == 0) {
            ASSERT_EQ("", makeWriter(true)) << "step " << step;
            trace += 'm';
        }
    }
    while (!live.empty()) ASSERT_EQ("", destroyWriter(0));
    // Lets the pending removals of matches run on both sides before the state is examined.
    pub->settleEvents();
    sub->settleEvents();
    const std::string context = "seed " + std::to_string(seed) + " trace " + trace;
    EXPECT_TRUE(eventually([&] { return sub->matches().empty() && pub->matches().empty(); }))
        << context;
    // Done after the matches are gone, so that no matched writer can still refill the reader
    // between this take and the check of its free room.
    takeAll();
    EXPECT_EQ("0/0/0/" + std::to_string(kRoom), readerState()) << context;
    EXPECT_EQ(baseRemoteWriters, sub->recordCount(sub->service->remoteWriterCursor[0])) << context;
    EXPECT_EQ(baseRemoteReaders, pub->recordCount(pub->service->remoteReaderCursor[0])) << context;

    /* a new writer's samples fill the room exactly */
    ASSERT_EQ("", makeWriter(false));
    // Both sides must have the match before the writes start, so that all kRoom samples are meant
    // for a reader the writer knows.
    ASSERT_TRUE(eventually([&] { return sub->matches().size() == 1u && pub->matches().size() == 1u; }))
        << context;
    // The keys run 1, 2, 3, 4 and start over, which gives eight samples for each of the four keys
    // and 32 in total.
    for (int32_t i = 0; i < kRoom; ++i) change(0, 'w', 1 + i % 4);
    int taken = 0;
    EXPECT_TRUE(eventually(
        [&] {
            // Taking removes the samples, so the results of the successive polls are added up. The
            // long limit leaves time for lost packets to be sent again.
            taken += takeAll();
            return taken >= kRoom;
        },
        std::chrono::milliseconds(30000)))
        << taken << " " << context << "\n"
        << wireCounts();
    // The wait above stops at kRoom or more, so this is the check that notices samples delivered
    // beyond the 32 written.
    EXPECT_EQ(kRoom, taken) << context;
}

/* On the publishing side, one application thread makes, uses and
 * destroys writers while another loses the subscribing participant (its
 * endpoints with it, as its lease expiry does) and finds it again with its
 * reader, each with a worker of its own, the event thread removing and
 * making the matches meanwhile. Neither thread fails or is told of a
 * deadlock risk, and afterwards the service holds the reader and no
 * match, and a new writer is matched with the reader and delivers. */
TEST_P(TwoParticipantLifecycleChurn, WritersComeAndGoWhileAnotherThreadLosesThePeer)
{
    LogCapture log;
    constexpr int kRounds = 150;
    // Tells the peer thread to stop. The two failure strings need no lock: each is written by one
    // thread, and the main thread reads them only after joining both.
    std::atomic<bool> done{false};
    std::string writerFailure, peerFailure;
    const MIGRtpsGuid subPrefix = sub->guidOf(0x1c1);
    const MIGRtpsGuid readerGuid = sub->guidOf(kReaderOid);
    ReaderAnnouncement announcement("K", "K", true, readerPortOf());
    if (exclusive) announcement.p.ownershipQosPolicy.kind = 1;
    std::thread peer([&] {
        REDAWorker *w = pub->newWorker("peer");
        Announcement a;
        a.property.defaultMulticastLocators.count = 0;
        a.property.metatrafficMulticastLocators.count = 0;
        a.property.defaultUnicastLocators.count = 0;
        // The flag is looked at only between rounds. A round that has removed the participant
        // therefore also brings back it and its reader, and the thread ends with the reader known,
        // as the checks after the joins require.
        for (int i = 0; !done.load() && peerFailure.empty(); ++i) {
            int reason = 0;
            if (!PRESParticipant_removeRemoteParticipantWithEndpoints(pub->participant, &reason,
                                                                      &subPrefix, w)) {
                peerFailure = "remove peer " + std::to_string(reason) + " round " +
                              std::to_string(i);
            } else if (!PRESParticipant_assertRemoteParticipant(pub->participant, &reason,
                                                                &a.property, &subPrefix,
                                                                &a.property, w)) {
                peerFailure = "assert peer " + std::to_string(reason);
            } else if (PRESPsService_assertRemoteEndpointEx(pub->service, &reason, &readerGuid,
                                                            &announcement.p, 1, w) != 1) {
                // The reader was removed with its participant, so it is announced last, once the
                // participant exists again.
                peerFailure = "announce reader " + std::to_string(reason);
            }
            // Pauses of 0, 1 and 2 ms in turn shift the rounds against the writer thread, so that
            // removals fall on different points of a writer's life.
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
        }
        pub->destroyWorker(w);
    });
    std::thread writers([&] {
        REDAWorker *w = pub->newWorker("writers");
        for (int i = 0; i < kRounds && writerFailure.empty(); ++i) {
            // A range apart from makeWriter's: the 150 rounds use 0x80800002 to 0x80809502, so the
            // writer made at the end has an id not used here.
            const uint32_t oid = 0x80800002 + (static_cast<uint32_t>(i) << 8);
            PRESPsServiceWriterProperty p = linkwriter::WriterEndpoints::writerPropertyOf(true);
            adjustTwoParticipantWriter(&p);
            p.reliability.maxBlockingTime = {0, 0};
            if (exclusive) p.ownershipKind = 1;
            int reason = 0;
            PRESLocalEndpoint *e = PRESParticipant_createLocalEndpoint(
                pub->participant, &reason, nullptr, reinterpret_cast<PRESGroup *>(publisher),
                topic, oid, &p, nullptr, 0, w);
            if (e == nullptr) {
                writerFailure = "create " + std::to_string(reason);
                break;
            }
            // These writers are neither added to live nor announced to the subscribing side; this
            // thread alone creates, uses and destroys them.
            auto *writer = reinterpret_cast<PRESPsWriter *>(e);
            const PRESPsPresentationQos presentation = {PRES_ACCESS_SCOPE_TOPIC, 0, 0};
            if (linkwriter::enableEndpoint(pub->service, 2, pub->service->writerGroupCursor[1],
                                           pub->service->writerCursor[1], publisher->selfWR,
                                           writer->selfWR, presentation, w) != 1) {
                writerFailure = "enable";
            }
            // Skipped when enabling failed, yet the destruction below still runs, so the endpoint
            // does not stay behind. Refused writes are ignored as in change.
            for (int k = 0; k < 4 && writerFailure.empty(); ++k) {
                jixtest::KeyedTestSample s = {};
                s.key = 1 + k % 2;
                int32_t r = 0;
                PRESPsWriter_writeInternal(writer, &r, -1, nullptr, nullptr, &s, nullptr, w);
            }
            if (!PRESParticipant_destroyLocalEndpoint(pub->participant, &reason, nullptr, e, w)) {
                writerFailure = "destroy " + std::to_string(reason);
            }
        }
        // Set after the loop however it ended, also on a failure; otherwise the peer thread would
        // run on and its join would not return.
        done = true;
        pub->destroyWorker(w);
    });
    // This thread has to finish first in any case, as it is the one that sets done for the other.
    writers.join();
    peer.join();
    EXPECT_EQ("", writerFailure) << log.text().substr(0, 3000);
    EXPECT_EQ("", peerFailure) << log.text().substr(0, 3000);
    pub->settleEvents();
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text().substr(0, 3000);
    EXPECT_TRUE(eventually([&] { return pub->matches().empty(); })) << pub->matches().size();
    // The writers are gone but the reader must still be known, so the expected count is the one
    // taken in SetUp after its announcement.
    EXPECT_EQ(baseRemoteReaders, pub->recordCount(pub->service->remoteReaderCursor[0]));
    /* a new writer is matched with the reader and delivers */
    ASSERT_EQ("", makeWriter(false));
    ASSERT_TRUE(eventually([&] { return sub->matches().size() == 1u && pub->matches().size() == 1u; }))
        << pub->matches().size() << " " << sub->matches().size();
    for (int32_t i = 0; i < 4; ++i) change(0, 'w', 1);
    int taken = 0;
    // The samples may arrive over several polls, so the takes are added up. All four are of key 1,
    // and the other thread's writers were not announced to this reader.
    EXPECT_TRUE(eventually([&] {
        taken += takeAll();
        return taken >= 4;
    })) << taken << "\n" << wireCounts();
}

// Runs each test twice, with false and then true, and names the runs Shared and Exclusive instead
// of by index.
INSTANTIATE_TEST_SUITE_P(Ownership, TwoParticipantLifecycleChurn, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Exclusive" : "Shared");
                         });

}  // namespace
