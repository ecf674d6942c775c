/* ParticipantProperty: the participant's stored property, the immutable
 * check, the pools that hold the property's variable members, and the
 * locator rules of endpoints that name none of their own.
 *
 * Design notes
 * 1. The stored property is written whole once at creation (immutable
 *    store, then mutable store); later only by setProperty and
 *    setPeerHostEpoch, inside tableEA. The immutable check before a change
 *    reads without the lock: the fields it reads never change.
 * 2. Variable members (user data, property list, names, transport
 *    information) live in fixed-size pool buffers sized by the property's
 *    limits, so a change never allocates from the heap.
 * 3. Locator lists are read only within 0 .. 16 entries. */
#include "presentation/ParticipantImpl.h"

#include "platform/Heap.h"

#include <cstring>

namespace {

const char *const ENTITY = "Participant";

// Three-way compare by ordering rather than by subtraction, so values far apart cannot overflow:
// signOf(INT32_MIN, 1) is -1. The result is exactly -1, 0 or 1, and it works for bool too, where
// false sorts before true.
template <typename T>
int signOf(T a, T b)
{
    return a > b ? 1 : (a < b ? -1 : 0);
}

// Both ends are valid: 0 is an empty list and PRES_LOCATOR_LIST_MAX a full one. Loops in this file
// index the fixed locator array up to count, so a negative or larger count has to be refused
// before them.
bool validCount(int32_t count) { return count >= 0 && count <= PRES_LOCATOR_LIST_MAX; }

// Makes an empty list whose unused slots carry kind -1. The fill with zeros has to come first,
// since it would set the kinds back to 0.
void defaultLocators(PRESLocatorQosPolicy *list)
{
    std::memset(list, 0, sizeof *list);
    for (JIXNetioLocator &l : list->locators) l.kind = -1;
}

// Only the first two members differ from table to table. The whole struct is compared bytewise by
// the immutable check, so the two fixed members take part in that comparison as well.
PRESParticipantTableSettings settings(int32_t initial, int32_t maximal)
{
    return {initial, maximal, -1, 1};
}

/* Copies one locator, count 1. */
void copyFirst(int32_t *count, JIXNetioLocator *locators, const JIXNetioLocator &first)
{
    locators[0] = first;
    *count = 1;
}

/* Reports a difference of the immutable check. */
int differs(const char *name, int sign)
{
    // Logged under the name of the public check, not of this helper. The sign is handed through
    // unchanged, so a caller can report and return in one statement.
    PRESParticipant_logError("PRESParticipant_compareImmutableProperty",
                             &PRES_LOG_EQUAL_PROPERTY_FAILURE_s, name);
    return sign;
}

// On false the area is not held, so the caller returns at once and does not call leaveTable. On
// true each path out of the caller has to leave the area again.
bool enterTable(PRESParticipant *p, const char *context, REDAWorker *worker)
{
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return false;
    }
    return true;
}

bool leaveTable(PRESParticipant *p, const char *context, REDAWorker *worker)
{
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
        return false;
    }
    return true;
}

/* The last step of setProperty and setPeerHostEpoch: leaves tableEA. A
 * failed leave fails the change and takes back a success reason, so the
 * caller never sees a failure reported as OK. Returns: ok, or 0. */
int leaveAfterChange(PRESParticipant *p, int ok, int *failReason, const char *context,
                     REDAWorker *worker)
{
    if (leaveTable(p, context, worker)) return ok;
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    return 0;
}

/* The change notice of setProperty and setPeerHostEpoch: the listener,
 * then the trusted state. Requires: tableEA held. */
bool tellChanged(PRESParticipant *p, const char *context, REDAWorker *worker)
{
    // Both the listener and its callback are optional. The callback gets a pointer to the stored
    // property itself, not a copy, which is why tableEA must stay held while it runs. It sees the
    // new values, as the callers store them before this call.
    PRESLocalParticipantConfigListener *listener = p->localParticipantConfigListener;
    if (listener != nullptr && listener->onAfterLocalParticipantPropertyChanged != nullptr) {
        listener->onAfterLocalParticipantPropertyChanged(listener, &p->guid, &p->property, worker);
    }
    if (!PRESParticipant_updateTrustedState(p, worker)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "update trusted state");
        return false;
    }
    return true;
}

/* The locators of a remote endpoint taken from a participant's property. */
void remoteListOf(const PRESParticipantProperty &property, bool builtin, int mode,
                  PRESLocatorQosPolicy *out)
{
    // A builtin endpoint takes the metatraffic lists and a user endpoint the default lists; mode
    // then picks unicast or multicast. Any mode other than unicast is treated as multicast, so a
    // builtin endpoint with PRES_LOCATOR_MODE_MULTICAST gets metatrafficMulticastLocators.
    const PRESLocatorQosPolicy &list =
        mode == PRES_LOCATOR_MODE_UNICAST
            ? (builtin ? property.metatrafficUnicastLocators : property.defaultUnicastLocators)
            : (builtin ? property.metatrafficMulticastLocators : property.defaultMulticastLocators);
    // A list that cannot be copied counts as an empty one; the caller still succeeds, with no
    // locators.
    if (!PRESLocatorQosPolicy_copy(out, &list)) out->count = 0;
}

