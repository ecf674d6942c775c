/* A next-sample read or take whose copy into the caller's sample fails,
 * in the keyless and the keyed reader queue: the sample stays as it was
 * (NOT_READ, its instance NEW, nothing lent), and no acknowledgment of it
 * is made: not the automatic one of a returned loan, not the read record
 * of explicit acknowledgment, not the processed mark of the durable reader
 * state; a later next-sample call hands it out as it would have. */
#include "PsReaderQueueVirtualWriterFixture.h"

namespace {

using jixtest::KeyedTestSample;
using jixtest::SqliteState;

/* Copies left before the copy operation fails. */
int copiesLeft = 0;

int keylessCopy(PRESTypePluginEndpointData, void *dst, const void *src)
{
    // The counter goes down on the failing call too, from 0 to -1, so each test sets it anew right
    // before the call it is meant for. On failure the destination is left untouched, and the 0
    // returned is what makes the queue's call fail.
    if (copiesLeft-- <= 0) return 0;
    *static_cast<psrq::Data *>(dst) = *static_cast<const psrq::Data *>(src);
    return 1;
}

int keyedCopy(PRESTypePluginEndpointData, void *dst, const void *src)
{
    // Uses the same counter as keylessCopy, so a value left over from one test would carry into
    // the next if it were not set first.
    if (copiesLeft-- <= 0) return 0;
    *static_cast<KeyedTestSample *>(dst) = *static_cast<const KeyedTestSample *>(src);
    return 1;
}

struct AckCase {
    const char *name;
    int32_t kind;
    int take;
    /* After the failed copy and then one next-sample call that copies. */
    std::vector<std::string> appAckAfter, readAfter;
};

// "1-1" is the interval holding just SN 1, the sample handed out by the second call; SN 2 is still
// unread and must not appear. Automatic acknowledgment shows up in the acknowledged intervals,
// explicit acknowledgment only in the read ones, as reading alone does not acknowledge there.
const AckCase ACK_CASES[] = {
    {"automatic, read", PRES_ACKNOWLEDGMENT_KIND_APPLICATION_AUTO, 0, {"1-1"}, {}},
    {"automatic, take", PRES_ACKNOWLEDGMENT_KIND_APPLICATION_AUTO, 1, {"1-1"}, {}},
    {"explicit, read", PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT, 0, {}, {"1-1"}},
    {"explicit, take", PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT, 1, {}, {"1-1"}},
};

/* The acknowledgment kinds whose durable reader state stores what was
 * processed: protocol acknowledgment marks it, automatic acknowledgment
 * what was acknowledged. */
struct DurableCase {
    const char *name;
    int32_t kind;
};

const DurableCase DURABLE_CASES[] = {
    {"protocol acknowledgment", 0},
    {"automatic acknowledgment", PRES_ACKNOWLEDGMENT_KIND_APPLICATION_AUTO},
};

// Makes two calls on one queue: the first fails in the copy and must leave no trace, the second
// copies and must behave as if it were the first. The state is compared after each.
TEST(ReaderQueueNextSampleCopy, AFailedKeylessCopyLeavesTheSampleUnreadAndUnacknowledged)
{
    for (const AckCase &c : ACK_CASES) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = listProperty();
        p.acknowledgmentKind = c.kind;
        psrq::Queue queue(&p);
        ASSERT_NE(nullptr, queue.q);
        queue.plugin().copySampleFnc = keylessCopy;
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
        ASSERT_NE(nullptr, w);
        ASSERT_TRUE(queue.deliverData(w, 1, 1, T0));
        ASSERT_TRUE(queue.deliverData(w, 2, 2, T0));
        // The virtual writer has the GUID of the remote writer here. Its two interval lists are
        // where an acknowledgment or a read record would show, and they are checked after both
        // calls.
        PRESReaderQueueVirtualWriter *vw = PRESReaderQueueVirtualWriterList_findVirtualWriter(
            PRESPsReaderQueue_getVirtualWriterList(queue.q), &WRITER_A);
        ASSERT_NE(nullptr, vw);
        // Taken once both samples are in and before the failing call, so any change to the mask
        // afterwards comes from that call.
        const PRESReadConditionStateMask before =
            PRESPsReaderQueue_computeReadConditionState(queue.q);

        psrq::Data d = {0, 0};
        PRESLoanedSampleInfo info{};
        // Neither 0 nor 1, so the checks below also prove that the call writes the result when it
        // fails.
        int found = -1;
        {
            LogCapture log;
            copiesLeft = 0;
            EXPECT_EQ(0, PRESPsReaderQueue_readOrTakeNextSample(queue.q, &found, &d, &info, c.take,
                                                                nullptr, nullptr, nullptr));
            EXPECT_TRUE(log.contains("!copy")) << log.text();
        }
        EXPECT_EQ(0, found);
        EXPECT_EQ("NN", psrq::sampleStates(queue.q));
        EXPECT_EQ(PRES_VIEW_STATE_NEW, queue.q->viewState);
        EXPECT_EQ(before, PRESPsReaderQueue_computeReadConditionState(queue.q));
        EXPECT_FALSE(PRESPsReaderQueue_hasOutstandingLoans(queue.q));
        EXPECT_TRUE(jixtest::intervalsOf(&vw->appAckIntervals).empty()) << "not acknowledged";
        EXPECT_TRUE(jixtest::intervalsOf(&vw->readIntervals).empty()) << "not recorded as read";

        // Allows exactly one copy. Had the failed call used up SN 1, this one would hand out SN 2
        // and d.a would be 2.
        copiesLeft = 1;
        ASSERT_EQ(1, PRESPsReaderQueue_readOrTakeNextSample(queue.q, &found, &d, &info, c.take,
                                                            nullptr, nullptr, nullptr));
        EXPECT_EQ(1, found);
        EXPECT_EQ(1, d.a) << "the sample whose copy failed comes first";
        // The info reports the state the sample had before this call, so it is NOT_READ even
        // though a read leaves the sample as R in the queue.
        EXPECT_EQ(PRES_SAMPLE_STATE_NOT_READ, info.sampleState);
        EXPECT_EQ(PRES_VIEW_STATE_NEW, info.viewState);
        // A take removes SN 1 and leaves the unread SN 2; a read keeps both and marks the first.
        EXPECT_EQ(c.take ? "N" : "RN", psrq::sampleStates(queue.q));
        EXPECT_EQ(c.appAckAfter, jixtest::intervalsOf(&vw->appAckIntervals));
        EXPECT_EQ(c.readAfter, jixtest::intervalsOf(&vw->readIntervals));
        // The data went into the caller's own sample, so even a successful call must leave no loan
        // behind to be returned.
        EXPECT_FALSE(PRESPsReaderQueue_hasOutstandingLoans(queue.q));
    }
}

