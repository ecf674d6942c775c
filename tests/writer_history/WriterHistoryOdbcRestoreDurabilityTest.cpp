/* Durability of the database history: a child process writes samples
 * (alone and in coherent sets), reports every sample whose commit it has
 * seen through a pipe, and is killed with SIGKILL at a seeded random point.
 * The restore of the next history then finds every reported sample with
 * its payload, at most the add or batch in flight more, no row of a
 * coherent set that was never ended, and no torn row (every payload carries
 * its own sequence number and checksum). Rounds alternate the in-memory
 * state; each round's child restores what the earlier rounds left.
 * On SQLite always; on the private PostgreSQL server when its binaries are
 * there. */
#include "writer_history/WriterHistoryOdbcHistoryTestSupport.h"
#include "writer_history/WriterHistoryOdbcOperations.h"

#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using whodbc::Harness;
using whodbc::Pairs;
using whodbc::Writer;

namespace {

using AllMasks = ScopedLogMasks<WriterHistoryLog_getBitmaps, WriterHistoryLog_setBitmaps>;

constexpr int ADDS_PER_ROUND = 60;
constexpr int SET_MAX = 3; /* samples in one coherent set */

/* What the child reports of one committed sample. A negative sn is no sample: before each add
 * the child tells how many of its samples may be committed without having been reported yet
 * (-sn of them: the unreported ones and the add it starts). */
struct Report {
    int64_t sn;
    uint32_t checksum;
    uint32_t length;
};

uint32_t checksumOf(const uint8_t *octets, size_t size)
{
    uint32_t c = 2166136261u;
    for (size_t i = 0; i < size; ++i) c = (c ^ octets[i]) * 16777619u;
    return c;
}

/* A payload: its SN (8 octets, little-endian), filler, then the checksum
 * of everything before it (4 octets). */
struct Payload {
    uint8_t octets[200];
    uint32_t length;
};

Payload makePayload(int64_t sn, std::mt19937 &rng)
{
    Payload p;
    p.length = 12 + static_cast<uint32_t>(rng() % 180);
    for (int i = 0; i < 8; ++i)
        p.octets[i] = static_cast<uint8_t>(static_cast<uint64_t>(sn) >> (8 * i));
    for (uint32_t i = 8; i < p.length - 4; ++i) p.octets[i] = static_cast<uint8_t>(rng());
    const uint32_t c = checksumOf(p.octets, p.length - 4);
    std::memcpy(p.octets + p.length - 4, &c, 4);
    return p;
}

/* Returns: true when octets are a whole payload of sn. */
bool wholePayloadOf(const uint8_t *octets, int32_t length, int64_t sn, uint32_t *checksum)
{
    if (length < 12) return false;
    uint64_t stored = 0;
    for (int i = 0; i < 8; ++i) stored |= static_cast<uint64_t>(octets[i]) << (8 * i);
    uint32_t c = 0;
    std::memcpy(&c, octets + length - 4, 4);
    *checksum = c;
    return static_cast<int64_t>(stored) == sn &&
           checksumOf(octets, static_cast<size_t>(length) - 4) == c;
}

/* The writer's allocator serializes a Payload handed as the sample data. */
int serializingGetBuffer(void *allocator, REDABuffer *buffer, uint16_t id, void *data)
{
    const int32_t wanted = buffer->length;
    if (!whtest::getBuffer(allocator, buffer, id, data)) return 0;
    if (data != nullptr) {
        const auto *p = static_cast<const Payload *>(data);
        std::memcpy(buffer->pointer, p->octets, p->length);
        buffer->length = static_cast<int32_t>(p->length);
    } else if (wanted > 0) {
        buffer->length = wanted;
    }
    return 1;
}

void prepareWriter(Writer &writer)
{
    writer.listener.getBuffer = serializingGetBuffer;
    writer.property.maxSamplesPerInstance = -1;
    writer.property.maxInstances = -1;
}

MIGRtpsKeyHash keyOf(int k)
{
    MIGRtpsKeyHash key{};
    key.value[0] = static_cast<uint8_t>(k + 1);
    key.length = 16;
    return key;
}

int add(Harness &harness, WriterHistoryOdbc *h, int32_t kind, int k, const Payload *payload)
{
    void *samples[4] = {};
    int32_t ids[4] = {};
    uint32_t count = 0;
    const MIGRtpsKeyHash key = keyOf(k);
    JIXNtpTime now;
    harness.clock->getTime(harness.clock, &now);
    const int rc = harness.base->addSample(harness.base, &count, samples, ids, nullptr, nullptr, h,
                                           kind, &key, &now, 0, payload, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, &now, 0, 1, 0, nullptr);
    for (uint32_t i = 0; i < count && i < 4; ++i) {
        int changed = 0;
        harness.base->returnSampleLoan(harness.base, &changed, h, samples[i], &now);
    }
    return rc;
}

/* The child: restore, then write and report until killed. Never returns. */
[[noreturn]] void runWriter(int fd, const Pairs &pairs, uint32_t seed, bool immediate)
{
    Harness harness;
    Writer writer;
    prepareWriter(writer);
    WriterHistoryOdbc *h = nullptr;
    if (whodbc::createHistory(harness, writer, pairs, &h) != WRITERHISTORY_RETCODE_OK) _exit(3);
    std::mt19937 rng(seed);
    Report pending[64];
    int pendingCount = 0;
    int setLeft = 0;
    for (int i = 0; i < ADDS_PER_ROUND; ++i) {
        if (setLeft == 0 && rng() % 5 == 0) {
            if (harness.base->beginCoherentChanges(harness.base, h) != 0) _exit(4);
            setLeft = 1 + static_cast<int>(rng() % SET_MAX);
        }
        const Report bound = {-(pendingCount + 1), 0, 0};
        if (write(fd, &bound, sizeof bound) != static_cast<ssize_t>(sizeof bound)) _exit(8);
        REDASequenceNumber sn;
        if (harness.base->getNextSn(harness.base, &sn, h, 1, nullptr) != 0) _exit(5);
        const int64_t value = REDASequenceNumber_toInt64(&sn);
        const Payload payload = makePayload(value, rng);
        if (add(harness, h, WRITERHISTORY_ODBC_KIND_WRITE, static_cast<int>(rng() % 3), &payload) !=
            0)
            _exit(6);
        if (pendingCount == 64) _exit(9);
        pending[pendingCount++] = {value, checksumOf(payload.octets, payload.length - 4),
                                   payload.length};
        if (setLeft > 0 && --setLeft == 0 &&
            add(harness, h, WRITERHISTORY_ODBC_KIND_COHERENT_SET_END, 0, nullptr) != 0)
            _exit(7);
        /* a sample is reported once its commit is done and its set ended */
        const bool committed = immediate || h->connection->pendingChanges == 0;
        if (committed && setLeft == 0) {
            const ssize_t size = static_cast<ssize_t>(sizeof(Report)) * pendingCount;
            if (write(fd, pending, static_cast<size_t>(size)) != size) _exit(8);
            pendingCount = 0;
        }
    }
    _exit(0);
}

/* Every row of the table, read back through a restored history: SN ->
 * payload checksum (0 for an end-of-set marker). Torn rows fail. */
std::map<int64_t, uint32_t> restoredRows(Harness &harness, WriterHistoryOdbc *h)
{
    std::map<int64_t, uint32_t> rows;
    const std::string ws = std::string("WS") + h->tableSuffix;
    for (const std::string &text : whodbc::query(h, "SELECT sn FROM " + ws + " ORDER BY sn")) {
        const int64_t value = std::strtoll(text.c_str(), nullptr, 10);
        const REDASequenceNumber sn = REDASequenceNumber_fromInt64(value);
        void *found = nullptr;
        REDASequenceNumber first, following, firstVirtual, followingVirtual;
        const int rc =
            harness.base->findSample(harness.base, &found, &first, &following, &firstVirtual,
                                     &followingVirtual, h, 0, &sn, nullptr, nullptr);
        EXPECT_EQ(rc, WRITERHISTORY_RETCODE_OK) << value;
        if (rc != WRITERHISTORY_RETCODE_OK || found == nullptr) continue;
        auto *sample = static_cast<WriterHistoryOdbcSample *>(found);
        uint32_t checksum = 0;
        if (sample->kind != WRITERHISTORY_ODBC_KIND_COHERENT_SET_END) {
            const REDABuffer &b = sample->serializedData[0].buffer;
            EXPECT_TRUE(wholePayloadOf(reinterpret_cast<const uint8_t *>(b.pointer), b.length,
                                       value, &checksum))
                << "torn row " << value << " length " << b.length << " first "
                << (b.pointer != nullptr && b.length > 0 ? int(uint8_t(b.pointer[0])) : -1);
        }
        rows[value] = checksum;
        int changed = 0;
        harness.base->returnSampleLoan(harness.base, &changed, h, sample, nullptr);
    }
    return rows;
}

/* Rounds of write, kill and restore on one data source. */
void killAndRestore(const Pairs &base, bool immediate, uint32_t seed, int rounds)
{
    AllMasks masks;
    std::mt19937 rng(seed);
    std::map<int64_t, uint32_t> known; /* rows seen by earlier rounds' checks */
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Pairs pairs = base;
        pairs.push_back({"in_memory_state", round % 2 ? "0" : "1"});
        if (!immediate) pairs.push_back({"checkpoint_volume", "10"});
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const uint32_t childSeed = static_cast<uint32_t>(rng());
        const int killAfter = static_cast<int>(rng() % ADDS_PER_ROUND);
        const int pause = static_cast<int>(rng() % 2000); /* microseconds */
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            runWriter(fds[1], pairs, childSeed, immediate);
        }
        close(fds[1]);
        std::map<int64_t, Report> reported;
        int64_t inFlight = 0; /* samples committed perhaps, not reported */
        bool killed = false;
        Report r;
        for (;;) {
            if (!killed && static_cast<int>(reported.size()) >= killAfter) {
                usleep(static_cast<useconds_t>(pause));
                kill(pid, SIGKILL);
                killed = true;
            }
            const ssize_t got = read(fds[0], &r, sizeof r);
            if (got == 0) break;
            if (got < 0 && errno == EINTR) continue;
            ASSERT_EQ(got, static_cast<ssize_t>(sizeof r));
            if (r.sn < 0)
                inFlight = -r.sn;
            else
                reported[r.sn] = r;
        }
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << "the writer failed with " << WEXITSTATUS(status);

