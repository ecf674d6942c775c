/* A local writer matched with Readers remote readers, whose change can
 * refuse them all (their deadlines), and a listener's walk of the writer's
 * matched readers on the calling worker, as an application's matched
 * callback does: for the tests of a change whose walk keeps its listeners'
 * calls until its cursors are finished. */
#ifndef TESTS_PRESENTATION_PSSERVICEREFUSEDREADERSFIXTURE_H
#define TESTS_PRESENTATION_PSSERVICEREFUSEDREADERSFIXTURE_H

#include "PsServiceLinkWriterFixture.h"
#include "PsServiceMatchModifyRemoteTestSupport.h"

#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceMatchRemove.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace linkwriter {

/* Walks writer's matched readers to the end on worker. Returns: false when
 * the walk could not begin or end. */
inline bool walkMatchedReaders(PRESPsWriter *writer, REDAWorker *worker)
{
    PRESPsMatchIterator *it = nullptr;
    int32_t count = 0;
    if (!PRESPsWriter_beginGetMatchingPsReaders(writer, &it, &count, worker)) return false;
    PRESInstanceHandle handle;
    int reason = 0;
    while (PRESPsWriter_getNextMatchingPsReader(writer, &reason, it, &handle, worker)) {
    }
    return PRESPsWriter_endGetMatchingPsReaders(writer, it, worker) != 0;
}

template <int Readers>
class PsServiceRefusedReadersFixture : public PsServiceLinkWriterFixture {
protected:
    static constexpr uint32_t kWriterOid = 0x80000003;
    static constexpr int kReaders = Readers;

    /* Makes the writer and its remote readers, all sending to socket. */
    void makeWriterAndReaders(const ReaderSocket &socket)
    {
        writer = makeWriter(kWriterOid, true);
        for (int k = 0; k < kReaders; ++k) {
            RemoteReader d;
            d.oid = 0x80000004 + 0x100u * static_cast<uint32_t>(k);
            d.port = socket.port();
            readers[k] = addRemoteReader(d);
            guids[k] = guidOf(d.oid);
        }
    }

    /* Sets the deadlines that refuse (true) or allow every pair. */
    void setDeadlines(bool refuse)
    {
        const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        const JIXNtpTime readerDeadline = refuse ? JIXNtpTime{1, 0} : infinite;
        for (const REDAWeakReference &r : readers) {
            modifyremote::changeRecord<PRESPsServiceRemoteReaderRW>(
                service->remoteReaderCursor[0], r,
                [&](PRESPsServiceRemoteReaderRW *rw) { rw->deadline = readerDeadline; }, worker);
        }
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            w->qos.deadline = refuse ? JIXNtpTime{5, 0} : infinite;
        });
    }

    /* Removes every reader and links each one afresh under allowing
     * deadlines (quiet collects what they log). */
    void relinkAllowed(const LogCapture &quiet)
    {
        for (const MIGRtpsGuid &g : guids) {
            PRESPsService_removeRemoteReaderInWrrTable(service, &g, worker);
        }
        setDeadlines(false);
        for (const REDAWeakReference &r : readers) {
            ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &r, worker)) << quiet.text();
        }
    }

    REDAWeakReference writer = {};
    REDAWeakReference readers[kReaders] = {};
    MIGRtpsGuid guids[kReaders] = {};
};

}  // namespace linkwriter

#endif
