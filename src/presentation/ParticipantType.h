/* ParticipantType: the participant's data types: the TypeObjects it knows
 * ("typeObject", shared by local types and remote endpoints) and the types
 * registered under a name ("localType").
 *
 * A TypeObject reference is unset when its manager is NULL or its index is
 * -1; an unset reference stands for "no TypeObject" everywhere. Every
 * assertion that hands out a set reference gives its caller one use of the
 * record; the caller gives it back with exactly one
 * PRESParticipant_removeTypeObject of the same side (local: type
 * registrations, isLocal 1; remote: endpoints, isLocal 0).
 *
 * Layer: presentation. Threads: every operation runs on the caller's thread
 * through its REDAWorker and the worker's cursors; assertions, removals and
 * registrations lock their table (tableEA) and insert inside
 * topicSemaphoreEA. Lookups take no table lock. */
#ifndef PRESENTATION_PARTICIPANTTYPE_H
#define PRESENTATION_PARTICIPANTTYPE_H

#include "presentation/Participant.h"
#include "presentation/TypePlugin.h"

#include "cdr/TypeObject.h"
#include "cdr/TypeObjectMember.h"

#include <cstdint>

/* Octets of a "typeObject" key: the digest the TypeObject factory gives. */
constexpr int PRES_TYPE_OBJECT_KEY_SIZE = 16;

/* Returns: 1 when reference names no record (NULL manager or index -1). */
int PRESParticipant_isTypeObjectReferenceUnset(const REDAWeakReference *reference);

/* ------------------------------------------------------------------------
 * TypeObjects */

/* Builds the TypeObject of typeCode and takes one local use of its record
 * (a new record when its key is new; a known key keeps the stored copy).
 * Returns: 1, with *reference unset when no TypeObject was stored (no type
 * code, TypeObjects disabled, none buildable: not errors); 0 (logged) on a
 * table failure, nothing stored. */
int PRESParticipant_assertTypeObjectFromTypeCode(PRESParticipant *participant,
                                                 REDAWeakReference *reference,
                                                 const JIXCdrTypeCode *typeCode,
                                                 REDAWorker *worker);

/* Takes one use (remote when isRemote, else local) of the record of key,
 * storing a copy of typeObject when the key is new. A new remote key whose
 * TypeObject exceeds the deserialized-length limit is not stored.
 * Returns: 1 (*failReason OK, or ERROR with *reference unset when nothing
 * was stored for a reason that is not an error), or 0 (*failReason ERROR,
 * logged). typeObject is borrowed. */
int PRESParticipant_assertTypeObject(PRESParticipant *participant, int *failReason,
                                     REDAWeakReference *reference, const uint8_t *key,
                                     const JIXCdrTypeObject *typeObject, int32_t isRemote,
                                     REDAWorker *worker);

/* Gives back one use; the record goes when both counts reach 0.
 * Returns: 1 (also when the record is gone already, warned), or 0. */
int PRESParticipant_removeTypeObject(PRESParticipant *participant,
                                     const REDAWeakReference *reference, int32_t isLocal,
                                     REDAWorker *worker);

/* Reads the stored TypeObject (and its key into key when given). With
 * cursor: the caller started it on "typeObject" and holds the table lock.
 * Returns: the TypeObject (valid while the caller holds a use), or NULL. */
JIXCdrTypeObject *PRESParticipant_getTypeObject(PRESParticipant *participant, uint8_t *key,
                                                const REDAWeakReference *reference,
                                                REDACursor *cursor, REDAWorker *worker);

/* Returns: a copy of the stored TypeObject owned by the caller (free it
 * through the participant's factory), or NULL. */
JIXCdrTypeObject *PRESParticipant_getTypeObjectCopy(PRESParticipant *participant, uint8_t *key,
                                                    const REDAWeakReference *reference, int heap,
                                                    REDAWorker *worker);

/* Compares two TypeObjects: for assignability when assignable, else for
 * equivalence ("types are not equivalent: %s, %s" when not). One record
 * compares true without being read. Returns: 1 when they match. */
int PRESParticipant_compareTypeObjects(PRESParticipant *participant,
                                       const REDAWeakReference *first,
                                       const REDAWeakReference *second, int assignable,
                                       const JIXCdrTypeObjectAssignabilityProperty *property,
                                       REDACursor *cursor, REDAWorker *worker);

/* Returns: the number of "typeObject" records, or -1. */
int32_t PRESParticipant_getTypeObjectCount(PRESParticipant *participant, REDAWorker *worker);