/* The durable reader state: a queue made again over the same database
 * delivers the sample whose copy failed once more (protocol
 * acknowledgment marks what was processed, automatic acknowledgment what
 * was acknowledged). */
TEST(ReaderQueueNextSampleCopy, AFailedKeylessCopyIsNotStoredAsProcessed)
{
    for (const DurableCase &c : DURABLE_CASES) {
        for (int take : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (take ? ", take" : ", read"));
            // A new database for each combination, so that nothing stored by an earlier one can
            // decide which samples are delivered.
            SqliteState db;
            PRESOdbcDatabaseConnection *connection = db.connection();
            ASSERT_NE(nullptr, connection);
            PRESPsReaderQueueProperty p = listProperty();
            p.acknowledgmentKind = c.kind;
            {
                // Lives in a scope of its own, so that it is gone before the second queue is made
                // over the same connection.
                psrq::Queue queue(&p, nullptr, connection);
                ASSERT_NE(nullptr, queue.q);
                queue.plugin().copySampleFnc = keylessCopy;
                PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
                ASSERT_NE(nullptr, w);
                for (int64_t sn = 1; sn <= 3; ++sn) {
                    ASSERT_TRUE(queue.deliverData(w, sn, static_cast<int32_t>(sn), T0));
                }
                psrq::Data d = {0, 0};
                PRESLoanedSampleInfo info{};
                int found = -1;
                LogCapture log;
                copiesLeft = 0;
                EXPECT_EQ(0, PRESPsReaderQueue_readOrTakeNextSample(
                                 queue.q, &found, &d, &info, take, nullptr, nullptr, nullptr));
            }
            psrq::Queue again(&p, nullptr, connection);
            ASSERT_NE(nullptr, again.q);
            PRESPsReaderQueueRemoteWriterQueue *w = again.writer(WRITER_A);
            ASSERT_NE(nullptr, w);
            // SNs 1 to 3 are sent again and SN 4 is new. The delivery results are not checked one
            // by one because the list of readable samples tells the same: had the failed copy
            // stored SN 1 as processed, the list would start at 2.
            for (int64_t sn = 1; sn <= 4; ++sn) {
                again.deliverData(w, sn, static_cast<int32_t>(sn), T0);
            }
            EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4}), again.readable());
        }
    }
}

