/* PsWriterRemoteReader: the writer fixture of PsWriterWriteFixture.h
 * with a remote reader matched to one history session of a writer through
 * the real reliable writer service. Included only by the writer tests. */
#ifndef TESTS_PRESENTATION_PSWRITERREMOTEREADERFIXTURE_H
#define TESTS_PRESENTATION_PSWRITERREMOTEREADERFIXTURE_H

#include "PsWriterWriteFixture.h"

#include <gtest/gtest.h>

class PsWriterRemoteReader : public PsWriterWrite {
protected:
    /* The writer service of session learns of a reader at 127.0.0.1
     * (nothing listens there), acknowledging positively or not. */
    void matchReader(PRESPsWriter *writer, int32_t session, uint32_t readerOid, bool nonAcking)
    {
        PRESPsServiceWriterRW *rw = recordOf(writer);
        ASSERT_LT(session, rw->sessions.count);
        const MIGRtpsGuid reader = {kReaderHost, 0x20, 0x30, readerOid};
        auto *srw = reinterpret_cast<COMMENDSrWriterService *>(service->srWriterService);
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        const bool ok =
            relloop::matchRemoteReader(srw, &rw->sessions.registration[session].reliable, reader,
                                       static_cast<uint16_t>(jixtest::allocateUdpPort()), worker, 1,
                                       nullptr, false, nullptr, nonAcking);
        ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
        ASSERT_TRUE(ok);
    }
};

#endif
