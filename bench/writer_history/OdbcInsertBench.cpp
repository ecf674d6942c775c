/* Cost of storing one sample durably: the database history's row conversion,
 * insertSampleStmt executed and committed, per sample, beside the same row
 * inserted through the sqlite3 C library directly (one prepared INSERT,
 * bound, stepped and committed per sample) into a table of the same shape
 * in the same file with the same settings (WAL journal, synchronous NORMAL,
 * 2 s busy time-out).
 * Then the whole add slot (cache record, instance, limits, row, commit and
 * the loan returned) committed at once, every 100 adds (checkpoint_volume),
 * every 100 ms (checkpoint_period, on the plug-in's event thread) and once
 * for 20,000 adds (checkpoint_volume 20000), beside the direct inserts
 * committed per sample, per 100 and once.
 * The history's rows report prepares_per_sample: the calls the SQLite ODBC
 * driver makes to sqlite3_prepare_v2 (counted by an interposer this program
 * exports) per add, commits included.
 * All run in a private directory with a data-source file of their own; with
 * JIX_BENCH_ODBC_INI naming a data-source file whose DSN "bench" is another
 * database (PostgreSQL, MariaDB), the history's rows run there instead and
 * the SQLite baselines skip. */
#include "writer_history/WriterHistoryOdbcHistory.h"
#include "writer_history/WriterHistoryOdbcOperations.h"

#include "writer_history/SqlitePrepareCounter.h"

#include "datastruct/Worker.h"
#include "platform/MonotonicClock.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void *newAllocator(VEXA_WriterHistory_Listener *, int32_t, int32_t, int32_t)
{
    static int allocator;
    return &allocator;
}
void deleteAllocator(void *) {}
// Hands out the same static 64 octets on each call, so allocating payload buffers adds nothing to
// the measured time. The length equals the size in History's sampleSize.
int getBuffer(void *, REDABuffer *buffer, uint16_t, void *)
{
    static char payload[64];
    buffer->pointer = payload;
    buffer->length = sizeof payload;
    return 1;
}
void returnBuffer(void *, REDABuffer *, uint16_t) {}

/* A private directory with an odbc.ini naming one SQLite data source. */
struct DataSource {
    // Must run before a History is created: the ODBC driver manager finds the DSN "bench" through
    // the environment variables set here.
    DataSource()
    {
        if (const char *external = std::getenv("JIX_BENCH_ODBC_INI")) {
            setenv("ODBCINI", external, 1);
            // dir and file stay empty on this path. The destructor takes an empty dir as the sign
            // that there is nothing of its own to remove.
            return;
        }
        // A writable array, because mkdtemp replaces the six X's in place.
        char pattern[] = "/tmp/jixbenchXXXXXX";
        dir = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        file = dir + "/bench.db";
        const std::string ini = dir + "/odbc.ini";
        FILE *f = std::fopen(ini.c_str(), "w");
        if (f != nullptr) {
            // The journal mode, the 2000 ms time-out and the sync setting are repeated by hand in
            // directInserts; change them in both places or the two sides no longer pay for the
            // same durability. Driver is a path, so no odbcinst.ini entry is needed.
            std::fprintf(f,
                         "[bench]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n"
                         "Database=%s\nJournalMode=WAL\nTimeout=2000\nSyncPragma=NORMAL\n",
                         file.c_str());
            std::fclose(f);
        }
        setenv("ODBCINI", ini.c_str(), 1);
        setenv("ODBCSYSINI", dir.c_str(), 1);
    }
    ~DataSource()
    {
        if (dir.empty()) return;
        // rmdir removes only an empty directory, so the files go first. The -wal and -shm names
        // are those SQLite gives its side files in WAL mode; if they are already gone, remove just
        // fails.
        for (const char *name : {"/bench.db", "/bench.db-wal", "/bench.db-shm", "/odbc.ini"})
            std::remove((dir + name).c_str());
        rmdir(dir.c_str());
    }
    std::string dir, file;
};