/* The keyed queue's twin: two samples of one instance from WA. */
class KeyedNextSampleCopy : public jixtest::CstReaderCollatorFixture {
protected:
    void SetUp() override
    {
        // The base set-up runs first, so that the values below are put on top of whatever it
        // leaves in property and plugin.
        CstReaderCollatorFixture::SetUp();
        property.reliabilityKind = 1;
        property.historyKind = 1;
        plugin.copySampleFnc = keyedCopy;
    }
    /* "N" or "R" per polled sample, in reception order. */
    std::string states() { return jixtest::polledStates(queue); }
};

TEST_F(KeyedNextSampleCopy, AFailedKeyedCopyLeavesTheSampleUnreadAndUnacknowledged)
{
    const MIGRtpsGuid WA = {0x11, 0x22, 0x33, 0x0A};
    for (const AckCase &c : ACK_CASES) {
        SCOPED_TRACE(c.name);
        // Has to be set before create(), which makes the queue for this case; the destroy() at the
        // end of the loop body pairs with it.
        property.acknowledgmentKind = c.kind;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = jixtest::remoteWriterOf(queue, WA);
        ASSERT_NE(nullptr, w);
        for (uint32_t sn = 1; sn <= 2; ++sn) {
            // Both samples have key 7 and so belong to one instance, whose view state the failed
            // copy must leave NEW.
            jixtest::Datagram d = jixtest::dataOf(false, 7, sn);
            ASSERT_EQ(1, jixtest::receiveAt10(queue, w, d.get()).available);
        }
        PRESReaderQueueVirtualWriter *vw =
            PRESReaderQueueVirtualWriterList_findVirtualWriter(queue->virtualWriterList, &WA);
        ASSERT_NE(nullptr, vw);
        // Read straight from the queue's field, after both samples were received, for comparison
        // once the copy has failed.
        const PRESReadConditionStateMask before = queue->readConditionState;

        KeyedTestSample copy{};
        PRESLoanedSampleInfo info{};
        PRESReadConditionStateMask rcs = 0;
        int found = -1;
        {
            LogCapture log;
            copiesLeft = 0;
            EXPECT_EQ(0, PRESCstReaderCollator_readOrTakeNextSample(
                             queue, &found, &copy, &info, c.take, &rcs, nullptr, nullptr));
            EXPECT_TRUE(log.contains("!copy")) << log.text();
        }
        EXPECT_EQ(0, found);
        EXPECT_EQ("NN", states());
        EXPECT_EQ(before, queue->readConditionState);
        EXPECT_FALSE(PRESCstReaderCollator_hasOutstandingLoans(queue));
        EXPECT_TRUE(jixtest::intervalsOf(&vw->appAckIntervals).empty()) << "not acknowledged";
        EXPECT_TRUE(jixtest::intervalsOf(&vw->readIntervals).empty()) << "not recorded as read";
        // The counts of held samples are checked after the failed call and again after the good
        // one, since a failure halfway through could leave them changed while the sample states
        // still look right.
        jixtest::expectHeldCountsHold(queue);

        copiesLeft = 1;
        ASSERT_EQ(1, PRESCstReaderCollator_readOrTakeNextSample(queue, &found, &copy, &info, c.take,
                                                                &rcs, nullptr, nullptr));
        EXPECT_EQ(1, found);
        EXPECT_EQ(7, copy.key);
        EXPECT_EQ(PRES_SAMPLE_STATE_NOT_READ, info.sampleState);
        EXPECT_EQ(PRES_VIEW_STATE_NEW, info.viewState) << "the failed copy left the instance NEW";
        // The key cannot tell the two samples apart, as both have 7, so the sequence number shows
        // which one was handed out.
        EXPECT_EQ(1, REDASequenceNumber_toInt64(&info.publicationSn))
            << "the sample whose copy failed comes first";
        EXPECT_EQ(c.take ? "N" : "RN", states());
        EXPECT_EQ(c.appAckAfter, jixtest::intervalsOf(&vw->appAckIntervals));
        EXPECT_EQ(c.readAfter, jixtest::intervalsOf(&vw->readIntervals));
        EXPECT_FALSE(PRESCstReaderCollator_hasOutstandingLoans(queue));
        jixtest::expectHeldCountsHold(queue);
        // The fixture has room for one queue, so this one goes before the next case makes its own.
        destroy();
    }
}

