/* PsServiceReaderEnable: enabling a local reader: its queue, the type
 * plug-in's endpoint, the reader-service property (locators,
 * fragmentation and reassembly sizes, the protocol values and the
 * properties that tune them), the registrations with the anonymous,
 * reliable and best-effort reader services, the queue's enable, and the
 * release of what it made (PsServiceReaderQueue.h). */
#include "presentation/PsServiceActivity.h"
#include "presentation/PsServiceEndpointProtection.h"
#include "presentation/PsServiceIterator.h"
#include "presentation/PsServiceLink.h"
#include "presentation/PsServiceReaderQueue.h"
#include "presentation/PsServiceSelfAssertion.h"
#include "presentation/PsServiceTopicQuery.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/CstReaderCollator.h"

#include "datastruct/Cursor.h"
#include "reliability/LocalEndpoint.h"
#include "reliability/SrReaderService.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Context string handed to the error logger and to the helpers that log. The steps split out
// below, such as fillServiceProperty and createIn, therefore report under the enabling call and
// not under their own names.
const char *const CONTEXT = "PRESPsService_enableLocalEndpointWithCursor";

/* Properties read while enabling a reader. */
const char *const IGNORE_MEMBER_NAMES = "dds.type_consistency.ignore_member_names";
// Both type-consistency properties are looked up in the reader's list and in the participant's,
// and the results overwrite the record's QoS each time enabling gets that far.
const char *const IGNORE_SEQUENCE_BOUNDS = "dds.type_consistency.ignore_sequence_bounds";
// Read from the reader's list only. One security attribute bit forces the same result, so a false
// value here does not switch the MD5 key hash off when that bit is set.
const char *const FORCE_MD5_KEYHASH = "dds.type_plugin.force_md5_keyhash";
const char *const RECEIVE_WINDOW_SIZE = "dds.data_reader.protocol.receive_window_size";
const char *const ROUND_TRIP_SEC = "dds.data_reader.protocol.round_trip_time_sec";
const char *const ROUND_TRIP_NANOSEC = "dds.data_reader.protocol.round_trip_time_nanosec";
const char *const USE_43_LARGE_DATA = "dds.data_reader.protocol.use_43_large_data_format";
// Read from the participant's list only, and only when the reader being enabled has the object id
// below. Other readers use the next property, from their own list.
const char *const PARTICIPANT_MESSAGE_PREEMPTIVE_NACK =
    "dds.participant.inter_participant_data_reader.protocol.disable_preemptive_nack";
const char *const DISABLE_PREEMPTIVE_NACK = "dds.data_reader.protocol.disable_preemptive_nack";
const char *const LOSS_PERCENTAGE = "dds.data_reader.loss_percentage";
const char *const INITIAL_ACK_EPOCH = "dds.data_reader.initial_ack_epoch";
const char *const TIMESTAMP_FIRST_FRAG_ONLY = "dds.data_reader.timestamp_first_frag_only";

/* The participant message reader, whose preemptive NACK the participant's
 * property decides. */
constexpr uint32_t PARTICIPANT_MESSAGE_READER_OID = 0x000200c7u;

/* Inline-QoS allowance of a reassembled sample. */
constexpr int32_t INLINE_QOS_ALLOWANCE_EXPECTED = 420;
// Used when the reader does not expect inline QoS. Neither allowance applies when fragmented
// samples are allocated dynamically, as the size is then -1.
constexpr int32_t INLINE_QOS_ALLOWANCE_OTHER = 1112;

/* Fills the reader's discovery property from its record: the read-only
 * and read-write copies, the names (into the caller's buffers), user
 * data, entity name and property list (the record's own), the subscriber's object id and the
 * virtual GUID the record derived, then its topic's and group's members.
 * Returns: false when a copy fails. */
bool fillReaderDiscoveryProperty(PRESPsServiceReaderProperty *p, PRESParticipant *participant,
                                 PRESPsServiceReaderRW *rw, REDACursor *endpointCursor,
                                 char *topicName, int32_t topicNameSize, char *typeName,
                                 int32_t typeNameSize, REDAWorker *worker,
                                 const PRESPsServiceGroupCommon *group)
{
    // The cursor must stand on the same reader record that rw belongs to, because the key and the
    // read-only part come from the cursor while everything else comes from rw.
    const auto *ro =
        static_cast<const PRESPsServiceEndpointRO *>(REDACursor_getReadOnlyAreaFnc(endpointCursor));
    const auto *key =
        static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(endpointCursor));
    if (ro == nullptr || key == nullptr || !PRESPsServiceReaderRO_copyToProperty(ro, p) ||
        !PRESPsServiceReaderRW_copyToProperty(&rw->qos, p)) {
        // The property may be partly filled when false is returned, so a caller must not use it.
        // In the enabling path the result becomes notice.described.
        return false;
    }
    if (!PRESParticipant_copyStringsFromTopicType(participant, topicName,
                                                  topicNameSize, typeName, typeNameSize, nullptr,
                                                  &rw->enabled.topicType, nullptr, worker)) {
        return false;
    }
    // The property points into the caller's buffers and holds no copy of the names, so the buffers
    // must live as long as it does. The enabling path meets this by using buffers that are members
    // of the same notice.
    p->topicName = topicName;
    p->typeName = typeName;
    p->keyWord = key->groupOid;
    p->virtualGuid = rw->qos.virtualGuid;
    p->userData = rw->qos.userData;
    p->entityName = rw->qos.entityName;
    p->propertyList = rw->qos.propertyList;
    if (!PRESPsService_fillGroupDiscovery(rw->reader.service, group, &rw->qos.topic, &p->topicData,
                                          &p->groupData, &p->partition, worker)) {
        return false;
    }
    // The type object is not a condition of success: its result is stored without a test, whereas
    // each step above ends the function with false when it fails.
    p->typeObject =
        PRESParticipant_getTypeObject(participant, reinterpret_cast<uint8_t *>(&p->typeId),
                                      &rw->created.typeObject, nullptr, worker);
    return true;
}

