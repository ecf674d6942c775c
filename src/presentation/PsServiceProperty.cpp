/* PsServiceProperty: the writer property's default, the writer record's
 * copies from and to its property, the liveliness assertion period and the
 * compare and print functions of the writer tables (PsServiceProperty.h). */
#include "presentation/PsServiceProperty.h"

#include "presentation/FlowController.h"
#include "presentation/PresentationLog.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceImpl.h"

#include "datastruct/OrderedDataType.h"
#include "platform/Heap.h"
#include "platform/Log.h"

#include <cstring>

namespace {

const char *const WRITER_TABLE = "pres psWriter";
const char *const READER_TABLE = "pres psReader";

constexpr JIXNtpTime kInfinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
constexpr JIXNtpTime kZero = {0, 0};
// Unset is told apart from zero: {-1, 0} says that no waiting time was chosen, while {0, 0} is a
// chosen time of nothing. PRESPsServiceReaderRW_copyToProperty treats the two differently when it
// derives virtualWriter.
constexpr JIXNtpTime kUnset = {-1, 0};
constexpr JIXNtpTime kOneSecond = {1, 0};

// Starts from zeroed memory, so a member not assigned below is 0 or null. The default therefore
// names no flow controller, offers no encapsulations (count 0, entries null) and has a zero
// virtual GUID, which chooseVirtualGuid reads as not given.
PRESPsServiceWriterProperty makeDefaultWriterProperty()
{
    PRESPsServiceWriterProperty p;
    std::memset(&p, 0, sizeof(p));
    p.unicastLocators.derived = 1;
    // Each slot is marked -1 although the list's count stays 0 from the memset. An empty list
    // passes locatorsFit.
    for (JIXNetioLocator &locator : p.unicastLocators.locators.locators) locator.kind = -1;
    p.reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
    p.maxSamplesCopy = 1;
    // With an infinite lease the 3 assertions have no effect yet:
    // PRESPsService_getLivelinessAssertionPeriod returns infinite before it divides. They matter
    // once a caller sets a finite lease and keeps the rest of the default.
    p.liveliness = {0, kInfinite, 3};
    p.durability = {0, 1};
    p.durabilityService.history = {0, 1, 1};
    p.durabilityService.resourceLimits = {2, -1, -1, 2, -1, -1, -1, 1};
    // The fraction counts units of 1/2^32 second: 0x19999999 is 429496729, and 429496729 /
    // 4294967296 is just under 0.1 s.
    p.destinationOrder.sourceTimestampTolerance = {0, 0x19999999u};
    p.deadline = kInfinite;
    p.lifespan = kInfinite;
    p.protocolVersion = 0x0201;
    p.productVersion = {0, 0, '0', 0};
    p.securityAttributeMask = 0x80000000u;
    p.flags = PRES_PS_ENDPOINT_FLAG_STATEFUL;
    p.history = {0, 1, 1};
    p.resourceLimits = {1, 4, -1, 1, 4, -1, 4, 1};
    p.writerResourceLimits = {1, 4, -1, 128, 32, 8, -1, -1, 0, 0, 0, 1, -1, -1, -1, 1, -1};
    p.writerDataLifecycle = {1, kInfinite, kInfinite};
    p.serviceWords[1] = 1;
    p.serviceWords[2] = -1;
    p.batch = {0, -1, -1, 1024, kInfinite, kInfinite, 1};
    // Both waiting times start as unset, not zero. The reader default copies this policy, so for a
    // default reader the access scope still has a say in virtualWriter.
    p.availability.maxDataAvailabilityWaitingTime = kUnset;
    p.availability.maxEndpointAvailabilityWaitingTime = kUnset;
    p.topicQueryDispatch = {0, kOneSecond, -1};
    PRESPsReliableWriterSettings &r = p.protocol.reliable;
    r.heartbeatsPerMaxSamples = 1;
    r.maxBytesPerNackResponse = 9216;
    r.pushOnWrite = 1;
    // 1000000 ns is 1 ms; the helper turns it into the binary fraction that JIXNtpTime holds. The
    // sample separation below is 100000 ns, or 0.1 ms.
    r.minKeepDuration = {0, JIXNtpTime_fracFromNanosec(1000000)};
    r.maxKeepDuration = kOneSecond;
    r.sampleMinimumSeparation = {0, JIXNtpTime_fracFromNanosec(100000)};
    r.enableAdaptiveKeepDuration = 1;
    r.keepDurationIncreaseFactor = 150;
    r.keepDurationDecreaseFactor = 95;
    r.minSendWindowSize = -1;
    r.maxSendWindowSize = -1;
    r.sendWindowUpdatePeriod = kOneSecond;
    r.sendWindowIncreaseFactor = 105;
    r.sendWindowDecreaseFactor = 50;
    r.multicastResendThreshold = 2;
    r.propagateAppAckWithNoResponse = 1;
    return p;
}

// Must stay above kDefaultReaderProperty: objects in one source file are initialised in the order
// of their definitions, and the reader's default is built from this one. Moved below it, the
// reader's default would copy members that are still zero.
const PRESPsServiceWriterProperty kDefaultWriterProperty = makeDefaultWriterProperty();

// Policies that writer and reader share are taken from the writer's default instead of being
// repeated, so a change to one of those values in makeDefaultWriterProperty changes the reader's
// default too. Members named in neither place stay zero.
PRESPsServiceReaderProperty makeDefaultReaderProperty()
{
    const PRESPsServiceWriterProperty &w = kDefaultWriterProperty;
    PRESPsServiceReaderProperty p;
    std::memset(&p, 0, sizeof(p));
    p.unicastLocators = w.unicastLocators;
    for (JIXNetioLocator &locator : p.multicastLocators.locators) locator.kind = -1;
    p.durability = w.durability;
    // The kind is best effort, so copyReaderShared does not store the reliable settings filled in
    // below for an unchanged default. They are there for a caller who copies the default and sets
    // just the kind to reliable.
    p.reliability = w.reliability;
    p.liveliness = w.liveliness;
    p.presentation = {PRES_ACCESS_SCOPE_INSTANCE, 0, 0};
    p.destinationOrder = w.destinationOrder;
    p.deadline = kInfinite;
    p.protocolVersion = w.protocolVersion;
    p.productVersion = w.productVersion;
    p.securityAttributeMask = w.securityAttributeMask;
    p.flags = PRES_PS_ENDPOINT_FLAG_STATEFUL;
    p.history = w.history;
    p.resourceLimits = w.resourceLimits;
    PRESPsReaderResourceLimitsQos &l = p.readerResourceLimits;
    l = {-1, 2, -1, 2, -1, 1, -1, 2, -1, 1024, 0, 1, 1024, 256, 512, 0, -1, 1, -1, 1, -1, 4, -1, 1, 1, 1, -1};
    p.readerDataLifecycle = {kInfinite, kInfinite, kInfinite};
    p.availability = w.availability;
    PRESPsReliableReaderSettings &r = p.reliableSettings;
    r.count = 256;
    r.nackPeriod = {5, 0};
    r.heartbeatSuppressionDuration = {0, 0x10000000u}; /* 62.5 ms */
    r.receiveWindowSize = 256;
    r.appAckPeriod = {5, 0};
    r.samplesPerAppAck = 1;
    return p;
}

const PRESPsServiceReaderProperty kDefaultReaderProperty = makeDefaultReaderProperty();

// An all-zero GUID stands for "none given" in a property. chooseVirtualGuid then looks further,
// and the immutable checks then accept whatever GUID the record holds.
bool isZeroGuid(const MIGRtpsGuid &g)
{
    return g.hostId == 0 && g.appId == 0 && g.instanceId == 0 && g.objectId == 0;
}

bool sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b)
{
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId &&
           a.objectId == b.objectId;
}

