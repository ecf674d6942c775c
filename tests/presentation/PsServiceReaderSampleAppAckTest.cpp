/* Application acknowledgment on the reader side
 * (PsServiceReaderSampleListenerTestSupport.h), keyless and keyed: a keyed
 * reliable reader's whole road (DATA in, read, acknowledged, sent, handed
 * out, confirmed). */
#include "PsServiceReaderSampleListenerTestSupport.h"

#include <gtest/gtest.h>

namespace {

void applicationAck(PRESPsServiceReaderRW *rw) { rw->qos.acknowledgmentKind = 1; }

/* An inactive match and one left alone give an empty acknowledgment
 * without reaching the reader (here disabled, which would be refused); an
 * active one reaches it. */
TEST_F(ReaderSampleListenerTest, GetAppAckOfAnInactiveWriterIsEmpty)
{
    PRESPsServiceReaderRW *rw = nullptr;
    PRESPsServiceMatchingRW *m = nullptr;
    RemoteWriterRO ref;
    ASSERT_NO_FATAL_FAILURE(appAckMatch(&rw, &m, &ref));
    COMMENDReaderSampleListener &l = service->commendListeners.readerSampleListener;
    rw->reader.state = PRES_PS_ENTITY_STATE_DESTROYING;
    for (int32_t state : {PRES_PS_SERVICE_MATCH_STATE_INACTIVE, PRES_PS_SERVICE_MATCH_STATE_UNMATCHED}) {
        SCOPED_TRACE(state);
        m->state = state;
        MIGRtpsAppAck out;
        std::memset(&out, 0xAB, sizeof out);
        LogCapture log;
        EXPECT_EQ(1, l.onGetAppAck(&l, &ref, &out, worker));
        EXPECT_EQ(0u, out.virtualWriterCount);
        EXPECT_EQ(nullptr, out.list);
        EXPECT_EQ(nullptr, MIGRtpsAppAck_getFirstVirtualWriter(&out));
        EXPECT_EQ("", log.text());
    }
    m->state = PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
    {
        MIGRtpsAppAck out;
        std::memset(&out, 0, sizeof out);
        LogCapture log;
        EXPECT_EQ(0, l.onGetAppAck(&l, &ref, &out, worker));
        EXPECT_TRUE(log.contains("already destroyed")) << log.text();
    }
    rw->reader.state = PRES_PS_ENTITY_STATE_ENABLED;
    MIGRtpsAppAck out;
    std::memset(&out, 0, sizeof out);
    EXPECT_EQ(1, l.onGetAppAck(&l, &ref, &out, worker)); /* nothing acknowledged yet */
    EXPECT_EQ(nullptr, MIGRtpsAppAck_getFirstVirtualWriter(&out));
}

/* A confirmation reaches the queue of an inactive match too; a match left
 * alone ignores it. */
TEST_F(ReaderSampleListenerTest, AppAckConfAppliesToAnInactiveWriter)
{
    PRESPsServiceReaderRW *rw = nullptr;
    PRESPsServiceMatchingRW *m = nullptr;
    RemoteWriterRO ref;
    ASSERT_NO_FATAL_FAILURE(appAckMatch(&rw, &m, &ref));
    COMMENDReaderSampleListener &l = service->commendListeners.readerSampleListener;
    REDAInlineList none;
    REDAInlineList_init(&none);
    MIGRtpsAppAck conf;
    std::memset(&conf, 0, sizeof conf);
    MIGRtpsAppAck_setFromList(&conf, &none);
    const JIXNtpTime now = {300, 0};
    /* the disabled reader shows whether the queue was reached */
    rw->reader.state = PRES_PS_ENTITY_STATE_DESTROYING;
    m->state = PRES_PS_SERVICE_MATCH_STATE_UNMATCHED;
    {
        LogCapture log;
        EXPECT_EQ(1, l.onAppAckConf(&l, &ref, &conf, &now, worker));
        EXPECT_EQ("", log.text());
    }
    m->state = PRES_PS_SERVICE_MATCH_STATE_INACTIVE;
    {
        LogCapture log;
        EXPECT_EQ(0, l.onAppAckConf(&l, &ref, &conf, &now, worker));
        EXPECT_TRUE(log.contains("already destroyed")) << log.text();
    }
    rw->reader.state = PRES_PS_ENTITY_STATE_ENABLED;
    EXPECT_EQ(1, l.onAppAckConf(&l, &ref, &conf, &now, worker));
}

/* While it lives, the service is enabled and its reliable reader service
 * is a recorder with the given sendAppAck; fire() runs the reader's
 * acknowledgment send event. */
struct SendEventHarness {
    PRESPsService *service;
    REDAWorker *worker;
    COMMENDReaderService recorder;
    COMMENDReaderService *saved;
    int32_t wasEnabled;
    uint8_t storage[JIX_EVENT_STORAGE_SIZE] = {};
    SendEventHarness(PRESPsService *s, const PRESPsServiceReaderRW *rw,
                     COMMENDReaderService_sendAppAckFunction send, REDAWorker *w)
            : service(s), worker(w), saved(s->srReaderService), wasEnabled(s->enabled)
    {
        std::memset(&recorder, 0, sizeof recorder);
        recorder.sendAppAck = send;
        service->srReaderService = &recorder;
        service->enabled = 1;
        std::memcpy(storage, &rw->reader.selfWR, sizeof rw->reader.selfWR);
    }
    ~SendEventHarness()
    {
        service->srReaderService = saved;
        service->enabled = wasEnabled;
    }
    SendEventHarness(const SendEventHarness &) = delete;
    SendEventHarness &operator=(const SendEventHarness &) = delete;
    int fire()
    {
        const JIXEventGeneratorListener *l = &service->eventListeners.readerAppAckSend.listener;
        JIXNtpTime newTime = {0, 0}, newSnooze = {0, 0};
        const JIXNtpTime now = {300, 0};
        return l->onEvent(l, &newTime, &newSnooze, &now, &now, &now, storage, worker);
    }
};

/* The send event: one sendAppAck per queued remote writer, each taken
 * off the list whether its send worked or not; a protocol reader sends
 * nothing. The reliable reader service is a recorder that fails its
 * first send. */
struct RecordedSends {
    std::vector<MIGRtpsGuid> writers;
    int failFirst = 1;
};
RecordedSends *g_sends = nullptr;

int recordSend(COMMENDReaderService *, int *, const REDAWeakReference *, const MIGRtpsGuid *writer,
               MIGRtpsAppAck *, REDAWorker *)
{
    g_sends->writers.push_back(*writer);
    return g_sends->writers.size() > static_cast<size_t>(g_sends->failFirst) ? 1 : 0;
}

TEST_F(ReaderSampleListenerTest, AppAckSendEventSendsEachQueuedWriterOnce)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104, 256, applicationAck);
    ASSERT_NE(nullptr, rw);
    auto *queue = keyless(rw->queue);
    const MIGRtpsGuid a = {0x0B0B0B0B, 3, 3, 0x1002};
    const MIGRtpsGuid b = {0x0C0C0C0C, 4, 4, 0x1002};
    for (const MIGRtpsGuid &g : {a, b}) {
        auto *w = static_cast<PRESPsReaderQueueRemoteWriterQueue *>(remoteWriterQueue(rw->queue, g));
        ASSERT_NE(nullptr, w);
        REDAInlineList_addNodeToBackEA(&queue->ackedRemoteWriterList, &w->ackedNode);
    }
    RecordedSends sends;
    g_sends = &sends;
    SendEventHarness harness(service, rw, recordSend, worker);
    auto fire = [&] { return harness.fire(); };
    {
        LogCapture log;
        EXPECT_EQ(0, fire());
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(), [](const std::string &s) {
                      return s.find("send acknowledgment") != std::string::npos;
                  })) << log.text();
    }
    ASSERT_EQ(2u, sends.writers.size());
    EXPECT_EQ(0, std::memcmp(&a, &sends.writers[0], sizeof a));
    EXPECT_EQ(0, std::memcmp(&b, &sends.writers[1], sizeof b));
    EXPECT_EQ(0, REDAInlineList_getSize(&queue->ackedRemoteWriterList));
    /* nothing queued: nothing sent; a protocol reader: an error, nothing sent */
    EXPECT_EQ(0, fire());
    EXPECT_EQ(2u, sends.writers.size());
    auto *w = static_cast<PRESPsReaderQueueRemoteWriterQueue *>(remoteWriterQueue(rw->queue, a));
    REDAInlineList_addNodeToBackEA(&queue->ackedRemoteWriterList, &w->ackedNode);
    rw->qos.acknowledgmentKind = 0;
    {
        LogCapture log;
        EXPECT_EQ(0, fire());
        EXPECT_TRUE(log.contains("acknowledgment mode is protocol")) << log.text();
    }
    EXPECT_EQ(2u, sends.writers.size());
    REDAInlineList_removeNodeEA(&queue->ackedRemoteWriterList, &w->ackedNode);
    g_sends = nullptr;
}

