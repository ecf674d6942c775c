/* JIXCdrTypeObjectAssignability: the rule set deciding whether a writer's
 * type can be read into a reader's.
 *
 * Design notes.
 *   1. Destination and source are never swapped, except inside the label
 *      rule, which is run in both directions.
 *   2. A failing rule logs its reason where it is found; enumerations,
 *      structures and unions add their summary on the way out, so the log
 *      shows the innermost reason first.
 *   3. Every element rule runs under a JIXCdrTypeObjectComparisonGuard: a
 *      pair met again while it is still under test ends with "not
 *      assignable" and an error, so forged or recursive types cannot make
 *      the test recurse without end; a pair already decided (with the same
 *      in-key flag and property) within the same top-level test is
 *      answered at once, without logging its reasons again.
 *   4. The structure rules gather members into collections on 10-slot stack
 *      arrays (no heap for up to 9 base levels) and finalize them on every
 *      path (MemberViews below). Qualified names for the summaries are only
 *      formatted when the summary will be printed. */
#include "cdr/TypeObjectAssignability.h"

#include "cdr/CdrLog.h"
#include "cdr/TypeObjectCompareImpl.h"
#include "cdr/TypeObjectEquals.h"
#include "cdr/TypeObjectName.h"

#include "platform/Heap.h"
#include "platform/Log.h"

#include <algorithm>
#include <cstring>

namespace {

// Submodule bit given to the log calls of this file and tested against the submodule mask in
// warningsOn.
constexpr int SUB = JIX_CDR_SUBMODULE_MASK_TYPEOBJECT;
// Both options off: member names and bounds count. orDefault hands out its address, so it must
// stay a static object that outlives every call.
const JIXCdrTypeObjectAssignabilityProperty kDefaultProperty = {0, 0};

// These strings are the function names that appear in the log. They are plain text, so renaming a
// function does not change them, and some rules log under a name other than that of the C++
// function doing the work.
const char kTypeIdContext[] = "JIXCdrTypeObjectTypeLibraryElement_assignable_by_type_id";
const char kStrongContext[] =
    "JIXCdrTypeObjectTypeLibraryElement_is_strongly_assignable_by_type_id";
const char kElementContext[] = "JIXCdrTypeObjectTypeLibraryElement_is_assignable";
const char kEnumContext[] = "JIXCdrTypeObjectEnumerationType_is_assignable";
const char kStructContext[] = "JIXCdrTypeObjectStructureType_is_assignable";
const char kMutableContext[] = "JIXCdrTypeObjectStructureType_is_mutable_assignable";
const char kFinalContext[] = "JIXCdrTypeObjectStructureType_is_final_assignable";
const char kExtensibleContext[] = "JIXCdrTypeObjectStructureType_is_extensible_assignable";
// Logged by membersAssignable for every caller, so a mismatch between union members, or in the
// strong form, also appears under this structure name.
const char kMatchContext[] = "JIXCdrTypeObjectStructureType_areMembersMutableAssignable";
const char kDeserializationContext[] =
    "JIXCdrTypeObjectStructureType_checkPossibilityOfDeserializationIssue";
const char kUnionContext[] = "JIXCdrTypeObjectUnionType_is_assignable";
const char kLabelContext[] = "JIXCdrTypeObjectUnionType_areLabelsAssignable";

// Lets callers pass no property at all. The exported rules that read a property field go through
// here first, because they can be called directly and not just from the top-level test. Applying
// it twice is harmless, since a pointer that is not null comes back unchanged.
const JIXCdrTypeObjectAssignabilityProperty *orDefault(
    const JIXCdrTypeObjectAssignabilityProperty *p)
{
    return p != nullptr ? p : &kDefaultProperty;
}

// Names may be NULL in a record, so they pass through here before strcmp or a %s style log
// argument. A missing name then compares equal to an empty one.
const char *textOf(const char *name) { return name != nullptr ? name : ""; }

// Both the level bit and the submodule bit must be set for a warning to be printed. printSummary
// asks first so that a silent log does not pay for two qualified name lookups.
bool warningsOn()
{
    return (JIXCdrLog_g_instrumentationMask & JIX_LOG_BIT_WARN) != 0 &&
           (JIXCdrLog_g_submoduleMask & SUB) != 0;
}

// Logs a refusal with a fixed reason and no names. It does not influence the verdict: the caller
// still has to return 0 itself.
void warn(const char *context, const char *reason)
{
    JIXCdrLog_logContext(JIX_LOG_BIT_WARN, SUB, context, &JIX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s,
                         reason);
}

// Names the member by name and id, so m must not be NULL. Callers choose which side to show; most
// pass the destination member, while the name conflict in membersAssignable passes the source one.
void warnMember(const char *context, const char *reason, const JIXCdrTypeObjectMember *m)
{
    JIXCdrLog_logContext(JIX_LOG_BIT_WARN, SUB, context,
                         &JIX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_ASSIGNABLE_ssd, reason,
                         textOf(m->property.name), static_cast<int>(m->property.member_id));
}

/* Qualified name of type for a summary line, or its short name when the
 * qualified one cannot be had. */
const char *qualifiedName(JIXCdrTypeObject *object, JIXCdrTypeObjectType *type, char *text,
                          int room)
{
    // Starts as an empty string, so the buffer is terminated even when the lookup below is skipped
    // or fails.
    text[0] = '\0';
    // The lookup needs a library to search, and an object may have none. In that case, or when the
    // lookup fails, the result is the record's own name and not text, so the caller must use the
    // returned pointer and must keep both the buffer and the type alive while using it.
    if (object->library != nullptr &&
        JIXCdrTypeObject_get_type_fully_qualified_name(object->library, &type->property.type_id,
                                                       nullptr, text, room))
        return text;
    return textOf(type->property.name);
}

// Shared summary for enumerations, structures and unions. The type arguments are taken as the
// common base record, which is enough because just the type id and name are read.
void printSummary(const char *context, const char *reason, JIXCdrTypeObject *d,
                  JIXCdrTypeObjectType *dType, JIXCdrTypeObject *s, JIXCdrTypeObjectType *sType)
{
    // Leaving here avoids two library searches per refused pair, which adds up when a deep type
    // fails at several levels on the way out.
    if (!warningsOn()) return;
    /* Room for 256 characters each, plus the terminator. */
    char dText[JIX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH + 1];
    // Destination and source need separate buffers, because both names are arguments of one log
    // call and must be valid at the same time.
    char sText[JIX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH + 1];
    const int room = static_cast<int>(JIX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH);
    JIXCdrLog_logContext(
        JIX_LOG_BIT_WARN, SUB, context, &JIX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_sss, reason,
        qualifiedName(d, dType, dText, room), qualifiedName(s, sType, sText, room));
}

// Fixes the reason and context for unions, which have two exits that need the summary: the early
// extensibility refusal and the common end.
void printUnionSummary(JIXCdrTypeObject *d, JIXCdrTypeObjectUnionType *dType, JIXCdrTypeObject *s,
                       JIXCdrTypeObjectUnionType *sType)
{
    printSummary(kUnionContext, "unions are not assignable", d, dType, s, sType);
}

// The reader must have room for the longest value the writer's type permits: destination 255
// accepts source 100, while destination 100 refuses source 255. Equal bounds pass.
bool boundsAssignable(const char *context, uint32_t dBound, uint32_t sBound,
                      const JIXCdrTypeObjectAssignabilityProperty *property)
{
    // Despite its name, ignore_sequence_bounds also lifts the limit for strings and maps, since
    // all three come through here. Array dimensions do not, and stay strict.
    if (property->ignore_sequence_bounds || dBound >= sBound) return true;
    JIXCdrLog_logContext(JIX_LOG_BIT_WARN, SUB, context,
                         &JIX_CDR_LOG_TYPE_OBJECT_COLLECTION_BOUNDS_NOT_ASSIGNABLE_dd,
                         static_cast<int>(dBound), static_cast<int>(sBound));
    return false;
}

/* Resolves the destination id, then the source id, each in its own
 * TypeObject. Returns: false after the "resolve type" error under context. */
bool resolvePair(const char *context, JIXCdrTypeObject *d, const JIXCdrTypeObjectTypeId *dId,
                 JIXCdrTypeObjectTypeId *dResolved, JIXCdrTypeObjectTypeLibraryElement **dElement,
                 JIXCdrTypeObject *s, const JIXCdrTypeObjectTypeId *sId,
                 JIXCdrTypeObjectTypeId *sResolved, JIXCdrTypeObjectTypeLibraryElement **sElement)
{
    // The source is not looked up when the destination fails, so after a false return the output
    // ids and elements must not be used. After true, an element may still be NULL: that is how a
    // primitive type shows, as it has no library entry.
    if (JIXCdrTypeObject_find_type_resolving_alias(d, dId, dResolved, dElement) &&
        JIXCdrTypeObject_find_type_resolving_alias(s, sId, sResolved, sElement))
        return true;
    // One message serves both sides and does not say which id failed. Callers turn the failure
    // into "not assignable".
    JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context, &JIX_LOG_ANY_FAILURE_s,
                         "resolve type");
    return false;
}

