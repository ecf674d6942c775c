/* PsServiceCompatibility: whether a writer and a reader may talk.
 *
 * Design notes.
 * 1. Both directions build the same pair of views, the writer's offer and
 *    the reader's request, from whichever side is local, and run one list
 *    of rules on them, so the two directions cannot drift apart.
 * 2. Reliable flags compare signed; every kind unsigned; durations seconds
 *    signed, then fractions unsigned (an infinite duration has the largest
 *    seconds and needs no special case).
 * 3. Rules 1 and 2 share the reliability slot: a reader failing both adds
 *    two there and one to the total. */
#include "presentation/PsServiceMatching.h"

#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"
#include "presentation/PsServicePartition.h"

// The letters that close each record's name give its conversions in order: _dd takes two %d, and
// _dxxdxx takes %d %x %x twice. The arguments at each use have to follow that order, and in the
// rule messages the writer's values come before the reader's.
const JIXLogMessageRecord PRES_LOG_PS_SERVICE_INCOMPATIBLE_RELIABILITY_QOS_dd = {
    0x2173A00, "incompatible reliability: writer %d reader %d\n"};
const JIXLogMessageRecord PRES_LOG_PS_SERVICE_INCOMPATIBLE_RELIABILITY_APP_ACK_dd = {
    0x2173A01, "incompatible reliability acknowledgement kind: writer %d reader %d\n"};
const JIXLogMessageRecord PRES_LOG_PS_SERVICE_INCOMPATIBLE_OWNERSHIP_QOS_dd = {
    0x2173A02, "incompatible ownership: writer %d reader %d\n"};
const JIXLogMessageRecord PRES_LOG_PS_SERVICE_INCOMPATIBLE_PRESENTATION_QOS_dddddd = {
    0x2173A03, "incompatible presentation: writer %d %d %d reader %d %d %d\n"};
const JIXLogMessageRecord PRES_LOG_PS_SERVICE_INCOMPATIBLE_LIVELINESS_QOS_dxxdxx = {
    0x2173A04, "incompatible liveliness: writer %d %x %x reader %d %x %x\n"};
const JIXLogMessageRecord PRES_LOG_PS_SERVICE_INCOMPATIBLE_DURABILITY_QOS_dd = {
    0x2173A05, "incompatible durability: writer %d reader %d\n"};
const JIXLogMessageRecord PRES_LOG_PS_SERVICE_INCOMPATIBLE_DEADLINE_QOS_xxxx = {
    0x2173A06, "incompatible deadline: writer %x %x reader %x %x\n"};
const JIXLogMessageRecord PRES_LOG_PS_SERVICE_INCOMPATIBLE_LATENCY_BUDGET_QOS_xxxx = {
    0x2173A07, "incompatible latency budget duration: writer %x %x reader %x %x\n"};
const JIXLogMessageRecord PRES_LOG_PS_SERVICE_INCOMPATIBLE_DESTINATION_ORDER_QOS_dd = {
    0x2173A08, "incompatible destination order kind: writer %d reader %d\n"};
// The %s completes the words "incompatible security."; each side then adds the four parts of its
// guid and a flag that is 0 or 1, eleven arguments in total. logSecurity puts them in this order
// for both security tests.
const JIXLogMessageRecord PRES_LOG_PS_SERVICE_INCOMPATIBLE_SECURITY_sxxxxdxxxxd = {
    0x2173A09,
    "incompatible security.%s: writer (%x,%x,%x,%x) %d reader (%x,%x,%x,%x) %d\n"};
const JIXLogMessageRecord PRES_LOG_PS_SERVICE_LOCATOR_LIST_FULL_d = {
    0x2173A0A, "locator list full at %d nodes: further locators dropped\n"};

