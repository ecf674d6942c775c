/* Making a reader's queue from its record: the queue kind, durable state
 * and its database connection, the property rules, topic-query queues, the
 * subscriber's shared virtual writer list and the filters of existing query
 * conditions. Every queue is a real one over the test type plug-ins. */
#include "presentation/PsServiceReaderQueue.h"

#include "PsServiceReaderQueueFixture.h"
#include "RecordCopierSupport.h"
#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Expected value wherever a waiting time or a deadline has to be unlimited; same() compares it
// part by part with what the queue's record holds.
constexpr JIXNtpTime kInfinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

// Counts matching lines rather than matches: a line that holds the needle twice still adds 1,
// because each comparison yields a bool that is added as 0 or 1. Tests use it where a message must
// appear exactly once, which a plain contains check could not show.
int linesWith(const LogCapture &log, const char *needle)
{
    int n = 0;
    for (const std::string &line : log.lines()) n += line.find(needle) != std::string::npos;
    return n;
}

/* An address whose first pointer still lies in the program's own mapping
 * and whose ODBC driver table would run past that mapping's end, as text. */
std::string tableAcrossTheProgramsEnd()
{
    // Stays 0 when the walk finds no loadable segment; the text below is then left empty and the
    // calling test stops at its assertion.
    uintptr_t end = 0;
    dl_iterate_phdr(
        [](struct dl_phdr_info *info, size_t, void *data) {
            // The lambda captures nothing, so it converts to the plain function pointer
            // dl_iterate_phdr takes; the running maximum therefore travels through the data
            // argument.
            uintptr_t &last = *static_cast<uintptr_t *>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD) continue;
                // One past the segment's last byte in memory: load bias plus link-time address
                // plus size. The memory size is used, not the file size, so zero-initialized data
                // at the tail counts as part of the mapping.
                const uintptr_t e = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
                if (e > last) last = e;
            }
            // A nonzero result ends the walk after this one object, so the segments of shared
            // libraries loaded elsewhere cannot raise the maximum.
            return 1; /* the program comes first */
        },
        &end);
    char text[32] = "";
    Dl_info info;
    // The last place where one whole pointer still fits. With 8-byte pointers and an end of 0x5000
    // this is 0x4ff8: the first entry of a table there is inside, the second would start at
    // 0x5000. If end is 0 the subtraction wraps, but the test of end below keeps the result from
    // being used.
    void *start = reinterpret_cast<void *>(end - sizeof(void *));
    // dladdr must also attribute the address to a loaded object. Without that the case would be
    // refused for lying outside every library, which another setting covers already, and not for
    // running past the end.
    if (end != 0 && dladdr(start, &info) != 0) std::snprintf(text, sizeof text, "%p", start);
    return text;
}

// Exact comparison of both parts with no tolerance, so {0, 1} and {0, 0} are different times.
bool same(const JIXNtpTime &a, const JIXNtpTime &b)
{
    return a.sec == b.sec && a.frac == b.frac;
}

// Adds log masks and SQLite data sources to the fixture. Tests that never call sqliteSource leave
// the connection group null, so their readers have no connection to restore state from.
class CreateReaderQueueTest : public ReaderQueueFixture {
protected:
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x3};

    /* A SQLite data source over unixODBC and the group that connects. */
    std::string sqliteSource(const char *name)
    {
        // The group is made on first use and shared by later sources of the same test. makeReader
        // copies the pointer into the reader's record, so a test has to call this before it makes
        // a reader. The fixture deletes the group after the queues that may use its connections.
        if (connectionGroup == nullptr) connectionGroup = PRESOdbcDatabaseConnectionGroup_new();
        return sources.addSqlite(name);
    }

    jixtest::OdbcDataSources sources;
};

/* The low six bits pick the queue, the whole octet durable state: only 4
 * and 7 open the data source; built-in and builtin-topic kinds never do. */
TEST_F(CreateReaderQueueTest, KindPicksQueueAndDurableState)
{
    const std::string dsn = sqliteSource("kinds");
    // Examples of the two masks: 0xC7 & 0x3F is 0x07, so 0x3C7 gets a keyed queue, yet its whole
    // octet is not 7 and nothing is restored. Likewise 0x7C4 gets the keyless queue of 4 without
    // the durable state that 0x404 has.
    struct Case {
        uint32_t oid;
        bool keyless;
        int32_t restore;
    } cases[] = {
        {0x13C, true, 0}, {0x23D, false, 0}, {0x3C7, false, 0}, {0x404, true, 1},
        {0x507, false, 1}, {0x603, true, 0}, {0x7C4, true, 0},  {0x802, false, 0},
    };
    PRESPsServiceReaderGroupRW *group = makeSubscriber(0x1, PRES_ACCESS_SCOPE_TOPIC);
    ASSERT_NE(nullptr, group);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.oid);
        EXPECT_EQ(c.keyless, PRESPsService_isKeylessQueueKind(c.oid));
        PRESPsServiceReaderRW *rw = makeReader(group, c.oid);
        ASSERT_NE(nullptr, rw);
        // Each reader is given the same usable source and frequency, so a difference in the
        // outcome can come only from its object id.
        setProperties(rw, {{"dds.data_reader.state.odbc.dsn", dsn},
                           {"dds.data_reader.state.checkpoint_frequency", "3"}});
        LogCapture log;
        // A value the creation is not expected to produce, so the 0 checked below proves that the
        // output was written and not merely left alone.
        int32_t depth = -7;
        void *q = createQueue(rw, group, &depth);
        ASSERT_NE(nullptr, q);
        EXPECT_FALSE(log.contains("ODBC database connection"));
        EXPECT_EQ(0, depth);
        if (c.keyless) {
            const PRESPsReaderQueueProperty &p = keyless(q)->property;
            EXPECT_EQ(c.restore, p.restoreDurableState);
            // The configured 3 counts only together with durable state; a queue that restores
            // nothing keeps 1 although its reader has the property.
            EXPECT_EQ(c.restore ? 3 : 1, p.checkpointFrequency);
            /* with the connection the durable state's virtual reader is made */
            if (c.restore) {
                EXPECT_NE(nullptr, PRESPsReaderQueue_getVirtualReader(keyless(q)));
            }
        } else {
            const PRESCstReaderCollatorProperty &p = keyed(q)->property;
            EXPECT_EQ(c.restore, p.restoreState);
            EXPECT_EQ(c.restore ? 3 : 1, p.checkpointFrequency);
        }
    }
}

