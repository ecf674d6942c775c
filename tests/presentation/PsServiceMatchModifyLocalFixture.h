/* PsServiceMatchModifyLocalFixture: the two-participant fixture (two
 * real participants over UDPv4 127.0.0.1) with partition tables, one
 * reliable pair of the publishing side's writer and the subscribing
 * side's reader matched both ways, and what the tests of a changed local
 * endpoint do to it: change a group's partition or an endpoint's
 * deadline, post the endpoint's modify event as a change of its
 * properties does and wait for the event thread, write and take. Threads:
 * the test's, plus both facades'. */
#ifndef TESTS_PRESENTATION_PSSERVICEMATCHMODIFYLOCALFIXTURE_H
#define TESTS_PRESENTATION_PSSERVICEMATCHMODIFYLOCALFIXTURE_H

#include "TwoParticipantFixture.h"

#include "presentation/CursorTestSupport.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceMatchModify.h"
#include "presentation/PsServicePartition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace modifylocal {

using namespace twoparticipants;
using PresMasks = linkwriter::PresMasks;

/* What the service's status listener was told. */
struct PairCalls {
    std::atomic<int> created{0};
    std::atomic<int> deleted{0};
    static void onNew(void *param, const MIGRtpsGuid *, const MIGRtpsGuid *, REDAWorker *)
    {
        ++static_cast<PairCalls *>(param)->created;
    }
    static void onDeleted(void *param, const MIGRtpsGuid *, const MIGRtpsGuid *, REDAWorker *)
    {
        ++static_cast<PairCalls *>(param)->deleted;
    }
};

class ModifyLocalFixture : public TwoParticipantFixture {
protected:
    ModifyLocalFixture() { partitionKeySize = 64; }

    /* The reliable writer of "A" and the reliable reader, matched both
     * ways; adjustReader and adjustWriter change the announcements first
     * (the reader's to the publishing side, the writer's to the
     * subscribing side). expectMatched: whether the publishing side's
     * record is compatible. */
    template <typename AdjustReader, typename AdjustWriter>
    void linkReliablePair(AdjustReader adjustReader, AdjustWriter adjustWriter,
                          bool expectMatched = true)
    {
        listenTo(pub->service, &calls);
        listenTo(sub->service, &readerCalls);
        writer = pub->makeWriter(kWriter, true, 0);
        SubscribingSide::LocalReader d;
        d.oid = kReader;
        d.port = jixtest::allocateUdpPort();
        reader = sub->makeReader(d);
        WriterAnnouncement w("A", "U", true, pub->writerPort);
        adjustWriter(&w.p);
        ASSERT_EQ(1, announceWriter(kWriter, w));
        ReaderAnnouncement a("A", "T", true, d.port);
        adjustReader(&a.p);
        ASSERT_EQ(1, announceReader(kReader, a));
        /* the subscribing side has a record per channel of the writer */
        ASSERT_TRUE(
            eventually([&] { return pub->matches().size() == 1u && !sub->matches().empty(); }));
        pub->settleEvents();
        sub->settleEvents();
        EXPECT_EQ(expectMatched ? 1u : 0u, pub->matches()[0].rw.compatible);
    }
    template <typename AdjustReader>
    void linkReliablePair(AdjustReader adjustReader, bool expectMatched = true)
    {
        linkReliablePair(
            adjustReader, [](PRESPsServiceRemoteWriterProperty *) {}, expectMatched);
    }
    void linkReliablePair()
    {
        linkReliablePair([](PRESPsServiceRemoteReaderProperty *) {});
    }

    static void listenTo(PRESPsService *service, PairCalls *to)
    {
        PRESPsServiceStatusListener &l = service->statusListener;
        l.param = to;
        l.onNewMatchingPair = PairCalls::onNew;
        l.onDeletedMatchingPair = PairCalls::onDeleted;
    }

