/* PsServiceFilterIndex: the filter indices of a writer that evaluates its
 * filtered readers' filters itself.
 *
 * Design notes.
 * 1. The writer's filter status keeps a pair of words per 32 indices:
 *    indices 0 to 31 inline, index i of 32 and above in element i / 32 of
 *    the array (element 0 is the array's header). The state bit is set
 *    while the index is free; the status bit is cleared when an index is
 *    handed out and left alone when it comes back.
 * 2. A failed growth for lack of memory reports failure: the callers take
 *    0x7fffffff as no index either way. */
#include "presentation/PsServiceMatching.h"

#include "reliability/FilterStatus.h"

namespace {

/* The status (or state) word that holds index (design note 1), or NULL
 * for an index the status does not cover. */
uint32_t *wordOf(COMMENDFilterStatus *status, int32_t index, bool state)
{
    if (index < 32) return state ? &status->state : &status->status;
    COMMENDFilterStatusWord *words = status->indexWords;
    if (words == nullptr || static_cast<uint32_t>(index / 32) >= words[0].status) return nullptr;
    return state ? &words[index / 32].state : &words[index / 32].status;
}

uint32_t bitOf(int32_t index) { return 1u << (static_cast<uint32_t>(index) % 32u); }

/* Takes a free index, growing an unlimited writer's status once. */
int32_t allocate(PRESPsServiceWriterRW *writer)
{
    COMMENDFilterStatus *status = &writer->filterStatus;
    int32_t index =
        COMMENDFilterStatus_allocateIndex(status, static_cast<int>(writer->filterCapacity));
    if (index != COMMEND_FILTER_STATUS_INDEX_INVALID) return index;
    const PRESPsWriterResourceLimitsQos &limits = writer->qos.writerResourceLimits;
    if (limits.maxRemoteReaderFilters != PRES_PS_SERVICE_FILTERS_UNLIMITED) {
        return PRES_PS_SERVICE_FILTER_INDEX_NONE;
    }
    const uint32_t capacity = writer->filterCapacity;
    if (capacity > PRES_PS_SERVICE_FILTER_CAPACITY_MAX - 1) return PRES_PS_SERVICE_FILTER_INDEX_NONE;
    const uint32_t step = limits.serviceLimit2 > 0 ? static_cast<uint32_t>(limits.serviceLimit2) : 0;
    const uint32_t grown = PRES_PS_SERVICE_FILTER_CAPACITY_MAX - capacity < step
                               ? PRES_PS_SERVICE_FILTER_CAPACITY_MAX
                               : capacity + step;
    if (grown == capacity || !COMMENDFilterStatus_extend(status, static_cast<int>(grown))) {
        return PRES_PS_SERVICE_FILTER_INDEX_NONE;
    }
    writer->filterCapacity = grown;
    return COMMENDFilterStatus_allocateIndex(status, static_cast<int>(grown));
}

}  // namespace

int PRESPsService_getFilterIndex(PRESPsServiceWriterRW *writer,
                                 const PRESWriterHistoryDriverFilter *matchFilter,
                                 int32_t *indexOut)
{
    *indexOut = PRES_PS_SERVICE_FILTER_INDEX_NONE;
    const int32_t index = allocate(writer);
    if (index == PRES_PS_SERVICE_FILTER_INDEX_NONE) return 0;
    ++writer->assignedFilterCount;
    *wordOf(&writer->filterStatus, index, false) &= ~bitOf(index);

    const bool evaluateNow =
        writer->qos.history.refilter == PRES_PS_REFILTER_ALL &&
        writer->qos.writerResourceLimits.maxRemoteReaderFilters != PRES_PS_SERVICE_FILTERS_UNLIMITED;
    if (writer->historyDriver != nullptr) {
        static const int32_t SESSIONS[] = {0};
        (void)PRESWriterHistoryDriver_refilter(writer->historyDriver, index,
                                               evaluateNow ? matchFilter : nullptr, 1, SESSIONS);
    }
    *indexOut = index;
    return 1;
}

void PRESPsService_freeFilterIndex(PRESPsServiceWriterRW *writer, int32_t index)
{
    if (index == PRES_PS_SERVICE_FILTER_INDEX_NONE || index < 0) return;
    uint32_t *state = wordOf(&writer->filterStatus, index, true);
    if (state == nullptr) return; /* never handed out by this writer */
    *state |= bitOf(index);
    --writer->assignedFilterCount;
}
