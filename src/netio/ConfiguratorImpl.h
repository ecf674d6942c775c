/* Helpers shared by the configurator's .cpp files only. Layer: netio. */
#ifndef NETIO_CONFIGURATORIMPL_H
#define NETIO_CONFIGURATORIMPL_H

#include "netio/Configurator.h"

#include "netio/NetioCursorImpl.h"
#include "netio/NetioLog.h"

namespace jix_netio_configurator {

constexpr int SUBMODULE = JIX_NETIO_SUBMODULE_MASK_CONFIGURATOR;

/* The logger of the configurator's cursor frames. */
inline constexpr REDACursorFrameLogger LOGGER = {jix_netio::logFrameLine, SUBMODULE};

}  // namespace jix_netio_configurator

#endif
