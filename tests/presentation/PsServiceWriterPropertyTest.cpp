/* Writer properties read at enabling: where each is looked up, its
 * default and its clamps, the local-durability rule, the in-flight blocks,
 * the saturating limit products and the filter rule. */
#include "presentation/PsServiceEndpointSettings.h"

#include "WriterHistoryDriverTestSupport.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

/* A user keyed writer (kind octet 2), reliable, transient-local. */
struct Reading {
    // Both lists start empty and belong to one Reading, so what one case adds cannot reach the
    // next as long as each case makes its own Reading.
    whdtest::PropertyList writer;
    whdtest::PropertyList participant;
    // In order: inline key hash disabled, key serialized with a dispose, and a third value that
    // stays 0 in these tests. The second is stored inverted in the result: 1 here gives
    // disableSerializeKeyInDispose 0.
    PRESPsKeyHashQos keyHash = {0, 1, 0};
    // Zeroed first, so a field the constructor does not set, such as sampleSignature or
    // securityAttributeBits, stays off until a test turns it on.
    PRESPsServiceWriterPropertyContext context = {};
    PRESPsServiceWriterProperties out = {};

    // The context keeps a pointer to this object's own keyHash. A later change to keyHash is
    // therefore seen by the next read, while a copied Reading would still point at the keyHash of
    // the one it was copied from.
    Reading()
    {
        context.objectId = 0x00000102u;
        context.keyKind = 2;
        context.reliable = 1;
        context.durabilityKind = 1;
        context.keyHash = &keyHash;
        context.enableMulticastPeriodicHeartbeat = 0;
        context.multicastResendThreshold = 2;
    }
    // Returns the reader's own result, 1 for success and 0 for a refused value. It may be called
    // again after changing the context or the lists; out is then filled over the earlier results.
    int read()
    {
        // The lists are fetched at each read and not in the constructor, because the tests add
        // their properties after construction.
        context.writerList = writer.get();
        context.participantList = participant.get();
        return PRESPsService_readWriterProperties(&out, &context);
    }
};

}  // namespace

TEST(PsServiceWriterProperties, DefaultsWithEmptyLists)
{
    Reading r;
    ASSERT_EQ(1, r.read());
    const PRESPsServiceWriterProperties &p = r.out;
    EXPECT_EQ(0, p.ignoreMemberNames);
    EXPECT_EQ(1, p.keepReaderAppAckState);
    // With neither local_durability nor purge_samples_after_acknowledgment given, the history
    // takes the writer's own durability kind, here the context's 1.
    EXPECT_EQ(1, p.historyDurabilityKind);
    EXPECT_EQ(nullptr, p.keyMaterialKey);
    EXPECT_STREQ("dds.data_writer.history.memory_plugin.builtin", p.pluginName);
    EXPECT_EQ(1, p.keyOnlyFilterOptimization);
    EXPECT_EQ(1, p.filterOptimization);
    // Throttling is off, yet its thresholds and times still hold their defaults, so the fields
    // never depend on enable to be filled.
    EXPECT_EQ(0, p.autoThrottle.enable);
    EXPECT_EQ(40, p.autoThrottle.highThreshold);
    EXPECT_EQ(1000, p.autoThrottle.maxSpinTime);
    // The inverse of resize_send_window_based_on_push_pull_ratio: absent means a fixed window, and
    // "TRUE" for that property gives 0.
    EXPECT_EQ(1, p.fixedSendWindow);
    EXPECT_EQ(-1, p.historyEndianness);
    EXPECT_EQ(512, p.rtpsOverhead);
    EXPECT_EQ(8, p.maxInflightBlocks);
    EXPECT_EQ(2, p.dynamicSendWindowRatioThreshold);
    EXPECT_EQ(2, p.multicastRepairThreshold);
    EXPECT_EQ(1, p.forceFilteredLiveliness);
    EXPECT_EQ(0, p.disableInlineKeyHash);
    EXPECT_EQ(0, p.disableSerializeKeyInDispose); /* serialize_key_with_dispose is 1 */
}

