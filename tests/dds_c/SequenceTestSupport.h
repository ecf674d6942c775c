/* SequenceTestSupport: what the sequence tests share: one adapter type per
 * sequence instance (its record, element, operations and element values),
 * the counting element types of the four element forms, and the log line
 * helpers. Include it in one .cpp per test program: it defines the counting
 * instances' operations. Threads: the test's thread. */
#ifndef TESTS_DDS_C_SEQUENCETESTSUPPORT_H
#define TESTS_DDS_C_SEQUENCETESTSUPPORT_H

#include "dds_c/infrastructure/DdsSequenceTemplate.h"
#include "dds_c/infrastructure/DdsValueRecords.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace ddstest {

/* ------------------------------------------------------------------------
 * Counting elements: each form's element records every call it receives,
 * so a test can check that every slot is initialized once, finalized once
 * with the parameters in force, and copied only between live slots. */

struct ElementLedger {
    // Slots are known by address alone, so an element whose bytes are moved to another buffer
    // without a copy call is a stranger there, and finalizing it counts as a fault.
    std::set<const void *> live;  /* slots initialized and not yet finalized */
    int initializes = 0;
    int finalizes = 0;
    int copies = 0;
    int faults = 0;               /* a call on a slot in the wrong state */
    DDS_Boolean lastPointers = 0; /* pointers flag of the last initialize */
    DDS_Boolean lastMemory = 0;   /* memory flag it received */
    DDS_Boolean lastOptional = 0; /* optional_members it received */
    DDS_Boolean lastFreePointers = 0; /* pointers flag of the last finalize */
    // Forgets the live slots along with the counts. A slot initialized before a reset and
    // finalized after it therefore counts as a fault, so reset only while no counted element is
    // alive.
    void reset() { *this = ElementLedger(); }
    void born(const void *slot)
    {
        ++initializes;
        // The insert reports false when the address is already present, which means a second
        // initialize with no finalize between.
        if (!live.insert(slot).second) ++faults;
    }
    void died(const void *slot)
    {
        ++finalizes;
        // The erase returns 0 for a slot that was never initialized or was already finalized, so
        // both cases count as one fault.
        if (live.erase(slot) != 1) ++faults;
    }
    void copied(const void *destination, const void *source)
    {
        ++copies;
        // Both ends must be live, so copying onto raw memory is a fault even when the source is
        // good. One call adds at most one fault, also when both ends are wrong.
        if (live.count(destination) == 0 || live.count(source) == 0) ++faults;
    }
};
// One ledger for the whole program, created at the first call. The typed fixture resets it in
// SetUp and reads its faults and live slots in TearDown, after the test's sequences are finalized.
inline ElementLedger &ledger()
{
    static ElementLedger instance;
    return instance;
}

/* The element of every counting form: a key, and a marker set while live. */
struct Counted {
    int32_t key;
    int32_t state; /* 0 zero octets, 1 initialized, 2 finalized */
};
// Separate types with the same two members, so that each form can have its own sequence instance
// and its own Values specialization, while the common base lets isCounted recognize them.
struct CountedPlain : Counted {};
struct CountedExtended : Counted {};
struct CountedParams : Counted {};
struct CountedValue : Counted {};

