/* Remote writer queues fed by hand, on a real participant and service
 * whose readers are enabled by the service's own enabling (their real
 * keyless and keyed queues): asserting a queue for a GUID discovery never
 * announced, adding samples with and without a source timestamp (the one
 * used written back), disposals and unregistrations, read back in order
 * through the reader's take with the listener, status condition and
 * statuses of received data; unknown GUIDs, deleting one and all, the
 * remote-writer limit; a sample kept for want of room in its instance,
 * committed by the retry once room is made, each room made counting the
 * next refusal once; a writer refused for room leaving the read
 * conditions as they were. And the nanosecond and fraction conversions the
 * times go through, over random values. */
#include "presentation/PsServiceEndpoint.h"

#include "presentation/CstReaderCollatorImpl.h"
#include "presentation/PsReaderQueueImpl.h"
#include "presentation/PsServiceMatchModify.h"
#include "presentation/PsServiceMatchRemove.h"
#include "presentation/PsServiceReaderDelivery.h"
#include "presentation/PsQueryCondition.h"
#include "presentation/PsReadCondition.h"

#include "CursorTestSupport.h"
#include "KeyedTestTypePlugin.h"
#include "PsServiceLinkReaderFixture.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

using namespace linkreader;

constexpr int kKeyedTopic = 2; /* topics: "A", "B", then "K" */
constexpr uint32_t kKeyedReader = 0x80000007;

/* Counts what the reader's listener heard; takes one sample per data
 * available when asked, from inside the callback. */
struct ReaderListener {
    PRESPsReaderListener base = {};
    int dataAvailable = 0;
    int lost = 0;
    bool takeInside = false;
    std::vector<int32_t> takenInside;
    ReaderListener()
    {
        base.onDataAvailable = [](PRESPsReaderListener *l, PRESPsReader *reader, REDAWorker *w) {
            auto *self = reinterpret_cast<ReaderListener *>(l);
            ++self->dataAvailable;
            if (!self->takeInside) return;
            psrq::Data d = {};
            PRESLoanedSampleInfo info;
            int32_t count = 0;
            if (PRESPsReader_takeNextSample(reader, &count, &d, &info, w) && count == 1) {
                self->takenInside.push_back(d.a);
            }
        };
        base.onSampleLost = [](PRESPsReaderListener *l, PRESPsReader *, const PRESSampleLostStatus *,
                               REDAWorker *) { ++reinterpret_cast<ReaderListener *>(l)->lost; };
    }
};

class PsServiceRemoteWriterQueueTest : public PsServiceLinkReaderFixture {
protected:
    void SetUp() override
    {
        PsServiceLinkReaderFixture::SetUp();
        if (HasFatalFailure()) return;
        addKeyedTopic();
    }

    void adjustReaderProperty(PRESPsServiceReaderProperty *p) override
    {
        p->history.kind = 1; /* keep all: a full queue refuses */
        p->resourceLimits.maxSamples = maxSamples;
        p->resourceLimits.maxSamplesPerInstance =
            maxSamplesPerInstance >= 0 ? maxSamplesPerInstance : maxSamples;
        p->readerResourceLimits.maxRemoteWriters = maxRemoteWriters;
    }

    /* Discovers d and links it to the local readers (a refusal for room
     * logs), the events settled. */
    void linkQuietly(const RemoteWriter &d)
    {
        const REDAWeakReference wr = addRemoteWriter(d);
        {
            LogCapture quiet;
            ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &wr, worker));
        }
        settleEvents();
    }

    /* An enabled reader (keyless unless oid says keyed) with the listener. */
    PRESPsReader *reader(uint32_t oid = 0x80000004, bool reliable = true)
    {
        LocalReader d;
        d.oid = oid;
        d.reliable = reliable;
        d.topic = oid == kKeyedReader ? kKeyedTopic : 0;
        const REDAWeakReference wr = makeReader(d);
        PRESPsReader *handle = nullptr;
        withReader(wr, [&](PRESPsServiceReaderRW *rw) {
            rw->listener = &listener.base;
            rw->listenerMask = PRES_STATUS_DATA_AVAILABLE | PRES_STATUS_SAMPLE_LOST;
            handle = &rw->reader;
        });
        return handle;
    }

    /* A reader with a queue asserted for w; NULL when either failed. */
    PRESPsReader *readerWithQueue(uint32_t oid, const MIGRtpsGuid &w)
    {
        PRESPsReader *r = reader(oid);
        const PRESPsServiceWriterProperty wp = writerProperty();
        if (r == nullptr || !PRESPsReader_addRemoteWriterQueue(r, &w, &wp, worker)) return nullptr;
        return r;
    }

    /* The service's default writer property, as the C interface starts from. */
    static PRESPsServiceWriterProperty writerProperty()
    {
        return *PRESPsServiceWriterProperty_getDefault();
    }

    static PRESPsReaderRemoteWriterSample change(const void *sample, int32_t sec, uint32_t nanosec,
                                                 int32_t kind = PRES_PS_REMOTE_WRITER_CHANGE_SAMPLE)
    {
        PRESPsReaderRemoteWriterSample c;
        std::memset(&c, 0, sizeof c);
        c.changeKind = kind;
        c.sample = sample;
        c.info.sn = {-1, 0xFFFFFFFFu};
        c.info.originalVirtualSn = {-1, 0xFFFFFFFFu};
        c.info.relatedSn = {-1, 0xFFFFFFFFu};
        c.info.sec = sec;
        c.info.nanosec = nanosec;
        return c;
    }

    template <typename Data>
    struct TakenOf {
        Data data;
        PRESLoanedSampleInfo info;
    };
    using Taken = TakenOf<psrq::Data>;
    /* Takes every sample of the reader, in order. */
    template <typename Data = psrq::Data>
    std::vector<TakenOf<Data>> takeAll(PRESPsReader *r)
    {
        std::vector<TakenOf<Data>> out;
        for (;;) {
            TakenOf<Data> t = {};
            int32_t count = 0;
            EXPECT_EQ(1, PRESPsReader_takeNextSample(r, &count, &t.data, &t.info, worker));
            if (count != 1) break;
            out.push_back(t);
        }
        return out;
    }

    static MIGRtpsGuid writer(uint32_t oid) { return {0x0a0b0c0d, 0x11, 0x22, oid}; }

    /* An unread-sample read condition and a query condition on r. */
    struct UnreadConditions {
        PRESReadCondition *unread = nullptr;
        PRESQueryCondition *query = nullptr;
    };
    /* Creates both conditions on r and stores one sample (keyed or not)
     * of the hand-made writer byHand: both are triggered. */
    void holdOneUnread(PRESPsReader *r, const MIGRtpsGuid &byHand, bool keyed,
                       UnreadConditions *out)
    {
        out->unread =
            PRESPsReader_createReadCondition(r, PRES_SAMPLE_STATE_NOT_READ, -1, -1, -1, worker);
        ASSERT_NE(nullptr, out->unread);
        out->query =
            PRESPsReader_createQueryCondition(r, PRES_SAMPLE_STATE_NOT_READ, -1, -1, -1, "all",
                                              nullptr, 0, "PRESSpecialTestFilter", worker);
        ASSERT_NE(nullptr, out->query);
        psrq::Data plain = {1, 10};
        jixtest::KeyedTestSample keyedSample = {7, 0, "seven"};
        PRESPsReaderRemoteWriterSample one =
            change(keyed ? static_cast<const void *>(&keyedSample) : &plain, 10, 0);
        ASSERT_EQ(1, PRESPsReader_addSampleToRemoteWriterQueue(r, &one, &byHand, worker));
        ASSERT_EQ(1, PRESCondition_get_trigger_value(&out->unread->base, worker));
        ASSERT_EQ(1, PRESCondition_get_trigger_value(&out->query->read.base, worker));
    }
    /* The conditions holdOneUnread made are still triggered by its sample;
     * taking it clears both; then they are destroyed. */
    void expectTriggeredUntilTaken(PRESPsReader *r, bool keyed, const UnreadConditions &c)
    {
        EXPECT_EQ(1, PRESCondition_get_trigger_value(&c.unread->base, worker))
            << "the hand-made writer's unread sample";
        EXPECT_EQ(1, PRESCondition_get_trigger_value(&c.query->read.base, worker))
            << "the query condition on it";
        const size_t taken =
            keyed ? takeAll<jixtest::KeyedTestSample>(r).size() : takeAll(r).size();
        EXPECT_EQ(1u, taken);
        EXPECT_EQ(0, PRESCondition_get_trigger_value(&c.unread->base, worker));
        EXPECT_EQ(0, PRESCondition_get_trigger_value(&c.query->read.base, worker));
        int32_t reason = 0;
        EXPECT_EQ(1, PRESPsReader_destroyAllConditions(r, &reason, worker));
    }

    int32_t maxSamples = 16;
    int32_t maxSamplesPerInstance = -1; /* -1: maxSamples */
    int32_t maxRemoteWriters = -1;
    ReaderListener listener;
};

