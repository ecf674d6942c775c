/* Helpers shared by the configurator's .cpp files only. Layer: netio. */
#ifndef NETIO_CONFIGURATORIMPL_H
#define NETIO_CONFIGURATORIMPL_H

#include "netio/Configurator.h"

#include "netio/NetioCursorImpl.h"
#include "netio/NetioLog.h"

namespace jix_netio_configurator {

constexpr int SUBMODULE = JIX_NETIO_SUBMODULE_MASK_CONFIGURATOR;

/* Starts (and when lock, locks) a configurator table's cursor. */
inline REDACursor *startCursor(REDACursorPerWorker *cpw, const char *tableName,
                               bool lock, const char *context, REDAWorker *worker)
{
    return jix_netio::startCursor(cpw, tableName, lock, SUBMODULE, context, worker);
}

using jix_netio::finishCursors;

}  // namespace jix_netio_configurator

#endif
