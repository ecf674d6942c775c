/* The reliable write over the real service tables, the passive facade and
 * UDP sockets on 127.0.0.1 (SrWriterWriteFixture.h): sequence numbers and
 * heartbeat decisions, the gathered path (one message per encapsulation
 * and per maxDestinations destinations), on-demand buffers and the
 * failures. SrWriterWriteFilterTest holds the content-filter path and the
 * inline QoS the sample keeps, SrWriterWriteAsyncTest the asynchronous
 * writers' jobs. */
#include "SrWriterWriteFixture.h"

#include <gtest/gtest.h>

namespace {

/* A sample listener whose onQueueUpdate notes how many readers the
 * writer's unicast pending list holds when it is called (the writer's
 * record reached from the firstAvailableSn it is handed), then answers as
 * the stand-in does. */
COMMENDWriterSampleListener_onQueueUpdateFunction standInQueueUpdate = nullptr;
// One entry is added per onQueueUpdate call, in call order, so two messages that see two and then
// three listed readers leave {2, 3}. It is global because the callback has no other way to reach
// the test, and it must be cleared before each measured write.
std::vector<int> pendingAtQueueUpdate;

// standInQueueUpdate must be set before a writer uses this callback, since the call is forwarded
// through it and its answer is returned unchanged.
int notePendingAtQueueUpdate(const COMMENDWriterSampleListener *l, REDASequenceNumber *first,
                             REDASequenceNumber *firstVirtual, const COMMENDWriterHandle *h,
                             REDAWorker *worker)
{
    // Stepping back by the field's offset gives the start of the record. This holds only while the
    // service passes the address of the field inside the writer's own record; a pointer to a local
    // copy of the number would make the read below land in unrelated memory.
    const auto *rw = reinterpret_cast<const COMMENDSrWriterServiceWriterRW *>(
        reinterpret_cast<const char *>(first) -
        offsetof(COMMENDSrWriterServiceWriterRW, firstAvailableSn));
    pendingAtQueueUpdate.push_back(REDAInlineList_getSize(&rw->unicastPendingAckList));
    return standInQueueUpdate(l, first, firstVirtual, h, worker);
}

/* ------------------------------------------------------------------------
 * Gathered path and heartbeats */

TEST_F(SrWriterWriteTest, PiggybacksTheHeartbeatOnEveryFourthSampleInEachDataForm)
{
    struct Case {
        const char *name;
        bool batching;
        bool sessions;
        int dataId;
        int heartbeatId;
    };
    // The two flags select the submessage form, and each form brings its own heartbeat kind. The
    // write sequence and the expected numbers are the same for all three rows.
    const Case cases[] = {{"DATA", false, false, SM_DATA, SM_HEARTBEAT},
                          {"DATA_BATCH", true, false, SM_DATA_BATCH, SM_HEARTBEAT_BATCH},
                          {"DATA_SESSION", false, true, SM_DATA_SESSION, SM_HEARTBEAT_SESSION}};
    std::vector<std::string> all;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UdpSink sink;
        // The arguments are one encapsulation and four samples per heartbeat; the callback adjusts
        // the properties before the writer is made.
        const REDAWeakReference w =
            makeWriteWriter(1, 4, [&](COMMENDSrWriterServiceWriterProperty &p) {
                p.batchingEnabled = c.batching;
                p.sessionsEnabled = c.sessions;
            });
        const FixtureLocator l = destination(w, sink);
        reader(w, l, 0x107);
        // The counts below are compared with this value, so the test does not depend on where a
        // new writer's heartbeat count starts.
        const int32_t countBefore = writerRW(w).heartbeatCount;
        for (uint32_t sn = 1; sn <= 8; ++sn) {
            TestSample sample(sn);
            ASSERT_EQ(1, write(w, sample)) << sn;
            // The sink is emptied after each write, which ties a message to its sample. Exactly
            // one message also shows that a heartbeat that is due shares the message with the data
            // instead of following it.
            const std::vector<std::string> got = sink.messages(waitMs());
            ASSERT_EQ(1u, got.size()) << sn;
            all.push_back(got[0]);
            const std::vector<Submessage> subs = submessagesOf(got[0]);
            EXPECT_EQ(1, countOf(subs, c.dataId)) << sn;
            const Submessage *hb = find(subs, c.heartbeatId);
            // Samples 4 and 8 carry the heartbeat; 1 to 3 and 5 to 7 must leave without one.
            if (sn % 4 != 0) {
                EXPECT_EQ(nullptr, hb) << sn;
                continue;
            }
            ASSERT_NE(nullptr, hb) << sn;
            /* first {0,1} from the history; last: the locator's announced sn. */
            EXPECT_EQ(sn, le32(hb->body, 20)) << sn;
            // The count is read from the last four bytes of the body, so one expression serves all
            // three heartbeat forms. Sample 4 gives countBefore + 1 and sample 8 gives countBefore
            // + 2.
            EXPECT_EQ(static_cast<uint32_t>(countBefore + static_cast<int32_t>(sn / 4)),
                      le32(hb->body, hb->body.size() - 4))
                << sn;
            /* The sample's inline QoS leaves as it came. */
            EXPECT_EQ(std::string(sample.qos, 0, kKeyHashQosLength), sample.inlineQos());
        }
        const COMMENDSrWriterServiceWriterRW rw = writerRW(w);
        // Eight samples at one heartbeat per four make two heartbeats, and the second one, on
        // sample 8, has just set the counter of samples since the last heartbeat back to zero.
        EXPECT_EQ(countBefore + 2, rw.heartbeatCount);
        EXPECT_EQ(0, rw.samplesSinceHeartbeat);
        EXPECT_EQ(8u, rw.lastAvailableSn.low);
        EXPECT_EQ(8u, locatorRW(l).highestSnAnnounced.low);
        EXPECT_EQ(8u, locatorRW(l).highestSnSent.low);
        EXPECT_EQ(8, rw.pushedSampleCount);
        ++oid; /* the next case's writer is a new one */
    }
    std::vector<std::string> decodable;
    // Of the 24 collected messages only the eight in the plain DATA form go to the decoder; the
    // batch and session forms are checked by the assertions above alone.
    for (const std::string &m : all) {
        const std::vector<Submessage> subs = submessagesOf(m);
        if (find(subs, SM_DATA) != nullptr) decodable.push_back(m);
    }
    decodesInTshark(decodable, "0x15", "srw_write_data");
}

