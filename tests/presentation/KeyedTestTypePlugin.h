/* A hand-written keyed type for the keyed reader queue tests: an int32 key
 * (followed by keyPadding key octets, for keys of any size) and a string.
 * The key kind word and the key maximum are settable per test; the plug-in
 * has no endpoint data of its own.
 *
 * Serialized key: the int32 key, then keyPadding octets (key + i) & 0xFF.
 * Serialized sample (payload): the int32 key, a uint32 count of further
 * key octets (at most 4096), then anything; only the key part is read.
 * Key hash: that key serialized big-endian, zero-padded to 16 octets when
 * the type's maximum key size (maxKeySize) is at most 16, else its MD5.
 * Threads: the settings are process-wide, set by the test's thread before
 * endpoints use the type; the call counts are atomic words (the plug-in
 * also runs on the receive threads of two participants in one process). */
#ifndef TESTS_PRESENTATION_KEYEDTESTTYPEPLUGIN_H
#define TESTS_PRESENTATION_KEYEDTESTTYPEPLUGIN_H

#include "presentation/TypePlugin.h"
#include "cdr/CdrPrimitive.h"
#include "cdr/CdrStream.h"
#include "cdr/md5.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace jixtest {

struct KeyedTestSample {
    int32_t key;
    uint32_t keyPadding; /* further key octets */
    char text[64];
};

struct KeyedTestType {
    static int32_t &keyKind()
    {
        static int32_t kind = PRES_TYPEPLUGIN_USER_KEY;
        return kind;
    }
    /* The serialized key's maximum size (octets). */
    static uint32_t &maxKeySize()
    {
        static uint32_t size = 4;
        return size;
    }
    /* Counts of calls, for tests that check what was asked. */
    static int &serializeKeyCalls()
    {
        static int calls = 0;
        return calls;
    }
    /* Samples taken through get-sample and not returned. */
    static int &loanedSamples()
    {
        static int count = 0;
        return count;
    }
    /* Calls of serialized-sample-to-key-hash. */
    static int &sampleToKeyHashCalls()
    {
        static int calls = 0;
        return calls;
    }
    /* Restores the defaults. */
    static void reset()
    {
        keyKind() = PRES_TYPEPLUGIN_USER_KEY;
        maxKeySize() = 4;
        __atomic_store_n(&serializeKeyCalls(), 0, __ATOMIC_RELAXED);
        __atomic_store_n(&loanedSamples(), 0, __ATOMIC_RELAXED);
        __atomic_store_n(&sampleToKeyHashCalls(), 0, __ATOMIC_RELAXED);
    }

    static int32_t getKeyKind() { return keyKind(); }

    static uint32_t keySize(const KeyedTestSample &s) { return 4u + s.keyPadding; }

    static int serializeKeyOctets(const KeyedTestSample &s, JIXCdrStream *stream)
    {
        if (!JIXCdrStream_serializeLong(stream, &s.key)) return 0;
        for (uint32_t i = 0; i < s.keyPadding; ++i) {
            const uint8_t octet = static_cast<uint8_t>((static_cast<uint32_t>(s.key) + i) & 0xFF);
            if (!JIXCdrStream_serializeOctet(stream, &octet)) return 0;
        }
        return 1;
    }

    static int serializeKey(PRESTypePluginEndpointData, const void *sample, JIXCdrStream *stream,
                            int, uint16_t, int serializeKeyFlag, void *)
    {
        __atomic_add_fetch(&serializeKeyCalls(), 1, __ATOMIC_RELAXED);
        if (!serializeKeyFlag) return 1;
        return serializeKeyOctets(*static_cast<const KeyedTestSample *>(sample), stream);
    }

