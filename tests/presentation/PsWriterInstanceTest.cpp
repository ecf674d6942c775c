/* Writer instances end to end: a keyed writer's register, write, dispose
 * and unregister, on the write road to a reader service of a second
 * facade over UDPv4 on 127.0.0.1, reach it as DATA with the status info
 * and key hash of each change (a capture decoded by tshark); the
 * automatic dispose of an unregistration; the history's failure reasons
 * mapped to the dispose and unregister codes; lookup, key and free;
 * keyless writers; instances keyed by GUID (the discovery types). */
#include "PsServiceStoredPropertyTestSupport.h"
#include "PsWriterWaitingWrite.h"
#include "PsWriterWriteFixture.h"

#include "presentation/CursorTestSupport.h"
#include "presentation/CstReaderCollator.h"

#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"

#include <atomic>
#include <map>
#include <memory>

namespace {

/* Records every sample with its inline QoS (in the byte order of the
 * submessage's E flag) read for PID_STATUS_INFO and PID_KEY_HASH. */
int onChange(const COMMENDReaderSampleListener *l, COMMENDBitmap *, const REDASequenceNumber *,
             MIGGeneratorSample *sample, int, const JIXNtpTime *, const void *, REDAWorker *)
{
    auto *r = static_cast<Received *>(l->param);
    Received::Arrival a{REDASequenceNumber_toInt64(&sample->sn), 0, {}, 0};
    const auto *q = reinterpret_cast<const uint8_t *>(sample->inlineQos.pointer);
    const uint32_t n = sample->inlineQos.pointer != nullptr ? sample->inlineQos.length : 0;
    const bool little = (sample->flags & 0x01) != 0;
    const auto read16 = [&](uint32_t at) {
        return static_cast<uint16_t>(little ? q[at] | q[at + 1] << 8 : q[at] << 8 | q[at + 1]);
    };
    for (uint32_t at = 0; at + 4 <= n;) {
        const uint16_t id = read16(at);
        const uint16_t length = read16(at + 2);
        if (id == 1 || at + 4 + length > n) break;
        const uint8_t *v = q + at + 4;
        if (id == 0x0071 && length == 4) {
            a.statusInfo = static_cast<uint32_t>(v[0]) << 24 | static_cast<uint32_t>(v[1]) << 16 |
                           static_cast<uint32_t>(v[2]) << 8 | v[3];
        }
        if (id == 0x0070 && length == 16) a.keyHash.assign(v, v + 16);
        at += 4u + length;
    }
    if (sample->serializedData != nullptr && sample->serializedData->length == 8) {
        std::memcpy(&a.value, sample->serializedData->pointer + 4, 4);
    }
    std::lock_guard<std::mutex> lock(r->mutex);
    for (const Received::Arrival &seen : r->arrivals) {
        if (seen.sn == a.sn) return 1; /* a repair */
    }
    r->arrivals.push_back(a);
    return 1;
}

PRESInstanceHandle toHandle(const std::vector<uint8_t> &keyHash, int32_t valid)
{
    PRESInstanceHandle h;
    std::memcpy(h.keyHash, keyHash.data(), 16);
    h.length = 16;
    h.isValid = valid;
    return h;
}

class PsWriterInstance : public PsWriterWrite {
protected:
    PsWriterInstance() { newData = onChange; }

    void SetUp() override
    {
        PsWriterWrite::SetUp();
        whdtest::g_keyKind = PRES_TYPEPLUGIN_USER_KEY; /* read when a writer is enabled */
    }

    /* The value is the key. */
    void adjustType(PRESTypePlugin *type) override { keyByValue(type); }

    void TearDown() override
    {
        PsWriterWrite::TearDown();
        whdtest::g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
    }

    /* A keyed (entity kind 2) reliable KEEP_ALL writer with quick
     * heartbeats; autodispose as given; the writer's properties, when
     * given, in its property QoS. */
    PRESPsWriter *keyedWriter(uint32_t oid, bool autodispose,
                              whdtest::PropertyList *properties = nullptr)
    {
        g_autodispose = autodispose;
        g_properties = properties;
        return enabledWriter(oid, true, [](PRESPsServiceWriterRW *rw) {
            keepAllWithQuickHeartbeats(rw);
            rw->qos.writerDataLifecycle.autodisposeUnregisteredInstances = g_autodispose ? 1 : 0;
            if (g_properties != nullptr) rw->qos.propertyList = *g_properties->get();
        });
    }

    /* The status info of each DATA in the capture, in order (tshark). */
    std::string capturedStatusInfos()
    {
        int status = -1;
        return tsharkRun(pcapPath, "-Y rtps.sm.id==0x15 -T fields -e rtps.param.status_info",
                         &status);
    }

    /* The highest number the writer handed on (0: nothing yet). */
    int64_t lastSn(PRESPsWriter *writer)
    {
        int64_t sn = -1;
        withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *rw) {
            sn = REDASequenceNumber_toInt64(&rw->write.highestSecondSn);
        });
        return sn;
    }

    static inline bool g_autodispose = false;
    static inline whdtest::PropertyList *g_properties = nullptr;
    PresMasks masks{0xFFFF, 0x3}; /* warnings and errors logged */
};

constexpr uint32_t kKeyedOid = 0x1102u; /* entity kind 2: keyed */

/* The changes of a keyed writer on the wire: every datagram captured. */
class PsWriterInstanceOnTheWire : public PsWriterInstance {
protected:
    PsWriterInstanceOnTheWire()
    {
        lossy = true; /* the wrapper without faults: it only captures */
        pcapPath = ::testing::TempDir() + "writer_instance_" + std::to_string(getpid()) + ".pcap";
        lossySettings.pcapPath = pcapPath;
    }

    /* A keyed writer of history endianness endianness, matched with the
     * subscription's reader, writes key's instance and disposes it: the
     * writer, and the changes the reader received. */
    void writeThenDispose(const char *endianness, uint32_t key, PRESPsWriter **writer,
                          std::vector<Received::Arrival> *got)
    {
        historyProperties.add("dds.data_writer.history.endianness", endianness);
        *writer = keyedWriter(kKeyedOid, false, &historyProperties);
        ASSERT_NE(nullptr, *writer);
        ASSERT_NO_FATAL_FAILURE(startSubscription());
        ASSERT_NO_FATAL_FAILURE(match(*writer, true, &received[0]));
        settle();
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        int32_t reason = 0;
        ASSERT_EQ(1, write(*writer, key, &reason, nullptr, &params)) << std::hex << reason;
        PRESWriteParams_initialize(&params);
        ASSERT_EQ(1, PRESPsWriter_disposeInternal(*writer, &reason, nullptr, nullptr, &key, &params,
                                                  worker))
            << std::hex << reason;
        *got = arrivals(received[0], 2);
    }

