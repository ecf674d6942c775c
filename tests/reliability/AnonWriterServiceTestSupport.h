/* Test support of the anonymous writer service: the service beside the
 * best-effort writer fixture's passive facade, manual clock and capturing
 * transport, with helpers to create writers, assert remote readers by
 * destination list, fire events and write samples. */
#ifndef TESTS_RELIABILITY_ANONWRITERSERVICETESTSUPPORT_H
#define TESTS_RELIABILITY_ANONWRITERSERVICETESTSUPPORT_H

#include "BeWriterServiceTestSupport.h"
#include "../fuzz/WriterFuzzRig.h"

#include "reliability/AnonWriterService.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace anontest {

using namespace betest;

constexpr uint32_t kAnnouncer = COMMEND_ANON_PARTICIPANT_ANNOUNCER_OID;
constexpr uint32_t kOid = 0x00000302;

/* A sample the anonymous writer takes, with one serialized form. */
struct AnonSample {
    COMMENDAnonWriterServiceSample s = {};
    MIGGeneratorSerializedData data = {1, 0, nullptr};
    std::string payload;
    std::vector<JIXNetioLocator> locators;
    char qos[64] = {};

    explicit AnonSample(uint32_t sn, int32_t size = 12)
    {
        payload.assign(static_cast<size_t>(size), 'a');
        const REDASequenceNumber n = {0, sn};
        const JIXNtpTime ts = {100, 0};
        data.length = size;
        data.pointer = &payload[0];
        MIGGeneratorSample_set(&s.base, &n, nullptr, nullptr, 0, nullptr, &ts, nullptr, 0x05, 0, 0,
                               nullptr, nullptr, nullptr, nullptr, nullptr, &data);
        s.base.serializedData = &data;
    }
    void to(std::vector<JIXNetioLocator> l)
    {
        locators = std::move(l);
        s.locators = locators.data();
        s.locatorCount = static_cast<int32_t>(locators.size());
    }
    MIGGeneratorSample *base() { return &s.base; }
};

/* A history: sorted samples by number; onDataRequest lends the one asked
 * for and reports the next stored number (the sample's own number for the
 * newest), or, when nothing is stored at the number, the next stored one. */
struct History {
    COMMENDWriterSampleListener listener = {};
    std::map<uint32_t, std::unique_ptr<AnonSample>> samples;
    int lent = 0;
    int returned = 0;
    std::vector<int> lentAtReturn; /* lent, at each give-back */
    /* Room for this many samples on loan (as a database history whose
     * sample cache holds only loans): a request made while as many are
     * out is refused; -1 no limit. */
    int loanRoom = -1;
    int refused = 0;
    /* What a refusal leaves in *found: 0, or COMMEND_WRITER_SAMPLE_HELD
     * (the sample is kept, only not to be lent now). */
    int32_t refusalFound = 0;

    History()
    {
        listener.listenerData = this;
        listener.onDataRequest =
            [](const COMMENDWriterSampleListener *l, MIGGeneratorSample **out, int32_t *found,
               REDASequenceNumber *, REDASequenceNumber *next, REDASequenceNumber *, void *,
               int32_t, const COMMENDWriterHandle *, const REDASequenceNumber *sn, int32_t,
               int32_t *, const JIXNtpTime *, const MIGRtpsGuid *, REDAWorker *) {
                History *h = static_cast<History *>(l->listenerData);
                *found = 0;
                if (h->loanRoom >= 0 && h->lent - h->returned >= h->loanRoom) {
                    ++h->refused;
                    *found = h->refusalFound;
                    return 0;
                }
                auto at = jixfuzz::findSample(h->samples, sn->low, next);
                if (at != h->samples.end()) {
                    *out = at->second->base();
                    *found = 1;
                    ++h->lent;
                }
                return 1;
            };
        listener.onDataLoanFinish = [](const COMMENDWriterSampleListener *l, MIGGeneratorSample *,
                                       const COMMENDWriterHandle *, REDAWorker *) {
            History *h = static_cast<History *>(l->listenerData);
            ++h->returned;
            h->lentAtReturn.push_back(h->lent);
            return 1;
        };
    }
    void hold(uint32_t sn, int32_t size) { samples[sn].reset(new AnonSample(sn, size)); }
};

/* An ACKNACK body (after the reader and writer ids): lead, bit count,
 * words, count; little endian. bits: the set numbers relative to lead. */