/* A data source that cannot be opened is logged once and the queue made
 * without durable state; so is a driver address outside every library,
 * or a driver table that runs past the end of its library. */
TEST_F(CreateReaderQueueTest, UnusableDataSourceGivesNoDurableState)
{
    const std::string dsn = sqliteSource("good");
    // Asserted at once because the last setting depends on it: without a real address that case
    // would no longer exercise a table crossing the end of a mapping.
    const std::string acrossTheEnd = tableAcrossTheProgramsEnd();
    ASSERT_FALSE(acrossTheEnd.empty());
    PRESPsServiceReaderGroupRW *group = makeSubscriber(0x1, PRES_ACCESS_SCOPE_TOPIC);
    ASSERT_NE(nullptr, group);
    // The first setting names a missing source and has one entry; the others name the good source
    // and spoil only the driver address. The loop relies on this shape, taking more than one entry
    // to mean that the driver message is expected too.
    const std::vector<std::pair<std::string, std::string>> badSettings[] = {
        {{"dds.data_reader.state.odbc.dsn", "NoSuchSource"}},
        {{"dds.data_reader.state.odbc.dsn", dsn},
         {"dds.data_reader.state.odbc.driver_ptr", "0x10"}},
        {{"dds.data_reader.state.odbc.dsn", dsn}, {"dds.data_reader.state.odbc.driver_ptr", "zz"}},
        {{"dds.data_reader.state.odbc.dsn", dsn},
         {"dds.data_reader.state.odbc.driver_ptr", acrossTheEnd}},
    };
    // Raised before each use, so the readers are 0x207, 0x307, 0x407 and 0x507. The low octet
    // stays 0x07, a kind that does ask for durable state, and each reader has a record key of its
    // own.
    uint32_t oid = 0x107;
    for (const auto &settings : badSettings) {
        SCOPED_TRACE(settings.back().second);
        PRESPsServiceReaderRW *rw = makeReader(group, oid += 0x100);
        ASSERT_NE(nullptr, rw);
        setProperties(rw, settings);
        LogCapture log;
        void *q = createQueue(rw, group);
        ASSERT_NE(nullptr, q);
        // One line whatever the cause: a bad driver address is reported with its own message and
        // still ends in a single connection message.
        EXPECT_EQ(1, linesWith(log, "ODBC database connection"));
        EXPECT_EQ(settings.size() > 1 ? 1 : 0,
                  linesWith(log, "driver_ptr is not an address in a loaded library"));
        // The queue exists and is usable as a keyed one; only the restoring is dropped.
        EXPECT_EQ(0, keyed(q)->property.restoreState);
    }
}