/* One database history of a keyless writer on the data source; more
 * attributes (pairs of name and value) and, with eventThread, the plug-in's
 * event thread for a checkpoint period. */
struct History {
    explicit History(uint32_t objectId, std::vector<std::string> more = {},
                     bool eventThread = false)
    {
        factory = REDAWorkerFactory_new(16);
        area = REDAWorkerFactory_createExclusiveArea(factory, 10);
        clock = JIXMonotonicClock_new();
        VEXA_WriterHistory_OdbcPlugin_create(&plugin);
        threads.workerFactory = factory;
        threads.clock = clock;
        // Only a checkpoint period needs the event thread. Without it initialize gets a null
        // pointer in place of the thread settings.
        plugin->initialize(plugin, nullptr, eventThread ? &threads : nullptr);
        listener.newAllocator = newAllocator;
        listener.deleteAllocator = deleteAllocator;
        listener.getBuffer = getBuffer;
        listener.returnBuffer = returnBuffer;
        property.isKeyless = 1;
        property.maxSamples = -1;
        property.maxInstances = -1;
        property.maxSamplesPerInstance = -1;
        property.initialSamples = 1;
        property.initialInstances = 1;
        property.deadlinePeriod = {0x7FFFFFFF, 0xFFFFFFFFu};
        property.lifespan = {0x7FFFFFFF, 0xFFFFFFFFu};
        // KEEP_ALL replaces no older sample, so the adds measure insertion without the removal of
        // earlier rows.
        property.historyKind = VEXA_WRITERHISTORY_KEEP_ALL;
        property.keepAcknowledgedSamples = 1;
        property.inlineQosSize = 32;
        property.inlineQosAlignment = 4;
        property.sessionCount = 1;
        property.encapsulationCount = 1;
        property.encapsulations = &encapsulation;
        property.sampleSizes = &sampleSize;
        property.keySizes = &keySize;
        property.initialSn = {-1, 0xFFFFFFFFu};
        property.autopurgeDisposedInstancesDelay = {0x7FFFFFFF, 0xFFFFFFFFu};
        // The object id is the only part of the GUID that differs between the histories of this
        // program.
        guid.objectId = objectId;
        texts = {"dsn", "bench", "restore", "0"};
        // texts must be complete before the loop below takes c_str pointers: a later insert could
        // move the strings and leave the pairs dangling. texts is a member, so the characters
        // outlive the constructor, while pairs and attributes do not.
        texts.insert(texts.end(), more.begin(), more.end());
        std::vector<VEXA_WriterHistory_Attribute> pairs;
        // Steps over name and value together. With {"checkpoint_volume", "100"} added, texts has 6
        // entries and i takes 0, 2 and 4, which gives three pairs. A last name without a value
        // would be left out.
        for (size_t i = 0; i + 1 < texts.size(); i += 2)
            pairs.push_back({const_cast<char *>(texts[i].c_str()),
                             const_cast<char *>(texts[i + 1].c_str())});
        VEXA_WriterHistory_AttributeSeq attributes = {static_cast<uint32_t>(pairs.size()),
                                                      static_cast<uint32_t>(pairs.size()),
                                                      pairs.data()};
        void *handle = nullptr;
        // h stays null on any other return code, and the benchmarks test it before they use the
        // history.
        if (plugin->createHistory(plugin, &handle, &property, &listener, &guid, &guid, &attributes,
                                  clock, area) == WRITERHISTORY_RETCODE_OK)
            h = static_cast<WriterHistoryOdbc *>(handle);
    }
    ~History()
    {
        // Null after a failed creation, and also after addSamples, which destroys the history
        // itself. The clock, the area and the factory were lent to the plug-in and the history, so
        // they go after both.
        if (h != nullptr) plugin->destroyHistory(plugin, h);
        plugin->destroy(plugin);
        JIXMonotonicClock_delete(clock);
        REDAWorkerFactory_destroyExclusiveArea(factory, area);
        REDAWorkerFactory_delete(factory);
    }
    std::vector<std::string> texts;
    VEXA_WriterHistory_ThreadSettings threads = {};
    REDAWorkerFactory *factory = nullptr;
    REDAExclusiveArea *area = nullptr;
    JIXClock *clock = nullptr;
    VEXA_WriterHistory_Plugin *plugin = nullptr;
    WriterHistoryOdbc *h = nullptr;
    VEXA_WriterHistory_Listener listener = {};
    VEXA_WriterHistory_Property property = {};
    WriterHistorySessionManagerEncapsulation encapsulation = {1, 0, 0, 0};
    VEXA_WriterHistory_SizeAlignment sampleSize = {64, 8};
    VEXA_WriterHistory_SizeAlignment keySize = {0, 1};
    MIGRtpsGuid guid = {1, 2, 3, 0};
};

