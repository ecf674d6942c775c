/* WriterHistoryOdbcRoom: making room in a full database history for one more sample or one
 * more instance (WriterHistoryOdbcPlugin_createResources, declared with the other operations
 * in WriterHistoryOdbcOperations.h): the lifespan prune, the keep duration and the deletion
 * of instances without samples first, then the oldest reclaimable samples in SN order from
 * where the last scan stopped (the history's lastFirstAvailableSn), and for an instance the
 * replacement of a whole instance chosen by the writer's instance-replacement kind (the values of WriterHistoryMemory.h).
 *
 * Layer: writer_history. Threads: the add path's thread, inside the writer's exclusive area. */
#ifndef WRITER_HISTORY_WRITERHISTORYODBCROOM_H
#define WRITER_HISTORY_WRITERHISTORYODBCROOM_H

#include "writer_history/WriterHistoryOdbcOperations.h"

#endif