/* What one APP_ACK record carries: per virtual writer "epoch E
 * [first,last]...". */
std::string describeAck(MIGRtpsAppAck *record)
{
    std::string text;
    for (MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(record);
         e != nullptr; e = MIGRtpsAppAck_getNextVirtualWriter(record)) {
        text += "epoch " + std::to_string(e->ackCycle);
        for (REDASequenceNumberInterval *i = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(e);
             i != nullptr; i = MIGRtpsAppAckPerVirtualWriter_getNextInterval(e)) {
            text += " [" + std::to_string(i->first.low) + "," + std::to_string(i->last.low) + "]";
        }
    }
    return text;
}

/* The reliable reader service's sendAppAck, recording each APP_ACK. */
std::vector<std::pair<MIGRtpsGuid, std::string>> *g_appAcks = nullptr;
int recordAppAck(COMMENDReaderService *, int *, const REDAWeakReference *,
                 const MIGRtpsGuid *writer, MIGRtpsAppAck *ack, REDAWorker *)
{
    g_appAcks->emplace_back(*writer, describeAck(ack));
    return 1;
}

/* A keyed reliable reader of explicit acknowledgment, matched to a
 * reliable writer: three keyed DATA arrive through the reliable service's
 * onNewData and are read; acknowledging up through 2 queues the writer
 * and the send event sends one APP_ACK of [1,2]; the reliable service's
 * request (onGetAppAck) hands the same state out, after which sample 3,
 * acknowledged by itself, waits for the writer's APP_ACK_CONF
 * (onAppAckConf), which promotes it and queues the writer again: the next
 * send carries [1,3] in the new epoch. Acknowledging all that was read
 * then changes nothing. */