/* The discriminator kinds (and last-member kinds) of the deserialization
 * check: the types whose encoding is one or two octets. */
bool isShortPrimitive(JIXCdrTypeObjectTypeKind kind)
{
    // Compares the kind after aliases are resolved where the caller resolves them. Enumerations
    // and 32-bit kinds are not in the list, so they never raise the deserialization risk by
    // themselves.
    return kind == JIX_CDR_TYPE_OBJECT_BOOLEAN_TYPE || kind == JIX_CDR_TYPE_OBJECT_BYTE_TYPE ||
           kind == JIX_CDR_TYPE_OBJECT_INT_16_TYPE || kind == JIX_CDR_TYPE_OBJECT_UINT_16_TYPE ||
           kind == JIX_CDR_TYPE_OBJECT_CHAR_8_TYPE;
}

/* All members of a destination and a source structure, base-most first, on
 * stack slot arrays; finalized when it goes out of scope. */
class MemberViews {
public:
    // Both collections start zeroed because the destructor finalizes both in every case, including
    // when gather stops before it reaches the source or is not called.
    MemberViews() : d_(), s_() {}
    ~MemberViews()
    {
        JIXCdrTypeObjectMemberCollection_finalize(&d_);
        JIXCdrTypeObjectMemberCollection_finalize(&s_);
    }
    // Copying is forbidden because both objects would finalize the same collections, and the
    // copied ones could still refer to the slot arrays of the first object.
    MemberViews(const MemberViews &) = delete;
    MemberViews &operator=(const MemberViews &) = delete;

    // Fills the destination first, then the source. On false the object may hold one gathered
    // side; the caller just returns and the destructor releases it. Meant to be called once per
    // object, since a second call would refill collections that have not been finalized.
    bool gather(JIXCdrTypeObject *d, JIXCdrTypeObjectStructureType *dType, JIXCdrTypeObject *s,
                JIXCdrTypeObjectStructureType *sType)
    {
        if (!JIXCdrTypeObjectStructureType_getAllMembersAlloc(
                dType, &d_, d, dSlots_, JIX_CDR_TYPE_OBJECT_MEMBER_COLLECTION_STACK_SLOTS)) {
            JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, kStructContext, &JIX_LOG_GET_FAILURE_s,
                                 "destination struct members");
            return false;
        }
        if (!JIXCdrTypeObjectStructureType_getAllMembersAlloc(
                sType, &s_, s, sSlots_, JIX_CDR_TYPE_OBJECT_MEMBER_COLLECTION_STACK_SLOTS)) {
            JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, kStructContext, &JIX_LOG_GET_FAILURE_s,
                                 "source struct members");
            return false;
        }
        return true;
    }
    // The pointer goes into this object and is valid as long as the views live. Ownership stays
    // here, so callers must not finalize it.
    JIXCdrTypeObjectMemberCollection *d() { return &d_; }
    JIXCdrTypeObjectMemberCollection *s() { return &s_; }

private:
    JIXCdrTypeObjectMemberCollection d_;
    JIXCdrTypeObjectMemberCollection s_;
    // Room lent to the gathering calls for their sequence pointers. It has to live as long as the
    // collections, which is why it is a member and not a local of gather.
    void *dSlots_[JIX_CDR_TYPE_OBJECT_MEMBER_COLLECTION_STACK_SLOTS];
    void *sSlots_[JIX_CDR_TYPE_OBJECT_MEMBER_COLLECTION_STACK_SLOTS];
};

/* The members of a collection read once through the sequence proxies:
 * in collection order for walking, and sorted by id (ties in collection
 * order, sorted on the first lookup) so a lookup by id is a binary search
 * instead of a scan through the proxies; built once per structure pair.
 * Up to kStackEntries members live on the stack; a larger collection takes
 * room from the heap, and when that fails walks and lookups fall back to
 * the proxies, which give the same members. */
class MemberIndex {
public:
    // Both array pointers start on the stack arrays. Since count_, usable_ and sorted_ begin at
    // zero or false, each early return below leaves a valid object that answers through the
    // collection.
    explicit MemberIndex(const JIXCdrTypeObjectMemberCollection *collection)
            : collection_(collection), byId_(stackById_), inOrder_(stackInOrder_)
    {
        // Counts slots, not members: NULL references are dropped later, so this is an upper bound
        // for count_. With 64 or fewer slots the heap is not touched; 65 slots need two heap
        // arrays.
        int32_t total = 0;
        for (int32_t i = 0; i < collection->sequence_count; ++i)
            total += collection->get_length(collection->sequences[i]);
        if (total > kStackEntries) {
            Entry *byId = nullptr;
            JIXCdrTypeObjectMember **inOrder = nullptr;
            // Leaving here keeps usable_ false and both pointers on the stack arrays, so the
            // destructor frees nothing.
            if (JIXOsapiHeap_allocateArray(&byId, total, Entry) == nullptr) return;
            if (JIXOsapiHeap_allocateArray(&inOrder, total, JIXCdrTypeObjectMember *) == nullptr) {
                // The member pointers take over the heap arrays only when both allocations
                // succeeded. Here byId is still a local, so it must be freed by hand or it would
                // leak.
                JIXOsapiHeap_freeArray(byId);
                return;
            }
            byId_ = byId;
            inOrder_ = inOrder;
        }
        for (int32_t i = 0; i < collection->sequence_count; ++i) {
            void *sequence = collection->sequences[i];
            const int32_t n = collection->get_length(sequence);
            for (int32_t j = 0; j < n; ++j) {
                JIXCdrTypeObjectMember *m = collection->get_reference(sequence, j);
                // A skipped slot leaves no gap: count_ does not advance, so order stays a direct
                // index into inOrder_ even though it may differ from the position in the
                // sequences.
                if (m == nullptr) continue;
                byId_[count_] = {m->property.member_id, count_};
                inOrder_[count_] = m;
                ++count_;
                // Counted during the same walk, so the key count rule does not have to go through
                // the proxies a second time.
                if (JIXCdrTypeObjectMember_isKey(m)) ++keyCount_;
            }
        }
        // Set last, after every entry is in place, because the other methods take it as permission
        // to read the arrays.
        usable_ = true;
    }
    ~MemberIndex()
    {
        // A pointer that still equals its stack array was never replaced, so the comparison tells
        // owned heap memory from the built-in storage.
        if (byId_ != stackById_) JIXOsapiHeap_freeArray(byId_);
        if (inOrder_ != stackInOrder_) JIXOsapiHeap_freeArray(inOrder_);
    }
    // A copied object would point into the stack arrays of the original, or free the same heap
    // arrays twice.
    MemberIndex(const MemberIndex &) = delete;
    MemberIndex &operator=(const MemberIndex &) = delete;

    /* False when the heap refused the room: use the proxies. */
    bool usable() const { return usable_; }
    /* The number of key members of the collection. */
    int32_t keyCount() const
    {
        // Same number either way; the fallback recounts through the collection at every call.
        return usable_ ? keyCount_
                       : JIXCdrTypeObjectMemberCollection_getKeyMemberCount(collection_);
    }
    // Stays 0 when the index is not usable, even if the collection has members. Test usable()
    // first, or a walk would look finished before it began.
    int32_t count() const { return count_; }
    /* Member i in collection order. Requires: usable(), i < count(). */
    JIXCdrTypeObjectMember *at(int32_t i) const { return inOrder_[i]; }

