/* Interoperation with the independent peer on a keyed type
 * (InteropKeyedFixture.h): a transient-local late joiner of a keep-last 1
 * writer that wrote three instances twice each and disposed one of them
 * gets one sample of each live instance and the disposed instance as
 * disposed, each way. The writing side runs alone until it is done, so
 * the other side joins late by construction. The disposed instance's
 * write is gone from the writer's history: our reader, which never saw
 * it alive, takes its dispose only when it propagates disposes of
 * instances it does not hold alive (by default it drops them). */
#include "InteropKeyedFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

class InteropKeyedLateJoinerTest : public InteropKeyedTest {
protected:
    InteropKeyedLateJoinerTest()
    {
        ourWriterDurability = ourReaderDurability = 1;
        peerOptions.push_back("writer-transient-local");
        peerOptions.push_back("reader-transient-local");
        peerOptions.push_back("keep-last=1");
    }
    /* our writer keeps the last sample of each instance; our reader all */
    void adjustWriterProperty(PRESPsServiceWriterProperty *p) override
    {
        p->history = {0, 0, 1};
        p->resourceLimits = {16, 256, -1, 4, 16, -1, 16, 1};
    }
    void adjustReaderProperty(PRESPsServiceReaderProperty *p) override
    {
        p->history = {1, 1, 1};
        p->resourceLimits = {16, 256, -1, 4, 16, -1, 64, 1};
        p->propagateDisposeOfUnregisteredInstances = propagateDisposes ? 1 : 0;
    }
    bool propagateDisposes = false; /* our reader's, see the banner */

    /* What a late joiner of each key saw: how many samples with data it
     * got alive, and the state of the last notice. */
    struct Seen {
        int aliveWithData = 0;
        std::string last;
    };
    static std::string describe(const std::map<int32_t, Seen> &seen)
    {
        std::string text;
        for (const auto &[key, s] : seen) {
            text += std::to_string(key) + ": " + std::to_string(s.aliveWithData) + " alive, last " +
                    s.last + "\n";
        }
        return text;
    }
    /* Keys 1 and 3 seen alive with data once, 2 last disposed, once at
     * most with data before. */
    static void expectLateJoinerView(const std::map<int32_t, Seen> &seen)
    {
        ASSERT_EQ(3u, seen.size()) << describe(seen);
        EXPECT_EQ(1, seen.at(1).aliveWithData) << describe(seen);
        EXPECT_EQ("alive", seen.at(1).last) << describe(seen);
        EXPECT_LE(seen.at(2).aliveWithData, 1) << describe(seen);
        EXPECT_EQ("disposed", seen.at(2).last) << describe(seen);
        EXPECT_EQ(1, seen.at(3).aliveWithData) << describe(seen);
        EXPECT_EQ("alive", seen.at(3).last) << describe(seen);
    }
};

/* Ours written first (1, 2, 3 twice, 2 disposed), the peer joins late. */
TEST_P(InteropKeyedLateJoinerTest, ThePeerJoiningLateSeesEachInstanceOnceAndTheDisposedOneDisposed)
{
    LogCapture log;
    verboseOnRequest();
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    PRESPsWriter *w = reinterpret_cast<PRESPsWriter *>(userWriter);
    int32_t reason = 0;
    for (int round = 0; round < 2; ++round) {
        for (int32_t key : {1, 2, 3}) {
            const jixtest::KeyedTestSample s = sampleOf(key);
            ASSERT_EQ(1, PRESPsWriter_writeInternal(w, &reason, -1, nullptr, nullptr, &s, nullptr,
                                                    worker))
                << reason;
        }
    }
    const jixtest::KeyedTestSample two = sampleOf(2);
    ASSERT_EQ(1, PRESPsWriter_disposeInternal(w, &reason, nullptr, nullptr, &two, nullptr, worker))
        << reason;
    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    EXPECT_TRUE(peerPrinted("2 disposed invalid") || peerPrinted("2 disposed valid"))
        << peer.text();
    EXPECT_FALSE(peer.waitFor([](const std::string &l) { return l.compare(0, 8, "keyed 3 ") == 0; },
                              5s)
                     .empty())
        << peer.text();
    usleep(300000); /* a copy or a further sample would follow the history */
    std::map<int32_t, Seen> seen;
    std::istringstream in(peer.text());
    for (std::string l; std::getline(in, l);) {
        std::istringstream words(l);
        std::string tag, state, valid;
        int32_t key = 0;
        if (!(words >> tag >> key >> state >> valid) || tag != "keyed") continue;
        Seen &s = seen[key];
        if (state == "alive" && valid == "valid") ++s.aliveWithData;
        s.last = state;
    }
    expectLateJoinerView(seen);
    EXPECT_FALSE(log.contains("!EA")) << log.text();
    endCaptureDecoded();
}