/* The keyed queue's property rules, one case per property value. */
TEST_F(CreateReaderQueueTest, KeyedPropertyRules)
{
    PRESPsServiceReaderGroupRW *group = makeSubscriber(0x1, PRES_ACCESS_SCOPE_TOPIC);
    ASSERT_NE(nullptr, group);
    // The pointer to member lets one loop check a different field per row. The rows show that
    // numbers may be hexadecimal (0x100 gives 256), that BY_KEY_HASH must match in case and
    // length, even a trailing space spoiling it, and that a checkpoint frequency below 1 or not
    // numeric becomes 1. Two property names lead to the same computeSampleHash field.
    struct Case {
        const char *name;
        const char *value;
        int32_t PRESCstReaderCollatorProperty::*field;
        int32_t expected;
    } cases[] = {
        {"dds.data_reader.queue.effective_access_scope", "0x2",
         &PRESCstReaderCollatorProperty::accessScope, 2},
        {"dds.data_reader.queue.effective_access_scope", "0",
         &PRESCstReaderCollatorProperty::accessScope, 0},
        {"dds.data_reader.queue.effective_ordered_access", "no",
         &PRESCstReaderCollatorProperty::orderedAccess, 0},
        {"dds.data_reader.queue.instance_order_access_kind", "BY_KEY_HASH",
         &PRESCstReaderCollatorProperty::instanceOrderByKeyHash, 1},
        {"dds.data_reader.queue.instance_order_access_kind", "by_key_hash",
         &PRESCstReaderCollatorProperty::instanceOrderByKeyHash, 0},
        {"dds.data_reader.queue.instance_order_access_kind", "BY_KEY_HASH ",
         &PRESCstReaderCollatorProperty::instanceOrderByKeyHash, 0},
        {"dds.data_reader.state.checkpoint_frequency", "0",
         &PRESCstReaderCollatorProperty::checkpointFrequency, 1},
        {"dds.data_reader.state.checkpoint_frequency", "-5",
         &PRESCstReaderCollatorProperty::checkpointFrequency, 1},
        {"dds.data_reader.state.checkpoint_frequency", "abc",
         &PRESCstReaderCollatorProperty::checkpointFrequency, 1},
        {"dds.data_reader.state.checkpoint_frequency", "12",
         &PRESCstReaderCollatorProperty::checkpointFrequency, 12},
        {"dds.data_reader.state.persistence_service.request_depth", "abc",
         &PRESCstReaderCollatorProperty::persistenceRequestDepth, 0},
        {"dds.data_reader.state.persistence_service.request_depth", "9",
         &PRESCstReaderCollatorProperty::persistenceRequestDepth, 9},
        {"dds.data_reader.state.filter_old_samples", "TRUE",
         &PRESCstReaderCollatorProperty::filterOldSamples, 1},
        {"dds.data_reader.reliability.delegate_reliability", "yes",
         &PRESCstReaderCollatorProperty::delegateReliability, 1},
        {"dds.data_reader.virtual_ownership", "1", &PRESCstReaderCollatorProperty::virtualOwnership,
         1},
        {"dds.data_reader.querycondition.always_pass_not_alive_samples", "true",
         &PRESCstReaderCollatorProperty::alwaysPassNotAliveSamples, 1},
        {"dds.data_reader.test.filter_on_serialized_only", "1",
         &PRESCstReaderCollatorProperty::filterOnSerializedOnly, 1},
        {"dds.data_reader.history.memory_manager.fast_pool.pool_buffer_max_size", "0x100",
         &PRESCstReaderCollatorProperty::poolBufferMaxSize, 256},
        {"dds.data_reader.type_support.use_42e_alignment", "1",
         &PRESCstReaderCollatorProperty::use42eAlignment, 1},
        {"dds.type_plugin.force_md5_keyhash", "1", &PRESCstReaderCollatorProperty::forceMd5KeyHash,
         1},
        {"dds.data_reader.compute_sample_hash", "1",
         &PRESCstReaderCollatorProperty::computeSampleHash, 1},
        {"dds.data_reader.deserialize_sample_signature", "1",
         &PRESCstReaderCollatorProperty::computeSampleHash, 1},
        {"dds.data_reader.state.filter_redundant_samples", "0",
         &PRESCstReaderCollatorProperty::virtualWriterMode, 0},
    };
    // The first reader is 0x107. A new id per row is needed because the queues of earlier rows
    // live until the fixture shuts down and their readers' records must stay as they are.
    uint32_t oid = 0x7;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        PRESPsServiceReaderRW *rw = makeReader(group, oid += 0x100);
        ASSERT_NE(nullptr, rw);
        // Only the one property is set, so the value seen cannot be the effect of another rule.
        setProperties(rw, {{c.name, c.value}});
        int32_t depth = -7;
        void *q = createQueue(rw, group, &depth);
        ASSERT_NE(nullptr, q);
        // Member access binds tighter than the pointer-to-member operator, and c.field is
        // evaluated first, so this reads the row's field from the queue's property record.
        EXPECT_EQ(c.expected, keyed(q)->property.*c.field);
        // Checked for each row, not only the request_depth ones: the caller's depth has to agree
        // with the queue's, and is 0 when the property is absent or not a number.
        EXPECT_EQ(keyed(q)->property.persistenceRequestDepth, depth);
        // The delegation flag lives in two places, the queue's property and the reader's record,
        // and they must not drift apart.
        EXPECT_EQ(keyed(q)->property.delegateReliability, rw->delegateReliability);
    }
}

/* An effective access scope outside 0 to 3 makes nothing; the flags
 * written before stay, the caller's depth is untouched. */
TEST_F(CreateReaderQueueTest, InvalidEffectiveAccessScopeMakesNothing)
{
    PRESPsServiceReaderGroupRW *group = makeSubscriber(0x1, PRES_ACCESS_SCOPE_TOPIC);
    ASSERT_NE(nullptr, group);
    // The nearest values on either side of the allowed range, and 0x10, which is read as 16 and
    // not as a 0 followed by junk.
    for (const char *value : {"4", "-1", "0x10"}) {
        SCOPED_TRACE(value);
        // The same object id serves all three rounds, which works because no queue is made from
        // it. newRecord clears the record, so the flags checked below start at 0 each time.
        PRESPsServiceReaderRW *rw = makeReader(group, 0x107);
        ASSERT_NE(nullptr, rw);
        setProperties(rw, {{"dds.data_reader.queue.effective_access_scope", value},
                           {"dds.data_reader.take_snapshot", "1"},
                           {"dds.data_reader.reliability.delegate_reliability", "1"},
                           {"dds.data_reader.state.persistence_service.request_depth", "5"}});
        LogCapture log;
        int32_t depth = -7;
        EXPECT_EQ(nullptr, createQueue(rw, group, &depth));
        EXPECT_EQ(1, linesWith(log, "invalid effective access_scope"));
        EXPECT_EQ(-7, depth);
        EXPECT_EQ(1, rw->takeSnapshot);
        EXPECT_EQ(1, rw->delegateReliability);
    }
    /* the keyless queue does not read it */
    PRESPsServiceReaderRW *rw = makeReader(group, 0x204);
    ASSERT_NE(nullptr, rw);
    // A keyed queue would be refused with 9, as the loop above shows for 4.
    setProperties(rw, {{"dds.data_reader.queue.effective_access_scope", "9"}});
    EXPECT_NE(nullptr, createQueue(rw, group));
}

