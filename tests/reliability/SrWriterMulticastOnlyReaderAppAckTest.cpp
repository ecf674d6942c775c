/* The confirmation of an application acknowledgment from one reader that
 * announced only multicast locators: the APP_ACK_CONF goes to its
 * multicast locator, as it goes to a reader's unicast locator when it has
 * one. The fixture's multicast locator records name sender destinations
 * on 127.0.0.1, where the sink listens. */
#include "reliability/SrWriterAckNack.h"
#include "reliability/SrWriterNackFrag.h"
#include "reliability/SrWriterRepairTestSupport.h"
#include "reliability/SrWriterWireSupport.h"

#include "datastruct/SequenceNumberIntervalList.h"
#include "rtps/RtpsContent.h"

#include <gtest/gtest.h>

namespace {

struct PlaceCase {
    const char *name;
    bool multicast; /* the reader's one locator */
};

class SrWriterMulticastOnlyReaderAppAckTest : public SrWriterRepairFixture,
                                              public ::testing::WithParamInterface<PlaceCase> {
protected:
    /* The writer as makeWriterAndReader makes it, and reader 0x107 with
     * one locator of the case's kind at sink. */
    void makeWriterAndCaseReader()
    {
        writer = makeWriter(
            writerOid,
            [&](COMMENDSrWriterServiceWriterProperty &p) {
                p.encapsulationCount = 2;
                p.encapsulations = encapsulations;
            },
            &history.listener);
        locator = addLocator(writer, writerOid, sink.port(), GetParam().multicast);
        ReaderSetup setup;
        setup.objectId = 0x107;
        setup.locators = {locator};
        reader = addReader(writer, writerOid, setup);
    }

    /* An APP_ACK body of reader 0x107 for virtual writer guid
     * acknowledging [first, last] in cycle 3, as the generator writes it;
     * its flags in *flags. */
    std::string appAckBody(const MIGRtpsGuid &guid, uint32_t first, uint32_t last, uint8_t *flags)
    {
        REDAInlineList list;
        REDAInlineList_init(&list);
        MIGRtpsAppAck ack;
        std::memset(&ack, 0, sizeof ack);
        MIGRtpsAppAck_setFromList(&ack, &list);
        REDASequenceNumberInterval interval;
        std::memset(&interval, 0, sizeof interval);
        interval.first = repairtest::sn(first);
        interval.last = repairtest::sn(last);
        MIGRtpsAppAckPerVirtualWriter entry;
        std::memset(&entry, 0, sizeof entry);
        MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &guid, nullptr, &interval, 3);
        MIGRtpsAppAck_assertVirtualWriter(&ack, &entry);
        UdpSink capture;
        const FixtureLocator to = addLocator(writer, writerOid + 0x100, capture.port(), false);
        MIGGenerator *g = facade->head.generator;
        const MIGRtpsGuid writerGuid = {0x0a, 0x0b, 0x0c, writerOid};
        EXPECT_TRUE(
            MIGGenerator_beginMessage(g, -1, nullptr, &to.destination, 1, 0, nullptr, worker));
        EXPECT_TRUE(MIGGenerator_addAppAck(g, 0, 0x107, &writerGuid, &ack, worker));
        EXPECT_TRUE(MIGGenerator_finishMessage(g, worker));
        for (const std::string &m : capture.messages()) {
            for (const betest::Submessage &s : betest::submessagesOf(m)) {
                if (s.id == 0x1c) {
                    *flags = static_cast<uint8_t>(s.flags);
                    return s.body.substr(8);
                }
            }
        }
        ADD_FAILURE() << "no APP_ACK generated";
        return std::string();
    }
    int appAck(const std::string &body, uint8_t flags)
    {
        std::vector<char> exact(body.begin(), body.end());
        MIGInterpreterContext context;
        std::memset(&context, 0, sizeof context);
        context.sourceVersion = 0x0201;
        context.submessageId = COMMEND_SR_WRITER_SUBMESSAGE_APP_ACK;
        context.flags = flags;
        context.readerId = 0x107;
        context.writerId = writerOid;
        context.body = exact.empty() ? nullptr : exact.data();
        context.submessageLength = static_cast<int32_t>(exact.size());
        uint8_t peer[64] = {};
        std::memcpy(peer, &reader, sizeof reader);
        return COMMENDSrWriterService_onAppAckSubmessage(&service->submessageListener, &context,
                                                         &clockNow, peer, worker);
    }
};

TEST_P(SrWriterMulticastOnlyReaderAppAckTest, ConfirmationReachesTheReader)
{
    makeWriterAndCaseReader();
    uint8_t flags = 0;
    const std::string body = appAckBody(MIGRtpsGuid{0x0a, 0x0b, 0x0c, 0x502}, 3, 9, &flags);
    ASSERT_FALSE(body.empty());
    sink.drain(20);
    EXPECT_EQ(1, appAck(body, flags));
    EXPECT_EQ(1, history.appAcks());
    /* One APP_ACK_CONF, naming the reader. */
    std::vector<betest::Submessage> confirmations;
    for (const std::string &m : sink.messages(100)) {
        for (const betest::Submessage &s : betest::submessagesOf(m)) {
            if (s.id == 0x1d) confirmations.push_back(s);
        }
    }
    ASSERT_EQ(1u, confirmations.size());
    ASSERT_GE(confirmations[0].body.size(), 8u);
    EXPECT_EQ(std::string("\x00\x00\x01\x07", 4), confirmations[0].body.substr(0, 4));
}

INSTANTIATE_TEST_SUITE_P(Readers, SrWriterMulticastOnlyReaderAppAckTest,
                         ::testing::Values(PlaceCase{"UnicastOnly", false},
                                           PlaceCase{"MulticastOnly", true}),
                         [](const ::testing::TestParamInfo<PlaceCase> &i) { return i.param.name; });

}  // namespace