/* The keyed queue's durable reader state: a queue of the same reader made
 * again over the same database is sent the sample whose copy failed once
 * more and keeps it. */
TEST_F(KeyedNextSampleCopy, AFailedKeyedCopyIsNotStoredAsProcessed)
{
    const MIGRtpsGuid READER = {0x0a, 0x0b, 0x0c, 0x107};
    const MIGRtpsGuid W1 = {0x11, 0x22, 0x33, 0x01};
    /* W1's SNs 1 to 3, keys 1, 1 and 2. Returns: the committed SNs. */
    const auto sendAll = [&](PRESCstReaderCollatorRemoteWriterQueue *w) {
        // Indexed by sn - 1: SNs 1 and 2 share an instance and SN 3 has another, so the samples
        // kept are checked across two instances.
        const int32_t keys[3] = {1, 1, 2};
        for (uint32_t sn = 1; sn <= 3; ++sn) {
            jixtest::Datagram d = jixtest::dataOf(false, keys[sn - 1], sn);
            // The queue is the fixture's member and is looked up at each call, so the one lambda
            // serves whichever queue the current run has made. The result is not checked here; a
            // sample that is turned away is missing from the list returned.
            jixtest::receiveAt10(queue, w, d.get());
        }
        std::vector<uint32_t> committed;
        // Follows the polled list in its own order, one SN per entry. The low word is enough, as
        // the SNs go only up to 3.
        for (PRESCstReaderCollatorEntry *e = queue->polledHead; e != nullptr; e = e->polledNext) {
            committed.push_back(e->firstSample.sn.low);
        }
        return committed;
    };
    for (const DurableCase &c : DURABLE_CASES) {
        for (int take : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (take ? ", take" : ", read"));
            SqliteState db;
            PRESOdbcDatabaseConnection *connection = db.connection();
            ASSERT_NE(nullptr, connection);
            property.virtualWriterMode = 1;
            property.accessScope = 1;
            // The same GUID is used in both runs, so that the second queue stands for the same
            // reader and finds the state kept for it.
            property.readerGuid = READER;
            property.restoreState = 1;
            property.acknowledgmentKind = c.kind;
            // Run 0 receives the samples and fails the copy; run 1 makes the queue again and is
            // sent the same three. The database is declared outside this loop and so outlives both
            // queues.
            for (int run = 0; run < 2; ++run) {
                // Called directly so that the database connection can be handed in. The result
                // goes into the fixture's member, where sendAll and destroy() expect it.
                queue = PRESCstReaderCollator_new(&property, nullptr, nullptr, &plugin, nullptr,
                                                  nullptr, nullptr, nullptr, connection, nullptr,
                                                  nullptr, nullptr);
                ASSERT_NE(nullptr, queue);
                // Keeps the test from passing for nothing: without persisted state, run 1 would
                // accept all three SNs whatever the failed copy had done.
                ASSERT_EQ(
                    1, PRESReaderQueueVirtualReader_supportStatePersistence(queue->virtualReader));
                PRESCstReaderCollatorRemoteWriterQueue *w = jixtest::remoteWriterOf(queue, W1);
                ASSERT_NE(nullptr, w);
                // In run 0 this shows that the samples arrive at all. In run 1 it is the actual
                // check: an SN 1 stored as processed would leave only 2 and 3.
                EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), sendAll(w)) << "run " << run;
                if (run == 0) {
                    KeyedTestSample copy{};
                    PRESLoanedSampleInfo info{};
                    PRESReadConditionStateMask rcs = 0;
                    int found = -1;
                    LogCapture log;
                    copiesLeft = 0;
                    EXPECT_EQ(0, PRESCstReaderCollator_readOrTakeNextSample(
                                     queue, &found, &copy, &info, take, &rcs, nullptr, nullptr));
                }
                // The first queue has to be gone before the next run makes its successor over the
                // same connection and overwrites the member.
                destroy();
                jixtest::KeyedTestType::reset();
            }
        }
    }
}

}  // namespace
