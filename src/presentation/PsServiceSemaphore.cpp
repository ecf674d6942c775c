/* PsServiceSemaphore: the "pres semaphore" table, the per-worker semaphore
 * and the unblock target.
 *
 * Design notes.
 * 1. The table's key and its read-write area both hold the semaphore's
 *    address: the key finds the record of a thread when it returns its
 *    semaphore, the area is what the giver reads (cleared before the
 *    record goes, so a giver that still reaches it gives nothing).
 * 2. The unblock parameter is the record's weak reference in the first
 *    octets of the driver's 32-octet parameter, the rest zero; the same
 *    layout is built for the withdrawal, which compares all 32 octets. */
#include "presentation/PsServiceSemaphore.h"

#include "presentation/PsServiceImpl.h"

#include "datastruct/CursorOwn.h"
#include "datastruct/OrderedDataType.h"
#include "platform/Log.h"

#include <cstring>

// Sets up the machinery by which a writer thread waiting for history room is woken, and takes it
// down again. Creation registers a lazily made semaphore per worker, creates the table that
// publishes the semaphores of waiting threads, and opens two cursors on it, all kept in the
// service's blocking block. The unblock callback recovers that block from its listener, follows
// the weak reference it is handed to a table record and gives the semaphore found there. Teardown
// needs the table removed first and the cursors and semaphores deleted after, because removal
// works through a cursor.
static_assert(sizeof(REDAWeakReference) <= 32, "a reference fits the unblock parameter");

namespace {

constexpr const char *CREATE_CONTEXT = "PRESPsService_createSemaphoreTable";
constexpr const char *UNBLOCK_CONTEXT = "PRESService_unblockWriter";

// Adapts the semaphore maker to the callback shape of the per-worker registration, and so needs
// neither argument.
void *constructSemaphore(void *, REDAWorker *)
{
    return PRESPsService_createSemaphore();
}

void destructSemaphore(void *object, void *, REDAWorker *)
{
    PRESPsService_destroySemaphore(static_cast<JIXOsapiSemaphore *>(object));
}

}  // namespace

JIXOsapiSemaphore *PRESPsService_createSemaphore()
{
    return JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
}

void PRESPsService_destroySemaphore(JIXOsapiSemaphore *semaphore)
{
    JIXOsapiSemaphore_delete(semaphore);
}

void PRESPsWriterThrottle_setDefault(PRESPsWriterThrottle *t)
{
    // Zeroing first leaves the throttle off and the counters, current spin, previous write time
    // and slow-throughput delta at 0; the assignments below must follow it.
    std::memset(t, 0, sizeof *t);
    t->updatePeriod = 1;
    // Both thresholds are percentages of the send window: with a window of 50 samples, 20 and 40
    // correspond to 10 and 20 unacknowledged samples.
    t->lowThreshold = 20;
    t->highThreshold = 40;
    t->spinIncrement = 5;
    t->spinDecrement = 1;
    t->slowThroughputDetection = 1;
    t->maxSpin = 1000;
    t->decreaseFactor = 70;
}

