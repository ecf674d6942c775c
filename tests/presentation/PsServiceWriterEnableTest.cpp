/* The parts of enabling a local writer: sessions (inline for one, heap for
 * more, with a heap-failure sweep), the encapsulation merge, the choice of
 * the writer-history plug-in (the database plug-in on SQLite), the driver
 * listener slots, and every session registered under object id + 256 s
 * with the real reliable, best-effort and anonymous writer services on a
 * passive facade over UDPv4 on 127.0.0.1. */
#include "presentation/PsServiceEndpointSettings.h"

#include "presentation/PsServiceImpl.h"

#include "WriterHistoryDriverTestSupport.h"
#include "reliability/AnonWriterService.h"
#include "reliability/BeWriterService.h"
#include "reliability/SrWriterServiceFixture.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"
#include "writer_history/WriterHistoryMemory.h"
#include "writer_history/WriterHistoryOdbc.h"

#include <gtest/gtest.h>

#include <vector>

using PresMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;

TEST(PsServiceWriterSessions, CountAndLayout)
{
    // The first argument counts as at least one session, and a nonzero second argument adds one
    // more: (0, 1) gives 1 + 1 = 2 and (3, 1) gives 3 + 1 = 4. The two inputs are therefore added,
    // not multiplied or compared.
    EXPECT_EQ(1, PRESPsService_writerSessionCount(0, 0));
    EXPECT_EQ(2, PRESPsService_writerSessionCount(0, 1));
    EXPECT_EQ(3, PRESPsService_writerSessionCount(3, 0));
    EXPECT_EQ(4, PRESPsService_writerSessionCount(3, 1));

    // With one session the array pointers refer to members of the record itself, so no heap array
    // is needed. A plain copy of such a record would still point into the original; it has to stay
    // where it was initialized until it is finalized.
    PRESPsServiceWriterSessions one;
    ASSERT_EQ(1, PRESPsServiceWriterSessions_initialize(&one, 1));
    EXPECT_EQ(&one.oneRegistration, one.registration); /* inside the record */
    EXPECT_EQ(&one.oneId, one.id);
    EXPECT_EQ(&one.oneValue[PRES_PS_SERVICE_SESSION_FIRST_UNACKED_SN],
              one.value[PRES_PS_SERVICE_SESSION_FIRST_UNACKED_SN]);
    EXPECT_EQ(0, one.id[0]);
    // An unregistered session is recognizable by its reference: index -1 here for best effort, a
    // null manager below for reliable. The registration tests further down tell a used service
    // from an unused one by that same manager field.
    EXPECT_EQ(-1, one.registration[0].bestEffort.index);
    PRESPsServiceWriterSessions_finalize(&one);

    PRESPsServiceWriterSessions four;
    ASSERT_EQ(1, PRESPsServiceWriterSessions_initialize(&four, 4));
    // Beyond one session the pointers must leave the inline members, which have room for a single
    // entry. Ids then run 0 to 3 in array order, and sequence number values start from zero in
    // each slot.
    EXPECT_NE(&four.oneRegistration, four.registration);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(i, four.id[i]);
        EXPECT_EQ(nullptr, four.registration[i].reliable.manager);
        EXPECT_EQ(0, four.value[PRES_PS_SERVICE_SESSION_LAST_AVAILABLE_SN][i].low);
    }
    PRESPsServiceWriterSessions_finalize(&four);
    EXPECT_EQ(0, four.count);
}