TEST_F(SrWriterWriteTest, TwoMessagesOfOneCallAdvanceTheHeartbeatCountOnce)
{
    UdpSink a;
    UdpSink b;
    // Two encapsulations force two messages out of a single write, and one sample per heartbeat
    // makes the heartbeat due on that write, so both messages must carry it.
    const REDAWeakReference w = makeWriteWriter(2, 1);
    const FixtureLocator la = destination(w, a, kEncA);
    const FixtureLocator lb = destination(w, b, kEncB);
    reader(w, la, 0x107);
    reader(w, lb, 0x207);
    const int32_t before = writerRW(w).heartbeatCount;
    TestSample sample(1);
    ASSERT_EQ(1, write(w, sample));
    const std::vector<std::string> ma = a.messages(waitMs());
    const std::vector<std::string> mb = b.messages(waitMs());
    ASSERT_EQ(1u, ma.size());
    ASSERT_EQ(1u, mb.size());
    EXPECT_NE(ma[0], mb[0]); /* one message per encapsulation */
    // Both copies must show the same count, before + 1. A count raised per message would give
    // before + 2 in one of them.
    for (const std::string &m : {ma[0], mb[0]}) {
        const std::vector<Submessage> subs = submessagesOf(m);
        const Submessage *hb = find(subs, SM_HEARTBEAT);
        ASSERT_NE(nullptr, hb);
        EXPECT_EQ(static_cast<uint32_t>(before + 1), le32(hb->body, hb->body.size() - 4));
    }
    // Each destination gets the payload serialized for its own encapsulation: index 0 belongs to
    // kEncA and index 1 to kEncB.
    EXPECT_NE(std::string::npos, ma[0].find(sample.payload[0]));
    EXPECT_NE(std::string::npos, mb[0].find(sample.payload[1]));
    EXPECT_EQ(before + 1, writerRW(w).heartbeatCount);
    decodesInTshark({ma[0], mb[0]}, "0x07", "srw_write_two_messages");
}

TEST_F(SrWriterWriteTest, AnUnacknowledgedSampleIsHeartbeatedAfterExactlyOnePeriod)
{
    UdpSink sink;
    const REDAWeakReference w = makeWriteWriter(1, 0); /* no piggyback */
    const FixtureLocator l = destination(w, sink);
    reader(w, l, 0x107);
    TestSample sample(1);
    ASSERT_EQ(1, write(w, sample));
    const std::vector<std::string> data = sink.messages(waitMs());
    ASSERT_EQ(1u, data.size());
    // The data leaves without a heartbeat, so the one that arrives later can only come from the
    // periodic event.
    EXPECT_EQ(0, countOf(submessagesOf(data[0]), SM_HEARTBEAT));
    // The two firings bracket the period: the last step before 130 must send nothing, and 130
    // itself must send exactly one message. A period that is too short fails the first check and
    // one that is too long fails the second.
    fireAt(129, 0xFFFFFFFFu);
    EXPECT_TRUE(sink.messages(waitMs()).empty());
    fireAt(130);
    std::vector<Submessage> subs;
    ASSERT_NO_FATAL_FAILURE(oneMessage(sink, &subs));
    const Submessage *hb = find(subs, SM_HEARTBEAT);
    ASSERT_NE(nullptr, hb);
    EXPECT_EQ(1u, le32(hb->body, 20)); /* last: the written sample */
}

