/* A keyed writer's batches (PsWriterBatchFixture.h): its disposals and
 * unregistrations travel in them, also when a deleted writer retires its
 * instances, and the plain changes refuse a batching writer. */
#include "PsWriterBatchFixture.h"

#include <gtest/gtest.h>

namespace {

uint32_t little32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

/* Takes every sample of a received batch with its status info, key hash
 * and payload: each sample-information entry (little endian) is the
 * flags (second octet), the octets up to its inline QoS, the sample's
 * data length, an optional timestamp and sequence-number offset, then
 * (flag 2) a parameter list up to its sentinel; the samples' data follow
 * each other after the encapsulation header. Every length is checked
 * against what remains; a malformed entry ends the walk. */
int onKeyedBatch(const COMMENDReaderSampleListener *l, COMMENDBitmap *, const REDASequenceNumber *,
                 MIGGeneratorSample *sample, int, const JIXNtpTime *, const void *, REDAWorker *)
{
    auto *r = static_cast<Received *>(l->param);
    const MIGGeneratorSerializedData *d = sample->serializedData;
    const VEXA_Transport_Buffer &info = sample->sampleInfo;
    if (info.pointer == nullptr || sample->batchSampleCount == 0) return 1;
    const auto *entries = reinterpret_cast<const uint8_t *>(info.pointer);
    const uint8_t *data = d != nullptr ? reinterpret_cast<const uint8_t *>(d->pointer) : nullptr;
    const int64_t dataLength = data != nullptr ? d->length : 0;
    int64_t sn = REDASequenceNumber_toInt64(&sample->virtualSn);
    int64_t at = 0;
    int64_t dataAt = 4;
    std::lock_guard<std::mutex> lock(r->mutex);
    for (uint32_t k = 0; k < sample->batchSampleCount; ++k) {
        if (at + 8 > info.length) break;
        const uint8_t flags = entries[at + 1];
        const uint16_t toQos = static_cast<uint16_t>(entries[at + 2] | entries[at + 3] << 8);
        const uint32_t length = little32(entries + at + 4);
        if (flags & 0x4) {
            const int64_t offsetAt = at + 8 + ((flags & 0x1) ? 8 : 0);
            if (offsetAt + 4 > info.length) break;
            if (k > 0) sn += static_cast<int64_t>(little32(entries + offsetAt)) - 1;
        }
        if (k > 0) ++sn;
        Received::Arrival a{sn, 0, {}, 0};
        at += 4 + toQos;
        if (flags & 0x2) {
            bool ended = false;
            while (at + 4 <= info.length) {
                const uint16_t id = static_cast<uint16_t>(entries[at] | entries[at + 1] << 8);
                const uint16_t plength = static_cast<uint16_t>(entries[at + 2] | entries[at + 3] << 8);
                at += 4;
                if (id == 1) {
                    ended = true;
                    break;
                }
                if (at + plength > info.length) break;
                const uint8_t *v = entries + at;
                if (id == 0x0071 && plength == 4) {
                    a.statusInfo = static_cast<uint32_t>(v[0]) << 24 |
                                   static_cast<uint32_t>(v[1]) << 16 |
                                   static_cast<uint32_t>(v[2]) << 8 | v[3];
                }
                if (id == 0x0070 && plength == 16) a.keyHash.assign(v, v + 16);
                at += plength;
            }
            if (!ended) break;
        }
        if (dataAt + length > dataLength) break;
        if (length >= 4) std::memcpy(&a.value, data + dataAt, 4);
        dataAt += length;
        bool seen = false;
        for (const Received::Arrival &s : r->arrivals) seen = seen || s.sn == a.sn;
        if (!seen) r->arrivals.push_back(a); /* else a repair */
    }
    return 1;
}

/* Batching as batching() gives, with room for eight samples of any
 * instances, heartbeats every 100 ms and the
 * writer's autodispose_unregistered_instances as g_autodispose. */
inline bool g_autodispose = false;
void keyedBatching(PRESPsServiceWriterRW *rw)
{
    batching(rw);
    rw->qos.batch.maxSamples = 8;
    rw->qos.resourceLimits.maxSamplesPerInstance = -1; /* a keyed batch stops at it */
    rw->qos.writerDataLifecycle.autodisposeUnregisteredInstances = g_autodispose ? 1 : 0;
    const JIXNtpTime period = {0, JIXNtpTime_fracFromNanosec(100000000)};
    rw->qos.reliableSettings.heartbeatPeriod = period;
    rw->qos.reliableSettings.fastHeartbeatPeriod = period;
    rw->qos.reliableSettings.lateJoinerHeartbeatPeriod = period;
}

/* Keyed writers (entity kind 2) of the stand-in type keyed by its value,
 * their readers taking each batch apart (onKeyedBatch), every datagram
 * captured. */
class PsWriterBatchKeyed : public PsWriterBatchCaptured {
protected:
    PsWriterBatchKeyed() { newData = onKeyedBatch; }

