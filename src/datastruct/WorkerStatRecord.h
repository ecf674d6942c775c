/* REDAWorkerStatRecord: how every layer makes and frees its per-worker
 * statistics records -- plain structures on the core heap, zero-filled when
 * made and cleared before they are freed -- and the constructor and
 * destructor a registration (datastruct/WorkerStat.h) takes for them.
 * Layer: datastruct. Threads: a record belongs to its worker's thread
 * (the rule in WorkerStat.h); nothing here locks or logs. */
#ifndef DATASTRUCT_WORKERSTATRECORD_H
#define DATASTRUCT_WORKERSTATRECORD_H

#include "datastruct/Worker.h"

#include "platform/Heap.h"

#include <cstring>

/* Makes a zero-filled Record.
 * Returns: the record, or NULL when memory fails (the heap logs it).
 * Ownership: the caller's; free with REDAWorkerStat_deleteRecord. */
template <class Record>
inline Record *REDAWorkerStat_newRecord()
{
    Record *record = nullptr;
    JIXOsapiHeap_allocateStructure(&record, Record);
    return record;
}

/* Clears and frees a record made by REDAWorkerStat_newRecord; NULL:
 * nothing happens. */
template <class Record>
inline void REDAWorkerStat_deleteRecord(Record *record)
{
    if (record == nullptr) return;
    std::memset(static_cast<void *>(record), 0, sizeof(Record));
    JIXOsapiHeap_freeStructure(record);
}

/* The constructor and destructor of a registration whose records are
 * Record, in the forms REDAWorkerStat_register takes (the parameter is
 * not read). */
template <class Record>
void *REDAWorkerStat_constructRecord(void *, REDAWorker *)
{
    return REDAWorkerStat_newRecord<Record>();
}
template <class Record>
void REDAWorkerStat_destructRecord(void *object, void *, REDAWorker *)
{
    REDAWorkerStat_deleteRecord(static_cast<Record *>(object));
}

#endif
