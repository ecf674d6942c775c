/* COMMENDWorkerStat: the per-worker timing record and its registration. */
#include "reliability/WorkerStat.h"

#include "reliability/CommendLog.h"

#include "datastruct/SequenceNumber.h"
#include "datastruct/WorkerStatRecord.h"
#include "platform/Heap.h"

#include <cstring>
#include <string>

// Shared by registration and removal, which both pass its address; it is null before
// COMMENDWorkerStat_init runs.
REDAObjectPerWorker *COMMEND_STAT_PER_WORKER = nullptr;

namespace {

void printIndented(int indent, const char *text)
{
    // Three spaces per level, so indent 2 gives six; zero or a negative indent gives none, which
    // also keeps the cast from producing a huge size.
    std::string line(static_cast<size_t>(indent > 0 ? 3 * indent : 0), ' ');
    line += text;
    // The text goes in as an argument, not as the format, so a percent sign in a record's name
    // prints literally.
    JIXLog_debug("%s", line.c_str());
}

/* A time printed as its two 32-bit words. */
void printTime(const JIXNtpTime *time, const char *label, int indent)
{
    const REDASequenceNumber pair = {time->sec, time->frac};
    REDASequenceNumber_print(&pair, label, indent);
}

}  // namespace

// The factory gets a construct and a destruct function for the record type rather than a finished
// record. A refused registration is logged and returned as 0.
int COMMENDWorkerStat_init(REDAWorkerFactory *factory)
{
    if (!REDAWorkerStat_register(&COMMEND_STAT_PER_WORKER, factory, "COMMEND_STAT_PER_WORKER",
                                 REDAWorkerStat_constructRecord<COMMENDWorkerStat>,
                                 REDAWorkerStat_destructRecord<COMMENDWorkerStat>)) {
        COMMENDLog_exception(COMMEND_SUBMODULE_MASK_COMMON, &JIX_LOG_ANY_FAILURE_s,
                             "create worker-specific object");
        return 0;
    }
    return 1;
}

void COMMENDWorkerStat_finalize(REDAWorkerFactory *factory, REDAWorker *worker)
{
    // Removal needs both the factory and a worker; if either is null, the registration is left
    // untouched and only the log tells of it.
    if (factory == nullptr || worker == nullptr) {
        COMMENDLog_exception(COMMEND_SUBMODULE_MASK_COMMON,
                             &JIX_LOG_PRECONDITION_FAILURE);
        return;
    }
    REDAWorkerStat_unregister(&COMMEND_STAT_PER_WORKER,
                              REDAWorkerStat_registration(&COMMEND_STAT_PER_WORKER), factory,
                              worker);
}

// Makes a record directly, without the factory; its counterpart is COMMENDWorkerStat_delete.
COMMENDWorkerStat *COMMENDWorkerStat_new()
{
    return REDAWorkerStat_newRecord<COMMENDWorkerStat>();
}

void COMMENDWorkerStat_delete(COMMENDWorkerStat *record)
{
    REDAWorkerStat_deleteRecord(record);
}

// The record must not be null, since only name is checked. With indent 1 the name is indented by
// three spaces and the group titles by six, while the times are passed level 3. A null name still
// prints a line break, so the groups start on their own line.
void COMMENDWorkerStat_print(const COMMENDWorkerStat *record, const char *name,
                             int indent)
{
    if (name != nullptr) {
        std::string text = std::string(name) + ":\n";
        printIndented(indent, text.c_str());
    } else {
        printIndented(indent, "\n");
    }
    printIndented(indent + 1, "send\n");
    printTime(&record->timeSendEntered, "timeSendEntered", indent + 2);
    printTime(&record->timeSent, "timeSent", indent + 2);
    printTime(&record->timeSendExited, "timeSendExited", indent + 2);
    printIndented(indent + 1, "receive\n");
    printTime(&record->timeReceiveEntered, "timeReceiveEntered", indent + 2);
    printTime(&record->timeHandedOff, "timeHandedOff", indent + 2);
    printTime(&record->timeReceivedExited, "timeReceivedExited", indent + 2);
}
