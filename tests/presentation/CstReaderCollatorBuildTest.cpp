/* Building keyed entries from DATA and DATA_BATCH octets in both byte
 * orders: grouping per instance, kind and virtual writer (one entry per
 * sample under virtual writer mode 2), indexes, sequence numbers, dropped
 * members, injected samples, and the refusals; and the batch sample
 * information the writer history driver writes, read back into the same
 * samples (the keyless reader's read-back is in
 * WriterHistoryDriverBatchReadBackTest.cpp). */
#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"
#include "TypePluginTestSupport.h"

#include "presentation/ReaderQueueInlineQos.h"
#include "presentation/WriterHistoryDriver.h"

#include "support/LogCapture.h"

#include <string>
#include <vector>

namespace {

using jixtest::KeyedTestType;
using jixtest::Octets;
using jixtest::expectedHash;
using jixtest::receivedOf;
using jixtest::same;

const MIGRtpsGuid WRITER = {0x11, 0x22, 0x33, 0x44};

using Member = jixtest::BatchMember;
using jixtest::Batch;

class CstReaderCollatorBuildTest : public jixtest::CstReaderCollatorFixture {
protected:
    void TearDown() override
    {
        if (queue != nullptr) PRESCstReaderCollator_returnCurrentEntries(queue, &list, nullptr, nullptr);
        CstReaderCollatorFixture::TearDown();
    }
    void createWithWriter()
    {
        create();
        REDAInlineList_init(&list);
        const PRESReaderQueueRemoteWriterReliability reliability = {2, {1, 0}};
        int32_t reason = 0;
        w = PRESCstReaderCollator_getRemoteWriterQueue(queue, &reason, nullptr, &WRITER, nullptr,
                                                       nullptr, nullptr, 0, 0, nullptr,
                                                       &reliability, 0, 0);
        ASSERT_NE(nullptr, w);
    }
    int build(const MIGGeneratorSample *r, const PRESCstReaderCollatorLocalSample *local,
              int isBatch, int storeData, int freshParse = 1, int checkDuplicates = 0)
    {
        failReason = lost = rejected = -1;
        return PRESCstReaderCollator_storeSampleToEntry(
            queue, &failReason, &count, &list, &lost, nullptr, &rejected, nullptr, nullptr, w, r,
            local, nullptr, 5, isBatch, checkDuplicates, freshParse, storeData);
    }
    std::vector<PRESCstReaderCollatorEntry *> entries()
    {
        std::vector<PRESCstReaderCollatorEntry *> v;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&list); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            v.push_back(PRESCstReaderCollatorEntry_ofBuildNode(n));
        }
        return v;
    }
    void giveBack()
    {
        PRESCstReaderCollator_returnCurrentEntries(queue, &list, nullptr, nullptr);
        EXPECT_EQ(0, queue->countedSampleCount);
        EXPECT_EQ(0, KeyedTestType::loanedSamples());
    }

    REDAInlineList list;
    PRESCstReaderCollatorRemoteWriterQueue *w = nullptr;
    int32_t failReason = -1, lost = -1, rejected = -1, count = 0;
};

