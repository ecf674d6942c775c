/* Removing the reader-side matches of an object-id pattern: a remote
 * writer's channels j > 0 have match keys whose object id is the
 * writer's plus 256 j, which is also the object id of another writer of
 * the same participant. The pattern takes the channels of the writers
 * with its object id, and leaves every other writer's matches, whatever
 * its object id. */
#include "PsServiceLinkReaderFixture.h"

#include "presentation/CursorTestSupport.h"
#include "presentation/PsServiceMatchRemove.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

class PsServiceMatchRemovePatternTest : public linkreader::PsServiceLinkReaderFixture {
protected:
    /* The remote object ids of reader oid's match records, sorted. */
    std::vector<uint32_t> matchedOids(uint32_t readerOid)
    {
        std::vector<uint32_t> out;
        for (const linkwriter::Match &m : matches(readerOid))
            out.push_back(m.key.remoteGuid.objectId);
        std::sort(out.begin(), out.end());
        return out;
    }
};

/* Writers 0x80000003 and 0x80000103 (one channel each) and 0x80001003
 * (two channels: records 0x80001003 and 0x80001103) of one participant,
 * each linked with one local reader; one object-id pattern after the
 * other. */
TEST_F(PsServiceMatchRemovePatternTest, AnObjectIdPatternTakesItsWritersChannelsOnly)
{
    constexpr uint32_t kReader = 0x80000004;
    makeReader(LocalReader());
    struct Writer {
        uint32_t oid;
        int32_t channels;
    };
    const Writer writers[] = {{0x80000003u, 1}, {0x80000103u, 1}, {0x80001003u, 2}};
    LogCapture log;
    for (const Writer &w : writers) {
        RemoteWriter d;
        d.oid = w.oid;
        d.channels = w.channels;
        const REDAWeakReference wr = addRemoteWriter(d);
        ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &wr, worker)) << log.text();
    }
    std::vector<uint32_t> all = {0x80000003u, 0x80000103u, 0x80001003u, 0x80001103u};
    ASSERT_EQ(all, matchedOids(kReader));

    struct Row {
        uint32_t pattern;
        std::vector<uint32_t> left;
    };
    const Row rows[] = {
        {0x80000003u, {0x80000103u, 0x80001003u, 0x80001103u}},
        {0x80001003u, {0x80000103u}},
        {0x80000103u, {}},
    };
    const JIXNtpTime now = {100, 0};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pattern);
        const MIGRtpsGuid pattern = {0, 0, 0, row.pattern};
        log.clear();
        EXPECT_EQ(1, PRESPsService_internalRemoveMatchingRemoteEndpoints(service, &pattern, 1, &now,
                                                                         worker))
            << log.text();
        EXPECT_EQ(row.left, matchedOids(kReader));
    }
}

}  // namespace
