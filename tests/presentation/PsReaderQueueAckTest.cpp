/* The keyless queue's application acknowledgment with real queues and
 * remote writer queues: the samples-per-acknowledgment periods 1, 10 and
 * -1, an APP_ACK record handed out and confirmed (pending promoted and
 * counted again), a new physical writer from writer information queued at
 * once (with or without availability waiting), the gap an availability
 * timer's commit skips acknowledged at once, only ordered remote writer
 * queues of the keyless kind counting, the
 * gaps a commit skips acknowledged automatically (the relay's own SNs too,
 * also those a reliable relay's commit or reception passes after its last
 * copy),
 * the forwarders' refusals, reads and takes recording what they hand out
 * (a failed record undoing the whole call), and the automatic
 * acknowledgment of returned loans and of samples given up unread; the
 * handed-out record a copy the
 * queue's later changes leave alone, its size bound, the creation sweep,
 * a sweep of acknowledging everything read, and a confirmation stopped
 * after a promotion still counting it. */
#include "presentation/PsReaderQueueImpl.h"

#include "PsReaderQueueTestFixture.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using psrq::Queue;
using psrq::T0;
using psrq::WRITER_A;
using psrq::WRITER_B;
using AllMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;

const MIGRtpsGuid RELAY = {0x03030303, 2, 3, 0x102};

REDASequenceNumber sn(int64_t v) { return REDASequenceNumber_fromInt64(v); }
int64_t value(const REDASequenceNumber &s) { return REDASequenceNumber_toInt64(&s); }
using Intervals = std::vector<std::pair<int64_t, int64_t>>;
Intervals intervals(REDASequenceNumberIntervalList *list)
{
    Intervals out;
    for (REDASequenceNumberInterval *i = REDASequenceNumberIntervalList_getFirstInterval(list);
         i != nullptr; i = REDASequenceNumberIntervalList_getNextInterval(list)) {
        out.emplace_back(value(i->first), value(i->last));
    }
    return out;
}

/* The service's listener: counts onSendAppAck calls; the availability
 * callbacks start no timer. */
struct Sends {
    int count = 0;
    int result = 1;
};
int noTimer(const PRESReaderQueueListener *, void *const[5], PRESReaderQueueVirtualWriter *) { return 0; }
int noSampleTimer(const PRESReaderQueueListener *, void *const[5], PRESReaderQueueVirtualWriter *,
                  PRESReaderQueueVirtualSample *)
{
    return 0;
}
int countSend(const PRESReaderQueueListener *, void *const context[5])
{
    Sends *s = static_cast<Sends *>(context[0]);
    ++s->count;
    return s->result;
}
const PRESReaderQueueListener LISTENER = {noTimer, noTimer, noSampleTimer, countSend};

/* An APP_ACK_CONF in memory confirming epoch 1 of WRITER_A. */
struct ConfOfWriterA {
    REDAInlineList entries;
    MIGRtpsAppAck ack;
    MIGRtpsAppAckPerVirtualWriter entry;
    ConfOfWriterA()
    {
        REDAInlineList_init(&entries);
        MIGRtpsAppAck_setFromList(&ack, &entries);
        MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &WRITER_A, nullptr, nullptr, 1);
        MIGRtpsAppAck_assertVirtualWriter(&ack, &entry);
    }
};

/* A keep-all queue property with acknowledgment. */
PRESPsReaderQueueProperty ackProperty(int32_t period, int32_t listKind, int32_t reliability,
                                      int32_t kind)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.readerGuid = psrq::READER;
    p.reliabilityKind = reliability;
    p.historyKind = 1;
    p.virtualWriterListKind = listKind;
    p.acknowledgmentKind = kind;
    p.samplesPerAppAck = period;
    return p;
}

/* An acknowledging queue (explicit unless told) with its listener. */
struct AckQueue {
    Sends sends;
    void *context[5] = {&sends, nullptr, nullptr, nullptr, nullptr};
    std::unique_ptr<Queue> queue;
    PRESPsReaderQueue *q = nullptr;

    explicit AckQueue(int32_t period, int32_t listKind = 1, int32_t reliability = 2,
                      int32_t kind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT)
    {
        const PRESPsReaderQueueProperty p = ackProperty(period, listKind, reliability, kind);
        queue.reset(new Queue(&p, nullptr, nullptr, &LISTENER, context));
        q = queue->q;
    }
    PRESReaderQueueVirtualWriter *virtualWriter(const MIGRtpsGuid &g)
    {
        return PRESReaderQueueVirtualWriterList_findVirtualWriter(PRESPsReaderQueue_getVirtualWriterList(q), &g);
    }
    int ack(int64_t s, int *changed = nullptr, const MIGRtpsGuid &g = WRITER_A)
    {
        const REDASequenceNumber v = sn(s);
        return PRESPsReaderQueue_acknowledgeVirtualSample(q, changed, nullptr, &g, &v, nullptr, 1);
    }
    /* Delivers sn of w as the reliability layer does for a best-effort
     * writer: everything before it is no longer relevant. */
    bool deliverAfterLoss(PRESPsReaderQueueRemoteWriterQueue *w, int64_t s,
                          const std::vector<char> *qos = nullptr)
    {
        const std::vector<char> data = psrq::payload(true, static_cast<int32_t>(s), s);
        MIGGeneratorSample sample = psrq::received(true, s, data, qos);
        const REDASequenceNumber lead = sn(s);
        int dataAvailable = 0;
        int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
        PRESReadConditionStateMask rcs = 0;
        return PRESPsReaderQueue_newData(q, &dataAvailable, &lost, &lostReason, &rejected,
                                         &rejectedReason, nullptr, w, &lead, &lead, 1, &sample,
                                         nullptr, nullptr, 0, -1, &T0, &T0, &rcs, nullptr,
                                         nullptr) != 0;
    }
    std::vector<PRESPsReaderQueueRemoteWriterQueue *> acked()
    {
        std::vector<PRESPsReaderQueueRemoteWriterQueue *> out;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&q->ackedRemoteWriterList); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            out.push_back(reinterpret_cast<PRESPsReaderQueueRemoteWriterQueue *>(
                reinterpret_cast<char *>(n) - offsetof(PRESPsReaderQueueRemoteWriterQueue, ackedNode)));
        }
        return out;
    }
};

TEST(PsReaderQueueAck, PeriodsDecideWhenAnAppAckIsDue)
{
    AllMasks masks;
    struct Case {
        int32_t period;
        int64_t dueAt;       /* the acknowledgment that queues the writer; 0 never */
        Intervals acknowledged;
        Intervals pending;
    };
    const Case cases[] = {
        {1, 1, {{1, 1}}, {{2, 12}}},
        {10, 10, {{1, 10}}, {{11, 12}}},
        {-1, 0, {{1, 12}}, {}},
    };
    for (const Case &c : cases) {
        AckQueue aq(c.period);
        ASSERT_NE(nullptr, aq.q) << c.period;
        PRESPsReaderQueueRemoteWriterQueue *a = aq.queue->writer(WRITER_A);
        ASSERT_NE(nullptr, a);
        for (int64_t s = 1; s <= 12; ++s) ASSERT_TRUE(aq.queue->deliverData(a, s, 1, T0));
        PRESReaderQueueVirtualWriter *w = aq.virtualWriter(WRITER_A);
        ASSERT_NE(nullptr, w);
        for (int64_t s = 1; s <= 12; ++s) {
            ASSERT_EQ(1, aq.ack(s)) << c.period << " #" << s;
            const bool due = c.dueAt != 0 && s >= c.dueAt;
            EXPECT_EQ(due ? 1 : 0, aq.sends.count) << c.period << " #" << s;
            EXPECT_EQ(due ? std::vector<PRESPsReaderQueueRemoteWriterQueue *>{a}
                          : std::vector<PRESPsReaderQueueRemoteWriterQueue *>{},
                      aq.acked())
                << c.period << " #" << s;
            EXPECT_EQ(due ? 1 : 0, w->waitingForAppAckConf) << c.period << " #" << s;
        }
        EXPECT_EQ(c.acknowledged, intervals(&w->appAckIntervals)) << c.period;
        EXPECT_EQ(c.pending, intervals(&w->pendingAppAckIntervals)) << c.period;
        if (c.period == -1) {
            /* What the writer-information processing does for a new
             * physical writer: queued at once, whatever the period. */
            PRESPsReaderQueue_assertAckedRemoteWritersFromVirtualWriter(aq.q, w, 0xFFFFFFFFu);
            EXPECT_EQ(1, aq.sends.count);
            EXPECT_EQ(std::vector<PRESPsReaderQueueRemoteWriterQueue *>{a}, aq.acked());
        }
        /* A writer returned while queued leaves the acked list. */
        PRESPsReaderQueue_returnRemoteWriterQueue(aq.q, a, nullptr, nullptr, &T0, &T0);
        EXPECT_TRUE(aq.acked().empty()) << c.period;
    }
}

