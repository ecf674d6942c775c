/* Where a discovered endpoint's builtin-topic sample says it came from.
 * Two participants in one process (the two-participant fixture: simple
 * participant and endpoint discovery on UDPv4 127.0.0.1); a user's
 * publication builtin-topic reader at b. A writer made at a is announced
 * by a's publication announcer, taken by b's publication detector and
 * reported to b's manager with the source the detector built from the
 * sample: the builtin-topic sample must name a's announcer as its writer
 * (the detector reads the 16 octets of the publication handle as four
 * words, most significant octet first) and carry the time a wrote the
 * announcement (the detector turns the nanoseconds into the fraction of a
 * second). A disposal is reported the same way. */
#include "TwoParticipantDiscoveryFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using twodiscovery::prefixOf;
using twodiscovery::Side;
using twodiscovery::within;

constexpr uint32_t kWriterOid = 0x80000503u;

int64_t nanosecondsOf(const JIXNtpTime &t)
{
    return static_cast<int64_t>(t.sec) * 1000000000 +
           static_cast<int64_t>((static_cast<uint64_t>(t.frac) * 1000000000u) >> 32);
}

JIXNtpTime clockOf(Side *s)
{
    JIXClock *clock = PRESParticipant_getFacade(s->participant)->externalClock;
    JIXNtpTime t = {0, 0};
    clock->getTime(clock, &t);
    return t;
}

/* What one builtin-topic sample of the writer's instance says. */
struct Seen {
    int32_t instanceState;
    uint8_t writer[16];
    int64_t sourceNanoseconds;
};

class DetectedEndpointSource : public twodiscovery::TwoParticipantDiscoveryFixture {
protected:
    void SetUp() override
    {
        withEndpointDiscovery = true;
        TwoParticipantDiscoveryFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(b->openBuiltinPublicationReader());
        a->enable();
        b->enable();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(bothFound(5000));
    }

    /* Waits up to ms for a sample of guid's instance in instanceState at
     * b's builtin-topic reader, passing over any other. */
    bool takeSampleOf(const MIGRtpsGuid &guid, int32_t instanceState, uint32_t ms, Seen *seen)
    {
        uint8_t key[16];
        Side::keyOf(guid, key);
        bool found = false;
        within(ms, [&] {
            b->takeEach(b->builtinPublicationReader, [&](const void *,
                                                         const PRESLoanedSampleInfo &i) {
                if (found || i.instanceState != instanceState ||
                    std::memcmp(i.instanceHandle.value, key, sizeof key) != 0) {
                    return;
                }
                found = true;
                seen->instanceState = i.instanceState;
                std::memcpy(seen->writer, i.publicationHandle.value, sizeof seen->writer);
                seen->sourceNanoseconds = static_cast<int64_t>(i.sourceTimestampSec) * 1000000000 +
                                          i.sourceTimestampNanosec;
            });
            return found;
        });
        return found;
    }
};

}  // namespace

TEST_F(DetectedEndpointSource, TheBuiltinSampleNamesThePeersAnnouncerAndItsWriteTime)
{
    LogCapture log;
    MIGRtpsGuid announcer = prefixOf(a);
    announcer.objectId = DISC_SEDP_PUBLICATION_ANNOUNCER_OID;
    uint8_t announcerKey[16];
    Side::keyOf(announcer, announcerKey);
    /* The conversions round down to the nanosecond, twice. */
    constexpr int64_t kRounding = 2;

    const JIXNtpTime beforeWrite = clockOf(a);
    PRESLocalEndpoint *writer = a->makeEndpoint(kWriterOid);
    ASSERT_NE(nullptr, writer);
    const JIXNtpTime afterWrite = clockOf(a);
    MIGRtpsGuid guid = prefixOf(a);
    guid.objectId = kWriterOid;

    struct Step {
        const char *what;
        int32_t instanceState;
    };
    for (const Step &step : {Step{"announced", 1}, Step{"disposed", 2}}) {
        SCOPED_TRACE(step.what);
        JIXNtpTime before = beforeWrite, after = afterWrite;
        if (step.instanceState == 2) {
            before = clockOf(a);
            int reason = 0;
            ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(a->participant, &reason, a->publisher,
                                                              writer, a->worker))
                << reason;
            after = clockOf(a);
        }
        Seen seen = {};
        ASSERT_TRUE(takeSampleOf(guid, step.instanceState, 10000, &seen)) << log.text();
        EXPECT_EQ(0, std::memcmp(announcerKey, seen.writer, sizeof announcerKey))
            << "the sample does not name a's publication announcer";
        EXPECT_LE(nanosecondsOf(before) - kRounding, seen.sourceNanoseconds)
            << "source time before the write";
        EXPECT_GE(nanosecondsOf(after) + kRounding, seen.sourceNanoseconds)
            << "source time after the write";
    }
}