namespace {

/* The values the rules read of one side (design note 1). */
struct Side {
    // The three builders below fill these fields by position. Several of them share the type
    // int32_t, so two swapped fields would still compile and a rule would silently compare the
    // wrong values. A change of order here has to be made in all three builders too.
    int32_t reliable;
    int32_t acknowledgmentKind;
    int32_t ownershipKind;
    // The pointer fields lead into the record the side was built from, and nothing behind them is
    // copied. A Side is therefore usable only while that record stays in place; here it lives for
    // a single checkPair call.
    const PRESPsPresentationQos *presentation;
    const PRESPsLivelinessQos *liveliness;
    int32_t durabilityKind;
    const JIXNtpTime *deadline;
    const JIXNtpTime *latencyBudget;
    int32_t destinationOrderKind;
    uint32_t securityMask;
    const MIGRtpsGuid *guid;
};

Side writerSide(const PRESPsServiceWriterRW *w)
{
    const PRESPsServiceWriterQos &q = w->qos;
    return {q.reliable,          q.acknowledgmentKind,   q.ownershipKind,
            &q.presentation,     &q.liveliness,          q.durability.kind,
            &q.deadline,         &q.latencyBudget,       q.destinationOrder.kind,
            q.securityAttributeMask, &w->writer.guid};
}

Side readerSide(const PRESPsServiceReaderRW *r)
{
    const PRESPsServiceReaderQos &q = r->qos;
    return {q.reliable,          q.acknowledgmentKind,   q.ownershipKind,
            &q.presentation,     &q.liveliness,          q.durability.kind,
            &q.deadline,         &q.latencyBudget,       q.destinationOrder.kind,
            q.securityAttributeMask, &r->reader.guid};
}

// Remote writers and remote readers have different record types, so a template reads the fields
// that carry the same names in both. Deadline and latency budget come from the read-write area and
// the other QoS values from the read-only area, which is why both areas are needed. The guid is
// passed in separately by the caller.
template <typename RO, typename RW>
Side remoteSide(const RO *ro, const RW *rw, const MIGRtpsGuid *guid)
{
    return {ro->reliable,          ro->acknowledgmentKind, ro->ownershipKind,
            &ro->presentation,     &ro->liveliness,        ro->durability.kind,
            &rw->deadline,         &rw->latencyBudget,     ro->destinationOrderKind,
            ro->securityAttributeMask, guid};
}

// A negative kind turns into a very large one: -1 becomes 4294967295. In a "writer below reader"
// rule such a kind satisfies any request when the writer has it, and when the reader has it only a
// writer with the same value can satisfy it.
uint32_t u(int32_t kind) { return static_cast<uint32_t>(kind); }

/* Design note 2. */
bool longer(const JIXNtpTime *a, const JIXNtpTime *b)
{
    // The fractions decide only when the seconds are equal: 2 s with fraction 0 is longer than 1 s
    // with any fraction. Two equal durations give false, so a writer that offers exactly what the
    // reader requests passes.
    if (a->sec != b->sec) return a->sec > b->sec;
    return a->frac > b->frac;
}

/* Records one failing rule: last id, its slot, the warning. The counts
 * are held to the int32 range: a count the application set to its end
 * stays there. */
void fail(PRESIncompatibleQosStatus *status, int32_t policyId)
{
    // Each failing rule overwrites this, so after checkPair it names the last failing rule that
    // has a policy id. It is set before the slot search, so it changes even when no slot carries
    // the id.
    status->lastPolicyId = policyId;
    for (PRESQosPolicyCount &slot : status->policies) {
        // The slot is found by id and not by position, so the ids have to be in place first,
        // through PRESPsService_initializeIncompatibleQosStatus. If no slot has the id, no count
        // moves.
        if (slot.policyId == policyId) {
            slot.count = PRESPsService_saturatingAdd(slot.count, 1);
            return;
        }
    }
}

#define WARN_RULE(CONTEXT, ...) \
    PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, (CONTEXT), __VA_ARGS__)

