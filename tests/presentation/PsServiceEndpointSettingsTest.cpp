/* Endpoint settings from properties: turbo mode on a writer record, the
 * buffer-mode grammar, and the loopback flags over a real configurator
 * with the real UDPv4 transport and a stand-in of the shared-memory
 * class. */
#include "presentation/PsServiceEndpointSettings.h"

#include "presentation/PsServiceImpl.h"
#include "presentation/WriterHistoryDriver.h"

#include "netio/NetioTestSupport.h"
#include "reliability/ActiveFacadeTestSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/* A writer record with the default QoS and a property list of its own. */
struct WriterRecord {
    PRESPsServiceWriterRW rw = {};
    std::vector<PRESProperty> entries;
    // Owns the characters that entries points into. A copied record would still have its property
    // list and entries pointing into the original, so use a record in place and do not copy it.
    std::vector<std::string> texts;

    WriterRecord(uint32_t objectId, std::vector<std::pair<std::string, std::string>> props)
    {
        rw.writer.guid = {1, 2, 3, objectId};
        // Apart from the timestamp resolution, each value here differs from what turbo mode puts
        // into the effective batch by default, for example 8 samples against -1, so a check can
        // tell a kept QoS value from a replaced one.
        rw.qos.batch = {0, 1024, 512, 8, {3, 7}, {0, 99}, 0};
        texts.reserve(props.size() * 2);
        for (auto &p : props) {
            texts.push_back(p.first);
            texts.push_back(p.second);
        }
        // The pointers are taken in a second pass, once texts has stopped growing. A short string
        // keeps its characters inside the string object, so growth after this point could move
        // them and leave entries dangling.
        for (size_t i = 0; i < props.size(); ++i) {
            entries.push_back({const_cast<char *>(texts[2 * i].c_str()),
                               const_cast<char *>(texts[2 * i + 1].c_str()), 0});
        }
        rw.qos.propertyList = {static_cast<uint32_t>(entries.size()),
                               static_cast<uint32_t>(entries.size()),
                               entries.data(),
                               0,
                               0,
                               nullptr};
    }
};

// Compares member by member, so a member added to the batch QoS has to be added here too, or a
// difference in it would go unnoticed.
bool sameBatch(const PRESPsBatchQos &a, const PRESPsBatchQos &b)
{
    return a.enable == b.enable && a.maxDataBytes == b.maxDataBytes &&
           a.maxMetaDataBytes == b.maxMetaDataBytes && a.maxSamples == b.maxSamples &&
           a.maxFlushDelay.sec == b.maxFlushDelay.sec &&
           a.maxFlushDelay.frac == b.maxFlushDelay.frac &&
           a.sourceTimestampResolution.sec == b.sourceTimestampResolution.sec &&
           a.sourceTimestampResolution.frac == b.sourceTimestampResolution.frac &&
           a.threadSafeWrite == b.threadSafeWrite;
}

// A field that still reads 77 after a call was not written by it, which is how the tests tell
// "left alone" from "set to zero".
PRESWriterHistoryDriverTurboModeProperty turboSentinel() { return {77, 77, 77, 77, 77}; }

}  // namespace

// A negative count means an infinite delay; any other splits into whole seconds and a fraction in
// units of 2^-32 s. 1000 us gives 0.001 * 2^32 = 4294967 after truncation, and INT32_MAX gives
// 2147 s with 483647 us left over. The expected fraction for 999999 us is 11 below the exact
// product 4294963001, so the test pins the conversion's own approximation and not the ideal value.
TEST(PsServiceTurboMode, FlushDelayConversion)
{
    struct Case {
        int32_t micro;
        int32_t sec;
        uint32_t frac;
    } cases[] = {
        {1000, 0, 4294967u},
        {0, 0, 0},
        {999999, 0, 4294962990u},
        {-1, JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE},
        {INT32_MIN, JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE},
        /* one second and more carry into the seconds */
        {1000000, 1, 0},
        {2500000, 2, JIXClock_fracFromMicrosec(500000)},
        {INT32_MAX, 2147, JIXClock_fracFromMicrosec(483647)},
    };
    for (const Case &c : cases) {
        const JIXNtpTime t = PRESPsService_microsecondsToFlushDelay(c.micro);
        EXPECT_EQ(c.sec, t.sec) << c.micro;
        EXPECT_EQ(c.frac, t.frac) << c.micro;
    }
}