    void SetUp() override
    {
        PsWriterBatchCaptured::SetUp();
        whdtest::g_keyKind = PRES_TYPEPLUGIN_USER_KEY; /* read when a writer is enabled */
    }
    void TearDown() override
    {
        g_autodispose = false;
        PsWriterBatchCaptured::TearDown();
        whdtest::g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
    }
    void adjustType(PRESTypePlugin *type) override { keyByValue(type); }

    /* One batched change of kind on the instance of key, named by its
     * handle when one is given, else by the key as the sample. */
    int change(PRESPsWriter *writer, int32_t kind, uint32_t key, const PRESInstanceHandle *handle,
               int32_t *reason, PRESWriterHistoryDriver *unlocked = nullptr)
    {
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        params.instanceHandle = handle;
        return PRESPsWriter_writeBatchInternal(writer, reason, kind, -1, nullptr, nullptr, &key,
                                               unlocked, &params, worker);
    }
};

}  // namespace

/* A batching keyed writer's disposals and unregistrations travel in its
 * DATA_BATCH beside its writes: each sample's entry carries the
 * instance's key hash and its status info (disposed 1, unregistered 2;
 * with autodispose_unregistered_instances an unregistration is one
 * sample disposed and unregistered, 3) and no data; on the
 * thread_safe_write 0 writer the dispose with a valid handle appends
 * without the record. Each reader gets the four samples
 * of one batch in order; tshark decodes the batches with their status
 * infos and nothing malformed. */
TEST_F(PsWriterBatchKeyed, DisposalsAndUnregistrationsTravelInTheBatch)
{
    PresMasks masks{0xFFFF, 0x3};
    struct Case {
        uint32_t oid;
        bool autodispose;
        int32_t threadSafe;
        uint32_t unregisteredStatus;
    };
    const Case cases[] = {
        {0x1102u, false, 1, 2},
        {0x2102u, true, 1, 3},
        {0x3102u, false, 0, 2},
    };
    std::vector<PRESPsWriter *> writers;
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    for (size_t i = 0; i < 3; ++i) {
        g_autodispose = cases[i].autodispose;
        g_threadSafe = cases[i].threadSafe;
        PRESPsWriter *w = enabledWriter(cases[i].oid, true, keyedBatching);
        ASSERT_NE(nullptr, w) << i;
        ASSERT_NO_FATAL_FAILURE(match(w, true, &received[i]));
        writers.push_back(w);
    }
    settle();
    const uint32_t first = 0x0A0B0C0D;
    const uint32_t second = 0x01020304;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        PRESPsWriter *w = writers[i];
        PRESWriterHistoryDriver *unlocked = PRESPsWriter_getUnlockedDriver(w);
        EXPECT_EQ(cases[i].threadSafe == 0, unlocked != nullptr);
        PRESInstanceHandle handle;
        ASSERT_EQ(1, PRESPsWriter_registerInstance(w, &handle, &first, nullptr, worker));
        int32_t reason = 0;
        ASSERT_EQ(1, change(w, PRES_PS_WRITER_BATCH_WRITE, first, &handle, &reason, unlocked))
            << std::hex << reason;
        ASSERT_EQ(1, change(w, PRES_PS_WRITER_BATCH_WRITE, second, nullptr, &reason, unlocked))
            << std::hex << reason;
        ASSERT_EQ(1, change(w, PRES_PS_WRITER_BATCH_DISPOSE, first, &handle, &reason, unlocked))
            << std::hex << reason;
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        ASSERT_EQ(1, change(w, PRES_PS_WRITER_BATCH_UNREGISTER, second, nullptr, &reason, unlocked))
            << std::hex << reason;
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        settle();
        {
            std::lock_guard<std::mutex> lock(received[i].mutex);
            EXPECT_TRUE(received[i].arrivals.empty()) << "nothing before the flush";
        }
        ASSERT_EQ(1, PRESPsWriter_flushBatchInternal(w, &reason, 1, worker)) << std::hex << reason;
    }
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::vector<Received::Arrival> got = arrivals(received[i], 4);
        ASSERT_EQ(4u, got.size());
        const uint32_t status[] = {0, 0, 1, cases[i].unregisteredStatus};
        const uint32_t key[] = {first, second, first, second};
        /* disposals and unregistrations carry no data (the writers do
         * not serialize keys with disposals) */
        const uint32_t payload[] = {first, second, 0, 0};
        for (size_t k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(static_cast<int64_t>(k + 1), got[k].sn);
            EXPECT_EQ(status[k], got[k].statusInfo);
            EXPECT_EQ(keyHashOf(key[k]), got[k].keyHash);
            EXPECT_EQ(payload[k], got[k].value);
        }
    }
    if (tsharkAvailable()) {
        int status = -1;
        const std::string statuses =
            tsharkRun(pcapPath, "-Y rtps.sm.id==0x18 -T fields -e rtps.param.status_info", &status);
        EXPECT_EQ(0, status);
        for (const char *s : {"0x00000001", "0x00000002", "0x00000003"}) {
            EXPECT_NE(std::string::npos, statuses.find(s)) << s << ": " << statuses;
        }
    }
    expectBatchesOf({"4"});
}

