/* The writer's inline QoS: the immutable list of a writer's record byte
 * for byte (reliable and best effort), a start offset, a topic name that
 * does not fit, a pool whose buffers cut the list and one that is
 * exhausted; the mutable forms with and without partition names; and the
 * list on the wire, in the DATA a reader that expects inline QoS gets,
 * decoded by tshark. */
#include "PsWriterWriteFixture.h"

#include "presentation/PsServiceProperty.h"

#include "datastruct/fastBuffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

void append(Bytes *b, std::initializer_list<uint8_t> octets) { b->insert(b->end(), octets); }

std::string hex(const Bytes &b)
{
    std::string out;
    char two[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(two, sizeof two, "%02x", b[i]);
        out += two;
        out += (i % 4 == 3) ? " " : "";
    }
    return out;
}

/* The golden list of a writer set up by distinctive(): "Square",
 * durability 1, presentation (1, true, false), ownership 1, liveliness
 * (2, 5 s + 0x80000000), reliability (kind, 0 s + 0x40000000),
 * destination order 1, transport priority 7. */
Bytes golden(uint8_t reliabilityKind)
{
    Bytes b;
    append(&b, {0x05, 0x00, 0x0c, 0x00, 0x07, 0, 0, 0, 'S', 'q', 'u', 'a', 'r', 'e', 0, 0});
    append(&b, {0x1d, 0x00, 0x04, 0x00, 0x01, 0, 0, 0});
    append(&b, {0x21, 0x00, 0x08, 0x00, 0x01, 0, 0, 0, 0x01, 0x00, 0, 0});
    append(&b, {0x1f, 0x00, 0x04, 0x00, 0x01, 0, 0, 0});
    append(&b, {0x1b, 0x00, 0x0c, 0x00, 0x02, 0, 0, 0, 0x05, 0, 0, 0, 0, 0, 0, 0x80});
    append(&b, {0x1a, 0x00, 0x0c, 0x00, reliabilityKind, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40});
    append(&b, {0x25, 0x00, 0x04, 0x00, 0x01, 0, 0, 0});
    append(&b, {0x49, 0x00, 0x04, 0x00, 0x07, 0, 0, 0});
    return b;
}

void distinctive(PRESPsServiceWriterRW *rw)
{
    rw->qos.durability.kind = 1;
    rw->qos.presentation = {1, 1, 0};
    rw->qos.ownershipKind = 1;
    rw->qos.liveliness.kind = 2;
    rw->qos.liveliness.leaseDuration = {5, 0x80000000u};
    rw->qos.maxBlockingTime = {0, 0x40000000u};
    rw->qos.destinationOrder.kind = 1;
    rw->qos.transportPriority = 7;
}

/* Records the parameter ids of each sample's inline QoS. */
struct Lists {
    std::mutex mutex;
    std::vector<std::pair<const void *, std::vector<uint16_t>>> ids; /* by reader */
};
inline Lists g_lists;

int onList(const COMMENDReaderSampleListener *l, COMMENDBitmap *, const REDASequenceNumber *,
           MIGGeneratorSample *sample, int, const JIXNtpTime *, const void *, REDAWorker *)
{
    std::vector<uint16_t> ids;
    const auto *q = reinterpret_cast<const uint8_t *>(sample->inlineQos.pointer);
    const uint32_t n = q != nullptr ? sample->inlineQos.length : 0;
    for (uint32_t at = 0; at + 4 <= n;) {
        const uint16_t id = static_cast<uint16_t>(q[at] | q[at + 1] << 8);
        const uint16_t length = static_cast<uint16_t>(q[at + 2] | q[at + 3] << 8);
        ids.push_back(id);
        if (id == 1) break;
        at += 4u + length;
    }
    std::lock_guard<std::mutex> lock(g_lists.mutex);
    g_lists.ids.emplace_back(l->param, ids);
    return 1;
}

class PsWriterInlineQos : public PsWriterWrite {
protected:
    PRESPsServiceWriterRW *writerRecord(bool reliable)
    {
        PRESPsWriter *w = enabledWriter(reliable ? 0x1002u : 0x2002u, reliable, distinctive);
        if (w == nullptr) return nullptr;
        withWriter(w->selfWR, [](PRESPsServiceWriterRW *rw) {
            rw->qos.presentation = {1, 1, 0}; /* enabling set the publisher's */
        });
        return recordOf(w);
    }

    void TearDown() override
    {
        for (auto &p : owned) REDAFastBufferPool_returnBuffer(p.first, p.second);
        owned.clear();
        for (REDAFastBufferPool *p : pools) REDAFastBufferPool_delete(p);
        pools.clear();
        PsWriterWrite::TearDown();
    }

