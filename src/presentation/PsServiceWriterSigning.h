/* PsServiceWriterSigning: what the history driver of a writer that signs
 * its samples (the participant announcer when announcements are verified,
 * or a writer with "dds.data_writer.compute_sample_signature") signs
 * through: the participant's private signature of its security plug-ins
 * and its session epoch.
 *
 * Layer: presentation. Threads: filled once when the service is made;
 * read afterwards by every signing writer's driver, under its publisher's
 * area. */
#ifndef PRESENTATION_PSSERVICEWRITERSIGNING_H
#define PRESENTATION_PSSERVICEWRITERSIGNING_H

#include "presentation/Participant.h"
#include "presentation/WriterHistoryDriver.h"

/* Fills signing for participant (or NULL): its GUID prefix and session
 * epoch, and, with authentication enabled, the signing operation (the
 * other operations stay NULL: a driver given this record alone, with no
 * crypto handle, signs and encodes nothing). Without authentication the
 * operations are NULL and signatures carry the placeholder value. */
void PRESPsService_initializeWriterSigning(PRESWriterHistoryDriverSecurityParticipant *signing,
                                           PRESParticipant *participant);

#endif