/* Enters the table's area and starts the worker's cursor as an iterator
 * (count into *count when given). Returns: 1, or 0 (area left). The caller
 * walks the records and ends with PRESParticipant_endGetTypeObjectTable. */
int PRESParticipant_beginGetTypeObjectTable(PRESParticipant *participant, REDACursor **cursor,
                                            int32_t *count, REDAWorker *worker);
int PRESParticipant_endGetTypeObjectTable(PRESParticipant *participant, REDACursor *cursor,
                                          REDAWorker *worker);
int PRESParticipant_lockTypeObjectTable(PRESParticipant *participant, REDAWorker *worker);
int PRESParticipant_unlockTypeObjectTable(PRESParticipant *participant, REDAWorker *worker);
/* Returns: the worker's "typeObject" cursor started before the first
 * record, or NULL. */
REDACursor *PRESParticipant_getTypeObjectTableIterator(PRESParticipant *participant,
                                                      int32_t *count, REDAWorker *worker);
void PRESParticipant_returnTypeObjectTableIterator(REDACursor *cursor);

/* ------------------------------------------------------------------------
 * Local types */

/* Registers plugin under typeName: copies it, attaches the participant,
 * takes a local use of the type's TypeObject and inserts the record.
 * *failReason: OK; ALREADY_EXISTS (the same registration again);
 * INCONSISTENT_STATE (the name has another registration); ERROR.
 * Returns: 1, or 0 with everything taken given back (the existing record
 * of a taken name untouched). plugin is copied; registrationData is
 * borrowed for the record's life. */
int PRESParticipant_registerType(PRESParticipant *participant, int *failReason,
                                 const PRESTypePlugin *plugin, const char *typeName,
                                 void *registrationData, REDAWorker *worker);

/* Unregisters typeName after a database cleanup. *failReason: OK,
 * NOT_FOUND (warned), ERROR (also while topics use the type).
 * Returns: 1, or 0. */
int PRESParticipant_unregisterType(PRESParticipant *participant, int *failReason,
                                   const char *typeName, REDAWorker *worker);

/* Unregisters every type; stops at the first that topics still use (that
 * one keeps its record and its TypeObject use). Returns: 1, or 0. */
int PRESParticipant_unregisterAllTypes(PRESParticipant *participant, int *failReason,
                                       REDAWorker *worker);

/* Returns: the stored plug-in copy of typeName (valid while registered),
 * or NULL without a log. */
const PRESTypePlugin *PRESParticipant_lookupTypePlugin(PRESParticipant *participant,
                                                       const char *typeName, REDAWorker *worker);

/* Returns: 1 with the type's TypeObject reference (possibly unset), or 0
 * without a log when the type is not registered. */
int PRESParticipant_lookupLocalTypeTypeObjectWR(PRESParticipant *participant,
                                                REDAWeakReference *reference,
                                                const char *typeName, REDAWorker *worker);

/* Goes to the type of the interned name typeStringWR and adds one to its
 * topic count. Returns: 1 with the record's reference, or 0 (warned "type
 * is not registered" when absent). */
int PRESParticipant_lookupLocalTypeWeakReferenceAndIncrementCount(
    PRESParticipant *participant, REDAWeakReference *localTypeWR,
    const REDAWeakReference *typeStringWR, REDAWorker *worker);

/* Adds delta to the topic count of the type localTypeWR.
 * Returns: 1, or 0 (logged). */
int PRESParticipant_changeLocalTypeTopicCount(PRESParticipant *participant,
                                              const REDAWeakReference *localTypeWR,
                                              int32_t delta, REDAWorker *worker);

/* Returns: the stored plug-in copy of the type localTypeWR, or NULL. */
const PRESTypePlugin *PRESParticipant_getTypePluginFromLocalType(
    PRESParticipant *participant, const REDAWeakReference *localTypeWR, REDAWorker *worker);

/* Returns: 1 with the type's interned name reference, or 0 (logged). */
int PRESParticipant_getTypeStringWeakReferenceFromLocalType(PRESParticipant *participant,
                                                            REDAWeakReference *typeStringWR,
                                                            const REDAWeakReference *localTypeWR,
                                                            REDAWorker *worker);

/* Returns: the size of a serialized sample of size octets after the
 * participant's security transformation (size itself without one). */
uint32_t PRESParticipant_getEncodedSerializedSampleSize(PRESParticipant *participant,
                                                        uint32_t size);

#endif