/* The ten rules in order (design notes 1 and 3). */
bool checkPair(PRESIncompatibleQosStatus *status, const Side &w, const Side &r,
               const char *context)
{
    // There is no early return: a failing rule only clears this flag and the remaining rules still
    // run, so one call logs and counts every rule the pair breaks.
    bool ok = true;
    // An offer above the request is accepted: writer 1 with reader 0 passes, writer 0 with reader
    // 1 fails.
    if (w.reliable < r.reliable) {
        WARN_RULE(context, &PRES_LOG_PS_SERVICE_INCOMPATIBLE_RELIABILITY_QOS_dd, w.reliable,
                  r.reliable);
        fail(status, PRES_QOS_POLICY_ID_RELIABILITY);
        ok = false;
    }
    // This rule works in one direction only. A writer with the protocol kind needs a reader with
    // the same kind, whereas a reader with the protocol kind is accepted by a writer of any kind.
    if (w.acknowledgmentKind == PRES_ACKNOWLEDGMENT_PROTOCOL &&
        r.acknowledgmentKind != PRES_ACKNOWLEDGMENT_PROTOCOL) {
        WARN_RULE(context, &PRES_LOG_PS_SERVICE_INCOMPATIBLE_RELIABILITY_APP_ACK_dd,
                  w.acknowledgmentKind, r.acknowledgmentKind);
        fail(status, PRES_QOS_POLICY_ID_RELIABILITY);
        ok = false;
    }
    // Ownership is the one kind that has to be equal on both sides; a higher offer does not
    // satisfy a lower request here.
    if (u(w.ownershipKind) != u(r.ownershipKind)) {
        WARN_RULE(context, &PRES_LOG_PS_SERVICE_INCOMPATIBLE_OWNERSHIP_QOS_dd, w.ownershipKind,
                  r.ownershipKind);
        fail(status, PRES_QOS_POLICY_ID_OWNERSHIP);
        ok = false;
    }
    const PRESPsPresentationQos &wp = *w.presentation;
    const PRESPsPresentationQos &rp = *r.presentation;
    // The reader's scope may not exceed the writer's, except that a reader asking for the highest
    // offered scope accepts whatever the writer has. Coherent and ordered access fail only when
    // the reader wants them (1) and the writer lacks them (0). The three parts form one rule, so a
    // pair that fails all of them still adds one to the slot.
    if ((u(rp.accessScope) != u(PRES_ACCESS_SCOPE_HIGHEST_OFFERED) &&
         u(rp.accessScope) > u(wp.accessScope)) ||
        (wp.coherentAccess == 0 && rp.coherentAccess == 1) ||
        (wp.orderedAccess == 0 && rp.orderedAccess == 1)) {
        WARN_RULE(context, &PRES_LOG_PS_SERVICE_INCOMPATIBLE_PRESENTATION_QOS_dddddd,
                  wp.accessScope, wp.coherentAccess, wp.orderedAccess, rp.accessScope,
                  rp.coherentAccess, rp.orderedAccess);
        fail(status, PRES_QOS_POLICY_ID_PRESENTATION);
        ok = false;
    }
    const PRESPsLivelinessQos &wl = *w.liveliness;
    const PRESPsLivelinessQos &rl = *r.liveliness;
    // Two conditions share this slot: the writer's kind must be at least the reader's, and its
    // lease must be no longer than the reader's. With equal kinds, a writer lease of 10 s against
    // a reader lease of 5 s fails, while 5 s against 10 s passes.
    if (u(wl.kind) < u(rl.kind) || longer(&wl.leaseDuration, &rl.leaseDuration)) {
        WARN_RULE(context, &PRES_LOG_PS_SERVICE_INCOMPATIBLE_LIVELINESS_QOS_dxxdxx, wl.kind,
                  wl.leaseDuration.sec, wl.leaseDuration.frac, rl.kind, rl.leaseDuration.sec,
                  rl.leaseDuration.frac);
        fail(status, PRES_QOS_POLICY_ID_LIVELINESS);
        ok = false;
    }
    if (u(w.durabilityKind) < u(r.durabilityKind)) {
        WARN_RULE(context, &PRES_LOG_PS_SERVICE_INCOMPATIBLE_DURABILITY_QOS_dd, w.durabilityKind,
                  r.durabilityKind);
        fail(status, PRES_QOS_POLICY_ID_DURABILITY);
        ok = false;
    }
    // For the two durations the direction is reversed compared with the kinds: the smaller value
    // is the stronger offer. A writer deadline of 1 s meets a reader deadline of 2 s, but not the
    // other way round.
    if (longer(w.deadline, r.deadline)) {
        WARN_RULE(context, &PRES_LOG_PS_SERVICE_INCOMPATIBLE_DEADLINE_QOS_xxxx, w.deadline->sec,
                  w.deadline->frac, r.deadline->sec, r.deadline->frac);
        fail(status, PRES_QOS_POLICY_ID_DEADLINE);
        ok = false;
    }
    if (longer(w.latencyBudget, r.latencyBudget)) {
        WARN_RULE(context, &PRES_LOG_PS_SERVICE_INCOMPATIBLE_LATENCY_BUDGET_QOS_xxxx,
                  w.latencyBudget->sec, w.latencyBudget->frac, r.latencyBudget->sec,
                  r.latencyBudget->frac);
        fail(status, PRES_QOS_POLICY_ID_LATENCY_BUDGET);
        ok = false;
    }
    if (u(w.destinationOrderKind) < u(r.destinationOrderKind)) {
        WARN_RULE(context, &PRES_LOG_PS_SERVICE_INCOMPATIBLE_DESTINATION_ORDER_QOS_dd,
                  w.destinationOrderKind, r.destinationOrderKind);
        fail(status, PRES_QOS_POLICY_ID_DESTINATION_ORDER);
        ok = false;
    }
    // Security has no policy slot, and fail is not called for it. A pair that breaks only this
    // rule raises the two totals below while lastPolicyId and the slots keep their earlier values.
    // The warnings are logged inside the call, under the same context.
    if (!PRESPsService_isWriterReaderSecurityCompatible(w.securityMask, r.securityMask, w.guid,
                                                        r.guid, context)) {
        ok = false;
    }
    // The totals count pairs and not rules. If reliability and deadline both fail, their slots
    // gain one each, lastPolicyId ends as the deadline id, and both totals rise by one.
    if (!ok) {
        status->totalCount = PRESPsService_saturatingAdd(status->totalCount, 1);
        status->totalCountChange = PRESPsService_saturatingAdd(status->totalCountChange, 1);
    }
    return ok;
}