/* Assert (exists, then add) makes the queue once; samples with and without
 * a timestamp are taken in the order added, each with its writer and the
 * one time as source and reception time; the missing timestamp is the
 * participant's time, written back; the listener hears each sample and
 * can take it from inside its callback. */
TEST_F(PsServiceRemoteWriterQueueTest, AssertedQueueDeliversAddedSamplesInOrder)
{
    PRESPsReader *r = reader();
    ASSERT_NE(nullptr, r);
    const MIGRtpsGuid w = writer(0x102);
    const PRESPsServiceWriterProperty wp = writerProperty();
    EXPECT_EQ(0, PRESPsReader_remoteWriterQueueExists(r, &w, worker));
    ASSERT_EQ(1, PRESPsReader_addRemoteWriterQueue(r, &w, &wp, worker));
    EXPECT_EQ(1, PRESPsReader_remoteWriterQueueExists(r, &w, worker));
    ASSERT_EQ(1, PRESPsReader_addRemoteWriterQueue(r, &w, &wp, worker)); /* found again */

    const JIXNtpTime before = PRESPsService_externalNow(service);
    psrq::Data s1 = {1, 10}, s2 = {2, 20}, s3 = {3, 30};
    PRESPsReaderRemoteWriterSample c1 = change(&s1, 100, 250000000);
    PRESPsReaderRemoteWriterSample c2 = change(&s2, -1, 0);
    PRESPsReaderRemoteWriterSample c3 = change(&s3, 101, 999999999);
    ASSERT_EQ(1, PRESPsReader_addSampleToRemoteWriterQueue(r, &c1, &w, worker));
    ASSERT_EQ(1, PRESPsReader_addSampleToRemoteWriterQueue(r, &c2, &w, worker));
    ASSERT_EQ(1, PRESPsReader_addSampleToRemoteWriterQueue(r, &c3, &w, worker));
    const JIXNtpTime after = PRESPsService_externalNow(service);
    /* given timestamps stay; the missing one is now, written back */
    EXPECT_EQ(100, c1.info.sec);
    EXPECT_EQ(250000000u, c1.info.nanosec);
    EXPECT_GE(c2.info.sec, before.sec);
    EXPECT_LE(c2.info.sec, after.sec + 1);
    EXPECT_LT(c2.info.nanosec, 1000000000u);
    EXPECT_EQ(3, listener.dataAvailable);

    const std::vector<Taken> t = takeAll(r);
    ASSERT_EQ(3u, t.size());
    const PRESPsReaderRemoteWriterSample *given[] = {&c1, &c2, &c3};
    for (size_t i = 0; i < t.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<int32_t>(i + 1), t[i].data.a);
        EXPECT_EQ(static_cast<int64_t>(10 * (i + 1)), t[i].data.b);
        EXPECT_EQ(1, t[i].info.validData);
        EXPECT_EQ(given[i]->info.sec, t[i].info.sourceTimestampSec);
        /* the fraction's round trip gives the nanoseconds back within 1 */
        EXPECT_LE(t[i].info.sourceTimestampNanosec - given[i]->info.nanosec + 1, 2u)
            << t[i].info.sourceTimestampNanosec;
        EXPECT_EQ(t[i].info.sourceTimestampSec, t[i].info.receptionTimestampSec);
        EXPECT_EQ(t[i].info.sourceTimestampNanosec, t[i].info.receptionTimestampNanosec);
        const uint8_t expected[16] = {0x0a, 0x0b, 0x0c, 0x0d, 0, 0, 0, 0x11,
                                      0,    0,    0,    0x22, 0, 0, 1, 0x02};
        EXPECT_EQ(0, std::memcmp(expected, t[i].info.publicationHandle.value, 16));
    }

    /* a listener that takes from inside its callback */
    listener.takeInside = true;
    psrq::Data s4 = {4, 40};
    PRESPsReaderRemoteWriterSample c4 = change(&s4, 102, 0);
    ASSERT_EQ(1, PRESPsReader_addSampleToRemoteWriterQueue(r, &c4, &w, worker));
    EXPECT_EQ(std::vector<int32_t>{4}, listener.takenInside);
    EXPECT_TRUE(takeAll(r).empty());
}

/* Without a listener the sample raises DATA_AVAILABLE on the reader's
 * status condition, as received data does; a best-effort reader takes
 * hand-fed samples too. */