TEST_F(SrWriterWriteTest, AReaderThatMissedThePiggybackGetsAHeartbeatOfItsOwn)
{
    UdpSink directed;
    UdpSink other;
    const REDAWeakReference w = makeWriteWriter(1, 1);
    FixtureLocator lo;
    const REDAWeakReference missed = readerAtEach(w, directed, other, &lo);
    const int32_t before = writerRW(w).heartbeatCount;
    TestSample sample(1);
    // The sample is directed at reader 0x107 alone. The reader behind the other sink therefore
    // gets no DATA and misses the heartbeat travelling with it, although the heartbeat was due for
    // the whole write.
    sample.s.base.directedReader = MIGRtpsGuid{0x01, 0x02, 0x03, 0x107};
    ASSERT_EQ(1, write(w, sample));
    const std::vector<std::string> d = directed.messages(waitMs());
    ASSERT_EQ(1u, d.size());
    const std::vector<Submessage> ds = submessagesOf(d[0]);
    EXPECT_EQ(1, countOf(ds, SM_DATA));
    EXPECT_EQ(1, countOf(ds, SM_HEARTBEAT));
    const std::vector<std::string> o = other.messages(waitMs());
    ASSERT_EQ(1u, o.size());
    const std::vector<Submessage> os = submessagesOf(o[0]);
    // The second reader's message holds the heartbeat without the sample, and its first four bytes
    // name reader 0x207, so other readers at the same address would not take it as theirs.
    EXPECT_EQ(0, countOf(os, SM_DATA));
    const Submessage *hb = find(os, SM_HEARTBEAT);
    ASSERT_NE(nullptr, hb);
    EXPECT_EQ(0x207u, be32(hb->body, 0)); /* to that reader */
    // The separate heartbeat reuses the count of the piggybacked one. Two messages leave, yet the
    // writer's count moves by one, as in the test with two encapsulations.
    EXPECT_EQ(static_cast<uint32_t>(before + 1), le32(hb->body, 24));
    EXPECT_EQ(before + 1, writerRW(w).heartbeatCount);
    // Sending the separate heartbeat settles the debt: the flag is cleared and the reader's own
    // statistics show one heartbeat. A flag left set would mark the reader as still owed one.
    EXPECT_EQ(0, readerRW(missed).needsHeartbeat);
    EXPECT_EQ(1u, readerRW(missed).statistics.sent_heartbeat_count);
    decodesInTshark({d[0], o[0]}, "0x07", "srw_write_missed_piggyback");
}

/* The reader that missed the piggyback was last announced samples that
 * have left the history since: its heartbeat still ends no lower than
 * just below the first available number, a range the reader accepts. */
TEST_F(SrWriterWriteTest, AMissedPiggybackHeartbeatEndsNoLowerThanBelowTheFirstAvailable)
{
    UdpSink directed;
    UdpSink other;
    const REDAWeakReference w = makeWriteWriter(1, 1);
    FixtureLocator lo;
    readerAtEach(w, directed, other, &lo);
    // The locator is put into the state of having announced and sent up to 5. With history 8 to 10
    // below, its last announced number lies under the first one still available.
    onLocator(lo, [](COMMENDWriterServiceLocatorRW &l) {
        l.highestSnAnnounced = REDASequenceNumber{0, 5};
        l.highestVirtualSnAnnounced = REDASequenceNumber{0, 5};
        l.highestSnSent = REDASequenceNumber{0, 5};
    });
    /* 1 to 7 are gone from the history. */
    for (uint32_t n = 8; n <= 10; ++n) standIn.addSample(REDASequenceNumber{0, n}, "sample");
    // Again directed at the first reader, so the second one depends on a separate heartbeat, whose
    // range comes from its locator's numbers and the history.
    TestSample sample(10);
    sample.s.base.directedReader = MIGRtpsGuid{0x01, 0x02, 0x03, 0x107};
    ASSERT_EQ(1, write(w, sample));
    const std::vector<std::string> o = other.messages(waitMs());
    ASSERT_EQ(1u, o.size());
    const std::vector<Submessage> os = submessagesOf(o[0]);
    const Submessage *hb = find(os, SM_HEARTBEAT);
    ASSERT_NE(nullptr, hb);
    EXPECT_EQ(0x207u, be32(hb->body, 0));
    EXPECT_EQ(8u, le32(hb->body, 12)); /* first */
    // The locator's 5 is raised to 8 - 1 = 7. Without that the heartbeat would say first 8, last
    // 5.
    EXPECT_EQ(7u, le32(hb->body, 20)); /* last */
    // First 8 with last 7 is the empty range, the lowest last number that is still valid for that
    // first number. The check runs on the numbers as received, not on the writer's own fields.
    const REDASequenceNumber first = {0, le32(hb->body, 12)}, last = {0, le32(hb->body, 20)};
    EXPECT_TRUE(MIGRtps_isValidHeartbeatRange(&first, &last));
}

