/* Adding changes through the driver over both real history plug-ins (in
 * memory; SQLite through ODBC): writes, disposals, unregistrations,
 * coherent sets, instance registration, lookup and release, the send
 * window and the writer's virtual sequence numbers. */
#include "WriterHistoryDriverTestSupport.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <vector>

namespace {

using whdtest::Stand;
using whdtest::serializeValue;
using whdtest::sizeOfValue;

int keyHashOf(PRESTypePluginEndpointData, MIGRtpsKeyHash *keyHash, const void *instance)
{
    std::memset(keyHash->value, 0, sizeof keyHash->value);
    const uint32_t v = *static_cast<const uint32_t *>(instance);
    for (int i = 0; i < 4; ++i) keyHash->value[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    keyHash->length = 16;
    return 1;
}

struct Sample {
    std::vector<uint8_t> data;
    std::vector<uint8_t> inlineQos;
};

struct AddTest : ::testing::TestWithParam<bool> {
    AddTest() : stand(GetParam())
    {
        stand.type.serializeFnc = serializeValue;
        stand.type.serializeKeyFnc = serializeValue;
        stand.type.instanceToKeyHashFnc = keyHashOf;
        stand.type.getSerializedSampleSizeFnc = sizeOfValue;
    }
    ~AddTest() override { whdtest::g_keyKind = PRES_TYPEPLUGIN_NO_KEY; }
    void make(int32_t keyKind, int32_t sessions = 1)
    {
        whdtest::g_keyKind = keyKind;
        ASSERT_NE(stand.create(sessions), nullptr);
        ASSERT_EQ(PRESWriterHistoryDriver_enable(stand.driver, nullptr), 1);
    }
    /* The stored data and inline QoS of a returned session sample. */
    Sample read(void *sample) const
    {
        Sample out;
        const REDABuffer *data = nullptr;
        const char *qos = nullptr;
        int32_t qosLength = 0;
        if (GetParam()) {
            auto *s = static_cast<WriterHistoryOdbcSample *>(sample);
            data = &s->serializedData[0].buffer;
            qos = reinterpret_cast<const char *>(s->protocolParameters);
            qosLength = s->protocolParametersLength;
        } else {
            auto *s = static_cast<WriterHistorySessionSample *>(sample);
            data = &s->serializedData[0].buffer;
            qos = s->inlineQos.pointer;
            qosLength = s->inlineQos.length;
        }
        if (data->pointer != nullptr) out.data.assign(data->pointer, data->pointer + data->length);
        if (qos != nullptr) out.inlineQos.assign(qos, qos + qosLength);
        return out;
    }
    void finish(void **samples, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(PRESWriterHistoryDriver_finish(stand.driver, samples[i], nullptr), 1);
        }
    }
    /* One write; its samples are read and given back. */
    int write(uint32_t value, int32_t *reason, PRESOriginalWriterInfo *identity,
              std::vector<Sample> *stored = nullptr,
              PRESWriterHistoryDriverWriteParameters *parameters = nullptr,
              const PRESWriterHistoryDriverInstanceHandle *handle = nullptr)
    {
        void *samples[4] = {};
        uint32_t count = 0;
        JIXNtpTime ts = {1, 0};
        const int ok = PRESWriterHistoryDriver_addWrite(stand.driver, reason, identity, samples,
                                                        &count, 1, nullptr, nullptr, &value, handle,
                                                        &ts, 0, 0, parameters, nullptr);
        for (uint32_t i = 0; i < count && stored != nullptr; ++i) stored->push_back(read(samples[i]));
        finish(samples, count);
        return ok;
    }
    /* A keyless KEEP_ALL writer whose samples stay non-reclaimable until
     * acknowledged, as for a reliable reader, with 3 writes stored: a
     * window of 3 is full. */
    void fillSendWindow()
    {
        stand.property.historyProperty.historyKind = VEXA_WRITERHISTORY_KEEP_ALL;
        make(PRES_TYPEPLUGIN_NO_KEY);
        const int32_t session = 0;
        ASSERT_EQ(stand.plugin->setSampleKeepDurationMode(stand.plugin, stand.driver->history, 1,
                                                          &session, 1, 0),
                  WRITERHISTORY_RETCODE_OK);
        int32_t reason = 0;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(write(i, &reason, nullptr), 1);
    }
    Stand stand;
};

const std::vector<uint8_t> kSentinelLe = {0x01, 0x00, 0x00, 0x00};

TEST_P(AddTest, KeylessWritesTakeConsecutiveIdentitiesAndCarryNoList)
{
    make(PRES_TYPEPLUGIN_NO_KEY);
    stand.driver->smallestSendWindow = 0;
    PRESOriginalWriterInfo first{}, second{};
    std::vector<Sample> stored;
    int32_t reason = 0;
    ASSERT_EQ(write(7, &reason, &first, &stored), 1);
    ASSERT_EQ(write(8, &reason, &second, &stored), 1);
    EXPECT_EQ(MIGRtpsGuid_compare(&first.writerGuid, &stand.guid), 0);
    EXPECT_EQ(whdtest::sn64(second.sequenceNumber), whdtest::sn64(first.sequenceNumber) + 1);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].data, (std::vector<uint8_t>{0, 1, 0, 0, 7, 0, 0, 0}));
    EXPECT_TRUE(stored[0].inlineQos.empty());
}

/* A write given the caller's reading of the clock is stored at it (the
 * session sample's add time, from which its keep duration counts); one
 * given none is stored at the driver's own reading. Shown on the
 * in-memory history's session sample. */