/* max_total_instances: AUTO (0) and LENGTH_AUTO (-2) keep max_instances. */
TEST_F(CreateReaderQueueTest, TotalInstanceMaximum)
{
    PRESPsServiceReaderGroupRW *group = makeSubscriber(0x1, PRES_ACCESS_SCOPE_TOPIC);
    ASSERT_NE(nullptr, group);
    // Each pair is the configured total and the expected one. Only 0 and -2 are replaced by the 50
    // of maxInstances; -1 is negative too but passes through, and 1000 may exceed maxInstances.
    const int32_t cases[][2] = {{0, 50}, {-2, 50}, {1000, 1000}, {-1, -1}};
    uint32_t oid = 0x7;
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0]);
        PRESPsServiceReaderRW *rw = makeReader(group, oid += 0x100);
        ASSERT_NE(nullptr, rw);
        rw->qos.resourceLimits.initialInstances = 4;
        rw->qos.resourceLimits.maxInstances = 50;
        rw->qos.readerResourceLimits.maxTotalInstances = c[0];
        void *q = createQueue(rw, group);
        ASSERT_NE(nullptr, q);
        // The initial total has no setting of its own here and follows initialInstances in all
        // four cases.
        EXPECT_EQ(4, keyed(q)->property.initialTotalInstances);
        EXPECT_EQ(c[1], keyed(q)->property.maxTotalInstances);
        EXPECT_EQ(50, keyed(q)->property.maxInstances);
    }
}

/* AUTO waiting times follow the subscriber's scope (also when a keyed
 * queue's effective scope differs); the redundant-sample mode follows. */
TEST_F(CreateReaderQueueTest, AutoWaitingTimesAndRedundantMode)
{
    // The expected mode is 2 whenever the waiting times are infinite. Otherwise it is 0 for ids
    // ending in 0xC7 or 0xC4 and 1 for the rest. The scope goes first: 0x8C7 under the highest
    // offered scope has mode 2, while 0x3C7 under topic scope has 0. The rows 0x707 and 0x907 set
    // an effective scope and still follow the subscriber's.
    struct Case {
        int32_t groupScope;
        uint32_t oid;
        const char *effectiveScope; /* or NULL */
        bool infinite;
        int32_t mode;
    } cases[] = {
        {PRES_ACCESS_SCOPE_INSTANCE, 0x107, nullptr, false, 1},
        {PRES_ACCESS_SCOPE_TOPIC, 0x207, nullptr, false, 1},
        {PRES_ACCESS_SCOPE_TOPIC, 0x3C7, nullptr, false, 0},
        {PRES_ACCESS_SCOPE_TOPIC, 0x404, nullptr, false, 1},
        {PRES_ACCESS_SCOPE_TOPIC, 0x5C4, nullptr, false, 0},
        {PRES_ACCESS_SCOPE_GROUP, 0x607, nullptr, true, 2},
        {PRES_ACCESS_SCOPE_GROUP, 0x707, "1", true, 2},
        {PRES_ACCESS_SCOPE_HIGHEST_OFFERED, 0x8C7, nullptr, true, 2},
        {PRES_ACCESS_SCOPE_TOPIC, 0x907, "2", false, 1},
    };
    // Incremented before use, so each case has a subscriber of its own, from 0x11 on, and a scope
    // set for one case cannot reach the next.
    uint32_t groupOid = 0x10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.oid);
        PRESPsServiceReaderGroupRW *group = makeSubscriber(++groupOid, c.groupScope);
        ASSERT_NE(nullptr, group);
        PRESPsServiceReaderRW *rw = makeReader(group, c.oid);
        ASSERT_NE(nullptr, rw);
        if (c.effectiveScope != nullptr) {
            setProperties(rw, {{"dds.data_reader.queue.effective_access_scope", c.effectiveScope}});
        }
        // No group is passed, so the subscriber's scope has to be found through the reader's
        // record, where makeReader stored it. The fixture also has no shared list to note for
        // deletion.
        void *q = createQueue(rw, nullptr);
        ASSERT_NE(nullptr, q);
        const JIXNtpTime expected = c.infinite ? kInfinite : JIXNtpTime{0, 0};
        if (PRESPsService_isKeylessQueueKind(c.oid)) {
            const PRESPsReaderQueueProperty &p = keyless(q)->property;
            EXPECT_TRUE(same(expected, p.availability.maxDataAvailabilityWaitingTime));
            EXPECT_TRUE(same(expected, p.availability.maxEndpointAvailabilityWaitingTime));
            EXPECT_EQ(c.mode, p.virtualWriterListKind);
        } else {
            const PRESCstReaderCollatorProperty &p = keyed(q)->property;
            EXPECT_TRUE(same(expected, p.maxDataAvailabilityWaitingTime));
            EXPECT_TRUE(same(expected, p.maxEndpointAvailabilityWaitingTime));
            EXPECT_EQ(c.mode, p.virtualWriterMode);
        }
    }
    /* a set time passes unchanged and, not zero, asks for mode 2 */
    PRESPsServiceReaderGroupRW *group = makeSubscriber(0x50, PRES_ACCESS_SCOPE_TOPIC);
    PRESPsServiceReaderRW *rw = makeReader(group, 0xA07);
    ASSERT_NE(nullptr, rw);
    // One unit of the fraction, the smallest time that is not zero. It is enough to turn the mode
    // from 1, seen above for 0x207 under the same scope, into 2; the endpoint waiting time is left
    // at its default.
    rw->qos.availability.maxDataAvailabilityWaitingTime = {0, 1};
    void *q = createQueue(rw, group);
    ASSERT_NE(nullptr, q);
    EXPECT_TRUE(same(JIXNtpTime{0, 1}, keyed(q)->property.maxDataAvailabilityWaitingTime));
    EXPECT_EQ(2, keyed(q)->property.virtualWriterMode);
}

