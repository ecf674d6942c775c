/* Endpoint property checks: each rule's first failure with its reason and
 * its message or silence, the forwarder check and the ack-mode parser. */
#include "presentation/PsServicePropertyCheck.h"

#include "presentation/PsServiceImpl.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// Turns on warnings and exceptions in the log mask for its lifetime and restores the old mask
// afterwards. Cases that expect silence depend on it too: with the bits off, an empty log would
// prove nothing about the check.
struct WarningsOn {
    // Initialized before the constructor body runs, so it holds the mask as it was before the bits
    // were added.
    int saved = PRESLog_g_instrumentationMask;
    WarningsOn() { PRESLog_g_instrumentationMask |= JIX_LOG_BIT_WARN | JIX_LOG_BIT_EXCEPTION; }
    ~WarningsOn() { PRESLog_g_instrumentationMask = saved; }
};

// Owns one pool and deletes it at the end of its life. The requested buffer size is what matters
// to the checks, which compare lengths with it or just ask whether a pool is there.
struct PoolHolder {
    REDAFastBufferPool *pool = nullptr;
    explicit PoolHolder(int size)
    {
        REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        pool = REDAFastBufferPool_new(size, 1, &p);
    }
    ~PoolHolder() { REDAFastBufferPool_delete(pool); }
};

/* A service record holding only the pools the checks look at: user data of
 * 8 octets, properties and names; the rest zero. */
struct Service {
    // The empty parentheses zero the record; without them the members that the constructor does
    // not set would hold indeterminate values.
    std::unique_ptr<PRESPsService> record{new PRESPsService()};
    PoolHolder userData{8};
    PoolHolder properties{64};
    PoolHolder names{256};
    Service()
    {
        // The record only borrows the pools. A case may set one of these pointers to null to take
        // the pool away, and the holder still deletes it. Writer and reader property lists share
        // one pool, yet their pointers are separate, so one can be cleared without the other.
        record->writerUserDataPool = userData.pool;
        record->writerPropertyPool = properties.pool;
        record->publicationNamePool = names.pool;
        record->readerPropertyPool = properties.pool;
    }
};

// The ways a check can end, as runCases tests them: valid returns 1 and leaves the fail reason
// alone; the others return 0 with either the general error or the inconsistent-policy reason, and
// the logged kind must also write exactly one line.
enum Outcome { VALID, ERROR_SILENT, INCONSISTENT_SILENT, INCONSISTENT_LOGGED };

// One deviation from a base property and the outcome it must lead to. The change also receives the
// service record, because some rules depend on which pools it has.
template <typename Property>
struct Case {
    const char *what;
    std::function<void(Property &, PRESPsService &)> change;
    Outcome outcome;
};

// A reliable writer that passes, so that a case has to break just one relation. It sits close to
// several limits: low watermark 1 is just below high watermark 2, the late joiner period equals
// the heartbeat period of 3 s, and both further durations are 0.
PRESPsServiceWriterProperty reliableWriter()
{
    PRESPsServiceWriterProperty p = *PRESPsServiceWriterProperty_getDefault();
    p.reliability.kind = PRES_RELIABILITY_RELIABLE;
    PRESPsReliableWriterSettings &r = p.protocol.reliable;
    r.lowWatermark = 1;
    r.highWatermark = 2;
    r.heartbeatPeriod = {3, 0};
    // Fractions count in units of 2^-32 s: 0x40000000 is 0.25 s, well within the 3 s heartbeat
    // period.
    r.fastHeartbeatPeriod = {0, 0x40000000u};
    r.lateJoinerHeartbeatPeriod = {3, 0};
    r.maxHeartbeatRetries = 10;
    r.minNackResponseDelay = {0, 0};
    // 0x10000000 is 1/16 s, so a minimum delay of 0 is in order while one of 1 s is not.
    r.maxNackResponseDelay = {0, 0x10000000u};
    r.heartbeatsPerMaxSamples = 1;
    r.furtherDuration1 = {0, 0};
    r.furtherDuration2 = {0, 0};
    r.furtherCount1 = 1;
    return p;
}

