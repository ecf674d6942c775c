/* Copy-out of local endpoint properties on the fixture's records: the kept
 * QoS and the key word come back, a destroyed endpoint and a handle that is
 * no endpoint are refused. */
#include "presentation/PsServicePropertyAccess.h"

#include "PsServiceTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

// Gives the tests one writer and one reader, both enabled, whose kept QoS was filled through the
// same copyFromProperty calls that endpoint creation data passes through, so a test can compare
// what it reads back with the few values set in SetUp.
class PsServicePropertyAccessTest : public PsServiceFixture {
protected:
    PRESPsWriterGroup *publisher = nullptr;
    PRESPsReaderGroup *subscriber = nullptr;
    PRESPsServiceWriterRW *writer = nullptr;
    PRESPsServiceReaderRW *reader = nullptr;

    void SetUp() override
    {
        // The base fixture comes first because the groups and endpoints below are built on its
        // service, cursors and worker; TearDown unwinds in the opposite order.
        PsServiceFixture::SetUp();
        // The ids given to the groups matter to the tests: 0x108 and 0x109 are the values expected
        // back as keyWord of the writer and the reader property, so an endpoint's key word follows
        // its group.
        publisher = makeWriterGroup(0x108);
        subscriber = makeReaderGroup(0x109);
        // A failed assertion here leaves SetUp at once. GoogleTest then skips the test body but
        // still runs TearDown, with writer and reader still null.
        ASSERT_TRUE(publisher && subscriber);
        writer = makeEndpoint<PRESPsServiceWriterRW>(service->writerCursor[0],
                                                     service->writerGroupCursor[0], publisher,
                                                     0x502, PRES_PS_ENTITY_STATE_ENABLED);
        reader = makeEndpoint<PRESPsServiceReaderRW>(service->readerCursor[0],
                                                     service->readerGroupCursor[0], subscriber,
                                                     0x504, PRES_PS_ENTITY_STATE_ENABLED);
        ASSERT_TRUE(writer && reader);
        // Starting from the defaults leaves a complete property; the values changed after it are
        // the ones the first test looks for. No virtual GUID is set, yet the test expects object
        // id 0x502 in it, the id of the writer itself.
        PRESPsServiceWriterProperty w = *PRESPsServiceWriterProperty_getDefault();
        w.deadline = {4, 0};
        w.ownershipStrength = 12;
        w.reliability.kind = PRES_RELIABILITY_RELIABLE;
        const PRESPsPresentationQos presentation = {1, 1, 0};
        const REDAWeakReference topic = REDA_WEAK_REFERENCE_INVALID;
        const MIGRtpsGuid own = writer->writer.guid;
        withRecord<PRESPsServiceWriterRW>(
            service->writerCursor[0], writer->writer.selfWR, [&](PRESPsServiceWriterRW *rw) {
                // The copy fills a QoS that starts as all zeros, so nothing that makeEndpoint may
                // have left there can show up in the values read back.
                std::memset(&rw->qos, 0, sizeof rw->qos);
                // Inside a lambda the assertion returns from the lambda only, so SetUp goes on to
                // the reader. The failure still counts as fatal and keeps the test body from
                // running.
                ASSERT_EQ(
                    PRESPsServiceWriterRW_copyFromProperty(
                        nullptr, &rw->qos, &own, &w, &presentation, &topic, nullptr, 0, worker),
                    1);
            });
        PRESPsServiceReaderProperty r = *PRESPsServiceReaderProperty_getDefault();
        // A fraction of 0x1000 with zero seconds shows that the sub-second part survives the copy
        // into the record and back out.
        r.minimumSeparation = {0, 0x1000};
        const MIGRtpsGuid readerGuid = reader->reader.guid;
        withRecord<PRESPsServiceReaderRW>(
            service->readerCursor[0], reader->reader.selfWR, [&](PRESPsServiceReaderRW *rw) {
                std::memset(&rw->qos, 0, sizeof rw->qos);
                ASSERT_EQ(PRESPsServiceReaderRW_copyFromProperty(nullptr, &rw->qos, &readerGuid, &r,
                                                                 &presentation, &topic, 0),
                          1);
            });
    }

    void TearDown() override
    {
        // The writer's QoS is finalized while its record still exists, so this has to precede the
        // base TearDown. The null test covers a SetUp that stopped before the writer was made.
        if (writer != nullptr) PRESPsServiceWriterQos_finalize(&writer->qos);
        PsServiceFixture::TearDown();
    }
};

}  // namespace

