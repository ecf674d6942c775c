/* Tests of the simple TypeObject element operations, the union default
 * discriminators and the name and wide-string allocators. */
#include "cdr/TypeObjectElement.h"

#include "platform/Heap.h"
#include "platform/HeapTestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

/* Each simple type: initialize gives its initial value, copy copies the
 * whole value (negative ones too) and refuses missing arguments. */
template <typename T>
void checkSimple(const char *what, JIXCdrBoolean (*initializeEx)(T *, JIXCdrBoolean, JIXCdrBoolean),
                 JIXCdrBoolean (*initialize)(T *), void (*finalize)(T *),
                 JIXCdrBoolean (*copy)(T *, const T *), T initial, T sample)
{
    // The pattern differs from the initial values in use (0, 1 and 16), so an initializer that
    // returns 1 without writing is caught.
    T value = static_cast<T>(0x5A5A);
    EXPECT_EQ(initialize(&value), 1) << what;
    EXPECT_EQ(value, initial) << what;
    // The pattern is put back because the first call left the initial value behind, which would
    // hide an initializeEx that writes nothing.
    value = static_cast<T>(0x5A5A);
    EXPECT_EQ(initializeEx(&value, 0, 0), 1) << what;
    EXPECT_EQ(value, initial) << what;
    EXPECT_EQ(initializeEx(nullptr, 1, 1), 0) << what;
    EXPECT_EQ(initialize(nullptr), 0) << what;
    finalize(&value);
    finalize(nullptr);

    // The samples differ from the initial values, so equality after the copy can only come from
    // the copy itself.
    T destination = initial;
    EXPECT_EQ(copy(&destination, &sample), 1) << what;
    EXPECT_EQ(destination, sample) << what;
    T untouched = initial;
    EXPECT_EQ(copy(&untouched, nullptr), 0) << what;
    EXPECT_EQ(untouched, initial) << what;
    EXPECT_EQ(copy(nullptr, &sample), 0) << what;
}

