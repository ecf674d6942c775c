/* The consistency checker of a database history, called by the tests after
 * each operation: every counter the history keeps is compared with what the
 * tables hold, counted by independent queries on the history's autocommit
 * connection (the regular connection itself when checkpointing, so pending
 * changes are seen).
 *
 * Checked:
 * - the non-reclaimable and protocol-unacknowledged counts (when known, not
 *   -1) against the rows failing the full test (state below 4, is_durack 0,
 *   or is_appack 0 with application acknowledgment) and the rows in state
 *   below 4; with in-memory state against the rows whose SN the history's
 *   thresholds call non-reclaimable;
 * - the sample count: rows plus unstored samples; the statistics' current
 *   count equal to it; the unstored count not below the cached records
 *   without a row;
 * - every cached sample: a record marked stored has its row (with the same
 *   state and acknowledgment flags unless the state is kept in memory), a
 *   record not marked stored has none and is in state 5;
 * - every cached instance (and a keyless writer's single instance): its
 *   stored flag equal to the presence of its instance row, its sample count
 *   minus its unstored samples equal to its rows and its non-reclaimable
 *   count equal to its non-reclaimable rows (both counted per key hash, but
 *   for the end-of-set rows, which belong to no instance, keyed or keyless;
 *   also after set-oriented statements changed rows of several instances); the
 *   history's instance count equal to the instance rows plus the cached
 *   instances without a row;
 * - the first available SN (when known) not above any row nor above the
 *   next SN; the last available SN not below any row and below the next SN;
 * - with no row left, the writer's WH row holding the last available SN and
 *   the last source timestamp (or one behind it, after a registration).
 *
 * Read-only: the history record is not written (the caches are walked
 * through their skip lists, not their iteration positions) and no statement
 * of the history is executed, except the history's own test
 * WriterHistoryOdbcPlugin_isNonReclaimableSampleSn, which only compares, for
 * the in-memory thresholds.
 *
 * Use: EXPECT_TRUE(whodbc::historyInvariants(h)) or
 * EXPECT_HISTORY_INVARIANTS(h); the failure text lists every mismatch.
 * Threads: the test's thread, inside the writer's exclusive area when other
 * threads use the history. */
#ifndef TESTS_WRITER_HISTORY_WRITERHISTORYODBCINVARIANTS_H
#define TESTS_WRITER_HISTORY_WRITERHISTORYODBCINVARIANTS_H

#include "writer_history/WriterHistoryOdbcCache.h"
#include "writer_history/WriterHistoryOdbcOperations.h"
#include "writer_history/WriterHistoryOdbcTestSupport.h"

#include "datastruct/SequenceNumber.h"
#include "datastruct/Skiplist.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace whodbc {

