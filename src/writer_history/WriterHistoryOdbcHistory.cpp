/* Creation and destruction of a database history.
 *
 * Creation order (each step's failure releases what the earlier ones built,
 * in one place: WriterHistoryOdbcPlugin_handleCleanup with creationFailed 1,
 * then the connection reference):
 *  1. refusals before anything is taken (batching, several sessions, no
 *     "dsn", the settings this build does not serve yet);
 *  2. the record from the history pool, copies of listener, property,
 *     encapsulations and crypto tokens;
 *  3. the attributes in table order, each a whole decimal integer;
 *  4. the connection: shared when asked and found, else a new one;
 *  5. staging buffers, pools, caches and scratch records;
 *  6. the tables, the statements, the disposed-instance cache;
 *  7. when the tables hold this writer's earlier data, the restore
 *     (WriterHistoryOdbcRestore.h) and what follows from it.
 *
 * Invariants:
 * 1. A creation that fails drops the tables it made, never tables that
 *    already held this writer's data (restoreExistingState set), nor tables
 *    before it is known whether they do (ownTables clear): those rows are
 *    the writer's durable samples, which a later creation restores.
 * 2. Every statement is prepared here once; the history's operations only
 *    bind and execute.
 * 3. destroyHistory goes on after every failure and reports it at the end;
 *    the record returns to its pool only under the plug-in mutex. */
#include "writer_history/WriterHistoryOdbcHistory.h"
#include "writer_history/WriterHistoryOdbcAppAck.h"

#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcInstance.h"
#include "writer_history/WriterHistoryOdbcOperations.h"
#include "writer_history/WriterHistoryOdbcRestore.h"
#include "writer_history/WriterHistoryOdbcSample.h"
#include "writer_history/WriterHistoryOdbcSchema.h"
#include "writer_history/WriterHistoryOdbcStatement.h"
#include "writer_history/WriterHistoryOdbcTransition.h"

#include "platform/Heap.h"

#include <cstdint>
#include <cstring>

namespace {

const char *const CREATE_CONTEXT = "WriterHistoryOdbcPlugin_createHistory";
const char *const DESTROY_CONTEXT = "WriterHistoryOdbcPlugin_destroyHistory";
const char *const CLEANUP_CONTEXT = "WriterHistoryOdbcPlugin_handleCleanup";

// Largest int32_t, used as the seconds value that means "no end". copySettings writes it into the
// autopurge delay of a keyless writer, and isInfiniteTime looks for it.
constexpr int32_t INFINITE_SEC = 0x7FFFFFFF;

// Only logs: control goes on to the next statement, so every use is followed by its own return,
// goto or deliberate continuation. CREATE_FATAL works the same way at the higher severity.
#define CREATE_FAIL(TEXT) WriterHistoryOdbcLog_error(CREATE_CONTEXT, &JIX_LOG_ANY_FAILURE_s, (TEXT))
#define CREATE_FATAL(TEXT) \
    WriterHistoryOdbcLog_fatal(CREATE_CONTEXT, &JIX_LOG_ANY_FAILURE_s, (TEXT))

// The cast is valid only while the base record sits at the very start of WriterHistoryOdbcPlugin.
// A member placed before it would shift every access made through the result.
WriterHistoryOdbcPlugin *asOdbc(VEXA_WriterHistory_Plugin *plugin)
{
    return reinterpret_cast<WriterHistoryOdbcPlugin *>(plugin);
}

// Waits at most plugin->mutexTimeout. Any status other than OK, a timeout included, counts as not
// taken, so the caller must then neither touch what the mutex guards nor give it back.
int takeMutex(WriterHistoryOdbcPlugin *plugin, const char *context, int log)
{
    if (JIXOsapiSemaphore_take(plugin->mutex, &plugin->mutexTimeout) ==
        JIX_OSAPI_SEMAPHORE_STATUS_OK)
        return 1;
    if (log) WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "take plugin mutex");
    return 0;
}

// Giving back can fail too. createHistory ignores the result and goes on, while handleCleanup
// turns it into a failed return.
int giveMutex(WriterHistoryOdbcPlugin *plugin, const char *context, int log)
{
    if (JIXOsapiSemaphore_give(plugin->mutex) == JIX_OSAPI_SEMAPHORE_STATUS_OK) return 1;
    if (log) WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "give plugin mutex");
    return 0;
}

/* One integer attribute of the table: accepted when minimum <= v (or v is
 * -1 with minusOne) and v <= maximum (-1: none). */
struct IntegerRule {
    const char *name;
    long minimum;
    // Lets -1 through although it lies below minimum. With minimum 1 and minusOne 1, as for
    // "sample_cache_max_size", -1 and 1 are accepted while 0 and -2 are refused.
    int minusOne;
    // A negative value switches the upper test off. The on/off attributes use 1 here, which with
    // minimum 0 leaves just 0 and 1.
    long maximum;
    const char *refusal;
};

/* Returns: 1 with *value (the default when absent), 0 after the refusal. */
int readRule(const VEXA_WriterHistory_AttributeSeq *attributes, const IntegerRule &rule,
             long defaultValue, long *value)
{
    // The default goes through the same range test as a configured value. An absent
    // "instance_cache_init_size" is therefore refused when the property's initialInstances is
    // negative.
    long v = defaultValue;
    const int r = WriterHistoryOdbcPlugin_readIntAttribute(attributes, rule.name, &v);
    // A negative r, meaning the attribute could not be read as an integer, refuses whatever v
    // holds. The -1 exception is tried separately because it fails the minimum test.
    const bool accepted =
        r >= 0 && ((v >= rule.minimum && (rule.maximum < 0 || v <= rule.maximum)) ||
                   (rule.minusOne && v == -1));
    if (!accepted) {
        CREATE_FAIL(rule.refusal);
        return 0;
    }
    *value = v;
    return 1;
}

bool isZeroTime(const JIXNtpTime &t) { return t.sec == 0 && t.frac == 0; }
// Looks at the seconds alone, so the fraction does not matter: {0x7FFFFFFF, 0} counts as infinite
// just as {0x7FFFFFFF, 0xFFFFFFFF} does.
bool isInfiniteTime(const JIXNtpTime &t) { return t.sec == INFINITE_SEC; }

/* Returns: count + extra, stopping at the largest int32_t (a bound at the top of the range
 * stays the largest count); -1 (no bound) stays -1. */
