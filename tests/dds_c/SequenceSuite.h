/* SequenceSuite: the typed suite every sequence test program runs over all
 * instances (the exported ones and the four counting forms): its fixture,
 * the instance list, and the log capture with codes and levels. Include it
 * in one .cpp per program (after SequenceTestSupport.h's rule).
 * Threads: the test's thread. */
#ifndef TESTS_DDS_C_SEQUENCESUITE_H
#define TESTS_DDS_C_SEQUENCESUITE_H

#include "SequenceTestSupport.h"

#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ddstest;


namespace {

/* Captures lines with their codes under the DDS masks given, and the
 * levels the level hook is told. */
std::vector<int> &levels()
{
    static std::vector<int> seen;
    return seen;
}
void recordLevel(int level) { levels().push_back(level); }

class Capture {
public:
    explicit Capture(int submoduleMask = DDS_SUBMODULE_MASK_SEQUENCE,
                     int instrumentationMask = JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_LOCAL)
        : masks_(submoduleMask, instrumentationMask)
    {
        JIXLog_printMask = JIX_LOG_PRINT_CODE | JIX_LOG_PRINT_TEXT;
        levels().clear();
        JIXLog_registerSetLogLevelMethod(recordLevel);
    }
    ~Capture() { JIXLog_registerSetLogLevelMethod(nullptr); }
    std::vector<std::string> lines() const { return log_.lines(); }
    void clear()
    {
        log_.clear();
        levels().clear();
    }

private:
    LogCapture log_; /* restores the print mask */
    ScopedLogMasks<DDSLog_getBitmaps, DDSLog_setBitmaps> masks_;
};

/* One expected line: the operation (the context is the instance's name, an
 * underscore and it), the record and its argument text. */
struct Expected {
    const char *operation;
    uint32_t code;
    std::string text;
};

template <typename Api>
std::vector<std::string> render(const std::vector<Expected> &expected)
{
    std::vector<std::string> out;
    for (const Expected &e : expected) {
        out.push_back(line(std::string(Api::name) + "_" + e.operation, e.code, e.text));
    }
    return out;
}

constexpr uint32_t kAssert = 0x2000009;
constexpr uint32_t kSpace = 0x2000017;
constexpr uint32_t kBad = 0x20f0000;
constexpr uint32_t kGet = 0x20f0004;
constexpr uint32_t kSet = 0x20f0005;
constexpr uint32_t kGrowth = 0x20f000a;

const std::string kBadSelf = "ERROR: Bad parameter: self\n";
const std::string kNotOwner = "ERROR: Sequence does not own element buffer\n";

}  // namespace

template <typename Api>
class SequenceTest : public ::testing::Test {
protected:
    using Seq = typename Api::Seq;
    using T = typename Api::Element;
    using V = typename Api::V;

    void SetUp() override { ledger().reset(); }
    void TearDown() override
    {
        for (Seq *s : owned_) {
            if (!s->owned) Api::unloan(s);
            Api::finalize(s);
            delete s;
        }
        if (isCounted<Api>()) {
            EXPECT_EQ(ledger().faults, 0) << "an element call on a slot in the wrong state";
            EXPECT_TRUE(ledger().live.empty()) << "slots left initialized";
        }
    }

    /* A zero-filled record, finalized at the end of the test. */
    Seq *fresh()
    {
        Seq *s = new Seq;
        std::memset(static_cast<void *>(s), 0, sizeof(Seq));
        owned_.push_back(s);
        return s;
    }

    /* An owned sequence of n elements with keys first, first + 1, ... */
    Seq *filled(int n, int maximum = -1, int first = 1)
    {
        Seq *s = fresh();
        EXPECT_TRUE(Api::set_maximum(s, maximum < 0 ? n : maximum));
        EXPECT_TRUE(Api::set_length(s, n));
        for (int i = 0; i < n; ++i) V::set(Api::get_reference(s, i), first + i);
        return s;
    }

    /* An owned buffer of n initialized elements that a test lends. */
    T *elements(int n, int firstKey = 0)
    {
        Seq *backing = fresh();
        EXPECT_TRUE(Api::set_maximum(backing, n));
        T *buffer = Api::get_contiguous_buffer(backing);
        for (int i = 0; firstKey != 0 && i < n; ++i) V::set(&buffer[i], firstKey + i);
        return buffer;
    }

    static std::vector<int> keys(Seq *s)
    {
        std::vector<int> out;
        for (int i = 0; i < Api::get_length(s); ++i) out.push_back(V::key(*Api::get_reference(s, i)));
        return out;
    }

private:
    std::vector<Seq *> owned_;
};

using AllInstances = ::testing::Types<
    DDS_BooleanSeqApi, DDS_CharSeqApi, DDS_WcharSeqApi, DDS_OctetSeqApi, DDS_ShortSeqApi,
    DDS_UnsignedShortSeqApi, DDS_LongSeqApi, DDS_UnsignedLongSeqApi, DDS_LongLongSeqApi,
    DDS_UnsignedLongLongSeqApi, DDS_FloatSeqApi, DDS_DoubleSeqApi, DDS_LongDoubleSeqApi,
    DDS_EncapsulationIdSeqApi, DDS_InstanceHandleSeqApi, DDS_ConditionSeqApi, DDS_LocatorSeqApi,
    DDS_CookieSeqApi, DDS_Discovery_EndpointInformationSeqApi,
    DDS_Discovery_ParticipantInformationSeqApi, DDS_EndpointGroupSeqApi, DDS_LocatorFilterSeqApi,
    DDS_BinaryPropertySeqApi, DDS_PropertySeqApi, DDS_DataHolderSeqApi, CountedValueSeqApi, CountedPlainSeqApi, CountedExtendedSeqApi,
    CountedParamsSeqApi>;

TYPED_TEST_SUITE(SequenceTest, AllInstances, InstanceNames);


#endif
