/* Reliable writer answer to NACK_FRAG: a remote reader missing fragments
 * of a sample gets one repair job per run of missing fragments, scheduled
 * on the agents of its unicast destinations (or, when the sample is gone,
 * a GAP and a heartbeat at once). Layer: reliability.
 *
 * Threads: the receive thread of the reader's message, with its worker;
 * the records are entered through the service's per-worker cursors (the
 * second writer cursor, the third remote-reader cursor, the first
 * writer-locator cursor), none of which the caller may hold. */
#ifndef RELIABILITY_SRWRITERNACKFRAG_H
#define RELIABILITY_SRWRITERNACKFRAG_H

#include "rtps/Interpreter.h"

#include <cstdint>

/* Submessage id of the branch. */
constexpr uint32_t COMMEND_SR_WRITER_SUBMESSAGE_NACK_FRAG = 0x12;

/* Answers one NACK_FRAG (context->submessageId 0x12) of the remote reader
 * whose "srw remote reader" weak reference opens peerReference;
 * listener->listenerData is the COMMENDSrWriterService. now is the
 * reception time the interpreter hands over. A body shorter than its
 * fields, a fragment set over 256 bits, a stale or repeated count, and a
 * base fragment number 0 from a reader that numbers fragments from 1 end
 * the call with nothing changed. Only a writer with fragmentation and a
 * token bucket answers.
 * Returns: 1 when the submessage was handled (answered or ignored on
 * purpose), 0 on a failure (logged under
 * "COMMENDSrWriterService_onSubmessage"); the interpreter does not read it. */
int COMMENDSrWriterService_onNackFragSubmessage(MIGInterpreterListener *listener,
                                                const MIGInterpreterContext *context,
                                                const JIXNtpTime *now, const uint8_t *peerReference,
                                                REDAWorker *worker);

#endif
