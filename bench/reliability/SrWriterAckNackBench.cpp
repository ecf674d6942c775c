/* The cost of one ACKNACK at a reliable writer with 1, 16 and 256 remote
 * readers that acknowledge in turn, each one sample further per round:
 * the incremental at/behind bookkeeping (BM_AckNack) beside the same
 * acknowledgment with a recount of the pending readers forced before
 * each one (BM_AckNack_Baseline). Both open the writer's record once per
 * acknowledgment to set the recount flag (0 or 1), so they differ only in
 * the recount. Goal: the incremental cost stays flat in the reader count
 * while the recount grows with it. */
#include "reliability/PassiveFacade.h"
#include "reliability/SrLocalWriter.h"
#include "reliability/SrWriterAckNack.h"
#include "reliability/SrWriterBookkeeping.h"
#include "reliability/SrWriterService.h"

#include "datastruct/Database.h"
#include "netio/Configurator.h"
#include "platform/SystemClock.h"
#include "transport/Intra.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kWriterOid = 0x602;

/* One participant's layers, a reliable writer service and one writer
 * with its readers, all written the way assertion fills them. */
struct World {
    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDADatabase *database = nullptr;
    // Slot 0 is made by the factory and handed to the database, so it has to outlive the database.
    // Slots 1 to 3 are created through the database and are given back to it before it is deleted.
    // Slot 2 is shared by the facade, the writer record and the reader records.
    REDAExclusiveArea *areas[4] = {};
    JIXNetioConfigurator *configurator = nullptr;
    VEXA_Transport_Plugin *plugin = nullptr;
    COMMENDPassiveFacade *facade = nullptr;
    COMMENDSrWriterService *service = nullptr;
    COMMENDWriterSampleListener samples = {};
    COMMENDWriterActivityListener activity = {};
    COMMENDWriterStatusListener status = {};
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    // In the order of assertion. runAcks copies one of these into the peer buffer to choose which
    // reader an ACKNACK comes from.
    std::vector<REDAWeakReference> readers;
    JIXClock *clock = nullptr;
    // Bound once in the constructor, then started and finished by each onWriter call, so the timed
    // loop pays for opening the record but not for binding.
    REDACursor cursor; /* the bench's own on "srw writer" */
    // Set by the last step of the constructor. An early return leaves it false, and runAcks checks
    // it before it touches the writer.
    bool ready = false;

    // Builds from the bottom up: factory, database, configurator and transport, facade, service,
    // writer, then readers. A failed step returns instead of throwing, so the destructor still
    // runs on a partly built world and tests what it finds.
    explicit World(int readerCount)
    {
        factory = REDAWorkerFactory_new(64);
        worker = REDAWorkerFactory_createWorker(factory, "bench");
        areas[0] = REDAWorkerFactory_createExclusiveArea(factory, 100);
        database = REDADatabase_new(factory, areas[0], nullptr, worker);
        areas[1] = REDADatabase_createExclusiveArea(database, 20, worker);
        areas[2] = REDADatabase_createExclusiveArea(database, 5, worker);
        areas[3] = REDADatabase_createExclusiveArea(database, 3, worker);
        configurator = JIXNetioConfigurator_new(nullptr, database, areas[1], nullptr, worker);
        // ACKNACKs are passed directly to the service's submessage listener, so this transport
        // carries none of them.
        plugin = VEXA_Transport_Intra_newI(nullptr, nullptr);
        const uint8_t zero[16] = {};
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        if (configurator == nullptr || plugin == nullptr ||
            !JIXNetioConfigurator_installTransportPlugin(configurator, &handle, plugin, "intra",
                                                         zero, worker)) {
            return;
        }
        COMMENDPassiveFacadeProperty fp = COMMENDPassiveFacadeProperty_default();
        fp.hostId = 1;
        fp.appId = 2;
        fp.instanceId = 3;
        clock = JIXSystemClock_new();
        facade = COMMENDPassiveFacade_new(factory, database, areas[2], clock, clock, &fp,
                                          configurator, worker);
        if (facade == nullptr) return;
        COMMENDSrWriterServiceProperty sp = COMMEND_SR_WRITER_SERVICE_PROPERTY_DEFAULT;
        // Room for every reader plus one from the start, for example 257 records for 256 readers.
        sp.remoteReaderAllocation.initialCount = readerCount + 1;
        service = COMMENDSrWriterService_new(database, &facade->head, &sp, areas[3], worker);
        if (service == nullptr) return;
        COMMENDSrWriterServiceWriterProperty p = COMMENDSrWriterServiceWriterProperty_noProperty();
        const COMMENDWriterHandle h = {};
        if (!service->base.createWriter(&service->base, &writer, kWriterOid, &samples, &activity,
                                        &status, &h, &p, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, areas[2], worker)) {
            return;
        }
        std::memset(&cursor, 0, sizeof cursor);
        REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
        if (!REDADatabase_findTable(database, &table, COMMEND_SR_WRITER_TABLE_NAME_WRITER, worker) ||
            !REDADatabase_bindCursor(database, &cursor, &table, worker)) {
            return;
        }
        for (int i = 0; i < readerCount; ++i) {
            if (!addReader(static_cast<uint32_t>(i))) return;
        }
        // Nothing is ever written here. The high word 0x7FFF puts the last available number far
        // above any acknowledged one, so every number the loop acknowledges lies within the
        // writer's range. The first unacknowledged number, 1, agrees with the ackedSn that
        // addReader gives each reader.
        ready = onWriter([&](COMMENDSrWriterServiceWriterRW &w) {
            w.firstAvailableSn = REDASequenceNumber{0, 1};
            w.lastAvailableSn = REDASequenceNumber{0x7FFF, 0};
            w.firstUnackedSn = REDASequenceNumber{0, 1};
            w.pendingAckScanNeeded = 1;
        });
    }