TEST_F(CstReaderCollatorBuildTest, BatchMembersGroupPerInstanceKindAndMode)
{
    const Member A = {1, false, false}, B = {2, false, false};
    const Member dA = {1, true, false}, xA = {1, false, true};
    struct Row {
        const char *name;
        int32_t mode;
        std::vector<Member> members;
        std::vector<int32_t> keys;    /* per entry */
        std::vector<int32_t> samples; /* per entry */
        std::vector<int32_t> kinds;   /* per entry */
    };
    const Row rows[] = {
        {"A, A, B, A", 0, {A, A, B, A}, {1, 2, 1}, {2, 1, 1}, {0, 0, 0}},
        {"A, A, B, A, one entry per sample", 2, {A, A, B, A}, {1, 1, 2, 1}, {1, 1, 1, 1},
         {0, 0, 0, 0}},
        {"A, A, A, one entry per sample", 2, {A, A, A}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}},
        {"data and dispose alternate", 0, {A, dA, A, dA}, {1, 1, 1, 1}, {1, 1, 1, 1},
         {0, 2, 0, 2}},
        {"a dispose run stays one entry", 0, {A, dA, dA, A}, {1, 1, 1}, {1, 2, 1}, {0, 2, 0}},
        {"a discarded member is left out", 0, {A, xA, B}, {1, 2}, {1, 1}, {0, 0}},
        {"a discarded first member", 0, {xA, B, B}, {2}, {2}, {0}},
        {"every member discarded: nothing", 0, {xA, xA}, {}, {}, {}},
    };
    for (bool little : {false, true}) {
        for (int storeData : {0, 1}) {
            for (const Row &row : rows) {
                SCOPED_TRACE(std::string(row.name) + (little ? " LE" : " BE") +
                             (storeData ? " store" : " count"));
                KeyedTestType::reset();
                property.virtualWriterMode = row.mode;
                createWithWriter();
                Batch batch(little, row.members);
                MIGGeneratorSample r = receivedOf(little, 0, nullptr, &batch.data.v, &batch.info.v);
                r.sn = {0, 100};
                r.virtualSn = {0, 100};
                r.batchSnOffset = static_cast<uint32_t>(row.members.size() - 1);
                count = 0;
                ASSERT_EQ(1, build(&r, nullptr, 1, storeData));
                EXPECT_EQ(0, lost);
                EXPECT_EQ(0, rejected);
                const std::vector<PRESCstReaderCollatorEntry *> v = entries();
                ASSERT_EQ(row.keys.size(), v.size());
                int32_t total = 0;
                uint32_t nextSn = 100;
                for (size_t i = 0; i < v.size(); ++i) {
                    SCOPED_TRACE(i);
                    EXPECT_EQ(static_cast<int32_t>(i), v[i]->index);
                    EXPECT_EQ(100u, v[i]->writerSn.low);
                    EXPECT_EQ(5, v[i]->strength);
                    EXPECT_EQ(w, v[i]->remoteWriterQueue);
                    EXPECT_TRUE(same(expectedHash(row.keys[i]), v[i]->keyHash));
                    EXPECT_EQ(row.samples[i], v[i]->sampleCount);
                    EXPECT_EQ(row.kinds[i], v[i]->kind);
                    EXPECT_EQ(1, v[i]->counted);
                    EXPECT_EQ(&v[i]->firstSample,
                              reinterpret_cast<PRESCstReaderCollatorSample *>(
                                  REDAInlineList_getFirst(&v[i]->samples)));
                    for (REDAInlineListNode *n = REDAInlineList_getFirst(&v[i]->samples);
                         n != nullptr; n = REDAInlineListNode_getNext(n)) {
                        auto *s = reinterpret_cast<PRESCstReaderCollatorSample *>(n);
                        EXPECT_LE(nextSn, s->sn.low);
                        nextSn = s->sn.low + 1;
                        if (storeData) {
                            EXPECT_EQ(row.keys[i],
                                      static_cast<const jixtest::KeyedTestSample *>(s->userData)->key);
                        }
                    }
                    total += v[i]->sampleCount;
                }
                EXPECT_EQ(total, count);
                EXPECT_EQ(total, queue->countedSampleCount);
                giveBack();
                destroy();
            }
        }
    }
}