// Tries three sources in order: the locators the endpoint announced, the local endpoint rules when
// the guid belongs to this very participant, and last the stored property of the remote
// participant. derived tells the reader of out whether the locators are the endpoint's own (0) or
// come from a participant (1).
int fillRemote(PRESParticipant *p, PRESLocatorDerivableQosPolicy *out,
               const PRESLocatorQosPolicy *announced, const MIGRtpsGuid *remoteGuid, int mode,
               const char *context, REDAWorker *worker)
{
    // NULL and an empty list mean the same here: nothing was announced, so the locators are
    // derived.
    if (announced != nullptr && announced->count >= 1) {
        out->derived = 0;
        return PRESLocatorQosPolicy_copy(&out->locators, announced);
    }
    out->derived = 1;
    // The low octet of an RTPS object id is the entity kind: 0x000100c2 gives 0xc2. The builtin
    // bit is tested on this octet.
    const uint32_t kind = remoteGuid->objectId & 0xffu;
    // The three prefix parts name the participant. objectId is left out of the comparison because
    // it differs between endpoints of one participant.
    if (remoteGuid->hostId == p->guid.hostId && remoteGuid->appId == p->guid.appId &&
        remoteGuid->instanceId == p->guid.instanceId) {
        // An empty endpoint list sends PRESParticipant_fillLocalEndpointLocator past its first
        // branch, to the locators of the participant's property.
        PRESLocatorQosPolicy none = {};
        // The count must be 0 before the call: for a user endpoint in multicast mode the callee
        // returns 1 without writing count, and an old value would then pass for a number of valid
        // locators.
        out->locators.count = 0;
        return PRESParticipant_fillLocalEndpointLocator(p, &out->locators.count,
                                                        out->locators.locators, &none, kind, mode,
                                                        worker);
    }
    // Starting from the default gives each member a defined value, with NULL in the variable
    // members, before the lookup writes to it.
    PRESParticipantProperty remote = PRESParticipantProperty_default();
    if (!PRESParticipant_getRemoteParticipantProperty(p, &remote, remoteGuid, worker)) {
        PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s, "property");
        return 0;
    }
    remoteListOf(remote, (kind & PRES_ENTITY_KIND_BUILTIN_BIT) != 0, mode, &out->locators);
    return 1;
}

}  // namespace

/* ========================================================================
 * Defaults and policies */

PRESParticipantProperty PRESParticipantProperty_default()
{
    PRESParticipantProperty p;
    // Zero-filling leaves the buffer pointers NULL, which PRESParticipant_getProperty reads as "do
    // not copy this member". It also defines the padding, which matters because parts of the
    // property are later compared with memcmp.
    std::memset(&p, 0, sizeof p);
    p.protocolVersion = 0x0201;
    p.vendorId = MIG_RTPS_VENDOR_ID;
    p.participantLivelinessLeaseDuration = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    // The third part is the character '0', not the number 0; PRESProductVersion_compare compares
    // it by its character code.
    p.productVersion = {0, 0, '0', 0};
    p.pluginPromiscuityKind = 1;
    defaultLocators(&p.metatrafficUnicastLocators);
    defaultLocators(&p.metatrafficMulticastLocators);
    defaultLocators(&p.defaultUnicastLocators);
    defaultLocators(&p.defaultMulticastLocators);
    p.remoteParticipantPurgeKind = 1;
    p.maxLivelinessLossDetectionPeriod = {100, 0};
    const COMMENDActiveFacadeProperty facade = COMMENDActiveFacadeProperty_default();
    // A byte copy carries the padding of facade along, which a member-wise assignment need not do.
    // The immutable check compares this member with memcmp, so differing padding alone would count
    // as a changed property.
    std::memcpy(&p.facadeProperty, &facade, sizeof facade);
    p.entityFactoryAutoenable = 1;
    // Only the local topic table (1024) and the remote participant table (4096) get a positive
    // maximum by default; the other tables get -1.
    p.stringTable = settings(8, -1);
    p.flowControllerTable = settings(4, -1);
    p.typeObjectTable = settings(8, -1);
    p.localTypeTable = settings(8, -1);
    p.localTopicTable = settings(8, 1024);
    p.topicTypeTable = settings(8, -1);
    p.contentFilteredTopicTable = settings(4, -1);
    p.contentFilterTypeTable = settings(4, -1);
    p.remoteParticipantTable = settings(8, 4096);
    p.ignoredEntityTable = settings(8, -1);
    p.ignoredLocatorTable = settings(8, -1);
    p.participantUserDataMaxLength = 256;
    p.topicDataMaxLength = 256;
    p.typeCodeMaxSerializedLength = 1024;
    p.typeObjectMaxSerializedLength = 1024;
    p.serializedTypeObjectDynamicAllocationThreshold = 1024;
    p.typeObjectMaxDeserializedLength = 1024;
    p.deserializedTypeObjectDynamicAllocationThreshold = 1024;
    p.contentFilterPropertyMaxLength = 256;
    // With these two limits a property list buffer holds 32 entries and 1024 + 2 * 32 = 1088
    // octets of string space. Both limits feed PRESParticipant_getPropertyBufferSize.
    p.participantPropertyListMaxLength = 32;
    p.participantPropertyStringMaxLength = 1024;
    p.channelListMaxLength = 32;
    p.channelFilterExpressionMaxLength = 255;
    p.transportInfoListMaxLength = 12;
    p.typeSupport.cdrPaddingKind = 2;
    return p;
}

