/* The query iterator: answers to a topic query walk one session of the
 * history from the start up to the last SN it held when the query came
 * (later samples reach the reader as live data), through the query's
 * filter (none: every sample). The caller may stop after any sample, step back one with
 * previous and begin again where it stopped. A stored batch holds several
 * samples and no one verdict of the filter describes it: it is answered
 * whole, as an unregistration or disposal without payload is. */
#include "presentation/WriterHistoryDriver.h"

#include "presentation/PresentationLog.h"

#include "writer_history/WriterHistoryOdbcCache.h"
#include "writer_history/WriterHistorySessionManager.h"

namespace {

constexpr int SUBMODULE = PRES_SUBMODULE_MASK_WRITER_HISTORY_DRIVER;

/* What the iterator reads of a stored sample, by class. */
struct StoredSample {
    REDASequenceNumber sn;
    int32_t kind;
    int32_t firstDataLength;
};

StoredSample storedSampleOf(const PRESWriterHistoryDriver *d, const void *sample)
{
    StoredSample out = {{0, 0}, 0, 0};
    if (d->plugin->classId == VEXA_WRITERHISTORY_CLASS_ID_DATABASE) {
        const auto *s = static_cast<const WriterHistoryOdbcSample *>(sample);
        out.sn = s->sn;
        out.kind = s->kind;
        if (s->serializedData != nullptr) out.firstDataLength = s->serializedData[0].buffer.length;
    } else {
        const auto *s = static_cast<const WriterHistorySessionSample *>(sample);
        out.sn = s->sn;
        out.kind = s->kind;
        if (s->serializedData != nullptr) out.firstDataLength = s->serializedData[0].buffer.length;
    }
    return out;
}

int failed(const char *context, const char *what)
{
    PRESLog_errorContext(SUBMODULE, context, &JIX_LOG_ANY_FAILURE_s, what);
    return 0;
}

}  // namespace

int PRESWriterHistoryDriver_createQueryIterator(PRESWriterHistoryDriver *d,
                                                PRESWriterHistoryQueryIterator *it,
                                                const PRESWriterHistoryDriverFilter *filter,
                                                int32_t sessionId)
{
    it->driver = d;
    it->filter = *filter;
    it->currentSn = {0, 0};
    it->sessionId = sessionId;
    it->stuck = 0;
    if (d->plugin->getLastAvailableSn(d->plugin, &it->lastSn, d->history, 1, &sessionId) !=
        WRITERHISTORY_RETCODE_OK) {
        return failed("PRESWriterHistoryDriver_createQueryIterator", "get_last_available_sn");
    }
    return 1;
}

int PRESWriterHistoryQueryIterator_begin(PRESWriterHistoryQueryIterator *it)
{
    PRESWriterHistoryDriver *d = it->driver;
    REDASequenceNumber start = it->currentSn;
    REDASequenceNumber_plusplus(&start);
    const int rc = d->plugin->beginSampleIteration(d->plugin, d->history, it->sessionId, &start, 0);
    if (rc == WRITERHISTORY_RETCODE_NO_SAMPLE) return 0;
    if (rc != WRITERHISTORY_RETCODE_OK) {
        return failed("PRESWriterHistoryQueryIterator_begin", "begin_sample_iteration");
    }
    return 1;
}

int PRESWriterHistoryQueryIterator_next(PRESWriterHistoryQueryIterator *it, void **sample)
{
    static const char *const CONTEXT = "PRESWriterHistoryQueryIterator_next";
    PRESWriterHistoryDriver *d = it->driver;
    *sample = nullptr;
    for (;;) {
        void *s = nullptr;
        const int rc = d->plugin->nextSample(d->plugin, &s, d->history, it->sessionId);
        if (rc != WRITERHISTORY_RETCODE_OK && rc != WRITERHISTORY_RETCODE_NO_SAMPLE) {
            /* A caller that comes back every period to where the history
             * failed meets the same failure: logged once. */
            if (it->stuck) return 0;
            it->stuck = 1;
            return failed(CONTEXT, "next_sample");
        }
        it->stuck = 0;
        if (rc == WRITERHISTORY_RETCODE_NO_SAMPLE || s == nullptr) return 1;
        const StoredSample stored = storedSampleOf(d, s);
        if (REDASequenceNumber_compare(&stored.sn, &it->lastSn) > 0) return 1;
        it->currentSn = stored.sn;
        if (stored.kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) continue;
        /* a batch is answered whole: the filter would see only its
         * first sample */
        if (stored.kind == WRITERHISTORY_SAMPLE_KIND_BATCH ||
            ((stored.kind == WRITERHISTORY_SAMPLE_KIND_UNREGISTER ||
              stored.kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE) &&
             stored.firstDataLength == 0)) {
            *sample = s;
            return 1;
        }
        /* a query without a filter takes every sample */
        int pass = it->filter.evaluate == nullptr && it->filter.evaluateOnSerialized == nullptr;
        if (!pass && !PRESWriterHistoryDriver_evaluateFilter(d, &pass, s, &it->filter)) {
            return failed(CONTEXT, "evaluate filter");
        }
        if (pass) {
            *sample = s;
            return 1;
        }
    }
}

void PRESWriterHistoryQueryIterator_previous(PRESWriterHistoryQueryIterator *it)
{
    REDASequenceNumber_minusminus(&it->currentSn);
}

int PRESWriterHistoryQueryIterator_finish(PRESWriterHistoryQueryIterator *it)
{
    PRESWriterHistoryDriver *d = it->driver;
    if (d->plugin->endSampleIteration(d->plugin, d->history, it->sessionId) != WRITERHISTORY_RETCODE_OK) {
        return failed("PRESWriterHistoryQueryIterator_finish", "end_sample_iteration");
    }
    return 1;
}