/* The fields both records copy from the QoS, checked on a reader with
 * values away from every default. */
TEST_F(CreateReaderQueueTest, RecordsCarryTheQos)
{
    PRESPsServiceReaderGroupRW *group = makeSubscriber(0x1, PRES_ACCESS_SCOPE_TOPIC);
    ASSERT_NE(nullptr, group);
    // Applied to a keyless and a keyed reader alike, so the two property records can be compared
    // with one set of numbers. Nearly all the numbers differ, which makes a field filled from the
    // wrong source show up.
    auto shape = [](PRESPsServiceReaderRW *rw) {
        PRESPsServiceReaderQos &q = rw->qos;
        q.reliable = 1;
        q.resourceLimits.initialSamples = 3;
        q.resourceLimits.maxSamples = 90;
        q.resourceLimits.sampleIncrement = 7;
        q.readerResourceLimits.maxSamplesPerRemoteWriter = 11;
        q.readerResourceLimits.initialRemoteWriters = 4;
        q.readerResourceLimits.maxRemoteWriters = 12;
        q.readerResourceLimits.maxSamplesPerRead = 17;
        q.readerResourceLimits.maxRemoteWritersPerSample = 6;
        q.deadline = {5, 0};
        q.minimumSeparation = {1, 0};
        q.history = {1, 0, 9};
        q.durability = {1, 0};
        q.destinationOrder = {1, 0, {2, 0}};
        // The kind that defers to the flag set on the next line: both queues are expected to hold
        // 1, the flag, and not this 2.
        q.typeSupport.cdrPaddingKind = 2;
        rw->cdrPaddingFlag = 1;
    };
    PRESPsServiceReaderRW *a = makeReader(group, 0x104);
    PRESPsServiceReaderRW *b = makeReader(group, 0x207);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    shape(a);
    shape(b);
    void *qa = createQueue(a, group);
    void *qb = createQueue(b, group);
    ASSERT_NE(nullptr, qa);
    ASSERT_NE(nullptr, qb);
    const PRESPsReaderQueueProperty &k = keyless(qa)->property;
    // Not a plain copy: the QoS flag reliable = 1 becomes kind 2 in both records.
    EXPECT_EQ(2, k.reliabilityKind);
    EXPECT_EQ(3, k.samples.initial);
    EXPECT_EQ(7, k.samples.increment);
    EXPECT_EQ(11, k.maxSamplesPerRemoteWriter);
    EXPECT_EQ(4, k.remoteWriters.initial);
    EXPECT_EQ(17, k.maxSamplesPerRead);
    EXPECT_EQ(6, k.maxRemoteWritersPerSample);
    // The keyless queue has the deadline from its creation, whereas the keyed record below still
    // shows an infinite one.
    EXPECT_TRUE(same(JIXNtpTime{5, 0}, k.deadlinePeriod));
    EXPECT_TRUE(same(JIXNtpTime{1, 0}, k.minimumSeparation));
    EXPECT_EQ(9, k.historyDepth);
    EXPECT_EQ(1, k.durabilityKind);
    EXPECT_EQ(1, k.destinationOrderKind);
    EXPECT_EQ(1, k.typeSupportOption) << "AUTO padding takes the participant's flag";
    // Comes from the subscriber made with topic scope, since no effective scope is set on the
    // reader.
    EXPECT_EQ(1, k.accessScope);
    EXPECT_EQ(a->reader.guid.objectId, k.readerGuid.objectId);
    EXPECT_EQ(a->qos.virtualGuid.objectId, k.virtualGuid.objectId);
    const PRESCstReaderCollatorProperty &c = keyed(qb)->property;
    EXPECT_EQ(2, c.reliabilityKind);
    EXPECT_EQ(3, c.initialSamples);
    EXPECT_EQ(7, c.sampleGrowthIncrement);
    EXPECT_EQ(12, c.maxRemoteWriters);
    EXPECT_EQ(17, c.maxSamplesPerRead);
    EXPECT_TRUE(same(kInfinite, c.deadlinePeriod)) << "the deadline event sets it later";
    EXPECT_TRUE(same(JIXNtpTime{1, 0}, c.minimumSeparation));
    EXPECT_EQ(9, c.historyDepth);
    EXPECT_EQ(1, c.cdrPaddingKind);
    EXPECT_TRUE(same(JIXNtpTime{2, 0}, c.sourceTimestampTolerance));
}

/* Topic-query queues: no durable state, no filter, zero separation; the
 * keyless one protocol acknowledgment and an infinite deadline, the keyed
 * one the reader's acknowledgment kind. The group argument is ignored. */
