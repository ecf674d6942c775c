/* Application acknowledgment across two participants over UDPv4 on
 * 127.0.0.1: the subscribing side's reliable reader acknowledges by
 * application, its periodic acknowledgment an hour away. Taking samples
 * sends nothing; the reader's explicit acknowledgment reaches the
 * publishing side's writer at once, as an APP_ACK of that reader to that
 * writer: the reader queue's listener posts the reader's send event. */
#include "TwoParticipantFixture.h"
#include "WriterHistoryDriverTestSupport.h"

#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServicePropertyCheck.h"
#include "presentation/PsWriterAckWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

namespace {

using namespace twoparticipants;

// Both sides use this one value: the reader's and writer's own properties, and the announcements
// that describe each to the other.
constexpr int32_t kExplicitApplicationAck = 2;

/* The publishing side's in-memory history counting the APP_ACKs its
 * writers are given. */
std::atomic<int> g_appAcks{0};
// Holds the plug-in's own function once SetUp has replaced it. It must be filled before the
// counting function is installed, since that one calls through it without a null check.
decltype(VEXA_WriterHistory_Plugin::assertAppAck) g_realAssertAppAck = nullptr;
// Stands in the plug-in's function table and passes each argument and the result through
// unchanged, so the writer's history behaves as without it. The count goes up before the real
// call: a test that sees 1 knows that an acknowledgment has arrived, not that the history has
// finished with it.
int countingAssertAppAck(VEXA_WriterHistory_Plugin *p, int *changed, void *history,
                         const void *part, void *unused, const MIGRtpsGuid *reader,
                         int32_t session, const JIXNtpTime *now, void *response)
{
    ++g_appAcks;
    return g_realAssertAppAck(p, changed, history, part, unused, reader, session, now, response);
}

// Fixture that puts a counter between the publishing side's writers and their in-memory history,
// and prepares a reader that acknowledges by application. A test makes the writer first, then the
// reader, then announces each to the other side by hand, because matching starts from those
// announcements.
class TwoParticipantAppAck : public TwoParticipantFixture {
protected:
    void SetUp() override
    {
        TwoParticipantFixture::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // lines below would go on with a publishing side that may not exist.
        if (HasFatalFailure()) return;
        // The counter is global and keeps its value between the tests of one process.
        g_appAcks = 0;
        memory_ = PRESPsWriterHistoryPluginList_getPlugin(&pub->service->writerHistoryPluginList,
                                                          whdtest::kMemory);
        ASSERT_NE(nullptr, memory_);
        // Save first, replace second: in the other order the saved pointer would be the counting
        // function itself, which would then call itself without end.
        g_realAssertAppAck = memory_->assertAppAck;
        memory_->assertAppAck = countingAssertAppAck;
    }
    /* Readers made from now on acknowledge by application only (their own
     * period an hour); makes the reliable writer kWriter and describes in d
     * the reader kReader on a port of its own. */
    REDAWeakReference makeWriterForAnAppAckReader(SubscribingSide::LocalReader &d)
    {
        // The hook works on readers made after it is set, so the caller makes its reader only
        // after this method returns. The period of 3600 seconds is far beyond the seconds a test
        // waits, so an acknowledgment seen in a test comes from an explicit call.
        sub->moreReaderProperty = [](PRESPsServiceReaderProperty *p) {
            p->reliability.acknowledgmentKind = kExplicitApplicationAck;
            p->reliableSettings.appAckPeriod = {3600, 0};
        };
        const REDAWeakReference writer = pub->makeWriter(kWriter, true, 0);
        d.oid = kReader;
        d.port = jixtest::allocateUdpPort();
        return writer;
    }
    /* the plug-in is the service's own: it goes with it */
    VEXA_WriterHistory_Plugin *memory_ = nullptr;
};

// Writes three samples, takes them all and checks that nothing was acknowledged, then acknowledges
// once and expects the history's counter to move within seconds.
TEST_F(TwoParticipantAppAck, AnAcknowledgmentIsSentAtOnce)
{
    LogCapture log;
    SubscribingSide::LocalReader d;
    const REDAWeakReference writer = makeWriterForAnAppAckReader(d);
    const REDAWeakReference reader = sub->makeReader(d);
    WriterAnnouncement w("A", "U", true, pub->writerPort);
    // In this test the writer's announcement alone carries the acknowledgment kind. The tests
    // further down also set it on the writer itself and in the reader's announcement.
    w.p.reliabilityQosPolicy.acknowledgmentKind = kExplicitApplicationAck;
    ASSERT_EQ(1, announceWriter(kWriter, w));
    ASSERT_EQ(1, announceReader(kReader, ReaderAnnouncement("A", "T", true, d.port)));
    // Both sides must show their one match, and the events that follow from it must have run,
    // before the first write; the samples and the later acknowledgment then travel between a
    // settled pair.
    ASSERT_TRUE(eventually(
        [&] { return pub->matches().size() == 1u && sub->matches().size() == 1u; }));
    pub->settleEvents();
    sub->settleEvents();

    for (uint32_t v = 1; v <= 3; ++v) writeValue(writer, v);
    // A fatal failure inside writeValue returns only from writeValue, so it has to be asked for
    // here to stop the test.
    ASSERT_FALSE(HasFatalFailure());
    PRESPsReader *handle = nullptr;
    // The pointer leads into the reader's record and is used after the callback has returned, so
    // the reader must stay in place up to the last call through handle.
    sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) { handle = &rw->reader; });
    ASSERT_NE(nullptr, handle);
    std::vector<uint32_t> taken;
    // Each poll drains what has arrived and adds it to taken, which lives across polls. If the
    // first poll finds samples 1 and 2 and a later one finds 3, the size reaches 3 and the wait
    // ends.
    ASSERT_TRUE(eventually([&] {
        for (;;) {
            psrq::Data sample = {};
            PRESLoanedSampleInfo info;
            int32_t count = 0;
            // A failed take and a take without a sample both end this round; the next poll tries
            // again.
            if (!PRESPsReader_takeNextSample(handle, &count, &sample, &info, sub->worker) ||
                count == 0) {
                break;
            }
            taken.push_back(static_cast<uint32_t>(sample.a));
        }
        return taken.size() == 3u;
    })) << taken.size() << "\n" << log.text();
    // Has to be read before acknowledgeAll below, after which a count above zero is expected.
    EXPECT_EQ(0, g_appAcks.load()) << "taking acknowledges nothing";

    int32_t reason = 0;
    // The null argument is the response: this acknowledgment carries none.
    ASSERT_EQ(1, PRESPsReader_acknowledgeAll(handle, &reason, nullptr, sub->worker))
        << reason << "\n" << log.text();
    // Ten seconds against a period of 3600: an arrival within this time cannot be the periodic
    // acknowledgment.
    EXPECT_TRUE(eventually([&] { return g_appAcks.load() >= 1; }, std::chrono::milliseconds(10000)))
        << log.text();
    // The arrival alone is not enough: no log line about posting the event may have been written
    // on the way.
    EXPECT_FALSE(log.contains("post app ack event")) << log.text();
    if (tsharkAvailable()) {
        // All three conditions must hold for one packet, so an acknowledgment between other
        // endpoints does not count. The entity ids are spelled out here and have to follow the
        // fixture's kWriter and kReader if those change.
        const std::string filter = "-Y 'rtps.sm.id == 0x1c && rtps.sm.wrEntityId == 0x80000003 && "
                                   "rtps.sm.rdEntityId == 0x80000004'";
        EXPECT_FALSE(tsharkRun(subPcap, filter).empty()) << "an APP_ACK of the reader to the writer";
    }
    expectCleanCapture(subPcap);
}

}  // namespace

