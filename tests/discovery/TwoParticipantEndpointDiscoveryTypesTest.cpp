/* The announced TypeObjects decide whether two participants' user
 * endpoints of one type name match, over two discovery assemblies in one
 * process (TwoParticipantEndpointDiscoveryFixture.h). */
#include "TwoParticipantEndpointDiscoveryFixture.h"

#include <gtest/gtest.h>

namespace {

/* The type each side registers as "T": four versions of one extensible
 * structure "geo::Track" {long, string}: base {a, s<10>}, renamed {x,
 * s<10>} (a member renamed), wide {a, s<100>} and narrow {a, s<5>} (the
 * string's bound changed). The type names are the same on both sides, so
 * only the TypeObjects tell the versions apart. */
enum class TrackShape { Base, Renamed, Wide, Narrow };

TcTestPtr trackTypeCode(TrackShape shape)
{
    const char *first = shape == TrackShape::Renamed ? "x" : "a";
    const uint32_t bound = shape == TrackShape::Wide ? 100 : shape == TrackShape::Narrow ? 5 : 10;
    TcTestPtr tc(tcTestNew(JIX_CDR_TK_STRUCT, "geo::Track"));
    tcTestAddMember(tc.get(), first, &JIXCdr_g_tc_long, 0);
    tcTestAddMember(tc.get(), "s", tcTestBounded(JIX_CDR_TK_STRING, bound), 1);
    return tc;
}

struct TypeCase {
    const char *what;
    TrackShape writerShape; /* a's */
    TrackShape readerShape; /* b's */
    int32_t kind;           /* the reader's type consistency kind (1: coercion allowed) */
    std::optional<int32_t> announcedLimit; /* both sides' */
    bool announced;                        /* each side keeps the other's TypeObject */
    bool matched;
};

void PrintTo(const TypeCase &c, std::ostream *os) { *os << c.what; }

/* A writer of a and a reader of b, each of its side's type: the
 * announcements carry the TypeObject the participant stored with the
 * endpoint's type, each side keeps it with the other's endpoint, and the
 * pair is matched or refused (an inconsistent topic) as the
 * TypeObjects compare under the reader's type consistency kind, whatever
 * the equal type names say. A TypeObject above the announced limit is left
 * out with the warning, and the pair falls back on the type names. */
class TwoParticipantEndpointDiscoveryTypes : public TwoParticipantEndpointDiscovery,
                                             public ::testing::WithParamInterface<TypeCase> {
protected:
    void configure(Side *side, int index) override
    {
        const TypeCase &c = GetParam();
        side->typeCode = trackTypeCode(index == 0 ? c.writerShape : c.readerShape);
        side->typeConsistencyKind = c.kind;
        side->announcedTypeObjectLimit = c.announcedLimit;
    }

    /* Whether side keeps a TypeObject with its record of the other side's
     * endpoint guid (writer: a remote writer, else a remote reader). */
    static bool keepsTypeObject(Side *side, const MIGRtpsGuid &guid, bool writer)
    {
        bool kept = false;
        auto keep = [&](const auto &rw) {
            kept = PRESPsService_isValidReference(&rw.typeObjectRef);
        };
        if (writer) {
            side->withRemote<PRESPsServiceRemoteWriterRW>(guid, keep);
        } else {
            side->withRemote<PRESPsServiceRemoteReaderRW>(guid, keep);
        }
        return kept;
    }

    static int32_t inconsistentTopics(Side *side)
    {
        PRESInconsistentTopicStatus s = {};
        EXPECT_EQ(1, PRESTopic_getInconsistentTopicStatus(side->topic, &s, 0, side->worker));
        return s.totalCount;
    }
};

TEST_P(TwoParticipantEndpointDiscoveryTypes, TheAnnouncedTypeObjectsDecideTheMatch)
{
    const TypeCase &c = GetParam();
    ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{
        0xFFFF, JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN};
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(discoverEachOther(log));
    ASSERT_NE(nullptr, a->makeEndpoint(kWriterOid));
    ASSERT_NE(nullptr, b->makeEndpoint(kReaderOid));
    MIGRtpsGuid writerGuid = prefixOf(a->participant);
    writerGuid.objectId = kWriterOid;
    MIGRtpsGuid readerGuid = prefixOf(b->participant);
    readerGuid.objectId = kReaderOid;
    ASSERT_TRUE(within(patience, [&] {
        return b->hasRemote(writerGuid, kWriterOid) && a->hasRemote(readerGuid, kReaderOid);
    })) << log.text();
    EXPECT_EQ(c.announced, keepsTypeObject(b, writerGuid, true));
    EXPECT_EQ(c.announced, keepsTypeObject(a, readerGuid, false));
    if (c.matched) {
        EXPECT_TRUE(within(patience, [&] {
            return matchedWith(a, kWriterOid, b, kReaderOid) &&
                   matchedWith(b, kReaderOid, a, kWriterOid);
        })) << log.text();
        EXPECT_EQ(0, inconsistentTopics(a));
        EXPECT_EQ(0, inconsistentTopics(b));
    } else {
        /* the refusal is an inconsistent topic on both sides, whichever
         * side's announcement came in last */
        EXPECT_TRUE(within(patience, [&] {
            return inconsistentTopics(a) > 0 && inconsistentTopics(b) > 0;
        })) << log.text();
        a->settleEvents();
        b->settleEvents();
        EXPECT_FALSE(matchedWith(a, kWriterOid, b, kReaderOid));
        EXPECT_FALSE(matchedWith(b, kReaderOid, a, kWriterOid));
    }
    EXPECT_EQ(!c.announced, log.contains("Problems sending the type object information "
                                         "associated with the topic A."))
        << log.text();
    EXPECT_EQ("", discoveryErrors(log.text())) << log.text();
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, TwoParticipantEndpointDiscoveryTypes,
    ::testing::Values(
        TypeCase{"the same type", TrackShape::Base, TrackShape::Base, 1, {}, true, true},
        TypeCase{
            "the same type, no coercion", TrackShape::Base, TrackShape::Base, 0, {}, true, true},
        TypeCase{"a member renamed", TrackShape::Renamed, TrackShape::Base, 1, {}, true, false},
        TypeCase{"a larger string bound", TrackShape::Wide, TrackShape::Base, 1, {}, true, false},
        TypeCase{"a smaller string bound", TrackShape::Narrow, TrackShape::Base, 1, {}, true, true},
        TypeCase{"a smaller string bound, no coercion",
                 TrackShape::Narrow,
                 TrackShape::Base,
                 0,
                 {},
                 true,
                 false},
        TypeCase{"a member renamed, TypeObjects above the announced limit", TrackShape::Renamed,
                 TrackShape::Base, 1, 16, false, true}));

}  // namespace
