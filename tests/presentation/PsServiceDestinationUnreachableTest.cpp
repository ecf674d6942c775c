/* A writer's unreachable destination, on a real participant and service
 * with a reliable writer the service enabled: the slot the writer services
 * call hands the first listener level whose mask asks for it the writer,
 * the reader's handle (its GUID words turned from network order) and the
 * locator; the status condition is not touched; a level without the slot
 * ends the walk; a writer that is not enabled or gone is refused. */
#include "presentation/PsServiceActivity.h"

#include "PsServiceLinkWriterFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <map>

namespace {

using namespace linkwriter;

constexpr uint32_t kWriterOid = 0x80000003;

/* What a listener level got, by level. */
struct Heard {
    int calls = 0;
    PRESPsWriter *writer = nullptr;
    PRESInstanceHandle reader = {};
    JIXNetioLocator locator = {};
};

/* What each listener record heard (the participant's level is a record
 * inside the service, so the records are told apart by address). */
std::map<const PRESPsWriterListener *, Heard> &heard()
{
    static std::map<const PRESPsWriterListener *, Heard> byListener;
    return byListener;
}

void onUnreachable(PRESPsWriterListener *l, PRESPsWriter *w, const PRESInstanceHandle *reader,
                   const JIXNetioLocator *locator, REDAWorker *)
{
    Heard &h = heard()[l];
    ++h.calls;
    h.writer = w;
    h.reader = *reader;
    h.locator = *locator;
}

PRESPsWriterListener recordingListener()
{
    PRESPsWriterListener l = {};
    PRESPsWriterListener_onDestinationUnreachableFunction f = onUnreachable;
    l.onDestinationUnreachable = reinterpret_cast<PRESListenerUntypedSlot>(f);
    return l;
}

class PsServiceDestinationUnreachableTest : public PsServiceLinkWriterFixture {
protected:
    void SetUp() override
    {
        PsServiceLinkWriterFixture::SetUp();
        if (HasFatalFailure()) return;
        writer = makeWriter(kWriterOid, true);
    }

    int report(const MIGRtpsGuid &networkOrderReader, const JIXNetioLocator &locator)
    {
        COMMENDWriterHandle h;
        std::memset(&h, 0, sizeof h);
        std::memcpy(h.word, &writer, sizeof writer);
        const COMMENDWriterSampleListener &l = service->commendListeners.writerSampleListener;
        return l.onDestinationUnreachable(&l, &h, &networkOrderReader, &locator, worker);
    }

    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
};

TEST_F(PsServiceDestinationUnreachableTest, TheFirstLevelAskingHearsIt)
{
    EXPECT_EQ(&PRESPsService_writerSampleListenerOnDestinationUnreachable,
              service->commendListeners.writerSampleListener.onDestinationUnreachable);
    PRESPsWriterListener own = recordingListener(), publisher = recordingListener();
    const PRESPsWriterListener participantLevel = service->serviceListener.writerSection;
    service->serviceListener.writerSection = recordingListener();
    const PRESPsWriterListener *participant = &service->serviceListener.writerSection;
    const MIGRtpsGuid reader = {htonl(0x0A000001u), htonl(2u), htonl(3u), htonl(0x104u)};
    const JIXNetioLocator locator = socketLocator(7411);
    struct Case {
        const char *name;
        PRESStatusMask own, publisher, participant;
        int ownCalls, publisherCalls, participantCalls;
    } const cases[] = {
        {"the writer's", PRES_STATUS_DESTINATION_UNREACHABLE, PRES_STATUS_DESTINATION_UNREACHABLE,
         PRES_STATUS_DESTINATION_UNREACHABLE, 1, 0, 0},
        {"the publisher's", 0, PRES_STATUS_DESTINATION_UNREACHABLE,
         PRES_STATUS_DESTINATION_UNREACHABLE, 0, 1, 0},
        {"the participant's", PRES_STATUS_DATA_AVAILABLE, 0, PRES_STATUS_DESTINATION_UNREACHABLE,
         0, 0, 1},
        {"nobody asks", 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        heard().clear();
        PRESStatusMask triggers = 0;
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            w->listener = &own;
            w->listenerMask = c.own;
            w->groupListener = &publisher;
            w->groupListenerMask = c.publisher;
            triggers = w->writer.statusCondition.changedStatuses;
        });
        service->serviceListenerMask = c.participant;
        ASSERT_EQ(1, report(reader, locator));
        EXPECT_EQ(c.ownCalls, heard()[&own].calls);
        EXPECT_EQ(c.publisherCalls, heard()[&publisher].calls);
        EXPECT_EQ(c.participantCalls, heard()[participant].calls);
        for (const auto &entry : heard()) {
            const Heard *h = &entry.second;
            if (h->calls == 0) continue;
            const uint32_t words[4] = {0x0A000001u, 2u, 3u, 0x104u};
            EXPECT_EQ(0, std::memcmp(words, h->reader.keyHash, sizeof words));
            EXPECT_EQ(16, h->reader.length);
            EXPECT_EQ(1, h->reader.isValid);
            EXPECT_EQ(7411u, h->locator.port);
            ASSERT_NE(nullptr, h->writer);
            EXPECT_EQ(kWriterOid, h->writer->guid.objectId);
        }
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            EXPECT_EQ(triggers, w->writer.statusCondition.changedStatuses) << "not touched";
        });
    }
    /* a level asking without the slot ends the walk untaken */
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        w->listener = nullptr;
        w->listenerMask = PRES_STATUS_DESTINATION_UNREACHABLE;
    });
    service->serviceListenerMask = PRES_STATUS_DESTINATION_UNREACHABLE;
    heard().clear();
    EXPECT_EQ(1, report(reader, locator));
    EXPECT_EQ(0, heard()[participant].calls);
    /* not enabled, then gone */
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        w->writer.state = PRES_PS_ENTITY_STATE_CREATED;
    });
    {
        LogCapture log;
        EXPECT_EQ(0, report(reader, locator));
        EXPECT_TRUE(log.contains("pres psWriter already destroyed")) << log.text();
    }
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        w->writer.state = PRES_PS_ENTITY_STATE_ENABLED;
        w->listener = nullptr;
        w->listenerMask = 0;
        w->groupListener = nullptr;
        w->groupListenerMask = 0;
    });
    const REDAWeakReference kept = writer;
    writer = REDA_WEAK_REFERENCE_INVALID;
    {
        LogCapture log;
        EXPECT_EQ(0, report(reader, locator));
        EXPECT_TRUE(log.contains("!goto WR pres psWriter")) << log.text();
    }
    writer = kept;
    service->serviceListenerMask = 0;
    service->serviceListener.writerSection = participantLevel;
}

}  // namespace
