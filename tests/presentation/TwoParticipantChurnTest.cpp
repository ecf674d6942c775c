/* Endpoints come and go on every thread at once: on the publishing side
 * two application threads, each with a worker of its own, create, enable,
 * change and destroy writers in the one shared publisher while a receive
 * thread asserts and removes the other side's readers and the event
 * thread matches them, all at the real area levels. Afterwards the
 * service's counts and tables hold exactly the endpoints that stayed, no
 * "deadlock risk" line was printed, and the pair that stayed still
 * delivers. Threads: the test's, three of its own, the facades'. */
#include "TwoParticipantFixture.h"

#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceRemoteEndpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace twoparticipants;

/* Rounds per thread. */
constexpr int kRounds = 1000;

/* The writers an application thread makes in turn: thread t uses the
 * object ids kChurnWriter + ((t * 4 + i % 4) << 8). */
constexpr uint32_t kChurnWriter = 0x80001003;
/* The remote readers the receive thread asserts in turn. */
constexpr uint32_t kChurnReader = 0x80002004;

/* The property the publishing side's own writers are made with. */
struct WriterProperty : linkwriter::PsServiceLinkWriterFixture {
    using linkwriter::PsServiceLinkWriterFixture::writerPropertyOf;
};

class TwoParticipantChurn : public TwoParticipantFixture {
protected:
    /* Creates writer oid in the publisher through the participant and
     * enables it, with worker. Returns: its handle, or NULL (the failure
     * recorded in *failure). */
    PRESLocalEndpoint *createWriter(uint32_t oid, REDAWorker *worker, std::string *failure)
    {
        PRESPsServiceWriterProperty p = writerProperty();
        int reason = 0;
        PRESLocalEndpoint *w = PRESParticipant_createLocalEndpoint(
            pub->participant, &reason, nullptr, reinterpret_cast<PRESGroup *>(publisher), topic, oid,
            &p, nullptr, 0, worker);
        if (w == nullptr) {
            *failure = "create " + std::to_string(reason);
            return nullptr;
        }
        const PRESPsPresentationQos presentation = {PRES_ACCESS_SCOPE_TOPIC, 0, 0};
        if (linkwriter::enableEndpoint(pub->service, 2, pub->service->writerGroupCursor[1],
                                       pub->service->writerCursor[1], publisher->selfWR,
                                       reinterpret_cast<PRESPsWriter *>(w)->selfWR, presentation,
                                       worker) != 1) {
            *failure = "enable";
        }
        return w;
    }

    static PRESPsServiceWriterProperty writerProperty()
    {
        PRESPsServiceWriterProperty p = WriterProperty::writerPropertyOf(true);
        adjustTwoParticipantWriter(&p);
        return p;
    }

    /* An application thread's rounds: create, enable, change, destroy. */
    void applicationRounds(int thread, std::string *failure)
    {
        REDAWorker *w = pub->newWorker(("app" + std::to_string(thread)).c_str());
        for (int i = 0; i < kRounds && failure->empty(); ++i) {
            const uint32_t oid =
                kChurnWriter + (static_cast<uint32_t>(thread * 4 + i % 4) << 8);
            PRESLocalEndpoint *e = createWriter(oid, w, failure);
            if (e == nullptr) break;
            PRESPsServiceWriterProperty p = writerProperty();
            p.ownershipStrength = i;
            int reason = 0;
            if (failure->empty() &&
                !PRESPsService_setLocalEndpointProperty(pub->service, &reason, e, &p, w)) {
                *failure = "change " + std::to_string(reason);
            }
            if (!PRESParticipant_destroyLocalEndpoint(pub->participant, &reason, nullptr, e, w)) {
                *failure = "destroy " + std::to_string(reason);
            }
        }
        pub->destroyWorker(w);
    }