        Harness harness;
        Writer writer;
        prepareWriter(writer);
        WriterHistoryOdbc *h = nullptr;
        ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), WRITERHISTORY_RETCODE_OK);
        const std::map<int64_t, uint32_t> rows = restoredRows(harness, h);
        const std::string ws = std::string("WS") + h->tableSuffix;
        /* no row of a coherent set left without its end */
        EXPECT_EQ(whodbc::query(h, "SELECT sn FROM " + ws +
                                       " WHERE set_first_sn <> -1 AND sn > (SELECT COALESCE("
                                       "MAX(sn), -1) FROM " +
                                       ws + " WHERE kind = 4)")
                      .size(),
                  0u);
        /* every committed row stays; every reported sample is there, equal */
        for (const auto &k : known) EXPECT_EQ(rows.count(k.first), 1u) << "lost " << k.first;
        for (const auto &p : reported) {
            const auto row = rows.find(p.first);
            ASSERT_NE(row, rows.end()) << "reported sample " << p.first << " lost";
            EXPECT_EQ(row->second, p.second.checksum) << p.first;
        }
        int64_t unreported = 0;
        for (const auto &row : rows)
            if (row.second != 0 && known.count(row.first) == 0 && reported.count(row.first) == 0)
                ++unreported;
        EXPECT_LE(unreported, inFlight);
        const REDASequenceNumber next = h->nextSn;
        if (!rows.empty()) {
            EXPECT_GT(REDASequenceNumber_toInt64(&next), rows.rbegin()->first);
        }
        for (const auto &row : rows)
            if (row.second != 0) known[row.first] = row.second;
        EXPECT_EQ(whodbc::destroyHistory(harness, h), WRITERHISTORY_RETCODE_OK);
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(known.size(), 0u) << "no round committed anything";
}