// Exact comparison of both words, without any tolerance. Two times that differ in the last
// fraction bit count as a change, which for an immutable member refuses the whole modification.
bool sameTime(const JIXNtpTime &a, const JIXNtpTime &b)
{
    return a.sec == b.sec && a.frac == b.frac;
}

/* Member-wise equality of records made only of 32-bit members and times
 * (no padding), so their octets are their values. */
template <typename T>
bool samePlain(const T &a, const T &b)
{
    // The assertion looks at the size alone. A record of one uint8_t and one int32_t usually takes
    // 8 octets and would pass although three of them are padding, so check the members by hand
    // before using this for a new type. A pointer member would be compared by address, not by what
    // it points to.
    static_assert(sizeof(T) % 4 == 0, "plain policy records are whole words");
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Order counts as well as content: the lists {0, 1} and {1, 0} differ. Two empty lists are equal
// whatever their entries pointers are, since the count is looked at first.
bool sameEncapsulations(const PRESPsEncapsulations &a, const PRESPsEncapsulations &b)
{
    if (a.count != b.count) return false;
    if (a.count <= 0) return true;
    // With a positive count on both sides, a missing array equals only another missing array. This
    // keeps null out of memcmp.
    if (a.entries == nullptr || b.entries == nullptr) return a.entries == b.entries;
    return std::memcmp(a.entries, b.entries, sizeof(uint16_t) * static_cast<size_t>(a.count)) ==
           0;
}

/* Logs the failure of what under context. Returns: 0. */
int logFailure(const char *context, const char *what)
{
    PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, PRES_SUBMODULE_MASK_PS_SERVICE, context,
                       &JIX_LOG_ANY_FAILURE_s, what);
    return 0;
}

/* User data and property list into the record's buffers. */
template <typename Qos, typename Property>
int copyUserDataAndPropertiesIn(Qos *q, const Property *p, const char *context)
{
    if (!PRESSequenceOctet_copy(&q->userData, &p->userData)) {
        return logFailure(context, "copySequenceOctet");
    }
    if (!PRESPropertyQosPolicy_copy(&q->propertyList, &p->propertyList)) {
        return logFailure(context, "copyPropertyPolicy");
    }
    return 1;
}

/* Adds the octets of text with its terminator to used. Returns: false for
 * no text, which no string space takes. */
bool addString(uint64_t *used, const char *text)
{
    if (text == nullptr) return false;
    *used += std::strlen(text) + 1;
    return true;
}

/* Whether PRESSequenceEndpointGroup_copy of from into to succeeds. */
bool groupsFit(const PRESSequenceEndpointGroup &to, const PRESSequenceEndpointGroup &from)
{
    if (from.length > to.maximum) return false;
    if (from.length == 0) return true;
    if (to.entries == nullptr || from.entries == nullptr || to.stringSpace == nullptr) {
        return false;
    }
    // The sum is kept in 64 bits so that many long names cannot wrap it round to a small number
    // that would seem to fit.
    uint64_t used = 0;
    for (uint32_t i = 0; i < from.length; ++i) {
        if (!addString(&used, from.entries[i].roleName)) return false;
    }
    return used <= to.stringCapacity;
}

/* Whether the user data and the property list fit the record's buffers.
 * A copy tests this before any deep copy writes: a copy that
 * failed midway would already have overwritten octets and strings that
 * the record's restored lengths still name. Logs the copy that does not
 * fit. */
template <typename Qos, typename Property>
bool userDataAndPropertiesFit(const Qos *q, const Property *p, const char *context)
{
    // User data is tested before the property list, the order in which copyUserDataAndPropertiesIn
    // copies them, so the log names the copy that would have failed first.
    if (!PRESSequenceOctet_copyFits(&q->userData, &p->userData)) {
        logFailure(context, "copySequenceOctet");
        return false;
    }
    if (!PRESPropertyQosPolicy_copyFits(&q->propertyList, &p->propertyList)) {
        logFailure(context, "copyPropertyPolicy");
        return false;
    }
    return true;
}

/* Whether PRESEntityNameQosPolicy_copy of from into to succeeds: each name
 * given has a buffer to go to and at most the names' length. */
bool namesFit(const PRESEntityNameQosPolicy &to, const PRESEntityNameQosPolicy &from)
{
    const char *const given[2] = {from.name, from.roleName};
    const char *const buffers[2] = {to.name, to.roleName};
    for (int i = 0; i < 2; ++i) {
        // A name that is not given asks for no buffer, so a property without names fits any
        // record.
        if (given[i] == nullptr) continue;
        // The scan stops one octet past the limit, so an overlong or unterminated name is not read
        // to its end. A name of exactly PRES_ENTITY_NAME_LENGTH_MAX characters passes; one more
        // character gives a result above the limit and fails.
        if (buffers[i] == nullptr || strnlen(given[i], PRES_ENTITY_NAME_LENGTH_MAX + 1) >
                                         static_cast<size_t>(PRES_ENTITY_NAME_LENGTH_MAX)) {
            return false;
        }
    }
    return true;
}

/* Whether PRESLocatorQosPolicy_copy of from succeeds. */
bool locatorsFit(const PRESLocatorQosPolicy &from)
{
    return from.count >= 0 && from.count <= PRES_LOCATOR_LIST_MAX;
}

/* Whether the deep copies of a creation-mode copy of p all fit q: the
 * checks run in the copy's order and log the copy that does not fit.
 * A disabled endpoint's change copies as creation does, over what its
 * record holds, so nothing may be stored before a copy that fails. */
bool writerCopyFits(const PRESPsServiceWriterQos *q, const PRESPsServiceWriterProperty *p,
                    const char *context)
{
    if (!namesFit(q->entityName, p->entityName)) {
        logFailure(context, "copyPublicationName");
        return false;
    }
    if (!locatorsFit(p->unicastLocators.locators)) {
        logFailure(context, "copyUnicastLocator");
        return false;
    }
    if (!groupsFit(q->availability.requiredMatchedEndpointGroups,
                   p->availability.requiredMatchedEndpointGroups)) {
        logFailure(context, "copyAvailabilityPolicy");
        return false;
    }
    return userDataAndPropertiesFit(q, p, context);
}

// The order follows the reader's creation: multicast locators, availability and names are copied
// by PRESPsServiceReaderRW_copyFromProperty itself, the rest by copyReaderShared. A new deep
// member needs a test here at the matching place.
bool readerCopyFits(const PRESPsServiceReaderQos *q, const PRESPsServiceReaderProperty *p,
                    const char *context)
{
    if (!locatorsFit(p->multicastLocators)) {
        logFailure(context, "copyMulticastLocator");
        return false;
    }
    if (!groupsFit(q->availability.requiredMatchedEndpointGroups,
                   p->availability.requiredMatchedEndpointGroups)) {
        logFailure(context, "copyAvailabilityPolicy");
        return false;
    }
    if (!namesFit(q->entityName, p->entityName)) {
        logFailure(context, "copySubscriptionName");
        return false;
    }
    if (!locatorsFit(p->unicastLocators.locators)) {
        logFailure(context, "copyUnicastLocator");
        return false;
    }
    return userDataAndPropertiesFit(q, p, context);
}

/* Runs copyShared in modify mode so that its failure leaves q as it was.
 * Requires: the deep copies were found to fit (userDataAndPropertiesFit),
 * so a failure comes before any of them writes. */