TEST_F(PsServiceRemoteWriterQueueTest, StatusConditionAndBestEffortReader)
{
    PRESPsReader *r = reader(0x80000004, false);
    ASSERT_NE(nullptr, r);
    withReader(r->selfWR, [&](PRESPsServiceReaderRW *rw) { rw->listenerMask = 0; });
    const MIGRtpsGuid w = writer(0x202);
    const PRESPsServiceWriterProperty wp = writerProperty();
    ASSERT_EQ(1, PRESPsReader_addRemoteWriterQueue(r, &w, &wp, worker));
    psrq::Data s = {9, 90};
    PRESPsReaderRemoteWriterSample c = change(&s, 5, 0);
    ASSERT_EQ(1, PRESPsReader_addSampleToRemoteWriterQueue(r, &c, &w, worker));
    withReader(r->selfWR, [&](PRESPsServiceReaderRW *rw) {
        EXPECT_NE(0u, rw->reader.statusCondition.changedStatuses & PRES_STATUS_DATA_AVAILABLE);
        EXPECT_NE(0, rw->reader.dataAvailablePending);
    });
    EXPECT_EQ(0, listener.dataAvailable);
    const std::vector<Taken> t = takeAll(r);
    ASSERT_EQ(1u, t.size());
    EXPECT_EQ(9, t[0].data.a);
}

/* A keyed reader: a sample, then its instance's disposal; another
 * instance's unregistration by its only writer; each read back with its
 * instance state. */
TEST_F(PsServiceRemoteWriterQueueTest, DisposalAndUnregistrationReachTheKeyedReader)
{
    const MIGRtpsGuid w = writer(0x302);
    PRESPsReader *r = readerWithQueue(kKeyedReader, w);
    ASSERT_NE(nullptr, r);
    jixtest::KeyedTestSample k7 = {7, 0, "seven"};
    jixtest::KeyedTestSample k8 = {8, 0, "eight"};
    struct Step {
        const jixtest::KeyedTestSample *sample;
        int32_t kind;
    } const steps[] = {
        {&k7, PRES_PS_REMOTE_WRITER_CHANGE_SAMPLE},
        {&k8, PRES_PS_REMOTE_WRITER_CHANGE_SAMPLE},
        {&k7, PRES_PS_REMOTE_WRITER_CHANGE_DISPOSE},
        {&k8, PRES_PS_REMOTE_WRITER_CHANGE_UNREGISTER},
    };
    int32_t sec = 10;
    for (const Step &s : steps) {
        PRESPsReaderRemoteWriterSample c = change(s.sample, sec++, 0, s.kind);
        ASSERT_EQ(1, PRESPsReader_addSampleToRemoteWriterQueue(r, &c, &w, worker)) << s.kind;
    }
    struct Seen {
        int32_t key;
        int32_t valid;
        int32_t instanceState;
    };
    std::vector<Seen> seen;
    for (const auto &t : takeAll<jixtest::KeyedTestSample>(r)) {
        seen.push_back({t.info.validData ? t.data.key : -1, t.info.validData, t.info.instanceState});
    }
    ASSERT_EQ(4u, seen.size()) << listener.dataAvailable;
    EXPECT_EQ(4, listener.dataAvailable);
    /* instance 7: its sample, then the disposal notice; instance 8 likewise */
    int disposed = 0, noWriters = 0, valid = 0;
    for (const Seen &s : seen) {
        valid += s.valid;
        if (s.instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED) ++disposed;
        if (s.instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS) ++noWriters;
    }
    EXPECT_EQ(2, valid);
    EXPECT_EQ(2, disposed);  /* both samples of instance 7 */
    EXPECT_EQ(2, noWriters); /* both samples of instance 8 */
}

/* Deleting the only writer of an alive instance is reported as a
 * writer's loss: the listener hears data available and the instance reads
 * NOT_ALIVE_NO_WRITERS. */
TEST_F(PsServiceRemoteWriterQueueTest, DeletingTheLastWriterOfAnInstanceIsReported)
{
    const MIGRtpsGuid w = writer(0x802);
    PRESPsReader *r = readerWithQueue(kKeyedReader, w);
    ASSERT_NE(nullptr, r);
    jixtest::KeyedTestSample k = {5, 0, "five"};
    PRESPsReaderRemoteWriterSample c = change(&k, 1, 0);
    ASSERT_EQ(1, PRESPsReader_addSampleToRemoteWriterQueue(r, &c, &w, worker));
    jixtest::KeyedTestSample d = {};
    PRESLoanedSampleInfo info;
    int32_t count = 0;
    ASSERT_EQ(1, PRESPsReader_takeNextSample(r, &count, &d, &info, worker));
    ASSERT_EQ(1, count);
    EXPECT_EQ(PRES_INSTANCE_STATE_ALIVE, info.instanceState);
    const int heard = listener.dataAvailable;
    ASSERT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteRemoteWriterQueue(r, &w, worker));
    EXPECT_EQ(heard + 1, listener.dataAvailable);
    ASSERT_EQ(1, PRESPsReader_takeNextSample(r, &count, &d, &info, worker));
    ASSERT_EQ(1, count);
    EXPECT_EQ(0, info.validData);
    EXPECT_EQ(PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS, info.instanceState);
}

/* Unknown GUIDs: adding a sample fails and says which queue was missing,
 * deleting reports INCONSISTENT_STATE with a warning; asserting the queue
 * makes the add succeed; a deleted queue is gone; deleting all removes
 * every queue. For both queue kinds. */
TEST_F(PsServiceRemoteWriterQueueTest, UnknownDeleteAndDeleteAll)
{
    struct Case {
        uint32_t oid;
        const char *missing;
    } const cases[] = {{0x80000004, "psRemoteWriterQueue"}, {kKeyedReader, "cstRemoteWriterQueue"}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.missing);
        PRESPsReader *r = reader(k.oid);
        ASSERT_NE(nullptr, r);
        const MIGRtpsGuid a = writer(0x402), b = writer(0x502);
        const PRESPsServiceWriterProperty wp = writerProperty();
        jixtest::KeyedTestSample keyed = {1, 0, "x"};
        psrq::Data keyless = {1, 1};
        const void *sample = k.oid == kKeyedReader ? static_cast<const void *>(&keyed) : &keyless;
        PRESPsReaderRemoteWriterSample c = change(sample, 1, 0);
        {
            PresMasks masks{0xFFFF, 0xFF};
            LogCapture log;
            EXPECT_EQ(0, PRESPsReader_addSampleToRemoteWriterQueue(r, &c, &a, worker));
            EXPECT_TRUE(log.contains(k.missing)) << log.text();
            log.clear();
            EXPECT_EQ(PRES_RETCODE_INCONSISTENT_STATE,
                      PRESPsReader_deleteRemoteWriterQueue(r, &a, worker));
            EXPECT_TRUE(log.contains("!get remote writer queue")) << log.text();
        }
        ASSERT_EQ(1, PRESPsReader_addRemoteWriterQueue(r, &a, &wp, worker));
        ASSERT_EQ(1, PRESPsReader_addRemoteWriterQueue(r, &b, &wp, worker));
        EXPECT_EQ(1, PRESPsReader_addSampleToRemoteWriterQueue(r, &c, &a, worker));
        EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteRemoteWriterQueue(r, &a, worker));
        EXPECT_EQ(0, PRESPsReader_remoteWriterQueueExists(r, &a, worker));
        EXPECT_EQ(1, PRESPsReader_remoteWriterQueueExists(r, &b, worker));
        ASSERT_EQ(1, PRESPsReader_addRemoteWriterQueue(r, &a, &wp, worker));
        EXPECT_EQ(1, PRESPsReader_deleteAllRemoteWriterQueues(r, worker));
        EXPECT_EQ(0, PRESPsReader_remoteWriterQueueExists(r, &a, worker));
        EXPECT_EQ(0, PRESPsReader_remoteWriterQueueExists(r, &b, worker));
        LogCapture quiet;
        EXPECT_EQ(0, PRESPsReader_addSampleToRemoteWriterQueue(r, &c, &b, worker));
    }
}