    /* the writer's properties of writeThenDispose (they live as long as it) */
    whdtest::PropertyList historyProperties;
};

}  // namespace

/* Register sends nothing; write, dispose and unregister arrive in order
 * with the instance's key hash and status info none, disposed (1) and
 * unregistered (2); the dispose carries the key as its payload. */
TEST_F(PsWriterInstanceOnTheWire, RegisterWriteDisposeUnregisterReachTheReader)
{
    PRESPsWriter *writer = keyedWriter(kKeyedOid, false);
    ASSERT_NE(nullptr, writer);
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    ASSERT_NO_FATAL_FAILURE(match(writer, true, &received[0]));
    settle();

    const uint32_t key = 0x0A0B0C0D;
    PRESInstanceHandle handle;
    ASSERT_EQ(1, PRESPsWriter_registerInstance(writer, &handle, &key, nullptr, worker));
    EXPECT_EQ(1, handle.isValid);
    EXPECT_EQ(keyHashOf(key), std::vector<uint8_t>(handle.keyHash, handle.keyHash + 16));
    EXPECT_EQ(0, lastSn(writer)) << "register stores nothing";

    PRESWriteParams params;
    PRESWriteParams_initialize(&params);
    params.instanceHandle = &handle;
    int32_t reason = 0;
    ASSERT_EQ(1, write(writer, key, &reason, nullptr, &params)) << std::hex << reason;
    PRESWriteParams_initialize(&params);
    params.instanceHandle = &handle;
    ASSERT_EQ(1, PRESPsWriter_disposeInternal(writer, &reason, nullptr, nullptr, &key, &params,
                                              worker))
        << std::hex << reason;
    EXPECT_EQ(2, REDASequenceNumber_toInt64(&params.writtenIdentity.sequenceNumber));
    PRESWriteParams_initialize(&params);
    ASSERT_EQ(1, PRESPsWriter_unregisterInstanceInternal(writer, &reason, nullptr, &key, nullptr,
                                                         &params, worker))
        << std::hex << reason;

    const std::vector<Received::Arrival> got = arrivals(received[0], 3);
    ASSERT_EQ(3u, got.size());
    const uint32_t status[] = {0, 1, 2};
    const uint32_t payload[] = {key, 0, 0}; /* a disposal's key payload is not data */
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<int64_t>(i + 1), got[i].sn);
        EXPECT_EQ(status[i], got[i].statusInfo);
        EXPECT_EQ(keyHashOf(key), got[i].keyHash);
        EXPECT_EQ(payload[i], got[i].value);
    }
    EXPECT_TRUE(eventually([&] { return firstUnacknowledged(writer) == 4; },
                           std::chrono::milliseconds(20000)));
    if (tsharkAvailable()) {
        const std::string statuses = capturedStatusInfos();
        EXPECT_NE(std::string::npos, statuses.find("0x00000001")) << statuses;
        EXPECT_NE(std::string::npos, statuses.find("0x00000002")) << statuses;
    }
}

/* A writer whose history writes big endian ("dds.data_writer.history.endianness"
 * 0) sends big-endian submessages: the reader and tshark read the key hash
 * and status info of each change in the order its E flag gives. */
TEST_F(PsWriterInstanceOnTheWire, ABigEndianHistorysChangesReadInTheirOwnOrder)
{
    const uint32_t key = 0x0A0B0C0D;
    PRESPsWriter *writer = nullptr;
    std::vector<Received::Arrival> got;
    ASSERT_NO_FATAL_FAILURE(writeThenDispose("0", key, &writer, &got));
    ASSERT_EQ(2u, got.size());
    const uint32_t status[] = {0, 1};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<int64_t>(i + 1), got[i].sn);
        EXPECT_EQ(status[i], got[i].statusInfo);
        EXPECT_EQ(keyHashOf(key), got[i].keyHash);
    }
    EXPECT_TRUE(eventually([&] { return firstUnacknowledged(writer) == 3; },
                           std::chrono::milliseconds(20000)));
    if (tsharkAvailable()) {
        int status = -1;
        /* per datagram: the submessage ids, a tab, their flags */
        const std::string text = tsharkRun(
            pcapPath, "-Y rtps.sm.id==0x15 -T fields -e rtps.sm.id -e rtps.sm.flags", &status);
        const auto split = [](const std::string &from, char by) {
            std::vector<std::string> parts;
            size_t at = 0;
            for (size_t end; (end = from.find(by, at)) != std::string::npos; at = end + 1) {
                parts.push_back(from.substr(at, end - at));
            }
            parts.push_back(from.substr(at));
            return parts;
        };
        size_t datas = 0;
        for (const std::string &line : split(text, '\n')) {
            const std::vector<std::string> columns = split(line, '\t');
            if (columns.size() != 2) continue;
            const std::vector<std::string> ids = split(columns[0], ',');
            const std::vector<std::string> flags = split(columns[1], ',');
            ASSERT_EQ(ids.size(), flags.size()) << line;
            for (size_t i = 0; i < ids.size(); ++i) {
                if (ids[i] != "0x15") continue;
                EXPECT_EQ(0u, std::strtoul(flags[i].c_str(), nullptr, 16) & 0x01u)
                    << "a big-endian DATA: " << line;
                ++datas;
            }
        }
        EXPECT_GE(datas, 2u) << text;
        EXPECT_NE(std::string::npos, capturedStatusInfos().find("0x00000001"))
            << capturedStatusInfos();
    }
}

/* Any history endianness other than -1 and 1 makes the history write big
 * endian; the submessages follow it, so a reader still reads each change's
 * key hash and status info. */
TEST_F(PsWriterInstanceOnTheWire, AnOtherHistoryEndiannessIsReadAsBigEndian)
{
    const uint32_t key = 0x01020304;
    PRESPsWriter *writer = nullptr;
    std::vector<Received::Arrival> got;
    ASSERT_NO_FATAL_FAILURE(writeThenDispose("2", key, &writer, &got));
    ASSERT_EQ(2u, got.size());
    const uint32_t status[] = {0, 1};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<int64_t>(i + 1), got[i].sn);
        EXPECT_EQ(status[i], got[i].statusInfo);
        EXPECT_EQ(keyHashOf(key), got[i].keyHash);
    }
}