TEST(PsServiceWriterSessions, HeapFailureKeepsWhatWasMade)
{
    PresMasks masks{0xFFFF, 0x3};
    int failures = 0;
    // Each round makes a later allocation fail, until a round gets through with none refused.
    // disarm() tells the two apart: true means that no failure was injected, so initialization has
    // to succeed.
    for (jixtest::AllocationFailureSweep sweep("sessions"); sweep.next();) {
        PRESPsServiceWriterSessions s;
        LogCapture log;
        // The record and the log capture are built before arming and the expectations run after
        // disarming, so that injected failures strike only the call under test and not the test's
        // own strings or messages.
        sweep.arm();
        const int ok = PRESPsServiceWriterSessions_initialize(&s, 4);
        if (sweep.disarm()) {
            EXPECT_EQ(1, ok);
        } else {
            ++failures;
            EXPECT_EQ(0, ok);
            EXPECT_TRUE(log.contains("no space on heap for array with 4 elements")) << log.text();
        }
        // Finalize also runs after a failed initialize, so initialize must leave the arrays it
        // never reached in a state that finalize accepts. A pointer left with an indeterminate
        // value would be freed here.
        PRESPsServiceWriterSessions_finalize(&s); /* frees the partial arrays too */
    }
    // The total is 1 registration array + 5 value arrays + 1 id array = 7, one failing round per
    // allocation. Adding or merging a per-session array changes this number.
    EXPECT_EQ(7, failures); /* the registration, five value and id arrays */
}

/* ======================================================================== */

namespace {

// Renders one transport as its plug-in id, a colon and its encapsulation ids in order, such as
// "22: 2 1". Comparing text checks the count, the order and the ids at once and shows a readable
// difference on failure.
std::string idsOf(const COMMENDBeWriterServiceTransportEncapsulation &t)
{
    std::string s = std::to_string(t.plugin) + ":";
    for (int32_t i = 0; i < t.count; ++i) s += " " + std::to_string(t.encapsulations[i]);
    return s;
}

// Each id is followed by a blank, the last one included, which is why the expected lists in the
// table end in a space, as in "2 1 ".
std::string listOf(const PRESPsServiceWriterEncapsulations &e)
{
    std::string s;
    for (int32_t i = 0; i < e.count; ++i) s += std::to_string(e.list[i].id) + " ";
    return s;
}

}  // namespace

TEST(PsServiceWriterEncapsulations, Merge)
{
    // These are the installed transport plug-ins. Those without an explicit setting appear in the
    // result in this order, after the ones that have one.
    const uint64_t installed[3] = {11, 22, 33};
    using Setting = PRESPsServiceTransportEncapsulationSetting;
    // A setting reads {default flag, plug-in id, count, ids}. In the third case plug-in 22 keeps
    // its explicit 2 first and gains the missing 1 from the default, giving "22: 2 1"; 11 and 33
    // take the default as it is. In the fourth case no default is given, so 33 stays at 2 and 7
    // while the others fall back to id 1.
    struct Case {
        const char *what;
        std::vector<Setting> settings;
        std::vector<std::string> transports;
        const char *list;
        // Position of id 1 in the merged list, which holds each id once in the order the
        // transports first use it. For "33: 2 7", "11: 1", "22: 1" the list is 2 7 1 and the
        // position is 2. It is -1 if no transport uses id 1, as when the last default is {9}, and
        // plainCdr is then 0.
        int32_t plainIndex;
    } cases[] = {
        {"none", {}, {"11: 1", "22: 1", "33: 1"}, "1 ", 0},
        {"default {1, 2}", {{1, 0, 2, {1, 2}}}, {"11: 1 2", "22: 1 2", "33: 1 2"}, "1 2 ", 0},
        {"explicit {2} and default {1, 2}",
         {{0, 22, 1, {2}}, {1, 0, 2, {1, 2}}},
         {"22: 2 1", "11: 1 2", "33: 1 2"},
         "2 1 ",
         1},
        {"explicit only", {{0, 33, 2, {2, 7}}}, {"33: 2 7", "11: 1", "22: 1"}, "2 7 1 ", 2},
        {"the last default wins",
         {{1, 0, 1, {5}}, {1, 0, 1, {9}}},
         {"11: 9", "22: 9", "33: 9"},
         "9 ",
         -1},
    };
    for (const Case &c : cases) {
        PRESPsServiceWriterEncapsulations e;
        ASSERT_EQ(1,
                  PRESPsService_mergeWriterEncapsulations(&e, installed, 3, c.settings.data(),
                                                          static_cast<int32_t>(c.settings.size())))
            << c.what;
        ASSERT_EQ(static_cast<int32_t>(c.transports.size()), e.transportCount) << c.what;
        for (int32_t i = 0; i < e.transportCount; ++i) {
            EXPECT_EQ(c.transports[i], idsOf(e.transports[i])) << c.what;
        }
        EXPECT_EQ(c.list, listOf(e)) << c.what;
        EXPECT_EQ(c.plainIndex >= 0 ? 1 : 0, e.plainCdr) << c.what;
        EXPECT_EQ(c.plainIndex, e.plainCdrIndex) << c.what;
        for (int32_t i = 0; i < e.count; ++i) {
            // The merge settles ids only and must leave the three allocation flags clear; OR-ing
            // them checks all three in one expectation.
            EXPECT_EQ(0, e.list[i].lazyGet | e.list[i].immediateReturn | e.list[i].zeroCopy);
        }
        PRESPsServiceWriterEncapsulations_finalize(&e);
    }

    // Unlike the session sweep, this one does not count the failures, so the number of allocations
    // in the merge may change freely. What must hold is that a refused allocation returns 0, that
    // finalize accepts the partial result, and that the undisturbed round still yields "2 1 ".
    for (jixtest::AllocationFailureSweep sweep("merge"); sweep.next();) {
        const Setting explicitTwo[1] = {{0, 22, 1, {2}}};
        PRESPsServiceWriterEncapsulations e;
        sweep.arm();
        const int ok = PRESPsService_mergeWriterEncapsulations(&e, installed, 3, explicitTwo, 1);
        if (sweep.disarm()) {
            EXPECT_EQ(1, ok);
            EXPECT_EQ("2 1 ", listOf(e));
        } else {
            EXPECT_EQ(0, ok);
        }
        PRESPsServiceWriterEncapsulations_finalize(&e);
    }
}

