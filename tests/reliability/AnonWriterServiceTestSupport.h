/* Test support of the anonymous writer service: the service beside the
 * best-effort writer fixture's passive facade, manual clock and capturing
 * transport, with helpers to create writers, assert remote readers by
 * destination list, fire events and write samples. */
#ifndef TESTS_RELIABILITY_ANONWRITERSERVICETESTSUPPORT_H
#define TESTS_RELIABILITY_ANONWRITERSERVICETESTSUPPORT_H

#include "BeWriterServiceTestSupport.h"

#include "reliability/AnonWriterService.h"

#include <gtest/gtest.h>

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

class AnonWriterFixture : public BeWriterFixture {
protected:
    void SetUp() override
    {
        BeWriterFixture::SetUp();
        if (HasFatalFailure()) return;
        COMMENDAnonWriterServiceProperty p;
        for (COMMENDAnonWriterServiceTableProperty &t : p.table) t = {4, -1, -1, 16};
        anon = COMMENDAnonWriterService_new(database, &facade->head, &p, tableArea, worker);
        ASSERT_NE(anon, nullptr);
        listArea = REDADatabase_createExclusiveArea(database, 2, worker);
        ASSERT_NE(listArea, nullptr);
        ASSERT_TRUE(JIXNetioDestinationList_init(&list, listArea));
        clock.set(1000);
    }
    void shutdownLayers() override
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
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        COMMENDWriterHandle handle = {};
        handle.word[4] = 9;
        EXPECT_EQ(expected, anon->table.createWriter(&anon->table, &wr, oid, &listeners.sample,
                                                     nullptr, nullptr, &handle, p, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr,
                                                     tableArea, worker));
        return wr;
    }
    /* Asserts reader guid of writer with exactly the given locators. */
    int assertAnon(const REDAWeakReference &writer, const MIGRtpsGuid &guid,
                   const std::vector<JIXNetioLocator> &locators)
    {
        JIXNetioDestinationList_remove(&list, nullptr, 0, 1, nullptr, worker);
        JIXNetioLocatorInlineListNode *first = nullptr;
        std::vector<JIXNetioLocator> old;
        if (JIXNetioDestinationList_startIteration(&list, &first, worker)) {
            for (REDAInlineListNode *n = first != nullptr ? &first->node : nullptr; n != nullptr;
                 n = REDAInlineListNode_getNext(n)) {
                old.push_back(reinterpret_cast<JIXNetioLocatorInlineListNode *>(n)->locator);
            }
            JIXNetioDestinationList_endIteration(&list, worker);
        }
        int changed = 0;
        if (!old.empty()) {
            JIXNetioDestinationList_remove(&list, old.data(), static_cast<int>(old.size()), 1,
                                           &changed, worker);
        }
        if (!locators.empty()) {
            EXPECT_TRUE(JIXNetioDestinationList_assert(
                &list, locators.data(), static_cast<int>(locators.size()), &changed, worker));
        }
        COMMENDAnonWriterServiceRemoteReaderProperty p = {&list};
        return anon->table.assertRemoteReader(&anon->table, nullptr, nullptr, &writer, nullptr,
                                              &guid, nullptr, 0, nullptr, &p, worker);
    }
    COMMENDAnonWriterServiceWriterRW writerRW(uint32_t oid)
    {
        COMMENDAnonWriterServiceWriterRW rw;
        std::memset(&rw, 0, sizeof rw);
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(anon->writerCursor, &c, nullptr,
                                                                worker));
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

    COMMENDAnonWriterService *anon = nullptr;
    REDAExclusiveArea *listArea = nullptr;
    JIXNetioDestinationList list = {};
    std::vector<VEXA_Transport_Plugin *> extraMocks; /* deleted after the layers */
};

}  // namespace anontest

#endif
