/* The held status calls of a changed local writer when memory fails: a
 * writer matched with more remote readers than its holder keeps calls for
 * without memory, whose change refuses them all (their deadlines), each
 * allocation of the change failing in turn, with the writer's own
 * publication matched listener walking the writer's matched readers on the
 * changing worker, as an application's matched callback does. Whatever
 * failed, the listener runs only once the walk's cursors are finished: its
 * walk does not fail or cut the change short, the change leaves no area
 * entered, and a call the holder could not keep leaves the status as an
 * untaken one (logged): the counts the listener did not see are still in
 * the writer's record for the next read. */
#include "PsServiceLinkWriterFixture.h"
#include "PsServiceMatchModifyRemoteTestSupport.h"

#include "datastruct/WorkerAreaSupport.h"
#include "presentation/Condition.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceMatchModify.h"
#include "presentation/PsServiceMatchRemove.h"

#include "platform/HeapTestSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace linkwriter;

constexpr uint32_t kWriterOid = 0x80000003;
constexpr int kReaders = PRES_PS_SERVICE_HELD_STATUS_CALLS_INLINE + 1;
constexpr JIXNtpTime kInfinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

/* The writer's own listener: each call walks the writer's matched readers
 * on the calling worker, counts its calls and failed walks and adds up the
 * current count changes it was given. */
struct Walker {
    PRESPsWriterListener listener = {}; /* first: the listener is the walker */
    PRESPsWriter *writer = nullptr;
    int calls = 0;
    int failedWalks = 0;
    int32_t currentChanges = 0;
    static void onMatched(PRESPsWriterListener *l, PRESPsWriter *, const PRESMatchStatus *s,
                          REDAWorker *worker)
    {
        auto *self = reinterpret_cast<Walker *>(l);
        ++self->calls;
        self->currentChanges += s->currentCountChange;
        PRESPsMatchIterator *it = nullptr;
        int32_t count = 0;
        if (!PRESPsWriter_beginGetMatchingPsReaders(self->writer, &it, &count, worker)) {
            ++self->failedWalks;
            return;
        }
        PRESInstanceHandle handle;
        int reason = 0;
        while (PRESPsWriter_getNextMatchingPsReader(self->writer, &reason, it, &handle, worker)) {
        }
        if (!PRESPsWriter_endGetMatchingPsReaders(self->writer, it, worker)) ++self->failedWalks;
    }
};

class PsServiceHeldStatusCallsTest : public PsServiceLinkWriterFixture {};

TEST_F(PsServiceHeldStatusCallsTest, AChangeMakesNoStatusCallInsideItsWalkWhenItsListCannotGrow)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    const REDAWeakReference writer = makeWriter(kWriterOid, true);
    REDAWeakReference readers[kReaders];
    MIGRtpsGuid guids[kReaders];
    for (int k = 0; k < kReaders; ++k) {
        RemoteReader d;
        d.oid = 0x80000004 + 0x100u * static_cast<uint32_t>(k);
        d.port = socket.port();
        readers[k] = addRemoteReader(d);
        guids[k] = guidOf(d.oid);
    }
    static_assert(std::is_standard_layout<Walker>::value, "the listener heads the walker");
    Walker walker;
    walker.listener.onPublicationMatched = Walker::onMatched;
    withWriter(writer, [&](PRESPsServiceWriterRW *w) { walker.writer = &w->writer; });
    ASSERT_NE(nullptr, walker.writer);
    const auto listen = [&](bool on) {
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            w->listener = on ? &walker.listener : nullptr;
            w->listenerMask = on ? PRES_STATUS_PUBLICATION_MATCHED : 0;
        });
    };
    /* the deadlines that refuse (true) or allow every pair */
    const auto setDeadlines = [&](bool refuse) {
        const JIXNtpTime readerDeadline = refuse ? JIXNtpTime{1, 0} : kInfinite;
        for (const REDAWeakReference &r : readers) {
            modifyremote::changeRecord<PRESPsServiceRemoteReaderRW>(
                service->remoteReaderCursor[0], r,
                [&](PRESPsServiceRemoteReaderRW *rw) { rw->deadline = readerDeadline; }, worker);
        }
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            w->qos.deadline = refuse ? JIXNtpTime{5, 0} : kInfinite;
        });
    };
    const PRESPsServiceEndpointEventStorage event = {writer, kWriterOid};

    int dropped = 0;
    for (jixtest::AllocationFailureSweep sweep("modifyLocalWriterInWrrTable", 2000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        /* every pair matched afresh, the counts' changes read */
        {
            LogCapture quiet;
            listen(false);
            for (const MIGRtpsGuid &g : guids) {
                PRESPsService_removeRemoteReaderInWrrTable(service, &g, worker);
            }
            setDeadlines(false);
            for (const REDAWeakReference &r : readers) {
                ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &r, worker)) << quiet.text();
            }
            setDeadlines(true);
            withWriter(writer, [&](PRESPsServiceWriterRW *w) {
                ASSERT_EQ(kReaders, w->statuses.publicationMatched.currentCount) << quiet.text();
                w->statuses.publicationMatched.currentCountChange = 0;
                w->statuses.publicationMatched.totalCountChange = 0;
            });
            listen(true);
        }
        walker.calls = 0;
        walker.failedWalks = 0;
        walker.currentChanges = 0;
        const jixtest::AreaEntries held(worker);
        LogCapture log;
        sweep.arm();
        const int changed = PRESPsService_modifyLocalWriterInWrrTable(service, &event, worker);
        const bool complete = sweep.disarm();
        listen(false);
        const std::string at = "step " + std::to_string(sweep.step()) + "\n" + log.text();
        if (log.contains("!create held status call")) ++dropped;
        EXPECT_TRUE(held.unchanged()) << "entries left " << held.now() << ", " << at;
        EXPECT_EQ(0, walker.failedWalks) << at;
        const PRESMatchStatus s = publicationMatched(writer);
        /* what the listener saw and what the record keeps make the change */
        EXPECT_EQ(s.currentCount - kReaders, walker.currentChanges + s.currentCountChange) << at;
        if (changed == 1) {
            EXPECT_EQ(0, s.currentCount) << at;
        }
        if (complete) {
            EXPECT_EQ(1, changed) << at;
            EXPECT_EQ(kReaders, walker.calls) << at;
        }
    }
    EXPECT_GT(dropped, 0) << "no step failed the held calls' list";
}

}  // namespace
