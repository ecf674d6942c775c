/* The participant channels whose own record cannot be allocated: the
 * creation fails at once, naming the record's size. Real participants
 * over UDPv4 on 127.0.0.1; the failure is the first allocation of the
 * calling thread, the channel's record. */
#include "LocatorPingChannelFixture.h"

#include "platform/HeapTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace locatorping;

constexpr const char *kNoSpace = "no space on heap for structure of size";

/* Runs make with the calling thread's first allocation failing.
 * Returns: what make returned; *text the log of the attempt. */
void *withFirstAllocationFailing(const std::function<void *()> &make, std::string *text)
{
    LogCapture log;
    JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(1);
    void *made = make();
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    *text = log.text();
    return made;
}

TEST_F(LocatorPingChannelTwoParticipants, AChannelRecordThatCannotBeAllocatedNamesItsSize)
{
    struct Case {
        const char *channel;
        std::function<void *()> make;
        std::function<void(void *)> release;
    };
    const PRESLocatorPingChannelProperty pingProperty = {
        0,
        {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE},
        {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE},
        0};
    const PRESInterParticipantProperty livelinessProperty =
        builtinchannels::livelinessChannelProperty();
    const Case cases[] = {
        {"liveliness",
         [&]() -> void * {
             return PRESInterParticipant_new(
                 b->participant, PRESParticipant_getFacade(b->participant), b->subscriberEA,
                 b->publisherEA, &livelinessProperty, b->worker);
         },
         [&](void *made) {
             auto *c = static_cast<PRESInterParticipant *>(made);
             LogCapture quiet;
             PRESInterParticipant_shutdown(c, b->worker);
             PRESInterParticipant_delete(c);
         }},
        {"locator ping",
         [&]() -> void * {
             return PRESLocatorPingChannel_new(
                 a->participant, PRESParticipant_getFacade(a->participant), a->subscriberEA,
                 a->publisherEA, &pingProperty, a->worker);
         },
         [&](void *made) {
             auto *c = static_cast<PRESLocatorPingChannel *>(made);
             LogCapture quiet;
             PRESLocatorPingChannel_shutdown(c, a->worker);
             PRESLocatorPingChannel_delete(c, a->worker);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channel);
        std::string text;
        void *made = withFirstAllocationFailing(c.make, &text);
        EXPECT_EQ(nullptr, made);
        EXPECT_NE(std::string::npos, text.find(kNoSpace)) << text;
        if (made != nullptr) c.release(made);
    }
}

}  // namespace
