/* The limits of the sequence record: its layout as the presentation layer's
 * view reads it, the largest maximum on both word sizes (the octet count
 * saturates, never wraps), and allocation-failure sweeps over the growth
 * of every record instance. */
#include "SequenceTestSupport.h"

#include "support/DataLimit.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

using namespace ddstest;

namespace {

/* The presentation layer's view of a sequence: its first five members. */
struct PresentationView {
    DDS_Boolean owned;
    void *contiguousBuffer;
    void **discontiguousBuffer;
    int32_t maximum;
    int32_t length;
};

template <typename Seq>
void expectViewLayout(const char *name)
{
    EXPECT_EQ(offsetof(Seq, owned), offsetof(PresentationView, owned)) << name;
    EXPECT_EQ(offsetof(Seq, contiguous_buffer), offsetof(PresentationView, contiguousBuffer)) << name;
    EXPECT_EQ(offsetof(Seq, discontiguous_buffer), offsetof(PresentationView, discontiguousBuffer))
        << name;
    EXPECT_EQ(offsetof(Seq, maximum), offsetof(PresentationView, maximum)) << name;
    EXPECT_EQ(offsetof(Seq, length), offsetof(PresentationView, length)) << name;
}

TEST(SequenceLimitsTest, RecordLayoutMatchesThePresentationView)
{
#define VIEW(SEQ, T) expectViewLayout<SEQ>(#SEQ);
    DDS_SEQUENCE_PRIMITIVE_INSTANCES(VIEW)
    DDS_SEQUENCE_PLAIN_VALUE_INSTANCES(VIEW)
    DDS_SEQUENCE_RECORD_INSTANCES(VIEW)
#undef VIEW
    /* every field in its order, native alignment */
    const size_t p = sizeof(void *);
    EXPECT_EQ(offsetof(DDS_LongSeq, init_magic), 3 * p + 8);
    EXPECT_EQ(offsetof(DDS_LongSeq, read_token_1), p == 8 ? 40u : 24u);
    EXPECT_EQ(offsetof(DDS_LongSeq, read_token_2), p == 8 ? 48u : 28u);
    EXPECT_EQ(offsetof(DDS_LongSeq, element_allocation_params), p == 8 ? 56u : 32u);
    EXPECT_EQ(offsetof(DDS_LongSeq, element_deallocation_params), p == 8 ? 59u : 35u);
    EXPECT_EQ(offsetof(DDS_LongSeq, absolute_maximum), p == 8 ? 64u : 40u);
    EXPECT_EQ(sizeof(DDS_LongSeq), p == 8 ? 72u : 44u);
}

/* Runs check in a child whose data limit is 1 GiB, so the heap refuses a
 * huge request itself instead of the system trying it. Returns: the
 * child's exit status (0 when every check held). */
int inLimitedChild(const std::function<int()> &check)
{
    {
        /* warm the allocator's size classes before the limit */
        LogCapture warm;
        DDS_LongSeq s = {};
        DDS_LongSeq_set_maximum(&s, 100);
        DDS_LongSeq_finalize(&s);
    }
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        jixtest::lowerDataLimit(size_t{1} << 30);
        _exit(check());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

template <typename Seq, typename T>
int largestMaximumFails(DDS_Boolean (*setMaximum)(Seq *, DDS_Long), T *(*buffer)(Seq *),
                        const char *name, size_t width)
{
    Seq s = {};
    if (!setMaximum(&s, 4)) return 10;
    T *before = buffer(&s);
    const uint64_t bytes = uint64_t{0x7fffffff} * width;
    const unsigned long shown =
        bytes > ULONG_MAX ? ULONG_MAX : static_cast<unsigned long>(bytes);
    char expected[128];
    snprintf(expected, sizeof(expected), "%s_set_maximum:!malloc %lu bytes\n", name, shown);
    int result = 0;
    {
        LogCapture log;
        if (setMaximum(&s, 0x7fffffff)) result = 11;
        else if (!log.contains(expected)) {
            fprintf(stderr, "missing \"%s\" in:\n%s", expected, log.text().c_str());
            result = 12;
        }
    }
    if (result == 0 && (buffer(&s) != before || s.maximum != 4)) result = 13;
    setMaximum(&s, 0);
    return result;
}

TEST(SequenceLimitsTest, TheLargestMaximumFailsAndLeavesTheSequence)
{
    EXPECT_EQ(inLimitedChild([] {
                  return largestMaximumFails(DDS_LongDoubleSeq_set_maximum,
                                             DDS_LongDoubleSeq_get_contiguous_buffer,
                                             "DDS_LongDoubleSeq", 16);
              }),
              0);
    EXPECT_EQ(inLimitedChild([] {
                  return largestMaximumFails(DDS_LongLongSeq_set_maximum,
                                             DDS_LongLongSeq_get_contiguous_buffer,
                                             "DDS_LongLongSeq", 8);
              }),
              0);
}

/* ------------------------------------------------------------------------
 * Allocation-failure sweeps: growth by set_maximum and by copy of every
 * record instance, at every allocation, with LeakSanitizer watching. */

template <typename Api>
class RecordGrowthSweep : public ::testing::Test {};

using RecordInstances =
    ::testing::Types<DDS_LocatorSeqApi, DDS_CookieSeqApi, DDS_Discovery_EndpointInformationSeqApi,
                     DDS_Discovery_ParticipantInformationSeqApi, DDS_EndpointGroupSeqApi,
                     DDS_LocatorFilterSeqApi, DDS_BinaryPropertySeqApi, DDS_PropertySeqApi,
                     DDS_DataHolderSeqApi>;
TYPED_TEST_SUITE(RecordGrowthSweep, RecordInstances, InstanceNames);

TYPED_TEST(RecordGrowthSweep, EveryFailureLeavesAWholeSequence)
{
    using Api = TypeParam;
    using Seq = typename Api::Seq;
    using V = typename Api::V;
    Seq src = {};
    ASSERT_TRUE(Api::set_length(&src, 3));
    for (int i = 0; i < 3; ++i) V::set(Api::get_reference(&src, i), i + 1);

    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep(Api::name); sweep.next();) {
        Seq grown = {};
        Seq copied = {};
        ASSERT_NE(Api::copy(&grown, &src), nullptr) << "set-up, not swept";
        LogCapture quiet;
        sweep.arm();
        const DDS_Boolean grew = Api::set_maximum(&grown, 7);
        Seq *copy = Api::copy(&copied, &src);
        if (sweep.disarm()) {
            EXPECT_TRUE(grew);
            EXPECT_EQ(copy, &copied);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(V::key(*Api::get_reference(&grown, i)), i + 1);
                EXPECT_EQ(V::key(*Api::get_reference(&copied, i)), i + 1);
            }
        } else {
            ++failures;
            /* a failed block or element move leaves the sequence as it
             * was; a failed element copy fails the sequence copy, which
             * keeps the elements copied before it */
            EXPECT_EQ(Api::get_maximum(&grown), grew ? 7 : 3) << sweep.step();
            EXPECT_EQ(Api::get_length(&grown), 3) << sweep.step();
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(V::key(*Api::get_reference(&grown, i)), i + 1) << sweep.step();
            }
            if (copy == nullptr) {
                const DDS_Long kept = Api::get_length(&copied);
                EXPECT_LT(kept, 3) << sweep.step();
                for (DDS_Long i = 0; i < kept; ++i) {
                    EXPECT_EQ(V::key(*Api::get_reference(&copied, i)), i + 1) << sweep.step();
                }
            }
        }
        Api::finalize(&grown);
        Api::finalize(&copied);
    }
    EXPECT_GE(failures, 2) << "both blocks at least";
    Api::finalize(&src);
}