/* A writer property list with "dds.data_writer.autopurge_virtual_guid"
 * set takes the writer's virtual writer along when its queue is deleted;
 * without it the virtual writer stays. */
TEST_F(PsServiceRemoteWriterQueueTest, AnAutopurgingWritersQueueTakesItsVirtualWriterAlong)
{
    char name[] = "dds.data_writer.autopurge_virtual_guid";
    char value[] = "1";
    PRESProperty entry = {name, value, 0};
    for (uint32_t oid : {0x80000004u, kKeyedReader}) {
        SCOPED_TRACE(oid);
        PRESPsReader *r = reader(oid);
        ASSERT_NE(nullptr, r);
        const MIGRtpsGuid purged = writer(0x602), kept = writer(0x702);
        PRESPsServiceWriterProperty wp = writerProperty();
        const PRESPsServiceWriterProperty plain = wp;
        wp.propertyList.maximum = 1;
        wp.propertyList.length = 1;
        wp.propertyList.entries = &entry;
        ASSERT_EQ(1, PRESPsReader_addRemoteWriterQueue(r, &purged, &wp, worker));
        ASSERT_EQ(1, PRESPsReader_addRemoteWriterQueue(r, &kept, &plain, worker));
        auto virtualWriters = [&](bool *purgedOut, bool *keptOut) {
            withReader(r->selfWR, [&](PRESPsServiceReaderRW *rw) {
                PRESReaderQueueVirtualWriterList *list =
                    oid == kKeyedReader
                        ? static_cast<PRESCstReaderCollator *>(rw->queue)->virtualWriterList
                        : static_cast<PRESPsReaderQueue *>(rw->queue)->virtualWriterList;
                ASSERT_NE(nullptr, list);
                *purgedOut = PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &purged);
                *keptOut = PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &kept);
            });
        };
        bool hasPurged = false, hasKept = false;
        virtualWriters(&hasPurged, &hasKept);
        EXPECT_TRUE(hasPurged);
        EXPECT_TRUE(hasKept);
        EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteRemoteWriterQueue(r, &purged, worker));
        EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteRemoteWriterQueue(r, &kept, worker));
        virtualWriters(&hasPurged, &hasKept);
        EXPECT_FALSE(hasPurged);
        EXPECT_TRUE(hasKept);
    }
}

/* The queue's remote-writer limit holds for hand-made queues; a sample
 * the full queue refuses is reported lost to the listener and the
 * status. */
TEST_F(PsServiceRemoteWriterQueueTest, LimitsHoldAndARefusedSampleIsLost)
{
    maxRemoteWriters = 1;
    maxSamples = 1;
    PRESPsReader *r = reader();
    ASSERT_NE(nullptr, r);
    const MIGRtpsGuid a = writer(0x602), b = writer(0x702);
    const PRESPsServiceWriterProperty wp = writerProperty();
    ASSERT_EQ(1, PRESPsReader_addRemoteWriterQueue(r, &a, &wp, worker));
    {
        LogCapture log;
        EXPECT_EQ(0, PRESPsReader_addRemoteWriterQueue(r, &b, &wp, worker));
        EXPECT_TRUE(log.contains("!get remote writer queue")) << log.text();
    }
    EXPECT_EQ(0, PRESPsReader_remoteWriterQueueExists(r, &b, worker));
    psrq::Data s1 = {1, 1}, s2 = {2, 2};
    PRESPsReaderRemoteWriterSample c1 = change(&s1, 1, 0), c2 = change(&s2, 2, 0);
    ASSERT_EQ(1, PRESPsReader_addSampleToRemoteWriterQueue(r, &c1, &a, worker));
    {
        LogCapture quiet;
        EXPECT_EQ(0, PRESPsReader_addSampleToRemoteWriterQueue(r, &c2, &a, worker));
    }
    EXPECT_EQ(1, listener.lost);
    withReader(r->selfWR, [&](PRESPsServiceReaderRW *rw) {
        EXPECT_EQ(1, rw->statuses.sampleLost.totalCount);
    });
    const std::vector<Taken> t = takeAll(r);
    ASSERT_EQ(1u, t.size());
    EXPECT_EQ(1, t[0].data.a);
}

/* A keyed reader of one sample per instance keeps a second added sample
 * of a full instance for a retry (the add succeeds, the refusal counts);
 * once the application takes the stored one, by a loan's return or as a
 * copy, the retry event commits the kept sample although its queue
 * belongs to no match, and it is taken next. */
TEST_F(PsServiceRemoteWriterQueueTest, ASampleKeptForRoomIsCommittedOnceRoomIsMade)
{
    maxSamplesPerInstance = 1;
    PRESPsReader *r = reader(kKeyedReader);
    ASSERT_NE(nullptr, r);
    const PRESPsServiceWriterProperty wp = writerProperty();
    int32_t rejected = 0;
    for (const bool loan : {true, false}) {
        SCOPED_TRACE(loan ? "a loan's return" : "a take of the next sample");
        const MIGRtpsGuid w = writer(loan ? 0x902 : 0xa02);
        ASSERT_EQ(1, PRESPsReader_addRemoteWriterQueue(r, &w, &wp, worker));
        const int32_t key = loan ? 5 : 6;
        jixtest::KeyedTestSample first = {key, 0, "first"}, second = {key, 0, "second"};
        PRESPsReaderRemoteWriterSample c1 = change(&first, 1, 0), c2 = change(&second, 2, 0);
        ASSERT_EQ(1, PRESPsReader_addSampleToRemoteWriterQueue(r, &c1, &w, worker));
        ASSERT_EQ(1, PRESPsReader_addSampleToRemoteWriterQueue(r, &c2, &w, worker));
        ++rejected;
        auto retryFlag = [&] {
            int flag = -1;
            withReader(r->selfWR, [&](PRESPsServiceReaderRW *rw) {
                flag = PRESCstReaderCollator_getRetryCommitForRejectedSamples(
                    static_cast<PRESCstReaderCollator *>(rw->queue));
                EXPECT_EQ(rejected, rw->statuses.sampleRejected.totalCount);
                EXPECT_EQ(0, rw->statuses.sampleLost.totalCount);
            });
            return flag;
        };
        ASSERT_EQ(1, retryFlag());
        if (loan) {
            void **samples = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t sampleCount = 0, infoCount = 0, reason = 0;
            ASSERT_EQ(
                1, PRESPsReader_readOrTakeI(r, &reason, &samples, &sampleCount, &infos, &infoCount,
                                            1, -1, -1, -1, -1, -1, -1, nullptr, worker));
            ASSERT_EQ(1, sampleCount);
            EXPECT_STREQ("first", static_cast<jixtest::KeyedTestSample *>(samples[0])->text);
            PRESPsReader_finish(r, samples, sampleCount, infos, infoCount, 1, worker);
        } else {
            jixtest::KeyedTestSample d = {};
            PRESLoanedSampleInfo info;
            int32_t count = 0;
            ASSERT_EQ(1, PRESPsReader_takeNextSample(r, &count, &d, &info, worker));
            ASSERT_EQ(1, count);
            EXPECT_STREQ("first", d.text);
        }
        settleEvents();
        EXPECT_EQ(0, retryFlag());
        const auto taken = takeAll<jixtest::KeyedTestSample>(r);
        ASSERT_EQ(1u, taken.size()) << "the kept sample was not committed";
        EXPECT_STREQ("second", taken[0].data.text);
        EXPECT_EQ(key, taken[0].data.key);
    }
}

