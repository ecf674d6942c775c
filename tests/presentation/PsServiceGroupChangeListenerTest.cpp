/* Group listeners and the endpoint listener read, on a real participant
 * and service whose endpoints are enabled by the service's own enabling
 * (the linking tests' fixtures): where a publisher's or subscriber's new
 * listener is stored (the group and each endpoint not being destroyed),
 * when the group's notify event is posted (listener, mask and an enabled
 * group), what the reads return, the kinds refused, and the slots of the
 * service's table. Events are caught by a recording generator. */
#include "PsServiceLinkReaderFixture.h"
#include "PsServiceLinkWriterFixture.h"
#include "RecordCopierSupport.h"
#include "RecordingEventGenerator.h"

#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceGroupChange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using linkwriter::PsServiceLinkWriterFixture;

/* The group notify events among the recorded posts. */
std::vector<PRESPsServiceNotifyEventStorage> groupPosts(const RecordingEventGenerator &g,
                                                        const PRESPsServiceEventListener &listener)
{
    std::vector<PRESPsServiceNotifyEventStorage> out;
    for (const auto &post : g.posts) {
        if (post.listener != &listener.listener) continue;
        PRESPsServiceNotifyEventStorage e;
        std::memcpy(&e, post.storage.data(), sizeof e);
        out.push_back(e);
    }
    return out;
}

class PsServiceGroupChangeListenerWriterTest : public PsServiceLinkWriterFixture {
protected:
    PRESService *base() { return &service->base; }
    PRESGroup *publisher() { return reinterpret_cast<PRESGroup *>(&group()->group); }

    PRESPsWriterListener *groupListenerOf(const REDAWeakReference &wr, PRESStatusMask *mask)
    {
        PRESPsWriterListener *l = nullptr;
        withWriter(wr, [&](PRESPsServiceWriterRW *w) {
            l = w->groupListener;
            *mask = w->groupListenerMask;
        });
        return l;
    }

    PRESPsWriterListener listener = {};
    PRESPsWriterListener other = {};
    RecordingEventGenerator events;
};

TEST_F(PsServiceGroupChangeListenerWriterTest, APublishersListenerReachesItsWritersAndPostsOnce)
{
    const REDAWeakReference w1 = makeWriter(0x80000003, true);
    const REDAWeakReference w2 = makeWriter(0x80000103, false);
    const REDAWeakReference w3 = makeWriter(0x80000203, false);
    withWriter(w3, [](PRESPsServiceWriterRW *w) { w->writer.state = PRES_PS_ENTITY_STATE_DESTROYING; });
    EXPECT_EQ(nullptr, PRESPsService_getGroupListener(base(), publisher(), worker));

    LogCapture log;
    int reason = 0;
    {
        RecordingEventGeneratorInstalled installed(service->facade, &events);
        ASSERT_EQ(1, PRESPsService_setGroupListener(base(), &reason, publisher(), &listener, 0x24,
                                                    worker))
            << log.text();
    }
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ(&listener, PRESPsService_getGroupListener(base(), publisher(), worker));
    EXPECT_EQ(0x24u, group()->listenerMask);
    PRESStatusMask mask = 0;
    EXPECT_EQ(&listener, groupListenerOf(w1, &mask));
    EXPECT_EQ(0x24u, mask);
    EXPECT_EQ(&listener, groupListenerOf(w2, &mask));
    /* a writer being destroyed keeps what it had */
    EXPECT_EQ(nullptr, groupListenerOf(w3, &mask));
    const auto posts = groupPosts(events, service->eventListeners.notifyPsWriterGroup);
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ(0, REDAWeakReference_compare(&publisherWR, &posts[0].record));
    EXPECT_EQ(0x24u, posts[0].mask);
    EXPECT_EQ(1u, events.posts.size());

    /* mask 0, no listener or a disabled group: stored, no event */
    struct Case {
        const char *name;
        PRESPsWriterListener *listener;
        PRESStatusMask mask;
        int32_t groupState;
    };
    const Case cases[] = {
        {"mask 0", &other, 0, PRES_PS_ENTITY_STATE_ENABLED},
        {"no listener", nullptr, 0x24, PRES_PS_ENTITY_STATE_ENABLED},
        {"group not enabled", &other, 0x24, PRES_PS_ENTITY_STATE_CREATED},
    };
    for (const Case &k : cases) {
        group()->group.state = k.groupState;
        events.posts.clear();
        {
            RecordingEventGeneratorInstalled installed(service->facade, &events);
            ASSERT_EQ(1, PRESPsService_setGroupListener(base(), &reason, publisher(), k.listener,
                                                        k.mask, worker))
                << k.name;
        }
        EXPECT_TRUE(events.posts.empty()) << k.name;
        EXPECT_EQ(k.listener, PRESPsService_getGroupListener(base(), publisher(), worker)) << k.name;
        EXPECT_EQ(k.listener, groupListenerOf(w2, &mask)) << k.name;
        EXPECT_EQ(k.mask, mask) << k.name;
    }
    group()->group.state = PRES_PS_ENTITY_STATE_ENABLED;
    EXPECT_FALSE(log.contains("!")) << log.text();

    /* a refused event fails the operation; the listener stays stored */
    events.answer = 0;
    {
        RecordingEventGeneratorInstalled installed(service->facade, &events);
        EXPECT_EQ(0, PRESPsService_setGroupListener(base(), &reason, publisher(), &listener, 0x4,
                                                    worker));
    }
    EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    EXPECT_TRUE(log.contains("!add event")) << log.text();
    EXPECT_EQ(&listener, PRESPsService_getGroupListener(base(), publisher(), worker));
}