TEST(PsReaderQueueAck, AnAppAckHandedOutAndConfirmedPromotesWhatCameMeanwhile)
{
    AllMasks masks;
    AckQueue aq(1);
    PRESPsReaderQueueRemoteWriterQueue *a = aq.queue->writer(WRITER_A);
    ASSERT_NE(nullptr, a);
    for (int64_t s = 1; s <= 3; ++s) ASSERT_TRUE(aq.queue->deliverData(a, s, 1, T0));
    PRESReaderQueueVirtualWriter *w = aq.virtualWriter(WRITER_A);
    int changed = -1;
    ASSERT_EQ(1, aq.ack(1, &changed));
    EXPECT_EQ(1, changed);
    ASSERT_EQ(a, PRESPsReaderQueue_removeFirstAckedRemoteWriterQueue(aq.q));
    EXPECT_EQ(nullptr, PRESPsReaderQueue_removeFirstAckedRemoteWriterQueue(aq.q));

    /* The service copies the record: one virtual writer, its epoch and its
     * acknowledged interval. */
    w->waitingForAppAckConf = 0; /* as if counted without a wait */
    MIGRtpsAppAck copy;
    ASSERT_EQ(1, PRESPsReaderQueueRemoteWriterQueue_getAcknowledgementState(a, &copy));
    EXPECT_EQ(1, w->waitingForAppAckConf) << "handing the record out makes it wait";
    std::vector<std::string> seen;
    for (MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(&copy); e != nullptr;
         e = MIGRtpsAppAck_getNextVirtualWriter(&copy)) {
        EXPECT_EQ(0, MIGRtpsGuid_compare(&e->virtualGuid, &WRITER_A));
        std::string text = "epoch " + std::to_string(e->ackCycle);
        for (REDASequenceNumberInterval *i = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(e); i != nullptr;
             i = MIGRtpsAppAckPerVirtualWriter_getNextInterval(e)) {
            text += " [" + std::to_string(value(i->first)) + "," + std::to_string(value(i->last)) + "]";
        }
        seen.push_back(text);
    }
    EXPECT_EQ(std::vector<std::string>{"epoch 1 [1,1]"}, seen);

    /* 2 and 3 are acknowledged while waiting: pending, counted as nothing. */
    ASSERT_EQ(1, aq.ack(2, &changed));
    EXPECT_EQ(0, changed);
    ASSERT_EQ(1, aq.ack(3));
    EXPECT_EQ(1, aq.sends.count);
    EXPECT_EQ((Intervals{{2, 3}}), intervals(&w->pendingAppAckIntervals));

    /* The writer confirms epoch 1: the pending two are promoted (epoch 2)
     * and count toward the next APP_ACK. */
    ConfOfWriterA conf;
    const JIXNtpTime now = psrq::at(1);
    ASSERT_EQ(1, PRESPsReaderQueue_confirmAcknowledgement(aq.q, &WRITER_A, &conf.ack, &now));
    EXPECT_EQ((Intervals{{1, 3}}), intervals(&w->appAckIntervals));
    EXPECT_EQ(2u, w->ackEpoch);
    EXPECT_EQ(2u, w->lastAckedSampleCount);
    EXPECT_EQ(2, aq.sends.count);
    EXPECT_EQ(std::vector<PRESPsReaderQueueRemoteWriterQueue *>{a}, aq.acked());
    EXPECT_EQ(1, w->waitingForAppAckConf);

    /* A confirmation from a writer the virtual writer does not know. */
    LogCapture log;
    EXPECT_EQ(0, PRESPsReaderQueue_confirmAcknowledgement(aq.q, &WRITER_B, &conf.ack, &now));
    EXPECT_TRUE(log.contains("!get unknown physical remote writer")) << log.text();
}

/* A confirmation whose first entry confirms the epoch A waits for and
 * whose second the walk stops at (0, logged): A's promotion stands and
 * counts as for a wholly known confirmation, so A's writer has its APP_ACK
 * due again and the listener is told; the known virtual writer of the
 * second entry is left alone. */
TEST(PsReaderQueueAck, AConfirmationStoppedAfterAPromotionStillCountsIt)
{
    AllMasks masks;
    for (const psrq::StoppingEntry &c : psrq::stoppingEntries(WRITER_B)) {
        SCOPED_TRACE(c.name);
        AckQueue aq(1);
        ASSERT_NE(nullptr, aq.q);
        PRESPsReaderQueueRemoteWriterQueue *a = aq.queue->writer(WRITER_A);
        ASSERT_NE(nullptr, a);
        ASSERT_NE(nullptr, aq.queue->writer(WRITER_B));
        for (int64_t s = 1; s <= 3; ++s) ASSERT_TRUE(aq.queue->deliverData(a, s, 1, T0));
        PRESReaderQueueVirtualWriter *w = aq.virtualWriter(WRITER_A);
        PRESReaderQueueVirtualWriter *other = aq.virtualWriter(WRITER_B);
        ASSERT_TRUE(w != nullptr && other != nullptr);
        for (int64_t s = 1; s <= 3; ++s) ASSERT_EQ(1, aq.ack(s)) << s;
        /* 1 made the APP_ACK due (sent: off the list); 2 and 3 wait. */
        ASSERT_EQ(a, PRESPsReaderQueue_removeFirstAckedRemoteWriterQueue(aq.q));
        ASSERT_EQ(1, aq.sends.count);
        ASSERT_EQ("acked 1-1 pending 2-3 epoch 1 counted 0 waiting 1",
                  psrq::acknowledgmentState(w));
        const std::string otherBefore = psrq::acknowledgmentState(other);

        psrq::TwoEntryConfirmation conf(WRITER_A, *c.guid, 1);
        const JIXNtpTime now = psrq::at(1);
        LogCapture log;
        EXPECT_EQ(0, PRESPsReaderQueue_confirmAcknowledgement(aq.q, &WRITER_A, &conf.ack, &now));
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        EXPECT_EQ("acked 1-3 pending epoch 2 counted 2 waiting 1", psrq::acknowledgmentState(w));
        EXPECT_EQ(otherBefore, psrq::acknowledgmentState(other));
        EXPECT_EQ(std::vector<PRESPsReaderQueueRemoteWriterQueue *>{a}, aq.acked())
            << "A's APP_ACK due again";
        EXPECT_EQ(2, aq.sends.count) << "the listener told";
    }
}

/* What the record handed out carries, as the service's send walks it. */
std::vector<std::string> describe(MIGRtpsAppAck *record)
{
    std::vector<std::string> seen;
    for (MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(record); e != nullptr;
         e = MIGRtpsAppAck_getNextVirtualWriter(record)) {
        std::string text = std::to_string(e->virtualGuid.objectId) + " epoch " + std::to_string(e->ackCycle);
        for (REDASequenceNumberInterval *i = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(e); i != nullptr;
             i = MIGRtpsAppAckPerVirtualWriter_getNextInterval(e)) {
            text += " [" + std::to_string(value(i->first)) + "," + std::to_string(value(i->last));
            if (i->userDataValid) text += " '" + std::string(i->userData.pointer, i->userData.length) + "'";
            text += "]";
        }
        seen.push_back(text);
    }
    return seen;
}

