/* An enabled reader's new QoS reaches the reader services it is
 * registered with: on a real participant and service with the real
 * reliable and best-effort reader services, the reader's queue takes the
 * new minimum separation, the reliable (or best-effort) reader service
 * gets the property enabling builds from the changed record (a reliable
 * reader's nack period), the record keeps
 * it, the modify event is posted once (its target, the re-evaluation of
 * the reader's matches, is not built and says so); a
 * reader the reliable service no longer knows fails the change with its
 * line. */
#include "presentation/PsReaderQueueImpl.h"
#include "presentation/PsServiceEndpoint.h"

#include "PsServiceLinkReaderFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

/* What the reader services were handed, and the posts, around the real
 * operations. */
struct Seen {
    std::vector<uint32_t> readers;
    std::vector<JIXNtpTime> nackPeriods;
    int posts = 0;
};
Seen g_seen;
COMMENDReaderService_setReaderPropertyFunction g_realSetProperty[2] = {};
JIXEventGenerator_postEventFunction g_realPost = nullptr;

template <int I>
int seeSetProperty(COMMENDReaderService *service, uint32_t oid,
                   const COMMENDReaderServiceReaderProperty *property, REDAWorker *worker)
{
    g_seen.readers.push_back(oid);
    g_seen.nackPeriods.push_back(property->nackPeriod);
    return g_realSetProperty[I](service, oid, property, worker);
}

int seePost(JIXEventGenerator *generator, const JIXNtpTime *time, const JIXNtpTime *snooze,
            const JIXEventGeneratorListener *listener, const void *storage, int32_t length)
{
    ++g_seen.posts;
    return g_realPost(generator, time, snooze, listener, storage, length);
}

class PsServiceLocalEndpointChangeReaderServiceTest : public linkreader::PsServiceLinkReaderFixture {
protected:
    void SetUp() override
    {
        PsServiceLinkReaderFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        g_seen = Seen();
        COMMENDReaderService *services[2] = {service->srReaderService, service->beReaderService};
        for (int i = 0; i < 2; ++i) {
            ASSERT_NE(nullptr, services[i]);
            g_realSetProperty[i] = services[i]->setReaderProperty;
        }
        services[0]->setReaderProperty = seeSetProperty<0>;
        services[1]->setReaderProperty = seeSetProperty<1>;
        JIXEventGenerator *generator = service->facade->eventGenerator;
        g_realPost = generator->postEvent;
        generator->postEvent = seePost;
    }
    void TearDown() override
    {
        if (service != nullptr) {
            service->srReaderService->setReaderProperty = g_realSetProperty[0];
            service->beReaderService->setReaderProperty = g_realSetProperty[1];
            service->facade->eventGenerator->postEvent = g_realPost;
        }
        PsServiceLinkReaderFixture::TearDown();
    }

    /* The property makeReader made d's reader with, then the change. */
    static PRESPsServiceReaderProperty changedProperty(const LocalReader &d)
    {
        PRESPsServiceReaderProperty p = *PRESPsServiceReaderProperty_getDefault();
        p.readerResourceLimits.maxRemoteWritersPerSample = 5;
        p.reliability.kind = d.reliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
        p.unicastLocators.locators.count = 1;
        p.unicastLocators.locators.locators[0] = linkwriter::socketLocator(d.port);
        p.minimumSeparation = {3, 0};
        p.reliableSettings.nackPeriod = {7, 0};
        return p;
    }

    int change(const REDAWeakReference &wr, const PRESPsServiceReaderProperty &p)
    {
        PRESPsReader *handle = nullptr;
        withReader(wr, [&](PRESPsServiceReaderRW *rw) { handle = &rw->reader; });
        int reason = 0;
        return PRESPsService_setLocalEndpointProperty(
            service, &reason, reinterpret_cast<PRESLocalEndpoint *>(handle), &p, worker);
    }
};

TEST_F(PsServiceLocalEndpointChangeReaderServiceTest, TheReaderServicesGetTheChangedProperty)
{
    struct Case {
        uint32_t oid;
        bool reliable;
    } const cases[] = {{0x80000004, true}, {0x80000104, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reliable ? "reliable" : "best effort");
        LocalReader d;
        d.oid = c.oid;
        d.reliable = c.reliable;
        d.port = jixtest::allocateUdpPort();
        const REDAWeakReference wr = makeReader(d);
        settleEvents();
        g_seen = Seen();
        LogCapture log;
        ASSERT_EQ(1, change(wr, changedProperty(d))) << log.text();
        EXPECT_EQ(std::vector<uint32_t>{c.oid}, g_seen.readers);
        ASSERT_EQ(1u, g_seen.nackPeriods.size());
        /* the reliable settings are a reliable reader's only */
        EXPECT_EQ(c.reliable ? 7 : 0, g_seen.nackPeriods[0].sec);
        EXPECT_EQ(1, g_seen.posts);
        withReader(wr, [&](PRESPsServiceReaderRW *rw) {
            EXPECT_EQ(c.reliable ? 7 : 0, rw->enabled.serviceProperty.nackPeriod.sec);
            EXPECT_EQ(3, static_cast<PRESPsReaderQueue *>(rw->queue)->property.minimumSeparation.sec);
        });
        settleEvents();
        for (const char *line : {"!srr", "!ber", "!fillEndpointLocator", "!copyToReaderRW"}) {
            EXPECT_FALSE(log.contains(line)) << log.text();
        }
    }
}

TEST_F(PsServiceLocalEndpointChangeReaderServiceTest, AReaderTheServiceNoLongerKnowsFailsTheChange)
{
    LocalReader d;
    d.port = jixtest::allocateUdpPort();
    const REDAWeakReference wr = makeReader(d);
    settleEvents();
    g_seen = Seen();
    service->srReaderService->destroyReader(service->srReaderService, d.oid, worker);
    LogCapture log;
    EXPECT_EQ(0, change(wr, changedProperty(d)));
    EXPECT_TRUE(log.contains("srr->modifyReader")) << log.text();
    EXPECT_EQ(0, g_seen.posts);
    /* the registration is gone for good: the teardown must not destroy it again */
    withReader(wr, [&](PRESPsServiceReaderRW *rw) {
        rw->enabled.reliableRegistration = REDA_WEAK_REFERENCE_INVALID;
    });
}

}  // namespace