namespace {

/* A writer asking for application acknowledgment and its one reader
 * acknowledging by application that never acknowledges: a wait ends as
 * soon as the publishing side forgets the reader (its announcement
 * gone), with OK, not at its time-out: nothing is left that waits for
 * it, and a wait that starts afterwards returns OK at once. oneSample:
 * waits for one sample in the APP_ACK mode; else waits for all
 * samples. */
class TwoParticipantAppAckReaderGone : public TwoParticipantAppAck {
protected:
    // Starts the wait on a thread of its own, sees it blocked by the silent reader, removes that
    // reader from the publishing side and expects the wait to return OK. The same kind of wait is
    // then repeated with a zero time-out. Both variants share these steps and differ in the wait
    // function and in the property list lent to the writer.
    void waitEndsWhenTheReaderGoes(bool oneSample)
    {
        LogCapture log;
        // Set before the writer is made in makeWriterForAnAppAckReader, unlike the announcement's
        // kind below, which is what the subscribing side is told.
        pub->writerAcknowledgmentKind = kExplicitApplicationAck;
        SubscribingSide::LocalReader d;
        const REDAWeakReference writer = makeWriterForAnAppAckReader(d);
        sub->makeReader(d);
        WriterAnnouncement w("A", "U", true, pub->writerPort);
        w.p.reliabilityQosPolicy.acknowledgmentKind = kExplicitApplicationAck;
        ASSERT_EQ(1, announceWriter(kWriter, w));
        ReaderAnnouncement r("A", "T", true, d.port);
        r.p.reliabilityQosPolicy.acknowledgmentKind = kExplicitApplicationAck;
        r.p.virtualGuid = sub->guidOf(kReader); /* the writer's history tracks it */
        ASSERT_EQ(1, announceReader(kReader, r));
        ASSERT_TRUE(
            eventually([&] { return pub->matches().size() == 1u && sub->matches().size() == 1u; }));
        pub->settleEvents();
        sub->settleEvents();
        PRESPsWriter *handle = writerHandle(writer);
        ASSERT_NE(nullptr, handle);
        PRESOriginalWriterInfo first;
        std::memset(&first, 0, sizeof first);
        // Keeps the writer's own list, as a plain copy of the structure, to be put back at the
        // end.
        PRESSequenceProperty saved = {};
        pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
            saved = rw->qos.propertyList;
            if (oneSample) {
                // The list now borrows the fixture's mode_, which the service did not allocate.
                // This is why the saved list goes back into the record before the method ends.
                rw->qos.propertyList.maximum = 1;
                rw->qos.propertyList.length = 1;
                rw->qos.propertyList.entries = &mode_;
            }
            // A sample is named by the writer's virtual GUID together with its sequence number, so
            // the GUID is taken from the writer's record.
            first.writerGuid = rw->qos.virtualGuid;
        });
        // High word 0 and low word 1: the first of the three samples written next.
        first.sequenceNumber = {0, 1};
        for (uint32_t v = 1; v <= 3; ++v) writeValue(writer, v);
        ASSERT_FALSE(HasFatalFailure());