TEST(PsServiceTurboMode, StaysOffAndKeepsTheQosBatch)
{
    // Would turn turbo mode on by itself; the last two cases pair it with one obstacle each, so
    // the obstacle must be what keeps the mode off.
    const std::pair<std::string, std::string> on = {"dds.data_writer.enable_turbo_mode", "true"};
    struct Case {
        const char *what;
        // The low octet is the entity kind. 0x102 has kind 0x02, a user writer, while 0x1c2 has
        // kind 0xc2, whose two top bits mark a built-in entity.
        uint32_t objectId;
        bool qosBatching;
        std::vector<std::pair<std::string, std::string>> props;
    } cases[] = {
        {"no property", 0x102, false, {}},
        {"property false", 0x102, false, {{"dds.data_writer.enable_turbo_mode", "no"}}},
        {"not a boolean", 0x102, false, {{"dds.data_writer.enable_turbo_mode", "maybe"}}},
        {"batching in the QoS", 0x102, true, {on}},
        {"built-in kind octet", 0x1c2, false, {on}},
    };
    for (Case &c : cases) {
        WriterRecord w(c.objectId, c.props);
        w.rw.qos.batch.enable = c.qosBatching ? 1 : 0;
        w.rw.effectiveBatch = {5, 5, 5, 5, {5, 5}, {5, 5}, 5}; /* stale from an earlier enable */
        PRESWriterHistoryDriverTurboModeProperty turbo = turboSentinel();
        PRESPsService_setTurboModeProperties(&w.rw, &turbo);
        EXPECT_EQ(0, turbo.enabled) << c.what;
        // Only the enabled field is relied on when the mode is off; this tuning value keeps the
        // sentinel, so a caller must look at enabled first.
        EXPECT_EQ(77, turbo.frequencyMin) << c.what;
        // The effective batch is refreshed from the QoS even when turbo mode stays off. In the
        // case with QoS batching, that includes enable being 1.
        EXPECT_TRUE(sameBatch(w.rw.qos.batch, w.rw.effectiveBatch)) << c.what;
    }
}