/* An injected sample's data-available listener, called on the cursor the
 * injection lends it, that adds a sample to another reader's remote writer
 * queue (an operation on the same cursor slot of the reader table, which
 * it leaves finished on the other reader): the injection goes on with its
 * own reader's record, so the other reader's record is left as the added
 * sample's notice left it (no modification opened on it after), and the
 * injected reader's read condition is woken and its pending flag cleared
 * by the listener's take of the notice. */
TEST_F(PsServiceRemoteWriterQueueTest,
       AnInjectedSamplesListenerFeedingAnotherReaderLeavesTheInjectionOnItsReader)
{
    struct Feeding {
        PRESPsReaderListener base = {};
        PRESPsReader *other = nullptr;
        MIGRtpsGuid writer = {};
        psrq::Data sample = {7, 70};
        int heard = 0;
        int nestedResult = -1;
        uint32_t nestedEpoch = 0; /* the other record's, after the nested call */
        std::function<uint32_t(const PRESPsReader *)> epochOf;
    };
    static Feeding feeding; /* the listener's callback has no capture */
    feeding = Feeding();
    feeding.base.onDataAvailable = [](PRESPsReaderListener *, PRESPsReader *r, REDAWorker *w) {
        ++feeding.heard;
        if (r == feeding.other || feeding.nestedResult != -1) return;
        PRESPsReaderRemoteWriterSample c = change(&feeding.sample, 5, 0);
        feeding.nestedResult =
            PRESPsReader_addSampleToRemoteWriterQueue(feeding.other, &c, &feeding.writer, w);
        feeding.nestedEpoch = feeding.epochOf(feeding.other);
    };
    /* a record's modification epoch, read on a slot no operation here takes */
    feeding.epochOf = [this](const PRESPsReader *r) {
        REDACursor *cur = PRESTest_startCursor(service->readerCursor[1], "pres psReader", worker);
        if (cur == nullptr) return 0u;
        uint32_t epoch = 0;
        if (REDACursor_gotoWeakReference(cur, nullptr, &r->selfWR)) {
            const REDARecordAdminArea *admin =
                REDATable_getAdminArea(cur->table, cur->current->userData);
            epoch =
                static_cast<uint32_t>(__atomic_load_n(&admin->modificationEpoch, __ATOMIC_ACQUIRE));
        }
        REDACursor_finish(cur);
        return epoch;
    };
    feeding.writer = writer(0x902);
    PRESPsReader *injected = reader(0x80000104);
    feeding.other = readerWithQueue(0x80000204, feeding.writer);
    ASSERT_TRUE(injected != nullptr && feeding.other != nullptr);
    withReader(injected->selfWR, [](PRESPsServiceReaderRW *rw) {
        rw->listener = &feeding.base;
        rw->listenerMask = PRES_STATUS_DATA_AVAILABLE;
    });
    withReader(feeding.other->selfWR, [](PRESPsServiceReaderRW *rw) { rw->listenerMask = 0; });
    PRESReadCondition *c = PRESPsReader_createReadCondition(injected, 2, -1, -1, -1, worker);
    ASSERT_NE(nullptr, c);
    const psrq::Data d = {3, 30};
    const JIXNtpTime ts = {10, 0}, now = {100, 0};
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 4};
    const MIGRtpsGuid writers[2] = {{0x0F0F0F0F, 1, 1, 0x102}, {0x0F0F0F0F, 1, 1, 0x102}};
    ASSERT_EQ(1,
              PRESPsReader_addSample(injected, jixtest::copyPlainSampleIn<psrq::Data>, &d, writers, key, &ts, 0, &now, &now, worker));
    EXPECT_EQ(1, feeding.nestedResult);
    EXPECT_EQ(feeding.nestedEpoch, feeding.epochOf(feeding.other))
        << "the injection went on with the other reader's record";
    EXPECT_EQ(1, feeding.heard);
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&c->base, worker));
    EXPECT_EQ(0, c->tagged) << "the injection's wake-up went to another record";
    withReader(injected->selfWR, [](PRESPsServiceReaderRW *rw) {
        EXPECT_EQ(0, rw->reader.dataAvailablePending) << "taken by the listener";
    });
    withReader(feeding.other->selfWR, [](PRESPsServiceReaderRW *rw) {
        EXPECT_NE(0, rw->reader.dataAvailablePending) << "the added sample's notice, untaken";
    });
    EXPECT_EQ(1u, takeAll(feeding.other).size());
    EXPECT_EQ(1u, takeAll(injected).size());
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteReadCondition(injected, c, worker));
}

/* Four added samples of one instance at one sample per instance: the
 * second is kept and counted refused, the third and fourth wait behind it,
 * and their adds, which make no room, refuse the kept one again without
 * counting it. Each loan's return makes room for one, and its retry event
 * commits the next kept sample and refuses the one behind it: that
 * refusal counts once, though the notification after the commit retries
 * the queue at once and meets it again. Every sample is taken, in order. */
