/* The reliable pair of the two-participant suites that link one writer to
 * one reader: writer kWriter of the publishing side and reader kReader of
 * the subscribing side, both on topic "A", the reader on a port of its
 * own.
 * Threads: the test's. */
#ifndef TESTS_PRESENTATION_TWOPARTICIPANTRELIABLEPAIR_H
#define TESTS_PRESENTATION_TWOPARTICIPANTRELIABLEPAIR_H

#include "TwoParticipantFixture.h"

namespace twoparticipants {

/* Makes the pair into *writer and *reader (each with the side's own
 * property adjustments) and returns the reader's port, for its
 * announcement. */
inline uint32_t makeReliablePair(PublishingSide *pub, SubscribingSide *sub,
                                 REDAWeakReference *writer, REDAWeakReference *reader)
{
    *writer = pub->makeWriter(kWriter, true, 0);
    SubscribingSide::LocalReader d;
    d.oid = kReader;
    d.port = jixtest::allocateUdpPort();
    *reader = sub->makeReader(d);
    return d.port;
}

} // namespace twoparticipants

#endif