void logSecurity(const char *context, const char *text, const MIGRtpsGuid *w, int wFlag,
                 const MIGRtpsGuid *r, int rFlag)
{
    WARN_RULE(context, &PRES_LOG_PS_SERVICE_INCOMPATIBLE_SECURITY_sxxxxdxxxxd, text, w->hostId,
              w->appId, w->instanceId, w->objectId, wFlag, r->hostId, r->appId, r->instanceId,
              r->objectId, rFlag);
}

constexpr uint32_t PERSISTENCE_SERVICE = 1;
constexpr int32_t DURABILITY_TRANSIENT = 2;
constexpr int32_t DURABILITY_PERSISTENT = 3;

// Tells whether the kind is one of the two for which the direct communication checks below look
// further. Any other value, negative ones included, gives false, and those checks then allow
// direct communication.
bool durableOnlyThroughService(int32_t durabilityKind)
{
    return durabilityKind == DURABILITY_TRANSIENT || durabilityKind == DURABILITY_PERSISTENT;
}

}  // namespace

void PRESPsService_initializeIncompatibleQosStatus(PRESIncompatibleQosStatus *status)
{
    // This list gives every slot its id and has to hold PRES_QOS_POLICY_COUNT_MAX entries; with a
    // larger maximum the missing ones would be filled with 0. The whole status is cleared before
    // the ids are written, so calling this on a status in use drops its counts.
    static const int32_t ORDER[PRES_QOS_POLICY_COUNT_MAX] = {
        PRES_QOS_POLICY_ID_RELIABILITY, PRES_QOS_POLICY_ID_OWNERSHIP,
        PRES_QOS_POLICY_ID_PRESENTATION, PRES_QOS_POLICY_ID_LIVELINESS,
        PRES_QOS_POLICY_ID_DURABILITY, PRES_QOS_POLICY_ID_DEADLINE,
        PRES_QOS_POLICY_ID_LATENCY_BUDGET, PRES_QOS_POLICY_ID_DESTINATION_ORDER};
    *status = PRESIncompatibleQosStatus{};
    for (int i = 0; i < PRES_QOS_POLICY_COUNT_MAX; ++i) status->policies[i].policyId = ORDER[i];
}

