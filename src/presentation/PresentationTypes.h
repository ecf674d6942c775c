/* PresentationTypes: the value types the presentation layer passes between
 * the participant, the publication and subscription service, the reader
 * queues, the writer history driver, discovery and the C interface: octet
 * GUIDs, length-counted lists (octets, transport information, properties,
 * endpoint groups, packed strings), the presentation form of a few QoS
 * policies, original-writer and filter information, the view of a C
 * interface sequence, and the presentation return codes.
 *
 * Every operation is a plain function on caller-owned storage and takes no
 * lock: callers hold the exclusive area of the record that embeds the
 * value. Lists with a fixed capacity are filled into storage the caller
 * sized (the participant's pools); PRESSequenceString and
 * PRESContentFilterProperty own heap memory, as said at each.
 * Copies bound their input: a source that does not fit the destination's
 * capacity, or whose own counts are out of range, fails the copy.
 * Layer: presentation. */
#ifndef PRESENTATION_PRESENTATIONTYPES_H
#define PRESENTATION_PRESENTATIONTYPES_H

#include "writer_history/WriterHistory.h"

#include "netio/Locator.h"
#include "rtps/RtpsWire.h"

#include "datastruct/SequenceNumber.h"
#include "datastruct/WeakReferenceManager.h"
#include "platform/NtpTime.h"

#include <cstddef>
#include <cstdint>

/* ------------------------------------------------------------------------
 * Return codes: 0x20d1000 plus the reason number. */
constexpr int PRES_RETCODE_OK = 0x20d1000;
constexpr int PRES_RETCODE_ERROR = 0x20d1001;
constexpr int PRES_RETCODE_UNSUPPORTED = 0x20d1002;
constexpr int PRES_RETCODE_OUT_OF_RESOURCES = 0x20d1003;
constexpr int PRES_RETCODE_NOT_ENABLED = 0x20d1004;
constexpr int PRES_RETCODE_IMMUTABLE_POLICY = 0x20d1005;
constexpr int PRES_RETCODE_INCONSISTENT_POLICY = 0x20d1006;
constexpr int PRES_RETCODE_PRECONDITION_NOT_MET = 0x20d1007;
constexpr int PRES_RETCODE_NOT_FOUND = 0x20d1008;
constexpr int PRES_RETCODE_BAD_PARAMETER = 0x20d1009;
constexpr int PRES_RETCODE_TIMEOUT = 0x20d100a;
constexpr int PRES_RETCODE_ALREADY_EXISTS = 0x20d100b;
constexpr int PRES_RETCODE_OUT_OF_ORDER = 0x20d100c;
constexpr int PRES_RETCODE_BAD_ORDER = 0x20d100d;
constexpr int PRES_RETCODE_ALREADY_WAITING = 0x20d100e;
constexpr int PRES_RETCODE_NOT_ATTACHED = 0x20d100f;
constexpr int PRES_RETCODE_NO_COHERENT_CHANGES = 0x20d1010;
constexpr int PRES_RETCODE_NOT_SUSPENDED = 0x20d1011;
constexpr int PRES_RETCODE_NO_ACCESS = 0x20d1012;
constexpr int PRES_RETCODE_IGNORED = 0x20d1013;
constexpr int PRES_RETCODE_INCONSISTENT_STATE = 0x20d1014;
constexpr int PRES_RETCODE_BATCH_HISTORY_FULL = 0x20d1015;
constexpr int PRES_RETCODE_OUT_OF_ORDER_SN = 0x20d1016;
constexpr int PRES_RETCODE_IGNORED_LOCATOR = 0x20d1017;         /* a peer announced an ignored locator */
constexpr int PRES_RETCODE_AUTHENTICATION_PENDING = 0x20d1018; /* recorded, not yet trusted */

/* ------------------------------------------------------------------------
 * GUIDs */

/* The four words of a MIGRtpsGuid, each most significant octet first;
 * ordered as an unsigned octet string. */
struct PRESOctetGuid {
    uint8_t value[16];
};