TEST(PsReaderQueueAck, AHandedOutRecordIsACopyThatTheQueuesChangesLeaveAlone)
{
    AllMasks masks;
    PRESPsReaderQueueProperty p = ackProperty(1, 1, 2, PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT);
    p.maxAppAckResponseLength = 8;
    Sends sends;
    void *context[5] = {&sends, nullptr, nullptr, nullptr, nullptr};
    Queue queue(&p, nullptr, nullptr, &LISTENER, context);
    ASSERT_NE(nullptr, queue.q);
    PRESPsReaderQueueRemoteWriterQueue *a = queue.writer(WRITER_A);
    ASSERT_NE(nullptr, a);
    PRESReaderQueueVirtualWriter *w = PRESReaderQueueVirtualWriterList_findVirtualWriter(
        PRESPsReaderQueue_getVirtualWriterList(queue.q), &WRITER_A);
    ASSERT_NE(nullptr, w);
    char bytes[] = "fine";
    REDABuffer response = {4, bytes};
    const REDASequenceNumber first = sn(1), third = sn(3), fifth = sn(5);
    ASSERT_EQ(1, PRESPsReaderQueue_acknowledgeVirtualSamples(queue.q, nullptr, &WRITER_A, &first, &third,
                                                             &response));
    ASSERT_EQ(1, PRESPsReaderQueue_acknowledgeVirtualSample(queue.q, nullptr, nullptr, &WRITER_A, &fifth,
                                                            nullptr, 1));
    /* The first acknowledgment made the virtual writer wait: 5 is pending. */
    EXPECT_EQ((Intervals{{5, 5}}), intervals(&w->pendingAppAckIntervals));
    w->waitingForAppAckConf = 0;
    MIGRtpsAppAck record;
    ASSERT_EQ(1, PRESPsReaderQueueRemoteWriterQueue_getAcknowledgementState(a, &record));
    EXPECT_EQ(1, w->waitingForAppAckConf);
    const std::vector<std::string> sent = {std::to_string(WRITER_A.objectId) + " epoch 1 [1,3 'fine']"};
    ASSERT_EQ(sent, describe(&record));

    /* The response is overwritten, more is acknowledged, the writer
     * confirms (promoting, re-linking, a new epoch): the record is the same. */
    std::memcpy(bytes, "gone", 4);
    const REDASequenceNumber fourth = sn(4), ninth = sn(9);
    ASSERT_EQ(1, PRESPsReaderQueue_acknowledgeVirtualSamples(queue.q, nullptr, &WRITER_A, &fourth, &ninth,
                                                             nullptr));
    ConfOfWriterA conf;
    const JIXNtpTime now = psrq::at(1);
    ASSERT_EQ(1, PRESPsReaderQueue_confirmAcknowledgement(queue.q, &WRITER_A, &conf.ack, &now));
    EXPECT_EQ((Intervals{{1, 3}, {4, 9}}), intervals(&w->appAckIntervals))
        << "intervals of different responses stay apart";
    EXPECT_EQ(sent, describe(&record));

    /* Handed out again: what the lists hold now. */
    ASSERT_EQ(1, PRESPsReaderQueueRemoteWriterQueue_getAcknowledgementState(a, &record));
    EXPECT_EQ(std::vector<std::string>{std::to_string(WRITER_A.objectId) + " epoch 2 [1,3 'fine'] [4,9 '']"},
              describe(&record));
}

TEST(PsReaderQueueAck, ARecordBeyondTheSnapshotStaysOutWithAWarning)
{
    AllMasks masks;
    AckQueue aq(-1); /* counting nothing: every acknowledgment stays in the record */
    PRESPsReaderQueueRemoteWriterQueue *a = aq.queue->writer(WRITER_A);
    ASSERT_NE(nullptr, a);
    /* Every second SN: one 20-octet interval each, past the snapshot. */
    const int64_t intervalsWanted = PRES_PS_READER_QUEUE_APP_ACK_SNAPSHOT_SIZE / 20 + 1;
    for (int64_t s = 1; s <= 2 * intervalsWanted; s += 2) ASSERT_EQ(1, aq.ack(s));
    LogCapture log;
    MIGRtpsAppAck record;
    ASSERT_EQ(1, PRESPsReaderQueueRemoteWriterQueue_getAcknowledgementState(a, &record));
    EXPECT_TRUE(describe(&record).empty());
    EXPECT_TRUE(log.contains("exceeded max APP_ACK octets")) << log.text();
}

TEST(PsReaderQueueAck, CreationFailureSweepOfAnAcknowledgingQueueLeavesNothing)
{
    PRESTypePlugin plugin = psrq::makePlugin();
    const PRESPsReaderQueueProperty p = ackProperty(1, 1, 2, PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT);
    for (jixtest::AllocationFailureSweep sweep("PRESPsReaderQueue_new with acknowledgment"); sweep.next();) {
        LogCapture log;
        sweep.arm();
        PRESPsReaderQueue *q = PRESPsReaderQueue_new(&p, nullptr, nullptr, &plugin, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
        const bool complete = sweep.disarm();
        EXPECT_EQ(complete, q != nullptr) << "step " << sweep.step();
        if (q != nullptr) {
            EXPECT_NE(nullptr, q->appAckSnapshot);
        }
        PRESPsReaderQueue_delete(q);
    }
}

/* Writer information naming a new physical writer of a virtual writer
 * queues every remote writer queue of it for an APP_ACK at once, with or
 * without availability waiting; without acknowledgment or availability
 * the information is ignored. */
TEST(PsReaderQueueAck, ANewPhysicalWriterFromWriterInformationIsQueuedAtOnce)
{
    AllMasks masks;
    struct Case {
        int32_t listKind;
        int32_t ackKind;
        int queued;
    } const cases[] = {
        {PRES_VIRTUAL_WRITER_LIST_WITH_AVAILABILITY, PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT, 1},
        {1, PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT, 1},
        {1, PRES_ACKNOWLEDGMENT_KIND_APPLICATION_AUTO, 1},
        {1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("list kind " + std::to_string(c.listKind) + ", acknowledgment " +
                     std::to_string(c.ackKind));
        AckQueue aq(-1, c.listKind, 2, c.ackKind);
        ASSERT_NE(nullptr, aq.q);
        PRESPsReaderQueueRemoteWriterQueue *a = aq.queue->writer(WRITER_A);
        PRESPsReaderQueueRemoteWriterQueue *relay = aq.queue->writer(RELAY);
        ASSERT_TRUE(a != nullptr && relay != nullptr);
        EXPECT_EQ(0, aq.sends.count) << "a remote writer queue's own physical writer is not counted";
        /* The relay reports that it also carries WRITER_A's samples. */
        psrq::WriterInfos fromRelay{{RELAY, {{WRITER_A, {1, 4}}}}};
        int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
        int newPhysical = -1;
        PRESPsReaderQueue_newWriterInfo(aq.q, &lost, &lostReason, &rejected, &rejectedReason,
                                        &newPhysical, relay, &T0, &T0, nullptr, nullptr,
                                        &fromRelay.list, nullptr);
        EXPECT_EQ(c.queued, newPhysical);
        EXPECT_EQ(c.queued, aq.sends.count);
        /* Every remote writer queue of WRITER_A's virtual writer is due. */
        EXPECT_EQ(c.queued ? (std::vector<PRESPsReaderQueueRemoteWriterQueue *>{a, relay})
                           : std::vector<PRESPsReaderQueueRemoteWriterQueue *>{},
                  aq.acked());
        /* Reported again, the physical writer exists: nothing more. */
        PRESPsReaderQueue_newWriterInfo(aq.q, &lost, &lostReason, &rejected, &rejectedReason,
                                        &newPhysical, relay, &T0, &T0, nullptr, nullptr,
                                        &fromRelay.list, nullptr);
        EXPECT_EQ(0, newPhysical);
        EXPECT_EQ(c.queued, aq.sends.count);
    }
}

/* The availability path: with copies waiting in virtual writer queues
 * (a finite data availability wait whose timer the listener starts), a
 * relay's copy of WRITER_A's 3 waits behind 1 and 2. When its timer
 * fires the list's commit (no calling queue) delivers it and acknowledges
 * the gap it skipped, 1 and 2, which is an APP_ACK due at once (period 1):
 * one send request, both remote writer queues that carry WRITER_A's
 * APP_ACKs queued, and the record handed out names [1,2]. */
TEST(PsReaderQueueAck, AGapTheAvailabilityTimerSkipsIsAcknowledgedAtOnce)
{
    AllMasks masks;
    struct Listener {
        int sends = 0;
        int timers = 0;
    } calls;
    void *context[5] = {&calls, nullptr, nullptr, nullptr, nullptr};
    const PRESReaderQueueListener listener = {
        noTimer, noTimer,
        [](const PRESReaderQueueListener *, void *const c[5], PRESReaderQueueVirtualWriter *,
           PRESReaderQueueVirtualSample *) {
            ++static_cast<Listener *>(c[0])->timers;
            return 1; /* a timer runs */
        },
        [](const PRESReaderQueueListener *, void *const c[5]) {
            ++static_cast<Listener *>(c[0])->sends;
            return 1;
        }};
    PRESPsReaderQueueProperty p = ackProperty(1, PRES_VIRTUAL_WRITER_LIST_WITH_AVAILABILITY, 2,
                                              PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT);
    p.availability.maxDataAvailabilityWaitingTime = {5, 0};
    Queue queue(&p, nullptr, nullptr, &listener, context);
    ASSERT_NE(nullptr, queue.q);
    PRESPsReaderQueueRemoteWriterQueue *a = queue.writer(WRITER_A);
    PRESPsReaderQueueRemoteWriterQueue *relay = queue.writer(RELAY);
    ASSERT_TRUE(a != nullptr && relay != nullptr);
    const std::vector<char> qos = psrq::originalWriter(WRITER_A, 3);
    EXPECT_TRUE(queue.deliver(relay, psrq::received(true, 1, psrq::payload(true, 31, 1), &qos), T0));
    EXPECT_TRUE(queue.readable().empty()) << "waits behind the gap";
    EXPECT_EQ(1, calls.timers);
    EXPECT_EQ(0, calls.sends);

    /* The timer, as the service runs it. */
    PRESReaderQueueVirtualWriterList *list = PRESPsReaderQueue_getVirtualWriterList(queue.q);
    PRESReaderQueueVirtualSample *due =
        PRESReaderQueueVirtualWriterList_getFirstVirtualSampleInDataAvailabilityTimeoutList(list);
    ASSERT_NE(nullptr, due);
    due->committableNow = 1;
    PRESReaderQueueVirtualWriterList_removeVirtualSampleFromDataAvailabilityTimeoutList(list, due);
    PRESReaderQueueVirtualWriter *w = PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &WRITER_A);
    ASSERT_NE(nullptr, w);
    int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
    PRESPsReaderQueue_commitVirtualWriter(nullptr, &lost, &lostReason, &rejected, &rejectedReason, w,
                                          &T0, &T0, nullptr, nullptr);
    EXPECT_EQ(std::vector<int32_t>{31}, queue.readable());
    EXPECT_EQ((Intervals{{1, 2}}), intervals(&w->appAckIntervals));
    /* The relay's own SN 1 is never presented either: acknowledged on its
     * own virtual writer, a second request. */
    PRESReaderQueueVirtualWriter *r = PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &RELAY);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ((Intervals{{1, 1}}), intervals(&r->appAckIntervals));
    EXPECT_EQ(2, calls.sends) << "one request per acknowledgment";
    std::vector<PRESPsReaderQueueRemoteWriterQueue *> acked;
    while (PRESPsReaderQueueRemoteWriterQueue *r = PRESPsReaderQueue_removeFirstAckedRemoteWriterQueue(queue.q)) {
        acked.push_back(r);
    }
    EXPECT_EQ((std::vector<PRESPsReaderQueueRemoteWriterQueue *>{a, relay}), acked);
    /* What each queue's APP_ACK names. */
    const auto recordOf = [](PRESPsReaderQueueRemoteWriterQueue *q) {
        MIGRtpsAppAck record;
        std::vector<std::string> seen;
        if (!PRESPsReaderQueueRemoteWriterQueue_getAcknowledgementState(q, &record)) return seen;
        for (MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(&record);
             e != nullptr; e = MIGRtpsAppAck_getNextVirtualWriter(&record)) {
            std::string text = MIGRtpsGuid_compare(&e->virtualGuid, &WRITER_A) == 0 ? "A"
                               : MIGRtpsGuid_compare(&e->virtualGuid, &RELAY) == 0 ? "relay"
                                                                                   : "?";
            for (REDASequenceNumberInterval *i = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(e);
                 i != nullptr; i = MIGRtpsAppAckPerVirtualWriter_getNextInterval(e)) {
                text += " [" + std::to_string(value(i->first)) + "," + std::to_string(value(i->last)) + "]";
            }
            seen.push_back(text);
        }
        return seen;
    };
    EXPECT_EQ(std::vector<std::string>{"A [1,2]"}, recordOf(a));
    EXPECT_EQ((std::vector<std::string>{"A [1,2]", "relay [1,1]"}), recordOf(relay));
}