    ~World()
    {
        // The bench's cursor lets go of the writer table before the service that owns the table is
        // taken down. A cleanup pass runs between shutdown and delete, and the configurator below
        // follows the same order.
        if (service != nullptr) {
            REDACursor_unbind(&cursor, worker);
            service->base.destroyWriter(&service->base, kWriterOid, worker);
            service->base.shutdown(&service->base, worker);
            REDADatabase_cleanup(database, nullptr, worker);
            service->base.deleteService(&service->base, worker);
        }
        COMMENDPassiveFacade_delete(facade, worker);
        if (configurator != nullptr) {
            JIXNetioConfigurator_shutdown(configurator, worker);
            REDADatabase_cleanup(database, nullptr, worker);
            JIXNetioConfigurator_delete(configurator, worker);
        }
        if (plugin != nullptr) plugin->delete_cEA(plugin, nullptr);
        // Starts at 1 because areas[0] belongs to the factory and is destroyed only after the
        // database built on it is gone.
        for (int i = 1; i < 4; ++i) {
            if (areas[i] != nullptr) REDADatabase_destroyExclusiveArea(database, areas[i], worker);
        }
        // Repeats cleanup until the database reports itself empty, but at most six times, so a
        // record that never goes away cannot hang the destructor.
        int empty = 0;
        for (int i = 0; i < 6 && !empty; ++i) REDADatabase_cleanup(database, &empty, worker);
        REDADatabase_delete(database, worker);
        REDAWorkerFactory_destroyExclusiveArea(factory, areas[0]);
        REDAWorkerFactory_delete(factory);
        if (clock != nullptr) JIXSystemClock_delete(clock);
    }

    template <typename F>
    bool onWriter(F f)
    {
        // Runs f on the writer's record and returns whether f ran. The record is open only during
        // the call, so f must not keep the reference. Once the cursor has started, finish is
        // reached even when the record is not found.
        if (!REDACursor_startFnc(&cursor, nullptr)) return false;
        bool ok = REDACursor_gotoWeakReference(&cursor, nullptr, &writer) != 0;
        auto *w = ok ? static_cast<COMMENDSrWriterServiceWriterRW *>(
                           REDACursor_modifyReadWriteArea(&cursor, nullptr))
                     : nullptr;
        if (w != nullptr) f(*w);
        REDACursor_finish(&cursor);
        return w != nullptr;
    }

