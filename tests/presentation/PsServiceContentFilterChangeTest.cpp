/* A running reader's new content filter through the service's slot, on a
 * passive participant and service with reader records and real queues
 * made by the service (the reader queue tests' fixture): the compiled
 * filter reaches the queue, the property the record, an over-long one
 * leaves the record none; only an enabled reader of a counted kind asks
 * for its matches to be re-evaluated, has the discovery listener told of
 * its new description
 * and, when the service's remote tables hold it too, is asserted there
 * again with the new filter (the passive participant's event thread does
 * not run: the posts are recorded). */
#include "ContentFilterPropertySupport.h"
#include "PsServiceReaderQueueFixture.h"

#include "presentation/PsReaderQueueImpl.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsServiceRemoteEndpoint.h"

#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using PresMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;

/* What the facade's event generator was asked to post (its thread does
 * not run in a passive participant). */
struct Posted {
    const JIXEventGeneratorListener *listener;
    PRESPsServiceEndpointEventStorage event;
};
std::vector<Posted> g_posted;

/* The posts of listener among them. */
std::vector<Posted> postsOf(const PRESPsServiceEventListener &listener)
{
    std::vector<Posted> of;
    for (const Posted &p : g_posted) {
        if (p.listener == &listener.listener) of.push_back(p);
    }
    return of;
}

/* What the configuration listener's change slot was told. */
struct Changed {
    MIGRtpsGuid guid;
    std::string topicName;
};
std::vector<Changed> g_changed;

void onChanged(PRESLocalEndpointConfigListener *, const MIGRtpsGuid *guid,
               const PRESLocalEndpointConfigProperty *property, REDAWorker *)
{
    const auto *reader = static_cast<const PRESPsServiceReaderProperty *>(property->property);
    g_changed.push_back({*guid, reader->topicName != nullptr ? reader->topicName : ""});
}

int recordPost(JIXEventGenerator *, const JIXNtpTime *, const JIXNtpTime *,
               const JIXEventGeneratorListener *listener, const void *storage, int32_t)
{
    Posted p = {listener, {}};
    std::memcpy(&p.event, storage, sizeof p.event);
    g_posted.push_back(p);
    return 1;
}

/* While alive: the facade's event generator records what it is asked to
 * post (g_posted, cleared at the start), and after listen() the service's
 * configuration listener records its change slot's calls. */
class RecordedServiceEvents {
public:
    explicit RecordedServiceEvents(JIXEventGenerator *generator, PRESPsService *service)
        : generator_(generator), service_(service), post_(generator->postEvent)
    {
        generator_->postEvent = recordPost;
        g_posted.clear();
    }
    ~RecordedServiceEvents()
    {
        service_->localEndpointConfigListener = nullptr;
        generator_->postEvent = post_;
    }
    RecordedServiceEvents(const RecordedServiceEvents &) = delete;
    RecordedServiceEvents &operator=(const RecordedServiceEvents &) = delete;
    void listen() { service_->localEndpointConfigListener = &listener_; }

private:
    JIXEventGenerator *generator_;
    PRESPsService *service_;
    JIXEventGenerator_postEventFunction post_;
    PRESLocalEndpointConfigListener listener_ = {nullptr, onChanged, nullptr, nullptr};
};

class PsServiceContentFilterChangeTest : public ReaderQueueFixture {
protected:
    PresMasks masks{0xFFFF, 0xFF}; /* every message of the service is seen */

    void adjustServiceProperty(PRESPsServiceProperty *p) override
    {
        p->contentFilterPropertyMaxLength = 48;
    }

    /* A packed property of expression (the four strings, no parameter). */
    struct Property {
        char octets[256] = {};
        PRESContentFilterProperty p = {};
        explicit Property(const std::string &expression)
        {
            const std::string parts = std::string("cft") + '\0' + "Topic" + '\0' + "DDSSQL" + '\0' +
                                      expression + '\0';
            std::memcpy(octets, parts.data(), parts.size());
            p.maximum = sizeof octets;
            p.totalLength = static_cast<uint32_t>(parts.size() + 1);
            p.contentFilterTopicName = octets;
            p.relatedTopicName = octets + 4;
            p.filterClassName = octets + 10;
            p.filterExpression = octets + 17;
            p.parameters = octets + parts.size();
            p.parameterCount = 0;
            p.buffer = octets;
        }
    };