inline std::string acknackBody(uint32_t lead, uint32_t numBits, const std::vector<uint32_t> &bits)
{
    uint32_t words[8] = {};
    for (uint32_t b : bits) words[b / 32] |= 0x80000000u >> (b % 32);
    std::string body;
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    put(0);
    put(lead);
    put(numBits);
    for (uint32_t i = 0; i < (numBits + 31) / 32; ++i) put(i < 8 ? words[i] : 0);
    put(1);
    return body;
}

inline std::vector<uint32_t> range(uint32_t from, uint32_t to)
{
    std::vector<uint32_t> r;
    for (uint32_t i = from; i <= to; ++i) r.push_back(i);
    return r;
}

/* Creates writer oid of anon with the given property (NULL: defaults)
 * and sample listener; expects the result expected.
 * Returns: the writer's weak reference. */
inline REDAWeakReference createAnonWriter(COMMENDAnonWriterService *anon, uint32_t oid,
                                          const COMMENDAnonWriterServiceWriterProperty *p,
                                          const COMMENDWriterSampleListener *listener,
                                          REDAExclusiveArea *area, REDAWorker *worker,
                                          int expected = 1)
{
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    COMMENDWriterHandle handle = {};
    handle.word[4] = 9;
    EXPECT_EQ(expected, anon->table.createWriter(&anon->table, &wr, oid, listener, nullptr, nullptr,
                                                 &handle, p, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, area, worker));
    return wr;
}

/* Asserts reader guid of writer with exactly the given locators, through
 * list (emptied first). Returns: the slot's result. */
inline int assertAnonReader(COMMENDAnonWriterService *anon, JIXNetioDestinationList *list,
                            const REDAWeakReference &writer, const MIGRtpsGuid &guid,
                            const std::vector<JIXNetioLocator> &locators, REDAWorker *worker)
{
    JIXNetioDestinationList_remove(list, nullptr, 0, 1, nullptr, worker);
    JIXNetioLocatorInlineListNode *first = nullptr;
    std::vector<JIXNetioLocator> old;
    if (JIXNetioDestinationList_startIteration(list, &first, worker)) {
        for (REDAInlineListNode *n = first != nullptr ? &first->node : nullptr; n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            old.push_back(reinterpret_cast<JIXNetioLocatorInlineListNode *>(n)->locator);
        }
        JIXNetioDestinationList_endIteration(list, worker);
    }
    int changed = 0;
    if (!old.empty()) {
        JIXNetioDestinationList_remove(list, old.data(), static_cast<int>(old.size()), 1, &changed,
                                       worker);
    }
    if (!locators.empty()) {
        EXPECT_TRUE(JIXNetioDestinationList_assert(
            list, locators.data(), static_cast<int>(locators.size()), &changed, worker));
    }
    COMMENDAnonWriterServiceRemoteReaderProperty p = {list};
    return anon->table.assertRemoteReader(&anon->table, nullptr, nullptr, &writer, nullptr, &guid,
                                          nullptr, 0, nullptr, &p, worker);
}

/* Hands one ACKNACK body to anon's listener for writer, as the
 * interpreter would after an INFO_REPLY with the unicast (default
 * 127.0.0.1) and optional multicast reply addresses. */
inline void deliverAcknack(COMMENDAnonWriterService *anon, const REDAWeakReference &writer,
                           std::string body, uint8_t flags, const uint8_t *unicast,
                           uint32_t unicastPort, const uint8_t *multicast, uint32_t multicastPort,
                           REDAWorker *worker)
{
    static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 127, 0, 0, 1};
    MIGInterpreterContext c;
    std::memset(&c, 0, sizeof c);
    std::memcpy(c.unicastReplyAddress, unicast != nullptr ? unicast : loopback, 16);
    c.unicastReplyPort = unicastPort;
    if (multicast != nullptr) std::memcpy(c.multicastReplyAddress, multicast, 16);
    c.multicastReplyPort = multicastPort;
    c.submessageId = 0x06;
    c.flags = flags;
    c.body = body.empty() ? nullptr : &body[0];
    c.submessageLength = static_cast<int32_t>(body.size());
    uint8_t peer[64] = {};
    std::memcpy(peer, &writer, sizeof writer);
    COMMENDAnonWriterService_onSubmessage(&anon->submessageListener, &c, nullptr, peer, worker);
}

/* The service with small tables over facade, and the destination list
 * (in an area of its own) remote readers are asserted through. */