/* One decimal field of text at *cursor: optional blanks, an optional sign
 * and digits, held within int32. Returns: 1 with *out and *cursor past the
 * digits, or 0 with both untouched. */
int decimalField(const char **cursor, int32_t *out)
{
    // A local pointer does the scanning and is written back only at the end, which is what keeps
    // *cursor unchanged when no number is found.
    const char *p = *cursor;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    // One sign at most is consumed. The digit test that follows then refuses a sign standing
    // alone, as in "-," or "+-5".
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return 0;
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Accumulation stops once the value has passed 2^31, but the loop goes on consuming
        // digits. The value never exceeds 2147483648 * 10 + 9, so int64 cannot overflow however
        // long the text is. For "99999999999" the first ten digits give 9999999999, the eleventh
        // is skipped over, and the limit below makes it 2147483647 with the cursor past all
        // eleven.
        if (value <= INT64_C(0x80000000)) value = value * 10 + (*p - '0');
    }
    // The sign is applied before the limits, so "-2147483648" comes out exact instead of being cut
    // to the positive maximum first.
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    *out = static_cast<int32_t>(value);
    *cursor = p;
    return 1;
}

/* The value of name (reader, then participant) as a whole decimal text.
 * Returns: 1 with *out, or 0 (absent or not decimal) with *out untouched. */
int readDecimal(const PRESSequenceProperty *reader, const PRESSequenceProperty *participant,
                const char *name, int64_t *out)
{
    const char *text = PRESSequenceProperty_getValue2(participant, reader, name);
    if (text == nullptr || *text == '\0') return 0;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look out of range.
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // The whole text must be the number: "64k" stops at 'k' and is refused, text without digits
    // leaves end at text, and an overflow shows in errno. The caller then keeps the value it
    // already had, and it still has to check its own narrower range.
    if (errno != 0 || end == text || *end != '\0') return 0;
    *out = value;
    return 1;
}

/* A boolean of list (the one-list form), default 0. */
int32_t booleanOf(const PRESSequenceProperty *list, const char *name)
{
    // The result is brought to exactly 0 or 1, whatever non-zero value the lookup stores, and a
    // failed lookup gives 0.
    int value = 0;
    return PRESSequenceProperty_getBoolean(list, &value, name) ? (value ? 1 : 0) : 0;
}

/* A boolean of the reader's list, then the participant's, default 0. */
int32_t booleanOf2(const PRESSequenceProperty *reader, const PRESSequenceProperty *participant,
                   const char *name)
{
    int value = 0;
    return PRESSequenceProperty_getBoolean2(participant, reader, &value, name) ? (value ? 1 : 0)
                                                                               : 0;
}

/* The largest serialized sample over the encapsulation ids the locators
 * list (encapsulation 1 when none is listed or all give 0). */
uint32_t largestSample(const PRESTypePlugin &plugin, void *endpointData,
                       const COMMENDReaderServiceReaderProperty &sp)
{
    // A plug-in that cannot tell its size gives 0, which the caller's rounding keeps as a buffer
    // size of 0.
    if (plugin.getSerializedSampleMaxSizeFnc == nullptr) return 0;
    uint32_t largest = 0;
    auto over = [&](const JIXNetioLocator *locators, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            // The count comes with the locator, so it is held to the capacity of the
            // encapsulations array before it bounds the index below.
            const uint32_t n =
                locators[i].encapsulationCount < JIX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX
                    ? locators[i].encapsulationCount
                    : JIX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX;
            for (uint32_t k = 0; k < n; ++k) {
                // The same type can serialize to different sizes under different encapsulations,
                // so each listed one is asked. With results of 100 and 108 the buffer has to hold
                // 108.
                const uint32_t size = plugin.getSerializedSampleMaxSizeFnc(
                    endpointData, 1, locators[i].encapsulations[k], 0);
                if (size > largest) largest = size;
            }
        }
    };
    // Both locator lists must already be filled in sp. With empty lists the result would rest on
    // the fallback below alone.
    over(sp.unicastLocators, sp.unicastLocatorCount);
    over(sp.multicastLocators, sp.multicastLocatorCount);
    if (largest == 0) largest = plugin.getSerializedSampleMaxSizeFnc(endpointData, 1, 1, 0);
    return largest;
}

/* A 32-octet reference holding the record's weak reference. */
struct Reference {
    uint8_t octet[COMMEND_READER_REFERENCE_SIZE];
};
// The weak reference is copied as raw octets and the remainder of the array stays zero, so the
// whole 32 octets are defined when they are passed on. The enabling code hands the same reference
// to each reader service it registers with.
Reference referenceOf(const REDAWeakReference &record)
{
    // Stops the build if the weak reference ever outgrows the array, which the memcpy below would
    // otherwise overrun.
    static_assert(sizeof(REDAWeakReference) <= COMMEND_READER_REFERENCE_SIZE, "fits");
    Reference r = {};
    std::memcpy(r.octet, &record, sizeof record);
    return r;
}