    /* The first member, in collection order, whose id is id; NULL if none. */
    JIXCdrTypeObjectMember *findById(JIXCdrTypeObjectMemberId id)
    {
        // Without the arrays the collection itself is searched, so callers need no case of their
        // own for a failed allocation.
        if (!usable_) return JIXCdrTypeObjectMemberCollection_findMemberById(collection_, id);
        if (!sorted_) sort();
        // Finds the leftmost entry whose id is not below the wanted one. For ids 5, 2, 5 in
        // collection order the sorted entries are (2,1), (5,0), (5,2); a lookup of 5 stops at
        // (5,0) and returns inOrder_[0], the first of the duplicates.
        const Entry *e =
            std::lower_bound(byId_, byId_ + count_, id,
                             [](const Entry &x, JIXCdrTypeObjectMemberId v) { return x.id < v; });
        // The end test must come before the read of e->id, as an id above all others, or an empty
        // index, leaves e one past the last entry.
        return e != byId_ + count_ && e->id == id ? inOrder_[e->order] : nullptr;
    }

private:
    /* Orders byId_ by id, ties by position. Members listed in ascending or
     * strictly descending id order (the usual layouts) need one pass. */
    void sort()
    {
        // Including order makes this a total order, so std::sort, which is not stable, still
        // leaves equal ids in collection order.
        const auto before = [](const Entry &a, const Entry &b) {
            return a.id != b.id ? a.id < b.id : a.order < b.order;
        };
        const auto after = [](const Entry &a, const Entry &b) { return a.id > b.id; };
        // Ids 9, 7, 3 are descending without repeats, so reversing sorts them. For 9, 7, 7 a plain
        // reversal would put the later 7 in front and findById would return the wrong duplicate,
        // hence the second condition sends such lists to std::sort. An empty or one-entry list
        // also lands here, where reversing changes nothing.
        if (std::is_sorted(byId_, byId_ + count_, after) &&
            std::adjacent_find(byId_, byId_ + count_, [](const Entry &a, const Entry &b) {
                return a.id == b.id;
            }) == byId_ + count_) {
            std::reverse(byId_, byId_ + count_);
        } else if (!std::is_sorted(byId_, byId_ + count_, before)) {
            std::sort(byId_, byId_ + count_, before);
        }
        // byId_ is filled once, in the constructor, so the order stays valid for the object's life
        // and the sort need not be repeated.
        sorted_ = true;
    }

    // Each index carries both arrays inside itself, and two indexes exist per structure pair at
    // every nesting level, so raising this number grows the stack use of a deep test quickly.
    static constexpr int32_t kStackEntries = 64;
    struct Entry {
        JIXCdrTypeObjectMemberId id;
        int32_t order; /* position in the collection, index into inOrder_ */
    };
    // The collection must outlive the index, because the fallback paths go back to it at any later
    // call.
    const JIXCdrTypeObjectMemberCollection *collection_; /* not owned */
    Entry stackById_[kStackEntries];
    JIXCdrTypeObjectMember *stackInOrder_[kStackEntries];
    Entry *byId_;                      /* stackById_ or owned heap array */
    JIXCdrTypeObjectMember **inOrder_; /* stackInOrder_ or owned heap array */
    int32_t count_ = 0;
    int32_t keyCount_ = 0;
    bool usable_ = false;
    bool sorted_ = false;
};

/* The member rule shared by the mutable, union and public forms of
 * JIXCdrTypeObjectMemberCollection_areMembersAssignable. */
int membersAssignable(JIXCdrTypeObject *d, JIXCdrTypeObjectMemberCollection *dMembers,
                      const MemberIndex &dIndex, JIXCdrTypeObject *s,
                      JIXCdrTypeObjectMemberCollection *sMembers, MemberIndex &sIndex, int strongly,
                      int inKey, int ignoreOptional,
                      const JIXCdrTypeObjectAssignabilityProperty *property);

/* The key counts of the mutable and extensible rules (steps 1 to 3), from
 * the key counts kD and kS of the destination and source members.
 * Returns false after the warning when the counts differ. */
bool keyCountsAgree(const char *context, MemberViews &views, int32_t kD, int32_t kS, int inKey,
                    bool *destinationAll, bool *sourceAll)
{
    *destinationAll = kD == 0 && inKey;
    *sourceAll = inKey && kS == 0;
    // In a key context, a structure that marks no keys counts as being key in full. Example with
    // inKey set: a destination with 3 members and no key marks counts 3 and agrees with a source
    // that marks 3 keys. Without inKey the same destination counts 0 and is refused.
    const int32_t dCount =
        *destinationAll ? JIXCdrTypeObjectMemberCollection_getMemberCount(views.d()) : kD;
    const int32_t sCount =
        *sourceAll ? JIXCdrTypeObjectMemberCollection_getMemberCount(views.s()) : kS;
    if (dCount != sCount) {
        warn(context, "types have different number of key members");
        return false;
    }
    return true;
}

// For the extensible rule, which builds no MemberIndex and therefore counts keys through the
// collections.
bool keyCountsAgree(const char *context, MemberViews &views, int inKey, bool *destinationAll,
                    bool *sourceAll)
{
    return keyCountsAgree(context, views,
                          JIXCdrTypeObjectMemberCollection_getKeyMemberCount(views.d()),
                          JIXCdrTypeObjectMemberCollection_getKeyMemberCount(views.s()), inKey,
                          destinationAll, sourceAll);
}

// Compares members by place and not by looking up ids, which suits types whose fields travel in
// order. It covers just the common prefix; a caller that cares about different lengths must check
// them itself, as the final and extensible rules do.
int pairByPosition(JIXCdrTypeObject *d, MemberViews &views, JIXCdrTypeObject *s, int inKey,
                   const JIXCdrTypeObjectAssignabilityProperty *property)
{
    JIXCdrTypeObjectMemberCollectionIterator dIt, sIt;
    JIXCdrTypeObjectMemberCollection_getIterator(views.d(), &dIt);
    JIXCdrTypeObjectMemberCollection_getIterator(views.s(), &sIt);
    return JIXCdrTypeObjectStructureType_areCommonMembersStronglyAssignable(d, &dIt, s, &sIt, inKey,
                                                                            property);
}

/* Deserialization check: refuses a destination that extends the source when
 * the source ends in a short value (boolean, octet, 16-bit integer, 8-bit
 * character, string or union) and the first extra member begins with a
 * union whose discriminator is such a short primitive: a reader could take
 * the padding after the source's last member for that discriminator. */
