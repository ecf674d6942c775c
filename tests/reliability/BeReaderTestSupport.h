/* The best-effort reader tests' fixture: the reliable reader fixture's
 * database, UDPv4 transport on 127.0.0.1 and passive facade on a manual
 * clock, carrying a best-effort reader service with one reader and the
 * subscription stand-in; submessages are handed to the service's listener
 * with exactly sized bodies. */
#ifndef TESTS_RELIABILITY_BEREADERTESTSUPPORT_H
#define TESTS_RELIABILITY_BEREADERTESTSUPPORT_H

#include "SrReaderTestSupport.h"

#include "reliability/BeReaderService.h"

class BeReaderFixture : public SrReaderFixture {
protected:
    void SetUp() override
    {
        SrReaderFixture::SetUp();
        /* A fatal assertion in the base SetUp only returns from that function, so without this
           check the service would be built on layers that may not exist. */
        if (HasFatalFailure()) return;
        be = COMMENDBeReaderService_new(database, &facade->head, nullptr, tableArea, worker);
        ASSERT_NE(nullptr, be);
        /* assertBeWriter defaults to a null property, so a test that fills this one in must pass
           its address. */
        std::memset(&beWriterProperty, 0, sizeof beWriterProperty);
    }

    void shutdownLayers() override
    {
        if (be != nullptr) {
            /* The list can hold ids whose creation failed or which a test already destroyed, so
               logging is muted for this loop only; errors from the shutdown below still show. */
            const int masks = COMMENDLog_g_instrumentationMask.load();
            COMMENDLog_g_instrumentationMask.store(0);
            for (uint32_t oid : readers) be->head.destroyReader(&be->head, oid, worker);
            COMMENDLog_g_instrumentationMask.store(masks);
            be->head.shutdown(&be->head, worker);
            /* Runs between shutdown and deleteService, so the service object still exists for
               anything the cleanup finalizes. */
            REDADatabase_cleanup(database, nullptr, worker);
            be->head.deleteService(&be->head, worker);
            be = nullptr;
        }
        SrReaderFixture::shutdownLayers();
    }

    int createBeReader(uint32_t oid = kReaderOid, int withActivity = 1)
    {
        /* Recorded before the attempt, so teardown also tries ids whose creation failed. */
        readers.push_back(oid);
        return be->head.createReader(&be->head, &readerWR, oid, &standIn.samples,
                                     withActivity ? &standIn.activity : nullptr, nullptr,
                                     &readerProperty, recordArea, worker);
    }

    /* Matches the writer; activity 0 gives no activity reference. */
    int assertBeWriter(const MIGRtpsGuid &guid, int activity = 1, uint32_t oid = kReaderOid,
                       const COMMENDBeReaderServiceRemoteWriterProperty *p = nullptr)
    {
        uint8_t reference[32] = {0xAB};
        uint8_t activityReference[32] = {0xCD};
        return be->head.assertRemoteWriter(&be->head, oid, &guid, reference,
                                           activity ? activityReference : nullptr, p, worker);
    }