TEST(PsServiceTurboMode, OnWithDefaultsAndWithProperties)
{
    // The upper-case text shows that the boolean is read without regard to case.
    WriterRecord defaults(0x102, {{"dds.data_writer.enable_turbo_mode", "TRUE"}});
    PRESWriterHistoryDriverTurboModeProperty turbo = turboSentinel();
    PRESPsService_setTurboModeProperties(&defaults.rw, &turbo);
    const PRESPsBatchQos &b = defaults.rw.effectiveBatch;
    EXPECT_EQ(1, b.enable);
    EXPECT_EQ(32725, b.maxDataBytes);
    EXPECT_EQ(32725, b.maxMetaDataBytes);
    EXPECT_EQ(-1, b.maxSamples);
    EXPECT_EQ(0, b.maxFlushDelay.sec);
    // The same fraction as 1000 us in the conversion test, so the default flush delay is one
    // millisecond.
    EXPECT_EQ(4294967u, b.maxFlushDelay.frac);
    EXPECT_EQ(1, b.threadSafeWrite);
    EXPECT_EQ(99u, b.sourceTimestampResolution.frac); /* kept from the QoS */
    EXPECT_EQ(0, defaults.rw.qos.batch.enable);       /* the QoS itself is untouched */
    EXPECT_EQ(1, turbo.enabled);
    EXPECT_EQ(100, turbo.samplesPerReevaluation);
    EXPECT_EQ(10, turbo.frequencyMin);
    EXPECT_EQ(10000, turbo.frequencyMax);
    EXPECT_EQ(77, turbo.largestBatchDataBytes); /* not the turbo properties' */

    // The numbers follow C notation: "0x100" is hexadecimal 256, "020" is octal 16 and "300" is
    // decimal. The flush delay of -1 goes through the microsecond conversion and becomes infinite.
    WriterRecord given(0x103, {{"dds.data_writer.enable_turbo_mode", "1"},
                               {"dds.data_writer.turbo_mode.max_data_bytes", "0x100"},
                               {"dds.data_writer.turbo_mode.max_meta_data_bytes", "300"},
                               {"dds.data_writer.turbo_mode.max_flush_delay_microsec", "-1"},
                               {"dds.data_writer.turbo_mode.samples_per_reevaluation", "7"},
                               {"dds.data_writer.turbo_mode.frequency_min", "2"},
                               {"dds.data_writer.turbo_mode.frequency_max", "020"}});
    for (int round = 0; round < 2; ++round) { /* a second enable starts again from the QoS */
        turbo = turboSentinel();
        PRESPsService_setTurboModeProperties(&given.rw, &turbo);
        EXPECT_EQ(256, given.rw.effectiveBatch.maxDataBytes);
        EXPECT_EQ(300, given.rw.effectiveBatch.maxMetaDataBytes);
        EXPECT_TRUE(JIXNtpTime_isInfinite(given.rw.effectiveBatch.maxFlushDelay));
        EXPECT_EQ(JIX_NTP_TIME_FRAC_INFINITE, given.rw.effectiveBatch.maxFlushDelay.frac);
        EXPECT_EQ(7, turbo.samplesPerReevaluation);
        EXPECT_EQ(2, turbo.frequencyMin);
        EXPECT_EQ(16, turbo.frequencyMax);
        // Spoils the result so that the second round passes only if the value is computed anew and
        // not carried over.
        given.rw.effectiveBatch.maxDataBytes = 1;
    }
}

/* ======================================================================== */

namespace {

/* Entries of CDR big endian (0), little endian (1) and id 7. */
struct Entries {
    PRESPsServiceEncapsulationInfo e[3] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {7, 0, 0, 0}};
    // Prints three numbers and a space for each entry, in the order get, return, zero copy.
    // Numbers are not padded, so a zero copy of -3 on the last entry reads "00-3 ".
    std::string flags() const
    {
        std::string s;
        for (const auto &x : e) {
            s += std::to_string(x.lazyGet) + std::to_string(x.immediateReturn) +
                 std::to_string(x.zeroCopy) + " ";
        }
        return s;
    }
};

}  // namespace

