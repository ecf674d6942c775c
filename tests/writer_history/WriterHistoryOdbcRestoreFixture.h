/* WriterHistoryOdbcRestoreFixture: what the database history's restore
 * tests share: a staged sample row and its SQL, the keyless writer's add,
 * and the sequence numbers a history's sample table holds. Used by the
 * restore, re-creation and refusal tests. Threads: test thread only. */
#ifndef TESTS_WRITER_HISTORY_WRITERHISTORYODBCRESTOREFIXTURE_H
#define TESTS_WRITER_HISTORY_WRITERHISTORYODBCRESTOREFIXTURE_H

#include "writer_history/WriterHistoryOdbcRestore.h"

#include "writer_history/WriterHistoryDurableSubscriptionManager.h"
#include "writer_history/WriterHistoryOdbcAdd.h"
#include "writer_history/WriterHistoryOdbcHistoryTestSupport.h"
#include "writer_history/WriterHistoryOdbcInvariants.h"
#include "writer_history/WriterHistoryVirtualWriterList.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using jixtest::OdbcDataSources;
using whodbc::Harness;
using whodbc::Pairs;
using whodbc::SqliteFile;
using whodbc::Writer;

namespace {

using AllMasks = ScopedLogMasks<WriterHistoryLog_getBitmaps, WriterHistoryLog_setBitmaps>;

/* One staged sample row; everything not named is 0 or NULL. */
struct Row {
    int64_t sn;
    int key = 1;            /* first octet of the instance key hash */
    int kind = 0;           /* 0 write .. 4 end of coherent set */
    int64_t setFirst = -1;  /* -1: outside any coherent set */
    int state = 1;          /* sample_state */
    int durack = 0;         /* is_durack */
    int appack = 0;         /* is_appack */
    int filter = 0;         /* filter_status_status and _state */
    int64_t source = 0;     /* source_timestamp */
    int64_t virtualSn = -1; /* -1: sn */
    std::string guid = "X'00000000000000000000000000000000'"; /* virtual_guid literal */
};

inline std::string keyLiteral(int key)
{
    uint8_t octets[20] = {};
    octets[0] = static_cast<uint8_t>(key);
    octets[19] = 16; /* the hash length, network order */
    return whodbc::binaryLiteral(octets, sizeof octets);
}

inline std::string rowSql(const std::string &table, const Row &r, bool keyed)
{
    const std::string n = std::to_string(r.sn);
    const std::string f = std::to_string(r.filter);
    return "INSERT INTO " + table +
           " (sn,set_first_sn,virtual_sn,source_timestamp,writer_timestamp,deadline,flags,"
           "signature_offset,bitmap,kind,sample_state,is_appack,is_durack,priority,"
           "status_info_flags,filter_status_status,filter_status_state,virtual_guid" +
           (keyed ? ",instance_key_hash" : "") + ") VALUES (" + n + "," +
           std::to_string(r.setFirst) + "," + (r.virtualSn < 0 ? n : std::to_string(r.virtualSn)) +
           "," + std::to_string(r.source) + ",0,0,0,0,0," + std::to_string(r.kind) + "," +
           std::to_string(r.state) + "," + std::to_string(r.appack) + "," +
           std::to_string(r.durack) + ",0,0," + f + "," + f + "," + r.guid +
           (keyed ? "," + keyLiteral(r.key) : "") + ")";
}

inline int64_t toInt64(const REDASequenceNumber &sn) { return REDASequenceNumber_toInt64(&sn); }

/* Adds one sample (or end-of-set marker) of a keyless writer and gives its loan back. */
inline int addKeyless(Harness &harness, WriterHistoryOdbc *h, int32_t kind, JIXNtpTime *now)
{
    void *sample = nullptr;
    uint32_t count = 0;
    now->sec += 1;
    const int rc = harness.base->addSample(harness.base, &count, &sample, nullptr, nullptr, nullptr,
                                           h, kind, nullptr, now, 0, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, now, 0, 1, 0, nullptr);
    int changed = 0;
    if (count == 1) harness.base->returnSampleLoan(harness.base, &changed, h, sample, now);
    return rc;
}

inline std::vector<std::string> snsOf(WriterHistoryOdbc *h, const std::string &where = "")
{
    return whodbc::query(
        h, "SELECT sn FROM WS" + std::string(h->tableSuffix) + where + " ORDER BY sn");
}

using Sns = std::vector<std::string>;

}  // namespace

#endif