// A stateless writer whose protocol settings pass, which leaves the decision to the flag bits
// handed in.
PRESPsServiceWriterProperty statelessWriter(uint32_t bits)
{
    PRESPsServiceWriterProperty p = *PRESPsServiceWriterProperty_getDefault();
    p.flags = PRES_PS_ENDPOINT_FLAG_STATELESS | bits;
    p.protocol.stateless = {5, {1, 0}, {0, 0}, 0};
    return p;
}

// Runs one check function over a table of cases. Writers and readers share it because both checks
// take the same arguments apart from the property type.
template <typename Property, typename Check>
void runCases(const Property &base, const std::vector<Case<Property>> &cases, Check check)
{
    // Each pass makes its own service and its own copy of the base, so a changed value or a
    // removed pool does not reach the next case.
    for (const Case<Property> &c : cases) {
        // Puts the case's name into the failures reported below, which would otherwise all point
        // at the same lines.
        SCOPED_TRACE(c.what);
        Service service;
        Property p = base;
        c.change(p, *service.record);
        WarningsOn on;
        LogCapture log;
        // A value that is none of the expected reasons: if it is still there, the check did not
        // write a reason; if it is replaced, the check did.
        int failReason = 0x7777;
        const int result = check(service.record.get(), &failReason, &p, nullptr, nullptr, nullptr);
        // Taken before the second call to the check at the end of the loop. The switch also counts
        // lines before that call, so a message logged twice does not spoil the count.
        const bool logged = log.contains("incompatible property");
        switch (c.outcome) {
        case VALID:
            EXPECT_EQ(result, 1);
            // On success the caller's fail reason is not reset or cleared, so it means something
            // only after a result of 0.
            EXPECT_EQ(failReason, 0x7777);
            EXPECT_TRUE(log.lines().empty()) << log.text();
            break;
        case ERROR_SILENT:
            EXPECT_EQ(result, 0);
            EXPECT_EQ(failReason, PRES_RETCODE_ERROR);
            EXPECT_TRUE(log.lines().empty()) << log.text();
            break;
        case INCONSISTENT_SILENT:
            EXPECT_EQ(result, 0);
            EXPECT_EQ(failReason, PRES_RETCODE_INCONSISTENT_POLICY);
            EXPECT_TRUE(log.lines().empty()) << log.text();
            break;
        case INCONSISTENT_LOGGED:
            EXPECT_EQ(result, 0);
            EXPECT_EQ(failReason, PRES_RETCODE_INCONSISTENT_POLICY);
            EXPECT_TRUE(logged) << log.text();
            // Exactly one line: the check stops at the first broken rule and does not go on to
            // report others.
            EXPECT_EQ(log.lines().size(), 1u) << log.text();
            break;
        }
        /* Without a fail reason the result is the same. */
        EXPECT_EQ(check(service.record.get(), nullptr, &p, nullptr, nullptr, nullptr), result);
    }
}

using W = PRESPsServiceWriterProperty;
using R = PRESPsServiceReaderProperty;

}  // namespace

