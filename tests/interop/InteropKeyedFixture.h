/* InteropKeyedFixture: the interoperation fixture (InteropDiscoveryFixture.h) on
 * a keyed type: the peer's K or L as our keyed test type, with what our
 * reader took told as the peer prints its own, the instance handles it
 * took and its instance lookup.
 * Threads: the test thread's, as InteropDiscoveryFixture.h. */
#ifndef TESTS_INTEROP_INTEROPKEYEDFIXTURE_H
#define TESTS_INTEROP_INTEROPKEYEDFIXTURE_H

#include "InteropDiscoveryFixture.h"

#include "presentation/KeyedTestTypePlugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>


/* One keyed type of the peer, as our keyed test type: K (a long key, no
 * further octets, the key hash the key itself) or L (16 further key
 * octets, the key hash an MD5 digest); its instances' key hashes, as
 * computed apart from either side, for the keys the test uses. */
struct InteropKeyedCase {
    const char *name;
    bool md5;                  /* L, else K */
    const char *seven, *eight; /* the key hashes of keys 7 and 8 */
};

/* The peer's keyed type as our keyed test type: instances, their key
 * hashes and their lifecycle across. */
class InteropKeyedTest : public InteropDiscoveryTest,
                         public ::testing::WithParamInterface<InteropKeyedCase> {
protected:
    InteropKeyedTest()
    {
        peerOptions = {"keyed"};
        if (GetParam().md5) peerOptions.push_back("md5");
        serializeKeyWithDispose = GetParam().md5;
        writerOid = 0x1002u; /* the kinds with a key */
        readerOid = 0x1007u;
    }
    /* A sample of our type for key: with L's 16 further key octets. */
    static jixtest::KeyedTestSample sampleOf(int32_t key)
    {
        return jixtest::keyedTestSample(key, GetParam().md5 ? 16u : 0u);
    }
    void adjustTopicType(PRESTypePlugin *type) override
    {
        InteropDiscoveryTest::adjustTopicType(type);
        jixtest::KeyedTestType::reset();
        if (GetParam().md5) jixtest::KeyedTestType::maxKeySize() = 20;
        const PRESTypePlugin k = jixtest::KeyedTestType::plugin();
        type->getKeyKindFnc = k.getKeyKindFnc;
        /* the key our writer's disposals carry is a payload of its own,
         * with its encapsulation header, as the peer reads it (and the
         * header counts in the key's size) */
        type->serializeKeyFnc = [](PRESTypePluginEndpointData data, const void *sample,
                                   JIXCdrStream *stream, int withEncapsulation,
                                   uint16_t encapsulationId, int withKey, void *qos) -> int {
            if (withEncapsulation &&
                !JIXCdrStream_serializeEncapsulationHeader(stream, encapsulationId)) {
                return 0;
            }
            return jixtest::KeyedTestType::serializeKey(data, sample, stream, 0, encapsulationId,
                                                        withKey, qos);
        };
        type->deserializeKeyFnc = k.deserializeKeyFnc;
        type->getSerializedKeyMaxSizeFnc = [](PRESTypePluginEndpointData data,
                                              int withEncapsulation, uint16_t id,
                                              uint32_t alignment) -> uint32_t {
            return (withEncapsulation ? 4u : 0u) +
                   jixtest::KeyedTestType::getKeyMaxSize(data, 0, id, alignment);
        };
        type->getSerializedSampleSizeFnc = k.getSerializedSampleSizeFnc;
        type->instanceToKeyHashFnc = k.instanceToKeyHashFnc;
        type->createSampleFnc = k.createSampleFnc;
        type->destroySampleFnc = k.destroySampleFnc;
        type->getSampleFnc = k.getSampleFnc;
        type->returnSampleFnc = k.returnSampleFnc;
        type->serializedSampleToKeyHashFnc = k.serializedSampleToKeyHashFnc;
        type->deserializeFnc = k.deserializeFnc;
        type->serializeFnc = k.serializeFnc;
    }

    /* What our reader took: "<key> alive|disposed|nowriters valid|invalid"
     * each, as the peer prints its own. */
    void takeKeyed(std::vector<std::string> *taken)
    {
        for (;;) {
            jixtest::KeyedTestSample sample = jixtest::keyedTestSample(0);
            PRESLoanedSampleInfo info;
            int32_t count = 0;
            ASSERT_EQ(1, PRESPsReader_takeNextSample(reinterpret_cast<PRESPsReader *>(userReader),
                                                     &count, &sample, &info, worker));
            if (count == 0) return;
            const char *state = info.instanceState == PRES_INSTANCE_STATE_ALIVE ? "alive"
                                : info.instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED
                                    ? "disposed"
                                    : "nowriters";
            /* an instance's notice without data has no key fields here */
            taken->push_back((info.validData ? std::to_string(sample.key) : std::string("-")) +
                             " " + state + " " + (info.validData ? "valid" : "invalid"));
            takenHandles.push_back(handleText(info.instanceHandle.value));
        }
    }
    /* The 16 octets of a handle in hexadecimal. */
    static std::string handleText(const uint8_t *octets)
    {
        std::string text;
        char two[3];
        for (int i = 0; i < 16; ++i) {
            std::snprintf(two, sizeof two, "%02x", octets[i]);
            text += two;
        }
        return text;
    }
    /* The handle taken with the last sample whose line is line, or "". */
    std::string handleTakenWith(const std::vector<std::string> &taken, const std::string &line)
    {
        for (size_t i = taken.size(); i-- > 0;) {
            if (taken[i] == line && i < takenHandles.size()) return takenHandles[i];
        }
        return "";
    }
    /* Our reader's instance of key, through its lookup and its key. */
    std::string lookedUp(int32_t key, int32_t *keyBack)
    {
        const jixtest::KeyedTestSample holder = sampleOf(key);
        PRESInstanceHandle handle;
        PRESPsReader *reader = reinterpret_cast<PRESPsReader *>(userReader);
        PRESPsReader_lookupInstance(reader, &holder, &handle, worker);
        jixtest::KeyedTestSample back = jixtest::keyedTestSample(-2);
        int32_t reason = 0;
        *keyBack = PRESPsReader_getKey(reader, &reason, &back, &handle, worker) ? back.key : -2;
        return handleText(handle.keyHash);
    }
    std::vector<std::string> takenHandles; /* takeKeyed: one per line taken */
    bool tookFor(std::vector<std::string> *taken, const std::string &line)
    {
        return eventually(
            [&] {
                takeKeyed(taken);
                return std::find(taken->begin(), taken->end(), line) != taken->end();
            },
            5s);
    }
    bool peerPrinted(const std::string &line)
    {
        return !peer.waitFor([&](const std::string &l) { return l == "keyed " + line; }, 5s)
                    .empty();
    }
};

#endif
