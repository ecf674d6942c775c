/* Comparison helpers and attribute lookup of the writer-history interface. */
#include "writer_history/WriterHistory.h"

#include "datastruct/String.h"

#include <cstring>

// Orders sample records by their leading sequence number, zeroes pooled records, and compares and
// searches attribute sequences. No function here keeps state between calls. The value lookup goes
// through the attribute lookup and so shares its null handling and name matching.
int WriterHistorySample_compare(const void *lhs, const void *rhs)
{
    /* Both records open with their sequence number; copy it out so the
     * callers' records need no particular alignment beyond their own. */
    REDASequenceNumber left;
    REDASequenceNumber right;
    std::memcpy(&left, lhs, sizeof(left));
    std::memcpy(&right, rhs, sizeof(right));
    return REDASequenceNumber_compare(&left, &right);
}

void WriterHistoryRecord_zero(void *record, size_t size)
{
    std::memset(record, 0, size);
}

namespace {

// strcmp guarantees only the sign of its result, so a 7 or -3 from it becomes 1 or -1 here.
int sign(int value)
{
    return value > 0 ? 1 : (value < 0 ? -1 : 0);
}

/* Byte-wise comparison; a missing string orders before any present one. */
int compareStrings(const char *a, const char *b)
{
    // Settles two nulls as equal, so past this line at most one pointer is null and strcmp never
    // receives one.
    if (a == b) return 0;
    if (a == nullptr) return -1;
    if (b == nullptr) return 1;
    return sign(std::strcmp(a, b));
}

}  // namespace

int VEXA_WriterHistory_AttributeSeq_compare(
    const VEXA_WriterHistory_AttributeSeq *lhs,
    const VEXA_WriterHistory_AttributeSeq *rhs)
{
    // The loop indexes both arrays by lhs->length, so unequal lengths must return first; three
    // pairs outrank two whatever their names.
    if (lhs->length != rhs->length) return lhs->length > rhs->length ? 1 : -1;
    for (uint32_t i = 0; i < lhs->length; ++i) {
        int result = compareStrings(lhs->attributes[i].name,
                                    rhs->attributes[i].name);
        if (result != 0) return result;
        result = compareStrings(lhs->attributes[i].value,
                                rhs->attributes[i].value);
        if (result != 0) return result;
    }
    return 0;
}

const VEXA_WriterHistory_Attribute *VEXA_WriterHistory_AttributeSeq_get_attribute(
    const VEXA_WriterHistory_AttributeSeq *sequence, const char *name)
{
    if (sequence == nullptr || name == nullptr) return nullptr;
    for (uint32_t i = 0; i < sequence->length; ++i) {
        const VEXA_WriterHistory_Attribute *attribute =
            &sequence->attributes[i];
        // Unnamed entries are skipped. Case is ignored here but not in the sequence comparison:
        // "Mode" finds "mode", yet the two compare as different.
        if (attribute->name != nullptr &&
            REDAString_iCompare(attribute->name, name) == 0) {
            return attribute;
        }
    }
    return nullptr;
}

const char *VEXA_WriterHistory_AttributeSeq_get_attribute_value(
    const VEXA_WriterHistory_AttributeSeq *sequence, const char *name)
{
    const VEXA_WriterHistory_Attribute *attribute =
        VEXA_WriterHistory_AttributeSeq_get_attribute(sequence, name);
    // NULL can also mean that the attribute exists with a null value; the attribute lookup tells
    // the two apart.
    return attribute == nullptr ? nullptr : attribute->value;
}