/* With autodispose_unregistered_instances, unregister stores a dispose
 * (with the caller's sequence number) and then an unregistration whose
 * number the history chose: two DATA on the wire, statuses 1 then 2. */
TEST_F(PsWriterInstanceOnTheWire, UnregisterWithAutodisposeSendsADisposeThenAnUnregister)
{
    PRESPsWriter *writer = keyedWriter(kKeyedOid, true);
    ASSERT_NE(nullptr, writer);
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    ASSERT_NO_FATAL_FAILURE(match(writer, true, &received[0]));
    settle();
    const uint32_t key = 7;
    int32_t reason = 0;
    ASSERT_EQ(1, write(writer, key, &reason)) << std::hex << reason;

    /* the caller's identity with sequence number 10: the dispose takes it,
     * the unregistration gets the next automatic one */
    PRESOriginalWriterInfo identity;
    identity.writerGuid = recordOf(writer)->writer.guid;
    identity.writerGuid.hostId = 0x99;
    identity.sequenceNumber = {0, 10};
    PRESWriteParams params;
    PRESWriteParams_initialize(&params);
    ASSERT_EQ(1, PRESPsWriter_unregisterInstanceInternal(writer, &reason, nullptr, &key,
                                                         &identity, &params, worker))
        << std::hex << reason;
    EXPECT_EQ(identity.writerGuid.hostId, params.writtenIdentity.writerGuid.hostId);
    EXPECT_EQ(11, REDASequenceNumber_toInt64(&params.writtenIdentity.sequenceNumber));

    const std::vector<Received::Arrival> got = arrivals(received[0], 3);
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(0u, got[0].statusInfo);
    EXPECT_EQ(1u, got[1].statusInfo);
    EXPECT_EQ(2u, got[2].statusInfo);
    for (const auto &a : got) EXPECT_EQ(keyHashOf(key), a.keyHash);
    if (tsharkAvailable()) {
        const std::string statuses = capturedStatusInfos();
        const size_t disposed = statuses.find("0x00000001");
        const size_t unregistered = statuses.find("0x00000002");
        ASSERT_NE(std::string::npos, disposed) << statuses;
        ASSERT_NE(std::string::npos, unregistered) << statuses;
        EXPECT_LT(disposed, unregistered) << statuses;
    }
}

/* The history's reasons as dispose and unregister report them (the
 * in-memory history's add failing on demand, and real failures). */
TEST_F(PsWriterInstance, HistoryFailuresMapToTheInstanceCodes)
{
    PRESPsWriter *writer = keyedWriter(kKeyedOid, false);
    ASSERT_NE(nullptr, writer);
    const uint32_t key = 3;
    PRESInstanceHandle handle;
    ASSERT_EQ(1, PRESPsWriter_registerInstance(writer, &handle, &key, nullptr, worker));
    ASSERT_NO_FATAL_FAILURE(swapInFailingAdd());
    struct Case {
        int plugin; /* the plug-in's result */
        bool unregister;
        int ok;
        int32_t code;
        const char *log;
    };
    const Case cases[] = {
        {WRITERHISTORY_RETCODE_OUT_OF_RESOURCES, false, 0, PRES_RETCODE_OUT_OF_RESOURCES,
         "collator out of resources"},
        {WRITERHISTORY_RETCODE_OUT_OF_RESOURCES, true, 0, PRES_RETCODE_OUT_OF_RESOURCES,
         "collator out of resources"},
        {WRITERHISTORY_RETCODE_FULL, false, 0, PRES_RETCODE_TIMEOUT,
         "max blocking time expired"},
        {WRITERHISTORY_RETCODE_FULL, true, 0, PRES_RETCODE_TIMEOUT,
         "max blocking time expired"},
        {WRITERHISTORY_RETCODE_NO_INSTANCE, false, 0, PRES_RETCODE_BAD_PARAMETER,
         "!collator dispose no instance"},
        {WRITERHISTORY_RETCODE_NO_INSTANCE, true, 0, PRES_RETCODE_BAD_PARAMETER,
         "!collator unregisterInstance no instance"},
        {WRITERHISTORY_RETCODE_ERROR, false, 0, PRES_RETCODE_ERROR, "!add dispose"},
        {WRITERHISTORY_RETCODE_ERROR, true, 0, PRES_RETCODE_ERROR,
         "!collator unregisterInstance"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.plugin) + (c.unregister ? " unregister" : " dispose"));
        g_failWith = c.plugin;
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        params.instanceHandle = &handle;
        int32_t reason = 0;
        LogCapture log;
        const int ok = c.unregister
                           ? PRESPsWriter_unregisterInstanceInternal(writer, &reason, nullptr,
                                                                     &key, nullptr, &params, worker)
                           : PRESPsWriter_disposeInternal(writer, &reason, nullptr, nullptr, &key,
                                                          &params, worker);
        EXPECT_EQ(c.ok, ok);
        EXPECT_EQ(c.code, reason) << std::hex << reason;
        EXPECT_NE(std::string::npos, log.text().find(c.log)) << log.text();
    }
    g_failWith = 0;

    /* the timestamp's order: BAD_ORDER with the caller's, else OUT_OF_ORDER */
    for (bool unregister : {false, true}) {
        for (bool callerTimestamp : {false, true}) {
            SCOPED_TRACE(std::string(unregister ? "unregister" : "dispose") +
                         (callerTimestamp ? " caller's" : " clock's"));
            g_failWith = WRITERHISTORY_RETCODE_OUT_OF_ORDER;
            const JIXNtpTime given = {100, 0};
            PRESWriteParams params;
            PRESWriteParams_initialize(&params);
            if (callerTimestamp) params.sourceTimestamp = &given;
            int32_t reason = 0;
            LogCapture log;
            EXPECT_EQ(0, unregister ? PRESPsWriter_unregisterInstanceInternal(
                                          writer, &reason, nullptr, &key, nullptr, &params, worker)
                                    : PRESPsWriter_disposeInternal(writer, &reason, nullptr,
                                                                   nullptr, &key, &params, worker));
            EXPECT_EQ(callerTimestamp ? PRES_RETCODE_BAD_ORDER : PRES_RETCODE_OUT_OF_ORDER, reason)
                << std::hex << reason;
            EXPECT_TRUE(log.contains("timestamp order")) << log.text();
        }
    }
    g_failWith = 0;
    /* a caller's sequence number going backwards: dispose BAD_ORDER (an
     * identity given), unregister always OUT_OF_ORDER_SN */
    {
        PRESOriginalWriterInfo identity;
        identity.writerGuid = {0x99, 1, 2, 0x302};
        identity.sequenceNumber = {0, 20};
        int32_t reason = 0;
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        ASSERT_EQ(1, PRESPsWriter_disposeInternal(writer, &reason, nullptr, &identity, &key,
                                                  &params, worker))
            << std::hex << reason;
        identity.sequenceNumber = {0, 5};
        for (bool unregister : {false, true}) {
            SCOPED_TRACE(unregister ? "unregister" : "dispose");
            PRESWriteParams_initialize(&params);
            LogCapture log;
            EXPECT_EQ(0, unregister ? PRESPsWriter_unregisterInstanceInternal(
                                          writer, &reason, nullptr, &key, &identity, &params,
                                          worker)
                                    : PRESPsWriter_disposeInternal(writer, &reason, nullptr,
                                                                   &identity, &key, &params,
                                                                   worker));
            EXPECT_EQ(unregister ? PRES_RETCODE_OUT_OF_ORDER_SN : PRES_RETCODE_BAD_ORDER, reason)
                << std::hex << reason;
            EXPECT_NE(std::string::npos, log.text().find("sequence number order")) << log.text();
        }
    }
}

