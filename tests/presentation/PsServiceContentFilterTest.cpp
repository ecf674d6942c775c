/* Which channels of a multi-channel writer carry a filtered reader's data:
 * every result of the test with real SQL expressions, the match-status
 * buffer taken from and given back to the service's pool, and the
 * warning of a refused match. */
#include "presentation/PsServiceMatching.h"

#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include "datastruct/fastBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Sizes both the service's channel limit and each match-status buffer of the pool, so the two must
// change together; the channel lists in these tests stay within it.
constexpr int32_t kMaxChannels = 4;

/* A writer's channels, each with an expression (NULL: unset). */
struct Channels {
    // Built in two passes because the expression pointers go into texts: growing that vector moves
    // its strings, and a short string keeps its characters inside the object, so a pointer taken
    // in the first pass could dangle.
    Channels(const char *filterName, std::initializer_list<const char *> expressions)
    {
        std::memset(&policy, 0, sizeof policy);
        std::strcpy(policy.filterName, filterName);
        for (const char *e : expressions) {
            PRESLocatorFilterChannel c;
            std::memset(&c, 0, sizeof c);
            // An unset channel adds nothing to texts and keeps the zeroed expression: null octets,
            // length 0.
            if (e != nullptr) {
                texts.emplace_back(e);
            }
            channels.push_back(c);
        }
        /* point at the texts once they stop moving */
        size_t t = 0;
        // Walks the original list beside the channels to tell which were unset, as t advances only
        // for set ones. With {nullptr, "", "x > 50"}, channel 1 takes texts[0] and channel 2 takes
        // texts[1].
        auto e = expressions.begin();
        for (PRESLocatorFilterChannel &c : channels) {
            if (*e != nullptr) {
                std::string &text = texts[t++];
                c.filterExpression.octets = reinterpret_cast<uint8_t *>(&text[0]);
                // The length counts the terminating NUL: "x > 50" gives 7, and an empty expression
                // gives 1, which keeps it distinct from an unset one.
                c.filterExpression.length = static_cast<uint32_t>(text.size() + 1);
                c.filterExpression.maximum = c.filterExpression.length;
            }
            ++e;
        }
        // The policy borrows the vector's storage, so this object must outlive each use of the
        // policy, and channels must not grow afterwards. A copy's policy would still point into
        // the object it was copied from.
        policy.channels = channels.data();
        policy.length = static_cast<uint32_t>(channels.size());
        policy.maximum = policy.length;
    }
    PRESLocatorFilterQosProperty policy;
    std::vector<PRESLocatorFilterChannel> channels;
    std::vector<std::string> texts;
};

/* A reader's content filter; parameters packed NUL-separated. */
PRESContentFilterProperty readerFilter(const char *className, const char *expression,
                                       const char *parameters = nullptr, int32_t count = 0)
{
    // Borrows its arguments without copying them; the casts only fit the property's non-const
    // fields. The fields not set below, such as buffer and totalLength, stay zero.
    PRESContentFilterProperty f;
    std::memset(&f, 0, sizeof f);
    f.filterClassName = const_cast<char *>(className);
    f.filterExpression = const_cast<char *>(expression);
    f.parameters = const_cast<char *>(parameters);
    f.parameterCount = count;
    return f;
}

class PsServiceContentFilterTest : public ::testing::Test {
protected:
    // A member, so the masks hold for the whole of each test; the expectations on logged session
    // lines depend on these messages being enabled.
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x23};

    void SetUp() override
    {
        // The service is a bare zeroed structure; only the channel limit and the status pool are
        // filled in for the calls under test.
        std::memset(&service, 0, sizeof service);
        service.channelSeqMaxLength = kMaxChannels;
        REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        // Limits the pool to two buffers, which lets a test exhaust it by taking two, or prove
        // that none is still held.
        p.growth = {1, 2, 1};
        service.locatorFilterMatchStatusPool =
            REDAFastBufferPool_new(static_cast<int>(sizeof(PRESPsServiceLocatorFilterMatchEntry) *
                                                    kMaxChannels),
                                   alignof(PRESPsServiceLocatorFilterMatchEntry), &p);
        ASSERT_NE(nullptr, service.locatorFilterMatchStatusPool);
    }
    void TearDown() override
    {
        // A test may end with a buffer still held in status; it has to go back before the pool is
        // deleted.
        if (status.entries != nullptr) {
            REDAFastBufferPool_returnBuffer(service.locatorFilterMatchStatusPool, status.entries);
        }
        REDAFastBufferPool_delete(service.locatorFilterMatchStatusPool);
    }

    // Reads only status.length entries, since a buffer has room for kMaxChannels whatever the
    // writer's channel count.
    std::vector<int32_t> entries() const
    {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < status.length; ++i) out.push_back(status.entries[i].matches);
        return out;
    }

    PRESPsService service;
    PRESPsServiceLocatorFilterMatchStatus status = {0, 0, nullptr};
};

