/* JIXCdrTypeObjectPrint: the indented print tree of the TypeObject records.
 *
 * Design notes. Five shapes (see each section): records (a label line, the
 * base record's part under an empty label, then the own fields one level
 * deeper), the type library (a record of one sequence), the three unions
 * (the discriminator "_d", then the arm it selects as "_u.<arm>"), single
 * values (a label line, then ": value" one level deeper), and the
 * enumerated and flag values (only the value, labelled with the type's
 * name). Records are printed from their descriptions (cdr/TypeObject.h),
 * each field with the printer its SHOW column names. */
#include "cdr/TypeObjectPluginSupport.h"

#include "cdr/CdrPrint.h"

#include "platform/Log.h"

namespace {

/* Prints the indentation and the label line ("\n" without a label).
 * Returns: whether the sample is present; prints "NULL" when not. */
bool printLabelLine(const void *sample, const char *label, int32_t level)
{
    JIXCdrType_printIndent(level);
    if (label != nullptr) {
        JIXLog_debug("%s:\n", label);
    } else {
        JIXLog_debug("\n");
    }
    if (sample == nullptr) {
        JIXLog_debug("NULL\n");
        return false;
    }
    return true;
}

/* Element printers for the array operations of the CDR layer. */
template <typename R, void (*PRINT)(const R *, const char *, int32_t)>
int printElement(const void *element, const char *label, int level)
{
    PRINT(static_cast<const R *>(element), label, level);
    return 1;
}

template <typename E>
struct ElementPrinter;

#define DEFINE_ELEMENT_PRINTER(R)                         \
    template <>                                           \
    struct ElementPrinter<R> {                            \
        static constexpr JIXCdrTypePrintFunction print =  \
            printElement<R, R##PluginSupport_print_data>; \
    };
DEFINE_ELEMENT_PRINTER(JIXCdrTypeObjectAnnotationUsage)
DEFINE_ELEMENT_PRINTER(JIXCdrTypeObjectAnnotationUsageMember)
DEFINE_ELEMENT_PRINTER(JIXCdrTypeObjectMember)
DEFINE_ELEMENT_PRINTER(JIXCdrTypeObjectUnionMember)
DEFINE_ELEMENT_PRINTER(JIXCdrTypeObjectAnnotationMember)
DEFINE_ELEMENT_PRINTER(JIXCdrTypeObjectEnumeratedConstant)
DEFINE_ELEMENT_PRINTER(JIXCdrTypeObjectBit)
DEFINE_ELEMENT_PRINTER(JIXCdrTypeObjectTypeLibraryElement)
DEFINE_ELEMENT_PRINTER(JIXCdrTypeObjectLong)  /* int32: the labels of a union member */
DEFINE_ELEMENT_PRINTER(JIXCdrTypeObjectBound) /* uint32: the bounds of an array */

/* A sequence field: its contiguous storage, else its element pointers
 * (an absent one prints "NULL"). The record is only read: a sequence not
 * yet initialized counts as empty. */
template <typename F>
void printSequence(const F *sequence, const char *label, int32_t level)
{
    const bool initialized = sequence->_sequence_init == JIX_CDR_TYPE_OBJECT_SEQUENCE_MAGIC_NUMBER;
    const int length = initialized ? sequence->_length : 0;
    const JIXCdrTypePrintFunction print = ElementPrinter<typename F::Element>::print;
    if (initialized && sequence->_contiguous_buffer != nullptr) {
        JIXCdrType_printArray(sequence->_contiguous_buffer, length,
                              static_cast<int>(sizeof(typename F::Element)), print, label, level);
    } else {
        const void *const *pointers =
            initialized ? reinterpret_cast<const void *const *>(sequence->_discontiguous_buffer)
                        : nullptr;
        JIXCdrType_printPointerArray(pointers, length, print, label, level);
    }
}

/* How each field prints, by the SHOW column of its description
 * (cdr/TypeObject.h): its own fields one level deeper than the record. */
#define PRINT_WITH_Record(TYPE, MEMBER) \
    TYPE##PluginSupport_print_data(&self->MEMBER, #MEMBER, level + 1);
#define PRINT_WITH_Library(TYPE, MEMBER) \
    JIXCdrTypeObjectTypeLibraryPluginSupport_print_data(self->MEMBER, #MEMBER, level + 1);
#define PRINT_WITH_Sequence(TYPE, MEMBER) printSequence(&self->MEMBER, #MEMBER, level + 1);
#define PRINT_WITH_Long(TYPE, MEMBER) JIXCdrType_printLong(&self->MEMBER, #MEMBER, level + 1);
#define PRINT_WITH_Boolean(TYPE, MEMBER) JIXCdrType_printBoolean(&self->MEMBER, #MEMBER, level + 1);
#define PRINT_FIELD(TYPE, MEMBER, CODEC, ID, SHOW) PRINT_WITH_##SHOW(TYPE, MEMBER)

/* The base part of a derived record prints under an empty label. */
inline void NoBasePluginSupport_print_data(const void *, const char *, int32_t) {}
template <typename Base, typename R>
void printBase(void (*print)(const Base *, const char *, int32_t), const R *self, int32_t level)
{
    print(self, "", level);
}
inline void printBase(void (*)(const void *, const char *, int32_t), const void *, int32_t) {}

/* A single value: the label line, then ": value" one level deeper. */
template <typename T>
void printSingle(const T *sample, const char *label, int32_t level,
                 int (*print)(const void *, const char *, int))
{
    if (!printLabelLine(sample, label, level)) return;
    print(sample, "", level + 1);
}

/* An enumerated or flag value, labelled with its type's name. */
void printEnumerated(const void *value, const char *label, int32_t level, const char *typeName,
                     int (*print)(const void *, const char *, int))
{
    if (label != nullptr) {
        JIXCdrType_printIndent(level);
        JIXLog_debug("%s:\n", label);
    }
    if (value == nullptr) {
        JIXCdrType_printIndent(level + 1);
        JIXLog_debug("NULL\n");
        return;
    }
    print(value, typeName, level + 1);
}

}  // namespace

#define DEFINE_RECORD_PRINT(ARG, R, CODEC, BASE, FORM)                                \
    void R##PluginSupport_print_data(const R *self, const char *label, int32_t level) \
    {                                                                                 \
        if (!printLabelLine(self, label, level)) return;                              \
        printBase(BASE##PluginSupport_print_data, self, level);                       \
        JIX_CDR_TYPE_OBJECT_FIELDS_##R(PRINT_FIELD)                                   \
    }

extern "C" {

JIX_CDR_TYPE_OBJECT_DESCRIBED_RECORDS(DEFINE_RECORD_PRINT, ~)

/* ------------------------------------------------------------------------
 * Unions */

void JIXCdrTypeObjectTypeIdPluginSupport_print_data(const JIXCdrTypeObjectTypeId *self,
                                                    const char *label, int32_t level)
{
    if (!printLabelLine(self, label, level)) return;
    JIXCdrTypeObjectTypeKindPluginSupport_print_data(&self->_d, "_d", level + 1);
    if (JIXCdrTypeObjectTypeKind_isPrimitive(self->_d)) {
        JIXCdrTypeObjectPrimitiveTypeIdPluginSupport_print_data(&self->_u.primitive_type_id,
                                                                "_u.primitive_type_id", level + 1);
    } else {
        JIXCdrType_printUnsignedLongLong(&self->_u.constructed_type_id, "_u.constructed_type_id",
                                         level + 1);
    }
}

void JIXCdrTypeObjectAnnotationMemberValuePluginSupport_print_data(
    const JIXCdrTypeObjectAnnotationMemberValue *self, const char *label, int32_t level)
{
    if (!printLabelLine(self, label, level)) return;
    JIXCdrTypeObjectTypeKindPluginSupport_print_data(&self->_d, "_d", level + 1);
    const auto &arm = self->_u;
    const int next = level + 1;
    switch (self->_d) {
        // clang-format off
#define PRINT_VALUE_ARM(KIND, FIELD, WIDTH, ALIGNMENT, PRINT) \
    case KIND: PRINT(&arm.FIELD, "_u." #FIELD, next); break;
        JIX_CDR_TYPE_OBJECT_ANNOTATION_VALUE_ARMS(PRINT_VALUE_ARM)
#undef PRINT_VALUE_ARM
        // clang-format on
    case JIX_CDR_TYPE_OBJECT_STRING_TYPE:
        JIXCdrType_printWstring(arm.string_value, "_u.string_value", next);
        break;
    default: break; /* no arm */
    }
}

void JIXCdrTypeObjectTypeLibraryElementPluginSupport_print_data(
    const JIXCdrTypeObjectTypeLibraryElement *self, const char *label, int32_t level)
{
    if (!printLabelLine(self, label, level)) return;
    JIXCdrTypeObjectTypeLibraryElementKindPluginSupport_print_data(&self->_d, "_d", level + 1);
    switch (self->_d) {
#define PRINT_ARM(KIND, ARM, RECORD, ID) \
    case KIND: RECORD##PluginSupport_print_data(&self->_u.ARM, "_u." #ARM, level + 1); break;
        JIX_CDR_TYPE_OBJECT_LIBRARY_ELEMENT_ARMS(PRINT_ARM)
#undef PRINT_ARM
    default: break; /* no arm */
    }
}

/* ------------------------------------------------------------------------
 * Single values */

void JIXCdrTypeObjectObjectNamePluginSupport_print_data(const JIXCdrTypeObjectObjectName *self,
                                                        const char *label, int32_t level)
{
    if (!printLabelLine(self, label, level)) return;
    JIXCdrType_printString(*self, "", level + 1); /* an absent text prints NULL */
}

void JIXCdrTypeObjectLongPluginSupport_print_data(const JIXCdrTypeObjectLong *self,
                                                  const char *label, int32_t level)
{
    printSingle(self, label, level, JIXCdrType_printLong);
}

void JIXCdrTypeObjectBoundPluginSupport_print_data(const JIXCdrTypeObjectBound *self,
                                                   const char *label, int32_t level)
{
    printSingle(self, label, level, JIXCdrType_printUnsignedLong);
}

void JIXCdrTypeObjectMemberIdPluginSupport_print_data(const JIXCdrTypeObjectMemberId *self,
                                                      const char *label, int32_t level)
{
    printSingle(self, label, level, JIXCdrType_printUnsignedLong);
}

void JIXCdrTypeObjectTypeKindPluginSupport_print_data(const JIXCdrTypeObjectTypeKind *self,
                                                      const char *label, int32_t level)
{
    printSingle(self, label, level, JIXCdrType_printShort); /* printed signed */
}

void JIXCdrTypeObjectPrimitiveTypeIdPluginSupport_print_data(
    const JIXCdrTypeObjectPrimitiveTypeId *self, const char *label, int32_t level)
{
    printSingle(self, label, level, JIXCdrType_printShort);
}

/* ------------------------------------------------------------------------
 * Enumerated and flag values */

void JIXCdrTypeObjectTypeLibraryElementKindPluginSupport_print_data(
    const JIXCdrTypeObjectTypeLibraryElementKind *self, const char *label, int32_t level)
{
    int16_t low = 0; /* the kind's low 16 bits */
    if (self != nullptr) low = static_cast<int16_t>(static_cast<uint32_t>(*self) & 0xFFFFu);
    printEnumerated(self != nullptr ? &low : nullptr, label, level,
                    "JIXCdrTypeObjectTypeLibraryElementKind", JIXCdrType_printShort);
}

void JIXCdrTypeObjectTypeFlagPluginSupport_print_data(const JIXCdrTypeObjectTypeFlag *self,
                                                      const char *label, int32_t level)
{
    printEnumerated(self, label, level, "JIXCdrTypeObjectTypeFlag", JIXCdrType_printUnsignedShort);
}

void JIXCdrTypeObjectMemberFlagPluginSupport_print_data(const JIXCdrTypeObjectMemberFlag *self,
                                                        const char *label, int32_t level)
{
    printEnumerated(self, label, level, "JIXCdrTypeObjectMemberFlag",
                    JIXCdrType_printUnsignedShort);
}

}  // extern "C"
