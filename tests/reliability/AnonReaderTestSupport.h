/* The anonymous reader tests' fixture: the reliable reader fixture's
 * database, UDPv4 transport on 127.0.0.1 and passive facade on a manual
 * clock, carrying the anonymous reader service, the readers a test made
 * (destroyed at the end) and the subscription stand-in; submessages are
 * handed to the service's listener with exactly sized bodies. */
#ifndef TESTS_RELIABILITY_ANONREADERTESTSUPPORT_H
#define TESTS_RELIABILITY_ANONREADERTESTSUPPORT_H

#include "SrReaderTestSupport.h"

#include "reliability/AnonReaderService.h"

#include <cstring>
#include <vector>

/* The anonymous service beside the reliable reader fixture's facade,
 * database and subscription stand-in. */
class AnonReaderFixture : public SrReaderFixture {
protected:
    static constexpr uint32_t kAnnouncements = 0x000100c2; /* the writers it hears */

    void SetUp() override
    {
        SrReaderFixture::SetUp();
        if (HasFatalFailure()) return;
        anon = COMMENDAnonReaderService_new(database, &facade->head, nullptr, tableArea, worker);
        ASSERT_NE(nullptr, anon);
    }

    void shutdownLayers() override
    {
        if (anon != nullptr) {
            /* Readers a test destroyed itself are not found again. */
            const int masks = COMMENDLog_g_instrumentationMask.load();
            COMMENDLog_g_instrumentationMask.store(0);
            for (uint32_t oid : readers) anon->head.destroyReader(&anon->head, oid, worker);
            COMMENDLog_g_instrumentationMask.store(masks);
            anon->head.shutdown(&anon->head, worker);
            REDADatabase_cleanup(database, nullptr, worker);
            anon->head.deleteService(&anon->head, worker);
            anon = nullptr;
        }
        SrReaderFixture::shutdownLayers();
    }

    int createAnonReader(uint32_t oid = kReaderOid)
    {
        readers.push_back(oid);
        standIn.anonDelivery = 1;
        return anon->head.createReader(&anon->head, &readerWR, oid, &standIn.samples,
                                       &standIn.activity, nullptr, &readerProperty, recordArea,
                                       worker);
    }
    int assertAnonWriter(const MIGRtpsGuid &guid, uint32_t oid = kReaderOid,
                         const void *property = &kUnusedProperty)
    {
        uint8_t reference[32] = {0xAB};
        return anon->head.assertRemoteWriter(&anon->head, oid, &guid, reference, nullptr, property,
                                             worker);
    }
    int anonWriter(const MIGRtpsGuid &guid, REDAWeakReference *wrOut = nullptr,
                   COMMENDAnonReaderServiceRemoteWriterRW *rwOut = nullptr,
                   uint32_t oid = kReaderOid, REDAWorker *w = nullptr)
    {
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(anon->remoteWriterCursor, &c, nullptr,
                                                         w != nullptr ? w : worker)) {
            return 0;
        }
        const COMMENDAnonReaderServiceRemoteWriterKey key = {oid, guid};
        int found = REDACursor_gotoKeyEqual(c, nullptr, &key);
        if (found && rwOut != nullptr)
            std::memcpy(rwOut, REDACursor_modifyReadWriteArea(c, nullptr), sizeof *rwOut);
        if (found && wrOut != nullptr) found = REDACursor_lookupWeakReference(c, nullptr, wrOut);
        REDACursor_finish(c);
        return found;
    }
    /* Hands one submessage (E added) to the listener of record wr, the body
     * in a buffer of exactly its size. Returns: the listener's result. */
    int anonDeliver(const REDAWeakReference &wr, uint32_t id, uint8_t flags, const Body &body,
                    uint16_t octetsToInlineQos = 0, REDAWorker *w = nullptr)
    {
        std::vector<char> exact(body.octets.begin(), body.octets.end());
        exact.shrink_to_fit();
        MIGInterpreterContext c;
        std::memset(&c, 0, sizeof c);
        c.sourceVersion = 0x0201;
        c.sourceGuidPrefix[0] = writerGuid.hostId;
        c.sourceGuidPrefix[1] = writerGuid.appId;
        c.sourceGuidPrefix[2] = writerGuid.instanceId;
        c.readerId = kReaderOid;
        c.writerId = kAnnouncements;
        c.submessageId = id;
        c.submessageLength = static_cast<int32_t>(exact.size());
        c.body = exact.empty() ? nullptr : exact.data();
        c.flags = static_cast<uint8_t>(flags | 0x01);
        c.octetsToInlineQos = octetsToInlineQos;
        uint8_t peer[64] = {};
        std::memcpy(peer, &wr, sizeof wr);
        const JIXNtpTime reception = {0, 0};
        return COMMENDAnonReaderService_onSubmessage(&anon->submessageListener, &c, &reception,
                                                     peer, w != nullptr ? w : worker);
    }
    std::vector<int64_t> delivered() const
    {
        std::vector<int64_t> out;
        for (const auto &d : standIn.newData) out.push_back(d.sn);
        return out;
    }

    static constexpr int kUnusedProperty = 0; /* a property to point at */
    const MIGRtpsGuid anyParticipant = {0, 0, 0, kAnnouncements};
    COMMENDAnonReaderService *anon = nullptr;
    std::vector<uint32_t> readers;
};

#endif
