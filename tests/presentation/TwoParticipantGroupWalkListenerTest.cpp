/* A group listener set on a publisher or subscriber whose endpoints have
 * matched statuses pending: the service's event thread walks the group's
 * endpoints and hands each its status. The listener, called on that walk
 * with the group's area held, reads the property (and a reader's property
 * change epoch) of the group's other endpoint, as an application reading
 * a QoS does. Every endpoint of the group still hears its match once and
 * is left with nothing pending: the walk goes on from the endpoint it
 * stood on, whatever the listener read. And the participant's listener on
 * the service's walk of every group, making a subscriber call its listener:
 * no group table stays locked. Both participants over UDPv4 on
 * 127.0.0.1. */
#include "TwoParticipantFixture.h"

#include "presentation/PsServiceAccessor.h"
#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/PsServiceGroupChange.h"
#include "presentation/PsServicePropertyAccess.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

using namespace twoparticipants;

/* What the listener heard and how its reads went. */
struct Heard {
    std::mutex mutex;
    std::vector<const void *> endpoints; /* in the order called */
    int failedReads = 0;
    void *pair[2] = {nullptr, nullptr}; /* the group's two endpoints */

    void note(const void *endpoint, bool readOk)
    {
        std::lock_guard<std::mutex> g(mutex);
        endpoints.push_back(endpoint);
        if (!readOk) ++failedReads;
    }
    size_t calls()
    {
        std::lock_guard<std::mutex> g(mutex);
        return endpoints.size();
    }
    void *otherThan(const void *endpoint) const { return endpoint == pair[0] ? pair[1] : pair[0]; }
};

struct ReaderSection {
    PRESPsReaderGroupListener base = {};
    Heard *heard = nullptr;
    static void onSubscriptionMatched(PRESPsReaderListener *l, PRESPsReader *reader,
                                      const PRESMatchStatus *, REDAWorker *worker)
    {
        Heard *heard = reinterpret_cast<ReaderSection *>(l)->heard;
        const void *other = heard->otherThan(reader);
        PRESPsServiceReaderProperty p;
        std::memset(&p, 0, sizeof p);
        int64_t epoch = -1;
        int reason = 0;
        const bool ok =
            PRESPsService_getLocalEndpointProperty(reader->service, &p, other, worker) == 1 &&
            PRESPsService_getLocalEndpointPropertyChangeEpoch(reader->service, &reason, &epoch,
                                                              other, worker) == 1;
        heard->note(reader, ok);
    }
    explicit ReaderSection(Heard *h) : heard(h)
    {
        base.readerListener.onSubscriptionMatched = onSubscriptionMatched;
    }
};

struct WriterSection {
    PRESPsWriterListener base = {};
    Heard *heard = nullptr;
    static void onPublicationMatched(PRESPsWriterListener *l, PRESPsWriter *writer,
                                     const PRESMatchStatus *, REDAWorker *worker)
    {
        Heard *heard = reinterpret_cast<WriterSection *>(l)->heard;
        PRESPsServiceWriterProperty p;
        std::memset(&p, 0, sizeof p);
        heard->note(writer, PRESPsService_getLocalEndpointProperty(
                                writer->service, &p, heard->otherThan(writer), worker) == 1);
    }
    explicit WriterSection(Heard *h) : heard(h)
    {
        base.onPublicationMatched = onPublicationMatched;
    }
};

class TwoParticipantGroupWalkListener : public TwoParticipantFixture {
protected:
    /* Two writers of the publishing side and two readers of the
     * subscribing side (one reliable and one best-effort pair, topics "A"
     * and "B"), each matched with its remote peer and no listener set. */
    void SetUp() override
    {
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        const REDAWeakReference writers[2] = {pub->makeWriter(kWriter, true, 0),
                                              pub->makeWriter(kBeWriter, false, 1)};
        SubscribingSide::LocalReader d;
        d.oid = kReader;
        d.port = jixtest::allocateUdpPort();
        const REDAWeakReference r0 = sub->makeReader(d);
        const uint32_t reliablePort = d.port;
        d.oid = kBeReader;
        d.reliable = false;
        d.topic = 1;
        d.port = jixtest::allocateUdpPort();
        const REDAWeakReference r1 = sub->makeReader(d);
        ASSERT_EQ(1, announceWriter(kWriter, WriterAnnouncement("A", "U", true, pub->writerPort)));
        ASSERT_EQ(1,
                  announceWriter(kBeWriter, WriterAnnouncement("B", "U", false, pub->writerPort)));
        ASSERT_EQ(1, announceReader(kReader, ReaderAnnouncement("A", "T", true, reliablePort)));
        ASSERT_EQ(1, announceReader(kBeReader, ReaderAnnouncement("B", "T", false, d.port)));
        awaitMatches(2);
        ASSERT_FALSE(HasFatalFailure());
        for (int i = 0; i < 2; ++i) {
            pub->withWriter(writers[i],
                            [&](PRESPsServiceWriterRW *rw) { writer[i] = &rw->writer; });
            ASSERT_NE(nullptr, writer[i]);
        }
        sub->withReader(r0, [&](PRESPsServiceReaderRW *rw) { reader[0] = &rw->reader; });
        sub->withReader(r1, [&](PRESPsServiceReaderRW *rw) { reader[1] = &rw->reader; });
        ASSERT_NE(nullptr, reader[0]);
        ASSERT_NE(nullptr, reader[1]);
    }

