/* Injected samples and application acknowledgment at enabled readers whose
 * queues the service made: keyless and keyed readers fed through
 * PRESPsReader_addSample and read and taken back, the refused disposal of
 * a keyless reader, ignored entities, the statuses an injection raises
 * without listeners, the rejected status and its listener, data-available
 * listeners that take inside the callback, read conditions woken in two
 * phases, and the acknowledgment kinds. */
#include "presentation/PsReaderWriter.h"

#include "presentation/ParticipantGroup.h"
#include "presentation/PsReadCondition.h"

#include "CstReaderCollatorTestSupport.h"
#include "PsReaderReadFixture.h"
#include "support/LogCapture.h"

#include "datastruct/buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using psread::Lent;

class ReaderAddSampleTest : public psread::ReaderReadFixture {
protected:
    int addKeylessSample(PRESPsServiceReaderRW *rw, int32_t a, int32_t kind = 0)
    {
        const psrq::Data d = {a, a};
        const JIXNtpTime ts = {10 + a, 0}, now = {100, 0};
        const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 4};
        return PRESPsReader_addSample(&rw->reader, jixtest::copyPlainSampleIn<psrq::Data>, &d, psread::kWriters, key,
                                      &ts, kind, &now, &now, worker);
    }
    int addKeyedSample(PRESPsServiceReaderRW *rw, int32_t key, int32_t kind = 0)
    {
        jixtest::KeyedTestSample s = jixtest::keyedTestSample(key);
        const PRESCstReaderCollatorKeyHash k = jixtest::expectedHash(key);
        const JIXNtpTime now = {100 + key, 0};
        return PRESPsReader_addSample(&rw->reader, jixtest::copyPlainSampleIn<jixtest::KeyedTestSample>, &s, psread::kWriters, k.value,
                                      nullptr, kind, &now, &now, worker);
    }
};

/* A keyless and a keyed reader hold what was injected, and give it back
 * through reads and takes; kinds 2 and above 2 are accepted as the
 * queues define them, a keyless disposal is refused. */
TEST_F(ReaderAddSampleTest, KeylessAndKeyedReadersFedByAddSample)
{
    PRESPsServiceReaderRW *plain = enabledReader(0x104);
    PRESPsServiceReaderRW *keyed = enabledReader(0x107);
    ASSERT_TRUE(plain && keyed);
    for (int32_t a : {1, 2, 3}) EXPECT_EQ(1, addKeylessSample(plain, a));
    Lent l = read(plain, 0, 10, -1);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), values(l));
    finish(plain, l);
    l = read(plain, 1, 2, -1);
    EXPECT_EQ((std::vector<int32_t>{1, 2}), values(l));
    finish(plain, l);
    EXPECT_EQ(1, addKeylessSample(plain, 0, PRES_PS_READER_ADD_SAMPLE_UNREGISTER));
    {
        LogCapture log;
        EXPECT_EQ(0, addKeylessSample(plain, 4, PRES_PS_READER_ADD_SAMPLE_DISPOSE));
        EXPECT_TRUE(log.contains("!precondition")) << log.text();
    }
    l = read(plain, 1, 10, -1);
    ASSERT_EQ(2, l.sampleCount);
    EXPECT_EQ(3, values(l)[0]);
    EXPECT_EQ(0, l.infos[1]->validData) << "the unregistration's notice";
    EXPECT_EQ(4, l.infos[1]->instanceState) << "no writers";
    finish(plain, l);

    EXPECT_EQ(1, addKeyedSample(keyed, 1));
    EXPECT_EQ(1, addKeyedSample(keyed, 2, 7)); /* above 2: data */
    EXPECT_EQ(1, addKeyedSample(keyed, 3));
    l = read(keyed, 0, 10, -1);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), keys(l));
    finish(keyed, l);
    EXPECT_EQ(1, addKeyedSample(keyed, 2, PRES_PS_READER_ADD_SAMPLE_DISPOSE));
    l = read(keyed, 1, 10, -1);
    ASSERT_EQ(4, l.sampleCount); /* with the disposal's notice */
    for (int32_t i = 0; i < l.sampleCount; ++i) {
        const bool two =
            std::memcmp(l.infos[i]->instanceHandle.value, handleOf(2).keyHash, 16) == 0;
        EXPECT_EQ(two ? 2 : 1, l.infos[i]->instanceState) << i; /* 2: disposed */
    }
    finish(keyed, l);
    EXPECT_FALSE(anyLoans(plain));
    EXPECT_FALSE(anyLoans(keyed));
}