bool PRESPsService_isLocalWriterRemoteReaderCompatible(PRESIncompatibleQosStatus *status,
                                                       const PRESPsServiceWriterRW *writer,
                                                       const MIGRtpsGuid *remoteReaderGuid,
                                                       const PRESPsServiceRemoteReaderRO *remoteRO,
                                                       const PRESPsServiceRemoteReaderRW *remoteRW)
{
    // The local writer is the offer, so it goes first. The rules are not symmetric, and exchanging
    // the two sides would turn most of them round. The string is the context that the warnings are
    // logged under.
    return checkPair(status, writerSide(writer), remoteSide(remoteRO, remoteRW, remoteReaderGuid),
                     "PRESPsService_isLocalWriterRemoteReaderCompatible");
}

bool PRESPsService_isRemoteWriterLocalReaderCompatible(PRESIncompatibleQosStatus *status,
                                                       const MIGRtpsGuid *remoteWriterGuid,
                                                       const PRESPsServiceRemoteWriterRO *remoteRO,
                                                       const PRESPsServiceRemoteWriterRW *remoteRW,
                                                       const PRESPsServiceReaderRW *reader)
{
    return checkPair(status, remoteSide(remoteRO, remoteRW, remoteWriterGuid), readerSide(reader),
                     "PRESPsService_isRemoteWriterLocalReaderCompatible");
}

bool PRESPsService_isWriterReaderSecurityCompatible(uint32_t writerMask, uint32_t readerMask,
                                                    const MIGRtpsGuid *writerGuid,
                                                    const MIGRtpsGuid *readerGuid,
                                                    const char *context)
{
    // Read as signed, a mask is negative exactly when its top bit is set. One such mask is enough
    // to skip both tests: writer 0x80000000 is compatible with any reader mask.
    if (static_cast<int32_t>(writerMask) < 0 || static_cast<int32_t>(readerMask) < 0) return true;
    bool ok = true;
    const int wPayload = (writerMask & PRES_PS_SECURITY_PAYLOAD_PROTECTION_BITS) != 0;
    const int rPayload = (readerMask & PRES_PS_SECURITY_PAYLOAD_PROTECTION_BITS) != 0;
    // Payload protection has to agree in both directions, so a writer that has it and a reader
    // that lacks it fail just as the reverse does. Only the presence of any of the bits counts,
    // not which of them are set.
    if (wPayload != rPayload) {
        logSecurity(context, "payload protection is incompatible", writerGuid, wPayload,
                    readerGuid, rPayload);
        ok = false;
    }
    const int wAny = (writerMask & PRES_PS_SECURITY_SUBMESSAGE_OR_PAYLOAD_BITS) != 0;
    const int rAny = (readerMask & PRES_PS_SECURITY_SUBMESSAGE_OR_PAYLOAD_BITS) != 0;
    // This test works in one direction: a reader flag of 1 needs a writer flag of 1, while a
    // writer flag of 1 accepts a reader flag of 0. It runs even after the first test failed, so
    // one pair can log two warnings.
    if (!wAny && rAny) {
        logSecurity(context, "is submessage or payload protected", writerGuid, wAny, readerGuid,
                    rAny);
        ok = false;
    }
    return ok;
}