/* ======================================================================== */

namespace {

/* A service record whose only part in use is its writer-history plug-in
 * list, with the in-memory plug-in registered as the participant does. */
class PsServicePluginChoice : public ::testing::Test {
protected:
    // The worker factory and the clock are set before any plug-in is chosen, because a database
    // plug-in made on demand takes both pointers from the service record.
    void SetUp() override
    {
        service.workerFactory = REDAWorkerFactory_new(8);
        service.clock = JIXMonotonicClock_new();
        ASSERT_NE(nullptr, service.workerFactory);
        ASSERT_NE(nullptr, service.clock);
        ASSERT_EQ(1, PRESPsWriterHistoryPluginList_initialize(&service.writerHistoryPluginList));
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, VEXA_WriterHistory_MemoryPlugin_create(&memory));
        ASSERT_EQ(
            1, PRESPsWriterHistoryPluginList_registerPlugin(
                   &service.writerHistoryPluginList, nullptr, PRES_WRITERHISTORY_MEMORY_PLUGIN_NAME,
                   memory, participant.get(), nullptr));
        dsn = sources.addSqlite("enable");
        // The data source is handed over as a participant property named after the plug-in with
        // ".dsn" appended. The same property list is passed to every choice, so the plug-in made
        // on demand can find its SQLite source there.
        participant.add(std::string(PRES_WRITERHISTORY_ODBC_PLUGIN_NAME) + ".dsn", dsn);
    }
    void TearDown() override
    {
        // The list goes first, since a database plug-in registered in it still holds the clock and
        // the worker factory. The null checks below matter because googletest runs TearDown even
        // when an assertion in SetUp has failed.
        EXPECT_EQ(1, PRESPsWriterHistoryPluginList_finalize(&service.writerHistoryPluginList));
        if (service.clock != nullptr) JIXMonotonicClock_delete(service.clock);
        if (service.workerFactory != nullptr) REDAWorkerFactory_delete(service.workerFactory);
    }
    int choose(const char *name, int32_t batching, int32_t channels,
               const PRESPsServiceEncapsulationInfo *e = nullptr, int32_t count = 0)
    {
        // Clearing the result first keeps a plug-in from an earlier call from passing as the
        // outcome of a refused one; the unknown-name test relies on this when it expects null.
        plugin = nullptr;
        return PRESPsService_chooseWriterHistoryPlugin(&service, &plugin, name, batching, channels,
                                                       e, count, participant.get());
    }
    VEXA_WriterHistory_Plugin *listed(const char *name)
    {
        return PRESPsWriterHistoryPluginList_getPlugin(&service.writerHistoryPluginList, name);
    }

