/* The database shell. Input is read a character at a time; a line ending
 * of "\r\n" counts as one. End of input leaves the shell, so a closed input
 * neither spins nor blocks. */
#include "datastruct/DatabaseShell.h"

#include "datastruct/String.h"

#include <cstring>

namespace {

/* After a carriage return, drops the line feed of a "\r\n" pair. */
void dropLineFeed(FILE *input)
{
    // One character of lookahead decides. With "\r\nS" the line feed is dropped, while with "\rS"
    // the S goes back and becomes the next command. A single pushed-back character is all that
    // ungetc guarantees, and no more is needed here.
    const int next = std::fgetc(input);
    if (next != '\n' && next != EOF) std::ungetc(next, input);
}

/* Reads and drops the rest of a line; a "\r\n" pair is one ending. */
void skipLine(FILE *input)
{
    int c;
    while ((c = std::fgetc(input)) != EOF && c != '\n' && c != '\r') {
    }
    if (c == '\r') dropLineFeed(input);
}

/* Reads a name up to the line's end, keeping the characters from blank to
 * '~' and at most REDA_TABLE_NAME_LENGTH of them. */
void readName(FILE *input, char *name)
{
    // Counts the characters kept, not those read, so dropped ones leave no gap in name.
    int length = 0;
    int c;
    while ((c = std::fgetc(input)) != EOF && c != '\n' && c != '\r') {
        // Characters beyond the limit are still read, so a long line is consumed whole and its
        // tail is not taken for a command. Stopping at REDA_TABLE_NAME_LENGTH leaves room for the
        // terminator, so name must hold one character more than that.
        if (c >= ' ' && c <= '~' && length < REDA_TABLE_NAME_LENGTH) {
            name[length++] = static_cast<char>(c);
        }
    }
    if (c == '\r') dropLineFeed(input);
    name[length] = '\0';
}

/* Binds and starts a cursor of the shell's own on table.
 * Returns: 1, or 0 (unbound again when the start failed). */
int openCursor(REDADatabase *database, REDACursor *cursor,
               const REDAWeakReference *table, REDAWorker *worker)
{
    // The callers pass an uninitialised cursor from their stack, so it is cleared before the bind
    // sees it.
    std::memset(cursor, 0, sizeof *cursor);
    if (!REDADatabase_bindCursor(database, cursor, table, worker)) return 0;
    // The callers return at once on 0 without calling closeCursor, so the binding has to be undone
    // here.
    if (!REDACursor_startFnc(cursor, nullptr)) {
        REDACursor_unbind(cursor, worker);
        return 0;
    }
    return 1;
}

// Undoes openCursor in reverse order, finish before unbind. Call it once for each openCursor that
// returned 1, and not after a 0.
void closeCursor(REDACursor *cursor, REDAWorker *worker)
{
    REDACursor_finish(cursor);
    REDACursor_unbind(cursor, worker);
}

// Prints one area of the record the cursor stands on, the title at indent 1 and the content at
// indent 2. The title brings its own line ending.
void printBlock(const char *title, void (*print)(REDACursor *, int),
                REDACursor *cursor)
{
    REDAString_printIndent(1);
    JIXLog_debug("%s", title);
    print(cursor, 2);
    JIXLog_debug("\n");
}

}  // namespace

void REDADatabaseInteractive_help()
{
    JIXLog_debug("REDADatabase_interactive\n");
    JIXLog_debug(" S -> print status of the database\n");
    JIXLog_debug(" s -> print status of the current table\n");
    JIXLog_debug(" L -> list all tables in the database\n");
    JIXLog_debug(" l -> list all records in the current table\n");
    JIXLog_debug(" g -> go to a table\n");
    JIXLog_debug(" e -> exit\n");
}

int REDADatabaseInteractive_printDatabaseStatus(REDADatabase *database)
{
    // The snapshot belongs to this function and is deleted once printed, so nothing of it outlives
    // the caller's hold on the area.
    REDADatabaseInfo *info = REDADatabaseInfo_new(database);
    if (info == nullptr) return 0;
    REDADatabaseInfo_print(info, 0);
    REDADatabaseInfo_delete(info);
    return 1;
}

void REDADatabaseInteractive_listTables(REDADatabase *database,
                                        REDAWorker *worker)
{
    REDADatabase_listTables(database, worker);
}

int REDADatabaseInteractive_gotoTable(REDADatabase *database,
                                      REDAWeakReference *out, const char *name,
                                      REDAWorker *worker)
{
    return REDADatabase_findTable(database, out, name, worker);
}

int REDADatabaseInteractive_printTableStatus(REDADatabase *database,
                                             const REDAWeakReference *table,
                                             REDAWorker *worker)
{
    // The cursor lives on this stack frame, so a return added after the successful open must pass
    // through closeCursor first.
    REDACursor cursor;
    if (!openCursor(database, &cursor, table, worker)) return 0;
    REDACursor_printTableStatus(&cursor, 0);
    closeCursor(&cursor, worker);
    return 1;
}