// Lookup order for keys that may stand in either list: the writer's entry wins, the participant's
// is the fallback, the default comes last. Values are chosen to differ from the default or from
// the losing entry, so a wrong order shows in the result.
TEST(PsServiceWriterProperties, ListsAndOverrides)
{
    Reading r;
    r.participant.add("dds.type_consistency.ignore_member_names", "true");
    r.participant.add("dds.data_writer.history.allow_out_of_order_write", "yes");
    r.writer.add("dds.data_writer.history.allow_out_of_order_write", "no");
    r.participant.add("dds.data_writer.history.plugin_name", "from.participant");
    r.participant.add("dds.data_writer.history.key_material_key", "secret-key");
    // A negative overhead is not taken, and the writer's 100 is not looked at, so the default 512
    // must come out. Either -5 or 100 in the result would mean that one of these two rules broke.
    r.participant.add("dds.participant.protocol.rtps_overhead", "-5");
    r.writer.add("dds.participant.protocol.rtps_overhead", "100"); /* participant only */
    r.writer.add("dds.data_writer.protocol.keep_reader_appack_state", "0");
    r.participant.add("dds.data_writer.protocol.keep_reader_appack_state", "1");
    r.writer.add("dds.data_writer.history.endianness", "0x1");
    r.writer.add("dds.data_writer.protocol.resize_send_window_based_on_push_pull_ratio", "TRUE");
    // The largest unsigned 32-bit value: a parse through a signed 32-bit integer could not carry
    // it.
    r.writer.add("dds.data_writer.initial_hb_epoch", "4294967295");
    r.writer.add("dds.data_writer.reliability.delegate_reliability", "1");
    ASSERT_EQ(1, r.read());
    EXPECT_EQ(1, r.out.ignoreMemberNames);
    EXPECT_EQ(0, r.out.allowOutOfOrderWrite);
    EXPECT_STREQ("from.participant", r.out.pluginName);
    EXPECT_STREQ("secret-key", r.out.keyMaterialKey);
    EXPECT_EQ(512, r.out.rtpsOverhead);
    EXPECT_EQ(0, r.out.keepReaderAppAckState);
    EXPECT_EQ(1, r.out.historyEndianness);
    EXPECT_EQ(0, r.out.fixedSendWindow);
    EXPECT_EQ(4294967295u, r.out.initialHeartbeatEpoch);
    EXPECT_EQ(1, r.out.delegateReliability);

    /* built-in writers (kind octet 0xc2) never delegate reliability */
    r.context.objectId = 0x000001c2u;
    // The same lists are read again for another object id. Since out still holds
    // delegateReliability 1 from the first read, the 0 expected next also proves that the field is
    // written anew and not merely left alone.
    ASSERT_EQ(1, r.read());
    EXPECT_EQ(0, r.out.delegateReliability);
}

/* The history writes little endian only for -1 and 1; every other value
 * reaches the driver as 0, the one big-endian value the writer's
 * submessages and batches know, so the E flag matches the inline QoS. */
TEST(PsServiceWriterProperties, HistoryEndiannessIsLittleBigOrNone)
{
    // "0x10" is a valid 16 and so becomes 0, whereas "big" is no number and falls back to -1.
    // 4294967297 is 2^32 + 1: cut to 32 bits it would pass as 1, so the expected -1 shows that the
    // range is checked before narrowing.
    struct Case {
        const char *value;
        int32_t stored;
    } cases[] = {
        {"-1", -1},        {"1", 1},           {"0", 0},
        {"2", 0},          {"-2", 0},          {"0x10", 0},
        {"2147483647", 0}, {"-2147483648", 0}, {"4294967297", -1} /* beyond 32 bits: absent */,
        {"big", -1}};
    for (const Case &c : cases) {
        Reading r;
        r.writer.add("dds.data_writer.history.endianness", c.value);
        ASSERT_EQ(1, r.read());
        EXPECT_EQ(c.stored, r.out.historyEndianness) << c.value;
    }
}

// The sample count is rounded up to blocks of 256: 255 and 256 give 1, 257 and 300 give 2, and 0
// stays 0. Read as hexadecimal, "0x300" would be 768 samples or 3 blocks; the expected 8 is the
// default, unlike the endianness property, which does accept "0x1".
TEST(PsServiceWriterProperties, MaxInflightInBlocks)
{
    struct Case {
        const char *value;
        int32_t blocks;
    } cases[] = {{"300", 2},
                 {"256", 1},
                 {"0", 0},
                 {"1", 1},
                 {"255", 1},
                 {"257", 2},
                 {"0x300", 8} /* not decimal: the default */,
                 {"nine", 8}};
    for (const Case &c : cases) {
        Reading r;
        r.participant.add("dds.data_writer.protocol.max_inflight_sample_count", c.value);
        ASSERT_EQ(1, r.read());
        EXPECT_EQ(c.blocks, r.out.maxInflightBlocks) << c.value;
    }
    // Were the property read here, 300 would give 2 blocks, so 8 can only be the default.
    Reading best;
    best.context.reliable = 0; /* best-effort writers keep the default */
    best.writer.add("dds.data_writer.protocol.max_inflight_sample_count", "300");
    ASSERT_EQ(1, best.read());
    EXPECT_EQ(8, best.out.maxInflightBlocks);
}