    PRESPsService service = {};
    VEXA_WriterHistory_Plugin *memory = nullptr;
    VEXA_WriterHistory_Plugin *plugin = nullptr;
    jixtest::OdbcDataSources sources;
    std::string dsn;
    whdtest::PropertyList participant;
};

}  // namespace

TEST_F(PsServicePluginChoice, MemoryAndUnknownNames)
{
    PresMasks masks{0xFFFF, 0x3};
    // A null name selects the in-memory plug-in. The next call shows that this plug-in accepts
    // batching together with several channels, a combination whose parts the database plug-in
    // refuses one by one in the next test.
    ASSERT_EQ(1, choose(nullptr, 0, 0));
    EXPECT_EQ(memory, plugin);
    ASSERT_EQ(1, choose(PRES_WRITERHISTORY_MEMORY_PLUGIN_NAME, 1, 3));
    EXPECT_EQ(memory, plugin);
    LogCapture log;
    EXPECT_EQ(0, choose("dds.data_writer.history.my_plugin", 0, 0));
    EXPECT_TRUE(log.contains("Requested writer history plugin does not exist")) << log.text();
    EXPECT_EQ(nullptr, plugin);
}

TEST_F(PsServicePluginChoice, DatabasePluginRules)
{
    PresMasks masks{0xFFFF, 0x3};
    const char *odbc = PRES_WRITERHISTORY_ODBC_PLUGIN_NAME;
    // An entry reads {id, lazyGet, immediateReturn, zeroCopy}. In the lazy and immediate arrays
    // the offending flag sits in the second entry, so a check that looked only at the first would
    // let them through.
    PRESPsServiceEncapsulationInfo lazy[2] = {{0, 0, 0, 0}, {1, 1, 0, 0}};
    PRESPsServiceEncapsulationInfo plain[2] = {{0, 0, 0, 1}, {1, 0, 0, 0}};
    PRESPsServiceEncapsulationInfo immediate[2] = {{0, 0, 0, 0}, {1, 0, 1, 0}};
    struct Case {
        const char *name;
        int32_t batching, channels;
        PRESPsServiceEncapsulationInfo *entries;
        const char *message;
    } refused[] = {
        {odbc, 1, 0, plain, "unsupported durable writer history and batching"},
        {odbc, 0, 2, plain, "unsupported durable writer history and multi-channel"},
        {odbc, 0, 0, lazy, "!Invalid allocation mode when ODBC plugin is used"},
        {PRES_WRITERHISTORY_MEMORY_PLUGIN_NAME, 1, 0, lazy,
         "!Invalid allocation mode when batches are enabled"},
        /* a form the in-memory history serialized when the sample was
         * added stays the stored sample's */
        {PRES_WRITERHISTORY_MEMORY_PLUGIN_NAME, 0, 0, immediate,
         "!Invalid allocation mode: a buffer got at once is not returned at once"},
    };
    for (const Case &c : refused) {
        LogCapture log;
        EXPECT_EQ(0, choose(c.name, c.batching, c.channels, c.entries, 2)) << c.message;
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        // This holds only while no database plug-in has been made in this test, so the refused
        // cases must stay ahead of the successful choice below. A plug-in created before the
        // checks would remain registered and show up here.
        EXPECT_EQ(nullptr, listed(odbc)) << "refused before the plug-in is made: " << c.message;
    }

    /* the in-memory history serializes a lazily got form when it is sent */
    ASSERT_EQ(1, choose(PRES_WRITERHISTORY_MEMORY_PLUGIN_NAME, 0, 0, lazy, 2));
    EXPECT_EQ(memory, plugin);

    /* made on demand and registered (zero copy is no allocation mode) */
    ASSERT_EQ(1, choose(odbc, 0, 0, plain, 2));
    ASSERT_NE(nullptr, plugin);
    EXPECT_EQ(plugin, listed(odbc));
    /* with the service's event thread settings, as the builtin plug-ins
     * registered with the service get them: its histories may then keep
     * an ack_period or a checkpoint_period */
    const auto *made = reinterpret_cast<const WriterHistoryOdbcPlugin *>(plugin);
    // The cast above reads the plug-in through its concrete type and so depends on the generic
    // plug-in part being at the start of WriterHistoryOdbcPlugin.
    EXPECT_NE(nullptr, made->eventGenerator);
    EXPECT_EQ(service.workerFactory, made->workerFactory);
    EXPECT_EQ(service.clock, made->clock);
    VEXA_WriterHistory_Plugin *first = plugin;
    ASSERT_EQ(1, choose(odbc, 0, 0, plain, 2)); /* then reused */
    EXPECT_EQ(first, plugin);
}