    REDAFastBufferPool *pool(int size, int maximum = -1)
    {
        REDAFastBufferPoolProperty p = {{1, maximum, -1}, 0, 0, 0};
        REDAFastBufferPool *made = REDAFastBufferPool_new(size, 4, &p);
        pools.push_back(made);
        return made;
    }

    /* buffer's octets, kept for the pool to get back */
    Bytes octets(const PRESPsWriterInlineQosBuffer &b, REDAFastBufferPool *from, int32_t start = 0)
    {
        if (b.pointer == nullptr) return {};
        owned.emplace_back(from, b.pointer);
        return Bytes(b.pointer + start, b.pointer + b.length);
    }

    std::vector<std::pair<REDAFastBufferPool *, char *>> owned;
    std::vector<REDAFastBufferPool *> pools;
};

class PsWriterInlineQosOnTheWire : public PsWriterInlineQos {
protected:
    PsWriterInlineQosOnTheWire()
    {
        lossy = true; /* the wrapper without faults: it only captures */
        pcapPath = ::testing::TempDir() + "writer_inline_qos_" + std::to_string(getpid()) + ".pcap";
        lossySettings.pcapPath = pcapPath;
        newData = onList;
        readersExpectInlineQos = true;
    }
};

}  // namespace

/* A reliable and a best-effort writer's lists against the golden octets:
 * the order, the little-endian values, kind 2 or 1, 92 octets; from a
 * start offset the length counts it too. */
TEST_F(PsWriterInlineQos, ImmutableListIsGolden)
{
    for (bool reliable : {true, false}) {
        SCOPED_TRACE(reliable ? "reliable" : "best effort");
        PRESPsServiceWriterRW *rw = writerRecord(reliable);
        ASSERT_NE(nullptr, rw);
        REDAFastBufferPool *p = pool(256);
        PRESPsWriterInlineQosBuffer b = {0, nullptr};
        ASSERT_EQ(1, PRESPsWriter_serializeImmutableInlineQos(rw, "Square", &b, p, 0, nullptr,
                                                              nullptr));
        EXPECT_EQ(92, b.length);
        EXPECT_EQ(92, rw->inlineQos.finalOffset);
        EXPECT_EQ(hex(golden(reliable ? 2 : 1)), hex(octets(b, p)));

        PRESPsWriterInlineQosBuffer shifted = {0, nullptr};
        ASSERT_EQ(1, PRESPsWriter_serializeImmutableInlineQos(rw, "Square", &shifted, p, 8,
                                                              nullptr, nullptr));
        EXPECT_EQ(100, shifted.length);
        EXPECT_EQ(100, rw->inlineQos.finalOffset);
        EXPECT_EQ(hex(golden(reliable ? 2 : 1)), hex(octets(shifted, p, 8)));
    }
}

/* What fails: a topic name of 256 characters (257 octets with its zero)
 * writes nothing, silently; 255 characters fit, in a large pool's buffer
 * as in one of the service's own pool, where the list ends at the
 * transport priority. A pool of 40-octet buffers keeps topic, durability
 * and presentation (36 octets) and fails at ownership. An exhausted pool
 * gives no buffer. */