TEST_F(PsServiceGroupChangeListenerWriterTest, AWritersOwnListenerIsReadBackAndOtherKindsRefused)
{
    const REDAWeakReference w1 = makeWriter(0x80000003, true);
    const REDAWeakReference w2 = makeWriter(0x80000103, true);
    PRESPsWriter *h1 = nullptr;
    PRESPsWriter *h2 = nullptr;
    withWriter(w1, [&](PRESPsServiceWriterRW *w) { h1 = &w->writer; });
    withWriter(w2, [&](PRESPsServiceWriterRW *w) { h2 = &w->writer; });
    int reason = 0;
    ASSERT_EQ(1, PRESPsService_setLocalEndpointListener(base(), &reason,
                                                        reinterpret_cast<PRESLocalEndpoint *>(h1),
                                                        &other, 0, worker));
    EXPECT_EQ(&other, PRESPsService_getLocalEndpointListener(
                          base(), reinterpret_cast<PRESLocalEndpoint *>(h1), worker));
    EXPECT_EQ(nullptr, PRESPsService_getLocalEndpointListener(
                           base(), reinterpret_cast<PRESLocalEndpoint *>(h2), worker));

    /* the slots of the service's table are these operations */
    typedef void *(*GetEndpoint)(PRESService *, PRESLocalEndpoint *, REDAWorker *);
    typedef void *(*GetGroup)(PRESService *, PRESGroup *, REDAWorker *);
    typedef int (*SetGroup)(PRESService *, int *, PRESGroup *, const void *, PRESStatusMask,
                            REDAWorker *);
    EXPECT_EQ(&other, reinterpret_cast<GetEndpoint>(base()->getLocalEndpointListener)(
                          base(), reinterpret_cast<PRESLocalEndpoint *>(h1), worker));
    {
        RecordingEventGeneratorInstalled installed(service->facade, &events);
        EXPECT_EQ(1, reinterpret_cast<SetGroup>(base()->setGroupListener)(
                         base(), &reason, publisher(), &listener, 0, worker));
    }
    EXPECT_EQ(&listener,
              reinterpret_cast<GetGroup>(base()->getGroupListener)(base(), publisher(), worker));

    /* kinds of neither table: refused */
    LogCapture log;
    PRESPsWriter wrongEndpoint = *h1;
    wrongEndpoint.guid.objectId = 0x80000001;
    EXPECT_EQ(nullptr, PRESPsService_getLocalEndpointListener(
                           base(), reinterpret_cast<PRESLocalEndpoint *>(&wrongEndpoint), worker));
    PRESPsWriterGroup wrongGroup = group()->group;
    wrongGroup.guid.objectId = 0x000001c1;
    EXPECT_EQ(nullptr, PRESPsService_getGroupListener(
                           base(), reinterpret_cast<PRESGroup *>(&wrongGroup), worker));
    EXPECT_EQ(0, PRESPsService_setGroupListener(base(), &reason,
                                                reinterpret_cast<PRESGroup *>(&wrongGroup),
                                                &listener, 0, worker));
    EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    EXPECT_TRUE(log.contains("!precondition")) << log.text();
}

/* A publisher's listener changed between two listeners, round after
 * round, while another worker reads it (PRESPsService_getGroupListener,
 * which copies the listener without the record's area, checked by the
 * modification epoch): the listener is stored in an atomic word (run under
 * ThreadSanitizer, which checks the reads against the stores). Every read
 * returns one of the two. */
TEST_F(PsServiceGroupChangeListenerWriterTest, APublishersListenerReadMeanwhileIsAStoredOne)
{
    /* the handle, taken once: the fixture's look opens the record */
    PRESGroup *const g = publisher();
    int reason = 0;
    RecordingEventGeneratorInstalled installed(service->facade, &events);
    ASSERT_EQ(1, PRESPsService_setGroupListener(base(), &reason, g, &listener, 0x24, worker));
    REDAWorker *reading = REDAWorkerFactory_createWorker(factory, "reading");
    ASSERT_NE(nullptr, reading);
    std::atomic<bool> running{true};
    std::atomic<int> reads{0}, strange{0};
    std::thread reader([&]() {
        while (running.load() || reads.load() == 0) {
            void *l = PRESPsService_getGroupListener(base(), g, reading);
            if (l != &listener && l != &other) ++strange;
            ++reads;
        }
    });
    while (reads.load() == 0) std::this_thread::yield();
    LogCapture log;
    int stored = 0;
    for (int round = 0; round < 20; ++round) {
        PRESPsWriterListener *next = round % 2 == 0 ? &other : &listener;
        if (PRESPsService_setGroupListener(base(), &reason, g, next, 0x24, worker) != 1 ||
            PRESPsService_getGroupListener(base(), g, worker) != next) {
            break;
        }
        ++stored;
    }
    running = false;
    reader.join();
    REDAWorkerFactory_destroyWorker(factory, reading);
    EXPECT_EQ(20, stored) << log.text();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(0, strange.load());
}