    static PRESContentFilterPolicy policyOf(int32_t owner)
    {
        PRESContentFilterPolicy policy;
        std::memset(&policy, 0, sizeof policy);
        policy.owner = owner;
        policy.doFilter = 1;
        policy.filterTypeWR = REDA_WEAK_REFERENCE_INVALID;
        return policy;
    }

    /* rw enabled, registered with a matched service and self-asserted,
     * with the topic-type pair enabling takes. Returns: false when that
     * pair could not be taken. */
    bool selfAssert(PRESPsServiceReaderRW *rw)
    {
        rw->reader.state = PRES_PS_ENTITY_STATE_ENABLED;
        rw->serviceRegistrationMask = 0x1;
        rw->selfAsserted = 1;
        return PRESParticipant_getTopicTypeWR(participant, &rw->enabled.topicType,
                                              &rw->qos.topic, worker) != 0;
    }

    /* What the service's remote reader table holds of rw: the filter the
     * participant's writers see. */
    struct RemoteFilter {
        int found = 0;
        uint32_t groupOid = 0;
        uint32_t totalLength = 0;
        bool named = false; /* a content-filtered topic name */
        std::string name;
        bool expressed = false; /* a filter expression */
        std::string expression;
    };
    RemoteFilter remoteFilterOf(const PRESPsServiceReaderRW *rw)
    {
        PRESPsServiceRemoteReaderPropertyCopy copy;
        std::memset(&copy, 0, sizeof copy);
        char filter[64] = {};
        copy.property.contentFilterProperty.maximum = sizeof filter;
        copy.property.contentFilterProperty.buffer = filter;
        int reason = 0;
        RemoteFilter seen;
        seen.found = PRESPsService_getRemoteReaderProperty(service, &reason, &copy, nullptr,
                                                           &rw->reader.guid, worker);
        if (seen.found) {
            const PRESContentFilterProperty &p = copy.property.contentFilterProperty;
            seen.groupOid = copy.property.groupOid;
            seen.totalLength = p.totalLength;
            seen.named = p.contentFilterTopicName != nullptr;
            if (seen.named) seen.name = p.contentFilterTopicName;
            seen.expressed = p.filterExpression != nullptr;
            if (seen.expressed) seen.expression = p.filterExpression;
        }
        PRESPsService_returnRemoteReaderProperty(service, &copy, worker);
        return seen;
    }

    int notify(PRESPsServiceReaderRW *rw, const PRESContentFilterPolicy &policy,
               const Property &property, REDAWorker *on = nullptr)
    {
        return PRESPsService_notifyOfContentFilterPolicyChange(
            &service->base, &rw->reader, 1, &policy, &property.p, on != nullptr ? on : worker);
    }
};

