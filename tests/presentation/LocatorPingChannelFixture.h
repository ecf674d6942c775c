/* The locator ping channel's two-participant fixture: two participants
 * over UDPv4 on 127.0.0.1 (A and B), each side's channel opened with a
 * stand-in service request writer and a forwarder that records the
 * reachability lists the channel sends. */
#ifndef TESTS_PRESENTATION_LOCATORPINGCHANNELFIXTURE_H
#define TESTS_PRESENTATION_LOCATORPINGCHANNELFIXTURE_H

#include "presentation/LocatorParticipantTable.h"
#include "presentation/LocatorPingChannel.h"
#include "presentation/ParticipantBuiltinChannel.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/PsServiceIterator.h"
#include "presentation/PsServicePropertyAccess.h"
#include "presentation/PsServicePropertyCheck.h"
#include "presentation/RemoteParticipantRemove.h"

#include "BuiltinChannelTestSupport.h"
#include "InterParticipantChannelFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace locatorping {

using builtinchannels::ChannelSide;
using builtinchannels::within;

constexpr MIGRtpsGuid kGuidA = {0x7f000021, 0x91, 0xA1, 0x1c1};
constexpr MIGRtpsGuid kGuidB = {0x7f000022, 0x92, 0xA2, 0x1c1};

JIXNtpTime ms(int n)
{
    return JIXNtpTime{n / 1000,
                      JIXNtpTime_fracFromNanosec(static_cast<uint32_t>(n % 1000) * 1000000u)};
}

/* A forwarder that keeps every reachability list the channel sends; its
 * "DDSServiceRequest" sample is a ping message (the stand-in service
 * request writer's type). */
struct RecordingForwarder {
    PRESPsServiceBuiltinChannelForwarder base;
    std::mutex lock;
    std::vector<std::vector<JIXNetioLocator>> sent;
    PRESLocatorPingMessage sample;

    RecordingForwarder()
    {
        base.createSample = [](void *f) -> void * {
            return &static_cast<RecordingForwarder *>(f)->sample;
        };
        base.deleteSample = [](void *, void *) {};
        base.transformSampleFromPres = [](void *f, void **out, const void *pres) -> int {
            auto *me = static_cast<RecordingForwarder *>(f);
            const auto *r = static_cast<const PRESLocatorReachabilityRequest *>(pres);
            if (r->serviceId != PRES_LOCATOR_PING_SERVICE_REQUEST_ID) return 0;
            std::lock_guard<std::mutex> g(me->lock);
            if (me->refusals > 0) {
                --me->refusals;
                return 0;
            }
            me->sent.emplace_back(r->locators->locators,
                                  r->locators->locators + r->locators->count);
            PRESLocatorPingMessage_initialize(&me->sample);
            me->sample.guid = r->instanceId;
            *out = &me->sample;
            return 1;
        };
        base.returnSampleLoan = [](void *, void *) {};
        base.transformSampleToPres = [](void *, void **, const void *) -> int { return 0; };
        base.returnPresSampleLoan = [](void *, void *) {};
    }
    std::vector<std::vector<JIXNetioLocator>> lists()
    {
        std::lock_guard<std::mutex> g(lock);
        return sent;
    }
    /* Makes the next count transforms fail (nothing recorded). */
    void refuse(int count)
    {
        std::lock_guard<std::mutex> g(lock);
        refusals = count;
    }
    int refusals = 0; /* under lock */
};

class LocatorPingChannelTwoParticipants : public ::testing::Test {
protected:
    void SetUp() override
    {
        a = new ChannelSide(kGuidA);
        b = new ChannelSide(kGuidB);
        a->builtinChannelForwarder = &forwarderA;
        b->builtinChannelForwarder = &forwarderB;
        a->up();
        ASSERT_FALSE(HasFatalFailure());
        b->up();
        ASSERT_FALSE(HasFatalFailure());
    }