TEST_F(PsServiceRemoteWriterQueueTest, EachRoomMadeCountsTheNextRefusalOnce)
{
    maxSamplesPerInstance = 1;
    PRESPsReader *r = reader(kKeyedReader);
    ASSERT_NE(nullptr, r);
    const PRESPsServiceWriterProperty wp = writerProperty();
    const MIGRtpsGuid w = writer(0x902);
    ASSERT_EQ(1, PRESPsReader_addRemoteWriterQueue(r, &w, &wp, worker));
    const char *const texts[] = {"a", "b", "c", "d"};
    for (int32_t i = 0; i < 4; ++i) {
        jixtest::KeyedTestSample s = {5, 0, ""};
        std::snprintf(s.text, sizeof s.text, "%s", texts[i]);
        PRESPsReaderRemoteWriterSample c = change(&s, i + 1, 0);
        ASSERT_EQ(1, PRESPsReader_addSampleToRemoteWriterQueue(r, &c, &w, worker));
    }
    auto rejected = [&] {
        int32_t n = -1;
        withReader(r->selfWR,
                   [&](PRESPsServiceReaderRW *rw) { n = rw->statuses.sampleRejected.totalCount; });
        return n;
    };
    EXPECT_EQ(1, rejected()) << "one sample refused";
    /* what the count is after each take and its retry: each sample
     * refused is counted once */
    const int32_t after[] = {2, 3, 3, 3};
    for (int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(texts[i]);
        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t sampleCount = 0, infoCount = 0, reason = 0;
        ASSERT_EQ(
            1, PRESPsReader_readOrTakeI(r, &reason, &samples, &sampleCount, &infos, &infoCount, 1,
                                        -1, -1, -1, -1, -1, -1, nullptr, worker));
        ASSERT_EQ(1, sampleCount);
        EXPECT_STREQ(texts[i], static_cast<jixtest::KeyedTestSample *>(samples[0])->text);
        PRESPsReader_finish(r, samples, sampleCount, infos, infoCount, 1, worker);
        settleEvents();
        EXPECT_EQ(after[i], rejected());
    }
    EXPECT_TRUE(takeAll<jixtest::KeyedTestSample>(r).empty());
}

/* The queue of a discovered, matched writer belongs to its match: a
 * deletion by hand refuses it and the deletion of all leaves it, while a
 * queue made by hand next to it goes; the writer's later removal gives
 * the matched queue back once. For both queue kinds. */
TEST_F(PsServiceRemoteWriterQueueTest, AMatchedWritersQueueGoesOnlyWithItsMatch)
{
    struct Case {
        const char *name;
        uint32_t readerOid, writerOid;
        int topic;
    } const cases[] = {{"keyless", 0x80000004, 0x80000003, 0},
                       {"keyed", kKeyedReader, 0x80000102, kKeyedTopic}};
    const PRESPsServiceWriterProperty wp = writerProperty();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReader *r = reader(c.readerOid);
        ASSERT_NE(nullptr, r);
        RemoteWriter d;
        d.oid = c.writerOid;
        d.topic = c.topic;
        const REDAWeakReference wr = addRemoteWriter(d);
        ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &wr, worker));
        const MIGRtpsGuid g = guidOf(c.writerOid), byHand = writer(c.writerOid + 0x1000),
                          other = writer(c.writerOid + 0x2000);
        ASSERT_EQ(1, PRESPsReader_remoteWriterQueueExists(r, &g, worker));
        ASSERT_EQ(1, PRESPsReader_addRemoteWriterQueue(r, &byHand, &wp, worker));
        ASSERT_EQ(1, PRESPsReader_addRemoteWriterQueue(r, &other, &wp, worker));
        {
            PresMasks masks{0xFFFF, 0xFF};
            LogCapture log;
            EXPECT_EQ(PRES_RETCODE_PRECONDITION_NOT_MET,
                      PRESPsReader_deleteRemoteWriterQueue(r, &g, worker));
            EXPECT_TRUE(log.contains("matched writer")) << log.text();
        }
        EXPECT_EQ(1, PRESPsReader_remoteWriterQueueExists(r, &g, worker));
        EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteRemoteWriterQueue(r, &byHand, worker));
        EXPECT_EQ(1, PRESPsReader_deleteAllRemoteWriterQueues(r, worker));
        EXPECT_EQ(0, PRESPsReader_remoteWriterQueueExists(r, &other, worker));
        EXPECT_EQ(1, PRESPsReader_remoteWriterQueueExists(r, &g, worker));
        const JIXNtpTime now = {1, 0};
        EXPECT_EQ(1, PRESPsService_removeRemoteWriterInRrwTable(service, &g, &now, 2, worker));
        EXPECT_EQ(0, PRESPsReader_remoteWriterQueueExists(r, &g, worker));
    }
}

/* A queue made by hand takes the reader's room for one remote writer, so
 * a discovered writer is refused for room (unmatched, the reader marked);
 * deleting the hand-made queue, alone or with all, gives the room to the
 * discovered writer: the reader's modify event matches it, counted once. */
TEST_F(PsServiceRemoteWriterQueueTest, DeletingAHandMadeQueueLetsAWriterRefusedForRoomIn)
{
    maxRemoteWriters = 1;
    struct Case {
        const char *name;
        uint32_t readerOid, writerOid;
        int topic;
        bool all;
    } const cases[] = {{"keyless, one", 0x80000004, 0x80000003, 0, false},
                       {"keyed, all", kKeyedReader, 0x80000102, kKeyedTopic, true}};
    const PRESPsServiceWriterProperty wp = writerProperty();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReader *r = reader(c.readerOid);
        ASSERT_NE(nullptr, r);
        const MIGRtpsGuid byHand = writer(c.writerOid + 0x1000), g = guidOf(c.writerOid);
        ASSERT_EQ(1, PRESPsReader_addRemoteWriterQueue(r, &byHand, &wp, worker));
        const int32_t matchedBefore = service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH];
        RemoteWriter d;
        d.oid = c.writerOid;
        d.topic = c.topic;
        ASSERT_NO_FATAL_FAILURE(linkQuietly(d));
        EXPECT_EQ(0, PRESPsReader_remoteWriterQueueExists(r, &g, worker));
        EXPECT_EQ(matchedBefore, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
        withReader(r->selfWR,
                   [](PRESPsServiceReaderRW *rw) { EXPECT_EQ(1, rw->link.writerRefusedForRoom); });
        if (c.all) {
            EXPECT_EQ(1, PRESPsReader_deleteAllRemoteWriterQueues(r, worker));
        } else {
            EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteRemoteWriterQueue(r, &byHand, worker));
        }
        settleEvents();
        EXPECT_EQ(0, PRESPsReader_remoteWriterQueueExists(r, &byHand, worker));
        EXPECT_EQ(1, PRESPsReader_remoteWriterQueueExists(r, &g, worker))
            << "the refused writer never got the room";
        EXPECT_EQ(matchedBefore + 1, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
        withReader(r->selfWR,
                   [](PRESPsServiceReaderRW *rw) { EXPECT_EQ(0, rw->link.writerRefusedForRoom); });
        const JIXNtpTime now = {1, 0};
        EXPECT_EQ(1, PRESPsService_removeRemoteWriterInRrwTable(service, &g, &now, 2, worker));
    }
}

/* A discovered writer that the reader's queue refused for room has a
 * match record but no queue. Its leaving gives no queue back, and leaves
 * the reader's read condition as the samples it holds make it: an unread
 * sample of the hand-made writer keeps it triggered, and a take still
 * clears it. */