// The steps share one status, so their order matters: the buffer taken by the first match is the
// one later steps expect to see kept, reused and finally returned.
TEST_F(PsServiceContentFilterTest, EveryResult)
{
    const PRESContentFilterProperty above100 = readerFilter("SQL", "x > 100");
    {
        LogCapture log;
        EXPECT_EQ(PRES_PS_SERVICE_FILTER_NO_CHANNELS,
                  PRESPsService_hasMatchingFilter(&service, nullptr, &above100, &status));
        Channels none("SQL", {});
        EXPECT_EQ(PRES_PS_SERVICE_FILTER_NO_CHANNELS,
                  PRESPsService_hasMatchingFilter(&service, &none.policy, &above100, &status));
        EXPECT_EQ(nullptr, status.entries);
    }
    // Against x > 100 only the second channel can share a value, for example 101, hence the
    // entries 0, 1, 0.
    Channels three("SQL", {"x < 10", "x > 50", "x = 5"});
    {
        LogCapture log;
        EXPECT_EQ(PRES_PS_SERVICE_FILTER_CHANNELS_MATCH,
                  PRESPsService_hasMatchingFilter(&service, &three.policy, &above100, &status));
        ASSERT_NE(nullptr, status.entries);
        EXPECT_EQ((std::vector<int32_t>{0, 1, 0}), entries());
        EXPECT_TRUE(log.contains("session 0 Set filter FALSE (intersection)")) << log.text();
        EXPECT_TRUE(log.contains("session 1 Set filter TRUE (intersection)"));
        EXPECT_TRUE(log.contains("session 2 Set filter FALSE (intersection)"));
        EXPECT_FALSE(log.contains("no intersection"));
    }
    {
        /* a different filter class: a match, the status as it was */
        PRESPsServiceLocatorFilterMatchEntry *const buffer = status.entries;
        const PRESContentFilterProperty other = readerFilter("MyFilter", "x > 100");
        LogCapture log;
        // The entries still read 0, 1, 0 although the log reports TRUE for session 0: with this
        // result the channels' matches are not to be taken from the status.
        EXPECT_EQ(PRES_PS_SERVICE_FILTER_DIFFERENT_CLASSES,
                  PRESPsService_hasMatchingFilter(&service, &three.policy, &other, &status));
        EXPECT_EQ(buffer, status.entries);
        EXPECT_EQ((std::vector<int32_t>{0, 1, 0}), entries());
        EXPECT_TRUE(log.contains("session 0 Set filter TRUE (different filter names)"));
    }
    {
        /* the same buffer is reused; nothing intersects: refused */
        PRESPsServiceLocatorFilterMatchEntry *const buffer = status.entries;
        // Parameter 0 is "0", so the filter means x < 0, which neither x > 50 nor x = 5 can meet.
        const PRESContentFilterProperty low = readerFilter("SQL", "x < %0", "0", 1);
        Channels far("SQL", {"x > 50", "x = 5"});
        LogCapture log;
        EXPECT_EQ(PRES_PS_SERVICE_FILTER_NO_MATCH,
                  PRESPsService_hasMatchingFilter(&service, &far.policy, &low, &status));
        EXPECT_EQ(buffer, status.entries);
        // The reused buffer now counts two entries, down from three, following the new writer's
        // channels.
        EXPECT_EQ((std::vector<int32_t>{0, 0}), entries());
        EXPECT_TRUE(log.contains("no intersection of writer filter and reader filter"))
            << log.text();
    }
    {
        /* a reader without a filter expression: the buffer goes back */
        const PRESContentFilterProperty noExpression = readerFilter("SQL", nullptr);
        EXPECT_EQ(PRES_PS_SERVICE_FILTER_NO_EXPRESSION,
                  PRESPsService_hasMatchingFilter(&service, &three.policy, &noExpression, &status));
        EXPECT_EQ(nullptr, status.entries);
        EXPECT_EQ(PRES_PS_SERVICE_FILTER_NO_EXPRESSION,
                  PRESPsService_hasMatchingFilter(&service, &three.policy, nullptr, &status));
        /* both buffers of the pool are free again */
        void *a = REDAFastBufferPool_getBuffer(service.locatorFilterMatchStatusPool);
        // With a limit of two, this second buffer can be had only if the status gave its own back.
        void *b = REDAFastBufferPool_getBuffer(service.locatorFilterMatchStatusPool);
        EXPECT_NE(nullptr, a);
        EXPECT_NE(nullptr, b);
        REDAFastBufferPool_returnBuffer(service.locatorFilterMatchStatusPool, a);
        REDAFastBufferPool_returnBuffer(service.locatorFilterMatchStatusPool, b);
    }
}

