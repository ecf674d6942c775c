/* PsWriterRemoteReader: the writer fixture of PsWriterWriteFixture.h
 * with a remote reader matched to one history session of a writer through
 * the real reliable writer service. Included only by the writer tests. */
#ifndef TESTS_PRESENTATION_PSWRITERREMOTEREADERFIXTURE_H
#define TESTS_PRESENTATION_PSWRITERREMOTEREADERFIXTURE_H

#include "PsWriterWriteFixture.h"

#include <gtest/gtest.h>

#include <cstring>

class PsWriterRemoteReader : public PsWriterWrite {
protected:
    /* The writer service of session learns of a reader at 127.0.0.1
     * (nothing listens there), acknowledging positively or not. */
    void matchReader(PRESPsWriter *writer, int32_t session, uint32_t readerOid, bool nonAcking)
    {
        PRESPsServiceWriterRW *rw = recordOf(writer);
        ASSERT_LT(session, rw->sessions.count);
        JIXNetioLocatorInlineListNode node;
        std::memset(&node, 0, sizeof node);
        node.locator.kind = 1;
        node.locator.address[12] = 127;
        node.locator.address[15] = 1;
        node.locator.port = static_cast<uint32_t>(jixtest::allocateUdpPort());
        JIXNetioLocatorInlineList unicast;
        REDAInlineList_init(&unicast);
        REDAInlineList_addNodeToBackEA(&unicast, &node.node);
        JIXNetioLocatorInlineList none;
        REDAInlineList_init(&none);
        COMMENDSrWriterServiceRemoteReaderProperty p;
        std::memset(&p, 0, sizeof p);
        p.unicastLocatorList = &unicast;
        p.firstChoiceLocatorList = &none;
        p.filterIndex = COMMEND_SR_WRITER_NO_FILTER_INDEX;
        p.keepLocalUdpLocators = 1;
        p.lateJoinerMode = 1;
        p.positiveAcksDisabled = nonAcking ? 1 : 0;
        COMMENDRemoteReaderInfo info;
        std::memset(&info, 0, sizeof info);
        const MIGRtpsGuid reader = {kReaderHost, 0x20, 0x30, readerOid};
        int32_t existed = -1;
        REDAWeakReference remote = REDA_WEAK_REFERENCE_INVALID;
        COMMENDWriterService *srw = service->srWriterService;
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        const int ok = srw->assertRemoteReader(srw, &remote, &existed,
                                               &rw->sessions.registration[session].reliable,
                                               nullptr, &reader, nullptr, 0, &info, &p, worker);
        ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
        ASSERT_EQ(1, ok);
    }
};

#endif