        // The result is stored before done is set, so whoever sees done as true also sees the
        // final result.
        std::atomic<int> result{-1};
        std::atomic<bool> done{false};
        std::thread waiter([&] {
            // The waiting thread makes and destroys a worker of its own, because pub->worker is in
            // use on the test's thread at the same time.
            REDAWorker *wk = pub->newWorker("waiter");
            // Thirty seconds, while the check after the removal allows ten: a wait that ended only
            // by its time-out would come too late to pass.
            const JIXNtpTime timeout = {30, 0};
            result = oneSample
                         ? PRESPsWriter_waitForSampleAcknowledgment(handle, &first, &timeout, wk)
                         : PRESPsWriter_waitForAcknowledgments(handle, &timeout, wk);
            pub->destroyWorker(wk);
            done = true;
        });
        // Gives the thread time to enter its wait. Had the wait returned within this half second,
        // done would be true and the reader would not have been holding it back.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_FALSE(done.load()) << "the reader holds the samples back";

        int reason = 0;
        const MIGRtpsGuid reader = sub->guidOf(kReader);
        EXPECT_EQ(1, PRESPsService_removeRemoteEndpoint(&pub->service->base, &reason, &reader,
                                                        pub->worker))
            << reason;
        // A plain expectation, not a fatal one: leaving the method here would destroy a thread not
        // yet joined, which ends the whole process. The join below still returns after a failure,
        // since the wait has its own time-out.
        EXPECT_TRUE(eventually([&] { return done.load(); }, std::chrono::milliseconds(10000)))
            << "the wait goes on for a reader that is gone";
        waiter.join();
        EXPECT_EQ(PRES_RETCODE_OK, result.load()) << log.text();
        /* a wait that starts now has nothing to wait for */
        const JIXNtpTime zero = {0, 0};
        // Sample 2 was not the subject of the first wait, so its OK cannot be a left-over of that
        // one. With a time-out of zero the wait has no time in which the state could change.
        PRESOriginalWriterInfo second = first;
        second.sequenceNumber = {0, 2};
        EXPECT_EQ(PRES_RETCODE_OK,
                  oneSample ? PRESPsWriter_waitForSampleAcknowledgment(handle, &second, &zero,
                                                                       pub->worker)
                            : PRESPsWriter_waitForAcknowledgments(handle, &zero, pub->worker));
        // Ends the loan of mode_ to the writer's record; for the wait on all samples this writes
        // back the list that was there all along.
        pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) { rw->qos.propertyList = saved; });
    }

    // A member, because the writer's record points to it long after the callback that sets it has
    // returned. The casts only fit the field types: the strings are literals and must not be
    // written to or freed.
    PRESProperty mode_ = {const_cast<char *>(PRES_PS_SERVICE_PROPERTY_WAIT_FOR_ACK_MODE),
                          const_cast<char *>("APP_ACK"), 0};
};

