/* A writer whose serialization buffers are got lazily
 * ("...buffer_get_mode" LAZY): the in-memory history keeps no serialized
 * form of a sample, the writer services have it serialized when they send
 * it (slot 6 of the writer sample listener) and give its buffer back
 * afterwards (slot 7). A write's own data serve its first sends; a later
 * repair asks the application for the data by the sample's cookie. The
 * stand-in type counts its serializations and lends its buffers from a
 * counted pool of its own. Threads: the test's, both facades' threads. */
#include "PsWriterOnDemandFixture.h"

namespace {

using PsWriterOnDemand = OnDemand<PsWriterWriteCaptured>;
using PsWriterOnDemandLossy = OnDemand<PsWriterWriteLossy>;

}  // namespace

/* Over UDP on 127.0.0.1 (captured for tshark), a best-effort and a
 * reliable LAZY writer each deliver their samples; nothing is serialized
 * at the add: each send serializes once from the write's own data (the
 * application is never asked), and each buffer goes back right after its
 * send, so the history holds no form and the pool none outstanding. The
 * reliable writer keeps its samples once acknowledged (durable), so the
 * history has every one of them to look at whenever the readers answer. */
TEST_F(PsWriterOnDemand, EachSendSerializesFromTheWritesOwnData)
{
    PRESPsWriter *be = enabledWriter(0x3001u, false, lazyWriter);
    PRESPsWriter *rel = enabledWriter(0x3002u, true, lazyDurableWriter);
    ASSERT_NE(nullptr, be);
    ASSERT_NE(nullptr, rel);
    ASSERT_NO_FATAL_FAILURE(matchBoth(be, rel));
    constexpr uint32_t kSamples = 12;
    for (uint32_t v = 1; v <= kSamples; ++v) {
        int32_t reason = 0;
        ASSERT_EQ(1, writeWithCookie(be, v, &reason)) << v << " " << reason;
        ASSERT_EQ(1, writeWithCookie(rel, v, &reason)) << v << " " << reason;
        EXPECT_EQ(0, g_outstandingBuffers.load()) << "after write " << v;
    }
    /* the stored samples hold no form, acknowledged or not */
    int stored = 0;
    EXPECT_TRUE(historyHoldsNoForm(rel, &stored));
    EXPECT_EQ(static_cast<int>(kSamples), stored);
    EXPECT_TRUE(eventually([&] { return received[1].count() == kSamples; },
                           std::chrono::milliseconds(20000)));
    EXPECT_TRUE(eventually([&] { return firstUnacknowledged(rel) == kSamples + 1; },
                           std::chrono::milliseconds(20000)));
    /* each reader has a receive thread of its own: the best-effort one may
     * not have run yet when the reliable exchange is over */
    EXPECT_TRUE(eventually([&] { return received[0].count() == kSamples; },
                           std::chrono::milliseconds(20000)));
    EXPECT_EQ(oneTo(kSamples), received[1].sorted()) << "the written values, not the answers";
    EXPECT_EQ(oneTo(kSamples), received[0].sorted());
    EXPECT_TRUE(historyHoldsNoForm(rel, &stored));
    EXPECT_EQ(static_cast<int>(kSamples), stored);
    /* one serialization per send: one reader for each writer, nothing
     * repaired on a clean loopback (a repair would ask the application) */
    EXPECT_EQ(0, requests());
    EXPECT_EQ(static_cast<int>(2 * kSamples), g_serializations.load());
    EXPECT_EQ(0, g_outstandingBuffers.load());
}

/* Over the seeded lossy transport: repairs serialize again, each from the
 * application's answer to the sample's cookie (the reader then sees the
 * answer, kAnswerOffset above the value, for a repaired sample), each
 * answer given back, every buffer returned; every sample arrives once in
 * one of its two forms and the writer sees all acknowledged. */