int PRESPsService_createSemaphoreTable(PRESPsService *s, REDAWorker *worker)
{
    PRESPsServiceBlocking &b = s->blocking;
    // The callback is handed only the address of this listener, so it must stay embedded in the
    // blocking block for the cast in PRESService_unblockWriter to hold.
    b.unblockListener.onUnblock = PRESService_unblockWriter;
    b.service = s;
    if (s->blockingEA == nullptr || s->workerFactory == nullptr) {
        PRESPsService_logError(CREATE_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE_s,
                               "blocking area and worker factory");
        return 0;
    }
    // A later failure leaves this registration in place, for PRESPsService_deleteSemaphores to
    // destroy.
    b.semaphorePerWorker = REDAWorkerFactory_createObjectPerWorker(
        s->workerFactory, PRES_PS_SERVICE_TABLE_NAME_SEMAPHORE, constructSemaphore, nullptr,
        destructSemaphore, nullptr);
    if (b.semaphorePerWorker == nullptr) {
        PRESPsService_logError(CREATE_CONTEXT, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return 0;
    }
    const REDAOrderedDataType key = {sizeof(void *), alignof(void *),
                                     REDAOrderedDataType_comparePointer, nullptr};
    const REDAOrderedDataType area = {sizeof(void *), alignof(void *), nullptr, nullptr};
    /* One record per blocked thread: no limit of its own. */
    const REDAFastBufferPoolGrowthProperty growth = {1, -1, -1};
    const REDAHashDefinition hash = {nullptr, 1};
    REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
    // The table reference is a local, so once this function returns the table is reached through
    // the cursors made from it below.
    if (!REDADatabase_createTable(s->database, &table, PRES_PS_SERVICE_TABLE_NAME_SEMAPHORE, &key,
                                  nullptr, &area, &hash, s->blockingEA, nullptr, nullptr,
                                  nullptr, nullptr, &growth, nullptr, worker)) {
        PRESPsService_logError(CREATE_CONTEXT, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_SEMAPHORE);
        return 0;
    }
    for (REDACursorPerWorker *&slot : b.semaphoreCursor) {
        slot = REDADatabase_createCursorPerWorker(s->database, &table);
        if (slot == nullptr) {
            PRESPsService_logError(CREATE_CONTEXT, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
            // Without the first cursor, PRESPsService_removeSemaphoreTable could not reach the
            // table, so it is removed here. When only the second cursor fails, slot 0 is set and
            // the table is left for that function.
            if (b.semaphoreCursor[0] == nullptr) {
                REDACursorOwn_removeTable(s->database, &table, worker);
            }
            return 0;
        }
    }
    return 1;
}

int PRESPsService_removeSemaphoreTable(PRESPsService *s, REDAWorker *worker)
{
    // Slot 0 doubles as the handle to the table. PRESPsService_deleteSemaphores clears it, so
    // calling that first would make this return 0 with the table still there.
    REDACursorPerWorker *perWorker = s->blocking.semaphoreCursor[0];
    if (perWorker == nullptr) return 0;
    REDACursor *cursor = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr, worker)) {
        return 0;
    }
    int removed = 0;
    // The table is locked before it is removed; if the lock fails, removal is not tried and the
    // result stays 0. The cursor is finished either way.
    if (REDACursor_lockTable(cursor, nullptr) &&
        REDACursor_removeTable(cursor, nullptr, nullptr)) {
        removed = 1;
    }
    REDACursor_finish(cursor);
    return removed;
}

void PRESPsService_deleteSemaphores(PRESPsService *s, REDAWorker *worker)
{
    PRESPsServiceBlocking &b = s->blocking;
    for (REDACursorPerWorker *&slot : b.semaphoreCursor) {
        if (slot != nullptr) REDADatabase_destroyCursorPerWorker(s->database, slot, worker);
        // Clearing each pointer lets this run after a partial creation, and makes a repeated call
        // do nothing.
        slot = nullptr;
    }
    if (b.semaphorePerWorker != nullptr) {
        REDAWorkerFactory_destroyObjectPerWorker(s->workerFactory, b.semaphorePerWorker, worker);
        b.semaphorePerWorker = nullptr;
    }
}

void PRESService_unblockWriter(PRESWriterHistoryDriverUnblockListener *listener,
                               void *semaphoreReference, void *workerArgument)
{
    // Valid because unblockListener is the first member of PRESPsServiceBlocking.
    PRESPsServiceBlocking *b = reinterpret_cast<PRESPsServiceBlocking *>(listener);
    REDAWorker *worker = static_cast<REDAWorker *>(workerArgument);
    REDAWeakReference wr;
    // Copies just the reference from the front of the parameter; the zero padding behind it is
    // ignored.
    std::memcpy(&wr, semaphoreReference, sizeof wr);
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, UNBLOCK_CONTEXT, worker);
    REDACursor *cursor = frame.start(b->semaphoreCursor[1], PRES_PS_SERVICE_TABLE_NAME_SEMAPHORE);
    if (cursor == nullptr) return;
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &wr)) {
        /* The thread stopped waiting and returned its semaphore. */
        PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, UNBLOCK_CONTEXT,
                           &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                           PRES_PS_SERVICE_TABLE_NAME_SEMAPHORE);
        frame.finish();
        return;
    }
    // The semaphore is given while the cursor is still on the record, before the frame finishes. A
    // null address in the area means the waiter has withdrawn, and nothing is given.
    auto *area = static_cast<JIXOsapiSemaphore **>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (area == nullptr) {
        PRESPsService_logError(UNBLOCK_CONTEXT, &JIX_LOG_GET_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_SEMAPHORE);
    } else if (*area != nullptr &&
               JIXOsapiSemaphore_give(*area) != JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        PRESPsService_logError(UNBLOCK_CONTEXT, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
    frame.finish();
}