/* Steps 8 and 10's values of the reader-service property. */
int fillServiceProperty(COMMENDReaderServiceReaderProperty *sp, PRESPsService *service,
                        PRESPsServiceReaderRW *rw, REDAWorker *worker)
{
    // Fills the values that do not depend on the reader being matched by discovery. It reads the
    // type plug-in, the endpoint data and the request depth from the record, so the plug-in must
    // be attached and the queue made first. On failure it logs, returns 0 and leaves the property
    // partly filled.
    const PRESPsServiceReaderQos &q = rw->qos;
    PRESParticipant *participant = service->participant;
    // Zeroing and the defaults come first, as the assignments below replace only some of the
    // members. Running either one later would wipe out values taken from the QoS.
    std::memset(sp, 0, sizeof *sp);
    COMMENDSrReaderService_setPropertyDefaults(sp);
    sp->transportPriority = q.transportPriority;
    // Copies no more than the smaller of the two arrays, so neither is overrun if their sizes come
    // to differ. The terminator set afterwards covers a source that fills the destination
    // completely.
    const size_t aliases = sizeof(q.transportAliases) < sizeof(sp->aliasList)
                               ? sizeof(q.transportAliases)
                               : sizeof(sp->aliasList);
    std::memcpy(sp->aliasList, q.transportAliases, aliases);
    sp->aliasList[sizeof(sp->aliasList) - 1] = '\0';
    // The low octet of an RTPS entity id is its entity kind. For the object id 0x000200c7 this
    // gives 0xc7.
    const uint32_t kind = rw->reader.guid.objectId & 0xffu;
    // Locators are resolved before the fragment sizes, because largestSample walks the lists
    // written here.
    if (!PRESParticipant_fillLocalEndpointLocator(participant, &sp->unicastLocatorCount,
                                                  sp->unicastLocators, &q.unicastLocators.locators,
                                                  kind, PRES_LOCATOR_MODE_UNICAST, worker)) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "fillEndpointLocator (unicast)");
        return 0;
    }
    if (!PRESParticipant_fillLocalEndpointLocator(participant, &sp->multicastLocatorCount,
                                                  sp->multicastLocators, &q.multicastLocators, kind,
                                                  PRES_LOCATOR_MODE_MULTICAST, worker)) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "fillEndpointLocator (multicast)");
        return 0;
    }
    const PRESPsReaderResourceLimitsQos &l = q.readerResourceLimits;
    // The QoS states a disabling and the property an ability, hence the inversion.
    sp->fragmentationSupported = l.disableFragmentationSupport ? 0 : 1;
    COMMENDFragmentedSampleTableResourcePoolProperty &f = sp->fragmentPoolProperty;
    f.initialSamples = l.initialFragmentedSamples;
    f.maxSamples = l.maxFragmentedSamples;
    f.maxFragmentedSamplesPerTable = l.maxFragmentedSamplesPerRemoteWriter;
    f.maxFragmentsPerSample = l.maxFragmentsPerSample;
    if (l.dynamicallyAllocateFragmentedSamples) {
        // With dynamic allocation no size is worked out in advance: -1 stands in both members, and
        // the plug-in is not asked for its largest sample.
        f.sampleBufferSize = -1;
        f.paramsBufferSize = -1;
    } else {
        // The plug-in's largest sample is rounded up to a multiple of four, so 13 octets become
        // 16. A sample too large for int32 also ends up as -1, the value used for dynamic
        // allocation.
        f.sampleBufferSize = PRESPsService_readerReassemblySize(
            largestSample(rw->enabled.typePlugin, rw->endpointData, *sp));
        f.paramsBufferSize =
            q.expectsInlineQos ? INLINE_QOS_ALLOWANCE_EXPECTED : INLINE_QOS_ALLOWANCE_OTHER;
    }

    /* the protocol values, the request depth, window and round trip */
    const PRESPsReliableReaderSettings &r = q.reliableSettings;
    sp->nackPeriod = r.nackPeriod;
    sp->heartbeatSuppressionDuration = r.heartbeatSuppressionDuration;
    // The depth was reported when the queue was made and is kept in the record, so this value is
    // only meaningful once a queue exists.
    sp->requestDepth = rw->enabled.requestDepth;
    sp->acknowledgmentKind = q.acknowledgmentKind;
    sp->appAckPeriod = r.appAckPeriod;
    const PRESSequenceProperty *readerList = &q.propertyList;
    const PRESSequenceProperty *participantList = &participant->property.propertyList;
    int64_t value = 0;
    // The QoS value goes in first and the property replaces it only when it is a whole decimal
    // from 0 to 2147483647. Text such as "-1" or "abc" leaves the QoS value in force without an
    // error.
    sp->receiveWindowSize = r.receiveWindowSize;
    if (readDecimal(readerList, participantList, RECEIVE_WINDOW_SIZE, &value) && value >= 0 &&
        value <= INT32_MAX) {
        sp->receiveWindowSize = static_cast<int32_t>(value);
    }
    // Seconds and fraction are replaced independently. With only the seconds property set to 2 and
    // a QoS value of 0.5 s, the round trip becomes 2.5 s.
    sp->roundTripTime = r.roundTripTime;
    if (readDecimal(readerList, participantList, ROUND_TRIP_SEC, &value) && value >= INT32_MIN &&
        value <= INT32_MAX) {
        sp->roundTripTime.sec = static_cast<int32_t>(value);
    }
    // Values above 999999999 are still accepted here, and the conversion then limits them to that
    // number, so this property never carries into the seconds.
    if (readDecimal(readerList, participantList, ROUND_TRIP_NANOSEC, &value) && value >= 0 &&
        value <= UINT32_MAX) {
        sp->roundTripTime.frac = PRESPsService_nanosecToFraction(static_cast<uint32_t>(value));
    }
    // A best-effort reader keeps what the defaults gave for these members, since it sends no
    // acknowledgments that would need them.
    if (q.reliable) {
        sp->disablePositiveAcks = q.disablePositiveAcks;
        sp->initialRemoteWriters = l.initialRemoteWriters;
        /* what its acknowledgments go out with */
        PRESPsService_setReaderServiceProtection(
            sp, PRESPsService_endpointProtection(
                    participant, rw->reader.guid.objectId,
                    static_cast<uint32_t>(q.securityAttributes.words[0]), rw->cryptoHandle));
    }
    return 1;
}