/* ======================================================================== */

TEST(PsServiceWriterDriverSlots, OnlyMaskedBitsOfInstalledListeners)
{
    PRESPsService service = {};
    PRESPsServiceWriterRW writer = {};
    PRESPsWriterListener own = {}, group = {};
    EXPECT_EQ(0u, PRESPsService_writerDriverListenerSlots(&service, &writer));

    writer.listenerMask = 0xFFFFFFFFu; /* no listener installed: its mask is not read */
    writer.groupListenerMask = PRES_PS_SERVICE_DRIVER_SLOT_APP_ACK;
    EXPECT_EQ(0u, PRESPsService_writerDriverListenerSlots(&service, &writer));

    // The mask set earlier starts to count once its listener pointer is installed: the same group
    // mask gave 0 a moment ago and gives the APP_ACK slot now.
    writer.groupListener = &group;
    EXPECT_EQ(PRES_PS_SERVICE_DRIVER_SLOT_APP_ACK,
              PRESPsService_writerDriverListenerSlots(&service, &writer));
    writer.listener = &own;
    // Each of the three masks supplies a different slot, so the expected union shows that all of
    // them are read. The extra bits 0x1 and 0x4 must be filtered out. The service mask counts here
    // although the test sets no listener pointer for it.
    writer.listenerMask = PRES_PS_SERVICE_DRIVER_SLOT_SAMPLE_REMOVED | 0x1;
    service.serviceListenerMask = PRES_PS_SERVICE_DRIVER_SLOT_INSTANCE_REPLACED | 0x4;
    EXPECT_EQ(PRES_PS_SERVICE_DRIVER_SLOT_SAMPLE_REMOVED |
                  PRES_PS_SERVICE_DRIVER_SLOT_INSTANCE_REPLACED |
                  PRES_PS_SERVICE_DRIVER_SLOT_APP_ACK,
              PRESPsService_writerDriverListenerSlots(&service, &writer));
}

/* ======================================================================== */

namespace {

/* The reliable service of the fixture, plus a best-effort and an
 * anonymous one on the same facade. */
class PsServiceWriterRegistration : public SrWriterServiceFixture {
protected:
    int workerObjectCount() const override { return 96; }

    void SetUp() override
    {
        // The base fixture comes first because both extra services are created from its database,
        // facade, table area and worker.
        SrWriterServiceFixture::SetUp();
        ASSERT_NE(nullptr, service);
        COMMENDBeWriterServiceProperty bp = COMMEND_BE_WRITER_SERVICE_PROPERTY_DEFAULT;
        be = COMMENDBeWriterService_new(database, &facade->head, &bp, tableArea, worker);
        ASSERT_NE(nullptr, be);
        COMMENDAnonWriterServiceProperty ap;
        for (COMMENDAnonWriterServiceTableProperty &t : ap.table) t = {4, -1, -1, 16};
        anon = COMMENDAnonWriterService_new(database, &facade->head, &ap, tableArea, worker);
        ASSERT_NE(nullptr, anon);
        // Sessions add 256 to this id, giving 0x1202, 0x1302, 0x1402 and 0x1502 for four of them.
        // The low byte 0x02 stays the same throughout.
        registration.objectId = 0x00001202u;
        registration.sampleListener = &standIn.sampleListener;
        registration.activityListener = &standIn.activityListener;
        registration.statusListener = &standIn.statusListener;
        registration.writerRecord = REDA_WEAK_REFERENCE_INVALID;
        registration.recordArea = recordArea;
        srProperty = defaults();
        beProperty = COMMENDBeWriterServiceWriterProperty_default();
        anonProperty = COMMENDAnonWriterServiceWriterProperty_default();
    }
    void shutdownLayers() override
    {
        // The added services are shut down, cleaned up and deleted before the base fixture takes
        // down the facade and database they were built on. Either pointer may still be null if
        // SetUp stopped early.
        for (COMMENDWriterService *s : {be ? &be->table : nullptr, anon ? &anon->table : nullptr}) {
            if (s == nullptr) continue;
            s->shutdown(s, worker);
            REDADatabase_cleanup(database, nullptr, worker);
            s->deleteService(s, worker);
        }
        be = nullptr;
        anon = nullptr;
        SrWriterServiceFixture::shutdownLayers();
    }