TEST_P(AddTest, AWriteIsStoredAtTheCallersNow)
{
    if (GetParam()) GTEST_SKIP() << "read on the in-memory history's session sample";
    make(PRES_TYPEPLUGIN_NO_KEY);
    stand.driver->smallestSendWindow = 0;
    const JIXNtpTime given = {7000000, 0x40000000u}; /* far from the clock's reading */
    for (const JIXNtpTime *now : {&given, static_cast<const JIXNtpTime *>(nullptr)}) {
        void *samples[4] = {};
        uint32_t count = 0;
        int32_t reason = 0;
        uint32_t value = 3;
        const JIXNtpTime ts = {1, 0};
        ASSERT_EQ(PRESWriterHistoryDriver_addWriteAt(stand.driver, &reason, nullptr, samples,
                                                     &count, 1, nullptr, nullptr, &value, nullptr,
                                                     &ts, now, 0, 0, nullptr, nullptr),
                  1);
        ASSERT_EQ(count, 1u);
        const JIXNtpTime stored = static_cast<WriterHistorySessionSample *>(samples[0])->keepStartTime;
        if (now != nullptr) {
            EXPECT_EQ(stored.sec, given.sec);
            EXPECT_EQ(stored.frac, given.frac);
        } else {
            EXPECT_LT(stored.sec, given.sec) << "the driver's clock";
        }
        finish(samples, count);
    }
}

TEST_P(AddTest, ExplicitIdentityDoesNotMoveTheCounter)
{
    make(PRES_TYPEPLUGIN_NO_KEY);
    stand.driver->smallestSendWindow = 0;
    const REDASequenceNumber before = stand.driver->ownVirtualWriter->nextSn;
    PRESWriterHistoryDriverWriteParameters p{};
    p.identity.writerGuid = stand.guid;
    p.identity.sequenceNumber = {0, 40};
    int32_t reason = 0;
    ASSERT_EQ(write(1, &reason, nullptr, nullptr, &p), 1);
    EXPECT_EQ(whdtest::sn64(stand.driver->ownVirtualWriter->nextSn), whdtest::sn64(before));
}

/* A window of 3 fails the fourth unacknowledged write; 0 never blocks. */
TEST_P(AddTest, SendWindow)
{
    ASSERT_NO_FATAL_FAILURE(fillSendWindow());
    int32_t reason = 0;
    EXPECT_EQ(write(3, &reason, nullptr), 0);
    EXPECT_EQ(reason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_SEND_WINDOW_FULL);
    stand.driver->smallestSendWindow = 0;
    EXPECT_EQ(write(3, &reason, nullptr), 1);
}

/* Register (key hash computed), look up (also the instance record's own
 * handle), write under the handle, dispose (key payload, key hash and
 * status 1), unregister (status 2), free. */
TEST_P(AddTest, KeyedInstanceLifecycle)
{
    make(PRES_TYPEPLUGIN_USER_KEY);
    stand.driver->smallestSendWindow = 0;
    const uint32_t key = 0x0A0B0C0D;
    PRESWriterHistoryDriverInstanceHandle nil{}, handle{}, found{};
    nil.keyHash.length = 16;
    int32_t reason = 0;
    ASSERT_EQ(PRESWriterHistoryDriver_registerInstance(stand.driver, &reason, &handle, &key, &nil,
                                                       nullptr, nullptr),
              1);
    EXPECT_EQ(handle.isValid, 1);
    EXPECT_EQ(handle.keyHash.value[0], 0x0A);
    PRESWriterHistoryDriver_lookupInstance(stand.driver, &key, &found);
    EXPECT_EQ(std::memcmp(&found, &handle, sizeof handle), 0);
    {
        /* The instance record's own handle: the registered one, then
         * marked MD5 when MD5 key hashes are forced. */
        void *instance = nullptr;
        ASSERT_EQ(1, PRESWriterHistoryDriver_getInstance(stand.driver, &key, nullptr, &instance,
                                                         0));
        PRESWriterHistoryDriverInstanceHandle own;
        std::memset(&own, 0xA5, sizeof own);
        PRESWriterHistoryDriver_getInstanceHandle(stand.driver, &own, instance);
        EXPECT_EQ(std::memcmp(&own, &handle, sizeof handle), 0);
        stand.driver->property.forceMd5KeyHash = 1;
        PRESWriterHistoryDriver_getInstanceHandle(stand.driver, &own, instance);
        stand.driver->property.forceMd5KeyHash = 0;
        EXPECT_EQ(2, own.isValid);
        EXPECT_EQ(0, std::memcmp(&own.keyHash, &handle.keyHash, sizeof handle.keyHash));
        EXPECT_EQ(1, PRESWriterHistoryDriver_returnInstanceLoan(stand.driver, instance));
    }
    const uint32_t other = 5;
    PRESWriterHistoryDriver_lookupInstance(stand.driver, &other, &found);
    EXPECT_TRUE(PRESWriterHistoryDriverInstanceHandle_isNil(&found));

    const std::vector<uint8_t> keyHashParameter = {0x70, 0x00, 0x10, 0x00, 0x0A, 0x0B, 0x0C, 0x0D,
                                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<Sample> stored;
    ASSERT_EQ(write(key, &reason, nullptr, &stored, nullptr, &handle), 1);
    ASSERT_EQ(stored.size(), 1u);
    std::vector<uint8_t> expected = keyHashParameter;
    expected.insert(expected.end(), kSentinelLe.begin(), kSentinelLe.end());
    EXPECT_EQ(stored[0].inlineQos, expected);

    const std::vector<uint8_t> status1 = {0x71, 0x00, 0x04, 0x00, 0, 0, 0, 1};
    const std::vector<uint8_t> status2 = {0x71, 0x00, 0x04, 0x00, 0, 0, 0, 2};
    struct Case {
        const char *name;
        int (*add)(PRESWriterHistoryDriver *, int32_t *, PRESOriginalWriterInfo *, void **,
                   uint32_t *, PRESOriginalWriterInfo *, const PRESOriginalWriterInfo *,
                   const void *, const PRESWriterHistoryDriverInstanceHandle *,
                   const JIXNtpTime *, int, int32_t, PRESWriterHistoryDriverWriteParameters *,
                   void *);
        const std::vector<uint8_t> &status;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"dispose", PRESWriterHistoryDriver_addDispose, status1,
         {0, 1, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A}},
        {"unregister", PRESWriterHistoryDriver_unregisterInstance, status2, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        void *samples[4] = {};
        uint32_t count = 0;
        JIXNtpTime ts = {2, 0};
        ASSERT_EQ(c.add(stand.driver, &reason, nullptr, samples, &count, nullptr, nullptr, &key,
                        &nil, &ts, 0, 0, nullptr, nullptr),
                  1);
        ASSERT_EQ(count, 1u);
        const Sample s = read(samples[0]);
        EXPECT_EQ(s.data, c.data);
        expected = keyHashParameter;
        expected.insert(expected.end(), c.status.begin(), c.status.end());
        expected.insert(expected.end(), kSentinelLe.begin(), kSentinelLe.end());
        EXPECT_EQ(s.inlineQos, expected);
        finish(samples, count);
    }
    EXPECT_EQ(PRESWriterHistoryDriver_freeInstance(stand.driver, &reason, &key, nullptr, nullptr), 1);
}

/* A set with one write carries the coherent-set parameter; its end takes a
 * virtual SN; an empty set also ends. */
TEST_P(AddTest, CoherentSets)
{
    make(PRES_TYPEPLUGIN_NO_KEY);
    stand.driver->smallestSendWindow = 0;
    ASSERT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(stand.driver), 0);
    PRESOriginalWriterInfo identity{};
    std::vector<Sample> stored;
    int32_t reason = 0;
    ASSERT_EQ(write(3, &reason, &identity, &stored), 1);
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_GE(stored[0].inlineQos.size(), 16u);
    EXPECT_EQ(std::vector<uint8_t>(stored[0].inlineQos.begin(), stored[0].inlineQos.begin() + 4),
              (std::vector<uint8_t>{0x56, 0x00, 0x08, 0x00}));
    const int64_t afterWrite = whdtest::sn64(stand.driver->ownVirtualWriter->nextSn);
    void *samples[4] = {};
    uint32_t count = 0;
    ASSERT_EQ(PRESWriterHistoryDriver_endCoherentChanges(stand.driver, &reason, samples, &count,
                                                         nullptr),
              1);
    finish(samples, count);
    EXPECT_EQ(whdtest::sn64(stand.driver->ownVirtualWriter->nextSn), afterWrite + 1);
    EXPECT_EQ(stand.driver->coherentSetOpen, 0);

    ASSERT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(stand.driver), 0);
    count = 0;
    EXPECT_EQ(PRESWriterHistoryDriver_endCoherentChanges(stand.driver, &reason, samples, &count,
                                                         nullptr),
              1);
    finish(samples, count);
    EXPECT_EQ(stand.driver->coherentSetOpen, 0);
}