// Copies into storage that dst already names; nothing is allocated. Each name that is set in src
// needs a buffer of PRES_ENTITY_NAME_LENGTH_MAX + 1 characters in dst, or the copy returns 0. The
// name is handled before the role name, so a failure on the second leaves the first already
// written.
int PRESEntityNameQosPolicy_copy(PRESEntityNameQosPolicy *dst, const PRESEntityNameQosPolicy *src)
{
    static const char *const context = "PRESEntityNameQosPolicy_copy";
    char **to[2] = {&dst->name, &dst->roleName};
    const char *from[2] = {src->name, src->roleName};
    const char *what[2] = {"Entity name", "Entity roleName"};
    for (int i = 0; i < 2; ++i) {
        if (from[i] == nullptr) {
            /* The destination's storage is its owner's (a pool buffer or the
             * caller's): it is not freed here, only no longer named. */
            *to[i] = nullptr;
            // The pointer to the storage is gone from dst after this step. An owner that still
            // needs the buffer, to reuse it or give it back, has to keep its own copy of the
            // pointer or return the buffer beforehand.
            continue;
        }
        // The scan stops after PRES_ENTITY_NAME_LENGTH_MAX + 1 characters, so an overlong name is
        // never read to its end. A name of exactly the maximum length passes; one character more
        // is refused, not cut.
        const size_t length = strnlen(from[i], PRES_ENTITY_NAME_LENGTH_MAX + 1);
        if (*to[i] == nullptr || length > static_cast<size_t>(PRES_ENTITY_NAME_LENGTH_MAX)) {
            PRESParticipant_logError(context, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, what[i]);
            return 0;
        }
        // dst and src may share storage: the same pointer needs no copy, and memmove copes with
        // overlap. The extra character is the terminator.
        if (*to[i] != from[i]) std::memmove(*to[i], from[i], length + 1);
    }
    return 1;
}

// Orders by name first, then by role name. A NULL name sorts before any set name, even an empty
// one: NULL against "" gives -1, so unset and empty count as different.
int PRESEntityNameQosPolicy_compare(const PRESEntityNameQosPolicy *a,
                                    const PRESEntityNameQosPolicy *b)
{
    const char *l[2] = {a->name, a->roleName};
    const char *r[2] = {b->name, b->roleName};
    for (int i = 0; i < 2; ++i) {
        if (l[i] == nullptr || r[i] == nullptr) {
            const int c = signOf(l[i] != nullptr, r[i] != nullptr);
            if (c != 0) return c;
            continue;
        }
        const int c = std::strncmp(l[i], r[i], PRES_ENTITY_NAME_LENGTH_MAX + 1);
        if (c != 0) return c;
    }
    return 0;
}

// Compares major, minor, release and revision in that order and returns the first difference
// itself, not just its sign: minor 2 against minor 0 gives 2. Callers should rely on the sign
// only.
int PRESProductVersion_compare(const PRESProductVersion *a, const PRESProductVersion *b)
{
    // The release is a character; the cast fixes its signedness, so the order does not depend on
    // whether char is signed on the platform.
    const signed char l[4] = {a->major, a->minor, static_cast<signed char>(a->release), a->revision};
    const signed char r[4] = {b->major, b->minor, static_cast<signed char>(b->release), b->revision};
    for (int i = 0; i < 4; ++i) {
        if (l[i] != r[i]) return l[i] - r[i];
    }
    return 0;
}

// Two NULL policies are equal, and NULL never equals a set one. pluginData is compared with ==, so
// two separate objects of equal content would not match if it refers to them.
int PRESTypeSupportQosPolicy_equal(const PRESTypeSupportQosPolicy *a,
                                   const PRESTypeSupportQosPolicy *b)
{
    if (a == nullptr || b == nullptr) return a == b;
    return a->pluginData == b->pluginData && a->cdrPaddingKind == b->cdrPaddingKind;
}

// derived is written whatever becomes of the list; the return value is that of the list copy
// alone.
int PRESLocatorDerivableQosPolicy_copy(PRESLocatorDerivableQosPolicy *dst,
                                       const PRESLocatorDerivableQosPolicy *src)
{
    dst->derived = src->derived;
    return PRESLocatorQosPolicy_copy(&dst->locators, &src->locators);
}

/* ========================================================================
 * Pools */

int32_t PRESParticipant_getPropertyBufferSize(int32_t maximum, int32_t stringMaximum)
{
    // Returns -1 for a limit below 0 or a size that does not fit an int32_t, and
    // PRESParticipant_getBufferForSequenceProperty turns that into a failure.
    if (maximum < 0 || stringMaximum < 0) return -1;
    // Computed in 64 bits so that an oversized limit is seen rather than wrapped: a maximum of
    // 1073741824 makes 2 * maximum alone 2147483648, above INT32_MAX. The term of two octets per
    // entry belongs to the string space and must match the capacity that
    // PRESParticipant_getBufferForSequenceProperty sets.
    const int64_t size = static_cast<int64_t>(maximum) * static_cast<int64_t>(sizeof(PRESProperty)) +
                         stringMaximum + 2 * static_cast<int64_t>(maximum);
    return size > INT32_MAX ? -1 : static_cast<int32_t>(size);
}

namespace {

/* Takes a buffer of at least bytes octets from pool. Returns: it, or NULL. */
void *takeBuffer(REDAFastBufferPool *pool, int64_t bytes)
{
    // Pool buffers have one fixed size, so a request above it is refused instead of being served
    // by a buffer that is too short. A request for 0 octets still takes a whole buffer.
    if (pool == nullptr || bytes < 0 || bytes > pool->bufferSize) return nullptr;
    return REDAFastBufferPool_getBuffer(pool);
}

/* Gives buffer (NULL: nothing) back to pool. Returns: 0 when there is a
 * buffer but no pool. */
int giveBuffer(void *buffer, REDAFastBufferPool *pool)
{
    // Nothing to give back is a success even without a pool. As the return functions below clear
    // the list's pointer, returning the same list twice does no harm.
    if (buffer == nullptr) return 1;
    if (pool == nullptr) return 0;
    REDAFastBufferPool_returnBuffer(pool, buffer);
    return 1;
}

/* Lays out m entries of Entry, then the string space, in buffer. */
template <typename List, typename Entry>
void layOut(List *list, void *buffer, int32_t maximum, uint32_t stringCapacity, Entry **entries)
{
    *entries = static_cast<Entry *>(buffer);
    // Requires a buffer of at least maximum * sizeof(Entry) + stringCapacity octets; the callers
    // make sure of it through takeBuffer. The entries stay uninitialized, and length 0 marks them
    // as not in use.
    list->maximum = static_cast<uint32_t>(maximum);
    list->length = 0;
    // The entries come first, at the buffer's own alignment, and the strings follow, as characters
    // need none.
    list->stringSpace = static_cast<char *>(buffer) + static_cast<size_t>(maximum) * sizeof(Entry);
    list->stringCapacity = stringCapacity;
    list->stringUsed = 0;
}

/* Detaches the entries and string space of list. Returns: the buffer. */
template <typename List, typename Entry>
void *detach(List *list, Entry **entries)
{
    // layOut puts the entries at the very start of the buffer, so the entries pointer is also the
    // address the pool handed out. It is read before it is cleared, and it must never be moved
    // forward while the list is in use.
    void *buffer = *entries;
    *entries = nullptr;
    list->maximum = 0;
    list->length = 0;
    list->stringSpace = nullptr;
    list->stringCapacity = 0;
    list->stringUsed = 0;
    return buffer;
}

}  // namespace