TEST_F(CstReaderCollatorBuildTest, BatchSequenceNumbersAndTimestamps)
{
    for (bool little : {false, true}) {
        SCOPED_TRACE(little ? "LE" : "BE");
        createWithWriter();
        /* Three members: the second with an offset of 5 and a timestamp of
         * its own, the third inheriting it. */
        Octets info(little), data(little);
        data.encapsulation();
        Octets body(little);
        body.sampleBody(3);
        const uint32_t len = static_cast<uint32_t>(body.v.size());
        info.u8(0).u8(PRES_CST_READER_COLLATOR_BATCH_FLAG_DATA).u16(4).u32(len);
        info.u8(0).u8(PRES_CST_READER_COLLATOR_BATCH_FLAG_DATA | 0x01 | 0x04).u16(16).u32(len);
        info.u32(9).u32(77).u32(5);
        info.u8(0).u8(PRES_CST_READER_COLLATOR_BATCH_FLAG_DATA).u16(4).u32(len);
        for (int i = 0; i < 3; ++i) data.v.insert(data.v.end(), body.v.begin(), body.v.end());
        MIGGeneratorSample r = receivedOf(little, 0, nullptr, &data.v, &info.v);
        r.sn = {0, 10};
        r.virtualSn = {0, 10};
        r.batchSnOffset = 6; /* 10, 15, 16 */
        r.timestamp = {1, 1};
        r.presence = 1;
        ASSERT_EQ(1, build(&r, nullptr, 1, 1));
        const std::vector<PRESCstReaderCollatorEntry *> v = entries();
        ASSERT_EQ(1u, v.size());
        std::vector<PRESCstReaderCollatorSample *> s;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&v[0]->samples); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            s.push_back(reinterpret_cast<PRESCstReaderCollatorSample *>(n));
        }
        ASSERT_EQ(3u, s.size());
        EXPECT_EQ(10u, s[0]->sn.low);
        EXPECT_EQ(15u, s[1]->sn.low);
        EXPECT_EQ(16u, s[2]->sn.low);
        EXPECT_EQ(16u, s[2]->virtualSn.low);
        EXPECT_EQ(1, s[0]->sourceTimestamp.sec);
        EXPECT_EQ(9, s[1]->sourceTimestamp.sec);
        EXPECT_EQ(77u, s[1]->sourceTimestamp.frac);
        EXPECT_EQ(9, s[2]->sourceTimestamp.sec);
        giveBack();
        destroy();
    }
}

TEST_F(CstReaderCollatorBuildTest, SingleDataAndInjectedSamples)
{
    for (bool little : {false, true}) {
        SCOPED_TRACE(little ? "LE" : "BE");
        createWithWriter();
        Octets payload(little);
        payload.encapsulation().sampleBody(6);
        MIGGeneratorSample r = receivedOf(little, PRES_CST_READER_COLLATOR_DATA_FLAG_DATA, nullptr,
                                          &payload.v);
        r.sn = {0, 7};
        count = 0;
        ASSERT_EQ(1, build(&r, nullptr, 0, 1));
        std::vector<PRESCstReaderCollatorEntry *> v = entries();
        ASSERT_EQ(1u, v.size());
        EXPECT_TRUE(same(expectedHash(6), v[0]->keyHash));
        EXPECT_EQ(7u, v[0]->writerSn.low);
        EXPECT_EQ(7u, v[0]->firstSample.sn.low);
        EXPECT_EQ(6, static_cast<const jixtest::KeyedTestSample *>(v[0]->firstSample.userData)->key);
        EXPECT_EQ(1, count);
        giveBack();

        /* Injected without a sequence number: the writer's last + 1. */
        plugin.copySampleFnc = jixtest::copyPlainSample<jixtest::KeyedTestSample>;
        destroy();
        createWithWriter();
        w->injectedSn = {0, 41};
        for (uint32_t expected : {42u, 43u}) {
            jixtest::KeyedTestSample data = jixtest::keyedTestSample(8);
            jixtest::InjectedSample injected(&data);
            ASSERT_EQ(1, build(nullptr, &injected.local, 0, 1));
            v = entries();
            ASSERT_EQ(1u, v.size());
            EXPECT_EQ(expected, v[0]->writerSn.low);
            EXPECT_EQ(expected, v[0]->originalWriterSn.low);
            EXPECT_EQ(expected, w->injectedSn.low);
            EXPECT_TRUE(same(expectedHash(8), v[0]->keyHash));
            giveBack();
        }
        plugin.copySampleFnc = nullptr;
        destroy();
    }
}