/* A sample whose key names an ignored entity (its participant is in the
 * ignore table) is dropped and reported as success. */
TEST_F(ReaderAddSampleTest, IgnoredEntityIsDroppedSilently)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    const MIGRtpsGuid ignored = {0x01020304, 0x05060708, 0x090A0B0C, 0};
    ASSERT_TRUE(PRESParticipant_assertEntityToIgnoreTable(participant, &ignored, worker));
    EXPECT_EQ(1, addKeylessSample(rw, 1)); /* key {1..12, 0,0,0,4}: that participant's */
    Lent l = read(rw, 0, 10, -1);
    EXPECT_EQ(0, l.sampleCount);
}

/* With entries in the ignore table, only a sample of an ignored endpoint or
 * of an ignored endpoint's participant is dropped; an empty table, or one
 * holding others only, lets the sample in. */
TEST_F(ReaderAddSampleTest, IgnoreTableEntriesDropOnlyTheirOwnSamples)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    const MIGRtpsGuid writer = {0x01020304, 0x05060708, 0x090A0B0C, 4}; /* the key's entity */
    const struct {
        const char *what;
        MIGRtpsGuid ignore; /* added before the row's sample; objectId ~0u: none */
        int32_t expectTaken;
    } rows[] = {
        {"nothing ignored", {0, 0, 0, ~0u}, 1},
        {"another participant", {0x01020304, 0x05060708, 0x090A0B0D, 0}, 1},
        {"another endpoint of the writer's participant", {0x01020304, 0x05060708, 0x090A0B0C, 5},
         1},
        {"the writer itself", writer, 0},
    };
    int32_t a = 0;
    for (const auto &row : rows) {
        if (row.ignore.objectId != ~0u) {
            ASSERT_TRUE(PRESParticipant_assertEntityToIgnoreTable(participant, &row.ignore, worker))
                << row.what;
        }
        EXPECT_EQ(1, addKeylessSample(rw, ++a)) << row.what;
        Lent l = read(rw, 1, 10, -1);
        EXPECT_EQ(row.expectTaken, l.sampleCount) << row.what;
        if (l.sampleCount > 0) {
            EXPECT_EQ(a, values(l)[0]) << row.what;
            finish(rw, l);
        }
    }
    EXPECT_FALSE(anyLoans(rw));
}

/* An ignored entity's disposal or unregistration still reaches a keyed
 * reader that shows its instance (it was ignored after its data came in),
 * and ends the instance; its data stays out, a retraction of an instance
 * the reader never held adds nothing, and a keyless reader takes nothing
 * of it at all. */
