/* SecurityTestSupport: what the tests of the security channel, the
 * announcement and token checks and the generic message dispatch share:
 * the sample information of a message delivered by a writer, and a change
 * made to a remote participant's record under its area.
 * Threads: the test's. */
#ifndef TESTS_PRESENTATION_SECURITYTESTSUPPORT_H
#define TESTS_PRESENTATION_SECURITYTESTSUPPORT_H

#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/RemoteParticipantAssert.h"
#include "presentation/SecurityChannel.h"

#include <gtest/gtest.h>

#include <cstring>

/* The reader's information of a sample written by writer. */
inline PRESLoanedSampleInfo SecurityTestSupport_infoFrom(const MIGRtpsGuid &writer,
                                                         int32_t instanceState = 1,
                                                         int32_t validData = 1)
{
    PRESLoanedSampleInfo info;
    std::memset(&info, 0, sizeof info);
    info.instanceState = instanceState;
    info.validData = validData;
    uint8_t octets[16];
    PRESSecurityChannel_guidToNetworkOrder(octets, &writer);
    std::memcpy(info.publicationHandle.value, octets, 16);
    info.publicationHandle.length = 16;
    info.publicationHandle.isValid = 1;
    return info;
}

/* Runs change on the read-write area of the remote participant of
 * prefix's record, open for modification. */
template <typename Change>
void SecurityTestSupport_changeRemoteParticipant(PRESParticipant *participant,
                                                 const MIGRtpsGuid &prefix, REDAWorker *worker,
                                                 Change change)
{
    REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                         "remoteParticipant", worker);
    ASSERT_NE(nullptr, c);
    const uint32_t key[3] = {prefix.hostId, prefix.appId, prefix.instanceId};
    auto *rw = REDACursor_gotoKeyEqual(c, nullptr, key)
                   ? static_cast<PRESRemoteParticipantRW *>(
                         REDACursor_modifyReadWriteArea(c, nullptr))
                   : nullptr;
    EXPECT_NE(nullptr, rw);
    if (rw != nullptr) {
        change(rw);
        REDACursor_finishReadWriteArea(c);
    }
    REDACursor_finish(c);
}

/* Asserts the remote participant of prefix from property as discovery
 * does (a fatal failure when refused). */
inline void SecurityTestSupport_assertPeer(PRESParticipant *participant,
                                           const PRESParticipantProperty &property,
                                           const MIGRtpsGuid &prefix, REDAWorker *worker)
{
    PRESParticipantProperty out = PRESParticipantProperty_default();
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_assertRemoteParticipantI(participant, &reason, &out, nullptr,
                                                          nullptr, nullptr, nullptr, &property,
                                                          &prefix, &property, worker));
}

#endif