// Leaves the writer's property list as it was made.
TEST_F(TwoParticipantAppAckReaderGone, AWaitForAllSamplesEnds) { waitEndsWhenTheReaderGoes(false); }

// Waits on sample 1 with the APP_ACK mode in the writer's property list, then on sample 2.
TEST_F(TwoParticipantAppAckReaderGone, AWaitForOneSampleEnds) { waitEndsWhenTheReaderGoes(true); }

}  // namespace

namespace {

/* The writer's listener for application acknowledgments: one record per
 * call; when writeBack, each call writes 100 + the acknowledged SN on the
 * same writer from inside the callback, then reads the cookie it was
 * given once more. */
struct AckListener {
    PRESPsWriterListener base; /* first: the service hands &base */
    // Holds copies of all octets, so the test can compare them after the callback has returned and
    // its argument is gone.
    struct Call {
        MIGRtpsGuid writerGuid;
        int64_t sn;
        uint8_t reader[16];
        int32_t handleLength, handleValid;
        std::string cookie;
        std::string cookieAfterWrite; /* writeBack only */
        int32_t validResponse;
        std::string response;
    };
    // Guards calls, writeResults and removed, which the callbacks fill while the test reads.
    // writeBack is read without it and therefore has to be set before the listener is given to a
    // writer.
    std::mutex mutex;
    std::vector<Call> calls;
    bool writeBack = false;
    std::vector<int> writeResults;

    std::vector<std::string> removed; /* the cookies of removed samples */