int checkPossibilityOfDeserializationIssue(JIXCdrTypeObject *d, MemberViews &views,
                                           JIXCdrTypeObject *s,
                                           JIXCdrTypeObjectStructureType *sType)
{
    // Precondition: the destination has more members than the source, and the common prefix has
    // already been accepted.
    const int32_t common = JIXCdrTypeObjectMemberCollection_getMemberCount(views.s());
    JIXCdrTypeObjectMemberCollectionIterator it;
    JIXCdrTypeObjectMemberCollection_getIterator(views.d(), &it);
    JIXCdrTypeObjectMember *extended = nullptr;
    // Runs common + 1 times on purpose. With 3 source members the fourth step yields the first
    // destination member that the source lacks; the earlier three results are overwritten.
    for (int32_t i = 0; i <= common; ++i)
        extended = JIXCdrTypeObjectMemberCollectionIterator_nextMember(&it);

    JIXCdrTypeObjectMember *first = nullptr;
    JIXCdrTypeObjectTypeLibraryElement *firstElement = nullptr;
    if (extended != nullptr) {
        JIXCdrTypeObjectTypeId resolved;
        // Aliases are resolved first, so an alias of a structure or union is treated as the type
        // behind it.
        if (!JIXCdrTypeObject_find_type_resolving_alias(d, &extended->property.type_id, &resolved,
                                                        &firstElement)) {
            JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB,
                                 "JIXCdrTypeObjectStructureType_getFirstNonStructMember",
                                 &JIX_LOG_GET_FAILURE_s, "type");
        } else if (firstElement != nullptr &&
                   firstElement->_d == JIX_CDR_TYPE_OBJECT_STRUCTURE_ELEMENT) {
            // A structure has no leading value of its own, so the search goes down to the first
            // member that is not a structure. That call also replaces firstElement, so from here
            // on it describes the nested member and no longer the structure.
            JIXCdrTypeObjectStructureType *nested =
                JIXCdrTypeObjectStructureType_getEndMemberHolder(
                    d, &firstElement->_u.structure_type, 1);
            first = JIXCdrTypeObjectStructureType_getFirstNonStructMember(&firstElement, d, nested);
        } else {
            first = extended;
        }
    }
    // Reached when the extra member, its type or its innermost first member could not be found.
    // The check refuses solely on an established risk, so a failed lookup logs an error and leaves
    // the verdict at assignable.
    if (first == nullptr) {
        JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, kDeserializationContext,
                             &JIX_LOG_GET_FAILURE_s, "first member");
        return 1;
    }
    // NULL means the first extra value is a primitive. Anything but a union ends the check here,
    // before the source side is examined.
    if (firstElement == nullptr || firstElement->_d != JIX_CDR_TYPE_OBJECT_UNION_ELEMENT) return 1;
    JIXCdrTypeObjectUnionMember *discriminator =
        JIXCdrTypeObjectUnionType_getDiscriminator(&firstElement->_u.union_type);
    // The discriminator's kind is read directly from its type id, without resolving aliases.
    if (discriminator == nullptr || !isShortPrimitive(discriminator->property.type_id._d)) return 1;

    JIXCdrTypeObjectTypeLibraryElement *lastElement = nullptr;
    // Mirror image of the search above, on the source: the flag 0 instead of 1 asks for the holder
    // at the other end of the inheritance chain, and the walk descends through trailing
    // structures.
    JIXCdrTypeObjectMember *last = JIXCdrTypeObjectStructureType_getLastNonStructMember(
        &lastElement, s, JIXCdrTypeObjectStructureType_getEndMemberHolder(s, sType, 0));
    if (last == nullptr) {
        JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, kDeserializationContext,
                             &JIX_LOG_GET_FAILURE_s, "last member");
        return 1;
    }
    bool risk;
    // An element describes a constructed type, of which strings and unions count as short endings.
    // Without one, the member's id is resolved again to reach the primitive kind, and none must
    // stay NULL to confirm that it really is a primitive.
    if (lastElement != nullptr) {
        risk = lastElement->_d == JIX_CDR_TYPE_OBJECT_STRING_ELEMENT ||
               lastElement->_d == JIX_CDR_TYPE_OBJECT_UNION_ELEMENT;
    } else {
        JIXCdrTypeObjectTypeId resolved;
        JIXCdrTypeObjectTypeLibraryElement *none = nullptr;
        risk = JIXCdrTypeObject_find_type_resolving_alias(s, &last->property.type_id, &resolved,
                                                          &none) &&
               none == nullptr && isShortPrimitive(resolved._d);
    }
    if (!risk) return 1;
    warn(kDeserializationContext,
         "the types of the last common member and the first extended memberin the DataReader may "
         "present a data de-serialization issue");
    warnMember(kDeserializationContext, "last common member in both types", last);
    // Shows the outer member, not the nested one that starts with the union, because extended is
    // what the user sees in the reader's own type.
    warnMember(kDeserializationContext, "first extended member in the DataReader", extended);
    return 0;
}

/* The member of union B (discriminator excluded) whose labels hold label,
 * else B's last default member; NULL when neither exists. */
JIXCdrTypeObjectUnionMember *memberSelectedBy(JIXCdrTypeObjectUnionType *b, int32_t label)
{
    // Remembered while the search goes on, because an explicit label must win wherever it stands.
    // With a default member at index 1 and label 4 at index 2, label 4 yields index 2 and label 9
    // yields index 1.
    JIXCdrTypeObjectUnionMember *byDefault = nullptr;
    const int32_t n = JIXCdrTypeObjectUnionMemberSeq_get_length(&b->member);
    // Starts at 1 because element 0 of a union's member sequence is the discriminator, which has
    // no case labels to match.
    for (int32_t i = 1; i < n; ++i) {
        JIXCdrTypeObjectUnionMember *m =
            JIXCdrTypeObjectUnionMemberSeq_get_reference(&b->member, i);
        const int32_t k = JIXCdrTypeObjectLongSeq_get_length(&m->label);
        for (int32_t j = 0; j < k; ++j) {
            if (*JIXCdrTypeObjectLongSeq_get_reference(&m->label, j) == label) return m;
        }
        if (JIXCdrTypeObjectUnionMember_isDefault(m)) byDefault = m;
    }
    return byDefault;
}

// Used for comparing default branches, where no label value is involved. Returns NULL for a union
// without a default member; the discriminator at index 0 is skipped here too.
JIXCdrTypeObjectUnionMember *firstDefaultMember(JIXCdrTypeObjectUnionType *b)
{
    const int32_t n = JIXCdrTypeObjectUnionMemberSeq_get_length(&b->member);
    for (int32_t i = 1; i < n; ++i) {
        JIXCdrTypeObjectUnionMember *m =
            JIXCdrTypeObjectUnionMemberSeq_get_reference(&b->member, i);
        if (JIXCdrTypeObjectUnionMember_isDefault(m)) return m;
    }
    return nullptr;
}

/* The element rules of JIXCdrTypeObjectTypeLibraryElement_is_assignable,
 * run under its guard. */
int elementAssignable(JIXCdrTypeObject *d, JIXCdrTypeObjectTypeLibraryElement *de,
                      JIXCdrTypeObject *s, JIXCdrTypeObjectTypeLibraryElement *se, int inKey,
                      const JIXCdrTypeObjectAssignabilityProperty *property)
{
    // Both elements must be of the same kind, which also makes it valid to read the same arm of se
    // as of de in the switch below.
    if (de->_d != se->_d) {
        warn(kElementContext, "different type kinds");
        return 0;
    }
    switch (de->_d) {
    case JIX_CDR_TYPE_OBJECT_ENUMERATION_ELEMENT:
        return JIXCdrTypeObjectEnumerationType_is_assignable(d, &de->_u.enumeration_type, s,
                                                             &se->_u.enumeration_type, property);
    case JIX_CDR_TYPE_OBJECT_BITSET_ELEMENT:
        // Bit sets have no looser rule: their descriptions must be equal, and the property and key
        // flag play no part.
        return JIXCdrTypeObjectTypeLibraryElement_equals(d, de, s, se, 1);
    case JIX_CDR_TYPE_OBJECT_ARRAY_ELEMENT:
        return JIXCdrTypeObjectArrayType_isAssignable(d, &de->_u.array_type, s, &se->_u.array_type,
                                                      inKey, property);
    case JIX_CDR_TYPE_OBJECT_SEQUENCE_ELEMENT:
        return JIXCdrTypeObjectSequenceType_isAssignable(d, &de->_u.sequence_type, s,
                                                         &se->_u.sequence_type, inKey, property);
    case JIX_CDR_TYPE_OBJECT_STRING_ELEMENT:
        return JIXCdrTypeObjectStringType_isAssignable(d, &de->_u.string_type, s,
                                                       &se->_u.string_type, property);
    case JIX_CDR_TYPE_OBJECT_MAP_ELEMENT:
        return JIXCdrTypeObjectMapType_isAssignable(d, &de->_u.map_type, s, &se->_u.map_type, inKey,
                                                    property);
    case JIX_CDR_TYPE_OBJECT_UNION_ELEMENT:
        return JIXCdrTypeObjectUnionType_is_assignable(d, &de->_u.union_type, s, &se->_u.union_type,
                                                       property);
    case JIX_CDR_TYPE_OBJECT_STRUCTURE_ELEMENT:
        return JIXCdrTypeObjectStructureType_is_assignable(d, &de->_u.structure_type, s,
                                                           &se->_u.structure_type, inKey, property);
    // Annotation types describe types and are not data, so two of them are refused, without a log
    // line of their own.
    case JIX_CDR_TYPE_OBJECT_ANNOTATION_ELEMENT: return 0;
    // Alias and module elements end here too. An alias is normally replaced by its target before
    // the elements are compared, so meeting one means the caller passed an unresolved element.
    default:
        JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, kElementContext,
                             &JIX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s,
                             "unexpected LibraryElementKind");
        return 0;
    }
}

}  // namespace