TEST_F(SrWriterWriteTest, PushOnWriteOffSendsNothingAndKeepsTheBookkeeping)
{
    UdpSink sink;
    // With two samples per heartbeat, one write is not enough to make a heartbeat due, so
    // samplesSinceHeartbeat can be seen at 1 below instead of having been reset.
    const REDAWeakReference w =
        makeWriteWriter(1, 2, [](COMMENDSrWriterServiceWriterProperty &p) { p.pushOnWrite = 0; });
    const FixtureLocator l = destination(w, sink);
    reader(w, l, 0x107);
    TestSample sample(5);
    const std::string qosBefore = sample.qos;
    ASSERT_EQ(1, write(w, sample));
    // Nothing goes out, but the sample still counts as available and towards the next heartbeat.
    // Only the figures that describe sending, pushedSampleCount and highestSnSent, stay at zero.
    EXPECT_TRUE(sink.messages(waitMs()).empty());
    EXPECT_EQ(qosBefore, sample.qos);
    EXPECT_EQ(kKeyHashQosLength, sample.s.base.inlineQos.length);
    const COMMENDSrWriterServiceWriterRW rw = writerRW(w);
    EXPECT_EQ(5u, rw.lastAvailableSn.low);
    EXPECT_EQ(5u, rw.lastAvailableVirtualSn.low);
    EXPECT_EQ(1, rw.samplesSinceHeartbeat);
    EXPECT_EQ(0, rw.pushedSampleCount);
    EXPECT_EQ(0u, locatorRW(l).highestSnSent.low);
}

