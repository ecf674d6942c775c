/* ReaderHeldSamples: how many samples a local reader holds, read without
 * taking them, for the tests that wait on a reader's history.
 * Threads: worker's. */
#ifndef TESTS_PRESENTATION_READERHELDSAMPLES_H
#define TESTS_PRESENTATION_READERHELDSAMPLES_H

#include "presentation/PsReaderWriter.h"

/* The samples reader holds, read (not taken) and given back at once; 0
 * where the read fails. */
inline int PRESTest_heldSamples(PRESPsReader *reader, REDAWorker *worker)
{
    void **samples = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t count = 0, infoCount = 0, reason = 0;
    if (PRESPsReader_readOrTakeI(reader, &reason, &samples, &count, &infos, &infoCount, 0, -1, -1,
                                 -1, -1, -1, -1, nullptr, worker) != 1) {
        return 0;
    }
    if (count > 0) PRESPsReader_finish(reader, samples, count, infos, infoCount, 0, worker);
    return static_cast<int>(count);
}

#endif
