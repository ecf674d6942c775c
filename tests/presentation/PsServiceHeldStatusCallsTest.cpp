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
#include "PsServiceRefusedReadersFixture.h"

#include "datastruct/WorkerAreaSupport.h"
#include "presentation/Condition.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceMatchModify.h"

#include "platform/HeapTestSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace linkwriter;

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
        if (!walkMatchedReaders(self->writer, worker)) ++self->failedWalks;
    }
};

class PsServiceHeldStatusCallsTest
        : public PsServiceRefusedReadersFixture<PRES_PS_SERVICE_HELD_STATUS_CALLS_INLINE + 1> {};

TEST_F(PsServiceHeldStatusCallsTest, AChangeMakesNoStatusCallInsideItsWalkWhenItsListCannotGrow)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    makeWriterAndReaders(socket);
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
    const PRESPsServiceEndpointEventStorage event = {writer, kWriterOid};

    int dropped = 0;
    for (jixtest::AllocationFailureSweep sweep("modifyLocalWriterInWrrTable", 2000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        /* every pair matched afresh, the counts' changes read */
        {
            LogCapture quiet;
            listen(false);
            relinkAllowed(quiet);
            if (HasFatalFailure()) return;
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