extern "C" {

// Compares the two described types, starting outside any key. Both objects are needed further
// down, because each type id has meaning just within the library of its own object.
int JIXCdrTypeObject_is_assignable_w_property(JIXCdrTypeObject *d, JIXCdrTypeObject *s,
                                              const JIXCdrTypeObjectAssignabilityProperty *property)
{
    return JIXCdrTypeObjectTypeLibraryElement_is_assignable_by_type_id(d, &d->the_type, s,
                                                                       &s->the_type, 0, property);
}

int JIXCdrTypeObject_is_assignable(JIXCdrTypeObject *d, JIXCdrTypeObject *s)
{
    // Passing a real property here is equivalent to passing NULL, which the deeper rules replace
    // with the same default.
    return JIXCdrTypeObject_is_assignable_w_property(d, s, &kDefaultProperty);
}

int JIXCdrTypeObjectTypeLibraryElement_is_assignable_by_type_id(
    JIXCdrTypeObject *d, const JIXCdrTypeObjectTypeId *dId, JIXCdrTypeObject *s,
    const JIXCdrTypeObjectTypeId *sId, int inKey,
    const JIXCdrTypeObjectAssignabilityProperty *property)
{
    JIXCdrTypeObjectTypeId dResolved, sResolved;
    JIXCdrTypeObjectTypeLibraryElement *dElement = nullptr;
    JIXCdrTypeObjectTypeLibraryElement *sElement = nullptr;
    // Works on resolved ids, so a typedef on one side and its target on the other compare as the
    // same type.
    if (!resolvePair(kTypeIdContext, d, dId, &dResolved, &dElement, s, sId, &sResolved, &sElement))
        return 0;
    // Equal ids settle the matter before any element is touched. This is also the sole way for
    // primitives to succeed: they have no element, so two different primitives, such as a 16-bit
    // and a 32-bit integer, fall through to the refusal below.
    if (JIXCdrTypeObjectTypeId_equals(&dResolved, &sResolved)) return 1;
    if (dElement != nullptr && sElement != nullptr)
        return JIXCdrTypeObjectTypeLibraryElement_is_assignable(d, dElement, s, sElement, inKey,
                                                                property);
    // Reached when at least one side is a primitive: either two different primitives, or a
    // primitive against a constructed type.
    warn(kTypeIdContext, "types have different kinds");
    return 0;
}

int JIXCdrTypeObjectTypeLibraryElement_is_strongly_assignable_by_type_id(
    JIXCdrTypeObject *d, const JIXCdrTypeObjectTypeId *dId, JIXCdrTypeObject *s,
    const JIXCdrTypeObjectTypeId *sId, int inKey,
    const JIXCdrTypeObjectAssignabilityProperty *property)
{
    JIXCdrTypeObjectTypeId dResolved, sResolved;
    JIXCdrTypeObjectTypeLibraryElement *dElement = nullptr;
    JIXCdrTypeObjectTypeLibraryElement *sElement = nullptr;
    // Strong form, used where values sit side by side without anything to tell them apart:
    // collection elements, map keys, and members matched by position. There a type may differ
    // between the sides just when its kind tolerates it, as decided at the end.
    if (!resolvePair(kStrongContext, d, dId, &dResolved, &dElement, s, sId, &sResolved, &sElement))
        return 0;
    // Two primitives: nothing but the same kind will do, as no conversion between widths is
    // attempted.
    if (dElement == nullptr && sElement == nullptr) {
        if (JIXCdrTypeObjectTypeId_equals(&dResolved, &sResolved)) return 1;
        warn(kStrongContext, "different primitive types");
        return 0;
    }
    if (dElement == nullptr || sElement == nullptr) {
        warn(kStrongContext, "types have different kinds");
        return 0;
    }
    /* Equal constructed ids are equal descriptions. */
    if (JIXCdrTypeObjectTypeId_equals(&dResolved, &sResolved)) return 1;
    // Enumerations are let through when extensible, since they are compared constant by constant
    // and such a difference adds no bytes to the value.
    const bool extensibleEnum = dElement->_d == JIX_CDR_TYPE_OBJECT_ENUMERATION_ELEMENT &&
                                JIXCdrTypeObjectType_isExtensible(&dElement->_u.enumeration_type);
    // The test looks at the destination alone. The source's extensibility is compared inside the
    // rule for the kind, which refuses a mismatch for enumerations, structures and unions.
    if (JIXCdrTypeObjectTypeLibraryElement_isMutable(dElement) || extensibleEnum)
        return JIXCdrTypeObjectTypeLibraryElement_is_assignable(d, dElement, s, sElement, inKey,
                                                                property);
    // Final and extensible structures and unions must match exactly here. An extra member in a
    // sequence's element, for example, would shift every element after it.
    return JIXCdrTypeObjectTypeLibraryElement_equals(d, dElement, s, sElement, 1);
}

int JIXCdrTypeObjectTypeLibraryElement_is_assignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectTypeLibraryElement *de, JIXCdrTypeObject *s,
    JIXCdrTypeObjectTypeLibraryElement *se, int inKey,
    const JIXCdrTypeObjectAssignabilityProperty *propertyIn)
{
    const JIXCdrTypeObjectAssignabilityProperty *property = orDefault(propertyIn);
    // Packs the inputs that can change the verdict for the same pair, so that a remembered answer
    // is reused solely under the same conditions. A key context with ignored bounds gives 1 | 4 =
    // 5. Any new property field that influences a rule needs a bit of its own here, or answers
    // would leak between settings.
    const uint32_t variant = (inKey ? 1u : 0u) | (property->ignore_member_names ? 2u : 0u) |
                             (property->ignore_sequence_bounds ? 4u : 0u);
    JIXCdrTypeObjectComparisonGuard guard(de, se, JIX_CDR_TYPE_OBJECT_COMPARE_ASSIGNABLE, variant,
                                          kElementContext);
    // The remembered answer must be asked for before ok(), as a guard that already knows the
    // verdict does not have to run the rules. A guard that is neither answered nor ok stands for a
    // pair still under test, which yields 0.
    if (guard.answered()) return guard.answer();
    if (!guard.ok()) return 0;
    // The verdict is stored and handed back in one step. Returning from elementAssignable without
    // remember would make repeated member types be compared again each time they occur.
    return guard.remember(elementAssignable(d, de, s, se, inKey, property));
}

// Element rule common to arrays, sequences and maps. Elements use the strong form, so a sequence
// is not assignable just because its element type would be assignable when standing alone.
int JIXCdrTypeObjectCollectionType_isAssignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectCollectionType *dt, JIXCdrTypeObject *s,
    JIXCdrTypeObjectCollectionType *st, int inKey,
    const JIXCdrTypeObjectAssignabilityProperty *property)
{
    return JIXCdrTypeObjectTypeLibraryElement_is_strongly_assignable_by_type_id(
        d, &dt->element_type, s, &st->element_type, inKey, property);
}

int JIXCdrTypeObjectSequenceType_isAssignable(JIXCdrTypeObject *d, JIXCdrTypeObjectSequenceType *dt,
                                              JIXCdrTypeObject *s, JIXCdrTypeObjectSequenceType *st,
                                              int inKey,
                                              const JIXCdrTypeObjectAssignabilityProperty *property)
{
    // Replaced before boundsAssignable, which reads the property without a NULL test.
    property = orDefault(property);
    if (!boundsAssignable("JIXCdrTypeObjectSequenceType_isAssignable", dt->bound, st->bound,
                          property))
        return 0;
    return JIXCdrTypeObjectCollectionType_isAssignable(d, dt, s, st, inKey, property);
}

int JIXCdrTypeObjectMapType_isAssignable(JIXCdrTypeObject *d, JIXCdrTypeObjectMapType *dt,
                                         JIXCdrTypeObject *s, JIXCdrTypeObjectMapType *st,
                                         int inKey,
                                         const JIXCdrTypeObjectAssignabilityProperty *property)
{
    property = orDefault(property);
    if (!boundsAssignable("JIXCdrTypeObjectMapType_isAssignable", dt->bound, st->bound, property))
        return 0;
    // Map keys follow the same strong rule as the values. Bounds are tested first because that
    // costs one comparison, while the two type tests may descend into whole type trees.
    if (!JIXCdrTypeObjectTypeLibraryElement_is_strongly_assignable_by_type_id(
            d, &dt->key_element_type, s, &st->key_element_type, inKey, property))
        return 0;
    return JIXCdrTypeObjectCollectionType_isAssignable(d, dt, s, st, inKey, property);
}

