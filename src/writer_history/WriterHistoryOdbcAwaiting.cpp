/* WriterHistoryOdbcAwaiting: the operations of the database history whose group is not
 * built yet. Each logs "<operation>: not built" and fails (a boolean operation returns 0,
 * the non-reclaimable tests answer 1 so nothing is reclaimed on their word, every other
 * operation returns WRITERHISTORY_RETCODE_ERROR). A group's source file takes its
 * operations out of this file as it defines them. */
#include "writer_history/WriterHistoryOdbcOperations.h"

#include "writer_history/WriterHistoryOdbcError.h"

namespace {

int notBuilt(const char *operation, int result)
{
    WriterHistoryOdbcLog_error(operation, &JIX_LOG_ANY_FAILURE_s, "not built");
    return result;
}

}  // namespace

int WriterHistoryOdbcPlugin_pruneLifespanWithInMemoryState(int *, int *, WriterHistoryOdbc *)
{
    return notBuilt("WriterHistoryOdbcPlugin_pruneLifespanWithInMemoryState", 0);
}