TEST_F(PsServicePropertyAccessTest, CopiesTheKeptQosOfWritersAndReaders)
{
    // Zeroed before the call, so the non-zero values checked below can only come from the
    // copy-out.
    PRESPsServiceWriterProperty w = {};
    ASSERT_EQ(PRESPsService_getLocalEndpointProperty(service, &w, &writer->writer, worker), 1);
    EXPECT_EQ(w.keyWord, 0x108u);
    EXPECT_EQ(w.deadline.sec, 4);
    EXPECT_EQ(w.ownershipStrength, 12);
    EXPECT_EQ(w.reliability.kind, PRES_RELIABILITY_RELIABLE);
    EXPECT_EQ(w.virtualGuid.objectId, 0x502u);

    PRESPsServiceReaderProperty r = {};
    // The same function name serves both kinds of endpoint; the type of the property argument
    // selects the reader form here.
    ASSERT_EQ(PRESPsService_getLocalEndpointProperty(service, &r, &reader->reader, worker), 1);
    EXPECT_EQ(r.keyWord, 0x109u);
    EXPECT_EQ(r.minimumSeparation.frac, 0x1000u);
    EXPECT_EQ(r.reliability.kind, PRES_RELIABILITY_BEST_EFFORT);
}

TEST_F(PsServicePropertyAccessTest, RefusesDestroyedEndpointsAndOtherHandles)
{
    // Both states are tried on the same writer, set directly in its record. The writer stays in
    // the destroyed state after the loop, which is why the last check uses a group instead.
    for (int32_t state : {PRES_PS_ENTITY_STATE_DESTROYING, PRES_PS_ENTITY_STATE_DESTROYED}) {
        withRecord<PRESPsServiceWriterRW>(
            service->writerCursor[0], writer->writer.selfWR,
            [state](PRESPsServiceWriterRW *rw) { rw->writer.state = state; });
        PRESPsServiceWriterProperty w = {};
        // A marker value: it must still be there after the refusal, which shows that a refused
        // call leaves the caller's property alone.
        w.ownershipStrength = -5;
        // One capture for each pass, so the message logged for the first state cannot satisfy the
        // check for the second.
        LogCapture log;
        EXPECT_EQ(PRESPsService_getLocalEndpointProperty(service, &w, &writer->writer, worker), 0);
        EXPECT_TRUE(log.contains("pres psWriter")) << log.text();
        EXPECT_EQ(w.ownershipStrength, -5);
    }
    LogCapture log;
    PRESPsServiceWriterProperty w = {};
    // A writer group is accepted by the compiler as the endpoint argument, so the wrong kind of
    // handle has to be caught at run time; it is reported as a failed precondition rather than as
    // a writer that is gone.
    EXPECT_EQ(PRESPsService_getLocalEndpointProperty(service, &w, publisher, worker), 0);
    EXPECT_TRUE(log.contains("!precondition")) << log.text();
}