int JIXCdrTypeObjectArrayType_isAssignable(JIXCdrTypeObject *d, JIXCdrTypeObjectArrayType *dt,
                                           JIXCdrTypeObject *s, JIXCdrTypeObjectArrayType *st,
                                           int inKey,
                                           const JIXCdrTypeObjectAssignabilityProperty *property)
{
    // Dimensions must be equal in both directions, whatever the property says: an array carries no
    // length that a reader could use to notice a shorter or longer one.
    if (!JIXCdrTypeObjectArrayType_equalBound(dt, st)) {
        warn("JIXCdrTypeObjectArrayType_isAssignable", "array bounds are not equal");
        return 0;
    }
    return JIXCdrTypeObjectCollectionType_isAssignable(d, dt, s, st, inKey, orDefault(property));
}

// The TypeObjects are unused because the element ids are compared as they stand, without resolving
// aliases. An 8-bit string is therefore never assignable to a wide one.
int JIXCdrTypeObjectStringType_isAssignable(JIXCdrTypeObject *, JIXCdrTypeObjectStringType *dt,
                                            JIXCdrTypeObject *, JIXCdrTypeObjectStringType *st,
                                            const JIXCdrTypeObjectAssignabilityProperty *property)
{
    if (!boundsAssignable("JIXCdrTypeObjectStringType_isAssignable", dt->bound, st->bound,
                          orDefault(property)))
        return 0;
    return JIXCdrTypeObjectTypeId_equals(&dt->element_type, &st->element_type) ? 1 : 0;
}

void JIXCdrTypeObjectEnumerationType_print_assignability_warning(
    const char *context, JIXCdrTypeObject *d, JIXCdrTypeObjectEnumerationType *dt,
    JIXCdrTypeObject *s, JIXCdrTypeObjectEnumerationType *st)
{
    printSummary(context, "enumerations are not assignable", d, dt, s, st);
}

// The rule depends on the extensibility: mutable compares constants by name, final demands
// equality, and extensible compares by position over the shorter list. Each refusal leaves through
// the common end so that the summary is logged once.
int JIXCdrTypeObjectEnumerationType_is_assignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectEnumerationType *dt, JIXCdrTypeObject *s,
    JIXCdrTypeObjectEnumerationType *st, const JIXCdrTypeObjectAssignabilityProperty *propertyIn)
{
    const JIXCdrTypeObjectAssignabilityProperty *property = orDefault(propertyIn);
    int result = 1;
    const int32_t dCount = JIXCdrTypeObjectEnumeratedConstantSeq_get_length(&dt->constant);
    const int32_t sCount = JIXCdrTypeObjectEnumeratedConstantSeq_get_length(&st->constant);
    if (!JIXCdrTypeObjectType_sameExtensibilityKind(dt, st)) {
        result = 0;
    } else if (JIXCdrTypeObjectType_isMutable(dt)) {
        // Names are the sole link between mutable constants, so when they are to be ignored there
        // is nothing left to compare and the pair is accepted.
        if (property->ignore_member_names) return 1;
        for (int32_t i = 0; result && i < dCount; ++i) {
            JIXCdrTypeObjectEnumeratedConstant *dc =
                JIXCdrTypeObjectEnumeratedConstantSeq_get_reference(&dt->constant, i);
            for (int32_t j = 0; j < sCount; ++j) {
                JIXCdrTypeObjectEnumeratedConstant *sc =
                    JIXCdrTypeObjectEnumeratedConstantSeq_get_reference(&st->constant, j);
                // A constant whose name is missing on the other side passes: {RED=0, BLUE=2}
                // against {RED=0, GREEN=1} is accepted, while RED=0 against RED=1 is refused.
                if (std::strcmp(textOf(dc->name), textOf(sc->name)) != 0) continue;
                if (dc->value != sc->value) {
                    JIXCdrLog_logContext(JIX_LOG_BIT_WARN, SUB, kEnumContext,
                                         &JIX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_ss,
                                         "constants have same name but different values",
                                         textOf(dc->name));
                    result = 0;
                }
                // The first source constant with the name decides; later ones of the same name are
                // not looked at.
                break;
            }
        }
    } else if (JIXCdrTypeObjectType_isFinal(dt)) {
        if (!JIXCdrTypeObjectEnumerationType_equals(d, dt, s, st)) {
            warn(kEnumContext, "types have final extensibility but are different");
            result = 0;
        }
    } else {
        // With 3 and 5 constants, the first 3 pairs must agree and the 2 extra ones are ignored,
        // whichever side has them.
        const int32_t n = dCount < sCount ? dCount : sCount;
        if (n == 0) {
            JIXCdrLog_logContext(JIX_LOG_BIT_WARN, SUB,
                                 "JIXCdrTypeObjectEnumerationType_areCommonConstantsEqual",
                                 &JIX_LOG_ANY_FAILURE_s, "enumeration has no constants");
            // Without this, an empty list would pass, as the loop below would have nothing to
            // compare.
            result = 0;
        }
        for (int32_t i = 0; result && i < n; ++i) {
            result = JIXCdrTypeObjectEnumeratedConstant_equals(
                JIXCdrTypeObjectEnumeratedConstantSeq_get_reference(&dt->constant, i),
                JIXCdrTypeObjectEnumeratedConstantSeq_get_reference(&st->constant, i), 1, property);
        }
    }
    if (!result)
        JIXCdrTypeObjectEnumerationType_print_assignability_warning(kEnumContext, d, dt, s, st);
    return result;
}

int JIXCdrTypeObjectMember_isAssignable(JIXCdrTypeObject *d, JIXCdrTypeObjectMember *dm,
                                        JIXCdrTypeObject *s, JIXCdrTypeObjectMember *sm, int inKey,
                                        const JIXCdrTypeObjectAssignabilityProperty *property)
{
    property = orDefault(property);
    if (!JIXCdrTypeObjectMember_assignableProperty(dm, sm, 1, property)) return 0;
    // The key state is inherited: once a member belongs to a key, everything nested in its type is
    // judged as key, even if the nested members carry no mark. The mark is read from the
    // destination.
    const int memberInKey = inKey || JIXCdrTypeObjectMember_isKey(dm);
    if (!JIXCdrTypeObjectTypeLibraryElement_is_assignable_by_type_id(
            d, &dm->property.type_id, s, &sm->property.type_id, memberInKey, property)) {
        warnMember("JIXCdrTypeObjectMember_isAssignable", "member types are not assignable", dm);
        return 0;
    }
    return 1;
}

int JIXCdrTypeObjectMember_isStronglyAssignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectMember *dm, JIXCdrTypeObject *s,
    JIXCdrTypeObjectMember *sm, int inKey, int ignoreOptional,
    const JIXCdrTypeObjectAssignabilityProperty *property)
{
    static const char context[] = "JIXCdrTypeObjectMember_isStronglyAssignable";
    property = orDefault(property);
    if (!JIXCdrTypeObjectMember_assignableProperty(dm, sm, 1, property)) return 0;
    // XOR leaves the optional bit set when just one side has it; two optional or two required
    // members give 0. Unions pass ignoreOptional to skip this, since a branch is absent or present
    // through the discriminator.
    if (!ignoreOptional &&
        ((dm->property.flag ^ sm->property.flag) & JIX_CDR_TYPE_OBJECT_IS_OPTIONAL)) {
        warnMember(context, "one member is optional but the other one isn't", dm);
        return 0;
    }
    const int memberInKey = inKey || JIXCdrTypeObjectMember_isKey(dm);
    if (!JIXCdrTypeObjectTypeLibraryElement_is_strongly_assignable_by_type_id(
            d, &dm->property.type_id, s, &sm->property.type_id, memberInKey, property)) {
        warnMember(context, "member types are not strongly assignable", dm);
        return 0;
    }
    return 1;
}