// Sets both members whatever the slot held before, so a slot that is finalized and initialized
// again reads as fresh, with no key left from its earlier use.
inline void CountedPlain_initialize(CountedPlain *slot)
{
    ledger().born(slot);
    slot->key = 0;
    slot->state = 1;
}
inline void CountedPlain_finalize(CountedPlain *slot)
{
    ledger().died(slot);
    slot->state = 2;
}
inline CountedPlain *CountedPlain_copy(CountedPlain *destination, const CountedPlain *source)
{
    // Only the key travels. The state stays the destination's own, so a copy onto a slot that was
    // never initialized does not make it look initialized.
    ledger().copied(destination, source);
    destination->key = source->key;
    return destination;
}
inline DDS_Boolean CountedExtended_initialize_ex(CountedExtended *slot, DDS_Boolean pointers,
                                                 DDS_Boolean memory)
{
    // The slot is registered first, then the flags are kept. They are overwritten by each
    // initialize, so after a run over several slots the ledger tells only what the last one
    // received.
    ledger().born(slot);
    ledger().lastPointers = pointers;
    ledger().lastMemory = memory;
    slot->key = 0;
    slot->state = 1;
    return DDS_BOOLEAN_TRUE;
}
inline void CountedExtended_finalize_ex(CountedExtended *slot, DDS_Boolean pointers)
{
    ledger().died(slot);
    ledger().lastFreePointers = pointers;
    slot->state = 2;
}
inline DDS_Boolean CountedExtended_copy(CountedExtended *destination,
                                        const CountedExtended *source)
{
    ledger().copied(destination, source);
    destination->key = source->key;
    return DDS_BOOLEAN_TRUE;
}
// The slot is complete and registered before FALSE is returned, so a caller that took the result
// for a failure would leave a live slot behind, and the fixture would find it at the end of the
// test. The parameters are read without a check and must not be null.
inline DDS_Boolean CountedParams_initialize_w_params(CountedParams *slot,
                                                     const DDS_TypeAllocationParams_t *params)
{
    ledger().born(slot);
    ledger().lastPointers = params->pointers;
    ledger().lastOptional = params->optional_members;
    ledger().lastMemory = params->memory;
    slot->key = 0;
    slot->state = 1;
    return DDS_BOOLEAN_FALSE; /* results are ignored */
}
inline DDS_Boolean CountedParams_finalize_w_params(CountedParams *slot,
                                                   const DDS_TypeDeallocationParams_t *params)
{
    // Like its initialize counterpart, this reads the parameters unchecked. The pointers flag goes
    // to lastFreePointers, apart from lastPointers, so a test can compare what a slot was created
    // with and what it was released with.
    ledger().died(slot);
    ledger().lastFreePointers = params->pointers;
    slot->state = 2;
    return DDS_BOOLEAN_TRUE;
}
inline DDS_Boolean CountedParams_copy(CountedParams *destination, const CountedParams *source)
{
    ledger().copied(destination, source);
    destination->key = source->key;
    return DDS_BOOLEAN_TRUE;
}

}  // namespace ddstest

using ddstest::CountedExtended;
using ddstest::CountedParams;
using ddstest::CountedPlain;
using ddstest::CountedValue;

// The sequence macros are used at global scope, which is why the element names are brought out of
// ddstest just above. CountedValueSeq is later defined without element operations, so its elements
// never reach the ledger.
DDS_SEQUENCE_DECLARE(CountedValueSeq, CountedValue)
DDS_SEQUENCE_DECLARE(CountedPlainSeq, CountedPlain)
DDS_SEQUENCE_DECLARE(CountedExtendedSeq, CountedExtended)
DDS_SEQUENCE_DECLARE(CountedParamsSeq, CountedParams)

DDS_SEQUENCE_DEFINE_PLAIN_VALUE(CountedValueSeq, CountedValue)
DDS_SEQUENCE_DEFINE(CountedPlainSeq, CountedPlain,
                    DDSPlainOperationsForm<CountedPlain, ddstest::CountedPlain_initialize,
                                           ddstest::CountedPlain_finalize,
                                           ddstest::CountedPlain_copy>)
DDS_SEQUENCE_DEFINE(CountedExtendedSeq, CountedExtended,
                    DDSExtendedOperationsForm<CountedExtended,
                                              ddstest::CountedExtended_initialize_ex,
                                              ddstest::CountedExtended_finalize_ex,
                                              ddstest::CountedExtended_copy>)
DDS_SEQUENCE_DEFINE(CountedParamsSeq, CountedParams,
                    DDSParamsOperationsForm<CountedParams,
                                            ddstest::CountedParams_initialize_w_params,
                                            ddstest::CountedParams_finalize_w_params,
                                            ddstest::CountedParams_copy>)