/* The peer's written first (1, 2, 3 twice, 2 disposed), ours joins late. */
class InteropKeyedLateReaderTest : public InteropKeyedLateJoinerTest {
protected:
    /* What our late reader took of each key (OUT: *out), once it took as
     * many notices as it is to get or 10 s passed. */
    void takeAsLateJoiner(std::map<int32_t, Seen> *out)
    {
        LogCapture log;
        verboseOnRequest();
        ASSERT_NO_FATAL_FAILURE(startPeer("T"));
        ASSERT_TRUE(peer.send("burst 1 3"));
        ASSERT_TRUE(peer.send("burst 1 3"));
        ASSERT_TRUE(peer.send("dispose 2"));
        ASSERT_FALSE(peer.waitForPrefix("disposed 2 ok", 5s).empty()) << peer.text();
        ASSERT_NO_FATAL_FAILURE(enableParticipant());
        ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
        std::vector<std::string> taken;
        /* 1 and 3, and 2 when its dispose is taken */
        eventually(
            [&] {
                takeKeyed(&taken);
                return taken.size() >= (propagateDisposes ? 3u : 2u);
            },
            10s);
        usleep(500000); /* what would follow the history */
        takeKeyed(&taken);
        /* each line's instance by its handle, the handles from our lookup */
        std::map<std::string, int32_t> keyOf;
        for (int32_t key : {1, 2, 3}) {
            int32_t back = 0;
            keyOf[lookedUp(key, &back)] = key;
        }
        std::map<int32_t, Seen> &seen = *out;
        for (size_t i = 0; i < taken.size() && i < takenHandles.size(); ++i) {
            const auto k = keyOf.find(takenHandles[i]);
            ASSERT_NE(keyOf.end(), k) << "an instance of no key written: " << takenHandles[i];
            Seen &s = seen[k->second];
            std::istringstream words(taken[i]);
            std::string key, state, valid;
            words >> key >> state >> valid;
            if (state == "alive" && valid == "valid") ++s.aliveWithData;
            s.last = state;
        }
        EXPECT_FALSE(log.contains("!EA")) << log.text();
        endCaptureDecoded();
    }
};

/* Propagating disposes, our late reader sees what the peer's did. */
TEST_P(InteropKeyedLateReaderTest, OurPropagatingReaderJoiningLateSeesTheDisposedInstanceDisposed)
{
    propagateDisposes = true;
    std::map<int32_t, Seen> seen;
    ASSERT_NO_FATAL_FAILURE(takeAsLateJoiner(&seen));
    expectLateJoinerView(seen);
}

/* By default our late reader drops the dispose of the instance it never
 * saw alive: 1 and 3 once each, nothing of 2. */
TEST_P(InteropKeyedLateReaderTest, OurDefaultReaderJoiningLateDropsTheDisposeOfAnInstanceItNeverSaw)
{
    std::map<int32_t, Seen> seen;
    ASSERT_NO_FATAL_FAILURE(takeAsLateJoiner(&seen));
    EXPECT_EQ(0u, seen.count(2)) << describe(seen);
    ASSERT_EQ(1u, seen.count(1)) << describe(seen);
    ASSERT_EQ(1u, seen.count(3)) << describe(seen);
    EXPECT_EQ(1, seen.at(1).aliveWithData) << describe(seen);
    EXPECT_EQ(1, seen.at(3).aliveWithData) << describe(seen);
}

const auto kTypes =
    ::testing::Values(InteropKeyedCase{"K", false, "", ""}, InteropKeyedCase{"L", true, "", ""});
std::string typeName(const ::testing::TestParamInfo<InteropKeyedCase> &info)
{
    return info.param.name;
}
INSTANTIATE_TEST_SUITE_P(Types, InteropKeyedLateJoinerTest, kTypes, typeName);
INSTANTIATE_TEST_SUITE_P(Types, InteropKeyedLateReaderTest, kTypes, typeName);

}  // namespace