TEST_F(PsWriterOnDemandLossy, RepairsAskTheApplicationByCookie)
{
    PRESPsWriter *rel = matchedLazyWriter(0x3003u, true);
    ASSERT_NE(nullptr, rel);
    constexpr uint32_t kSamples = 40;
    const std::string replay = jixtest::LossyTransport_describe(udp);
    for (uint32_t v = 1; v <= kSamples; ++v) {
        int32_t reason = 0;
        ASSERT_EQ(1, writeWithCookie(rel, v, &reason)) << v << " " << reason << " " << replay;
    }
    EXPECT_TRUE(eventually([&] { return firstUnacknowledged(rel) == kSamples + 1; },
                           std::chrono::milliseconds(30000)))
        << firstUnacknowledged(rel) << " " << replay;
    EXPECT_TRUE(eventually([&] { return received[0].count() == kSamples; },
                           std::chrono::milliseconds(10000)))
        << received[0].count() << " " << replay;
    int repaired = 0;
    std::vector<uint32_t> values;
    for (uint32_t v : received[0].sorted()) {
        if (v > kAnswerOffset) {
            ++repaired;
            v -= kAnswerOffset;
        }
        values.push_back(v);
    }
    std::sort(values.begin(), values.end());
    EXPECT_EQ(oneTo(kSamples), values) << replay;
    const jixtest::LossyCounts counts = jixtest::LossyTransport_counts(udp);
    EXPECT_GT(counts.dropped, 0u) << replay;
    EXPECT_GT(requests(), 0) << "a lost sample is repaired from the application's data";
    EXPECT_EQ(requests(), returns()) << "every answer goes back";
    EXPECT_GE(g_serializations.load(), static_cast<int>(kSamples) + requests());
    EXPECT_LE(repaired, requests());
    EXPECT_EQ(0, g_outstandingBuffers.load());
}

namespace {

/* Slots 6 and 7 asked directly, as a repair asks them, for the stored
 * sample 1 of a writer with no reader. */
class PsWriterOnDemandSlots : public OnDemand<PsWriterWrite> {
protected:
    struct Outcome {
        int serialized = 0;
        uint32_t value = 0;      /* the form's value (after its header) */
        int outstanding = 0;     /* buffers out after slot 6 */
        int returned = 0;        /* slot 7's result (1 when nothing to return) */
        std::string log;
    };

    Outcome serializeStored(PRESPsWriter *writer, uint16_t encapsulationId)
    {
        Outcome o;
        COMMENDWriterHandle handle;
        std::memset(&handle, 0, sizeof handle);
        std::memcpy(handle.word, &writer->selfWR, sizeof writer->selfWR);
        const COMMENDWriterSampleListener &l = service->commendListeners.writerSampleListener;
        MIGGeneratorSample *sample = nullptr;
        int32_t found = 0;
        REDASequenceNumber first = {0, 0}, next = {0, 0}, firstVirtual = {0, 0}, value = {0, 0};
        const REDASequenceNumber wanted = {0, 1};
        COMMENDFilterStatusWord verdict = {1, 1};
        JIXNtpTime now = {0, 0};
        EXPECT_TRUE(clock->getTime(clock, &now));
        const MIGRtpsGuid reader = {1, 2, 3, 4};
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, groupEA));
        EXPECT_EQ(1, l.onDataRequest(&l, &sample, &found, &first, &next, &firstVirtual, &value, 0,
                                     &handle, &wanted, 0x7fffffff,
                                     reinterpret_cast<int32_t *>(&verdict), &now, &reader,
                                     worker));
        EXPECT_EQ(1, found);
        if (sample != nullptr) {
            EXPECT_EQ(0x4, sample->flags & 0xC) << "a write whose form is made when sent";
            EXPECT_EQ(nullptr, sample->serializedData[0].pointer);
            {
                PresMasks masks{0xFFFF, 0xFF};
                LogCapture log;
                o.serialized = l.onSerializeSample(&l, &handle, sample, encapsulationId, worker);
                o.log = log.text();
            }
            const MIGGeneratorSerializedData &form = sample->serializedData[0];
            if (o.serialized && form.pointer != nullptr && form.length >= 8) {
                std::memcpy(&o.value, form.pointer + 4, 4);
            }
            o.outstanding = g_outstandingBuffers.load();
            o.returned =
                l.onReturnSerializationBuffer(&l, &handle, sample, JIX_CDR_ENCAPSULATION_ID_CDR_LE,
                                              worker);
            EXPECT_EQ(nullptr, form.pointer);
            l.onDataLoanFinish(&l, sample, &handle, worker);
        }
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, groupEA));
        return o;
    }
};

}  // namespace

/* Each way a later serialization goes: from the application's answer,
 * or failing with its message; the application's data goes back whenever
 * it was got, and no buffer stays out. */