// A value out of range falls back to the key's default, not to the nearest bound: an increment of
// -3 gives 5, a factor decrement of 101 gives 70, a maximum spin time of 0 gives 1000. The bounds
// themselves are accepted: thresholds 0 and 100, spin decrement 0, factor decrement 0.
TEST(PsServiceWriterProperties, AutoThrottleClamps)
{
    struct Case {
        std::vector<std::pair<const char *, const char *>> set;
        // Values in order: enable, update sample count, low and high threshold, increment,
        // decrement, two zeros that no key here changes, detection, its delta, maximum spin time,
        // factor decrement.
        PRESPsServiceWriterAutoThrottle expect;
    } cases[] = {
        {{{"enable", "true"}}, {1, 1, 20, 40, 5, 1, 0, 0, 1, 0, 1000, 70}},
        {{{"enable", "true"},
          {"spin_update_sample_count", "0"},
          {"spin_increment", "-3"},
          {"spin_decrement", "0"},
          {"slow_throughput_detection_delta", "-4"},
          {"max_spin_time", "0"},
          {"spin_factor_decrement", "101"}},
         {1, 1, 20, 40, 5, 0, 0, 0, 1, 0, 1000, 70}},
        {{{"enable", "true"}, {"spin_decrement", "-1"}, {"spin_low_threshold", "-1"}},
         {1, 1, 20, 40, 5, 1, 0, 0, 1, 0, 1000, 70}},
        /* high below low gives 40, even below the low threshold */
        {{{"enable", "true"}, {"spin_low_threshold", "60"}, {"spin_high_threshold", "50"}},
         {1, 1, 60, 40, 5, 1, 0, 0, 1, 0, 1000, 70}},
        {{{"enable", "true"}, {"spin_high_threshold", "101"}},
         {1, 1, 20, 40, 5, 1, 0, 0, 1, 0, 1000, 70}},
        {{{"enable", "true"}, {"spin_high_threshold", "-1"}},
         {1, 1, 20, 40, 5, 1, 0, 0, 1, 0, 1000, 70}},
        {{{"enable", "true"},
          {"spin_update_sample_count", "3"},
          {"spin_low_threshold", "0"},
          {"spin_high_threshold", "100"},
          {"spin_increment", "9"},
          {"spin_decrement", "2"},
          {"slow_throughput_detection_enable", "false"},
          {"slow_throughput_detection_delta", "7"},
          {"max_spin_time", "50"},
          {"spin_factor_decrement", "0"}},
         {1, 3, 0, 100, 9, 2, 0, 0, 0, 7, 50, 0}},
        /* off: the other keys are not read */
        {{{"spin_increment", "9"}, {"spin_high_threshold", "90"}},
         {0, 1, 20, 40, 5, 1, 0, 0, 1, 0, 1000, 70}},
    };
    // The cases carry no names, so this index is what identifies a failing one in the message.
    int index = 0;
    for (const Case &c : cases) {
        Reading r;
        for (const auto &kv : c.set) {
            r.writer.add(std::string("dds.data_writer.auto_throttle.") + kv.first, kv.second);
        }
        ASSERT_EQ(1, r.read());
        const PRESPsServiceWriterAutoThrottle &a = r.out.autoThrottle, &e = c.expect;
        // Compares the whole structure, including the two values the message does not print. If
        // the printed numbers all match the expected ones, the difference lies in those two.
        EXPECT_EQ(0, std::memcmp(&a, &e, sizeof(a)))
            << "case " << index << ": " << a.enable << " " << a.spinUpdateSampleCount << " "
            << a.lowThreshold << " " << a.highThreshold << " " << a.spinIncrement << " "
            << a.spinDecrement << " " << a.slowThroughputDetection << " " << a.slowThroughputDelta
            << " " << a.maxSpinTime << " " << a.spinFactorDecrement;
        ++index;
    }
}

