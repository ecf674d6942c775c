/* PsWriterOnDemandFixture: writers whose serialization buffers are got
 * lazily ("...buffer_get_mode" LAZY) beside a stand-in type that counts
 * its serializations (and those made on the writing thread) and
 * lends its buffers from a counted pool of its own; the application side
 * answers data requests by cookie; a large form of the type (samples
 * larger than a fragment) and a reader property that reassembles them.
 * The on-demand and the asynchronous writer tests share it. Threads: the
 * test's, both facades' threads, the dispatcher threads (the counters
 * are atomic, the application's record locked). */
#ifndef TESTS_PRESENTATION_PSWRITERONDEMANDFIXTURE_H
#define TESTS_PRESENTATION_PSWRITERONDEMANDFIXTURE_H

#include "PsWriterWriteFixture.h"

#include "presentation/PsServiceEndpointSettings.h"
#include "writer_history/WriterHistorySessionManager.h"

#include "support/LogCapture.h"

#include <atomic>
#include <map>

/* The stand-in type's buffers, counted (getBuffer and returnBuffer run on
 * whichever thread sends). */
inline std::atomic<int> g_outstandingBuffers{0};
inline std::atomic<int> g_serializations{0};
/* Of those, the ones made on the test's own (writing) thread. */
inline std::atomic<int> g_writerThreadSerializations{0};
inline std::thread::id g_writerThread;
inline constexpr uint32_t kFailingValue = 0xBAD;

inline int getCountedBuffer(PRESTypePluginEndpointData, REDABuffer *buffer, uint16_t, const void *)
{
    buffer->pointer = static_cast<char *>(::operator new(64));
    buffer->length = 64;
    ++g_outstandingBuffers;
    return 1;
}

inline void returnCountedBuffer(PRESTypePluginEndpointData, REDABuffer *buffer, uint16_t)
{
    if (buffer->pointer == nullptr) return;
    ::operator delete(buffer->pointer);
    --g_outstandingBuffers;
}

inline int countedSerialize(PRESTypePluginEndpointData data, const void *sample, JIXCdrStream *stream,
                     int withEncapsulation, uint16_t encapsulationId, int withSample, void *qos)
{
    if (withSample) {
        ++g_serializations;
        if (std::this_thread::get_id() == g_writerThread) ++g_writerThreadSerializations;
        if (*static_cast<const uint32_t *>(sample) == kFailingValue) return 0;
    }
    return whdtest::serializeValue(data, sample, stream, withEncapsulation, encapsulationId,
                                   withSample, qos);
}

/* The application side: the data of each cookie (a 4-octet value, the
 * data it names is that value plus kAnswerOffset, so a form made from
 * the application's answer tells itself apart from the written value). */
inline constexpr uint32_t kAnswerOffset = 1000;
struct Application {
    std::mutex mutex;
    std::map<uint32_t, uint32_t> answers; /* cookie value -> data */
    int requests = 0;
    int returns = 0;
    bool answerNothing = false;
    const void *lastReturned = nullptr;
};
inline Application g_app;

inline void *onDataRequest(PRESPsWriterListener *, PRESPsWriter *, const PRESPsWriterCookie *cookie,
                    REDAWorker *)
{
    std::lock_guard<std::mutex> lock(g_app.mutex);
    ++g_app.requests;
    if (g_app.answerNothing || cookie == nullptr || cookie->length != 4) return nullptr;
    uint32_t key = 0;
    std::memcpy(&key, cookie->octets, 4);
    auto it = g_app.answers.find(key);
    if (it == g_app.answers.end()) it = g_app.answers.emplace(key, key + kAnswerOffset).first;
    return &it->second;
}

inline void onDataReturn(PRESPsWriterListener *, PRESPsWriter *, void *data, const PRESPsWriterCookie *,
                  REDAWorker *)
{
    std::lock_guard<std::mutex> lock(g_app.mutex);
    ++g_app.returns;
    g_app.lastReturned = data;
}

inline PRESPsWriterListener g_listener;
inline PRESProperty g_lazyProperty;