// Leaves out the add slot: it fills the history's own scratch sample, has it converted to column
// values, then executes and commits the prepared insert directly.
void BM_OdbcInsertSample(benchmark::State &state)
{
    // Declared before the history so that it is destroyed after it: the database is closed by the
    // time its files are removed.
    DataSource source;
    History history(0x102);
    WriterHistoryOdbc *h = history.h;
    if (h == nullptr) {
        state.SkipWithError("no database history");
        return;
    }
    WriterHistoryOdbcSample *s = h->scratchSample;
    static char payload[64] = "a durable sample of sixty-four octets, or close to it....";
    WriterHistoryOdbcDataElement element = {1, {64, payload}};
    // The scratch sample belongs to the history and is lent a local element for the run. The old
    // pointer has to be back in place before the history is destroyed at the end of this function.
    WriterHistoryOdbcDataElement *saved = s->serializedData;
    s->serializedData = &element;
    s->virtualGuid = history.guid;
    s->sampleState = 1;
    const DLDRIVEROdbc &o = h->connection->driver;
    uint32_t sn = 0;
    for (auto _ : state) {
        s->sn = {0, ++sn};
        s->virtualSn = s->sn;
        // SQLExecute is given nothing but the statement handle, so the new SN reaches the row only
        // through this conversion, which has to come first in each iteration.
        WriterHistoryOdbcPlugin_copyToODBCSample(h, s);
        // A failed execute skips the commit. With a null environment handle, SQLTransact commits
        // just the connection named.
        if (!SQL_SUCCEEDED(o.SQLExecute(h->insertSampleStmt)) ||
            !SQL_SUCCEEDED(
                o.SQLTransact(SQL_NULL_HENV, h->connection->manualCommitConnection, SQL_COMMIT))) {
            state.SkipWithError("insert failed");
            // SkipWithError only marks the run; a range-for loop over the state has to be left
            // explicitly.
            break;
        }
    }
    // Reached after a normal end and after the break alike; the early return above happens before
    // the pointer is changed.
    s->serializedData = saved;
}

