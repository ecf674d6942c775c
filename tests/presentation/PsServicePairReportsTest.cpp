/* The pair reports of a changed local writer when memory fails: a writer
 * matched with more remote readers than the reports keep without memory,
 * whose change refuses them all (their deadlines), each allocation of the
 * change failing in turn, with the
 * service's deleted-pair listener walking the writer's matched readers on
 * the changing worker, as an application's matched callback does.
 * Whatever failed, the listener runs only once the walk's cursors are
 * finished: its walk does not cut the change's walk short (a change that
 * succeeded unmatched every pair and told each one, but for a report the
 * list could not grow for, which is dropped and logged) and the change
 * leaves no area entered. */
#include "PsServiceRefusedReadersFixture.h"

#include "datastruct/WorkerAreaSupport.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceMatchModify.h"

#include "platform/HeapTestSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace linkwriter;

/* The listener: each call walks the writer's matched readers on the
 * calling worker and counts its calls and failed walks. */
struct Walker {
    PRESPsWriter *writer = nullptr;
    int calls = 0;
    int failedWalks = 0;
    static void onDeleted(void *param, const MIGRtpsGuid *, const MIGRtpsGuid *, REDAWorker *worker)
    {
        auto *self = static_cast<Walker *>(param);
        ++self->calls;
        if (!walkMatchedReaders(self->writer, worker)) ++self->failedWalks;
    }
};

class PsServicePairReportsTest
        : public PsServiceRefusedReadersFixture<PRES_PS_SERVICE_PAIR_REPORTS_INLINE + 1> {};

TEST_F(PsServicePairReportsTest, AChangeTellsNoPairInsideItsWalkWhenItsListCannotGrow)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    makeWriterAndReaders(socket);
    Walker walker;
    withWriter(writer, [&](PRESPsServiceWriterRW *w) { walker.writer = &w->writer; });
    ASSERT_NE(nullptr, walker.writer);
    PRESPsServiceStatusListener &l = service->statusListener;
    const PRESPsServiceStatusListener saved = l;
    const PRESPsServiceEndpointEventStorage event = {writer, kWriterOid};

    int reportFailures = 0;
    for (jixtest::AllocationFailureSweep sweep("modifyLocalWriterInWrrTable", 2000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        /* every pair matched afresh */
        {
            LogCapture quiet;
            relinkAllowed(quiet);
            if (HasFatalFailure()) return;
            ASSERT_EQ(kReaders, publicationMatched(writer).currentCount) << quiet.text();
            setDeadlines(true);
        }
        walker = Walker{walker.writer};
        l.param = &walker;
        l.onDeletedMatchingPair = Walker::onDeleted;
        const jixtest::AreaEntries held(worker);
        LogCapture log;
        sweep.arm();
        const int changed = PRESPsService_modifyLocalWriterInWrrTable(service, &event, worker);
        const bool complete = sweep.disarm();
        l = saved;
        const std::string at = "step " + std::to_string(sweep.step()) + "\n" + log.text();
        const bool dropped = log.contains("!create pair report");
        if (dropped) ++reportFailures;
        EXPECT_TRUE(held.unchanged()) << "entries left " << held.now() << ", " << at;
        EXPECT_EQ(0, walker.failedWalks) << at;
        if (changed == 1) {
            EXPECT_EQ(0, publicationMatched(writer).currentCount) << at;
            EXPECT_EQ(dropped ? kReaders - 1 : kReaders, walker.calls) << at;
        }
        if (complete) {
            EXPECT_EQ(1, changed) << at;
        }
    }
    EXPECT_GT(reportFailures, 0) << "no step failed the reports' list";
}

}  // namespace
