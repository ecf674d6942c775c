/* PRESWorkerStat: the per-worker timing record and its registration. */
#include "presentation/PresentationWorkerStat.h"

#include "presentation/PresentationLog.h"

#include "datastruct/WorkerStatRecord.h"
#include "platform/Heap.h"

#include <cstring>

// Keeps one timing record per worker behind a single registration pointer shared by the functions
// here. Init makes the registration, finalize gives it back, and the getter hands out a worker's
// record while isOn holds. Init has to succeed before the getter can return a record.
REDAObjectPerWorker *PRES_STAT_PER_WORKER = nullptr;

int PRESWorkerStat_init(REDAWorkerFactory *factory)
{
    if (!REDAWorkerStat_register(&PRES_STAT_PER_WORKER, factory, "PRES_STAT_PER_WORKER",
                                 REDAWorkerStat_constructRecord<PRESWorkerStat>,
                                 REDAWorkerStat_destructRecord<PRESWorkerStat>)) {
        PRESLog_log(JIX_LOG_BIT_EXCEPTION, PRES_SUBMODULE_MASK_COMMON,
                    &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return 0;
    }
    return 1;
}

void PRESWorkerStat_finalize(REDAWorkerFactory *factory, REDAWorker *worker)
{
    if (factory == nullptr || worker == nullptr) {
        PRESLog_log(JIX_LOG_BIT_EXCEPTION, PRES_SUBMODULE_MASK_COMMON,
                    &JIX_LOG_PRECONDITION_FAILURE);
        return;
    }
    REDAWorkerStat_unregister(&PRES_STAT_PER_WORKER,
                              REDAWorkerStat_registration(&PRES_STAT_PER_WORKER), factory, worker);
}

PRESWorkerStat *PRESWorkerStat_new()
{
    return REDAWorkerStat_newRecord<PRESWorkerStat>();
}

void PRESWorkerStat_delete(PRESWorkerStat *record)
{
    REDAWorkerStat_deleteRecord(record);
}

int PRESWorkerStat_isOn()
{
    // The two mask bits are tested first, so with either one clear the registration is not looked
    // up at all. All three conditions must hold for a result of 1.
    return (PRESLog_g_instrumentationMask & PRES_INSTRUMENTATION_MASK_WORKER_STAT) != 0 &&
           (PRESLog_g_submoduleMask & PRES_SUBMODULE_MASK_PS_SERVICE) != 0 &&
           REDAWorkerStat_registration(&PRES_STAT_PER_WORKER) != nullptr;
}

PRESWorkerStat *PRESWorkerStat_get(REDAWorker *worker)
{
    // NULL is the ordinary answer while statistics are off, so a caller tests the result before
    // storing a time in it.
    if (!PRESWorkerStat_isOn() || worker == nullptr) return nullptr;
    return static_cast<PRESWorkerStat *>(REDAWorkerStat_get(&PRES_STAT_PER_WORKER, worker));
}