TEST_F(PsWriterInlineQos, ListsThatDoNotFit)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsServiceWriterRW *rw = writerRecord(true);
    ASSERT_NE(nullptr, rw);
    REDAFastBufferPool *large = pool(1024);
    REDAFastBufferPool *own = service->writerInlineQosPool;
    const Bytes list = golden(2);
    const Bytes priority(list.end() - 8, list.end());
    for (auto [characters, from] : {std::pair{256u, large}, std::pair{255u, large},
                                    std::pair{256u, own}, std::pair{255u, own}}) {
        SCOPED_TRACE(characters);
        SCOPED_TRACE(from == own ? "the service's pool" : "a large pool");
        const std::string topic(characters, 't');
        PRESPsWriterInlineQosBuffer b = {0, nullptr};
        LogCapture log;
        const int ok = PRESPsWriter_serializeImmutableInlineQos(rw, topic.c_str(), &b, from, 0,
                                                                nullptr, nullptr);
        if (b.pointer != nullptr) owned.emplace_back(from, b.pointer);
        if (characters == 256u) {
            EXPECT_EQ(0, ok);
            EXPECT_EQ(0, b.length);
            EXPECT_EQ(0, rw->inlineQos.finalOffset);
            EXPECT_FALSE(log.contains("serializeImmutableInlineQos")) << log.text();
        } else {
            EXPECT_EQ(1, ok) << log.text();
            EXPECT_EQ(92 - 16 + 4 + 4 + 256, b.length); /* header, count, 256 octets */
            EXPECT_EQ(b.length, rw->inlineQos.finalOffset);
            const Bytes last =
                b.length >= 8 ? Bytes(b.pointer + b.length - 8, b.pointer + b.length) : Bytes();
            EXPECT_EQ(hex(priority), hex(last)); /* the list ends at the transport priority */
        }
    }

    REDAFastBufferPool *small = pool(40);
    PRESPsWriterInlineQosBuffer b = {0, nullptr};
    {
        LogCapture log;
        EXPECT_EQ(0, PRESPsWriter_serializeImmutableInlineQos(rw, "Square", &b, small, 0, nullptr,
                                                              nullptr));
        EXPECT_TRUE(log.contains("ownership qos")) << log.text();
    }
    EXPECT_EQ(36, b.length);
    EXPECT_EQ(36, rw->inlineQos.finalOffset);
    const Bytes full = golden(2);
    EXPECT_EQ(hex(Bytes(full.begin(), full.begin() + 36)), hex(octets(b, small)));

    REDAFastBufferPool *one = pool(256, 1);
    char *taken = static_cast<char *>(REDAFastBufferPool_getBuffer(one));
    ASSERT_NE(nullptr, taken);
    owned.emplace_back(one, taken);
    PRESPsWriterInlineQosBuffer none = {0, nullptr};
    LogCapture log;
    EXPECT_EQ(0, PRESPsWriter_serializeImmutableInlineQos(rw, "Square", &none, one, 0, nullptr,
                                                          nullptr));
    EXPECT_TRUE(log.contains("NULL buffer->pointer")) << log.text();
}

/* The mutable forms: each policy only when given, in order; partition
 * names split at commas, the padding between them zeroed, none given an
 * empty partition; the sample form always writes strength, lifespan and
 * partition; a failure leaves the length at the start offset. */
TEST_F(PsWriterInlineQos, MutableForms)
{
    PresMasks masks{0xFFFF, 0x3};
    REDAFastBufferPool *p = pool(256);
    const JIXNtpTime deadline = {1, 2};
    const JIXNtpTime budget = {3, 4};
    const JIXNtpTime lifespan = {5, 6};
    const int32_t strength = 9;
    char names[] = "a,bc";
    const PRESPsPartitionQosPolicy partition = {sizeof names, 4, names};

    Bytes deadlineOctets = {0x23, 0x00, 0x08, 0x00, 1, 0, 0, 0, 2, 0, 0, 0};
    Bytes budgetOctets = {0x27, 0x00, 0x08, 0x00, 3, 0, 0, 0, 4, 0, 0, 0};
    Bytes strengthOctets = {0x06, 0x00, 0x04, 0x00, 9, 0, 0, 0};
    Bytes lifespanOctets = {0x2b, 0x00, 0x08, 0x00, 5, 0, 0, 0, 6, 0, 0, 0};
    Bytes namesOctets = {0x29, 0x00, 0x14, 0x00, 2, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 0, 0,
                         3, 0, 0, 0, 'b', 'c', 0, 0};
    Bytes emptyOctets = {0x29, 0x00, 0x0c, 0x00, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char *name;
        bool sampleForm;
        const JIXNtpTime *deadline, *budget, *lifespan;
        const int32_t *strength;
        const PRESPsPartitionQosPolicy *partition;
        std::vector<const Bytes *> expected;
    };
    const Case cases[] = {
        {"all", false, &deadline, &budget, &lifespan, &strength, &partition,
         {&deadlineOctets, &budgetOctets, &strengthOctets, &lifespanOctets, &namesOctets}},
        {"deadline and lifespan", false, &deadline, nullptr, &lifespan, nullptr, nullptr,
         {&deadlineOctets, &lifespanOctets}},
        {"none", false, nullptr, nullptr, nullptr, nullptr, nullptr, {}},
        {"sample, no partition", true, nullptr, nullptr, &lifespan, &strength, nullptr,
         {&strengthOctets, &lifespanOctets, &emptyOctets}},
        {"sample with names", true, nullptr, nullptr, &lifespan, &strength, &partition,
         {&strengthOctets, &lifespanOctets, &namesOctets}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int32_t start : {0, 4}) {
            /* a buffer the pool had lent before: no octet of its earlier
             * contents may stay in the padding between partition names */
            PRESPsWriterInlineQosBuffer b = {0,
                                             static_cast<char *>(REDAFastBufferPool_getBuffer(p))};
            ASSERT_NE(nullptr, b.pointer);
            std::memset(b.pointer, 0xEE, static_cast<size_t>(REDAFastBufferPool_getBufferSize(p)));
            const int ok =
                c.sampleForm
                    ? PRESPsWriter_serializeMutableSampleInlineQos(c.lifespan, c.strength,
                                                                   c.partition, &b, p, nullptr,
                                                                   start, nullptr, nullptr,
                                                                   nullptr, worker)
                    : PRESPsWriter_serializeMutableInlineQos(c.deadline, c.budget, c.lifespan,
                                                             c.strength, c.partition, &b, p,
                                                             nullptr, start, nullptr, nullptr,
                                                             nullptr, worker);
            ASSERT_EQ(1, ok);
            Bytes want;
            for (const Bytes *e : c.expected) want.insert(want.end(), e->begin(), e->end());
            EXPECT_EQ(static_cast<int32_t>(want.size()), b.length) << start;
            Bytes got = b.pointer != nullptr ? Bytes(b.pointer + start, b.pointer + start + b.length)
                                             : Bytes();
            octets(b, p);
            EXPECT_EQ(hex(want), hex(got)) << start;
        }
    }

    /* no room for the lifespan after the strength: the length stays at the start */
    REDAFastBufferPool *small = pool(16);
    PRESPsWriterInlineQosBuffer b = {0, nullptr};
    LogCapture log;
    EXPECT_EQ(0, PRESPsWriter_serializeMutableSampleInlineQos(&lifespan, &strength, nullptr, &b,
                                                              small, nullptr, 4, nullptr, nullptr,
                                                              nullptr, worker));
    octets(b, small);
    EXPECT_EQ(4, b.length);
    EXPECT_TRUE(log.contains("lifespan qos")) << log.text();
}