// Asks for 0 octets, so any size of pool buffer will do, and then takes the whole buffer size as
// the maximum. That may be more than the property's own limit; a caller with a tighter limit
// lowers maximum afterwards, as PRESParticipant_storeMutableProperty does.
int PRESParticipant_getBufferForSequenceOctet(PRESSequenceOctet *list, REDAFastBufferPool *pool)
{
    void *buffer = takeBuffer(pool, 0);
    if (buffer == nullptr) return 0;
    list->octets = static_cast<uint8_t *>(buffer);
    list->maximum = static_cast<uint32_t>(pool->bufferSize);
    list->length = 0;
    return 1;
}

// Takes room for maximum elements, or returns 0 with list untouched when maximum is negative, the
// pool is missing or empty, or its buffers are too small.
int PRESParticipant_getBufferForSequenceTransportInfo(PRESTransportInfoSeq *list,
                                                      REDAFastBufferPool *pool, int32_t maximum)
{
    void *buffer =
        maximum < 0 ? nullptr
                    : takeBuffer(pool, static_cast<int64_t>(maximum) *
                                           static_cast<int64_t>(sizeof(PRESTransportInfo)));
    if (buffer == nullptr) return 0;
    list->elements = static_cast<PRESTransportInfo *>(buffer);
    list->maximum = static_cast<uint32_t>(maximum);
    list->length = 0;
    return 1;
}

// One pool buffer holds both the entries and their strings, so the list is given back by returning
// a single buffer. On failure list is not changed.
int PRESParticipant_getBufferForSequenceProperty(PRESSequenceProperty *list,
                                                 REDAFastBufferPool *pool, int32_t maximum,
                                                 int32_t stringMaximum)
{
    const int32_t size = PRESParticipant_getPropertyBufferSize(maximum, stringMaximum);
    void *buffer = size < 0 ? nullptr : takeBuffer(pool, size);
    if (buffer == nullptr) return 0;
    // This 32-bit sum cannot overflow, because the size check above has already accepted a larger
    // total that includes it. Limits of 32 entries and 1024 octets give a capacity of 1088.
    layOut(list, buffer, maximum, static_cast<uint32_t>(stringMaximum + 2 * maximum),
           &list->entries);
    return 1;
}

// Laid out like a property list, but the string capacity is exactly stringMaximum, with no extra
// octets per entry. The size is summed in 64 bits and then checked against the pool's buffer size.
int PRESParticipant_getBufferForSequenceEndpointGroup(PRESSequenceEndpointGroup *list,
                                                      REDAFastBufferPool *pool, int32_t maximum,
                                                      int32_t stringMaximum)
{
    void *buffer = maximum < 0 || stringMaximum < 0
                       ? nullptr
                       : takeBuffer(pool, static_cast<int64_t>(maximum) *
                                                  static_cast<int64_t>(sizeof(PRESEndpointGroup)) +
                                              stringMaximum);
    if (buffer == nullptr) return 0;
    layOut(list, buffer, maximum, static_cast<uint32_t>(stringMaximum), &list->entries);
    return 1;
}

// The list is emptied before its buffer goes back, so it never points at memory the pool may hand
// out again. It is empty even when 0 is returned for a missing pool.
int PRESParticipant_returnBufferFromSequenceOctet(PRESSequenceOctet *list, REDAFastBufferPool *pool)
{
    void *buffer = list->octets;
    list->maximum = 0;
    list->length = 0;
    list->octets = nullptr;
    return giveBuffer(buffer, pool);
}

int PRESParticipant_returnBufferFromSequenceTransportInfo(PRESTransportInfoSeq *list,
                                                          REDAFastBufferPool *pool)
{
    void *buffer = list->elements;
    list->maximum = 0;
    list->length = 0;
    list->elements = nullptr;
    return giveBuffer(buffer, pool);
}

int PRESParticipant_returnBufferFromSequenceProperty(PRESSequenceProperty *list,
                                                     REDAFastBufferPool *pool)
{
    // detach runs before giveBuffer, as its result is the argument; the list is therefore cleared
    // whether or not the buffer finds a pool.
    return giveBuffer(detach(list, &list->entries), pool);
}

int PRESParticipant_returnBufferFromSequenceEndpointGroup(PRESSequenceEndpointGroup *list,
                                                          REDAFastBufferPool *pool)
{
    return giveBuffer(detach(list, &list->entries), pool);
}

/* ========================================================================
 * The stored property */