TEST(PsReaderQueueAck, OnlyOrderedRemoteWriterQueuesOfTheKeylessKindCount)
{
    AllMasks masks;
    /* A second physical writer on WRITER_A's virtual writer, through
     * WRITER_B's remote writer queue, of either queue kind. */
    for (int32_t kind : {PRES_READER_QUEUE_KIND_KEYLESS, PRES_READER_QUEUE_KIND_KEYED}) {
        AckQueue aq(1);
        PRESPsReaderQueueRemoteWriterQueue *a = aq.queue->writer(WRITER_A);
        PRESPsReaderQueueRemoteWriterQueue *b = aq.queue->writer(WRITER_B);
        ASSERT_TRUE(a != nullptr && b != nullptr);
        PRESReaderQueueVirtualWriter *w = aq.virtualWriter(WRITER_A);
        const int32_t reliable = 2, service = 0;
        PRESReaderQueuePhysicalWriter *pw = PRESReaderQueueVirtualWriter_assertPhysicalWriter(
            w, nullptr, nullptr, &b->appAck, &WRITER_B, nullptr, b, &reliable, &service,
            &b->nextCommittalSn, kind);
        ASSERT_NE(nullptr, pw);
        REDAInlineList_addNodeToBackEA(&b->physicalWriterList, &pw->remoteWriterQueueNode);
        ASSERT_TRUE(aq.queue->deliverData(a, 1, 1, T0));
        ASSERT_EQ(1, aq.ack(1));
        EXPECT_EQ(1, aq.sends.count) << kind;
        EXPECT_EQ(kind == PRES_READER_QUEUE_KIND_KEYLESS
                      ? (std::vector<PRESPsReaderQueueRemoteWriterQueue *>{a, b})
                      : (std::vector<PRESPsReaderQueueRemoteWriterQueue *>{a}),
                  aq.acked())
            << kind;
    }
    /* A best-effort reader's remote writer queues are unordered: its
     * acknowledgments are kept but queue nothing, and its writers have no
     * acknowledgment entry to confirm. */
    AckQueue bestEffort(1, 1, 1);
    PRESPsReaderQueueRemoteWriterQueue *a = bestEffort.queue->writer(WRITER_A, 0);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(1, a->unordered);
    ASSERT_TRUE(bestEffort.queue->deliverData(a, 1, 1, T0));
    ASSERT_EQ(1, bestEffort.ack(1));
    EXPECT_EQ(0, bestEffort.sends.count);
    EXPECT_TRUE(bestEffort.acked().empty());
    EXPECT_EQ((Intervals{{1, 1}}), intervals(&bestEffort.virtualWriter(WRITER_A)->appAckIntervals));
    ConfOfWriterA conf;
    LogCapture log;
    EXPECT_EQ(1, PRESPsReaderQueue_confirmAcknowledgement(bestEffort.q, &WRITER_A, &conf.ack, &T0));
    EXPECT_TRUE(log.contains("!unexpected acknowledgment from non reliable writer")) << log.text();
}