TEST_F(ReaderAddSampleTest, AnIgnoredEntityIsStillRetractedFromAKeyedReader)
{
    const auto entityOf = [](int32_t key) {
        const PRESCstReaderCollatorKeyHash k = jixtest::expectedHash(key);
        uint32_t w[4];
        for (int i = 0; i < 4; ++i) {
            w[i] = (static_cast<uint32_t>(k.value[4 * i]) << 24) |
                   (static_cast<uint32_t>(k.value[4 * i + 1]) << 16) |
                   (static_cast<uint32_t>(k.value[4 * i + 2]) << 8) | k.value[4 * i + 3];
        }
        return MIGRtpsGuid{w[0], w[1], w[2], w[3]};
    };
    for (int32_t kind : {PRES_PS_READER_ADD_SAMPLE_DISPOSE, PRES_PS_READER_ADD_SAMPLE_UNREGISTER}) {
        SCOPED_TRACE(kind == PRES_PS_READER_ADD_SAMPLE_DISPOSE ? "dispose" : "unregister");
        PRESPsServiceReaderRW *keyed =
            enabledReader(kind == PRES_PS_READER_ADD_SAMPLE_DISPOSE ? 0x107 : 0x207);
        ASSERT_NE(nullptr, keyed);
        const int32_t shown = 10 * kind + 1, unknown = 10 * kind + 2;
        EXPECT_EQ(1, addKeyedSample(keyed, shown));
        Lent l = read(keyed, 0, 10, -1);
        ASSERT_EQ(1, l.sampleCount);
        finish(keyed, l);
        for (int32_t key : {shown, unknown}) {
            const MIGRtpsGuid entity = entityOf(key);
            ASSERT_TRUE(PRESParticipant_assertEntityToIgnoreTable(participant, &entity, worker));
        }
        EXPECT_EQ(1, addKeyedSample(keyed, shown)) << "data of an ignored entity";
        EXPECT_EQ(1, addKeyedSample(keyed, shown, kind));
        EXPECT_EQ(1, addKeyedSample(keyed, unknown, kind));
        l = read(keyed, 1, 10, -1);
        ASSERT_EQ(2, l.sampleCount) << "the shown sample and the retraction's notice";
        for (int32_t i = 0; i < l.sampleCount; ++i) {
            EXPECT_EQ(0,
                      std::memcmp(l.infos[i]->instanceHandle.value, handleOf(shown).keyHash, 16));
            EXPECT_EQ(kind == PRES_PS_READER_ADD_SAMPLE_DISPOSE ? 2 : 4, l.infos[i]->instanceState);
        }
        EXPECT_EQ(1, l.infos[0]->validData);
        EXPECT_EQ(0, l.infos[1]->validData);
        finish(keyed, l);
    }
    /* a keyless reader: the unregistration of an ignored entity stays out */
    PRESPsServiceReaderRW *plain = enabledReader(0x104);
    ASSERT_NE(nullptr, plain);
    const MIGRtpsGuid keylessEntity = {0x01020304, 0x05060708, 0x090A0B0C, 4};
    ASSERT_TRUE(PRESParticipant_assertEntityToIgnoreTable(participant, &keylessEntity, worker));
    EXPECT_EQ(1, addKeylessSample(plain, 1, PRES_PS_READER_ADD_SAMPLE_UNREGISTER));
    Lent l = read(plain, 0, 10, -1);
    EXPECT_EQ(0, l.sampleCount);
}

/* Without any listener an injected sample leaves data available pending on
 * the reader and data on readers on its subscriber, both status
 * conditions raised with their bits; the take that empties the reader
 * lowers them again. */
TEST_F(ReaderAddSampleTest, WithoutListenersTheInjectionRaisesBothStatusConditions)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    ASSERT_EQ(nullptr, rw->listener);
    PRESStatusCondition &own = rw->reader.statusCondition;
    PRESStatusCondition &group = rw->reader.group->statusCondition;
    for (int32_t round = 1; round <= 2; ++round) {
        EXPECT_EQ(1, addKeylessSample(rw, round));
        EXPECT_NE(0, rw->reader.dataAvailablePending) << round;
        EXPECT_EQ(1, rw->reader.group->dataOnReadersPending) << round;
        EXPECT_NE(0u, own.changedStatuses & PRES_STATUS_DATA_AVAILABLE) << round;
        EXPECT_NE(0u, group.changedStatuses & PRES_STATUS_DATA_ON_READERS) << round;
        EXPECT_EQ(1, PRESCondition_get_trigger_value(&own.base, worker)) << round;
        EXPECT_EQ(1, PRESCondition_get_trigger_value(&group.base, worker)) << round;
        Lent l = read(rw, 1, 10, -1);
        EXPECT_EQ((std::vector<int32_t>{round}), values(l));
        finish(rw, l);
        EXPECT_EQ(0, rw->reader.dataAvailablePending) << round;
        EXPECT_EQ(0, rw->reader.group->dataOnReadersPending) << round;
        EXPECT_EQ(0u, own.changedStatuses & PRES_STATUS_DATA_AVAILABLE) << round;
        EXPECT_EQ(0, PRESCondition_get_trigger_value(&group.base, worker)) << round;
    }
}

int g_rejectedCalls = 0;
PRESSampleRejectedStatus g_rejected;
void onRejected(PRESPsReaderListener *, PRESPsReader *, const PRESSampleRejectedStatus *s,
                REDAWorker *)
{
    ++g_rejectedCalls;
    g_rejected = *s;
}

