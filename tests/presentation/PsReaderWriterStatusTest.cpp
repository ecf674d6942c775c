/* Communication statuses: every get with and without clearing, set then
 * status changes, peaks, the status condition's bits, destroyed and not
 * enabled endpoints. */
#include "presentation/PsReaderWriter.h"

#include "PsServiceTestSupport.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include "presentation/PresentationLog.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace {

using ScopedPresMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;

/* One status as the application reaches it. */
struct StatusCase {
    // Goes into SCOPED_TRACE, so a failure inside the shared loop says which status it belongs to.
    const char *name;
    bool reader;
    // Size in bytes of the status record. The loop allocates its buffers from it, because get and
    // set see the record only as untyped memory.
    size_t size;
    PRESStatusMask bit;
    // Bits a clearing get has to take off the status condition. They equal bit unless the case
    // passes its own mask.
    PRESStatusMask resetBits;
    std::vector<size_t> changeCounts; /* offsets of the fields a clearing get zeroes */
    // Both callables receive the reader and the writer and ignore the one they don't need, so the
    // loop can call any case without knowing its side.
    std::function<int(PRESPsReader *, PRESPsWriter *, void *, int, REDAWorker *)> get;
    std::function<int(PRESPsReader *, PRESPsWriter *, const void *, REDAWorker *)> set;
};

// Builds a case from a typed getter and setter. The functions are template arguments, so the
// lambdas capture nothing, and a getter whose record type differs from T doesn't compile.
template <typename T, int (*Get)(PRESPsReader *, T *, int, REDAWorker *),
          int (*Set)(PRESPsReader *, int *, const T *, REDAWorker *)>
StatusCase readerCase(const char *name, PRESStatusMask bit, std::vector<size_t> changes)
{
    // Positional initialisation: the order must follow the fields of StatusCase. The mask is given
    // twice, since a reader status resets exactly the bit it reports.
    return {name,
            true,
            sizeof(T),
            bit,
            bit,
            std::move(changes),
            [](PRESPsReader *r, PRESPsWriter *, void *out, int clear, REDAWorker *w) {
                // The cast is valid only for a buffer holding at least sizeof(T) bytes, which the
                // loop ensures by sizing it from the case.
                return Get(r, static_cast<T *>(out), clear, w);
            },
            [](PRESPsReader *r, PRESPsWriter *, const void *in, REDAWorker *w) {
                // Starts at 0 and is checked after the call even when the setter succeeds, so the
                // reason can't be used to tell success from failure.
                int reason = 0;
                const int ok = Set(r, &reason, static_cast<const T *>(in), w);
                EXPECT_EQ(PRES_RETCODE_ERROR, reason); /* kept: only the result tells */
                return ok;
            }};
}

// Writer counterpart of readerCase. A resetBits of 0 means "same as bit", so a case that resets
// nothing can't be expressed this way.
template <typename T, int (*Get)(PRESPsWriter *, T *, int, REDAWorker *),
          int (*Set)(PRESPsWriter *, int *, const T *, REDAWorker *)>
StatusCase writerCase(const char *name, PRESStatusMask bit, std::vector<size_t> changes,
                      PRESStatusMask resetBits = 0)
{
    return {name,
            false,
            sizeof(T),
            bit,
            resetBits != 0 ? resetBits : bit,
            std::move(changes),
            [](PRESPsReader *, PRESPsWriter *wr, void *out, int clear, REDAWorker *w) {
                return Get(wr, static_cast<T *>(out), clear, w);
            },
            [](PRESPsReader *, PRESPsWriter *wr, const void *in, REDAWorker *w) {
                int reason = 0;
                const int ok = Set(wr, &reason, static_cast<const T *>(in), w);
                EXPECT_EQ(PRES_RETCODE_ERROR, reason);
                return ok;
            }};
}

/* The service request setter has no fail reason: the case's reason is
 * preset as the others' setters leave it. */
int setServiceRequestKeepingReason(PRESPsWriter *w, int *reason,
                                   const PRESServiceRequestAcceptedStatus *s, REDAWorker *worker)
{
    *reason = PRES_RETCODE_ERROR;
    // The wrapper gives this three-argument setter the signature that writerCase expects for Set.
    // The reason is stored before the call, so it is there whatever the result.
    return PRESPsWriter_setServiceRequestAcceptedStatus(w, s, worker);
}

