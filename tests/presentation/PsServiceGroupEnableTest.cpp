/* Enabling a publisher on a real participant and service: a publisher
 * whose entity factory does not autoenable becomes enabled alone; one that
 * does enables each of its writers, a writer that cannot be enabled left
 * disabled with its own log line while the others are enabled, the
 * group's enable reporting the failure and the group staying enabled; the
 * writers of a publisher with a larger object id are never visited; and a
 * second enable of an enabled publisher walks nothing. Threads: the
 * test's, the participant's. */
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceImpl.h"

#include "PsServiceEndpointFixture.h"
#include "TwoParticipantFixture.h"
#include "WriterHistoryDriverTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

/* A local durability the enable refuses for a non-volatile writer. */
PRESProperty kBadLocalDurability[1] = {
    {const_cast<char *>("dds.data_writer.history.local_durability"), const_cast<char *>("VOLATILE"),
     0}};

constexpr const char *kRefusal =
    "unexpected value for dds.data_writer.history.local_durability property";

class PsServiceGroupEnableTest : public PsServiceEndpointFixture {
protected:
    void SetUp() override { setUpServiceWithGroups(); }
    void TearDown() override { tearDownServiceWithGroups(); }
    void adjustTopicType(PRESTypePlugin *type) override { whdtest::useValueType(type); }

    PRESGroup *publisher(bool autoenable)
    {
        PRESPsServiceGroupProperty p = *PRESPsServiceGroupProperty_getDefault();
        p.autoenableCreatedEntities = autoenable ? 1 : 0;
        return createPublisher(p);
    }

    /* A disabled transient-local writer of group; refused makes its
     * enable fail. */
    PRESLocalEndpoint *writer(PRESGroup *group, uint32_t oid, bool refused)
    {
        PRESPsServiceWriterProperty p = *PRESPsServiceWriterProperty_getDefault();
        twoparticipants::keepAll(&p.history, &p.resourceLimits);
        p.durability.kind = 1;
        if (refused) {
            p.propertyList.maximum = p.propertyList.length = 1;
            p.propertyList.entries = kBadLocalDurability;
        }
        return createDisabledWriter(group, oid, p);
    }

    static int count(const LogCapture &log, const std::string &text)
    {
        int n = 0;
        for (const std::string &line : log.lines()) n += line.find(text) != std::string::npos;
        return n;
    }
};

TEST_F(PsServiceGroupEnableTest, AutoenableDecidesAndAFailedWriterStaysAlone)
{
    ASSERT_TRUE(PRESPsService_enable(service, nullptr, worker));
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    PRESGroup *manual = publisher(false);
    PRESGroup *automatic = publisher(true);
    PRESGroup *later = publisher(true);
    ASSERT_NE(nullptr, manual);
    ASSERT_NE(nullptr, automatic);
    ASSERT_NE(nullptr, later);
    /* the later publisher's writers follow the automatic one's in key order */
    ASSERT_LT(automatic->guid.objectId, later->guid.objectId);

    struct Writer {
        PRESGroup *group;
        uint32_t oid;
        bool refused;
        PRESLocalEndpoint *endpoint;
    } writers[] = {
        {manual, 0x00000103u, false, nullptr},   {automatic, 0x00000203u, false, nullptr},
        {automatic, 0x00000303u, true, nullptr}, {automatic, 0x00000403u, false, nullptr},
        {later, 0x00000503u, false, nullptr},
    };
    for (Writer &w : writers) {
        w.endpoint = writer(w.group, w.oid, w.refused);
        ASSERT_NE(nullptr, w.endpoint) << std::hex << w.oid;
    }
    auto enabled = [](const PRESLocalEndpoint *e) {
        return e->state == PRES_PS_ENTITY_STATE_ENABLED;
    };

    int reason = 0;
    {
        LogCapture log;
        EXPECT_TRUE(PRESPsService_enableGroup(service, &reason, manual, worker)) << log.text();
    }
    EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, manual->state);
    EXPECT_FALSE(enabled(writers[0].endpoint));

    {
        LogCapture log;
        EXPECT_FALSE(PRESPsService_enableGroup(service, &reason, automatic, worker)) << log.text();
        EXPECT_EQ(1, count(log, kRefusal)) << log.text();
        EXPECT_EQ(1, count(log, "enable endpoint")) << log.text();
    }
    EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, automatic->state);
    EXPECT_TRUE(enabled(writers[1].endpoint));
    EXPECT_FALSE(enabled(writers[2].endpoint));
    EXPECT_TRUE(enabled(writers[3].endpoint));
    EXPECT_FALSE(enabled(writers[4].endpoint)) << "another publisher's writer";
    EXPECT_NE(PRES_PS_ENTITY_STATE_ENABLED, later->state);

    {
        LogCapture log;
        EXPECT_TRUE(PRESPsService_enableGroup(service, &reason, automatic, worker)) << log.text();
        EXPECT_EQ(0, count(log, kRefusal)) << "an enabled publisher walks nothing";
    }
    EXPECT_FALSE(enabled(writers[2].endpoint));

    LogCapture log;
    for (const Writer &w : writers) {
        EXPECT_TRUE(
            PRESParticipant_destroyLocalEndpoint(participant, &reason, w.group, w.endpoint, worker))
            << log.text();
    }
    for (PRESGroup *group : {manual, automatic, later}) {
        EXPECT_TRUE(PRESParticipant_destroyGroup(participant, &reason, group, worker))
            << log.text();
    }
}

}  // namespace