/* A dispose or unregistration of an instance the writer never had, named
 * by its key or by a handle, fails with BAD_PARAMETER ("no instance"),
 * sends nothing and leaves no instance behind; once the instance is
 * written both succeed. Before, the history made the instance for them:
 * the call succeeded, the instance stayed registered (or was unregistered
 * at once) and its readers got a change of an instance never written. */
TEST_F(PsWriterInstance, ChangesOfAnUnknownInstanceFailAndSendNothing)
{
    for (const bool autodispose : {false, true}) {
        SCOPED_TRACE(autodispose ? "autodispose" : "no autodispose");
        PRESPsWriter *writer =
            keyedWriter(autodispose ? kKeyedOid + 0x100 : kKeyedOid, autodispose);
        ASSERT_NE(nullptr, writer);
        const PRESInstanceHandle nil = toHandle(std::vector<uint8_t>(16, 0), 0);
        for (const bool byHandle : {false, true}) {
            for (const bool unregister : {false, true}) {
                SCOPED_TRACE(std::string(byHandle ? "handle " : "key ") +
                             (unregister ? "unregister" : "dispose"));
                const uint32_t key = 40 + (byHandle ? 2 : 0) + (unregister ? 1 : 0);
                const PRESInstanceHandle handle = toHandle(keyHashOf(key), 1);
                const int64_t sent = lastSn(writer);
                PRESWriteParams params;
                PRESWriteParams_initialize(&params);
                if (byHandle) params.instanceHandle = &handle;
                int32_t reason = 0;
                {
                    LogCapture log;
                    const int ok =
                        unregister ? PRESPsWriter_unregisterInstanceInternal(
                                         writer, &reason, nullptr, &key, nullptr, &params, worker)
                                   : PRESPsWriter_disposeInternal(writer, &reason, nullptr, nullptr,
                                                                  &key, &params, worker);
                    EXPECT_EQ(0, ok);
                    EXPECT_EQ(PRES_RETCODE_BAD_PARAMETER, reason) << std::hex << reason;
                    EXPECT_TRUE(log.contains("no instance")) << log.text();
                }
                EXPECT_EQ(sent, lastSn(writer)) << "nothing sent";
                PRESInstanceHandle found;
                PRESPsWriter_lookupInstance(writer, &key, &found, worker);
                EXPECT_EQ(0, std::memcmp(&nil, &found, sizeof nil)) << "no instance made";

                /* written, the same change goes */
                PRESWriteParams_initialize(&params);
                ASSERT_EQ(1, write(writer, key, &reason, nullptr, &params)) << std::hex << reason;
                PRESWriteParams_initialize(&params);
                if (byHandle) params.instanceHandle = &handle;
                EXPECT_EQ(1, unregister
                                 ? PRESPsWriter_unregisterInstanceInternal(
                                       writer, &reason, nullptr, &key, nullptr, &params, worker)
                                 : PRESPsWriter_disposeInternal(writer, &reason, nullptr, nullptr,
                                                                &key, &params, worker))
                    << std::hex << reason;
                EXPECT_EQ(sent + (unregister && autodispose ? 3 : 2), lastSn(writer));
            }
        }
    }
}

/* A full history with blocking forbidden, as the destruction of a writer
 * disposes: "would have blocked" and TIMEOUT at once, though the
 * writer's max_blocking_time would allow a wait; with the remote-status
 * bit on, the writer's readers are searched for the one holding it back
 * (it has none). */
TEST_F(PsWriterInstance, DisposeWithBlockingForbiddenFailsAtOnce)
{
    PRESPsWriter *writer = keyedWriter(kKeyedOid, false);
    ASSERT_NE(nullptr, writer);
    const uint32_t key = 5;
    int32_t reason = 0;
    ASSERT_EQ(1, write(writer, key, &reason));
    ASSERT_NO_FATAL_FAILURE(swapInFailingAdd());
    g_failWith = WRITERHISTORY_RETCODE_FULL;
    REDACursor *cursor = nullptr;
    auto *rw = static_cast<PRESPsServiceWriterRW *>(PRESTest_openRecord(
        service->writerCursor[0], &writer->selfWR, "pres psWriter", &cursor, worker));
    ASSERT_NE(nullptr, rw);
    rw->qos.maxBlockingTime = {5, 0};
    PresMasks masks{0xFFFF, 0xB}; /* errors, warnings and the remote status */
    LogCapture log;
    const auto began = std::chrono::steady_clock::now();
    const PRESInstanceHandle nil = toHandle(std::vector<uint8_t>(16, 0), 0);
    const JIXNtpTime start = {1, 0};
    EXPECT_EQ(0, PRESPsWriter_disposeWithCursor(&reason, nullptr, service, rw, cursor, nullptr,
                                                nullptr, nullptr, &nil, &key, &start, nullptr, 1,
                                                0, 0, nullptr, worker));
    REDACursor_finish(cursor);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    EXPECT_EQ(PRES_RETCODE_TIMEOUT, reason) << std::hex << reason;
    EXPECT_TRUE(log.contains("would have blocked")) << log.text();
    EXPECT_TRUE(log.contains("no matched readers found")) << log.text();
    g_failWith = 0;
}

/* Lookup, getKey and free on a keyed writer; key kind 0 and the entity
 * kinds that have no instances. */