namespace ddstest {

/* ------------------------------------------------------------------------
 * Element values. Values<T>::set(slot, key) stores a key into an
 * initialized element, key(element) reads it back, fresh(element) tells an
 * element in the state a new slot gets. Keys are 1 .. 200. */

enum class Form { PlainValue, PlainOperations, Extended, Params };

// The general case serves element types that convert to and from int. Zero is the state of a new
// slot, which is why keys start at 1: a stored key 0 could not be told from an untouched element.
template <typename T>
struct Values {
    static void set(T *slot, int key) { *slot = static_cast<T>(key); }
    static int key(const T &e) { return static_cast<int>(e); }
    static bool fresh(const T &e) { return key(e) == 0; }
};
template <>
struct Values<DDS_LongDouble> {
    // The key goes into the first and the last octet with zeros between: key 7 gives 7 at index 0
    // and at index 15. Only index 15 is read back, and the cast to one octet holds keys up to 255.
    static void set(DDS_LongDouble *slot, int key)
    {
        std::memset(slot->bytes, 0, sizeof(slot->bytes));
        slot->bytes[15] = static_cast<uint8_t>(key);
        slot->bytes[0] = static_cast<uint8_t>(key);
    }
    static int key(const DDS_LongDouble &e) { return e.bytes[15]; }
    static bool fresh(const DDS_LongDouble &e) { return JIXOsapiMemory_isZero(e.bytes, 16) != 0; }
};
template <>
struct Values<DDS_Condition *> {
    // Makes a pointer from a number, not from an object: key 5 becomes address 40, and key divides
    // by 8 to get 5 again. Such a pointer may be stored and compared but must not be followed.
    static void set(DDS_Condition **slot, int key)
    {
        *slot = reinterpret_cast<DDS_Condition *>(static_cast<uintptr_t>(key) * 8);
    }
    static int key(DDS_Condition *const &e)
    {
        return static_cast<int>(reinterpret_cast<uintptr_t>(e) / 8);
    }
    static bool fresh(DDS_Condition *const &e) { return e == nullptr; }
};
template <>
struct Values<DDS_InstanceHandle_t> {
    static void set(DDS_InstanceHandle_t *slot, int key)
    {
        // Clears the whole record first, so that no octet depends on what the slot held before.
        // The test for a fresh handle likewise looks at every octet, including any padding, so a
        // new slot must be zero throughout.
        std::memset(slot, 0, sizeof(*slot));
        slot->value[3] = static_cast<DDS_Octet>(key);
        slot->length = 16;
        slot->isValid = 1;
    }
    static int key(const DDS_InstanceHandle_t &e) { return e.value[3]; }
    static bool fresh(const DDS_InstanceHandle_t &e)
    {
        return JIXOsapiMemory_isZero(&e, sizeof(e)) != 0;
    }
};
// Shared by the counting elements. The three forms with operations hide fresh with a stricter one;
// CountedValue keeps this one because no initialize function runs for it that would set its state
// to 1.
template <typename C>
struct CountedValues {
    static void set(C *slot, int key) { slot->key = key; }
    static int key(const C &e) { return e.key; }
    static bool fresh(const C &e) { return e.key == 0; }
};
template <>
struct Values<CountedValue> : CountedValues<CountedValue> {};
template <>
struct Values<CountedPlain> : CountedValues<CountedPlain> {
    // The state must be 1 as well, so memory that was only zeroed (key 0, state 0) and a finalized
    // slot (state 2) are both refused: the element's initialize has to have run.
    static bool fresh(const CountedPlain &e) { return e.key == 0 && e.state == 1; }
};
template <>
struct Values<CountedExtended> : CountedValues<CountedExtended> {
    static bool fresh(const CountedExtended &e) { return e.key == 0 && e.state == 1; }
};
template <>
struct Values<CountedParams> : CountedValues<CountedParams> {
    static bool fresh(const CountedParams &e) { return e.key == 0 && e.state == 1; }
};
template <>
struct Values<DDS_Locator_t> {
    // The slot must already be initialized, since its encapsulations member is used as a working
    // sequence. The array passed to it is a local, so the sequence needs its own copy of the two
    // values.
    static void set(DDS_Locator_t *slot, int key)
    {
        slot->kind = 1;
        slot->port = static_cast<DDS_UnsignedLong>(key);
        slot->address[15] = static_cast<DDS_Octet>(key);
        /* an owned member, so a copy that shares it instead shows */
        DDS_EncapsulationId_t ids[2] = {static_cast<DDS_EncapsulationId_t>(key), 1};
        DDS_EncapsulationIdSeq_from_array(&slot->encapsulations, ids, 2);
    }
    static int key(const DDS_Locator_t &e) { return static_cast<int>(e.port); }
    static bool fresh(const DDS_Locator_t &e)
    {
        // A new locator has kind -1, so a slot that was merely zero-filled does not pass. The
        // magic number shows that the nested sequence was set up too.
        return e.kind == -1 && e.port == 0 && e.encapsulations.length == 0 &&
               e.encapsulations.init_magic == DDS_SEQUENCE_MAGIC_NUMBER;
    }
};
/* Octet keys for the records whose value is an octet sequence. */
inline void setOctetKey(DDS_OctetSeq *octets, int key)
{
    // The key is the first of three octets, so key 7 is stored as 07 AB CD. The fixed length is
    // what octetKey relies on to recognize a value written here.
    DDS_Octet value[3] = {static_cast<DDS_Octet>(key), 0xAB, 0xCD};
    DDS_OctetSeq_from_array(octets, value, 3);
}
inline int octetKey(const DDS_OctetSeq &octets)
{
    // Any length other than 3 reads as 0, which is no valid key, and also keeps an empty
    // sequence's buffer from being touched. The contiguous buffer is read directly, so the octets
    // must be stored in one.
    return octets.length == 3 ? octets.contiguous_buffer[0] : 0;
}
inline bool freshOctets(const DDS_OctetSeq &octets)
{
    // Length 0 is not enough: the sequence must also carry the magic number and own its buffer, so
    // an empty loaned sequence is not fresh.
    return octets.init_magic == DDS_SEQUENCE_MAGIC_NUMBER && octets.length == 0 &&
           octets.owned == DDS_BOOLEAN_TRUE;
}
template <>
struct Values<DDS_Cookie_t> {
    static void set(DDS_Cookie_t *slot, int key) { setOctetKey(&slot->value, key); }
    static int key(const DDS_Cookie_t &e) { return octetKey(e.value); }
    static bool fresh(const DDS_Cookie_t &e) { return freshOctets(e.value); }
};
// Serves both discovery records, which share these member names. The key is stored twice but read
// back from word_2 alone, so a copy that loses the octets still returns the right key.
template <typename Information>
struct InformationValues {
    static void set(Information *slot, int key)
    {
        slot->word_2 = key;
        setOctetKey(&slot->octets, key);
    }
    static int key(const Information &e) { return e.word_2; }
    static bool fresh(const Information &e)
    {
        return e.word_1 == 0 && e.word_2 == 0 && e.word_3 == 0 && freshOctets(e.octets);
    }
};
template <>
struct Values<DDS_Discovery_EndpointInformation>
    : InformationValues<DDS_Discovery_EndpointInformation> {};
template <>
struct Values<DDS_Discovery_ParticipantInformation>
    : InformationValues<DDS_Discovery_ParticipantInformation> {};
template <>
struct Values<DDS_EndpointGroup_t> {
    static void set(DDS_EndpointGroup_t *slot, int key)
    {
        DDSString_assign(&slot->role_name, std::to_string(key).c_str());
        slot->quorum_count = key;
    }
    static int key(const DDS_EndpointGroup_t &e) { return e.quorum_count; }
    static bool fresh(const DDS_EndpointGroup_t &e)
    {
        // The default quorum is 1, so key returns 1 for a new element here, not 0. An element set
        // to key 1 has the same quorum, and only its role name, "1" instead of null, tells the two
        // apart.
        return e.role_name == nullptr && e.quorum_count == 1;
    }
};
template <>
struct Values<DDS_LocatorFilter_t> {
    static void set(DDS_LocatorFilter_t *slot, int key)
    {
        DDSString_assign(&slot->filter_expression, std::to_string(key).c_str());
        // The list must have length 1 before element 0 can be referenced. The locator filled next
        // owns a sequence itself, so copying or finalizing this record has to work through nested
        // ownership.
        DDS_LocatorSeq_ensure_length(&slot->locators, 1, 1);
        Values<DDS_Locator_t>::set(DDS_LocatorSeq_get_reference(&slot->locators, 0), key);
    }
    static int key(const DDS_LocatorFilter_t &e)
    {
        // The key is stored as decimal text: 42 becomes "42" and is parsed back. A null
        // expression, the state of a new slot, is answered with 0 before atoi could be given a
        // null pointer.
        return e.filter_expression != nullptr ? std::atoi(e.filter_expression) : 0;
    }
    static bool fresh(const DDS_LocatorFilter_t &e)
    {
        return e.filter_expression == nullptr && e.locators.length == 0 &&
               e.locators.init_magic == DDS_SEQUENCE_MAGIC_NUMBER;
    }
};
template <>
struct Values<DDS_BinaryProperty_t> {
    static void set(DDS_BinaryProperty_t *slot, int key)
    {
        DDSString_assign(&slot->name, std::to_string(key).c_str());
        setOctetKey(&slot->value, key);
    }
    static int key(const DDS_BinaryProperty_t &e)
    {
        return e.name != nullptr ? std::atoi(e.name) : 0;
    }
    static bool fresh(const DDS_BinaryProperty_t &e)
    {
        // A new name is an empty string, not null, unlike the filter expression above. Its key is
        // still 0, because atoi finds no digits.
        return e.name != nullptr && e.name[0] == '\0' && freshOctets(e.value);
    }
};

template <>
struct Values<DDS_Property_t> {
    static void set(DDS_Property_t *slot, int key)
    {
        DDSString_assign(&slot->name, std::to_string(key).c_str());
        // The value is the same text for every key, so only the name distinguishes two properties.
        DDSString_assign(&slot->value, "value");
    }
    static int key(const DDS_Property_t &e)
    {
        return e.name != nullptr ? std::atoi(e.name) : 0;
    }
    static bool fresh(const DDS_Property_t &e)
    {
        return e.name != nullptr && e.name[0] == '\0' && e.value != nullptr && e.value[0] == '\0';
    }
};
// Uses the property and binary property specializations, so it has to stand after them: a
// specialization must be declared before its first use.
template <>
struct Values<DDS_DataHolder> {
    static void set(DDS_DataHolder *slot, int key)
    {
        DDSString_assign(&slot->class_id, std::to_string(key).c_str());
        // Each nested sequence is given one element, which gets the holder's key too. An element
        // set here thus owns a string and two sequences whose elements own memory of their own.
        DDS_PropertySeq_ensure_length(&slot->properties, 1, 1);
        Values<DDS_Property_t>::set(DDS_PropertySeq_get_reference(&slot->properties, 0), key);
        DDS_BinaryPropertySeq_ensure_length(&slot->binary_properties, 1, 1);
        Values<DDS_BinaryProperty_t>::set(
            DDS_BinaryPropertySeq_get_reference(&slot->binary_properties, 0), key);
    }
    static int key(const DDS_DataHolder &e)
    {
        return e.class_id != nullptr ? std::atoi(e.class_id) : 0;
    }
    static bool fresh(const DDS_DataHolder &e)
    {
        return e.class_id != nullptr && e.class_id[0] == '\0' && e.properties.length == 0 &&
               e.properties.init_magic == DDS_SEQUENCE_MAGIC_NUMBER &&
               e.binary_properties.length == 0 &&
               e.binary_properties.init_magic == DDS_SEQUENCE_MAGIC_NUMBER;
    }
};

/* ------------------------------------------------------------------------
 * One adapter per instance: Seq, T, its form, its name, and its operations
 * through their exported names. */

#define DDSTEST_OPERATION_MEMBER(SEQ, OP) static constexpr auto OP = &SEQ##_##OP;
// For CountedPlainSeq this makes CountedPlainSeqApi, whose set_length member is a constant pointer
// to CountedPlainSeq_set_length, so a typed test calls every instance in the same way. The name is
// the sequence's spelling, which the suite also puts before the operation in expected log lines.
#define DDSTEST_INSTANCE(SEQ, T, FORM)                                   \
    struct SEQ##Api {                                                    \
        using Seq = SEQ;                                                 \
        using Element = T;                                               \
        using V = Values<T>;                                             \
        static constexpr Form form = Form::FORM;                         \
        static constexpr const char *name = #SEQ;                        \
        DDS_SEQUENCE_OPERATIONS(DDSTEST_OPERATION_MEMBER, SEQ)           \
    };