/* A keyed queue at its sample limit rejects: the status names the key's
 * instance (valid 1, or 2 under security bit 0x10) and the listener gets
 * it. */
TEST_F(ReaderAddSampleTest, RejectedSampleRaisesTheStatusWithItsInstance)
{
    for (uint64_t security : {uint64_t{0}, uint64_t{0x10}}) {
        SCOPED_TRACE(security);
        PRESPsServiceReaderRW *rw = makeReader(group, security ? 0x207 : 0x107);
        ASSERT_NE(nullptr, rw);
        rw->qos.resourceLimits.maxSamples = 1;
        rw->qos.resourceLimits.initialSamples = 1;
        rw->qos.history = {1, 0, 100}; /* keep all: nothing is dropped to make room */
        rw->qos.securityAttributes.words[0] = security;
        ASSERT_EQ(PRES_RETCODE_OK, PRESStatusCondition_initialize(&rw->reader.statusCondition,
                                                                  subscriberEA, worker));
        rw->queue = createQueue(rw, group);
        ASSERT_NE(nullptr, rw->queue);
        queues.pop_back();
        owned.push_back(rw);
        rw->reader.state = PRES_PS_ENTITY_STATE_ENABLED;
        static PRESPsReaderListener listener = {};
        listener.onSampleRejected = onRejected;
        rw->listener = &listener;
        rw->listenerMask = PRES_STATUS_SAMPLE_REJECTED;
        g_rejectedCalls = 0;
        EXPECT_EQ(1, addKeyedSample(rw, 1));
        EXPECT_EQ(1, addKeyedSample(rw, 2)); /* refused by the queue: still 1 */
        EXPECT_EQ(1, g_rejectedCalls);
        EXPECT_EQ(1, g_rejected.totalCount);
        EXPECT_EQ(1, g_rejected.totalCountChange);
        EXPECT_EQ(0, std::memcmp(handleOf(2).keyHash, g_rejected.lastInstanceHandle.keyHash, 16));
        EXPECT_EQ(security ? 2 : 1, g_rejected.lastInstanceHandle.isValid);
        /* the listener took it: the change is cleared in the record */
        EXPECT_EQ(1, rw->statuses.sampleRejected.totalCount);
        EXPECT_EQ(0, rw->statuses.sampleRejected.totalCountChange);
    }
}

/* The rejected counts of injected samples stop at the largest count, as
 * those of received samples do. */
TEST_F(ReaderAddSampleTest, RejectedCountsSaturate)
{
    PRESPsServiceReaderRW *rw = makeReader(group, 0x107);
    ASSERT_NE(nullptr, rw);
    rw->qos.resourceLimits.maxSamples = 1;
    rw->qos.resourceLimits.initialSamples = 1;
    rw->qos.history = {1, 0, 100};
    ASSERT_EQ(PRES_RETCODE_OK,
              PRESStatusCondition_initialize(&rw->reader.statusCondition, subscriberEA, worker));
    rw->queue = createQueue(rw, group);
    ASSERT_NE(nullptr, rw->queue);
    queues.pop_back();
    owned.push_back(rw);
    rw->reader.state = PRES_PS_ENTITY_STATE_ENABLED;
    EXPECT_EQ(1, addKeyedSample(rw, 1));
    rw->statuses.sampleRejected.totalCount = INT32_MAX;
    rw->statuses.sampleRejected.totalCountChange = INT32_MAX;
    EXPECT_EQ(1, addKeyedSample(rw, 2)); /* refused by the queue */
    EXPECT_EQ(INT32_MAX, rw->statuses.sampleRejected.totalCount);
    EXPECT_EQ(INT32_MAX, rw->statuses.sampleRejected.totalCountChange);
}

struct Taker {
    PRESPsReaderListener reader;
    PRESPsReaderGroupListener group;
    PRESPsServiceReaderRW *rw;
    int dataAvailable;
    int dataOnReaders;
    std::vector<int32_t> taken;
};
Taker *g_taker = nullptr;

/* Each callback takes what the reader holds (re-entering the subscriber's
 * area the injection holds). */
