/* Object ids a creator chooses beside the ones the service numbers: a
 * writer sends each of its sessions (its channels, one more with
 * topic-query dispatch) under its object id plus the session shifted left
 * by 8, so no endpoint may be made whose GUID is one of a live writer's,
 * in either creation order, nor a second endpoint of a GUID in another
 * group; and the service's numbering passes over ids a creator took. */
#include "presentation/PsServiceEndpoint.h"

#include "PsServiceEndpointFixture.h"
#include "support/LogCapture.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace {

class PsServiceChosenObjectIdTest : public PsServiceEndpointFixture {
protected:
    void SetUp() override
    {
        setUpServiceWithGroups(); /* at most 4 channels a writer */
        otherPublisher = PRESPsService_createGroup(&service->base, nullptr, nullptr, 0x08, nullptr,
                                                   nullptr, 0, publisherEA, worker);
        otherSubscriber = PRESPsService_createGroup(&service->base, nullptr, nullptr, 0x09, nullptr,
                                                    nullptr, 0, subscriberEA, worker);
        ASSERT_TRUE(otherPublisher && otherSubscriber);
        for (PRESLocatorFilterChannel &ch : channelList) {
            std::memset(&ch, 0, sizeof ch);
            ch.filterExpression = {sizeof expression, sizeof expression,
                                   reinterpret_cast<uint8_t *>(expression)};
        }
    }
    void TearDown() override { tearDownServiceWithGroups(); }

    /* A writer property with channels channels (0: none) and topic-query
     * dispatch on or off; valid until the next call. */
    const PRESPsServiceWriterProperty *writerProperty(int channels, bool topicQueries)
    {
        wp = *PRESPsServiceWriterProperty_getDefault();
        setting = {};
        setting.maximum = setting.length = static_cast<uint32_t>(channels);
        setting.channels = channelList;
        if (channels > 0) wp.locatorFilter = &setting;
        wp.topicQueryDispatch.enable = topicQueries ? 1 : 0;
        return &wp;
    }

    /* An endpoint of object id oid (or of a kind alone) in group. */
    PRESLocalEndpoint *create(PRESGroup *group, uint32_t oid, int channels = 0,
                              bool topicQueries = false, int *reason = nullptr)
    {
        const bool writer = (oid & 0x3f) == 2 || (oid & 0x3f) == 3;
        return PRESPsService_createLocalEndpoint(
            &service->base, reason, nullptr, group, PRESTopic_getSelfWR(topic), &plugin, oid,
            writer ? static_cast<const void *>(writerProperty(channels, topicQueries)) : nullptr,
            nullptr, 0, worker);
    }

    int endpoints()
    {
        return recordCount(service->writerCursor[0]) + recordCount(service->readerCursor[0]);
    }

    PRESGroup *otherPublisher = nullptr;
    PRESGroup *otherSubscriber = nullptr;
    char expression[8] = "id = 1";
    PRESLocatorFilterChannel channelList[4];
    PRESLocatorFilterQosProperty setting = {};
    PRESPsServiceWriterProperty wp = {};
};

/* The object id made of number n and kind. */
constexpr uint32_t idOf(uint32_t n, uint32_t kind) { return (n << 8) | kind; }

/* Each case makes a first endpoint, then a second whose GUIDs meet the
 * first's or just miss them; each case has numbers of its own, so the
 * endpoints of earlier cases stay out of its way. */
TEST_F(PsServiceChosenObjectIdTest, ChosenIdsStayOffTheGuidsOfLiveEndpoints)
{
    struct Endpoint {
        uint32_t number; /* from the case's base */
        uint32_t kind;
        int channels;
        bool topicQueries;
        bool otherGroup; /* the second publisher or subscriber */
    };
    struct Case {
        const char *name;
        Endpoint first;
        Endpoint second;
        bool made; /* the second is made */
    } const cases[] = {
        {"plain writer on a live writer's channel 1",
         {0, 2, 3, false, false},
         {1, 2, 0, false, true},
         false},
        {"plain writer on a live writer's last channel",
         {0, 2, 3, false, false},
         {2, 2, 0, false, false},
         false},
        {"plain writer just past a live writer's channels",
         {0, 2, 3, false, false},
         {3, 2, 0, false, false},
         true},
        {"multi-channel writer whose channel is a live writer",
         {2, 2, 0, false, true},
         {0, 2, 3, false, false},
         false},
        {"multi-channel writer whose channels end before a live writer",
         {3, 2, 0, false, false},
         {0, 2, 3, false, false},
         true},
        {"multi-channel writers whose channels meet",
         {0, 2, 2, false, false},
         {1, 2, 2, false, false},
         false},
        {"plain writer on a live writer's topic-query session",
         {0, 2, 0, true, false},
         {1, 2, 0, false, false},
         false},
        {"topic-query writer whose answers' session is a live writer",
         {1, 3, 0, false, false},
         {0, 3, 0, true, false},
         false},
        {"plain writer beside a plain writer",
         {0, 2, 0, false, false},
         {1, 2, 0, false, false},
         true},
        {"writer of another kind on a live writer's channel",
         {0, 2, 3, false, false},
         {1, 3, 0, false, false},
         true},
        {"writer of a live writer's id in another publisher",
         {0, 2, 0, false, false},
         {0, 2, 0, false, true},
         false},
        {"reader of a live reader's id in another subscriber",
         {0, 4, 0, false, false},
         {0, 4, 0, false, true},
         false},
        {"reader beside a live reader", {0, 7, 0, false, false}, {1, 7, 0, false, true}, true},
    };
    uint32_t base = 0x100000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        base += 0x100;
        const auto groupOf = [&](const Endpoint &e) {
            const bool writer = (e.kind & 0x3f) == 2 || (e.kind & 0x3f) == 3;
            return writer ? (e.otherGroup ? otherPublisher : publisher)
                          : (e.otherGroup ? otherSubscriber : subscriber);
        };
        const uint32_t firstId = idOf(base + c.first.number, c.first.kind);
        const uint32_t secondId = idOf(base + c.second.number, c.second.kind);
        PRESLocalEndpoint *first =
            create(groupOf(c.first), firstId, c.first.channels, c.first.topicQueries);
        ASSERT_NE(nullptr, first);
        ASSERT_EQ(firstId, first->guid.objectId);
        const int records = endpoints();
        const int32_t writers = service->count[PRES_PS_SERVICE_COUNT_USER_WRITER];
        LogCapture log;
        int reason = 0;
        PRESLocalEndpoint *second =
            create(groupOf(c.second), secondId, c.second.channels, c.second.topicQueries, &reason);
        if (c.made) {
            ASSERT_NE(nullptr, second) << log.text();
            EXPECT_EQ(secondId, second->guid.objectId);
            EXPECT_EQ(records + 1, endpoints());
            continue;
        }
        EXPECT_EQ(nullptr, second) << std::hex << (second ? second->guid.objectId : 0);
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("object id in use")) << log.text();
        EXPECT_EQ(records, endpoints());
        EXPECT_EQ(writers, service->count[PRES_PS_SERVICE_COUNT_USER_WRITER]);
        EXPECT_EQ(firstId, first->guid.objectId);
    }
}