TEST_F(PsWriterInstance, LookupKeyAndFree)
{
    PRESPsWriter *writer = keyedWriter(kKeyedOid, false);
    ASSERT_NE(nullptr, writer);
    const uint32_t key = 0x01020304;
    PRESInstanceHandle nil = toHandle(std::vector<uint8_t>(16, 0), 0);
    PRESInstanceHandle found;
    PRESPsWriter_lookupInstance(writer, &key, &found, worker);
    EXPECT_EQ(0, std::memcmp(&nil, &found, sizeof nil)) << "never registered";

    PRESInstanceHandle handle;
    ASSERT_EQ(1, PRESPsWriter_registerInstance(writer, &handle, &key, nullptr, worker));
    PRESPsWriter_lookupInstance(writer, &key, &found, worker);
    EXPECT_EQ(0, std::memcmp(&handle, &found, sizeof handle));

    uint32_t value = 0;
    int32_t reason = 0;
    ASSERT_EQ(1, PRESPsWriter_getKey(writer, &reason, &value, &handle, worker));
    EXPECT_EQ(key, value);
    const PRESInstanceHandle other = toHandle(keyHashOf(99), 1);
    {
        LogCapture log;
        EXPECT_EQ(0, PRESPsWriter_getKey(writer, &reason, &value, &other, worker));
        EXPECT_EQ(PRES_RETCODE_BAD_PARAMETER, reason) << std::hex << reason;
        EXPECT_NE(std::string::npos, log.text().find("collator getKey no instance"));
    }

    /* free: the instance leaves the history; a second free fails as the
     * history does */
    EXPECT_EQ(1, PRESPsWriter_freeInstance(writer, &reason, &key, &handle, worker));
    PRESPsWriter_lookupInstance(writer, &key, &found, worker);
    EXPECT_EQ(0, std::memcmp(&nil, &found, sizeof nil)) << "freed";
    {
        LogCapture log;
        EXPECT_EQ(0, PRESPsWriter_freeInstance(writer, &reason, &key, &handle, worker));
    }

    /* key kind 0: register gives the nil handle, getKey fails */
    recordOf(writer)->historyDriver->keyKind = PRES_TYPEPLUGIN_NO_KEY;
    ASSERT_EQ(1, PRESPsWriter_registerInstance(writer, &found, &key, nullptr, worker));
    EXPECT_EQ(0, std::memcmp(&nil, &found, sizeof nil));
    EXPECT_EQ(0, PRESPsWriter_getKey(writer, &reason, &value, &handle, worker));
    recordOf(writer)->historyDriver->keyKind = PRES_TYPEPLUGIN_USER_KEY;
}

/* Entity kinds 3, 4 and 0x3C have no instances: register gives the nil
 * handle, dispose, unregister and free warn and succeed with nothing
 * stored; lookup and getKey answer only for kinds 2, 7 and 0x3D. */
TEST_F(PsWriterInstance, KeylessEntityKinds)
{
    struct Case {
        uint32_t oid;
        bool changes;   /* register, dispose, unregister, free act */
        bool looksUp;   /* lookup and getKey act */
    };
    const Case cases[] = {
        {0x2103u, false, false}, {0x2204u, false, false}, {0x233Cu, false, false},
        {0x2407u, true, true},   {0x253Du, true, true},   {0x2601u, true, false},
    };
    const uint32_t key = 11;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.oid));
        PRESPsWriter *writer = keyedWriter(c.oid, false);
        ASSERT_NE(nullptr, writer);
        PRESInstanceHandle handle;
        {
            LogCapture log;
            ASSERT_EQ(1, PRESPsWriter_registerInstance(writer, &handle, &key, nullptr, worker));
            EXPECT_EQ(c.changes ? 1 : 0, handle.isValid);
            EXPECT_EQ(!c.changes, log.text().find("no registerInstance") != std::string::npos);
        }
        PRESInstanceHandle found;
        PRESPsWriter_lookupInstance(writer, &key, &found, worker);
        EXPECT_EQ(c.looksUp ? 1 : 0, found.isValid);
        uint32_t value = 0;
        int32_t reason = 0;
        EXPECT_EQ(1, PRESPsWriter_getKey(writer, &reason, &value, &handle, worker));
        EXPECT_EQ(c.looksUp ? key : 0u, value);
        if (c.changes) continue;
        LogCapture log;
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        EXPECT_EQ(1, PRESPsWriter_disposeInternal(writer, &reason, nullptr, nullptr, &key, &params,
                                                  worker));
        EXPECT_EQ(1, PRESPsWriter_unregisterInstanceInternal(writer, &reason, nullptr, &key,
                                                             nullptr, &params, worker));
        EXPECT_EQ(1, PRESPsWriter_freeInstance(writer, &reason, &key, &handle, worker));
        EXPECT_NE(std::string::npos, log.text().find("!add dispose")) << log.text();
        EXPECT_NE(std::string::npos, log.text().find("unregisterInstance unnecessary"));
        EXPECT_NE(std::string::npos, log.text().find("freeInstance unnecessary"));
        EXPECT_EQ(0, lastSn(writer)) << "nothing stored";
    }
}

/* Instances keyed by GUID (key kind 1, the discovery types): the X forms
 * of register, lookup and getKey. */
TEST_F(PsWriterInstance, GuidKeyedInstances)
{
    PRESPsWriter *writer = keyedWriter(kKeyedOid, false);
    ASSERT_NE(nullptr, writer);
    recordOf(writer)->historyDriver->keyKind = PRES_TYPEPLUGIN_GUID_KEY;
    const MIGRtpsGuid guid = {0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10};
    PRESInstanceHandle handle;
    ASSERT_EQ(1, PRESPsWriter_registerInstance(writer, &handle, &guid, nullptr, worker));
    EXPECT_NE(0, handle.isValid);
    PRESInstanceHandle found;
    PRESPsWriter_lookupInstance(writer, &guid, &found, worker);
    EXPECT_EQ(0, std::memcmp(&handle, &found, sizeof handle));
    MIGRtpsKeyHash key;
    std::memset(&key, 0, sizeof key);
    int32_t reason = 0;
    ASSERT_EQ(1, PRESPsWriter_getKey(writer, &reason, &key, &handle, worker));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(handle.keyHash[(i / 4) * 4 + 3 - i % 4], key.value[i]) << i;
    }
    const PRESInstanceHandle other = toHandle(keyHashOf(99), 1);
    LogCapture log;
    EXPECT_EQ(0, PRESPsWriter_getKey(writer, &reason, &key, &other, worker));
    EXPECT_EQ(PRES_RETCODE_BAD_PARAMETER, reason) << std::hex << reason;
    EXPECT_TRUE(log.contains("collator getKey no instance")) << log.text();
    recordOf(writer)->historyDriver->keyKind = PRES_TYPEPLUGIN_USER_KEY;
}

