/* Two readers of one subscriber of GROUP access scope with ordered and
 * coherent access, end to end over UDPv4 on 127.0.0.1: the readers share
 * the subscriber's virtual writer list, and both of one topic are matched
 * with the same reliable writer of a publisher of the same presentation.
 * Every sample the writer writes reaches each reader once, in the order
 * written: what one reader committed is no duplicate for the other. With
 * a second topic the subscriber reads through a third reader and the
 * writes alternate between two writers; taken in the group's order, the
 * first copy of each sample comes in the order written (a second
 * reader's copy may come after later samples of the other topic: it is
 * readable once it arrives). The writers' announcements carry the group
 * virtual GUID, and virtual heartbeats are on. Cases for the
 * keyless and the keyed queue, with the data availability waiting GROUP
 * scope gives by default (both waiting times AUTO) or without, with
 * automatic application acknowledgment and with TRANSIENT_LOCAL writers
 * and readers (half the samples written before the match). */
#include "KeyedTestTypePlugin.h"
#include "TwoParticipantFixture.h"

#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/PsServiceSelfAssertion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace twoparticipants;

constexpr uint32_t kWriterB = 0x80000503; /* reliable, topic "B" */
constexpr uint32_t kReaderA2 = 0x80000604;
constexpr uint32_t kReaderB = 0x80000504;
constexpr PRESPsPresentationQos kGroupOrdered = {PRES_ACCESS_SCOPE_GROUP, 1, 1};

struct Case {
    const char *name;
    bool keyed;
    bool otherTopic;       /* a writer and a reader of topic "B" besides */
    bool availabilityWait; /* both waiting times AUTO: infinite under GROUP scope */
    bool appAck;           /* automatic application acknowledgment */
    bool durable;          /* TRANSIENT_LOCAL, half the samples written before the match */
};

constexpr int32_t kAutoAppAck = 1;
constexpr int32_t kTransientLocal = 1;
constexpr uint32_t kSamples = 12;

class TwoParticipantGroupReaders : public TwoParticipantFixture,
                                   public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        if (GetParam().keyed) {
            addKeyedTopics();
            ASSERT_FALSE(HasFatalFailure());
        }
        link();
    }

    void adjustSides() override
    {
        pub->writerEnds.presentation = kGroupOrdered;
        sub->readerEnds.presentation = kGroupOrdered;
        const Case c = GetParam();
        sub->moreReaderProperty = [c](PRESPsServiceReaderProperty *p) {
            if (c.availabilityWait) {
                p->availability.maxDataAvailabilityWaitingTime = {-1, 0};
                p->availability.maxEndpointAvailabilityWaitingTime = {-1, 0};
            }
            if (c.appAck) p->reliability.acknowledgmentKind = kAutoAppAck;
        };
        if (c.appAck) pub->writerAcknowledgmentKind = kAutoAppAck;
        if (c.durable) pub->writerDurability = kTransientLocal;
        /* virtual heartbeats at their automatic period: on under GROUP
         * scope, at the heartbeat period */
        pub->moreWriterProperty = [](PRESPsServiceWriterProperty *p) {
            p->protocol.reliable.virtualHeartbeatPeriod = {-1, 0};
        };
    }

    /* Writes sample i (0 on) of the run: alternating between the writers
     * with a second topic, else all by the first; notes what each reader
     * must get. */
    void writeSample(uint32_t i)
    {
        const int w = GetParam().otherTopic ? static_cast<int>(i % 2) : 0;
        write(w, 1 + i);
        if (HasFatalFailure()) return;
        if (w == 0) {
            expected[0].push_back(1 + i);
            expected[1].push_back(1 + i);
        } else {
            expected[2].push_back(1 + i);
        }
    }

    const char *topicName() const { return GetParam().keyed ? "K" : "A"; }
    const char *typeName(bool ofWriter) const
    {
        return GetParam().keyed ? "K" : ofWriter ? "U" : "T";
    }

    void link()
    {
        const int topic = GetParam().keyed ? 2 : 0;
        writers[0] = pub->makeWriter(kWriter, true, topic);
        if (GetParam().otherTopic) writers[1] = pub->makeWriter(kWriterB, true, 1);
        if (GetParam().durable) {
            for (uint32_t i = 0; i < kSamples / 2; ++i) {
                writeSample(i);
                ASSERT_FALSE(HasFatalFailure());
            }
        }
        const int32_t ack = GetParam().appAck ? kAutoAppAck : 0;
        const int32_t durability = GetParam().durable ? kTransientLocal : 0;
        const uint32_t oids[3] = {kReader, kReaderA2, kReaderB};
        const int readerCount = GetParam().otherTopic ? 3 : 2;
        for (int i = 0; i < readerCount; ++i) {
            SubscribingSide::LocalReader d;
            d.oid = oids[i];
            d.topic = i < 2 ? topic : 1;
            d.accessScope = kGroupOrdered.accessScope;
            d.orderedAccess = kGroupOrdered.orderedAccess;
            d.port = jixtest::allocateUdpPort();
            d.durability = durability;
            readers[i] = sub->makeReader(d);
            sub->withReader(readers[i],
                            [&](PRESPsServiceReaderRW *rw) { handles[i] = &rw->reader; });
            ReaderAnnouncement r(i < 2 ? topicName() : "B", i < 2 ? typeName(false) : "T", true,
                                 d.port);
            r.p.presentationQosPolicy = kGroupOrdered;
            r.p.reliabilityQosPolicy.acknowledgmentKind = ack;
            r.p.durabilityQosPolicy.kind = durability;
            r.p.expectsVirtualHB = 1;
            ASSERT_EQ(1, announceReader(oids[i], r));
        }
        WriterAnnouncement w(topicName(), typeName(true), true, pub->writerPort);
        w.p.presentationQosPolicy = kGroupOrdered;
        w.p.reliabilityQosPolicy.acknowledgmentKind = ack;
        w.p.durabilityQosPolicy.kind = durability;
        ASSERT_NO_FATAL_FAILURE(pub->takeOwnGroupMembers(writers[0], &w.p));
        ASSERT_EQ(1, announceWriter(kWriter, w));
        if (GetParam().otherTopic) {
            WriterAnnouncement b("B", "U", true, pub->writerPort);
            b.p.presentationQosPolicy = kGroupOrdered;
            b.p.reliabilityQosPolicy.acknowledgmentKind = ack;
            b.p.durabilityQosPolicy.kind = durability;
            ASSERT_NO_FATAL_FAILURE(pub->takeOwnGroupMembers(writers[1], &b.p));
            ASSERT_EQ(1, announceWriter(kWriterB, b));
        }
        awaitMatches(static_cast<size_t>(readerCount));
    }

    int readerOf(const PRESPsReader *r) const
    {
        for (int i = 0; i < 3; ++i)
            if (r == handles[i]) return i;
        return -1;
    }

    /* Writes value through writer 0 (the keyed one writes instance value)
     * or writer 1. */
    void write(int writer, uint32_t value)
    {
        if (writer == 0 && GetParam().keyed) {
            jixtest::KeyedTestSample s = {};
            s.key = static_cast<int32_t>(value);
            int32_t reason = 0;
            ASSERT_EQ(1, PRESPsWriter_writeInternal(writerHandle(writers[0]), &reason, -1, nullptr,
                                                    nullptr, &s, nullptr, pub->worker))
                << reason;
            return;
        }
        writeValue(writers[writer], value);
    }

    /* Takes what has arrived, in the group's order, appending each valid
     * sample's value to its reader's list and {reader, value} to order. */
    void takeInGroupOrder()
    {
        sub->takeInGroupOrder([&](PRESPsReader *r, const void *sample) {
            const int which = readerOf(r);
            if (which < 0) return;
            const bool keyed = GetParam().keyed && which < 2;
            const uint32_t value =
                keyed ? static_cast<uint32_t>(
                            static_cast<const jixtest::KeyedTestSample *>(sample)->key)
                      : static_cast<const psrq::Data *>(sample)->a;
            got[which].push_back(value);
            order.push_back({which, value});
        });
    }

    static std::string text(const std::vector<uint32_t> &v)
    {
        std::string s;
        for (uint32_t e : v) s += " " + std::to_string(e);
        return s;
    }

    std::vector<uint32_t> expected[3];
    std::vector<uint32_t> got[3];
    std::vector<std::pair<int, uint32_t>> order;
    REDAWeakReference writers[2] = {REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID};
    REDAWeakReference readers[3] = {REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID,
                                    REDA_WEAK_REFERENCE_INVALID};
    PRESPsReader *handles[3] = {nullptr, nullptr, nullptr};
};