/* The identity a write reports is the number its history stores it
 * under, also after coherent sets: a set's end takes one number for its
 * marker, an empty set's end none (the history stores no marker for it).
 * The in-memory history's copy shows the stored number; both histories
 * tell their next number. */
TEST_P(AddTest, AWriteReportsItsStoredNumberAfterEmptyAndFullCoherentSets)
{
    make(PRES_TYPEPLUGIN_NO_KEY);
    stand.driver->smallestSendWindow = 0;
    int32_t reason = 0;
    PRESOriginalWriterInfo previous{};
    ASSERT_EQ(write(1, &reason, &previous), 1);
    struct Step {
        int setWrites;   /* -1: no set */
        int64_t advance; /* from the last write, the set's or the one before */
    };
    const Step steps[] = {{0, 1}, {0, 1}, {1, 2}, {0, 1}, {-1, 1}, {2, 2}, {0, 1}};
    uint32_t value = 10;
    for (const Step &step : steps) {
        SCOPED_TRACE(testing::Message() << "set of " << step.setWrites);
        if (step.setWrites >= 0) {
            ASSERT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(stand.driver), 0);
            for (int i = 0; i < step.setWrites; ++i) {
                PRESOriginalWriterInfo inSet{};
                ASSERT_EQ(write(value++, &reason, &inSet), 1);
                previous = inSet;
            }
            void *markers[4] = {};
            uint32_t count = 0;
            ASSERT_EQ(PRESWriterHistoryDriver_endCoherentChanges(stand.driver, &reason, markers,
                                                                 &count, nullptr),
                      1);
            EXPECT_EQ(count, step.setWrites == 0 ? 0u : 1u);
            finish(markers, count);
        }
        REDASequenceNumber pluginNext = {0, 0};
        int32_t session = 0;
        ASSERT_EQ(
            stand.plugin->getNextSn(stand.plugin, &pluginNext, stand.driver->history, 1, &session),
            0);
        EXPECT_EQ(whdtest::sn64(stand.driver->ownVirtualWriter->nextSn), whdtest::sn64(pluginNext));
        void *samples[4] = {};
        uint32_t count = 0;
        PRESOriginalWriterInfo identity{};
        JIXNtpTime ts = {1, 0};
        const uint32_t v = value++;
        ASSERT_EQ(PRESWriterHistoryDriver_addWrite(stand.driver, &reason, &identity, samples,
                                                   &count, 1, nullptr, nullptr, &v, nullptr, &ts, 0,
                                                   0, nullptr, nullptr),
                  1);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(whdtest::sn64(identity.sequenceNumber), whdtest::sn64(pluginNext));
        EXPECT_EQ(whdtest::sn64(identity.sequenceNumber),
                  whdtest::sn64(previous.sequenceNumber) + step.advance);
        if (!GetParam()) {
            const auto *copy = static_cast<const WriterHistorySessionSample *>(samples[0]);
            EXPECT_EQ(whdtest::sn64(copy->virtualSn), whdtest::sn64(identity.sequenceNumber));
        }
        finish(samples, count);
        previous = identity;
    }
}