// The names are matched without regard to case but must be complete: "dds_volatile_durability_qos"
// gives 0, while plain "VOLATILE" makes the read fail. A purge property of "true" gives kind 0
// only where no local durability is named; with neither present, durability 2 stays 2.
TEST(PsServiceWriterProperties, LocalDurability)
{
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x3};
    struct Case {
        int32_t durability;
        const char *local; /* NULL: absent */
        const char *purge; /* NULL: absent */
        int ok;
        // Expected history durability; not compared in a case whose ok is 0.
        int32_t kind;
    } cases[] = {
        {1, "dds_volatile_durability_qos", nullptr, 1, 0},
        {2, "DDS_TRANSIENT_LOCAL_DURABILITY_QOS", nullptr, 1, 1},
        {3, "VOLATILE", nullptr, 0, 3},
        {1, nullptr, "true", 1, 0},
        {1, "DDS_TRANSIENT_LOCAL_DURABILITY_QOS", "true", 1, 1}, /* purge only when absent */
        {2, nullptr, nullptr, 1, 2},
        {0, "nonsense", "true", 1, 0}, /* a volatile writer reads neither */
    };
    for (const Case &c : cases) {
        Reading r;
        r.context.durabilityKind = c.durability;
        if (c.local != nullptr)
            r.participant.add("dds.data_writer.history.local_durability", c.local);
        if (c.purge != nullptr) {
            r.writer.add("dds.data_writer.history.purge_samples_after_acknowledgment", c.purge);
        }
        // Made anew for each case, so the message looked for below can only come from this case's
        // read.
        LogCapture log;
        EXPECT_EQ(c.ok, r.read()) << (c.local ? c.local : "-");
        if (c.ok) {
            EXPECT_EQ(c.kind, r.out.historyDurabilityKind) << (c.local ? c.local : "-");
        } else {
            EXPECT_TRUE(log.contains(
                "!unexpected value for dds.data_writer.history.local_durability property"))
                << log.text();
        }
    }
}

// Each writer gets the same QoS and the same property, so the differences come from object id and
// key kind alone. Only the user keyed writer 0x00000102 follows the property, with 1 in the middle
// column. The keyless one ends with all three at 0 although the QoS asks for the first and third.
TEST(PsServiceWriterProperties, KeyHashFlagsByWriter)
{
    struct Case {
        uint32_t objectId;
        int32_t keyKind;
        int32_t expect[3]; /* inline, inline in dispose, serialize key in dispose */
    } cases[] = {
        {0x000100c2u, 1, {1, 0, 1}}, /* discovery writer defaults */
        {0x000200c2u, 2, {0, 0, 1}}, /* participant message writer defaults */
        {0x00000102u, 2, {1, 1, 1}}, /* user writer: QoS and its own property */
        {0x00000103u, 0, {0, 0, 0}}, /* keyless: none */
    };
    for (const Case &c : cases) {
        Reading r;
        r.context.objectId = c.objectId;
        r.context.keyKind = c.keyKind;
        r.keyHash = {1, 0, 0}; /* inline key hash off, key not serialized in disposes */
        r.writer.add("dds.data_writer.protocol.disable_inline_keyhash_in_dispose", "1");
        ASSERT_EQ(1, r.read());
        EXPECT_EQ(c.expect[0], r.out.disableInlineKeyHash) << std::hex << c.objectId;
        EXPECT_EQ(c.expect[1], r.out.disableInlineKeyHashInDispose) << std::hex << c.objectId;
        EXPECT_EQ(c.expect[2], r.out.disableSerializeKeyInDispose) << std::hex << c.objectId;
    }
}

// Both properties ask for 0, and the context's settings still turn both results to 1: the
// properties cannot switch these off once the context requires them.
TEST(PsServiceWriterProperties, SignatureAndMd5Forced)
{
    Reading r;
    r.writer.add("dds.data_writer.compute_sample_signature", "0");
    r.writer.add("dds.type_plugin.force_md5_keyhash", "0");
    r.context.sampleSignature = 1;
    r.context.securityAttributeBits = 0x10;
    ASSERT_EQ(1, r.read());
    EXPECT_EQ(1, r.out.computeSampleSignature);
    EXPECT_EQ(1, r.out.forceMd5KeyHash);
}