/* A reliable "Square" writer's list reaches a reader that expects inline
 * QoS ahead of the sample's own end of list, and tshark decodes it: the
 * topic name and the transport priority. The reliable reader that brings
 * heartbeats into the capture is matched to a writer of its own: both
 * readers live in one facade, which hands a DATA addressed to no reader in
 * particular to every reader of its writer whatever port it came in on, so
 * a reliable reader of the same writer (which does not expect the list, so
 * the reliable service rightly sends none) would race the best-effort
 * service's copy of each sample to the best-effort reader, and the copy
 * processed first is the one kept. */
TEST_F(PsWriterInlineQosOnTheWire, TheListTravelsInData)
{
    PRESPsWriter *writer = enabledWriter(0x1002u, true, distinctive);
    ASSERT_NE(nullptr, writer);
    PRESPsServiceWriterRW *rw = recordOf(writer);
    withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *) {
        ASSERT_EQ(1, PRESPsWriter_serializeImmutableInlineQos(
                         rw, "Square", &rw->inlineQos.buffer, service->writerInlineQosPool, 0,
                         nullptr, nullptr));
    });
    {
        std::lock_guard<std::mutex> lock(g_lists.mutex);
        g_lists.ids.clear();
    }
    PRESPsWriter *heartbeats = enabledWriter(0x2002u, true);
    ASSERT_NE(nullptr, heartbeats);
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    ASSERT_NO_FATAL_FAILURE(match(writer, false, &received[0]));
    ASSERT_NO_FATAL_FAILURE(match(heartbeats, true, &received[1]));
    settle();
    /* a best-effort sample lost under load is written again */
    const std::vector<uint16_t> want = {0x0005, 0x001d, 0x0021, 0x001f, 0x001b,
                                        0x001a, 0x0025, 0x0049, 0x0001};
    const auto arrived = [&] {
        std::lock_guard<std::mutex> lock(g_lists.mutex);
        for (const auto &e : g_lists.ids) {
            if (e.first == &received[0]) return true;
        }
        return false;
    };
    for (uint32_t v = 1; v <= 20 && !arrived(); ++v) {
        int32_t reason = 0;
        ASSERT_EQ(1, write(writer, v, &reason)) << std::hex << reason;
        eventually(arrived, std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(arrived());
    {
        std::lock_guard<std::mutex> lock(g_lists.mutex);
        for (const auto &e : g_lists.ids) {
            if (e.first == &received[0]) {
                EXPECT_EQ(want, e.second);
            }
        }
    }
    if (tsharkAvailable()) {
        int status = -1;
        const std::string fields = tsharkRun(
            pcapPath, "-Y rtps.sm.id==0x15 -T fields -e rtps.param.topicName -e rtps.param.transport_priority",
            &status);
        EXPECT_EQ(0, status);
        EXPECT_NE(std::string::npos, fields.find("Square")) << fields;
        EXPECT_NE(std::string::npos, fields.find("7")) << fields;
    }
}