/* Step 10's discovery-matched values. */
void fillMatchedValues(COMMENDReaderServiceReaderProperty *sp, PRESPsService *service,
                       const PRESPsServiceReaderRW *rw, int32_t keyKind, REDAWorker *worker)
{
    // Adds the values used by a reader that discovery matches with remote writers. It runs on a
    // property that fillServiceProperty has already filled and never fails: a property that is
    // absent or unreadable leaves a default.
    const PRESSequenceProperty *readerList = &rw->qos.propertyList;
    const PRESSequenceProperty *participantList = &service->participant->property.propertyList;
    sp->use43LargeDataFormat = booleanOf2(readerList, participantList, USE_43_LARGE_DATA);
    if (rw->reader.guid.objectId == PARTICIPANT_MESSAGE_READER_OID) {
        sp->disablePreemptiveNack = booleanOf(participantList, PARTICIPANT_MESSAGE_PREEMPTIVE_NACK);
    } else {
        // A key kind of 1 keeps preemptive NACKs on whatever the property says. Only other key
        // kinds look at the reader's list, including the 0 used when the plug-in has no key-kind
        // function.
        sp->disablePreemptiveNack =
            keyKind == 1 ? 0 : booleanOf(readerList, DISABLE_PREEMPTIVE_NACK);
    }
    PRESPsService_parseLossPercentage(PRESSequenceProperty_getValue(readerList, LOSS_PERCENTAGE),
                                      &sp->lossSetting, &sp->lossRandom);
    const char *epoch = PRESSequenceProperty_getValue(readerList, INITIAL_ACK_EPOCH);
    if (epoch != nullptr) {
        errno = 0;
        char *end = nullptr;
        const unsigned long long v = std::strtoull(epoch, &end, 10);
        // Only a whole decimal that fits 32 unsigned bits is taken, otherwise the earlier default
        // stays. The bits are kept when it is stored as signed: 4294967295 becomes -1.
        if (errno == 0 && end != epoch && *end == '\0' && v <= UINT32_MAX) {
            sp->initialAckEpoch = static_cast<int32_t>(static_cast<uint32_t>(v));
        }
    }
    sp->timestampFirstFragOnly = booleanOf(readerList, TIMESTAMP_FIRST_FRAG_ONLY);
    PRESPsService_setIgnoreRedundantLoopbackDestinations(service, &sp->ignoreLoopbackDestinations,
                                                         &sp->ignoreLoopbackTransports, worker);
}

// Registers the reader with one reader service and records the result in *registration. Returns 1
// when the registration exists afterwards, or 0 after logging what. A null service counts as a
// failed creation.
int createIn(COMMENDReaderService *readerService, REDAWeakReference *registration,
             uint32_t objectId, const COMMENDReaderSampleListener *sampleListener,
             const COMMENDReaderActivityListener *activityListener, const Reference &reference,
             const COMMENDReaderServiceReaderProperty *sp, REDAExclusiveArea *recordArea,
             const char *what, REDAWorker *worker)
{
    // A non-null manager marks a registration that exists. This lets an enabling that failed at a
    // later step be repeated without creating the reader twice. The property passed in this time
    // is then not applied.
    if (registration->manager != nullptr) return 1; /* made before */
    if (readerService == nullptr ||
        !readerService->createReader(readerService, registration, objectId, sampleListener,
                                     activityListener, reference.octet, sp, recordArea, worker)) {
        *registration = REDA_WEAK_REFERENCE_INVALID;
        PRESPsService_logError(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, what);
        /* a creation that failed part way may have left the reader's
         * record: remove it, so the next enable can make it again */
        if (readerService != nullptr) readerService->destroyReader(readerService, objectId, worker);
        return 0;
    }
    return 1;
}

}  // namespace

/* ========================================================================
 * Values */

void PRESPsService_parseLossPercentage(const char *text, int32_t *setting, int32_t *random)
{
    *setting = 0;
    *random = 0;
    if (text == nullptr || *text == '\0') return;
    // The first character is consumed whatever it is, and only 'R' sets *random. The numbers
    // follow as up to three comma-led fields.
    const char letter = *text;
    const char *p = text + 1;
    uint32_t field[3] = {0, 0, 0};
    // Parsing stops at the first missing comma or unreadable number, and the remaining fields stay
    // 0. "R,25" therefore gives 25, 0, 0, and "R,,3" gives three zeros, because the empty first
    // field ends the loop.
    for (uint32_t &f : field) {
        if (*p != ',') break;
        ++p;
        int32_t v = 0;
        if (!decimalField(&p, &v)) break;
        f = static_cast<uint32_t>(v);
    }
    // Each field is limited to the bits it gets in the packed word: percentage in bits 0 to 7,
    // third in 8 to 15, second in 16 to 31. Without the limits one field would spill into another.
    // "R,25,3,7" packs to 0x00030719, with *random set to 1.
    const uint32_t percentage = field[0] > 100u ? 100u : field[0];
    const uint32_t second = field[1] > 0xFFFFu ? 0xFFFFu : field[1];
    const uint32_t third = field[2] > 0xFFu ? 0xFFu : field[2];
    *setting = static_cast<int32_t>(percentage | (second << 16) | (third << 8));
    *random = letter == 'R' ? 1 : 0;
}