TEST_F(PsWriterOnDemandSlots, ALaterSerializationAsksTheApplicationAndGivesBack)
{
    struct Case {
        const char *name;
        bool cookie;
        uint32_t written;
        bool answerNothing;
        uint16_t encapsulationId;
        int serialized;
        const char *message; /* expected in the log, or NULL */
        int requests, returns;
    } cases[] = {
        {"answered", true, 7, false, JIX_CDR_ENCAPSULATION_ID_CDR_LE, 1, nullptr, 1, 1},
        {"no cookie", false, 7, false, JIX_CDR_ENCAPSULATION_ID_CDR_LE, 0, "zero length cookie", 0,
         0},
        {"no answer", true, 7, true, JIX_CDR_ENCAPSULATION_ID_CDR_LE, 0,
         "data to serialize is NULL", 1, 0},
        {"unknown encapsulation", true, 7, false, 0x7, 0, "matching encapsulation id", 1, 1},
        {"type fails", true, kFailingValue - kAnswerOffset, false, JIX_CDR_ENCAPSULATION_ID_CDR_LE,
         0, "serialize sample", 1, 1},
    };
    uint32_t oid = 0x3100u;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsWriter *writer = enabledWriter(oid++, true, lazyDurableWriter);
        ASSERT_NE(nullptr, writer);
        int32_t reason = 0;
        if (c.cookie) {
            ASSERT_EQ(1, writeWithCookie(writer, c.written, &reason)) << reason;
        } else {
            ASSERT_EQ(1, write(writer, c.written, &reason)) << reason;
        }
        EXPECT_EQ(0, g_serializations.load()) << "no reader: nothing sent, nothing serialized";
        {
            std::lock_guard<std::mutex> lock(g_app.mutex);
            g_app.requests = g_app.returns = 0;
            g_app.answerNothing = c.answerNothing;
        }
        const Outcome o = serializeStored(writer, c.encapsulationId);
        EXPECT_EQ(c.serialized, o.serialized) << o.log;
        if (c.message != nullptr) {
            EXPECT_NE(std::string::npos, o.log.find(c.message)) << o.log;
        }
        if (c.serialized) {
            EXPECT_EQ(c.written + kAnswerOffset, o.value) << "made from the application's answer";
            EXPECT_EQ(1, o.outstanding);
        } else {
            EXPECT_EQ(0, o.outstanding) << "a failed serialization keeps no buffer";
        }
        EXPECT_EQ(1, o.returned);
        EXPECT_EQ(c.requests, requests());
        EXPECT_EQ(c.returns, returns());
        EXPECT_EQ(0, g_outstandingBuffers.load());
        g_serializations = 0;
    }
}

namespace {

/* Every DATA's number, its submessage flags (in statusInfo) and payload
 * octets (in keyHash), once per number. */
int recordPayload(const COMMENDReaderSampleListener *l, COMMENDBitmap *, const REDASequenceNumber *,
                  MIGGeneratorSample *sample, int, const JIXNtpTime *, const void *, REDAWorker *)
{
    auto *r = static_cast<Received *>(l->param);
    Received::Arrival a{REDASequenceNumber_toInt64(&sample->sn), sample->flags, {}, 0};
    if (sample->serializedData != nullptr && sample->serializedData->pointer != nullptr) {
        const auto *p = reinterpret_cast<const uint8_t *>(sample->serializedData->pointer);
        a.keyHash.assign(p, p + sample->serializedData->length);
    }
    std::lock_guard<std::mutex> lock(r->mutex);
    for (const Received::Arrival &seen : r->arrivals) {
        if (seen.sn == a.sn) return 1;
    }
    r->arrivals.push_back(a);
    return 1;
}

/* A keyed stand-in type (the value is its key). */
class PsWriterOnDemandKeyed : public PsWriterOnDemand {
protected:
    PsWriterOnDemandKeyed() { newData = recordPayload; }
    void SetUp() override
    {
        PsWriterOnDemand::SetUp();
        whdtest::g_keyKind = PRES_TYPEPLUGIN_USER_KEY; /* read when a writer is enabled */
    }
    void adjustType(PRESTypePlugin *type) override
    {
        PsWriterOnDemand::adjustType(type);
        keyByValue(type);
    }
    void TearDown() override
    {
        PsWriterOnDemand::TearDown();
        whdtest::g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
    }

    /* The writers of the key-payload case: the QoS asks for the key in
     * disposals. */
    static void lazyWithKeyInDisposals(PRESPsServiceWriterRW *rw)
    {
        lazyWriter(rw);
        rw->qos.keyHash.serializeKeyWithDispose = 1;
    }
    static void eagerWithKeyInDisposals(PRESPsServiceWriterRW *rw)
    {
        keepAllWithQuickHeartbeats(rw);
        rw->qos.keyHash.serializeKeyWithDispose = 1;
    }