namespace {

/* Whether every copy of a mutable store succeeds, tested in the store's
 * order before the first copy writes: a copy failing after another was
 * stored would leave the record half changed (and a failed property list
 * copy empties the stored list). Logs the copy that would fail as the
 * store does. Names are copied into stack buffers, which fails as the
 * copy into the record's name buffers would. */
bool storeFits(const PRESParticipantProperty &s, const PRESParticipantProperty &given, bool enabled,
               const char *context)
{
    // Equal data is not tested, since the store skips that copy too. Each test here mirrors one
    // copy in PRESParticipant_storeMutableProperty, so a new copy there needs its test here.
    if (PRESSequenceOctet_compare(&s.userData, &given.userData) != 0 &&
        !PRESSequenceOctet_copyFits(&s.userData, &given.userData)) {
        PRESParticipant_logError(context, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, ENTITY);
        return false;
    }
    if (PRESPropertyQosPolicy_compare(&s.propertyList, &given.propertyList) != 0 &&
        !PRESPropertyQosPolicy_copyFits(&s.propertyList, &given.propertyList)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "copyPropertyPolicy");
        return false;
    }
    // For an enabled participant the names are known to be equal by now and are not stored, so
    // there is nothing to test.
    if (!enabled) {
        char name[PRES_ENTITY_NAME_LENGTH_MAX + 1];
        char roleName[PRES_ENTITY_NAME_LENGTH_MAX + 1];
        // Both scratch pointers are set, so the copy can fail only for a name that is too long,
        // which is what remains once the record has its name buffers.
        PRESEntityNameQosPolicy scratch = {name, roleName};
        if (!PRESEntityNameQosPolicy_copy(&scratch, &given.participantName)) {
            PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "copyParticipantName");
            return false;
        }
    }
    const PRESLocatorQosPolicy *const lists[4] = {
        &given.defaultUnicastLocators, &given.metatrafficUnicastLocators,
        &given.defaultMulticastLocators, &given.metatrafficMulticastLocators};
    for (const PRESLocatorQosPolicy *list : lists) {
        if (!validCount(list->count)) {
            PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "copyLocator");
            return false;
        }
    }
    return true;
}

}  // namespace

// Returns 0 when no checked field differs, else a nonzero value for the first difference; later
// fields are not looked at. Nonzero makes PRESParticipant_setProperty refuse the change. A field
// that is neither checked here nor copied by the mutable store, such as flowControllerTable, keeps
// its stored value without an error.
int PRESParticipant_compareImmutableProperty(PRESParticipant *p,
                                             const PRESParticipantProperty *given, REDAWorker *)
{
    const PRESParticipantProperty &s = p->property;
    const PRESParticipantProperty &g = *given;
    if (g.protocolVersion != s.protocolVersion)
        return differs("protocol version", g.protocolVersion - s.protocolVersion);
    if (g.vendorId != s.vendorId) return differs("vendor ID", g.vendorId - s.vendorId);
    if (g.managerKeyCount != s.managerKeyCount)
        return differs("manager key count", signOf(g.managerKeyCount, s.managerKeyCount));
    // The counts are equal at this point. Clamping to 0 .. 4 keeps the loop within four keys
    // whatever the count says: 7 compares four keys, -1 none.
    const int32_t keys = s.managerKeyCount < 0 ? 0 : (s.managerKeyCount > 4 ? 4 : s.managerKeyCount);
    for (int32_t i = 0; i < keys; ++i) {
        if (g.managerKeys[i] != s.managerKeys[i])
            return differs("manager key", signOf(g.managerKeys[i], s.managerKeys[i]));
    }
    // A byte compare that includes padding, so a caller does best to start from a property got
    // from PRESParticipant_getProperty, which copies bytes. The sign reflects byte order, not
    // which setting is larger.
    int c = std::memcmp(&g.facadeProperty, &s.facadeProperty, sizeof s.facadeProperty);
    if (c != 0) return differs("active facade property", c > 0 ? 1 : -1);
    const struct {
        const PRESParticipantTableSettings *given, *stored;
        const char *name;
    } tables[] = {{&g.stringTable, &s.stringTable, "stringTable"},
                  {&g.localTypeTable, &s.localTypeTable, "localTypeTable"},
                  {&g.localTopicTable, &s.localTopicTable, "localTopicTable"},
                  {&g.topicTypeTable, &s.topicTypeTable, "topic/type table"},
                  {&g.remoteParticipantTable, &s.remoteParticipantTable, "remoteParticipantTable"}};
    // Each table's settings are compared as a whole, so the log names the table but not the member
    // that differs.
    for (const auto &t : tables) {
        c = std::memcmp(t.given, t.stored, sizeof *t.stored);
        if (c != 0) return differs(t.name, c > 0 ? 1 : -1);
    }
    const struct {
        int32_t given, stored;
        const char *name;
    } limits[] = {
        {g.participantUserDataMaxLength, s.participantUserDataMaxLength, "participant user data max"},
        {g.topicDataMaxLength, s.topicDataMaxLength, "topic data max"},
        {g.participantUserObjectSize, s.participantUserObjectSize, "participant user object size"},
        {g.participantUserObjectAlignment, s.participantUserObjectAlignment,
         "participant user object alignment"},
        {g.topicUserObjectSize, s.topicUserObjectSize, "topic user object size"},
        {g.topicUserObjectAlignment, s.topicUserObjectAlignment, "topic user object alignment"},
    };
    for (const auto &l : limits) {
        if (l.given != l.stored) return differs(l.name, signOf(l.given, l.stored));
    }
    c = PRESProductVersion_compare(&g.productVersion, &s.productVersion);
    if (c != 0) return differs("product version", c > 0 ? 1 : -1);
    if (g.pluginPromiscuityKind != s.pluginPromiscuityKind)
        return differs("plugin promiscuity kind", signOf(g.pluginPromiscuityKind, s.pluginPromiscuityKind));
    if (g.builtinEndpointMask != s.builtinEndpointMask)
        return differs("builtin endpoint mask", signOf(g.builtinEndpointMask, s.builtinEndpointMask));
    const struct {
        int32_t given, stored;
        const char *name;
    } lengths[] = {
        {g.typeCodeMaxSerializedLength, s.typeCodeMaxSerializedLength,
         "type code maximum serialized length"},
        {g.typeObjectMaxSerializedLength, s.typeObjectMaxSerializedLength,
         "type object maximum serialized length"},
        {g.serializedTypeObjectDynamicAllocationThreshold,
         s.serializedTypeObjectDynamicAllocationThreshold,
         "serialized type object dynamic allocation threshold"},
        {g.typeObjectMaxDeserializedLength, s.typeObjectMaxDeserializedLength,
         "type object maximum deserialized length"},
        {g.deserializedTypeObjectDynamicAllocationThreshold,
         s.deserializedTypeObjectDynamicAllocationThreshold,
         "deserialized type object dynamic allocation threshold"},
        {g.transportInfoListMaxLength, s.transportInfoListMaxLength,
         "transport_info_list_max_length"},
    };
    // A difference gives 1 in either direction, so for these fields the result tells only that
    // they differ, not which value is larger.
    for (const auto &l : lengths) {
        if (l.given != l.stored) return differs(l.name, 1);
    }
    if (g.discoverySettings.vendorBuiltinEndpointMask != s.discoverySettings.vendorBuiltinEndpointMask)
        return differs("vendor builtin endpoint mask",
                       signOf(g.discoverySettings.vendorBuiltinEndpointMask,
                              s.discoverySettings.vendorBuiltinEndpointMask));
    // Only on or off is compared: 1 and 2 count as the same setting.
    if ((g.securityEnabled != 0) != (s.securityEnabled != 0))
        return differs("NULL-ness of com.jix.serv.load_plugins", 1);
    if (g.serviceKind != s.serviceKind)
        return differs("service kind", signOf(g.serviceKind, s.serviceKind));
    return 0;
}