TEST_F(SrWriterWriteTest, GathersDestinationsPerEncapsulationAndUpToMaxDestinations)
{
    // The messages field is the number of sends expected from the writer, while groups gives how
    // many destinations share each of them. For five destinations and a maximum of two that is 2 +
    // 2 + 1, hence three messages.
    struct Case {
        const char *name;
        int encapsulations;
        std::vector<uint16_t> designated;
        int32_t maxDestinations;
        int messages;
        std::vector<int> groups; /* destinations sharing a message, in order */
    };
    const Case cases[] = {
        {"A A B", 2, {kEncA, kEncA, kEncB}, 16, 2, {2, 1}},
        {"five of one, max 2", 1, {kEncA, kEncA, kEncA, kEncA, kEncA}, 2, 3, {2, 2, 1}},
        /* One encapsulation: a different designation never flushes. */
        {"A B A with one encapsulation", 1, {kEncA, kEncA, kEncA}, 16, 1, {3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The limit belongs to the service, which all cases share, so each case sets its own value
        // and does not inherit the one before.
        service->maxDestinations = c.maxDestinations;
        const REDAWeakReference w = makeWriteWriter(c.encapsulations, 1);
        std::vector<std::unique_ptr<UdpSink>> sinks;
        std::vector<FixtureLocator> locators;
        for (size_t i = 0; i < c.designated.size(); ++i) {
            sinks.emplace_back(new UdpSink);
            locators.push_back(destination(w, *sinks.back(), c.designated[i]));
            // The object ids run 0x107, 0x207, 0x307 and so on, which keeps the readers of one
            // writer distinct.
            reader(w, locators.back(), 0x107 + 0x100 * static_cast<uint32_t>(i));
        }
        TestSample sample(1);
        ASSERT_EQ(1, write(w, sample));
        /* The table walks destinations in its own order: group the
         * received copies by content and check the group sizes. */
        std::vector<std::string> received;
        // However the destinations are grouped, each one must receive the sample exactly once.
        for (auto &s : sinks) {
            const std::vector<std::string> m = s->messages(waitMs());
            ASSERT_EQ(1u, m.size());
            received.push_back(m[0]);
        }
        // This counts messages and not destinations: five destinations in groups of at most two
        // add three to it, not five.
        EXPECT_EQ(c.messages, writerRW(w).pushedSampleCount);
        int distinct = 0;
        std::vector<bool> seen(received.size(), false);
        std::vector<int> sizes;
        // Each copy not yet seen opens a group and takes in the equal copies after it. For
        // contents X X Y the first pass marks two and the last marks one, giving sizes {2, 1}.
        // Groups follow the order of the sinks, so the result does not depend on the table's walk.
        for (size_t i = 0; i < received.size(); ++i) {
            if (seen[i]) continue;
            ++distinct;
            int n = 0;
            for (size_t j = i; j < received.size(); ++j) {
                if (!seen[j] && received[j] == received[i]) {
                    seen[j] = true;
                    ++n;
                }
            }
            sizes.push_back(n);
        }
        // Content tells the messages apart only when their encapsulations differ. With a single
        // encapsulation the grouping is therefore checked through pushedSampleCount alone, and the
        // groups column is not compared.
        if (c.encapsulations > 1) {
            EXPECT_EQ(c.messages, distinct);
            EXPECT_EQ(c.groups, sizes);
        }
        ++oid; /* the next case's writer is a new one */
    }
}

TEST_F(SrWriterWriteTest, GatheredReadersArePendingInWalkOrderBeforeAnyListenerCall)
{
    /* A gathered destination's readers join the unicast pending list in
     * the order of the walk, each by the time the flush calls the sample
     * listener, with the write's heartbeat and sent numbers. */
    struct Case {
        const char *name;
        int destinations;
        int32_t samplesPerHeartbeat;
        int32_t maxDestinations;
        // An empty list means that the listener is not called at all, which is expected when no
        // heartbeat is due. {2, 3} means two calls: the first message is flushed with two readers
        // listed, the second once the third has joined.
        std::vector<int> pendingAtListener; /* one entry per message */
    };
    const Case cases[] = {
        {"one destination, heartbeat", 1, 1, 16, {1}},
        {"one destination, no heartbeat", 1, 0, 16, {}},
        {"three destinations, heartbeat", 3, 1, 16, {3}},
        {"three destinations, no heartbeat", 3, 0, 16, {}},
        {"three destinations, max 2, heartbeat", 3, 1, 2, {2, 3}},
    };
    COMMENDWriterSampleListener listener = standIn.sampleListener;
    standInQueueUpdate = listener.onQueueUpdate;
    listener.onQueueUpdate = notePendingAtQueueUpdate;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service->maxDestinations = c.maxDestinations;
        const REDAWeakReference w = makeWriteWriter(1, c.samplesPerHeartbeat, nullptr, &listener);
        std::vector<std::unique_ptr<UdpSink>> sinks;
        std::vector<REDAWeakReference> readers;
        for (int i = 0; i < c.destinations; ++i) {
            sinks.emplace_back(new UdpSink);
            const FixtureLocator l = destination(w, *sinks.back());
            // The last argument keeps the reader off the pending list at the start, so that its
            // place there can only come from the write.
            readers.push_back(reader(w, l, 0x107 + 0x100 * static_cast<uint32_t>(i),
                                     COMMEND_SR_WRITER_NO_FILTER_INDEX, false));
        }
        ASSERT_TRUE(pendingList(writerRW(w)).empty());
        // Cleared after the readers are set up and right before the write, so that calls made for
        // an earlier case or during the set-up are not counted.
        pendingAtQueueUpdate.clear();
        TestSample sample(1);
        ASSERT_EQ(1, write(w, sample));
        for (auto &s : sinks) EXPECT_EQ(1u, s->messages(waitMs()).size());
        EXPECT_EQ(c.pendingAtListener, pendingAtQueueUpdate);

        std::vector<const COMMENDSrWriterServiceRemoteReaderRW *> walkOrder;
        // The table has its own order, which need not be the order of creation, so the expected
        // list is built from the table itself. The comparison below is by record address and
        // includes the order.
        for (const REDAWeakReference &r : readersInLocatorOrder()) {
            walkOrder.push_back(readerArea(r));
        }
        ASSERT_EQ(static_cast<size_t>(c.destinations), walkOrder.size());
        EXPECT_EQ(walkOrder, pendingList(writerRW(w)));
        for (const REDAWeakReference &r : readers) {
            const COMMENDSrWriterServiceRemoteReaderRW rr = readerRW(r);
            EXPECT_EQ(1u, rr.pendingAckSn.low);
            // A piggybacked heartbeat covers the reader, so nothing is owed. Without one the flag
            // stays set, and the reader still has to be told of the sample by a later heartbeat.
            EXPECT_EQ(c.samplesPerHeartbeat == 1 ? 0 : 1, rr.needsHeartbeat);
            EXPECT_EQ(1, rr.pendingAckSecondFlag);
        }
        ++oid; /* the next case's writer is a new one */
    }
}

TEST_F(SrWriterWriteTest, TheEndStepsListEveryUnicastOnlyReaderOfTheWriterOnce)
{
    /* After the walk the end steps put each of the writer's readers
     * without multicast destinations on the unicast pending list: the one
     * the walk listed and the one listed before stay there once, the one
     * no destination reaches joins, the multicast one is left off. */
    const REDAWeakReference w = makeWriteWriter(1, 0);
    UdpSink sink;
    const FixtureLocator l = destination(w, sink);
    const REDAWeakReference walked = reader(w, l, 0x107, COMMEND_SR_WRITER_NO_FILTER_INDEX, false);
    struct Other {
        const char *name;
        uint32_t objectId;
        bool pending;
        int32_t multicastCount;
        bool listedAfter;
    };
    // These three readers get no locator, so the walk over the destinations cannot reach them and
    // whatever happens to them is the work of the end steps. They differ in whether they are
    // already listed and whether they have a multicast destination.
    const Other others[] = {
        {"listed before", 0x207, true, 0, true},
        {"no destination", 0x307, false, 0, true},
        {"multicast", 0x407, false, 1, false},
    };
    std::vector<REDAWeakReference> records;
    for (const Other &o : others) {
        ReaderSetup setup;
        setup.objectId = o.objectId;
        setup.pending = o.pending;
        records.push_back(addReader(w, oid, setup));
        onReader(records.back(), [&](COMMENDSrWriterServiceRemoteReaderRW &r) {
            r.multicastCount = o.multicastCount;
        });
    }
    const size_t listedBefore = pendingList(writerRW(w)).size();
    // Only 0x207 is listed before the write; the reader with a locator starts off the list, like
    // the other two.
    ASSERT_EQ(1u, listedBefore);
    TestSample sample(1);
    ASSERT_EQ(1, write(w, sample));
    const std::vector<const COMMENDSrWriterServiceRemoteReaderRW *> listed =
        pendingList(writerRW(w));
    // Counting by record address exposes duplicates: a reader linked a second time would give 2
    // here, which a plain search would not show.
    auto count = [&](const REDAWeakReference &r) {
        return std::count(listed.begin(), listed.end(), readerArea(r));
    };
    EXPECT_EQ(1, count(walked)) << "walked";
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(others[i].listedAfter ? 1 : 0, count(records[i])) << others[i].name;
    }
    // The three are the walked reader, the one listed before and the one without a destination.
    // The total also rules out any further entry that the counts by name would miss.
    EXPECT_EQ(3u, listed.size());
}