TEST_F(PsServiceContentFilterTest, EmptyExpressionsAlwaysMatch)
{
    Channels mixed("SQL", {nullptr, "", "x > 50"});
    {
        // The filter is x < 3, which shares no value with x > 50, so the third channel stays 0
        // while the unset and the empty ones match.
        const PRESContentFilterProperty above100 = readerFilter("SQL", "x < 3");
        LogCapture log;
        EXPECT_EQ(PRES_PS_SERVICE_FILTER_CHANNELS_MATCH,
                  PRESPsService_hasMatchingFilter(&service, &mixed.policy, &above100, &status));
        EXPECT_EQ((std::vector<int32_t>{1, 1, 0}), entries());
        EXPECT_TRUE(log.contains("session 0 Set filter TRUE (empty expressions)"));
        EXPECT_TRUE(log.contains("session 1 Set filter TRUE (empty expressions)"));
    }
    // An empty reader expression still has its channels evaluated and matches them all, unlike a
    // null one, which gives the no-expression result and no buffer.
    const PRESContentFilterProperty empty = readerFilter("SQL", "");
    EXPECT_EQ(PRES_PS_SERVICE_FILTER_CHANNELS_MATCH,
              PRESPsService_hasMatchingFilter(&service, &mixed.policy, &empty, &status));
    EXPECT_EQ((std::vector<int32_t>{1, 1, 1}), entries());
    // Both calls pass the same property, so the differing results come from the second argument:
    // empty intersects, x < 3 does not meet x > 5.
    EXPECT_TRUE(PRESPsService_hasIntersectingFilter("x > 5", "", ' ', &empty));
    EXPECT_FALSE(PRESPsService_hasIntersectingFilter("x > 5", "x < 3", ' ', &empty));
}

TEST_F(PsServiceContentFilterTest, AnUnterminatedChannelExpressionIsNotRead)
{
    Channels one("SQL", {"x > 50"});
    // The length drops from 7 to 6 and no longer covers the NUL. Read as text, x > 50 would
    // exclude x < 3, so the entry of 1 shows that the channel was taken as matching without a
    // comparison.
    one.channels[0].filterExpression.length -= 1; /* the terminator left out */
    const PRESContentFilterProperty low = readerFilter("SQL", "x < 3");
    EXPECT_EQ(PRES_PS_SERVICE_FILTER_CHANNELS_MATCH,
              PRESPsService_hasMatchingFilter(&service, &one.policy, &low, &status));
    EXPECT_EQ((std::vector<int32_t>{1}), entries());
}

TEST_F(PsServiceContentFilterTest, NoStatusBufferRefusesTheMatch)
{
    // Holding both buffers leaves the pool empty for the call below.
    void *a = REDAFastBufferPool_getBuffer(service.locatorFilterMatchStatusPool);
    void *b = REDAFastBufferPool_getBuffer(service.locatorFilterMatchStatusPool);
    ASSERT_NE(nullptr, b);
    Channels one("SQL", {"x > 50"});
    // x > 60 does intersect x > 50, so the refusal can only come from the missing buffer.
    const PRESContentFilterProperty high = readerFilter("SQL", "x > 60");
    LogCapture log;
    EXPECT_EQ(PRES_PS_SERVICE_FILTER_NO_MATCH,
              PRESPsService_hasMatchingFilter(&service, &one.policy, &high, &status));
    EXPECT_EQ(nullptr, status.entries);
    EXPECT_TRUE(log.contains("!get buffer for pres match locator filter")) << log.text();
    EXPECT_TRUE(log.contains("no intersection of writer filter and reader filter"));
    // TearDown returns only the status's buffer before deleting the pool, so these two go back
    // here.
    REDAFastBufferPool_returnBuffer(service.locatorFilterMatchStatusPool, a);
    REDAFastBufferPool_returnBuffer(service.locatorFilterMatchStatusPool, b);
}

}  // namespace