int32_t countPlus(int32_t count, int32_t extra)
{
    if (count == -1) return -1;
    // Added in 64 bits because the 32-bit sum could overflow, which is undefined for signed
    // integers. For example 2147483647 + 34 gives 2147483681, which is cut back to 2147483647,
    // while 32 + 34 gives 66.
    const int64_t sum = static_cast<int64_t>(count) + extra;
    return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

// A maximal of -1 is handed on as it is, which lets results of countPlus go straight in. Returns
// null when the pool cannot be made, and each caller tests for that.
REDAFastBufferPool *makePool(int32_t size, int32_t alignment, int32_t initial, int32_t maximal,
                             int zero)
{
    REDAFastBufferPoolProperty property = {{initial, maximal, -1}, 0, zero, 0};
    // Rounds the alignment up to a power of two by doubling from 1, with 64 as the ceiling: 0 and
    // 1 give 1, 3 gives 4, 8 stays 8, and 100 gives 64.
    int32_t align = 1;
    while (align < alignment && align < 64) align <<= 1;
    // A size of 0 becomes 1, so a pool still exists when there is nothing to store, as for the
    // protocol parameters of a writer without inline QoS.
    return REDAFastBufferPool_new(size > 0 ? size : 1, align, &property);
}

// Ends the open transaction of the manual-commit connection. On a shared connection that
// transaction covers whatever other work is pending there, not just this history's.
int commitRegular(WriterHistoryOdbc *h, const char *context, int log)
{
    WriterHistoryOdbcConnection *c = h->connection;
    // With immediateCommit there is no open transaction to end, so this succeeds without calling
    // the driver.
    if (c->immediateCommit) return 1;
    // The null environment handle restricts the commit to the one connection named. ODBC would
    // otherwise allow a commit over all connections of an environment.
    return WriterHistoryOdbcPlugin_handleODBCError(
        nullptr, c->driver.SQLTransact(SQL_NULL_HENV, c->manualCommitConnection, SQL_COMMIT),
        WRITERHISTORY_ODBC_HANDLE_DBC, c->manualCommitConnection, c, 0, log, context,
        "commit transaction");
}

/* ------------------------------------------------------------------------
 * Creation steps */

/* Copies the settings and fills the members that follow from them.
 * Returns: 1, or 0 (logged). */
int copySettings(WriterHistoryOdbc *h, const VEXA_WriterHistory_Property *property,
                 const VEXA_WriterHistory_Listener *listener, const MIGRtpsGuid *writerGuid,
                 const MIGRtpsGuid *virtualWriterGuid, JIXClock *clock)
{
    h->listener = *listener;
    h->clock = clock;
    h->writerGuid = *writerGuid;
    h->virtualWriterGuid = *virtualWriterGuid;
    // The upper bound protects the fixed per-column arrays filled below, which are indexed by i
    // without a further check. Zero columns are refused too, since later steps size pools and
    // buffers from this count.
    const int32_t count = property->encapsulationCount;
    if (count <= 0 || count > WRITERHISTORY_ODBC_MAX_DATA_COLUMNS ||
        property->encapsulations == nullptr || property->sampleSizes == nullptr ||
        property->keySizes == nullptr) {
        CREATE_FAIL("encapsulationCount must be 1 to 4 with sizes for each");
        return 0;
    }
    // The pointer goes straight into the record, so if a later step fails, handleCleanup finds and
    // frees the copy without any work here.
    if (JIXOsapiHeap_allocateArray(&h->encapsulations, count,
                                   WriterHistorySessionManagerEncapsulation) == nullptr) {
        WriterHistoryOdbcLog_error(
            CREATE_CONTEXT, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, static_cast<int>(count),
            static_cast<int>(sizeof(WriterHistorySessionManagerEncapsulation)));
        return 0;
    }
    std::memcpy(h->encapsulations, property->encapsulations,
                sizeof(WriterHistorySessionManagerEncapsulation) * static_cast<size_t>(count));
    // A shallow copy: for a moment its pointers still lead to the caller's memory. The lines below
    // redirect or clear the encapsulations, the size arrays, the session ids and the crypto
    // tokens, so the history does not read those through the caller's pointers later.
    h->property = *property;
    h->property.encapsulations = h->encapsulations;
    /* The size arrays are the caller's; the history keeps what it needs. */
    h->property.sampleSizes = nullptr;
    h->property.keySizes = nullptr;
    h->property.nonCacheableSessionIds = nullptr;
    // Flags are reduced to 0 or 1 here and below, so later code can test or store them without
    // caring which nonzero value the caller used.
    h->keyless = property->isKeyless ? 1 : 0;
    // A keyless writer gets an infinite delay whatever was configured. settleAutopurge then
    // accepts it and leaves the disposed-instance cache out of use, and restoreHistory skips its
    // purge step.
    if (h->keyless) h->property.autopurgeDisposedInstancesDelay = {INFINITE_SEC, 0xFFFFFFFFu};
    h->userDataColumns.count = count;
    h->keyDataColumns.count = count;
    for (int32_t i = 0; i < count; ++i) {
        // Keeps the low 16 bits of the identifier, the width of the column entry: 0x00010003 is
        // stored as 0x0003.
        const uint16_t id = static_cast<uint16_t>(h->encapsulations[i].encapsulationId & 0xFFFF);
        // The full size is kept apart from the column entry below because createPools may lower
        // the entry's maxSize to the database buffer limit, while the allocator must still be
        // sized for the whole sample.
        h->serializedMaxSizes[i] = property->sampleSizes[i].maxSize;
        h->keyMaxSizes[i] = property->keySizes[i].maxSize;
        h->keyAlignments[i] = property->keySizes[i].alignment;
        // Keeps the largest alignment of the columns, starting from the 0 left by the clearing of
        // the record. One allocator serves all columns, so it has to satisfy the strictest:
        // alignments 4, 8 and 1 give 8.
        if (property->sampleSizes[i].alignment > h->serializedAlignment)
            h->serializedAlignment = property->sampleSizes[i].alignment;
        h->userDataColumns.entries[i] = {static_cast<uint16_t>(i), id,
                                         property->sampleSizes[i].maxSize};
        h->keyDataColumns.entries[i] = {static_cast<uint16_t>(i), id,
                                        property->keySizes[i].maxSize};
    }
    const int32_t tokens = property->cryptoTokens.length;
    // Emptied first, so the property copy points at tokens only once the history has its own
    // buffer. With no tokens, or a null value, it stays {0, null} and that is not an error.
    h->property.cryptoTokens = {0, nullptr};
    if (tokens > 0 && property->cryptoTokens.value != nullptr) {
        if (JIXOsapiHeap_allocateBufferNotAligned(&h->cryptoTokens, tokens) == nullptr) {
            WriterHistoryOdbcLog_error(CREATE_CONTEXT, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd,
                                       static_cast<int>(tokens), 1);
            return 0;
        }
        std::memcpy(h->cryptoTokens, property->cryptoTokens.value, static_cast<size_t>(tokens));
        h->cryptoTokensLength = tokens;
        h->property.cryptoTokens = {tokens, h->cryptoTokens};
    }
    h->appAckEnabled = property->appAckEnabled ? 1 : 0;
    h->durableSubscriptionsEnabled = property->durableSubscriptionsEnabled ? 1 : 0;
    h->localDurabilityKind = property->keepAcknowledgedSamples ? 1 : 0;
    h->maxSamples = property->maxSamples;
    h->maxInstances = property->maxInstances;
    // A zero or negative size becomes 0. allocateStaging then makes no protocol parameter buffer,
    // and the staging pointer stays null.
    h->protocolParametersMaxLength =
        property->inlineQosSize > 0 ? static_cast<uint32_t>(property->inlineQosSize) : 0;
    return 1;
}

/* Reads the attributes from "instance_cache_max_size" to
 * "disposed_cache_max_size". Returns: 1, or 0 after the refusal. */
int readAttributes(WriterHistoryOdbc *h, const VEXA_WriterHistory_AttributeSeq *attributes)
{
    // rules, defaults and v are matched by position: entry i of each belongs to the same
    // attribute, and the assignments after the loop pick v by number. Inserting an attribute means
    // changing all of these and the count of 10 together.
    static const IntegerRule rules[] = {
        {"instance_cache_max_size", 1, 1, -1, "instanceCacheMax is too small"},
        {"instance_cache_init_size", 0, 0, -1, "instanceCacheInitial is too small"},
        {"sample_cache_max_size", 1, 1, -1, "sampleCacheMax is too small"},
        {"sample_cache_init_size", 1, 0, -1, "sampleCacheInitial is too small"},
        {"database_sample_buffer_max_size", 1, 1, -1, "databaseSampleBufferMaxSize is too small"},
        {"cleanup_on_destroy", 0, 0, 1, "cleanupOnDestroy is not 0 or 1"},
        {"restore", 0, 0, 1, "restore is not 0 or 1"},
        {"durable_subscription_max_intervals", 0, 0, -1,
         "durable_subscription_max_intervals must be greater than zero"},
        {"read_batch", 1, 0, -1, "read_batch is too small"},
        {"disposed_cache_max_size", 0, 0, -1, "disposed_instance_cache_max_size can't be negative"},
    };
    // The first two come from the property, so copySettings must have run. A maxInstances of -1
    // passes the first rule through its minusOne flag.
    const long defaults[] = {h->property.maxInstances,
                             h->property.initialInstances,
                             32,
                             32,
                             -1,
                             0,
                             1,
                             2048,
                             WRITERHISTORY_ODBC_DEFAULT_READ_BATCH,
                             32};
    long v[10];
    // Nothing is stored in the record until every attribute has passed, and the first refusal is
    // the only one logged.
    for (int i = 0; i < 10; ++i)
        if (!readRule(attributes, rules[i], defaults[i], &v[i])) return 0;
    // Raises a small bound to 32: 5 becomes 32, 100 stays 100, and -1 stays -1 for no bound.
    // settleState may still replace the result with -1.
    h->instanceCacheMax = static_cast<int32_t>(v[0] != -1 && v[0] < 32 ? 32 : v[0]);
    h->instanceCacheInit = static_cast<int32_t>(v[1]);
    h->sampleCacheMax = static_cast<int32_t>(v[2]);
    h->sampleCacheInit = static_cast<int32_t>(v[3]);
    h->databaseSampleBufferMaxSize = static_cast<int32_t>(v[4]);
    h->cleanupOnDestroy = static_cast<int32_t>(v[5]);
    h->restore = static_cast<int32_t>(v[6]);
    h->durableSubscriptionMaxIntervals = static_cast<uint32_t>(v[7]);
    h->readBatch = static_cast<int32_t>(v[8]);
    h->disposedCacheMax = static_cast<int32_t>(v[9]);
    return 1;
}

/* Keep duration, sequence numbers, suffix, in-memory state and sharing. */
int settleState(WriterHistoryOdbc *h, const VEXA_WriterHistory_AttributeSeq *attributes)
{
    h->keepDuration = h->property.minKeepDuration;
    // Derived once from the property and maxSamples, so copySettings must have filled both.
    h->keepDurationStep =
        WriterHistoryOdbcPlugin_keepDurationStep(h->property.minKeepDuration, h->maxSamples);
    const REDASequenceNumber unknown = REDA_SEQUENCE_NUMBER_UNKNOWN;
    // First 1 and last 0 describe an empty range, since the first lies above the last.
    h->firstAvailableSn = {0, 1};
    h->lastAvailableSn = {0, 0};
    // An unknown initial number means that numbering starts at 1. Any other value is taken as
    // given, and the marks below all start from the result.
    h->nextSn = REDASequenceNumber_compare(&h->property.initialSn, &unknown) == 0
                    ? REDASequenceNumber{0, 1}
                    : h->property.initialSn;
    // Starts as a known number. restoreHistory computes it from the data only if it finds it
    // unknown by then.
    h->lastFirstAvailableSn = h->nextSn;
    h->inMemoryThresholds[0] = h->nextSn;
    h->inMemoryThresholds[1] = h->nextSn;
    h->coherentSetFirstSn = unknown;
    h->nonReclaimableSamples = 0;
    h->protocolUnackedSamples = 0;
    /* acknowledgment and reclamation: readers acknowledge positively until the keep-duration
     * mode says otherwise */
    h->positiveAckExpected = 1;
    h->nonAppAckReaderKnown = h->appAckEnabled ? 0 : 1;
    // Starts set only with application acknowledgment. restoreHistory clears it for a writer whose
    // tables held earlier data.
    h->ownWriter = h->appAckEnabled ? 1 : 0;
    // Holds exactly the encoded characters with no room for a terminator, which is why the '\0' is
    // added in tableSuffix. That member therefore needs WRITERHISTORY_ODBC_SUFFIX_LENGTH + 1
    // characters.
    char suffix[WRITERHISTORY_ODBC_SUFFIX_LENGTH];
    // Built from the virtual GUID, not the writer's own. A writer created again with another
    // writerGuid but the same virtual one gets the same suffix.
    MIGRtpsGuid_toBase32(&h->virtualWriterGuid, suffix);
    std::memcpy(h->tableSuffix, suffix, WRITERHISTORY_ODBC_SUFFIX_LENGTH);
    h->tableSuffix[WRITERHISTORY_ODBC_SUFFIX_LENGTH] = '\0';
    h->tableSuffixLength = WRITERHISTORY_ODBC_SUFFIX_LENGTH;
    long v = 1;
    // Application acknowledgment and durable subscriptions force the state out of memory. The
    // "in_memory_state" attribute is not read at all in that case, so neither a 1 nor an invalid
    // value there is refused.
    if (h->appAckEnabled || h->durableSubscriptionsEnabled) {
        h->inMemoryState = 0;
    } else {
        static const IntegerRule inMemory = {"in_memory_state", 0, 0, 1,
                                             "inMemoryState is not 0 or 1"};
        // Absent means 1: the state is kept in memory unless the attribute asks otherwise.
        if (!readRule(attributes, inMemory, 1, &v)) return 0;
        h->inMemoryState = static_cast<int32_t>(v);
    }
    // Overrides the bound read from the attributes, even the one just raised to 32. createPools
    // passes -1 on, so both the instance cache and its pool are then without a bound.
    if (h->inMemoryState) h->instanceCacheMax = -1;
    static const IntegerRule shared = {"shared", 0, 0, 1, "shared is not 0 or 1"};
    // Read here because createHistory needs it right afterwards, when it asks for the connection.
    // The default 0 asks for an unshared one.
    if (!readRule(attributes, shared, 0, &v)) return 0;
    h->shared = static_cast<int32_t>(v);
    return 1;
}

/* Staging buffers of the row statements. Returns: 1, or 0 (logged). */
int allocateStaging(WriterHistoryOdbc *h)
{
    // Uses maxSize before createPools lowers it to the database buffer limit, so these buffers
    // hold the full serialized size. A buffer made before a later failure stays in the record for
    // handleCleanup to free.
    for (int i = 0; i < h->userDataColumns.count; ++i) {
        const uint32_t size = h->userDataColumns.entries[i].maxSize;
        // A column of size 0 gets no buffer. Its pointer stays null from the clearing of the
        // record, which handleCleanup takes as nothing to free.
        if (size == 0) continue;
        if (JIXOsapiHeap_allocateArray(&h->currentSample.userData[i], size, uint8_t) == nullptr) {
            WriterHistoryOdbcLog_error(CREATE_CONTEXT, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                                       static_cast<int>(size), 1);
            return 0;
        }
    }
    for (int i = 0; i < h->keyDataColumns.count; ++i) {
        const uint32_t size = h->keyDataColumns.entries[i].maxSize;
        // A keyless writer has no instance rows to stage, so it skips the key buffers even when a
        // key size was given.
        if (size == 0 || h->keyless) continue;
        if (JIXOsapiHeap_allocateArray(&h->currentInstance.keyData[i], size, uint8_t) == nullptr) {
            WriterHistoryOdbcLog_error(CREATE_CONTEXT, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                                       static_cast<int>(size), 1);
            return 0;
        }
    }
    if (h->protocolParametersMaxLength > 0 &&
        JIXOsapiHeap_allocateArray(&h->currentSample.protocolParameters,
                                   h->protocolParametersMaxLength, uint8_t) == nullptr) {
        WriterHistoryOdbcLog_error(CREATE_CONTEXT, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                                   static_cast<int>(h->protocolParametersMaxLength), 1);
        return 0;
    }
    return 1;
}

/* Pools, caches and scratch records, in their order. Returns: 1, or 0. */
int createPools(WriterHistoryOdbc *h)
{
    const VEXA_WriterHistory_Property &p = h->property;
    const int32_t columns = h->userDataColumns.count;
    // The pool starts one record above the cache's initial size and may grow two above its limit:
    // initial 10 and maximum 100 give 11 and 102. The surplus is needed because records exist
    // outside the cache as well, such as the scratch instance made at the end of this function.
    const int32_t instanceInitial = h->keyless ? 1 : countPlus(h->instanceCacheInit, 1);
    const int32_t instanceMaximal = h->keyless ? 1 : countPlus(h->instanceCacheMax, 2);
    h->instancePool =
        makePool(sizeof(WriterHistoryOdbcInstance), 8, instanceInitial, instanceMaximal, 1);
    if (h->instancePool == nullptr) {
        CREATE_FATAL("allocate instance buffer pool");
        return 0;
    }
    // For a keyless writer the cache is not created and its list stays null, which is what
    // handleCleanup tests before walking it. The history is passed along so that the callbacks can
    // reach its pools and statements.
    if (!h->keyless && !WriterHistoryOdbcCache_new(
                           &h->instanceCache, WriterHistoryOdbcPlugin_compareInstance,
                           WriterHistoryOdbcPlugin_instanceCanRemoveFromCache,
                           WriterHistoryOdbcPlugin_instanceCacheOnRemove, h, h->instanceCacheMax)) {
        CREATE_FATAL("create instance cache");
        return 0;
    }
    if (JIXOsapiHeap_allocateArray(&h->keyDataPools, columns, REDAFastBufferPool *) == nullptr) {
        CREATE_FATAL("allocate key data buffer pool array");
        return 0;
    }
    // Cleared before any pool is made: if one fails midway, handleCleanup walks the whole array
    // and must find null, not uninitialized pointers, in the entries not reached.
    for (int32_t i = 0; i < columns; ++i) h->keyDataPools[i] = nullptr;
    for (int32_t i = 0; i < columns; ++i) {
        // A column without key data keeps a null pool, so code that takes key buffers must test
        // the size or the pointer first.
        if (h->keyMaxSizes[i] == 0) continue;
        h->keyDataPools[i] = makePool(static_cast<int32_t>(h->keyMaxSizes[i]),
                                      static_cast<int32_t>(h->keyAlignments[i]), instanceInitial,
                                      instanceMaximal, 0);
        if (h->keyDataPools[i] == nullptr) {
            CREATE_FATAL("allocate key data buffer pool");
            return 0;
        }
    }
    // With several columns an instance needs an array of REDABuffer, one per column, from this
    // pool. With a single column no such array is needed, so the pool stays null.
    if (columns > 1) {
        h->keyDataArrayPool = makePool(static_cast<int32_t>(sizeof(REDABuffer)) * columns, 8,
                                       instanceInitial, instanceMaximal, 1);
        if (h->keyDataArrayPool == nullptr) {
            CREATE_FATAL("allocate key data array pool");
            return 0;
        }
    }
    // As for instances, the sample pools exceed the cache so that samples can exist outside it.
    // The default cache sizes of 32 and 32 give 33 initial and 66 maximal records, and a cache
    // without a bound gives -1 for the maximum.
    const int32_t sampleInitial = countPlus(h->sampleCacheInit, 1);
    const int32_t sampleMaximal = countPlus(h->sampleCacheMax, 34);
    h->samplePool = makePool(sizeof(WriterHistoryOdbcSample), 8, sampleInitial, sampleMaximal, 1);
    if (h->samplePool == nullptr) {
        CREATE_FATAL("allocate sample buffer pool");
        return 0;
    }
    if (!WriterHistoryOdbcCache_new(&h->sampleCache, WriterHistoryOdbcPlugin_compareSample,
                                    WriterHistoryOdbcPlugin_sampleCanRemoveFromCache,
                                    WriterHistoryOdbcPlugin_sampleCacheOnRemove, h,
                                    h->sampleCacheMax)) {
        CREATE_FATAL("create sample cache");
        return 0;
    }
    // Shares the sample pool's bounds because a sample takes one array from here, with one data
    // element per column.
    h->serializedDataPool =
        makePool(static_cast<int32_t>(sizeof(WriterHistoryOdbcDataElement)) * columns, 8,
                 sampleInitial, sampleMaximal, 1);
    if (h->serializedDataPool == nullptr) {
        CREATE_FATAL("allocate serialized data buffer pool");
        return 0;
    }
    // The allocator hands out one buffer size for all columns, so it takes the largest: sizes 100,
    // 400 and 250 give 400.
    uint32_t largest = 0;
    for (int32_t i = 0; i < columns; ++i)
        if (h->serializedMaxSizes[i] > largest) largest = h->serializedMaxSizes[i];
    const uint32_t alignment = h->serializedAlignment > 0 ? h->serializedAlignment : 1;
    // The listener must supply this callback. Without it the allocator stays null from the
    // clearing of the record, and creation fails just below as if the callback had returned null.
    if (h->listener.newAllocator != nullptr)
        h->allocator = h->listener.newAllocator(&h->listener, static_cast<int32_t>(largest),
                                                static_cast<int32_t>(alignment), sampleInitial);
    if (h->allocator == nullptr) {
        WriterHistoryOdbcLog_fatal(CREATE_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "newAllocator");
        return 0;
    }
    // Lowers what the database columns hold at most, after the staging buffers and the allocator
    // were sized from the full values. With a limit of 1024, a column of 4096 becomes 1024 and one
    // of 512 stays. It must come before the tables and statements, which work from the history's
    // column entries. The default -1 changes nothing.
    if (h->databaseSampleBufferMaxSize > 0) {
        for (int32_t i = 0; i < columns; ++i)
            if (h->userDataColumns.entries[i].maxSize >
                static_cast<uint32_t>(h->databaseSampleBufferMaxSize))
                h->userDataColumns.entries[i].maxSize =
                    static_cast<uint32_t>(h->databaseSampleBufferMaxSize);
    }
    // Allows two parameter buffers per sample: 66 samples give 132. When the samples have no
    // bound, countPlus returns -1 again and does not add -1 to -1.
    h->protocolParameterPool = makePool(static_cast<int32_t>(h->protocolParametersMaxLength),
                                        p.inlineQosAlignment > 0 ? p.inlineQosAlignment : 1,
                                        sampleInitial, countPlus(sampleMaximal, sampleMaximal), 1);
    if (h->protocolParameterPool == nullptr) {
        CREATE_FATAL("allocate protocol parameter pool");
        return 0;
    }
    // Needed only when sample state is kept in memory. It is bounded by the writer's own
    // maxSamples and not by the cache size, because the state must be available for samples that
    // are no longer cached.
    if (h->inMemoryState) {
        h->sampleInfoPool = makePool(sizeof(WriterHistoryOdbcSampleInfo), 8,
                                     p.initialSamples > 0 ? p.initialSamples : 0, p.maxSamples, 1);
        if (h->sampleInfoPool == nullptr) {
            CREATE_FATAL("allocate sample info pool");
            return 0;
        }
    }
    // The scratch records come last because they are built from the pools and the allocator made
    // above. handleCleanup frees them before those for the same reason.
    if (!WriterHistoryOdbcPlugin_allocateInstance(&h->scratchInstance, h)) {
        CREATE_FATAL("allocate ODBC instance");
        return 0;
    }
    if (!WriterHistoryOdbcPlugin_allocateSample(&h->scratchSample, h, 0, nullptr, 0, 0)) {
        CREATE_FATAL("allocate ODBC sample");
        return 0;
    }
    // The length of a full key hash, the same one restoreHistory gives when it registers the
    // instance of a keyless writer.
    h->scratchSample->instanceKeyHash.length = 16;
    return 1;
}

/* The tables, through the schema services. Returns: 1, or 0 (logged). */
int createTables(WriterHistoryOdbc *h)
{
    // The order matters for a failure: the table and the row come first because only they settle
    // restoreExistingState, and with it whether handleCleanup may drop the tables made after them.
    if (!WriterHistoryOdbcPlugin_createWriterHistoryTable(h)) {
        CREATE_FAIL("create writer history table");
        return 0;
    }
    if (!WriterHistoryOdbcPlugin_createWriterHistoryRow(h)) {
        CREATE_FAIL("create writer history row");
        return 0;
    }
    /* The WH row tells whether this writer has earlier data: without one
     * (or with restore 0, which discards it) the tables are this
     * creation's own. Before it is known nothing may be dropped. */
    if (!h->restoreExistingState) h->ownTables = 1;
    if (!h->keyless && !WriterHistoryOdbcPlugin_createInstanceTable(h)) {
        CREATE_FAIL("create instance table");
        return 0;
    }
    if (!WriterHistoryOdbcPlugin_createSampleTable(h)) {
        CREATE_FAIL("create sample table");
        return 0;
    }
    // Both conditions are needed: a maximum of 0 intervals leaves no durable-subscription state to
    // store even when the feature is on.
    if (h->durableSubscriptionsEnabled && h->durableSubscriptionMaxIntervals > 0) {
        if (!WriterHistoryOdbcPlugin_createDurSubTable(h)) {
            CREATE_FAIL("create durable subscription table");
            return 0;
        }
    } else {
        /* No durable-subscription state in the database: an old table of
         * this writer goes, whatever the result. */
        WriterHistoryOdbcPlugin_dropDurSubTable(h, 1);
    }
    return 1;
}

/* One statement of the creation list. */
struct StatementStep {
    // Prepares the statement into the history record and returns 0 on failure. Builders that need
    // more arguments are wrapped in the small functions below to fit this type.
    int (*build)(WriterHistoryOdbc *h);
    // Set for statements that work on instances, which a keyless writer skips. Their handles then
    // stay null, so a path shared by both kinds of writer must check keyless before it uses one.
    int keyedOnly;
    const char *failure;
};

// The update of an instance is prepared twice, once on each connection, since an ODBC statement
// handle belongs to the connection it was allocated on and takes part in that connection's
// transactions.
int updateInstanceAuto(WriterHistoryOdbc *h)
{
    return WriterHistoryOdbcPlugin_createUpdateInstanceStatement(h, 1);
}
int updateInstanceManual(WriterHistoryOdbc *h)
{
    return WriterHistoryOdbcPlugin_createUpdateInstanceStatement(h, 0);
}
// One builder makes both sample iterations. The second argument selects the plain form here and
// the virtual form in the next function.
int sampleIteration(WriterHistoryOdbc *h)
{
    return WriterHistoryOdbcPlugin_createSelectSampleIterationStatement(h, 0);
}
int virtualSampleIteration(WriterHistoryOdbc *h)
{
    return WriterHistoryOdbcPlugin_createSelectSampleIterationStatement(h, 1);
}
// The builder writes its handle through a pointer, so the caller chooses which member receives it.
// Here that is findSampleStmt.
int findSample(WriterHistoryOdbc *h)
{
    return WriterHistoryOdbcPlugin_createFindSampleStatement(h, &h->findSampleStmt, 1);
}

// Run from top to bottom by prepareStatements. A new statement needs an entry here with the right
// keyedOnly flag, and its handle must be among those that WriterHistoryOdbcStatement_freeAll
// releases.
const StatementStep STATEMENTS[] = {
    {WriterHistoryOdbcPlugin_createSelectInstanceStatement, 1, "create select instance statement"},
    {WriterHistoryOdbcPlugin_createSelectInstanceIterationStatement, 1,
     "create select instance iteration statement"},
    {WriterHistoryOdbcPlugin_createSelectUnregisteredInstanceStatement, 1,
     "create select unregistered instance statement"},
    {WriterHistoryOdbcPlugin_createSelectAliveOrDisposedInstancesStatement, 1,
     "create select alive or disposed instance statement"},
    {WriterHistoryOdbcPlugin_createFindInstanceStatement, 1, "create find instance statement"},
    {WriterHistoryOdbcPlugin_createGetInstancesStatement, 1, "create get instances statement"},
    {WriterHistoryOdbcPlugin_createInsertInstanceStatement, 1, "create insert instance statement"},
    {updateInstanceAuto, 1, "create update instance statement (autocommit handle)"},
    {updateInstanceManual, 1, "create update instance statement (manual commit handle)"},
    {WriterHistoryOdbcPlugin_createDeleteInstanceStatement, 1, "create delete instance statement"},
    {WriterHistoryOdbcPlugin_createFindDisposedInstancesStatement, 1,
     "create find disposed instances statement"},
    {WriterHistoryOdbcPlugin_createFindOldestDisposedInstanceStatement, 1,
     "create find oldest disposed instance statement"},
    {WriterHistoryOdbcPlugin_createFindOldestAliveInstanceStatement, 1,
     "create find oldest written instance statement"},
    {WriterHistoryOdbcPlugin_createCountInstanceNonReclaimableSamplesStatement, 1,
     "create count instance non reclaimable samples statement"},
    {WriterHistoryOdbcPlugin_createGetSampleInstanceStatement, 1,
     "create get sample instance statement"},
    {WriterHistoryOdbcPlugin_createDeleteInstanceSamplesStatement, 1,
     "create delete instance samples statement"},
    {WriterHistoryOdbcPlugin_createSelectSampleStatement, 0, "create select sample statement"},
    {WriterHistoryOdbcPlugin_createSelectNextRelevantStatement, 0,
     "create select next relevant statement"},
    {sampleIteration, 0, "create select sample iteration statement"},
    {virtualSampleIteration, 0, "create select virtual sample iteration statement"},
    {findSample, 0, "create find sample statement"},
    {WriterHistoryOdbcPlugin_createInsertSampleStatement, 0, "create insert sample statement"},
    {WriterHistoryOdbcPlugin_createUpdateSampleStatement, 0, "create update sample statement"},
    {WriterHistoryOdbcPlugin_createDeleteSampleStatement, 0, "create delete sample statement"},
    {WriterHistoryOdbcPlugin_createCountInstanceSamplesStatement, 1,
     "create count instance samples statement"},
    {WriterHistoryOdbcPlugin_createFindOldestInstanceSampleStatement, 1,
     "create find oldest instance sample statement"},
    {WriterHistoryOdbcPlugin_createFindOldestKeepIfPossibleSampleStatement, 0,
     "create statement to find the oldest keepIfPossible sample"},
    {WriterHistoryOdbcPlugin_createFindOldestKeepIfPossibleInstanceSampleStatement, 1,
     "create statement to find the oldest keepIfPossible instance sample"},
    {WriterHistoryOdbcPlugin_createPruneLifespanExpiredPerInstanceStatement, 1,
     "create prune lifespan expired per instance statement"},
    {WriterHistoryOdbcPlugin_createPruneLifespanExpiredStatement, 0,
     "create prune lifespan expired statement"},
    {WriterHistoryOdbcTransition_createStatements, 0, "create sample state transition statements"},
    {WriterHistoryOdbcPlugin_createCountNonReclaimableSamplesStatement, 0,
     "create count non reclaimable samples statement"},
    {WriterHistoryOdbcPlugin_createCountProtocolUnackedSamplesStatement, 0,
     "create count protocol unacked samples statement"},
    {WriterHistoryOdbcPlugin_createUpdateNextDeadlineStatement, 1,
     "create update next deadline statement"},
    {WriterHistoryOdbcPlugin_createUpdateWriterHistoryRowStatement, 0,
     "create update writer history row statement"},
    {WriterHistoryOdbcPlugin_createEarliestDeadlineStatement, 1,
     "create earliest deadline statement"},
    {WriterHistoryOdbcPlugin_createLastInstanceDeadlineExpiredStatement, 1,
     "create last instance deadline expired statement"},
    {WriterHistoryOdbcPlugin_createFindOldestNonReclaimableSampleStatement, 0,
     "create find oldest non reclaimable sample statement"},
    {WriterHistoryOdbcPlugin_createFindOldestNonExpiredSampleStatement, 0,
     "create find oldest non expired sample statement"},
};

int prepareStatements(WriterHistoryOdbc *h)
{
    for (const StatementStep &step : STATEMENTS) {
        // createTables makes no instance table for a keyless writer, so preparing a statement on
        // it would fail in the database.
        if (step.keyedOnly && h->keyless) continue;
        // Stops at the first failure. Handles prepared so far stay in the record, and
        // handleCleanup releases them through WriterHistoryOdbcStatement_freeAll.
        if (!step.build(h)) {
            CREATE_FATAL(step.failure);
            return 0;
        }
    }
    return 1;
}

/* The disposed-instance cache by the autopurge-disposed delay.
 * Returns: 1, or 0 (logged). */
int settleAutopurge(WriterHistoryOdbc *h)
{
    const JIXNtpTime &delay = h->property.autopurgeDisposedInstancesDelay;
    // A finite delay such as {5, 0} is refused. A keyless writer passes in any case, because
    // copySettings has already made its delay infinite.
    if (!isZeroTime(delay) && !isInfiniteTime(delay)) {
        CREATE_FAIL(
            "The ODBC writer-history plugin only supports an "
            "autopurge_disposed_instances_delay value of zero or infinite");
        return 0;
    }
    // The cache serves only a zero delay with the state in the database. With the state in memory,
    // or an infinite delay, the lines below leave it initialized with size 0 and marked invalid,
    // so it is not consulted but can still be finalized by handleCleanup.
    if (isZeroTime(delay) && !h->inMemoryState) {
        if (!WriterHistoryOdbcDisposedInstanceCache_initialize(&h->disposedInstanceCache,
                                                               h->disposedCacheMax)) {
            WriterHistoryOdbcLog_fatal(CREATE_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                       "disposed instance cache");
            return 0;
        }
        return 1;
    }
    WriterHistoryOdbcDisposedInstanceCache_initialize(&h->disposedInstanceCache, 0);
    WriterHistoryOdbcDisposedInstanceCache_invalidate(&h->disposedInstanceCache);
    return 1;
}

/* The refusals of periods that would need the plug-in's event thread.
 * Returns: 1, or 0 after the refusal. */
int refuseUnserved(WriterHistoryOdbcPlugin *plugin, const VEXA_WriterHistory_Property *property,
                   const VEXA_WriterHistory_AttributeSeq *attributes)
{
    long period = 0;
    const bool acknowledging = property->appAckEnabled || property->durableSubscriptionsEnabled;
    // "ack_period" matters only to a writer that handles acknowledgments of this kind. For other
    // writers it is not read, so even a negative value passes without a word.
    if (acknowledging) {
        const int r = WriterHistoryOdbcPlugin_readIntAttribute(attributes, "ack_period", &period);
        if (r < 0 || period < 0) {
            CREATE_FAIL("ack_period must be greater or equal to 0");
            return 0;
        }
        // A period of 0 needs no timer and is accepted without an event thread. Any other period
        // is accepted only if the plug-in has an event generator.
        if (period != 0 && plugin->eventGenerator == nullptr) {
            CREATE_FAIL("ack_period needs the plug-in's event thread");
            return 0;
        }
    }
    // Reset because a missing attribute leaves the variable as it was. Without this, an
    // "ack_period" of 500 would also count as the checkpoint period when "checkpoint_period" is
    // absent.
    period = 0;
    const int r =
        WriterHistoryOdbcPlugin_readIntAttribute(attributes, "checkpoint_period", &period);
    if (r < 0 || period < 0) {
        CREATE_FAIL("checkpoint_period must be greater or equal to 0");
        return 0;
    }
    if (period != 0 && plugin->eventGenerator == nullptr) {
        CREATE_FAIL("checkpoint_period needs the plug-in's event thread");
        return 0;
    }
    return 1;
}

/* The restore of a writer whose tables hold earlier data (restoreExistingState): tokens,
 * instances (a keyless writer registers its single instance), samples, then the first
 * available SN, the disposed instances and the statistics. Returns: 1, or 0 (logged). */
int restoreHistory(WriterHistoryOdbc *h)
{
    h->ownWriter = 0;
    if (!WriterHistoryOdbcRestore_restoreCryptoTokens(h)) {
        CREATE_FAIL("restore crypto tokens");
        return 0;
    }
    // A keyless writer has no instance table to read from, so its instance is registered anew
    // through the ordinary operation, with no key data and zero times. Like the restore of keyed
    // instances, this comes before the samples, which need an instance to belong to.
    if (h->keyless) {
        const MIGRtpsKeyHash zero = {{0}, 16};
        const JIXNtpTime time = {0, 0};
        if (WriterHistoryOdbcPlugin_registerInstance(&h->plugin->base, h, &zero, nullptr, &time,
                                                     &time) != WRITERHISTORY_RETCODE_OK) {
            CREATE_FAIL("register instance (0,0,0)");
            return 0;
        }
    } else if (!WriterHistoryOdbcRestore_restoreInstances(h)) {
        CREATE_FAIL("restore instances");
        return 0;
    }
    if (!WriterHistoryOdbcRestore_restoreSamples(h)) {
        CREATE_FAIL("restore samples");
        return 0;
    }
    const REDASequenceNumber unknown = REDA_SEQUENCE_NUMBER_UNKNOWN;
    // The second test runs only when the first holds, so a number already known is kept and the
    // database is not asked.
    if (REDASequenceNumber_compare(&h->lastFirstAvailableSn, &unknown) == 0 &&
        !WriterHistoryOdbcPlugin_computeFirstAvailableSn(&h->lastFirstAvailableSn, h)) {
        CREATE_FAIL("compute first available sn");
        return 0;
    }
    // Only a zero delay purges disposed instances. The cache is filled first, and only when the
    // state is not in memory, the same condition under which settleAutopurge set it up.
    if (isZeroTime(h->property.autopurgeDisposedInstancesDelay)) {
        // A failure here is logged but does not end the creation. The purge that follows does
        // decide the result.
        if (!h->inMemoryState && !WriterHistoryOdbcPlugin_restoreDisposedInstanceCache(h))
            CREATE_FAIL("restore disposed-instance cache");
        if (!WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstances(h, nullptr)) {
            CREATE_FAIL("purge reclaimable disposed instances");
            return 0;
        }
    }
    // createHistory zeroed the statistics before the restore. Both numbers now start from the
    // restored samples, so the highest count begins at the current one.
    h->statistics.sampleCount = h->sampleCount;
    h->statistics.highestSampleCount = h->sampleCount;
    return 1;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Helpers */

JIXNtpTime WriterHistoryOdbcPlugin_keepDurationStep(const JIXNtpTime &minKeepDuration,
                                                    int32_t maxSamples)
{
    // Without a positive limit, -1 included, there is nothing to divide by, so a fixed step is
    // returned. As a fraction of 2^32 it is about 0.0001 s.
    if (maxSamples <= 0) return {0, 0x68DB8u};
    // The duration as a 16.16 fixed-point number: the low 16 bits of the seconds above the high 16
    // bits of the fraction. This allows a plain 32-bit division; the low half of the fraction is
    // dropped.
    const uint32_t fixed =
        (static_cast<uint32_t>(minKeepDuration.sec & 0xFFFF) << 16) | (minKeepDuration.frac >> 16);
    // Worked example: 10 s over 4 samples is 655360 / 4 = 163840. The upper half gives 2 s and the
    // lower half 32768, shifted to 0x80000000, which is half a second: a step of 2.5 s. The
    // division rounds down, so 1 s over 100000 samples gives a step of 0.
    const uint32_t quotient = fixed / static_cast<uint32_t>(maxSamples);
    JIXNtpTime step;
    step.sec = static_cast<int32_t>(quotient >> 16);
    step.frac = (quotient & 0xFFFFu) << 16;
    return step;
}

/* ------------------------------------------------------------------------
 * Creation and destruction */

int WriterHistoryOdbcPlugin_createHistory(VEXA_WriterHistory_Plugin *pluginBase, void **historyOut,
                                          const VEXA_WriterHistory_Property *property,
                                          const VEXA_WriterHistory_Listener *listener,
                                          const MIGRtpsGuid *writerGuid,
                                          const MIGRtpsGuid *virtualWriterGuid,
                                          const VEXA_WriterHistory_AttributeSeq *attributes,
                                          JIXClock *clock, REDAExclusiveArea *exclusiveArea)
{
    WriterHistoryOdbcPlugin *plugin = asOdbc(pluginBase);
    // The refusals down to refuseUnserved return directly because nothing has been taken yet. Once
    // the record is out of its pool, a failure must go through the fail label instead.
    if (property->batchingEnabled) {
        CREATE_FAIL("batching is not supported for ODBC writer history");
        return WRITERHISTORY_RETCODE_UNSUPPORTED;
    }
    if (property->sessionCount > 1) {
        CREATE_FAIL("multi-channel is not supported for ODBC writer history");
        return WRITERHISTORY_RETCODE_UNSUPPORTED;
    }
    // Only presence is tested here. The attributes are handed on whole to the connection step,
    // which opens the database with them.
    if (VEXA_WriterHistory_AttributeSeq_get_attribute_value(attributes, "dsn") == nullptr) {
        CREATE_FAIL("dsn attribute is required");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    *historyOut = nullptr;
    if (!refuseUnserved(plugin, property, attributes)) return WRITERHISTORY_RETCODE_ERROR;

    // The pool is shared by the histories of this plug-in, so a record is taken from it under the
    // mutex. The mutex is given back before the result is tested, so that the early return does
    // not keep it.
    if (!takeMutex(plugin, CREATE_CONTEXT, 1)) return WRITERHISTORY_RETCODE_ERROR;
    auto *h = static_cast<WriterHistoryOdbc *>(REDAFastBufferPool_getBuffer(plugin->historyPool));
    giveMutex(plugin, CREATE_CONTEXT, 1);
    if (h == nullptr) {
        CREATE_FAIL("get buffer for writer history handle");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // The rest of the creation and handleCleanup depend on this: a null pointer means "not built
    // yet", which lets the cleanup run after a failure at any step. It must therefore come before
    // the first jump to fail.
    std::memset(h, 0, sizeof *h);
    h->plugin = plugin;
    h->exclusiveArea = exclusiveArea;
    h->disposedInstanceCache.expected = -1;
    // Tells the fail label whether the plug-in mutex is still held. It is declared ahead of the
    // jumps because C++ does not allow a goto to skip the initialization of a variable still in
    // scope at the label.
    int timesTenLocked = 0;
    h->eventToken = static_cast<char *>(REDAFastBufferPool_getBuffer(plugin->eventTokenPool));
    if (h->eventToken == nullptr) {
        WriterHistoryOdbcLog_error(CREATE_CONTEXT, &JIX_LOG_GET_FAILURE_s, "event token");
        goto fail;
    }
    *h->eventToken = WRITERHISTORY_ODBC_TOKEN_IDLE;
    // These three build on each other: the attribute defaults come from the copied property, and
    // settleState uses the copied limits and then overrides the instance cache bound just read.
    if (!copySettings(h, property, listener, writerGuid, virtualWriterGuid, clock)) goto fail;
    if (!readAttributes(h, attributes)) goto fail;
    if (!settleState(h, attributes)) goto fail;

    h->connection = WriterHistoryOdbcPlugin_assertDatabaseConnection(plugin, attributes,
                                                                     exclusiveArea, h->shared);
    // With no connection, handleCleanup leaves out the table drops and the release of statements,
    // and the fail label has no connection reference to release.
    if (h->connection == nullptr) goto fail;

    // Staging comes first because createPools afterwards lowers the column sizes from which the
    // staging buffers are allocated.
    if (!allocateStaging(h) || !createPools(h)) goto fail;
    {
        // The braces end the scope of c before the fail label, since the earlier jumps to it could
        // not legally cross its initialization.
        WriterHistoryOdbcConnection *c = h->connection;
        // The error is looked up on the connection, because no statement handle exists if the
        // allocation fails. From here on hStmt is set, which is what handleCleanup requires before
        // it considers dropping tables.
        if (!WriterHistoryOdbcPlugin_handleODBCError(
                nullptr, c->driver.SQLAllocStmt(c->autocommitConnection, &h->hStmt),
                WRITERHISTORY_ODBC_HANDLE_DBC, c->autocommitConnection, c, 0, 1, CREATE_CONTEXT,
                "allocate statement"))
            goto fail;
    }
    // For TimesTen the plug-in mutex is held from the creation of the tables until the last
    // statement is prepared, so histories of this plug-in do not change the schema or prepare
    // statements at the same time. Other databases run these steps without it.
    if (h->connection->dialect == WRITERHISTORY_ODBC_DIALECT_TIMESTEN) {
        if (!takeMutex(plugin, CREATE_CONTEXT, 1)) goto fail;
        timesTenLocked = 1;
    }
    // With restore 0 the tables count as this creation's own from the start, so even a failure in
    // the very first table step may drop them. With restore 1 this stays 0 until createTables has
    // read the row.
    h->ownTables = h->restore == 0;
    if (!createTables(h)) goto fail;
    // Ends whatever the table steps left open on the manual-commit connection, so the statements
    // are prepared against committed tables.
    if (!commitRegular(h, CREATE_CONTEXT, 1)) goto fail;
    if (!prepareStatements(h)) goto fail;
    if (timesTenLocked) {
        // Cleared before the mutex is given back, so that a later jump to fail does not give it a
        // second time.
        timesTenLocked = 0;
        giveMutex(plugin, CREATE_CONTEXT, 1);
    }
    h->instanceIterationOpen = 0;
    h->sampleIterationStmt = nullptr;
    h->statistics = {0, 0};
    if (!WriterHistoryOdbcPlugin_createAckManagers(h, property, attributes)) goto fail;
    if (!settleAutopurge(h)) goto fail;
    // Closes the transaction opened since the first commit, so the restore below starts without
    // pending work.
    if (!commitRegular(h, CREATE_CONTEXT, 1)) goto fail;
    // Runs last because it uses nearly everything above: prepared statements, pools, caches,
    // acknowledgment managers and the disposed-instance cache.
    if (h->restoreExistingState && !restoreHistory(h)) goto fail;
    // Taken after the restore, so it holds the next number as it stands when the caller receives
    // the history.
    h->initialSn = h->nextSn;
    *historyOut = h;
    return WRITERHISTORY_RETCODE_OK;
fail:
    // Must come before the cleanup, which takes the same mutex to return the record and, on
    // TimesTen, also to drop the tables.
    if (timesTenLocked) giveMutex(plugin, CREATE_CONTEXT, 1);
    {
        // Saved first, because handleCleanup clears the record and returns it to its pool; h must
        // not be read afterwards. The connection is released after it, since the statements freed
        // there belong to the connection.
        WriterHistoryOdbcConnection *c = h->connection;
        if (!WriterHistoryOdbcPlugin_handleCleanup(h, 1)) CREATE_FAIL("cleanup handle");
        if (c != nullptr) WriterHistoryOdbcPlugin_cleanupDatabaseConnection(plugin, c, 1, 0);
    }
    *historyOut = nullptr;
    return WRITERHISTORY_RETCODE_ERROR;
}

int WriterHistoryOdbcPlugin_destroyHistory(VEXA_WriterHistory_Plugin *pluginBase, void *history)
{
    WriterHistoryOdbcPlugin *plugin = asOdbc(pluginBase);
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (h == nullptr) return WRITERHISTORY_RETCODE_ERROR;
    int ok = 1;
    // Comes before the cursors are closed and the handles freed, so that changes still pending on
    // the manual-commit connection are kept.
    if (!commitRegular(h, DESTROY_CONTEXT, 1)) ok = 0;
    const DLDRIVEROdbc &o = h->connection->driver;
    // SQL_CLOSE ends the cursor but keeps the statement prepared; the handle itself goes later
    // with the others in handleCleanup. The statement exists only for a keyed writer, hence the
    // tests before it is used.
    if (h->instanceIterationOpen && !h->keyless && h->selectInstanceIterationStmt != nullptr) {
        if (!WriterHistoryOdbcPlugin_handleODBCError(
                nullptr, o.SQLFreeStmt(h->selectInstanceIterationStmt, SQL_CLOSE),
                WRITERHISTORY_ODBC_HANDLE_STMT, h->selectInstanceIterationStmt, h->connection, 0, 1,
                DESTROY_CONTEXT, "close instance cursor"))
            ok = 0;
        h->instanceIterationOpen = 0;
    }
    // Not a handle of its own but the statement whose cursor is open at the moment; null means
    // that no sample iteration is running. Closing the cursor first leaves no open result when the
    // tables are dropped.
    if (h->sampleIterationStmt != nullptr) {
        if (!WriterHistoryOdbcPlugin_handleODBCError(
                nullptr, o.SQLFreeStmt(h->sampleIterationStmt, SQL_CLOSE),
                WRITERHISTORY_ODBC_HANDLE_STMT, h->sampleIterationStmt, h->connection, 0, 1,
                DESTROY_CONTEXT, "close sample cursor"))
            ok = 0;
        h->sampleIterationStmt = nullptr;
    }
    // Read now because the record is cleared by the next call, while the connection must still be
    // released after it.
    WriterHistoryOdbcConnection *connection = h->connection;
    if (!WriterHistoryOdbcPlugin_handleCleanup(h, 0)) {
        WriterHistoryOdbcLog_fatal(DESTROY_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "handle cleanup");
        ok = 0;
    }
    // A failure here returns the error at once, whatever ok says. Otherwise ok carries the earlier
    // failures into the result.
    if (!WriterHistoryOdbcPlugin_cleanupDatabaseConnection(plugin, connection, 0, 0)) {
        WriterHistoryOdbcLog_fatal(DESTROY_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "connection cleanup");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return ok ? WRITERHISTORY_RETCODE_OK : WRITERHISTORY_RETCODE_ERROR;
}

// Undoes the creation roughly in reverse, skipping what is still null, so it serves a half-built
// record as well as a complete one. creationFailed silences the messages, since the failing step
// has logged its own, and changes the rule for dropping tables. Apart from the final mutex, a
// failed step only clears ok and the rest still runs.
int WriterHistoryOdbcPlugin_handleCleanup(WriterHistoryOdbc *h, int creationFailed)
{
    const int log = !creationFailed;
    // Kept in a local because the record is cleared before the mutex and the pool are used for the
    // last time.
    WriterHistoryOdbcPlugin *plugin = h->plugin;
    int ok = 1;
    if (!WriterHistoryOdbcPlugin_releaseAckEventToken(h, !log)) ok = 0;
    if (h->hStmt != nullptr) {
        // After a failed creation both flags count: ownTables is still 0 if the row could not be
        // read, and restoreExistingState is 1 if earlier data was found; either one keeps the
        // tables. A normal destruction follows "cleanup_on_destroy" alone, whose default 0 keeps
        // them for a later restore.
        const int drop =
            creationFailed ? h->ownTables && !h->restoreExistingState : h->cleanupOnDestroy;
        if (drop) {
            const int timesTen = h->connection->dialect == WRITERHISTORY_ODBC_DIALECT_TIMESTEN;
            int locked = 1;
            if (timesTen) locked = takeMutex(plugin, CLEANUP_CONTEXT, log);
            // Without the mutex the drops are skipped, but the memory and the handles are still
            // released below.
            if (!locked) {
                ok = 0;
            } else {
                const int quiet = creationFailed;
                if (!h->keyless && !WriterHistoryOdbcPlugin_dropInstanceTable(h, quiet)) {
                    if (log)
                        WriterHistoryOdbcLog_error(CLEANUP_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                                   "dropInstanceTable");
                    ok = 0;
                }
                if (!WriterHistoryOdbcPlugin_dropSampleTable(h, quiet)) {
                    if (log)
                        WriterHistoryOdbcLog_error(CLEANUP_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                                   "dropSampleTable");
                    ok = 0;
                }
                // Without durable subscriptions there is nothing to drop here, because
                // createTables has already removed any old table of this kind.
                if (h->durableSubscriptionsEnabled &&
                    !WriterHistoryOdbcPlugin_dropDurSubTable(h, quiet)) {
                    if (log)
                        WriterHistoryOdbcLog_error(CLEANUP_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                                   "dropDurSubTable");
                    ok = 0;
                }
                // Removes this writer's row, not the table that holds it. A later creation that
                // finds no row treats the writer as one without earlier data.
                if (!WriterHistoryOdbcPlugin_deleteWriterHistoryRow(h, quiet)) {
                    if (log)
                        WriterHistoryOdbcLog_error(CLEANUP_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                                   "delete writer history row");
                    ok = 0;
                }
                if (timesTen) giveMutex(plugin, CLEANUP_CONTEXT, log);
            }
        }
    }
    // After the drops, which still need the statement handle, and before the caller releases the
    // connection that the statements belong to.
    if (h->connection != nullptr && !WriterHistoryOdbcStatement_freeAll(h)) ok = 0;
    if (h->cryptoTokens != nullptr) {
        // A buffer still on loan is not freed, because the borrower may still read it. This is
        // logged on a normal destruction but does not make the result a failure.
        if (h->cryptoTokenLoans > 0) {
            if (log)
                WriterHistoryOdbcLog_error(CLEANUP_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                           "cannot free cryptoTokens because of outstanding loan");
        } else {
            JIXOsapiHeap_freeBufferNotAligned(h->cryptoTokens);
            h->cryptoTokens = nullptr;
        }
    }
    if (h->scratchInstance != nullptr) {
        WriterHistoryOdbcPlugin_freeInstance(h, h->scratchInstance);
        h->scratchInstance = nullptr;
    }
    if (h->scratchSample != nullptr) {
        WriterHistoryOdbcPlugin_freeSample(h, h->scratchSample);
        h->scratchSample = nullptr;
    }
    // The list is null when creation failed before the cache was made. The samples are freed one
    // by one first, since deleting the cache alone would not return their buffers to the pools and
    // the allocator.
    if (h->sampleCache.list != nullptr) {
        WriterHistoryOdbcCache_resetIteration(&h->sampleCache);
        void *record = nullptr;
        while (WriterHistoryOdbcCache_getNextNode(&record, &h->sampleCache))
            WriterHistoryOdbcPlugin_freeSample(h, static_cast<WriterHistoryOdbcSample *>(record));
        WriterHistoryOdbcCache_delete(&h->sampleCache);
    }
    // Only after the scratch sample and the cached samples are gone, because their data buffers
    // come from this allocator. The sample pools follow for the same reason.
    if (h->allocator != nullptr && h->listener.deleteAllocator != nullptr)
        h->listener.deleteAllocator(h->allocator);
    h->allocator = nullptr;
    REDAFastBufferPool_delete(h->serializedDataPool);
    REDAFastBufferPool_delete(h->protocolParameterPool);
    REDAFastBufferPool_delete(h->samplePool);
    REDAFastBufferPool_delete(h->sampleInfoPool);
    h->serializedDataPool = h->protocolParameterPool = h->samplePool = h->sampleInfoPool = nullptr;
    if (h->instanceCache.list != nullptr) {
        WriterHistoryOdbcCache_resetIteration(&h->instanceCache);
        void *record = nullptr;
        while (WriterHistoryOdbcCache_getNextNode(&record, &h->instanceCache))
            WriterHistoryOdbcPlugin_freeInstance(h,
                                                 static_cast<WriterHistoryOdbcInstance *>(record));
        WriterHistoryOdbcCache_delete(&h->instanceCache);
    }
    // Every instance has been freed by now, so no key buffer is in use. The array is null if
    // creation failed before it was allocated.
    if (h->keyDataPools != nullptr) {
        for (int i = 0; i < h->keyDataColumns.count; ++i)
            REDAFastBufferPool_delete(h->keyDataPools[i]);
        JIXOsapiHeap_freeArray(h->keyDataPools);
        h->keyDataPools = nullptr;
    }
    REDAFastBufferPool_delete(h->keyDataArrayPool);
    REDAFastBufferPool_delete(h->instancePool);
    h->keyDataArrayPool = h->instancePool = nullptr;
    WriterHistoryOdbcDisposedInstanceCache_finalize(&h->disposedInstanceCache);
    // If the mutex cannot be taken, the function ends here: the record is not returned to its
    // pool, and the buffers it still points to stay allocated.
    if (!takeMutex(plugin, CLEANUP_CONTEXT, log)) return 0;
    // Goes over the full width of the arrays and not the configured count, which works because
    // unused entries are null and also covers a failure before the count was set.
    for (int i = 0; i < WRITERHISTORY_ODBC_MAX_DATA_COLUMNS; ++i) {
        if (h->currentSample.userData[i] != nullptr)
            JIXOsapiHeap_freeArray(h->currentSample.userData[i]);
        if (h->currentInstance.keyData[i] != nullptr)
            JIXOsapiHeap_freeArray(h->currentInstance.keyData[i]);
    }
    if (h->currentSample.protocolParameters != nullptr)
        JIXOsapiHeap_freeArray(h->currentSample.protocolParameters);
    if (h->encapsulations != nullptr) JIXOsapiHeap_freeArray(h->encapsulations);
    WriterHistoryOdbcPlugin_deleteAckManagers(h);
    // Nothing may be read from the record after this line, and after the next one it may already
    // belong to another creation.
    std::memset(h, 0, sizeof *h);
    REDAFastBufferPool_returnBuffer(plugin->historyPool, h);
    if (!giveMutex(plugin, CLEANUP_CONTEXT, log)) ok = 0;
    return ok;
}

/* ------------------------------------------------------------------------
 * Repair and restore */
