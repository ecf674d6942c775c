/* A changed local reader whose registration of a remote writer's channel
 * failed part-way: the channel got its remote writer queue before the
 * reliable reader service refused it, and stays unmatched with that queue.
 * The reader's next change gives the queue back when the channel is not to
 * match, and does not give the channel a second queue when it registers it
 * again (the real linking fixture, the reliable reader service refusing on
 * demand). */
#include "PsServiceLinkReaderFixture.h"

#include "presentation/PsReaderQueueImpl.h"
#include "presentation/PsServiceMatchModify.h"
#include "presentation/PsServiceMatchRemove.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

/* The reliable reader service's registration, refused once callsLeft more
 * calls were taken (-1: never). */
int g_callsLeft = -1;
COMMENDReaderService_assertRemoteWriterFunction g_assert = nullptr;
int refusingAssert(COMMENDReaderService *srr, uint32_t readerOid, const MIGRtpsGuid *writerGuid,
                   const void *ref1, const void *ref2, const void *property, REDAWorker *worker)
{
    if (g_callsLeft == 0) return 0;
    if (g_callsLeft > 0) --g_callsLeft;
    return g_assert(srr, readerOid, writerGuid, ref1, ref2, property, worker);
}

class ModifyLocalReaderFailedChannel : public linkreader::PsServiceLinkReaderFixture {
protected:
    int modify(const PRESPsServiceEndpointEventStorage &event, int callsLeft)
    {
        COMMENDReaderService *srr = service->srReaderService;
        g_assert = srr->assertRemoteWriter;
        g_callsLeft = callsLeft;
        srr->assertRemoteWriter = refusingAssert;
        LogCapture log;
        const JIXNtpTime now = {1, 0};
        const int answer = PRESPsService_modifyLocalReaderInRrwTable(service, &event, &now, worker);
        srr->assertRemoteWriter = g_assert;
        logText = log.text();
        return answer;
    }

    int32_t readerQueueWriters(const REDAWeakReference &reader)
    {
        int32_t n = -1;
        withReader(reader, [&](PRESPsServiceReaderRW *r) {
            n = static_cast<PRESPsReaderQueue *>(r->queue)->remoteWriterCount;
        });
        return n;
    }

    std::string logText;
};

/* A writer of two channels, linked while marked incompatible (two
 * records, no match); a change registers channel 0 and fails at channel
 * 1, which keeps the queue it got. Then either the writer is marked
 * incompatible again, or the change is tried again. */
TEST_F(ModifyLocalReaderFailedChannel, AChannelWhoseRegistrationFailedKeepsOneQueueAtMost)
{
    struct Row {
        const char *name;
        bool incompatible;           /* the next change unmatches the pair */
        std::vector<int32_t> queues; /* per record after the next change */
        int32_t readerQueueWriters;  /* the writers the reader queue counts then */
    };
    const Row rows[] = {
        {"the pair no longer matching", true, {0, 0}, 0},
        {"the change tried again", false, {1, 1}, 1},
    };
    uint32_t oid = 0x80000003;
    uint32_t readerOid = 0x80000004;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        linkreader::LocalReader local;
        local.oid = readerOid;
        readerOid += 0x1000;
        const REDAWeakReference reader = makeReader(local);
        MIGRtpsGuid readerGuid = {};
        withReader(reader, [&](PRESPsServiceReaderRW *r) { readerGuid = r->reader.guid; });
        RemoteWriter d;
        d.oid = oid;
        oid += 0x1000;
        d.channels = 2;
        d.isIncompatible = 1;
        const REDAWeakReference writer = addRemoteWriter(d);
        ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker));
        withRemoteWriter(writer, [](PRESPsServiceRemoteWriterRW *rw) { rw->isIncompatible = 0; });
        ASSERT_EQ((std::vector<int32_t>{0, 0}), chained(readerGuid.objectId));

        const PRESPsServiceEndpointEventStorage event = {reader, readerGuid.objectId};
        EXPECT_EQ(0, modify(event, 1));
        EXPECT_NE(std::string::npos, logText.find("srr->assertRemoteWriter")) << logText;
        std::vector<linkwriter::Match> m = matches(readerGuid.objectId);
        ASSERT_EQ(2u, m.size());
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, m[1].rw.state);
        EXPECT_EQ(0u, m[1].rw.serviceMask);
        ASSERT_EQ((std::vector<int32_t>{1, 1}), chained(readerGuid.objectId));

        if (row.incompatible) {
            withRemoteWriter(writer,
                             [](PRESPsServiceRemoteWriterRW *rw) { rw->isIncompatible = 1; });
        }
        EXPECT_EQ(1, modify(event, -1)) << logText;
        EXPECT_EQ(row.queues, chained(readerGuid.objectId));
        EXPECT_EQ(row.readerQueueWriters, readerQueueWriters(reader));
        m = matches(readerGuid.objectId);
        ASSERT_EQ(2u, m.size());
        for (const linkwriter::Match &match : m) {
            EXPECT_EQ(row.incompatible ? PRES_PS_SERVICE_MATCH_STATE_UNMATCHED
                                       : PRES_PS_SERVICE_MATCH_STATE_ACTIVE,
                      match.rw.state);
        }

        const MIGRtpsGuid writerGuid = guidOf(d.oid);
        const JIXNtpTime now = {2, 0};
        ASSERT_EQ(
            1, PRESPsService_removeRemoteWriterInRrwTable(service, &writerGuid, &now, 2, worker));
        EXPECT_EQ(0, readerQueueWriters(reader));
        EXPECT_TRUE(matches(readerGuid.objectId).empty());
    }
}

}  // namespace