    /* What reader reader of writer gets of a write and a disposal of key. */
    std::vector<Received::Arrival> writeAndDispose(PRESPsWriter *writer, Received *r, uint32_t key)
    {
        int32_t reason = 0;
        EXPECT_EQ(1, writeWithCookie(writer, key, &reason)) << reason;
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        EXPECT_EQ(1, PRESPsWriter_disposeInternal(writer, &reason, nullptr, nullptr, &key, &params,
                                                  worker))
            << std::hex << reason;
        return arrivals(*r, 2);
    }

    /* A keyed reliable LAZY writer (lazyOid, made by lazy) beside one that
     * serializes at the add (eagerOid, made by eager), both matched; each
     * writes and disposes key. Checks that the lazy writer's reader gets
     * what the other's gets (numbers, flags, payload octets) and that the
     * DATA flags on the wire are the same. Returns: the lazy writer's
     * reader's arrivals (empty on a failed setup). */
    std::vector<Received::Arrival> changesBesideEager(uint32_t lazyOid,
                                                      void (*lazy)(PRESPsServiceWriterRW *),
                                                      uint32_t eagerOid,
                                                      void (*eager)(PRESPsServiceWriterRW *),
                                                      uint32_t key)
    {
        PRESPsWriter *lazyWriter = enabledWriter(lazyOid, true, lazy);
        PRESPsWriter *eagerWriter = enabledWriter(eagerOid, true, eager);
        EXPECT_NE(nullptr, lazyWriter);
        EXPECT_NE(nullptr, eagerWriter);
        if (lazyWriter == nullptr || eagerWriter == nullptr) return {};
        startSubscription();
        if (HasFatalFailure()) return {};
        match(lazyWriter, true, &received[0]);
        match(eagerWriter, true, &received[1]);
        if (HasFatalFailure()) return {};
        settle();
        const std::vector<Received::Arrival> got = writeAndDispose(lazyWriter, &received[0], key);
        const std::vector<Received::Arrival> want =
            writeAndDispose(eagerWriter, &received[1], key);
        EXPECT_EQ(2u, got.size());
        EXPECT_EQ(2u, want.size());
        for (size_t i = 0; i < 2 && i < got.size() && i < want.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(want[i].sn, got[i].sn);
            EXPECT_EQ(want[i].statusInfo, got[i].statusInfo) << "flags";
            EXPECT_EQ(want[i].keyHash, got[i].keyHash) << "payload";
        }
        /* on the wire: each writer's DATA flags, in order (a disposal's
         * key flag included) */
        if (tsharkAvailable()) {
            EXPECT_FALSE(dataFieldOf(eagerOid, "rtps.sm.flags").empty());
            EXPECT_EQ(dataFieldOf(eagerOid, "rtps.sm.flags"), dataFieldOf(lazyOid, "rtps.sm.flags"));
        }
        return got;
    }

    /* One field of writer oid's DATA submessages in the capture, a line each. */
    std::string dataFieldOf(uint32_t oid, const char *field)
    {
        char id[16];
        std::snprintf(id, sizeof id, "0x%08x", oid);
        int status = -1;
        const std::string out = tsharkRun(
            pcapPath,
            std::string("-Y 'rtps.sm.id==0x15 && rtps.sm.wrEntityId==") + id + "' -T fields -e " +
                field,
            &status);
        EXPECT_EQ(0, status);
        return out;
    }
};

}  // namespace

/* A keyed LAZY writer's write and disposal reach the reader (over UDP on
 * 127.0.0.1, captured for tshark) exactly as those of a writer that
 * serializes at the add: the same submessage flags on the wire, the same
 * flags and payload octets at the reader; the application is not asked
 * and no buffer stays out. */
TEST_F(PsWriterOnDemandKeyed, ChangesArriveAsAWriterSerializingAtTheAddSendsThem)
{
    /* entity kind 2: keyed */
    const std::vector<Received::Arrival> got =
        changesBesideEager(0x1302u, lazyWriter, 0x2302u, keepAllWithQuickHeartbeats, 5);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(8u, got[0].keyHash.size()) << "the write's data";
    EXPECT_EQ(0, requests()) << "neither change needs the application's data again";
    EXPECT_EQ(0, g_outstandingBuffers.load());
}

/* A keyed writer whose QoS serializes the key with a disposal: the LAZY
 * writer's disposal is sent with its key serialized when sent (from the
 * instance's key, not from the application, which is not asked), as the
 * writer serializing at the add sends it: on the wire a DATA with the
 * serialized-key flag, at the reader the same flags and the key's
 * octets behind the encapsulation header. */