// Has to run before the first mutable store, which sizes the participant's buffers by the limits
// written here. The whole property is copied and the members that must not come from the caller
// are then put back.
int PRESParticipant_storeImmutableProperty(PRESParticipant *p,
                                           const PRESParticipantProperty *property)
{
    PRESParticipantProperty &s = p->property;
    // These members point to buffers held by the record. Without saving them the copy would lose
    // those buffers and leave the record pointing at the caller's memory, which may not outlive
    // the call.
    const PRESTransportInfoSeq transportInfo = s.transportInfo;
    const PRESSequenceOctet userData = s.userData;
    const PRESSequenceProperty propertyList = s.propertyList;
    const PRESEntityNameQosPolicy names = s.participantName;
    const int32_t autoenable = s.entityFactoryAutoenable;
    std::memcpy(&s, property, sizeof s);
    s.transportInfo = transportInfo;
    s.userData = userData;
    s.propertyList = propertyList;
    s.participantName = names;
    // Left as it was, because the mutable store is what sets it.
    s.entityFactoryAutoenable = autoenable;
    return 1;
}

// Works in four steps: refuse changed names on an enabled participant, take any buffer still
// lacking, test that the copies fit, then copy. The order keeps a refused change from touching
// stored values. Outside creation the caller holds tableEA.
int PRESParticipant_storeMutableProperty(PRESParticipant *p, int *changed,
                                         const PRESParticipantProperty *property)
{
    static const char *const context = "PRESParticipant_storeMutableProperty";
    PRESParticipantProperty &s = p->property;
    /* The names of an enabled participant are immutable: a change of them
     * refuses the whole change, before any member is stored. */
    const bool enabled = PRESParticipant_isEnabled(p) != 0;
    // Handing in the same names again is accepted, so a caller may read the property, change
    // another member and set it.
    if (enabled &&
        PRESEntityNameQosPolicy_compare(&s.participantName, &property->participantName) != 0) {
        PRESParticipant_logError(context, &PRES_LOG_MODIFY_IMMUTABLE_PROPERTY_s, ENTITY);
        return 0;
    }
    // A buffer is taken only while the record has none. One taken in a call that fails later stays
    // with the record and is used by the next call, so nothing is lost.
    if (s.participantUserDataMaxLength >= 1 && s.userData.octets == nullptr) {
        if (!PRESParticipant_getBufferForSequenceOctet(
                &s.userData, p->remoteParticipantUserDataFastBufferPool)) {
            PRESParticipant_logError(context, &PRES_LOG_GET_BUFFER_FAILURE_s, ENTITY);
            return 0;
        }
        /* The pool's buffers hold one octet more than the limit; the stored
         * data holds no more than the limit, which the announcements and
         * every reader of the property size their storage by. */
        const uint32_t limit = static_cast<uint32_t>(s.participantUserDataMaxLength);
        // With the default limit of 256 the buffer has 257 octets, and maximum goes from 257 to
        // 256.
        if (s.userData.maximum > limit) s.userData.maximum = limit;
    }
    if (s.participantPropertyListMaxLength > 0 && s.propertyList.entries == nullptr &&
        !PRESParticipant_getBufferForSequenceProperty(
            &s.propertyList, p->remoteParticipantPropertyListFastBufferPool,
            s.participantPropertyListMaxLength, s.participantPropertyStringMaxLength)) {
        PRESParticipant_logError(context, &PRES_LOG_GET_BUFFER_FAILURE_s, ENTITY);
        return 0;
    }
    /* With the buffers in place, a copy that cannot succeed refuses the
     * change before any member is stored. */
    if (!storeFits(s, *property, enabled, context)) return 0;
    if (PRESSequenceOctet_compare(&s.userData, &property->userData) != 0 &&
        !PRESSequenceOctet_copy(&s.userData, &property->userData)) {
        PRESParticipant_logError(context, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, ENTITY);
        return 0;
    }
    if (PRESPropertyQosPolicy_compare(&s.propertyList, &property->propertyList) != 0 &&
        !PRESPropertyQosPolicy_copy(&s.propertyList, &property->propertyList)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "copyPropertyPolicy");
        return 0;
    }
    if (s.entityFactoryAutoenable != property->entityFactoryAutoenable) {
        s.entityFactoryAutoenable = property->entityFactoryAutoenable;
    }
    // Each name's storage is settled first, so that the copy below finds a buffer for every name
    // that is set and none for a name that is not.
    if (!enabled) {
        char **stored[2] = {&s.participantName.name, &s.participantName.roleName};
        const char *given[2] = {property->participantName.name, property->participantName.roleName};
        for (int i = 0; i < 2; ++i) {
            if (given[i] == nullptr) {
                // The buffer must go back to the pool here: PRESEntityNameQosPolicy_copy only
                // clears the pointer for a NULL name, and the buffer would then be out of reach.
                if (*stored[i] != nullptr) {
                    REDAFastBufferPool_returnBuffer(p->remoteParticipantParticipantNameFastBufferPool,
                                                    *stored[i]);
                    *stored[i] = nullptr;
                }
            } else if (*stored[i] == nullptr) {
                // Only a name that had no storage takes a buffer; a later change of the name
                // overwrites the same one. A missing pool is handled like an exhausted one.
                void *buffer = p->remoteParticipantParticipantNameFastBufferPool == nullptr
                                   ? nullptr
                                   : REDAFastBufferPool_getBuffer(
                                         p->remoteParticipantParticipantNameFastBufferPool);
                if (buffer == nullptr) {
                    PRESParticipant_logError(context, &PRES_LOG_GET_BUFFER_FAILURE_s, ENTITY);
                    return 0;
                }
                *stored[i] = static_cast<char *>(buffer);
                (*stored[i])[0] = '\0';
            }
        }
        if (!PRESEntityNameQosPolicy_copy(&s.participantName, &property->participantName)) {
            PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "copyParticipantName");
            return 0;
        }
    }
    if (!PRESLocatorQosPolicy_copy(&s.defaultUnicastLocators, &property->defaultUnicastLocators) ||
        !PRESLocatorQosPolicy_copy(&s.metatrafficUnicastLocators,
                                   &property->metatrafficUnicastLocators) ||
        !PRESLocatorQosPolicy_copy(&s.defaultMulticastLocators,
                                   &property->defaultMulticastLocators) ||
        !PRESLocatorQosPolicy_copy(&s.metatrafficMulticastLocators,
                                   &property->metatrafficMulticastLocators)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "copyLocator");
        return 0;
    }
    // Set on each successful store, even when the given values equal the stored ones, so setting
    // an unchanged property on an enabled participant still tells the listener.
    if (changed != nullptr) *changed = 1;
    return 1;
}