/* The sqlite3 calls the baseline needs, loaded at run time. */
struct Sqlite {
    Sqlite()
    {
        // Loaded at run time, so the program needs neither the sqlite3 header nor a link to the
        // library; handles and callbacks are therefore plain void pointers. dlsym on this handle
        // searches the library itself, so the baseline's prepare goes past the counting
        // sqlite3_prepare_v2 that this program exports.
        library = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
        // The function pointers stay null then, so callers test library before they call through
        // any of them.
        if (library == nullptr) return;
        open = reinterpret_cast<int (*)(const char *, void **)>(dlsym(library, "sqlite3_open"));
        close = reinterpret_cast<int (*)(void *)>(dlsym(library, "sqlite3_close"));
        exec = reinterpret_cast<int (*)(void *, const char *, void *, void *, char **)>(
            dlsym(library, "sqlite3_exec"));
        prepare = reinterpret_cast<int (*)(void *, const char *, int, void **, const char **)>(
            dlsym(library, "sqlite3_prepare_v2"));
        bindInt64 =
            reinterpret_cast<int (*)(void *, int, long long)>(dlsym(library, "sqlite3_bind_int64"));
        bindBlob = reinterpret_cast<int (*)(void *, int, const void *, int, void *)>(
            dlsym(library, "sqlite3_bind_blob"));
        step = reinterpret_cast<int (*)(void *)>(dlsym(library, "sqlite3_step"));
        reset = reinterpret_cast<int (*)(void *)>(dlsym(library, "sqlite3_reset"));
        finalize = reinterpret_cast<int (*)(void *)>(dlsym(library, "sqlite3_finalize"));
        busyTimeout =
            reinterpret_cast<int (*)(void *, int)>(dlsym(library, "sqlite3_busy_timeout"));
    }
    ~Sqlite()
    {
        if (library != nullptr) dlclose(library);
    }
    void *library = nullptr;
    int (*open)(const char *, void **) = nullptr;
    int (*close)(void *) = nullptr;
    int (*exec)(void *, const char *, void *, void *, char **) = nullptr;
    int (*prepare)(void *, const char *, int, void **, const char **) = nullptr;
    int (*bindInt64)(void *, int, long long) = nullptr;
    int (*bindBlob)(void *, int, const void *, int, void *) = nullptr;
    int (*step)(void *) = nullptr;
    int (*reset)(void *) = nullptr;
    int (*finalize)(void *) = nullptr;
    int (*busyTimeout)(void *, int) = nullptr;
};

/* The direct inserts committed every commitEvery samples. */
void directInserts(benchmark::State &state, int commitEvery, uint32_t objectId)
{
    // With an external data source DataSource names no database file, so there would be nothing
    // for sqlite3 to open.
    if (std::getenv("JIX_BENCH_ODBC_INI") != nullptr) {
        state.SkipWithError("the direct inserts are SQLite's");
        return;
    }
    DataSource source;
    std::string table;
    {
        // Lives just long enough to have the plug-in create its table, which gives the direct
        // inserts the same schema. The table name is copied out before the history goes, and its
        // connection is closed before the direct one opens.
        History history(objectId);
        if (history.h == nullptr) {
            state.SkipWithError("no database history");
            return;
        }
        table = std::string("WS") + history.h->tableSuffix;
    }
    Sqlite lib;
    void *db = nullptr;
    if (lib.library == nullptr || lib.open(source.file.c_str(), &db) != 0) {
        state.SkipWithError("no sqlite3");
        return;
    }
    // The busy time-out and synchronous belong to a connection, not to the file, so the history's
    // settings have to be made again here.
    lib.busyTimeout(db, 2000);
    lib.exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    lib.exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    // Only the question marks are numbered for binding: the first seven columns are parameters 1
    // to 7, flags is the literal 0, and user_data_0, the ninth column, is parameter 8. Adding or
    // moving a mark shifts the bind calls below.
    const std::string sql =
        "INSERT INTO " + table +
        " (sn,set_first_sn,virtual_sn,virtual_guid,source_timestamp,writer_timestamp,deadline,"
        "flags,user_data_0,protocol_parameters,signature_offset,bitmap,kind,filter_status_status,"
        "filter_status_state,sample_state,priority,status_info_flags,source_guid,"
        "related_source_guid,related_reader_guid,is_appack,is_durack) VALUES "
        "(?,?,?,?,?,?,?,0,?,NULL,0,0,0,0,0,2,0,0,NULL,NULL,NULL,1,1)";
    void *insert = nullptr;
    if (lib.prepare(db, sql.c_str(), -1, &insert, nullptr) != 0) {
        lib.close(db);
        state.SkipWithError("prepare failed");
        return;
    }
    static char payload[64] = "a durable sample of sixty-four octets, or close to it....";
    // The words 1, 2 and 3 of History's guid in big-endian order; the last word stays 0 whatever
    // objectId is.
    uint8_t guid[16] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0};
    int64_t sn = 0;
    // Without an open transaction SQLite would commit each insert by itself, whatever commitEvery
    // says.
    lib.exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (auto _ : state) {
        ++sn;
        lib.bindInt64(insert, 1, sn);
        lib.bindInt64(insert, 2, -1);
        lib.bindInt64(insert, 3, sn);
        // The null destructor argument tells SQLite that the octets are static and need not be
        // copied, so guid and payload must stay unchanged until the step is done.
        lib.bindBlob(insert, 4, guid, 16, nullptr);
        lib.bindInt64(insert, 5, 1LL << 32);
        lib.bindInt64(insert, 6, 1LL << 32);
        lib.bindInt64(insert, 7, INT64_MAX);
        lib.bindBlob(insert, 8, payload, 64, nullptr);
        const int rc = lib.step(insert);
        // A stepped statement has to be reset before it can be bound again. The result of step is
        // kept first, because reset returns a code of its own.
        lib.reset(insert);
        if (rc != 101 /* done */) {
            state.SkipWithError("insert failed");
            break;
        }
        // sn starts at 1, so with commitEvery 100 the commits fall on samples 100, 200 and so on,
        // and with 1 on each sample. A new transaction opens straight after.
        if (sn % commitEvery == 0) {
            if (lib.exec(db, "COMMIT", nullptr, nullptr, nullptr) != 0) {
                state.SkipWithError("commit failed");
                break;
            }
            lib.exec(db, "BEGIN", nullptr, nullptr, nullptr);
        }
    }
    // Ends the transaction still open after the loop, outside the timed part. At the iteration
    // counts registered below it is empty, since each is a multiple of its commitEvery. The
    // statement is finalized before the close, which sqlite3_close would otherwise refuse.
    lib.exec(db, "COMMIT", nullptr, nullptr, nullptr);
    lib.finalize(insert);
    lib.close(db);
    state.SetItemsProcessed(state.iterations());
}

