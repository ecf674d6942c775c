/* A topic's new topic data reaching its readers' announcements through
 * the real participant and service: PRESTopic_setProperty stores the data
 * and calls the service's topic-data change slot, which announces every
 * enabled reader of the topic again through the configuration listener
 * with the pair's names and the new data (readers of another topic and
 * disabled ones stay silent; data set to what it was announces nothing).
 * The operation itself refuses a pair that is gone, and says why. */
#include "PsServiceLinkReaderFixture.h"

#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PsServiceReaderDelivery.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/* Discovery's configuration listener, keeping what each change announces. */
struct AnnouncedReaders {
    PRESLocalEndpointConfigListener base;
    struct Change {
        uint32_t oid;
        std::string topicName;
        std::string typeName;
        std::vector<uint8_t> topicData;
    };
    std::vector<Change> changes;

    AnnouncedReaders()
    {
        base = {};
        base.onAfterLocalEndpointPropertyChanged = onChanged;
        base.listenerData = this;
    }
    static void onChanged(PRESLocalEndpointConfigListener *l, const MIGRtpsGuid *guid,
                          const PRESLocalEndpointConfigProperty *p, REDAWorker *)
    {
        auto *self = static_cast<AnnouncedReaders *>(l->listenerData);
        Change c = {guid->objectId, "<none>", "<none>", {}};
        if (p != nullptr && p->property != nullptr) {
            const auto *r = static_cast<const PRESPsServiceReaderProperty *>(p->property);
            c.topicName = r->topicName != nullptr ? r->topicName : "";
            c.typeName = r->typeName != nullptr ? r->typeName : "";
            if (r->topicData.octets != nullptr) {
                c.topicData.assign(r->topicData.octets, r->topicData.octets + r->topicData.length);
            }
        }
        self->changes.push_back(c);
    }
};

class PsServiceTopicDataDelivery : public linkreader::PsServiceLinkReaderFixture {
protected:
    void SetUp() override
    {
        PsServiceLinkReaderFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        LocalReader d;
        d.oid = 0x80000004; /* topic "A" */
        makeReader(d);
        d.oid = 0x80000104; /* topic "A", never enabled */
        d.enable = false;
        makeReader(d);
        d.oid = 0x80000204; /* topic "B" */
        d.enable = true;
        d.topic = 1;
        makeReader(d);
        service->localEndpointConfigListener = &announced.base;
        /* the participant tells the services it holds, as the application's
         * participant holds its publication and subscription service */
        ASSERT_TRUE(PRESParticipant_assertService(participant, kServiceId, &service->base, worker));
        serviceHeld = true;
    }
    void TearDown() override
    {
        if (service != nullptr) service->localEndpointConfigListener = nullptr;
        PsServiceLinkReaderFixture::TearDown();
    }
    /* the service leaves the participant once its groups are gone */
    void tearDownMoreEndpoints() override
    {
        if (serviceHeld) {
            EXPECT_TRUE(PRESParticipant_removeService(participant, nullptr, kServiceId, worker));
        }
        serviceHeld = false;
    }

    /* Sets topic's topic data through the participant, as an application's
     * QoS change does. */
    void setTopicData(int topic, std::vector<uint8_t> data)
    {
        PRESTopic *t = topics[static_cast<size_t>(topic)];
        PRESTopicProperty p = {};
        ASSERT_TRUE(PRESTopic_getProperty(t, &p, worker));
        p.topicData = {static_cast<uint32_t>(data.size()), static_cast<uint32_t>(data.size()),
                       data.empty() ? nullptr : data.data()};
        int reason = 0;
        ASSERT_TRUE(PRESTopic_setProperty(t, &reason, &p, worker)) << reason;
    }

    static constexpr int32_t kServiceId = 1;
    AnnouncedReaders announced;
    bool serviceHeld = false;
};

/* Each change of "A"'s data announces the one enabled reader of "A" once,
 * with the pair's names and the data just set; the same data again
 * announces nothing; data cleared is announced empty. "B"'s change
 * reaches only "B"'s reader. */
TEST_F(PsServiceTopicDataDelivery, TheTopicsEnabledReadersAreAnnouncedWithTheNewData)
{
    LogCapture log;
    struct Step {
        const char *name;
        int topic;
        std::vector<uint8_t> data;
        std::vector<uint32_t> announcedOids;
    } steps[] = {
        {"first data", 0, {1, 2, 3}, {0x80000004}},
        {"changed data", 0, {9, 8, 7, 6, 5}, {0x80000004}},
        {"the same data", 0, {9, 8, 7, 6, 5}, {}},
        {"cleared", 0, {}, {0x80000004}},
        {"the other topic", 1, {4}, {0x80000204}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        announced.changes.clear();
        setTopicData(s.topic, s.data);
        ASSERT_FALSE(HasFatalFailure());
        std::vector<uint32_t> oids;
        for (const AnnouncedReaders::Change &c : announced.changes) {
            oids.push_back(c.oid);
            EXPECT_EQ(s.topic == 0 ? "A" : "B", c.topicName);
            EXPECT_EQ("U", c.typeName);
            EXPECT_EQ(s.data, c.topicData);
        }
        EXPECT_EQ(s.announcedOids, oids);
    }
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* The operation refuses, with its reason, a pair reference that no
 * longer leads to a pair, and announces nothing; with the real pair it
 * announces. */
TEST_F(PsServiceTopicDataDelivery, AGonePairIsRefusedWithItsReason)
{
    REDAWeakReference pair = topicTypeOf(0);
    REDAWeakReference gone = pair;
    gone.epoch += 1000;
    const PRESSequenceOctet none = {0, 0, nullptr};
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, tableEA));
    {
        LogCapture log;
        EXPECT_EQ(0, PRESPsService_notifyOfTopicDataChange(service, &gone, &none, worker));
        EXPECT_TRUE(log.contains("!getType/TopicName")) << log.text();
    }
    EXPECT_TRUE(announced.changes.empty());
    EXPECT_EQ(1, PRESPsService_notifyOfTopicDataChange(service, &pair, &none, worker));
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, tableEA));
    ASSERT_EQ(1u, announced.changes.size());
    EXPECT_EQ(0x80000004u, announced.changes[0].oid);
    EXPECT_EQ("A", announced.changes[0].topicName);
}

}  // namespace