    /* Reads the int32 key; the octets left in the stream are the padding.
     * A key of -1 asks to drop the sample. */
    static int deserializeKey(PRESTypePluginEndpointData, void **sample, int *dropSample,
                              JIXCdrStream *stream, int deserializeEncapsulation,
                              int deserializeKeyFlag, void *)
    {
        auto *s = static_cast<KeyedTestSample *>(*sample);
        if (deserializeEncapsulation && !JIXCdrStream_deserializeEncapsulationHeader(stream)) {
            return 0;
        }
        if (!deserializeKeyFlag) return 1;
        if (!JIXCdrStream_deserializeLong(stream, &s->key)) return 0;
        const int32_t left = stream->bufferLength - JIXCdrStream_getCurrentPositionOffset(stream);
        s->keyPadding = left > 0 ? static_cast<uint32_t>(left) : 0u;
        stream->position += s->keyPadding;
        if (dropSample != nullptr) *dropSample = s->key == -1 ? 1 : 0;
        return 1;
    }

    static uint32_t getKeyMaxSize(PRESTypePluginEndpointData, int, uint16_t, uint32_t)
    {
        return maxKeySize();
    }

    /* The whole sample: the key, the string's length word and octets. */
    static uint32_t getSampleSize(PRESTypePluginEndpointData, int includeEncapsulation, uint16_t,
                                  uint32_t, const void *sample)
    {
        const auto *s = static_cast<const KeyedTestSample *>(sample);
        const uint32_t keyPart = keySize(*s);
        const uint32_t aligned = (keyPart + 3u) & ~3u;
        return (includeEncapsulation ? 4u : 0u) + aligned + 4u +
               static_cast<uint32_t>(std::strlen(s->text)) + 1u;
    }

    static int instanceToKeyHash(PRESTypePluginEndpointData, MIGRtpsKeyHash *keyHash,
                                 const void *instance)
    {
        const auto *s = static_cast<const KeyedTestSample *>(instance);
        std::vector<char> buffer(keySize(*s) + 8u, 0);
        JIXCdrStream stream;
        JIXCdrStream_initKeyHashStream(&stream, buffer.data(), static_cast<int>(buffer.size()));
        stream.endian = JIX_CDR_BIG_ENDIAN;
        stream.swapBytes = stream.hostEndian != JIX_CDR_BIG_ENDIAN ? 1 : 0;
        if (!serializeKeyOctets(*s, &stream)) return 0;
        std::memset(keyHash->value, 0, sizeof keyHash->value);
        keyHash->length = 16;
        const int32_t written = JIXCdrStream_getCurrentPositionOffset(&stream);
        if (maxKeySize() > 16) {
            JIXCdrStream_computeMD5(&stream, keyHash->value);
        } else if (written > 16) {
            return 0; /* a key longer than the type allows */
        } else {
            std::memcpy(keyHash->value, buffer.data(), static_cast<size_t>(written));
        }
        return 1;
    }

    static void *createSample(PRESTypePluginEndpointData)
    {
        auto *s = new KeyedTestSample;
        std::memset(s, 0, sizeof *s);
        return s;
    }
    static void destroySample(PRESTypePluginEndpointData, void *sample)
    {
        delete static_cast<KeyedTestSample *>(sample);
    }

    static void *getSample(PRESTypePluginEndpointData data, void **handle)
    {
        __atomic_add_fetch(&loanedSamples(), 1, __ATOMIC_RELAXED);
        if (handle != nullptr) *handle = &loanedSamples();
        return createSample(data);
    }
    static void returnSample(PRESTypePluginEndpointData data, void *sample, void *)
    {
        __atomic_sub_fetch(&loanedSamples(), 1, __ATOMIC_RELAXED);
        destroySample(data, sample);
    }

