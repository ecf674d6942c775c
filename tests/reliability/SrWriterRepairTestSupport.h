/* SrWriterRepairTestSupport: the reliable writer's table fixture with a
 * writer that answers repairs, for the repair, send-data and NACK_FRAG
 * tests. The writer's history is the publication stand-in's; a sample
 * listener in front of it adds what a test sets per sequence number (the
 * reader's filter verdict, a directed reader, inline QoS with a
 * content-filter parameter, a second serialized form, a failing
 * serialization), counts loans and notes the thread of each request.
 * Received messages are described as short texts ("GAP[5,6) DATA6 HB#3")
 * so cases compare whole answers.
 * Threads: the test's; requests may come from the event thread. */
#ifndef TESTS_RELIABILITY_SRWRITERREPAIRTESTSUPPORT_H
#define TESTS_RELIABILITY_SRWRITERREPAIRTESTSUPPORT_H

#include "reliability/SrWriterTableFixture.h"

#include "reliability/BeWriterServiceTestSupport.h"
#include "reliability/FilterStatus.h"
#include "reliability/SrWriterRepair.h"
#include "reliability/SrWriterSendData.h"

#include "event/JobDispatcher.h"
#include "event/EventThread.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace repairtest {

inline REDASequenceNumber sn(uint32_t low) { return REDASequenceNumber{0, low}; }

/* An onFirstUnackedSnChange that keeps the history's samples (it only
 * reports the virtual number), for tests that repair after acknowledging. */
inline int keepHistory(const COMMENDWriterSampleListener *, REDASequenceNumber *virtualSn,
                       const COMMENDWriterHandle *, const MIGRtpsGuid *, int32_t,
                       const REDASequenceNumber *sn, REDAWorker *)
{
    if (virtualSn != nullptr) *virtualSn = *sn;
    return 1;
}

/* What a test makes of one stored sample when it is lent. */
struct SampleTweak {
    int filter = 0;                  /* 0 no result, 1 dropped, 2 passes */
    MIGRtpsGuid directedReader = {}; /* zero: every reader */
    std::string inlineQos;           /* replaces the inline QoS when set */
    int32_t signatureOffset = 0;
    bool twoForms = false; /* a second serialized form (id 2) */
    int32_t secondFormLength = -1; /* the second form's own length (-1: the first's) */
    bool onDemand = false; /* flags 0x4: serialized on request */
    bool secondFormOnDemand = false; /* flags 0x4, the second form not serialized yet */
    bool serializeFails = false;
};

/* A sample listener in front of the stand-in. */
class RepairHistory {
public:
    explicit RepairHistory(jixtest::PublicationStandIn *standIn) : standIn_(standIn)
    {
        /* Every slot reaches the stand-in with the stand-in's own record
         * (its listenerData); five of them are watched on the way. */
        listener = standIn->sampleListener;
        listener.listenerData = this;
        forward<&COMMENDWriterSampleListener::onFirstUnackedSnChange>();
        forward<&COMMENDWriterSampleListener::onBeAsynchPubCompleted>();
        forward<&COMMENDWriterSampleListener::onFirstNonElapsedSnUpdate>();
        forward<&COMMENDWriterSampleListener::onKeepDurationChange>();
        forward<&COMMENDWriterSampleListener::onDestinationUnreachable>();
        forward<&COMMENDWriterSampleListener::onSendWindowChange>();
        forward<&COMMENDWriterSampleListener::onQueueUpdate>();
        forward<&COMMENDWriterSampleListener::onWriterInfoListRequest>();
        listener.onDataRequest = onDataRequest;
        listener.onDataLoanFinish = onDataLoanFinish;
        listener.onSerializeSample = onSerializeSample;
        listener.onReturnSerializationBuffer = onReturnSerializationBuffer;
        listener.onAppAck = onAppAck;
    }

    /* A history whose cache has room for this many lent samples: a request made while as
     * many are lent is refused (the request fails) until loans come back; -1 no limit. */
    int refuseAtLent = -1;
    /* What such a refusal leaves in *found: 0, or COMMEND_WRITER_SAMPLE_HELD
     * (the sample is kept, only not to be lent now). */
    int32_t refusalFound = 0;
    int refused() const
    {
        std::lock_guard<std::mutex> g(mutex_);
        return refused_;
    }