    /* Whether the remote-writer record exists; *out gets a copy of its
     * areas. */
    int beWriter(const MIGRtpsGuid &guid, COMMENDBeReaderServiceRemoteWriterRW *rwOut = nullptr,
                 COMMENDBeReaderServiceRemoteWriterRO *roOut = nullptr,
                 REDAWeakReference *wrOut = nullptr, uint32_t oid = kReaderOid)
    {
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(be->remoteWriterCursor, &c, nullptr,
                                                         worker)) {
            /* A cursor that cannot start gives the same 0 as a missing record. */
            return 0;
        }
        /* Records are keyed by reader and writer together, so one writer matched to two readers
           has two of them. */
        const COMMENDBeReaderServiceRemoteWriterKey key = {oid, guid};
        int found = REDACursor_gotoKeyEqual(c, nullptr, &key);
        if (found && roOut != nullptr)
            std::memcpy(roOut, REDACursor_getReadOnlyAreaFnc(c), sizeof *roOut);
        if (found && rwOut != nullptr) {
            /* If no area is returned, *rwOut stays untouched although the result still says found;
               callers should initialize it. */
            void *area = REDACursor_modifyReadWriteArea(c, nullptr);
            if (area != nullptr) std::memcpy(rwOut, area, sizeof *rwOut);
        }
        if (found && wrOut != nullptr) found = REDACursor_lookupWeakReference(c, nullptr, wrOut);
        REDACursor_finish(c);
        return found;
    }

    /* Hands one submessage (E added) from writerGuid to the listener. */
    void beDeliver(uint32_t id, uint8_t flags, const Body &body, uint16_t octetsToInlineQos = 0,
                   uint16_t version = 0x0201)
    {
        beDeliverFrom(writerGuid, id, flags, body, octetsToInlineQos, version);
    }
    void beDeliverFrom(const MIGRtpsGuid &guid, uint32_t id, uint8_t flags, const Body &body,
                       uint16_t octetsToInlineQos = 0, uint16_t version = 0x0201)
    {
        /* A heap copy without spare capacity lets a memory checker catch reads past the end of the
           submessage. */
        std::vector<char> exact(body.octets.begin(), body.octets.end());
        exact.shrink_to_fit();
        MIGInterpreterContext c;
        std::memset(&c, 0, sizeof c);
        c.sourceVersion = version;
        c.sourceGuidPrefix[0] = guid.hostId;
        c.sourceGuidPrefix[1] = guid.appId;
        c.sourceGuidPrefix[2] = guid.instanceId;
        /* Delivery is addressed to kReaderOid, and the record lookup below defaults to it too;
           readers with other ids are not reached from here. */
        c.readerId = kReaderOid;
        c.writerId = guid.objectId;
        c.submessageId = id;
        c.submessageLength = static_cast<int32_t>(exact.size());
        c.body = exact.empty() ? nullptr : exact.data();
        c.flags = static_cast<uint8_t>(flags | 0x01);
        c.octetsToInlineQos = octetsToInlineQos;
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        /* On an unmatched writer this returns from the helper only; the calling test carries on
           unless it checks for fatal failures. */
        ASSERT_TRUE(beWriter(guid, nullptr, nullptr, &wr));
        uint8_t peer[64] = {};
        std::memcpy(peer, &wr, sizeof wr);
        const JIXNtpTime reception = {0, 0};
        COMMENDBeReaderService_onSubmessage(&be->submessageListener, &c, &reception, peer, worker);
    }

    void beData(int64_t sn, const std::string &payload = "abcd")
    {
        beDeliver(0x15, 0x04, Body().sn(sn).text(payload), 8);
    }
    void beBatch(int64_t sn, int64_t firstVirtual, uint32_t offset, uint32_t count)
    {
        beDeliver(0x18, 0x00,
                  Body().sn(sn).sn(firstVirtual).u32(offset).u32(count).u32(4).text("infoDATA"),
                  24);
    }
    void beGap(int64_t start, int64_t base, int bits = 0, uint32_t word = 0)
    {
        Body b;
        b.sn(start).sn(base).u32(static_cast<uint32_t>(bits));
        /* Rounds up to whole 32-bit words: 33 bits give two, the first being word and the second
           zero. With bits 0 no word follows, and the gap is start to base - 1, so (8, 11) covers 8
           to 10. */
        for (int i = 0; i < (bits + 31) / 32; ++i) b.u32(i == 0 ? word : 0);
        beDeliver(0x08, 0, b);
    }
    /* DATA_FRAG of sn: fragments first.. (count) of size fragmentSize of a
     * sampleSize-octet sample, whose octet i is 'a' + i % 26. */
    void beFrag(int64_t sn, uint32_t first, uint16_t count, uint16_t fragmentSize,
                uint32_t sampleSize, uint8_t flags = 0x00)
    {
        beFragFrom(writerGuid, sn, first, count, fragmentSize, sampleSize, flags);
    }
    void beFragFrom(const MIGRtpsGuid &guid, int64_t sn, uint32_t first, uint16_t count,
                    uint16_t fragmentSize, uint32_t sampleSize, uint8_t flags = 0x00)
    {
        Body b;
        b.sn(sn).u32(first).u16(count).u16(fragmentSize).u32(sampleSize);
        /* Fragment numbers start at 1. For first 2, count 2, size 1000 and a 2500-octet sample, i
           runs from 1000 to 2499, the last fragment being cut short by the sample's end. */
        for (uint32_t i = (first - 1) * fragmentSize;
             i < (first - 1 + count) * fragmentSize && i < sampleSize; ++i) {
            /* The octet depends on its position in the whole sample, so misplaced fragments show
               up on comparison with fragPayload, which must keep the same formula. Fragment sizes
               that are multiples of 26 would hide a swap. */
            b.octets.push_back(static_cast<char>('a' + i % 26));
        }
        beDeliverFrom(guid, 0x16, flags, b, 16);
    }
    static std::string fragPayload(uint32_t sampleSize)
    {
        std::string s;
        for (uint32_t i = 0; i < sampleSize; ++i) s.push_back(static_cast<char>('a' + i % 26));
        return s;
    }

    std::vector<int64_t> delivered() const
    {
        std::vector<int64_t> out;
        for (const auto &d : standIn.newData) out.push_back(d.sn);
        return out;
    }
    /* Each loss report as {position, count}. */
    std::vector<std::pair<int64_t, int>> losses() const
    {
        std::vector<std::pair<int64_t, int>> out;
        /* After 1 and 2, receiving 5 yields {5, 2}: two samples lost, reported at 5. */
        for (const auto &l : standIn.lost) out.emplace_back(l.lead, l.lostCount);
        return out;
    }
    std::vector<int64_t> commitsAt() const
    {
        std::vector<int64_t> out;
        for (const auto &c : standIn.commits) out.push_back(c.lead);
        return out;
    }
    COMMENDBeReaderServiceRemoteWriterRW beState(const MIGRtpsGuid &guid)
    {
        COMMENDBeReaderServiceRemoteWriterRW rw;
        /* If the record is missing, the expectation fails but the caller still gets zeros instead
           of indeterminate values. */
        std::memset(&rw, 0, sizeof rw);
        EXPECT_TRUE(beWriter(guid, &rw));
        return rw;
    }
    COMMENDBeReaderServiceRemoteWriterRW beState() { return beState(writerGuid); }
    int64_t lastReceived()
    {
        const COMMENDBeReaderServiceRemoteWriterRW rw = beState();
        return REDASequenceNumber_toInt64(&rw.lastReceivedSn);
    }

    COMMENDBeReaderService *be = nullptr;
    COMMENDBeReaderServiceRemoteWriterProperty beWriterProperty;
    std::vector<uint32_t> readers;
};

#endif