/* The same object id twice in one group is still the record's own
 * refusal: the first record stays as it was. */
TEST_F(PsServiceChosenObjectIdTest, TheSameIdInTheSameGroupIsRefusedByItsRecord)
{
    const uint32_t id = idOf(0x200000, 2);
    ASSERT_NE(nullptr, create(publisher, id, 2));
    LogCapture log;
    EXPECT_EQ(nullptr, create(publisher, id));
    EXPECT_TRUE(log.contains("!assert pres psWriter")) << log.text();
    EXPECT_EQ(1, recordCount(service->writerCursor[0]));
}

/* A writer's GUIDs are free again once it is gone. */
TEST_F(PsServiceChosenObjectIdTest, ADestroyedWritersChannelsAreFreeAgain)
{
    PRESLocalEndpoint *w = create(publisher, idOf(0x300000, 2), 3);
    ASSERT_NE(nullptr, w);
    int reason = 0;
    ASSERT_TRUE(PRESParticipant_destroyLocalEndpoint(participant, &reason, publisher, w, worker));
    LogCapture log;
    PRESLocalEndpoint *again = create(otherPublisher, idOf(0x300002, 2));
    ASSERT_NE(nullptr, again) << log.text();
    EXPECT_EQ(idOf(0x300002, 2), again->guid.objectId);
}

/* The service's next number already taken by a creator, or reached by a
 * chosen writer's channel, or inside the room the next numbered writer
 * keeps for its sessions, is passed over before the numbers have ever
 * started again: the numbered creation neither fails nor repeats a GUID. */
TEST_F(PsServiceChosenObjectIdTest, NumberingPassesOverIdsCreatorsChose)
{
    const uint32_t step = static_cast<uint32_t>(service->channelSeqMaxLength) + 1;
    struct Case {
        const char *name;
        uint32_t kind;
        int32_t counter;  /* index of the kind's counter */
        int32_t offset;   /* the chosen endpoint's number from the next one */
        int channels;     /* the chosen endpoint's */
        bool otherGroup;  /* the chosen endpoint's group */
        uint32_t skipped; /* numbers the numbered endpoint is moved on by */
    } const cases[] = {
        {"writer on the next number", 0x02, 9, 0, 0, false, step},
        {"writer on the next number in another publisher", 0x02, 9, 0, 0, true, step},
        {"channel on the next number", 0x02, 9, -1, 2, true, step},
        {"writer inside the next writer's room", 0x02, 9, 2, 0, true, step},
        {"writer just past the next writer's room", 0x02, 9, static_cast<int32_t>(step), 0, true,
         0},
        {"reader on the next number", 0x04, 17, 0, 0, false, 1},
        {"reader on the next number in another subscriber", 0x04, 17, 0, 0, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool writer = c.kind == 0x02;
        const uint32_t next = service->nextObjectId[c.counter];
        ASSERT_FALSE(service->objectIdWrapped[c.counter]);
        const uint32_t chosenId = idOf(next + static_cast<uint32_t>(c.offset), c.kind);
        PRESGroup *own = writer ? publisher : subscriber;
        PRESGroup *other = writer ? otherPublisher : otherSubscriber;
        PRESLocalEndpoint *chosen = create(c.otherGroup ? other : own, chosenId, c.channels);
        ASSERT_NE(nullptr, chosen);
        LogCapture log;
        PRESLocalEndpoint *numbered = create(own, c.kind, writer ? 4 : 0);
        ASSERT_NE(nullptr, numbered) << log.text();
        EXPECT_EQ(idOf(next + c.skipped, c.kind), numbered->guid.objectId)
            << std::hex << numbered->guid.objectId;
        /* the numbering goes on from there */
        EXPECT_EQ(next + c.skipped + (writer ? step : 1), service->nextObjectId[c.counter]);
    }
}

}  // namespace