TEST(PsReaderQueueAck, ACommitAcknowledgesWhatItSkips)
{
    AllMasks masks;
    AckQueue aq(-1, 1, 2);
    /* A best-effort writer's samples, committed as they come. */
    PRESPsReaderQueueRemoteWriterQueue *a = aq.queue->writer(WRITER_A, 0);
    ASSERT_NE(nullptr, a);
    for (int64_t s = 1; s <= 5; ++s) ASSERT_TRUE(aq.queue->deliverData(a, s, static_cast<int32_t>(s), T0));
    PRESReaderQueueVirtualWriter *w = aq.virtualWriter(WRITER_A);
    ASSERT_NE(nullptr, w);
    EXPECT_TRUE(intervals(&w->appAckIntervals).empty()) << "no gap: nothing for the application";
    ASSERT_TRUE(aq.deliverAfterLoss(a, 10));
    EXPECT_EQ((Intervals{{6, 9}}), intervals(&w->appAckIntervals));
    EXPECT_EQ(10, value(w->durable.lastCommittedSn));
    ASSERT_TRUE(aq.deliverAfterLoss(a, 12));
    EXPECT_EQ((Intervals{{6, 9}, {11, 11}}), intervals(&w->appAckIntervals));
    /* An old copy arriving late moves nothing back and acknowledges
     * nothing more. */
    aq.deliverAfterLoss(a, 3);
    EXPECT_EQ(12, value(w->durable.lastCommittedSn));
    EXPECT_EQ((Intervals{{6, 9}, {11, 11}}), intervals(&w->appAckIntervals));
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5, 10, 12}), aq.queue->readable());

    /* A relayed copy of WRITER_A's 13, the relay's own SN 4: the relay's
     * virtual writer never presents its SNs 1 to 4, so they are
     * acknowledged on it. */
    PRESPsReaderQueueRemoteWriterQueue *relay = aq.queue->writer(RELAY, 0);
    ASSERT_NE(nullptr, relay);
    const std::vector<char> qos = psrq::originalWriter(WRITER_A, 13);
    ASSERT_TRUE(aq.deliverAfterLoss(relay, 4, &qos));
    PRESReaderQueueVirtualWriter *r = aq.virtualWriter(RELAY);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ((Intervals{{1, 4}}), intervals(&r->appAckIntervals));
    EXPECT_EQ(4, value(r->durable.lastCommittedSn));
    EXPECT_EQ((Intervals{{6, 9}, {11, 11}}), intervals(&w->appAckIntervals));
    EXPECT_EQ(13, value(w->durable.lastCommittedSn));
    /* The relay now also carries WRITER_A's APP_ACKs. */
    EXPECT_NE(nullptr, PRESReaderQueueVirtualWriter_findPhysicalWriter(w, &RELAY));
    /* A relayed copy of what was delivered (WRITER_A's 12 as the relay's
     * 7): dropped, the relay's SNs up to 7 acknowledged on its own. */
    const std::vector<char> old = psrq::originalWriter(WRITER_A, 12);
    aq.deliverAfterLoss(relay, 7, &old);
    EXPECT_EQ((Intervals{{1, 7}}), intervals(&r->appAckIntervals));
    EXPECT_EQ(7, value(r->durable.lastCommittedSn));
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5, 10, 12, 4}), aq.queue->readable());
}

/* Ordered acknowledgment: the gap a commit skips after two delivered
 * samples is acknowledged for the application, but not the two samples,
 * which it has not acknowledged (no APP_ACK is due for them); its ordered
 * acknowledgment of the second one reaches the gap, so the APP_ACK then due
 * carries the gap too and the writer is not left waiting for it. */
TEST(PsReaderQueueAck, AnOrderedCommitAcknowledgesTheGapButNotTheSamplesBeforeIt)
{
    AllMasks masks;
    AckQueue aq(1, 1, 2, PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED);
    PRESPsReaderQueueRemoteWriterQueue *a = aq.queue->writer(WRITER_A, 0);
    ASSERT_NE(nullptr, a);
    for (int64_t s = 1; s <= 2; ++s) ASSERT_TRUE(aq.queue->deliverData(a, s, static_cast<int32_t>(s), T0));
    const int sendsBefore = aq.sends.count;
    ASSERT_TRUE(aq.deliverAfterLoss(a, 6));
    PRESReaderQueueVirtualWriter *w = aq.virtualWriter(WRITER_A);
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(6, value(w->durable.lastCommittedSn));
    EXPECT_TRUE(intervals(&w->appAckIntervals).empty()) << "1 and 2 wait for the application";
    EXPECT_EQ(sendsBefore, aq.sends.count) << "nothing new to send";
    int changed = 0;
    ASSERT_EQ(1, aq.ack(2, &changed));
    EXPECT_EQ(1, changed);
    EXPECT_EQ((Intervals{{1, 5}}), intervals(&w->appAckIntervals));
    EXPECT_EQ(sendsBefore + 1, aq.sends.count) << "the APP_ACK with 1 to 5 is due";
    EXPECT_EQ((std::vector<PRESPsReaderQueueRemoteWriterQueue *>{a}), aq.acked());
}

/* Ordered acknowledgment: the skipped gap 3 to 5 that the application's
 * acknowledgment of one sample (2) or of an interval (1 to 2) pulls in
 * counts toward the period with the application's own numbers, as the
 * acknowledgment of everything read counts what it moves: the APP_ACK for
 * the gap is not put off. Each row: how the application acknowledges, the
 * period, then the count toward it and whether the APP_ACK is due. */
TEST(PsReaderQueueAck, AnOrderedAcknowledgmentCountsTheSkippedNumbersItPullsIn)
{
    struct Case {
        bool interval;
        int32_t period;
        uint32_t count;
        bool due;
    } const cases[] = {
        {false, 10, 4, false}, /* its own 1 and the gap's 3 */
        {false, 4, 0, true},
        {true, 10, 5, false}, /* its own 2 and the gap's 3 */
        {true, 5, 0, true},
    };
    AllMasks masks;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.interval ? "interval" : "one sample") + ", period " +
                     std::to_string(c.period));
        AckQueue aq(c.period, 1, 2, PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED);
        PRESPsReaderQueueRemoteWriterQueue *a = aq.queue->writer(WRITER_A, 0);
        ASSERT_NE(nullptr, a);
        for (int64_t s = 1; s <= 2; ++s) {
            ASSERT_TRUE(aq.queue->deliverData(a, s, static_cast<int32_t>(s), T0));
        }
        ASSERT_TRUE(aq.deliverAfterLoss(a, 6));
        PRESReaderQueueVirtualWriter *w = aq.virtualWriter(WRITER_A);
        ASSERT_NE(nullptr, w);
        ASSERT_TRUE(intervals(&w->appAckIntervals).empty());
        const int sendsBefore = aq.sends.count;
        if (c.interval) {
            const REDASequenceNumber one = sn(1), two = sn(2);
            ASSERT_EQ(1, PRESPsReaderQueue_acknowledgeVirtualSamples(aq.q, w, nullptr, &one, &two,
                                                                     nullptr));
        } else {
            ASSERT_EQ(1, aq.ack(2));
        }
        EXPECT_EQ((Intervals{{1, 5}}), intervals(&w->appAckIntervals));
        EXPECT_EQ(c.count, a->appAckCount);
        EXPECT_EQ(sendsBefore + (c.due ? 1 : 0), aq.sends.count);
        EXPECT_EQ(c.due ? 1 : 0, w->waitingForAppAckConf);
    }
}

/* A reliable relay's own SNs a commit passes without a copy (sent as a
 * gap, or lost) are acknowledged on the relay's own virtual writer by that
 * commit, or by the reception of a copy that commits them, also after its
 * last copy where no later copy would; never past
 * a copy still waiting. A writer that relays nothing keeps the SNs it sent
 * as a gap open for a relay's copy. Each row: the steps in order, then
 * what the relay's own virtual writer holds. */
