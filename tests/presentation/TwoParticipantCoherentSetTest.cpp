/* Coherent sets of a publisher end to end over UDPv4 on 127.0.0.1: a
 * publisher with coherent access brackets the writes of its reliable
 * writer (or of two, on topics "A" and "B") with begin and end coherent
 * changes, and a subscriber whose readers have coherent access takes
 * what has arrived after every set. Nothing of an open set is taken; a
 * set is taken whole (never split over two takes), each set once and in
 * the order written, with the writer's sequence numbers rising and a
 * source timestamp on every sample. Cases with and without batching, a
 * second writer and reader, GROUP scope with ordered access (taken in the
 * group's order), a writer destroyed inside a set, and a late joiner to a
 * history of sets. Threads: the test's and both facades'. */
#include "TwoParticipantFixture.h"

#include "presentation/PsReaderQueue.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsWriterBatch.h"
#include "presentation/WriterHistoryDriverPluginList.h"

#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace twoparticipants;

constexpr uint32_t kWriterB = 0x80000503; /* reliable, topic "B" */
constexpr uint32_t kReaderB = 0x80000504; /* reliable, topic "B" */
constexpr int32_t kTransientLocal = 1;

struct Case {
    const char *name;
    bool lossy;
    bool batch;      /* the writers batch (up to four samples a batch) */
    bool twoWriters; /* writers of "A" and "B" in every set */
    bool group = false; /* GROUP scope with ordered access, taken in the group's order */
    uint64_t salt = 213; /* of the lossy transport's seed */
};

/* One taken sample: which reader, its value, its writer's number. */
struct Taken {
    int reader;
    uint32_t value;
    REDASequenceNumber sn;
    int32_t sourceSec;
};

/* Set k (1 on) holds kPerSet samples of each writer, values
 * 1000 * k + 10 * writer + i. */
constexpr uint32_t kPerSet = 3;
constexpr uint32_t kSets = 16;

uint32_t setOf(uint32_t value) { return value / 1000; }

