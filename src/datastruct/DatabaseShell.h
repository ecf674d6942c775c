/* REDADBShell: a small text shell for looking inside a running database:
 * lists tables, shows the status of the database and of one table, and
 * dumps every record of a table. It reads single-letter commands (standard
 * input, or a stream the caller gives) and writes through the debug printer.
 * Layer: datastruct. Threads: runs on the caller's thread and worker and
 * reads the database only through its own cursors. */
#ifndef DATASTRUCT_DATABASESHELL_H
#define DATASTRUCT_DATABASESHELL_H

#include "datastruct/Database.h"

#include <cstdio>

/* Runs the command loop on standard input until "e" or end of input. */
void REDADBShell_run(REDADatabase *database, REDAWorker *worker);

/* Runs the command loop reading input; end of input counts as "e". */
void REDADBShell_runWithStream(REDADatabase *database, REDAWorker *worker,
                               FILE *input);

/* Prints the command list. */
void REDADatabaseInteractive_help();

/* Prints a snapshot of the database. Requires: the database's area held
 * (the snapshot walks what cleanup frees). Returns: 1 (0 when no
 * snapshot). */
int REDADatabaseInteractive_printDatabaseStatus(REDADatabase *database);

/* Lists the tables. */
void REDADatabaseInteractive_listTables(REDADatabase *database,
                                        REDAWorker *worker);

/* Finds the table named name. Returns: 1 with *out its reference, or 0. */
int REDADatabaseInteractive_gotoTable(REDADatabase *database,
                                      REDAWeakReference *out, const char *name,
                                      REDAWorker *worker);

/* Prints the status of table through a cursor of its own.
 * Returns: 1, or 0 when binding or starting fails. */
int REDADatabaseInteractive_printTableStatus(REDADatabase *database,
                                             const REDAWeakReference *table,
                                             REDAWorker *worker);

/* Prints every record of table (key, read-only, read-write and admin
 * areas) through a cursor of its own. Returns: 1, or 0. */
int REDADatabaseInteractive_listRecords(REDADatabase *database,
                                        const REDAWeakReference *table,
                                        const char *tableName,
                                        REDAWorker *worker);

#endif