namespace invariants {

/* Rows of a query as integers (the first column; NULL as 0). *ok false
 * when a value is not an integer (or the query failed and rows are missing
 * where one was expected, which the caller sees as a mismatch). */
inline std::vector<int64_t> integers(WriterHistoryOdbc *h, const std::string &sql)
{
    std::vector<int64_t> values;
    for (const std::string &text : query(h, sql))
        values.push_back(text == "<null>" ? 0 : std::strtoll(text.c_str(), nullptr, 10));
    return values;
}

/* The single integer of a COUNT or aggregate; -1 when the query gave no row. */
inline int64_t single(WriterHistoryOdbc *h, const std::string &sql)
{
    const std::vector<int64_t> v = integers(h, sql);
    return v.empty() ? -1 : v[0];
}

inline std::string snText(const REDASequenceNumber &sn)
{
    return "(" + std::to_string(sn.high) + "," + std::to_string(sn.low) + ")";
}

/* The instance key hash as it is stored in the rows: 16 octets, then the
 * length, all in network order. */
inline std::string keyHashLiteral(const MIGRtpsKeyHash &key)
{
    MIGRtpsKeyHash network;
    MIGRtpsKeyHash_htoncopy(&network, &key);
    uint8_t row[20];
    std::memcpy(row, network.value, 16);
    std::memcpy(row + 16, &network.length, 4);
    return binaryLiteral(row, sizeof row);
}

/* The records of a cache in order, without moving its iteration position. */
template <typename Record>
std::vector<Record *> records(const WriterHistoryOdbcCache &cache)
{
    std::vector<Record *> out;
    if (cache.list == nullptr) return out;
    for (REDASkiplistNode *n = REDASkiplist_getFirstNode(cache.list); n != nullptr;
         n = REDASkiplistNode_getNext(n))
        out.push_back(static_cast<Record *>(n->userData));
    return out;
}

/* One row of the sample table. */
struct SampleRow {
    int64_t sn = 0;
    int state = 0;
    int appack = 0;
    int durack = 0;
    int kind = 0;    /* WRITERHISTORY_ODBC_KIND_... */
    std::string key; /* instance_key_hash as hex; empty for a keyless writer */
};

inline std::vector<SampleRow> sampleRows(WriterHistoryOdbc *h)
{
    const std::string ws = std::string("WS") + h->tableSuffix;
    const std::vector<int64_t> sns = integers(h, "SELECT sn FROM " + ws + " ORDER BY sn");
    const std::vector<int64_t> states =
        integers(h, "SELECT sample_state FROM " + ws + " ORDER BY sn");
    const std::vector<int64_t> appacks = integers(h, "SELECT is_appack FROM " + ws + " ORDER BY sn");
    const std::vector<int64_t> duracks = integers(h, "SELECT is_durack FROM " + ws + " ORDER BY sn");
    const std::vector<int64_t> kinds = integers(h, "SELECT kind FROM " + ws + " ORDER BY sn");
    std::vector<SampleRow> rows(sns.size());
    for (size_t i = 0; i < sns.size(); ++i) {
        rows[i].sn = sns[i];
        rows[i].state = i < states.size() ? static_cast<int>(states[i]) : -1;
        rows[i].appack = i < appacks.size() ? static_cast<int>(appacks[i]) : -1;
        rows[i].durack = i < duracks.size() ? static_cast<int>(duracks[i]) : -1;
        rows[i].kind = i < kinds.size() ? static_cast<int>(kinds[i]) : -1;
    }
    return rows;
}

/* Whether a row fails the full reclaimability test, judged from the table
 * (or, with in-memory state, by the history's thresholds). */
inline bool nonReclaimableRow(WriterHistoryOdbc *h, const SampleRow &row)
{
    if (h->inMemoryState) {
        const REDASequenceNumber sn = WriterHistoryOdbc_bigintToSn(row.sn);
        return WriterHistoryOdbcPlugin_isNonReclaimableSampleSn(h, &sn) != 0;
    }
    return row.state < 4 || row.durack == 0 || (h->appAckEnabled && row.appack == 0);
}

inline bool protocolUnackedRow(WriterHistoryOdbc *h, const SampleRow &row)
{
    /* in memory the protocol state is the thresholds, and neither
     * application acknowledgment nor durable subscriptions exist */
    if (h->inMemoryState) return nonReclaimableRow(h, row);
    return row.state < 4;
}

}  // namespace invariants

/* Checks every invariant listed above. Returns: success, or a failure whose
 * text names each mismatch with both values. */