TEST_F(CreateReaderQueueTest, TopicQueryQueues)
{
    const std::string dsn = sqliteSource("tq");
    // Group scope matters here: a reader's own queue would store a shared list in this subscriber,
    // so the null check in the loop really shows that a topic-query queue leaves it alone.
    PRESPsServiceReaderGroupRW *group = makeSubscriber(0x1, PRES_ACCESS_SCOPE_GROUP);
    ASSERT_NE(nullptr, group);
    const MIGRtpsGuid query = {7, 7, 7, 0x1C3};
    PRESContentFilterPolicy policy;
    std::memset(&policy, 0, sizeof policy);
    // Both ids end in octets that restore durable state for a reader's own queue, so the zeros
    // expected below are due to the topic query. The suffix makes the list's element type
    // unsigned.
    for (uint32_t oid : {0x104u, 0x207u}) {
        SCOPED_TRACE(oid);
        PRESPsServiceReaderRW *rw = makeReader(group, oid);
        ASSERT_NE(nullptr, rw);
        setProperties(rw, {{"dds.data_reader.state.odbc.dsn", dsn},
                           {"dds.data_reader.reliability.delegate_reliability", "1"}});
        /* The keyed queue keeps the reader's acknowledgment kind; the
         * keyless one drops it. */
        rw->qos.acknowledgmentKind = 1;
        rw->qos.deadline = {5, 0};
        rw->qos.minimumSeparation = {1, 0};
        rw->contentFilterPolicy = &policy;
        int32_t depth = -7;
        void *q = createQueue(rw, group, &depth, &query);
        ASSERT_NE(nullptr, q);
        EXPECT_EQ(0, depth);
        // The property asked for delegation, yet the record stays at 0 for a topic-query queue.
        EXPECT_EQ(0, rw->delegateReliability);
        EXPECT_EQ(nullptr, group->virtualWriterList) << "the group is not touched";
        if (oid == 0x104u) {
            const PRESPsReaderQueue *k = keyless(q);
            EXPECT_EQ(0, k->property.acknowledgmentKind);
            EXPECT_TRUE(same(kInfinite, k->property.deadlinePeriod));
            EXPECT_TRUE(same(JIXNtpTime{0, 0}, k->property.minimumSeparation));
            EXPECT_EQ(0, k->property.restoreDurableState);
            EXPECT_EQ(query.objectId, k->property.topicQueryGuid.objectId);
            EXPECT_EQ(nullptr, k->contentFilterPolicy);
        } else {
            const PRESCstReaderCollator *k = keyed(q);
            EXPECT_EQ(1, k->property.acknowledgmentKind);
            EXPECT_TRUE(same(JIXNtpTime{0, 0}, k->property.minimumSeparation));
            EXPECT_EQ(0, k->property.restoreState);
            EXPECT_EQ(query.objectId, k->property.topicQueryGuid.objectId);
            EXPECT_EQ(nullptr, k->contentFilterPolicy);
        }
    }
    /* a zero GUID is the reader's own queue */
    PRESPsServiceReaderRW *rw = makeReader(group, 0x307);
    ASSERT_NE(nullptr, rw);
    rw->contentFilterPolicy = &policy;
    const MIGRtpsGuid zero = {0, 0, 0, 0};
    void *q = createQueue(rw, group, nullptr, &zero);
    ASSERT_NE(nullptr, q);
    // The policy that the topic-query queues went without is installed here, on a reader prepared
    // in the same way.
    EXPECT_EQ(&policy, keyed(q)->contentFilterPolicy);
    EXPECT_EQ(0u, keyed(q)->property.topicQueryGuid.objectId);
}

/* Under group scope the first reader's list becomes the subscriber's and
 * the next reader's queue is made with it; a topic-scope subscriber keeps
 * none. */
TEST_F(CreateReaderQueueTest, GroupScopeSharesTheVirtualWriterList)
{
    PRESPsServiceReaderGroupRW *group = makeSubscriber(0x1, PRES_ACCESS_SCOPE_GROUP);
    PRESPsServiceReaderGroupRW *topicGroup = makeSubscriber(0x2, PRES_ACCESS_SCOPE_TOPIC);
    ASSERT_NE(nullptr, group);
    ASSERT_NE(nullptr, topicGroup);
    PRESPsServiceReaderRW *first = makeReader(group, 0x104);
    PRESPsServiceReaderRW *second = makeReader(group, 0x204);
    PRESPsServiceReaderRW *keyedReader = makeReader(group, 0x307);
    PRESPsServiceReaderRW *other = makeReader(topicGroup, 0x404);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    ASSERT_NE(nullptr, keyedReader);
    ASSERT_NE(nullptr, other);
    void *q1 = createQueue(first, group);
    ASSERT_NE(nullptr, q1);
    PRESReaderQueueVirtualWriterList *list = group->virtualWriterList;
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(list, PRESPsReaderQueue_getVirtualWriterList(keyless(q1)));
    // The subscriber's sample list is the one belonging to the shared list, not a second object to
    // be kept or released separately.
    EXPECT_EQ(PRESReaderQueueVirtualWriterList_getGroupSampleList(list),
              group->group.groupSampleList);
    void *q2 = createQueue(second, group);
    ASSERT_NE(nullptr, q2);
    EXPECT_EQ(list, PRESPsReaderQueue_getVirtualWriterList(keyless(q2)));
    void *q3 = createQueue(keyedReader, group);
    ASSERT_NE(nullptr, q3);
    // A keyed queue joins the list that a keyless one brought in, so sharing does not depend on
    // the queue kind.
    EXPECT_EQ(list, PRESCstReaderCollator_getVirtualWriterList(keyed(q3)));
    EXPECT_EQ(list, group->virtualWriterList);
    /* the listener parameter names the subscriber under group scope */
    EXPECT_EQ(reinterpret_cast<void *>(1), first->queueListenerContext[0]);
    EXPECT_EQ(service, first->queueListenerContext[1]);
    EXPECT_EQ(&group->group.selfWR, first->queueListenerContext[2]);
    EXPECT_EQ(nullptr, first->queueListenerContext[3]);
    EXPECT_EQ(&first->reader.selfWR, first->queueListenerContext[4]);
    EXPECT_EQ(reinterpret_cast<void *>(1), keyedReader->queueListenerContext[3]);

    void *q4 = createQueue(other, topicGroup);
    ASSERT_NE(nullptr, q4);
    EXPECT_EQ(nullptr, topicGroup->virtualWriterList);
    EXPECT_EQ(nullptr, other->queueListenerContext[0]);
    // Outside group scope slot 2 refers to the reader itself.
    EXPECT_EQ(&other->reader.selfWR, other->queueListenerContext[2]);
}