    // Clears the whole structure first, so the callbacks not set here stay null. Each function
    // goes through a variable of its exact type, which lets the compiler check the signature
    // before the cast to the untyped slot hides it.
    AckListener()
    {
        std::memset(&base, 0, sizeof base);
        const PRESPsWriterListener_onApplicationAcknowledgmentFunction f = onAck;
        base.onApplicationAcknowledgment = reinterpret_cast<PRESListenerUntypedSlot>(f);
        const PRESPsWriterListener_onSampleRemovedFunction r = onRemoved;
        base.onSampleRemoved = reinterpret_cast<PRESListenerUntypedSlot>(r);
    }
    // Can run on the same thread inside onAck, when the write made there replaces a sample. It
    // takes the mutex, so onAck must not hold it during that write.
    static void onRemoved(PRESPsWriterListener *l, PRESPsWriter *, const PRESPsWriterCookie *c,
                          REDAWorker *)
    {
        auto *self = reinterpret_cast<AckListener *>(l);
        std::lock_guard<std::mutex> g(self->mutex);
        self->removed.emplace_back(reinterpret_cast<const char *>(c->octets),
                                   static_cast<size_t>(c->length));
    }
    // Copies the acknowledgment, optionally writes on the same writer, and stores the record last,
    // so count() reaches n only when the n-th callback has done its write.
    static void onAck(PRESPsWriterListener *l, PRESPsWriter *writer,
                      const PRESPsWriterApplicationAcknowledgment *a, REDAWorker *worker)
    {
        auto *self = reinterpret_cast<AckListener *>(l);
        Call c;
        c.writerGuid = a->writerGuid;
        // Joins the two halves: high 0 and low 3 give 3, high 1 and low 5 give 4294967301.
        c.sn = (static_cast<int64_t>(a->sequenceNumber.high) << 32) | a->sequenceNumber.low;
        std::memcpy(c.reader, a->subscriptionHandle.keyHash, sizeof c.reader);
        c.handleLength = a->subscriptionHandle.length;
        c.handleValid = a->subscriptionHandle.isValid;
        // Without octets the length is taken as 0, whatever the length field holds, and the string
        // stays empty.
        c.cookie.assign(reinterpret_cast<const char *>(a->cookie.octets),
                        a->cookie.octets != nullptr ? static_cast<size_t>(a->cookie.length) : 0);
        c.validResponse = a->validResponse;
        c.response.assign(
            reinterpret_cast<const char *>(a->responseData.octets),
            a->responseData.octets != nullptr ? static_cast<size_t>(a->responseData.length) : 0);
        int written = -1;
        if (self->writeBack) {
            // For sequence number 2 this writes the value 102 with the cookie "w2". The single
            // digit limits the scheme to sequence numbers below 10; the tests acknowledge 1 to 3.
            uint32_t value = 100u + static_cast<uint32_t>(c.sn);
            char octets[2] = {'w', static_cast<char>('0' + c.sn)};
            const REDABuffer cookie = {2, octets};
            PRESWriteParams params;
            PRESWriteParams_initialize(&params);
            params.cookie = &cookie;
            int32_t reason = 0;
            written = PRESPsWriter_writeInternal(writer, &reason, -1, nullptr, nullptr, &value,
                                                 &params, worker);
            // Reads the cookie through the callback's argument again, not from the copy in c. With
            // a history depth of 3 the write has just replaced the oldest sample, so this shows
            // whether the argument still reads the same once that sample is gone.
            c.cookieAfterWrite.assign(
                reinterpret_cast<const char *>(a->cookie.octets),
                a->cookie.octets != nullptr ? static_cast<size_t>(a->cookie.length) : 0);
        }
        // Locked only now: std::mutex is not recursive, and the write above may have called
        // onRemoved on this thread, which locks it too.
        std::lock_guard<std::mutex> g(self->mutex);
        self->calls.push_back(c);
        if (self->writeBack) self->writeResults.push_back(written);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(mutex);
        return calls.size();
    }
};

/* A writer asking for application acknowledgment with a listener for it,
 * three samples written with cookies, and a reader that acknowledges all
 * it took, with a response unless the case says otherwise. */
class TwoParticipantAppAckListener : public TwoParticipantAppAck {
protected:
    // The tests fill this by position and leave the tail to the defaults, so a new field belongs
    // at the end; one put in the middle would shift the values of the existing cases.
    struct Case {
        const char *name;
        PRESStatusMask mask; /* the writer listener's mask */
        bool writeBack;
        bool setAfterEnabling = false; /* the listener set once matched */
        bool keepLast = false;         /* history depth 3: each write back replaces a sample */
        bool withResponse = true;      /* the reader acknowledges with "ok" */
        int32_t propagateWithoutResponse = 1; /* the writer's protocol setting */
        int32_t cookieMaxLength = 8;          /* -1: cookies of any length, on the heap */
        size_t cookiePadding = 0;             /* octets 'x' after each written cookie's two */
    };
    // Index 0 gives "c1" without padding and a cookie of 102 octets with a padding of 100. The
    // index is one digit, enough for the three samples.
    static std::string cookieOf(const Case &c, size_t i)
    {
        return std::string("c") + static_cast<char>('1' + i) + std::string(c.cookiePadding, 'x');
    }
    // Runs one case from start to end: sets the hooks, makes and matches the endpoints, writes
    // three samples with cookies, takes them, acknowledges all at once and compares what the
    // listener recorded. The hooks must be set before the endpoint they shape is made. The writer
    // hooks refer to c, so they are valid only during this call.
    void acknowledgeAndListen(const Case &c)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        listener_.writeBack = c.writeBack;
        pub->writerAcknowledgmentKind = kExplicitApplicationAck;
        pub->moreWriterProperty = [&c](PRESPsServiceWriterProperty *p) {
            p->writerResourceLimits.cookieMaxLength = c.cookieMaxLength;
            p->protocol.reliable.propagateAppAckWithNoResponse = c.propagateWithoutResponse;
            // Depth 3 is exactly filled by the three samples, so the first write from the callback
            // already has to replace one.
            if (c.keepLast) {
                p->history.kind = 0;
                p->history.depth = 3;
            }
        };
        // Puts the listener straight into the writer's record; the case that sets it later leaves
        // the record alone and goes through the service's call below.
        pub->writerEnds.adjustWriterRecord = [&](PRESPsServiceWriterRW *rw) {
            if (c.setAfterEnabling) return;
            rw->listener = &listener_.base;
            rw->listenerMask = c.mask;
        };
        SubscribingSide::LocalReader d;
        const REDAWeakReference writer = makeWriterForAnAppAckReader(d);
        // Keeps a copy of the hook that makeWriterForAnAppAckReader has just set, and calls it
        // from the new one. Without the copy the new hook would drop the application
        // acknowledgment settings, and the reader would not be the one the case needs.
        const auto appAckReader = sub->moreReaderProperty;
        sub->moreReaderProperty = [appAckReader](PRESPsServiceReaderProperty *p) {
            appAckReader(p);
            // Room for 8 octets of response; the one sent below, "ok", takes 2.
            p->readerResourceLimits.maxAppAckResponseLength = 8;
        };
        const REDAWeakReference reader = sub->makeReader(d);
        WriterAnnouncement w("A", "U", true, pub->writerPort);
        w.p.reliabilityQosPolicy.acknowledgmentKind = kExplicitApplicationAck;
        ASSERT_EQ(1, announceWriter(kWriter, w));
        ReaderAnnouncement r("A", "T", true, d.port);
        r.p.reliabilityQosPolicy.acknowledgmentKind = kExplicitApplicationAck;
        r.p.virtualGuid = sub->guidOf(kReader);
        ASSERT_EQ(1, announceReader(kReader, r));
        ASSERT_TRUE(
            eventually([&] { return pub->matches().size() == 1u && sub->matches().size() == 1u; }));
        pub->settleEvents();
        sub->settleEvents();