void PRESOctetGuid_from_mig_guid(PRESOctetGuid *octetGuid, const MIGRtpsGuid *migGuid);
void PRESOctetGuid_to_mig_guid(const PRESOctetGuid *octetGuid, MIGRtpsGuid *migGuid);
/* Returns: negative, 0 or positive as a byte-wise unsigned comparison. */
int PRESOctetGuid_compare(const PRESOctetGuid *a, const PRESOctetGuid *b);
void PRESOctetGuid_copy(PRESOctetGuid *dst, const PRESOctetGuid *src);
void PRESOctetGuid_setZero(PRESOctetGuid *guid);
int PRESOctetGuid_isZero(const PRESOctetGuid *guid);

/* ------------------------------------------------------------------------
 * Length-counted lists. Maximum and length come first; the storage the
 * pointers name is the caller's unless said otherwise. */

struct PRESSequenceOctet {
    uint32_t maximum; /* octets at octets */
    uint32_t length;  /* octets in use */
    uint8_t *octets;  /* not owned */
};

struct PRESTransportInfo {
    int32_t classId;        /* transport class id */
    int32_t messageSizeMax; /* largest message of the transport */
};

struct PRESTransportInfoSeq {
    uint32_t maximum;
    uint32_t length;
    PRESTransportInfo *elements; /* not owned */
};

/* One property: name and value point into the list's string space. */
struct PRESProperty {
    char *name;
    char *value;
    int32_t propagate; /* 1: announced to peers */
};

/* The property QoS policy: entries, then the string space that holds their
 * names and values (capacity and used in octets). */
struct PRESSequenceProperty {
    uint32_t maximum;
    uint32_t length;
    PRESProperty *entries;   /* not owned */
    uint32_t stringCapacity; /* octets at stringSpace */
    uint32_t stringUsed;     /* octets taken by the entries' strings */
    char *stringSpace;       /* not owned */
};
typedef PRESSequenceProperty PRESPropertyQosPolicy;

struct PRESEndpointGroup {
    char *roleName;      /* in the list's string space */
    int32_t quorumCount;
};

struct PRESSequenceEndpointGroup {
    uint32_t maximum;
    uint32_t length;
    PRESEndpointGroup *entries; /* not owned */
    uint32_t stringCapacity;
    uint32_t stringUsed;
    char *stringSpace; /* not owned */
};

/* NUL-terminated strings packed one after the other. Owns buffer (VXQC). */
struct PRESSequenceString {
    int32_t totalLength; /* octets of the packed strings, terminators included */
    uint32_t bufferSize; /* octets at buffer */
    char *buffer;        /* owned */
};

/* ------------------------------------------------------------------------
 * Policies */

/* Partition names joined by commas. A NULL buffer: no partition given. */
struct PRESPartitionQosPolicy {
    uint32_t maximum; /* octets of buffer */
    uint32_t length;  /* characters of the joined names, final NUL excluded */
    char *buffer;     /* names joined by commas, ended by a NUL; not owned */
};

struct PRESAvailabilityQosPolicy {
    int32_t enableRequiredSubscriptions;
    JIXNtpTime maxDataAvailabilityWaitingTime;
    JIXNtpTime maxEndpointAvailabilityWaitingTime;
    PRESSequenceEndpointGroup requiredMatchedEndpointGroups;
};

/* Most encapsulation ids of one transport encapsulation entry. */
constexpr int PRES_TRANSPORT_ENCAPSULATION_ID_COUNT_MAX = 8;

/* One transport encapsulation entry. */
struct PRESTransportEncapsulationProperty {
    int32_t allTransports;        /* 1: applies to every transport */
    REDAWeakReference transport;  /* the transport plug-in, empty for all */
    uint8_t address[16];          /* the transport's network address */
    int32_t idCount;              /* ids in use */
    uint16_t ids[PRES_TRANSPORT_ENCAPSULATION_ID_COUNT_MAX];
};

struct PRESTransportEncapsulationQosPolicy {
    uint32_t maximum;
    uint32_t length;
    PRESTransportEncapsulationProperty *entries; /* not owned */
};