/* LAZY buffers and the application listener. */
inline void useLazyBuffersAndTheApplication(PRESPsServiceWriterRW *rw)
{
    g_lazyProperty.name = const_cast<char *>(PRES_PS_SERVICE_PROPERTY_BUFFER_GET_MODE);
    g_lazyProperty.value = const_cast<char *>("LAZY");
    g_lazyProperty.propagate = 0;
    rw->qos.propertyList.maximum = 1;
    rw->qos.propertyList.length = 1;
    rw->qos.propertyList.entries = &g_lazyProperty;
    std::memset(&g_listener, 0, sizeof g_listener);
    g_listener.onDataRequest = reinterpret_cast<PRESListenerUntypedSlot>(onDataRequest);
    g_listener.onDataReturn = reinterpret_cast<PRESListenerUntypedSlot>(onDataReturn);
    rw->listener = &g_listener;
}

template <typename Base>
class OnDemand : public Base {
protected:
    /* LAZY buffers, the application listener, KEEP_ALL and quick
     * heartbeats. */
    static void lazyWriter(PRESPsServiceWriterRW *rw)
    {
        useLazyBuffersAndTheApplication(rw);
        Base::keepAllWithQuickHeartbeats(rw);
    }
    /* The same, and the samples stay for late readers. */
    static void lazyDurableWriter(PRESPsServiceWriterRW *rw)
    {
        lazyWriter(rw);
        rw->qos.durability.kind = 1;
    }

    void adjustType(PRESTypePlugin *type) override
    {
        type->serializeFnc = countedSerialize;
        type->getBufferFnc = getCountedBuffer;
        type->returnBufferFnc = returnCountedBuffer;
    }

    void SetUp() override
    {
        g_outstandingBuffers = 0;
        g_serializations = 0;
        g_writerThreadSerializations = 0;
        g_writerThread = std::this_thread::get_id();
        {
            std::lock_guard<std::mutex> lock(g_app.mutex);
            g_app.answers.clear();
            g_app.requests = g_app.returns = 0;
            g_app.answerNothing = false;
            g_app.lastReturned = nullptr;
        }
        Base::SetUp();
    }

    void TearDown() override
    {
        Base::TearDown();
        EXPECT_EQ(0, g_outstandingBuffers.load()) << "every buffer goes back with its writer";
    }

    /* A write of value with a cookie naming it. */
    int writeWithCookie(PRESPsWriter *writer, uint32_t value, int32_t *reason = nullptr)
    {
        REDABuffer cookie = {4, reinterpret_cast<char *>(&value)};
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        params.cookie = &cookie;
        return this->write(writer, value, reason, nullptr, &params);
    }

    /* Whether no stored sample of writer's session 0 holds a serialized
     * form (read under the writer's area). */
    bool historyHoldsNoForm(PRESPsWriter *writer, int *stored)
    {
        bool none = true;
        *stored = 0;
        this->withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *rw) {
            auto *h = static_cast<WriterHistoryMemory *>(rw->historyDriver->history);
            REDASkiplist &list = h->sessionManager->sessions[0].sampleList;
            for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&list); n != nullptr;
                 n = REDASkiplistNode_getNext(n)) {
                const auto *s = static_cast<const WriterHistorySessionSample *>(n->userData);
                ++*stored;
                const REDABuffer *form =
                    s->serializedData != nullptr ? &s->serializedData[0].buffer : nullptr;
                if (form != nullptr && (form->pointer != nullptr || form->length != 0)) {
                    none = false;
                }
            }
        });
        return none;
    }

    /* A LAZY writer (made by adjust) matched to the subscription side's
     * reader 0 (of the writer's kind), settled. Returns: the writer, or
     * NULL (failed). */
    PRESPsWriter *matchedLazyWriter(uint32_t oid, bool reliable,
                                    void (*adjust)(PRESPsServiceWriterRW *) = lazyWriter)
    {
        PRESPsWriter *writer = this->enabledWriter(oid, reliable, adjust);
        EXPECT_NE(nullptr, writer);
        if (writer == nullptr) return nullptr;
        this->startSubscription();
        if (::testing::Test::HasFatalFailure()) return nullptr;
        this->match(writer, reliable, &this->received[0]);
        if (::testing::Test::HasFatalFailure()) return nullptr;
        this->settle();
        return writer;
    }

    int requests()
    {
        std::lock_guard<std::mutex> lock(g_app.mutex);
        return g_app.requests;
    }
    int returns()
    {
        std::lock_guard<std::mutex> lock(g_app.mutex);
        return g_app.returns;
    }
};

inline std::vector<uint32_t> oneTo(uint32_t n)
{
    std::vector<uint32_t> v;
    for (uint32_t i = 1; i <= n; ++i) v.push_back(i);
    return v;
}

/* A type of samples of the value, then Padding octets of (value + i)
 * mod 256, serialized by the counting serializer. */
