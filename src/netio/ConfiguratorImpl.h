/* Helpers shared by the configurator's .cpp files only. Layer: netio. */
#ifndef NETIO_CONFIGURATORIMPL_H
#define NETIO_CONFIGURATORIMPL_H

#include "netio/Configurator.h"

#include "netio/NetioLog.h"

namespace jix_netio_configurator {

constexpr int SUBMODULE = JIX_NETIO_SUBMODULE_MASK_CONFIGURATOR;

/* Starts the worker's cursor of cpw and, when lock, locks its table; logs
 * "!start %s" or "!lock %s" with tableName under context.
 * Returns: the cursor, or NULL (nothing left started). */
REDACursor *startCursor(REDACursorPerWorker *cpw, const char *tableName,
                        bool lock, const char *context, REDAWorker *worker);

/* Finishes the count cursors of stack, last first. */
void finishCursors(REDACursor **stack, int count);

}  // namespace jix_netio_configurator

#endif
