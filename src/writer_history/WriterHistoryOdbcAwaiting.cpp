/* WriterHistoryOdbcAwaiting: the operations of the database history whose group is not
 * built yet. Each logs "<operation>: not built" and fails (a boolean operation returns 0,
 * the non-reclaimable tests answer 1 so nothing is reclaimed on their word, every other
 * operation returns WRITERHISTORY_RETCODE_ERROR). A group's source file takes its
 * operations out of this file as it defines them. */
#include "writer_history/WriterHistoryOdbcOperations.h"

/* Every operation group is built: none is awaited. */