// Converts nanoseconds to the 2^-32 second units of an NTP fraction without a division. The
// multiplier is 2^61 / 10^9 rounded down, so the product shifted right by 29 is ns * 2^32 / 10^9.
// The result is truncated: 500000000 gives 2147483647, one unit below the exact half.
uint32_t PRESPsService_nanosecToFraction(uint32_t nanosec)
{
    // The limit keeps the input below one second. The largest product is then below 2^63 and the
    // largest result is 4294967291, so neither the multiplication nor the narrowing loses bits.
    const uint64_t ns = nanosec > 999999999u ? 999999999u : nanosec;
    return static_cast<uint32_t>((ns * UINT64_C(0x89705F41)) >> 29);
}

// Sizes the plug-in's sample pool as (samples + instances * (outstanding reads + 1)) * topic
// queries. With 100 samples, 10 instances, 2 reads and 3 queries that is (100 + 10 * 3) * 3 = 390.
// A negative limit, or a product beyond int32, gives -1.
int32_t PRESPsService_readerPluginMaxSamples(int32_t maxSamples, int32_t maxInstances,
                                             int32_t maxOutstandingReads, int32_t maxTopicQueries)
{
    if (maxSamples < 0 || maxInstances < 0 || maxOutstandingReads < 0 || maxTopicQueries < 0) {
        return -1;
    }
    /* each factor below 2^32: the inner sum stays below 2^63 */
    const uint64_t perQuery =
        static_cast<uint64_t>(maxSamples) +
        static_cast<uint64_t>(maxInstances) * (static_cast<uint64_t>(maxOutstandingReads) + 1u);
    // Comparing with the quotient avoids forming a product that could overflow 64 bits. With 4
    // queries the inner sum may reach 536870911. The zero test guards the division, and zero
    // queries then give a result of 0.
    if (maxTopicQueries != 0 &&
        perQuery > static_cast<uint64_t>(INT32_MAX) / static_cast<uint64_t>(maxTopicQueries)) {
        return -1;
    }
    return static_cast<int32_t>(perQuery * static_cast<uint64_t>(maxTopicQueries));
}

int32_t PRESPsService_readerReassemblySize(uint32_t largest)
{
    // The sum is formed in 64 bits, as adding 3 to a value near the uint32 maximum would wrap to a
    // tiny buffer. 2147483644 is the largest size returned, and 2147483645 already rounds past
    // int32 and gives -1.
    const uint64_t rounded = (static_cast<uint64_t>(largest) + 3u) & ~UINT64_C(3);
    return rounded > static_cast<uint64_t>(INT32_MAX) ? -1 : static_cast<int32_t>(rounded);
}

/* ========================================================================
 * Enabling a local reader */

