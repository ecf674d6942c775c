/* KeyedFeeder: the subscription side of the keyed queue's loop tests over
 * the real reliable writer and reader services: each reader sample
 * listener call goes to the keyed queue's entry point for it (newData,
 * lostData, commitData, the free count) under a mutex that stands for the
 * subscriber's area; the activity slots are idle.
 * KeyedLoopFixture: the loop fixture with such a queue and feeder.
 * Threads: the reader service's receive and event threads call in; the
 * test takes the same mutex around its own calls on the queue.
 * Ownership: the queue and the remote writer queue stay the test's. */
#ifndef TESTS_PRESENTATION_CSTREADERCOLLATORLOOPFEEDER_H
#define TESTS_PRESENTATION_CSTREADERCOLLATORLOOPFEEDER_H

#include "presentation/CstReaderCollator.h"

#include "CstReaderCollatorTestSupport.h"
#include "KeyedTestTypePlugin.h"
#include "reliability/ReliableLoopFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

namespace jixtest {

/* The subscription side: each listener call goes to the keyed queue's entry
 * point for it under the mutex that stands for the subscriber's area. */
class KeyedFeeder {
public:
    KeyedFeeder(PRESCstReaderCollator *queue, PRESCstReaderCollatorRemoteWriterQueue *rwq)
        : queue_(queue), rwq_(rwq)
    {
        samples.onNewData = onNewData;
        samples.onLostData = onLostData;
        samples.onCommitData = onCommitData;
        samples.onGetFreeCount = onGetFreeCount;
        reliableloop::fillIdleReaderSlots(&samples, &activity, this);
    }
    KeyedFeeder(const KeyedFeeder &) = delete;
    KeyedFeeder &operator=(const KeyedFeeder &) = delete;

    COMMENDReaderSampleListener samples;
    COMMENDReaderActivityListener activity;
    std::mutex area;
    /* Under area. */
    int refused = 0;
    int lostCalls = 0;
    int32_t lost = 0;
    int32_t rejected = 0; /* refused for room and kept parked */

private:
    static KeyedFeeder *of(const void *param)
    {
        return static_cast<KeyedFeeder *>(const_cast<void *>(param));
    }
    static int onNewData(const COMMENDReaderSampleListener *l, COMMENDBitmap *received,
                         const REDASequenceNumber *next, MIGGeneratorSample *sample,
                         int reservedCount, const JIXNtpTime *now, const void *,
                         REDAWorker *worker)
    {
        KeyedFeeder *me = of(l->param);
        std::lock_guard<std::mutex> lock(me->area);
        const REDASequenceNumber none = {0, 0};
        int dataAvailable = 0;
        int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
        const int stored = PRESCstReaderCollator_newData(
            me->queue_, &dataAvailable, &lost, &lostReason, &rejected, &rejectedReason, nullptr,
            nullptr, me->rwq_, COMMENDBitmap_getLead(received), next != nullptr ? next : &none, 1,
            sample, nullptr, nullptr, 0, reservedCount, now, now, nullptr, nullptr, worker);
        me->lost += lost;
        me->rejected += rejected;
        if (!stored) ++me->refused;
        return stored;
    }
    static void onLostData(const COMMENDReaderSampleListener *l, COMMENDBitmap *received,
                           int reservedCount, const JIXNtpTime *now, int, const void *,
                           REDAWorker *worker)
    {
        KeyedFeeder *me = of(l->param);
        std::lock_guard<std::mutex> lock(me->area);
        ++me->lostCalls;
        int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
        PRESCstReaderCollator_lostData(me->queue_, &lost, &lostReason, &rejected, &rejectedReason,
                                       nullptr, me->rwq_, COMMENDBitmap_getLead(received),
                                       reservedCount, now, now, nullptr, nullptr, worker);
        me->lost += lost;
    }
    static void onCommitData(const COMMENDReaderSampleListener *l, COMMENDBitmap *received,
                             int reservedCount, const JIXNtpTime *now, const void *,
                             REDAWorker *worker)
    {
        KeyedFeeder *me = of(l->param);
        std::lock_guard<std::mutex> lock(me->area);
        int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
        PRESCstReaderCollator_commitData(me->queue_, &lost, &lostReason, &rejected,
                                         &rejectedReason, nullptr, me->rwq_,
                                         COMMENDBitmap_getLead(received), reservedCount, now, now,
                                         nullptr, nullptr, worker);
        me->lost += lost;
        me->rejected += rejected;
    }
    static uint32_t onGetFreeCount(const COMMENDReaderSampleListener *l, const void *,
                                   REDAWorker *)
    {
        KeyedFeeder *me = of(l->param);
        std::lock_guard<std::mutex> lock(me->area);
        const int32_t free = PRESCstReaderCollator_getFreeCount(me->queue_, me->rwq_);
        return free < 0 ? 0u : static_cast<uint32_t>(free);
    }