inline ::testing::AssertionResult historyInvariants(WriterHistoryOdbc *h)
{
    using namespace invariants;
    std::ostringstream bad;
    const auto mismatch = [&bad](const std::string &what, int64_t history, int64_t table) {
        bad << "\n  " << what << ": history " << history << ", tables " << table;
    };
    if (h == nullptr || h->connection == nullptr)
        return ::testing::AssertionFailure() << "no history";
    const std::string ws = std::string("WS") + h->tableSuffix;
    const std::string wi = std::string("WI") + h->tableSuffix;

    const std::vector<SampleRow> rows = sampleRows(h);
    const int64_t rowCount = single(h, "SELECT COUNT(*) FROM " + ws);
    if (rowCount != static_cast<int64_t>(rows.size()))
        mismatch("rows read (table unreadable?)", static_cast<int64_t>(rows.size()), rowCount);
    std::map<int64_t, const SampleRow *> bySn;
    for (const SampleRow &r : rows) bySn[r.sn] = &r;

    /* the history's counts */
    int64_t nonReclaimable = 0, protocolUnacked = 0;
    for (const SampleRow &r : rows) {
        if (nonReclaimableRow(h, r)) ++nonReclaimable;
        if (protocolUnackedRow(h, r)) ++protocolUnacked;
    }
    if (h->nonReclaimableSamples != -1 && h->nonReclaimableSamples != nonReclaimable)
        mismatch("non-reclaimable count", h->nonReclaimableSamples, nonReclaimable);
    if (h->protocolUnackedSamples != -1 && h->protocolUnackedSamples != protocolUnacked)
        mismatch("protocol-unacknowledged count", h->protocolUnackedSamples, protocolUnacked);
    if (h->nonReclaimableSamples < -1 || h->protocolUnackedSamples < -1)
        mismatch("negative count", h->nonReclaimableSamples, h->protocolUnackedSamples);

    /* sample counts */
    if (h->unstoredSampleCount < 0) mismatch("unstored sample count", h->unstoredSampleCount, 0);
    if (h->sampleCount - h->unstoredSampleCount != rowCount)
        mismatch("sample count minus unstored samples", h->sampleCount - h->unstoredSampleCount,
                 rowCount);
    if (h->statistics.sampleCount != h->sampleCount)
        mismatch("statistics' sample count vs sample count", h->statistics.sampleCount,
                 h->sampleCount);

    /* cached samples against their rows */
    int64_t cachedUnstored = 0;
    std::map<const WriterHistoryOdbcInstance *, int32_t> unstoredOfInstance;
    for (WriterHistoryOdbcSample *s : records<WriterHistoryOdbcSample>(h->sampleCache)) {
        const int64_t sn = WriterHistoryOdbc_snToBigint(s->sn);
        const auto found = bySn.find(sn);
        if (s->stored) {
            if (found == bySn.end()) {
                bad << "\n  cached sample " << snText(s->sn) << " is marked stored but has no row";
                continue;
            }
            if (h->inMemoryState) continue;
            const SampleRow &r = *found->second;
            if (r.state != s->sampleState || r.appack != s->isAppack || r.durack != s->isDurack)
                bad << "\n  cached sample " << snText(s->sn) << " state/appack/durack "
                    << int(s->sampleState) << "/" << int(s->isAppack) << "/" << int(s->isDurack)
                    << ", its row " << r.state << "/" << r.appack << "/" << r.durack;
        } else {
            ++cachedUnstored;
            ++unstoredOfInstance[s->instance];
            if (found != bySn.end())
                bad << "\n  cached sample " << snText(s->sn)
                    << " is marked not stored but its row is in the table";
            if (s->sampleState != WRITERHISTORY_ODBC_SAMPLE_STATE_UNSTORED)
                bad << "\n  cached sample " << snText(s->sn) << " without a row is in state "
                    << int(s->sampleState) << ", not 5";
        }
    }
    if (cachedUnstored > h->unstoredSampleCount)
        mismatch("unstored sample count below the cached records without a row",
                 h->unstoredSampleCount, cachedUnstored);

    /* instances */
    const auto checkInstance = [&](const WriterHistoryOdbcInstance *i, const std::string &name,
                                   const std::vector<const SampleRow *> &own) {
        int64_t nonReclaimableOwn = 0;
        for (const SampleRow *r : own)
            if (nonReclaimableRow(h, *r)) ++nonReclaimableOwn;
        if (i->sampleCount - i->unstoredSamples != static_cast<int64_t>(own.size()))
            mismatch(name + " sample count minus unstored samples",
                     i->sampleCount - i->unstoredSamples, static_cast<int64_t>(own.size()));
        if (i->nonReclaimableSampleCount != nonReclaimableOwn)
            mismatch(name + " non-reclaimable count", i->nonReclaimableSampleCount,
                     nonReclaimableOwn);
        if (i->unstoredSamples < unstoredOfInstance[i])
            mismatch(name + " unstored samples below its cached records without a row",
                     i->unstoredSamples, unstoredOfInstance[i]);
    };
    if (h->keyless) {
        /* the single instance holds every row but the end-of-set one, as for a keyed writer */
        std::vector<const SampleRow *> all;
        for (const SampleRow &r : rows)
            if (r.kind != WRITERHISTORY_ODBC_KIND_COHERENT_SET_END) all.push_back(&r);
        if (h->scratchInstance != nullptr) checkInstance(h->scratchInstance, "instance", all);
        if (h->instanceCount < 0 || h->instanceCount > 1)
            mismatch("keyless instance count", h->instanceCount, 1);
    } else {
        const int64_t instanceRows = single(h, "SELECT COUNT(*) FROM " + wi);
        int64_t cachedWithoutRow = 0;
        for (WriterHistoryOdbcInstance *i : records<WriterHistoryOdbcInstance>(h->instanceCache)) {
            const std::string key = keyHashLiteral(i->keyHash);
            const std::string name = "instance " + key;
            const int64_t present =
                single(h, "SELECT COUNT(*) FROM " + wi + " WHERE instance_key_hash=" + key);
            if ((present > 0) != (i->stored != 0))
                mismatch(name + " stored flag vs its row", i->stored, present);
            if (!i->stored) ++cachedWithoutRow;
            /* an end-of-set row carries the zero key hash but is no instance's sample */
            const std::vector<int64_t> sns = integers(
                h, "SELECT sn FROM " + ws + " WHERE instance_key_hash=" + key + " AND kind <> " +
                       std::to_string(WRITERHISTORY_ODBC_KIND_COHERENT_SET_END));
            std::vector<const SampleRow *> own;
            for (int64_t sn : sns) {
                const auto found = bySn.find(sn);
                if (found != bySn.end()) own.push_back(found->second);
            }
            checkInstance(i, name, own);
        }
        if (h->instanceCount != instanceRows + cachedWithoutRow)
            mismatch("instance count vs instance rows plus cached instances without a row",
                     h->instanceCount, instanceRows + cachedWithoutRow);
    }

    /* first and last available SNs */
    const REDASequenceNumber unknown = {-1, 0xFFFFFFFFu};
    const int64_t next = WriterHistoryOdbc_snToBigint(h->nextSn);
    const int64_t last = WriterHistoryOdbc_snToBigint(h->lastAvailableSn);
    if (REDASequenceNumber_compare(&h->firstAvailableSn, &unknown) != 0) {
        const int64_t first = WriterHistoryOdbc_snToBigint(h->firstAvailableSn);
        if (!rows.empty() && first > rows.front().sn)
            mismatch("first available SN above the first row", first, rows.front().sn);
        if (first > next) mismatch("first available SN above the next SN", first, next);
    }
    if (!rows.empty() && last < rows.back().sn)
        mismatch("last available SN below the last row", last, rows.back().sn);
    if (last >= next) mismatch("last available SN not below the next SN", last, next);

    /* the WH row once the table is empty */
    if (rows.empty() && rowCount == 0) {
        const std::string where = " FROM WH WHERE id='" + std::string(h->tableSuffix) + "'";
        const int64_t whLast = single(h, "SELECT last_available_sn" + where);
        const int64_t whTime = single(h, "SELECT last_source_timestamp" + where);
        /* the row also keeps the numbers consumed without a row (a dropped zero-lifespan
         * write, deleted rows), so it may run ahead of the last available SN, never past
         * the numbers given */
        if (whLast < last)
            mismatch("WH last_available_sn below the last available (empty table)", last, whLast);
        if (whLast >= next)
            mismatch("WH last_available_sn not below the next SN (empty table)", next, whLast);
        /* a registration moves the last source timestamp without writing the WH row: the
         * row may lag behind it, never run ahead */
        const int64_t time = WriterHistoryOdbc_timeToBigint(h->lastSourceTimestamp);
        if (whTime > time) mismatch("WH last_source_timestamp (empty table)", time, whTime);
    }

    const std::string text = bad.str();
    if (text.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "history invariants broken:" << text;
}

}  // namespace whodbc

#define EXPECT_HISTORY_INVARIANTS(h) EXPECT_TRUE(whodbc::historyInvariants(h))
#define ASSERT_HISTORY_INVARIANTS(h) ASSERT_TRUE(whodbc::historyInvariants(h))

#endif
