/* PsServiceMatchModify: judging the matches of a changed local endpoint
 * again. When a local writer's or reader's QoS, its group's partition or
 * its content filter change after it was linked, its existing match
 * records are checked again with the current data of both sides
 * (partitions, direct communication, QoS, the channel filters; not
 * topics, types or security) and each pair whose compatibility flipped
 * is withdrawn from or registered again with the endpoint's reliability
 * services, the statuses following the pair.
 *
 * - PsServiceMatchModifyLocalWriter.cpp: a changed local writer against
 *   its remote readers ("pres writer matching remote reader").
 * - PsServiceMatchModifyLocalReader.cpp: a changed local reader against
 *   its remote writers ("pres reader matching remote writer"), channel by
 *   channel.
 *
 * Layer: presentation. Threads: the participant's event thread (the
 * handler of the modify-local event, PsServiceEvent.cpp); the match table
 * is locked for the whole operation and the endpoint's record (its
 * group's area) held from the start to the end. Ownership: the records
 * are the tables'; nothing is returned to the caller. */
#ifndef PRESENTATION_PSSERVICEMATCHMODIFY_H
#define PRESENTATION_PSSERVICEMATCHMODIFY_H

#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceMatching.h"

#include "datastruct/Cursor.h"
#include "datastruct/Worker.h"
#include "platform/NtpTime.h"

/* The cursors of one operation, started in order (each start logged
 * under context when it fails) and finished last started first. */
class PRESPsServiceModifyCursors {
public:
    explicit PRESPsServiceModifyCursors(const char *context) : context_(context) {}
    ~PRESPsServiceModifyCursors()
    {
        while (count_ > 0) REDACursor_finish(cursor_[--count_]);
    }
    PRESPsServiceModifyCursors(const PRESPsServiceModifyCursors &) = delete;
    PRESPsServiceModifyCursors &operator=(const PRESPsServiceModifyCursors &) = delete;
    /* Returns: the started cursor, or NULL (logged). */
    REDACursor *start(REDACursorPerWorker *perWorker, const char *table, REDAWorker *worker)
    {
        if (count_ == MAX) return nullptr;
        REDACursor *c = PRESPsService_startCursor(perWorker, table, context_, worker);
        if (c != nullptr) cursor_[count_++] = c;
        return c;
    }

private:
    static constexpr int MAX = 4;
    const char *context_;
    REDACursor *cursor_[MAX] = {};
    int count_ = 0;
};

/* A record's read-write area open on a cursor, finished once: by close()
 * or at the end of the scope. */
struct PRESPsServiceOpenArea {
    REDACursor *cursor;
    bool open;
    void close()
    {
        if (open) REDACursor_finishReadWriteArea(cursor);
        open = false;
    }
    ~PRESPsServiceOpenArea() { close(); }
};

/* Judges again every match of the local writer of event (its record
 * reference and object id). A writer whose record is gone ("!goto WR"
 * at local-status level) or that is no longer enabled ("pres psWriter
 * already destroyed") is a success with nothing done. A changed deadline
 * re-arms the writer's deadline first. Per remote reader (records being
 * removed, vanished or not ready readers skipped): the acknowledgment
 * kind and virtual GUID are refreshed and the channel results stored;
 * only a flip of the pair's compatibility acts. A pair that starts
 * matching is linked again (PRESPsService_relinkLocalWriterPair) and
 * reported NEW_ACTIVE; one that stops matching leaves the writer services
 * and the writer history, keeps its filter policy, index and record, and
 * is reported ACTIVE_DELETED (INACTIVE_DROPPED when it was inactive) with
 * onDeletedMatchingPair, after OFFERED_INCOMPATIBLE_QOS when the QoS check
 * refused it (not for partitions, direct communication or filters). Its
 * match reported flag stays. Structural failures (cursors, areas, the
 * deadline, the filter-policy pool, a writer service or the writer
 * history) end the walk with 0, the pairs done so far staying. Every
 * message has the context "PRESPsService_modifyLocalWriterInWrrTable".
 * Returns: 1, or 0. */
int PRESPsService_modifyLocalWriterInWrrTable(PRESPsService *service,
                                              const PRESPsServiceEndpointEventStorage *event,
                                              REDAWorker *worker);

#endif