    /* What onAppAck answers, and how often it was called. */
    int appAckResult = 1;
    int appAcks() const
    {
        std::lock_guard<std::mutex> g(mutex_);
        return appAcks_;
    }

    COMMENDWriterSampleListener listener;

    void tweak(uint32_t low, const SampleTweak &t)
    {
        std::lock_guard<std::mutex> g(mutex_);
        tweaks_[low] = t;
    }
    int lent() const
    {
        std::lock_guard<std::mutex> g(mutex_);
        return lent_;
    }
    int maxLent() const
    {
        std::lock_guard<std::mutex> g(mutex_);
        return maxLent_;
    }
    int requests() const
    {
        std::lock_guard<std::mutex> g(mutex_);
        return static_cast<int>(threads_.size());
    }
    std::set<std::thread::id> requestThreads() const
    {
        std::lock_guard<std::mutex> g(mutex_);
        return std::set<std::thread::id>(threads_.begin(), threads_.end());
    }
    int serialized() const
    {
        std::lock_guard<std::mutex> g(mutex_);
        return serialized_;
    }
    int returnedBuffers() const
    {
        std::lock_guard<std::mutex> g(mutex_);
        return returnedBuffers_;
    }
    /* The inline QoS buffer of a tweaked sample (its current bytes). */
    std::string inlineQosOf(uint32_t low) const
    {
        std::lock_guard<std::mutex> g(mutex_);
        auto at = qos_.find(low);
        return at == qos_.end() ? std::string() : at->second;
    }
    /* Forgets the tweaks, their buffers and the counts (between cases). */
    void reset()
    {
        std::lock_guard<std::mutex> g(mutex_);
        tweaks_.clear();
        qos_.clear();
        payloads_.clear();
        secondForms_.clear();
        forms_.clear();
        threads_.clear();
        maxLent_ = lent_;
        serialized_ = 0;
        refused_ = 0;
        returnedBuffers_ = 0;
        appAcks_ = 0;
    }

private:
    static RepairHistory *of(const COMMENDWriterSampleListener *l)
    {
        return static_cast<RepairHistory *>(l->listenerData);
    }

    /* A slot passed on unchanged: the stand-in's callback with the
     * stand-in's record. */
    template <auto Slot, typename Type = decltype(Slot)>
    struct Forward;
    template <auto Slot, typename... Args>
    struct Forward<Slot, int (*COMMENDWriterSampleListener::*)(const COMMENDWriterSampleListener *,
                                                               Args...)> {
        static int call(const COMMENDWriterSampleListener *l, Args... args)
        {
            const COMMENDWriterSampleListener *inner = &of(l)->standIn_->sampleListener;
            return (inner->*Slot)(inner, args...);
        }
    };
    template <auto Slot>
    void forward()
    {
        listener.*Slot = standIn_->sampleListener.*Slot == nullptr ? nullptr : Forward<Slot>::call;
    }