    /* The receive thread's rounds: the other side's readers asserted,
     * then removed, as discovery does from the receive thread. */
    void receiveRounds(std::string *failure)
    {
        REDAWorker *w = pub->newWorker("receive");
        const ReaderAnnouncement a("A", "T", true, readerPort);
        for (int i = 0; i < kRounds && failure->empty(); ++i) {
            const MIGRtpsGuid guid = sub->guidOf(kChurnReader + (static_cast<uint32_t>(i % 4) << 8));
            if (announce(pub->service, w, guid, a.p) != 1) {
                *failure = "assert remote reader";
                break;
            }
            /* now and then the event thread's match is awaited, so the
             * staying writer links the reader while the writers churn */
            if (i % 25 == 0 && !eventually([&] { return stayingWriterMatched(guid, w); })) {
                *failure = "the staying writer never matched a churning reader";
            }
            int reason = 0;
            if (!PRESPsService_removeRemoteEndpoint(&pub->service->base, &reason, &guid, w)) {
                *failure = "remove remote reader " + std::to_string(reason);
            }
        }
        pub->destroyWorker(w);
    }

    /* Whether the staying writer is matched with remote reader guid. */
    bool stayingWriterMatched(const MIGRtpsGuid &guid, REDAWorker *w)
    {
        for (const linkwriter::Match &m :
             linkwriter::readMatches(pub->service->writerReaderMatchCursor[0], w, kWriter)) {
            if (std::memcmp(&m.key.remoteGuid, &guid, sizeof guid) == 0) return true;
        }
        return false;
    }

    void SetUp() override
    {
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        topic = PRESParticipant_lookupTopicOrLocalTopicWR(pub->participant, nullptr, "A",
                                                          pub->worker);
        ASSERT_NE(nullptr, topic);
        publisher = &pub->group()->group;
        readerPort = jixtest::allocateUdpPort();
    }

    PRESTopic *topic = nullptr;
    PRESPsWriterGroup *publisher = nullptr;
    uint32_t readerPort = 0;
};

TEST_F(TwoParticipantChurn, EndpointsComeAndGoOnEveryThreadAtOnce)
{
    LogCapture log;
    /* a pair that stays throughout */
    const REDAWeakReference stayingWriter = pub->makeWriter(kWriter, true, 0);
    SubscribingSide::LocalReader d;
    d.oid = kReader;
    d.port = jixtest::allocateUdpPort();
    const REDAWeakReference stayingReader = sub->makeReader(d);
    ASSERT_EQ(1, announceWriter(kWriter, WriterAnnouncement("A", "U", true, pub->writerPort)));
    ASSERT_EQ(1, announceReader(kReader, ReaderAnnouncement("A", "T", true, d.port)));
    ASSERT_TRUE(eventually([&] { return pub->matches().size() == 1u && sub->matches().size() == 1u; }));
    const int32_t usersBefore = pub->service->count[PRES_PS_SERVICE_COUNT_USER_WRITER];

    std::string failures[3];
    std::thread a([&] { applicationRounds(0, &failures[0]); });
    std::thread b([&] { applicationRounds(1, &failures[1]); });
    std::thread r([&] { receiveRounds(&failures[2]); });
    a.join();
    b.join();
    r.join();
    for (const std::string &f : failures) EXPECT_EQ("", f) << log.text().substr(0, 4000);
    pub->settleEvents();

    /* only the staying pair is left */
    EXPECT_EQ(usersBefore, pub->service->count[PRES_PS_SERVICE_COUNT_USER_WRITER]);
    const std::vector<linkwriter::Match> left = pub->matches();
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(kWriter, left[0].key.localOid);
    EXPECT_EQ(1, pub->publicationMatched(stayingWriter).currentCount);
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text().substr(0, 4000);

    /* and it still delivers */
    writeValue(stayingWriter, 77);
    uint32_t taken = 0;
    PRESPsReader *handle = nullptr;
    sub->withReader(stayingReader, [&](PRESPsServiceReaderRW *rw) { handle = &rw->reader; });
    ASSERT_NE(nullptr, handle);
    EXPECT_TRUE(eventually([&] {
        psrq::Data sample = {};
        PRESLoanedSampleInfo info;
        int32_t count = 0;
        PRESPsReader_takeNextSample(handle, &count, &sample, &info, sub->worker);
        if (count == 1) taken = static_cast<uint32_t>(sample.a);
        return taken == 77;
    }));
}

}  // namespace