    /* The group record group of side (in the table of groups) gets the
     * partition names ("" the default one). */
    template <typename GroupRW, typename Side>
    void setPartition(Side *side, const REDAWeakReference &group, REDACursorPerWorker *groups,
                      const char *names)
    {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s", names);
        const PRESPartitionQosPolicy policy = {sizeof buffer,
                                               static_cast<uint32_t>(std::strlen(buffer)), buffer};
        PRESPsService *s = side->service;
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(side->worker, nullptr, s->tableEA));
        REDACursor *c = nullptr;
        auto *g =
            static_cast<GroupRW *>(PRESTest_openRecord(groups, &group, "g", &c, side->worker));
        ASSERT_NE(nullptr, g);
        EXPECT_EQ(1, PRESPsService_copyPartitionFromProperty(s, &g->common.partition, &policy,
                                                             side->worker));
        REDACursor_finish(c);
        ASSERT_TRUE(REDAWorker_leaveExclusiveArea(side->worker, nullptr, s->tableEA));
    }
    void setPublisherPartition(const char *names)
    {
        REDAWeakReference group = REDA_WEAK_REFERENCE_INVALID;
        pub->withWriter(writer, [&](PRESPsServiceWriterRW *w) { group = w->writer.group->selfWR; });
        setPartition<PRESPsServiceWriterGroupRW>(pub, group, pub->service->writerGroupCursor[0],
                                                 names);
    }
    void setSubscriberPartition(const char *names)
    {
        REDAWeakReference group = REDA_WEAK_REFERENCE_INVALID;
        sub->withReader(reader, [&](PRESPsServiceReaderRW *r) { group = r->reader.group->selfWR; });
        setPartition<PRESPsServiceReaderGroupRW>(sub, group, sub->service->readerGroupCursor[0],
                                                 names);
    }

    /* Sets the state of the first record of the match table of slot;
     * returns the state it had. */
    static int32_t setFirstMatchState(REDACursorPerWorker *slot, int32_t state, REDAWorker *worker)
    {
        int32_t old = -1;
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(slot, &c, nullptr, worker));
        if (c == nullptr) return old;
        EXPECT_TRUE(REDACursor_lockTable(c, nullptr));
        REDACursor_gotoTopFnc(c);
        if (REDACursor_gotoNextFnc(c)) {
            auto *m =
                static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
            EXPECT_NE(nullptr, m);
            if (m != nullptr) {
                old = m->state;
                m->state = state;
                REDACursor_finishReadWriteArea(c);
            }
        }
        REDACursor_finish(c);
        return old;
    }

    static JIXNtpTime secondsOrInfinite(int32_t seconds)
    {
        return seconds == 0 ? JIXNtpTime{JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE}
                            : JIXNtpTime{seconds, 0};
    }

    /* The reader's requested deadline becomes seconds (0: infinite). */
    void setReaderDeadline(int32_t seconds)
    {
        sub->withReader(reader, [&](PRESPsServiceReaderRW *r) {
            r->qos.deadline = secondsOrInfinite(seconds);
            r->created.deadlineChanged = 1;
        });
    }

    /* Posts the reader's modify event, as a change of its properties
     * does, and waits until the event thread ran it. */
    void postReaderChange()
    {
        PRESPsService_postModifyLocalEndpointEvent(sub->service, reader, kReader & 0xffu, "test");
        sub->settleEvents();
    }

    PRESPsServiceMatchingRW readerMatch() { return sub->matches().at(0).rw; }
    PRESMatchStatus subscriptionMatched() { return sub->subscriptionMatched(reader); }
    /* A copy of what field reads of the reader's record. */
    template <typename Field>
    auto ofReader(Field field)
    {
        decltype(field(static_cast<PRESPsServiceReaderRW *>(nullptr))) v{};
        sub->withReader(reader, [&](PRESPsServiceReaderRW *r) { v = field(r); });
        return v;
    }

    /* The writer's offered deadline becomes seconds (0: infinite). */
    void setWriterDeadline(int32_t seconds)
    {
        pub->withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            w->qos.deadline = secondsOrInfinite(seconds);
            w->created.deadlineChanged = 1;
        });
    }

    /* Posts the writer's modify event, as a change of its properties
     * does, and waits until the event thread ran it. */
    void postWriterChange()
    {
        PRESPsService_postModifyLocalEndpointEvent(pub->service, writer, kWriter & 0xffu, "test");
        pub->settleEvents();
    }

    PRESPsServiceMatchingRW match() { return pub->matches().at(0).rw; }
    PRESMatchStatus publicationMatched() { return pub->publicationMatched(writer); }
    PRESIncompatibleQosStatus offeredIncompatible()
    {
        PRESIncompatibleQosStatus s = {};
        pub->withWriter(writer,
                        [&](PRESPsServiceWriterRW *w) { s = w->statuses.offeredIncompatibleQos; });
        return s;
    }
    int32_t deadlineChangedFlag()
    {
        int32_t flag = -1;
        pub->withWriter(writer,
                        [&](PRESPsServiceWriterRW *w) { flag = w->created.deadlineChanged; });
        return flag;
    }

    void write(uint32_t first, int count)
    {
        for (int i = 0; i < count; ++i) {
            writeValue(writer, first + static_cast<uint32_t>(i));
            if (HasFatalFailure()) return;
            written.push_back(first + static_cast<uint32_t>(i));
        }
    }
    /* Takes at the reader until it has every value written. */
    bool takeWritten()
    {
        return takeUntil([&] { return taken.size() >= written.size(); });
    }
    /* Takes at the reader until it took value. */
    bool takeThrough(uint32_t value)
    {
        return takeUntil([&] {
            for (uint32_t v : taken) {
                if (v == value) return true;
            }
            return false;
        });
    }
    /* The values taken above value, in order. */
    std::vector<uint32_t> takenAbove(uint32_t value) const
    {
        std::vector<uint32_t> out;
        for (uint32_t v : taken) {
            if (v > value) out.push_back(v);
        }
        return out;
    }
    template <typename Done>
    bool takeUntil(Done done)
    {
        return takeFrom(reader, &taken, done, std::chrono::milliseconds(10000));
    }
    /* Takes at the subscribing side's reader of record into into until
     * done() holds, within a bound. */
    template <typename Done>
    bool takeFrom(const REDAWeakReference &record, std::vector<uint32_t> *into, Done done,
                  std::chrono::milliseconds within)
    {
        PRESPsReader *handle = nullptr;
        sub->withReader(record, [&](PRESPsServiceReaderRW *rw) { handle = &rw->reader; });
        if (handle == nullptr) return false;
        return eventually(
            [&] {
                for (int32_t count = 1; count != 0;) {
                    psrq::Data d = {};
                    PRESLoanedSampleInfo info;
                    count = 0;
                    if (!PRESPsReader_takeNextSample(handle, &count, &d, &info, sub->worker)) {
                        return false;
                    }
                    if (count != 0) into->push_back(static_cast<uint32_t>(d.a));
                }
                return done();
            },
            within);
    }

    PairCalls calls;       /* the publishing side's */
    PairCalls readerCalls; /* the subscribing side's */
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    std::vector<uint32_t> written;
    std::vector<uint32_t> taken;
};

/* The calls of a matched listener that reads (and clears) its own
 * endpoint's matched status from inside the call, as an application's
 * listener does; the modify event calls it on the event thread. */
struct MatchedReadings {
    std::mutex mutex;
    std::vector<std::string> calls; /* "given <change> read <result> <change>" */

    /* A call given s whose read of the status returned result and read. */
    void record(const PRESMatchStatus *s, int result, const PRESMatchStatus &read)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back("given " + std::to_string(s->currentCountChange) + " read " +
                        std::to_string(result) + " " +
                        std::to_string(result == 1 ? read.currentCountChange : -99));
    }
};

}  // namespace modifylocal

#endif
