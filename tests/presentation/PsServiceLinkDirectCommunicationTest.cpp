/* Linking pairs whose reader wants durable data only through a
 * persistence service, on both sides of the service (the link writer and
 * link reader fixtures): the direct-communication rule refuses such a pair
 * before its QoS is judged, so a refused pair keeps an unmatched record
 * and changes no status at all, and the rule's exceptions (the flag, a
 * persistence service on either side, a durability below TRANSIENT and,
 * on the reader side only, an old product version of the remote writer)
 * let the pair match. */
#include "PsServiceLinkReaderFixture.h"
#include "PsServiceLinkWriterFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

/* Checks that all holds one record of the remote endpoint oid, matched
 * (active, compatible, registered) or refused (unmatched, incompatible,
 * with no service). Returns: the record (zero when there is none). */
PRESPsServiceMatchingRW expectOnePair(const std::vector<linkwriter::Match> &all, uint32_t oid,
                                      bool matched, const char *what)
{
    std::vector<linkwriter::Match> pair;
    for (const linkwriter::Match &m : all) {
        if (m.key.remoteGuid.objectId == oid) pair.push_back(m);
    }
    PRESPsServiceMatchingRW rw = {};
    EXPECT_EQ(1u, pair.size()) << what;
    if (pair.size() != 1) return rw;
    rw = pair[0].rw;
    EXPECT_EQ(matched ? PRES_PS_SERVICE_MATCH_STATE_ACTIVE : PRES_PS_SERVICE_MATCH_STATE_UNMATCHED,
              rw.state)
        << what;
    EXPECT_EQ(matched ? 1u : 0u, rw.compatible) << what;
    EXPECT_EQ(matched, rw.serviceMask != 0) << what;
    return rw;
}

class PsServiceLinkWriterDirectTest : public linkwriter::PsServiceLinkWriterFixture {};

TEST_F(PsServiceLinkWriterDirectTest, ADurableReaderWithoutDirectCommunicationIsNeverMatched)
{
    linkwriter::ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    struct Case {
        const char *what;
        int32_t durability;
        int32_t direct;
        int32_t readerServiceKind;
        int32_t writerServiceKind;
        bool matched;
    } const cases[] = {
        {"TRANSIENT, direct off", 2, 0, 0, 0, false},
        {"PERSISTENT, direct off", 3, 0, 0, 0, false},
        {"TRANSIENT, direct on", 2, 1, 0, 0, true},
        {"TRANSIENT_LOCAL, direct off", 1, 0, 0, 0, true},
        {"PERSISTENT persistence service, direct off", 3, 0, 1, 0, true},
        {"PERSISTENT, direct off, with a persistence-service writer", 3, 0, 0, 1, true},
    };
    uint32_t oid = 0x80000004;
    int32_t matched = 0;
    for (const Case &c : cases) {
        /* the writer offers every durability, so only the rule decides */
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            w->qos.durability.kind = 3;
            w->qos.serviceKind = c.writerServiceKind;
        });
        RemoteReader d;
        d.oid = oid;
        d.port = socket.port();
        d.durability = c.durability;
        d.directCommunication = c.direct;
        d.serviceKind = c.readerServiceKind;
        const REDAWeakReference reader = addRemoteReader(d);
        linkwriter::PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << c.what;
        const PRESPsServiceMatchingRW rw = expectOnePair(matches(), oid, c.matched, c.what);
        EXPECT_EQ(c.matched ? 1 : 0, rw.matchReported) << c.what;
        if (c.matched) ++matched;
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            EXPECT_EQ(matched, w->statuses.publicationMatched.totalCount) << c.what;
            /* a refusal by the rule is not a QoS refusal */
            EXPECT_EQ(0, w->statuses.offeredIncompatibleQos.totalCount) << c.what;
        });
        EXPECT_EQ(c.matched, log.contains("assert remote")) << c.what << log.text();
        oid += 0x100;
    }
}

class PsServiceLinkReaderDirectTest : public linkreader::PsServiceLinkReaderFixture {};

TEST_F(PsServiceLinkReaderDirectTest, ADurableReaderWithoutDirectCommunicationTakesOnlyOldWriters)
{
    linkreader::LocalReader rd;
    rd.durability = 3;
    const REDAWeakReference reader = makeReader(rd);
    struct Case {
        const char *what;
        int32_t durability; /* the local reader's */
        int32_t direct;
        int32_t readerServiceKind;
        PRESProductVersion version; /* the remote writer's */
        int32_t writerServiceKind;
        bool matched;
    } const cases[] = {
        {"PERSISTENT, direct off, writer 6.1", 3, 0, 0, {6, 1, 0, 0}, 0, false},
        {"PERSISTENT, direct off, writer 5.1", 3, 0, 0, {5, 1, 0, 0}, 0, false},
        {"TRANSIENT, direct off, writer 7.0", 2, 0, 0, {7, 0, 0, 0}, 0, false},
        {"PERSISTENT, direct off, writer 5.0", 3, 0, 0, {5, 0, 0, 0}, 0, true},
        {"PERSISTENT, direct off, writer 4.9", 3, 0, 0, {4, 9, 0, 0}, 0, true},
        {"PERSISTENT, direct on, writer 6.1", 3, 1, 0, {6, 1, 0, 0}, 0, true},
        {"TRANSIENT_LOCAL, direct off, writer 6.1", 1, 0, 0, {6, 1, 0, 0}, 0, true},
        {"PERSISTENT persistence service, direct off, writer 6.1", 3, 0, 1, {6, 1, 0, 0}, 0, true},
        {"PERSISTENT, direct off, persistence-service writer 6.1", 3, 0, 0, {6, 1, 0, 0}, 1, true},
    };
    uint32_t oid = 0x80000003;
    int32_t matched = 0;
    for (const Case &c : cases) {
        withReader(reader, [&](PRESPsServiceReaderRW *r) {
            r->qos.durability.kind = c.durability;
            r->qos.durability.directCommunication = c.direct;
            r->qos.serviceKind = c.readerServiceKind;
        });
        RemoteWriter d;
        d.oid = oid;
        d.durability = 3; /* offers every durability the reader asks */
        d.productVersion = c.version;
        d.serviceKind = c.writerServiceKind;
        const REDAWeakReference writer = addRemoteWriter(d);
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << c.what;
        expectOnePair(matches(0x80000004), oid, c.matched, c.what);
        if (c.matched) ++matched;
        withReader(reader, [&](PRESPsServiceReaderRW *r) {
            EXPECT_EQ(matched, r->statuses.subscriptionMatched.totalCount) << c.what;
            EXPECT_EQ(0, r->statuses.requestedIncompatibleQos.totalCount) << c.what;
        });
        EXPECT_EQ(matched, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]) << c.what;
        oid += 0x100;
    }
}

}  // namespace
