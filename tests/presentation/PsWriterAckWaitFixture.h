/* PsWriterAckWaitFixture: reliable writers on a real participant and
 * service whose reliable reader (a second facade's reader service over
 * UDPv4 on 127.0.0.1) either acknowledges normally or sends its
 * acknowledgments to a port nobody listens on until the test opens it;
 * waits run on threads of their own with workers of their own. The
 * acknowledgment-wait and application-acknowledgment tests share it.
 * Threads: the test's, the waiting threads, both facades' threads. */
#ifndef TESTS_PRESENTATION_PSWRITERACKWAITFIXTURE_H
#define TESTS_PRESENTATION_PSWRITERACKWAITFIXTURE_H

#include "PsWriterWriteFixture.h"

#include "presentation/CursorTestSupport.h"
#include "presentation/PsServiceAppAck.h"
#include "presentation/PsServicePropertyCheck.h"
#include "presentation/PsWriterAckWait.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

/* One wait on a thread of its own: its result once done. */
class AckWaitThread {
public:
    AckWaitThread(REDAWorkerFactory *factory, std::function<int(REDAWorker *)> wait)
    {
        thread_ = std::thread([this, factory, wait] {
            REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "waiter");
            const auto start = std::chrono::steady_clock::now();
            const int rc = wait(worker);
            elapsed_ = std::chrono::steady_clock::now() - start;
            REDAWorkerFactory_destroyWorker(factory, worker);
            result_ = rc;
            done_ = true;
        });
    }
    ~AckWaitThread()
    {
        if (thread_.joinable()) thread_.join();
    }
    bool done() const { return done_; }
    /* Waits (at most 20 s) for the end. Returns: the wait's result, or -1. */
    int result()
    {
        eventually([this] { return done_.load(); }, std::chrono::milliseconds(20000));
        if (!done_) return -1;
        thread_.join();
        return result_;
    }
    std::chrono::steady_clock::duration elapsed() const { return elapsed_; }

private:
    std::thread thread_;
    std::atomic<bool> done_{false};
    int result_ = 0;
    std::chrono::steady_clock::duration elapsed_{};
};

class PsWriterAckWait : public PsWriterWrite {
protected:
    void TearDown() override
    {
        if (ackPortOpen) {
            COMMENDFacade *facade = PRESParticipant_getFacade(participant);
            facade->removeEntryport(facade, &ackEntryport, worker);
            ackPortOpen = false;
        }
        PsWriterWrite::TearDown();
    }

    /* A reliable KEEP_ALL writer with fast heartbeats, of the fixture's
     * publisher or of in; appAck: the writer asks for application
     * acknowledgment. */
    PRESPsWriter *reliableWriter(uint32_t oid, bool appAck = false, const Publisher *in = nullptr)
    {
        g_appAck = appAck;
        return enabledWriter(
            oid, true,
            [](PRESPsServiceWriterRW *rw) {
                keepAllWithQuickHeartbeats(rw);
                if (g_appAck) rw->qos.acknowledgmentKind = 1;
            },
            PRES_ACCESS_SCOPE_TOPIC, in);
    }

    /* The subscription side, its reliable reader matched to writer; with
     * lostAcks its acknowledgments go to a port of the writer's facade
     * that stays closed until openAckPort. */
    void subscribe(PRESPsWriter *writer, bool lostAcks)
    {
        ASSERT_NO_FATAL_FAILURE(startSubscription());
        if (lostAcks) {
            ackPort = jixtest::allocateUdpPort();
            std::swap(writerPort, ackPort); /* the reader learns the closed port */
        }
        ASSERT_NO_FATAL_FAILURE(match(writer, true, &received[1]));
        if (lostAcks) std::swap(writerPort, ackPort);
        settle();
    }

    /* One more reliable reader for writer whose acknowledgments go to the
     * closed port too. Requires: subscribe(..., true) first. */
    void matchLosingAcks(PRESPsWriter *writer, Received *into)
    {
        std::swap(writerPort, ackPort);
        match(writer, true, into);
        std::swap(writerPort, ackPort);
        settle();
    }

    /* Two reliable writers, first (0x2002) matched by subscribe(..., true)
     * and second (0x3002) by matchLosingAcks, so that neither is ever
     * acknowledged, each with one sample written; group: the fixture's
     * publisher of both. */
    void twoWritersLosingAcks(PRESPsWriter *&first, PRESPsWriter *&second,
                              PRESPsWriterGroup *&group)
    {
        first = reliableWriter(0x2002u);
        second = reliableWriter(0x3002u);
        ASSERT_NE(nullptr, first);
        ASSERT_NE(nullptr, second);
        ASSERT_NO_FATAL_FAILURE(subscribe(first, true));
        ASSERT_NO_FATAL_FAILURE(matchLosingAcks(second, &received[0]));
        ASSERT_EQ(1, write(first, 1));
        ASSERT_EQ(1, write(second, 1));
        group = publisher();
        ASSERT_NE(nullptr, group);
    }

    /* How many waits are registered with writer w. */
    int32_t registered(PRESPsWriter *w)
    {
        int32_t n = 0;
        withWriter(w->selfWR, [&](PRESPsServiceWriterRW *rw) {
            n = REDAInlineList_getSize(&rw->ackWait.waiters);
        });
        return n;
    }

    void openAckPort()
    {
        ASSERT_TRUE(addParticipantEntryport(ackPort, &ackEntryport));
        ackPortOpen = true;
    }