TEST_F(CstReaderCollatorBuildTest, CountingPassEntriesAreCompletedWithTheirData)
{
    const Member A = {1, false, false}, B = {2, false, false}, xB = {2, false, true};
    for (bool little : {false, true}) {
        SCOPED_TRACE(little ? "LE" : "BE");
        createWithWriter();
        Batch batch(little, {A, xB, B, A});
        MIGGeneratorSample r = receivedOf(little, 0, nullptr, &batch.data.v, &batch.info.v);
        r.sn = {0, 7};
        r.virtualSn = {0, 7};
        r.batchSnOffset = 3;
        count = 0;
        ASSERT_EQ(1, build(&r, nullptr, 1, 0, 1, 1));
        EXPECT_EQ(3, count);
        EXPECT_EQ(3, queue->countedSampleCount);
        ASSERT_EQ(1, build(&r, nullptr, 1, 1, 0));
        const std::vector<PRESCstReaderCollatorEntry *> v = entries();
        ASSERT_EQ(3u, v.size());
        const int32_t keys[] = {1, 2, 1};
        for (size_t i = 0; i < v.size(); ++i) {
            EXPECT_EQ(static_cast<int32_t>(i), v[i]->index);
            ASSERT_NE(nullptr, v[i]->firstSample.userData);
            EXPECT_EQ(keys[i], static_cast<jixtest::KeyedTestSample *>(v[i]->firstSample.userData)->key);
        }
        /* The pass's entries went back: nothing is counted twice. */
        EXPECT_EQ(3, queue->countedSampleCount);
        giveBack();
        destroy();
    }
}

/* An injected sample without a number that a counting pass builds first:
 * the pass stores nothing, so the writer's number moves only with the
 * store pass, which gives the sample the one after the writer's last. */
TEST_F(CstReaderCollatorBuildTest, ACountingPassLeavesTheInjectedNumberToTheStorePass)
{
    plugin.copySampleFnc = jixtest::copyPlainSample<jixtest::KeyedTestSample>;
    createWithWriter();
    w->injectedSn = {0, 41};
    for (uint32_t expected : {42u, 43u}) {
        SCOPED_TRACE(expected);
        jixtest::KeyedTestSample data = jixtest::keyedTestSample(8);
        jixtest::InjectedSample injected(&data);
        count = 0;
        ASSERT_EQ(1, build(nullptr, &injected.local, 0, 0, 1, 1));
        EXPECT_EQ(1, count);
        ASSERT_EQ(1u, entries().size());
        EXPECT_EQ(expected, entries()[0]->writerSn.low);
        EXPECT_EQ(expected - 1, w->injectedSn.low);
        ASSERT_EQ(1, build(nullptr, &injected.local, 0, 1, 0));
        const std::vector<PRESCstReaderCollatorEntry *> v = entries();
        ASSERT_EQ(1u, v.size());
        EXPECT_EQ(expected, v[0]->writerSn.low);
        EXPECT_EQ(expected, v[0]->originalWriterSn.low);
        EXPECT_EQ(expected, w->injectedSn.low);
        giveBack();
    }
    /* A counting pass whose entries are given back moves nothing. */
    jixtest::KeyedTestSample data = jixtest::keyedTestSample(8);
    jixtest::InjectedSample injected(&data);
    ASSERT_EQ(1, build(nullptr, &injected.local, 0, 0, 1, 1));
    giveBack();
    EXPECT_EQ(43u, w->injectedSn.low);
    plugin.copySampleFnc = nullptr;
    destroy();
}

/* A record that cannot be read, or whose member runs past the data, ends
 * the batch: the writer resends it as it is, so refusing it would have it
 * asked for again and again. The members read before it are kept (as one
 * entry of their instance), the rest are not found and left out. */
TEST_F(CstReaderCollatorBuildTest, AnUnreadableRecordEndsTheBatch)
{
    const Member A = {1, false, false};
    struct Row {
        const char *name;
        int cut;        /* octets cut from the end of the record list */
        int extraData;  /* octets added to the first record's length */
        int32_t kept;   /* members read before the unreadable record */
        const char *logged;
    };
    const Row rows[] = {
        {"record cut short", 3, 0, 2, "deserialize batch sample info"},
        {"data length past the data", 0, 64, 0, "store batch sample info"},
    };
    for (int storeData : {0, 1}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.name) + (storeData ? " store" : " count"));
            createWithWriter();
            Batch batch(false, {A, A, A});
            batch.info.v.resize(batch.info.v.size() - row.cut);
            if (row.extraData != 0) batch.info.v[7] = static_cast<char>(8 + row.extraData);
            MIGGeneratorSample r = receivedOf(false, 0, nullptr, &batch.data.v, &batch.info.v);
            r.batchSnOffset = 2;
            LogCapture log;
            count = 0;
            EXPECT_EQ(1, build(&r, nullptr, 1, storeData));
            EXPECT_EQ(0, lost);
            EXPECT_EQ(0, rejected);
            EXPECT_TRUE(log.contains(row.logged)) << log.text();
            EXPECT_EQ(row.kept, count);
            EXPECT_EQ(row.kept, queue->countedSampleCount);
            EXPECT_EQ(storeData ? row.kept : 0, KeyedTestType::loanedSamples());
            const std::vector<PRESCstReaderCollatorEntry *> v = entries();
            ASSERT_EQ(row.kept != 0 ? 1u : 0u, v.size());
            if (!v.empty()) {
                EXPECT_EQ(row.kept, v[0]->sampleCount);
            }
            giveBack();
            destroy();
        }
    }
}