TEST_P(TwoParticipantGroupReaders, EachReaderGetsEverySampleOnceInOrder)
{
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t i = GetParam().durable ? kSamples / 2 : 0; i < kSamples; ++i) {
        writeSample(i);
        ASSERT_FALSE(HasFatalFailure());
    }
    const auto done = [&] {
        for (int i = 0; i < 3; ++i)
            if (got[i].size() < expected[i].size()) return false;
        return true;
    };
    const bool all = eventually(
        [&] {
            takeInGroupOrder();
            return done();
        },
        std::chrono::milliseconds(5000));
    EXPECT_TRUE(all);
    /* nothing more comes */
    pub->settleEvents();
    sub->settleEvents();
    takeInGroupOrder();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(text(expected[i]), text(got[i])) << "reader " << i;
    }
    /* the group's order: the first copy of each sample, whichever reader
     * of the first topic has it, in the order written */
    std::vector<uint32_t> firstCopies;
    for (const auto &o : order)
        if (std::find(firstCopies.begin(), firstCopies.end(), o.second) == firstCopies.end())
            firstCopies.push_back(o.second);
    std::vector<uint32_t> written = firstCopies;
    std::sort(written.begin(), written.end());
    EXPECT_EQ(text(written), text(firstCopies));
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoParticipantGroupReaders,
                         ::testing::Values(
                             /* name, keyed, other topic, waiting, app ack, durable */
                             Case{"Keyless", false, false, false, false, false},
                             Case{"Keyed", true, false, false, false, false},
                             Case{"KeylessWithOtherTopic", false, true, false, false, false},
                             Case{"KeyedWithOtherTopic", true, true, false, false, false},
                             Case{"KeylessWaiting", false, false, true, false, false},
                             Case{"KeyedWaiting", true, false, true, false, false},
                             Case{"KeylessWithOtherTopicWaiting", false, true, true, false, false},
                             Case{"KeyedWithOtherTopicWaiting", true, true, true, false, false},
                             Case{"KeylessAppAck", false, true, false, true, false},
                             Case{"KeyedAppAckWaiting", true, true, true, true, false},
                             Case{"KeylessDurableWaiting", false, true, true, false, true},
                             Case{"KeyedDurable", true, true, false, false, true},
                             Case{"KeylessDurableAppAckWaiting", false, false, true, true, true},
                             Case{"KeyedDurableAppAck", true, false, false, true, true}),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return std::string(i.param.name);
                         });

}  // namespace