void BM_OdbcInsertSample_Baseline(benchmark::State &state)
{
    directInserts(state, 1, 0x202);
}

/* The add slot of a keyless writer, inside the writer's exclusive area, the loan returned
 * at once (as the driver does once the sample is sent). */
void addSamples(benchmark::State &state, std::vector<std::string> attributes, bool eventThread)
{
    DataSource source;
    History history(0x402, std::move(attributes), eventThread);
    WriterHistoryOdbc *h = history.h;
    if (h == nullptr) {
        state.SkipWithError("no database history");
        return;
    }
    REDAWorker *worker = REDAWorkerFactory_createWorker(history.factory, "bench");
    VEXA_WriterHistory_Plugin *p = history.plugin;
    static char payload[64] = "a durable sample of sixty-four octets, or close to it....";
    JIXNtpTime now = {1000, 0};
    // Read after the history is created, so the prepares made while opening it are not counted.
    const long preparesBefore = sqliteprepare::count.load(std::memory_order_relaxed);
    for (auto _ : state) {
        // Each add gets a time one second later than the one before, starting at 1001.
        now.sec += 1;
        uint32_t count = 0;
        void *sample = nullptr;
        // Entered and left once per add instead of around the loop, so that the event thread can
        // get in between two adds to commit.
        REDAWorker_enterExclusiveArea(worker, nullptr, history.area);
        int rc = p->addSample(p, &count, &sample, nullptr, nullptr, nullptr, h,
                              WRITERHISTORY_SAMPLE_KIND_WRITE, nullptr, &now, 0, payload, nullptr,
                              nullptr, nullptr, nullptr, nullptr, &now, 0, 1, 0, nullptr);
        int changed = 0;
        // There is a loan to return only if the add succeeded. rc then carries the result of
        // whichever call came last, so one test below covers both.
        if (rc == WRITERHISTORY_RETCODE_OK)
            rc = p->returnSampleLoan(p, &changed, h, sample, &now);
        // Left before rc is tested: after a break the code below enters the area again.
        REDAWorker_leaveExclusiveArea(worker, nullptr, history.area);
        if (rc != WRITERHISTORY_RETCODE_OK) {
            state.SkipWithError("add failed");
            break;
        }
    }
    /* The commit event enters the area too: the history goes inside it. */
    REDAWorker_enterExclusiveArea(worker, nullptr, history.area);
    p->destroyHistory(p, h);
    // Keeps History's destructor from destroying it a second time.
    history.h = nullptr;
    REDAWorker_leaveExclusiveArea(worker, nullptr, history.area);
    state.SetItemsProcessed(state.iterations());
    // Guards the division. The count is read after destroyHistory, so prepares made during
    // teardown are spread over the adds: 2000 prepares over 2000 adds give 1.0.
    if (state.iterations() > 0)
        state.counters["prepares_per_sample"] =
            static_cast<double>(sqliteprepare::count.load(std::memory_order_relaxed) -
                                preparesBefore) /
            static_cast<double>(state.iterations());
}