bool PRESPsService_isValidReference(const REDAWeakReference *reference)
{
    // The null test comes first because the other two read through the pointer. An epoch of -1
    // marks a reference as unset even when it has a manager.
    return reference != nullptr && reference->manager != nullptr && reference->epoch != -1;
}

bool PRESPsService_matchTopics(PRESPsService *service, const REDAWeakReference *remoteTopicType,
                               const REDAWeakReference *remoteTypeObject,
                               const REDAWeakReference *localTopicType,
                               const REDAWeakReference *localTypeObject,
                               int32_t typeConsistencyKind,
                               const JIXCdrTypeObjectAssignabilityProperty *property,
                               int localIsReader, REDACursor *topicTypeCursor,
                               REDACursor *typeObjectCursor, REDAWorker *worker)
{
    static const char *const context = "PRESPsService_matchTopics";
    PRESParticipant *participant = service->participant;
    // Type objects are used only when both sides have one, and their comparison is then final:
    // type names are not consulted, even if the objects differ. With a type object on one side
    // only, the names decide.
    if (PRESPsService_isValidReference(remoteTypeObject) &&
        PRESPsService_isValidReference(localTypeObject)) {
        // The comparison takes the reader's object first and the writer's second, so local and
        // remote have to be mapped to those roles. With localIsReader set, the local object goes
        // first; otherwise the remote one does.
        const REDAWeakReference *readerObject = localIsReader ? localTypeObject : remoteTypeObject;
        const REDAWeakReference *writerObject = localIsReader ? remoteTypeObject : localTypeObject;
        return PRESParticipant_compareTypeObjects(participant, readerObject, writerObject,
                                                  typeConsistencyKind == 1, property,
                                                  typeObjectCursor, worker) != 0;
    }
    if (PRESParticipant_equalTypeName(participant, remoteTopicType, localTopicType,
                                      topicTypeCursor, worker)) {
        return true;
    }
    PRESPsService_printTypeNameInequalityWarning(service, remoteTopicType, localTopicType,
                                                 topicTypeCursor, context, worker);
    return false;
}

void PRESPsService_printTypeNameInequalityWarning(PRESPsService *service,
                                                  const REDAWeakReference *remoteTopicType,
                                                  const REDAWeakReference *localTopicType,
                                                  REDACursor *cursor, const char *context,
                                                  REDAWorker *worker)
{
    // The three names are needed only for the warning, so the table lookups are skipped when
    // warnings are off.
    if (!(PRESLog_g_instrumentationMask & JIX_LOG_BIT_WARN)) return;
    constexpr int32_t NAME_SIZE = 256;
    char topicName[NAME_SIZE];
    char localTypeName[NAME_SIZE];
    char remoteTypeName[NAME_SIZE];
    PRESParticipant *participant = service->participant;
    // The topic name is taken from the local side only; the remote call passes no buffer for it.
    // If either lookup fails, the buffers may not hold names, so an error is logged and the
    // function returns before they are printed.
    if (!PRESParticipant_copyStringsFromTopicType(participant, topicName, NAME_SIZE,
                                                  localTypeName, NAME_SIZE, nullptr,
                                                  localTopicType, cursor, worker) ||
        !PRESParticipant_copyStringsFromTopicType(participant, nullptr, 0, remoteTypeName,
                                                  NAME_SIZE, nullptr, remoteTopicType, cursor,
                                                  worker)) {
        PRESPsService_logError(context, &JIX_LOG_GET_FAILURE_s, "type name");
        return;
    }
    if (PRESLog_g_submoduleMask & PRES_SUBMODULE_MASK_PS_SERVICE) {
        JIXLog_debug("%s: type names for topic '%s' do not match ('%s', '%s') and type "
                     "information is not available\n",
                     context, topicName, localTypeName, remoteTypeName);
    }
}

