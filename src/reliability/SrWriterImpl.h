/* The reliable writer's internal header: every declaration its own files
 * share, in the order those files stack (the records at the bottom, then
 * bookkeeping and statistics, locators and destinations, GAP, heartbeat
 * and repair, write and acknowledgment; the service that installs the
 * slots at the top). Other layers include reliability/SrWriterService.h
 * only. Layer: reliability.
 *
 * Threads and ownership: as each included header states for its own
 * functions; this header adds none. */
#ifndef RELIABILITY_SRWRITERIMPL_H
#define RELIABILITY_SRWRITERIMPL_H

#include "reliability/SrWriterService.h"

#include "reliability/SrWriterRecords.h"

#include "reliability/SrWriterBookkeeping.h"
#include "reliability/SrWriterLocator.h"
#include "reliability/SrWriterServiceStatistics.h"

#include "reliability/SrWriterEncapsulation.h"
#include "reliability/SrWriterIterator.h"
#include "reliability/SrWriterSendWindow.h"
#include "reliability/SrWriterStatistics.h"
#include "reliability/SrWriterVirtualHeartbeat.h"

#include "reliability/SrWriterDestinations.h"
#include "reliability/SrWriterGap.h"
#include "reliability/SrWriterHeartbeat.h"

#include "reliability/SrWriterAgent.h"
#include "reliability/SrWriterRemoteReader.h"
#include "reliability/SrWriterRepair.h"
#include "reliability/SrWriterRepairImpl.h"
#include "reliability/SrWriterWriteImpl.h"

#include "reliability/SrWriterNackFrag.h"
#include "reliability/SrWriterSendData.h"
#include "reliability/SrWriterAckNack.h"
#include "reliability/SrWriterNack.h"

#endif
