/* Fuzz target: rows read back into cached sample and instance records, with
 * arbitrary length indicators (NULL, no-total, negative, above the buffer),
 * arbitrary kinds and states, and samples with or without a protocol-
 * parameter buffer. A conversion must fail whenever a fetched length does
 * not fit its buffer, and when it succeeds every length in the record must
 * fit what it points to (AddressSanitizer checks the copies themselves).
 * Input: octet 0 the shape (bit 0 keyed, bit 1 two columns), octets 1-3
 * the column sizes, then rounds of 16 octets: the indicators, a kind and a
 * state, then the row's bytes. */
#include "writer_history/WriterHistoryOdbc.h"

#include "../../writer_history/WriterHistoryTestSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Aborting lets the fuzzer record a failed check as a crash; the do/while form keeps the macro a
// single statement, so it can stand under an unbraced if or for.
#define CHECK(condition)                \
    do {                                \
        if (!(condition)) std::abort(); \
    } while (0)

/* An indicator from one octet: NULL, no-total, a negative, or a length
 * spread around the column size. */
SQLLEN indicator(uint8_t octet, uint32_t size)
{
    // With size 10, octet 8 gives NULL, octet 11 gives 10 + 1 + 11 = 22, octet 12 gives exactly 10
    // and octet 13 gives 13 % 11 = 2.
    switch (octet % 8) {
    case 0: return SQL_NULL_DATA;
    case 1: return -4; /* SQL_NO_TOTAL */
    // The octet is at least 2 here, so the result is -2 or lower and cannot be mistaken for
    // SQL_NULL_DATA, which is -1.
    case 2: return -static_cast<SQLLEN>(octet);
    case 3: return static_cast<SQLLEN>(size) + 1 + octet;
    case 4: return static_cast<SQLLEN>(size);
    // The modulus is size + 1 so that a full buffer can come out too, and so that a size of 0,
    // possible for the protocol parameters, does not divide by zero.
    default: return static_cast<SQLLEN>(octet % (size + 1));
    }
}

// The harness's own rule for an acceptable length: NULL, or 0 up to and including the size. For a
// size of 0 only NULL and 0 pass.
bool fits(SQLLEN value, uint32_t size)
{
    return value == SQL_NULL_DATA || (value >= 0 && static_cast<uint64_t>(value) <= size);
}

REDAFastBufferPool *pool(int32_t size)
{
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.zeroBufferContent = 1;
    return REDAFastBufferPool_new(size, 8, &property);
}

}  // namespace