TEST_F(SrWriterWriteTest, AWriteFailingOnItsMessageLeavesTheGatheredReadersPending)
{
    /* The DATA fits no message: the write fails after the walk, and the
     * gathered readers are on the pending list as on every other exit. */
    ScopedCommendMasks masks(0xFFFF, 0x3);
    UdpSink a;
    UdpSink b;
    const REDAWeakReference w = makeWriteWriter(1, 0);
    const FixtureLocator la = destination(w, a);
    const FixtureLocator lb = destination(w, b);
    for (const FixtureLocator &l : {la, lb}) {
        // The locators' size limit is raised to 1 MiB so that the sample of about 70000 bytes is
        // not found too large for its destination beforehand. The write then gets as far as
        // gathering the readers and fails when the message is built.
        onLocator(l,
                  [](COMMENDWriterServiceLocatorRW &r) { r.destinationMessageSizeMax = 1 << 20; });
    }
    const REDAWeakReference ra = reader(w, la, 0x107, COMMEND_SR_WRITER_NO_FILTER_INDEX, false);
    const REDAWeakReference rb = reader(w, lb, 0x207, COMMEND_SR_WRITER_NO_FILTER_INDEX, false);
    ASSERT_TRUE(pendingList(writerRW(w)).empty());
    TestSample sample(1);
    sample.payload[0].append(70000, 'x');
    // Appending may move the string's storage, so length and pointer are both set again; the old
    // pointer could refer to freed memory.
    sample.data[0].length = static_cast<int32_t>(sample.payload[0].size());
    sample.data[0].pointer = &sample.payload[0][0];
    LogCapture log;
    EXPECT_EQ(0, write(w, sample));
    EXPECT_TRUE(log.contains("DATA")) << log.text();
    EXPECT_TRUE(a.messages(waitMs()).empty());
    EXPECT_TRUE(b.messages(waitMs()).empty());
    const std::vector<const COMMENDSrWriterServiceRemoteReaderRW *> expected = {readerArea(ra),
                                                                                readerArea(rb)};
    // Both sides are sorted by address because this test asks only which readers are listed. The
    // order of the walk has its own test above.
    std::vector<const COMMENDSrWriterServiceRemoteReaderRW *> listed = pendingList(writerRW(w));
    std::sort(listed.begin(), listed.end());
    std::vector<const COMMENDSrWriterServiceRemoteReaderRW *> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, listed);
    // The failed write still leaves both readers waiting for sample 1, so an acknowledgement is
    // expected from them although nothing reached the sinks.
    EXPECT_EQ(1u, readerRW(ra).pendingAckSn.low);
    EXPECT_EQ(1u, readerRW(rb).pendingAckSn.low);
    EXPECT_EQ(std::vector<std::string>(), startedServiceCursors());
}

TEST_F(SrWriterWriteTest, AWriteFailingOnceTheSampleIsAvailableLeavesItsUnicastReadersToAskForIt)
{
    /* Each allocation of a writer's first write failing in turn, on a
     * fresh service: wherever the write failed once the writer took the
     * sample as available (the worker's destination arrays, a cursor
     * before the walk, a second cursor while the first destination was
     * gathered), every unicast reader is on the pending list and its
     * locator announces the sample, so the next periodic heartbeat tells
     * the reader of it. (The readers the walk had not reached, or all of
     * them, were left off the list and their locators at what they had
     * announced before: the sample was never announced nor asked for.) */
    const char *const kinds[] = {"!get worker-specific object", "!start srw writer locator table",
                                 "!start srw remote reader"};
    // One counter per failure point named above. They prove that the loop really went through each
    // of them, since a step that fails elsewhere is passed over without a check.
    int checked[3] = {0, 0, 0};
    // The loop normally ends when a write makes fewer allocations than the step number; 64 is only
    // an upper bound.
    for (int step = 1; step <= 64; ++step) {
        SCOPED_TRACE(step);
        // The test framework has already run SetUp for the first step. Later steps rebuild the
        // fixture, because a second write on the same service would find its worker objects and
        // cursors already made and would not repeat the same allocations.
        if (step > 1) {
            TearDown();
            shutdownCalls = 0; /* the count of one set-up's shutdown */
            SetUp();
            ASSERT_FALSE(HasFatalFailure());
        }
        UdpSink a;
        UdpSink b;
        const REDAWeakReference w = makeWriteWriter(1, 0);
        const FixtureLocator la = destination(w, a);
        const FixtureLocator lb = destination(w, b);
        const REDAWeakReference ra = reader(w, la, 0x107, COMMEND_SR_WRITER_NO_FILTER_INDEX, false);
        const REDAWeakReference rb = reader(w, lb, 0x207, COMMEND_SR_WRITER_NO_FILTER_INDEX, false);
        ASSERT_TRUE(pendingList(writerRW(w)).empty());
        TestSample sample(1);
        LogCapture log;
        // Armed directly before the write and disarmed directly after it, so that neither the
        // set-up nor the checks meet the failure. Whether it is still pending has to be read
        // before disarming, which would lose the answer.
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(step);
        const int written = write(w, sample);
        const bool reached = JIXOsapiHeapTestSupport_failurePending() == 0;
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(0);
        if (!reached) break; /* the write makes fewer allocations */
        // Two outcomes are passed over: a write that succeeds in spite of the failed allocation,
        // and one that fails before sample 1 became available. The promise checked below starts
        // only once the writer has taken the sample.
        if (written != 0 || writerRW(w).lastAvailableSn.low != 1) continue;
        for (int k = 0; k < 3; ++k) {
            if (log.contains(kinds[k])) ++checked[k];
        }
        const std::vector<const COMMENDSrWriterServiceRemoteReaderRW *> listed =
            pendingList(writerRW(w));
        const struct {
            const char *name;
            REDAWeakReference reader;
            FixtureLocator locator;
        } readers[] = {{"a", ra, la}, {"b", rb, lb}};
        for (const auto &r : readers) {
            // Exactly one entry per reader, wherever the write stopped: zero would mean the reader
            // was forgotten, two that both the walk and the end steps linked it.
            EXPECT_EQ(1, std::count(listed.begin(), listed.end(), readerArea(r.reader)))
                << r.name << "\n" << log.text();
            EXPECT_EQ(1u, locatorRW(r.locator).highestSnAnnounced.low) << r.name;
        }
        EXPECT_EQ(std::vector<std::string>(), startedServiceCursors());
    }
    for (int k = 0; k < 3; ++k) {
        // Without this the test would pass with nothing checked if, for example, a log text
        // changed or an allocation moved out of the write.
        EXPECT_GT(checked[k], 0) << "no step failed with " << kinds[k];
    }
}