/* Three sessions: every session gets a copy with the same data and list. */
TEST_P(AddTest, ThreeSessionsShareOneSerialization)
{
    if (GetParam()) GTEST_SKIP() << "the database history keeps one session";
    make(PRES_TYPEPLUGIN_USER_KEY, 3);
    stand.driver->smallestSendWindow = 0;
    const uint32_t key = 9;
    std::vector<Sample> stored;
    int32_t reason = 0;
    PRESWriterHistoryDriverInstanceHandle nil{};
    nil.keyHash.length = 16;
    ASSERT_EQ(write(key, &reason, nullptr, &stored, nullptr, &nil), 1);
    ASSERT_FALSE(stored.empty());
    for (const Sample &s : stored) {
        EXPECT_EQ(s.data, stored[0].data);
        EXPECT_EQ(s.inlineQos, stored[0].inlineQos);
    }
    EXPECT_EQ(stored[0].data, (std::vector<uint8_t>{0, 1, 0, 0, 9, 0, 0, 0}));
}

/* An unregistration always carries the key hash, even with the inline key
 * hash disabled for writes and disposals; a write then carries none. */
TEST_P(AddTest, UnregisterCarriesTheKeyHashWhenDisabled)
{
    stand.property.inlineKeyHashDisabled = 1;
    stand.property.inlineKeyHashDisabledInDisposals = 1;
    make(PRES_TYPEPLUGIN_USER_KEY);
    stand.driver->smallestSendWindow = 0;
    const uint32_t key = 0x01020304;
    PRESWriterHistoryDriverInstanceHandle nil{};
    nil.keyHash.length = 16;
    std::vector<Sample> stored;
    int32_t reason = 0;
    ASSERT_EQ(write(key, &reason, nullptr, &stored, nullptr, &nil), 1);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].inlineQos.empty());
    struct Case {
        bool unregister;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {false, {0x71, 0x00, 0x04, 0x00, 0, 0, 0, 1, 0x01, 0x00, 0x00, 0x00}},
        {true, {0x70, 0x00, 0x10, 0x00, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                0x71, 0x00, 0x04, 0x00, 0, 0, 0, 2, 0x01, 0x00, 0x00, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unregister);
        void *samples[4] = {};
        uint32_t count = 0;
        JIXNtpTime ts = {2, 0};
        const int ok =
            c.unregister
                ? PRESWriterHistoryDriver_unregisterInstance(stand.driver, &reason, nullptr, samples,
                                                             &count, nullptr, nullptr, &key, &nil,
                                                             &ts, 0, 0, nullptr, nullptr)
                : PRESWriterHistoryDriver_addDispose(stand.driver, &reason, nullptr, samples, &count,
                                                     nullptr, nullptr, &key, &nil, &ts, 0, 0,
                                                     nullptr, nullptr);
        ASSERT_EQ(ok, 1);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(read(samples[0]).inlineQos, c.expected);
        finish(samples, count);
    }
}

/* The writer's own GUID as original writer writes no 0x0061 (the list
 * holds only its sentinel); another
 * writer's does, takes that writer's next SN (1) and advances it. */
TEST_P(AddTest, OriginalWriterInfo)
{
    make(PRES_TYPEPLUGIN_NO_KEY);
    stand.driver->smallestSendWindow = 0;
    MIGRtpsGuid other = stand.guid;
    other.objectId = 0x202;
    struct Case {
        MIGRtpsGuid guid;
        bool listed;
    };
    const Case cases[] = {{stand.guid, false}, {other, true}, {other, true}};
    int64_t expectedOtherSn = 1;
    for (const Case &c : cases) {
        PRESOriginalWriterInfo info{};
        info.writerGuid = c.guid;
        info.sequenceNumber = {-1, 0xFFFFFFFFu};
        PRESOriginalWriterInfo identity{};
        void *samples[4] = {};
        uint32_t count = 0;
        int32_t reason = 0;
        const uint32_t value = 1;
        JIXNtpTime ts = {1, 0};
        ASSERT_EQ(PRESWriterHistoryDriver_addWrite(stand.driver, &reason, &identity, samples, &count,
                                                   1, &info, nullptr, &value, nullptr, &ts, 0, 0,
                                                   nullptr, nullptr),
                  1);
        ASSERT_EQ(count, 1u);
        const Sample s = read(samples[0]);
        finish(samples, count);
        if (!c.listed) {
            EXPECT_EQ(s.inlineQos, kSentinelLe); /* a list is due, without 0x0061 */
            continue;
        }
        EXPECT_EQ(whdtest::sn64(identity.sequenceNumber), expectedOtherSn);
        ASSERT_EQ(s.inlineQos.size(), 4u + 24u + 4u);
        const std::vector<uint8_t> header = {0x61, 0x00, 0x18, 0x00};
        EXPECT_EQ(std::vector<uint8_t>(s.inlineQos.begin(), s.inlineQos.begin() + 4), header);
        /* the SN after the GUID, high then low, little-endian */
        const uint8_t low = static_cast<uint8_t>(expectedOtherSn);
        EXPECT_EQ(std::vector<uint8_t>(s.inlineQos.begin() + 20, s.inlineQos.begin() + 28),
                  (std::vector<uint8_t>{0, 0, 0, 0, low, 0, 0, 0}));
        ++expectedOtherSn;
    }
}