// The macro pastes the type name onto the four function suffixes, so a type can be listed only if
// it has functions with exactly these names.
#define CHECK_SIMPLE(TYPE, INITIAL, SAMPLE)                                            \
    checkSimple<TYPE>(#TYPE, TYPE##_initialize_ex, TYPE##_initialize, TYPE##_finalize, \
                      TYPE##_copy, static_cast<TYPE>(INITIAL), static_cast<TYPE>(SAMPLE))

// The samples sit at the edges of their types: -32768 is the lowest 16-bit value, and 0x80000000
// needs the top bit of 32. A copy through a narrower temporary would alter them.
TEST(TypeObjectElement, SimpleTypesInitializeAndCopy)
{
    CHECK_SIMPLE(JIXCdrTypeObjectTypeKind, 0, -2);
    CHECK_SIMPLE(JIXCdrTypeObjectPrimitiveTypeId, 0, -32768);
    CHECK_SIMPLE(JIXCdrTypeObjectMemberId, 0, 0xFFFFFFFFu);
    CHECK_SIMPLE(JIXCdrTypeObjectTypeFlag, 1, 0xFFFF);
    CHECK_SIMPLE(JIXCdrTypeObjectMemberFlag, 1, 0x8001);
    CHECK_SIMPLE(JIXCdrTypeObjectLong, 0, -7);
    CHECK_SIMPLE(JIXCdrTypeObjectBound, 0, 0x80000000u);
    // The initial value is 16, so zero-filled memory is not a validly initialized element kind.
    CHECK_SIMPLE(JIXCdrTypeObjectTypeLibraryElementKind, 16, -1);
}

TEST(TypeObjectElement, DiscriminatorsAndHandledCases)
{
    EXPECT_EQ(JIXCdrTypeObjectTypeId_getDefaultDiscriminator(), 14);
    EXPECT_EQ(JIXCdrTypeObjectAnnotationMemberValue_getDefaultDiscriminator(), 1);
    EXPECT_EQ(JIXCdrTypeObjectTypeLibraryElement_getDefaultDiscriminator(), 14);
    // The rows bracket the handled range: 14 and 24 are accepted, their neighbours 13 and 25 are
    // not.
    const struct {
        int32_t kind;
        int handled;
    } cases[] = {{13, 0}, {14, 1}, {19, 1}, {24, 1}, {25, 0}, {-1, 0}, {0, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(JIXCdrTypeObjectTypeLibraryElement_isCaseHandled(c.kind), c.handled)
            << "kind " << c.kind;
    }
    // 13 and 14 pin the upper edge of the primitive range. A signed test against 13 alone would
    // let -1 through.
    EXPECT_TRUE(JIXCdrTypeObjectTypeKind_isPrimitive(13));
    EXPECT_FALSE(JIXCdrTypeObjectTypeKind_isPrimitive(14));
    EXPECT_FALSE(JIXCdrTypeObjectTypeKind_isPrimitive(-1)); /* 0xFFFF unsigned */
}

TEST(TypeObjectElement, StringBlocksAreZeroFilled)
{
    // The length leaves out the terminator: 256 characters need 257 octets, and the wide form
    // below needs 257 * 4 = 1028.
    char *name = CdrTypeObjectInfrastructure_stringAlloc(256);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(JIXOsapiMemory_isZero(name, 257), 1);
    JIXOsapiHeap_freeString(name);

    JIXCdrTypeObjectWchar *wide = CdrTypeObjectInfrastructure_wstringAlloc(256);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(JIXOsapiMemory_isZero(wide, 1028), 1);
    JIXOsapiHeap_freeArray(wide);

    /* (length + 1) wraps to 0 in 32 bits: refused rather than a block
     * without room for the terminator */
    EXPECT_EQ(CdrTypeObjectInfrastructure_wstringAlloc(0xFFFFFFFFu), nullptr);

    LogCapture log;
    // The failure is armed again before the second allocator so that both meet one, and the final
    // 0 disarms it for later tests.
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    EXPECT_EQ(CdrTypeObjectInfrastructure_stringAlloc(256), nullptr);
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    EXPECT_EQ(CdrTypeObjectInfrastructure_wstringAlloc(256), nullptr);
    JIXOsapiHeapTestSupport_failNthAllocation(0);
}

TEST(TypeObjectElement, NameStorageAndLimits)
{
    JIXCdrTypeObjectObjectName name = nullptr;
    ASSERT_EQ(JIXCdrTypeObjectObjectName_initialize(&name), 1);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "");

    // 256 characters is the longest name accepted, and 257 the first length refused.
    const std::string fits(256, 'a');
    const std::string tooLong(257, 'b');
    JIXCdrTypeObjectObjectName source = const_cast<char *>(fits.c_str());
    EXPECT_EQ(JIXCdrTypeObjectObjectName_copy(&name, &source), 1);
    EXPECT_EQ(fits, name);
    source = const_cast<char *>(tooLong.c_str());
    EXPECT_EQ(JIXCdrTypeObjectObjectName_copy(&name, &source), 0);
    EXPECT_EQ(fits, name) << "a refused copy leaves the name as it was";
    source = nullptr;
    EXPECT_EQ(JIXCdrTypeObjectObjectName_copy(&name, &source), 0);
    EXPECT_EQ(JIXCdrTypeObjectObjectName_copy(&name, &name), 1) << "onto itself";
    EXPECT_EQ(fits, name);

    /* without memory the storage is kept and emptied */
    char *kept = name;
    // The last argument at 0 asks for no allocation, so the block must be the same one as before.
    EXPECT_EQ(JIXCdrTypeObjectObjectName_initialize_ex(&name, 1, 0), 1);
    EXPECT_EQ(name, kept);
    EXPECT_STREQ(name, "");

    JIXCdrTypeObjectObjectName none = nullptr;
    source = name;
    // A copy writes into existing storage and does not allocate it, so a null destination is
    // refused.
    EXPECT_EQ(JIXCdrTypeObjectObjectName_copy(&none, &source), 0) << "no storage";
    // Success here does not promise storage: without allocation a null name stays null.
    EXPECT_EQ(JIXCdrTypeObjectObjectName_initialize_ex(&none, 1, 0), 1);
    EXPECT_EQ(none, nullptr);

    // Finalizing also clears the pointer, which is what lets the second call find nothing to
    // release.
    JIXCdrTypeObjectObjectName_finalize(&name);
    EXPECT_EQ(name, nullptr);
    JIXCdrTypeObjectObjectName_finalize(&name); /* twice is harmless */

    LogCapture log;
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    EXPECT_EQ(JIXCdrTypeObjectObjectName_initialize(&name), 0);
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    // A failed initialization leaves null, so there is nothing to clean up afterwards.
    EXPECT_EQ(name, nullptr);
}

}  // namespace
