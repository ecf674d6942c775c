/* RemoteParticipantRecord: puts a known remote participant straight into a
 * participant's table of remote participants, as discovery would once it
 * is authorized, for the security tests of the participant and of the
 * service. Threads: the worker's. */
#ifndef TESTS_PRESENTATION_REMOTEPARTICIPANTRECORD_H
#define TESTS_PRESENTATION_REMOTEPARTICIPANTRECORD_H

#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantImpl.h"

#include <gtest/gtest.h>

#include <cstring>

/* Records the remote participant of prefix's GUID prefix with these
 * security handles (either may be NULL), replacing one recorded before;
 * the record's area is ea. A step that fails fails the test. */
inline void PRESTest_putRemoteParticipant(PRESParticipant *participant, REDAWorker *worker,
                                          const MIGRtpsGuid &prefix, void *cryptoHandle,
                                          void *permissionsHandle, REDAExclusiveArea *ea)
{
    REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                         "remoteParticipant", worker, true);
    ASSERT_NE(nullptr, c);
    const uint32_t key[3] = {prefix.hostId, prefix.appId, prefix.instanceId};
    PRESRemoteParticipantRO ro;
    std::memset(&ro, 0, sizeof ro);
    PRESRemoteParticipantRW rw;
    std::memset(&rw, 0, sizeof rw);
    rw.primarySecurity.remoteParticipantCryptoHandle = cryptoHandle;
    rw.primarySecurity.remotePermissionsHandle = permissionsHandle;
    EXPECT_TRUE(
        REDACursor_assertAndReplaceRecord(c, nullptr, nullptr, nullptr, key, &ro, &rw, ea));
    REDACursor_finish(c);
}

#endif