/* A write refused (here by a full send window) stores nothing, so the
 * number it named is not taken: the writer's own entry and a virtual
 * writer's entry both still accept a smaller number afterwards. */
TEST_P(AddTest, ARefusedWriteTakesNoVirtualNumber)
{
    ASSERT_NO_FATAL_FAILURE(fillSendWindow());
    MIGRtpsGuid other = stand.guid;
    other.objectId = 0x202;
    auto writeAs = [&](const MIGRtpsGuid &guid, uint32_t sn, int32_t *reason,
                       PRESOriginalWriterInfo *identity) {
        PRESOriginalWriterInfo info{};
        info.writerGuid = guid;
        info.sequenceNumber = {0, sn};
        void *samples[4] = {};
        uint32_t count = 0;
        const uint32_t value = 1;
        JIXNtpTime ts = {1, 0};
        const int ok = PRESWriterHistoryDriver_addWrite(stand.driver, reason, identity, samples,
                                                        &count, 1, &info, nullptr, &value, nullptr,
                                                        &ts, 0, 0, nullptr, nullptr);
        finish(samples, count);
        return ok;
    };
    int32_t reason = 0;
    const struct {
        const char *name;
        MIGRtpsGuid guid;
    } cases[] = {{"own", stand.guid}, {"virtual", other}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        stand.driver->smallestSendWindow = 3;
        PRESOriginalWriterInfo identity{};
        EXPECT_EQ(writeAs(c.guid, 20, &reason, &identity), 0);
        EXPECT_EQ(reason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_SEND_WINDOW_FULL);
        stand.driver->smallestSendWindow = 0;
        reason = 0;
        EXPECT_EQ(writeAs(c.guid, 15, &reason, &identity), 1) << "reason " << reason;
        EXPECT_EQ(whdtest::sn64(identity.sequenceNumber), 15);
    }
    /* the own entry continues after the stored 15, not after the refused 20 */
    PRESOriginalWriterInfo identity{};
    ASSERT_EQ(write(9, &reason, &identity), 1);
    EXPECT_EQ(whdtest::sn64(identity.sequenceNumber), 17);
}

/* A virtual writer's numbers end at the largest sequence number: the one
 * before it is the last a write takes, since the next number after it
 * would not fit. Neither an unknown number, nor the largest given, nor a
 * smaller one (out-of-order writes allowed or not) moves the writer's
 * next number past the end. */
TEST_P(AddTest, AVirtualWriterStopsBeforeTheLargestSequenceNumber)
{
    make(PRES_TYPEPLUGIN_NO_KEY);
    stand.driver->smallestSendWindow = 0;
    MIGRtpsGuid other = stand.guid;
    other.objectId = 0x202;
    struct Case {
        MIGRtpsGuid guid;
        REDASequenceNumber given;
        int allowOutOfOrder;
        int ok;
    };
    const REDASequenceNumber unknown = {-1, 0xFFFFFFFFu};
    const REDASequenceNumber largest = {INT32_MAX, 0xFFFFFFFFu};
    const Case cases[] = {
        {other, {INT32_MAX, 0xFFFFFFFEu}, 0, 1}, /* the last number */
        {other, unknown, 0, 0},                  /* none after it */
        {other, largest, 0, 0},                  /* the largest itself */
        {other, {0, 5}, 0, 0},                   /* smaller */
        {other, {0, 5}, 1, 0},                   /* smaller, out of order allowed */
        {stand.guid, largest, 0, 0},             /* the writer's own */
        {stand.guid, unknown, 0, 1},             /* the writer's own goes on */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(whdtest::sn64(c.given));
        stand.driver->property.allowOutOfOrderWrite = c.allowOutOfOrder;
        PRESOriginalWriterInfo info{};
        info.writerGuid = c.guid;
        info.sequenceNumber = c.given;
        PRESOriginalWriterInfo identity{};
        void *samples[4] = {};
        uint32_t count = 0;
        int32_t reason = 0;
        const uint32_t value = 1;
        JIXNtpTime ts = {1, 0};
        const int ok = PRESWriterHistoryDriver_addWrite(stand.driver, &reason, &identity, samples,
                                                        &count, 1, &info, nullptr, &value, nullptr,
                                                        &ts, 0, 0, nullptr, nullptr);
        finish(samples, count);
        EXPECT_EQ(ok, c.ok) << "identity " << whdtest::sn64(identity.sequenceNumber);
        if (!c.ok) {
            EXPECT_EQ(reason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_ERROR);
        }
    }
    /* No entry's next number wrapped to a negative one. */
    for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&stand.driver->virtualWriterList);
         n != nullptr; n = REDASkiplistNode_getNext(n)) {
        const auto *e = static_cast<const PRESWriterHistoryDriverVirtualWriterInfo *>(n->userData);
        EXPECT_GT(whdtest::sn64(e->nextSn), 0);
    }
}

/* The writer's own numbers end the same way: started by the setting one
 * below the largest, the first write takes that number, and neither a
 * second write nor the end of a coherent set takes the largest and wraps
 * the next number to the smallest. */
TEST_P(AddTest, TheWritersOwnNumbersStopBeforeTheLargest)
{
    stand.property.historyProperty.initialSn = {INT32_MAX, 0xFFFFFFFEu};
    make(PRES_TYPEPLUGIN_NO_KEY);
    stand.driver->smallestSendWindow = 0;
    PRESOriginalWriterInfo identity{};
    int32_t reason = 0;
    ASSERT_EQ(write(1, &reason, &identity), 1);
    EXPECT_EQ(whdtest::sn64(identity.sequenceNumber), INT64_MAX - 1);
    identity = PRESOriginalWriterInfo{};
    EXPECT_EQ(write(2, &reason, &identity), 0) << whdtest::sn64(identity.sequenceNumber);
    EXPECT_EQ(reason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_ERROR);
    ASSERT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(stand.driver), 0);
    void *samples[4] = {};
    uint32_t count = 0;
    reason = 0;
    EXPECT_EQ(PRESWriterHistoryDriver_endCoherentChanges(stand.driver, &reason, samples, &count,
                                                         nullptr),
              0);
    finish(samples, count);
    EXPECT_EQ(reason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_ERROR);
    EXPECT_EQ(whdtest::sn64(stand.driver->ownVirtualWriter->nextSn), INT64_MAX);
}