        PRESPsWriter *handle = writerHandle(writer);
        ASSERT_NE(nullptr, handle);
        // By now the pair is matched, so the listener reaches a writer already at work.
        if (c.setAfterEnabling) {
            int reason = 0;
            ASSERT_EQ(
                1, PRESPsService_setLocalEndpointListener(
                       &pub->service->base, &reason, reinterpret_cast<PRESLocalEndpoint *>(handle),
                       &listener_.base, c.mask, pub->worker))
                << reason;
            pub->settleEvents();
        }
        // Kept for the comparison below: the callback names the writer by its virtual GUID.
        MIGRtpsGuid virtualGuid = {};
        pub->withWriter(writer,
                        [&](PRESPsServiceWriterRW *rw) { virtualGuid = rw->qos.virtualGuid; });
        for (uint32_t v = 1; v <= 3; ++v) {
            std::string octets = cookieOf(c, v - 1);
            const REDABuffer cookie = {static_cast<int32_t>(octets.size()), &octets[0]};
            PRESWriteParams params;
            PRESWriteParams_initialize(&params);
            params.cookie = &cookie;
            int32_t reason = 0;
            ASSERT_EQ(1, PRESPsWriter_writeInternal(handle, &reason, -1, nullptr, nullptr, &v,
                                                    &params, pub->worker))
                << reason;
        }
        PRESPsReader *readerHandle = nullptr;
        sub->withReader(reader, [&](PRESPsServiceReaderRW *rw) { readerHandle = &rw->reader; });
        ASSERT_NE(nullptr, readerHandle);
        std::vector<uint32_t> taken;
        // Used twice with the same taken: first for the three samples written here, then for those
        // the listener writes.
        const auto takeAll = [&] {
            for (;;) {
                psrq::Data sample = {};
                PRESLoanedSampleInfo info;
                int32_t count = 0;
                if (!PRESPsReader_takeNextSample(readerHandle, &count, &sample, &info,
                                                 sub->worker) ||
                    count == 0) {
                    break;
                }
                taken.push_back(static_cast<uint32_t>(sample.a));
            }
        };
        ASSERT_TRUE(eventually([&] {
            takeAll();
            return taken.size() == 3u;
        })) << log.text();
        char ok[] = {'o', 'k'};
        const REDABuffer response = {2, ok};
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsReader_acknowledgeAll(readerHandle, &reason,
                                                 c.withResponse ? &response : nullptr, sub->worker))
            << reason << "\n"
            << log.text();
        // The acknowledgment has to have arrived before silence means anything; otherwise the
        // check for no callback would pass simply because nothing had come yet.
        ASSERT_TRUE(
            eventually([&] { return g_appAcks.load() >= 1; }, std::chrono::milliseconds(10000)))
            << log.text();
        // The silent cases: the mask lacks the bit, or there is no response and the writer is set
        // not to pass such acknowledgments on. A missing response with the setting at 1 goes on to
        // the full comparison.
        if ((c.mask & PRES_STATUS_APPLICATION_ACKNOWLEDGMENT) == 0 ||
            (!c.withResponse && c.propagateWithoutResponse == 0)) {
            pub->settleEvents();
            // Time for a callback that should not come; the case ends here.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(0u, listener_.count())
                << "the bit is not set, or the writer keeps acknowledgments without response";
            return;
        }
        // Waits for at least three, then a little longer, so that a surplus fourth call would be
        // seen by the exact count below. The samples written back add no calls, since the reader
        // acknowledges once, before they are taken.
        ASSERT_TRUE(
            eventually([&] { return listener_.count() >= 3u; }, std::chrono::milliseconds(10000)))
            << listener_.count() << "\n"
            << log.text();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Held to the end of the method, so the records cannot change while they are compared.
        std::lock_guard<std::mutex> g(listener_.mutex);
        ASSERT_EQ(3u, listener_.calls.size()) << "once per acknowledged sample";
        const MIGRtpsGuid readerGuid = sub->guidOf(kReader);
        for (size_t i = 0; i < 3; ++i) {
            const AckListener::Call &call = listener_.calls[i];
            EXPECT_EQ(0, std::memcmp(&call.writerGuid, &virtualGuid, sizeof virtualGuid));
            // The order counts too: call 0 must be for sequence number 1, call 2 for 3.
            EXPECT_EQ(static_cast<int64_t>(i + 1), call.sn);
            EXPECT_EQ(0, std::memcmp(call.reader, &readerGuid, sizeof call.reader))
                << "the subscription handle is the reader's GUID in host order";
            EXPECT_EQ(16, call.handleLength);
            EXPECT_EQ(1, call.handleValid);
            EXPECT_EQ(cookieOf(c, i), call.cookie);
            if (c.writeBack) {
                EXPECT_EQ(call.cookie, call.cookieAfterWrite)
                    << "the cookie reads the same after the listener's own write";
            }
            EXPECT_EQ(c.withResponse ? 1 : 0, call.validResponse);
            EXPECT_EQ(c.withResponse ? "ok" : "", call.response);
        }
        // Each write from the callback returned 1, and its sample also reached the reader:
        // sequence numbers 1, 2 and 3 produced the values 101, 102 and 103, taken after the first
        // three.
        if (c.writeBack) {
            EXPECT_EQ((std::vector<int>{1, 1, 1}), listener_.writeResults) << log.text();
            EXPECT_TRUE(eventually([&] {
                takeAll();
                return taken.size() == 6u;
            })) << taken.size()
                << "\n"
                << log.text();
            const std::vector<uint32_t> expected = {1, 2, 3, 101, 102, 103};
            EXPECT_EQ(expected, taken);
        }
        if (c.keepLast) {
            /* each write back replaced the oldest sample, whose removal
             * was told from inside the acknowledgment's callback */
            const std::vector<std::string> expected = {cookieOf(c, 0), cookieOf(c, 1),
                                                       cookieOf(c, 2)};
            EXPECT_EQ(expected, listener_.removed) << log.text();
        }
        EXPECT_FALSE(log.contains("!get worker")) << log.text();
    }
    // A member, not a local of acknowledgeAndListen, because the writer's record still points to
    // it when that method returns.
    AckListener listener_;
};