template <typename Qos, typename Property>
int modifyShared(Qos *q, const Property *p, const char *context,
                 int (*copyShared)(Qos *, const Property *, const char *))
{
    // The snapshot is shallow. It brings back scalars, pointers, lengths and the locators held
    // inside the record, but not octets or strings behind the pointers. That suffices for a bad
    // unicast locator count, because that copy is the first step of both shared functions and
    // nothing behind a pointer has been written by then.
    const Qos before = *q;
    if (!copyShared(q, p, context)) {
        *q = before;
        return 0;
    }
    return 1;
}

/* The read-only area: protocol version, vendor id, product version. */
template <typename Property>
int copyReadOnlyFrom(PRESPsServiceEndpointRO *ro, const Property *property)
{
    ro->protocolVersion = property->protocolVersion;
    ro->vendorId = property->vendorId;
    ro->productVersion = property->productVersion;
    return 1;
}

// The inverse of copyReadOnlyFrom. A member added to the read-only area has to be added to both,
// or it is lost on the way through the record.
template <typename Property>
int copyReadOnlyTo(const PRESPsServiceEndpointRO *ro, Property *property)
{
    property->protocolVersion = ro->protocolVersion;
    property->vendorId = ro->vendorId;
    property->productVersion = ro->productVersion;
    return 1;
}

/* A modification that would change an immutable member of table's record:
 * a warning, the reason, and 0. */
int failImmutable(int *failReason, const char *context, const char *table)
{
    PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, context,
                       &PRES_LOG_MODIFY_IMMUTABLE_PROPERTY_s, table);
    if (failReason != nullptr) *failReason = PRES_RETCODE_IMMUTABLE_POLICY;
    return 0;
}

/* Copy-out of the deep members, each only into a caller buffer that can
 * take it. */
int copyUserDataOut(PRESSequenceOctet *dst, const PRESSequenceOctet *src, const char *context)
{
    if (dst->octets == nullptr || dst->maximum < src->length) return 1;
    if (!PRESSequenceOctet_copy(dst, src)) {
        logFailure(context, "copySequenceOctet");
        return 0;
    }
    return 1;
}

int copyPropertyListOut(PRESPropertyQosPolicy *dst, const PRESPropertyQosPolicy *src,
                        const char *context)
{
    // Here only a missing list is skipped. A list that is given but refused by the copy makes the
    // whole copy-out fail, unlike the user data above.
    if (dst->entries == nullptr) return 1;
    if (!PRESPropertyQosPolicy_copy(dst, src)) {
        logFailure(context, "copyPropertyPolicy");
        return 0;
    }
    return 1;
}

int copyNameOut(PRESEntityNameQosPolicy *dst, const PRESEntityNameQosPolicy *src,
                const char *context, const char *what)
{
    // Skipped when the caller offers neither buffer. One buffer is enough to start the copy, which
    // then needs a place for each name the record holds. The caller passes what so that the log
    // tells publication from subscription.
    if (dst->name == nullptr && dst->roleName == nullptr) return 1;
    if (!PRESEntityNameQosPolicy_copy(dst, src)) {
        logFailure(context, what);
        return 0;
    }
    return 1;
}

/* The groups list only into the caller's list; the scalars always. */
int copyAvailabilityOut(PRESAvailabilityQosPolicy *dst, const PRESAvailabilityQosPolicy *src,
                        const char *context)
{
    if (dst->requiredMatchedEndpointGroups.entries != nullptr) {
        if (!PRESAvailabilityQosPolicy_copy(dst, src)) {
            logFailure(context, "copyAvailabilityPolicy");
            return 0;
        }
        return 1;
    }
    // Without a caller's list the scalars are copied one at a time, and the groups member of dst
    // stays as it was. A scalar added to the policy must be added here too, since the whole-policy
    // copy does not run on this path.
    dst->enableRequiredSubscriptions = src->enableRequiredSubscriptions;
    dst->maxDataAvailabilityWaitingTime = src->maxDataAvailabilityWaitingTime;
    dst->maxEndpointAvailabilityWaitingTime = src->maxEndpointAvailabilityWaitingTime;
    return 1;
}

// The order of choice is the property's GUID, the given one, then the endpoint's own. own may be
// null only when one of the first two applies. A given GUID is taken as it is, even if it is zero.
MIGRtpsGuid chooseVirtualGuid(const MIGRtpsGuid &fromProperty, const MIGRtpsGuid *given,
                              const MIGRtpsGuid *own)
{
    if (!isZeroGuid(fromProperty)) return fromProperty;
    return given != nullptr ? *given : *own;
}

/* The first immutable member of the writer that property would change, or
 * NULL when none differs. */
const char *writerImmutableDifference(const PRESPsServiceWriterQos *q,
                                      const PRESPsServiceWriterProperty *p)
{
    // Reduced to 1 or 0 in the same way as at creation, so that a record compares equal to the
    // property it was made from.
    const int reliable = p->reliability.kind == PRES_RELIABILITY_RELIABLE ? 1 : 0;
    if (q->flags != p->flags) return "flags";
    if (std::memcmp(q->serviceWords, p->serviceWords, sizeof(q->serviceWords)) != 0)
        return "service words";
    if (!PRESTypeSupportQosPolicy_equal(&q->typeSupport, &p->typeSupport)) return "type support";
    if (q->reliable != reliable) return "reliability kind";
    if (q->acknowledgmentKind != p->reliability.acknowledgmentKind) return "acknowledgment kind";
    if (!sameTime(q->maxBlockingTime, p->reliability.maxBlockingTime)) return "max blocking time";
    // Controllers are compared by pointer. As the pointer cannot change, a modification does not
    // read the controller's scheduling policy or token size again; the record keeps those from
    // creation.
    if (q->flowController != p->flowController) return "flow controller";
    if (q->disablePositiveAcks != p->disablePositiveAcks) return "disable positive acks";
    if (!samePlain(q->keyHash, p->keyHash)) return "key hash";
    if (q->transportPriority != p->transportPriority) return "transport priority";
    if (std::memcmp(q->transportAliases, p->transportAliases, sizeof(q->transportAliases)) != 0)
        return "transport aliases";
    if (!samePlain(q->liveliness, p->liveliness)) return "liveliness";
    if (!samePlain(q->destinationOrder, p->destinationOrder)) return "destination order";
    if (!samePlain(q->durability, p->durability)) return "durability";
    if (!samePlain(q->durabilityService, p->durabilityService)) return "durability service";
    if (q->ownershipKind != p->ownershipKind) return "ownership kind";
    if (!samePlain(q->history, p->history)) return "history";
    if (!samePlain(q->resourceLimits, p->resourceLimits)) return "resource limits";
    if (!samePlain(q->writerResourceLimits, p->writerResourceLimits))
        return "writer resource limits";
    if (q->maxSamples != p->resourceLimits.maxSamples) return "max samples";
    if (!samePlain(q->batch, p->batch)) return "batch";
    if (q->serviceKind != p->serviceKind) return "service kind";
    if (!samePlain(q->topicQueryDispatch, p->topicQueryDispatch)) return "topic query dispatch";
    // A zero GUID in the property means "keep". A writer created without one holds its given or
    // own GUID, and modifying it with that same property must not count as a change.
    if (!isZeroGuid(p->virtualGuid) && !sameGuid(q->virtualGuid, p->virtualGuid))
        return "virtual guid";
    if (PRESEntityNameQosPolicy_compare(&q->entityName, &p->entityName) != 0) return "entity name";
    // The paired object id is compared for stateless endpoints alone, because copyWriterShared
    // stores it for those alone.
    if ((p->flags & PRES_PS_ENDPOINT_FLAG_STATELESS) != 0 &&
        q->stateless.pairedObjectId != p->protocol.stateless.pairedObjectId)
        return "paired object id";
    if (!sameEncapsulations(q->encapsulations, p->encapsulations)) return "encapsulations";
    // Of the reliable settings this single member is fixed at creation. The others may change and
    // are replaced as a block by copyWriterShared, so this test has to come before that copy.
    if (q->reliable && q->reliableSettings.propagateAppAckWithNoResponse !=
                           p->protocol.reliable.propagateAppAckWithNoResponse)
        return "propagate app ack with no response";
    return nullptr;
}