// property is input as well as output: its variable members must hold either the caller's own
// buffers or NULL for "not wanted". It must therefore be initialized before the call, for instance
// with PRESParticipantProperty_default.
int PRESParticipant_getProperty(PRESParticipant *p, PRESParticipantProperty *property,
                                REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_getProperty";
    if (!enterTable(p, context, worker)) return 0;
    // Saved because the byte copy below overwrites them with the record's pointers; the copies
    // that follow would then read from and write to the record's own buffers.
    const PRESSequenceOctet userData = property->userData;
    const PRESSequenceProperty propertyList = property->propertyList;
    // A caller that wants the names should give both buffers, as the copy fails when a stored name
    // is set and its destination is NULL. A stored name that is NULL clears the caller's pointer,
    // so the caller keeps its own record of the buffer.
    const PRESEntityNameQosPolicy names = property->participantName;
    const PRESTransportInfoSeq transportInfo = property->transportInfo;
    std::memcpy(property, &p->property, sizeof *property);
    property->userData = userData;
    property->propertyList = propertyList;
    property->participantName = names;
    property->transportInfo = transportInfo;
    int ok = 1;
    // The chain stops at the first copy that fails; members after it keep the caller's buffers but
    // do not receive the stored contents.
    if (property->userData.octets != nullptr &&
        !PRESSequenceOctet_copy(&property->userData, &p->property.userData)) {
        PRESParticipant_logError(context, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, ENTITY);
        ok = 0;
    } else if (property->propertyList.entries != nullptr &&
               !PRESPropertyQosPolicy_copy(&property->propertyList, &p->property.propertyList)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "copyPropertyPolicy");
        ok = 0;
    } else if ((property->participantName.name != nullptr ||
                property->participantName.roleName != nullptr) &&
               !PRESEntityNameQosPolicy_copy(&property->participantName,
                                             &p->property.participantName)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "copyParticipantName");
        ok = 0;
    } else if (property->transportInfo.elements != nullptr &&
               !PRESTransportInfoSeq_copy(&property->transportInfo, &p->property.transportInfo)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "PRESTransportInfoSeq_copy");
        ok = 0;
    }
    // Reached on failed copies as well, so the area is always given back. A failed leave turns a
    // good read into a failure.
    if (!leaveTable(p, context, worker)) ok = 0;
    return ok;
}