/* The driver's batch of a keyed writer: key 1 twice (the first with the
 * source timestamp), a dispose of key 2 after a gap (its key as payload,
 * the status inline), key 2 again, which the driver then finalizes, and
 * key 1 once more; each member names its instance by its key hash. The
 * keyed reader makes the instance runs its entries, with the numbers from
 * the offsets, the timestamp inherited, and the finalized member left out. */
TEST_F(CstReaderCollatorBuildTest, TheDriversKeyedBatchReadsBackAsTheSameSamples)
{
    struct Member {
        int32_t key;
        bool dispose;
        uint32_t sn;
    };
    const Member members[] = {{1, false, 10}, {1, false, 11}, {2, true, 14}, {2, false, 15},
                              {1, false, 16}};
    const JIXNtpTime stamp = {200, 0};
    for (bool little : {false, true}) {
        SCOPED_TRACE(little ? "LE" : "BE");
        createWithWriter();
        Octets data(little);
        data.encapsulation();
        std::vector<char> info(512, 0);
        JIXCdrStream s;
        JIXCdrStream_init(&s);
        JIXCdrStream_attachBuffer(&s, info.data() + 4, static_cast<int32_t>(info.size()) - 4);
        s.endian = little ? JIX_CDR_LITTLE_ENDIAN : JIX_CDR_BIG_ENDIAN;
        s.swapBytes = s.endian != s.hostEndian;
        MIGRtpsKeyHash hashes[5];
        uint32_t previous = members[0].sn;
        for (size_t i = 0; i < 5; ++i) {
            const Member &m = members[i];
            Octets body(little);
            if (m.dispose) {
                body.keyBody(m.key);
            } else {
                body.sampleBody(m.key);
            }
            const PRESCstReaderCollatorKeyHash h = expectedHash(m.key);
            std::memcpy(hashes[i].value, h.value, 16);
            hashes[i].length = 16;
            PRESWriterHistoryDriverBatchEntry e;
            std::memset(&e, 0, sizeof e);
            e.groupFlags = PRES_WRITERHISTORYDRIVER_BATCH_FLAG_INLINE_QOS |
                           (m.dispose ? PRES_WRITERHISTORYDRIVER_BATCH_FLAG_KEY_PAYLOAD
                                      : PRES_WRITERHISTORYDRIVER_BATCH_FLAG_DATA);
            if (i == 0) e.timestamp = &stamp;
            e.previousSn.low = previous;
            e.sampleSn.low = m.sn;
            e.keyHash = &hashes[i];
            e.statusInfo = m.dispose ? 1 : 0;
            int32_t length = 0;
            ASSERT_EQ(0, PRESWriterHistoryDriver_writeBatchSampleInfo(
                             &s, &e, static_cast<uint32_t>(body.v.size()), &length));
            data.v.insert(data.v.end(), body.v.begin(), body.v.end());
            previous = m.sn;
        }
        const int32_t listLength = 4 + JIXCdrStream_getCurrentPositionOffset(&s);
        char *lists[1] = {info.data()};
        const REDASequenceNumber first = {0, 10}, last = {0, 16};
        uint32_t span = 0;
        ASSERT_EQ(0, PRESWriterHistoryDriver_closeBatchSampleInfo(lists, 1, listLength, little,
                                                                  &first, &last, &span));
        EXPECT_EQ(6u, span);
        /* the fourth member leaves the stored batch */
        char *entriesStart[1] = {info.data() + 4};
        const int32_t entriesLength[1] = {listLength - 4};
        REDABuffer walk = {listLength - 4, info.data() + 4};
        int32_t valid = 5;
        ASSERT_EQ(0, PRESWriterHistoryDriver_finalizeBatchSampleInfo(&walk, entriesStart,
                                                                     entriesLength, 1, little, 3, 1,
                                                                     &valid));
        EXPECT_EQ(4, valid);

        std::vector<char> entryOctets(info.begin() + 4, info.begin() + listLength);
        MIGGeneratorSample r = receivedOf(little, 0, nullptr, &data.v, &entryOctets);
        r.sn = first;
        r.virtualSn = first;
        r.batchSnOffset = span;
        count = 0;
        ASSERT_EQ(1, build(&r, nullptr, 1, 1));
        EXPECT_EQ(0, lost);
        EXPECT_EQ(0, rejected);
        struct Expected {
            int32_t key, kind;
            std::vector<uint32_t> sns;
        };
        const Expected expected[] = {{1, 0, {10, 11}}, {2, 2, {14}}, {1, 0, {16}}};
        const std::vector<PRESCstReaderCollatorEntry *> v = entries();
        ASSERT_EQ(3u, v.size());
        for (size_t i = 0; i < v.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(same(expectedHash(expected[i].key), v[i]->keyHash));
            EXPECT_EQ(expected[i].kind, v[i]->kind);
            std::vector<uint32_t> sns;
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&v[i]->samples); n != nullptr;
                 n = REDAInlineListNode_getNext(n)) {
                auto *sample = reinterpret_cast<PRESCstReaderCollatorSample *>(n);
                sns.push_back(sample->sn.low);
                EXPECT_EQ(200, sample->sourceTimestamp.sec);
                if (expected[i].kind == 0) {
                    EXPECT_EQ(expected[i].key,
                              static_cast<const jixtest::KeyedTestSample *>(sample->userData)->key);
                }
            }
            EXPECT_EQ(expected[i].sns, sns);
        }
        EXPECT_EQ(4, count);
        giveBack();
        destroy();
    }
}

}  // namespace

