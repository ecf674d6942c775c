/* REDACursorOwn: the operations through a cursor of the caller's own. */
#include "datastruct/CursorOwn.h"

#include <cstring>

// Undoes each step only if it succeeded: finish is paired with the start and unbind with the
// binding, so a refused lock or failed removal still passes through both before the result is
// returned.
int REDACursorOwn_removeTable(REDADatabase *database, const REDAWeakReference *table,
                              REDAWorker *worker)
{
    REDACursor cursor;
    std::memset(&cursor, 0, sizeof cursor);
    if (!REDADatabase_bindCursor(database, &cursor, table, worker)) return 0;
    int removed = 0;
    if (REDACursor_startFnc(&cursor, nullptr)) {
        if (REDACursor_lockTable(&cursor, nullptr)) {
            removed = REDACursor_removeTable(&cursor, nullptr, nullptr);
        }
        REDACursor_finish(&cursor);
    }
    REDACursor_unbind(&cursor, worker);
    return removed;
}