TEST(PsReaderQueueAck, AReliableRelaysPassedSnsAreAcknowledgedByTheCommit)
{
    struct Step {
        char what;      /* 'W' WRITER_A's sample n, 'R' the relay's n (a copy
                         * of WRITER_A's origin); 'N' the same, the relay's
                         * SNs from n + 1 to before upTo known irrelevant, so
                         * the reception commits them; 'G' and 'g' no
                         * sample: the relay's or the writer's commit only */
        int64_t n;
        int64_t origin;
        int64_t upTo;   /* then the sender's SNs before it are committable
                         * (0: no commit) */
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        int64_t relayAcknowledgedTo; /* 0: nothing */
        int64_t relayCommitted;
        std::vector<int32_t> readable;
    };
    const std::vector<Case> cases = {
        {"the relay's stream ends with a gap",
         {{'W', 1, 0, 2}, {'W', 2, 0, 3}, {'W', 3, 0, 4}, {'R', 1, 1, 2}, {'G', 0, 0, 4}}, 3, 3,
         {1, 2, 3}},
        {"a relayed copy waiting for the relay's earlier SNs",
         {{'W', 1, 0, 2}, {'W', 2, 0, 3}, {'R', 3, 3, 0}}, 0, 0, {1, 2}},
        {"the same once they come as a gap",
         {{'W', 1, 0, 2}, {'W', 2, 0, 3}, {'R', 3, 3, 0}, {'G', 0, 0, 3}}, 3, 3, {1, 2, 3}},
        {"the writer's gap stays open for the relay's copy",
         {{'W', 1, 0, 2}, {'g', 0, 0, 3}, {'R', 1, 2, 2}}, 1, 1, {1, 2}},
        {"the relay's last copy arrives after the gap that follows it",
         {{'W', 1, 0, 2}, {'W', 2, 0, 3}, {'W', 3, 0, 4}, {'N', 1, 1, 4}}, 3, 3, {1, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AckQueue aq(-1, 1, 2);
        PRESPsReaderQueueRemoteWriterQueue *a = aq.queue->writer(WRITER_A);
        PRESPsReaderQueueRemoteWriterQueue *relay = aq.queue->writer(RELAY);
        ASSERT_TRUE(a != nullptr && relay != nullptr);
        for (const Step &x : c.steps) {
            PRESPsReaderQueueRemoteWriterQueue *w = x.what == 'W' || x.what == 'g' ? a : relay;
            if (x.what == 'W') {
                ASSERT_TRUE(aq.queue->deliverData(a, x.n, static_cast<int32_t>(x.n), T0));
            } else if (x.what == 'R') {
                const std::vector<char> qos = psrq::originalWriter(WRITER_A, x.origin);
                ASSERT_TRUE(aq.queue->deliverData(relay, x.n, static_cast<int32_t>(x.origin), T0, 0,
                                                  nullptr, &qos));
            } else if (x.what == 'N') {
                const std::vector<char> qos = psrq::originalWriter(WRITER_A, x.origin);
                const std::vector<char> data =
                    psrq::payload(true, static_cast<int32_t>(x.origin), x.n);
                const MIGGeneratorSample sample = psrq::received(true, x.n, data, &qos);
                const REDASequenceNumber lead = sn(x.n), next = sn(x.upTo);
                int dataAvailable = 0;
                int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
                ASSERT_TRUE(PRESPsReaderQueue_newData(aq.q, &dataAvailable, &lost, &lostReason,
                                                      &rejected, &rejectedReason, nullptr, relay,
                                                      &lead, &next, 1, &sample, nullptr, nullptr, 0,
                                                      -1, &T0, &T0, nullptr, nullptr, nullptr));
                continue;
            }
            if (x.upTo == 0) continue;
            const REDASequenceNumber upTo = sn(x.upTo);
            int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
            PRESPsReaderQueue_commitData(aq.q, &lost, &lostReason, &rejected, &rejectedReason, w,
                                         &upTo, -1, &T0, &T0, nullptr, nullptr);
            EXPECT_EQ(0, lost) << x.what << x.n;
        }
        PRESReaderQueueVirtualWriter *r = aq.virtualWriter(RELAY);
        ASSERT_NE(nullptr, r);
        /* (acknowledged, or waiting beside what the relay has not confirmed) */
        Intervals all = intervals(&r->appAckIntervals);
        for (const auto &i : intervals(&r->pendingAppAckIntervals)) all.push_back(i);
        if (c.relayAcknowledgedTo == 0) {
            EXPECT_TRUE(all.empty());
        } else {
            ASSERT_FALSE(all.empty());
            EXPECT_EQ(1, all.front().first);
            EXPECT_EQ(c.relayAcknowledgedTo, all.back().second) << "the relay's own SNs";
        }
        EXPECT_EQ(c.relayCommitted, value(r->durable.lastCommittedSn));
        PRESReaderQueueVirtualWriter *wa = aq.virtualWriter(WRITER_A);
        ASSERT_NE(nullptr, wa);
        EXPECT_TRUE(intervals(&wa->appAckIntervals).empty()) << "WRITER_A's wait for the application";
        EXPECT_EQ(c.readable, aq.queue->readable());
    }
}

TEST(PsReaderQueueAck, ForwardersCountIntervalsAndRefuseUnknownWriters)
{
    AllMasks masks;
    AckQueue aq(10);
    PRESPsReaderQueueRemoteWriterQueue *a = aq.queue->writer(WRITER_A);
    ASSERT_NE(nullptr, a);
    PRESReaderQueueVirtualWriter *w = aq.virtualWriter(WRITER_A);
    /* Nine at once stay below the period, one more reaches it. */
    const REDASequenceNumber one = sn(1), nine = sn(9), ten = sn(10);
    ASSERT_EQ(1, PRESPsReaderQueue_acknowledgeVirtualSamples(aq.q, nullptr, &WRITER_A, &one, &nine, nullptr));
    EXPECT_EQ(9u, a->appAckCount);
    EXPECT_TRUE(aq.acked().empty());
    ASSERT_EQ(1, PRESPsReaderQueue_acknowledgeVirtualSamples(aq.q, w, nullptr, &ten, &ten, nullptr));
    EXPECT_EQ(std::vector<PRESPsReaderQueueRemoteWriterQueue *>{a}, aq.acked());
    EXPECT_EQ(0u, a->appAckCount);
    EXPECT_EQ(1, aq.sends.count);

    /* Everything read: what the application was handed, acknowledged at
     * once when the writer no longer waits. */
    w->waitingForAppAckConf = 0;
    PRESReaderQueueVirtualWriterList *list = PRESPsReaderQueue_getVirtualWriterList(aq.q);
    for (int64_t s = 11; s <= 20; ++s) {
        const REDASequenceNumber v = sn(s);
        ASSERT_EQ(1, PRESReaderQueueVirtualWriterList_assertReadSequenceNumber(list, w, &v));
    }
    ASSERT_EQ(1, PRESPsReaderQueue_acknowledgeAllReadSamples(aq.q, nullptr));
    EXPECT_EQ((Intervals{{1, 20}}), intervals(&w->appAckIntervals));
    EXPECT_EQ(2, aq.sends.count) << "ten read and acknowledged reach the period";

    /* The listener failing to post is logged. */
    aq.sends.result = 0;
    w->waitingForAppAckConf = 0;
    LogCapture log;
    const REDASequenceNumber from = sn(21), to = sn(40);
    ASSERT_EQ(1, PRESPsReaderQueue_acknowledgeVirtualSamples(aq.q, w, nullptr, &from, &to, nullptr));
    EXPECT_TRUE(log.contains("!sent AppAck message")) << log.text();

    /* Unknown writers and a refused interval. */
    log.clear();
    EXPECT_EQ(0, aq.ack(1, nullptr, WRITER_B));
    EXPECT_EQ(0, PRESPsReaderQueue_acknowledgeVirtualSamples(aq.q, nullptr, &WRITER_B, &one, &one, nullptr));
    EXPECT_TRUE(log.contains("!get virtual writer for guid")) << log.text();
    EXPECT_EQ(0, PRESPsReaderQueue_acknowledgeVirtualSamples(aq.q, w, nullptr, &ten, &one, nullptr));
    EXPECT_TRUE(log.contains("!acknowledge virtual samples on virtual writer")) << log.text();
}

/* One read or take of up to max samples with arrays from the pool. */
struct Loan {
    PRESPsReaderQueue *q;
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t dataCount = 0, infoCount = 0, reason = 0;
    int result = 0;
    Loan(PRESPsReaderQueue *queue, int take, int32_t max) : q(queue)
    {
        result = PRESPsReaderQueue_readOrTake(q, &reason, &data, &dataCount, &infos, &infoCount, max,
                                              nullptr, -1, -1, -1, -1, nullptr, nullptr, nullptr, take,
                                              nullptr);
    }
    ~Loan()
    {
        if (infos != nullptr) PRESPsReaderQueue_finish(q, data, dataCount, infos, infoCount, nullptr, nullptr, nullptr);
        PRESPsReaderQueue_returnSampleArrays(q, &infos, &data);
    }
};

TEST(PsReaderQueueAck, ReadsAndTakesRecordWhatTheyHandOut)
{
    AllMasks masks;
    for (int take = 0; take < 2; ++take) {
        AckQueue aq(1);
        PRESPsReaderQueueRemoteWriterQueue *a = aq.queue->writer(WRITER_A);
        for (int64_t s = 1; s <= 3; ++s) ASSERT_TRUE(aq.queue->deliverData(a, s, 1, T0));
        PRESReaderQueueVirtualWriter *w = aq.virtualWriter(WRITER_A);
        {
            Loan loan(aq.q, take, 2);
            ASSERT_EQ(1, loan.result);
            EXPECT_EQ(2, loan.infoCount);
            EXPECT_EQ((Intervals{{1, 2}}), intervals(&w->readIntervals)) << take;
            EXPECT_EQ(take ? "N" : "RRN", psrq::sampleStates(aq.q));
        }
        /* Everything read is acknowledged at once: nothing was waiting. */
        ASSERT_EQ(1, PRESPsReaderQueue_acknowledgeAllReadSamples(aq.q, nullptr));
        EXPECT_EQ((Intervals{{1, 2}}), intervals(&w->appAckIntervals)) << take;
        EXPECT_TRUE(intervals(&w->readIntervals).empty());
        EXPECT_EQ(1, aq.sends.count);
    }
}

TEST(PsReaderQueueAck, AFailedReadRecordLeavesNothingLentAndFails)
{
    AllMasks masks;
    /* A shared list whose interval pool holds one interval: WRITER_A's first
     * read SN takes it and WRITER_B's finds none, after WRITER_A's sample
     * was already lent (and, for a take, marked to go). */
    for (int take = 0; take < 2; ++take) {
        PRESReaderQueueVirtualWriterListProperty lp;
        PRESReaderQueueVirtualWriterListProperty_setDefault(&lp);
        lp.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
        lp.sequenceNumberIntervalAllocation = {1, 1, -1};
        PRESReaderQueueVirtualWriterList *list = PRESReaderQueueVirtualWriterList_new(&lp, nullptr, nullptr);
        ASSERT_NE(nullptr, list);
        {
            const PRESPsReaderQueueProperty p =
                ackProperty(1, 1, 2, PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT);
            Queue queue(&p, nullptr, nullptr, nullptr, nullptr, list);
            ASSERT_NE(nullptr, queue.q);
            PRESPsReaderQueueRemoteWriterQueue *a = queue.writer(WRITER_A);
            PRESPsReaderQueueRemoteWriterQueue *b = queue.writer(WRITER_B);
            ASSERT_TRUE(queue.deliverData(a, 1, 11, T0));
            ASSERT_TRUE(queue.deliverData(b, 1, 21, T0));
            ASSERT_TRUE(queue.deliverData(a, 2, 12, T0));
            const PRESReadConditionStateMask before = PRESPsReaderQueue_computeReadConditionState(queue.q);
            PRESReaderQueueVirtualWriter *wa = PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &WRITER_A);
            {
                LogCapture log;
                Loan loan(queue.q, take, -1);
                EXPECT_EQ(0, loan.result) << take;
                EXPECT_EQ(PRES_RETCODE_ERROR, loan.reason) << take;
                EXPECT_EQ(0, loan.infoCount);
                EXPECT_EQ(nullptr, loan.infos) << "the arrays it took went back";
                EXPECT_TRUE(log.contains("!Assert sequence number of read sample")) << log.text();
            }
            EXPECT_EQ((std::vector<int32_t>{11, 21, 12}), queue.readable()) << take;
            EXPECT_EQ("NNN", psrq::sampleStates(queue.q)) << take;
            EXPECT_EQ(3, PRESPsReaderQueue_getPolledCount(queue.q));
            EXPECT_EQ(before, PRESPsReaderQueue_computeReadConditionState(queue.q));
            EXPECT_TRUE(intervals(&wa->readIntervals).empty()) << take;
            EXPECT_EQ(0, REDAInlineList_getSize(PRESReaderQueueVirtualWriterList_getPendingAppAckList(list)));
            /* The interval went back: one sample can be read again, from
             * the front (the first-unread cursor was put back). */
            {
                Loan loan(queue.q, take, 1);
                ASSERT_EQ(1, loan.result);
                ASSERT_EQ(1, loan.infoCount);
                EXPECT_EQ(11, static_cast<const psrq::Data *>(loan.data[0])->a);
            }
            EXPECT_EQ(take ? (std::vector<int32_t>{21, 12}) : (std::vector<int32_t>{11, 21, 12}),
                      queue.readable());
            EXPECT_EQ(take ? "NN" : "RNN", psrq::sampleStates(queue.q));
        }
        PRESReaderQueueVirtualWriterList_delete(list);
    }
}

TEST(PsReaderQueueAck, ReturnedLoansAreAcknowledgedAutomatically)
{
    AllMasks masks;
    AckQueue aq(-1, 1, 2, PRES_ACKNOWLEDGMENT_KIND_APPLICATION_AUTO);
    PRESPsReaderQueueRemoteWriterQueue *a = aq.queue->writer(WRITER_A);
    for (int64_t s = 1; s <= 4; ++s) ASSERT_TRUE(aq.queue->deliverData(a, s, 1, T0));
    PRESReaderQueueVirtualWriter *w = aq.virtualWriter(WRITER_A);
    {
        Loan loan(aq.q, 0, 2);
        ASSERT_EQ(2, loan.infoCount);
        EXPECT_TRUE(intervals(&w->readIntervals).empty()) << "automatic: reads are not recorded";
        EXPECT_TRUE(intervals(&w->appAckIntervals).empty()) << "acknowledged when given back";
    }
    EXPECT_EQ((Intervals{{1, 2}}), intervals(&w->appAckIntervals));
    {
        Loan loan(aq.q, 1, 2);
        EXPECT_EQ(2, loan.infoCount);
    }
    EXPECT_EQ((Intervals{{1, 2}}), intervals(&w->appAckIntervals)) << "taken again: nothing new";
    {
        Loan loan(aq.q, 1, -1);
        EXPECT_EQ(2, loan.infoCount);
    }
    EXPECT_EQ((Intervals{{1, 4}}), intervals(&w->appAckIntervals));
    EXPECT_EQ(0, aq.sends.count) << "the period -1 counts nothing";
}

/* Samples the queue gives up before the application saw them are
 * acknowledged as they are freed (nobody else ever will): keep-last 2
 * replacing 1 (read) and 2 (never read), then 3 (never read); a read or
 * taken sample freed later is left to the application (explicit) or was
 * acknowledged when its loan came back (automatic). */
TEST(PsReaderQueueAck, SamplesGivenUpUnreadAreAcknowledgedAutomatically)
{
    AllMasks masks;
    struct Case {
        int32_t kind;
        Intervals afterRead, afterFour, afterFive, atEnd;
        Intervals afterAckOfOne; /* the application acknowledges 1 */
    };
    /* Ordered: 2 and 3, given up unread, are acknowledged for the
     * application, but not 1, which it read and has not acknowledged; its
     * acknowledgment of 1 reaches them. */
    const Case cases[] = {
        {PRES_ACKNOWLEDGMENT_KIND_APPLICATION_AUTO, {{1, 1}}, {{1, 2}}, {{1, 3}}, {{1, 5}}, {{1, 5}}},
        {PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT, {}, {{2, 2}}, {{2, 3}}, {{2, 3}}, {{1, 3}}},
        {PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED, {}, {}, {}, {}, {{1, 3}}},
    };
    for (const Case &c : cases) {
        Sends sends;
        void *context[5] = {&sends, nullptr, nullptr, nullptr, nullptr};
        PRESPsReaderQueueProperty p = ackProperty(-1, 1, 2, c.kind);
        p.historyKind = 0;
        p.historyDepth = 2;
        Queue queue(&p, nullptr, nullptr, &LISTENER, context);
        ASSERT_NE(nullptr, queue.q) << c.kind;
        PRESPsReaderQueueRemoteWriterQueue *a = queue.writer(WRITER_A);
        ASSERT_NE(nullptr, a);
        for (int64_t s = 1; s <= 2; ++s) ASSERT_TRUE(queue.deliverData(a, s, static_cast<int32_t>(s), T0));
        PRESReaderQueueVirtualWriter *w = PRESReaderQueueVirtualWriterList_findVirtualWriter(
            PRESPsReaderQueue_getVirtualWriterList(queue.q), &WRITER_A);
        ASSERT_NE(nullptr, w);
        {
            Loan loan(queue.q, 0, 1);
            ASSERT_EQ(1, loan.infoCount) << c.kind;
        }
        EXPECT_EQ(c.afterRead, intervals(&w->appAckIntervals)) << c.kind;
        for (int64_t s = 3; s <= 4; ++s) ASSERT_TRUE(queue.deliverData(a, s, static_cast<int32_t>(s), T0));
        EXPECT_EQ((std::vector<int32_t>{3, 4}), queue.readable()) << c.kind;
        EXPECT_EQ(c.afterFour, intervals(&w->appAckIntervals)) << c.kind;
        ASSERT_TRUE(queue.deliverData(a, 5, 5, T0));
        EXPECT_EQ(c.afterFive, intervals(&w->appAckIntervals)) << c.kind;
        {
            Loan loan(queue.q, 1, -1);
            EXPECT_EQ(2, loan.infoCount) << c.kind;
        }
        EXPECT_EQ(c.atEnd, intervals(&w->appAckIntervals)) << c.kind;
        const REDASequenceNumber one = sn(1);
        ASSERT_EQ(1, PRESPsReaderQueue_acknowledgeVirtualSample(queue.q, nullptr, nullptr, &WRITER_A,
                                                                &one, nullptr, 1))
            << c.kind;
        EXPECT_EQ(c.afterAckOfOne, intervals(&w->appAckIntervals)) << c.kind;
        EXPECT_EQ(0, sends.count) << "the period -1 counts nothing";
    }
}

/* Acknowledging everything read of two virtual writers, the list's
 * interval pool growing one interval at a time: A read 1, B read 1 and 3
 * (2 lost, which B's commit acknowledged: B waits for its confirmation),
 * so B's two intervals need the pool to grow after A's went through. A run that fails there has acknowledged A: A's remote writer
 * must still have its APP_ACK due, and the call repeated acknowledges B.
 * Every run ends with both acknowledged, nothing read left and both
 * writers due. */
TEST(PsReaderQueueAck, AcknowledgeAllFailureSweepLeavesEveryAcknowledgedWriterDue)
{
    AllMasks masks;
    for (jixtest::AllocationFailureSweep sweep("acknowledge all read samples"); sweep.next();) {
        const std::string where = "step " + std::to_string(sweep.step());
        const psrq::GrowingIntervalList owner;
        PRESReaderQueueVirtualWriterList *list = owner.list;
        ASSERT_NE(nullptr, list);
        const PRESPsReaderQueueProperty p =
            ackProperty(1, 1, 2, PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT);
        Sends sends;
        void *context[5] = {&sends, nullptr, nullptr, nullptr, nullptr};
        Queue queue(&p, nullptr, nullptr, &LISTENER, context, list);
        ASSERT_NE(nullptr, queue.q);
        PRESPsReaderQueueRemoteWriterQueue *a = queue.writer(WRITER_A);
        PRESPsReaderQueueRemoteWriterQueue *b = queue.writer(WRITER_B);
        ASSERT_TRUE(a && b);
        ASSERT_TRUE(queue.deliverData(a, 1, 11, T0));
        ASSERT_TRUE(queue.deliverData(b, 1, 21, T0));
        {
            /* 3 with 2 no longer relevant. */
            const std::vector<char> data = psrq::payload(true, 23, 3);
            const MIGGeneratorSample sample = psrq::received(true, 3, data);
            const REDASequenceNumber lead = sn(3);
            int dataAvailable = 0;
            int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
            ASSERT_EQ(1, PRESPsReaderQueue_newData(queue.q, &dataAvailable, &lost, &lostReason,
                                                   &rejected, &rejectedReason, nullptr, b, &lead,
                                                   &lead, 1, &sample, nullptr, nullptr, 0, -1, &T0,
                                                   &T0, nullptr, nullptr, nullptr));
        }
        {
            Loan loan(queue.q, 0, -1);
            ASSERT_EQ(1, loan.result);
            ASSERT_EQ(3, loan.infoCount);
        }
        PRESReaderQueueVirtualWriter *wa =
            PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &WRITER_A);
        PRESReaderQueueVirtualWriter *wb =
            PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &WRITER_B);
        ASSERT_TRUE(wa && wb);
        ASSERT_EQ((Intervals{{1, 1}, {3, 3}}), intervals(&wb->readIntervals));
        int ok;
        {
            LogCapture log;
            sweep.arm();
            ok = PRESPsReaderQueue_acknowledgeAllReadSamples(queue.q, nullptr);
            const bool complete = sweep.disarm();
            EXPECT_EQ(complete, ok != 0) << where;
            if (!ok) {
                EXPECT_FALSE(log.lines().empty()) << where << ": logged";
            }
        }
        if (!ok) {
            ASSERT_EQ(1, PRESPsReaderQueue_acknowledgeAllReadSamples(queue.q, nullptr)) << where;
        }
        EXPECT_EQ((Intervals{{1, 1}}), intervals(&wa->appAckIntervals)) << where;
        /* B waits for the confirmation of the lost 2's acknowledgment:
         * what it read waits with it. */
        EXPECT_EQ((Intervals{{2, 2}}), intervals(&wb->appAckIntervals)) << where;
        EXPECT_EQ((Intervals{{1, 1}, {3, 3}}), intervals(&wb->pendingAppAckIntervals)) << where;
        EXPECT_TRUE(intervals(&wa->readIntervals).empty()) << where;
        EXPECT_TRUE(intervals(&wb->readIntervals).empty()) << where;
        EXPECT_EQ(
            0, REDAInlineList_getSize(PRESReaderQueueVirtualWriterList_getPendingAppAckList(list)))
            << where;
        std::vector<PRESPsReaderQueueRemoteWriterQueue *> due;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&queue.q->ackedRemoteWriterList);
             n != nullptr; n = REDAInlineListNode_getNext(n)) {
            due.push_back(reinterpret_cast<PRESPsReaderQueueRemoteWriterQueue *>(
                reinterpret_cast<char *>(n) -
                offsetof(PRESPsReaderQueueRemoteWriterQueue, ackedNode)));
        }
        EXPECT_NE(due.end(), std::find(due.begin(), due.end(), a)) << where << ": A's APP_ACK due";
        EXPECT_NE(due.end(), std::find(due.begin(), due.end(), b)) << where << ": B's APP_ACK due";
        EXPECT_GE(sends.count, 1) << where;
    }
}

}  // namespace