    /* Sets listener on the group of the side's endpoints with mask, lets
     * the side's events run, and waits for two calls. */
    template <typename Side>
    void listenOnGroup(Side *side, PRESGroup *group, const void *listener, PRESStatusMask mask,
                       Heard *heard)
    {
        int reason = 0;
        ASSERT_EQ(1, PRESPsService_setGroupListener(&side->service->base, &reason, group, listener,
                                                    mask, side->worker))
            << reason;
        if (heard == nullptr) return;
        EXPECT_TRUE(
            eventually([&] { return heard->calls() >= 2u; }, std::chrono::milliseconds(3000)))
            << heard->calls() << " of 2 endpoints heard their match";
        side->settleEvents();
    }

    PRESPsWriter *writer[2] = {nullptr, nullptr};
    PRESPsReader *reader[2] = {nullptr, nullptr};
};

/* Each endpoint of either group hears its match once on the walk, the
 * listener's reads of the other endpoint succeed, and afterwards no
 * endpoint has a match change pending. */
TEST_F(TwoParticipantGroupWalkListener, ListenersReadingTheOtherEndpointsPropertyLeaveTheWalkWhole)
{
    LogCapture log;
    {
        SCOPED_TRACE("subscriber");
        Heard heard;
        heard.pair[0] = reader[0];
        heard.pair[1] = reader[1];
        ReaderSection section(&heard);
        PRESGroup *group = reinterpret_cast<PRESGroup *>(reader[0]->group);
        listenOnGroup(sub, group, &section.base, PRES_STATUS_SUBSCRIPTION_MATCHED, &heard);
        EXPECT_EQ(2u, heard.calls());
        EXPECT_EQ(0, heard.failedReads);
        for (PRESPsReader *r : reader) {
            EXPECT_EQ(1, std::count(heard.endpoints.begin(), heard.endpoints.end(), r));
            PRESMatchStatus m = {};
            ASSERT_EQ(1, PRESPsReader_getSubscriptionMatchStatus(r, &m, 0, sub->worker));
            EXPECT_EQ(0, m.totalCountChange) << "a match still pending";
            EXPECT_EQ(1, m.currentCount);
        }
        listenOnGroup(sub, group, nullptr, 0, nullptr);
    }
    {
        SCOPED_TRACE("publisher");
        Heard heard;
        heard.pair[0] = writer[0];
        heard.pair[1] = writer[1];
        WriterSection section(&heard);
        PRESGroup *group = reinterpret_cast<PRESGroup *>(writer[0]->group);
        listenOnGroup(pub, group, &section.base, PRES_STATUS_PUBLICATION_MATCHED, &heard);
        EXPECT_EQ(2u, heard.calls());
        EXPECT_EQ(0, heard.failedReads);
        for (PRESPsWriter *w : writer) {
            EXPECT_EQ(1, std::count(heard.endpoints.begin(), heard.endpoints.end(), w));
            PRESMatchStatus m = {};
            ASSERT_EQ(1, PRESPsWriter_getPublicationMatchStatus(w, &m, 0, pub->worker));
            EXPECT_EQ(0, m.totalCountChange) << "a match still pending";
            EXPECT_EQ(1, m.currentCount);
        }
        listenOnGroup(pub, group, nullptr, 0, nullptr);
    }
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

/* The participant's listener, set on the subscribing side, hears each
 * reader's match on the service's walk of every group, which keeps the
 * group tables locked meanwhile. The listener has the reader's subscriber
 * call its listener (as an application forcing a data-on-readers call
 * does) from inside the callback: every reader still hears its match once,
 * and once the walk is over neither group table is left locked by the
 * event thread. */
TEST_F(TwoParticipantGroupWalkListener,
       ParticipantListenerCallingTheSubscribersListenerLeavesNoTableLocked)
{
    static Heard *heard = nullptr;
    static int failedCalls = 0;
    Heard h;
    heard = &h;
    failedCalls = 0;
    PRESPsServiceListener listener = {};
    listener.readerSection.readerListener.onSubscriptionMatched =
        [](PRESPsReaderListener *, PRESPsReader *reader, const PRESMatchStatus *, REDAWorker *w) {
            int reason = 0;
            const bool ok = PRESPsReaderGroup_callListener(reader->group, &reason,
                                                           PRES_STATUS_DATA_ON_READERS, w) == 1;
            if (!ok) ++failedCalls;
            heard->note(reader, ok);
        };
    ASSERT_TRUE(PRESPsService_setServiceListener(sub->service, &listener,
                                                 PRES_STATUS_SUBSCRIPTION_MATCHED));
    EXPECT_TRUE(eventually([&] { return h.calls() >= 2u; }, std::chrono::milliseconds(3000)))
        << h.calls() << " of 2 readers heard their match";
    sub->settleEvents();
    EXPECT_EQ(0, failedCalls);
    for (PRESPsReader *r : reader) {
        EXPECT_EQ(1, std::count(h.endpoints.begin(), h.endpoints.end(), r));
    }
    const struct {
        const char *table;
        REDACursorPerWorker *perWorker;
    } tables[] = {
        {PRES_PS_SERVICE_TABLE_NAME_READER_GROUP, sub->service->readerGroupCursor[0]},
        {PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP, sub->service->writerGroupCursor[0]},
    };
    /* (a table left locked by the event thread would also hold the
     * teardown: these checks report it first) */
    for (const auto &t : tables) {
        REDACursor *c = nullptr;
        ASSERT_TRUE(
            REDACursorPerWorker_assertAndStartCursorFnc(t.perWorker, &c, nullptr, sub->worker));
        REDAExclusiveArea *area = c->table->exclusiveArea;
        REDACursor_finish(c);
        EXPECT_EQ(nullptr, __atomic_load_n(&area->owner, __ATOMIC_ACQUIRE))
            << t.table << " left locked";
    }
    ASSERT_TRUE(PRESPsService_setServiceListener(sub->service, nullptr, 0));
    heard = nullptr;
}

}  // namespace