/* The first queues of group-scope subscribers, made one after another
 * with each subscriber's record open (as the reader's enabling makes
 * them), while another worker copies the subscribers' records as the
 * readers' notice does (without their areas, checked by the modification
 * epoch): the shared virtual writer list and the group sample list handed
 * to the subscriber are stored in atomic words (run under
 * ThreadSanitizer, which checks the copies against the stores). A whole
 * copy holds both lists or neither. */
TEST_F(CreateReaderQueueTest, ACopiedSubscriberSeesItsSharedListsWhole)
{
    constexpr int ROUNDS = 20;
    std::vector<PRESPsServiceReaderGroupRW *> groups;
    std::vector<PRESPsServiceReaderRW *> readers;
    std::vector<REDAWeakReference> records;
    // All records are made and filled before the copying worker starts. newRecord clears them with
    // plain writes, which would race with the copies if they were made in the second loop.
    for (uint32_t i = 0; i < ROUNDS; ++i) {
        PRESPsServiceReaderGroupRW *g = makeSubscriber(0x10 + i, PRES_ACCESS_SCOPE_GROUP);
        ASSERT_NE(nullptr, g);
        // The subscriber's number moves up one octet and 0x04 selects the keyless queue:
        // subscriber 0x10 has reader 0x1004, the last one, 0x23, has 0x2304. The keyless cast in
        // the second loop relies on this.
        PRESPsServiceReaderRW *rw = makeReader(g, ((0x10 + i) << 8) | 0x04);
        ASSERT_NE(nullptr, rw);
        groups.push_back(g);
        readers.push_back(rw);
        records.push_back(g->group.selfWR);
    }
    jixtest::RecordCopier<PRESPsServiceReaderGroupRW> copies(
        factory, service->readerGroupCursor[0], records, [](const PRESPsServiceReaderGroupRW &rw) {
            // True when both pointers are null or both are set; a copy with just one of them
            // counts as torn.
            return (rw.virtualWriterList == nullptr) == (rw.group.groupSampleList == nullptr);
        });
    ASSERT_TRUE(copies.start());
    int shared = 0;
    for (int i = 0; i < ROUNDS; ++i) {
        void *q = createQueue(readers[i], groups[i]);
        // A failure leaves the loop instead of asserting, because an assertion would return from
        // the test before the copying worker is stopped. The count then falls short of ROUNDS and
        // fails below.
        if (q == nullptr || groups[i]->virtualWriterList == nullptr ||
            groups[i]->virtualWriterList != PRESPsReaderQueue_getVirtualWriterList(keyless(q)) ||
            groups[i]->group.groupSampleList == nullptr) {
            break;
        }
        ++shared;
    }
    // Stopped before the counts are read, so they are final, and before the fixture takes the
    // tables down.
    copies.stop();
    EXPECT_EQ(ROUNDS, shared);
    // Without at least one accepted copy, zero torn ones would prove nothing.
    EXPECT_GT(copies.copies(), 0);
    EXPECT_EQ(0, copies.torn());
}

// The test looks only at this function's address in the installed filters; no sample is put into
// the queues.
int passAll(void *, void *, void *, const void *, const PRESFilterSampleInfo *)
{
    return 1;
}

/* Filters of query conditions made before the queue are installed. */
TEST_F(CreateReaderQueueTest, ExistingQueryFiltersAreAdded)
{
    PRESPsServiceReaderGroupRW *group = makeSubscriber(0x1, PRES_ACCESS_SCOPE_TOPIC);
    ASSERT_NE(nullptr, group);
    int value = 0;
    for (uint32_t oid : {0x104u, 0x207u}) {
        SCOPED_TRACE(oid);
        PRESPsServiceReaderRW *rw = makeReader(group, oid);
        ASSERT_NE(nullptr, rw);
        // Room for slots 0 to 3, so that the highest slot used below, 3, is the last one that
        // fits.
        rw->qos.readerResourceLimits.maxQueryConditionFilters = 4;
        PRESPsServiceQueryFilter filters[2];
        std::memset(filters, 0, sizeof filters);
        for (int i = 0; i < 2; ++i) {
            // Gives slots 1 and 3, leaving gaps at 0 and 2. A queue that placed the filters by
            // their order in the list would fill 0 and 1 and be caught.
            filters[i].slot = 2 * i + 1;
            filters[i].filterValue = &value;
            filters[i].evaluate = passAll;
            filters[i].word = 1;
            REDAInlineList_addNodeToBackEA(&rw->queryFilters, &filters[i].node);
        }
        void *q = createQueue(rw, group);
        ASSERT_NE(nullptr, q);
        if (oid == 0x104u) {
            const PRESReaderQueueQueryConditionFilterInfo *info =
                keyless(q)->queryConditionFilterInfo;
            ASSERT_NE(nullptr, info);
            EXPECT_EQ(nullptr, info[0].evaluate);
            EXPECT_EQ(&passAll, info[1].evaluate);
            EXPECT_EQ(nullptr, info[2].evaluate);
            EXPECT_EQ(&passAll, info[3].evaluate);
        } else {
            // The keyed queue is checked through its counter instead of its slots: both filters
            // must have been added.
            EXPECT_EQ(2, keyed(q)->keyOnlyQueryFilterCount);
        }
    }
}