/* Members creation and modification share (step 8 of the copy), then the
 * stateless and reliable settings. */
int copyWriterShared(PRESPsServiceWriterQos *q, const PRESPsServiceWriterProperty *p,
                     const char *context)
{
    // Copied first, so that its failure finds nothing else changed. modifyShared relies on this
    // place in the order.
    if (!PRESLocatorDerivableQosPolicy_copy(&q->unicastLocators, &p->unicastLocators)) {
        return logFailure(context, "copyUnicastLocator");
    }
    // previousOwnershipStrength is left to the caller, because creation sets it to the new
    // strength and modification to the old one.
    q->ownershipStrength = p->ownershipStrength;
    q->strengthDuration = p->strengthDuration;
    q->deadline = p->deadline;
    q->latencyBudget = p->latencyBudget;
    q->lifespan = p->lifespan;
    q->writerDataLifecycle = p->writerDataLifecycle;
    if (!PRESAvailabilityQosPolicy_copy(&q->availability, &p->availability)) {
        logFailure(context, "copyAvailabilityPolicy");
        return 0;
    }
    q->securityAttributes = p->securityAttributes;
    q->securityAttributeMask = p->securityAttributeMask;
    if (!copyUserDataAndPropertiesIn(q, p, context)) return 0;
    if ((p->flags & PRES_PS_ENDPOINT_FLAG_STATELESS) != 0) {
        const PRESPsStatelessWriterSettings &s = p->protocol.stateless;
        q->statelessBit2 = (p->flags & PRES_PS_ENDPOINT_FLAG_STATELESS_BIT2) != 0 ? 1 : 0;
        q->statelessBit4 = (p->flags & PRES_PS_ENDPOINT_FLAG_STATELESS_BIT4) != 0 ? 1 : 0;
        // With either of these bits set the broadcast period and third value are stored as zero
        // whatever the property says, and a later copy to a property gives those zeros back. The
        // second duration and paired object id are still taken from the property.
        if ((p->flags & (PRES_PS_ENDPOINT_FLAG_STATELESS_BIT4 |
                         PRES_PS_ENDPOINT_FLAG_STATELESS_BIT5)) != 0) {
            q->stateless.broadcastPeriod = kZero;
            q->stateless.thirdValue = 0;
        } else {
            q->stateless.broadcastPeriod = s.broadcastPeriod;
            q->stateless.thirdValue = s.thirdValue;
        }
        q->stateless.secondDuration = s.secondDuration;
        q->stateless.pairedObjectId = s.pairedObjectId;
    }
    // Reads the record's reliable flag, not the property's kind, so creation must have set
    // q->reliable before it calls this function. For a best-effort writer the settings in the
    // record stay as they were.
    if (q->reliable && (p->flags & PRES_PS_ENDPOINT_FLAG_STATEFUL) != 0) {
        q->reliableSettings = p->protocol.reliable;
    }
    return 1;
}

// The counterpart of writerImmutableDifference, with a different division: multicast locators and
// availability are fixed for a reader, whereas a writer's availability may change. What is
// compared here is therefore not tested for fit in modify mode.
const char *readerImmutableDifference(const PRESPsServiceReaderQos *q,
                                      const PRESPsServiceReaderProperty *p)
{
    const int reliable = p->reliability.kind == PRES_RELIABILITY_RELIABLE ? 1 : 0;
    if (q->transportPriority != p->transportPriority) return "transport priority";
    if (std::memcmp(q->transportAliases, p->transportAliases, sizeof(q->transportAliases)) != 0)
        return "transport aliases";
    if (q->flags != p->flags) return "flags";
    if (q->serviceWord1 != p->serviceWord1 || q->serviceWord2 != p->serviceWord2)
        return "service words";
    if (q->expectsInlineQos != p->expectsInlineQos ||
        q->propagateDisposeOfUnregisteredInstances != p->propagateDisposeOfUnregisteredInstances ||
        q->propagateUnregisterOfDisposedInstances != p->propagateUnregisterOfDisposedInstances)
        return "inline qos and propagation";
    if (!PRESTypeSupportQosPolicy_equal(&q->typeSupport, &p->typeSupport)) return "type support";
    if (q->reliable != reliable) return "reliability kind";
    if (!sameTime(q->maxBlockingTime, p->reliability.maxBlockingTime)) return "max blocking time";
    if (q->acknowledgmentKind != p->reliability.acknowledgmentKind) return "acknowledgment kind";
    if (q->disablePositiveAcks != p->disablePositiveAcks) return "disable positive acks";
    if (!samePlain(q->liveliness, p->liveliness)) return "liveliness";
    if (!samePlain(q->durability, p->durability)) return "durability";
    if (!samePlain(q->destinationOrder, p->destinationOrder)) return "destination order";
    if (q->ownershipKind != p->ownershipKind) return "ownership kind";
    if (!samePlain(q->readerResourceLimits, p->readerResourceLimits))
        return "reader resource limits";
    if (!samePlain(q->history, p->history)) return "history";
    if (!samePlain(q->resourceLimits, p->resourceLimits)) return "resource limits";
    if (q->serviceKind != p->serviceKind) return "service kind";
    if (q->statelessSpecial != p->statelessSpecial) return "stateless special";
    if (!samePlain(q->typeConsistency, p->typeConsistency)) return "type consistency";
    // The list is compared through its own function and not as plain octets. This equality is what
    // lets a modification leave the multicast locators uncopied.
    if (PRESLocatorQosPolicy_compare(&q->multicastLocators, &p->multicastLocators) != 0)
        return "multicast locators";
    if (PRESAvailabilityQosPolicy_compare(&q->availability, &p->availability) != 0)
        return "availability";
    if (!isZeroGuid(p->virtualGuid) && !sameGuid(q->virtualGuid, p->virtualGuid))
        return "virtual guid";
    if (PRESEntityNameQosPolicy_compare(&q->entityName, &p->entityName) != 0) return "entity name";
    if ((p->flags & PRES_PS_ENDPOINT_FLAG_STATELESS) != 0 && q->pairedObjectId != p->pairedObjectId)
        return "paired object id";
    return nullptr;
}

// The reader's share of creation and modification. As with the writer, the unicast locators come
// first, so that a refused list leaves nothing written behind a pointer. Presentation, topic and
// availability are not touched.
int copyReaderShared(PRESPsServiceReaderQos *q, const PRESPsServiceReaderProperty *p,
                     const char *context)
{
    if (!PRESLocatorDerivableQosPolicy_copy(&q->unicastLocators, &p->unicastLocators)) {
        return logFailure(context, "copyUnicastLocator");
    }
    q->minimumSeparation = p->minimumSeparation;
    q->deadline = p->deadline;
    q->latencyBudget = p->latencyBudget;
    q->readerDataLifecycle = p->readerDataLifecycle;
    q->securityAttributes = p->securityAttributes;
    q->securityAttributeMask = p->securityAttributeMask;
    if (!copyUserDataAndPropertiesIn(q, p, context)) return 0;
    const bool stateless = (p->flags & PRES_PS_ENDPOINT_FLAG_STATELESS) != 0;
    // A stateless reader takes these settings even when it is best effort. q->reliable is the
    // record's flag, so creation has to set it before calling.
    if (stateless || q->reliable) q->reliableSettings = p->reliableSettings;
    if (stateless) q->pairedObjectId = p->pairedObjectId;
    return 1;
}