/* A keyed writer destroyed with registered instances unregisters each,
 * disposing it first when autodispose_unregistered_instances is set; an
 * instance the application already unregistered gets nothing more. Keys
 * 5 and 6 written, 6 unregistered by hand, then the destruction through
 * the service: the reader sees the writes, the hand's unregistration
 * (with its automatic dispose when set), then key 5's last changes. */
TEST_F(PsWriterInstance, ADestroyedWriterUnregistersItsInstancesAsItsQosAsks)
{
    struct Case {
        bool autodispose;
        std::vector<std::pair<uint32_t, uint32_t>> changes; /* {key, status info} in order */
    };
    const Case cases[] = {
        {true, {{5, 0}, {6, 0}, {6, 1}, {6, 2}, {5, 1}, {5, 2}}},
        {false, {{5, 0}, {6, 0}, {6, 2}, {5, 2}}},
    };
    uint32_t oid = kKeyedOid;
    size_t readerIndex = 0;
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.autodispose);
        PRESPsWriter *writer = keyedWriter(oid, c.autodispose);
        oid += 0x100u;
        ASSERT_NE(nullptr, writer);
        Received &got = received[readerIndex++];
        ASSERT_NO_FATAL_FAILURE(match(writer, true, &got));
        settle();
        int32_t reason = 0;
        for (uint32_t key : {5u, 6u}) ASSERT_EQ(1, write(writer, key, &reason)) << std::hex << reason;
        const uint32_t six = 6;
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        ASSERT_EQ(1, PRESPsWriter_unregisterInstanceInternal(writer, &reason, nullptr, &six, nullptr,
                                                             &params, worker))
            << std::hex << reason;
        LogCapture log;
        int destroyReason = 0;
        ASSERT_EQ(1, destroyThroughService(writer, &destroyReason))
            << std::hex << destroyReason << log.text();
        const std::vector<Received::Arrival> arrived = arrivals(got, c.changes.size());
        ASSERT_EQ(c.changes.size(), arrived.size());
        for (size_t i = 0; i < arrived.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(static_cast<int64_t>(i + 1), arrived[i].sn);
            EXPECT_EQ(keyHashOf(c.changes[i].first), arrived[i].keyHash);
            EXPECT_EQ(c.changes[i].second, arrived[i].statusInfo);
        }
        EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
        EXPECT_FALSE(log.contains("retireWithCursor")) << log.text();
    }
}

/* An unregistration with autodispose is a dispose and then the
 * unregistration: with autopurge_disposed_instances_delay 0 and no
 * reliable reader, the dispose is acknowledged at once, and the purge it
 * allows must not take the instance away before its unregistration is
 * stored, whether the caller names the instance by its data or by its
 * handle only. The writer's own delay holds again afterwards: a disposed
 * instance is purged once acknowledged. */
TEST_F(PsWriterInstance, AnUnregistrationWithAutodisposeOutlivesTheAutopurgeOfItsDispose)
{
    uint32_t oid = kKeyedOid;
    for (bool byHandle : {false, true}) {
        SCOPED_TRACE(byHandle ? "by handle" : "by data");
        PRESPsWriter *writer = enabledWriter(oid, true, [](PRESPsServiceWriterRW *rw) {
            keepAllWithQuickHeartbeats(rw);
            rw->qos.writerDataLifecycle.autodisposeUnregisteredInstances = 1;
            rw->qos.writerDataLifecycle.autopurgeDisposedInstancesDelay = {0, 0};
        });
        oid += 0x100u;
        ASSERT_NE(nullptr, writer);
        const uint32_t key = 6;
        PRESInstanceHandle handle;
        ASSERT_EQ(1, PRESPsWriter_registerInstance(writer, &handle, &key, nullptr, worker));
        int32_t reason = 0;
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        params.instanceHandle = &handle;
        ASSERT_EQ(1, write(writer, key, &reason, nullptr, &params)) << std::hex << reason;
        PRESWriteParams_initialize(&params);
        params.instanceHandle = &handle;
        {
            LogCapture log;
            EXPECT_EQ(1, PRESPsWriter_unregisterInstanceInternal(writer, &reason, nullptr,
                                                                 byHandle ? nullptr : &key, nullptr,
                                                                 &params, worker))
                << std::hex << reason << log.text();
            EXPECT_FALSE(log.contains("collator unregisterInstance")) << log.text();
        }
        EXPECT_EQ(3, lastSn(writer)) << "the write, the dispose and the unregistration";
        PRESInstanceHandle found;
        PRESPsWriter_lookupInstance(writer, &key, &found, worker);
        EXPECT_EQ(0, found.isValid) << "unregistered";

        /* a plain dispose: purged once acknowledged, as the QoS asks */
        const uint32_t other = 7;
        ASSERT_EQ(1, write(writer, other, &reason)) << std::hex << reason;
        PRESWriteParams_initialize(&params);
        ASSERT_EQ(1, PRESPsWriter_disposeInternal(writer, &reason, nullptr, nullptr, &other,
                                                  &params, worker))
            << std::hex << reason;
        void *instance = nullptr;
        EXPECT_EQ(0, PRESWriterHistoryDriver_getInstance(recordOf(writer)->historyDriver, &other,
                                                         nullptr, &instance, 1))
            << "the disposed instance is purged";
    }
}

/* A destroyed writer with autodispose disposes and unregisters each of
 * its instances whatever its autopurge delays: a reliable writer without
 * readers has its dispose acknowledged at once, and an autopurge of
 * disposed (or unregistered) instances with no delay must not take the
 * instance away before its unregistration is stored. */