TEST_F(PsServiceContentFilterChangeTest, TheQueueFiltersFirstAndTheRecordKeepsTheProperty)
{
    PRESPsServiceReaderGroupRW *group = makeSubscriber(0x109, PRES_ACCESS_SCOPE_TOPIC);
    ASSERT_NE(nullptr, group);
    PRESPsServiceReaderRW *rw = makeReader(group, 0x80000004);
    ASSERT_NE(nullptr, rw);
    void *queue = createQueue(rw, group);
    ASSERT_NE(nullptr, queue);
    rw->queue = queue; /* as enabling keeps it */

    /* a disabled reader: queue and record updated, nobody told */
    LogCapture log;
    ASSERT_EQ(1, notify(rw, policyOf(7), Property("x > 5"))) << log.text();
    ASSERT_NE(nullptr, rw->filterPolicyBuffer);
    EXPECT_EQ(rw->filterPolicyBuffer, keyless(queue)->contentFilterPolicy);
    EXPECT_EQ(7, keyless(queue)->contentFilterPolicy->owner);
    ASSERT_NE(nullptr, rw->contentFilterProperty.buffer);
    EXPECT_STREQ("x > 5", rw->contentFilterProperty.filterExpression);
    EXPECT_STREQ("DDSSQL", rw->contentFilterProperty.filterClassName);
    EXPECT_FALSE(log.contains("!")) << log.text();

    /* the next change reuses both buffers */
    PRESContentFilterPolicy *policyBuffer = rw->filterPolicyBuffer;
    char *propertyBuffer = rw->contentFilterProperty.buffer;
    ASSERT_EQ(1, notify(rw, policyOf(8), Property("x > 6")));
    EXPECT_EQ(policyBuffer, rw->filterPolicyBuffer);
    EXPECT_EQ(propertyBuffer, rw->contentFilterProperty.buffer);
    EXPECT_EQ(8, keyless(queue)->contentFilterPolicy->owner);
    EXPECT_STREQ("x > 6", rw->contentFilterProperty.filterExpression);

    /* a property longer than the 48-octet buffers: warned, the queue still
     * gets the filter, the change succeeds */
    log.clear();
    ASSERT_EQ(1, notify(rw, policyOf(9), Property(std::string(60, 'y'))));
    EXPECT_TRUE(log.contains("Inconsistent contentfilter_property_max_length")) << log.text();
    EXPECT_EQ(9, keyless(queue)->contentFilterPolicy->owner);

    /* a reader being destroyed is left as it is */
    rw->reader.state = PRES_PS_ENTITY_STATE_DESTROYING;
    ASSERT_EQ(1, notify(rw, policyOf(10), Property("x > 7")));
    EXPECT_EQ(9, keyless(queue)->contentFilterPolicy->owner);
    rw->reader.state = PRES_PS_ENTITY_STATE_CREATED;
}

TEST_F(PsServiceContentFilterChangeTest, OnlyEnabledCountedReadersAskForTheirMatches)
{
    PRESPsServiceReaderGroupRW *group = makeSubscriber(0x109, PRES_ACCESS_SCOPE_TOPIC);
    ASSERT_NE(nullptr, group);
    ASSERT_NE(nullptr, service->facade);
    JIXEventGenerator *generator = service->facade->eventGenerator;
    ASSERT_NE(nullptr, generator);
    RecordedServiceEvents recorded(generator, service);
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker)); /* as enabled readers need */
    recorded.listen();
    struct Case {
        const char *what;
        uint32_t oid;
        int32_t state;
        uint32_t mask;
        int32_t selfAsserted;
        bool posts;    /* the modify event */
        bool told;     /* the listener's change slot */
        bool asserted; /* the remote reader table */
    } cases[] = {
        {"an enabled reader", 0x80000104, PRES_PS_ENTITY_STATE_ENABLED, 0x1, 0, true, true, false},
        {"an enabled self-asserted reader", 0x80000504, PRES_PS_ENTITY_STATE_ENABLED, 0x1, 1, true,
         true, true},
        {"an enabled reader without a matched service", 0x80000204, PRES_PS_ENTITY_STATE_ENABLED,
         0x2, 1, false, true, false},
        {"an enabled isolated reader", 0x8000033c, PRES_PS_ENTITY_STATE_ENABLED, 0x1, 1, false,
         false, false},
        {"a disabled reader", 0x80000404, PRES_PS_ENTITY_STATE_CREATED, 0x1, 1, false, false,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PRESPsServiceReaderRW *rw = makeReader(group, c.oid);
        ASSERT_NE(nullptr, rw);
        rw->reader.state = c.state;
        rw->serviceRegistrationMask = c.mask;
        rw->selfAsserted = c.selfAsserted;
        /* the topic-type pair enabling takes */
        ASSERT_TRUE(PRESParticipant_getTopicTypeWR(participant, &rw->enabled.topicType,
                                                   &rw->qos.topic, worker));
        g_posted.clear();
        g_changed.clear();
        LogCapture log;
        EXPECT_EQ(1, notify(rw, policyOf(3), Property("x > 1")));
        EXPECT_STREQ("x > 1", rw->contentFilterProperty.filterExpression);
        const std::vector<Posted> modify =
            postsOf(service->eventListeners.modifyLocalEndpointInMatchingTable);
        ASSERT_EQ(c.posts ? 1u : 0u, modify.size()) << log.text();
        if (c.posts) {
            EXPECT_EQ(0, REDAWeakReference_compare(&rw->reader.selfWR, &modify[0].event.record));
            EXPECT_EQ(c.oid & 0xffu, modify[0].event.objectId);
        }
        ASSERT_EQ(c.told ? 1u : 0u, g_changed.size());
        if (c.told) {
            EXPECT_EQ(c.oid, g_changed[0].guid.objectId);
            EXPECT_EQ("Topic", g_changed[0].topicName);
        }
        EXPECT_FALSE(log.contains("!")) << log.text();
        /* a new remote record is linked by an event; its copy-out shows
         * the filter the participant's writers now see */
        EXPECT_EQ(c.asserted ? 1u : 0u,
                  postsOf(service->eventListeners.linkToLocalEndpoint).size());
        const RemoteFilter seen = remoteFilterOf(rw);
        EXPECT_EQ(c.asserted ? 1 : 0, seen.found);
        if (c.asserted) {
            EXPECT_EQ("x > 1", seen.expression);
            EXPECT_EQ(0x109u, seen.groupOid);
        }
        rw->reader.state = PRES_PS_ENTITY_STATE_CREATED;
    }
}