/* The compiled multi-channel filter of a writer. */
typedef void (*PRESLocatorFilterFunction)();
struct PRESCompiledChannelFilter {
    uint64_t words[3];
};
struct PRESSequenceLocatorFilterPolicy {
    int32_t flag;
    PRESLocatorFilterFunction operations[5]; /* of the evaluating filter */
    int32_t value;
    void *pluginData;
    uint32_t maximum;
    uint32_t length;
    PRESCompiledChannelFilter *elements; /* not owned */
};

/* Most locators of a locator list. */
constexpr int32_t PRES_LOCATOR_LIST_MAX = 16;

/* A locator list: count, then room for 16 entries, the first count used. */
struct PRESLocatorQosPolicy {
    int32_t count;
    JIXNetioLocator locators[PRES_LOCATOR_LIST_MAX];
};

/* One channel of a multi-channel QoS. */
struct PRESLocatorFilterChannel {
    PRESLocatorQosPolicy locators;
    PRESSequenceOctet filterExpression; /* octets in the owner's expression space */
    int32_t priority;
};

/* Longest filter name of a multi-channel QoS. */
constexpr int PRES_LOCATOR_FILTER_NAME_MAX = 256;

struct PRESLocatorFilterQosProperty {
    uint32_t maximum;
    uint32_t length;                    /* channels in use */
    PRESLocatorFilterChannel *channels; /* not owned */
    char filterName[PRES_LOCATOR_FILTER_NAME_MAX + 1];
    uint32_t expressionCapacity;
    uint32_t expressionUsed;
    char *expressionSpace; /* not owned */
};

/* A content filter, in one of two forms. Heap form (buffer NULL): the four
 * strings (VXQB) and the parameter buffer (VXQE) are owned. Packed form
 * (buffer set): every string lies in buffer, maximum octets from a pool;
 * the record owns nothing and whoever took the buffer gives it back. */
struct PRESContentFilterProperty {
    uint32_t maximum;
    uint32_t totalLength; /* every string with its terminator, plus the parameters */
    char *contentFilterTopicName;
    char *relatedTopicName;
    char *filterClassName;
    char *filterExpression;
    char *parameters; /* parameterCount NUL-terminated strings, packed */
    int32_t parameterCount;
    char *buffer;     /* packed form: the pool buffer (not owned); NULL in heap form */
};

struct PRESOriginalWriterInfo {
    MIGRtpsGuid writerGuid;
    REDASequenceNumber sequenceNumber;
};

struct PRESEndpointSecurity {
    uint32_t protectionFlags;
    void *pluginAttributes;
};

struct PRESFilterSampleInfo {
    PRESOctetGuid relatedSampleWriterGuid;
    REDASequenceNumber relatedSampleSequenceNumber;
    PRESOctetGuid relatedSourceGuid;
    PRESOctetGuid relatedReaderGuid;
    int32_t priority;
};

/* The first five members of a C interface sequence. */
struct PRESDDSSequence {
    uint8_t owned;               /* 1 while the sequence owns its buffer */
    void *contiguousBuffer;
    void **discontiguousBuffer;  /* element pointers, or NULL */
    int32_t maximum;
    int32_t length;
};

/* ------------------------------------------------------------------------
 * Property lookups. The "2" forms consult second first, then first (either
 * may be NULL). */

/* Returns: the value of the first entry named name exactly, or NULL. */
const char *PRESSequenceProperty_getValue(const PRESSequenceProperty *list, const char *name);
const char *PRESSequenceProperty_getValue2(const PRESSequenceProperty *first,
                                           const PRESSequenceProperty *second,
                                           const char *name);
/* Reads a boolean ("true"/"yes" any case or exactly "1"; "false"/"no" any
 * case or exactly "0"). Returns: 1 with *out set, or 0 with *out untouched
 * (missing name, other text). */
int PRESSequenceProperty_getBoolean(const PRESSequenceProperty *list, int *out, const char *name);
int PRESSequenceProperty_getBoolean2(const PRESSequenceProperty *first,
                                     const PRESSequenceProperty *second, int *out,
                                     const char *name);