// Of {-1, 0}, {0, 0} and {0, 1}, just the last gives true: the first is unset and the second is
// zero.
bool isSetAndNotZero(const JIXNtpTime &t)
{
    return !sameTime(t, kUnset) && !(t.sec == 0 && t.frac == 0);
}

} // namespace

// The pointer leads to one constant object shared by all callers. To change a value, copy the
// structure and edit the copy.
const PRESPsServiceWriterProperty *PRESPsServiceWriterProperty_getDefault()
{
    return &kDefaultWriterProperty;
}

// Frees the encapsulation array, the one buffer that PRESPsServiceWriterRW_copyFromProperty
// allocates. User data, property, name and group buffers are filled here but not allocated here,
// so they are left alone. A null record is accepted, and a second call does nothing more.
void PRESPsServiceWriterQos_finalize(PRESPsServiceWriterQos *qos)
{
    if (qos == nullptr) return;
    if (qos->encapsulations.entries != nullptr) {
        JIXOsapiHeap_freeArray(qos->encapsulations.entries);
        qos->encapsulations.entries = nullptr;
    }
    qos->encapsulations.count = 0;
    // The maximum must fall to 0 together with the pointer. A later creation compares its count
    // with it, and an old value would let the copy go through a null array.
    qos->encapsulations.maximum = 0;
}

// Divides the lease into equal parts in 16.16 fixed point. For a lease of 10 s and 3 assertions,
// 10 << 16 is 655360, and a third of that is 218453. The upper bits give 3 s and the lower 16 bits
// are 21845, or 0x5555, which becomes the fraction 0x55550000: about 3.3333 s. lease must not be
// null.
JIXNtpTime PRESPsService_getLivelinessAssertionPeriod(const JIXNtpTime *lease, int32_t assertions)
{
    // Infinity is a marker and not a length, so it is passed on; the division would turn it into
    // some finite period.
    if (JIXNtpTime_isInfinite(*lease)) return kInfinite;
    // Zero or a negative number counts as one assertion per lease, which also keeps the division
    // from a zero divisor. A 10 s lease with 0 assertions gives a period of 10 s.
    const uint64_t divisor = assertions > 0 ? static_cast<uint64_t>(assertions) : 1u;
    /* 64 bits: a 32-bit shift would drop the seconds above 65535. */
    const uint64_t seconds = static_cast<uint64_t>(static_cast<uint32_t>(lease->sec));
    // The low 16 bits of the fraction are dropped and the division rounds down, so the result is
    // at most the exact share and less than 2/65536 s below it. A lease under 1/65536 s gives
    // zero.
    const uint64_t f = ((seconds << 16) | (lease->frac >> 16)) / divisor;
    JIXNtpTime period;
    period.sec = static_cast<int32_t>(f >> 16);
    // The conversion to 32 bits cuts off the whole seconds, which stand above bit 31 after the
    // shift, and leaves just the fraction.
    period.frac = static_cast<uint32_t>(f << 16);
    return period;
}

// The unnamed first argument is ignored. A null property means the writer's default, the same rule
// as in PRESPsServiceWriterRW_copyFromProperty, so both areas of a record agree when both get
// null.
int PRESPsServiceWriterRO_copyFromProperty(void *, PRESPsServiceEndpointRO *ro,
                                           const PRESPsServiceWriterProperty *property)
{
    return copyReadOnlyFrom(ro, property != nullptr ? property : &kDefaultWriterProperty);
}

int PRESPsServiceWriterRO_copyToProperty(const PRESPsServiceEndpointRO *ro,
                                         PRESPsServiceWriterProperty *property)
{
    return copyReadOnlyTo(ro, property);
}