class PsServiceGroupChangeListenerReaderTest : public linkreader::PsServiceLinkReaderFixture {
protected:
    PRESPsReaderGroupListener listener = {};
    PRESPsReaderListener own = {};
    RecordingEventGenerator events;
};

TEST_F(PsServiceGroupChangeListenerReaderTest, ASubscribersListenerReachesItsReadersAndPostsOnce)
{
    linkreader::LocalReader d;
    d.oid = 0x80000004;
    const REDAWeakReference r1 = makeReader(d);
    /* kind 61 is a reader too (left disabled: its queue does not fit the
     * fixture's type) */
    d.oid = 0x8000013d;
    d.enable = false;
    const REDAWeakReference r2 = makeReader(d);
    PRESPsReader *h2 = nullptr;
    withReader(r2, [&](PRESPsServiceReaderRW *r) {
        r->listener = &own;
        h2 = &r->reader;
    });
    LogCapture log;
    int reason = 0;
    PRESGroup *subscriber = reinterpret_cast<PRESGroup *>(subscriberHandle());
    {
        RecordingEventGeneratorInstalled installed(service->facade, &events);
        ASSERT_EQ(1, PRESPsService_setGroupListener(&service->base, &reason, subscriber,
                                                    &listener, 0x8, worker))
            << log.text();
    }
    EXPECT_EQ(&listener, PRESPsService_getGroupListener(&service->base, subscriber, worker));
    for (const REDAWeakReference &r : {r1, r2}) {
        withReader(r, [&](PRESPsServiceReaderRW *rw) {
            EXPECT_EQ(&listener, rw->groupListener);
            EXPECT_EQ(0x8u, rw->groupListenerMask);
        });
    }
    const auto posts = groupPosts(events, service->eventListeners.notifyPsReaderGroup);
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ(0x8u, posts[0].mask);
    EXPECT_EQ(&own, PRESPsService_getLocalEndpointListener(
                        &service->base, reinterpret_cast<PRESLocalEndpoint *>(h2), worker));

    /* a handle whose kind octet is 0x3e (the builtin subscriber's) reads
     * the reader-group table */
    PRESPsReaderGroup alias = *subscriberHandle();
    alias.guid.objectId = 0x0000003e;
    EXPECT_EQ(&listener, PRESPsService_getGroupListener(
                             &service->base, reinterpret_cast<PRESGroup *>(&alias), worker));
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* A subscriber's listener and mask changed between two pairs, round
 * after round, while another worker copies the subscriber's record as the
 * readers' notice does (without its area, checked by the modification
 * epoch): both are stored in atomic words (run under ThreadSanitizer,
 * which checks the copies against the stores). A whole copy holds one of
 * the two pairs. */
TEST_F(PsServiceGroupChangeListenerReaderTest, ACopiedSubscriberSeesEachListenerChangeWhole)
{
    linkreader::LocalReader d;
    d.oid = 0x80000004;
    makeReader(d);
    PRESPsReaderGroupListener other = {};
    struct Pair {
        PRESPsReaderGroupListener *listener;
        PRESStatusMask mask;
    };
    const Pair pairs[2] = {{&listener, 0x8}, {&other, 0x4}};
    PRESGroup *subscriber = reinterpret_cast<PRESGroup *>(subscriberHandle());
    RecordingEventGeneratorInstalled installed(service->facade, &events);
    int reason = 0;
    ASSERT_EQ(1, PRESPsService_setGroupListener(&service->base, &reason, subscriber,
                                                pairs[0].listener, pairs[0].mask, worker));
    jixtest::RecordCopier<PRESPsServiceReaderGroupRW> copies(
        factory, service->readerGroupCursor[0], {subscriberWR},
        [&](const PRESPsServiceReaderGroupRW &rw) {
            for (const Pair &p : pairs) {
                if (rw.listener == p.listener && rw.listenerMask == p.mask) return true;
            }
            return false;
        });
    ASSERT_TRUE(copies.start());
    LogCapture log;
    int stored = 0;
    for (int round = 0; round < 20; ++round) {
        const Pair &p = pairs[(round + 1) % 2];
        if (PRESPsService_setGroupListener(&service->base, &reason, subscriber, p.listener, p.mask,
                                           worker) != 1 ||
            PRESPsService_getGroupListener(&service->base, subscriber, worker) != p.listener) {
            break;
        }
        ++stored;
    }
    copies.stop();
    EXPECT_EQ(20, stored) << log.text();
    EXPECT_GT(copies.copies(), 0);
    EXPECT_EQ(0, copies.torn());
}

}  // namespace