    /* Creates side s's channel with a stand-in service request writer
     * (0x00020082, best effort, in the channel's writer group on its
     * topic) and enables both. beforeEnable (may be empty) runs between
     * the writers' creation and the channel's enabling and gives what
     * runs right after it (may be empty). */
    PRESLocatorPingChannel *open(
        ChannelSide *s, const JIXNtpTime &pingPeriod, const JIXNtpTime &checkPeriod,
        const std::function<std::function<void()>(PRESLocatorPingChannel *)> &beforeEnable = {})
    {
        PRESLocatorPingChannelProperty p = {0, pingPeriod, checkPeriod, 0};
        /* The reader's listener locks the locator table (the table area,
         * level 10): its group's area is that same area, as the simple
         * endpoint discovery's groups are. */
        PRESLocatorPingChannel *c =
            PRESLocatorPingChannel_new(s->participant, PRESParticipant_getFacade(s->participant),
                                       s->participant->tableEA, s->publisherEA, &p, s->worker);
        EXPECT_NE(nullptr, c);
        if (c == nullptr) return nullptr;
        PRESPsServiceWriterProperty w = *PRESPsServiceWriterProperty_getDefault();
        w.reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
        int reason = 0;
        PRESLocalEndpoint *requests = PRESParticipant_createLocalEndpoint(
            s->participant, &reason, nullptr, c->writerGroup, c->topic,
            PRES_SERVICE_REQUEST_WRITER_OID, &w, nullptr, 0, s->worker);
        EXPECT_NE(nullptr, requests);
        /* with authentication the secure stand-in (0xFF020082) too */
        PRESLocalEndpoint *secureRequests = nullptr;
        if (s->participant->property.securityEnabled) {
            secureRequests = PRESParticipant_createLocalEndpoint(
                s->participant, &reason, nullptr, c->writerGroup, c->topic,
                PRES_SERVICE_REQUEST_SECURE_WRITER_OID, &w, nullptr, 0, s->worker);
            EXPECT_NE(nullptr, secureRequests);
        }
        std::function<void()> afterEnable;
        if (beforeEnable) afterEnable = beforeEnable(c);
        EXPECT_EQ(1, PRESLocatorPingChannel_enable(c, s->worker));
        if (afterEnable) afterEnable();
        EXPECT_TRUE(PRESParticipant_enableBuiltinEndpoint(s->participant, 0, requests, s->worker));
        if (secureRequests != nullptr) {
            EXPECT_TRUE(PRESParticipant_enableBuiltinEndpoint(s->participant, 0, secureRequests,
                                                              s->worker));
        }
        (s == a ? channelA : channelB) = c;
        return c;
    }

    /* s learns of other: the remote participant, then the channel. */
    void learn(ChannelSide *s, PRESLocatorPingChannel *c, ChannelSide *other, Announcement *an)
    {
        ASSERT_EQ(1, s->learnOf(*other, an));
        const MIGRtpsGuid prefix = other->prefix();
        ASSERT_EQ(1, PRESLocatorPingChannel_assertRemoteParticipant(c, &prefix, &an->property,
                                                                    nullptr, s->worker));
    }

    /* Both channels, A's pinging every pingPeriodOfA and checking never,
     * B's doing neither, each side knowing the other. */
    void openKnowingEachOther(const JIXNtpTime &pingPeriodOfA, PRESLocatorPingChannel **ca,
                              PRESLocatorPingChannel **cb)
    {
        const JIXNtpTime never = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        *ca = open(a, pingPeriodOfA, never);
        *cb = open(b, never, never);
        ASSERT_NE(nullptr, *ca);
        ASSERT_NE(nullptr, *cb);
        learn(a, *ca, b, &announcementOfB);
        learn(b, *cb, a, &announcementOfA);
    }

    static JIXNtpTime stampOf(ChannelSide *s, const MIGRtpsGuid &prefix,
                              const JIXNetioLocator &locator)
    {
        return builtinchannels::locatorStampOf(s->participant, prefix, locator, s->worker);
    }

    void TearDown() override
    {
        /* Stale chains fall due within one period (at most 100 ms here). */
        auto shutdown = [](ChannelSide *s, PRESLocatorPingChannel *c) {
            return [s, c] {
                if (c == nullptr) return;
                PRESLocatorPingChannel_shutdown(c, s->worker);
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            };
        };
        auto erase = [](ChannelSide *s, PRESLocatorPingChannel *c) {
            return [s, c] { PRESLocatorPingChannel_delete(c, s->worker); };
        };
        if (b != nullptr) b->down(shutdown(b, channelB), erase(b, channelB));
        if (a != nullptr) a->down(shutdown(a, channelA), erase(a, channelA));
        delete b;
        delete a;
    }

    ChannelSide *a = nullptr;
    ChannelSide *b = nullptr;
    PRESLocatorPingChannel *channelA = nullptr;
    PRESLocatorPingChannel *channelB = nullptr;
    RecordingForwarder forwarderA;
    RecordingForwarder forwarderB;
    Announcement announcementOfA;
    Announcement announcementOfB;
};

using builtinchannels::destinationCountOf;

}  // namespace locatorping

#endif