/* Reads an integer with base detection (decimal, 0x hexadecimal, leading-0
 * octal) after optional blanks and sign. Returns: 1 with *out set, or 0
 * with *out untouched (missing name, no digit, or a value outside int32). */
int PRESSequenceProperty_getInt(const PRESSequenceProperty *list, int *out, const char *name);
int PRESSequenceProperty_getInt2(const PRESSequenceProperty *first,
                                 const PRESSequenceProperty *second, int *out, const char *name);
/* Parses text as getInt does. Returns: 1 with *out set, or 0. */
int PRESProperty_parseInt(const char *text, int *out);
/* Returns: 1 for "true"/"yes" in any case or exactly "1", else 0. */
int PRESProperty_isPropertyValueTrue(const char *value);

/* Maps a property name to an attribute name under a plug-in prefix.
 * Returns: the attribute name (inside name), or NULL when it does not map. */
const char *PRESProperty_mapPluginName(const char *prefix, const char *name);
/* Returns: the value of the first property whose mapped name is name, or
 * NULL. */
const char *PRESSequenceProperty_getPluginValue(const PRESSequenceProperty *list,
                                                const char *prefix, const char *name);
/* Builds attributes from first, then second (second overrides), pointing
 * into the property strings. Returns: 1, or 0 (logged) when the attribute
 * array cannot be allocated (attributes then has no buffer). */
int PRESSequenceProperty_to_writerHistoryAttributeSeq(VEXA_WriterHistory_AttributeSeq *attributes,
                                                      const PRESSequenceProperty *first,
                                                      const PRESSequenceProperty *second,
                                                      const char *prefix);

/* ------------------------------------------------------------------------
 * Sequence views */

void PRESDDSSequence_loanContiguous(PRESDDSSequence *view, void *buffer, int32_t count);
/* Returns: element index, or NULL (logged "!assert index out of bounds")
 * when index is outside 0 .. length - 1. */
void *PRESDDSSequence_get(const PRESDDSSequence *view, int32_t index, int32_t elementSize);

/* ------------------------------------------------------------------------
 * Copies, compares and finalizers: copies return 1, or 0 on failure. */

void PRESSequenceString_initialize(PRESSequenceString *list);
void PRESSequenceString_finalize(PRESSequenceString *list);
int PRESSequenceString_copy(PRESSequenceString *dst, const PRESSequenceString *src);
/* Returns: the number of packed strings, or -1 when the total length exceeds
 * the buffer or a string is not terminated inside it. */
int PRESSequenceString_getStringCount(const PRESSequenceString *list);

/* Fails when src's length exceeds dst's maximum. */
int PRESSequenceOctet_copy(PRESSequenceOctet *dst, const PRESSequenceOctet *src);
int PRESSequenceOctet_compare(const PRESSequenceOctet *a, const PRESSequenceOctet *b);
/* Whether PRESSequenceOctet_copy of src into dst would succeed. */
int PRESSequenceOctet_copyFits(const PRESSequenceOctet *dst, const PRESSequenceOctet *src);

int PRESTransportInfoSeq_copy(PRESTransportInfoSeq *dst, const PRESTransportInfoSeq *src);
int PRESTransportInfoSeq_compare(const PRESTransportInfoSeq *a, const PRESTransportInfoSeq *b);

/* Copies at most dst->maximum entries into dst's string space. Returns: 1
 * when every entry it tried was copied (also for none), 0 when a string did
 * not fit (dst keeps the complete entries). */
int PRESPropertyQosPolicy_copyAtMostMaximum(PRESPropertyQosPolicy *dst,
                                            const PRESPropertyQosPolicy *src);
/* The above; on failure dst's length becomes 0. */
int PRESPropertyQosPolicy_copy(PRESPropertyQosPolicy *dst, const PRESPropertyQosPolicy *src);
int PRESPropertyQosPolicy_compare(const PRESPropertyQosPolicy *a, const PRESPropertyQosPolicy *b);
/* Whether PRESPropertyQosPolicy_copy of src into dst would succeed: the
 * entries it takes (at most dst's maximum), their names and values with
 * their terminators in dst's string space. */