TEST_F(SrWriterWriteTest, SkipsUnusedDestinationsAndAdvancesThoseWithoutEncapsulation)
{
    UdpSink used;
    UdpSink unused;
    UdpSink none;
    const REDAWeakReference w = makeWriteWriter(1, 1);
    setAvailable(w, 2, 1); /* announced up to 2 at every destination */
    const FixtureLocator lu = destination(w, used);
    const FixtureLocator ln = destination(w, unused);
    // This destination has a reader but no encapsulation, so there is no serialized form of the
    // sample to send to it.
    const FixtureLocator lx = destination(w, none, COMMEND_SR_WRITER_NO_ENCAPSULATION);
    reader(w, lu, 0x107);
    reader(w, ln, 0x207);
    reader(w, lx, 0x307);
    onLocator(ln, [](COMMENDWriterServiceLocatorRW &r) { r.usagecount = 0; });
    TestSample sample(3);
    ASSERT_EQ(1, write(w, sample));
    EXPECT_EQ(1u, used.messages(waitMs()).size());
    EXPECT_TRUE(unused.messages(waitMs()).empty());
    EXPECT_TRUE(none.messages(waitMs()).empty());
    // The unused destination is passed over altogether and keeps its 2. The one without an
    // encapsulation moves on to 3 although nothing was sent there, so the sample does not stay
    // outstanding for it.
    EXPECT_EQ(2u, locatorRW(ln).highestSnAnnounced.low);
    EXPECT_EQ(2u, locatorRW(ln).highestSnSent.low);
    EXPECT_EQ(3u, locatorRW(lx).highestSnAnnounced.low);
    EXPECT_EQ(3u, locatorRW(lx).highestSnSent.low);
    EXPECT_EQ(1, writerRW(w).pushedSampleCount);
}

/* ------------------------------------------------------------------------
 * On-demand buffers and failures */