// Public form for callers without prepared indexes. The destination index can be const because it
// is walked in order, while the source index sorts itself on the first lookup.
int JIXCdrTypeObjectMemberCollection_areMembersAssignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectMemberCollection *dMembers, JIXCdrTypeObject *s,
    JIXCdrTypeObjectMemberCollection *sMembers, int strongly, int inKey, int ignoreOptional,
    const JIXCdrTypeObjectAssignabilityProperty *property)
{
    const MemberIndex dIndex(dMembers);
    MemberIndex sIndex(sMembers);
    return membersAssignable(d, dMembers, dIndex, s, sMembers, sIndex, strongly, inKey,
                             ignoreOptional, property);
}

int JIXCdrTypeObjectStructureType_areCommonMembersStronglyAssignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectMemberCollectionIterator *dIt, JIXCdrTypeObject *s,
    JIXCdrTypeObjectMemberCollectionIterator *sIt, int inKey,
    const JIXCdrTypeObjectAssignabilityProperty *property)
{
    // Both iterators move before either is tested, so they stay in step. The iterators must be
    // fresh and must not be reused afterwards.
    for (;;) {
        JIXCdrTypeObjectMember *dm = JIXCdrTypeObjectMemberCollectionIterator_next(dIt);
        JIXCdrTypeObjectMember *sm = JIXCdrTypeObjectMemberCollectionIterator_next(sIt);
        // The shorter list ends the comparison with success, even when it is empty. Differing
        // lengths are therefore the caller's business.
        if (dm == nullptr || sm == nullptr) return 1;
        const int memberInKey = inKey || JIXCdrTypeObjectMember_isKey(dm);
        if (!JIXCdrTypeObjectMember_isStronglyAssignable(d, dm, s, sm, memberInKey, 0, property))
            return 0;
    }
}

void JIXCdrTypeObjectStructureType_print_assignability_warning(const char *context,
                                                               JIXCdrTypeObject *d,
                                                               JIXCdrTypeObjectStructureType *dt,
                                                               JIXCdrTypeObject *s,
                                                               JIXCdrTypeObjectStructureType *st)
{
    printSummary(context, "structures are not assignable", d, dt, s, st);
}

// Chooses the rule by extensibility, which must be the same kind on both sides; otherwise result
// stays 0 and the pair is refused. Since kinds are equal, testing the destination alone is enough
// in the branches.
int JIXCdrTypeObjectStructureType_is_assignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectStructureType *dt, JIXCdrTypeObject *s,
    JIXCdrTypeObjectStructureType *st, int inKey,
    const JIXCdrTypeObjectAssignabilityProperty *propertyIn)
{
    const JIXCdrTypeObjectAssignabilityProperty *property = orDefault(propertyIn);
    int result = 0;
    if (JIXCdrTypeObjectType_sameExtensibilityKind(dt, st)) {
        if (JIXCdrTypeObjectType_isMutable(dt)) {
            result =
                JIXCdrTypeObjectStructureType_is_mutable_assignable(d, dt, s, st, inKey, property);
        } else if (JIXCdrTypeObjectType_isFinal(dt)) {
            result =
                JIXCdrTypeObjectStructureType_is_final_assignable(d, dt, s, st, inKey, property);
            if (!result) warn(kStructContext, "types have final extensibility but are different");
        } else {
            result = JIXCdrTypeObjectStructureType_is_extensible_assignable(d, dt, s, st, inKey,
                                                                            property);
        }
    }
    if (!result)
        JIXCdrTypeObjectStructureType_print_assignability_warning(kStructContext, d, dt, s, st);
    return result;
}

int JIXCdrTypeObjectStructureType_is_mutable_assignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectStructureType *dt, JIXCdrTypeObject *s,
    JIXCdrTypeObjectStructureType *st, int inKey,
    const JIXCdrTypeObjectAssignabilityProperty *property)
{
    // Must be declared before the indexes: locals are destroyed in reverse order, and the indexes
    // refer to the collections that the views own.
    MemberViews views;
    if (!views.gather(d, dt, s, st)) return 0;
    MemberIndex dIndex(views.d());
    MemberIndex sIndex(views.s());
    bool destinationAll = false, sourceAll = false;
    if (!keyCountsAgree(kMutableContext, views, dIndex.keyCount(), sIndex.keyCount(), inKey,
                        &destinationAll, &sourceAll))
        return 0;
    // Used just when the destination index got no memory. It has to walk the same members as the
    // indexed loop: all of them if the whole destination is key, else the marked ones.
    JIXCdrTypeObjectMemberCollectionIterator it;
    if (destinationAll) {
        JIXCdrTypeObjectMemberCollection_getIterator(views.d(), &it);
    } else {
        JIXCdrTypeObjectMemberCollection_getKeyIterator(views.d(), &it);
    }
    for (int32_t i = 0;; ++i) {
        JIXCdrTypeObjectMember *dm = nullptr;
        if (!dIndex.usable()) {
            dm = JIXCdrTypeObjectMemberCollectionIterator_next(&it);
        } else {
            // Skips members that are not key. With 4 members and keys at 1 and 3, i goes 0 to 1,
            // is handled, steps to 2, moves on to 3, is handled, and ends at 4, where dm stays
            // NULL and the loop stops.
            while (i < dIndex.count() && !destinationAll &&
                   !JIXCdrTypeObjectMember_isKey(dIndex.at(i)))
                ++i;
            if (i < dIndex.count()) dm = dIndex.at(i);
        }
        if (dm == nullptr) break;
        // Key members are matched by id, so their order may differ. Together with the equal counts
        // checked before, this ensures that neither side has a key member that the other lacks,
        // provided ids do not repeat within a structure.
        JIXCdrTypeObjectMember *sm = sIndex.findById(dm->property.member_id);
        if (sm == nullptr) {
            warnMember(kMutableContext, "key member in destination type does not exist in source",
                       dm);
            return 0;
        }
        // When the whole source is key, its members carry no marks, so asking for one would refuse
        // valid pairs.
        if (!sourceAll && !JIXCdrTypeObjectMember_isKey(sm)) {
            warnMember(kMutableContext,
                       "member is part of the key in the destination type but not in the source",
                       dm);
            return 0;
        }
    }
    // Weak member rule, as each value in a mutable structure travels under its own id. The same
    // indexes are handed on, so the sorting done by the key lookups is not repeated.
    return membersAssignable(d, views.d(), dIndex, s, views.s(), sIndex, 0, sourceAll ? 1 : 0, 0,
                             property);
}

int JIXCdrTypeObjectStructureType_is_final_assignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectStructureType *dt, JIXCdrTypeObject *s,
    JIXCdrTypeObjectStructureType *st, int inKey,
    const JIXCdrTypeObjectAssignabilityProperty *property)
{
    MemberViews views;
    if (!views.gather(d, dt, s, st)) return 0;
    // Needed because pairByPosition accepts when the shorter list ends: 2 members against 3 would
    // otherwise pass.
    if (JIXCdrTypeObjectMemberCollection_getMemberCount(views.d()) !=
        JIXCdrTypeObjectMemberCollection_getMemberCount(views.s())) {
        warn(kFinalContext, "final structures have different number of members");
        return 0;
    }
    // Inside a key, a structure with marked keys lets those marks decide per member; one without
    // marks is key as a whole, so the flag is passed to every pair.
    const int pairInKey =
        inKey && JIXCdrTypeObjectMemberCollection_getKeyMemberCount(views.d()) == 0;
    return pairByPosition(d, views, s, pairInKey, property);
}

int JIXCdrTypeObjectStructureType_is_extensible_assignable(
    JIXCdrTypeObject *d, JIXCdrTypeObjectStructureType *dt, JIXCdrTypeObject *s,
    JIXCdrTypeObjectStructureType *st, int inKey,
    const JIXCdrTypeObjectAssignabilityProperty *property)
{
    MemberViews views;
    if (!views.gather(d, dt, s, st)) return 0;
    bool destinationAll = false, sourceAll = false;
    if (!keyCountsAgree(kExtensibleContext, views, inKey, &destinationAll, &sourceAll)) return 0;
    // The common prefix must be accepted before the deserialization check, which relies on it to
    // know where the extra members begin.
    if (!pairByPosition(d, views, s, destinationAll ? 1 : 0, property)) return 0;
    // A longer source needs no such check: the reader simply has no member for the surplus. Equal
    // lengths skip it for the same reason.
    if (JIXCdrTypeObjectMemberCollection_getMemberCount(views.d()) >
        JIXCdrTypeObjectMemberCollection_getMemberCount(views.s()))
        return checkPossibilityOfDeserializationIssue(d, views, s, st);
    return 1;
}