TEST_F(PsWriterInstance, ADestroyedWritersAutopurgeWaitsForItsLastUnregistrations)
{
    const JIXNtpTime zero = {0, 0};
    const JIXNtpTime never = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    struct Case {
        JIXNtpTime disposed;
        JIXNtpTime unregistered;
    };
    const Case cases[] = {{never, never}, {zero, never}, {never, zero}, {zero, zero}};
    uint32_t oid = kKeyedOid;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.disposed.sec) + " " + std::to_string(c.unregistered.sec));
        static Case g_case;
        g_case = c;
        PRESPsWriter *writer = enabledWriter(oid, true, [](PRESPsServiceWriterRW *rw) {
            keepAllWithQuickHeartbeats(rw);
            rw->qos.writerDataLifecycle.autodisposeUnregisteredInstances = 1;
            rw->qos.writerDataLifecycle.autopurgeDisposedInstancesDelay = g_case.disposed;
            rw->qos.writerDataLifecycle.autopurgeUnregisteredInstancesDelay = g_case.unregistered;
        });
        oid += 0x100u;
        ASSERT_NE(nullptr, writer);
        int32_t reason = 0;
        for (uint32_t key : {5u, 6u})
            ASSERT_EQ(1, write(writer, key, &reason)) << std::hex << reason;
        {
            REDACursor *cursor =
                PRESTest_startCursor(service->writerCursor[0], "pres psWriter", worker);
            ASSERT_NE(nullptr, cursor);
            ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &writer->selfWR));
            LogCapture log;
            EXPECT_EQ(1, PRESPsWriter_retireWithCursor(service, cursor, worker)) << log.text();
            EXPECT_FALSE(log.contains("unregister instance")) << log.text();
            REDACursor_finish(cursor);
        }
        EXPECT_EQ(6, lastSn(writer)) << "two writes, then a dispose and an unregistration each";
        LogCapture log;
        int destroyReason = 0;
        ASSERT_EQ(1, destroyThroughService(writer, &destroyReason))
            << std::hex << destroyReason << log.text();
        EXPECT_FALSE(log.contains("send the writer's last changes")) << log.text();
    }
}

/* The keys whose unregistrations find the history full (bit key), for
 * the test that lets unregistrations wait for room. */
inline std::atomic<uint32_t> g_fullForUnregistrationOf{0};
inline int unregistrationsMayFindItFull(VEXA_WriterHistory_Plugin *p, uint32_t *count,
                                        void **samples, int32_t *ids, REDASequenceNumber *a,
                                        REDASequenceNumber *b, void *history, int32_t kind,
                                        const MIGRtpsKeyHash *key, const JIXNtpTime *ts,
                                        int32_t flags, const void *data, const REDABuffer *qos,
                                        const void *filter, const uint8_t *wi, const void *owi,
                                        const void *related, const JIXNtpTime *now, int32_t value,
                                        int32_t create, int32_t parameter, void *writeParameters)
{
    if (kind == WRITERHISTORY_SAMPLE_KIND_UNREGISTER && key != nullptr && key->value[3] < 32 &&
        (g_fullForUnregistrationOf.load() & (1u << key->value[3])) != 0) {
        return WRITERHISTORY_RETCODE_FULL;
    }
    return g_realAdd(p, count, samples, ids, a, b, history, kind, key, ts, flags, data, qos, filter,
                     wi, owi, related, now, value, create, parameter, writeParameters);
}

/* An unregistration with autodispose that waits for room between its
 * dispose and its unregistration keeps its instance from the autopurge of
 * its acknowledged dispose (delay 0, no reliable reader) until it is
 * stored, though meanwhile the writer's QoS is set again, or another
 * such unregistration that waited too ends first; the writer's delay
 * holds again once the last one is stored. Each instance is named by its
 * handle only. */
TEST_F(PsWriterInstance, AnUnregistrationWaitingForRoomKeepsItsDisposedInstance)
{
    enum class Meanwhile { QosSetAgain, AnotherEndsFirst };
    uint32_t oid = kKeyedOid;
    for (Meanwhile meanwhile : {Meanwhile::QosSetAgain, Meanwhile::AnotherEndsFirst}) {
        const bool qos = meanwhile == Meanwhile::QosSetAgain;
        SCOPED_TRACE(qos ? "QoS set again" : "another ends first");
        PRESPsWriter *writer = enabledWriter(oid, true, [](PRESPsServiceWriterRW *rw) {
            keepAllWithQuickHeartbeats(rw);
            rw->qos.maxSamples = rw->qos.resourceLimits.maxSamples; /* as a property sets it */
            rw->qos.maxBlockingTime = {20, 0};
            rw->qos.writerDataLifecycle.autodisposeUnregisteredInstances = 1;
            rw->qos.writerDataLifecycle.autopurgeDisposedInstancesDelay = {0, 0};
        });
        oid += 0x100u;
        ASSERT_NE(nullptr, writer);
        PRESInstanceHandle handles[2];
        const uint32_t keys[2] = {6, 7};
        int32_t reason = 0;
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(
                1, PRESPsWriter_registerInstance(writer, &handles[i], &keys[i], nullptr, worker));
            ASSERT_EQ(1, write(writer, keys[i], &reason)) << std::hex << reason;
        }
        ASSERT_NO_FATAL_FAILURE(swapInFailingAdd());
        VEXA_WriterHistory_Plugin *memory = PRESPsWriterHistoryPluginList_getPlugin(
            &service->writerHistoryPluginList, whdtest::kMemory);
        memory->addSample = unregistrationsMayFindItFull;
        g_fullForUnregistrationOf = (1u << 6) | (qos ? 0u : 1u << 7);
        const auto wake = [&](WaitingWrite &w) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!w.done() && std::chrono::steady_clock::now() < end) {
                withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *rw) {
                    PRESWriterHistoryDriver_serviceUnblockRequests(rw->historyDriver, worker);
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            w.join();
        };
        LogCapture log;
        int ok[2] = {-1, -1};
        int32_t reasons[2] = {0, 0};
        std::unique_ptr<WaitingWrite> unregistering[2];
        for (int i = 0; i < (qos ? 1 : 2); ++i) {
            unregistering[i] =
                std::make_unique<WaitingWrite>(factory, service, [&, i](REDAWorker *w) {
                    PRESWriteParams params;
                    PRESWriteParams_initialize(&params);
                    params.instanceHandle = &handles[i];
                    ok[i] = PRESPsWriter_unregisterInstanceInternal(writer, &reasons[i], nullptr,
                                                                    nullptr, nullptr, &params, w);
                });
            ASSERT_TRUE(unregistering[i]->waitsOrEnds());
            ASSERT_FALSE(unregistering[i]->done()) << log.text();
        }
        if (qos) {
            auto stored =
                storedproperty::readBack<PRESPsServiceWriterProperty>(service, writer, worker);
            ASSERT_NE(nullptr, stored);
            int changeReason = 0;
            ASSERT_EQ(1, PRESPsService_setLocalEndpointProperty(
                             service, &changeReason, reinterpret_cast<PRESLocalEndpoint *>(writer),
                             &stored->p, worker))
                << changeReason << log.text();
        } else {
            g_fullForUnregistrationOf = 1u << 7;
            wake(*unregistering[0]);
            EXPECT_EQ(1, ok[0]) << std::hex << reasons[0] << log.text();
        }
        /* a change acknowledged at once: the autopurge runs */
        ASSERT_EQ(1, write(writer, 8, &reason)) << std::hex << reason;
        const int last = qos ? 0 : 1;
        g_fullForUnregistrationOf = 0;
        wake(*unregistering[last]);
        EXPECT_EQ(1, ok[last]) << std::hex << reasons[last] << log.text();
        EXPECT_FALSE(log.contains("collator unregisterInstance")) << log.text();
        memory->addSample = g_realAdd;
        for (int i = 0; i <= last; ++i) {
            PRESInstanceHandle found;
            PRESPsWriter_lookupInstance(writer, &keys[i], &found, worker);
            EXPECT_EQ(0, found.isValid) << keys[i] << " unregistered";
        }

        /* the last one gave the writer's delay back */
        const uint32_t other = 9;
        ASSERT_EQ(1, write(writer, other, &reason)) << std::hex << reason;
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        ASSERT_EQ(1, PRESPsWriter_disposeInternal(writer, &reason, nullptr, nullptr, &other,
                                                  &params, worker))
            << std::hex << reason;
        void *instance = nullptr;
        EXPECT_EQ(0, PRESWriterHistoryDriver_getInstance(recordOf(writer)->historyDriver, &other,
                                                         nullptr, &instance, 1))
            << "the disposed instance is purged";
    }
}

