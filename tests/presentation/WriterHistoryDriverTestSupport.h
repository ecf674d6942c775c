/* What the writer-history driver tests share: a stand-in type plug-in,
 * a participant or writer property list over owned strings, and a stand
 * with one real history plug-in (in memory, or in a SQLite database
 * through ODBC) on which a driver is created in one call.
 * Threads: test thread only. */
#ifndef TESTS_PRESENTATION_WRITERHISTORYDRIVERTESTSUPPORT_H
#define TESTS_PRESENTATION_WRITERHISTORYDRIVERTESTSUPPORT_H

#include "presentation/WriterHistoryDriver.h"

#include "cdr/CdrPrimitive.h"
#include "datastruct/Worker.h"
#include "platform/MonotonicClock.h"
#include "support/OdbcTestSupport.h"
#include "writer_history/WriterHistoryMemory.h"
#include "writer_history/WriterHistoryOdbc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace whdtest {

inline int32_t g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
inline int32_t keyKindOf() { return g_keyKind; }
inline uint32_t maxSizeOf(PRESTypePluginEndpointData, int, uint16_t, uint32_t) { return 64; }
inline uint32_t keySizeOf(PRESTypePluginEndpointData, int, uint16_t, uint32_t) { return 20; }
inline int getBufferOf(PRESTypePluginEndpointData, REDABuffer *, uint16_t, const void *) { return 1; }

/* The stand-in type's value: a uint32 after the 4-octet encapsulation
 * header (also its key). */
inline int serializeValue(PRESTypePluginEndpointData, const void *sample, JIXCdrStream *stream,
                          int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
                          void *)
{
    if (serializeEncapsulation) {
        const uint8_t header[4] = {0, static_cast<uint8_t>(encapsulationId), 0, 0};
        if (!JIXCdrStream_serializePrimitiveArray(stream, header, 4, JIX_CDR_PRIMITIVE_OCTET)) return 0;
    }
    if (!serializeSample) return 1;
    return JIXCdrStream_serializePrimitiveArray(stream, sample, 1, JIX_CDR_PRIMITIVE_UNSIGNED_LONG);
}
/* The stand-in type's sample for deserialization: one uint32. */
inline void *createValue(PRESTypePluginEndpointData) { return new uint32_t(0); }
inline void destroyValue(PRESTypePluginEndpointData, void *sample)
{
    delete static_cast<uint32_t *>(sample);
}
inline int deserializeValue(PRESTypePluginEndpointData, void **sample, int *, JIXCdrStream *stream,
                            int deserializeEncapsulation, int deserializeSample, void *)
{
    if (deserializeEncapsulation && !JIXCdrStream_incrementCurrentPosition(stream, 4)) return 0;
    /* A batch's encapsulation header alone comes with no sample. */
    if (!deserializeSample) return 1;
    return JIXCdrStream_deserializePrimitiveArray(stream, *sample, 1, JIX_CDR_PRIMITIVE_UNSIGNED_LONG);
}
inline uint32_t sizeOfValue(PRESTypePluginEndpointData, int, uint16_t, uint32_t, const void *)
{
    return 8;
}

/* Makes type the stand-in value type (a keyless uint32): key kind, sizes,
 * serialization and samples. */
inline void useValueType(PRESTypePlugin *type)
{
    type->getKeyKindFnc = keyKindOf;
    type->getSerializedSampleMaxSizeFnc = maxSizeOf;
    type->getSerializedKeyMaxSizeFnc = keySizeOf;
    type->serializeFnc = serializeValue;
    type->deserializeFnc = deserializeValue;
    type->createSampleFnc = createValue;
    type->destroySampleFnc = destroyValue;
    type->getSerializedSampleSizeFnc = sizeOfValue;
    g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
}

inline const char *const kMemory = "dds.data_writer.history.memory_plugin.builtin";
inline const char *const kOdbc = "dds.data_writer.history.odbc_plugin.builtin";

struct PropertyList {
    void add(const std::string &name, const std::string &value)
    {
        strings.push_back(name);
        strings.push_back(value);
    }
    const PRESSequenceProperty *get()
    {
        entries.clear();
        for (size_t i = 0; i + 1 < strings.size(); i += 2) {
            entries.push_back({const_cast<char *>(strings[i].c_str()),
                               const_cast<char *>(strings[i + 1].c_str()), 0});
        }
        sequence.maximum = sequence.length = static_cast<uint32_t>(entries.size());
        sequence.entries = entries.empty() ? nullptr : entries.data();
        return &sequence;
    }
    std::vector<std::string> strings;
    std::vector<PRESProperty> entries;
    PRESSequenceProperty sequence{};
};