// The table behind the loop test. Deadline missed, incompatible qos and match records serve both
// sides, so the getter and setter, not the record type, decide which status is exercised.
std::vector<StatusCase> statusCases()
{
// Each offset must name a 32-bit field, because the loop zeroes four bytes at it when it builds
// the expected record.
#define AT(TYPE, FIELD) offsetof(TYPE, FIELD)
    // Reliable reader activity is the one case with its own reset mask: 0x810 is its bit 0x800
    // plus 0x10, and a clearing get must drop both.
    return {
        readerCase<PRESSampleLostStatus, PRESPsReader_getSampleLostStatus,
                   PRESPsReader_setSampleLostStatus>("sample lost", 0x2,
                                                     {AT(PRESSampleLostStatus, totalCountChange)}),
        readerCase<PRESSampleRejectedStatus, PRESPsReader_getSampleRejectedStatus,
                   PRESPsReader_setSampleRejectedStatus>(
            "sample rejected", 0x8, {AT(PRESSampleRejectedStatus, totalCountChange)}),
        readerCase<PRESIncompatibleQosStatus, PRESPsReader_getRequestedIncompatibleQosStatus,
                   PRESPsReader_setRequestedIncompatibleQosStatus>(
            "requested incompatible qos", 0x40, {AT(PRESIncompatibleQosStatus, totalCountChange)}),
        readerCase<PRESDeadlineMissedStatus, PRESPsReader_getRequestedDeadlineMissedStatus,
                   PRESPsReader_setRequestedDeadlineMissedStatus>(
            "requested deadline missed", 0x20, {AT(PRESDeadlineMissedStatus, totalCountChange)}),
        readerCase<PRESLivelinessChangedStatus, PRESPsReader_getLivelinessChangedStatus,
                   PRESPsReader_setLivelinessChangedStatus>(
            "liveliness changed", 0x10,
            {AT(PRESLivelinessChangedStatus, aliveCountChange),
             AT(PRESLivelinessChangedStatus, notAliveCountChange)}),
        readerCase<PRESMatchStatus, PRESPsReader_getSubscriptionMatchStatus,
                   PRESPsReader_setSubscriptionMatchStatus>(
            "subscription matched", 0x4000,
            {AT(PRESMatchStatus, totalCountChange), AT(PRESMatchStatus, currentCountChange)}),
        writerCase<PRESDeadlineMissedStatus, PRESPsWriter_getOfferedDeadlineMissedStatus,
                   PRESPsWriter_setOfferedDeadlineMissedStatus>(
            "offered deadline missed", 0x200, {AT(PRESDeadlineMissedStatus, totalCountChange)}),
        writerCase<PRESIncompatibleQosStatus, PRESPsWriter_getOfferedIncompatibleQosStatus,
                   PRESPsWriter_setOfferedIncompatibleQosStatus>(
            "offered incompatible qos", 0x400, {AT(PRESIncompatibleQosStatus, totalCountChange)}),
        writerCase<PRESLivelinessLostStatus, PRESPsWriter_getLivelinessLostStatus,
                   PRESPsWriter_setLivelinessLostStatus>(
            "liveliness lost", 0x100, {AT(PRESLivelinessLostStatus, totalCountChange)}),
        writerCase<PRESReliableReaderActivityChangedStatus, PRESPsWriter_getLivelinessChangedStatus,
                   PRESPsWriter_setLivelinessChangedStatus>(
            "reliable reader activity changed", 0x800,
            {AT(PRESReliableReaderActivityChangedStatus, activeCountChange),
             AT(PRESReliableReaderActivityChangedStatus, inactiveCountChange)},
            0x810),
        writerCase<PRESMatchStatus, PRESPsWriter_getPublicationMatchStatus,
                   PRESPsWriter_setPublicationMatchStatus>(
            "publication matched", 0x2000,
            {AT(PRESMatchStatus, totalCountChange), AT(PRESMatchStatus, currentCountChange)}),
        writerCase<PRESReliableWriterCacheChangedStatus,
                   PRESPsWriter_getPublicationReliableQueueStatus,
                   PRESPsWriter_setPublicationReliableQueueStatus>(
            "reliable writer cache changed", 0x8000,
            {AT(PRESReliableWriterCacheChangedStatus, events[0].totalCountChange),
             AT(PRESReliableWriterCacheChangedStatus, events[1].totalCountChange),
             AT(PRESReliableWriterCacheChangedStatus, events[2].totalCountChange),
             AT(PRESReliableWriterCacheChangedStatus, events[3].totalCountChange)}),
        writerCase<PRESServiceRequestAcceptedStatus, PRESPsWriter_getServiceRequestAcceptedStatus,
                   setServiceRequestKeepingReason>(
            "service request accepted", 0x100000,
            {AT(PRESServiceRequestAcceptedStatus, totalCountChange),
             AT(PRESServiceRequestAcceptedStatus, currentCountChange)}),
    };
#undef AT
}