int REDADatabaseInteractive_listRecords(REDADatabase *database,
                                        const REDAWeakReference *table,
                                        const char *tableName,
                                        REDAWorker *worker)
{
    REDACursor cursor;
    if (!openCursor(database, &cursor, table, worker)) return 0;
    JIXLog_debug("List of Records in Table %s\n", tableName);
    JIXLog_debug("--------------------------------------\n");
    int count = 0;
    // The loop advances before it prints, so the position set here is not itself printed, and an
    // empty table gives just the heading and still returns 1.
    REDACursor_gotoTopFnc(&cursor);
    while (REDACursor_gotoNextFnc(&cursor)) {
        // Numbers the records from 1 in the order of this walk; the number is not stored with the
        // record.
        JIXLog_debug("record %d:\n", ++count);
        printBlock("key:\n", REDACursor_printKey, &cursor);
        // A table may lack this area or the read-write one. A null type marks that, and the block
        // is left out, title included.
        if (cursor.table->readOnlyType != nullptr) {
            printBlock("readOnlyArea:\n", REDACursor_printReadOnlyArea, &cursor);
        }
        if (cursor.table->readWriteType != nullptr) {
            printBlock("readWriteArea:\n", REDACursor_printReadWriteArea, &cursor);
        }
        printBlock("adminArea:\n", REDACursor_printAdminArea, &cursor);
    }
    closeCursor(&cursor, worker);
    return 1;
}

void REDADBShell_run(REDADatabase *database, REDAWorker *worker)
{
    REDADBShell_runWithStream(database, worker, stdin);
}

void REDADBShell_runWithStream(REDADatabase *database, REDAWorker *worker,
                               FILE *input)
{
    // current and currentName change together, and only after a successful "g". A null manager
    // stands for no table, both in the prompt and in the check before "l" and "s".
    REDAWeakReference current = REDA_WEAK_REFERENCE_INVALID;
    char currentName[REDA_TABLE_NAME_LENGTH + 1] = "";
    char typed[REDA_TABLE_NAME_LENGTH + 1];
    JIXLog_debug("Enter interactive\n");
    for (;;) {
        if (current.manager != nullptr) {
            JIXLog_debug("\nCurrent Table Name = %s\n", currentName);
        } else {
            JIXLog_debug("\nNo current table\n");
        }
        JIXLog_debug("command =? [%c] ", 'h');
        int command = std::fgetc(input);
        if (command == EOF) return; /* end of input: as "e" */
        // The line ending was itself the character read, so skipLine must not run here: it would
        // swallow the next line. For "\nS\n" the first pass prints the help and the second the
        // status.
        if (command == '\n' || command == '\r') {
            if (command == '\r') dropLineFeed(input);
            command = 'h';
        } else {
            // Only the first character counts, so "list" acts as "l". The rest of the line must go
            // before "g" prompts, or readName would take the leftover line ending as an empty
            // name.
            skipLine(input);
        }
        switch (command) {
        case 'h':
            REDADatabaseInteractive_help();
            break;
        case 'S':
            // Takes the area that the status snapshot requires. When it cannot be entered, nothing
            // is printed and there is nothing to leave.
            if (REDAWorker_enterExclusiveArea(worker, nullptr,
                                              database->exclusiveArea)) {
                REDADatabaseInteractive_printDatabaseStatus(database);
                REDAWorker_leaveExclusiveArea(worker, nullptr,
                                              database->exclusiveArea);
            }
            break;
        case 'L':
            REDADatabaseInteractive_listTables(database, worker);
            break;
        case 'g': {
            JIXLog_debug("table name to goto = ");
            readName(input, typed);
            // The lookup writes to a separate reference, so a mistyped name leaves the current
            // table selected.
            REDAWeakReference found;
            if (REDADatabaseInteractive_gotoTable(database, &found, typed, worker)) {
                current = found;
                // The copy fits because both buffers have the same size and readName terminates
                // what it stores.
                std::strcpy(currentName, typed);
            } else {
                JIXLog_debug("Failed to goto table %s\n", typed);
            }
            break;
        }
        // Both commands need a selected table and share that check; command then tells them apart.
        // A failure is reported but keeps the selection, so the command can be repeated.
        case 'l':
        case 's':
            if (current.manager == nullptr) {
                JIXLog_debug("No current table. Use \"g\" to select a table\n");
            } else if (command == 'l') {
                if (!REDADatabaseInteractive_listRecords(database, &current,
                                                         currentName, worker)) {
                    JIXLog_debug("Failed to list records in table %s\n",
                                 currentName);
                }
            } else if (!REDADatabaseInteractive_printTableStatus(
                           database, &current, worker)) {
                JIXLog_debug("failed to print status for table %s\n",
                             currentName);
            }
            break;
        case 'e':
            return;
        default:
            break; /* not a command */
        }
    }
}