/* GUID-keyed instances: the handle holds the GUID's words in network
 * order; lookup finds it once registered, and not after its release. */
TEST_P(AddTest, GuidKeyedRegisterLookupFree)
{
    make(PRES_TYPEPLUGIN_GUID_KEY);
    MIGRtpsGuid guid{};
    guid.hostId = 0x01020304;
    guid.objectId = 0x000001C1;
    PRESWriterHistoryDriverInstanceHandle handle{}, found{};
    PRESWriterHistoryDriver_lookupInstanceX(stand.driver, &guid, &found);
    EXPECT_TRUE(PRESWriterHistoryDriverInstanceHandle_isNil(&found));
    int32_t reason = 0;
    stand.type.serializeKeyFnc = nullptr; /* not serialized: key serialization disabled */
    stand.driver->property.keySerializationInDisposalsDisabled = 1;
    ASSERT_EQ(PRESWriterHistoryDriver_registerInstanceX(stand.driver, &reason, &handle, &guid,
                                                        nullptr, nullptr),
              1);
    EXPECT_EQ(std::vector<uint8_t>(handle.keyHash.value, handle.keyHash.value + 16),
              (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xC1}));
    EXPECT_EQ(handle.isValid, 1);
    PRESWriterHistoryDriver_lookupInstanceX(stand.driver, &guid, &found);
    EXPECT_EQ(std::memcmp(&found, &handle, sizeof handle), 0);
    EXPECT_EQ(PRESWriterHistoryDriver_freeInstance(stand.driver, &reason, nullptr, &handle, nullptr),
              1);
    PRESWriterHistoryDriver_lookupInstanceX(stand.driver, &guid, &found);
    EXPECT_TRUE(PRESWriterHistoryDriverInstanceHandle_isNil(&found));
}

/* A keyed write with a nil handle and no key hash from the type plug-in
 * fails with reason 6 and leaves the virtual SN. */
TEST_P(AddTest, KeyHashUnavailable)
{
    make(PRES_TYPEPLUGIN_USER_KEY);
    stand.driver->smallestSendWindow = 0;
    stand.type.instanceToKeyHashFnc = nullptr;
    const int64_t before = whdtest::sn64(stand.driver->ownVirtualWriter->nextSn);
    int32_t reason = 0;
    EXPECT_EQ(write(1, &reason, nullptr), 0);
    EXPECT_EQ(reason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_KEY_HASH_UNAVAILABLE);
    EXPECT_EQ(whdtest::sn64(stand.driver->ownVirtualWriter->nextSn), before);
}

/* Plug-in results of addSample as the driver takes them: 14 (no session
 * took the sample) succeeds without a sample or an SN; 10 fails a write
 * (reason 1) but ends a coherent set; the others map to their reasons. */
int g_addResult = WRITERHISTORY_RETCODE_OK;
int scriptedAdd(WHP *, uint32_t *count, void **, int32_t *, REDASequenceNumber *,
                REDASequenceNumber *, void *, int32_t, const MIGRtpsKeyHash *, const JIXNtpTime *,
                int32_t, const void *, const REDABuffer *, const void *, const uint8_t *,
                const void *, const void *, const JIXNtpTime *, int32_t, int32_t, int32_t, void *)
{
    *count = 0;
    return g_addResult;
}

TEST_P(AddTest, PluginResults)
{
    make(PRES_TYPEPLUGIN_NO_KEY);
    stand.driver->smallestSendWindow = 0;
    VEXA_WriterHistory_Plugin scripted = *stand.plugin;
    scripted.addSample = scriptedAdd;
    VEXA_WriterHistory_Plugin *real = stand.driver->plugin;
    stand.driver->plugin = &scripted;
    struct Case {
        int result;
        bool coherentEnd;
        int ok;
        int32_t reason; /* -1: left as it was */
        int64_t advance; /* from the last write, the set's or the one before */
    };
    const Case cases[] = {
        {WRITERHISTORY_RETCODE_SAMPLE_DISCARDED, false, 1, -1, 0},
        {WRITERHISTORY_RETCODE_EMPTY_COHERENT_SET, false, 0,
         PRES_WRITERHISTORYDRIVER_FAIL_REASON_ERROR, 0},
        {WRITERHISTORY_RETCODE_EMPTY_COHERENT_SET, true, 1, -1, 0},
        {WRITERHISTORY_RETCODE_OK, true, 1, -1, 1},
        {WRITERHISTORY_RETCODE_FULL, false, 0, PRES_WRITERHISTORYDRIVER_FAIL_REASON_HISTORY_FULL,
         0},
        {WRITERHISTORY_RETCODE_SEND_WINDOW_FULL, false, 0,
         PRES_WRITERHISTORYDRIVER_FAIL_REASON_SEND_WINDOW_FULL, 0},
        {WRITERHISTORY_RETCODE_FULL, true, 0, PRES_WRITERHISTORYDRIVER_FAIL_REASON_HISTORY_FULL, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.result << (c.coherentEnd ? " end" : " write"));
        g_addResult = c.result;
        const int64_t before = whdtest::sn64(stand.driver->ownVirtualWriter->nextSn);
        int32_t reason = -1;
        void *samples[4] = {reinterpret_cast<void *>(1)};
        uint32_t count = 7;
        int ok = 0;
        if (c.coherentEnd) {
            stand.driver->coherentSetOpen = 1;
            ok = PRESWriterHistoryDriver_endCoherentChanges(stand.driver, &reason, samples, &count,
                                                            nullptr);
            EXPECT_EQ(stand.driver->coherentSetOpen, c.ok ? 0 : 1);
        } else {
            const uint32_t value = 1;
            JIXNtpTime ts = {1, 0};
            ok = PRESWriterHistoryDriver_addWrite(stand.driver, &reason, nullptr, samples, &count, 1,
                                                  nullptr, nullptr, &value, nullptr, &ts, 0, 0,
                                                  nullptr, nullptr);
        }
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(whdtest::sn64(stand.driver->ownVirtualWriter->nextSn), before + c.advance);
    }
    g_addResult = WRITERHISTORY_RETCODE_OK;
    stand.driver->plugin = real;
}