    /* A reader in the unicast pending list that stays listed. */
    bool addReader(uint32_t i)
    {
        REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
        REDACursor c;
        std::memset(&c, 0, sizeof c);
        if (!REDADatabase_findTable(database, &table, COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER,
                                    worker) ||
            !REDADatabase_bindCursor(database, &c, &table, worker) ||
            !REDACursor_startFnc(&c, nullptr) || !REDACursor_lockTable(&c, nullptr)) {
            return false;
        }
        // The shift keeps the low octet at 0x07 and makes each key distinct: i = 0 gives 0x107, i
        // = 1 gives 0x207 and i = 255 gives 0x10007.
        COMMENDSrWriterServiceRemoteReaderKey key = {kWriterOid, {4, 5, 6, 0x107 + (i << 8)}};
        COMMENDSrWriterServiceRemoteReaderRO ro;
        std::memset(&ro, 0, sizeof ro);
        ro.writerWR = writer;
        ro.reportedReaderGuid = key.remoteReaderGuid;
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        auto *rw = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
            REDACursor_assertAndModifyReadWriteArea(&c, nullptr, nullptr, &wr, &key, &ro,
                                                    areas[2]));
        if (rw != nullptr) {
            // This pointer and the pendingAck pointers below refer into the record itself. They
            // stay in use after the cursor is unbound, so the record must not move or be removed
            // while it is on the pending list.
            rw->statisticsRef = &rw->statistics;
            // Nothing is acknowledged yet: 1 is the next number expected, and the first ACKNACK
            // moves it to 2.
            rw->ackedSn = REDASequenceNumber{0, 1};
            rw->flags = COMMEND_SR_WRITER_READER_FLAG_IN_USE | COMMEND_SR_WRITER_READER_FLAG_ACTIVE;
            rw->caughtUp = 1;
            rw->targetSn = COMMEND_SR_WRITER_SN_UNSET;
            rw->lateJoinerMode = 2;
            rw->acceptNextAckNack = 1;
            rw->pendingAckKey = static_cast<const COMMENDSrWriterServiceRemoteReaderKey *>(
                REDACursor_getKeyFnc(&c));
            rw->pendingAckReadOnlyArea = static_cast<const COMMENDSrWriterServiceRemoteReaderRO *>(
                REDACursor_getReadOnlyAreaFnc(&c));
            rw->pendingAckReadWriteArea = rw;
            REDACursor_finishReadWriteArea(&c);
        }
        // The cursor that locked the reader table is finished before onWriter opens the writer's
        // record through the other cursor.
        REDACursor_finish(&c);
        REDACursor_unbind(&c, worker);
        if (rw == nullptr) return false;
        readers.push_back(wr);
        // The count and the list change under one opening of the record, so they always agree on
        // how many readers there are.
        return onWriter([&](COMMENDSrWriterServiceWriterRW &w) {
            ++w.activeReaderCount;
            COMMENDSrWriterService_appendToPendingAckList(&w.unicastPendingAckList, rw);
        });
    }
};

void putWord(char *at, uint32_t v)
{
    std::memcpy(at, &v, sizeof v); /* the bench runs little-endian: E set */
}

// Builds the world outside the timed loop, then sends one ACKNACK per iteration, going round the
// readers in turn.
void runAcks(benchmark::State &state, int forceRecount)
{
    World world(static_cast<int>(state.range(0)));
    if (!world.ready) {
        state.SkipWithError("world not built");
        return;
    }
    // Laid out as in RTPS: the base number's high word at 0 and low word at 4, the bitmap's bit
    // count at 8, the ACKNACK count at 12. The high word and bit count stay zero, so no repair is
    // requested and no bitmap words precede the count.
    alignas(4) char body[16] = {};
    MIGInterpreterContext c;
    std::memset(&c, 0, sizeof c);
    c.sourceVersion = 0x0201;
    c.submessageId = COMMEND_SR_WRITER_SUBMESSAGE_ACKNACK;
    // In RTPS the final flag means the reader does not require a HEARTBEAT in answer.
    c.flags = COMMEND_SR_WRITER_ACK_FLAG_ENDIANNESS | COMMEND_SR_WRITER_ACK_FLAG_FINAL;
    c.body = body;
    c.submessageLength = sizeof body;
    uint8_t peer[64] = {};
    const JIXNtpTime now = {100, 0};
    const size_t n = world.readers.size();
    size_t next = 0;
    uint32_t round = 1;
    int32_t count = 0;
    for (auto _ : state) {
        // Written on every pass so that a value left by the previous acknowledgment does not carry
        // over.
        world.onWriter([&](COMMENDSrWriterServiceWriterRW &w) {
            w.pendingAckScanNeeded = forceRecount;
        });
        /* Reader `next` acknowledges everything below round + 1. */
        putWord(body + 4, round + 1);
        // Rises across all readers, so each one sees its own count grow. With 16 readers, the
        // first sends 1, 17, 33.
        putWord(body + 12, static_cast<uint32_t>(++count));
        std::memcpy(peer, &world.readers[next], sizeof world.readers[next]);
        COMMENDSrWriterService_onSubmessage(&world.service->submessageListener, &c, &now, peer,
                                            world.worker);
        // With 16 readers, iterations 1 to 16 each carry base 2 and iteration 17 starts again at
        // reader 0 with base 3. A sample is therefore acknowledged by everyone once per 16
        // iterations, while with one reader every iteration completes a sample.
        if (++next == n) {
            next = 0;
            ++round;
        }
    }
    // One item is one ACKNACK, so items per second can be compared across reader counts.
    state.SetItemsProcessed(state.iterations());
}

void BM_AckNack_Baseline(benchmark::State &state)
{
    runAcks(state, 1);
}

void BM_AckNack(benchmark::State &state)
{
    runAcks(state, 0);
}

}  // namespace

BENCHMARK(BM_AckNack_Baseline)->Arg(1)->Arg(16)->Arg(256);
BENCHMARK(BM_AckNack)->Arg(1)->Arg(16)->Arg(256);