// Most cases break a single rule of the default writer. The last ones break several at once, with
// different outcomes, and so pin down which rule is looked at first.
TEST(PsServicePropertyCheck, WriterRulesInOrder)
{
    const std::vector<Case<W>> cases = {
        {"default", [](W &, PRESPsService &) {}, VALID},
        {"lease 0",
         [](W &p, PRESPsService &) {
             p.liveliness.leaseDuration = {0, 0};
         },
         ERROR_SILENT},
        {"lease negative",
         [](W &p, PRESPsService &) {
             // The seconds carry the sign: -1 s plus a small positive fraction is still below
             // zero.
             p.liveliness.leaseDuration = {-1, 5};
         },
         ERROR_SILENT},
        {"1 assertion", [](W &p, PRESPsService &) { p.liveliness.assertionsPerLeaseDuration = 1; },
         ERROR_SILENT},
        {"100000001 assertions",
         [](W &p, PRESPsService &) { p.liveliness.assertionsPerLeaseDuration = 100000001; },
         ERROR_SILENT},
        {"1 s in 2",
         [](W &p, PRESPsService &) {
             // The lease is divided by the number of assertions: 1 s in 2 gives a period of 0.5 s,
             // which is accepted.
             p.liveliness = {0, {1, 0}, 2};
         },
         VALID},
        {"1 us in 2",
         [](W &p, PRESPsService &) {
             // A fraction of 4295 is about 1 us, since 4295 / 2^32 is close to 0.000001. Halved,
             // it leaves about 0.5 us, too short a period even though lease and count are each
             // acceptable alone.
             p.liveliness = {0, {0, 4295}, 2};
         },
         INCONSISTENT_SILENT},
        {"1 s in 100000000",
         [](W &p, PRESPsService &) {
             // 100000000 is still an allowed count, as one more is refused with the general error.
             // It is the resulting period of 10 ns that makes the two values inconsistent.
             p.liveliness = {0, {1, 0}, 100000000};
         },
         INCONSISTENT_SILENT},
        /* 65536 s would wrap a 32-bit fixed point to 0. */
        {"65536 s in 2",
         [](W &p, PRESPsService &) {
             p.liveliness = {0, {65536, 0}, 2};
         },
         VALID},
        {"keep last 10, max samples 5",
         [](W &p, PRESPsService &) {
             // History kind 0 keeps the last samples: a depth of 10 cannot be met when the writer
             // may hold only 5.
             p.history = {0, 0, 10};
             p.resourceLimits.maxSamples = 5;
         },
         INCONSISTENT_LOGGED},
        {"keep last 10, max samples unlimited",
         [](W &p, PRESPsService &) {
             p.history = {0, 0, 10};
             // -1 stands for unlimited and must not be compared as a number, or a depth of 10
             // would exceed it.
             p.resourceLimits.maxSamples = -1;
         },
         VALID},
        {"keep all 10, max samples 5",
         [](W &p, PRESPsService &) {
             // With kind 1 all samples are kept and the depth has no meaning, so 10 against 5 is
             // accepted.
             p.history = {1, 0, 10};
             p.resourceLimits.maxSamples = 5;
         },
         VALID},
        {"blocking threads initial 0",
         [](W &p, PRESPsService &) { p.writerResourceLimits.initialConcurrentBlockingThreads = 0; },
         ERROR_SILENT},
        {"blocking threads max below initial",
         [](W &p, PRESPsService &) {
             // An initial count above its maximum is refused with the general error and no
             // message, unlike the history conflict, which is logged as inconsistent.
             p.writerResourceLimits.initialConcurrentBlockingThreads = 3;
             p.writerResourceLimits.maxConcurrentBlockingThreads = 2;
         },
         ERROR_SILENT},
        {"topic queries max below initial",
         [](W &p, PRESPsService &) {
             p.writerResourceLimits.initialActiveTopicQueries = 2;
             p.writerResourceLimits.maxActiveTopicQueries = 1;
         },
         ERROR_SILENT},
        {"service limit -1",
         [](W &p, PRESPsService &) { p.writerResourceLimits.serviceLimit2 = -1; }, ERROR_SILENT},
        {"service limit 2147483646",
         [](W &p, PRESPsService &) { p.writerResourceLimits.serviceLimit2 = 2147483646; },
         ERROR_SILENT},
        {"service limit 2147483645",
         [](W &p, PRESPsService &) { p.writerResourceLimits.serviceLimit2 = 2147483645; }, VALID},
        {"filters -2",
         [](W &p, PRESPsService &) { p.writerResourceLimits.maxRemoteReaderFilters = -2; },
         ERROR_SILENT},
        {"filters -1",
         [](W &p, PRESPsService &) { p.writerResourceLimits.maxRemoteReaderFilters = -1; }, VALID},
        {"strength -1", [](W &p, PRESPsService &) { p.ownershipStrength = -1; }, ERROR_SILENT},
        {"strength duration negative",
         [](W &p, PRESPsService &) {
             p.strengthDuration = {-1, 0};
         },
         ERROR_SILENT},
        {"deadline 0",
         [](W &p, PRESPsService &) {
             p.deadline = {0, 0};
         },
         ERROR_SILENT},
        {"lifespan 0",
         [](W &p, PRESPsService &) {
             p.lifespan = {0, 0};
         },
         ERROR_SILENT},
        {"max blocking negative",
         [](W &p, PRESPsService &) {
             p.reliability.maxBlockingTime = {-1, 9};
         },
         ERROR_SILENT},
        {"user data fills the pool buffer", [](W &p, PRESPsService &) { p.userData.length = 8; },
         VALID},
        {"user data above the pool buffer", [](W &p, PRESPsService &) { p.userData.length = 9; },
         ERROR_SILENT},
        {"user data without pool",
         [](W &p, PRESPsService &s) {
             // Just one octet, which would fit if the pool were there; the missing pool alone
             // causes the refusal.
             p.userData.length = 1;
             s.writerUserDataPool = nullptr;
         },
         ERROR_SILENT},
        {"property list without pool",
         [](W &p, PRESPsService &s) {
             p.propertyList.length = 1;
             s.writerPropertyPool = nullptr;
         },
         ERROR_SILENT},
        {"property list with pool", [](W &p, PRESPsService &) { p.propertyList.length = 1; },
         VALID},
        {"role name without pool",
         [](W &p, PRESPsService &s) {
             // Static because the property keeps the pointer: the check reads it after this lambda
             // has returned, when a local array would be gone.
             static char role[] = "role";
             p.entityName.roleName = role;
             s.publicationNamePool = nullptr;
         },
         ERROR_SILENT},
        {"best effort with application acknowledgment",
         [](W &p, PRESPsService &) { p.reliability.acknowledgmentKind = 1; }, INCONSISTENT_LOGGED},
        /* The first failing rule decides: the lease, silent, before the
         * acknowledgment's logged inconsistency. */
        {"lease 0 and application acknowledgment",
         [](W &p, PRESPsService &) {
             p.liveliness.leaseDuration = {0, 0};
             p.reliability.acknowledgmentKind = 1;
             p.ownershipStrength = -1;
         },
         ERROR_SILENT},
        {"depth above max samples before strength",
         [](W &p, PRESPsService &) {
             // A negative strength alone gives the silent error. Getting the logged inconsistency
             // instead shows that depth is compared with max samples before the strength is looked
             // at.
             p.history = {0, 0, 10};
             p.resourceLimits.maxSamples = 5;
             p.ownershipStrength = -1;
         },
         INCONSISTENT_LOGGED},
    };
    runCases(*PRESPsServiceWriterProperty_getDefault(), cases,
             PRESPsServiceWriterProperty_checkProperty);
}