    static int onDataRequest(const COMMENDWriterSampleListener *l, MIGGeneratorSample **out,
                             int32_t *found, REDASequenceNumber *first, REDASequenceNumber *next,
                             REDASequenceNumber *firstVirtual, void *value, int32_t scaling,
                             const COMMENDWriterHandle *h, const REDASequenceNumber *wanted,
                             int32_t filterIndex, int32_t *filterResult, const JIXNtpTime *now,
                             const MIGRtpsGuid *reported, REDAWorker *worker)
    {
        RepairHistory *self = of(l);
        {
            std::lock_guard<std::mutex> g(self->mutex_);
            if (self->refuseAtLent >= 0 && self->lent_ >= self->refuseAtLent) {
                self->threads_.push_back(std::this_thread::get_id());
                ++self->refused_;
                *found = self->refusalFound;
                return 0;
            }
        }
        const COMMENDWriterSampleListener *inner = &self->standIn_->sampleListener;
        const int ok =
            inner->onDataRequest(inner, out, found, first, next, firstVirtual, value, scaling, h,
                                 wanted, filterIndex, filterResult, now, reported, worker);
        std::lock_guard<std::mutex> g(self->mutex_);
        self->threads_.push_back(std::this_thread::get_id());
        if (!ok || !*found) return ok;
        ++self->lent_;
        if (self->lent_ > self->maxLent_) self->maxLent_ = self->lent_;
        MIGGeneratorSample *s = *out;
        auto *pair = reinterpret_cast<COMMENDFilterStatusWord *>(filterResult);
        pair->status = 0;
        pair->state = 1;
        auto t = self->tweaks_.find(wanted->low);
        if (t == self->tweaks_.end()) return ok;
        const SampleTweak &tw = t->second;
        if (tw.filter == 1) *pair = {1, 0};
        if (tw.filter == 2) *pair = {0, 0};
        s->directedReader = tw.directedReader;
        if (!tw.inlineQos.empty()) {
            std::string &q = self->qos_[wanted->low];
            if (q.empty()) q = tw.inlineQos;
            s->inlineQos.pointer = &q[0];
            s->inlineQos.length = static_cast<int32_t>(q.size());
            s->flags = static_cast<uint8_t>(s->flags | 0x2);
            s->signatureOffset = tw.signatureOffset;
        }
        auto &forms = self->forms_[wanted->low];
        if ((tw.twoForms || tw.onDemand || tw.secondFormOnDemand) && s->serializedData != forms) {
            forms[0] = s->serializedData[0];
            forms[0].encapsulationId = 1;
            forms[1] = forms[0];
            forms[1].encapsulationId = 2;
            if (tw.onDemand) {
                self->payloads_[wanted->low] = std::string(forms[0].pointer, forms[0].length);
                forms[0].pointer = nullptr;
                forms[0].length = 0;
                s->flags = static_cast<uint8_t>(s->flags | 0x4);
            }
            if (tw.secondFormOnDemand) {
                forms[1].pointer = nullptr;
                forms[1].length = 0;
                s->flags = static_cast<uint8_t>(s->flags | 0x4);
            }
            if (tw.twoForms && tw.secondFormLength >= 0) {
                std::string &b = self->secondForms_[wanted->low];
                b.assign(static_cast<size_t>(tw.secondFormLength), 'z');
                forms[1].pointer = &b[0];
                forms[1].length = tw.secondFormLength;
            }
            s->serializedData = forms;
        }
        return ok;
    }
    static int onDataLoanFinish(const COMMENDWriterSampleListener *l, MIGGeneratorSample *s,
                                const COMMENDWriterHandle *h, REDAWorker *worker)
    {
        RepairHistory *self = of(l);
        {
            std::lock_guard<std::mutex> g(self->mutex_);
            --self->lent_;
        }
        const COMMENDWriterSampleListener *inner = &self->standIn_->sampleListener;
        return inner->onDataLoanFinish(inner, s, h, worker);
    }
    static int onSerializeSample(const COMMENDWriterSampleListener *l, const COMMENDWriterHandle *,
                                 MIGGeneratorSample *s, uint16_t, REDAWorker *)
    {
        RepairHistory *self = of(l);
        std::lock_guard<std::mutex> g(self->mutex_);
        ++self->serialized_;
        const uint32_t low = s->sn.low;
        auto t = self->tweaks_.find(low);
        if (t != self->tweaks_.end() && t->second.serializeFails) return 0;
        std::string &p = self->payloads_[low];
        s->serializedData[0].pointer = &p[0];
        s->serializedData[0].length = static_cast<int32_t>(p.size());
        return 1;
    }
    static int onReturnSerializationBuffer(const COMMENDWriterSampleListener *l,
                                           const COMMENDWriterHandle *, MIGGeneratorSample *,
                                           uint16_t, REDAWorker *)
    {
        RepairHistory *self = of(l);
        std::lock_guard<std::mutex> g(self->mutex_);
        ++self->returnedBuffers_;
        return 1;
    }

    static int onAppAck(const COMMENDWriterSampleListener *l, const COMMENDWriterHandle *,
                        const void *, const MIGRtpsGuid *, const MIGRtpsGuid *, const JIXNtpTime *,
                        REDAWorker *)
    {
        RepairHistory *self = of(l);
        std::lock_guard<std::mutex> g(self->mutex_);
        ++self->appAcks_;
        return self->appAckResult;
    }