int PRESPsService_enableLocalReaderWithCursor(PRESPsService *service, const void * /*groupData*/,
                                              const REDAWeakReference * /*partition*/,
                                              const PRESPsPresentationQos *presentation,
                                              const JIXNtpTime *now, REDACursor *groupCursor,
                                              REDACursor *endpointCursor, REDAWorker *worker)
{
    PRESParticipant *participant = service->participant;

    /* 1: both records */
    auto *rw = static_cast<PRESPsServiceReaderRW *>(
        REDACursor_modifyReadWriteArea(endpointCursor, nullptr));
    // A record whose status condition has no exclusive area is refused, because that area is
    // passed on to the reader services. The read-write area was opened by then and has to be
    // finished before returning.
    if (rw == nullptr || rw->reader.statusCondition.base.exclusiveArea == nullptr) {
        if (rw != nullptr) REDACursor_finishReadWriteArea(endpointCursor);
        PRESPsService_logError(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_READER);
        return 0;
    }
    auto *group = static_cast<PRESPsServiceReaderGroupRW *>(
        REDACursor_modifyReadWriteArea(groupCursor, nullptr));
    if (group == nullptr) {
        // The endpoint's area is already open, so it must be closed on this path too. From here on
        // both close through finishAreas.
        REDACursor_finishReadWriteArea(endpointCursor);
        PRESPsService_logError(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_READER_GROUP);
        return 0;
    }
    // Closes the areas in the reverse order of opening. They stay open until the notice is built,
    // and each exit after this point has to run it exactly once.
    auto finishAreas = [&]() {
        REDACursor_finishReadWriteArea(groupCursor);
        REDACursor_finishReadWriteArea(endpointCursor);
    };
    // Enabling twice succeeds without doing anything: no second registration, link event or
    // notice.
    if (rw->reader.state == PRES_PS_ENTITY_STATE_ENABLED) {
        finishAreas();
        return 1;
    }
    /* 2: the key and the topic */
    if (REDACursor_getKeyFnc(endpointCursor) == nullptr) {
        PRESPsService_logError(CONTEXT, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_READER);
        finishAreas();
        return 0;
    }
    PRESPsServiceReaderQos &q = rw->qos;
    PRESPsServiceReaderEnabled &e = rw->enabled;
    const uint32_t objectId = rw->reader.guid.objectId;
    REDAExclusiveArea *recordArea = rw->reader.statusCondition.base.exclusiveArea;
    const PRESSequenceProperty *readerList = &q.propertyList;
    const PRESSequenceProperty *participantList = &participant->property.propertyList;
    int ok = 0;

    // A break leaves ok at 0 and falls through to the common end, which closes both areas. What
    // earlier steps made stays in the record, and a repeated call skips it by testing the attached
    // flag, the queue and the registrations. PRESPsService_finalizeEnabledReader releases it.
    do {
        if (!PRESParticipant_getTopicTypeWR(participant, &e.topicType, &q.topic, worker)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "topic enabled");
            break;
        }
        PRESLocalTypeRO type;
        if (!PRESTopic_getLocalTypeRO(&q.topic, &type, participant, worker)) break;
        // The plug-in copy is frozen once an endpoint is attached, so the endpoint data is later
        // detached through the same functions that made it.
        if (!e.typePluginAttached) e.typePlugin = type.typePlugin;
        rw->typePlugin = &e.typePlugin;
        rw->sampleSignature = q.sampleSignature; /* the queue reads signatures */
        // A plug-in without this function counts as key kind 0, so the reader's own preemptive
        // NACK property is honoured.
        const int32_t keyKind =
            e.typePlugin.getKeyKindFnc != nullptr ? e.typePlugin.getKeyKindFnc() : 0;

        /* 3: type consistency and presentation */
        q.typeConsistency.ignoreMemberNames =
            booleanOf2(readerList, participantList, IGNORE_MEMBER_NAMES);
        q.typeConsistency.ignoreSequenceBounds =
            booleanOf2(readerList, participantList, IGNORE_SEQUENCE_BOUNDS);
        // The caller's presentation replaces the reader's before step 6, where the record is
        // passed to the queue's creation.
        q.presentation = *presentation;

        /* 4, 5: the type plug-in's endpoint */
        const bool forceMd5 = (q.securityAttributes.words[0] & 0x10u) != 0 ||
                              booleanOf(readerList, FORCE_MD5_KEYHASH) != 0;
        // Skipped when an earlier attempt already attached the endpoint, which would otherwise
        // lose the data held in the record.
        if (!e.typePluginAttached && e.typePlugin.onEndpointAttached != nullptr) {
            void *participantData = nullptr;
            if (!PRESParticipant_lookupTypePluginParticipantData(participant, q.topic,
                                                                 &participantData, worker)) {
                PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_s,
                                       "Could not lookup participant data");
                break;
            }
            int32_t filterOnSerialized = 0;
            if (!PRESTopic_typeRequiresFilterOnSerialized(&q.topic, &filterOnSerialized,
                                                          participant, worker)) {
                PRESPsService_logError(CONTEXT, &JIX_LOG_GET_FAILURE_s,
                                       "typeRequiresFilterOnSerialized property");
                break;
            }
            const PRESPsResourceLimitsQos &r = q.resourceLimits;
            PRESTypePluginEndpointInfo info = {};
            info.endpointKind = PRES_TYPEPLUGIN_ENDPOINT_KIND_READER;
            info.initialSamples = r.initialSamples;
            info.maxSamples = PRESPsService_readerPluginMaxSamples(
                r.maxSamples, r.maxInstances, q.readerResourceLimits.maxOutstandingReads,
                q.readerResourceLimits.maxTopicQueries);
            // A reader with a keyless queue needs no key pool, while the key counts are passed on
            // regardless.
            info.keyPoolEnabled = PRESPsService_isKeylessQueueKind(objectId) ? 0 : 1;
            info.initialKeys = r.initialInstances;
            info.maxKeys = r.maxInstances;
            info.forceMd5KeyHash = forceMd5 ? 1 : 0;
            /* the endpoint's properties (discovery's detectors size their
             * pools from them); same layout as the plug-in's list */
            info.properties.properties =
                reinterpret_cast<const PRESTypePluginAttribute *>(q.propertyList.entries);
            info.properties.length = q.propertyList.length;
            rw->endpointData =
                e.typePlugin.onEndpointAttached(participantData, &info, 1, rw->userObject);
            // Null endpoint data is an error only for a plug-in that has a type code. Without one
            // the enabling goes on and the attached flag stays 0, so finalizing does not call the
            // detach function.
            if (rw->endpointData == nullptr && e.typePlugin.typeCode != nullptr) {
                PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_s,
                                       "failed to attach endpoint to typePlugin");
                break;
            }
            e.typePluginAttached = rw->endpointData != nullptr ? 1 : 0;
        }

        /* 6: the queue */
        if (rw->queue == nullptr) {
            int32_t depth = 0;
            rw->queue = PRESPsService_createReaderQueue(service, &depth, nullptr, group, nullptr,
                                                        rw, worker);
            if (rw->queue == nullptr) {
                PRESPsService_logError(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "Reader queue");
                break;
            }
            // Kept in the record and not only in a local, because a repeated enabling finds the
            // queue already made and gets no depth from its creation. Step 8 reads it from here.
            e.requestDepth = depth;
        }

        /* 7: builtin-topic readers are fed locally */
        if (!PRESPsService_isBuiltinTopicReaderKind(objectId)) {
            /* 8 */
            COMMENDReaderServiceReaderProperty &sp = e.serviceProperty;
            if (!fillServiceProperty(&sp, service, rw, worker)) break;
            const Reference reference = referenceOf(rw->reader.selfWR);
            // The two flags are independent, so a reader with both is registered with the
            // anonymous service and also with the reliable or best-effort one.
            const bool stateless = (q.flags & PRES_PS_ENDPOINT_FLAG_STATELESS) != 0;
            const bool matched = (q.flags & PRES_PS_ENDPOINT_FLAG_STATEFUL) != 0;
            /* 9: stateless readers listen to one writer through the
             * anonymous service; 11: without bit 0 they have none of
             * step 10's values */
            if (stateless) {
                // Noted before createIn, since afterwards a new registration and a kept one look
                // the same. The writer is asserted only for a new one, as a kept one had its
                // assertion succeed.
                const bool made = e.anonymousRegistration.manager != nullptr;
                if (!createIn(service->anonReaderService, &e.anonymousRegistration, objectId,
                              &service->commendListeners.anonReaderSampleListener, nullptr,
                              reference, &sp, recordArea, "Reader in anonrService", worker)) {
                    break;
                }
                if (!made) {
                    const MIGRtpsGuid writer = {0, 0, 0, q.pairedObjectId};
                    const Reference reply = {};
                    COMMENDReaderService *anon = service->anonReaderService;
                    if (!anon->assertRemoteWriter(anon, objectId, &writer, reference.octet,
                                                  reply.octet, reply.octet, worker)) {
                        PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                               "anonr->assertRemoteWriter");
                        /* made again with the assertion next time */
                        anon->destroyReader(anon, objectId, worker);
                        e.anonymousRegistration = REDA_WEAK_REFERENCE_INVALID;
                        break;
                    }
                }
            }
            /* 10 */
            if (matched) {
                // Runs after the anonymous registration, so that one is created without these
                // values even when both flags are set. Moving it up would change what the
                // anonymous service receives.
                fillMatchedValues(&sp, service, rw, keyKind, worker);
                if (q.reliable) {
                    if (!createIn(service->srReaderService, &e.reliableRegistration, objectId,
                                  &service->commendListeners.readerSampleListener,
                                  &service->commendListeners.readerActivityListener, reference, &sp,
                                  recordArea, "Reader in srrService", worker)) {
                        break;
                    }
                }
                // A reliable reader may need the best-effort service as well: durability kind 2 or
                // 3, a service kind other than 1 and delegateReliability set put it in both. A
                // reader that is not reliable is registered with best-effort alone.
                const bool delegated = q.reliable &&
                                       (q.durability.kind == 2 || q.durability.kind == 3) &&
                                       q.serviceKind != 1u && rw->delegateReliability != 0;
                if ((!q.reliable || delegated) &&
                    !createIn(service->beReaderService, &e.bestEffortRegistration, objectId,
                              &service->commendListeners.readerSampleListener,
                              &service->commendListeners.readerActivityListener, reference, &sp,
                              recordArea, "Reader in berService", worker)) {
                    break;
                }
            }
        }

        /* the services linking finds the reader registered with: bit 0
         * matched through the reliable or best-effort service, bit 1 the
         * anonymous one */
        if (!PRESPsService_isBuiltinTopicReaderKind(objectId)) {
            // Derived from the flags and not from the registrations: a stateful reader gets 0x1, a
            // stateless one 0x2 and one with both 0x3.
            rw->serviceRegistrationMask =
                ((q.flags & PRES_PS_ENDPOINT_FLAG_STATEFUL) != 0 ? 0x1u : 0u) |
                ((q.flags & PRES_PS_ENDPOINT_FLAG_STATELESS) != 0 ? 0x2u : 0u);
        }

        /* 12 */
        if (PRESPsService_isKeylessQueueKind(objectId)) {
            // Only the keyless kind is a PRESPsReaderQueue, so the same test must guard the cast
            // here and in PRESPsService_finalizeEnabledReader. The other kind is a collator and
            // gets no enable call here.
            PRESPsReaderQueue_enable(static_cast<PRESPsReaderQueue *>(rw->queue), now);
        }
        // Set only after every step that can fail. Setting it sooner would make a repeated call
        // return early with the reader half made.
        rw->reader.state = PRES_PS_ENTITY_STATE_ENABLED;
        ++rw->propertyChangeEpoch;
        ok = 1;

        /* 13: the topic queries made before the reader was enabled (each
         * enabled once, PsServiceTopicQuery.h); a failure is logged there
         * and leaves the reader enabled */
        if (REDAInlineList_getFirst(&rw->topicQueries) != nullptr) {
            int queryReason = PRES_RETCODE_OK;
            PRESPsService_enableAllTopicQueriesWithCursor(service, &queryReason, endpointCursor, rw,
                                                          worker);
        }
    } while (false);

    /* 14: the discovery property; builtin-topic readers are never
     * announced */
    PRESPsServiceEndpointNotice notice;
    notice.guid = rw->reader.guid;
    notice.securityAttributes = static_cast<uint32_t>(q.securityAttributes.words[0]);
    // The && order means the property is built only for an enabled reader that is not a
    // builtin-topic one. A failed fill leaves described false but does not undo the enabling, and
    // the call still returns 1.
    notice.described =
        ok && !PRESPsService_isBuiltinTopicReaderKind(objectId) &&
        fillReaderDiscoveryProperty(&notice.readerProperty, participant, rw, endpointCursor,
                                    notice.topicName, sizeof notice.topicName, notice.typeName,
                                    sizeof notice.typeName, worker, &group->common);
    /* the remote form for the own participant's matching, while the
     * record is open */
    PRESPsService_completeReaderNotice(&notice, rw);
    /* the link event is posted below; set while the record is open, so
     * the event, which clears it, cannot run first */
    const bool links = ok && !PRESPsService_isBuiltinTopicReaderKind(objectId) &&
                       (q.flags & PRES_PS_ENDPOINT_FLAG_STATEFUL) != 0;
    if (links) rw->link.linkPending = 1;

    /* 15 */
    finishAreas();
    // Tested only after the areas are closed, so a failed enabling leaves none open. No notice is
    // sent and no link event posted for it.
    if (!ok) return 0;
    if (PRESPsService_isBuiltinTopicReaderKind(objectId)) return 1;
    {
        /* the reader's lease joins the service's minimum: the liveliness
         * check of its remote writers runs at that period (at most the
         * service's maximum detection period) */
        const PRESPsServiceLivelinessValues joined = PRESPsService_readerLivelinessValues(&q);
        PRESPsService_updateReaderLiveliness(
            service, PRESPsService_absentLivelinessValues(joined), joined, CONTEXT, worker);
    }
    // When the post fails, linkPending would stay set with nothing to clear it. The area was
    // finished above, so the record is opened again through the cursor instead of being written
    // through rw. The reader remains enabled either way.
    if (links && !PRESPsService_postLinkToRemoteEndpoint(service, rw->reader.selfWR, objectId)) {
        /* no event will end it */
        auto *again = static_cast<PRESPsServiceReaderRW *>(
            REDACursor_modifyReadWriteArea(endpointCursor, nullptr));
        if (again != nullptr) {
            PRESPsService_endReaderLinkPending(again, CONTEXT);
            REDACursor_finishReadWriteArea(endpointCursor);
        }
    }
    // Sent after both areas are closed and the link event has been tried. It works from the
    // notice, which was filled while the record was open.
    PRESPsService_tellEndpoint(service, notice, false, CONTEXT, worker);
    return 1;
}