// Tries the flag bits first, then the stateless settings. In the combinations listed, a writer
// passes with exactly one of bits 2 to 5 set; for example 0x14 has bits 2 and 4 and is refused.
TEST(PsServicePropertyCheck, StatelessWriterFlags)
{
    struct Flags {
        const char *what;
        uint32_t bits;
        Outcome outcome;
    } flags[] = {
        {"bit 2", 0x4, VALID},
        {"bit 3", 0x8, VALID},
        {"bit 4", 0x10, VALID},
        {"bit 5", 0x20, VALID},
        {"neither 2 nor 3", 0x0, INCONSISTENT_LOGGED},
        {"2 and 3", 0xc, INCONSISTENT_LOGGED},
        {"4 and 5", 0x30, INCONSISTENT_LOGGED},
        {"4 with 2", 0x14, INCONSISTENT_LOGGED},
        {"5 with 3", 0x28, INCONSISTENT_LOGGED},
    };
    for (const Flags &f : flags) {
        // The flags under test are already in the base, so each run is a table of one case whose
        // change does nothing.
        runCases(statelessWriter(f.bits),
                 std::vector<Case<W>>{{f.what, [](W &, PRESPsService &) {}, f.outcome}},
                 PRESPsServiceWriterProperty_checkProperty);
    }
    const std::vector<Case<W>> cases = {
        {"paired object id 0",
         [](W &p, PRESPsService &) { p.protocol.stateless.pairedObjectId = 0; }, ERROR_SILENT},
        {"second duration negative",
         [](W &p, PRESPsService &) {
             p.protocol.stateless.secondDuration = {-1, 0};
         },
         ERROR_SILENT},
        /* With bit 4 the broadcast period is not looked at. */
        {"bit 4, broadcast negative",
         [](W &p, PRESPsService &) {
             // Replaces the flags instead of adding to them: the base has bit 2, and 0x4 with 0x10
             // would give 0x14, which is refused as inconsistent.
             p.flags = PRES_PS_ENDPOINT_FLAG_STATELESS | 0x10;
             p.protocol.stateless.broadcastPeriod = {-1, 0};
         },
         VALID},
    };
    runCases(statelessWriter(0x4), cases, PRESPsServiceWriterProperty_checkProperty);

    /* A negative broadcast period names itself. */
    Service service;
    // Done by hand because runCases has no outcome for it: the reason is the general error, which
    // the table expects to be silent, but here a message is logged.
    W p = statelessWriter(0x4);
    p.protocol.stateless.broadcastPeriod = {-1, 0};
    WarningsOn on;
    LogCapture log;
    int failReason = 0;
    EXPECT_EQ(PRESPsServiceWriterProperty_checkProperty(service.record.get(), &failReason, &p,
                                                        nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(failReason, PRES_RETCODE_ERROR);
    EXPECT_TRUE(log.contains("broadcastPeriod")) << log.text();
    EXPECT_FALSE(log.contains("incompatible property")) << log.text();
}

// Moves one or a few settings of the reliable base across their limits. A value that is invalid by
// itself gives the silent error; two that contradict each other give the logged inconsistency,
// except for the watermarks, where low equal to high is a silent error.
TEST(PsServicePropertyCheck, ReliableWriterSettings)
{
    const std::vector<Case<W>> cases = {
        {"reliable", [](W &, PRESPsService &) {}, VALID},
        {"application acknowledgment",
         [](W &p, PRESPsService &) { p.reliability.acknowledgmentKind = 1; }, VALID},
        {"watermarks equal", [](W &p, PRESPsService &) { p.protocol.reliable.lowWatermark = 2; },
         ERROR_SILENT},
        {"low watermark negative",
         [](W &p, PRESPsService &) { p.protocol.reliable.lowWatermark = -1; }, ERROR_SILENT},
        {"high watermark negative skips",
         [](W &p, PRESPsService &) {
             // A negative high watermark switches the watermark rules off, so even a low watermark
             // of -5 passes, although -1 is refused when the high one is 2.
             p.protocol.reliable.highWatermark = -1;
             p.protocol.reliable.lowWatermark = -5;
         },
         VALID},
        {"fast heartbeat unset is not compared",
         [](W &p, PRESPsService &) {
             // {-1, 0} is the one negative value that means unset; the next case, {-1, 1}, is an
             // ordinary negative duration and is refused.
             p.protocol.reliable.fastHeartbeatPeriod = {-1, 0};
         },
         VALID},
        {"fast heartbeat negative",
         [](W &p, PRESPsService &) {
             p.protocol.reliable.fastHeartbeatPeriod = {-1, 1};
         },
         ERROR_SILENT},
        {"fast heartbeat after heartbeat",
         [](W &p, PRESPsService &) {
             // One fraction unit, 2^-32 s, past the heartbeat period of 3 s: the smallest step
             // that breaks the order.
             p.protocol.reliable.fastHeartbeatPeriod = {3, 1};
         },
         INCONSISTENT_LOGGED},
        {"late joiner after heartbeat",
         [](W &p, PRESPsService &) {
             // The base has both periods at 3 s and passes, so equal is allowed and later is not.
             p.protocol.reliable.lateJoinerHeartbeatPeriod = {4, 0};
         },
         INCONSISTENT_LOGGED},
        {"no heartbeat retries",
         [](W &p, PRESPsService &) { p.protocol.reliable.maxHeartbeatRetries = 0; }, ERROR_SILENT},
        {"unlimited heartbeat retries",
         [](W &p, PRESPsService &) { p.protocol.reliable.maxHeartbeatRetries = -1; }, VALID},
        {"min nack delay negative",
         [](W &p, PRESPsService &) {
             p.protocol.reliable.minNackResponseDelay = {-1, 0};
         },
         ERROR_SILENT},
        {"min nack delay after max",
         [](W &p, PRESPsService &) {
             // 1 s is valid as a delay but lies after the maximum of 1/16 s in the base.
             p.protocol.reliable.minNackResponseDelay = {1, 0};
         },
         INCONSISTENT_LOGGED},
        {"heartbeats per max samples above max samples",
         [](W &p, PRESPsService &) {
             p.protocol.reliable.heartbeatsPerMaxSamples = 10;
             p.resourceLimits.maxSamples = 5;
             // Keeps the depth within the 5 samples. Otherwise the history rule could fail first
             // with the same logged outcome, and the case would pass without reaching the
             // heartbeat rule.
             p.history.depth = 1;
         },
         INCONSISTENT_LOGGED},
        {"batching: heartbeats above max batches",
         [](W &p, PRESPsService &) {
             // With batching on, the heartbeats are measured against the batch limit: 10 against 5
             // batches is inconsistent.
             p.batch.enable = 1;
             p.protocol.reliable.heartbeatsPerMaxSamples = 10;
             p.writerResourceLimits.maxBatches = 5;
         },
         INCONSISTENT_LOGGED},
        {"batching: max samples not compared",
         [](W &p, PRESPsService &) {
             p.batch.enable = 1;
             p.protocol.reliable.heartbeatsPerMaxSamples = 10;
             // Unlimited batches leave nothing to exceed. The 5 samples set below would be too few
             // for 10 heartbeats without batching, so the case passes only if that comparison is
             // dropped.
             p.writerResourceLimits.maxBatches = -1;
             p.resourceLimits.maxSamples = 5;
         },
         VALID},
        {"first further duration negative",
         [](W &p, PRESPsService &) {
             p.protocol.reliable.furtherDuration1 = {-1, 0};
         },
         ERROR_SILENT},
        {"first further duration after the second",
         [](W &p, PRESPsService &) {
             // The second duration is 0 in the base, so a single fraction unit already puts the
             // first one after it.
             p.protocol.reliable.furtherDuration1 = {0, 1};
         },
         INCONSISTENT_LOGGED},
        {"further count 0", [](W &p, PRESPsService &) { p.protocol.reliable.furtherCount1 = 0; },
         ERROR_SILENT},
    };
    runCases(reliableWriter(), cases, PRESPsServiceWriterProperty_checkProperty);
}

// Starts from the default reader, which is best effort. The helpers below build the changes that
// repeat: a limit pair in the wrong order, and a setting that matters only once the reader is
// reliable.
TEST(PsServicePropertyCheck, ReaderRulesInOrder)
{
    using L = PRESPsReaderResourceLimitsQos;
    // Takes two pointers to members and returns a change that sets the initial count to 3 and the
    // maximum to 2. The inner lambda captures them by value because it is called long after this
    // one has returned.
    auto pair = [](int32_t L::*initial, int32_t L::*maximum) {
        return [initial, maximum](R &p, PRESPsService &) {
            p.readerResourceLimits.*initial = 3;
            p.readerResourceLimits.*maximum = 2;
        };
    };
    // Makes the reader reliable before applying the given change. Without that step the faulty
    // settings would be ignored and the case would come out valid, as the best effort case in the
    // table shows.
    auto reliable = [](std::function<void(R &)> more) {
        return [more](R &p, PRESPsService &) {
            p.reliability.kind = PRES_RELIABILITY_RELIABLE;
            more(p);
        };
    };
    const std::vector<Case<R>> cases = {
        {"default", [](R &, PRESPsService &) {}, VALID},
        {"remote writers", pair(&L::initialRemoteWriters, &L::maxRemoteWriters), ERROR_SILENT},
        {"infos", pair(&L::initialInfos, &L::maxInfos), ERROR_SILENT},
        {"remote writers per instance",
         pair(&L::initialRemoteWritersPerInstance, &L::maxRemoteWritersPerInstance), ERROR_SILENT},
        {"virtual writers per instance",
         pair(&L::initialRemoteVirtualWritersPerInstance, &L::maxRemoteVirtualWritersPerInstance),
         ERROR_SILENT},
        {"outstanding reads", pair(&L::initialOutstandingReads, &L::maxOutstandingReads),
         ERROR_SILENT},
        {"virtual writers", pair(&L::initialRemoteVirtualWriters, &L::maxRemoteVirtualWriters),
         ERROR_SILENT},
        {"topic queries", pair(&L::initialTopicQueries, &L::maxTopicQueries), ERROR_SILENT},
        {"initial infos 0", [](R &p, PRESPsService &) { p.readerResourceLimits.initialInfos = 0; },
         ERROR_SILENT},
        {"lease 0",
         [](R &p, PRESPsService &) {
             p.liveliness.leaseDuration = {0, 0};
         },
         ERROR_SILENT},
        {"minimum separation negative",
         [](R &p, PRESPsService &) {
             p.minimumSeparation = {-1, 0};
         },
         ERROR_SILENT},
        {"deadline 0",
         [](R &p, PRESPsService &) {
             p.deadline = {0, 0};
         },
         ERROR_SILENT},
        {"property list without pool",
         [](R &p, PRESPsService &s) {
             p.propertyList.length = 2;
             s.readerPropertyPool = nullptr;
         },
         ERROR_SILENT},
        /* Best effort and stateful: the protocol settings are not looked at. */
        {"best effort ignores its settings",
         [](R &p, PRESPsService &) { p.reliableSettings.count = 0; }, VALID},
        {"reliable", reliable([](R &) {}), VALID},
        {"heartbeat response negative", reliable([](R &p) {
             p.reliableSettings.minHeartbeatResponseDelay = {-1, 0};
         }),
         ERROR_SILENT},
        {"heartbeat response min after max", reliable([](R &p) {
             // One fraction unit is enough to pass the default maximum delay, which this case
             // leaves unchanged.
             p.reliableSettings.minHeartbeatResponseDelay = {0, 1};
         }),
         INCONSISTENT_LOGGED},
        {"nack period negative", reliable([](R &p) {
             p.reliableSettings.nackPeriod = {-1, 0};
         }),
         ERROR_SILENT},
        {"count 0", reliable([](R &p) { p.reliableSettings.count = 0; }), ERROR_SILENT},
        {"app-ack period negative", reliable([](R &p) {
             p.reliableSettings.appAckPeriod = {-2, 0};
         }),
         ERROR_SILENT},
        {"app-ack keep negative", reliable([](R &p) {
             p.reliableSettings.minAppAckResponseKeepDuration = {-1, 0};
         }),
         ERROR_SILENT},
        {"stateless without paired id",
         [](R &p, PRESPsService &) { p.flags = PRES_PS_ENDPOINT_FLAG_STATELESS; }, ERROR_SILENT},
        {"stateless with paired id",
         [](R &p, PRESPsService &) {
             // The stateless flag makes the paired object id compulsory, and the default reader
             // does not have one; the next case differs just by supplying it.
             p.flags = PRES_PS_ENDPOINT_FLAG_STATELESS;
             p.pairedObjectId = 0xc7;
         },
         VALID},
    };
    runCases(*PRESPsServiceReaderProperty_getDefault(), cases,
             PRESPsServiceReaderProperty_checkProperty);
}

// Unlike the property checks, this one does not stop at the first fault: it must log one line for
// each function that is absent and then return 0.
TEST(PsServicePropertyCheck, ForwarderNamesEveryMissingFunction)
{
    PRESPsServiceBuiltinChannelForwarder full = {};
    // Small lambdas without captures convert to plain function pointers. That this one returns
    // null does not matter: the forwarder counts as valid because the pointer is set.
    full.createSample = [](void *) -> void * { return nullptr; };
    full.deleteSample = [](void *, void *) {};
    full.transformSampleFromPres = [](void *, void **, const void *) { return 1; };
    full.returnSampleLoan = [](void *, void *) {};
    full.transformSampleToPres = [](void *, void **, const void *) { return 1; };
    full.returnPresSampleLoan = [](void *, void *) {};
    {
        LogCapture log;
        EXPECT_EQ(PRESPsServiceBuiltinChannelForwarder_isValid(&full), 1);
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
    // A copy of the full forwarder with the first two functions cleared, so exactly two lines are
    // due, in the order of the check.
    PRESPsServiceBuiltinChannelForwarder two = full;
    two.createSample = nullptr;
    two.deleteSample = nullptr;
    {
        LogCapture log;
        EXPECT_EQ(PRESPsServiceBuiltinChannelForwarder_isValid(&two), 0);
        // An assertion rather than an expectation, because the lines are indexed next and a
        // shorter list would be read past its end.
        ASSERT_EQ(log.lines().size(), 2u) << log.text();
        EXPECT_NE(log.lines()[0].find("createSample function"), std::string::npos);
        EXPECT_NE(log.lines()[1].find("deleteSample function"), std::string::npos);
    }
    /* All six are tested, in their order, after the first is missing. */
    const PRESPsServiceBuiltinChannelForwarder none = {};
    LogCapture log;
    EXPECT_EQ(PRESPsServiceBuiltinChannelForwarder_isValid(&none), 0);
    // The expected order of the messages. The pair for samples going to PRES comes before the pair
    // for samples coming from it, which differs from the order in which full was filled above.
    const char *order[] = {"createSample",
                           "deleteSample",
                           "transformSampleToPres",
                           "returnPresSampleLoan",
                           "transformSampleFromPres",
                           "returnSampleLoan"};
    ASSERT_EQ(log.lines().size(), 6u) << log.text();
    for (int i = 0; i < 6; ++i) {
        EXPECT_NE(log.lines()[static_cast<size_t>(i)].find(std::string(order[i]) + " function"),
                  std::string::npos)
            << log.lines()[static_cast<size_t>(i)];
    }
}

// Pins the parser's three results: null counts as the default and gives 0 like FULLY_ACK, APP_ACK
// gives 1, and text that does not match gives 2. Lower case, a trailing blank, a mere prefix and
// the empty string all fall in the last group, so a caller has to tell null from empty.
TEST(PsServicePropertyCheck, WaitForAckModeIsExact)
{
    struct {
        const char *text;
        int mode;
    } cases[] = {{nullptr, 0}, {"FULLY_ACK", 0}, {"APP_ACK", 1}, {"app_ack", 2},
                 {"", 2},      {"APP_ACK ", 2},  {"FULLY", 2}};
    for (const auto &c : cases) {
        EXPECT_EQ(PRESPsServiceWaitForAckModeKind_fromString(c.text), c.mode)
            << (c.text == nullptr ? "NULL" : c.text);
    }
}
