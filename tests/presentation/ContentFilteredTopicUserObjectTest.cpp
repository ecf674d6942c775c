/* The user object of a content-filtered topic and the entity finalize
 * listener: the layer above builds its own record in the user object of a
 * topic it was handed, so the listener hears of the user objects of topics
 * that were created, and of no other. */
#include "presentation/ContentFilteredTopic.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"

#include "ParticipantFixture.h"
#include "support/LogCapture.h"

#include "platform/Heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

/* A filter whose compile fails with the code in its filter object (0:
 * compiles). */
void *compileWithCode(int32_t, void *object, const char *, const char **, int32_t, void *,
                      const char *, void *, int32_t *error)
{
    *error = *static_cast<int32_t *>(object);
    return *error == 0 ? object : nullptr;
}
int passAll(int32_t, void *, void *, const void *, const void *) { return 1; }
void finalizeNothing(int32_t, void *, void *) {}

class ContentFilteredTopicUserObjectTest : public ParticipantFixture {
protected:
    static void onFinalize(void *param, void *userObject, REDAWorker *)
    {
        static_cast<std::vector<void *> *>(param)->push_back(userObject);
    }

    void SetUp() override
    {
        ParticipantFixture::SetUp();
        PRESParticipantProperty property = passiveProperty();
        property.contentFilteredTopicUserObjectSize = 24;
        property.contentFilteredTopicUserObjectAlignment = 8;
        const PRESEntityFinalizeListener listener = {onFinalize, &finalized};
        participant = ParticipantFixture::create(property, &listener);
        ASSERT_NE(nullptr, participant);
        const PRESTypePlugin plugin = plainPlugin();
        ASSERT_TRUE(
            PRESParticipant_registerType(participant, nullptr, &plugin, "T", nullptr, worker));
        related = PRESParticipant_createTopic(participant, nullptr, nullptr, "Rel", "T",
                                              PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, worker);
        ASSERT_NE(nullptr, related);
        PRESContentFilterTypeFunctions f = {};
        f.compile = compileWithCode;
        f.evaluate = passAll;
        f.evaluateOnSerialized = passAll;
        f.finalize = finalizeNothing;
        f.filterObject = &compileError;
        ASSERT_TRUE(PRESParticipant_registerContentFilterType(participant, nullptr, "CODED", &f, 0,
                                                              worker));
    }

    void shutdownLayers() override
    {
        if (participant != nullptr) {
            EXPECT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, related, worker));
            EXPECT_TRUE(PRESParticipant_unregisterAllTypes(participant, nullptr, worker));
        }
        ParticipantFixture::shutdownLayers();
    }

    /* Lets the table reclaim every removed record (its finalizer runs). */
    void reclaim()
    {
        for (int i = 0; i < 4; ++i) REDADatabase_cleanup(database, nullptr, worker);
    }

    PRESContentFilteredTopic *create(int *reason)
    {
        return PRESParticipant_createContentFilteredTopic(participant, reason, "F", related, "x",
                                                          nullptr, 0, "CODED", nullptr, worker);
    }

    int32_t compileError = 0;
    PRESTopic *related = nullptr;
    std::vector<void *> finalized;
};

}  // namespace

/* A create whose filter does not compile hands out no topic: its record
 * goes again, and the listener must not be told to finalize a user object
 * nobody built. A created topic's user object is finalized once, when its
 * record is reclaimed after destroy. */
TEST_F(ContentFilteredTopicUserObjectTest, OnlyCreatedTopicsReachTheFinalizeListener)
{
    for (int32_t code : {1, 2, -1}) {
        SCOPED_TRACE(code);
        compileError = code;
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(nullptr, create(&reason));
        EXPECT_EQ(code, reason);
        reclaim();
        EXPECT_TRUE(finalized.empty()) << "the user object of a topic never created";
        finalized.clear();
    }

    compileError = 0;
    int reason = 0;
    PRESContentFilteredTopic *t = create(&reason);
    ASSERT_NE(nullptr, t);
    void *userObject = PRESContentFilteredTopic_getUserObject(t);
    ASSERT_NE(nullptr, userObject);
    std::memset(userObject, 0x5A, 24); /* the layer above builds its record */
    reclaim();
    EXPECT_TRUE(finalized.empty());
    EXPECT_TRUE(PRESParticipant_destroyContentFilteredTopic(participant, &reason, t, worker));
    reclaim();
    ASSERT_EQ(1u, finalized.size());
    EXPECT_EQ(userObject, finalized[0]);
}