// Texts are applied pair by pair and a failure does not undo earlier pairs: "1(LAZY)" for get
// followed by "3(IMMEDIATE)" for return fails, yet entry 1 keeps its lazy get. An encapsulation
// the writer lacks fails the two mode texts but is passed over in the zero-copy text, where "3(1)"
// still succeeds.
TEST(PsServiceBufferModes, Grammar)
{
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x3};
    struct Case {
        const char *get;
        const char *ret;
        // A lone number must be 0 or 1 and applies to all entries, so "2" alone only warns. In a
        // pair the number is stored as given, so 2, 5 and -3 are accepted there.
        const char *zero;
        // The expected return value. A bad mode or number still returns 1 with a warning, while an
        // unknown name, an id too large for 16 bits such as 70000, or a mode for a missing
        // encapsulation returns 0.
        int ok;
        const char *flags;  /* lazyGet immediateReturn zeroCopy per entry */
        const char *logged; /* a line that must be printed, or "" for none */
    } cases[] = {
        {nullptr, nullptr, nullptr, 1, "000 000 000 ", ""},
        {"lazy", nullptr, nullptr, 1, "100 100 100 ", ""},
        {"  LaZy ", "immediate", nullptr, 1, "110 110 110 ", ""},
        {"IMMEDIATE", "LAZY", "1", 1, "001 001 001 ", ""},
        {"DDS_ENCAPSULATION_ID_CDR_LE(LAZY), 7 (lazy)", nullptr, nullptr, 1, "000 100 100 ", ""},
        {"encapsulation_id_cdr_be(LAZY)", "ENCAPSULATION_ID_CDR_BE(IMMEDIATE),1(LAZY)", nullptr, 1,
         "110 000 000 ", ""},
        /* a bad mode warns and skips only its pair */
        {"0(SOMETIMES),1(LAZY)", nullptr, nullptr, 1, "000 100 000 ", "!invalid get_mode property"},
        {nullptr, "7(NEVER)", nullptr, 1, "000 000 000 ", "!invalid return_mode property"},
        {"1", nullptr, nullptr, 1, "000 000 000 ", "!invalid get_mode property"},
        /* unknown names fail */
        {"CDR_XX(LAZY)", nullptr, nullptr, 0, "000 000 000 ", "!create invalid encapsulation id"},
        {nullptr, nullptr, "CDR_XX 1", 0, "000 000 000 ", "!create invalid encapsulation id"},
        {"70000(LAZY)", nullptr, nullptr, 0, "000 000 000 ", "!create invalid encapsulation id"},
        /* an encapsulation the writer lacks */
        {"3(LAZY)", nullptr, nullptr, 0, "000 000 000 ",
         "unsupported encapsulation ID specified by buffer_get_mode property"},
        {"1(LAZY)", "3(IMMEDIATE)", nullptr, 0, "000 100 000 ", ""},
        /* zero copy: one number for all, else pairs given as written */
        {nullptr, nullptr, "0", 1, "000 000 000 ", ""},
        {nullptr, nullptr, "ENCAPSULATION_ID_CDR_LE 2", 1, "000 002 000 ", ""},
        {nullptr, nullptr, "dds_encapsulation_id_cdr_le(2), 7(-3), 3(1)", 1, "000 002 00-3 ", ""},
        {nullptr, nullptr, "2", 1, "000 000 000 ", "!invalid zero_copy property"},
        {nullptr, nullptr, "0(x),1(5)", 1, "000 005 000 ", "!invalid zero_copy property"},
    };
    for (const Case &c : cases) {
        Entries en;
        LogCapture log;
        EXPECT_EQ(c.ok, PRESPsService_parseBufferModes(en.e, 3, c.get, c.ret, c.zero))
            << (c.get ? c.get : "-") << " | " << (c.ret ? c.ret : "-") << " | "
            << (c.zero ? c.zero : "-");
        EXPECT_EQ(c.flags, en.flags()) << (c.get ? c.get : "-") << " | " << (c.ret ? c.ret : "-");
        // A successful case with no expected line must print nothing at all. A failing case with
        // no expected line leaves its output unchecked.
        if (*c.logged != '\0') {
            EXPECT_TRUE(log.contains(c.logged)) << c.logged << "\n" << log.text();
        } else if (c.ok) {
            EXPECT_EQ("", log.text());
        }
        EXPECT_EQ(0u, en.e[0].id); /* ids are never written */
        EXPECT_EQ(7u, en.e[2].id);
    }
}