// Makes the local function above callable from other sources under the same contract: the names
// land in the caller's buffers, and the cursor and rw must refer to the same reader.
bool PRESPsService_fillReaderDiscoveryProperty(
    PRESPsServiceReaderProperty *p, PRESParticipant *participant, PRESPsServiceReaderRW *rw,
    REDACursor *endpointCursor, char *topicName, int32_t topicNameSize, char *typeName,
    int32_t typeNameSize, REDAWorker *worker, const PRESPsServiceGroupCommon *group)
{
    return fillReaderDiscoveryProperty(p, participant, rw, endpointCursor, topicName, topicNameSize,
                                       typeName, typeNameSize, worker, group);
}

// Builds the property again in the caller's storage, in the order the enabling uses: common values
// first, then the matched ones for a stateful reader. It changes no registration. The record must
// already have its type plug-in, endpoint data and request depth, as the sizes and the depth are
// taken from them.
int PRESPsService_fillReaderServiceProperty(COMMENDReaderServiceReaderProperty *sp,
                                            PRESPsService *service, PRESPsServiceReaderRW *rw,
                                            REDAWorker *worker)
{
    if (!fillServiceProperty(sp, service, rw, worker)) return 0;
    if ((rw->qos.flags & PRES_PS_ENDPOINT_FLAG_STATEFUL) != 0) {
        const PRESTypePlugin &type = rw->enabled.typePlugin;
        fillMatchedValues(sp, service, rw, type.getKeyKindFnc != nullptr ? type.getKeyKindFnc() : 0,
                          worker);
    }
    return 1;
}