    static void prepare(void *param, int32_t session)
    {
        // One property record per service is reused for all sessions, so the registration calls
        // back before creating each writer and the channel index is rewritten here. Without it
        // every session would be created with the same index.
        auto *self = static_cast<PsServiceWriterRegistration *>(param);
        self->prepared.push_back(session);
        self->srProperty.channelIndex = session;
        self->beProperty.channelIndex = session;
    }

    int registerSessions(PRESPsServiceWriterSessions *s, int32_t stateless, int32_t reliable)
    {
        // The flags pick the services: stateless uses the anonymous one alone, whatever the
        // reliable flag says; otherwise reliable uses the reliable and best-effort services
        // together, and neither flag means best effort only.
        return PRESPsService_registerWriterSessions(
            s, &registration, stateless, reliable, &anon->table, &anonProperty, &service->base,
            &srProperty, &be->table, &beProperty, prepare, this, worker);
    }

    /* Returns: how many of the ids oid + 256 s (s = 0 .. 7) the service
     * had as writers; each is destroyed on the way. */
    std::vector<uint32_t> writersOf(COMMENDWriterService *s)
    {
        std::vector<uint32_t> found;
        // Eight ids are probed although at most four sessions are registered, so a writer created
        // past the expected range would be found too.
        for (uint32_t i = 0; i < 8; ++i) {
            const uint32_t oid = registration.objectId + i * 256u;
            if (s->destroyWriter(s, oid, worker)) found.push_back(oid);
        }
        return found;
    }

    COMMENDBeWriterService *be = nullptr;
    COMMENDAnonWriterService *anon = nullptr;
    PRESPsServiceWriterRegistration registration = {};
    COMMENDSrWriterServiceWriterProperty srProperty;
    COMMENDBeWriterServiceWriterProperty beProperty;
    COMMENDAnonWriterServiceWriterProperty anonProperty;
    std::vector<int32_t> prepared;
};

}  // namespace

TEST_F(PsServiceWriterRegistration, ReliableOneAndFourSessionsInBothServices)
{
    // Both rounds start at id 0x1202. The second can register it again only because writersOf
    // destroyed the writers of the first.
    for (int32_t count : {1, 4}) {
        PRESPsServiceWriterSessions s;
        ASSERT_EQ(1, PRESPsServiceWriterSessions_initialize(&s, count));
        prepared.clear();
        ASSERT_EQ(1, registerSessions(&s, 0, 1)) << count;
        std::vector<uint32_t> expect;
        for (int32_t i = 0; i < count; ++i) {
            expect.push_back(registration.objectId + static_cast<uint32_t>(i) * 256u);
            EXPECT_NE(nullptr, s.registration[i].reliable.manager) << i;
            EXPECT_NE(nullptr, s.registration[i].bestEffort.manager) << i;
        }
        // The callback runs once per service and session: four sessions in two services make 8
        // calls.
        EXPECT_EQ(2u * static_cast<size_t>(count), prepared.size());
        EXPECT_EQ(expect, writersOf(&service->base)) << count;
        EXPECT_EQ(expect, writersOf(&be->table)) << count;
        EXPECT_TRUE(writersOf(&anon->table).empty());
        PRESPsServiceWriterSessions_finalize(&s);
    }
}