/* A batching keyed writer destroyed with a partial batch and registered
 * instances: its instances are unregistered through the batch (with
 * autodispose_unregistered_instances each as one sample disposed and
 * unregistered), and that batch then goes out without blocking, so the
 * reader receives the writes and the changes in one DATA_BATCH. */
TEST_F(PsWriterBatchKeyed, ADestroyedWriterRetiresItsInstancesThroughTheBatch)
{
    PresMasks masks{0xFFFF, 0x3};
    struct Case {
        bool autodispose;
        uint32_t status;
    };
    const Case cases[] = {{false, 2}, {true, 3}};
    std::vector<PRESPsWriter *> writers;
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    for (size_t i = 0; i < 2; ++i) {
        g_autodispose = cases[i].autodispose;
        PRESPsWriter *w = enabledWriter(0x1102u + 0x1000u * static_cast<uint32_t>(i), true,
                                        keyedBatching);
        ASSERT_NE(nullptr, w) << i;
        ASSERT_NO_FATAL_FAILURE(match(w, true, &received[i]));
        writers.push_back(w);
    }
    settle();
    LogCapture log;
    const uint32_t keys[] = {5, 6};
    for (size_t i = 0; i < 2; ++i) {
        for (uint32_t key : keys) {
            int32_t reason = 0;
            ASSERT_EQ(1, change(writers[i], PRES_PS_WRITER_BATCH_WRITE, key, nullptr, &reason))
                << std::hex << reason;
        }
        int reason = 0;
        ASSERT_EQ(1, destroyThroughService(writers[i], &reason)) << std::hex << reason << log.text();
    }
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::vector<Received::Arrival> got = arrivals(received[i], 4);
        ASSERT_EQ(4u, got.size());
        for (size_t k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(static_cast<int64_t>(k + 1), got[k].sn);
            EXPECT_EQ(k < 2 ? 0u : cases[i].status, got[k].statusInfo);
            EXPECT_EQ(keyHashOf(keys[k % 2]), got[k].keyHash);
        }
    }
    EXPECT_FALSE(log.contains("error flushing batch")) << log.text();
    expectBatchesOf({"4"});
}

/* The plain write, dispose and unregister refuse a batching writer (its
 * history keeps changes in batches: stored one by one they went out as
 * empty batches, the readers never learning of them); nothing reaches
 * the reader, and the batched changes after them still do. */
TEST_F(PsWriterBatchKeyed, ThePlainChangesRefuseABatchingWriter)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *writer = enabledWriter(0x1102u, true, keyedBatching);
    ASSERT_NE(nullptr, writer);
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    ASSERT_NO_FATAL_FAILURE(match(writer, true, &received[0]));
    settle();
    const uint32_t key = 9;
    PRESInstanceHandle handle;
    ASSERT_EQ(1, PRESPsWriter_registerInstance(writer, &handle, &key, nullptr, worker));
    const std::function<int(int32_t *)> plain[] = {
        [&](int32_t *reason) { return write(writer, key, reason); },
        [&](int32_t *reason) {
            PRESWriteParams params;
            PRESWriteParams_initialize(&params);
            params.instanceHandle = &handle;
            return PRESPsWriter_disposeInternal(writer, reason, nullptr, nullptr, &key, &params,
                                                worker);
        },
        [&](int32_t *reason) {
            PRESWriteParams params;
            PRESWriteParams_initialize(&params);
            return PRESPsWriter_unregisterInstanceInternal(writer, reason, nullptr, &key, nullptr,
                                                           &params, worker);
        },
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        LogCapture log;
        int32_t reason = 0;
        EXPECT_EQ(0, plain[i](&reason));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("a batching writer writes through its batch")) << log.text();
    }
    int32_t reason = 0;
    EXPECT_EQ(1, PRESPsWriter_flushBatchInternal(writer, &reason, 1, worker));
    ASSERT_EQ(1, change(writer, PRES_PS_WRITER_BATCH_WRITE, key, &handle, &reason))
        << std::hex << reason;
    ASSERT_EQ(1, change(writer, PRES_PS_WRITER_BATCH_DISPOSE, key, &handle, &reason))
        << std::hex << reason;
    EXPECT_EQ(1, PRESPsWriter_flushBatchInternal(writer, &reason, 1, worker));
    const std::vector<Received::Arrival> got = arrivals(received[0], 2);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(1, got[0].sn);
    EXPECT_EQ(0u, got[0].statusInfo);
    EXPECT_EQ(2, got[1].sn);
    EXPECT_EQ(1u, got[1].statusInfo);
    expectBatchesOf({"2"});
}