    jixtest::PublicationStandIn *standIn_;
    int appAcks_ = 0;
    mutable std::mutex mutex_;
    std::map<uint32_t, SampleTweak> tweaks_;
    std::map<uint32_t, std::string> qos_;
    std::map<uint32_t, std::string> payloads_;
    std::map<uint32_t, std::string> secondForms_;
    std::map<uint32_t, MIGGeneratorSerializedData[2]> forms_;
    std::vector<std::thread::id> threads_;
    int lent_ = 0;
    int maxLent_ = 0;
    int serialized_ = 0;
    int refused_ = 0;
    int returnedBuffers_ = 0;
};

/* Reads the 64-bit sequence number at offset of a submessage body. */
inline uint32_t word(const std::string &body, size_t offset, bool little)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t octet = static_cast<uint8_t>(body[offset + i]);
        v |= little ? octet << (8 * i) : octet << (8 * (3 - i));
    }
    return v;
}
inline uint64_t snAt(const std::string &body, size_t offset, bool little)
{
    return static_cast<uint64_t>(word(body, offset, little)) << 32 | word(body, offset + 4, little);
}

/* One message as text: "DATA<sn>", "GAP[<start>,<base>)", "HB<first>-<last>#<count>",
 * "FRAG<sn>", "CONF", separated by spaces; INFO_TS and INFO_DST left out. */
inline std::string describe(const std::string &message)
{
    std::string out;
    for (const betest::Submessage &s : betest::submessagesOf(message)) {
        const bool little = (s.flags & 1) != 0;
        std::string item;
        if (s.id == betest::SM_DATA && s.body.size() >= 20) {
            item = "DATA" + std::to_string(snAt(s.body, 12, little));
        } else if (s.id == betest::SM_GAP && s.body.size() >= 24) {
            item = "GAP[" + std::to_string(snAt(s.body, 8, little)) + "," +
                   std::to_string(snAt(s.body, 16, little)) + ")";
        } else if (s.id == betest::SM_HEARTBEAT && s.body.size() >= 28) {
            item = "HB" + std::to_string(snAt(s.body, 8, little)) + "-" +
                   std::to_string(snAt(s.body, 16, little)) + "#" +
                   std::to_string(word(s.body, 24, little)) + ((s.flags & 0x2) ? "F" : "");
        } else if (s.id == 0x16 && s.body.size() >= 20) {
            item = "FRAG" + std::to_string(snAt(s.body, 12, little));
        } else if (s.id == 0x1d || s.id == 0x1e) {
            item = "CONF";
        } else if (s.id == betest::SM_INFO_TS || s.id == betest::SM_INFO_DST) {
            continue;
        } else {
            item = "id" + std::to_string(s.id);
        }
        if (!out.empty()) out += " ";
        out += item;
    }
    return out;
}

/* The messages joined with " | ". */
inline std::string describeAll(const std::vector<std::string> &messages)
{
    std::string out;
    for (const std::string &m : messages) {
        if (!out.empty()) out += " | ";
        out += describe(m);
    }
    return out;
}

/* The body of the first DATA of a message (after its 4-octet header). */
inline std::string firstDataBody(const std::vector<std::string> &messages)
{
    for (const std::string &m : messages) {
        for (const betest::Submessage &s : betest::submessagesOf(m)) {
            if (s.id == betest::SM_DATA) return s.body;
        }
    }
    return std::string();
}

}  // namespace repairtest

/* The table fixture with one synchronous writer (oid kWriterOid, forms
 * 1 and 2, budget 5000 octets, overhead 512) whose history is the
 * stand-in's behind a RepairHistory, and one reader at a UdpSink. */
class SrWriterRepairFixture : public SrWriterTableFixture {
protected:
    static constexpr uint32_t kWriterOid = 0x302;

    void SetUp() override
    {
        SrWriterTableFixture::SetUp();
        if (service == nullptr) return;
        std::memset(encapsulations, 0, sizeof encapsulations);
        encapsulations[0].encapsulationId = 1;
        encapsulations[1].encapsulationId = 2;
    }

    void shutdownLayers() override
    {
        if (service != nullptr) {
            for (uint32_t oid : writers) service->base.destroyWriter(&service->base, oid, worker);
        }
        writers.clear();
        if (bucket != nullptr) {
            JIXEventJobDispatcher_removeTokenBucket(facade->head.jobDispatcher, bucket, worker);
        }
        if (thread != nullptr) {
            JIXEventJobDispatcher_removeThread(facade->head.jobDispatcher, thread, worker);
        }
        bucket = nullptr;
        thread = nullptr;
        SrWriterTableFixture::shutdownLayers();
    }