TEST_F(SrWriterWriteTest, ReturnsOnDemandBuffersAndRestoresTheInlineQosOnEveryExit)
{
    struct Case {
        const char *name;
        bool fragmentation;
        int32_t messageSizeMax;
        int result;
        const char *message;
    };
    const Case cases[] = {
        {"sent", true, 65000, 1, nullptr},
        {"too large, synchronous", true, 10, 0,
         "write. Reliable large data requires asynchronous writer."},
        {"too large, no fragmentation", false, 10, 0,
         "fragment data. Not supported by this writer."},
    };
    ScopedCommendMasks masks(0xFFFF, 0x3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UdpSink sink;
        const REDAWeakReference w =
            makeWriteWriter(1, 1, [&](COMMENDSrWriterServiceWriterProperty &p) {
                p.fragmentationAllowed = c.fragmentation;
                p.rtpsOverhead = 0;
            });
        // The encapsulation is switched to serialization on demand, which makes the write obtain a
        // buffer for the sample and obliges it to hand that buffer back.
        onWriter(w, [](COMMENDSrWriterServiceWriterRO &ro, COMMENDSrWriterServiceWriterRW &) {
            ro.encapsulations[0].serializeOnDemand = 1;
        });
        const FixtureLocator l = destination(w, sink);
        // A limit of 10 bytes is smaller than any sample here, which drives the write into its
        // fragmentation decision; 65000 leaves room for the whole sample.
        onLocator(l, [&](COMMENDWriterServiceLocatorRW &r) {
            r.destinationMessageSizeMax = c.messageSizeMax;
        });
        reader(w, l, 0x107);
        TestSample sample(1);
        sample.s.base.flags |= 0x8;
        const std::string qosBefore = sample.qos;
        const int returnsBefore = standIn.count(StandInSlot::onReturnSerializationBuffer);
        LogCapture log;
        EXPECT_EQ(c.result, write(w, sample));
        // One return per write, whether it succeeds or fails: none would leak the buffer, and two
        // would give it back twice. The sample must not keep a pointer to it either, hence the
        // null pointer and zero length below.
        EXPECT_EQ(returnsBefore + 1, standIn.count(StandInSlot::onReturnSerializationBuffer));
        EXPECT_EQ(nullptr, sample.s.base.serializedData[0].pointer);
        EXPECT_EQ(0, sample.s.base.serializedData[0].length);
        EXPECT_EQ(qosBefore, sample.qos);
        EXPECT_EQ(kKeyHashQosLength, sample.s.base.inlineQos.length);
        if (c.message != nullptr) {
            EXPECT_TRUE(log.contains(c.message)) << log.text();
            EXPECT_TRUE(sink.messages(waitMs()).empty());
        }
        ++oid; /* the next case's writer is a new one */
    }
}

TEST_F(SrWriterWriteTest, EveryExitLeavesNoCursorOfTheServiceStarted)
{
    /* Some cursors of a write start only when first needed (the heartbeat
     * stamped on the last gathered destination, the statistics after the
     * send, the end steps); whichever started must be finished. */
    struct Case {
        const char *name;
        int32_t samplesPerHeartbeat;
        int32_t pushOnWrite;
        bool withDestination;
        int32_t messageSizeMax;
        int result;
        bool sends;
    };
    // The rows differ in which optional cursors the write needs. Only the first two send; the
    // third and fourth succeed without a message, and the last fails on its 10 byte limit.
    const Case cases[] = {
        {"piggybacked heartbeat", 1, 1, true, 65000, 1, true},
        {"no heartbeat due", 4, 1, true, 65000, 1, true},
        {"push on write off", 1, 0, true, 65000, 1, false},
        {"no destination", 1, 1, false, 65000, 1, false},
        {"too large for a synchronous writer", 1, 1, true, 10, 0, false},
    };
    ScopedCommendMasks masks(0xFFFF, 0x3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UdpSink sink;
        const REDAWeakReference w =
            makeWriteWriter(1, c.samplesPerHeartbeat, [&](COMMENDSrWriterServiceWriterProperty &p) {
                p.pushOnWrite = c.pushOnWrite;
                p.rtpsOverhead = 0;
            });
        if (c.withDestination) {
            const FixtureLocator l = destination(w, sink);
            onLocator(l, [&](COMMENDWriterServiceLocatorRW &r) {
                r.destinationMessageSizeMax = c.messageSizeMax;
            });
            reader(w, l, 0x107);
        }
        LogCapture log;
        // The second write starts from the state the first one left, and the cursors are checked
        // after each of them, so a failure names the write that left one open.
        for (uint32_t sn = 1; sn <= 2; ++sn) {
            TestSample sample(sn);
            EXPECT_EQ(c.result, write(w, sample)) << sn;
            EXPECT_EQ(std::vector<std::string>(), startedServiceCursors()) << sn;
            EXPECT_EQ(c.sends ? 1u : 0u, sink.messages(waitMs()).size()) << sn;
        }
        const COMMENDSrWriterServiceWriterRW rw = writerRW(w);
        // Two samples at one per heartbeat give two heartbeats. At one per four the second sample
        // is still short of the threshold, so the statistics stay at zero even though both samples
        // were pushed.
        EXPECT_EQ(c.sends && c.samplesPerHeartbeat == 1 ? 2u : 0u,
                  rw.statistics.sent_heartbeat_count);
        EXPECT_EQ(c.sends ? 2u : 0u, rw.statistics.pushed_sample_count);
        ++oid; /* the next case's writer is a new one */
    }
}

TEST_F(SrWriterWriteTest, AWriterBeingDestroyedWritesNothing)
{
    UdpSink sink;
    const REDAWeakReference w = makeWriteWriter();
    const FixtureLocator l = destination(w, sink);
    reader(w, l, 0x107);
    // A null activity listener is the state in which the write treats the writer as being
    // destroyed.
    onWriter(w, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        rw.activityListener = nullptr;
    });
    TestSample sample(1);
    EXPECT_EQ(0, write(w, sample));
    EXPECT_TRUE(sink.messages(waitMs()).empty());
    // The write is refused before any bookkeeping: the sample does not become available, unlike
    // the failures above that come after that point.
    EXPECT_EQ(0u, writerRW(w).lastAvailableSn.low);
    // The listener is put back so that the writer is in its ordinary state again when the fixture
    // is taken down.
    onWriter(w, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        rw.activityListener = &standIn.activityListener;
    });
}

}  // namespace