TEST_F(PsWriterOnDemandKeyed, ADisposalCarriesItsKeySerializedWhenSent)
{
    constexpr uint32_t kKey = 0x01020304u;
    const std::vector<Received::Arrival> got = changesBesideEager(
        0x1402u, lazyWithKeyInDisposals, 0x2402u, eagerWithKeyInDisposals, kKey);
    ASSERT_EQ(2u, got.size());
    /* the disposal's payload: an encapsulation header, then the key */
    ASSERT_EQ(8u, got[1].keyHash.size());
    uint32_t key = 0;
    std::memcpy(&key, got[1].keyHash.data() + 4, 4);
    EXPECT_EQ(kKey, key);
    if (tsharkAvailable()) {
        const std::string keyFlags = dataFieldOf(0x1402u, "rtps.flag.data.serialized_key");
        EXPECT_EQ(dataFieldOf(0x2402u, "rtps.flag.data.serialized_key"), keyFlags);
        EXPECT_NE(std::string::npos, keyFlags.find("1")) << "a DATA with its key: " << keyFlags;
    }
    EXPECT_EQ(0, requests()) << "the key is the instance's: the application is not asked";
    EXPECT_EQ(0, g_outstandingBuffers.load());
}

namespace {

/* The writers' UDP messages hold at most 1024 octets, so each sample
 * goes in fragments; captured for tshark, checked by the test (the
 * fixture's own check looks for DATA submessages). */
class PsWriterOnDemandFragments : public LargeSamples<OnDemand<PsWriterWrite>> {
protected:
    PsWriterOnDemandFragments() : LargeSamples("on_demand_fragments_") {}
};

}  // namespace

/* A LAZY best-effort writer whose samples exceed a fragment: each sample
 * is serialized once when sent, goes out as DATA_FRAGs and arrives whole;
 * its buffer goes back after the send. */
TEST_F(PsWriterOnDemandFragments, ABestEffortSampleLargerThanAFragmentArrivesWhole)
{
    PRESPsWriter *be = matchedLazyWriter(0x3201u, false);
    ASSERT_NE(nullptr, be);
    constexpr uint32_t kSamples = 10;
    LogCapture log;
    for (uint32_t v = 1; v <= kSamples; ++v) {
        int32_t reason = 0;
        ASSERT_EQ(1, writeWithCookie(be, v, &reason)) << v << " " << std::hex << reason
                                                      << log.text();
        EXPECT_EQ(0, g_outstandingBuffers.load()) << "after write " << v;
    }
    EXPECT_TRUE(eventually([&] { return received[0].count() == kSamples; },
                           std::chrono::milliseconds(20000)))
        << received[0].count();
    EXPECT_EQ(oneTo(kSamples), received[0].sorted());
    EXPECT_EQ(static_cast<int>(kSamples), g_serializations.load());
    EXPECT_EQ(0, requests());
    EXPECT_EQ(0, g_outstandingBuffers.load());
    if (!tsharkAvailable()) return;
    int status = -1;
    const std::string ids =
        tsharkRun(capture, "-Y rtps.sm.wrEntityId==0x00003201 -T fields -e rtps.sm.id", &status);
    EXPECT_EQ(0, status);
    EXPECT_NE(std::string::npos, ids.find("0x16")) << ids; /* DATA_FRAG */
    EXPECT_EQ(std::string::npos, ids.find("0x15")) << ids; /* no whole DATA */
    EXPECT_EQ("", tsharkRun(capture, "-Y _ws.malformed", &status));
}

/* A LAZY reliable writer's sample larger than a fragment: the reliable
 * service sends large data only for an asynchronous writer, so the write
 * fails; the buffer it got goes back all the same. */
TEST_F(PsWriterOnDemandFragments, AReliableSampleLargerThanAFragmentFailsAndKeepsNoBuffer)
{
    PRESPsWriter *rel = matchedLazyWriter(0x3202u, true);
    ASSERT_NE(nullptr, rel);
    LogCapture log;
    int32_t reason = 0;
    EXPECT_EQ(0, writeWithCookie(rel, 1, &reason));
    EXPECT_EQ(0x20d1001, reason);
    EXPECT_TRUE(log.contains("Reliable large data requires asynchronous writer")) << log.text();
    EXPECT_EQ(1, g_serializations.load()) << "made once, from the write's own data";
    EXPECT_EQ(0, requests());
    EXPECT_EQ(0, g_outstandingBuffers.load());
}