    /* Writes the payload form of the header comment (the encapsulation
     * header when asked), the key part only. */
    static int serialize(PRESTypePluginEndpointData, const void *sample, JIXCdrStream *stream,
                         int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
                         void *)
    {
        const auto *s = static_cast<const KeyedTestSample *>(sample);
        if (serializeEncapsulation &&
            !JIXCdrStream_serializeEncapsulationHeader(stream, encapsulationId)) {
            return 0;
        }
        if (!serializeSample) return 1;
        if (!JIXCdrStream_serializeLong(stream, &s->key) ||
            !JIXCdrStream_serializeUnsignedLong(stream, &s->keyPadding)) {
            return 0;
        }
        for (uint32_t i = 0; i < s->keyPadding; ++i) {
            const uint8_t octet = static_cast<uint8_t>((static_cast<uint32_t>(s->key) + i) & 0xFF);
            if (!JIXCdrStream_serializeOctet(stream, &octet)) return 0;
        }
        return 1;
    }

    /* Reads the encapsulation header when asked; a sample only when sample
     * is not NULL (its key part, as serializedSampleToKeyHash reads it). */
    static int deserialize(PRESTypePluginEndpointData, void **sample, int *dropSample,
                           JIXCdrStream *stream, int deserializeEncapsulation,
                           int deserializeSample, void *)
    {
        if (dropSample != nullptr) *dropSample = 0;
        if (deserializeEncapsulation && !JIXCdrStream_deserializeEncapsulationHeader(stream)) {
            return 0;
        }
        if (!deserializeSample || sample == nullptr || *sample == nullptr) return 1;
        auto *s = static_cast<KeyedTestSample *>(*sample);
        return JIXCdrStream_deserializeLong(stream, &s->key) &&
               JIXCdrStream_deserializeUnsignedLong(stream, &s->keyPadding);
    }

    /* The key hash of a serialized sample (see the header comment), its
     * encapsulation header first when asked. */
    static int serializedSampleToKeyHash(PRESTypePluginEndpointData data, JIXCdrStream *stream,
                                         MIGRtpsKeyHash *keyHash, int deserializeEncapsulation,
                                         void *)
    {
        __atomic_add_fetch(&sampleToKeyHashCalls(), 1, __ATOMIC_RELAXED);
        if (deserializeEncapsulation && !JIXCdrStream_deserializeEncapsulationHeader(stream)) {
            return 0;
        }
        KeyedTestSample s;
        std::memset(&s, 0, sizeof s);
        if (!JIXCdrStream_deserializeLong(stream, &s.key)) return 0;
        if (!JIXCdrStream_deserializeUnsignedLong(stream, &s.keyPadding)) return 0;
        if (s.keyPadding > 4096u || !JIXCdrStream_checkSize(stream, s.keyPadding)) return 0;
        return instanceToKeyHash(data, keyHash, &s);
    }

    /* A plug-in record with the slots above. */
    static PRESTypePlugin plugin()
    {
        PRESTypePlugin p;
        PRESTypePlugin_initialize(&p, PRES_TYPEPLUGIN_KIND_CPP);
        p.getKeyKindFnc = getKeyKind;
        p.serializeKeyFnc = serializeKey;
        p.deserializeKeyFnc = deserializeKey;
        p.getSerializedKeyMaxSizeFnc = getKeyMaxSize;
        p.getSerializedSampleSizeFnc = getSampleSize;
        p.instanceToKeyHashFnc = instanceToKeyHash;
        p.createSampleFnc = createSample;
        p.destroySampleFnc = destroySample;
        p.getSampleFnc = getSample;
        p.returnSampleFnc = returnSample;
        p.serializedSampleToKeyHashFnc = serializedSampleToKeyHash;
        p.deserializeFnc = deserialize;
        p.serializeFnc = serialize;
        p.endpointTypeName = "KeyedTestType";
        return p;
    }
};

/* A sample of key with keyPadding further key octets and text. */
inline KeyedTestSample keyedTestSample(int32_t key, uint32_t keyPadding = 0,
                                       const char *text = "")
{
    KeyedTestSample s;
    std::memset(&s, 0, sizeof s);
    s.key = key;
    s.keyPadding = keyPadding;
    std::strncpy(s.text, text, sizeof s.text - 1);
    return s;
}

}  // namespace jixtest

#endif