template <uint32_t Padding>
struct PaddedSamples {
    static constexpr int32_t kForm = 4 + 4 + static_cast<int32_t>(Padding);

    static int getBuffer(PRESTypePluginEndpointData, REDABuffer *buffer, uint16_t, const void *)
    {
        buffer->pointer = static_cast<char *>(::operator new(kForm));
        buffer->length = kForm;
        ++g_outstandingBuffers;
        return 1;
    }
    static int serialize(PRESTypePluginEndpointData data, const void *sample,
                         JIXCdrStream *stream, int withEncapsulation, uint16_t encapsulationId,
                         int withSample, void *qos)
    {
        if (!countedSerialize(data, sample, stream, withEncapsulation, encapsulationId,
                              withSample, qos)) {
            return 0;
        }
        if (!withSample) return 1;
        const uint32_t value = *static_cast<const uint32_t *>(sample);
        std::vector<uint8_t> padding(Padding);
        for (uint32_t i = 0; i < Padding; ++i) padding[i] = static_cast<uint8_t>(value + i);
        return JIXCdrStream_serializePrimitiveArray(stream, padding.data(), Padding,
                                                    JIX_CDR_PRIMITIVE_OCTET);
    }
    static uint32_t sizeOf(PRESTypePluginEndpointData, int, uint16_t, uint32_t, const void *)
    {
        return kForm;
    }
    static uint32_t maxSizeOf(PRESTypePluginEndpointData, int, uint16_t, uint32_t)
    {
        return kForm;
    }
    /* The type's functions in type. */
    static void install(PRESTypePlugin *type)
    {
        type->serializeFnc = serialize;
        type->getBufferFnc = getBuffer;
        type->getSerializedSampleSizeFnc = sizeOf;
        type->getSerializedSampleMaxSizeFnc = maxSizeOf;
    }
    /* Returns: whether a received sample is whole, every octet of its
     * padding right; its value in *value. */
    static bool whole(const MIGGeneratorSample *sample, uint32_t *value)
    {
        const MIGGeneratorSerializedData *d = sample->serializedData;
        if (d == nullptr || d->pointer == nullptr || d->length != kForm) return false;
        std::memcpy(value, d->pointer + 4, 4);
        for (uint32_t i = 0; i < Padding; ++i) {
            if (static_cast<uint8_t>(d->pointer[8 + i]) != static_cast<uint8_t>(*value + i)) {
                return false;
            }
        }
        return true;
    }
};

/* Samples larger than a fragment. */
inline constexpr uint32_t kPadding = 2000;
using LargeSampleType = PaddedSamples<kPadding>;

/* A received sample counts only whole. */
inline int onWholeLargeSample(const COMMENDReaderSampleListener *l, COMMENDBitmap *,
                       const REDASequenceNumber *, MIGGeneratorSample *sample, int,
                       const JIXNtpTime *, const void *, REDAWorker *)
{
    auto *r = static_cast<Received *>(l->param);
    uint32_t value = 0;
    if (!LargeSampleType::whole(sample, &value)) return 1;
    std::lock_guard<std::mutex> lock(r->mutex);
    if (std::find(r->values.begin(), r->values.end(), value) == r->values.end()) {
        r->values.push_back(value);
    }
    return 1;
}

inline void reassemblingReader(COMMENDReaderServiceReaderProperty *p)
{
    p->fragmentationSupported = 1;
    p->fragmentPoolProperty = {2, 8, 4, -1, -1, -1};
}

/* Base's writers send the large samples in UDP messages of at most 1024
 * octets (so in fragments), every datagram captured for tshark into
 * capture (removed afterwards), to readers that reassemble them and count
 * only whole samples. Base is an OnDemand fixture. */
template <typename Base>
class LargeSamples : public Base {
protected:
    explicit LargeSamples(const char *captureName)
    {
        this->lossy = true; /* the wrapper without faults: it only captures */
        capture = ::testing::TempDir() + captureName + std::to_string(getpid()) + ".pcap";
        this->lossySettings.pcapPath = capture;
        this->udpMessageSizeMax = 1024;
        this->newData = onWholeLargeSample;
        this->tuneReaderProperty = reassemblingReader;
    }
    void adjustType(PRESTypePlugin *type) override
    {
        Base::adjustType(type);
        LargeSampleType::install(type);
    }
    void TearDown() override
    {
        Base::TearDown();
        std::remove(capture.c_str());
    }
    std::string capture;
};

#endif