/* A writer that was never enabled has nothing to send before its
 * destruction: retiring it succeeds without a line and leaves its record
 * closed, and its destruction through the service logs no failure. */
TEST_F(PsWriterInstance, ANeverEnabledWriterRetiresWithNothingToSend)
{
    const REDAWeakReference wr = makeWriter(0x2702u, true);
    PRESPsWriter *writer = nullptr;
    withWriter(wr, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(PRES_PS_ENTITY_STATE_CREATED, rw->writer.state);
        writer = &rw->writer;
    });
    ASSERT_NE(nullptr, writer);
    {
        REDACursor *c = PRESTest_startCursor(service->writerCursor[0], "pres psWriter", worker);
        ASSERT_NE(nullptr, c);
        ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &wr));
        jixtest::AreaEntries held(worker);
        LogCapture log;
        EXPECT_EQ(1, PRESPsWriter_retireWithCursor(service, c, worker)) << log.text();
        EXPECT_TRUE(log.text().empty()) << log.text();
        EXPECT_TRUE(held.unchanged()) << held.now(); /* the record closed */
        REDACursor_finish(c);
    }
    LogCapture log;
    int destroyReason = 0;
    ASSERT_EQ(1, destroyThroughService(writer, &destroyReason))
        << std::hex << destroyReason << log.text();
    EXPECT_FALSE(log.contains("retireWithCursor")) << log.text();
    EXPECT_FALSE(log.contains("send the writer's last changes")) << log.text();
}

/* The instance operations on a worker's first use, swept with allocation
 * failures at every step of the calling thread (the worker's cursors are
 * made at their first use; a registration makes the history's instance):
 * registering a new key, and disposing, unregistering, taking the key of
 * and freeing a registered one. A failed operation returns 0 with a line
 * and leaves the worker's exclusive areas as it found them (a failed
 * registration no instance), and the same operation on the same worker
 * then succeeds. */
TEST_F(PsWriterInstance, AllocationFailureSweepOfAWorkersFirstInstanceOperation)
{
    PRESPsWriter *writer = keyedWriter(kKeyedOid, false);
    ASSERT_NE(nullptr, writer);
    enum Op { REGISTER, DISPOSE, UNREGISTER, KEY, FREE };
    struct Case {
        const char *name;
        Op op;
    };
    const Case cases[] = {{"register", REGISTER},
                          {"dispose", DISPOSE},
                          {"unregister", UNREGISTER},
                          {"key", KEY},
                          {"free", FREE}};
    const PRESInstanceHandle nil = toHandle(std::vector<uint8_t>(16, 0), 0);
    uint32_t key = 0x100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (jixtest::AllocationFailureSweep sweep(c.name, 1000, jixtest::SweptThreads::Calling);
             sweep.next();) {
            const uint32_t k = ++key;
            PRESInstanceHandle handle = nil;
            if (c.op != REGISTER) {
                ASSERT_EQ(1, PRESPsWriter_registerInstance(writer, &handle, &k, nullptr, worker));
            }
            auto run = [&](REDAWorker *w) {
                int32_t reason = 0;
                uint32_t value = 0;
                switch (c.op) {
                case REGISTER:
                    return PRESPsWriter_registerInstance(writer, &handle, &k, nullptr, w);
                case DISPOSE:
                    return PRESPsWriter_disposeInternal(writer, &reason, nullptr, nullptr, &k,
                                                        nullptr, w);
                case UNREGISTER:
                    return PRESPsWriter_unregisterInstanceInternal(writer, &reason, nullptr, &k,
                                                                   nullptr, nullptr, w);
                case KEY: {
                    const int ok = PRESPsWriter_getKey(writer, &reason, &value, &handle, w);
                    EXPECT_TRUE(ok == 0 || value == k);
                    return ok;
                }
                case FREE: return PRESPsWriter_freeInstance(writer, &reason, &k, &handle, w);
                }
                return 0;
            };
            REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "fresh");
            ASSERT_NE(nullptr, fresh);
            jixtest::AreaEntries held(fresh);
            LogCapture log;
            sweep.arm();
            int ok = run(fresh);
            if (!sweep.disarm()) {
                EXPECT_EQ(0, ok) << "step " << sweep.step();
                EXPECT_FALSE(log.text().empty()) << "step " << sweep.step();
                EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
                if (c.op == REGISTER) {
                    PRESInstanceHandle found;
                    PRESPsWriter_lookupInstance(writer, &k, &found, worker);
                    EXPECT_EQ(0, std::memcmp(&nil, &found, sizeof nil)) << "step " << sweep.step();
                }
                ok = run(fresh);
            }
            EXPECT_EQ(1, ok) << "step " << sweep.step();
            EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
            PRESInstanceHandle found;
            PRESPsWriter_lookupInstance(writer, &k, &found, worker);
            const bool registered = std::memcmp(&nil, &found, sizeof nil) != 0;
            EXPECT_EQ(c.op == REGISTER || c.op == DISPOSE || c.op == KEY, registered)
                << "step " << sweep.step();
            REDAWorkerFactory_destroyWorker(factory, fresh);
            /* the history's instances stay few */
            int32_t reason = 0;
            if (registered) {
                EXPECT_EQ(1, PRESPsWriter_freeInstance(writer, &reason, &k, nullptr, worker));
            }
        }
    }
}