/* The discovery information records: their octets are the member whose copy
 * can fail, so a growth or a copy that reports success holds them all. */
template <typename Api>
class InformationGrowthSweep : public ::testing::Test {};

using InformationInstances = ::testing::Types<DDS_Discovery_EndpointInformationSeqApi,
                                              DDS_Discovery_ParticipantInformationSeqApi>;
TYPED_TEST_SUITE(InformationGrowthSweep, InformationInstances, InstanceNames);

TYPED_TEST(InformationGrowthSweep, ASuccessKeepsEveryElementsOctets)
{
    using Api = TypeParam;
    using Seq = typename Api::Seq;
    using V = typename Api::V;
    Seq src = {};
    ASSERT_TRUE(Api::set_length(&src, 3));
    for (int i = 0; i < 3; ++i) V::set(Api::get_reference(&src, i), i + 1);

    for (jixtest::AllocationFailureSweep sweep(Api::name); sweep.next();) {
        Seq grown = {};
        Seq copied = {};
        ASSERT_NE(Api::copy(&grown, &src), nullptr) << "set-up, not swept";
        LogCapture quiet;
        sweep.arm();
        const DDS_Boolean grew = Api::set_maximum(&grown, 7);
        Seq *copy = Api::copy(&copied, &src);
        sweep.disarm();
        /* grown or not, the growth keeps the elements whole */
        EXPECT_EQ(Api::get_maximum(&grown), grew ? 7 : 3) << sweep.step();
        ASSERT_EQ(Api::get_length(&grown), 3) << sweep.step();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(octetKey(Api::get_reference(&grown, i)->octets), i + 1)
                << sweep.step() << ": element " << i << " of a growth that returned "
                << static_cast<int>(grew);
        }
        const DDS_Long kept = copy != nullptr ? 3 : Api::get_length(&copied);
        if (copy == nullptr) {
            EXPECT_LT(kept, 3) << sweep.step();
        }
        for (DDS_Long i = 0; i < kept; ++i) {
            EXPECT_EQ(octetKey(Api::get_reference(&copied, i)->octets), i + 1)
                << sweep.step() << ": element " << i << " of a copy that returned " << copy;
        }
        Api::finalize(&grown);
        Api::finalize(&copied);
    }
    Api::finalize(&src);
}

}  // namespace