class TwoParticipantCoherentSet : public TwoParticipantFixture,
                                  public ::testing::WithParamInterface<Case> {
protected:
    static constexpr PRESPsPresentationQos kTopicCoherent = {PRES_ACCESS_SCOPE_TOPIC, 1, 0};
    static constexpr PRESPsPresentationQos kGroupCoherent = {PRES_ACCESS_SCOPE_GROUP, 1, 1};
    PRESPsPresentationQos presentation() const
    {
        return GetParam().group ? kGroupCoherent : kTopicCoherent;
    }

    void SetUp() override
    {
        if (GetParam().lossy) useLossyTransport(GetParam().salt);
        TwoParticipantFixture::SetUp();
    }

    void adjustSides() override
    {
        pub->writerEnds.presentation = presentation();
        sub->readerEnds.presentation = presentation();
        if (GetParam().group) {
            /* virtual heartbeats at their automatic period: on under GROUP
             * scope, at the heartbeat period */
            pub->moreWriterProperty = [](PRESPsServiceWriterProperty *p) {
                p->protocol.reliable.virtualHeartbeatPeriod = {-1, 0};
            };
        }
        if (GetParam().batch) {
            pub->batchBySampleCount(4);
        }
    }

    /* Makes the writers and the readers (durability as given to both),
     * announces them and waits for the matches. */
    void link(int32_t durability = 0)
    {
        const int count = GetParam().twoWriters ? 2 : 1;
        const uint32_t writerOids[2] = {kWriter, kWriterB};
        const uint32_t readerOids[2] = {kReader, kReaderB};
        const char *const topics[2] = {"A", "B"};
        pub->writerDurability = durability;
        for (int i = 0; i < count; ++i) writers[i] = pub->makeWriter(writerOids[i], true, i);
        writeBeforeLink();
        if (HasFatalFailure()) return;
        for (int i = 0; i < count; ++i) {
            SubscribingSide::LocalReader d;
            d.oid = readerOids[i];
            d.topic = i;
            d.coherentAccess = 1;
            d.accessScope = presentation().accessScope;
            d.orderedAccess = presentation().orderedAccess;
            d.durability = durability;
            d.port = jixtest::allocateUdpPort();
            readers[i] = sub->makeReader(d);
            sub->withReader(readers[i],
                            [&](PRESPsServiceReaderRW *rw) { handles[i] = &rw->reader; });
            ReaderAnnouncement r(topics[i], "T", true, d.port);
            r.p.presentationQosPolicy = presentation();
            r.p.expectsVirtualHB = GetParam().group ? 1 : 0;
            r.p.durabilityQosPolicy.kind = durability;
            ASSERT_EQ(1, announceReader(readerOids[i], r));
            WriterAnnouncement w(topics[i], "U", true, pub->writerPort);
            w.p.presentationQosPolicy = presentation();
            w.p.durabilityQosPolicy.kind = durability;
            if (GetParam().group) {
                ASSERT_NO_FATAL_FAILURE(pub->takeOwnGroupMembers(writers[i], &w.p));
            }
            ASSERT_EQ(1, announceWriter(writerOids[i], w));
        }
        awaitMatches(static_cast<size_t>(count));
    }
    /* What a case writes before the readers are there (nothing). */
    virtual void writeBeforeLink() {}

    PRESPsWriterGroup *publisher() { return &pub->group()->group; }

    void write(int writer, uint32_t value)
    {
        PRESPsWriter *w = writerHandle(writers[writer]);
        ASSERT_NE(nullptr, w);
        int32_t reason = 0;
        if (GetParam().batch) {
            ASSERT_EQ(1, PRESPsWriter_writeBatchInternal(w, &reason, PRES_PS_WRITER_BATCH_WRITE,
                                                         -1, nullptr, nullptr, &value, nullptr,
                                                         nullptr, pub->worker))
                << value << " " << std::hex << reason;
        } else {
            writeValue(writers[writer], value);
        }
    }

    /* Writes set k of every writer inside begin and end coherent changes
     * and notes what each reader is owed. With peek, the readers take
     * once the first samples of the set have had time to arrive, before
     * the set ends: nothing of the open set may be taken. */
    void writeSet(uint32_t k, bool peek = false)
    {
        int reason = 0;
        ASSERT_EQ(1, PRESPsWriterGroup_beginCoherentChanges(publisher(), &reason, pub->worker))
            << std::hex << reason;
        const int count = GetParam().twoWriters ? 2 : 1;
        for (uint32_t i = 0; i < kPerSet; ++i) {
            for (int w = 0; w < count; ++w) {
                const uint32_t v = 1000 * k + 10 * static_cast<uint32_t>(w) + i;
                write(w, v);
                if (HasFatalFailure()) return;
                owed[w].push_back(v);
                written_.push_back(v);
            }
            if (peek && i + 1 == kPerSet / 2 + 1) {
                if (GetParam().batch) {
                    for (int w = 0; w < count; ++w) {
                        int32_t reason = 0;
                        ASSERT_EQ(1, PRESPsWriter_flushBatchInternal(writerHandle(writers[w]),
                                                                     &reason, 1, pub->worker))
                            << std::hex << reason;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                const size_t before = rounds.size();
                takeRound();
                if (HasFatalFailure()) return;
                for (size_t n = before; n < rounds.size(); ++n)
                    for (const Taken &t : rounds[n])
                        EXPECT_NE(k, setOf(t.value)) << "taken before set " << k << " ended";
            }
        }
        ASSERT_EQ(1, PRESPsWriterGroup_endCoherentChanges(publisher(), &reason, pub->worker))
            << std::hex << reason;
    }

    /* One take of everything each reader has; appended to rounds as one
     * round per reader. */
    void takeRound()
    {
        if (GetParam().group) {
            std::vector<Taken> round;
            sub->takeInGroupOrder([&](PRESPsReader *r, const void *sample) {
                const int which = r == handles[0] ? 0 : r == handles[1] ? 1 : -1;
                const uint32_t v = static_cast<const psrq::Data *>(sample)->a;
                round.push_back({which, v, REDA_SEQUENCE_NUMBER_UNKNOWN, 0});
            });
            if (HasFatalFailure()) return;
            if (!round.empty()) groupRounds.push_back(round);
            for (const Taken &t : round) {
                ASSERT_GE(t.reader, 0);
                taken[t.reader].push_back(t);
            }
            return;
        }
        const int count = GetParam().twoWriters ? 2 : 1;
        for (int r = 0; r < count; ++r) {
            std::vector<Taken> round;
            takeEachArrived(readers[r], [&](const psrq::Data &d, const PRESLoanedSampleInfo &info) {
                if (!info.validData) return;
                round.push_back({r, static_cast<uint32_t>(d.a), info.publicationSn,
                                 info.sourceTimestampSec});
            });
            if (HasFatalFailure()) return;
            if (!round.empty()) rounds.push_back(round);
            for (const Taken &t : round) taken[r].push_back(t);
        }
    }

    /* Takes until every reader has what it is owed (or the time is up). */
    void takeUntilOwed()
    {
        const int count = GetParam().twoWriters ? 2 : 1;
        EXPECT_TRUE(eventually(
            [&] {
                takeRound();
                for (int r = 0; r < count; ++r)
                    if (taken[r].size() < owed[r].size()) return false;
                return true;
            },
            std::chrono::milliseconds(30000)))
            << wireCounts();
    }

    /* Every round holds whole sets: a set seen in a round has all its
     * samples of that writer there. */
    void expectWholeSetsInEachRound()
    {
        for (size_t n = 0; n < rounds.size(); ++n) {
            std::map<uint32_t, uint32_t> perSet;
            for (const Taken &t : rounds[n]) ++perSet[setOf(t.value)];
            for (const auto &s : perSet) {
                EXPECT_EQ(kPerSet, s.second)
                    << "round " << n << " of reader " << rounds[n].front().reader << " has "
                    << s.second << " samples of set " << s.first << " " << lossySeeds();
            }
        }
    }

    /* GROUP scope: the takes in the group's order give the samples in the
     * order the publisher wrote them across its writers. */
    void expectGroupOrder()
    {
        std::vector<uint32_t> got, written;
        for (const auto &round : groupRounds)
            for (const Taken &t : round) got.push_back(t.value);
        for (uint32_t v : written_) written.push_back(v);
        EXPECT_EQ(written, got) << lossySeeds();
    }

    /* Each reader took what it is owed, once, in order, with rising
     * numbers and a source timestamp. */
    void expectOwedTaken()
    {
        const int count = GetParam().twoWriters ? 2 : 1;
        for (int r = 0; r < count; ++r) {
            std::vector<uint32_t> values;
            for (const Taken &t : taken[r]) values.push_back(t.value);
            EXPECT_EQ(owed[r], values) << "reader " << r << " " << lossySeeds();
            /* the group's walk hands the samples alone */
            if (GetParam().group) continue;
            for (size_t i = 0; i < taken[r].size(); ++i) {
                EXPECT_GE(taken[r][i].sourceSec, 0) << "reader " << r << " sample " << i;
                /* the samples of one batch share its number */
                if (i > 0 && GetParam().batch) {
                    EXPECT_FALSE(REDASequenceNumber_isBefore(taken[r][i].sn, taken[r][i - 1].sn))
                        << "reader " << r << " sample " << i;
                } else if (i > 0) {
                    EXPECT_TRUE(REDASequenceNumber_isBefore(taken[r][i - 1].sn, taken[r][i].sn))
                        << "reader " << r << " sample " << i;
                }
            }
        }
    }

    /* The body of EachSetIsTakenWholeOnceAndInOrder: the sets written, taken and checked. */
    void takeEverySetWhole();

    REDAWeakReference writers[2] = {REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID};
    REDAWeakReference readers[2] = {REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID};
    std::vector<uint32_t> owed[2];
    std::vector<Taken> taken[2];
    std::vector<std::vector<Taken>> rounds;
    /* GROUP scope: each take across the readers, in the group's order */
    std::vector<std::vector<Taken>> groupRounds;
    PRESPsReader *handles[2] = {nullptr, nullptr};
    /* every value of writeSet, in the order written */
    std::vector<uint32_t> written_;
};

TEST_P(TwoParticipantCoherentSet, EachSetIsTakenWholeOnceAndInOrder) { takeEverySetWhole(); }

/* The sets of EachSetIsTakenWholeOnceAndInOrder, with the writers' histories in a database
 * (SQLite over unixODBC), which keeps the end-of-set marker a reader still owes as the memory
 * history does: under loss no set written and received is dropped for a marker given up. */
class TwoParticipantCoherentDatabaseSet : public TwoParticipantCoherentSet {
protected:
    void SetUp() override
    {
        /* a data source name of each test's own */
        static int made = 0;
        dsn = sources.addSqlite("coherent" + std::to_string(++made));
        TwoParticipantCoherentSet::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        /* the writers made from now on keep their history in the database */
        keepHistoryInDatabase(pub, properties, dsn);
    }

    jixtest::OdbcDataSources sources;
    std::string dsn;
    PRESProperty properties[2] = {};
};

TEST_P(TwoParticipantCoherentDatabaseSet, EachSetIsTakenWholeOnceAndInOrder)
{
    takeEverySetWhole();
}

namespace {

/* The failures a run logged: its lines with "!", but for a repair's
 * request that a database history refused for now because its sample
 * cache held only lent samples and kept markers (the repair sends what it
 * holds and asks again). */
std::string failuresOf(const LogCapture &log)
{
    std::string failures;
    const bool refusedForNow = log.contains("sample not read back now");
    for (const std::string &line : log.lines()) {
        if (line.find('!') == std::string::npos) continue;
        if (refusedForNow && line.find("PRESWriterHistoryDriver_requestData:!find_sample") !=
                                 std::string::npos) {
            continue;
        }
        failures += line;
    }
    return failures;
}

}  // namespace

void TwoParticipantCoherentSet::takeEverySetWhole()
{
    LogCapture log;
    link();
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t k = 1; k <= kSets; ++k) {
        writeSet(k, k <= 4);
        ASSERT_FALSE(HasFatalFailure());
        takeRound();
        ASSERT_FALSE(HasFatalFailure());
    }
    takeUntilOwed();
    expectWholeSetsInEachRound();
    expectOwedTaken();
    /* a batch is one entry of the group's order: the batches of two
     * writers cannot interleave their samples as written */
    if (GetParam().group && !GetParam().batch) expectGroupOrder();
    EXPECT_EQ("", failuresOf(log)) << log.text();
    if (tsharkAvailable()) {
        /* the set travels in the inline QoS of each DATA or DATA_BATCH */
        const char *carrier = GetParam().batch ? "rtps.sm.id == 0x18 && rtps.param.id == 0x0056"
                                               : "rtps.sm.id == 0x15 && rtps.param.id == 0x0056";
        EXPECT_TRUE(captureHas(pubPcap, carrier)) << submessages(pubPcap);
        expectCleanCapture(pubPcap);
    }
}

/* Writer "B" is destroyed while a set is open (the subscribing side told
 * at once, as discovery tells it), then the set ends: "A"'s part of it is
 * taken whole, "B"'s part is never taken and its reader holds nothing of
 * it; the sets "A" writes after that are taken whole as before. */
class TwoParticipantCoherentWriterGone : public TwoParticipantCoherentSet {};

TEST_P(TwoParticipantCoherentWriterGone, AWriterDestroyedInsideASetLeavesItsPartUntaken)
{
    LogCapture log;
    link();
    ASSERT_FALSE(HasFatalFailure());
    writeSet(1);
    ASSERT_FALSE(HasFatalFailure());
    int reason = 0;
    ASSERT_EQ(1, PRESPsWriterGroup_beginCoherentChanges(publisher(), &reason, pub->worker));
    for (uint32_t i = 0; i < kPerSet; ++i) {
        for (int w = 0; w < 2; ++w) {
            write(w, 2000 + 10 * static_cast<uint32_t>(w) + i);
            ASSERT_FALSE(HasFatalFailure());
        }
        owed[0].push_back(2000 + i);
    }
    if (GetParam().batch) {
        for (int w = 0; w < 2; ++w) {
            int32_t r = 0;
            ASSERT_EQ(1, PRESPsWriter_flushBatchInternal(writerHandle(writers[w]), &r, 1,
                                                         pub->worker));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    takeRound();
    PRESPsWriter *b = writerHandle(writers[1]);
    ASSERT_NE(nullptr, b);
    /* the topic's count of local endpoints, which the writer's creation
     * raises and its destruction lowers (the fixture made it by hand) */
    REDAWeakReference topic = REDA_WEAK_REFERENCE_INVALID;
    pub->withWriter(writers[1], [&](PRESPsServiceWriterRW *rw) { topic = rw->qos.topic; });
    ASSERT_TRUE(PRESParticipant_changeLocalEndpointCountInLocalTopic(pub->participant, &topic, 1,
                                                                     pub->worker));
    ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(pub->participant, &reason, nullptr,
                                                      reinterpret_cast<PRESLocalEndpoint *>(b),
                                                      pub->worker))
        << reason;
    for (size_t i = 0; i < pub->writers.size(); ++i) {
        if (REDAWeakReference_compare(&pub->writers[i], &writers[1]) == 0) {
            pub->writers.erase(pub->writers.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    const MIGRtpsGuid gone = pub->guidOf(kWriterB);
    ASSERT_EQ(1, PRESPsService_removeRemoteEndpoint(&sub->service->base, &reason, &gone,
                                                    sub->worker))
        << reason;
    ASSERT_EQ(1, PRESPsWriterGroup_endCoherentChanges(publisher(), &reason, pub->worker))
        << std::hex << reason;
    /* "A" alone from here */
    ASSERT_EQ(1, PRESPsWriterGroup_beginCoherentChanges(publisher(), &reason, pub->worker));
    for (uint32_t i = 0; i < kPerSet; ++i) {
        write(0, 3000 + i);
        ASSERT_FALSE(HasFatalFailure());
        owed[0].push_back(3000 + i);
    }
    ASSERT_EQ(1, PRESPsWriterGroup_endCoherentChanges(publisher(), &reason, pub->worker));
    EXPECT_TRUE(eventually(
        [&] {
            takeRound();
            return taken[0].size() >= owed[0].size();
        },
        std::chrono::milliseconds(30000)))
        << wireCounts();
    sub->settleEvents();
    takeRound();
    expectWholeSetsInEachRound();
    std::vector<uint32_t> values[2];
    for (int r = 0; r < 2; ++r)
        for (const Taken &t : taken[r]) values[r].push_back(t.value);
    EXPECT_EQ(owed[0], values[0]);
    std::vector<uint32_t> firstSetOfB;
    for (uint32_t i = 0; i < kPerSet; ++i) firstSetOfB.push_back(1010 + i);
    EXPECT_EQ(firstSetOfB, values[1]) << "B's part of the open set is not taken";
    sub->withReader(readers[1], [&](PRESPsServiceReaderRW *rw) {
        EXPECT_EQ(0, PRESPsReaderQueue_getSamplesHeld(static_cast<PRESPsReaderQueue *>(rw->queue)))
            << "B's reader holds nothing of it";
    });
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* A TRANSIENT_LOCAL reader joining a TRANSIENT_LOCAL writer with sets in
 * its history takes the historical sets whole, then the live ones. */
class TwoParticipantCoherentHistory : public TwoParticipantCoherentSet {
protected:
    void writeBeforeLink() override
    {
        for (uint32_t k = 1; k <= kSets / 2; ++k) {
            writeSet(k);
            if (HasFatalFailure()) return;
        }
    }
};

TEST_P(TwoParticipantCoherentHistory, ALateJoinerTakesTheKeptSetsWholeThenTheLiveOnes)
{
    LogCapture log;
    link(kTransientLocal);
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t k = kSets / 2 + 1; k <= kSets; ++k) {
        takeRound();
        ASSERT_FALSE(HasFatalFailure());
        writeSet(k);
        ASSERT_FALSE(HasFatalFailure());
    }
    takeUntilOwed();
    expectWholeSetsInEachRound();
    expectOwedTaken();
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* The reader joins while a set is open: the history holds the first
 * samples of set 5, the rest are written after the match, then the set
 * ends. The late joiner takes set 5 whole, with the kept sets before it
 * and the live ones after it. */
class TwoParticipantCoherentOpenSet : public TwoParticipantCoherentSet {
protected:
    static constexpr uint32_t kOpen = 5;
    static constexpr uint32_t kBefore = kPerSet / 2 + 1; /* samples per writer before the match */
    void writeBeforeLink() override
    {
        for (uint32_t k = 1; k < kOpen; ++k) {
            writeSet(k);
            if (HasFatalFailure()) return;
        }
        int reason = 0;
        ASSERT_EQ(1, PRESPsWriterGroup_beginCoherentChanges(publisher(), &reason, pub->worker));
        writeOpenSet(0, kBefore);
        if (HasFatalFailure()) return;
        flushAll();
    }
    /* Writes samples from..to - 1 of every writer of set kOpen. */
    void writeOpenSet(uint32_t from, uint32_t to)
    {
        const int count = GetParam().twoWriters ? 2 : 1;
        for (uint32_t i = from; i < to; ++i) {
            for (int w = 0; w < count; ++w) {
                const uint32_t v = 1000 * kOpen + 10 * static_cast<uint32_t>(w) + i;
                write(w, v);
                if (HasFatalFailure()) return;
                owed[w].push_back(v);
                written_.push_back(v);
            }
        }
    }
    void flushAll()
    {
        if (!GetParam().batch) return;
        const int count = GetParam().twoWriters ? 2 : 1;
        for (int w = 0; w < count; ++w) {
            int32_t reason = 0;
            ASSERT_EQ(1, PRESPsWriter_flushBatchInternal(writerHandle(writers[w]), &reason, 1,
                                                         pub->worker));
        }
    }
};

TEST_P(TwoParticipantCoherentOpenSet, ALateJoinerInsideASetTakesItWhole)
{
    LogCapture log;
    link(kTransientLocal);
    ASSERT_FALSE(HasFatalFailure());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    takeRound();
    for (const auto &round : rounds)
        for (const Taken &t : round) EXPECT_NE(kOpen, setOf(t.value)) << "taken before it ended";
    for (const auto &round : groupRounds)
        for (const Taken &t : round) EXPECT_NE(kOpen, setOf(t.value)) << "taken before it ended";
    writeOpenSet(kBefore, kPerSet);
    ASSERT_FALSE(HasFatalFailure());
    int reason = 0;
    ASSERT_EQ(1, PRESPsWriterGroup_endCoherentChanges(publisher(), &reason, pub->worker))
        << std::hex << reason;
    for (uint32_t k = kOpen + 1; k <= kOpen + 3; ++k) {
        writeSet(k);
        ASSERT_FALSE(HasFatalFailure());
        takeRound();
        ASSERT_FALSE(HasFatalFailure());
    }
    takeUntilOwed();
    expectWholeSetsInEachRound();
    expectOwedTaken();
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* The lossy cases (several seeds) show that a set's end-of-set marker
 * reaches the reader under loss: the next set's end keeps it while it is
 * owed, so a reader that holds a set's samples is not told its marker is
 * gone. Under GROUP scope each writer's part of a set is held back on
 * its own: a take in the group's order may see one writer's part before
 * the other's, so there the takes are checked for order only. */
const Case kCases[] = {
    {"one_writer", false, false, false},
    {"batching", false, true, false},
    {"two_writers", false, false, true},
    {"two_batching_writers", false, true, true},
    {"group_two_writers", false, false, true, true},
    {"group_two_batching_writers", false, true, true, true},
    {"two_writers_lossy", true, false, true},
    {"two_writers_lossy_again", true, false, true, false, 5077},
    {"two_batching_writers_lossy", true, true, true},
    {"group_two_writers_lossy", true, false, true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, TwoParticipantCoherentHistory, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return std::string(i.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Cases, TwoParticipantCoherentOpenSet, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return std::string(i.param.name);
                         });

/* the cases of two writers */
INSTANTIATE_TEST_SUITE_P(Cases, TwoParticipantCoherentWriterGone,
                         ::testing::Values(kCases[2], kCases[3], kCases[4], kCases[5]),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return std::string(i.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Cases, TwoParticipantCoherentSet, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return std::string(i.param.name);
                         });

/* the cases without batching, which the database history does not take */
INSTANTIATE_TEST_SUITE_P(Cases, TwoParticipantCoherentDatabaseSet,
                         ::testing::Values(kCases[0], kCases[2], kCases[4], kCases[6], kCases[7],
                                           kCases[9]),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return std::string(i.param.name);
                         });

}  // namespace