// Checks the immutable fields, then stores and announces the change within one stay in tableEA, so
// readers that enter the area see the property before or after the change, not in between.
int PRESParticipant_setProperty(PRESParticipant *p, int *failReason,
                                const PRESParticipantProperty *property, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_setProperty";
    // Set to the general error first, so the early returns below need to write a reason only when
    // they have a more precise one.
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    if (PRESParticipant_compareImmutableProperty(p, property, worker) != 0) {
        if (failReason != nullptr) *failReason = PRES_RETCODE_IMMUTABLE_POLICY;
        return 0;
    }
    if (!enterTable(p, context, worker)) return 0;
    int changed = 0;
    int ok = PRESParticipant_storeMutableProperty(p, &changed, property);
    // A participant that is not enabled stores the change without telling anyone.
    if (ok && changed && PRESParticipant_isEnabled(p)) ok = tellChanged(p, context, worker);
    if (ok && failReason != nullptr) *failReason = PRES_RETCODE_OK;
    return leaveAfterChange(p, ok, failReason, context, worker);
}

// The epoch is raised inside tableEA and announced like a property change, though no other member
// is stored. Before the participant is enabled only the number goes up and the call succeeds
// without a notice.
int PRESParticipant_setPeerHostEpoch(PRESParticipant *p, int *failReason, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_setPeerHostEpoch";
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    if (!enterTable(p, context, worker)) return 0;
    ++p->property.peerHostEpoch;
    int ok = PRESParticipant_isEnabled(p) ? tellChanged(p, context, worker) : 1;
    if (ok && failReason != nullptr) *failReason = PRES_RETCODE_OK;
    return leaveAfterChange(p, ok, failReason, context, worker);
}

/* ========================================================================
 * Endpoint locators */

int PRESParticipant_fillLocalEndpointLocator(PRESParticipant *p, int32_t *count,
                                             JIXNetioLocator *locators,
                                             const PRESLocatorQosPolicy *endpointLocators,
                                             uint32_t entityKind, int mode, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_fillLocalEndpointLocator";
    // An unknown mode is refused before anything is written to count or locators.
    if (mode != PRES_LOCATOR_MODE_UNICAST && mode != PRES_LOCATOR_MODE_MULTICAST) return 0;
    // The endpoint's own locators win over those of the participant; the property is read only
    // when the endpoint names none.
    if (endpointLocators != nullptr && endpointLocators->count >= 1) {
        if (!validCount(endpointLocators->count)) return 0;
        // The caller passed the endpoint list's own array as the output, so the locators are in
        // place already. count is not written in this case.
        if (locators == endpointLocators->locators) return 1;
        // Multicast uses a single locator, unicast the whole list: three own locators give one for
        // multicast and three for unicast. The output array needs room for PRES_LOCATOR_LIST_MAX
        // entries.
        if (mode == PRES_LOCATOR_MODE_MULTICAST) {
            copyFirst(count, locators, endpointLocators->locators[0]);
        } else {
            for (int32_t i = 0; i < endpointLocators->count; ++i) {
                locators[i] = endpointLocators->locators[i];
            }
            *count = endpointLocators->count;
        }
        return 1;
    }
    // The NULL members of the default make PRESParticipant_getProperty copy only the fixed part,
    // so no buffers are needed. The choice below works on this copy, after tableEA has been left.
    PRESParticipantProperty property = PRESParticipantProperty_default();
    if (!PRESParticipant_getProperty(p, &property, worker)) {
        PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s, "property");
        return 0;
    }
    const bool builtin = (entityKind & PRES_ENTITY_KIND_BUILTIN_BIT) != 0;
    if (mode == PRES_LOCATOR_MODE_UNICAST) {
        const PRESLocatorQosPolicy &list =
            builtin ? property.metatrafficUnicastLocators : property.defaultUnicastLocators;
        if (!validCount(list.count)) return 0;
        for (int32_t i = 0; i < list.count; ++i) locators[i] = list.locators[i];
        *count = list.count;
        return 1;
    }
    // count and locators are not written here, so a caller that may ask for a user endpoint's
    // multicast locators sets count to 0 beforehand, as fillRemote does.
    if (!builtin) return 1; /* user endpoints get no multicast */
    const PRESLocatorQosPolicy &metatraffic = property.metatrafficMulticastLocators;
    const PRESLocatorQosPolicy &fallback = property.defaultMulticastLocators;
    // The default list serves only as a fallback: with no metatraffic locator and two default
    // ones, the result is the first default locator and a count of 1. No upper check of count is
    // needed, as only entry 0 is read.
    if (metatraffic.count >= 1) {
        copyFirst(count, locators, metatraffic.locators[0]);
    } else if (fallback.count >= 1) {
        copyFirst(count, locators, fallback.locators[0]);
    } else {
        *count = 0; /* neither list has a locator to give */
    }
    return 1;
}

// Returns 0 when the announced list cannot be copied, the local rules fail or the remote
// participant's property cannot be read; out may be partly written by then.
int PRESParticipant_fillRemoteEndpointUnicastLocatorQos(PRESParticipant *p,
                                                        PRESLocatorDerivableQosPolicy *out,
                                                        const PRESLocatorQosPolicy *announced,
                                                        const MIGRtpsGuid *remoteGuid,
                                                        REDAWorker *worker)
{
    return fillRemote(p, out, announced, remoteGuid, PRES_LOCATOR_MODE_UNICAST,
                      "PRESParticipant_fillRemoteEndpointUnicastLocator", worker);
}

// A user endpoint of another participant can get that participant's default multicast list, while
// one of this participant gets none, because the local rules give user endpoints no multicast.
int PRESParticipant_fillRemoteEndpointMulticastLocatorQos(PRESParticipant *p,
                                                          PRESLocatorDerivableQosPolicy *out,
                                                          const PRESLocatorQosPolicy *announced,
                                                          const MIGRtpsGuid *remoteGuid,
                                                          REDAWorker *worker)
{
    return fillRemote(p, out, announced, remoteGuid, PRES_LOCATOR_MODE_MULTICAST,
                      "PRESParticipant_fillRemoteEndpointMulticastLocatorQos", worker);
}