TEST_F(PsServiceWriterRegistration, BestEffortAndStatelessEachInTheirOwn)
{
    PRESPsServiceWriterSessions s;
    ASSERT_EQ(1, PRESPsServiceWriterSessions_initialize(&s, 2));
    ASSERT_EQ(1, registerSessions(&s, 0, 0));
    EXPECT_EQ(nullptr, s.registration[0].reliable.manager);
    EXPECT_EQ((std::vector<uint32_t>{0x1202u, 0x1302u}), writersOf(&be->table));
    EXPECT_TRUE(writersOf(&service->base).empty());
    PRESPsServiceWriterSessions_finalize(&s);

    PRESPsServiceWriterSessions one;
    ASSERT_EQ(1, PRESPsServiceWriterSessions_initialize(&one, 1));
    ASSERT_EQ(1, registerSessions(&one, 1, 1));
    EXPECT_NE(nullptr, one.anonymousRegistration.manager);
    EXPECT_EQ(std::vector<uint32_t>{0x1202u}, writersOf(&anon->table));
    EXPECT_TRUE(writersOf(&service->base).empty());
    EXPECT_TRUE(writersOf(&be->table).empty());
    PRESPsServiceWriterSessions_finalize(&one);
}

TEST_F(PsServiceWriterRegistration, AFailedRegistrationKeepsWhatWasMade)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsServiceWriterSessions s;
    ASSERT_EQ(1, PRESPsServiceWriterSessions_initialize(&s, 2));
    ASSERT_EQ(1, registerSessions(&s, 0, 1));
    /* the same ids again: the reliable service refuses the first */
    PRESPsServiceWriterSessions again;
    ASSERT_EQ(1, PRESPsServiceWriterSessions_initialize(&again, 2));
    {
        LogCapture log;
        EXPECT_EQ(0, registerSessions(&again, 0, 1));
        EXPECT_TRUE(log.contains("!create Writer in srwService")) << log.text();
    }
    // The ids of the refused attempt belong to the first record, so a failure must not be undone
    // by destroying writers by id. All four original writers have to survive in their two
    // services.
    EXPECT_EQ((std::vector<uint32_t>{0x1202u, 0x1302u}), writersOf(&service->base));
    EXPECT_EQ((std::vector<uint32_t>{0x1202u, 0x1302u}), writersOf(&be->table));
    PRESPsServiceWriterSessions_finalize(&again);
    PRESPsServiceWriterSessions_finalize(&s);
}

/* ======================================================================== */

TEST(PsServiceWriterLimits, SendWindows)
{
    // The value -1 means unlimited. effectiveMax is the smaller of maxSamples and maxWindow,
    // except that an unlimited window stays unlimited. initial is minWindow cut down to
    // effectiveMax: with 16 samples and a minimum of 32 it is 16. driverSize equals effectiveMax,
    // or 0 when initial already equals it. autoThrottleBound is the smaller limit, 100 for {100,
    // 32, -1}, but drops to the initial 32 when throttling is on.
    struct Case {
        int32_t maxSamples, minWindow, maxWindow, autoThrottle;
        PRESPsServiceWriterSendWindows expect;
    } cases[] = {
        {100, 32, 256, 0, {100, 32, 100, 100}},
        {-1, 32, 256, 0, {256, 32, 256, 256}},
        {100, 32, -1, 0, {-1, 32, -1, 100}}, /* an unlimited maximum window wins */
        {-1, 32, -1, 0, {-1, 32, -1, -1}},
        {32, 32, 256, 0, {32, 32, 0, 32}}, /* one window for all: no driver check */
        {16, 32, 256, 0, {16, 16, 0, 16}},
        {16, -1, 256, 0, {16, 16, 0, 16}},
        {100, 32, 256, 1, {100, 32, 100, 32}},
    };
    for (const Case &c : cases) {
        PRESPsServiceWriterSendWindows w;
        PRESPsService_computeWriterSendWindows(&w, c.maxSamples, c.minWindow, c.maxWindow,
                                               c.autoThrottle);
        EXPECT_EQ(c.expect.effectiveMax, w.effectiveMax) << c.maxSamples << " " << c.maxWindow;
        EXPECT_EQ(c.expect.initial, w.initial) << c.maxSamples << " " << c.maxWindow;
        EXPECT_EQ(c.expect.driverSize, w.driverSize) << c.maxSamples << " " << c.maxWindow;
        EXPECT_EQ(c.expect.autoThrottleBound, w.autoThrottleBound)
            << c.maxSamples << " " << c.maxWindow;
    }
}