namespace {

/* A peer's member with neither data nor a key still has its octets in the
 * data area, of the length its record gives: the next member's data starts
 * past them, both for the entries built and for the key hash reported with
 * a lost or rejected batch. */
TEST_F(CstReaderCollatorBuildTest, AMemberWithoutDataOrKeyKeepsItsOctetsOutOfTheNext)
{
    for (bool little : {false, true}) {
        for (int storeData : {0, 1}) {
            SCOPED_TRACE(std::string(little ? "LE" : "BE") + (storeData ? " store" : " count"));
            KeyedTestType::reset();
            createWithWriter();
            const PRESCstReaderCollatorKeyHash own = jixtest::hashOf(0x30);
            Octets qos(little);
            qos.keyHashParameter(own.value).sentinel();
            Octets filler(little), second(little);
            filler.sampleBody(3); /* octets a reader must not take as the next member's */
            second.sampleBody(2);
            Octets data(little);
            data.encapsulation();
            data.v.insert(data.v.end(), filler.v.begin(), filler.v.end());
            data.v.insert(data.v.end(), second.v.begin(), second.v.end());
            Octets info(little);
            info.u8(0)
                .u8(PRES_CST_READER_COLLATOR_BATCH_FLAG_INLINE_QOS)
                .u16(4)
                .u32(static_cast<uint32_t>(filler.v.size()));
            info.v.insert(info.v.end(), qos.v.begin(), qos.v.end());
            info.u8(0)
                .u8(PRES_CST_READER_COLLATOR_BATCH_FLAG_DATA)
                .u16(4)
                .u32(static_cast<uint32_t>(second.v.size()));
            MIGGeneratorSample r = receivedOf(little, 0, nullptr, &data.v, &info.v);
            r.sn = {0, 100};
            r.virtualSn = {0, 100};
            r.batchSnOffset = 1;

            PRESCstReaderCollatorKeyHash reported = jixtest::hashOf(1);
            ASSERT_EQ(1, PRESCstReaderCollator_getLastInstanceKeyHash(queue, &reported, &r, nullptr,
                                                                      nullptr, 1));
            EXPECT_TRUE(same(expectedHash(2), reported));

            count = 0;
            ASSERT_EQ(1, build(&r, nullptr, 1, storeData));
            const std::vector<PRESCstReaderCollatorEntry *> v = entries();
            ASSERT_EQ(2u, v.size());
            EXPECT_TRUE(same(own, v[0]->keyHash));
            EXPECT_EQ(0, v[0]->firstSample.size);
            EXPECT_TRUE(same(expectedHash(2), v[1]->keyHash));
            EXPECT_EQ(static_cast<int32_t>(second.v.size()), v[1]->firstSample.size);
            if (storeData) {
                const auto *s =
                    static_cast<const jixtest::KeyedTestSample *>(v[1]->firstSample.userData);
                ASSERT_NE(nullptr, s);
                EXPECT_EQ(2, s->key);
            }
            giveBack();
            destroy();
        }
    }
}

}  // namespace