struct AnonServiceRig {
    COMMENDAnonWriterService *anon = nullptr;
    REDAExclusiveArea *listArea = nullptr;
    JIXNetioDestinationList list = {};

    void open(REDADatabase *database, COMMENDFacade *facade, REDAExclusiveArea *tableArea,
              REDAWorker *worker)
    {
        COMMENDAnonWriterServiceProperty p;
        for (COMMENDAnonWriterServiceTableProperty &t : p.table) t = {4, -1, -1, 16};
        anon = COMMENDAnonWriterService_new(database, facade, &p, tableArea, worker);
        ASSERT_NE(anon, nullptr);
        listArea = REDADatabase_createExclusiveArea(database, 2, worker);
        ASSERT_NE(listArea, nullptr);
        ASSERT_TRUE(JIXNetioDestinationList_init(&list, listArea));
    }
    /* Shuts the service down and frees it, the list and its area. */
    void close(REDADatabase *database, REDAWorker *worker)
    {
        if (anon != nullptr) {
            COMMENDAnonWriterService_shutdown(&anon->table, worker);
            REDADatabase_cleanup(database, nullptr, worker);
            COMMENDAnonWriterService_delete(&anon->table, worker);
            anon = nullptr;
        }
        JIXNetioDestinationList_finalize(&list);
        if (listArea != nullptr) REDADatabase_destroyExclusiveArea(database, listArea, worker);
        listArea = nullptr;
    }
};

class AnonWriterFixture : public BeWriterFixture {
protected:
    void SetUp() override
    {
        BeWriterFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(rig.open(database, &facade->head, tableArea, worker));
        clock.set(1000);
    }
    void shutdownLayers() override
    {
        rig.close(database, worker);
        BeWriterFixture::shutdownLayers();
        for (VEXA_Transport_Plugin *m : extraMocks) m->delete_cEA(m, nullptr);
        extraMocks.clear();
    }
    void TearDown() override
    {
        shutdownLayers();
        BeWriterFixture::TearDown();
    }

    REDAWeakReference create(uint32_t oid, const COMMENDAnonWriterServiceWriterProperty *p,
                             int expected = 1)
    {
        return createAnonWriter(anon, oid, p, &listeners.sample, tableArea, worker, expected);
    }
    /* Asserts reader guid of writer with exactly the given locators. */
    int assertAnon(const REDAWeakReference &writer, const MIGRtpsGuid &guid,
                   const std::vector<JIXNetioLocator> &locators)
    {
        return assertAnonReader(anon, &list, writer, guid, locators, worker);
    }
    COMMENDAnonWriterServiceWriterRW writerRW(uint32_t oid)
    {
        COMMENDAnonWriterServiceWriterRW rw;
        std::memset(&rw, 0, sizeof rw);
        REDACursor *c = nullptr;
        EXPECT_TRUE(
            REDACursorPerWorker_assertAndStartCursorFnc(anon->writerCursor, &c, nullptr, worker));
        EXPECT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &oid));
        REDACursor_copyReadWriteArea(c, nullptr, &rw, sizeof rw, 0, 0);
        REDACursor_finish(c);
        return rw;
    }
    bool writerExists(uint32_t oid)
    {
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(anon->writerCursor, &c, nullptr, worker)) {
            return false;
        }
        const bool found = REDACursor_gotoKeyEqual(c, nullptr, &oid) != 0;
        REDACursor_finish(c);
        return found;
    }
    /* The ports the captured datagrams went to, with their submessages. */
    std::multiset<uint32_t> ports(const std::vector<Datagram> &d)
    {
        std::multiset<uint32_t> p;
        for (const Datagram &g : d) p.insert(g.port);
        return p;
    }
    void fireAt(int32_t sec)
    {
        clock.set(sec);
        COMMENDPassiveFacade_fireEvent(facade, worker);
    }
    int write(const REDAWeakReference &writer, AnonSample &s)
    {
        return anon->table.write(&anon->table, nullptr, &writer, nullptr, nullptr, s.base(),
                                 nullptr, nullptr, nullptr, worker);
    }
    static MIGRtpsGuid zeroPrefix(uint32_t entity) { return MIGRtpsGuid{0, 0, 0, entity}; }

    AnonServiceRig rig;
    COMMENDAnonWriterService *&anon = rig.anon;
    JIXNetioDestinationList &list = rig.list;
    std::vector<VEXA_Transport_Plugin *> extraMocks; /* deleted after the layers */
};

}  // namespace anontest

#endif