TEST_F(TwoParticipantAppAckListener, TheWritersListenerHearsEachAcknowledgedSample)
{
    acknowledgeAndListen({"bit set", PRES_STATUS_APPLICATION_ACKNOWLEDGMENT, false});
}

// The mask holds another bit, so the listener is in place and only the acknowledgment bit is
// missing.
TEST_F(TwoParticipantAppAckListener, ListenerWithoutTheBitHearsNothing)
{
    acknowledgeAndListen({"bit not set", PRES_STATUS_SAMPLE_REMOVED, false});
}

// The last argument is setAfterEnabling.
TEST_F(TwoParticipantAppAckListener, AListenerSetAfterEnablingHearsThemToo)
{
    acknowledgeAndListen(
        {"set after enabling", PRES_STATUS_APPLICATION_ACKNOWLEDGMENT, false, true});
}

/* An acknowledgment without response reaches the listener by the
 * writer's default; the writer's protocol setting can keep it back. */
TEST_F(TwoParticipantAppAckListener, AnAcknowledgmentWithoutResponseIsHeardByDefault)
{
    acknowledgeAndListen({"without response, default", PRES_STATUS_APPLICATION_ACKNOWLEDGMENT,
                          false, false, false, false, 1});
}

// Differs from the case above only in the last value, 0 for 1, which takes the silent branch.
TEST_F(TwoParticipantAppAckListener, AnAcknowledgmentWithoutResponseCanBeKeptBack)
{
    acknowledgeAndListen({"without response, not propagated",
                          PRES_STATUS_APPLICATION_ACKNOWLEDGMENT, false, false, false, false, 0});
}