/* Two keyless queues over one list, matched to the same writer: its
 * physical writer stands for the first queue's remote writer queue, so
 * what the second acknowledges queues that one, and the first queue's
 * listener is told (its send event carries the APP_ACK), not the
 * second's, whose send event finds nothing to send. */
TEST(PsReaderQueueAck, ASharedListQueuesTheOwningQueuesWriterAndTellsItsListener)
{
    AllMasks masks;
    PRESReaderQueueVirtualWriterListProperty lp;
    PRESReaderQueueVirtualWriterListProperty_setDefault(&lp);
    lp.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
    lp.readerReliabilityKind = 2;
    PRESReaderQueueVirtualWriterList *list =
        PRESReaderQueueVirtualWriterList_new(&lp, nullptr, nullptr);
    ASSERT_NE(nullptr, list);
    Sends firstSends, secondSends;
    void *firstContext[5] = {&firstSends, nullptr, nullptr, nullptr, nullptr};
    void *secondContext[5] = {&secondSends, nullptr, nullptr, nullptr, nullptr};
    PRESPsReaderQueueProperty p =
        ackProperty(1, 1, 2, PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT);
    p.accessScope = 2;
    {
        Queue first(&p, nullptr, nullptr, &LISTENER, firstContext, list);
        p.readerGuid.objectId += 0x100;
        Queue second(&p, nullptr, nullptr, &LISTENER, secondContext, list);
        ASSERT_TRUE(first.q != nullptr && second.q != nullptr);
        PRESPsReaderQueueRemoteWriterQueue *a1 = first.writer(WRITER_A);
        PRESPsReaderQueueRemoteWriterQueue *a2 = second.writer(WRITER_A);
        ASSERT_TRUE(a1 != nullptr && a2 != nullptr);
        const REDASequenceNumber one = sn(1);
        ASSERT_EQ(1, PRESPsReaderQueue_acknowledgeVirtualSample(second.q, nullptr, nullptr,
                                                                &WRITER_A, &one, nullptr, 1));
        EXPECT_EQ(1, firstSends.count) << "the queue holding the APP_ACK is told";
        EXPECT_EQ(0, secondSends.count) << "nothing of the second's to send";
        EXPECT_EQ(a1, PRESPsReaderQueue_removeFirstAckedRemoteWriterQueue(first.q));
        EXPECT_EQ(nullptr, PRESPsReaderQueue_removeFirstAckedRemoteWriterQueue(second.q));
    }
    PRESReaderQueueVirtualWriterList_delete(list);
}