/* The snapshot flag from the participant's list when the reader has none;
 * the signature flag forces both hash flags; the security context only
 * with a payload bit, which also forces MD5 key hashes at 0x10. */
TEST_F(CreateReaderQueueTest, SnapshotSignatureAndSecurity)
{
    // A plain copy of the list's head, which keeps the pointer to the participant's own entries
    // for the restoring at the end.
    const PRESSequenceProperty saved = participant->property.propertyList;
    // This overload only points the list at entries held by the fixture; the one for readers
    // copies into a buffer of the service's pool. The hash property set here reaches every reader
    // below, as none sets its own.
    setProperties(&participant->property.propertyList,
                  {{"dds.data_reader.take_snapshot", "true"},
                   {"dds.data_reader.compute_sample_hash", "1"}});
    PRESPsServiceReaderGroupRW *group = makeSubscriber(0x1, PRES_ACCESS_SCOPE_TOPIC);
    ASSERT_NE(nullptr, group);
    PRESReaderQueueSecurityOperations ops;
    std::memset(&ops, 0, sizeof ops);
    int crypto = 0;
    // Mask 0x08 gives the security context alone; 0x10 gives the context and, on a keyed queue,
    // MD5 key hashes. The second reader also carries a snapshot value that contradicts the
    // participant's.
    struct Case {
        uint32_t oid;
        uint32_t mask;
        int32_t signature;
        const char *readerSnapshot; /* or NULL */
    } cases[] = {
        {0x107, 0, 0, nullptr},
        {0x207, 0x08, 0, "0"},
        {0x307, 0x10, 1, nullptr},
        {0x404, 0x10, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.oid);
        PRESPsServiceReaderRW *rw = makeReader(group, c.oid);
        ASSERT_NE(nullptr, rw);
        if (c.readerSnapshot != nullptr) {
            setProperties(rw, {{"dds.data_reader.take_snapshot", c.readerSnapshot}});
        }
        rw->endpointSecurityMask = c.mask;
        rw->sampleSignature = c.signature;
        // Set on all readers, even the one with mask 0, so that a null context there shows the
        // mask deciding and not a missing pointer.
        rw->securityOperations = &ops;
        rw->cryptoHandle = &crypto;
        void *q = createQueue(rw, group);
        ASSERT_NE(nullptr, q);
        // A value on the reader wins even when it is "0" against the participant's "true"; the
        // participant's list is only a fallback.
        EXPECT_EQ(c.readerSnapshot != nullptr ? 0 : 1, rw->takeSnapshot);
        EXPECT_EQ(c.mask != 0 ? static_cast<void *>(&ops) : nullptr, rw->queueSecurityContext[0]);
        EXPECT_EQ(c.mask != 0 ? static_cast<void *>(&crypto) : nullptr,
                  rw->queueSecurityContext[1]);
        if (PRESPsService_isKeylessQueueKind(c.oid)) {
            EXPECT_EQ(1, keyless(q)->property.computeSampleHash);
            EXPECT_EQ(0, keyless(q)->property.deserializeSampleSignature);
        } else {
            const PRESCstReaderCollatorProperty &p = keyed(q)->property;
            EXPECT_EQ(c.mask == 0x10 ? 1 : 0, p.forceMd5KeyHash);
            // Already 1 in all cases through the participant's list, so the signature's own effect
            // is visible only in the next check.
            EXPECT_EQ(1, p.computeSampleHash);
            EXPECT_EQ(c.signature, p.deserializeSampleSignature);
            EXPECT_EQ(c.mask != 0 ? static_cast<void *>(&crypto) : nullptr,
                      keyed(q)->securityContext[1]);
        }
    }
    // Put back so that the participant is deleted with its own list and not with one that points
    // at the fixture's strings.
    participant->property.propertyList = saved;
}

/* A reader whose topic cannot be reached makes nothing and writes nothing. */
TEST_F(CreateReaderQueueTest, UnreadableTypeSettingMakesNothing)
{
    PRESPsServiceReaderGroupRW *group = makeSubscriber(0x1, PRES_ACCESS_SCOPE_TOPIC);
    ASSERT_NE(nullptr, group);
    PRESPsServiceReaderRW *rw = makeReader(group, 0x107);
    ASSERT_NE(nullptr, rw);
    setProperties(rw, {{"dds.data_reader.take_snapshot", "1"}});
    // Replaces the valid topic reference makeReader stored, after everything else on the reader is
    // in order, so it is the only reason for the failure.
    rw->qos.topic = REDA_WEAK_REFERENCE_INVALID;
    LogCapture log;
    int32_t depth = -7;
    EXPECT_EQ(nullptr, createQueue(rw, group, &depth));
    EXPECT_TRUE(log.contains("typeRequiresFilterOnSerialized property"));
    // The property asked for 1, so 0 shows that the type setting is read before any flag is
    // written. A refused access scope comes later and does leave the flags set.
    EXPECT_EQ(0, rw->takeSnapshot);
    EXPECT_EQ(-7, depth);
}

} /* namespace */