    /* An agent function that sends nothing: the tests read the jobs
     * scheduled on the agent. */
    static int32_t idleAgent(const void *, const void *, const void *, int32_t granted,
                             REDASkiplist *, REDAWorker *)
    {
        return granted;
    }

    /* Makes agent an idle agent of the fixture's bucket and thread, keyed by
     * tag and oid, and gives it to locator at, which designates form 1
     * (index 0). */
    void giveAgent(const FixtureLocator &at, unsigned char tag, uint32_t oid)
    {
        unsigned char agentKey[64] = {tag};
        std::memcpy(agentKey + 4, &oid, sizeof oid);
        const unsigned char value[8] = {};
        agent = JIXEventJobDispatcher_assertAgent(facade->head.jobDispatcher, bucket, thread,
                                                  idleAgent, agentKey, value, worker);
        ASSERT_NE(nullptr, agent);
        onLocator(at, [&](COMMENDWriterServiceLocatorRW &l) {
            l.agent = agent;
            l.designatedEncapsulation = 1;
            l.designatedEncapsulationIndex = 0;
        });
    }

    /* Makes an asynchronous writer and reader as makeWriterAndReader does,
     * on a passive bucket with a manual thread, and gives the reader's
     * locator an agent of its own. */
    void makeAsyncWriterAndReader(
        const std::function<void(COMMENDSrWriterServiceWriterProperty &)> &tweak = nullptr,
        uint32_t oid = kWriterOid)
    {
        JIXEventJobDispatcherTokenBucketProperty bp = {1, -1, -1, -1, -1, {1, 0}};
        unsigned char bucketKey[64] = {0x52};
        if (bucket == nullptr) {
            bucket = JIXEventJobDispatcher_assertTokenBucket(facade->head.jobDispatcher, nullptr,
                                                             nullptr, nullptr, nullptr, bucketKey,
                                                             &bp, worker);
        }
        ASSERT_NE(nullptr, bucket);
        JIXEventJobDispatcherThreadProperty tp = {1, JIXEventThreadSettings_default()};
        unsigned char threadKey[64] = {0x53};
        if (thread == nullptr) {
            thread = JIXEventJobDispatcher_assertThread(facade->head.jobDispatcher, threadKey,
                                                        tableArea, &tp, worker);
        }
        ASSERT_NE(nullptr, thread);
        makeWriterAndReader(
            [&](COMMENDSrWriterServiceWriterProperty &p) {
                p.tokenBucket = bucket;
                p.asyncPublisherThread = thread;
                p.jobGroupSize = 64;
                if (tweak) tweak(p);
            },
            nullptr, oid);
        /* One agent per writer. */
        ASSERT_NO_FATAL_FAILURE(giveAgent(locator, 0x54, oid));
    }