void takeAll(Taker *t, REDAWorker *worker)
{
    void **samples = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t n = 0, m = 0, reason = 0;
    ASSERT_EQ(1, PRESPsReader_readOrTakeI(&t->rw->reader, &reason, &samples, &n, &infos, &m, 1, 10,
                                          -1, -1, -1, -1, -1, nullptr, worker));
    for (int32_t i = 0; i < n; ++i) t->taken.push_back(static_cast<psrq::Data *>(samples[i])->a);
    if (n > 0) PRESPsReader_finish(&t->rw->reader, samples, n, infos, m, 1, worker);
}

void onDataAvailable(PRESPsReaderListener *, PRESPsReader *, REDAWorker *worker)
{
    ++g_taker->dataAvailable;
    takeAll(g_taker, worker);
}
void onDataOnReaders(PRESPsReaderGroupListener *, PRESPsReaderGroup *, REDAWorker *worker)
{
    ++g_taker->dataOnReaders;
    takeAll(g_taker, worker);
}

/* The reader's data-available listener takes inside the callback; a
 * subscriber's data-on-readers listener takes first, the reader's is then
 * not called and its pending flag stays set. */
TEST_F(ReaderAddSampleTest, ListenersTakeInsideTheCallback)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    Taker taker = {};
    taker.rw = rw;
    taker.reader.onDataAvailable = onDataAvailable;
    taker.group.onDataOnReaders = onDataOnReaders;
    g_taker = &taker;
    rw->listener = &taker.reader;
    rw->listenerMask = PRES_STATUS_DATA_AVAILABLE;
    EXPECT_EQ(1, addKeylessSample(rw, 1));
    EXPECT_EQ(1, taker.dataAvailable);
    EXPECT_EQ((std::vector<int32_t>{1}), taker.taken);
    EXPECT_EQ(0, rw->reader.dataAvailablePending);

    rw->groupListener = &taker.group;
    rw->groupListenerMask = PRES_STATUS_DATA_ON_READERS;
    EXPECT_EQ(1, addKeylessSample(rw, 2));
    EXPECT_EQ(1, taker.dataOnReaders);
    EXPECT_EQ(1, taker.dataAvailable);
    EXPECT_EQ((std::vector<int32_t>{1, 2}), taker.taken);
    EXPECT_NE(0, rw->reader.dataAvailablePending);
    EXPECT_FALSE(anyLoans(rw));
    g_taker = nullptr;
}

/* A read condition on unread samples becomes true through the injection's
 * two phases and false when the sample is taken. */
TEST_F(ReaderAddSampleTest, ReadConditionWokenByInjection)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x107);
    ASSERT_NE(nullptr, rw);
    PRESReadCondition *c = PRESPsReader_createReadCondition(&rw->reader, 2, -1, -1, -1, worker);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&c->base, worker));
    EXPECT_EQ(1, addKeyedSample(rw, 1));
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&c->base, worker));
    EXPECT_EQ(0, c->tagged);
    Lent l = read(rw, 1, 10, -1);
    EXPECT_EQ(1, l.sampleCount);
    finish(rw, l);
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&c->base, worker));
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteReadCondition(&rw->reader, c, worker));
}

int g_dataAvailableCalls = 0;
void countDataAvailable(PRESPsReaderListener *, PRESPsReader *, REDAWorker *)
{
    ++g_dataAvailableCalls;
}

/* The two phases end the same way whether or not a listener ran between
 * them (the listener runs with the record's claim dropped, the wake-up
 * after it): the condition is woken, none stays tagged. */
TEST_F(ReaderAddSampleTest, ReadConditionWokenAfterTheListener)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x107);
    ASSERT_NE(nullptr, rw);
    PRESPsReaderListener listener = {};
    listener.onDataAvailable = countDataAvailable;
    PRESReadCondition *c = PRESPsReader_createReadCondition(&rw->reader, 2, -1, -1, -1, worker);
    ASSERT_NE(nullptr, c);
    for (const bool withListener : {false, true}) {
        g_dataAvailableCalls = 0;
        rw->listener = withListener ? &listener : nullptr;
        rw->listenerMask = withListener ? PRES_STATUS_DATA_AVAILABLE : 0;
        EXPECT_EQ(1, addKeyedSample(rw, withListener ? 2 : 1)) << withListener;
        EXPECT_EQ(withListener ? 1 : 0, g_dataAvailableCalls) << withListener;
        EXPECT_EQ(1, PRESCondition_get_trigger_value(&c->base, worker)) << withListener;
        EXPECT_EQ(0, c->tagged) << withListener;
        Lent l = read(rw, 1, 10, -1);
        EXPECT_EQ(1, l.sampleCount) << withListener;
        finish(rw, l);
        EXPECT_EQ(0, PRESCondition_get_trigger_value(&c->base, worker)) << withListener;
    }
    rw->listener = nullptr;
    rw->listenerMask = 0;
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteReadCondition(&rw->reader, c, worker));
}