TEST_F(ReaderSampleListenerTest, KeyedReliableReaderAcknowledgesEndToEnd)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x107, 256, [](PRESPsServiceReaderRW *r) {
        r->qos.acknowledgmentKind = 3;
        r->qos.reliable = 1;
    });
    ASSERT_NE(nullptr, rw);
    PRESCstReaderCollator *queue = keyed(rw->queue);
    ASSERT_NE(nullptr, makeWriter(1));
    RemoteWriterRO ref;
    PRESPsServiceMatchingRW *m = makeMatch(rw, 0, &ref, false);
    ASSERT_NE(nullptr, m);
    PRESCstReaderCollatorRemoteWriterQueue *w = linkKeyedQueue(m, queue);
    ASSERT_NE(nullptr, w);
    ASSERT_EQ(0, w->directCommittal);

    COMMENDReaderSampleListener &l = service->commendListeners.readerSampleListener;
    for (uint32_t sn = 1; sn <= 3; ++sn) {
        jixtest::Datagram d = jixtest::dataOf(false, static_cast<int32_t>(sn), sn);
        const JIXNtpTime now = {200, sn};
        COMMENDBitmap window;
        std::memset(&window, 0, sizeof window);
        window.lead = {0, sn};
        const REDASequenceNumber missing = {0, sn + 1};
        EXPECT_EQ(1, l.onNewData(&l, &window, &missing, const_cast<MIGGeneratorSample *>(d.get()),
                                 -1, &now, &ref, worker))
            << sn;
    }
    psread::Lent lent = read(rw, 0, -1, -1);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), keys(lent));
    finish(rw, lent);

    std::vector<std::pair<MIGRtpsGuid, std::string>> sent;
    g_appAcks = &sent;
    SendEventHarness harness(service, rw, recordAppAck, worker);
    auto fire = [&] { return harness.fire(); };

    LogCapture log;
    int32_t failReason = 0;
    const REDASequenceNumber two = {0, 2}, three = {0, 3};
    ASSERT_EQ(1, PRESPsReader_acknowledgeUpThroughSample(&rw->reader, &failReason, &kWriter, &two,
                                                         nullptr, worker));
    EXPECT_EQ(1, REDAInlineList_getSize(PRESCstReaderCollator_getAckedRemoteWriterList(queue)));
    EXPECT_EQ(0, fire());
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(0, std::memcmp(&kWriter, &sent[0].first, sizeof kWriter));
    EXPECT_EQ("epoch 1 [1,2]", sent[0].second);
    EXPECT_EQ(0, REDAInlineList_getSize(PRESCstReaderCollator_getAckedRemoteWriterList(queue)));

    MIGRtpsAppAck out;
    std::memset(&out, 0, sizeof out);
    ASSERT_EQ(1, l.onGetAppAck(&l, &ref, &out, worker));
    EXPECT_EQ("epoch 1 [1,2]", describeAck(&out));
    ASSERT_EQ(1, PRESPsReader_acknowledgeSample(&rw->reader, &failReason, &kWriter, &three, nullptr,
                                                worker));
    EXPECT_EQ(0, REDAInlineList_getSize(PRESCstReaderCollator_getAckedRemoteWriterList(queue)))
        << "waiting for the confirmation";

    REDAInlineList entries;
    REDAInlineList_init(&entries);
    MIGRtpsAppAck conf;
    std::memset(&conf, 0, sizeof conf);
    MIGRtpsAppAck_setFromList(&conf, &entries);
    MIGRtpsAppAckPerVirtualWriter entry;
    MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &kWriter, nullptr, nullptr, 1);
    MIGRtpsAppAck_assertVirtualWriter(&conf, &entry);
    const JIXNtpTime now = {300, 0};
    ASSERT_EQ(1, l.onAppAckConf(&l, &ref, &conf, &now, worker));
    EXPECT_EQ(0, fire());
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("epoch 2 [1,3]", sent[1].second);

    ASSERT_EQ(1, PRESPsReader_acknowledgeAll(&rw->reader, &failReason, nullptr, worker));
    EXPECT_EQ(0, REDAInlineList_getSize(PRESCstReaderCollator_getAckedRemoteWriterList(queue)));
    EXPECT_EQ(0, fire());
    EXPECT_EQ(2u, sent.size());
    EXPECT_EQ("", log.text());
    g_appAcks = nullptr;
}

}  // namespace