namespace {

/* A member with neither its own key hash nor data nor a key is stored under
 * the batch's first entry's key hash (the DATA's before any member is kept,
 * else the first kept member's); the key hash reported with a lost or
 * rejected batch whose last member is such a one names the same instance. */
TEST_F(CstReaderCollatorBuildTest, AKeylessLastMemberIsReportedUnderTheInstanceItIsStoredUnder)
{
    const PRESCstReaderCollatorKeyHash dataLevel = jixtest::hashOf(0x40);
    struct Case {
        const char *name;
        bool dataLevelKeyHash; /* the DATA's inline QoS carries a key hash */
        bool dataMemberFirst;  /* a data member of key 2 comes before the keyless one */
        PRESCstReaderCollatorKeyHash expected;
    };
    const Case cases[] = {
        {"after a data member", false, true, expectedHash(2)},
        {"after a data member, the DATA keyed", true, true, expectedHash(2)},
        {"alone, the DATA keyed", true, false, dataLevel},
    };
    for (const Case &c : cases) {
        for (bool little : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (little ? " LE" : " BE"));
            KeyedTestType::reset();
            createWithWriter();
            Octets data(little), info(little), qos(little);
            data.encapsulation();
            if (c.dataMemberFirst) {
                Octets body(little);
                body.sampleBody(2);
                info.u8(0)
                    .u8(PRES_CST_READER_COLLATOR_BATCH_FLAG_DATA)
                    .u16(4)
                    .u32(static_cast<uint32_t>(body.v.size()));
                data.v.insert(data.v.end(), body.v.begin(), body.v.end());
            }
            /* disposed, by status information alone */
            info.u8(0).u8(PRES_CST_READER_COLLATOR_BATCH_FLAG_INLINE_QOS).u16(4).u32(0);
            info.u16(0x0071).u16(4).u8(0).u8(0).u8(0).u8(1).sentinel();
            if (c.dataLevelKeyHash) qos.keyHashParameter(dataLevel.value).sentinel();
            MIGGeneratorSample r = receivedOf(
                little, c.dataLevelKeyHash ? PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS : 0,
                c.dataLevelKeyHash ? &qos.v : nullptr, &data.v, &info.v);
            r.sn = {0, 100};
            r.virtualSn = {0, 100};
            r.batchSnOffset = c.dataMemberFirst ? 1 : 0;

            count = 0;
            ASSERT_EQ(1, build(&r, nullptr, 1, 1));
            const std::vector<PRESCstReaderCollatorEntry *> v = entries();
            ASSERT_FALSE(v.empty());
            EXPECT_TRUE(same(c.expected, v.back()->keyHash));

            PRESCstReaderCollatorKeyHash reported = jixtest::hashOf(1);
            ASSERT_EQ(1, PRESCstReaderCollator_getLastInstanceKeyHash(queue, &reported, &r, nullptr,
                                                                      nullptr, 1));
            EXPECT_TRUE(same(v.back()->keyHash, reported));
            giveBack();
            destroy();
        }
    }
}

}  // namespace