/* A plug-in of one kind, the writer's settings, and creation in one call. */
struct Stand {
    explicit Stand(bool odbc) : odbc(odbc)
    {
        factory = REDAWorkerFactory_new(16);
        area = REDAWorkerFactory_createExclusiveArea(factory, 10);
        clock = JIXMonotonicClock_new();
        if (odbc) {
            static int serial = 0; /* a data source name per stand */
            dsn = sources.addSqlite("driver" + std::to_string(++serial));
            EXPECT_EQ(VEXA_WriterHistory_OdbcPlugin_create(&plugin), WRITERHISTORY_RETCODE_OK);
            VEXA_WriterHistory_AttributeSeq none = {0, 0, nullptr};
            EXPECT_EQ(plugin->initialize(plugin, &none, nullptr), WRITERHISTORY_RETCODE_OK);
            writerProperties.add(std::string(kOdbc) + ".dsn", dsn);
        } else {
            EXPECT_EQ(VEXA_WriterHistory_MemoryPlugin_create(&plugin), WRITERHISTORY_RETCODE_OK);
        }
        PRESTypePlugin_initialize(&type, PRES_TYPEPLUGIN_KIND_C);
        type.getKeyKindFnc = keyKindOf;
        type.getSerializedSampleMaxSizeFnc = maxSizeOf;
        type.getSerializedKeyMaxSizeFnc = keySizeOf;
        PRESWriterHistoryDriverProperty_initialize(&property);
        property.sendWindowSize = 3;
        std::memset(&guid, 0, sizeof guid);
        guid.hostId = 0x01020304;
        guid.objectId = 0x102;
        std::memset(context, 0xA5, sizeof context);
    }
    ~Stand()
    {
        PRESWriterHistoryDriver_delete(driver);
        plugin->destroy(plugin);
        JIXMonotonicClock_delete(clock);
        REDAWorkerFactory_destroyExclusiveArea(factory, area);
        REDAWorkerFactory_delete(factory);
    }
    PRESWriterHistoryDriver *create(int32_t sessions = 1, int32_t encapsulationCount = 0,
                                    const PRESWriterHistoryDriverSecurityContext *security = nullptr)
    {
        for (int i = 0; i < 4; ++i) {
            firstAvailable[i] = {7, 7};
            firstNonReclaimable[i] = {7, 7};
            ids[i] = i;
        }
        last = {7, 7};
        /* Up to two encapsulations (encapsulationIds). */
        PRESTypePluginEncapsulationInfo encapsulations[2];
        std::memset(encapsulations, 0, sizeof encapsulations);
        encapsulations[0].id = encapsulationIds[0];
        encapsulations[1].id = encapsulationIds[1];
        driver = PRESWriterHistoryDriver_new(
            firstAvailable, &last, firstNonReclaimable, &property, &guid, &guid, &groupInfo,
            durableSubscriptions, nullptr, writerProperties.get(), &type, nullptr,
            odbc ? kOdbc : kMemory, plugin, sessions, ids, clock, clock, encapsulationCount,
            encapsulations, nullptr, context, area, security);
        return driver;
    }
    bool odbc;
    jixtest::OdbcDataSources sources;
    std::string dsn;
    REDAWorkerFactory *factory = nullptr;
    REDAExclusiveArea *area = nullptr;
    JIXClock *clock = nullptr;
    VEXA_WriterHistory_Plugin *plugin = nullptr;
    PRESTypePlugin type;
    PRESWriterHistoryDriverProperty property;
    PropertyList writerProperties;
    MIGRtpsGuid guid;
    uint8_t context[32];
    int groupInfo = 0;
    const PRESSequenceEndpointGroup *durableSubscriptions = nullptr; /* handed to creation */
    REDASequenceNumber firstAvailable[4], firstNonReclaimable[4], last;
    int32_t ids[4];
    uint16_t encapsulationIds[2] = {1, 0}; /* little-endian, then big-endian CDR */
    PRESWriterHistoryDriver *driver = nullptr;
};

inline int64_t sn64(const REDASequenceNumber &sn) { return REDASequenceNumber_toInt64(&sn); }

/* Channel j of ThreeChannels (its compiled filter is j) takes the
 * application's values j and j + 3. */
inline int channelTakesValue(int32_t, void *, void *compiled, const void *sample,
                             const PRESFilterSampleInfo *)
{
    const uint32_t j = *static_cast<const uint32_t *>(compiled);
    const uint32_t v = *static_cast<const uint32_t *>(sample);
    return v == j || v == j + 3;
}

/* Three channels for a driver property: channel j's compiled filter
 * points at j, its operations are the given ones, and every channel is
 * evaluated on each write (flag 0). Lives as long as the driver. */
struct ThreeChannels {
    static constexpr int32_t kCount = 3;
    explicit ThreeChannels(PRESWriterHistoryDriverEvaluateSampleFnc evaluate,
                           PRESWriterHistoryDriverEvaluateSerializedFnc onSerialized = nullptr)
    {
        std::memset(channels, 0, sizeof channels);
        for (int32_t j = 0; j < kCount; ++j) {
            PRESWriterHistoryDriverFilter &f = channels[j].filter;
            f.compiledFilter = &indices[j];
            f.evaluate = evaluate;
            f.evaluateOnSerialized = onSerialized;
            f.serializedAllowed = onSerialized != nullptr ? 1 : 0;
        }
    }
    void install(PRESWriterHistoryDriverProperty *p)
    {
        p->channelCount = kCount;
        p->channels = channels;
        p->channelFlags = flags;
    }
    uint32_t indices[kCount] = {0, 1, 2};
    int32_t flags[kCount] = {0, 0, 0};
    PRESWriterHistoryDriverChannel channels[kCount];
};

}  // namespace whdtest

#endif