TEST(PsServiceWriterLimits, VirtualHeartbeats)
{
    const JIXNtpTime automatic = {-1, 0}, infinite = {JIX_NTP_TIME_SEC_INFINITE, 0xFFFFFFFFu},
                     finite = {2, 0};
    // The tests settle one input after another. A zero first argument rules heartbeats out; then a
    // count of 5 turns them on even with an infinite period; with -1 in its place, the period
    // decides.
    EXPECT_EQ(0, PRESPsService_writerHasVirtualHeartbeats(0, 5, finite, 2, 0));
    EXPECT_EQ(1, PRESPsService_writerHasVirtualHeartbeats(1, 5, infinite, 0, 0));
    EXPECT_EQ(1, PRESPsService_writerHasVirtualHeartbeats(1, -1, finite, 0, 0));
    EXPECT_EQ(0, PRESPsService_writerHasVirtualHeartbeats(1, -1, infinite, 2, 0));
    // An automatic period, marked by sec = -1, leaves the decision to the last two arguments: the
    // fourth must reach 2, as 1 is not enough, and a nonzero fifth switches the heartbeats off.
    EXPECT_EQ(1, PRESPsService_writerHasVirtualHeartbeats(1, -1, automatic, 2, 0));
    EXPECT_EQ(0, PRESPsService_writerHasVirtualHeartbeats(1, -1, automatic, 2, 1));
    EXPECT_EQ(0, PRESPsService_writerHasVirtualHeartbeats(1, -1, automatic, 1, 0));
}

TEST(PsServiceWriterLimits, KeepDurationPacing)
{
    // Both outputs start at 9 so that a value the function failed to write would show. With an
    // unlimited sample count of -1 there is nothing to divide by: the duration becomes 0 and the
    // threshold -1.
    JIXNtpTime d = {9, 9};
    int32_t threshold = 9;
    PRESPsService_computeKeepDurationPacing(&d, &threshold, 0, 0, -1, {1, 0});
    EXPECT_EQ(0, d.sec);
    EXPECT_EQ(0u, d.frac);
    EXPECT_EQ(-1, threshold);

    /* 1.5 s over 4 samples: 0x18000 / 4 = 0x6000, i.e. 0.375 s */
    PRESPsService_computeKeepDurationPacing(&d, &threshold, 0, 0, 4, {1, 0x80000000u});
    EXPECT_EQ(0, d.sec);
    EXPECT_EQ(0x60000000u, d.frac);
    EXPECT_EQ(3, threshold);

    /* batching with maximum batches counts batches */
    PRESPsService_computeKeepDurationPacing(&d, &threshold, 1, 2, 1000, {3, 0});
    // The divisor is the 2 batches and the 1000 samples are ignored: 3 s is 0x30000 in 16.16 form,
    // and half of it is 0x18000, so sec is 1 and the low 16 bits 0x8000 become the upper half of
    // frac.
    EXPECT_EQ(1, d.sec);
    EXPECT_EQ(0x80000000u, d.frac);
    EXPECT_EQ(2, threshold);

    /* an infinite duration saturates instead of wrapping */
    PRESPsService_computeKeepDurationPacing(&d, &threshold, 0, 0, 1,
                                            {JIX_NTP_TIME_SEC_INFINITE, 0xFFFFFFFFu});
    // The largest 32-bit 16.16 value, 0xFFFFFFFF, divided by 1 splits into 0xFFFF seconds and the
    // fraction 0xFFFF0000; the lower half of frac is always zero in this form.
    EXPECT_EQ(0xFFFF, d.sec);
    EXPECT_EQ(0xFFFF0000u, d.frac);
    EXPECT_EQ(1, threshold);
}
