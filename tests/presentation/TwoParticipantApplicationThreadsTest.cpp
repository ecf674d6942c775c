/* Application threads calling into both participants at once, over UDPv4
 * on 127.0.0.1: on the publishing side two threads write through one
 * keyless reliable writer that keeps all samples with small limits (so
 * writes block until the reader acknowledges), two more through a keyed
 * one of the same kind in the same publisher (four keys each) and a fifth
 * through a keyless KEEP_LAST writer; a further thread changes the writers' and
 * the readers' mutable QoS (deadline, lifespan, ownership strength, user
 * data) and the publisher's group data, and another suspends and resumes
 * the publisher's publications, opens and closes coherent sets of it and
 * waits for its acknowledgments; on the subscribing side one thread
 * creates and destroys readers of the staying reader's topic and read
 * conditions of the staying reader, while another takes from the three
 * staying readers on loan (waiting on a wait set of their read
 * conditions) and finishes each loan, and a further one reads from them
 * on loan. Afterwards every sample
 * of the KEEP_ALL writers was taken once and in each writing thread's
 * order, the KEEP_LAST writer's at most once, in order and its last one
 * surely, the loans, conditions, matched counts and the service's reader
 * count are what a recount gives, and no "deadlock risk" line was
 * printed. Threads: the test's, eleven of its own, the facades'. */
#include "KeyedTestTypePlugin.h"
#include "TwoParticipantThreadsFixture.h"

#include "presentation/CstReaderCollatorImpl.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PsReadCondition.h"
#include "presentation/PsReaderQueueImpl.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServicePropertyAccess.h"
#include "presentation/Waitset.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using namespace twoparticipants;

/* The staying endpoints besides the fixture's kWriter / kReader pair
 * (topic "A"): a keyed pair (topic "K") and a KEEP_LAST pair (topic "B"). */
constexpr uint32_t kKeyedWriter = 0x80000402;
constexpr uint32_t kKeyedReader = 0x80000407;
constexpr uint32_t kLastWriter = 0x80000503;
constexpr uint32_t kLastReader = 0x80000504;
/* The readers the churning thread makes in turn: kChurnReader + (i % 4 << 8). */
constexpr uint32_t kChurnReader = 0x80001004;

/* Samples each writing thread writes; the writers' sample limit (small,
 * so writes wait for acknowledgments); the KEEP_LAST depth. */
constexpr uint32_t kSamples = 300;
constexpr int32_t kLimit = 4;
constexpr int32_t kDepth = 2;
constexpr int kChurnRounds = 150;
/* The staying readers keep every sample their writer's two threads write:
 * a keep-all reader at its sample limit refuses (and counts rejected)
 * what arrives while the taker, late on a loaded machine, has yet to take
 * what is there, and the writer's own small limit bounds only what is
 * unacknowledged, not what waits to be taken. */
constexpr int32_t kReaderRoom = 2 * static_cast<int32_t>(kSamples);

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kPatience(180);

JIXNtpTime seconds(int32_t s) { return {s, 0}; }

/* The first lines of what log caught, but those containing noise (the
 * listeners of a reader being destroyed say so on every datagram). */
std::string logWithout(LogCapture &log, const char *noise)
{
    std::istringstream lines(log.text());
    std::string out;
    for (std::string line; std::getline(lines, line) && out.size() < 4000;) {
        if (line.find(noise) == std::string::npos) out += line + "\n";
    }
    return out;
}

class TwoParticipantApplicationThreads : public TwoParticipantThreadsFixture {
protected:
    void SetUp() override
    {
        TwoParticipantThreadsFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        addKeyedTopics();
        ASSERT_FALSE(HasFatalFailure());
        lookUpReaderTopic();
        ASSERT_FALSE(HasFatalFailure());
        /* looked up here: the lookup uses the test thread's worker */
        publisherGroup = &pub->group()->group;
    }

    static void smallKeepAll(PRESPsServiceWriterProperty *p)
    {
        p->history.kind = 1;
        p->resourceLimits.initialSamples = kLimit;
        p->resourceLimits.maxSamples = kLimit;
        p->resourceLimits.maxSamplesPerInstance = kLimit;
        /* the keyed writer's two threads write four keys each */
        p->resourceLimits.maxInstances = 8;
        p->reliability.maxBlockingTime = seconds(30);
        p->deadline = seconds(1);
    }