TEST(WriterHistoryOdbcRestoreDurabilityTest, EverySqliteRowKeepsItsOwnPayloadLength)
{
    /* the SQLite driver would keep the first insert's length for every later row */
    AllMasks masks;
    jixtest::OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("lengths");
    Harness harness;
    Writer writer;
    prepareWriter(writer);
    WriterHistoryOdbc *h = nullptr;
    ASSERT_EQ(whodbc::createHistory(harness, writer, {{"dsn", dsn}}, &h), 0);
    std::mt19937 rng(7);
    std::vector<std::string> expected;
    for (int i = 0; i < 4; ++i) {
        REDASequenceNumber sn;
        ASSERT_EQ(harness.base->getNextSn(harness.base, &sn, h, 1, nullptr), 0);
        const Payload p = makePayload(REDASequenceNumber_toInt64(&sn), rng);
        ASSERT_EQ(add(harness, h, WRITERHISTORY_ODBC_KIND_WRITE, i, &p), 0);
        expected.push_back(std::to_string(p.length));
    }
    EXPECT_EQ(whodbc::query(h, "SELECT length(user_data_0) FROM WS" + std::string(h->tableSuffix) +
                                   " ORDER BY sn"),
              expected);
    EXPECT_EQ(whodbc::destroyHistory(harness, h), 0);
}

TEST(WriterHistoryOdbcRestoreDurabilityTest, KilledWriterKeepsEveryCommittedSampleOnSqlite)
{
    if (jixtest::odbcTestServer() == jixtest::OdbcTestServer::POSTGRESQL)
        GTEST_SKIP() << "on postgresql: the plain suite runs this as the PostgreSQL case below";
    for (int immediate = 1; immediate >= 0; --immediate) {
        SCOPED_TRACE(immediate ? "immediate commit" : "checkpoint_volume 10");
        jixtest::OdbcDataSources sources;
        const std::string dsn = sources.addSqlite(immediate ? "killed1" : "killed10");
        killAndRestore({{"dsn", dsn}}, immediate != 0, 2221u + static_cast<uint32_t>(immediate), 6);
    }
}

TEST(WriterHistoryOdbcRestoreDurabilityTest, KilledWriterKeepsEveryCommittedSampleOnPostgresql)
{
    for (int immediate = 1; immediate >= 0; --immediate) {
        SCOPED_TRACE(immediate ? "immediate commit" : "checkpoint_volume 10");
        whodbc::ServerDatabase db(jixtest::PrivateDatabaseServer::POSTGRESQL);
        if (db.server == nullptr) GTEST_SKIP() << db.whyNot;
        killAndRestore(db.attributes(), immediate != 0, 3221u + static_cast<uint32_t>(immediate),
                       4);
    }
}

}  // namespace