// The history settings stay as they are, so this case covers the write from the callback without
// the check of removed samples.
TEST_F(TwoParticipantAppAckListener, AListenerWritesOnTheSameWriter)
{
    acknowledgeAndListen(
        {"writes from the callback", PRES_STATUS_APPLICATION_ACKNOWLEDGMENT, true});
}

// The removal bit is in the mask as well, since this case compares the cookies that onRemoved
// collects.
TEST_F(TwoParticipantAppAckListener, AListenerWritesOnTheSameWriterAndReplacesASample)
{
    acknowledgeAndListen({"writes and replaces",
                          PRES_STATUS_APPLICATION_ACKNOWLEDGMENT | PRES_STATUS_SAMPLE_REMOVED, true,
                          false, true});
}

/* Without a cookie length limit the history keeps each cookie in a heap
 * block of its own, freed with the replaced sample; long cookies too. */
TEST_F(TwoParticipantAppAckListener, AListenerReplacesASampleWhoseCookieIsOnTheHeap)
{
    const PRESStatusMask mask = PRES_STATUS_APPLICATION_ACKNOWLEDGMENT | PRES_STATUS_SAMPLE_REMOVED;
    acknowledgeAndListen({"heap cookies", mask, true, false, true, true, 1, -1, 0});
}

// The padding of 100 makes each written cookie 102 octets long, while the listener's own stay at
// 2, so old and new cookies differ in size.
TEST_F(TwoParticipantAppAckListener, AListenerReplacesASampleWithALongCookie)
{
    const PRESStatusMask mask = PRES_STATUS_APPLICATION_ACKNOWLEDGMENT | PRES_STATUS_SAMPLE_REMOVED;
    acknowledgeAndListen({"long heap cookies", mask, true, false, true, true, 1, -1, 100});
}

}  // namespace