TEST(PsServiceBufferModes, LongTextsShareOneHeapCopy)
{
    /* 600, 700 and 10 characters: all three parsed from one 701-octet copy */
    std::string get = "7(LAZY)";
    while (get.size() < 600) get += ",7(LAZY)";
    // The loop stops at 607 characters, so this cuts and does not pad: 75 pairs take 599
    // characters and the 600th is a comma. The parse must therefore accept both a repeated pair
    // and a trailing comma.
    get.resize(600, ' ');
    std::string ret(690, ' ');
    ret += "1(LAZY)   ";
    ASSERT_EQ(700u, ret.size());
    const std::string zero = "7 5       ";
    ASSERT_EQ(10u, zero.size());

    WriterRecord w(0x102, {{PRES_PS_SERVICE_PROPERTY_BUFFER_GET_MODE, get},
                           {PRES_PS_SERVICE_PROPERTY_BUFFER_RETURN_MODE, ret},
                           {PRES_PS_SERVICE_PROPERTY_ZERO_COPY, zero}});
    Entries en;
    // Set beforehand so that the return text's "1(LAZY)" has something to clear; otherwise the
    // expected zero would prove nothing.
    en.e[1].immediateReturn = 1;
    ASSERT_EQ(1, PRESPsService_getEncapsulationInfoFromProperties(nullptr, en.e, 3, &w.rw));
    EXPECT_EQ("000 000 105 ", en.flags());

    /* the copy is the only allocation: its failure fails the parse, logged */
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x3};
    int failed = 0;
    for (jixtest::AllocationFailureSweep sweep("buffer modes"); sweep.next();) {
        Entries again;
        LogCapture log;
        // Armed only after the entries and the log capture exist, and disarmed before the
        // expectations build their strings, so that the injected failure can hit only the call
        // under test.
        sweep.arm();
        const int ok = PRESPsService_getEncapsulationInfoFromProperties(nullptr, again.e, 3, &w.rw);
        if (sweep.disarm()) {
            EXPECT_EQ(1, ok);
            EXPECT_EQ("000 000 105 ", again.flags());
        } else {
            ++failed;
            EXPECT_EQ(0, ok);
            // The copy is made before any entry is changed, so a failed allocation leaves them all
            // as they were.
            EXPECT_EQ("000 000 000 ", again.flags());
            // The message carries the length of the longest text without its terminating zero, 700
            // and not 701.
            EXPECT_TRUE(log.contains("700")) << log.text();
        }
    }
    EXPECT_EQ(1, failed);
}

/* ======================================================================== */

namespace {

class PsServiceLoopbackFlags : public ActiveFacadeFixture {
protected:
    /* Installs UDPv4 with the given ignore_loopback_interface choice. */
    void installUdpChoosing(int32_t ignoreLoopback)
    {
        udp = installUdpv4(configurator, worker, &ignoreLoopback);
        // A fatal assertion in a helper returns from the helper only; the calling test carries on.
        ASSERT_NE(nullptr, udp);
    }
    void installShmemStandIn()
    {
        transports.emplace_back(
            new TestTransport("shmem", VEXA_TRANSPORT_CLASSID_SHMEM, 0, 9216, 1024));
        JIXNetioAliasList list = {};
        const uint8_t zero[16] = {};
        ASSERT_TRUE(JIXNetioConfigurator_installTransportPlugin(
            configurator, nullptr, transports.back()->plugin, list, zero, worker));
    }
    // Both outputs start at 7, so a result of zero shows that the call wrote it and did not merely
    // leave it.
    std::pair<int32_t, int32_t> flags()
    {
        int32_t v4 = 7, v6 = 7;
        PRESPsService_ignoreRedundantLoopbackWith(configurator, &v4, &v6, worker);
        return {v4, v6};
    }
};

}  // namespace

TEST_F(PsServiceLoopbackFlags, OnlyWithSharedMemoryAndAnUndecidedUdp)
{
    // -1 leaves the loopback choice undecided, the one setting here that lets shared memory turn
    // the IPv4 flag on.
    installUdpChoosing(-1);
    EXPECT_EQ(std::make_pair(0, 0), flags()); /* no shared memory */
    installShmemStandIn();
    EXPECT_EQ(std::make_pair(1, 0), flags()); /* no UDPv6 registered */
}

TEST_F(PsServiceLoopbackFlags, UserChoiceKept)
{
    // Shared memory goes in first, so in the second check only the explicit choice of 0 can be
    // what holds the flag at zero.
    installShmemStandIn();
    EXPECT_EQ(std::make_pair(0, 0), flags()); /* no UDP at all */
    installUdpChoosing(0);
    EXPECT_EQ(std::make_pair(0, 0), flags());
}

TEST(PsServiceLoopbackFlagsNoParticipant, BothZero)
{
    // A zeroed service has no participant and so no configurator to ask; both outputs must still
    // be written, and the null worker is not needed.
    PRESPsService service = {};
    int32_t v4 = 7, v6 = 7;
    PRESPsService_setIgnoreRedundantLoopbackDestinations(&service, &v4, &v6, nullptr);
    EXPECT_EQ(0, v4);
    EXPECT_EQ(0, v6);
}