    /* Writes value (keyed: a sample of one of the thread's four keys) through
     * writer, again while the write times out. */
    static void writeOne(PRESPsWriter *writer, bool keyed, uint32_t value, REDAWorker *w,
                         Clock::time_point end, Failure *failure)
    {
        jixtest::KeyedTestSample keyedSample = {};
        /* four keys of the writing thread's own */
        keyedSample.key = static_cast<int32_t>(((value >> 16) << 8) | (value & 0xffffu) % 4);
        const void *data = keyed ? static_cast<const void *>(&keyedSample) : &value;
        int32_t reason = 0;
        while (PRESPsWriter_writeInternal(writer, &reason, -1, nullptr, nullptr, data, nullptr,
                                          w) != 1) {
            if (reason != PRES_RETCODE_TIMEOUT || Clock::now() > end) {
                failure->record("write " + std::to_string(value) + " reason " +
                                std::to_string(reason));
                return;
            }
        }
    }

    void writeRounds(int k, PRESPsWriter *writer, bool keyed, Failure *failure)
    {
        REDAWorker *w = pub->newWorker(("writer" + std::to_string(k)).c_str());
        const Clock::time_point end = Clock::now() + kPatience;
        for (uint32_t n = 1; n <= kSamples && !failure->any(); ++n) {
            writeOne(writer, keyed, (static_cast<uint32_t>(k) << 16) | n, w, end, failure);
        }
        pub->destroyWorker(w);
    }

    /* Changes the mutable QoS of endpoint (writer or reader) to round i's
     * values. */
    template <class Property>
    bool change(PRESPsService *service, void *endpoint, int i, REDAWorker *w, Failure *failure)
    {
        Property p = {};
        uint8_t octets[64] = {};
        p.userData.maximum = sizeof octets;
        p.userData.octets = octets;
        if (PRESPsService_getLocalEndpointProperty(service, &p, endpoint, w) != 1) {
            failure->record("get property " + std::to_string(i));
            return false;
        }
        /* up to the service's longest user data (18 octets a writer's,
         * 19 a reader's) */
        p.userData.length = static_cast<uint32_t>(i * 7) % 19u;
        std::memset(octets, 'a' + i % 26, sizeof octets);
        if constexpr (std::is_same_v<Property, PRESPsServiceWriterProperty>) {
            p.ownershipStrength = i;
            p.lifespan = seconds(1000 + i % 7);
            p.deadline = {0, JIXNtpTime_fracFromNanosec(500000000u + (i % 5) * 100000000u)};
        } else {
            p.deadline = i % 3 == 0
                             ? JIXNtpTime{JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE}
                             : seconds(2 + i % 3);
        }
        int reason = 0;
        if (PRESPsService_setLocalEndpointProperty(
                service, &reason, static_cast<PRESLocalEndpoint *>(endpoint), &p, w) != 1) {
            failure->record("set property " + std::to_string(i) + " reason " +
                            std::to_string(reason));
            return false;
        }
        return true;
    }

    /* Changes the publisher's group data (its partition stays the
     * default one, which the remote readers are in): the change reaches
     * the publisher's writers as a partition change does. */
    bool changeGroupData(int i, REDAWorker *w, Failure *failure)
    {
        PRESPsServiceGroupProperty g = {};
        char partition[64] = {};
        uint8_t data[32] = {};
        g.partition.buffer = partition;
        g.partition.maximum = sizeof partition;
        g.groupData.octets = data;
        g.groupData.maximum = sizeof data;
        PRESGroup *publisher = reinterpret_cast<PRESGroup *>(publisherGroup);
        if (PRESPsService_getGroupProperty(&pub->service->base, &g, publisher, w) != 1) {
            failure->record("get publisher property");
            return false;
        }
        g.groupData.length = static_cast<uint32_t>(i % 3) * 8;
        std::memset(data, 'g' + i % 7, sizeof data);
        int reason = 0;
        if (PRESPsService_setGroupProperty(&pub->service->base, &reason, publisher, &g, w) != 1) {
            failure->record("set group data " + std::to_string(i) + " reason " +
                            std::to_string(reason));
            return false;
        }
        return true;
    }