    /* The GUID of the reader match() made (index i). */
    MIGRtpsGuid readerGuid(size_t i = 0) const
    {
        return {kReaderHost, 0x20, 0x30, kReaderOid + 0x100u * static_cast<uint32_t>(i)};
    }

    /* The writer's history learns of the reader as one that acknowledges
     * by application. */
    void assertAppAckReader(PRESPsWriter *writer, const MIGRtpsGuid &reader)
    {
        withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *rw) {
            EXPECT_TRUE(PRESWriterHistoryDriver_assertRemoteReader(rw->historyDriver, &reader,
                                                                   nullptr, 1, 0, 1, 1,
                                                                   worker));
        });
    }

    /* The writer's property list holds one entry name = value (the strings
     * are the test's). */
    void setWriterProperty(PRESPsWriter *writer, const char *name, const char *value)
    {
        properties.push_back(std::make_unique<PRESProperty>());
        PRESProperty *entry = properties.back().get();
        entry->name = const_cast<char *>(name);
        entry->value = const_cast<char *>(value);
        entry->propagate = 0;
        withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *rw) {
            rw->qos.propertyList.maximum = 1;
            rw->qos.propertyList.length = 1;
            rw->qos.propertyList.entries = entry;
        });
    }

    /* The identity of the writer's sample number sn. */
    PRESOriginalWriterInfo identityOf(PRESPsWriter *writer, int32_t sn)
    {
        PRESOriginalWriterInfo id;
        std::memset(&id, 0, sizeof id);
        withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *rw) { id.writerGuid = rw->qos.virtualGuid; });
        id.sequenceNumber = {0, static_cast<uint32_t>(sn)};
        return id;
    }

    /* The history's application-acknowledgment count over all sessions. */
    int32_t appAckPending(PRESPsWriter *writer)
    {
        int32_t count = -1;
        withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *rw) {
            int32_t session = PRES_WRITERHISTORYDRIVER_SESSION_SUM;
            PRESWriterHistoryDriver_getAppAckNonReclaimableCount(rw->historyDriver, &count, 1,
                                                                 &session);
        });
        return count;
    }

    /* The writer's virtual writer acknowledges [first, last] of the
     * writer's own virtual writer (an in-memory APP_ACK). */
    struct AppAck {
        REDAInlineList list;
        REDASequenceNumberInterval intervals[4];
        MIGRtpsAppAckPerVirtualWriter entries[4];
        MIGRtpsAppAck ack;
        AppAck() { std::memset(this, 0, sizeof *this); }
        void add(const MIGRtpsGuid &virtualGuid, int32_t first, int32_t last)
        {
            const int i = REDAInlineList_getSize(&list);
            intervals[i].first = {0, static_cast<uint32_t>(first)};
            intervals[i].last = {0, static_cast<uint32_t>(last)};
            MIGRtpsAppAckPerVirtualWriter_initialize(&entries[i], &virtualGuid, nullptr,
                                                     &intervals[i], 1);
            MIGRtpsAppAck_setFromList(&ack, &list);
            MIGRtpsAppAck_assertVirtualWriter(&ack, &entries[i]);
        }
    };

    /* The match record linking would make for writer and the reader
     * match() made (index i), active, as the trailing-reader report walks
     * them; *wr names it for removeMatchRecord. */
    void addMatchRecord(PRESPsWriter *writer, REDAWeakReference *wr, size_t i = 0)
    {
        const PRESPsServiceMatchKey key = {readerGuid(i), writer->guid.objectId};
        PRESPsServiceMatchingRO ro;
        std::memset(&ro, 0, sizeof ro);
        ro.localEndpoint = writer->selfWR;
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->writerReaderMatchCursor[0],
                                                                &c, nullptr, worker));
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        int existed = 0;
        auto *m = static_cast<PRESPsServiceMatchingRW *>(
            REDACursor_assertAndModifyReadWriteArea(c, nullptr, &existed, wr, &key, &ro, groupEA));
        if (m != nullptr) {
            PRESPsServiceMatchingRW_initialize(m);
            m->state = PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
        }
        REDACursor_finish(c);
        ASSERT_NE(nullptr, m);
    }
    void removeMatchRecord(const REDAWeakReference &wr)
    {
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->writerReaderMatchCursor[0],
                                                                &c, nullptr, worker));
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        EXPECT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &wr));
        EXPECT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
        REDACursor_finish(c);
    }

    /* The handle of the fixture's publisher, or of in (its record lives
     * as long as the test). */
    PRESPsWriterGroup *publisher(const Publisher *in = nullptr)
    {
        PRESPsWriterGroup *handle = nullptr;
        REDACursor *c = nullptr;
        const REDAWeakReference &wr = in != nullptr ? in->wr : publisherWR;
        auto *g = static_cast<PRESPsServiceWriterGroupRW *>(
            PRESTest_openRecord(service->writerGroupCursor[0], &wr, "g", &c, worker));
        if (g == nullptr) return nullptr;
        handle = &g->group;
        REDACursor_finish(c);
        return handle;
    }

    std::unique_ptr<AckWaitThread> waitOn(std::function<int(REDAWorker *)> wait)
    {
        return std::make_unique<AckWaitThread>(factory, std::move(wait));
    }

    static inline bool g_appAck = false;
    uint32_t ackPort = 0;
    REDAWeakReference ackEntryport = REDA_WEAK_REFERENCE_INVALID;
    bool ackPortOpen = false;
    std::vector<std::unique_ptr<PRESProperty>> properties;
};

#endif