int PRESPropertyQosPolicy_copyFits(const PRESPropertyQosPolicy *dst,
                                   const PRESPropertyQosPolicy *src);

/* Fails when src has more entries than dst's maximum or its role names do
 * not fit dst's string space. */
int PRESSequenceEndpointGroup_copy(PRESSequenceEndpointGroup *dst,
                                   const PRESSequenceEndpointGroup *src);
int PRESSequenceEndpointGroup_compare(const PRESSequenceEndpointGroup *a,
                                      const PRESSequenceEndpointGroup *b);

int PRESAvailabilityQosPolicy_copy(PRESAvailabilityQosPolicy *dst,
                                   const PRESAvailabilityQosPolicy *src);
int PRESAvailabilityQosPolicy_compare(const PRESAvailabilityQosPolicy *a,
                                      const PRESAvailabilityQosPolicy *b);

int PRESSequenceLocatorFilterPolicy_copy(PRESSequenceLocatorFilterPolicy *dst,
                                         const PRESSequenceLocatorFilterPolicy *src);
int PRESSequenceLocatorFilterPolicy_compare(const PRESSequenceLocatorFilterPolicy *a,
                                            const PRESSequenceLocatorFilterPolicy *b);

/* Fails when a count is outside 0 .. PRES_LOCATOR_LIST_MAX. */
int PRESLocatorQosPolicy_copy(PRESLocatorQosPolicy *dst, const PRESLocatorQosPolicy *src);
int PRESLocatorQosPolicy_compare(const PRESLocatorQosPolicy *a, const PRESLocatorQosPolicy *b);

int PRESLocatorFilterQosProperty_copy(PRESLocatorFilterQosProperty *dst,
                                      const PRESLocatorFilterQosProperty *src);
int PRESLocatorFilterQosProperty_compare(const PRESLocatorFilterQosProperty *a,
                                         const PRESLocatorFilterQosProperty *b);

/* Copies src (either form) into dst in heap form; dst must be zero-filled
 * or hold an earlier heap-form copy (it is finalized first). Returns: 1, or
 * 0 (dst left empty) when a length is inconsistent, a parameter string is
 * not terminated, memory fails, or dst is in packed form (then untouched:
 * packed copies are PRESParticipant_copyContentFilterProperty's). */
int PRESContentFilterProperty_copy(PRESContentFilterProperty *dst,
                                   const PRESContentFilterProperty *src);
/* Heap form: frees the strings and the parameter buffer. Packed form:
 * clears the string pointers and the count; buffer stays for its taker.
 * Either way the count becomes 0. */
void PRESContentFilterProperty_finalize(PRESContentFilterProperty *property);

void PRESTransportEncapsulationQosPolicy_reset_property(PRESTransportEncapsulationProperty *entry);
/* Adds idCount ids to the entry matching key (search set) or to a new
 * entry. *overflow (when given) is 1 when an entry could not take an id.
 * Returns: 1, or 0 when a new entry is needed and the policy is full. */
int PRESTransportEncapsulationQosPolicy_assert_property(
    PRESTransportEncapsulationQosPolicy *policy, const PRESTransportEncapsulationProperty *key,
    int32_t idCount, const uint16_t *ids, int search, int *overflow);

int PRESOriginalWriterInfo_isUnknown(const PRESOriginalWriterInfo *info);
int PRESOriginalWriterInfo_equals(const PRESOriginalWriterInfo *a, const PRESOriginalWriterInfo *b);
int PRESEndpointSecurity_isDefault(const PRESEndpointSecurity *security);
void PRESFilterSampleInfo_initialize(PRESFilterSampleInfo *info, const MIGRtpsGuid *writerGuid,
                                     const REDASequenceNumber *sequenceNumber,
                                     const MIGRtpsGuid *sourceGuid, const MIGRtpsGuid *readerGuid,
                                     int32_t priority);
/* Copies nothing. Returns: 0. */
int PRESProperty_copy(void *dst, const void *src);

#endif