// Has two modes. Creation fills the whole record. Modification needs a record that was created
// before, refuses any immutable difference, and then updates the shared members; it does not look
// at ownGuid, presentation, topic, givenVirtualGuid or worker. Returns 1 on success and 0 on
// failure, with failReason set just for an immutable member.
int PRESPsServiceWriterRW_copyFromProperty(int *failReason, PRESPsServiceWriterQos *q,
                                           const MIGRtpsGuid *ownGuid,
                                           const PRESPsServiceWriterProperty *p,
                                           const PRESPsPresentationQos *presentation,
                                           const REDAWeakReference *topic,
                                           const MIGRtpsGuid *givenVirtualGuid, int modify,
                                           REDAWorker *worker)
{
    static const char *const CONTEXT = "PRESPsServiceWriterRW_copyFromProperty";
    if (p == nullptr) p = &kDefaultWriterProperty;

    if (modify) {
        const char *member = writerImmutableDifference(q, p);
        if (member != nullptr) {
            return failImmutable(failReason, CONTEXT, WRITER_TABLE);
        }
        /* Nothing immutable differs; a deep copy that does not fit still
         * leaves the record as it was. */
        if (!groupsFit(q->availability.requiredMatchedEndpointGroups,
                       p->availability.requiredMatchedEndpointGroups)) {
            return logFailure(CONTEXT, "copyAvailabilityPolicy");
        }
        if (!userDataAndPropertiesFit(q, p, CONTEXT)) return 0;
        // Taken before the copy overwrites it and stored only once the copy has succeeded.
        // Changing the strength from 5 to 8 leaves 5 as previous and 8 as current; repeating the
        // call with 8 makes both 8.
        const int32_t strength = q->ownershipStrength;
        if (!modifyShared(q, p, CONTEXT, copyWriterShared)) return 0;
        q->previousOwnershipStrength = strength;
        return 1;
    }

    /* What can fail comes before anything is stored: the deep copies are
     * tested and the encapsulation array grown first. */
    if (!writerCopyFits(q, p, CONTEXT)) return 0;
    // A negative count is treated as an empty list, so the record's count is never below zero and
    // can be used as a size in memcpy.
    const int32_t count = p->encapsulations.count > 0 ? p->encapsulations.count : 0;
    if (count > 0 && p->encapsulations.entries == nullptr) {
        logFailure(CONTEXT, "copy encapsulations");
        return 0;
    }
    // The array grows when needed and does not shrink: after a list of 4, a list of 2 reuses the
    // same memory, with maximum still 4 and count 2.
    if (count > q->encapsulations.maximum) {
        uint16_t *entries = q->encapsulations.entries;
        // Works on a local pointer, so the record's pointer and maximum change together and only
        // on success. Its count follows in step 6.
        if (JIXOsapiHeap_reallocateArray(&entries, count, uint16_t) == nullptr) {
            logFailure(CONTEXT, "copy encapsulations");
            return 0;
        }
        q->encapsulations.entries = entries;
        q->encapsulations.maximum = count;
    }
    /* 1: virtual GUID */
    q->virtualGuid = chooseVirtualGuid(p->virtualGuid, givenVirtualGuid, ownGuid);
    /* 2 */
    q->transportPriority = p->transportPriority;
    std::memcpy(q->transportAliases, p->transportAliases, sizeof(q->transportAliases));
    q->flags = p->flags;
    std::memcpy(q->serviceWords, p->serviceWords, sizeof(q->serviceWords));
    q->typeSupport = p->typeSupport;
    q->acknowledgmentKind = p->reliability.acknowledgmentKind;
    q->maxBlockingTime = p->reliability.maxBlockingTime;
    // The figure comes from the resource limits; the property's maxSamplesCopy is not read. The
    // copy to a property writes it to maxSamplesCopy, so the default's value of 1 there is
    // replaced by this limit.
    q->maxSamples = p->resourceLimits.maxSamples;
    q->liveliness = p->liveliness;
    q->durability = p->durability;
    q->durabilityService = p->durabilityService;
    q->ownershipKind = p->ownershipKind;
    q->destinationOrder = p->destinationOrder;
    q->history = p->history;
    q->resourceLimits = p->resourceLimits;
    q->writerResourceLimits = p->writerResourceLimits;
    q->batch = p->batch;
    q->keyHash = p->keyHash;
    q->disablePositiveAcks = p->disablePositiveAcks;
    q->sampleSignature = p->sampleSignature;
    q->initialVirtualSequenceNumber = p->initialVirtualSequenceNumber;
    q->publishPriority = p->publishPriority;
    q->topicQueryDispatch = p->topicQueryDispatch;
    q->serviceKind = p->serviceKind;
    // Null leaves the record's topic as it was, and the next line does the same for the
    // presentation.
    if (topic != nullptr) q->topic = *topic;
    if (presentation != nullptr) q->presentation = *presentation;
    /* 3 */
    q->reliable = p->reliability.kind == PRES_RELIABILITY_RELIABLE ? 1 : 0;
    /* 4 */
    q->flowController = p->flowController;
    if (p->flowController != nullptr) {
        PRESFlowControllerProperty fc;
        if (!PRESFlowController_getProperty(p->flowController, &fc, worker)) {
            PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                               &PRES_LOG_PARTICIPANT_INVALID_FLOWCONTROLLER);
            return 0;
        }
        // The record takes a snapshot of the policy and the token size. Any negative size is
        // stored as -1, so later code can test for one value: -5 becomes -1, while 1024 stays
        // 1024.
        q->flowControllerSchedPolicy = fc.schedPolicy;
        q->flowControllerBytesPerToken =
            fc.tokenBucket.bytesPerToken < 0 ? -1 : fc.tokenBucket.bytesPerToken;
    } else {
        // Without a controller the size is 0, and the scheduling policy keeps whatever the record
        // held.
        q->flowControllerBytesPerToken = 0;
    }
    /* 5 */
    q->livelinessAssertionPeriod = PRESPsService_getLivelinessAssertionPeriod(
        &p->liveliness.leaseDuration, p->liveliness.assertionsPerLeaseDuration);
    /* 6: into the array grown above */
    q->encapsulations.count = count;
    // An empty list may have no array on either side, and memcpy must not be given null even for
    // zero octets.
    if (count > 0) {
        std::memcpy(q->encapsulations.entries, p->encapsulations.entries,
                    sizeof(uint16_t) * static_cast<size_t>(count));
    }
    /* 7 */
    if (!PRESEntityNameQosPolicy_copy(&q->entityName, &p->entityName)) {
        logFailure(CONTEXT, "copyPublicationName");
        return 0;
    }
    /* 8 to 10 */
    q->previousOwnershipStrength = p->ownershipStrength;
    // Comes after step 3 because copyWriterShared decides by q->reliable whether to store the
    // reliable settings.
    return copyWriterShared(q, p, CONTEXT);
}

// The caller's property must be initialised before the call: its deep members are both input and
// output, and their pointers and maximums tell which buffers may be filled. Start from a copy of
// the default, whose buffers are null, to get the plain members alone. A return of 0 can leave the
// property partly filled.
int PRESPsServiceWriterRW_copyToProperty(const PRESPsServiceWriterQos *q,
                                         PRESPsServiceWriterProperty *p)
{
    static const char *const CONTEXT = "PRESPsServiceWriterRW_copyToProperty";
    p->transportPriority = q->transportPriority;
    std::memcpy(p->transportAliases, q->transportAliases, sizeof(p->transportAliases));
    p->securityAttributes = q->securityAttributes;
    if (!PRESLocatorDerivableQosPolicy_copy(&p->unicastLocators, &q->unicastLocators)) {
        logFailure(CONTEXT, "copyUnicastLocator");
        return 0;
    }
    // The record remembers just reliable or not, so one of these two kinds comes out.
    p->reliability.kind = q->reliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
    p->reliability.maxBlockingTime = q->maxBlockingTime;
    p->reliability.acknowledgmentKind = q->acknowledgmentKind;
    p->maxSamplesCopy = q->maxSamples;
    p->ownershipStrength = q->ownershipStrength;
    p->strengthDuration = q->strengthDuration;
    p->liveliness = q->liveliness;
    p->durability = q->durability;
    p->durabilityService = q->durabilityService;
    p->ownershipKind = q->ownershipKind;
    p->destinationOrder = q->destinationOrder;
    p->deadline = q->deadline;
    p->latencyBudget = q->latencyBudget;
    p->lifespan = q->lifespan;
    if (!copyUserDataOut(&p->userData, &q->userData, CONTEXT) ||
        !copyPropertyListOut(&p->propertyList, &q->propertyList, CONTEXT)) {
        return 0;
    }
    p->virtualGuid = q->virtualGuid;
    p->serviceKind = q->serviceKind;
    p->disablePositiveAcks = q->disablePositiveAcks;
    p->sampleSignature = q->sampleSignature;
    if (!copyNameOut(&p->entityName, &q->entityName, CONTEXT, "copyPublicationName")) return 0;
    p->securityAttributeMask = q->securityAttributeMask;
    p->flags = q->flags;
    p->history = q->history;
    p->resourceLimits = q->resourceLimits;
    p->writerResourceLimits = q->writerResourceLimits;
    p->writerDataLifecycle = q->writerDataLifecycle;
    std::memcpy(p->serviceWords, q->serviceWords, sizeof(p->serviceWords));
    p->typeSupport = q->typeSupport;
    // Hands out the pointer itself; the property then refers to the same controller as the record.
    p->flowController = q->flowController;
    p->batch = q->batch;
    p->keyHash = q->keyHash;
    // Skipped when the caller's array is missing or too small, and the result is still 1. With 3
    // entries in the record and a maximum of 2, the caller's count stays as it was; a copied list
    // has the record's count.
    if (p->encapsulations.entries != nullptr &&
        p->encapsulations.maximum >= q->encapsulations.count) {
        p->encapsulations.count = q->encapsulations.count;
        if (q->encapsulations.count > 0) {
            std::memcpy(p->encapsulations.entries, q->encapsulations.entries,
                        sizeof(uint16_t) * static_cast<size_t>(q->encapsulations.count));
        }
    }
    if (!copyAvailabilityOut(&p->availability, &q->availability, CONTEXT)) return 0;
    p->initialVirtualSequenceNumber = q->initialVirtualSequenceNumber;
    p->publishPriority = q->publishPriority;
    p->topicQueryDispatch = q->topicQueryDispatch;
    // Stateless is tested first and wins if both flags are set. A best-effort stateful writer has
    // no settings to give, so the property's protocol area is left as the caller had it.
    if ((q->flags & PRES_PS_ENDPOINT_FLAG_STATELESS) != 0) {
        p->protocol.stateless = q->stateless;
    } else if (q->reliable && (q->flags & PRES_PS_ENDPOINT_FLAG_STATEFUL) != 0) {
        p->protocol.reliable = q->reliableSettings;
    }
    return 1;
}