// Builds one history object by hand, without a connection, and reuses it for all rounds. Each
// round sets the column buffers and indicators as a fetch would, converts them into a fresh
// record, and compares the outcome with a verdict computed here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4) return 0;
    const bool keyed = data[0] & 1;
    const int columns = (data[0] & 2) ? 2 : 1;
    // Data columns hold 1 to 64 octets and key columns 1 to 24, but the protocol parameters 0 to
    // 39, so the code below has to cope with an empty protocol buffer.
    const uint32_t dataSize = 1 + data[1] % 64;
    const uint32_t keySize = 1 + data[2] % 24;
    const uint32_t protocolSize = data[3] % 40;
    data += 4;
    size -= 4;

    whtest::RecordingAllocator recording;
    auto *h = new WriterHistoryOdbc;
    // Fields that are not set below must read as zero or null, since plain new may leave them
    // indeterminate.
    std::memset(h, 0, sizeof *h);
    h->keyless = keyed ? 0 : 1;
    h->writerGuid = {1, 2, 3, 4};
    h->listener.context = &recording;
    h->listener.getBuffer = whtest::getBuffer;
    h->listener.returnBuffer = whtest::returnBuffer;
    h->allocator = whtest::newAllocator(&h->listener, static_cast<int32_t>(dataSize), 8, 2);
    CHECK(h->allocator != nullptr);
    h->protocolParametersMaxLength = protocolSize;
    h->userDataColumns.count = columns;
    h->keyDataColumns.count = columns;
    // Owns the column buffers that h points into. Growing the outer vector moves the inner ones,
    // which keeps their heap storage, so the pointers taken during setup stay valid as long as no
    // inner vector is resized.
    std::vector<std::vector<uint8_t>> staging;
    for (int i = 0; i < columns; ++i) {
        h->userDataColumns.entries[i] = {static_cast<uint16_t>(i), static_cast<uint16_t>(i + 1),
                                         dataSize};
        h->keyDataColumns.entries[i] = {static_cast<uint16_t>(i), static_cast<uint16_t>(i + 1),
                                        keySize};
        h->serializedMaxSizes[i] = dataSize;
        h->keyMaxSizes[i] = keySize;
        staging.emplace_back(dataSize, 0);
        h->currentSample.userData[i] = staging.back().data();
        staging.emplace_back(keySize, 0);
        h->currentInstance.keyData[i] = staging.back().data();
    }
    // The extra octet gives a non-null buffer even when protocolSize is 0.
    staging.emplace_back(protocolSize + 1, 0);
    h->currentSample.protocolParameters = staging.back().data();
    h->samplePool = pool(sizeof(WriterHistoryOdbcSample));
    // Sized for two columns whatever the input chose, as is the key array pool below.
    h->serializedDataPool = pool(static_cast<int32_t>(sizeof(WriterHistoryOdbcDataElement)) * 2);
    h->protocolParameterPool = pool(static_cast<int32_t>(protocolSize > 0 ? protocolSize : 1));
    h->instancePool = pool(sizeof(WriterHistoryOdbcInstance));
    h->keyDataArrayPool = pool(static_cast<int32_t>(sizeof(REDABuffer)) * 2);
    // h keeps only a pointer to this local array, so the array must outlive every use of h. Both
    // pools exist even when one column is in use.
    REDAFastBufferPool *keyPools[2] = {pool(static_cast<int32_t>(keySize)),
                                       pool(static_cast<int32_t>(keySize))};
    h->keyDataPools = keyPools;

    // A tail shorter than 16 octets is ignored: 40 octets left after the header make two rounds.
    while (size >= 16) {
        const uint8_t *r = data;
        data += 16;
        size -= 16;
        /* the row's bytes */
        for (auto &buffer : staging)
            for (size_t k = 0; k < buffer.size(); ++k) buffer[k] = r[k % 16];
        std::memcpy(h->currentSample.virtualGuid, r, 16);
        std::memcpy(h->currentSample.keyHash, r, 16);
        std::memcpy(h->currentInstance.keyHash, r + 4, 12);
        for (int i = 0; i < columns; ++i) {
            // Octets 0 and 1 drive the data lengths, 2 and 3 the key lengths. The same octets also
            // fill the buffers, so contents and indicators vary together.
            h->userDataLengths[i] = indicator(r[i], dataSize);
            h->keyDataLengths[i] = indicator(r[2 + i], keySize);
        }
        h->protocolParametersLength = indicator(r[4], protocolSize);
        const SQLLEN guidLengths[4] = {indicator(r[5], 16), indicator(r[6], 16),
                                       indicator(r[7], 16), 16};
        h->virtualGuidColumnLength = guidLengths[0];
        h->sourceGuidColumnLength = guidLengths[1];
        h->relatedSourceGuidColumnLength = guidLengths[2];
        h->relatedReaderGuidColumnLength = guidLengths[3];
        // One octet value in eight gives the wrong length 19: r[8] = 8 gives 19, r[8] = 9 gives
        // 20.
        h->instanceKeyHashColumnLength = (r[8] & 7) == 0 ? 19 : 20;
        h->currentSample.kind = static_cast<int8_t>(r[9]);
        h->currentSample.sampleState = r[10];
        h->currentInstance.sampleCount = r[11];
        const int withProtocol = r[12] & 1;

        WriterHistoryOdbcSample *s = nullptr;
        CHECK(WriterHistoryOdbcPlugin_allocateSample(&s, h, 0, nullptr, 0, withProtocol) == 1);
        const int got = WriterHistoryOdbcPlugin_copyFromODBCSample(h, s);
        // The expected verdict, worked out apart from the conversion. A positive protocol length
        // needs a sample allocated with a buffer, while 0 or NULL does not; the key hash length
        // matters only when keyed.
        bool valid = fits(h->protocolParametersLength, protocolSize) &&
                     !(h->protocolParametersLength > 0 && !withProtocol) &&
                     (h->keyless || h->instanceKeyHashColumnLength == 20);
        for (int i = 0; i < columns; ++i) valid = valid && fits(h->userDataLengths[i], dataSize);
        // A GUID has to be NULL or exactly 16 octets, so a shorter length fails although it fits:
        // octet 12 yields 16 and passes, octet 13 yields 13 and must be refused.
        for (int g = 0; g < 3; ++g)
            valid = valid && (guidLengths[g] == SQL_NULL_DATA || guidLengths[g] == 16);
        // Checked both ways: refusing a good row is as much a failure as accepting a bad one.
        CHECK(got == (valid ? 1 : 0));
        if (got) {
            for (int i = 0; i < columns; ++i) {
                const WriterHistoryOdbcDataElement &e = s->serializedData[i];
                CHECK(e.buffer.length >= 0 && static_cast<uint32_t>(e.buffer.length) <= dataSize);
                // Only a NULL column leaves the pointer null; a column of length 0 must still have
                // one.
                CHECK((e.buffer.pointer == nullptr) == (h->userDataLengths[i] == SQL_NULL_DATA));
                if (e.buffer.pointer != nullptr && e.buffer.length > 0)
                    CHECK(std::memcmp(e.buffer.pointer, h->currentSample.userData[i],
                                      static_cast<size_t>(e.buffer.length)) == 0);
            }
            // A NULL indicator is negative, so it must not reach the record as it is.
            CHECK(s->protocolParametersLength >= 0 &&
                  static_cast<uint32_t>(s->protocolParametersLength) <= protocolSize);
            // A NULL virtual GUID has to fall back to the writer's own GUID.
            if (h->virtualGuidColumnLength == SQL_NULL_DATA)
                CHECK(MIGRtpsGuid_compare(&s->virtualGuid, &h->writerGuid) == 0);
            /* the snapshot copy stays inside its buffer too */
            WriterHistoryOdbcPlugin_storeChangeableSampleFields(h, s);
        }
        // Runs after a refused row too, so a partly filled sample must be releasable.
        WriterHistoryOdbcPlugin_freeSample(h, s);

        if (keyed) {
            WriterHistoryOdbcInstance *instance = nullptr;
            CHECK(WriterHistoryOdbcPlugin_allocateInstance(&instance, h) == 1);
            const int gotInstance = WriterHistoryOdbcPlugin_copyFromODBCInstance(h, instance);
            // The data and protocol lengths play no part here, so an instance may convert in a
            // round whose sample was refused.
            bool instanceValid = h->instanceKeyHashColumnLength == 20;
            for (int i = 0; i < columns; ++i)
                instanceValid = instanceValid && fits(h->keyDataLengths[i], keySize);
            CHECK(gotInstance == (instanceValid ? 1 : 0));
            if (gotInstance) {
                for (int i = 0; i < columns; ++i) {
                    CHECK(instance->keyData[i].length >= 0 &&
                          static_cast<uint32_t>(instance->keyData[i].length) <= keySize);
                    // Unlike user data, a key of length 0 may come with or without a pointer.
                    CHECK(instance->keyData[i].length == 0 || instance->keyData[i].pointer);
                }
                CHECK(instance->sampleCount == static_cast<int32_t>(r[11]));
            }
            WriterHistoryOdbcPlugin_freeInstance(h, instance);
        }
        // Checked every round, so a buffer kept after a refused conversion shows up in the round
        // that caused it.
        CHECK(recording.outstanding == 0);
    }

    REDAFastBufferPool_delete(keyPools[0]);
    REDAFastBufferPool_delete(keyPools[1]);
    REDAFastBufferPool_delete(h->keyDataArrayPool);
    REDAFastBufferPool_delete(h->instancePool);
    REDAFastBufferPool_delete(h->protocolParameterPool);
    REDAFastBufferPool_delete(h->serializedDataPool);
    REDAFastBufferPool_delete(h->samplePool);
    whtest::deleteAllocator(h->allocator);
    // Goes last: the pools are reached through h, and the allocator was given the address of its
    // listener.
    delete h;
    return 0;
}