/* A record whose every 32-bit word is non-zero and distinct. */
std::vector<uint8_t> pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    // The bound keeps the four-byte copy inside the buffer. If size were not a multiple of 4, the
    // remaining bytes would stay 0.
    for (size_t i = 0; i + 4 <= size; i += 4) {
        // Seed 0x2000 and size 12 give the words 0x2000, 0x2004 and 0x2008. Distinct words expose
        // swapped fields, and non-zero ones make a cleared count visible.
        const uint32_t word = seed + static_cast<uint32_t>(i);
        std::memcpy(&bytes[i], &word, 4);
    }
    return bytes;
}

// Gives each test one writer and one reader in separate groups. GoogleTest builds a new fixture
// per test, so a forced state or a removed record doesn't reach the next one.
class PsReaderWriterStatusTest : public PsServiceFixture {
protected:
    void SetUp() override
    {
        PsServiceFixture::SetUp();
        pub = makeWriterGroup(0x100);
        sub = makeReaderGroup(0x200);
        writer = makeWriter(pub, 0x102);
        reader = makeReader(sub, 0x204);
        // A fatal failure in SetUp keeps the test body from running, so the tests use these
        // pointers without checking them again.
        ASSERT_TRUE(pub && sub && writer && reader);
    }

    // Returns a reference to the endpoint's own condition, so a caller that keeps it sees later
    // triggers and resets.
    PRESStatusCondition &conditionOf(const StatusCase &c)
    {
        return c.reader ? reader->statusCondition : writer->statusCondition;
    }
    // Asks the endpoint for its changes rather than reading the condition. The two can differ:
    // after a set the change is reported here while the condition still lacks the bit.
    PRESStatusMask changesOf(const StatusCase &c)
    {
        return c.reader ? PRESPsReader_getStatusChange(reader, worker)
                        : PRESPsWriter_getStatusChange(writer, worker);
    }
    /* Raises bits on the condition as a receive thread would, in its area. */
    void raise(PRESStatusCondition &condition, PRESStatusMask bits)
    {
        REDAExclusiveArea *area = condition.base.exclusiveArea;
        // A failed ASSERT returns from this helper only. The test is marked failed, but its body
        // carries on.
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, area));
        PRESStatusCondition_trigger(&condition, bits, 0, worker);
        ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, area));
    }
    // Pass one endpoint and null for the other; with both given, only the reader changes. The
    // state is written straight into the record, so no enable or destroy call runs and the
    // endpoint pointers stay usable.
    void setState(PRESPsReader *r, PRESPsWriter *w, int32_t state)
    {
        /* The state is the handle's first field, the handle the area's. */
        if (r != nullptr) {
            withRecord<int32_t>(service->readerCursor[0], r->selfWR,
                                [&](int32_t *handleState) { *handleState = state; });
        } else {
            withRecord<int32_t>(service->writerCursor[0], w->selfWR,
                                [&](int32_t *handleState) { *handleState = state; });
        }
    }

    // As a member it is constructed before SetUp runs, so the masks already apply while the
    // endpoints are made.
    ScopedPresMasks masks{0xFFFF, 0x3};
    PRESPsWriterGroup *pub = nullptr;
    PRESPsReaderGroup *sub = nullptr;
    PRESPsWriter *writer = nullptr;
    PRESPsReader *reader = nullptr;
};

/* Every status: set overwrites and triggers nothing but shows in the status
 * changes; a plain get leaves counts and condition; a clearing get returns
 * the record, zeroes its change counts only and resets its bits. */