// Fixes the form, because the instance lists below apply a macro that takes only the sequence and
// its element.
#define DDSTEST_PLAIN_VALUE_INSTANCE(SEQ, T) DDSTEST_INSTANCE(SEQ, T, PlainValue)
// Sequences added to these lists get their adapter here without further work, but the typed suite
// runs only those that AllInstances also names.
DDS_SEQUENCE_PRIMITIVE_INSTANCES(DDSTEST_PLAIN_VALUE_INSTANCE)
DDS_SEQUENCE_PLAIN_VALUE_INSTANCES(DDSTEST_PLAIN_VALUE_INSTANCE)
DDSTEST_INSTANCE(DDS_LocatorSeq, DDS_Locator_t, PlainOperations)
DDSTEST_INSTANCE(DDS_CookieSeq, DDS_Cookie_t, Extended)
DDSTEST_INSTANCE(DDS_Discovery_EndpointInformationSeq, DDS_Discovery_EndpointInformation,
                 PlainOperations)
DDSTEST_INSTANCE(DDS_Discovery_ParticipantInformationSeq, DDS_Discovery_ParticipantInformation,
                 PlainOperations)
DDSTEST_INSTANCE(DDS_EndpointGroupSeq, DDS_EndpointGroup_t, PlainOperations)
DDSTEST_INSTANCE(DDS_LocatorFilterSeq, DDS_LocatorFilter_t, PlainOperations)
DDSTEST_INSTANCE(DDS_BinaryPropertySeq, DDS_BinaryProperty_t, Params)
DDSTEST_INSTANCE(DDS_PropertySeq, DDS_Property_t, Params)
DDSTEST_INSTANCE(DDS_DataHolderSeq, DDS_DataHolder, Params)
DDSTEST_INSTANCE(CountedValueSeq, CountedValue, PlainValue)
DDSTEST_INSTANCE(CountedPlainSeq, CountedPlain, PlainOperations)
DDSTEST_INSTANCE(CountedExtendedSeq, CountedExtended, Extended)
DDSTEST_INSTANCE(CountedParamsSeq, CountedParams, Params)