bool PRESPsService_hasMatchingPartition(PRESPsService *service, const REDAWeakReference *a,
                                        const REDAWeakReference *b, REDAWorker *worker)
{
    // Two unset partitions match without a lookup. When only one is unset, the element comparison
    // below decides, with ',' separating the names.
    if (!PRESPsService_isValidReference(a) && !PRESPsService_isValidReference(b)) return true;
    return PRESPsQosTable_hasMatchingStringElement(service, a, b, ',', worker) != 0;
}

bool PRESPsService_allowDirectCommunicationWithReader(const PRESPsServiceReaderRW *reader,
                                                      const PRESPsServiceRemoteWriterRO *remoteWriter)
{
    const PRESPsServiceReaderQos &q = reader->qos;
    // Any one of these conditions settles the question: the reader accepts direct data, either
    // side is a persistence service, or the reader's durability is neither transient nor
    // persistent. Only a reader that meets none of them reaches the version test.
    if (q.durability.directCommunication || q.serviceKind == PERSISTENCE_SERVICE ||
        remoteWriter->serviceKind == PERSISTENCE_SERVICE ||
        !durableOnlyThroughService(q.durability.kind)) {
        return true;
    }
    const int8_t major = remoteWriter->productVersion.major;
    const int8_t minor = remoteWriter->productVersion.minor;
    // What remains depends on the remote writer's product version: 4.9 and 5.0 are allowed, 5.1
    // and 6.0 are not.
    if (major > 5) return false;
    if (major == 5) return minor <= 0;
    return true;
}

bool PRESPsService_allowDirectCommunicationWithWriter(const PRESPsServiceWriterRW *writer,
                                                      const PRESPsServiceRemoteReaderRO *remoteReader)
{
    // The remote reader's durability is examined here, not the writer's own, because the reader is
    // the side that makes the request. Unlike the check for a local reader, no product version is
    // involved.
    return remoteReader->durability.directCommunication ||
           remoteReader->serviceKind == PERSISTENCE_SERVICE ||
           writer->qos.serviceKind == PERSISTENCE_SERVICE ||
           !durableOnlyThroughService(remoteReader->durability.kind);
}

// nodes and *used belong to the caller, and *used carries on from call to call, so several lists
// can draw from one array. The list links nodes inside that array, which therefore has to outlive
// the list. The list itself is reset on entry, so it must not hold entries that are still wanted.
void PRESPsService_formLocatorList(REDAInlineList *list, PRESPsServiceLocatorNode *nodes,
                                   int32_t capacity, int32_t *used,
                                   const PRESPsServiceLocatorEntryList *entries)
{
    REDAInlineList_init(list);
    int32_t count = entries->count;
    if (count > PRES_LOCATOR_LIST_MAX) count = PRES_LOCATOR_LIST_MAX;
    for (int32_t i = 0; i < count; ++i) {
        const PRESPsServiceLocatorEntry &entry = entries->entries[i];
        // Written as a negation so that a NaN loss probability is skipped together with values of
        // 1 and above. Skipped entries use no node.
        if (!(entry.lossProbability < 1.0f)) continue;
        // With capacity 4 and *used at 3, the first usable entry takes nodes[3] and the second one
        // gets here: one warning is logged, and the list keeps what it already has. Entries that
        // are skipped for loss never cause the warning.
        if (*used >= capacity) {
            PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE,
                               "PRESPsService_formLocatorList",
                               &PRES_LOG_PS_SERVICE_LOCATOR_LIST_FULL_d, capacity);
            return;
        }
        PRESPsServiceLocatorNode *node = &nodes[*used];
        node->entry = entry;
        REDAInlineList_addNodeToFrontEA(list, &node->node);
        ++*used;
    }
}