TEST_F(PsReaderWriterStatusTest, GetSetAndStatusChangesOfEveryStatus)
{
    uint32_t seed = 0x1000;
    for (const StatusCase &c : statusCases()) {
        SCOPED_TRACE(c.name);
        // The seed grows before use: the first case gets 0x2000, the second 0x3000. Records under
        // 0x1000 bytes therefore share no word between cases, and a value left by another status
        // would show.
        const std::vector<uint8_t> set = pattern(c.size, seed += 0x1000);
        PRESStatusCondition &condition = conditionOf(c);
        EXPECT_EQ(0u, changesOf(c) & c.bit);
        ASSERT_EQ(1, c.set(reader, writer, set.data(), worker));
        EXPECT_EQ(0u, condition.changedStatuses & c.bit); /* set triggers nothing */
        // Holds only because the previous case reset the whole condition, which is shared by all
        // cases of the same side.
        EXPECT_EQ(0, condition.base.triggerValue);
        // The pattern makes the change counts non-zero, and that alone has to bring up the bit.
        EXPECT_EQ(c.bit, changesOf(c) & c.bit);

        // The two matched bits guarantee that something foreign is raised. In a matched case one
        // of them is the case's own bit and the other one survives the clearing get.
        raise(condition,
              c.resetBits | PRES_STATUS_PUBLICATION_MATCHED | PRES_STATUS_SUBSCRIPTION_MATCHED);
        std::vector<uint8_t> got(c.size, 0);
        ASSERT_EQ(1, c.get(reader, writer, got.data(), 0, worker));
        // Compares every byte, so fields without a check of their own must also come back
        // unchanged.
        EXPECT_EQ(set, got);
        // Only a second read can show whether the first one cleared anything.
        ASSERT_EQ(1, c.get(reader, writer, got.data(), 0, worker));
        EXPECT_EQ(set, got) << "a plain get cleared";
        EXPECT_EQ(c.resetBits, condition.changedStatuses & c.resetBits);

        ASSERT_EQ(1, c.get(reader, writer, got.data(), 1, worker));
        EXPECT_EQ(set, got) << "the clearing get returns the counts before clearing";
        EXPECT_EQ(0u, condition.changedStatuses & c.resetBits);
        /* The other raised bit stays, and so does the trigger. */
        EXPECT_NE(0u, condition.changedStatuses);
        // The trigger may drop only once no changed status is left, and a foreign bit is still
        // raised here.
        EXPECT_EQ(1, condition.base.triggerValue);

        // Expected record after clearing: with seed 0x2000 and a change count at offset 4, the
        // word 0x2004 becomes 0 while 0x2000 stays.
        std::vector<uint8_t> cleared = set;
        for (size_t offset : c.changeCounts) std::memset(&cleared[offset], 0, 4);
        // Reads what the previous clearing get left behind, as that call itself still returned the
        // old counts.
        ASSERT_EQ(1, c.get(reader, writer, got.data(), 1, worker));
        EXPECT_EQ(cleared, got) << "only the change counts are cleared (peaks kept)";
        EXPECT_EQ(0u, changesOf(c) & c.bit);

        /* Leave nothing raised for the next case. */
        REDAExclusiveArea *area = condition.base.exclusiveArea;
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, area));
        // Resets every bit, inside the area as when raising. A leftover would fail the next case's
        // check that the trigger is 0.
        PRESStatusCondition_reset_trigger(&condition, ~0u, worker);
        ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, area));
        EXPECT_EQ(0, condition.base.triggerValue);
    }
}

TEST_F(PsReaderWriterStatusTest, MatchedPeakSurvivesClearingGets)
{
    // All five counts differ, and the peak of 4 lies above the current count of 3, so a peak
    // recomputed from the current count would be noticed.
    PRESMatchStatus s = {5, 2, 3, 4, 1, {}};
    ASSERT_TRUE(PRESPsReader_setSubscriptionMatchStatus(reader, nullptr, &s, worker));
    PRESMatchStatus got = {};
    ASSERT_TRUE(PRESPsReader_getSubscriptionMatchStatus(reader, &got, 1, worker));
    // Overwrites the first result, which still held the changes 2 and 1, with the record as
    // cleared.
    ASSERT_TRUE(PRESPsReader_getSubscriptionMatchStatus(reader, &got, 1, worker));
    EXPECT_EQ(5, got.totalCount);
    EXPECT_EQ(0, got.totalCountChange);
    EXPECT_EQ(3, got.currentCount);
    EXPECT_EQ(4, got.currentCountPeak);
    EXPECT_EQ(0, got.currentCountChange);
}

/* Destroyed endpoints: a reader's sample rejected stays readable, its
 * other statuses are refused and leave the caller's record untouched;
 * writers refuse sets, readers accept them. */