void BM_OdbcAddSample_Baseline(benchmark::State &state)
{
    directInserts(state, 1, 0x302);
}

void BM_OdbcAddSample(benchmark::State &state)
{
    addSamples(state, {}, false);
}

void BM_OdbcAddSampleBatched_Baseline(benchmark::State &state)
{
    // 100 has to match the checkpoint_volume of BM_OdbcAddSampleBatched_Volume100 for the two to
    // compare.
    directInserts(state, 100, 0x502);
}

void BM_OdbcAddSampleBatched_Volume100(benchmark::State &state)
{
    addSamples(state, {"checkpoint_volume", "100"}, false);
}

void BM_OdbcAddSampleBatched_Period100ms(benchmark::State &state)
{
    // Passes true because these commits come from the plug-in's event thread. How many adds share
    // a commit depends on the speed of the run, so the nearest direct counterpart is the baseline
    // that commits every 100.
    addSamples(state, {"checkpoint_period", "100"}, true);
}

/* 20,000 adds in one transaction: the direct inserts commit at the end,
 * the history at its 20,000th add. */
constexpr int kOneTransaction = 20000;

void BM_OdbcAddSampleOneTransaction_Baseline(benchmark::State &state)
{
    directInserts(state, kOneTransaction, 0x602);
}

void BM_OdbcAddSampleOneTransaction(benchmark::State &state)
{
    addSamples(state, {"checkpoint_volume", std::to_string(kOneTransaction)}, false);
}

}  // namespace

// Fixed counts give both sides of a pair the same number of rows, so neither inserts into a larger
// table than the other.
BENCHMARK(BM_OdbcInsertSample_Baseline)->Iterations(2000);
BENCHMARK(BM_OdbcInsertSample)->Iterations(2000);
BENCHMARK(BM_OdbcAddSample_Baseline)->Iterations(2000);
BENCHMARK(BM_OdbcAddSample)->Iterations(2000);
// 20000 adds make 200 commits of 100.
BENCHMARK(BM_OdbcAddSampleBatched_Baseline)->Iterations(20000);
BENCHMARK(BM_OdbcAddSampleBatched_Volume100)->Iterations(20000);
BENCHMARK(BM_OdbcAddSampleBatched_Period100ms)->Iterations(20000);
// The iterations must equal kOneTransaction: both sides then commit at the last add, inside the
// timed loop. With fewer, the baseline's only commit would fall after the loop and go untimed.
BENCHMARK(BM_OdbcAddSampleOneTransaction_Baseline)->Iterations(kOneTransaction);
BENCHMARK(BM_OdbcAddSampleOneTransaction)->Iterations(kOneTransaction);