/* Every allocation of a reader's first filter change failing in turn, on
 * a worker new to the tables (a disabled reader, and an enabled
 * self-asserted one, whose description is asserted again in the remote
 * tables): each run leaves the worker's
 * areas as they were, a failed run is logged, and the change made again
 * without failure reaches the queue, the record and the remote record. */
TEST_F(PsServiceContentFilterChangeTest, AFailedFirstChangeIsLoggedAndTheNextOneTakesHold)
{
    PRESPsServiceReaderGroupRW *group = makeSubscriber(0x109, PRES_ACCESS_SCOPE_TOPIC);
    ASSERT_NE(nullptr, group);
    ASSERT_NE(nullptr, service->facade);
    JIXEventGenerator *generator = service->facade->eventGenerator;
    ASSERT_NE(nullptr, generator);
    RecordedServiceEvents recorded(generator, service);
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    recorded.listen();
    struct Case {
        const char *what;
        uint32_t oid; /* of the first step's reader; each step has its own */
        bool enabled;
    } cases[] = {
        {"a disabled reader", 0x80000004, false},
        {"an enabled self-asserted reader", 0x80800004, true},
    };
    for (const Case &c : cases) {
        for (jixtest::AllocationFailureSweep sweep(c.what, 2000); sweep.next();) {
            const uint32_t oid = c.oid + (static_cast<uint32_t>(sweep.step()) << 8);
            PRESPsServiceReaderRW *rw = makeReader(group, oid);
            ASSERT_NE(nullptr, rw) << c.what << sweep.step();
            void *queue = createQueue(rw, group);
            ASSERT_NE(nullptr, queue) << c.what << sweep.step();
            rw->queue = queue;
            if (c.enabled) {
                ASSERT_TRUE(selfAssert(rw));
            }
            g_posted.clear();
            g_changed.clear();
            int changed = 0;
            bool complete = false;
            /* a worker new to the tables: each cursor is made at its first use */
            REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "swept");
            ASSERT_NE(nullptr, fresh);
            {
                LogCapture log;
                jixtest::AreaEntries held(fresh);
                sweep.arm();
                changed = notify(rw, policyOf(3), Property("x > 1"), fresh);
                complete = sweep.disarm();
                EXPECT_TRUE(held.unchanged()) << c.what << " step " << sweep.step();
                if (complete) {
                    EXPECT_FALSE(log.contains("!")) << log.text();
                } else if (changed == 0) {
                    EXPECT_FALSE(log.lines().empty()) << c.what << " step " << sweep.step();
                }
                if (!complete) changed = notify(rw, policyOf(4), Property("x > 2"), fresh);
            }
            REDAWorkerFactory_destroyWorker(factory, fresh);
            const char *expression = complete ? "x > 1" : "x > 2";
            ASSERT_EQ(1, changed) << c.what << " step " << sweep.step();
            ASSERT_NE(nullptr, rw->filterPolicyBuffer) << c.what << " step " << sweep.step();
            EXPECT_EQ(rw->filterPolicyBuffer, keyless(queue)->contentFilterPolicy)
                << c.what << " step " << sweep.step();
            EXPECT_STREQ(expression, rw->contentFilterProperty.filterExpression)
                << c.what << " step " << sweep.step();
            RemoteFilter seen;
            {
                LogCapture quiet; /* a disabled reader has no remote record */
                seen = remoteFilterOf(rw);
            }
            EXPECT_EQ(c.enabled ? 1 : 0, seen.found) << c.what << " step " << sweep.step();
            if (c.enabled) {
                EXPECT_EQ(expression, seen.expression) << c.what << " step " << sweep.step();
            }
            rw->reader.state = PRES_PS_ENTITY_STATE_CREATED;
            if (HasFatalFailure()) break;
        }
    }
}