/* findSample gives back exactly the data and inline QoS the write stored
 * (a keyed write in a coherent set: coherent set and key hash). */
TEST_P(AddTest, FindSampleReturnsTheStoredDataAndInlineQos)
{
    make(PRES_TYPEPLUGIN_USER_KEY);
    stand.driver->smallestSendWindow = 0;
    ASSERT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(stand.driver), 0);
    const uint32_t value = 0x00C0FFEE;
    void *samples[4] = {};
    uint32_t count = 0;
    int32_t reason = 0;
    JIXNtpTime ts = {1, 0};
    ASSERT_EQ(PRESWriterHistoryDriver_addWrite(stand.driver, &reason, nullptr, samples, &count, 1,
                                               nullptr, nullptr, &value, nullptr, &ts, 0, 0, nullptr,
                                               nullptr),
              1);
    ASSERT_EQ(count, 1u);
    const Sample stored = read(samples[0]);
    const REDASequenceNumber sn = *static_cast<const REDASequenceNumber *>(samples[0]);
    finish(samples, count);
    ASSERT_EQ(stored.inlineQos.size(), 12u + 20u + 4u);

    void *found = nullptr;
    REDASequenceNumber firstSn, followingSn, firstVirtualSn, followingVirtualSn;
    JIXNtpTime now = {2, 0};
    ASSERT_EQ(stand.plugin->findSample(stand.plugin, &found, &firstSn, &followingSn, &firstVirtualSn,
                                       &followingVirtualSn, stand.driver->history, 0, &sn, nullptr,
                                       &now),
              WRITERHISTORY_RETCODE_OK);
    ASSERT_NE(found, nullptr);
    const Sample again = read(found);
    EXPECT_EQ(again.data, stored.data);
    EXPECT_EQ(again.inlineQos, stored.inlineQos);
    EXPECT_EQ(again.data, (std::vector<uint8_t>{0, 1, 0, 0, 0xEE, 0xFF, 0xC0, 0x00}));
    EXPECT_EQ(PRESWriterHistoryDriver_finish(stand.driver, found, nullptr), 1);
}

/* The clock both the driver and its history read, set by the test. */
JIXNtpTime g_clockNow = {100, 0};
int readSetClock(JIXClock *, JIXNtpTime *now)
{
    *now = g_clockNow;
    return 1;
}

/* A lent write whose lifespan ran out before its loan came back leaves the
 * history at the return (the in-memory history reads the clock itself
 * there); one still alive stays. */
TEST_P(AddTest, ALoanReturnedAfterTheLifespanRemovesTheWrite)
{
    struct Case {
        const char *name;
        int32_t advanceSec; /* between the write and its return; lifespan 5 s */
        bool kept;
    } cases[] = {
        {"returned within the lifespan", 1, true},
        {"returned after the lifespan", 60, false},
    };
    stand.clock->getTime = readSetClock;
    stand.property.lifespan = {5, 0};
    stand.property.historyProperty.lifespan = {5, 0};
    make(PRES_TYPEPLUGIN_NO_KEY);
    stand.driver->smallestSendWindow = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_clockNow = {100 + 100 * static_cast<int32_t>(&c - cases), 0};
        const JIXNtpTime written = g_clockNow;
        const uint32_t value = 0x0BADF00D;
        void *samples[4] = {};
        uint32_t count = 0;
        int32_t reason = 0;
        JIXNtpTime ts = {1, 0};
        ASSERT_EQ(PRESWriterHistoryDriver_addWrite(stand.driver, &reason, nullptr, samples, &count,
                                                   1, nullptr, nullptr, &value, nullptr, &ts, 0, 0,
                                                   nullptr, nullptr),
                  1);
        ASSERT_EQ(count, 1u);
        const REDASequenceNumber sn = *static_cast<const REDASequenceNumber *>(samples[0]);
        g_clockNow.sec += c.advanceSec;
        finish(samples, count);
        /* Looked up at the write's own time, so the look-up itself does
         * not drop an expired sample. */
        void *found = nullptr;
        REDASequenceNumber firstSn, followingSn, firstVirtualSn, followingVirtualSn;
        const int rc = stand.plugin->findSample(stand.plugin, &found, &firstSn, &followingSn,
                                                &firstVirtualSn, &followingVirtualSn,
                                                stand.driver->history, 0, &sn, nullptr, &written);
        if (c.kept) {
            ASSERT_EQ(rc, WRITERHISTORY_RETCODE_OK);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(PRESWriterHistoryDriver_finish(stand.driver, found, nullptr), 1);
        } else {
            EXPECT_TRUE(rc == WRITERHISTORY_RETCODE_NO_SAMPLE ||
                        (rc == WRITERHISTORY_RETCODE_OK && found == nullptr))
                << "rc " << rc;
        }
    }
}