TEST_F(PsServiceRemoteWriterQueueTest, AWriterRefusedForRoomLeavesTheReadConditionAsItWas)
{
    maxRemoteWriters = 1;
    struct Case {
        const char *name;
        uint32_t readerOid, writerOid;
        int topic;
    } const cases[] = {{"keyless", 0x80000004, 0x80000003, 0},
                       {"keyed", kKeyedReader, 0x80000102, kKeyedTopic}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MIGRtpsGuid byHand = writer(c.writerOid + 0x1000), g = guidOf(c.writerOid);
        PRESPsReader *r = readerWithQueue(c.readerOid, byHand);
        ASSERT_NE(nullptr, r);
        const bool keyed = c.readerOid == kKeyedReader;
        UnreadConditions held;
        ASSERT_NO_FATAL_FAILURE(holdOneUnread(r, byHand, keyed, &held));

        RemoteWriter d;
        d.oid = c.writerOid;
        d.topic = c.topic;
        ASSERT_NO_FATAL_FAILURE(linkQuietly(d));
        ASSERT_EQ(0, PRESPsReader_remoteWriterQueueExists(r, &g, worker)) << "refused for room";
        const JIXNtpTime now = {1, 0};
        EXPECT_EQ(1, PRESPsService_removeRemoteWriterInRrwTable(service, &g, &now, 1, worker));
        expectTriggeredUntilTaken(r, keyed, held);
    }
}

/* A writer announcing topic-query publication has a topic-query channel
 * past its live-data one; a reader without topic queries matches it with
 * no queue. When a change of the reader withdraws the writer, that
 * channel gives no queue back and leaves the reader's read and query
 * conditions as the samples it holds make them: an unread sample of a
 * hand-made writer keeps both triggered, and a take still clears them. */
TEST_F(PsServiceRemoteWriterQueueTest, AWithdrawnTopicQueryChannelLeavesTheReadConditionAsItWas)
{
    struct Case {
        const char *name;
        uint32_t readerOid, writerOid;
        int topic;
    } const cases[] = {{"keyless", 0x80000004, 0x80000003, 0},
                       {"keyed", kKeyedReader, 0x80000102, kKeyedTopic}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MIGRtpsGuid byHand = writer(c.writerOid + 0x1000);
        PRESPsReader *r = readerWithQueue(c.readerOid, byHand);
        ASSERT_NE(nullptr, r);
        RemoteWriter d;
        d.oid = c.writerOid;
        d.topic = c.topic;
        d.channels = 2; /* its live-data channel and its topic-query one */
        d.topicQueryPublication = true;
        const REDAWeakReference wr = addRemoteWriter(d);
        ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &wr, worker));
        const std::vector<linkwriter::Match> linked = matches(r->guid.objectId);
        ASSERT_EQ(2u, linked.size());
        ASSERT_EQ(1, linked[1].ro.extraChannel);
        ASSERT_NE(0u, linked[1].rw.serviceMask) << "the topic-query channel is registered";

        const bool keyed = c.readerOid == kKeyedReader;
        UnreadConditions held;
        ASSERT_NO_FATAL_FAILURE(holdOneUnread(r, byHand, keyed, &held));

        /* the writer no longer suits the reader: its change withdraws both
         * channels */
        withRemoteWriter(wr, [](PRESPsServiceRemoteWriterRW *rw) { rw->isIncompatible = 1; });
        const PRESPsServiceEndpointEventStorage event = {r->selfWR, r->guid.objectId};
        const JIXNtpTime now = {1, 0};
        ASSERT_EQ(1, PRESPsService_modifyLocalReaderInRrwTable(service, &event, &now, worker));
        for (const linkwriter::Match &m : matches(r->guid.objectId)) {
            EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, m.rw.state);
        }
        expectTriggeredUntilTaken(r, keyed, held);
        const MIGRtpsGuid g = guidOf(c.writerOid);
        EXPECT_EQ(1, PRESPsService_removeRemoteWriterInRrwTable(service, &g, &now, 2, worker));
    }
}

/* A writer of two channels that finds the reader's place for one remote
 * writer taken: its second channel, which would take a queue past the
 * limit on its first channel's place, is not registered either, so the
 * pair is neither matched, counted nor reported. Once the place is given
 * back, the modify event registers both channels: one pair, counted and
 * reported once. */
TEST_F(PsServiceRemoteWriterQueueTest, ALaterChannelOfAWriterRefusedForRoomWaitsWithItsFirst)
{
    maxRemoteWriters = 1;
    PRESPsReader *r = reader();
    ASSERT_NE(nullptr, r);
    const PRESPsServiceWriterProperty wp = writerProperty();
    const MIGRtpsGuid byHand = writer(0x1603);
    ASSERT_EQ(1, PRESPsReader_addRemoteWriterQueue(r, &byHand, &wp, worker));
    RemoteWriter d;
    d.channels = 2;
    ASSERT_NO_FATAL_FAILURE(linkQuietly(d));
    const auto states = [&] {
        std::vector<int32_t> out;
        for (const Match &m : matches(0x80000004)) out.push_back(m.rw.state);
        return out;
    };
    const std::vector<int32_t> unmatched(2, PRES_PS_SERVICE_MATCH_STATE_UNMATCHED),
        active(2, PRES_PS_SERVICE_MATCH_STATE_ACTIVE);
    EXPECT_EQ(unmatched, states()) << "no channel is registered past the room";
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
    withReader(r->selfWR, [](PRESPsServiceReaderRW *rw) {
        EXPECT_EQ(0, rw->statuses.subscriptionMatched.totalCount);
        EXPECT_EQ(1, rw->link.writerRefusedForRoom);
    });
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteRemoteWriterQueue(r, &byHand, worker));
    settleEvents();
    EXPECT_EQ(active, states());
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
    withReader(r->selfWR, [](PRESPsServiceReaderRW *rw) {
        EXPECT_EQ(1, rw->statuses.subscriptionMatched.totalCount);
        EXPECT_EQ(1, rw->statuses.subscriptionMatched.currentCount);
        EXPECT_EQ(0, rw->link.writerRefusedForRoom);
    });
}

/* The subscriber's notify-readers walk (the event a data-on-readers
 * listener asks for) hands each reader with data pending its notice, even
 * when a reader's data-available listener adds a sample to another
 * reader's remote writer queue, or deletes that queue, from inside the
 * callback: the walk goes on from the reader it stood on. */
