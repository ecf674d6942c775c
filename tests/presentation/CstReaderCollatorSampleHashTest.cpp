/* The keyed reader queue's sample hash: a queue asked to compute sample
 * hashes (as one whose reader checks signed samples is) hands each taken
 * sample the MD5 of its serialized data after the encapsulation header,
 * the octets a signing writer digested; one not asked hands an invalid
 * hash. */
#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"
#include "TypePluginTestSupport.h"

#include "platform/md5.h"

#include <cstring>

namespace {

const MIGRtpsGuid WRITER = {0x11, 0x22, 0x33, 0x44};

class CstReaderCollatorSampleHashTest : public jixtest::CstReaderCollatorFixture {};

TEST_F(CstReaderCollatorSampleHashTest, ATakenSampleCarriesTheHashOfItsDataWhenAsked)
{
    const struct Row {
        const char *name;
        int32_t computeSampleHash;
        bool little;
    } rows[] = {
        {"asked, big endian", 1, false},
        {"asked, little endian", 1, true},
        {"not asked", 0, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        property.computeSampleHash = row.computeSampleHash;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = jixtest::remoteWriterOf(queue, WRITER);
        ASSERT_NE(nullptr, w);
        jixtest::Datagram d = jixtest::dataOf(row.little, 3, 1);
        ASSERT_EQ(1, jixtest::receiveAt10(queue, w, d.get()).result);
        JIXOsapiHash expected;
        JIXOsapiHash_computeMd5(&expected, d.payload.data() + 4,
                                static_cast<int>(d.payload.size()) - 4);

        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t count = 0, fail = 0, instanceFail = 0;
        PRESReadConditionStateMask rcs = 0;
        ASSERT_EQ(1, PRESCstReaderCollator_readOrTake(
                         queue, &fail, &instanceFail, &data, &count, &infos, &count, -1, nullptr,
                         -1, -1, -1, -1, nullptr, &rcs, nullptr, nullptr, 0, 1, nullptr));
        ASSERT_EQ(1, count);
        const JIXOsapiHash &got = infos[0]->sampleHash;
        if (row.computeSampleHash) {
            EXPECT_EQ(16, got.length);
            EXPECT_NE(0, got.kind & JIX_OSAPI_HASH_KIND_MD5);
            EXPECT_EQ(0, std::memcmp(expected.value, got.value, sizeof got.value));
        } else {
            EXPECT_EQ(0, got.kind & JIX_OSAPI_HASH_KIND_MD5);
        }
        PRESCstReaderCollator_finish(queue, data, count, infos, count, &rcs, nullptr, nullptr);
        PRESCstReaderCollator_returnSampleArrays(queue, &infos, &data);
        destroy();
    }
}

}  // namespace
