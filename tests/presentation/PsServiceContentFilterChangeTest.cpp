/* A running reader's new content filter through the service's slot, on a
 * passive participant and service with reader records and real queues
 * made by the service (the reader queue tests' fixture): the compiled
 * filter reaches the queue, the property the record, an over-long one is
 * cut; only an enabled reader of a counted kind asks for its matches to be
 * re-evaluated (the passive participant has no event generator, so the
 * attempt shows as the refused post). The discovery listener's notice and
 * the self-assertion are not built and not tested. */
#include "PsServiceReaderQueueFixture.h"

#include "presentation/PsReaderQueueImpl.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceMatching.h"

#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using PresMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;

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

    int notify(PRESPsServiceReaderRW *rw, const PRESContentFilterPolicy &policy,
               const Property &property)
    {
        return PRESPsService_notifyOfContentFilterPolicyChange(&service->base, &rw->reader, 1,
                                                               &policy, &property.p, worker);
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

/* What the facade's event generator was asked to post (its thread does
 * not run in a passive participant). */
struct Posted {
    const JIXEventGeneratorListener *listener;
    PRESPsServiceEndpointEventStorage event;
};
std::vector<Posted> g_posted;

int recordPost(JIXEventGenerator *, const JIXNtpTime *, const JIXNtpTime *,
               const JIXEventGeneratorListener *listener, const void *storage, int32_t)
{
    Posted p = {listener, {}};
    std::memcpy(&p.event, storage, sizeof p.event);
    g_posted.push_back(p);
    return 1;
}

TEST_F(PsServiceContentFilterChangeTest, OnlyEnabledCountedReadersAskForTheirMatches)
{
    PRESPsServiceReaderGroupRW *group = makeSubscriber(0x109, PRES_ACCESS_SCOPE_TOPIC);
    ASSERT_NE(nullptr, group);
    ASSERT_NE(nullptr, service->facade);
    JIXEventGenerator *generator = service->facade->eventGenerator;
    ASSERT_NE(nullptr, generator);
    const JIXEventGenerator_postEventFunction post = generator->postEvent;
    generator->postEvent = recordPost;
    g_posted.clear();
    struct Case {
        const char *what;
        uint32_t oid;
        int32_t state;
        uint32_t mask;
        bool posts;
    } cases[] = {
        {"an enabled reader", 0x80000104, PRES_PS_ENTITY_STATE_ENABLED, 0x1, true},
        {"an enabled reader without a matched service", 0x80000204, PRES_PS_ENTITY_STATE_ENABLED,
         0x2, false},
        {"an enabled isolated reader", 0x8000033c, PRES_PS_ENTITY_STATE_ENABLED, 0x1, false},
        {"a disabled reader", 0x80000404, PRES_PS_ENTITY_STATE_CREATED, 0x1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PRESPsServiceReaderRW *rw = makeReader(group, c.oid);
        ASSERT_NE(nullptr, rw);
        rw->reader.state = c.state;
        rw->serviceRegistrationMask = c.mask;
        g_posted.clear();
        LogCapture log;
        EXPECT_EQ(1, notify(rw, policyOf(3), Property("x > 1")));
        EXPECT_STREQ("x > 1", rw->contentFilterProperty.filterExpression);
        ASSERT_EQ(c.posts ? 1u : 0u, g_posted.size()) << log.text();
        if (c.posts) {
            EXPECT_EQ(&service->eventListeners.modifyLocalEndpointInMatchingTable.listener,
                      g_posted[0].listener);
            EXPECT_EQ(0, REDAWeakReference_compare(&rw->reader.selfWR, &g_posted[0].event.record));
            EXPECT_EQ(c.oid & 0xffu, g_posted[0].event.objectId);
        }
        EXPECT_FALSE(log.contains("!")) << log.text();
        rw->reader.state = PRES_PS_ENTITY_STATE_CREATED;
    }
    generator->postEvent = post;
}

}  // namespace