    PRESCstReaderCollator *queue_;
    PRESCstReaderCollatorRemoteWriterQueue *rwq_;
};

/* One pass of the application over the queue's instances in handle
 * order: each instance's samples are taken and finished under the
 * feeder's area, every valid one first handed to each(sample, info);
 * after() runs under the area after each finish that gave samples back.
 * Returns: the valid samples taken (a failed take fails the test). */
template <typename Each, typename After>
int takeEachInstanceOnce(PRESCstReaderCollator *queue, KeyedFeeder &feeder, REDAWorker *app,
                         Each each, After after)
{
    PRESInstanceHandle previous;
    std::memset(&previous, 0, sizeof previous);
    previous.length = 16;
    int taken = 0;
    for (;;) {
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t count = 0, fail = 0;
        std::lock_guard<std::mutex> lock(feeder.area);
        if (!PRESCstReaderCollator_getSampleArrays(queue, &infos, &data)) {
            ADD_FAILURE() << "no arrays";
            return taken;
        }
        const int ok = PRESCstReaderCollator_takeNextInstance(queue, &fail, &data, &count, &infos,
                                                              &count, -1, &previous, -1, -1, -1,
                                                              -1, nullptr, nullptr, app);
        EXPECT_EQ(1, ok) << "take next instance";
        for (int32_t i = 0; ok && i < count; ++i) {
            if (!infos[i]->validData) continue;
            each(static_cast<const KeyedTestSample *>(data[i]), infos[i]);
            ++taken;
        }
        if (ok && count > 0) {
            std::memcpy(previous.keyHash, infos[0]->instanceHandle.value, 16);
            previous.isValid = infos[0]->instanceHandle.isValid;
        }
        PRESCstReaderCollator_finish(queue, data, count, infos, count, nullptr, nullptr, app);
        PRESCstReaderCollator_returnSampleArrays(queue, &infos, &data);
        if (!ok || count == 0) return taken;
        after();
    }
}

/* The loop with a keyed queue of the keyed test type behind the reader:
 * a reliable, keep-all queue of the loop's reader (configure changes its
 * property further), the remote writer queue of the loop's writer, and the
 * feeder as the reader's listeners. Call makeQueue before startLoop. */
class KeyedLoopFixture : public reliableloop::ReliableLoopFixture {
protected:
    void makeQueue(const std::function<void(PRESCstReaderCollatorProperty *)> &configure)
    {
        using namespace reliableloop;
        KeyedTestType::reset();
        plugin = KeyedTestType::plugin();
        PRESCstReaderCollatorProperty p;
        PRESCstReaderCollatorProperty_setDefault(&p);
        p.readerGuid = {kReaderHost, kApp, kInstance, kReaderOid};
        p.reliabilityKind = 2;
        p.historyKind = 1; /* keep all */
        if (configure) configure(&p);
        queue = newCstReaderCollator(&p, &plugin);
        ASSERT_NE(nullptr, queue);
        const MIGRtpsGuid writer = {kWriterHost, kApp, kInstance, kWriterOid};
        const PRESReaderQueueRemoteWriterReliability reliability = {2, {1, 0}};
        int32_t reason = 0;
        rwq = PRESCstReaderCollator_getRemoteWriterQueue(queue, &reason, nullptr, &writer, nullptr,
                                                         nullptr, nullptr, 0, 0, nullptr,
                                                         &reliability, 0, 0);
        ASSERT_NE(nullptr, rwq);
        feeder.reset(new KeyedFeeder(queue, rwq));
        readerSamples = &feeder->samples;
        readerActivity = &feeder->activity;
    }

    void TearDown() override
    {
        ReliableLoopFixture::TearDown(); /* the reader is gone before the queue */
        feeder.reset();
        PRESCstReaderCollator_delete(queue);
        EXPECT_EQ(0, KeyedTestType::loanedSamples());
        KeyedTestType::reset();
    }

    PRESTypePlugin plugin;
    PRESCstReaderCollator *queue = nullptr;
    PRESCstReaderCollatorRemoteWriterQueue *rwq = nullptr;
    std::unique_ptr<KeyedFeeder> feeder;
};

}  // namespace jixtest

#endif