    /* A job scheduled on the agent: its sequence number and storage. */
    struct ScheduledRepair {
        REDASequenceNumber sn;
        uint32_t firstFragment; /* fragment jobs only */
        uint32_t lastFragment;
        REDAWeakReference reader;
        uint32_t nextFragment;
        int32_t size;
    };
    std::vector<ScheduledRepair> scheduledJobs(bool fragments = false)
    {
        std::vector<ScheduledRepair> out;
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(agent->scheduledJobs); n != nullptr;
             n = REDASkiplistNode_getNext(n)) {
            const auto *job = static_cast<const JIXEventJobDispatcherScheduledJob *>(n->userData);
            ScheduledRepair r;
            std::memset(&r, 0, sizeof r);
            if (fragments) {
                COMMENDSrWriterServiceFragmentJobStorage f;
                std::memcpy(&f, job->jobStorage, sizeof f);
                r.sn = f.sn;
                r.firstFragment = f.firstFragment;
                r.lastFragment = f.lastFragment;
            } else {
                std::memcpy(&r.sn, job->jobStorage, sizeof r.sn);
            }
            COMMENDSrWriterServiceScheduledJobStorage st;
            std::memcpy(&st, job->storage, sizeof st);
            r.reader = st.remoteReader;
            r.nextFragment = st.nextFragment;
            r.size = job->remainingSize;
            out.push_back(r);
        }
        return out;
    }

    /* Makes the writer (tweak changes the property further) and a reader
     * with one unicast locator at sink, designated encapsulation 1. */
    void makeWriterAndReader(
        const std::function<void(COMMENDSrWriterServiceWriterProperty &)> &tweak = nullptr,
        const COMMENDWriterActivityListener *activity = nullptr, uint32_t oid = kWriterOid)
    {
        writerOid = oid;
        writer = makeWriter(
            oid,
            [&](COMMENDSrWriterServiceWriterProperty &p) {
                p.encapsulationCount = 2;
                p.encapsulations = encapsulations;
                p.maxBytesPerNackResponse = 5000;
                p.rtpsOverhead = 512;
                if (tweak) tweak(p);
            },
            &history.listener, activity);
        reader = addUnicastReader(0x107, sink.port(), &locator);
    }

    /* Another reader of the writer (GUID entity objectId) with one unicast
     * locator at 127.0.0.1:port, designated encapsulation 1. Returns: its
     * reference; *at its locator. */
    REDAWeakReference addUnicastReader(uint32_t objectId, uint32_t port, FixtureLocator *at)
    {
        *at = addLocator(writer, writerOid, port, false);
        ReaderSetup setup;
        setup.objectId = objectId;
        setup.locators = {*at};
        const REDAWeakReference added = addReader(writer, writerOid, setup);
        onReader(added, [&](COMMENDSrWriterServiceRemoteReaderRW &r) {
            r.unicastDesignatedEncapsulation[0] = 1;
            r.unicastDesignatedEncapsulationIndex[0] = -1;
            r.unicastMaxMessageSize = 65000;
            std::memset(r.filterSignature, 0xA5, sizeof r.filterSignature);
        });
        return added;
    }

    /* Makes member (the reader by default) a member of multicast repair
     * group groupWR (its first group), reached with encapsulation 1 in
     * messages of up to 65000 octets. */
    void joinMulticastGroup(const REDAWeakReference &groupWR,
                            const REDAWeakReference *member = nullptr)
    {
        onReader(member != nullptr ? *member : reader,
                 [&](COMMENDSrWriterServiceRemoteReaderRW &r) {
                     r.groups[0] = groupWR;
                     r.groupCount = 1;
                     r.multicastDesignatedEncapsulation[0] = 1;
                     r.multicastDesignatedEncapsulationIndex[0] = -1;
                     r.multicastMaxMessageSize = 65000;
                 });
    }
    /* Stores samples low..high of size octets in the history and tells
     * the writer its range. */
    void store(const std::vector<uint32_t> &sns, size_t size)
    {
        for (uint32_t n : sns)
            standIn.addSample(repairtest::sn(n), std::string(size, 'a' + n % 26));
        syncRange();
    }
    /* Tells the reader's locator that up to highest was announced. */
    void announce(uint32_t highest)
    {
        onLocator(locator, [&](COMMENDWriterServiceLocatorRW &l) {
            l.highestSnAnnounced = repairtest::sn(highest);
            l.highestVirtualSnAnnounced = repairtest::sn(highest);
        });
    }

    /* Empties the history and the sink before the next case. */
    void nextCase()
    {
        standIn.removeBelow(REDASequenceNumber{0x7FFFFFFF, 0xFFFFFFFFu});
        history.reset();
        sink.drain(0);
    }
    void syncRange()
    {
        const REDASequenceNumber first = standIn.firstSn();
        const REDASequenceNumber last = standIn.lastSn();
        onWriter(writer, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
            w.firstAvailableSn = first;
            w.firstAvailableVirtualSn = first;
            w.lastAvailableSn = last;
            w.lastAvailableVirtualSn = last;
            w.firstUnackedSn = first;
        });
    }

    /* Records a request in the reader's nackBitmap: set bits from
     * requested, based at base, with responsePending when owed. */
    void request(uint32_t base, const std::vector<uint32_t> &requested, bool owed)
    {
        onReader(reader, [&](COMMENDSrWriterServiceRemoteReaderRW &r) {
            std::memset(&r.nackBitmap, 0, sizeof r.nackBitmap);
            r.nackBitmap.base = repairtest::sn(base);
            r.nackBitmap.numBits = 256;
            for (uint32_t n : requested) {
                const REDASequenceNumber s = repairtest::sn(n);
                MIGRtpsBitmap_setBit(&r.nackBitmap, &s, 1);
            }
            if (owed) r.flags |= COMMEND_SR_WRITER_READER_FLAG_RESPONSE_PENDING;
        });
    }

    /* Posts the send-data event for reader of writer (with nackCopy, as
     * the NACK's handling posts it), due at clockNow. */
    void postSendData(MIGRtpsBitmap *nackCopy = nullptr)
    {
        alignas(8) unsigned char buffer[JIX_EVENT_STORAGE_SIZE];
        std::memset(buffer, 0, sizeof buffer);
        COMMENDSrWriterServiceSendDataEventStorage storage;
        std::memset(&storage, 0, sizeof storage);
        storage.remoteReader = reader;
        storage.nackCopy = nackCopy;
        storage.writer = writer;
        std::memcpy(buffer, &storage, sizeof storage);
        JIXEventGenerator *g = facade->head.eventGenerator;
        const JIXNtpTime at = clockNow;
        const JIXNtpTime snooze = {0, 0};
        ASSERT_TRUE(g->postEvent(g, &at, &snooze, &service->sendDataListener.listener, buffer, 0));
    }

    /* A repair set based at base whose clear bits are requested. */
    static MIGRtpsBitmap requestSet(uint32_t base, const std::vector<uint32_t> &requested)
    {
        MIGRtpsBitmap b;
        std::memset(&b, 0, sizeof b);
        b.base = repairtest::sn(base);
        uint32_t last = base;
        for (uint32_t n : requested) last = n > last ? n : last;
        b.numBits = static_cast<int32_t>(last - base + 1);
        for (uint32_t &w : b.bits) w = 0xFFFFFFFFu;
        for (uint32_t n : requested) {
            const REDASequenceNumber s = repairtest::sn(n);
            MIGRtpsBitmap_setBit(&b, &s, 0);
        }
        return b;
    }

    /* Runs the synchronous repair for reader with the records open.
     * Returns: its result. */
    int repair(const MIGRtpsBitmap &set, uint32_t highest, bool answerOwed,
               bool byMulticast = false, const REDAWeakReference *multicastList = nullptr)
    {
        REDACursor *wc = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        REDACursor *rc = open(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
        EXPECT_TRUE(REDACursor_gotoWeakReference(wc, nullptr, &writer));
        EXPECT_TRUE(REDACursor_gotoWeakReference(rc, nullptr, &reader));
        auto *ro = static_cast<COMMENDSrWriterServiceWriterRO *>(REDACursor_getReadOnlyAreaFnc(wc));
        auto *rw = static_cast<COMMENDSrWriterServiceWriterRW *>(
            REDACursor_modifyReadWriteArea(wc, nullptr));
        auto *key = static_cast<COMMENDSrWriterServiceRemoteReaderKey *>(REDACursor_getKeyFnc(rc));
        auto *rro =
            static_cast<COMMENDSrWriterServiceRemoteReaderRO *>(REDACursor_getReadOnlyAreaFnc(rc));
        auto *rrw = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
            REDACursor_modifyReadWriteArea(rc, nullptr));
        const REDASequenceNumber high = repairtest::sn(highest);
        const int result = COMMENDSrWriterService_sendSyncRepairData(
            service, byMulticast ? 1 : 0, answerOwed ? 1 : 0, &high, &high, &set.base, &set, ro, rw,
            key, rro, rrw, multicastList, &clockNow, worker);
        REDACursor_finishReadWriteArea(rc);
        REDACursor_finishReadWriteArea(wc);
        release(rc);
        release(wc);
        return result;
    }

    COMMENDWriterEncapsulationInfo encapsulations[2];
    repairtest::RepairHistory history{&standIn};
    UdpSink sink;
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    FixtureLocator locator;
    JIXEventJobDispatcherTokenBucket *bucket = nullptr;
    JIXEventJobDispatcherThread *thread = nullptr;
    JIXEventJobDispatcherAgent *agent = nullptr;
    uint32_t writerOid = kWriterOid;
    JIXNtpTime clockNow = {100, 0};
};

#endif