TEST_F(PsReaderWriterStatusTest, DestroyedEndpointsRefuseButSampleRejected)
{
    // Stored while the reader is still enabled, so the loop reads back a value from before the
    // destruction.
    PRESSampleRejectedStatus rejected = {4, 1, 2, {}};
    ASSERT_TRUE(PRESPsReader_setSampleRejectedStatus(reader, nullptr, &rejected, worker));
    for (int32_t state : {PRES_PS_ENTITY_STATE_DESTROYING, PRES_PS_ENTITY_STATE_DESTROYED}) {
        SCOPED_TRACE(state);
        setState(reader, nullptr, state);
        setState(nullptr, writer, state);
        // Created anew in each pass, so the messages have to be logged for both states.
        LogCapture log;
        PRESSampleRejectedStatus gotRejected = {};
        EXPECT_EQ(1, PRESPsReader_getSampleRejectedStatus(reader, &gotRejected, 0, worker));
        EXPECT_EQ(4, gotRejected.totalCount);
        // The value -7 marks the record: a refused get that still wrote to it, even zeroes, would
        // be caught.
        PRESSampleLostStatus lost = {-7, -7, -7};
        EXPECT_EQ(0, PRESPsReader_getSampleLostStatus(reader, &lost, 1, worker));
        EXPECT_EQ(-7, lost.totalCount);
        EXPECT_TRUE(
            log.contains("PRESPsReader_getSampleLostStatus:pres psReader already destroyed"))
            << log.text();
        PRESLivelinessLostStatus livelinessLost = {1, 1};
        EXPECT_EQ(0,
                  PRESPsWriter_setLivelinessLostStatus(writer, nullptr, &livelinessLost, worker));
        EXPECT_TRUE(
            log.contains("PRESPsWriter_setLivelinessLostStatus:pres psWriter already destroyed"));
        PRESServiceRequestAcceptedStatus request = {};
        EXPECT_EQ(0, PRESPsWriter_setServiceRequestAcceptedStatus(writer, &request, worker));
        PRESSampleLostStatus newLost = {1, 1, 1};
        // Returns 1 although the matching get was just refused in the same state.
        EXPECT_EQ(1, PRESPsReader_setSampleLostStatus(reader, nullptr, &newLost, worker));
        /* Not enabled: no status changes, whatever the records hold. */
        EXPECT_EQ(0u, PRESPsReader_getStatusChange(reader, worker));
    }
}

TEST_F(PsReaderWriterStatusTest, StatusChangesOnlyWhileEnabledWithDataAvailablePending)
{
    PRESPsReader *created = makeReader(sub, 0x207, PRES_PS_ENTITY_STATE_CREATED);
    ASSERT_NE(nullptr, created);
    PRESSampleLostStatus lost = {1, 1, 0};
    // A set is accepted before the reader is enabled, and its change count stays in the record
    // until then.
    ASSERT_TRUE(PRESPsReader_setSampleLostStatus(created, nullptr, &lost, worker));
    EXPECT_EQ(0u, PRESPsReader_getStatusChange(created, worker));
    // Only the state changes here; the sample lost set earlier must now appear without a new set.
    setState(created, nullptr, PRES_PS_ENTITY_STATE_ENABLED);
    EXPECT_EQ(PRES_STATUS_SAMPLE_LOST, PRESPsReader_getStatusChange(created, worker));

    // Sets the flag directly in the reader's record. Data available comes from this flag, not from
    // a change count, and must be added to sample lost rather than replace it.
    withRecord<PRESPsServiceReaderRW>(
        service->readerCursor[0], created->selfWR,
        [](PRESPsServiceReaderRW *rw) { rw->reader.dataAvailablePending = 1; });
    EXPECT_EQ(PRES_STATUS_SAMPLE_LOST | PRES_STATUS_DATA_AVAILABLE,
              PRESPsReader_getStatusChange(created, worker));
    /* A fresh writer reports nothing: its cache status counts start at 0. */
    EXPECT_EQ(0u, PRESPsWriter_getStatusChange(writer, worker));
}

TEST_F(PsReaderWriterStatusTest, RemovedRecordFailsEveryStatusOperation)
{
    // Takes away the record but keeps the writer object, so each call below starts from a selfWR
    // that no longer leads to a record.
    removeRecord(service->writerCursor[0], writer->selfWR);
    LogCapture log;
    PRESMatchStatus s = {};
    EXPECT_EQ(0, PRESPsWriter_getPublicationMatchStatus(writer, &s, 1, worker));
    EXPECT_TRUE(log.contains("PRESPsWriter_getPublicationMatchStatus:!goto WR pres psWriter"))
        << log.text();
    EXPECT_EQ(0, PRESPsWriter_setPublicationMatchStatus(writer, nullptr, &s, worker));
    // This call has no separate error result: 0 is also what an enabled writer without changes
    // returns.
    EXPECT_EQ(0u, PRESPsWriter_getStatusChange(writer, worker));
    // The failing calls must leave the area on their way out; one that returned early while still
    // holding it would show up as owner.
    EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(publisherEA));
}

}  // namespace