/* Protocol and automatic acknowledgment only warn; ordered and explicit
 * acknowledge through the keyless queue; a keyed queue made without
 * acknowledgment (the reader's kind changed after it) refuses loudly. (A
 * keyed reader acknowledging is ReaderSampleListenerTest's.) */
TEST_F(ReaderAddSampleTest, AcknowledgmentKinds)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104, 256, [](PRESPsServiceReaderRW *r) {
        r->qos.acknowledgmentKind = 3; /* the queue keeps acknowledgments */
    });
    PRESPsServiceReaderRW *keyed = enabledReader(0x107);
    ASSERT_TRUE(rw && keyed);
    const MIGRtpsGuid writer = psread::kWriters[1];
    const REDASequenceNumber five = {0, 5};
    char payload[3] = {'o', 'k', '!'};
    const REDABuffer response = {3, payload};
    for (int32_t kind : {0, 1}) {
        SCOPED_TRACE(kind);
        rw->qos.acknowledgmentKind = kind;
        LogCapture log;
        int32_t reason = 0;
        EXPECT_EQ(1, PRESPsReader_acknowledgeAll(&rw->reader, &reason, nullptr, worker));
        EXPECT_EQ(1, PRESPsReader_acknowledgeUpThroughSample(&rw->reader, &reason, &writer, &five,
                                                             &response, worker));
        EXPECT_EQ(1, PRESPsReader_acknowledgeSample(&rw->reader, &reason, &writer, &five, nullptr,
                                                    worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_EQ(3u, log.lines().size());
        EXPECT_TRUE(log.contains("explicit acknowlegment not enabled")) << log.text();
    }
    for (int32_t kind : {2, 3}) {
        SCOPED_TRACE(kind);
        rw->qos.acknowledgmentKind = kind;
        keyed->qos.acknowledgmentKind = kind;
        LogCapture log;
        EXPECT_EQ(1, PRESPsReader_acknowledgeAll(&rw->reader, nullptr, nullptr, worker))
            << log.text();
        EXPECT_FALSE(log.contains("explicit")) << log.text();
        /* the response reaches the queue, whose limit (0 octets) refuses it */
        EXPECT_EQ(0, PRESPsReader_acknowledgeAll(&rw->reader, nullptr, &response, worker));
        EXPECT_TRUE(log.contains("response data longer than max_app_ack_response_length"))
            << log.text();
        EXPECT_TRUE(log.contains("acknowledge all read samples (unkeyed)")) << log.text();
        /* a virtual writer the queue does not know cannot be acknowledged */
        int32_t reason = 0;
        EXPECT_EQ(0, PRESPsReader_acknowledgeUpThroughSample(&rw->reader, &reason, &writer, &five,
                                                             nullptr, worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_EQ(0, PRESPsReader_acknowledgeSample(&rw->reader, nullptr, &writer, &five, nullptr,
                                                    worker));
        EXPECT_TRUE(log.contains("acknowledge unkeyed virtual sample")) << log.text();
        EXPECT_EQ(0, PRESPsReader_acknowledgeAll(&keyed->reader, nullptr, nullptr, worker));
        EXPECT_TRUE(log.contains("acknowledge all read samples (keyed)")) << log.text();
        EXPECT_EQ(0, PRESPsReader_acknowledgeSample(&keyed->reader, nullptr, &writer, &five,
                                                    nullptr, worker));
        EXPECT_TRUE(log.contains("application acknowledgment not enabled")) << log.text();
        EXPECT_TRUE(log.contains("acknowledge keyed virtual sample")) << log.text();
    }
    rw->reader.state = PRES_PS_ENTITY_STATE_DESTROYED;
    LogCapture log;
    EXPECT_EQ(0, PRESPsReader_acknowledgeAll(&rw->reader, nullptr, nullptr, worker));
    EXPECT_TRUE(log.contains("already destroyed")) << log.text();
    rw->reader.state = PRES_PS_ENTITY_STATE_ENABLED;
}

/* The acknowledgment kind the next enabled reader's queue is made with. */
int32_t g_ackKind = 0;
const JIXNtpTime kForever = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
const JIXNtpTime kNow = {100, 0};
void withAckKind(PRESPsServiceReaderRW *r)
{
    r->qos.acknowledgmentKind = g_ackKind;
    r->qos.resourceLimits.maxSamples = 100;
    r->qos.resourceLimits.maxSamplesPerInstance = 100;
    r->qos.resourceLimits.maxInstances = 100;
}

/* Acknowledging through the reader, for a keyless and a keyed reader of
 * ordered and explicit acknowledgment: samples 1 to 8 of writer A and 1 to
 * 3 of writer B arrive through the queue's receive path, and two samples
 * injected in the name of a third writer (which carry no sequence number)
 * sit beside them; everything is read. Up through 5 acknowledges 1 to 5
 * of A and nothing of B; one sample adds itself (ordered: everything up to
 * it); acknowledging all then covers what was read of both, the injected
 * samples in the way of none of it. */
TEST_F(ReaderAddSampleTest, UpThroughAcknowledgesFromOneToTheNumberOfThatWriterOnly)
{
    const MIGRtpsGuid writerA = {0x01010101, 2, 3, 0x102}, writerB = {0x02020202, 2, 3, 0x102};
    const MIGRtpsGuid writerC = {0x03030303, 2, 3, 0x102};
    const MIGRtpsGuid injectedAs[2] = {writerC, writerC};
    for (uint32_t oid : {0x104u, 0x107u}) {
        for (int32_t kind : {2, 3}) {
            const bool plain = oid == 0x104u;
            SCOPED_TRACE(testing::Message() << (plain ? "keyless" : "keyed") << " kind " << kind);
            g_ackKind = kind;
            PRESPsServiceReaderRW *rw = enabledReader(oid + (kind << 8), 256, withAckKind);
            ASSERT_NE(nullptr, rw);
            PRESReaderQueueVirtualWriterList *list =
                plain ? PRESPsReaderQueue_getVirtualWriterList(keyless(rw->queue))
                        : keyed(rw->queue)->virtualWriterList;
            ASSERT_NE(nullptr, list);
            /* the received samples, each writer's in order */
            for (const auto &w : {std::make_pair(writerA, 8), std::make_pair(writerB, 3)}) {
                if (plain) {
                    const PRESReaderQueueRemoteWriterReliability bestEffort = {1, {0, 0}};
                    int32_t reason = 0;
                    PRESPsReaderQueueRemoteWriterQueue *q = PRESPsReaderQueue_getRemoteWriterQueue(
                        keyless(rw->queue), &reason, nullptr, &w.first, nullptr, nullptr,
                        &kForever, 0, 0, "role", &bestEffort, 0, 0);
                    ASSERT_NE(nullptr, q);
                    for (int64_t sn = 1; sn <= w.second; ++sn) {
                        const std::vector<char> data = psrq::payload(true, 10 + int32_t(sn), sn);
                        const MIGGeneratorSample sample = psrq::received(true, sn, data);
                        const REDASequenceNumber lead = REDASequenceNumber_fromInt64(sn),
                                                 none = {0, 0};
                        int available = 0;
                        int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
                        ASSERT_EQ(1, PRESPsReaderQueue_newData(
                                         keyless(rw->queue), &available, &lost, &lostReason,
                                         &rejected, &rejectedReason, nullptr, q, &lead, &none, 1,
                                         &sample, nullptr, nullptr, 0, -1, &kNow, &kNow,
                                         nullptr, nullptr, nullptr))
                            << sn;
                    }
                } else {
                    PRESCstReaderCollatorRemoteWriterQueue *q =
                        jixtest::remoteWriterOf(keyed(rw->queue), w.first);
                    ASSERT_NE(nullptr, q);
                    for (uint32_t sn = 1; sn <= static_cast<uint32_t>(w.second); ++sn) {
                        const int32_t key = w.second == 8 ? 1 : 2; /* one instance per writer */
                        jixtest::Datagram d = jixtest::dataOf(false, key, sn);
                        ASSERT_EQ(1, jixtest::receiveAt10(keyed(rw->queue), q, d.get()).available)
                            << sn;
                    }
                }
            }
            /* two injected in the name of a third writer */
            for (int32_t i = 0; i < 2; ++i) {
                const JIXNtpTime now = {300 + i, 0};
                if (plain) {
                    const psrq::Data d = {90 + i, 90 + i};
                    const uint8_t key[16] = {7};
                    ASSERT_EQ(1, PRESPsReader_addSample(&rw->reader, jixtest::copyPlainSampleIn<psrq::Data>, &d,
                                                        injectedAs, key, &now, 0, &now, &now,
                                                        worker));
                } else {
                    jixtest::KeyedTestSample ks = jixtest::keyedTestSample(90 + i);
                    const PRESCstReaderCollatorKeyHash k = jixtest::expectedHash(90 + i);
                    ASSERT_EQ(1, PRESPsReader_addSample(&rw->reader, jixtest::copyPlainSampleIn<jixtest::KeyedTestSample>, &ks,
                                                        injectedAs, k.value, nullptr, 0, &now,
                                                        &now, worker));
                }
            }
            Lent all = read(rw, 0, -1, -1);
            EXPECT_EQ(13, all.sampleCount);
            finish(rw, all);

            PRESReaderQueueVirtualWriter *a =
                PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &writerA);
            PRESReaderQueueVirtualWriter *b =
                PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &writerB);
            ASSERT_TRUE(a && b);
            LogCapture log;
            int32_t reason = 0;
            const REDASequenceNumber five = {0, 5}, seven = {0, 7};
            ASSERT_EQ(1, PRESPsReader_acknowledgeUpThroughSample(&rw->reader, &reason, &writerA,
                                                                 &five, nullptr, worker))
                << log.text();
            EXPECT_EQ(PRES_RETCODE_ERROR, reason) << "left as set on entry";
            EXPECT_EQ((std::vector<std::string>{"1-5"}), jixtest::intervalsOf(&a->appAckIntervals));
            EXPECT_EQ((std::vector<std::string>{}), jixtest::intervalsOf(&b->appAckIntervals));
            ASSERT_EQ(1, PRESPsReader_acknowledgeSample(&rw->reader, &reason, &writerA, &seven,
                                                        nullptr, worker))
                << log.text();
            /* ordered acknowledgment covers everything before the sample too */
            const std::vector<std::string> afterSeven =
                kind == 2 ? std::vector<std::string>{"1-7"}
                          : std::vector<std::string>{"1-5", "7-7"};
            EXPECT_EQ(afterSeven, jixtest::intervalsOf(&a->appAckIntervals));
            EXPECT_EQ((std::vector<std::string>{}), jixtest::intervalsOf(&b->appAckIntervals));
            ASSERT_EQ(1, PRESPsReader_acknowledgeAll(&rw->reader, &reason, nullptr, worker))
                << log.text();
            EXPECT_EQ((std::vector<std::string>{"1-8"}), jixtest::intervalsOf(&a->appAckIntervals));
            EXPECT_EQ((std::vector<std::string>{"1-3"}), jixtest::intervalsOf(&b->appAckIntervals));
            PRESReaderQueueVirtualWriter *c =
                PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &writerC);
            if (c != nullptr) {
                EXPECT_EQ((std::vector<std::string>{}), jixtest::intervalsOf(&c->appAckIntervals));
            }
            EXPECT_EQ("", log.text());
            /* taking the rest acknowledges nothing more */
            Lent rest = read(rw, 1, -1, -1);
            EXPECT_EQ(13, rest.sampleCount);
            finish(rw, rest);
            EXPECT_EQ((std::vector<std::string>{"1-8"}), jixtest::intervalsOf(&a->appAckIntervals));
            EXPECT_EQ("", log.text());
        }
    }
}

}  // namespace