    /* The whole run: the staying pairs made and matched, the eight
     * threads, then the recounts. */
    void writersQosChurnAndLoans()
    {
        LogCapture log;
        pub->moreWriterProperty = smallKeepAll;
        const REDAWeakReference keyless = pub->makeWriter(kWriter, true, 0);
        const REDAWeakReference keyed = pub->makeWriter(kKeyedWriter, true, 2);
        pub->moreWriterProperty = [](PRESPsServiceWriterProperty *p) {
            smallKeepAll(p);
            p->history.kind = 0;
            p->history.depth = kDepth;
        };
        const REDAWeakReference last = pub->makeWriter(kLastWriter, true, 1);
        SubscribingSide::LocalReader d;
        d.oid = kReader;
        d.port = jixtest::allocateUdpPort();
        sub->moreReaderProperty = [](PRESPsServiceReaderProperty *p) {
            p->resourceLimits.maxSamples = kReaderRoom;
            p->resourceLimits.maxSamplesPerInstance = kReaderRoom;
        };
        const REDAWeakReference keylessReader = sub->makeReader(d);
        sub->moreReaderProperty = [](PRESPsServiceReaderProperty *p) {
            p->resourceLimits.maxSamples = kReaderRoom;
            p->resourceLimits.maxSamplesPerInstance = kReaderRoom;
            p->resourceLimits.maxInstances = 8;
        };
        SubscribingSide::LocalReader k = keyedReader(kKeyedReader);
        const REDAWeakReference keyedReaderWR = sub->makeReader(k);
        SubscribingSide::LocalReader l;
        l.oid = kLastReader;
        l.topic = 1;
        l.port = jixtest::allocateUdpPort();
        const REDAWeakReference lastReader = sub->makeReader(l);
        struct Pair {
            uint32_t writer, reader;
            const char *topic, *writerType, *readerType;
            uint32_t port;
        } pairs[] = {{kWriter, kReader, "A", "U", "T", d.port},
                     {kKeyedWriter, kKeyedReader, "K", "K", "K", k.port},
                     {kLastWriter, kLastReader, "B", "U", "T", l.port}};
        for (const Pair &p : pairs) {
            WriterAnnouncement a(p.topic, p.writerType, true, pub->writerPort);
            a.p.deadlineQosPolicy = seconds(1);
            ASSERT_EQ(1, announceWriter(p.writer, a));
            ASSERT_EQ(1, announceReader(p.reader,
                                        ReaderAnnouncement(p.topic, p.readerType, true, p.port)));
        }
        awaitMatches(3u);
        ASSERT_FALSE(HasFatalFailure());
        const int32_t usersBefore = sub->service->count[PRES_PS_SERVICE_COUNT_USER_READER];
        const int32_t conditionsBefore = sub->service->readConditionCount;
        const REDAWeakReference writerWRs[3] = {keyless, keyed, last};
        int32_t publicationsBefore[3], subscriptionsBefore[3];
        for (int i = 0; i < 3; ++i) {
            publicationsBefore[i] = pub->publicationMatched(writerWRs[i]).totalCount;
            subscriptionsBefore[i] = 0;
        }
        PRESPsWriter *writers[3] = {writerHandle(keyless), writerHandle(keyed), writerHandle(last)};
        PRESPsReader *readers[3] = {};
        const REDAWeakReference readerWRs[3] = {keylessReader, keyedReaderWR, lastReader};
        for (int i = 0; i < 3; ++i) {
            sub->withReader(readerWRs[i],
                            [&](PRESPsServiceReaderRW *rw) { readers[i] = &rw->reader; });
            ASSERT_NE(nullptr, readers[i]);
            subscriptionsBefore[i] = sub->subscriptionMatched(readerWRs[i]).totalCount;
        }

        Failure failures[10];
        std::atomic<bool> writing{true};
        std::atomic<bool> takerDone{false};
        /* what the taker took: per writing thread the last number */
        std::vector<uint32_t> lastTaken(5, 0);
        std::vector<uint32_t> takenCount(5, 0);
        std::vector<std::vector<bool>> seen(5, std::vector<bool>(kSamples + 1, false));
        /* the keyed writer's sequence numbers taken, and the last per key */
        std::vector<bool> keyedSeen(2 * kSamples + 1, false);
        std::map<int32_t, uint32_t> lastOfKey;
        std::vector<std::thread> threads;
        threads.emplace_back([&] { writeRounds(0, writers[0], false, &failures[0]); });
        threads.emplace_back([&] { writeRounds(1, writers[0], false, &failures[1]); });
        threads.emplace_back([&] { writeRounds(2, writers[1], true, &failures[2]); });
        threads.emplace_back([&] { writeRounds(3, writers[2], false, &failures[3]); });
        /* the QoS changer */
        threads.emplace_back([&] {
            Failure *f = &failures[4];
            REDAWorker *pw = pub->newWorker("pubqos");
            REDAWorker *sw = sub->newWorker("subqos");
            for (int i = 0; writing.load() && !f->any(); ++i) {
                if (!change<PRESPsServiceWriterProperty>(pub->service, writers[i % 3], i, pw, f))
                    break;
                if (!change<PRESPsServiceReaderProperty>(sub->service, readers[i % 3], i, sw, f))
                    break;
                if (i % 4 == 0 && !changeGroupData(i / 4, pw, f)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            sub->destroyWorker(sw);
            pub->destroyWorker(pw);
        });
        /* readers and read conditions come and go */
        threads.emplace_back([&] {
            Failure *f = &failures[5];
            REDAWorker *w = sub->newWorker("churn");
            for (int i = 0; i < kChurnRounds && !f->any(); ++i) {
                PRESReadCondition *c = PRESPsReader_createReadCondition(
                    readers[i % 3], PRES_SAMPLE_STATE_NOT_READ, -1, -1, -1, w);
                if (c == nullptr) {
                    f->record("create read condition");
                    break;
                }
                PRESLocalEndpoint *e =
                    createReader(kChurnReader + (static_cast<uint32_t>(i % 4) << 8), w, f);
                PRESReadCondition *own = nullptr;
                if (e != nullptr) {
                    own = PRESPsReader_createReadCondition(reinterpret_cast<PRESPsReader *>(e), -1,
                                                           -1, -1, -1, w);
                }
                if (PRESPsReader_deleteReadCondition(readers[i % 3], c, w) != PRES_RETCODE_OK) {
                    f->record("delete read condition");
                }
                if (e == nullptr) break;
                if (i % 2 == 0 && own != nullptr &&
                    PRESPsReader_deleteReadCondition(reinterpret_cast<PRESPsReader *>(e), own, w) !=
                        PRES_RETCODE_OK) {
                    f->record("delete churning reader's condition");
                }
                int32_t reason = 0;
                if (!PRESPsReader_destroyAllConditions(reinterpret_cast<PRESPsReader *>(e), &reason,
                                                       w)) {
                    f->record("destroy conditions " + std::to_string(reason));
                }
                int r = 0;
                if (!PRESParticipant_destroyLocalEndpoint(sub->participant, &r, nullptr, e, w)) {
                    f->record("destroy reader " + std::to_string(r));
                }
            }
            sub->destroyWorker(w);
        });
        /* the taker, on loan */
        threads.emplace_back([&] {
            Failure *f = &failures[6];
            REDAWorker *w = sub->newWorker("take");
            const Clock::time_point end = Clock::now() + kPatience;
            /* it waits for samples on a wait set with one read condition per
             * staying reader */
            REDAExclusiveArea *area = REDADatabase_createExclusiveArea(sub->database, 70, w);
            PRESWaitSet *ws = area != nullptr ? PRESWaitSet_new(area, w) : nullptr;
            PRESReadCondition *unread[3] = {};
            for (int r = 0; r < 3 && ws != nullptr; ++r) {
                /* any sample state: the reading thread marks samples read */
                unread[r] = PRESPsReader_createReadCondition(readers[r], -1, -1, -1, -1, w);
                if (unread[r] == nullptr ||
                    PRESWaitSet_attach_condition(ws, &unread[r]->base, w) != PRES_RETCODE_OK) {
                    f->record("the taker's wait set");
                }
            }
            if (ws == nullptr) f->record("the taker's wait set");
            bool timedOut = false;
            auto done = [&] {
                return takenCount[0] == kSamples && takenCount[1] == kSamples &&
                       takenCount[2] == kSamples && takenCount[4] == kSamples &&
                       lastTaken[3] == kSamples;
            };
            while (!done() && !f->any()) {
                bool any = false;
                for (int r = 0; r < 3 && !f->any(); ++r) {
                    void **samples = nullptr;
                    PRESLoanedSampleInfo **infos = nullptr;
                    int32_t sampleCount = 0, infoCount = 0, reason = 0;
                    if (PRESPsReader_take(readers[r], &reason, &samples, &sampleCount, &infos,
                                          &infoCount, -1, -1, -1, -1, w) != 1) {
                        f->record("take " + std::to_string(r));
                        break;
                    }
                    for (int32_t i = 0; i < sampleCount; ++i) {
                        if (!infos[i]->validData) continue;
                        if (r == 1) {
                            /* the keyed writer's two threads: each its own
                             * keys, every sequence number once, in order
                             * per key */
                            const int32_t key =
                                static_cast<jixtest::KeyedTestSample *>(samples[i])->key;
                            const uint32_t t = static_cast<uint32_t>(key) >> 8;
                            const uint32_t sn = infos[i]->publicationSn.low;
                            if ((t != 2 && t != 4) || sn == 0 || sn > 2 * kSamples ||
                                keyedSeen[sn] || sn <= lastOfKey[key]) {
                                f->record("keyed reader took key " + std::to_string(key) + " sn " +
                                          std::to_string(sn) + " after " +
                                          std::to_string(lastOfKey[key]));
                                break;
                            }
                            keyedSeen[sn] = true;
                            lastOfKey[key] = sn;
                            ++takenCount[t];
                            any = true;
                            continue;
                        }
                        const uint32_t value =
                            static_cast<uint32_t>(static_cast<psrq::Data *>(samples[i])->a);
                        const uint32_t t = value >> 16;
                        const uint32_t n = value & 0xffffu;
                        const bool expectedThread = r == 0 ? t <= 1 : t == 3;
                        const bool inOrder = t == 3 ? n > lastTaken[t] : n == lastTaken[t] + 1;
                        if (!expectedThread || !inOrder || n > kSamples || n == 0 || seen[t][n]) {
                            f->record("reader " + std::to_string(r) + " took " +
                                      std::to_string(value) + " after " +
                                      std::to_string(expectedThread ? lastTaken[t] : 0));
                            break;
                        }
                        seen[t][n] = true;
                        lastTaken[t] = std::max(lastTaken[t], n);
                        ++takenCount[t];
                        any = true;
                    }
                    if (sampleCount > 0) {
                        PRESPsReader_finish(readers[r], samples, sampleCount, infos, infoCount, 1,
                                            w);
                    }
                }
                if (any) {
                    /* a wait that timed out although samples were there (and
                     * so were taken now) lost its wake-up */
                    if (timedOut) f->record("a wait for samples timed out while they were there");
                    timedOut = false;
                    continue;
                }
                if (Clock::now() > end) {
                    f->record("taken only " + std::to_string(takenCount[0]) + " " +
                              std::to_string(takenCount[1]) + " " + std::to_string(takenCount[2]) +
                              " " + std::to_string(takenCount[4]) + " last " +
                              std::to_string(lastTaken[3]));
                }
                if (ws == nullptr || f->any()) break;
                const JIXNtpTime timeout = seconds(20);
                const int waited = PRESWaitSet_wait(ws, &timeout, w);
                if (waited == PRES_RETCODE_OK) {
                    PRESWaitSet_end_wait(ws, w);
                } else if (waited == PRES_RETCODE_TIMEOUT) {
                    timedOut = true;
                } else {
                    f->record("wait " + std::to_string(waited));
                }
            }
            for (int r = 0; r < 3; ++r) {
                if (unread[r] == nullptr) continue;
                if (ws != nullptr) PRESWaitSet_detach_condition(ws, &unread[r]->base, w);
                PRESPsReader_deleteReadCondition(readers[r], unread[r], w);
            }
            if (ws != nullptr) PRESWaitSet_delete(ws, w);
            if (area != nullptr) REDADatabase_destroyExclusiveArea(sub->database, area, w);
            sub->destroyWorker(w);
            takerDone.store(true);
        });
        /* a reader that reads (does not take) on loan meanwhile: what it
         * is lent belongs to the reader's writers */
        threads.emplace_back([&] {
            Failure *f = &failures[7];
            REDAWorker *w = sub->newWorker("read");
            for (int i = 0; !takerDone.load() && !f->any(); ++i) {
                const int r = i % 3;
                void **samples = nullptr;
                PRESLoanedSampleInfo **infos = nullptr;
                int32_t sampleCount = 0, infoCount = 0, reason = 0;
                if (PRESPsReader_read(readers[r], &reason, &samples, &sampleCount, &infos,
                                      &infoCount, 3, -1, -1, -1, w) != 1) {
                    f->record("read " + std::to_string(r));
                    break;
                }
                for (int32_t k = 0; k < sampleCount && r != 1; ++k) {
                    if (!infos[k]->validData) continue;
                    const uint32_t t =
                        static_cast<uint32_t>(static_cast<psrq::Data *>(samples[k])->a) >> 16;
                    if (r == 0 ? t > 1 : t != 3)
                        f->record("read a sample of thread " + std::to_string(t));
                }
                std::this_thread::yield();
                if (sampleCount > 0) {
                    PRESPsReader_finish(readers[r], samples, sampleCount, infos, infoCount, 1, w);
                }
            }
            sub->destroyWorker(w);
        });
        threads.emplace_back([&] { writeRounds(4, writers[1], true, &failures[8]); });
        /* the publisher's calls: suspension, coherent sets, waits for
         * acknowledgments */
        threads.emplace_back([&] {
            Failure *f = &failures[9];
            REDAWorker *w = pub->newWorker("group");
            PRESPsWriterGroup *group = publisherGroup;
            for (int i = 0; writing.load() && !f->any(); ++i) {
                int reason = 0;
                if (!PRESPsWriterGroup_suspendPublications(group, &reason, w)) {
                    f->record("suspend " + std::to_string(reason));
                }
                if (i % 2 == 0 && !PRESPsWriterGroup_beginCoherentChanges(group, &reason, w)) {
                    f->record("begin coherent changes " + std::to_string(reason));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (i % 2 == 0 && !PRESPsWriterGroup_endCoherentChanges(group, &reason, w)) {
                    f->record("end coherent changes " + std::to_string(reason));
                }
                if (!PRESPsWriterGroup_resumePublications(group, &reason, w)) {
                    f->record("resume " + std::to_string(reason));
                }
                const JIXNtpTime timeout = {0, JIXNtpTime_fracFromNanosec(20000000)};
                const int waited = PRESPsWriterGroup_waitForAcknowledgments(group, &timeout, w);
                if (waited != PRES_RETCODE_OK && waited != PRES_RETCODE_TIMEOUT) {
                    f->record("wait for acknowledgments " + std::to_string(waited));
                }
            }
            pub->destroyWorker(w);
        });
        for (size_t i = 0; i < threads.size(); ++i) {
            if (i != 4 && i != 9) threads[i].join();
        }
        writing.store(false);
        threads[4].join();
        threads[9].join();
        for (const Failure &f : failures)
            EXPECT_EQ("", f.text) << logWithout(log, "already destroyed");
        EXPECT_EQ(kSamples, takenCount[0]);
        EXPECT_EQ(kSamples, takenCount[1]);
        EXPECT_EQ(kSamples, takenCount[2]);
        EXPECT_EQ(kSamples, takenCount[4]);
        EXPECT_EQ(kSamples, lastTaken[3]);
        EXPECT_LE(takenCount[3], kSamples);
        sub->settleEvents();
        pub->settleEvents();

        /* the recounts */
        EXPECT_EQ(usersBefore, sub->service->count[PRES_PS_SERVICE_COUNT_USER_READER]);
        EXPECT_EQ(conditionsBefore, sub->service->readConditionCount);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(0, PRESPsReader_getReadConditionCount(readers[i], sub->worker)) << i;
            /* nothing is left to read: a condition made now starts false */
            PRESReadCondition *c =
                PRESPsReader_createReadCondition(readers[i], -1, -1, -1, -1, sub->worker);
            ASSERT_NE(nullptr, c);
            EXPECT_EQ(0, __atomic_load_n(&c->base.triggerValue, __ATOMIC_ACQUIRE)) << i;
            EXPECT_EQ(PRES_RETCODE_OK,
                      PRESPsReader_deleteReadCondition(readers[i], c, sub->worker));
            sub->withReader(readerWRs[i], [&](PRESPsServiceReaderRW *rw) {
                const PRESPsReaderStatuses &st = rw->statuses;
                EXPECT_EQ(1, st.subscriptionMatched.currentCount) << i;
                /* the QoS changes never unmatched a pair */
                EXPECT_EQ(subscriptionsBefore[i], st.subscriptionMatched.totalCount) << i;
                EXPECT_EQ(0, st.requestedIncompatibleQos.totalCount) << i;
                if (i < 2) {
                    /* the KEEP_ALL pairs lose and refuse nothing */
                    EXPECT_EQ(0, st.sampleLost.totalCount) << i;
                    EXPECT_EQ(0, st.sampleRejected.totalCount) << i;
                }
                if (i == 1) {
                    const auto *q = static_cast<PRESCstReaderCollator *>(rw->queue);
                    EXPECT_EQ(0, q->loanCount);
                    for (int32_t n : q->readConditionCounts) EXPECT_EQ(0, n);
                } else {
                    const auto *q = static_cast<PRESPsReaderQueue *>(rw->queue);
                    EXPECT_EQ(0, q->loanCount) << i;
                    EXPECT_EQ(0, q->polledCount) << i;
                }
            });
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(eventually([&] {
                int32_t unacknowledged = -1;
                pub->withWriter(writerWRs[i], [&](PRESPsServiceWriterRW *rw) {
                    unacknowledged =
                        rw->statuses.reliableWriterCacheChanged.unacknowledgedSampleCount;
                });
                return unacknowledged == 0;
            })) << i;
            pub->withWriter(writerWRs[i], [&](PRESPsServiceWriterRW *rw) {
                const PRESPsWriterStatuses &st = rw->statuses;
                EXPECT_EQ(1, st.publicationMatched.currentCount) << i;
                EXPECT_EQ(publicationsBefore[i], st.publicationMatched.totalCount) << i;
                EXPECT_EQ(0, st.offeredIncompatibleQos.totalCount) << i;
                EXPECT_LE(st.reliableWriterCacheChanged.unacknowledgedSampleCountPeak, kLimit) << i;
            });
        }
        EXPECT_EQ(3u, pub->matches().size());
        EXPECT_EQ(3u, sub->matches().size());
        EXPECT_FALSE(log.contains("deadlock risk")) << log.text().substr(0, 4000);
    }

    PRESPsWriterGroup *publisherGroup = nullptr;
};

TEST_F(TwoParticipantApplicationThreads, WritersQosChangesReaderChurnAndLoansAtOnce)
{
    writersQosChurnAndLoans();
}

/* The same while both transports lose, duplicate and reorder datagrams:
 * repairs run alongside. */
class TwoParticipantApplicationThreadsLossy : public TwoParticipantApplicationThreads {
protected:
    void SetUp() override
    {
        useLossyTransport(135);
        TwoParticipantApplicationThreads::SetUp();
    }
};

TEST_F(TwoParticipantApplicationThreadsLossy, WritersQosChangesReaderChurnAndLoansAtOnce)
{
    writersQosChurnAndLoans();
    if (HasFailure()) std::printf("%s\n%s", lossySeeds().c_str(), wireCounts().c_str());
}

/* Calls on a reader racing its destruction: one thread creates a reader
 * of the staying topic, lets another call into it (take on loan and
 * finish, a read condition, a QoS change and its copy-out) and destroys
 * it meanwhile, again while the destruction is refused for the other's
 * loan or condition. Each call either works or fails with the reader
 * being or already destroyed; none crashes, and no condition is left. */
TEST_F(TwoParticipantApplicationThreads, CallsRacingTheirReadersDestruction)
{
    LogCapture log;
    Failure failures[2];
    std::mutex m;
    std::condition_variable cv;
    PRESPsReader *current = nullptr;
    bool busy = false;
    bool over = false;
    std::map<std::string, int> outcomes;
    std::thread churn([&] {
        Failure *f = &failures[0];
        REDAWorker *w = sub->newWorker("churn");
        for (int i = 0; i < 200 && !f->any(); ++i) {
            PRESLocalEndpoint *e =
                createReader(kChurnReader + (static_cast<uint32_t>(i % 4) << 8), w, f);
            if (e == nullptr) break;
            {
                std::lock_guard<std::mutex> g(m);
                current = reinterpret_cast<PRESPsReader *>(e);
            }
            cv.notify_all();
            std::this_thread::sleep_for(std::chrono::microseconds(100 * (i % 5)));
            for (int tries = 0;; ++tries) {
                int32_t reason = 0;
                PRESPsReader_destroyAllConditions(reinterpret_cast<PRESPsReader *>(e), &reason, w);
                int r = 0;
                if (PRESParticipant_destroyLocalEndpoint(sub->participant, &r, nullptr, e, w))
                    break;
                /* refused for the other's loan, or for the condition it
                 * made after ours were deleted: again */
                const bool refused =
                    r == PRES_RETCODE_PRECONDITION_NOT_MET || r == PRES_RETCODE_INCONSISTENT_STATE;
                if (!refused || tries > 10000) {
                    f->record("destroy reader " + std::to_string(r));
                    break;
                }
                std::this_thread::yield();
            }
            std::unique_lock<std::mutex> g(m);
            current = nullptr;
            cv.wait(g, [&] { return !busy; });
        }
        {
            std::lock_guard<std::mutex> g(m);
            over = true;
        }
        cv.notify_all();
        sub->destroyWorker(w);
    });
    std::thread racer([&] {
        Failure *f = &failures[1];
        REDAWorker *w = sub->newWorker("racer");
        uint8_t octets[32] = {};
        PRESPsServiceReaderProperty saved = {};
        bool haveSaved = false;
        for (int i = 0; !f->any(); ++i) {
            PRESPsReader *reader = nullptr;
            {
                std::unique_lock<std::mutex> g(m);
                cv.wait(g, [&] { return over || current != nullptr; });
                if (over) break;
                reader = current;
                busy = true;
            }
            void **samples = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t sampleCount = 0, infoCount = 0, reason = 0;
            const int took = PRESPsReader_take(reader, &reason, &samples, &sampleCount, &infos,
                                               &infoCount, -1, -1, -1, -1, w);
            ++outcomes["take " + std::to_string(took)];
            if (took == 1 && sampleCount > 0) {
                std::this_thread::yield();
                PRESPsReader_finish(reader, samples, sampleCount, infos, infoCount, 1, w);
            }
            PRESReadCondition *c = PRESPsReader_createReadCondition(reader, -1, -1, -1, -1, w);
            ++outcomes[std::string("condition ") + (c != nullptr ? "made" : "refused")];
            /* the copy-out of this reader, or the last one that worked
             * (every churning reader has the same property) */
            PRESPsServiceReaderProperty p = {};
            p.userData.maximum = sizeof octets;
            p.userData.octets = octets;
            const int got = PRESPsService_getLocalEndpointProperty(sub->service, &p, reader, w);
            ++outcomes["get " + std::to_string(got)];
            if (got == 1) {
                saved = p;
            }
            haveSaved = haveSaved || got == 1;
            if (haveSaved) {
                if (got != 1) p = saved;
                p.userData.length = static_cast<uint32_t>(i % 4);
                int r = 0;
                const int set = PRESPsService_setLocalEndpointProperty(
                    sub->service, &r, reinterpret_cast<PRESLocalEndpoint *>(reader), &p, w);
                ++outcomes["set " + std::to_string(set)];
            }
            {
                std::lock_guard<std::mutex> g(m);
                busy = false;
            }
            cv.notify_all();
            /* the next round waits for the next reader */
            std::unique_lock<std::mutex> g(m);
            cv.wait(g, [&] { return over || current != reader; });
        }
        sub->destroyWorker(w);
    });
    churn.join();
    racer.join();
    std::string seen;
    for (const auto &[what, count] : outcomes) seen += what + ": " + std::to_string(count) + "\n";
    for (const Failure &f : failures) EXPECT_EQ("", f.text) << seen << log.text().substr(0, 4000);
    sub->settleEvents();
    EXPECT_EQ(0, sub->service->readConditionCount);
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text().substr(0, 4000);
}

/* Two threads blocked in writes through one writer whose reader never
 * acknowledges, and the writer destroyed meanwhile: both writes end at
 * once, not at their blocking time. */
TEST_F(TwoParticipantApplicationThreads, WritesBlockedOnOneWriterEndWhenItIsDestroyed)
{
    LogCapture log;
    PRESTopic *pubTopic =
        PRESParticipant_lookupTopicOrLocalTopicWR(pub->participant, nullptr, "A", pub->worker);
    ASSERT_NE(nullptr, pubTopic);
    PRESPsServiceWriterProperty p = linkwriter::WriterEndpoints::writerPropertyOf(true);
    adjustTwoParticipantWriter(&p);
    smallKeepAll(&p);
    p.reliability.maxBlockingTime = seconds(60);
    constexpr uint32_t kBlockedWriter = 0x80003003;
    int reason = 0;
    PRESPsWriterGroup *publisher = publisherGroup;
    PRESLocalEndpoint *e = PRESParticipant_createLocalEndpoint(
        pub->participant, &reason, nullptr, reinterpret_cast<PRESGroup *>(publisher), pubTopic,
        kBlockedWriter, &p, nullptr, 0, pub->worker);
    ASSERT_NE(nullptr, e) << reason;
    const PRESPsPresentationQos presentation = {PRES_ACCESS_SCOPE_TOPIC, 0, 0};
    auto *writer = reinterpret_cast<PRESPsWriter *>(e);
    ASSERT_EQ(1, linkwriter::enableEndpoint(pub->service, 2, pub->service->writerGroupCursor[1],
                                            pub->service->writerCursor[1], publisher->selfWR,
                                            writer->selfWR, presentation, pub->worker));
    /* a reader on a port nobody reads: nothing is ever acknowledged */
    ASSERT_EQ(1, announceReader(0x80003004,
                                ReaderAnnouncement("A", "T", true, jixtest::allocateUdpPort())));
    ASSERT_TRUE(eventually([&] {
        for (const linkwriter::Match &m : pub->matches()) {
            if (m.key.localOid == kBlockedWriter) return true;
        }
        return false;
    }));
    for (uint32_t v = 1; v <= static_cast<uint32_t>(kLimit); ++v)
        writeValueWith(writer, v, pub->worker);
    struct Result {
        int ok = -1;
        int32_t reason = 0;
        std::chrono::milliseconds took{0};
    } results[2];
    std::atomic<int> started{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t) {
        writers.emplace_back([&, t] {
            REDAWorker *w = pub->newWorker(("blocked" + std::to_string(t)).c_str());
            uint32_t value = 100 + static_cast<uint32_t>(t);
            const Clock::time_point start = Clock::now();
            ++started;
            results[t].ok = PRESPsWriter_writeInternal(writer, &results[t].reason, -1, nullptr,
                                                       nullptr, &value, nullptr, w);
            results[t].took =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            pub->destroyWorker(w);
        });
    }
    while (started.load() < 2) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Clock::time_point destroyedAt = Clock::now();
    int destroyReason = 0;
    EXPECT_EQ(1, PRESParticipant_destroyLocalEndpoint(pub->participant, &destroyReason, nullptr, e,
                                                      pub->worker))
        << destroyReason;
    for (std::thread &t : writers) t.join();
    const auto after =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - destroyedAt);
    /* a write the removal of the writer's matches made room for (they go
     * before it is marked destroyed) is taken; any other ends with the
     * writer destroyed */
    for (const Result &r : results) {
        EXPECT_NE(PRES_RETCODE_TIMEOUT, r.reason);
        if (r.ok == 0) {
            EXPECT_TRUE(log.contains("pres psWriter already destroyed")) << log.text();
        }
    }
    EXPECT_LT(after, std::chrono::seconds(20));
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text().substr(0, 4000);
}

}  // namespace