// Releases in the reverse order of enabling: registrations, then the queue, then the plug-in's
// endpoint. Each item is tested first and cleared afterwards, so it also suits a reader whose
// enabling stopped half way, and a second call finds nothing to release. The reader's state is
// left as it is.
void PRESPsService_finalizeEnabledReader(PRESPsService *service, PRESPsServiceReaderRW *rw,
                                         REDAWorker *worker)
{
    PRESPsServiceReaderEnabled &e = rw->enabled;
    const uint32_t objectId = rw->reader.guid.objectId;
    // Each registration is paired with the service that createIn used for it. A wrong pairing
    // would ask a service to destroy a reader it did not make.
    struct {
        REDAWeakReference *registration;
        COMMENDReaderService *readerService;
    } const registrations[] = {{&e.reliableRegistration, service->srReaderService},
                               {&e.bestEffortRegistration, service->beReaderService},
                               {&e.anonymousRegistration, service->anonReaderService}};
    for (const auto &r : registrations) {
        // Leaves out services the reader never joined. The reference is invalidated in either
        // case, so a later enabling creates the registration afresh.
        if (r.registration->manager != nullptr && r.readerService != nullptr) {
            r.readerService->destroyReader(r.readerService, objectId, worker);
        }
        *r.registration = REDA_WEAK_REFERENCE_INVALID;
    }
    if (rw->queue != nullptr) {
        // The queue is held untyped, so its kind has to be worked out again from the object id to
        // choose the matching delete function.
        if (PRESPsService_isKeylessQueueKind(objectId)) {
            PRESPsReaderQueue_delete(static_cast<PRESPsReaderQueue *>(rw->queue));
        } else {
            PRESCstReaderCollator_delete(static_cast<PRESCstReaderCollator *>(rw->queue));
        }
        rw->queue = nullptr;
    }
    // Runs after the queue is gone and before the data pointer is cleared, as the plug-in needs
    // that pointer to release its endpoint. Clearing the flag afterwards lets a later enabling
    // copy the plug-in and attach again.
    if (e.typePluginAttached && e.typePlugin.onEndpointDetached != nullptr) {
        e.typePlugin.onEndpointDetached(rw->endpointData);
    }
    rw->endpointData = nullptr;
    e.typePluginAttached = 0;
}