/* True for the counting instances with element operations, whose ledger
 * a test can read. */
template <typename Api>
constexpr bool isCounted()
{
    // The form matters as well as the base: CountedValue derives from Counted, yet has no element
    // operations, so checks on its ledger would pass without proving anything.
    return std::is_base_of<Counted, typename Api::Element>::value &&
           Api::form != Form::PlainValue;
}

/* Names the typed suites' instances after their sequences. */
struct InstanceNames {
    // GoogleTest calls this with the type's index, which is not needed since the names differ. An
    // instance then shows up as SequenceTest/DDS_LongSeq instead of under a number.
    template <typename Api>
    static std::string GetName(int)
    {
        return Api::name;
    }
};

/* ------------------------------------------------------------------------
 * Log lines: with the print mask at code and text, a line reads
 * "<context>:JIX0x<code>:<text>". */
inline std::string line(const std::string &context, uint32_t code, const std::string &text)
{
    char prefix[32];
    // Codes print in lowercase hexadecimal without leading zeros, so 0x20f0004 gives
    // ":JIX0x20f0004:". Even eight digits need only 16 characters with the terminator, so the
    // prefix is never cut. No newline is added: the text must bring its own.
    snprintf(prefix, sizeof(prefix), ":JIX0x%x:", code);
    return context + prefix + text;
}

}  // namespace ddstest

#endif
