/* PsServiceLinkWriterSteps: what the tests of linking remote readers with
 * the local writers share over PsServiceLinkWriterFixture: refreshing a
 * matched pair while another thread copies the match records, and the
 * steps (heartbeat readers, the allocation sweep of a reader's link) the
 * link tests run over whichever link writer fixture they build on.
 * Threads: the test's, the facade's, and the copying thread. */
#ifndef TESTS_PRESENTATION_PSSERVICELINKWRITERSTEPS_H
#define TESTS_PRESENTATION_PSSERVICELINKWRITERSTEPS_H

#include "AssignabilityOptionTypes.h"
#include "CountedMatchCrypto.h"
#include "EndpointTokenExchange.h"
#include "FreshWorkerSweep.h"
#include "PsServiceLinkWriterFixture.h"
#include "PsServiceMatchModifyRemoteTestSupport.h"
#include "SecurityTestSupport.h"
#include "ValueIsFilter.h"
#include "datastruct/WorkerAreaSupport.h"
#include "reliability/SrWriterService.h"
#include "reliability/WeakReferencePadding.h"

#include "presentation/ContentFilteredTopic.h"
#include "presentation/ParticipantEvent.h"
#include "presentation/PsServiceTopicQuery.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceMatchModify.h"
#include "presentation/PsServiceMatchModifyRemote.h"
#include "presentation/PsServiceMatchRemove.h"

#include "rtps/Interpreter.h"
#include "rtps/RtpsContent.h"

#include "writer_history/WriterHistoryMemory.h"
#include "writer_history/WriterHistoryRemoteReaderManager.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace linkwriter;

/* Refreshes the matched pair of reader and writer rounds times over the
 * reader changes change(0), change(1), ... change(changes - 1) while
 * another thread copies the match records, as the remote-endpoint change
 * paths and the activity check do (checked by the record's epoch): every
 * field the refresh changes in the open match is stored while a copy may
 * read it. A plain store there is a data race ThreadSanitizer reports. */
inline void refreshWhileMatchesAreCopied(PRESPsService *service, REDAWorkerFactory *factory,
                                         REDAWorker *worker, const REDAWeakReference &reader,
                                         const REDAWeakReference &writer, int changes,
                                         const std::function<void(int)> &change, int rounds = 20)
{
    jixtest::MatchCopyThread copier(factory,
                                    readEachMatchMatched(service->writerReaderMatchCursor[0]));
    copier.expectCopying();
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    for (int k = 0; k < rounds * changes && !testing::Test::HasFatalFailure(); ++k) {
        change(k % changes);
        log.clear();
        EXPECT_EQ(1, PRESPsService_refreshRemoteReaderWithLocalWriter(service, &reader, &writer,
                                                                      "test", worker))
            << log.text();
    }
    copier.stop();
}

/* The steps several of the link tests share, over whichever link writer
 * fixture they build on. */
template <class Fixture>
class LinkWriterSteps : public Fixture {
protected:
    /* Adds the reader of d's kind that expects virtual heartbeats
     * (0x80000004, at expecting) as *first and the one that does not
     * (0x80000104, at plain) as *second. */
    void addHeartbeatReaders(PsServiceLinkWriterFixture::RemoteReader d,
                             const ReaderSocket &expecting, const ReaderSocket &plain,
                             REDAWeakReference *first, REDAWeakReference *second)
    {
        d.oid = 0x80000004;
        d.port = expecting.port();
        d.expectsVirtualHB = true;
        *first = this->addRemoteReader(d);
        d.oid = 0x80000104;
        d.port = plain.port();
        d.expectsVirtualHB = false;
        *second = this->addRemoteReader(d);
    }

    /* Sweeps the allocations of linking reader (of guid) with the local
     * writers on a worker new to the tables (sweepLinkOnFreshWorker):
     * linked, the pair is one active match, which expectMatch(match, when,
     * step) checks further, counted once and the writer matched once; the
     * reader's removal then leaves no match, none counted and the writer
     * matched by none. Failures name what. */
    template <typename ExpectMatch>
    void sweepReaderLink(const char *what, const REDAWeakReference &reader,
                         const MIGRtpsGuid &guid, const REDAWeakReference &writer,
                         ExpectMatch expectMatch)
    {
        auto expectLinked = [&](const char *when, int step) {
            const std::vector<Match> m = this->matches();
            ASSERT_EQ(1u, m.size()) << what << when << step;
            EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state) << what << when << step;
            expectMatch(m[0], when, step);
            EXPECT_EQ(1, this->service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH])
                << what << when << step;
            EXPECT_EQ(1, this->publicationMatched(writer).currentCount) << what << when << step;
        };
        auto expectRemoved = [&](const char *when, int step) {
            ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(this->service, &guid,
                                                                    this->worker))
                << what << when << step;
            EXPECT_TRUE(this->matches().empty()) << what << when << step;
            EXPECT_EQ(0, this->service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH])
                << what << when << step;
            EXPECT_EQ(0, this->publicationMatched(writer).currentCount) << what << when << step;
        };
        /* a worker new to the tables: each cursor is made at its first use */
        jixtest::sweepLinkOnFreshWorker(
            what, this->factory,
            [&](REDAWorker *fresh) {
                return PRESPsService_linkToLocalWriter(this->service, &reader, fresh);
            },
            expectLinked, expectRemoved);
    }
};

}  // namespace

#endif