TEST_F(PsServiceRemoteWriterQueueTest, NotifyReadersWalkGoesOnPastAListenerFeedingAnotherReader)
{
    struct Walked {
        PRESPsReaderListener base = {};
        PRESPsReader *readers[3] = {nullptr, nullptr, nullptr};
        int heard[3] = {0, 0, 0};
        bool deleteQueue = false;
        int nestedResult = -1;
        MIGRtpsGuid writer = {};
        psrq::Data sample = {7, 70};
    };
    static Walked walked; /* the listener's callback has no capture */
    walked = Walked();
    walked.base.onDataAvailable = [](PRESPsReaderListener *, PRESPsReader *reader, REDAWorker *w) {
        for (int i = 0; i < 3; ++i) {
            if (walked.readers[i] != reader) continue;
            ++walked.heard[i];
            if (i != 0) return;
            /* the first reader's listener feeds the last reader */
            if (walked.deleteQueue) {
                walked.nestedResult =
                    PRESPsReader_deleteRemoteWriterQueue(walked.readers[2], &walked.writer, w);
            } else {
                PRESPsReaderRemoteWriterSample c = change(&walked.sample, 5, 0);
                walked.nestedResult = PRESPsReader_addSampleToRemoteWriterQueue(
                    walked.readers[2], &c, &walked.writer, w);
            }
        }
    };
    struct Case {
        const char *name;
        bool deleteQueue;
        int nestedResult;
    } const cases[] = {
        {"a sample added", false, 1},
        {"the queue deleted", true, PRES_RETCODE_OK},
    };
    uint32_t next = 0x80000104;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        walked.writer = writer(0x102 + next);
        walked.deleteQueue = k.deleteQueue;
        walked.nestedResult = -1;
        for (int i = 0; i < 3; ++i) {
            walked.heard[i] = 0;
            walked.readers[i] = readerWithQueue(next, walked.writer);
            next += 0x100;
            ASSERT_NE(nullptr, walked.readers[i]);
            withReader(walked.readers[i]->selfWR, [](PRESPsServiceReaderRW *rw) {
                rw->listener = &walked.base;
                rw->listenerMask = PRES_STATUS_DATA_AVAILABLE;
            });
        }
        /* the first two readers have data pending, the last none */
        for (int i = 0; i < 2; ++i) {
            withReader(walked.readers[i]->selfWR,
                       [](PRESPsServiceReaderRW *rw) { rw->reader.dataAvailablePending = 1; });
        }
        PRESPsReaderGroup *group = subscriberHandle();
        ASSERT_NE(nullptr, group);
        EXPECT_EQ(1, PRESPsService_notifyPsReaders(service, &group->selfWR, worker));
        EXPECT_EQ(k.nestedResult, walked.nestedResult);
        EXPECT_EQ(1, walked.heard[0]);
        EXPECT_EQ(1, walked.heard[1]) << "the walk skipped the reader after the listener's";
        withReader(walked.readers[1]->selfWR, [](PRESPsServiceReaderRW *rw) {
            EXPECT_EQ(0, rw->reader.dataAvailablePending);
        });
        if (!k.deleteQueue) {
            EXPECT_EQ(1, walked.heard[2]); /* the added sample's own notice */
        }
        /* these readers are left out of the next case's walk */
        for (PRESPsReader *r : walked.readers) {
            withReader(r->selfWR, [](PRESPsServiceReaderRW *rw) {
                rw->listenerMask = 0;
                rw->reader.dataAvailablePending = 0;
            });
        }
    }
}

/* Every heap failure while a queue is asserted and fed fails cleanly: a
 * queue not made is absent, a sample not stored is reported lost, and
 * nothing leaks; the queue and sample of a complete run are read back. */
TEST_F(PsServiceRemoteWriterQueueTest, HeapFailureSweepOverAssertAndAdd)
{
    PRESPsReader *r = reader(kKeyedReader);
    ASSERT_NE(nullptr, r);
    const PRESPsServiceWriterProperty wp = writerProperty();
    jixtest::KeyedTestSample k = {3, 0, "three"};
    uint32_t oid = 0x1000;
    jixtest::AllocationFailureSweep sweep("remote writer queue", 100000,
                                          jixtest::SweptThreads::Calling);
    while (sweep.next()) {
        const MIGRtpsGuid w = writer(oid += 0x100);
        PRESPsReaderRemoteWriterSample c = change(&k, 1, 0);
        const int lostBefore = listener.lost;
        const int availableBefore = listener.dataAvailable;
        int added = 0, fed = 0;
        bool complete = false;
        {
            LogCapture quiet;
            jixtest::AreaEntries held(worker);
            sweep.arm();
            added = PRESPsReader_addRemoteWriterQueue(r, &w, &wp, worker);
            if (added) fed = PRESPsReader_addSampleToRemoteWriterQueue(r, &c, &w, worker);
            complete = sweep.disarm();
            EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        }
        SCOPED_TRACE(sweep.step());
        EXPECT_EQ(added, PRESPsReader_remoteWriterQueueExists(r, &w, worker));
        if (complete) {
            EXPECT_EQ(1, added);
            EXPECT_EQ(1, fed);
        }
        if (added && !fed) {
            EXPECT_EQ(lostBefore + 1, listener.lost);
        }
        if (fed) {
            EXPECT_EQ(availableBefore + 1, listener.dataAvailable);
        }
        EXPECT_EQ(fed ? 1u : 0u, takeAll<jixtest::KeyedTestSample>(r).size());
        if (added) {
            LogCapture quiet;
            EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteRemoteWriterQueue(r, &w, worker));
        }
    }
    EXPECT_GT(sweep.step(), 1); /* some allocation was made to fail */
}

/* The conversions a hand-fed time goes through: nanoseconds to fraction
 * (ns x 2305843009 >> 29) and back ((f << 29) / 2305843009 + 1), over
 * random values: the round trip is within 1 ns and never below; fractions
 * 0 and 2305843009 convert exactly; a fraction whose nanoseconds reach a
 * second carries, but not into infinite seconds. */
TEST(PsServiceRemoteWriterQueueTimeTest, NanosecondFractionRoundTrip)
{
    std::mt19937_64 random(20261228);
    std::uniform_int_distribution<uint32_t> nanos(0, 999999999u);
    for (int i = 0; i < 200000; ++i) {
        const uint32_t ns = i < 2 ? (i == 0 ? 0u : 999999999u) : nanos(random);
        const uint32_t f = JIXNtpTime_fracFromNanosec(ns);
        EXPECT_EQ(static_cast<uint32_t>((uint64_t{ns} * 2305843009u) >> 29), f) << ns;
        int32_t sec = 7;
        const uint32_t back = PRESPsReaderQueueTime_nanosecFromFrac(f, &sec);
        if (ns == 0) {
            EXPECT_EQ(0u, back);
        } else {
            ASSERT_EQ(7, sec) << ns;
            ASSERT_LE(ns, back) << ns;
            ASSERT_LE(back - ns, 1u) << ns;
        }
    }
    struct Case {
        uint32_t frac;
        int32_t sec;
        uint32_t ns;
        int32_t secAfter;
    } const cases[] = {
        {0, 3, 0, 3},
        {2305843009u, 3, 536870912u, 3}, /* exact: no + 1 */
        {1, 3, 1, 3},
        {0xFFFFFFFFu, 3, 0, 4},                            /* 10^9 ns carries */
        {0xFFFFFFFFu, JIX_NTP_TIME_SEC_INFINITE, 1000000000u, JIX_NTP_TIME_SEC_INFINITE},
    };
    for (const Case &c : cases) {
        int32_t sec = c.sec;
        EXPECT_EQ(c.ns, PRESPsReaderQueueTime_nanosecFromFrac(c.frac, &sec)) << c.frac;
        EXPECT_EQ(c.secAfter, sec) << c.frac;
    }
}

}  // namespace