int JIXCdrTypeObjectUnionType_is_assignable(JIXCdrTypeObject *d, JIXCdrTypeObjectUnionType *dt,
                                            JIXCdrTypeObject *s, JIXCdrTypeObjectUnionType *st,
                                            const JIXCdrTypeObjectAssignabilityProperty *propertyIn)
{
    const JIXCdrTypeObjectAssignabilityProperty *property = orDefault(propertyIn);
    // Returns directly, which is fine here because the member collections do not exist yet. After
    // the next lines every exit has to go through the finalize calls.
    if (!JIXCdrTypeObjectType_sameExtensibilityKind(dt, st)) {
        printUnionSummary(d, dt, s, st);
        return 0;
    }
    JIXCdrTypeObjectMemberCollection dMembers = {}, sMembers = {};
    JIXCdrTypeObjectUnionType_getAllNonDiscriminatorMembers(dt, &dMembers);
    JIXCdrTypeObjectUnionType_getAllNonDiscriminatorMembers(st, &sMembers);
    int result = 1;
    const int32_t dCount = JIXCdrTypeObjectMemberCollection_getMemberCount(&dMembers);
    const int32_t sCount = JIXCdrTypeObjectMemberCollection_getMemberCount(&sMembers);
    const bool final = JIXCdrTypeObjectType_isFinal(dt) != 0;
    // Mutable unions compare their branches with the weak rule, all others with the strong one.
    const int strongly = JIXCdrTypeObjectType_isMutable(dt) ? 0 : 1;
    // One else-if chain instead of early returns, so that each failure reaches the clean-up below.
    // The cheap count tests stand before those that descend into member types.
    if (dCount <= 0) {
        JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, kUnionContext, &JIX_LOG_ANY_FAILURE_s,
                             "destination union has no members");
        result = 0;
    } else if (sCount <= 0) {
        JIXCdrLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, kUnionContext, &JIX_LOG_ANY_FAILURE_s,
                             "source union has no members");
        result = 0;
    } else if (final && dCount != sCount) {
        warn(kUnionContext, "final structures have different number of members");
        result = 0;
    } else if (!JIXCdrTypeObjectMember_isAssignable(
                   d, JIXCdrTypeObjectUnionType_getDiscriminator(dt), s,
                   JIXCdrTypeObjectUnionType_getDiscriminator(st), 0, property)) {
        result = 0;
    } else if (!JIXCdrTypeObjectMemberCollection_areMembersAssignable(d, &dMembers, s, &sMembers,
                                                                      strongly, 0, 1, property)) {
        result = 0;
    } else if (!JIXCdrTypeObjectUnionType_areLabelsAssignable(d, dt, s, st) ||
               !JIXCdrTypeObjectUnionType_areLabelsAssignable(s, st, d, dt)) {
        result = 0;
    }
    JIXCdrTypeObjectMemberCollection_finalize(&dMembers);
    JIXCdrTypeObjectMemberCollection_finalize(&sMembers);
    if (!result) printUnionSummary(d, dt, s, st);
    return result;
}

int JIXCdrTypeObjectUnionType_areLabelsAssignable(JIXCdrTypeObject *, JIXCdrTypeObjectUnionType *ua,
                                                  JIXCdrTypeObject *, JIXCdrTypeObjectUnionType *ub)
{
    const int32_t n = JIXCdrTypeObjectUnionMemberSeq_get_length(&ua->member);
    // More than 1, since the discriminator occupies one place. Without any branch on the other
    // side, no label can select a conflicting member and the label loop is skipped.
    const bool bHasMembers = JIXCdrTypeObjectUnionMemberSeq_get_length(&ub->member) > 1;
    for (int32_t i = 1; i < n; ++i) {
        JIXCdrTypeObjectUnionMember *a =
            JIXCdrTypeObjectUnionMemberSeq_get_reference(&ua->member, i);
        const int32_t k = JIXCdrTypeObjectLongSeq_get_length(&a->label);
        for (int32_t j = 0; bHasMembers && j < k; ++j) {
            const int32_t label = *JIXCdrTypeObjectLongSeq_get_reference(&a->label, j);
            JIXCdrTypeObjectUnionMember *b = memberSelectedBy(ub, label);
            // A label for which the other union has neither a case nor a default is accepted; a
            // conflict needs two members with different ids.
            if (b != nullptr && b->property.member_id != a->property.member_id) {
                JIXCdrLog_logContext(JIX_LOG_BIT_WARN, SUB, kLabelContext,
                                     &JIX_CDR_LOG_TYPE_OBJECT_UNION_LABEL_NOT_ASSIGNABLE_dss,
                                     static_cast<int>(label), textOf(a->property.name),
                                     textOf(b->property.name));
                return 0;
            }
        }
        // Default branches are compared apart from the labels. A default on one side alone is no
        // conflict here, though the label loops still weigh it against the other side's explicit
        // labels.
        if (JIXCdrTypeObjectUnionMember_isDefault(a)) {
            JIXCdrTypeObjectUnionMember *b = firstDefaultMember(ub);
            if (b != nullptr && b->property.member_id != a->property.member_id) {
                JIXCdrLog_logContext(JIX_LOG_BIT_WARN, SUB, kLabelContext,
                                     &JIX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_sss,
                                     "members selected by default label have different ID",
                                     textOf(a->property.name), textOf(b->property.name));
                return 0;
            }
        }
    }
    return 1;
}

}  // extern "C"

namespace {

// Pairs members by id. A destination member unknown to the source is tolerated, provided its name
// is not used there under another id, and members known to the source alone are not visited at
// all.
int membersAssignable(JIXCdrTypeObject *d, JIXCdrTypeObjectMemberCollection *dMembers,
                      const MemberIndex &dIndex, JIXCdrTypeObject *s,
                      JIXCdrTypeObjectMemberCollection *sMembers, MemberIndex &sIndex, int strongly,
                      int inKey, int ignoreOptional,
                      const JIXCdrTypeObjectAssignabilityProperty *property)
{
    // Counts accepted pairs, since an empty intersection would otherwise look like success.
    int32_t matched = 0;
    JIXCdrTypeObjectMemberCollectionIterator it;
    JIXCdrTypeObjectMemberCollection_getIterator(dMembers, &it);
    for (int32_t i = 0;; ++i) {
        JIXCdrTypeObjectMember *dm = nullptr;
        // Both ways of walking give collection order, so the first refusal logged is the same
        // whether or not the index had memory.
        if (!dIndex.usable()) {
            dm = JIXCdrTypeObjectMemberCollectionIterator_nextMember(&it);
        } else if (i < dIndex.count()) {
            dm = dIndex.at(i);
        }
        if (dm == nullptr) break;
        JIXCdrTypeObjectMember *sm = sIndex.findById(dm->property.member_id);
        if (sm != nullptr) {
            const int ok = strongly
                               ? JIXCdrTypeObjectMember_isStronglyAssignable(
                                     d, dm, s, sm, inKey, ignoreOptional, property)
                               : JIXCdrTypeObjectMember_isAssignable(d, dm, s, sm, inKey, property);
            if (!ok) return 0;
            ++matched;
            continue;
        }
        // Searched just for members without an id match. The same name under a different id points
        // to two types whose ids have drifted apart, and treating the member as absent would
        // silently drop its data.
        sm = JIXCdrTypeObjectMemberCollection_findMemberByName(sMembers, textOf(dm->property.name));
        if (sm != nullptr) {
            warnMember(kMatchContext, "member has same name but different ID", sm);
            return 0;
        }
    }
    // Also refuses two structures without any members, as nothing can match. Identical ids are
    // accepted before the rules get here.
    if (matched == 0) {
        warn(kMatchContext, "types don't have any common members");
        return 0;
    }
    return 1;
}

}  // namespace