TEST(PsServiceWriterProperties, FilterRule)
{
    /* read only from a non-empty writer list */
    Reading onlyParticipant;
    // Unlike the keys that fall back to the participant's list, this one has no effect there, and
    // the default 1 stays.
    onlyParticipant.participant.add("dds.data_writer.enable_filter_optimization", "false");
    ASSERT_EQ(1, onlyParticipant.read());
    EXPECT_EQ(1, onlyParticipant.out.filterOptimization);
    Reading own;
    own.writer.add("dds.data_writer.enable_filter_optimization", "false");
    ASSERT_EQ(1, own.read());
    EXPECT_EQ(0, own.out.filterOptimization);
    EXPECT_EQ(1, own.out.keyOnlyFilterOptimization);

    // In order: channels, infinite lease, batching, number of filters, dynamic data, plain CDR,
    // key kind, virtual heartbeats. Each case below changes one or a few of these, so its result
    // can be traced to them.
    const PRESPsServiceFilterPrecondition base = {0, 1, 0, 32, 0, 0, 2, 0};
    struct Case {
        const char *what;
        PRESPsServiceFilterPrecondition in;
        // The first is the function's return value, the other two the flags it leaves. An unmet
        // precondition returns 0 and clears both flags. Virtual heartbeats or a GUID key return 1
        // and still clear both, while a keyless writer loses only the key-only one. A filter count
        // of -1 counts as having filters; 0 does not.
        int precondition, keyOnly, filter;
    } cases[] = {
        {"all met", base, 1, 1, 1},
        {"a channel", {1, 1, 0, 32, 0, 0, 2, 0}, 0, 0, 0},
        {"finite lease", {0, 0, 0, 32, 0, 0, 2, 0}, 0, 0, 0},
        {"batching", {0, 1, 1, 32, 0, 0, 2, 0}, 0, 0, 0},
        {"no filters", {0, 1, 0, 0, 0, 0, 2, 0}, 0, 0, 0},
        {"dynamic data, no plain CDR", {0, 1, 0, 32, 1, 0, 2, 0}, 0, 0, 0},
        {"dynamic data, plain CDR", {0, 1, 0, -1, 1, 1, 2, 0}, 1, 1, 1},
        {"virtual heartbeats", {0, 1, 0, 32, 0, 0, 2, 1}, 1, 0, 0},
        {"GUID key", {0, 1, 0, 32, 0, 0, 1, 0}, 1, 0, 0},
        {"keyless", {0, 1, 0, 32, 0, 0, 0, 0}, 1, 0, 1},
    };
    for (const Case &c : cases) {
        PRESPsServiceWriterProperties p = {};
        // Both flags start on, because the decision only takes them away; starting from 0, every
        // case would end with 0 whatever was decided.
        p.keyOnlyFilterOptimization = 1;
        p.filterOptimization = 1;
        EXPECT_EQ(c.precondition, PRESPsService_decideFilterOptimizations(&p, &c.in)) << c.what;
        EXPECT_EQ(c.keyOnly, p.keyOnlyFilterOptimization) << c.what;
        EXPECT_EQ(c.filter, p.filterOptimization) << c.what;
    }
    PRESPsServiceWriterProperties off = {}; /* what was read off stays off */
    EXPECT_EQ(1, PRESPsService_decideFilterOptimizations(&off, &base));
    EXPECT_EQ(0, off.keyOnlyFilterOptimization);
    EXPECT_EQ(0, off.filterOptimization);
}

TEST(PsServiceWriterProperties, SaturatingLimitProducts)
{
    // -1 stands for unlimited and wins on either side; it is not multiplied, which would give -10
    // here.
    EXPECT_EQ(-1, PRESPsService_limitProduct(-1, 10));
    EXPECT_EQ(-1, PRESPsService_limitProduct(32, -1));
    EXPECT_EQ(320, PRESPsService_limitProduct(32, 10));
    // A zero limit stays 0 even beside the largest one, so it is taken neither as unlimited nor as
    // an overflow.
    EXPECT_EQ(0, PRESPsService_limitProduct(0, INT32_MAX));
    /* 32-bit products would wrap: max_remote_reader_filters x max_instances */
    EXPECT_EQ(INT32_MAX, PRESPsService_limitProduct(65536, 65536));
    /* max_samples x 128 */
    EXPECT_EQ(INT32_MAX, PRESPsService_limitProduct(20000000, 128));
    // 128000 lies well below INT32_MAX and comes out exact, whereas 20000000 x 128 = 2560000000
    // exceeds 2147483647 and is held at that maximum.
    EXPECT_EQ(128 * 1000, PRESPsService_limitProduct(1000, 128));
}