namespace {

/* size octets, unsigned, the first difference decides. */
int compareOctets(const void *left, const void *right, size_t size)
{
    const uint8_t *a = static_cast<const uint8_t *>(left);
    const uint8_t *b = static_cast<const uint8_t *>(right);
    for (size_t i = 0; i < size; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

/* The label's "%s: ", then "NULL\n" when area is NULL. Returns: true when
 * there is an area to print. */
bool printHead(const void *area, const char *label)
{
    if (label != nullptr) JIXLog_debug("%s: ", label);
    if (area == nullptr) {
        JIXLog_debug("NULL\n");
        return false;
    }
    return true;
}

} // namespace

bool PRESPsService_printLabel(const void *area, const char *label)
{
    return printHead(area, label);
}

int PRESPsServiceWriterRO_compare(const void *left, const void *right)
{
    return compareOctets(left, right, sizeof(PRESPsServiceEndpointRO));
}

int PRESPsServiceReaderRO_compare(const void *left, const void *right)
{
    return compareOctets(left, right, sizeof(PRESPsServiceEndpointRO));
}

// The endpoint count is part of the octets compared, so the same group compares as different once
// its count has changed.
int PRESPsServiceWriterGroupRW_compare(const void *left, const void *right)
{
    return compareOctets(left, right, sizeof(PRESPsServiceWriterGroupRW));
}

int PRESPsServiceReaderGroupRW_compare(const void *left, const void *right)
{
    return compareOctets(left, right, sizeof(PRESPsServiceReaderGroupRW));
}

// Reads the key as five 32-bit words. The leading pair decides first, and words 3, 4 and 2 break
// ties in that order. With equal leading pairs, a key whose words 2, 3, 4 are 9, 1, 0 sorts before
// one with 1, 2, 0, because word 3 is looked at before word 2. Both keys must be aligned for
// uint32_t.
int PRESPsServiceFilteredKey_compare(const void *left, const void *right)
{
    const uint32_t *a = static_cast<const uint32_t *>(left);
    const uint32_t *b = static_cast<const uint32_t *>(right);
    int order = REDAOrderedDataType_compareDoubleUInt(a, b);
    if (order != 0) return order;
    // The sequence is part of the sort order. Changing it would make lookups miss entries in a
    // table already sorted the old way.
    static const int kThen[3] = {3, 4, 2};
    for (int word : kThen) {
        order = REDAOrderedDataType_compareUInt(&a[word], &b[word]);
        if (order != 0) return order;
    }
    return 0;
}

// The remote reader is the major key and the match breaks ties, so in a sorted table the records
// of one remote reader lie next to each other.
int PRESPsServiceFilteredRO_compare(const void *left, const void *right)
{
    const auto *a = static_cast<const PRESPsServiceFilteredRO *>(left);
    const auto *b = static_cast<const PRESPsServiceFilteredRO *>(right);
    const int order = REDAWeakReference_compare(&a->remoteReader, &b->remoteReader);
    if (order != 0) return order;
    return REDAWeakReference_compare(&a->match, &b->match);
}

int PRESPsServiceFilteredRW_compare(const void *left, const void *right)
{
    return compareOctets(left, right, sizeof(PRESPsServiceFilteredRW));
}

int PRESPsServiceFilteredTypeWriterRO_compare(const void *left, const void *right)
{
    return compareOctets(left, right, sizeof(PRESPsServiceFilteredTypeWriterRO));
}

// Sorted by writer first and by filter type name second, so the entries of one writer are
// neighbours in a sorted table.
int PRESPsServiceFilteredTypeWriterKey_compare(const void *left, const void *right)
{
    const auto *a = static_cast<const PRESPsServiceFilteredTypeWriterKey *>(left);
    const auto *b = static_cast<const PRESPsServiceFilteredTypeWriterKey *>(right);
    const int order = REDAOrderedDataType_compareDoubleUInt(&a->writer, &b->writer);
    if (order != 0) return order;
    return REDAWeakReference_compare(&a->filterTypeName, &b->filterTypeName);
}

// Prints the label, and NULL for a missing area, but no member of the record. The unnamed last
// argument is ignored, as in the other print functions here.
void PRESPsServiceWriterRO_print(const void *ro, const char *label, int)
{
    printHead(ro, label);
}

void PRESPsServiceReaderRO_print(const void *ro, const char *label, int)
{
    printHead(ro, label);
}

void PRESPsServiceWriterGroupRW_print(const void *rw, const char *label, int)
{
    if (!printHead(rw, label)) return;
    const PRESPsServiceWriterGroupRW *group = static_cast<const PRESPsServiceWriterGroupRW *>(rw);
    // The count is converted to int because %d demands exactly that type in a variable argument
    // list.
    JIXLog_debug("group id %x number of endpoints %d\n", group->group.guid.objectId,
                 static_cast<int>(group->endpointCount));
}

void PRESPsServiceReaderGroupRW_print(const void *rw, const char *label, int)
{
    if (!printHead(rw, label)) return;
    const PRESPsServiceReaderGroupRW *group = static_cast<const PRESPsServiceReaderGroupRW *>(rw);
    JIXLog_debug("group id %x number of endpoints %d\n", group->group.guid.objectId,
                 static_cast<int>(group->endpointCount));
}

void PRESPsServiceWriterRW_print(const void *rw, const char *label, int)
{
    if (!printHead(rw, label)) return;
    JIXLog_debug("guid %x\n", static_cast<const PRESPsServiceWriterRW *>(rw)->writer.guid.objectId);
}

void PRESPsServiceReaderRW_print(const void *rw, const char *label, int)
{
    if (!printHead(rw, label)) return;
    const PRESPsServiceReaderRW *reader = static_cast<const PRESPsServiceReaderRW *>(rw);
    JIXLog_debug("guid %x\n", reader->reader.guid.objectId);
    // The conversion to long long matches %lld whatever integer type the epoch has on the
    // platform.
    JIXLog_debug("property change epoch %lld\n",
                 static_cast<long long>(reader->propertyChangeEpoch));
}

// Prints nothing, not even the label or NULL, unlike the other read-only printers.
void PRESPsServiceFilteredRO_print(const void *, const char *, int) {}

const PRESPsServiceReaderProperty *PRESPsServiceReaderProperty_getDefault()
{
    return &kDefaultReaderProperty;
}

int PRESPsServiceReaderRO_copyFromProperty(void *, PRESPsServiceEndpointRO *ro,
                                           const PRESPsServiceReaderProperty *property)
{
    return copyReadOnlyFrom(ro, property != nullptr ? property : &kDefaultReaderProperty);
}

int PRESPsServiceReaderRO_copyToProperty(const PRESPsServiceEndpointRO *ro,
                                         PRESPsServiceReaderProperty *property)
{
    return copyReadOnlyTo(ro, property);
}

// Follows the writer's two modes with fewer steps: a reader has no flow controller and no
// encapsulation list here, so nothing is allocated. In modify mode ownGuid, presentation and topic
// are ignored. ownGuid must be valid at creation if the property's virtual GUID is zero.
int PRESPsServiceReaderRW_copyFromProperty(int *failReason, PRESPsServiceReaderQos *q,
                                           const MIGRtpsGuid *ownGuid,
                                           const PRESPsServiceReaderProperty *p,
                                           const PRESPsPresentationQos *presentation,
                                           const REDAWeakReference *topic, int modify)
{
    static const char *const CONTEXT = "PRESPsServiceReaderRW_copyFromProperty";
    if (p == nullptr) p = &kDefaultReaderProperty;

    if (modify) {
        if (readerImmutableDifference(q, p) != nullptr) {
            return failImmutable(failReason, CONTEXT, READER_TABLE);
        }
        // Testing these two is enough in this mode. Names, multicast locators and availability
        // were just found equal and are not copied, and a refused unicast list is undone by
        // modifyShared.
        if (!userDataAndPropertiesFit(q, p, CONTEXT)) return 0;
        return modifyShared(q, p, CONTEXT, copyReaderShared);
    }

    /* The deep copies are tested before anything is stored. */
    if (!readerCopyFits(q, p, CONTEXT)) return 0;
    // A reader is not offered a separate given GUID, so the choice is between the property's GUID
    // and its own.
    q->virtualGuid = chooseVirtualGuid(p->virtualGuid, nullptr, ownGuid);
    q->transportPriority = p->transportPriority;
    std::memcpy(q->transportAliases, p->transportAliases, sizeof(q->transportAliases));
    q->flags = p->flags;
    q->serviceWord1 = p->serviceWord1;
    q->serviceWord2 = p->serviceWord2;
    q->expectsInlineQos = p->expectsInlineQos;
    q->propagateDisposeOfUnregisteredInstances = p->propagateDisposeOfUnregisteredInstances;
    q->propagateUnregisterOfDisposedInstances = p->propagateUnregisterOfDisposedInstances;
    q->typeSupport = p->typeSupport;
    // Has to be stored before copyReaderShared runs at the end, which reads it to decide about the
    // reliable settings.
    q->reliable = p->reliability.kind == PRES_RELIABILITY_RELIABLE ? 1 : 0;
    q->maxBlockingTime = p->reliability.maxBlockingTime;
    q->acknowledgmentKind = p->reliability.acknowledgmentKind;
    q->disablePositiveAcks = p->disablePositiveAcks;
    q->sampleSignature = p->sampleSignature;
    q->liveliness = p->liveliness;
    q->durability = p->durability;
    q->destinationOrder = p->destinationOrder;
    q->ownershipKind = p->ownershipKind;
    q->readerResourceLimits = p->readerResourceLimits;
    q->history = p->history;
    q->resourceLimits = p->resourceLimits;
    q->serviceKind = p->serviceKind;
    q->statelessSpecial = p->statelessSpecial;
    q->typeConsistency = p->typeConsistency;
    if (!PRESLocatorQosPolicy_copy(&q->multicastLocators, &p->multicastLocators)) {
        logFailure(CONTEXT, "copyMulticastLocator");
        return 0;
    }
    if (!PRESAvailabilityQosPolicy_copy(&q->availability, &p->availability)) {
        logFailure(CONTEXT, "copyAvailabilityPolicy");
        return 0;
    }
    if (topic != nullptr) q->topic = *topic;
    // The presentation comes from this argument and not from the property's own presentation
    // member, although the copy to a property does fill that member.
    if (presentation != nullptr) q->presentation = *presentation;
    if (!PRESEntityNameQosPolicy_copy(&q->entityName, &p->entityName)) {
        logFailure(CONTEXT, "copySubscriptionName");
        return 0;
    }
    return copyReaderShared(q, p, CONTEXT);
}

// As for the writer, the caller's property must be initialised, because its buffers decide which
// deep members are filled, and a return of 0 can leave it partly filled.
int PRESPsServiceReaderRW_copyToProperty(const PRESPsServiceReaderQos *q,
                                         PRESPsServiceReaderProperty *p)
{
    static const char *const CONTEXT = "PRESPsServiceReaderRW_copyToProperty";
    p->transportPriority = q->transportPriority;
    std::memcpy(p->transportAliases, q->transportAliases, sizeof(p->transportAliases));
    p->securityAttributes = q->securityAttributes;
    if (!PRESLocatorDerivableQosPolicy_copy(&p->unicastLocators, &q->unicastLocators) ||
        !PRESLocatorQosPolicy_copy(&p->multicastLocators, &q->multicastLocators)) {
        logFailure(CONTEXT, "copyUnicastLocator");
        return 0;
    }
    p->durability = q->durability;
    p->reliability.kind = q->reliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
    p->reliability.maxBlockingTime = q->maxBlockingTime;
    p->reliability.acknowledgmentKind = q->acknowledgmentKind;
    p->serviceWord1 = q->serviceWord1;
    p->minimumSeparation = q->minimumSeparation;
    p->liveliness = q->liveliness;
    p->ownershipKind = q->ownershipKind;
    p->presentation = q->presentation;
    p->destinationOrder = q->destinationOrder;
    p->deadline = q->deadline;
    p->latencyBudget = q->latencyBudget;
    if (!copyUserDataOut(&p->userData, &q->userData, CONTEXT) ||
        !copyPropertyListOut(&p->propertyList, &q->propertyList, CONTEXT)) {
        return 0;
    }
    p->virtualGuid = q->virtualGuid;
    p->serviceKind = q->serviceKind;
    p->disablePositiveAcks = q->disablePositiveAcks;
    p->sampleSignature = q->sampleSignature;
    const JIXNtpTime &data = q->availability.maxDataAvailabilityWaitingTime;
    const JIXNtpTime &endpoint = q->availability.maxEndpointAvailabilityWaitingTime;
    // One unset time is enough here, even when the other holds a value.
    const bool unsetWaiting = sameTime(data, kUnset) || sameTime(endpoint, kUnset);
    // Derived from the record on each call. It is 1 for any acknowledgment kind other than
    // protocol, or when either waiting time is set and not zero: {2, 0} is enough whatever the
    // scope. Otherwise an unset time together with a scope above topic gives 1. Two zero times
    // with protocol acknowledgment give 0 even at a wide scope. The last test relies on the access
    // scopes being numbered from narrow to wide.
    p->virtualWriter =
        (q->acknowledgmentKind != PRES_ACKNOWLEDGMENT_PROTOCOL || isSetAndNotZero(data) ||
         isSetAndNotZero(endpoint) ||
         (unsetWaiting && q->presentation.accessScope > PRES_ACCESS_SCOPE_TOPIC))
            ? 1
            : 0;
    if (!copyNameOut(&p->entityName, &q->entityName, CONTEXT, "copySubscriptionName")) return 0;
    p->securityAttributeMask = q->securityAttributeMask;
    p->typeConsistency = q->typeConsistency;
    p->serviceWord2 = q->serviceWord2;
    p->flags = q->flags;
    p->history = q->history;
    p->resourceLimits = q->resourceLimits;
    p->readerResourceLimits = q->readerResourceLimits;
    p->readerDataLifecycle = q->readerDataLifecycle;
    p->statelessSpecial = q->statelessSpecial;
    p->expectsInlineQos = q->expectsInlineQos;
    p->propagateDisposeOfUnregisteredInstances = q->propagateDisposeOfUnregisteredInstances;
    p->propagateUnregisterOfDisposedInstances = q->propagateUnregisterOfDisposedInstances;
    p->typeSupport = q->typeSupport;
    if (!copyAvailabilityOut(&p->availability, &q->availability, CONTEXT)) return 0;
    // The same condition under which copyReaderShared stores them. For other readers the caller's
    // settings are left as they were, since the record's were not filled from a property.
    if ((q->flags & PRES_PS_ENDPOINT_FLAG_STATELESS) != 0 || q->reliable) {
        p->reliableSettings = q->reliableSettings;
    }
    if ((q->flags & PRES_PS_ENDPOINT_FLAG_STATELESS) != 0) p->pairedObjectId = q->pairedObjectId;
    return 1;
}