/* A property the reader's 48-octet filter-property buffer cannot hold, on
 * an enabled self-asserted reader that held one already: the warning is
 * logged, the queue takes the new filter and the change succeeds, and the
 * record keeps no property (its buffer stays), so that the remote record
 * the participant's writers filter with carries none rather than the old
 * filter or a half-copied one; a later change that fits takes hold. */
TEST_F(PsServiceContentFilterChangeTest, AnOverLongPropertyLeavesTheReaderWithoutOne)
{
    PRESPsServiceReaderGroupRW *group = makeSubscriber(0x109, PRES_ACCESS_SCOPE_TOPIC);
    ASSERT_NE(nullptr, group);
    ASSERT_NE(nullptr, service->facade);
    JIXEventGenerator *generator = service->facade->eventGenerator;
    ASSERT_NE(nullptr, generator);
    RecordedServiceEvents recorded(generator, service);
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    recorded.listen();
    struct Case {
        const char *what;
        uint32_t oid;
        size_t expressionLength;
        bool packedLength; /* totalLength ends after the expression, as packing sets it */
    } cases[] = {
        {"longer than the buffer", 0x80000604, 60, false},
        /* 48 octets of strings: no octet left to start the parameters */
        {"filling the buffer to its last octet", 0x80000704, 30, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PRESPsServiceReaderRW *rw = makeReader(group, c.oid);
        ASSERT_NE(nullptr, rw);
        void *queue = createQueue(rw, group);
        ASSERT_NE(nullptr, queue);
        rw->queue = queue;
        ASSERT_TRUE(selfAssert(rw));
        ASSERT_EQ(1, notify(rw, policyOf(3), Property("x > 1")));
        ASSERT_STREQ("x > 1", rw->contentFilterProperty.filterExpression);
        char *const buffer = rw->contentFilterProperty.buffer;

        Property longer(std::string(c.expressionLength, 'y'));
        if (c.packedLength) longer.p.totalLength -= 1;
        g_changed.clear();
        LogCapture log;
        EXPECT_EQ(1, notify(rw, policyOf(4), longer));
        EXPECT_TRUE(log.contains("Inconsistent contentfilter_property_max_length")) << log.text();
        EXPECT_FALSE(log.contains("!assert")) << log.text();
        EXPECT_EQ(4, keyless(queue)->contentFilterPolicy->owner);
        EXPECT_EQ(1u, g_changed.size());
        PRESTest_expectNoFilter(rw->contentFilterProperty, buffer, 48u);

        /* what the participant's writers see, then after a change that fits */
        for (const char *expected : {static_cast<const char *>(nullptr), "x > 3"}) {
            if (expected != nullptr) {
                log.clear();
                ASSERT_EQ(1, notify(rw, policyOf(5), Property(expected)));
                EXPECT_FALSE(log.contains("!")) << log.text();
                EXPECT_STREQ(expected, rw->contentFilterProperty.filterExpression);
                EXPECT_EQ(buffer, rw->contentFilterProperty.buffer);
            }
            const RemoteFilter seen = remoteFilterOf(rw);
            ASSERT_EQ(1, seen.found);
            if (expected == nullptr) {
                EXPECT_FALSE(seen.named);
                EXPECT_FALSE(seen.expressed);
                EXPECT_EQ(0u, seen.totalLength);
            } else {
                EXPECT_EQ("cft", seen.name);
                EXPECT_EQ(expected, seen.expression);
            }
        }
        rw->reader.state = PRES_PS_ENTITY_STATE_CREATED;
    }
}

}  // namespace
