/* ParticipantTables: the layouts of the participant's fourteen tables,
 * their compare, print and finalize callbacks, their creation with the
 * per-worker cursors, and the cursor start helper the participant's files
 * share.
 *
 * Design notes
 * 1. Every table but "topicSemaphore" is guarded by tableEA; that one by
 *    topicSemaphoreEA. "topicSemaphore" and "locatorRemoteParticipant" have
 *    one bucket; the others take the bucket count of their settings.
 * 2. The read-write areas of "localTopic", "flowController" and
 *    "contentFilteredTopic" end with a user object of the size and
 *    alignment the properties give (none for a size of 0 or less; an
 *    alignment of 0 or less counts as 8). The sums are made in 64 bits and a
 *    layout that does not fit int32 fails the creation.
 * 3. The tables stay in the database when the participant is deleted;
 *    only its cursors go. A creation that fails removes the tables it made. */
#include "presentation/ParticipantImpl.h"

#include "datastruct/CursorOwn.h"
#include "datastruct/Hash.h"
#include "datastruct/OrderedDataType.h"
#include "datastruct/String.h"
#include "platform/Heap.h"

#include <cstddef>
#include <cstring>

// Defines how the participant's records are ordered, hashed, printed and torn down, and builds the
// tables from one array of descriptions. Creation lays out the areas that carry a user object,
// then makes table after table together with its cursors, and on a failure removes the tables made
// so far. The database later calls back into the compare and finalize functions with raw areas, so
// these must agree with the record layouts named in the array. The offset functions at the end
// repeat the creation's layout computation, which is how other code finds a user object inside a
// record.
const char *const PRES_PARTICIPANT_TABLE_NAME_STRING = "string";
const char *const PRES_PARTICIPANT_TABLE_NAME_TYPE_OBJECT = "typeObject";
const char *const PRES_PARTICIPANT_TABLE_NAME_LOCAL_TYPE = "localType";
const char *const PRES_PARTICIPANT_TABLE_NAME_LOCAL_TOPIC = "localTopic";
const char *const PRES_PARTICIPANT_TABLE_NAME_FLOW_CONTROLLER = "flowController";
const char *const PRES_PARTICIPANT_TABLE_NAME_CONTENTFILTEREDTOPIC = "contentFilteredTopic";
const char *const PRES_PARTICIPANT_TABLE_NAME_CONTENTFILTERTYPE = "contentFilterType";
const char *const PRES_PARTICIPANT_TABLE_NAME_CONTENTFILTEREDGROUP = "contentFilteredGroup";
const char *const PRES_PARTICIPANT_TABLE_NAME_TOPIC_TYPE = "topicType";
const char *const PRES_PARTICIPANT_TABLE_NAME_REMOTE_PARTICIPANT = "remoteParticipant";
const char *const PRES_PARTICIPANT_TABLE_NAME_IGNORED_ENTITY = "ignoredEntity";
const char *const PRES_PARTICIPANT_TABLE_IGNORED_LOCATOR = "ignoredLocator";
const char *const PRES_PARTICIPANT_TABLE_NAME_TOPIC_SEMAPHORE = "topicSemaphore";
const char *const PRES_LOCATOR_REMOTE_PARTICIPANT_TABLE_NAME = "locatorRemoteParticipant";

