/* Cost of storing one sample durably: the database history's row conversion,
 * insertSampleStmt executed and committed, per sample, beside the same row
 * inserted through the sqlite3 C library directly (one prepared INSERT,
 * bound, stepped and committed per sample) into a table of the same shape
 * in the same file with the same settings (WAL journal, synchronous NORMAL,
 * 2 s busy time-out).
 * Both run in a private directory with a data-source file of their own. */
#include "writer_history/WriterHistoryOdbcHistory.h"

#include "datastruct/Worker.h"
#include "platform/MonotonicClock.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void *newAllocator(VEXA_WriterHistory_Listener *, int32_t, int32_t, int32_t)
{
    static int allocator;
    return &allocator;
}
void deleteAllocator(void *) {}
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
    DataSource()
    {
        char pattern[] = "/tmp/jixbenchXXXXXX";
        dir = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        file = dir + "/bench.db";
        const std::string ini = dir + "/odbc.ini";
        FILE *f = std::fopen(ini.c_str(), "w");
        if (f != nullptr) {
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
        for (const char *name : {"/bench.db", "/bench.db-wal", "/bench.db-shm", "/odbc.ini"})
            std::remove((dir + name).c_str());
        rmdir(dir.c_str());
    }
    std::string dir, file;
};

/* One database history of a keyless writer on the data source. */
struct History {
    explicit History(uint32_t objectId)
    {
        factory = REDAWorkerFactory_new(16);
        area = REDAWorkerFactory_createExclusiveArea(factory, 10);
        clock = JIXMonotonicClock_new();
        VEXA_WriterHistory_OdbcPlugin_create(&plugin);
        plugin->initialize(plugin, nullptr, nullptr);
        listener.newAllocator = newAllocator;
        listener.deleteAllocator = deleteAllocator;
        listener.getBuffer = getBuffer;
        listener.returnBuffer = returnBuffer;
        property.isKeyless = 1;
        property.maxSamples = -1;
        property.maxInstances = -1;
        property.initialSamples = 1;
        property.initialInstances = 1;
        property.deadlinePeriod = {0x7FFFFFFF, 0xFFFFFFFFu};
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
        guid.objectId = objectId;
        VEXA_WriterHistory_Attribute pairs[2] = {
            {const_cast<char *>("dsn"), const_cast<char *>("bench")},
            {const_cast<char *>("restore"), const_cast<char *>("0")}};
        VEXA_WriterHistory_AttributeSeq attributes = {2, 2, pairs};
        void *handle = nullptr;
        if (plugin->createHistory(plugin, &handle, &property, &listener, &guid, &guid, &attributes,
                                  clock, area) == WRITERHISTORY_RETCODE_OK)
            h = static_cast<WriterHistoryOdbc *>(handle);
    }
    ~History()
    {
        if (h != nullptr) plugin->destroyHistory(plugin, h);
        plugin->destroy(plugin);
        JIXMonotonicClock_delete(clock);
        REDAWorkerFactory_destroyExclusiveArea(factory, area);
        REDAWorkerFactory_delete(factory);
    }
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

void BM_OdbcInsertSample(benchmark::State &state)
{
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
    WriterHistoryOdbcDataElement *saved = s->serializedData;
    s->serializedData = &element;
    s->virtualGuid = history.guid;
    s->sampleState = 1;
    const DLDRIVEROdbc &o = h->connection->driver;
    uint32_t sn = 0;
    for (auto _ : state) {
        s->sn = {0, ++sn};
        s->virtualSn = s->sn;
        WriterHistoryOdbcPlugin_copyToODBCSample(h, s);
        if (!SQL_SUCCEEDED(o.SQLExecute(h->insertSampleStmt)) ||
            !SQL_SUCCEEDED(
                o.SQLTransact(SQL_NULL_HENV, h->connection->manualCommitConnection, SQL_COMMIT))) {
            state.SkipWithError("insert failed");
            break;
        }
    }
    s->serializedData = saved;
}

/* The sqlite3 calls the baseline needs, loaded at run time. */
struct Sqlite {
    Sqlite()
    {
        library = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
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

void BM_OdbcInsertSample_Baseline(benchmark::State &state)
{
    DataSource source;
    std::string table;
    {
        /* a table of the same shape, made by a history and kept */
        History history(0x202);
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
    lib.busyTimeout(db, 2000);
    lib.exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    lib.exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    const std::string sql =
        "INSERT INTO " + table +
        " (sn,set_first_sn,virtual_sn,virtual_guid,source_timestamp,writer_timestamp,deadline,"
        "flags,user_data_0,protocol_parameters,signature_offset,bitmap,kind,filter_status_status,"
        "filter_status_state,sample_state,priority,status_info_flags,source_guid,"
        "related_source_guid,related_reader_guid,is_appack,is_durack) VALUES "
        "(?,?,?,?,?,?,?,0,?,NULL,0,0,0,0,0,1,0,0,NULL,NULL,NULL,0,0)";
    void *insert = nullptr;
    if (lib.prepare(db, sql.c_str(), -1, &insert, nullptr) != 0) {
        lib.close(db);
        state.SkipWithError("prepare failed");
        return;
    }
    static char payload[64] = "a durable sample of sixty-four octets, or close to it....";
    uint8_t guid[16] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0};
    int64_t sn = 0;
    for (auto _ : state) {
        ++sn;
        lib.exec(db, "BEGIN", nullptr, nullptr, nullptr);
        lib.bindInt64(insert, 1, sn);
        lib.bindInt64(insert, 2, -1);
        lib.bindInt64(insert, 3, sn);
        lib.bindBlob(insert, 4, guid, 16, nullptr);
        lib.bindInt64(insert, 5, 1LL << 32);
        lib.bindInt64(insert, 6, 1LL << 32);
        lib.bindInt64(insert, 7, INT64_MAX);
        lib.bindBlob(insert, 8, payload, 64, nullptr);
        const int rc = lib.step(insert);
        lib.reset(insert);
        if (rc != 101 /* done */ || lib.exec(db, "COMMIT", nullptr, nullptr, nullptr) != 0) {
            state.SkipWithError("insert failed");
            break;
        }
    }
    lib.finalize(insert);
    lib.close(db);
}

}  // namespace

BENCHMARK(BM_OdbcInsertSample_Baseline)->Iterations(2000);
BENCHMARK(BM_OdbcInsertSample)->Iterations(2000);