/* Each add swept with allocation failures at every step, on a fresh
 * driver each run: a write (keyless, and under a new original writer, whose
 * entry the driver makes), a keyed write of a new instance, its
 * registration, and a keyed disposal and unregistration of a registered
 * instance. A failed add returns 0 with a line and leaves the writer's
 * next number, its virtual writers and (for a new key) its instances as
 * they were; the same add then succeeds. */
TEST_P(AddTest, AllocationFailureSweepOfAdds)
{
    if (GetParam()) GTEST_SKIP() << "a fresh driver per run on the in-memory history";
    enum Kind { WRITE, ORIGINAL_WRITE, REGISTER, DISPOSE, UNREGISTER };
    struct Case {
        const char *name;
        int32_t keyKind;
        Kind kind;
    };
    const Case cases[] = {
        {"keyless write", PRES_TYPEPLUGIN_NO_KEY, WRITE},
        {"write of a new original writer", PRES_TYPEPLUGIN_NO_KEY, ORIGINAL_WRITE},
        {"keyed write of a new instance", PRES_TYPEPLUGIN_USER_KEY, WRITE},
        {"registration", PRES_TYPEPLUGIN_USER_KEY, REGISTER},
        {"disposal", PRES_TYPEPLUGIN_USER_KEY, DISPOSE},
        {"unregistration", PRES_TYPEPLUGIN_USER_KEY, UNREGISTER},
    };
    const uint32_t key = 0x0A0B0C0D;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool registered = c.kind == DISPOSE || c.kind == UNREGISTER;
        for (jixtest::AllocationFailureSweep sweep(c.name); sweep.next();) {
            PRESWriterHistoryDriver_delete(stand.driver);
            stand.driver = nullptr;
            ASSERT_NO_FATAL_FAILURE(make(c.keyKind));
            PRESWriterHistoryDriver *d = stand.driver;
            d->smallestSendWindow = 0;
            PRESWriterHistoryDriverInstanceHandle nil{}, handle{};
            nil.keyHash.length = 16;
            int32_t reason = 0;
            if (registered) {
                ASSERT_EQ(PRESWriterHistoryDriver_registerInstance(d, &reason, &handle, &key, &nil,
                                                                   nullptr, nullptr),
                          1);
            }
            MIGRtpsGuid other = stand.guid;
            other.objectId = 0x202;
            auto add = [&](void **samples, uint32_t *count) {
                JIXNtpTime ts = {2, 0};
                PRESOriginalWriterInfo info{};
                info.writerGuid = other;
                info.sequenceNumber = {-1, 0xFFFFFFFFu};
                switch (c.kind) {
                case WRITE:
                case ORIGINAL_WRITE:
                    return PRESWriterHistoryDriver_addWrite(
                        d, &reason, nullptr, samples, count, 1,
                        c.kind == ORIGINAL_WRITE ? &info : nullptr, nullptr, &key, nullptr, &ts, 0,
                        0, nullptr, nullptr);
                case REGISTER:
                    *count = 0;
                    return PRESWriterHistoryDriver_registerInstance(d, &reason, &handle, &key, &nil,
                                                                    &ts, nullptr);
                case DISPOSE:
                    return PRESWriterHistoryDriver_addDispose(d, &reason, nullptr, samples, count,
                                                              nullptr, nullptr, &key, &nil, &ts, 0,
                                                              0, nullptr, nullptr);
                case UNREGISTER:
                    return PRESWriterHistoryDriver_unregisterInstance(
                        d, &reason, nullptr, samples, count, nullptr, nullptr, &key, &nil, &ts, 0,
                        0, nullptr, nullptr);
                }
                return 0;
            };
            const int64_t next = whdtest::sn64(d->ownVirtualWriter->nextSn);
            const int32_t writers = d->virtualWriterList.nodeCount;
            const int64_t advance = c.kind == REGISTER ? 0 : 1;
            void *samples[4] = {};
            uint32_t count = 0;
            LogCapture log;
            sweep.arm();
            const int ok = add(samples, &count);
            if (sweep.disarm()) {
                ASSERT_EQ(ok, 1);
            } else {
                EXPECT_EQ(ok, 0) << "step " << sweep.step();
                EXPECT_EQ(count, 0u) << "step " << sweep.step();
                EXPECT_FALSE(log.text().empty()) << "step " << sweep.step();
                EXPECT_EQ(whdtest::sn64(d->ownVirtualWriter->nextSn), next)
                    << "step " << sweep.step();
                EXPECT_EQ(d->virtualWriterList.nodeCount, writers) << "step " << sweep.step();
                if (!registered) {
                    PRESWriterHistoryDriverInstanceHandle found{};
                    if (c.keyKind != PRES_TYPEPLUGIN_NO_KEY) {
                        PRESWriterHistoryDriver_lookupInstance(d, &key, &found);
                        EXPECT_TRUE(PRESWriterHistoryDriverInstanceHandle_isNil(&found))
                            << "step " << sweep.step();
                    }
                }
                finish(samples, count);
                count = 0;
                ASSERT_EQ(add(samples, &count), 1) << "step " << sweep.step() << ": " << reason;
            }
            EXPECT_EQ(count, c.kind == REGISTER ? 0u : 1u) << "step " << sweep.step();
            EXPECT_EQ(whdtest::sn64(d->ownVirtualWriter->nextSn), next + advance);
            EXPECT_EQ(d->virtualWriterList.nodeCount, writers + (c.kind == ORIGINAL_WRITE ? 1 : 0));
            if (c.kind == REGISTER) {
                PRESWriterHistoryDriverInstanceHandle found{};
                PRESWriterHistoryDriver_lookupInstance(d, &key, &found);
                EXPECT_EQ(std::memcmp(&found, &handle, sizeof handle), 0);
            }
            finish(samples, count);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Plugins, AddTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "Odbc" : "Memory";
                         });

}  // namespace