namespace {

/* The locator-filter sequences lent from one-buffer pools: the layout of
 * each, the pool's size and emptiness refusing with nothing attached, and
 * a return that resets the record and gives the buffer back (ASan sees a
 * leak or a double return). */
TEST(PsServiceLocatorFilterBuffers, EachSequenceIsLentAndTakenBack)
{
    // With a single buffer in each pool, a second loan must fail until the first is returned, and
    // a later success proves that the buffer came back.
    REDAFastBufferPoolProperty one = {{1, 1, 0}, 0, 1, 0};
    // Room for exactly four channels, 4 x 256 = 1024 octets of expressions and one more octet,
    // which gives the 1025 expected below as expressionCapacity.
    const int64_t propertySize =
        4 * static_cast<int64_t>(sizeof(PRESLocatorFilterChannel)) + 4 * 256 + 1;
    REDAFastBufferPool *statusPool =
        REDAFastBufferPool_new(4 * sizeof(PRESPsServiceLocatorFilterMatchEntry), 8, &one);
    REDAFastBufferPool *policyPool =
        REDAFastBufferPool_new(4 * sizeof(PRESCompiledChannelFilter), 8, &one);
    REDAFastBufferPool *propertyPool =
        REDAFastBufferPool_new(static_cast<int32_t>(propertySize), 8, &one);
    ASSERT_TRUE(statusPool && policyPool && propertyPool);

    PRESPsServiceLocatorFilterMatchStatus status = {};
    // Five entries exceed the four that a buffer holds. The refusal must come without taking the
    // buffer, since the loan of four right after it needs the only one.
    EXPECT_EQ(0, PRESPsService_getBufferForSequenceLocatorFilterMatchStatus(statusPool, &status, 5));
    EXPECT_EQ(nullptr, status.entries);
    ASSERT_EQ(1, PRESPsService_getBufferForSequenceLocatorFilterMatchStatus(statusPool, &status, 4));
    EXPECT_EQ(4, status.maximum);
    EXPECT_EQ(0, status.length);
    PRESPsServiceLocatorFilterMatchStatus second = {};
    // Even one entry is refused now, because the pool's only buffer is attached to the other
    // record.
    EXPECT_EQ(0, PRESPsService_getBufferForSequenceLocatorFilterMatchStatus(statusPool, &second, 1));
    EXPECT_EQ(nullptr, second.entries);
    PRESPsService_returnBufferFromSequenceLocatorFilterMatchStatus(statusPool, &status);
    EXPECT_EQ(nullptr, status.entries);
    EXPECT_EQ(0, status.maximum);
    PRESPsService_returnBufferFromSequenceLocatorFilterMatchStatus(statusPool, &status); /* nothing */
    // This loan succeeds because the return through the first record put the buffer back.
    ASSERT_EQ(1, PRESPsService_getBufferForSequenceLocatorFilterMatchStatus(statusPool, &second, 1));
    PRESPsService_returnBufferFromSequenceLocatorFilterMatchStatus(statusPool, &second);

    PRESSequenceLocatorFilterPolicy policy = {};
    // The recorded maximum is the number asked for, 3, and not the 4 elements that the buffer
    // could hold.
    ASSERT_EQ(1, PRESPsService_getBufferForSequenceLocatorFilterPolicy(policyPool, &policy, 3));
    EXPECT_EQ(3u, policy.maximum);
    EXPECT_NE(nullptr, policy.elements);
    PRESPsService_returnBufferFromSequenceLocatorFilterPolicy(policyPool, &policy);
    EXPECT_EQ(nullptr, policy.elements);
    EXPECT_EQ(0u, policy.maximum);

    /* 4 channels with expressions of 255 characters: 4 x 256 octets of
     * expression space after the channels, and the octet the copy keeps
     * back (the pool rounds that up to 8); 300 characters do not fit. */
    PRESLocatorFilterQosProperty property = {};
    // By the arithmetic above, 300 characters and a NUL for each of four channels need 1204
    // octets, far more than the buffer has after its channels.
    EXPECT_EQ(0, PRESPsService_getBufferForSequenceLocatorFilterProperty(propertyPool, &property, 4, 300));
    EXPECT_EQ(nullptr, property.channels);
    EXPECT_EQ(0, PRESPsService_getBufferForSequenceLocatorFilterProperty(propertyPool, &property, -1, 1));
    // Succeeds only if the two refusals before it kept no buffer.
    ASSERT_EQ(1, PRESPsService_getBufferForSequenceLocatorFilterProperty(propertyPool, &property, 4, 255));
    EXPECT_EQ(4u, property.maximum);
    EXPECT_EQ(0u, property.length);
    EXPECT_EQ(1025u, property.expressionCapacity);
    EXPECT_EQ(0u, property.expressionUsed);
    EXPECT_EQ(reinterpret_cast<char *>(property.channels) + 4 * sizeof(PRESLocatorFilterChannel),
              property.expressionSpace);
    // Writes all 1025 octets, so the last one written is the last octet of the requested buffer
    // size.
    std::memset(property.expressionSpace, 'x', property.expressionCapacity); /* ASan: in bounds */

    /* Every channel's expression at its longest, counted with its NUL as
     * discovery stores it, fits the lent property. */
    uint8_t expression[256];
    std::memset(expression, 'e', 255);
    expression[255] = '\0';
    PRESLocatorFilterChannel longest[4] = {};
    // All four channels point at the same text. The copy therefore has to store it four times, 4 x
    // 256 = 1024 octets, which leaves one octet of the capacity free.
    for (PRESLocatorFilterChannel &channel : longest) channel.filterExpression = {256, 256, expression};
    PRESLocatorFilterQosProperty source = {};
    source.maximum = source.length = 4;
    source.channels = longest;
    ASSERT_EQ(1, PRESLocatorFilterQosProperty_copy(&property, &source));
    EXPECT_EQ(4u, property.length);
    EXPECT_EQ(1024u, property.expressionUsed);
    EXPECT_EQ(0, PRESLocatorFilterQosProperty_compare(&property, &source));
    PRESPsService_returnBufferFromSequenceLocatorFilterProperty(propertyPool, &property);
    EXPECT_EQ(nullptr, property.channels);
    EXPECT_EQ(nullptr, property.expressionSpace);
    EXPECT_EQ(0u, property.expressionCapacity);

    EXPECT_EQ(0, PRESPsService_getBufferForSequenceLocatorFilterPolicy(nullptr, &policy, 1));
    // The pools go last, after each lent buffer has been returned to them.
    REDAFastBufferPool_delete(statusPool);
    REDAFastBufferPool_delete(policyPool);
    REDAFastBufferPool_delete(propertyPool);
}

}  // namespace