namespace {

// Gives a three-way order by comparing, not by subtracting. A difference could overflow for signed
// values far apart and would wrap for unsigned ones: 0u - 1u is a large positive number, while
// this returns -1.
template <typename T>
int orderOf(T a, T b)
{
    return a > b ? 1 : (a < b ? -1 : 0);
}

// Orders areas by their raw octets, with the result of memcmp reduced to -1, 0 or 1. The order is
// not a numeric one on a little-endian host, and padding inside a structure takes part, so equal
// fields with different padding compare as different.
int compareOctets(const void *left, const void *right, size_t n)
{
    const int c = std::memcmp(left, right, n);
    return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

/* Prints the indent and "label: " (when given). */
void printLabel(const char *label, int indent)
{
    REDAString_printIndent(indent);
    if (label != nullptr) JIXLog_debug("%s: ", label);
}

/* Prints "label:\n" (when given) at indent. */
void printHeading(const char *label, int indent)
{
    if (label == nullptr) return;
    REDAString_printIndent(indent);
    JIXLog_debug("%s:\n", label);
}

// Null is printed as the word NULL because the text that %p produces for it depends on the
// platform.
void printPointerLine(const char *name, const void *pointer, int indent)
{
    REDAString_printIndent(indent);
    if (pointer == nullptr) {
        JIXLog_debug("%s = NULL\n", name);
    } else {
        JIXLog_debug("%s = %p\n", name, pointer);
    }
}

// Turns a function pointer into a data pointer that %p can print. The octets are copied because a
// direct cast between the two kinds is only conditionally supported in C++; the assertion stops
// the build where the copy would not fit.
template <typename F>
const void *functionAddress(F function)
{
    void *address = nullptr;
    static_assert(sizeof function <= sizeof address, "a function pointer fits a pointer");
    std::memcpy(&address, &function, sizeof function);
    return address;
}

/* The layout of an area that ends with a user object (design note 2).
 * Returns: false when it does not fit int32. */
bool layoutUserObject(size_t fixedSize, int32_t size, int32_t alignment, int32_t *areaSize,
                      int32_t *areaAlignment, int32_t *userObjectOffset)
{
    *areaAlignment = 8;
    *userObjectOffset = -1;
    // Without a user object the area is just the fixed part, and the offset stays -1 to say so.
    if (size <= 0) {
        *areaSize = static_cast<int32_t>(fixedSize);
        return true;
    }
    // The offset is the fixed size rounded up to the alignment. For a fixed part of 100 octets and
    // an object of 40 aligned to 16, it is (100 + 15) / 16 * 16 = 112 and the area takes 152. With
    // alignment 0, taken as 8, the offset is 104 and the area takes 144.
    const int64_t align = alignment <= 0 ? 8 : alignment;
    const int64_t offset = (static_cast<int64_t>(fixedSize) + align - 1) / align * align;
    const int64_t total = offset + size;
    // *areaSize is still unwritten when this returns false, so a caller must give up the layout
    // and not read it.
    if (total > INT32_MAX) return false;
    *areaSize = static_cast<int32_t>(total);
    *areaAlignment = static_cast<int32_t>(align > 8 ? align : 8);
    *userObjectOffset = static_cast<int32_t>(offset);
    return true;
}

void *createSemaphore(void *param, REDAWorker *worker)
{
    return PRESParticipant_createSemaphore(param, worker);
}

}  // namespace

/* ========================================================================
 * Callbacks, by table */

int PRESParticipant_compareString(const void *left, const void *right)
{
    // strcmp stops at the terminator, so whatever follows it in the 256-octet key has no
    // influence. Both keys must be terminated, which makeKey guarantees for the names it builds.
    const int c = std::strcmp(static_cast<const char *>(left), static_cast<const char *>(right));
    return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

// Chooses the bucket from the length of the name alone. With 4 buckets, "Square" and "Circle" both
// have 6 characters and land in bucket 2, where compareString tells them apart. The early return
// avoids a division by zero.
int PRESParticipant_hashString(const void *key, int bucketCount)
{
    if (bucketCount <= 0) return 0;
    return static_cast<int>(std::strlen(static_cast<const char *>(key)) %
                            static_cast<size_t>(bucketCount));
}

void PRESParticipant_printString(const void *name, const char *label, int indent)
{
    printLabel(label, indent);
    if (name == nullptr) {
        JIXLog_debug("NULL\n");
    } else {
        JIXLog_debug("%s\n", static_cast<const char *>(name));
    }
}

// The key is a 16-octet digest without inner structure, so an octet order is enough. The same
// width of 16 is given to the table when it is created.
int PRESParticipant_compareTypeObjectTableKey(const void *left, const void *right)
{
    return compareOctets(left, right, 16);
}

void PRESParticipant_printTypeObjectTableKey(const void *key, const char *label, int indent)
{
    printLabel(label, indent);
    JIXLog_debug("typeObjectMd5=");
    const uint8_t *octets = static_cast<const uint8_t *>(key);
    // The octets are printed without leading zeros, so 0x0a appears as "a"; the space after each
    // one keeps the sequence readable.
    for (int i = 0; i < 16; ++i) JIXLog_debug("%x ", octets[i]);
    JIXLog_debug("\n");
}

// Any two read-only areas count as equal, whatever type object they hold. A type object is told
// apart by the digest in the key.
int PRESParticipant_compareTypeObjectTableRO(const void *, const void *) { return 0; }

void PRESParticipant_printTypeObjectTableRO(const void *, const char *, int) {}

int PRESParticipant_compareTypeObjectTableRW(const void *left, const void *right)
{
    const PRESTypeObjectRW *l = static_cast<const PRESTypeObjectRW *>(left);
    const PRESTypeObjectRW *r = static_cast<const PRESTypeObjectRW *>(right);
    // The counts are compared as unsigned numbers, the remote endpoints first and the local topics
    // only on a tie. A negative count would therefore sort behind all the others, since -1 becomes
    // 4294967295.
    int c = orderOf(static_cast<uint32_t>(l->numRemoteEndpoints),
                    static_cast<uint32_t>(r->numRemoteEndpoints));
    if (c == 0) {
        c = orderOf(static_cast<uint32_t>(l->numLocalTopics),
                    static_cast<uint32_t>(r->numLocalTopics));
    }
    return c;
}

void PRESParticipant_printTypeObjectTableRW(const void *area, const char *label, int indent)
{
    const PRESTypeObjectRW *rw = static_cast<const PRESTypeObjectRW *>(area);
    printHeading(label, indent);
    REDAString_printIndent(indent + 1);
    JIXLog_debug("numLocalTopics = %d\n", rw->numLocalTopics);
    REDAString_printIndent(indent + 1);
    JIXLog_debug("numRemoteEndpoints = %d\n", rw->numRemoteEndpoints);
}

// Gives the record's type object back to the factory when the record goes. A record without one is
// left alone, and a null participant leads to a null factory being passed on.
void PRESParticipant_typeObjectTableFinalizeRecordFnc(void *participant, void *, void *readOnly,
                                                      void *, REDAWorker *)
{
    PRESParticipant *p = static_cast<PRESParticipant *>(participant);
    PRESTypeObjectRO *ro = static_cast<PRESTypeObjectRO *>(readOnly);
    if (ro == nullptr || ro->typeObject == nullptr) return;
    JIXCdrTypeObjectFactory_deleteTypeObject(p != nullptr ? p->typeObjectFactory : nullptr,
                                             ro->typeObject);
    // The pointer is cleared so that another call on the same area returns early and does not
    // delete the object twice.
    ro->typeObject = nullptr;
}

int PRESParticipant_compareLocalTypeRO(const void *left, const void *right)
{
    /* Only the registrations take part: the same plug-in registered again
     * compares equal whatever its user data and context. */
    return PRESTypePlugin_compareRegistration(
        &static_cast<const PRESLocalTypeRO *>(left)->typePlugin,
        &static_cast<const PRESLocalTypeRO *>(right)->typePlugin);
}

void PRESParticipant_printLocalTypeRO(const void *area, const char *label, int indent)
{
    const PRESLocalTypeRO *ro = static_cast<const PRESLocalTypeRO *>(area);
    printLabel(label, indent);
    if (ro->registrationData == nullptr) {
        JIXLog_debug("Registration data = NULL\n");
    } else {
        JIXLog_debug("Registration data = %p\n", ro->registrationData);
    }
}

// Orders by the topic name's reference and then by the type name's. Names are interned, so
// comparing references stands in for comparing the strings, and the resulting order is not
// alphabetical.
int PRESLocalTopicKey_compare(const void *left, const void *right)
{
    const PRESLocalTopicKey *l = static_cast<const PRESLocalTopicKey *>(left);
    const PRESLocalTopicKey *r = static_cast<const PRESLocalTopicKey *>(right);
    const int c = REDAWeakReference_compare(&l->topicStringWR, &r->topicStringWR);
    return c != 0 ? c : REDAWeakReference_compare(&l->typeStringWR, &r->typeStringWR);
}

// Compares two areas that each consist of one weak reference. Besides the read-only area of
// "localTopic" it serves as the key comparison of "localType", "flowController",
// "contentFilteredTopic" and "contentFilterType", so a change here reaches all of them.
int PRESParticipant_compareLocalTopicRO(const void *left, const void *right)
{
    return REDAWeakReference_compare(static_cast<const REDAWeakReference *>(left),
                                     static_cast<const REDAWeakReference *>(right));
}

void PRESParticipant_printLocalTopicRO(const void *area, const char *label, int indent)
{
    REDAWeakReference_print(static_cast<const REDAWeakReference *>(area), label, indent);
}

// The comparison covers the fixed structure alone. A user object placed behind it, at the offset
// from layoutUserObject, does not take part, because its content belongs to the application.
int PRESParticipant_compareLocalTopicRW(const void *left, const void *right)
{
    return compareOctets(left, right, sizeof(PRESLocalTopicRW));
}

void PRESParticipant_printLocalTopicRW(const void *area, const char *label, int indent)
{
    const PRESLocalTopicRW *rw = static_cast<const PRESLocalTopicRW *>(area);
    printHeading(label, indent);
    printPointerLine("topic", rw->topic, indent + 1);
    REDAString_printIndent(indent + 1);
    JIXLog_debug("inconsistentTopicStatus\n");
    REDAString_printIndent(indent + 2);
    JIXLog_debug("totalCount = %d\n", rw->totalCount);
    REDAString_printIndent(indent + 2);
    JIXLog_debug("totalCountChange = %d\n", rw->totalCountChange);
    printPointerLine("listener", rw->listener, indent + 1);
    REDAString_printIndent(indent + 1);
    JIXLog_debug("listenerMask = %x\n", static_cast<unsigned>(rw->listenerMask));
}

// Releases what a topic record holds before its memory is reused: the listener hears about the
// user object, the topic data goes back to its pool, and the record is cleared. The participant
// must still exist, since its listener and its buffer pool are both used.
void PRESParticipant_finalizeLocalTopicRecord(void *participant, void *, void *, void *readWrite,
                                              REDAWorker *worker)
{
    PRESParticipant *p = static_cast<PRESParticipant *>(participant);
    PRESLocalTopicRW *rw = static_cast<PRESLocalTopicRW *>(readWrite);
    // The listener is called while topicRecord is still intact, because the memset at the end
    // wipes the userObject pointer passed to it. Without a listener or a user object the step is
    // skipped.
    if (p->entityFinalizeListener.onFinalize != nullptr && rw->topicRecord.userObject != nullptr) {
        p->entityFinalizeListener.onFinalize(p->entityFinalizeListener.param,
                                             rw->topicRecord.userObject, worker);
    }
    rw->topic = nullptr;
    rw->listener = nullptr;
    rw->listenerMask = 0;
    // A sequence without a buffer has nothing to return. When the pool refuses a buffer the error
    // is logged and the clearing goes on, since a finalizer has no way to report failure.
    if (rw->property.topicData.octets != nullptr &&
        !PRESParticipant_returnBufferFromSequenceOctet(&rw->property.topicData,
                                                       p->localTopicTopicDataFastBufferPool)) {
        PRESParticipant_logError("PRESParticipant_finalizeLocalTopicRecord",
                                 &PRES_LOG_RETURN_BUFFER_FAILURE_s, "localTopic");
    }
    std::memset(&rw->topicRecord, 0, sizeof rw->topicRecord);
}

int PRESParticipant_compareFlowControllerRO(const void *left, const void *right)
{
    return compareOctets(left, right, 8);
}

void PRESParticipant_printFlowControllerRO(const void *, const char *, int) {}

// Only the first 8 octets of the flow controller's area are compared. The fields behind them and
// the user object at its end can differ without showing here.
int PRESParticipant_compareFlowControllerRW(const void *left, const void *right)
{
    return compareOctets(left, right, 8);
}

void PRESParticipant_printFlowControllerRW(const void *, const char *, int) {}

// The addresses are compared as integers, since the language leaves the order of pointers to
// unrelated objects unspecified. The related topic decides first and the filter object breaks a
// tie.
int PRESParticipant_compareContentFilteredTopicRO(const void *left, const void *right)
{
    const PRESContentFilteredTopicRO *l = static_cast<const PRESContentFilteredTopicRO *>(left);
    const PRESContentFilteredTopicRO *r = static_cast<const PRESContentFilteredTopicRO *>(right);
    const int c = orderOf(reinterpret_cast<uintptr_t>(l->_related_topic),
                          reinterpret_cast<uintptr_t>(r->_related_topic));
    if (c != 0) return c;
    return orderOf(reinterpret_cast<uintptr_t>(l->_filter_object),
                   reinterpret_cast<uintptr_t>(r->_filter_object));
}

void PRESParticipant_printContentFilteredTopicRO(const void *area, const char *label, int indent)
{
    const PRESContentFilteredTopicRO *ro = static_cast<const PRESContentFilteredTopicRO *>(area);
    if (label != nullptr) {
        REDAString_printIndent(indent);
        JIXLog_debug("Description = %s\n", label);
    }
    // The area is tested before its first use, so a record without a read-only part can be printed
    // too.
    if (ro == nullptr) {
        REDAString_printIndent(indent);
        JIXLog_debug("contentfilteredtopicRO = NULL\n");
        return;
    }
    printPointerLine("_filter_object", ro->_filter_object, indent + 1);
    printPointerLine("_related_topic", ro->_related_topic, indent + 1);
}

// As with topics, the fixed structure takes part and the user object behind it does not. The
// comparison sees the addresses of the expression and the parameters, not their content: two
// copies of one filter text count as different.
int PRESParticipant_compareContentFilteredTopicRW(const void *left, const void *right)
{
    return compareOctets(left, right, sizeof(PRESContentFilteredTopicRW));
}

void PRESParticipant_printContentFilteredTopicRW(const void *area, const char *label, int indent)
{
    const PRESContentFilteredTopicRW *rw = static_cast<const PRESContentFilteredTopicRW *>(area);
    printHeading(label, indent);
    if (rw == nullptr) {
        REDAString_printIndent(indent);
        JIXLog_debug("contentfilteredtopic = NULL\n");
        return;
    }
    REDAString_printIndent(indent + 1);
    if (rw->_filterExpression == nullptr) {
        JIXLog_debug("_filterExpression = NULL\n");
    } else {
        JIXLog_debug("_filterExpression = %s\n", rw->_filterExpression);
    }
    REDAString_printIndent(indent);
    JIXLog_debug("contentfilteredtopic = %p\n", area);
    printPointerLine("_topic", rw->_topic, indent + 1);
    REDAString_printIndent(indent + 1);
    JIXLog_debug("imutable.compile = %p\n", functionAddress(rw->immutable.compile));
    REDAString_printIndent(indent + 1);
    JIXLog_debug("imutable.evaluate= %p\n", functionAddress(rw->immutable.evaluate));
    // This pointer goes through printPointerLine, so when it is unset the output says NULL in
    // words, while the two functions above are printed with plain %p.
    printPointerLine("imutable.evaluateOnSerialized",
                     functionAddress(rw->immutable.evaluateOnSerialized), indent + 1);
    REDAString_printIndent(indent + 1);
    JIXLog_debug("mutable.filterPolicy.doFilter = %d\n", static_cast<int>(rw->filterPolicy.doFilter));
    REDAString_printIndent(indent + 1);
    JIXLog_debug("mutable.filterPolicy.handle = %p\n", rw->filterPolicy.handle);
    REDAString_printIndent(indent + 1);
    JIXLog_debug("mutable.filterPolicy.evaluate = %p\n", functionAddress(rw->filterPolicy.evaluate));
    printPointerLine("mutable.filterPolicy.evaluateOnSerialized",
                     functionAddress(rw->filterPolicy.evaluateOnSerialized), indent + 1);
    REDAString_printIndent(indent + 1);
    JIXLog_debug("_numLocalEndpoint = %d\n", static_cast<int>(rw->_numLocalEndpoint));
}

void PRESParticipant_finalizeContentFilteredTopicRecord(void *participant, void *, void *,
                                                        void *readWrite, REDAWorker *worker)
{
    /* Memory only: the compiled filter was finalized by destroy. */
    PRESParticipant *p = static_cast<PRESParticipant *>(participant);
    PRESContentFilteredTopicRW *rw = static_cast<PRESContentFilteredTopicRW *>(readWrite);
    // The listener must run before topicObject is cleared below, because it is given the user
    // object found there.
    if (p->entityFinalizeListener.onFinalize != nullptr && rw->topicObject.userObject != nullptr) {
        p->entityFinalizeListener.onFinalize(p->entityFinalizeListener.param,
                                             rw->topicObject.userObject, worker);
    }
    std::memset(&rw->topicObject, 0, sizeof rw->topicObject);
    rw->_topic = nullptr;
    // The expression and the parameters come from different allocators, so each has its own
    // release call. Both pointers are cleared afterwards so that nothing reached through the area
    // still leads to freed memory.
    JIXOsapiHeap_freeString(rw->_filterExpression);
    rw->_filterExpression = nullptr;
    JIXOsapiHeap_freeBufferAligned(rw->parameters);
    rw->parameters = nullptr;
}

// Tells only whether two filter types are the same: 0 when the three functions and the filter
// object all match, otherwise 1 in either direction. Function pointers have no portable order, so
// the result is not meant for sorting.
int PRESParticipant_compareContentFilterTypeRO(const void *left, const void *right)
{
    const PRESContentFilterTypeRO *l = static_cast<const PRESContentFilterTypeRO *>(left);
    const PRESContentFilterTypeRO *r = static_cast<const PRESContentFilterTypeRO *>(right);
    return l->_compile == r->_compile && l->_evaluate == r->_evaluate &&
                   l->_evaluateOnSerialized == r->_evaluateOnSerialized &&
                   l->_filter_object == r->_filter_object
               ? 0
               : 1;
}

void PRESParticipant_printContentFilterTypeRO(const void *area, const char *label, int indent)
{
    const PRESContentFilterTypeRO *ro = static_cast<const PRESContentFilterTypeRO *>(area);
    if (label != nullptr) {
        REDAString_printIndent(indent);
        JIXLog_debug("Description = %s\n", label);
    }
    REDAString_printIndent(indent + 1);
    JIXLog_debug("_compile = %p\n", functionAddress(ro->_compile));
    REDAString_printIndent(indent + 1);
    JIXLog_debug("_evaluate = %p\n", functionAddress(ro->_evaluate));
    printPointerLine("_evaluateOnSerialized", functionAddress(ro->_evaluateOnSerialized),
                     indent + 1);
    REDAString_printIndent(indent + 1);
    JIXLog_debug("_filter_object = %p\n", ro->_filter_object);
}

int PRESParticipant_compareContentFilterTypeRW(const void *left, const void *right)
{
    return compareOctets(left, right, sizeof(PRESContentFilterTypeRW));
}

void PRESParticipant_printContentFilterTypeRW(const void *area, const char *label, int indent)
{
    const PRESContentFilterTypeRW *rw = static_cast<const PRESContentFilterTypeRW *>(area);
    printHeading(label, indent);
    REDAString_printIndent(indent + 1);
    JIXLog_debug("_referenceCount = %d\n", rw->_referenceCount);
}

void PRESParticipant_finalizeContentFilterTypeRecord(void *, void *, void *, void *, REDAWorker *)
{
    /* The record owns no memory. */
}

// A key is made of the filter's name, the topic and the reader, compared in that order. The reader
// is compared by address, so two readers with the same name and topic have separate records.
int PRESParticipant_compareContentFilteredGroupKey(const void *left, const void *right)
{
    const PRESContentFilteredGroupKey *l = static_cast<const PRESContentFilteredGroupKey *>(left);
    const PRESContentFilteredGroupKey *r = static_cast<const PRESContentFilteredGroupKey *>(right);
    int c = REDAWeakReference_compare(&l->nameWR, &r->nameWR);
    if (c == 0) c = REDAWeakReference_compare(&l->topicWR, &r->topicWR);
    if (c != 0) return c;
    return orderOf(reinterpret_cast<uintptr_t>(l->reader), reinterpret_cast<uintptr_t>(r->reader));
}

int PRESParticipant_compareContentFilteredGroupRO(const void *left, const void *right)
{
    return REDAOrderedDataType_comparePointer(left, right);
}

// Prints nothing when either the area or the label is missing, and takes no notice of the indent.
void PRESParticipant_printContentFilteredGroupRO(const void *area, const char *label, int)
{
    if (area == nullptr || label == nullptr) return;
    JIXLog_debug("%s: %p\n", label,
                 static_cast<const void *>(static_cast<const PRESContentFilteredGroupRO *>(area)->service));
}

// The areas are handed on as another key type, so both structures must keep the topic reference
// and the type reference in the same places. Changing one key means changing the other or giving
// this table a comparison of its own.
int PRESParticipant_compareTopicTypeKey(const void *left, const void *right)
{
    return PRESLocalTopicKey_compare(left, right); /* the same two references */
}

void PRESParticipant_printTopicTypeKey(const void *key, const char *label, int indent)
{
    const PRESTopicTypeKey *k = static_cast<const PRESTopicTypeKey *>(key);
    printHeading(label, indent);
    REDAWeakReference_print(&k->topicStringWR, "topicStringWR", indent + 1);
    REDAWeakReference_print(&k->typeStringWR, "typeStringWR", indent + 1);
}

// Compares the ignore flag, then the number of remote endpoints, then the local topic's reference;
// a later field matters only when those before it are equal.
int PRESParticipant_compareTopicTypeRW(const void *left, const void *right)
{
    const PRESTopicTypeRW *l = static_cast<const PRESTopicTypeRW *>(left);
    const PRESTopicTypeRW *r = static_cast<const PRESTopicTypeRW *>(right);
    int c = orderOf(l->ignoreTopic, r->ignoreTopic);
    if (c == 0) c = orderOf(l->numRemoteEndpoints, r->numRemoteEndpoints);
    if (c == 0) c = REDAWeakReference_compare(&l->localTopicWR, &r->localTopicWR);
    return c;
}

void PRESParticipant_printTopicTypeRW(const void *area, const char *label, int indent)
{
    const PRESTopicTypeRW *rw = static_cast<const PRESTopicTypeRW *>(area);
    printHeading(label, indent);
    REDAString_printIndent(indent + 1);
    JIXLog_debug("numRemoteEndpoints = %d\n", rw->numRemoteEndpoints);
    REDAWeakReference_print(&rw->localTopicWR, "localTopicWR", indent + 1);
    REDAString_printIndent(indent + 1);
    JIXLog_debug("ignoreTopic = %d\n", rw->ignoreTopic);
}

/* The "remoteParticipant" callbacks live in RemoteParticipantRecord.cpp. */

void PRESParticipant_finalizeIgnoredEntityRecord(void *participant, void *, void *,
                                                 void *readWrite, REDAWorker *)
{
    /* A record reclaimed after its participant was deleted was let go by
     * PRESParticipant_detachIgnoredEntities: it names no list, and the
     * participant is not reached. */
    PRESIgnoredEntityRW *rw = static_cast<PRESIgnoredEntityRW *>(readWrite);
    // The record's reference to itself is made invalid in every case, also for a record in no
    // list, so a reused area does not carry a reference to a record that is gone.
    rw->selfWR = REDA_WEAK_REFERENCE_INVALID;
    // This test has to come before the participant is touched: for a record that was detached
    // earlier, the pointer may lead to a participant that no longer exists.
    if (rw->node.inlineList == nullptr) return;
    PRESParticipant *p = static_cast<PRESParticipant *>(participant);
    // The node is unlinked only when it sits in this participant's own list, so the list's
    // bookkeeping is not changed on behalf of a node from another one.
    if (rw->node.inlineList == &p->ignoredEntityList) {
        REDAInlineList_removeNodeEA(&p->ignoredEntityList, &rw->node);
    }
}

// Empties the list of ignored entities without removing their records, which stay in the database.
// It has to run while the participant still exists; a record finalized later then finds no list in
// its node and leaves the participant alone.
void PRESParticipant_detachIgnoredEntities(PRESParticipant *p)
{
    REDAInlineListNode *node;
    // The first node is fetched anew each time because removal changes the links, so a next
    // pointer taken from a removed node could not be relied on. The loop ends when the list is
    // empty, and an empty list is no special case.
    while ((node = REDAInlineList_getFirst(&p->ignoredEntityList)) != nullptr) {
        REDAInlineList_removeNodeEA(&p->ignoredEntityList, node);
    }
}

// The whole key is compared as octets, including any padding. Code that builds a key should
// therefore clear it before filling in the fields, or a lookup can miss a record whose fields are
// the same.
int PRESTopicSemaphoreKey_compare(const void *left, const void *right)
{
    return compareOctets(left, right, sizeof(PRESTopicSemaphoreKey));
}

// The participant's three identifiers decide first, then the locator. The first call reads the key
// as three unsigned integers, so hostId, appId and instanceId must stay together at its start. One
// participant can thus have a record for each of its locators.
int PRESLocatorParticipantKey_compare(const void *left, const void *right)
{
    const int c = REDAOrderedDataType_compareTripleUInt(left, right);
    if (c != 0) return c;
    return JIXNetioLocator_compare(&static_cast<const PRESLocatorParticipantKey *>(left)->locator,
                                   &static_cast<const PRESLocatorParticipantKey *>(right)->locator);
}

void PRESLocatorParticipantKey_print(const void *key, const char *label, int indent)
{
    const PRESLocatorParticipantKey *k = static_cast<const PRESLocatorParticipantKey *>(key);
    printHeading(label, indent);
    MIGRtpsHostId_print(&k->hostId, "hostId", indent + 1);
    MIGRtpsHostId_print(&k->appId, "appId", indent + 1);
    MIGRtpsHostId_print(&k->instanceId, "instanceId", indent + 1);
    JIXNetioLocator_print(&k->locator, "locator", indent + 1);
}

// Orders by lease duration, seconds before fraction, and then by the secure flag. For flags of 0
// and 1 the subtraction gives -1, 0 or 1, as the other comparisons do.
int PRESLocatorParticipantRO_compare(const void *left, const void *right)
{
    const PRESLocatorParticipantRO *l = static_cast<const PRESLocatorParticipantRO *>(left);
    const PRESLocatorParticipantRO *r = static_cast<const PRESLocatorParticipantRO *>(right);
    int c = orderOf(l->leaseDuration.sec, r->leaseDuration.sec);
    if (c == 0) c = orderOf(l->leaseDuration.frac, r->leaseDuration.frac);
    if (c == 0) c = l->secure - r->secure;
    return c;
}

void PRESLocatorParticipantRO_print(const void *area, const char *, int indent)
{
    const PRESLocatorParticipantRO *ro = static_cast<const PRESLocatorParticipantRO *>(area);
    REDAString_printIndent(indent);
    JIXLog_debug("%d sec, %u frac, secure = %d\n", ro->leaseDuration.sec, ro->leaseDuration.frac,
                 ro->secure);
}

int PRESLocatorParticipantRW_compare(const void *left, const void *right)
{
    return compareOctets(left, right, sizeof(PRESLocatorParticipantRW));
}

void PRESLocatorParticipantRW_print(const void *area, const char *, int indent)
{
    const PRESLocatorParticipantRW *rw = static_cast<const PRESLocatorParticipantRW *>(area);
    REDAString_printIndent(indent + 1);
    // The fraction counts units of 1 / 2^32 second, and 4294967296 is 2^32. A timestamp with sec 5
    // and frac 2147483648 is printed as 5.500000.
    JIXLog_debug("Timestamp: %lf\n",
                 rw->timestamp.sec + static_cast<double>(rw->timestamp.frac) / 4294967296.0);
}

/* ========================================================================
 * Creation */

namespace {

/* One table to create: its name, layouts and callbacks, settings and
 * cursors. */
struct TableDescription {
    const char *name;
    REDAOrderedDataType key;
    REDAOrderedDataType readOnly;  /* size 0: none */
    REDAOrderedDataType readWrite; /* size 0: none */
    REDAHashFunction hash;
    // Points into the participant's property and is used while the tables are being created.
    // Several tables may share one entry, so changing a setting can resize more than the table it
    // is named after.
    const PRESParticipantTableSettings *settings;
    int32_t bucketCount; /* 0: the settings' */
    // Called with the participant as its first argument when a record is finalized; null for a
    // table whose records own nothing that needs releasing.
    REDATable_recordFinalizeFunction finalize;
    // The addresses of the participant's fields that receive the per-worker cursors. The second
    // one is null for most tables; "localTopic", "topicType" and "remoteParticipant" have two, so
    // that a worker can stand on two of their records at the same time.
    REDACursorPerWorker **cursors[2];
    // True puts the table under topicSemaphoreEA, false under tableEA.
    bool topicSemaphoreArea;
};

// Stands for an area that a table does not have. orNull recognizes it by the size of 0 together
// with the missing comparison.
constexpr REDAOrderedDataType none = {0, 0, nullptr, nullptr};

// The sizes are narrowed to 32 bits here. For the areas with a user object this loses nothing,
// because layoutUserObject has already refused totals above INT32_MAX.
REDAOrderedDataType typeOf(size_t size, size_t alignment, REDAOrderedDataType_compareFunction compare,
                           REDAOrderedDataType_printFunction print)
{
    return {static_cast<int32_t>(size), static_cast<int32_t>(alignment), compare, print};
}

// Translates a missing area into the null pointer that createTable is given for it. The result
// otherwise points at the argument itself, so the description must outlive its use; a temporary
// would leave the pointer dangling.
const REDAOrderedDataType *orNull(const REDAOrderedDataType &type)
{
    return type.size == 0 && type.compare == nullptr ? nullptr : &type;
}

/* Removes the tables a failed creation made, through a cursor of its own
 * (the participant's cursor on a table may be the one that failed). */
void removeTables(REDADatabase *database, REDAWeakReference *tables, int count,
                  REDAWorker *worker)
{
    // Works on the first count entries, which are the ones the caller has filled in; with a count
    // of 0 it does nothing. The per-worker cursors are not touched here: they remain in the
    // participant's fields, where destroyCursors finds them.
    for (int i = 0; i < count; ++i) REDACursorOwn_removeTable(database, &tables[i], worker);
}

}  // namespace

// Creates all the tables and their cursors and returns 1, or logs, removes the tables made so far
// and returns 0. The participant's property, its two exclusive areas and its worker factory must
// be set beforehand, as they are read here. Cursor fields that were not reached on a failure are
// left as they were, and destroyCursors tests them against null, so they should start as null.
int PRESParticipant_createTables(PRESParticipant *p, REDADatabase *database, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_new";
    const PRESParticipantProperty &property = p->property;
    const size_t wrSize = sizeof(REDAWeakReference);
    const size_t wrAlign = alignof(REDAWeakReference);

    int32_t topicSize, topicAlign, topicOffset;
    int32_t flowSize, flowAlign, flowOffset;
    int32_t cftSize, cftAlign, cftOffset;
    // The three layouts are settled before the first table is made, so a size that does not fit
    // ends the creation with nothing to undo.
    if (!layoutUserObject(sizeof(PRESLocalTopicRW), property.topicUserObjectSize,
                          property.topicUserObjectAlignment, &topicSize, &topicAlign,
                          &topicOffset) ||
        !layoutUserObject(sizeof(PRESFlowController), property.flowControllerUserObjectSize,
                          property.flowControllerUserObjectAlignment, &flowSize, &flowAlign,
                          &flowOffset) ||
        !layoutUserObject(sizeof(PRESContentFilteredTopicRW),
                          property.contentFilteredTopicUserObjectSize,
                          property.contentFilteredTopicUserObjectAlignment, &cftSize, &cftAlign,
                          &cftOffset)) {
        PRESParticipant_logError(context, &JIX_LOG_CREATION_FAILURE_s, "user object layout");
        return 0;
    }

    // The order of the entries matters, since the loop below compares its index with the
    // PRES_TABLE_ constants; an entry added or moved must be matched there. Three tables borrow
    // settings: "contentFilteredGroup" uses those of "contentFilteredTopic", "topicSemaphore"
    // those of "localTopic" and "locatorRemoteParticipant" those of "ignoredEntity". The last two
    // take only the growth values, because their own bucket count of 1 comes first.
    const TableDescription tables[PRES_TABLE_COUNT] = {
        {PRES_PARTICIPANT_TABLE_NAME_STRING,
         typeOf(PRES_PARTICIPANT_STRING_KEY_SIZE, 1, PRESParticipant_compareString,
                PRESParticipant_printString),
         none, typeOf(sizeof(PRESStringRW), alignof(PRESStringRW), nullptr, nullptr),
         PRESParticipant_hashString, &property.stringTable, 0, nullptr,
         {&p->stringCursorPerWorker, nullptr}, false},
        {PRES_PARTICIPANT_TABLE_NAME_TYPE_OBJECT,
         typeOf(16, 4, PRESParticipant_compareTypeObjectTableKey,
                PRESParticipant_printTypeObjectTableKey),
         typeOf(sizeof(PRESTypeObjectRO), alignof(PRESTypeObjectRO),
                PRESParticipant_compareTypeObjectTableRO, PRESParticipant_printTypeObjectTableRO),
         typeOf(sizeof(PRESTypeObjectRW), alignof(PRESTypeObjectRW),
                PRESParticipant_compareTypeObjectTableRW, PRESParticipant_printTypeObjectTableRW),
         REDAHash_hashSimpleQuadInt, &property.typeObjectTable, 0,
         PRESParticipant_typeObjectTableFinalizeRecordFnc,
         {&p->typeObjectCursorPerWorker, nullptr}, false},
        {PRES_PARTICIPANT_TABLE_NAME_LOCAL_TYPE,
         typeOf(wrSize, wrAlign, PRESParticipant_compareLocalTopicRO, nullptr),
         typeOf(sizeof(PRESLocalTypeRO), alignof(PRESLocalTypeRO),
                PRESParticipant_compareLocalTypeRO, PRESParticipant_printLocalTypeRO),
         typeOf(sizeof(PRESLocalTypeRW), alignof(PRESLocalTypeRW), nullptr, nullptr),
         REDAHash_hashSimpleTripleInt, &property.localTypeTable, 0, nullptr,
         {&p->localTypeCursorPerWorker, nullptr}, false},
        {PRES_PARTICIPANT_TABLE_NAME_LOCAL_TOPIC,
         typeOf(sizeof(PRESLocalTopicKey), alignof(PRESLocalTopicKey), PRESLocalTopicKey_compare,
                nullptr),
         typeOf(wrSize, wrAlign, PRESParticipant_compareLocalTopicRO,
                PRESParticipant_printLocalTopicRO),
         typeOf(static_cast<size_t>(topicSize), static_cast<size_t>(topicAlign),
                PRESParticipant_compareLocalTopicRW, PRESParticipant_printLocalTopicRW),
         REDAHash_hashSimpleTripleInt, &property.localTopicTable, 0,
         PRESParticipant_finalizeLocalTopicRecord,
         {&p->localTopicCursorPerWorker, &p->localTopicSecondCursorPerWorker}, false},
        {PRES_PARTICIPANT_TABLE_NAME_FLOW_CONTROLLER,
         typeOf(wrSize, wrAlign, PRESParticipant_compareLocalTopicRO, nullptr), none,
         typeOf(static_cast<size_t>(flowSize), static_cast<size_t>(flowAlign),
                PRESParticipant_compareFlowControllerRW, PRESParticipant_printFlowControllerRW),
         REDAHash_hashSimpleTripleInt, &property.flowControllerTable, 0, nullptr,
         {&p->flowControllerCursorPerWorker, nullptr}, false},
        {PRES_PARTICIPANT_TABLE_NAME_CONTENTFILTEREDTOPIC,
         typeOf(wrSize, wrAlign, PRESParticipant_compareLocalTopicRO, nullptr),
         typeOf(sizeof(PRESContentFilteredTopicRO), alignof(PRESContentFilteredTopicRO),
                PRESParticipant_compareContentFilteredTopicRO,
                PRESParticipant_printContentFilteredTopicRO),
         typeOf(static_cast<size_t>(cftSize), static_cast<size_t>(cftAlign),
                PRESParticipant_compareContentFilteredTopicRW,
                PRESParticipant_printContentFilteredTopicRW),
         REDAHash_hashSimpleTripleInt, &property.contentFilteredTopicTable, 0,
         PRESParticipant_finalizeContentFilteredTopicRecord,
         {&p->contentFilteredTopicCursorPerWorker, nullptr}, false},
        {PRES_PARTICIPANT_TABLE_NAME_CONTENTFILTERTYPE,
         typeOf(wrSize, wrAlign, PRESParticipant_compareLocalTopicRO, nullptr),
         typeOf(sizeof(PRESContentFilterTypeRO), alignof(PRESContentFilterTypeRO),
                PRESParticipant_compareContentFilterTypeRO,
                PRESParticipant_printContentFilterTypeRO),
         typeOf(sizeof(PRESContentFilterTypeRW), alignof(PRESContentFilterTypeRW),
                PRESParticipant_compareContentFilterTypeRW,
                PRESParticipant_printContentFilterTypeRW),
         REDAHash_hashSimpleTripleInt, &property.contentFilterTypeTable, 0,
         PRESParticipant_finalizeContentFilterTypeRecord,
         {&p->contentFilterTypeCursorPerWorker, nullptr}, false},
        {PRES_PARTICIPANT_TABLE_NAME_CONTENTFILTEREDGROUP,
         typeOf(sizeof(PRESContentFilteredGroupKey), alignof(PRESContentFilteredGroupKey),
                PRESParticipant_compareContentFilteredGroupKey, nullptr),
         typeOf(sizeof(PRESContentFilteredGroupRO), alignof(PRESContentFilteredGroupRO),
                PRESParticipant_compareContentFilteredGroupRO,
                PRESParticipant_printContentFilteredGroupRO),
         none, REDAHash_hashSimpleTripleInt, &property.contentFilteredTopicTable, 0, nullptr,
         {&p->contentFilteredGroupCursorPerWorker, nullptr}, false},
        {PRES_PARTICIPANT_TABLE_NAME_TOPIC_TYPE,
         typeOf(sizeof(PRESTopicTypeKey), alignof(PRESTopicTypeKey),
                PRESParticipant_compareTopicTypeKey, PRESParticipant_printTopicTypeKey),
         none,
         typeOf(sizeof(PRESTopicTypeRW), alignof(PRESTopicTypeRW),
                PRESParticipant_compareTopicTypeRW, PRESParticipant_printTopicTypeRW),
         REDAHash_hashSimpleTripleInt, &property.topicTypeTable, 0, nullptr,
         {&p->topicTypeCursorPerWorker, &p->topicTypeSecondCursorPerWorker}, false},
        {PRES_PARTICIPANT_TABLE_NAME_REMOTE_PARTICIPANT,
         typeOf(3 * sizeof(uint32_t), 4, REDAOrderedDataType_compareTripleUInt,
                PRESParticipant_printRemoteParticipantKey),
         typeOf(sizeof(PRESRemoteParticipantRO), alignof(PRESRemoteParticipantRO),
                PRESParticipant_compareRemoteParticipantRO, nullptr),
         typeOf(sizeof(PRESRemoteParticipantRW), alignof(PRESRemoteParticipantRW),
                PRESParticipant_compareRemoteParticipantRW,
                PRESParticipant_printRemoteParticipantRW),
         REDAHash_hashSimpleInt, &property.remoteParticipantTable, 0,
         PRESParticipant_finalizeRemoteParticipantRecord,
         {&p->remoteParticipantCursorPerWorker, &p->remoteParticipantSecondCursorPerWorker},
         false},
        {PRES_PARTICIPANT_TABLE_NAME_IGNORED_ENTITY,
         typeOf(4 * sizeof(uint32_t), 4, REDAOrderedDataType_compareQuadUInt,
                REDAOrderedDataType_printQuadInt),
         none, typeOf(sizeof(PRESIgnoredEntityRW), alignof(PRESIgnoredEntityRW), nullptr, nullptr),
         REDAHash_hashSimpleInt, &property.ignoredEntityTable, 0,
         PRESParticipant_finalizeIgnoredEntityRecord, {&p->ignoredEntityCursorPerWorker, nullptr},
         false},
        {PRES_PARTICIPANT_TABLE_IGNORED_LOCATOR,
         typeOf(sizeof(JIXNetioLocator), alignof(JIXNetioLocator),
                JIXNetioLocator_compareWithEncapsulationODT, nullptr),
         none, none, REDAHash_hashSimpleInt, &property.ignoredLocatorTable, 0, nullptr,
         {&p->ignoredLocatorCursorPerWorker, nullptr}, false},
        {PRES_PARTICIPANT_TABLE_NAME_TOPIC_SEMAPHORE,
         typeOf(sizeof(PRESTopicSemaphoreKey), alignof(PRESTopicSemaphoreKey),
                PRESTopicSemaphoreKey_compare, nullptr),
         none, none, REDAHash_hashSimpleTripleInt, &property.localTopicTable, 1, nullptr,
         {&p->topicSemaphoreCursorPerWorker, nullptr}, true},
        {PRES_LOCATOR_REMOTE_PARTICIPANT_TABLE_NAME,
         typeOf(sizeof(PRESLocatorParticipantKey), alignof(PRESLocatorParticipantKey),
                PRESLocatorParticipantKey_compare, PRESLocatorParticipantKey_print),
         typeOf(sizeof(PRESLocatorParticipantRO), alignof(PRESLocatorParticipantRO),
                PRESLocatorParticipantRO_compare, PRESLocatorParticipantRO_print),
         typeOf(sizeof(PRESLocatorParticipantRW), alignof(PRESLocatorParticipantRW),
                PRESLocatorParticipantRW_compare, PRESLocatorParticipantRW_print),
         REDAHash_hashSimpleInt, &property.ignoredEntityTable, 1, nullptr,
         {&p->locatorRemoteParticipantCursorPerWorker, nullptr}, false},
    };

    // Only the first createdCount entries hold references to tables; the rest are not to be read.
    // The count goes up after a table exists, which makes it the exact argument for removeTables.
    REDAWeakReference created[PRES_TABLE_COUNT];
    int createdCount = 0;
    for (int i = 0; i < PRES_TABLE_COUNT; ++i) {
        const TableDescription &t = tables[i];
        if (i == PRES_TABLE_LOCATOR_REMOTE_PARTICIPANT) {
            /* Before the last table: the waiting threads' semaphores, the
             * builtin filters and the liveliness semaphore. */
            p->semaphorePerWorker = REDAWorkerFactory_createObjectPerWorker(
                p->workerFactory, nullptr, createSemaphore, nullptr,
                PRESParticipant_destroySemaphore, nullptr);
            // The filters are registered only once the semaphores exist, and by now the other
            // thirteen tables exist as well, "contentFilterType" among them. Either failure is
            // logged with the same message.
            if (p->semaphorePerWorker == nullptr ||
                !PRESContentFilteredTopic_registerDefaultFilter(p, worker)) {
                PRESParticipant_logError(context, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
                removeTables(database, created, createdCount, worker);
                return 0;
            }
            if (!JIXOsapiSemaphore_initialize(&p->liveliness.lastLivelinessUpdateSemaphore,
                                              JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr)) {
                PRESParticipant_logError(context, &JIX_LOG_CREATION_FAILURE_s, "Semaphore");
                removeTables(database, created, createdCount, worker);
                return 0;
            }
        }
        // A bucket count in the description takes precedence over the settings. For
        // "topicSemaphore" it is 1, so its table has one bucket however many buckets "localTopic"
        // is configured with.
        const REDAHashDefinition hash = {t.hash, t.bucketCount > 0 ? t.bucketCount
                                                                   : t.settings->hashBucketCount};
        const REDAFastBufferPoolGrowthProperty growth = {t.settings->initial, t.settings->maximal,
                                                         t.settings->increment};
        REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
        // The participant is passed along as the parameter that the finalize callbacks later
        // receive first. The area chosen here is the one that guards the table, so it has to agree
        // with the area its users enter.
        if (!REDADatabase_createTable(database, &table, t.name, &t.key, orNull(t.readOnly),
                                      orNull(t.readWrite), &hash,
                                      t.topicSemaphoreArea ? p->topicSemaphoreEA : p->tableEA,
                                      nullptr, nullptr, t.finalize, p, &growth, nullptr, worker)) {
            PRESParticipant_logError(context, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s, t.name);
            removeTables(database, created, createdCount, worker);
            return 0;
        }
        // The table is recorded before its cursors are made, so that a cursor failure a few lines
        // below removes this table too and not just the earlier ones.
        created[createdCount++] = table;
        for (REDACursorPerWorker **cursor : t.cursors) {
            // Most descriptions name a single cursor and leave the second place null.
            if (cursor == nullptr) continue;
            *cursor = REDADatabase_createCursorPerWorker(database, &table);
            if (*cursor == nullptr) {
                PRESParticipant_logError(context, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
                removeTables(database, created, createdCount, worker);
                return 0;
            }
        }
        // The list must be ready before a record of "ignoredEntity", the next table, can be linked
        // into it or taken out by the finalizer.
        if (i == PRES_TABLE_REMOTE_PARTICIPANT) REDAInlineList_init(&p->ignoredEntityList);
    }
    return 1;
}

// Destroys the per-worker cursors and leaves the tables in the database. Cursors that were never
// made are skipped, so it also suits a participant whose creation stopped halfway, and because the
// fields are cleared a second call finds nothing to destroy.
void PRESParticipant_destroyCursors(PRESParticipant *p, REDADatabase *database, REDAWorker *worker)
{
    REDACursorPerWorker **cursors[] = {
        &p->stringCursorPerWorker,
        &p->typeObjectCursorPerWorker,
        &p->localTypeCursorPerWorker,
        &p->localTopicCursorPerWorker,
        &p->localTopicSecondCursorPerWorker,
        &p->contentFilteredTopicCursorPerWorker,
        &p->contentFilterTypeCursorPerWorker,
        &p->contentFilteredGroupCursorPerWorker,
        &p->topicTypeCursorPerWorker,
        &p->topicTypeSecondCursorPerWorker,
        &p->flowControllerCursorPerWorker,
        &p->remoteParticipantCursorPerWorker,
        &p->remoteParticipantSecondCursorPerWorker,
        &p->ignoredEntityCursorPerWorker,
        &p->ignoredLocatorCursorPerWorker,
        &p->topicSemaphoreCursorPerWorker,
        &p->locatorRemoteParticipantCursorPerWorker,
    };
    // The seventeen are one cursor for each of the fourteen tables plus the second ones of
    // "localTopic", "topicType" and "remoteParticipant". The assertion counts this array alone, so
    // a cursor added to a table description has to be added here by hand.
    static_assert(sizeof cursors / sizeof cursors[0] == 17, "seventeen cursors");
    for (REDACursorPerWorker **cursor : cursors) {
        if (*cursor != nullptr) REDADatabase_destroyCursorPerWorker(database, *cursor, worker);
        *cursor = nullptr;
    }
}

// Repeats the computation used at creation, so the offset matches the stored records as long as
// both sides pass the same fixed size, object size and alignment. The result is -1 both when there
// is no user object and when the layout does not fit, so a caller must test it before adding it to
// an address.
int32_t PRESParticipant_getUserObjectOffset(size_t fixedSize, int32_t size, int32_t alignment)
{
    int32_t areaSize, areaAlignment, offset;
    if (!layoutUserObject(fixedSize, size, alignment, &areaSize, &areaAlignment, &offset)) {
        return -1;
    }
    return offset;
}

// The fixed size must be the one createTables uses for "localTopic". If another structure were
// stored in front of the user object, both places would have to change together.
int32_t PRESParticipant_getTopicUserObjectOffset(const PRESParticipant *p)
{
    return PRESParticipant_getUserObjectOffset(sizeof(PRESLocalTopicRW),
                                               p->property.topicUserObjectSize,
                                               p->property.topicUserObjectAlignment);
}

// Finds the database that holds the tables, or NULL while the participant has none. What
// p->database points to depends on isPassive: the table database itself for a passive participant,
// otherwise an active database that contains it. The flag and the pointer must be set
// consistently, because the casts check nothing.
REDADatabase *PRESParticipant_getTableDatabase(const PRESParticipant *p)
{
    if (p->database == nullptr) return nullptr;
    if (p->property.isPassive) return static_cast<REDADatabase *>(p->database);
    return static_cast<JIXEventActiveDatabase *>(p->database)->database;
}
