/* REDACursorOwn: work on a table through a cursor of the caller's own,
 * bound for the one operation and unbound after it: for the paths where
 * no cursor per worker may exist yet, or the one that exists is what
 * failed (a creation undone, a shutdown). Layer: datastruct.
 * Threads: the caller's thread and worker; the table's area is entered
 * and left inside the call. */
#ifndef DATASTRUCT_CURSOROWN_H
#define DATASTRUCT_CURSOROWN_H

#include "datastruct/Cursor.h"

/* Removes the table named by table from database through a cursor of its
 * own: binds it (a failure is logged by the binding), starts it, locks
 * the table, removes it, then finishes and unbinds the cursor. A table
 * already removed, or a lock refused, leaves it as it is.
 * Returns: 1 when this call removed the table, else 0. */
int REDACursorOwn_removeTable(REDADatabase *database, const REDAWeakReference *table,
                              REDAWorker *worker);

#endif
