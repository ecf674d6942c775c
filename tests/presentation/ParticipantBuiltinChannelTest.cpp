/* The remote endpoint pair of a builtin channel asserted in every service:
 * list order, writer before reader, IGNORED passed over, any other failure
 * stopping at once, and the reason of the last assertion. */
#include "presentation/ParticipantBuiltinChannel.h"

#include "presentation/ParticipantEndpoint.h"

#include "ParticipantFixture.h"
#include "PresentationStandIns.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

/* A service (its record first: the participant passes &rec.base) whose
 * remote-endpoint slot records "<name>:<object id hex>"
 * into a shared order and answers refusals[object id] (a reason) or OK. */
struct PairService {
    // assertRemote casts the PRESService pointer it is given straight back to a PairService, so
    // rec has to stay the first member; with a field in front of it the cast would yield a wrong
    // address.
    RecordingService rec;
    // Not owned. Both services point at the fixture's one vector, so the interleaving of their
    // calls can be compared. assertRemote dereferences it unchecked, so it has to be set before
    // the first remote endpoint is asserted.
    std::vector<std::string> *order = nullptr;
    std::map<uint32_t, int> refusals;
    // The property pointers in call order, kept for comparison by address and not read through.
    std::vector<const void *> properties;

    explicit PairService(const char *name) : rec(name)
    {
        rec.base.assertRemoteEndpoint = reinterpret_cast<PRESServiceUntypedSlot>(assertRemote);
    }
    static int assertRemote(PRESService *s, int *failReason, const void *data,
                            const void *property, REDAWorker *)
    {
        auto *self = reinterpret_cast<PairService *>(s);
        const auto *guid = static_cast<const MIGRtpsGuid *>(data);
        char text[16];
        // Hex without leading zeros: object id 0x00020082 in the service "first" is recorded as
        // "first:20082". Eight digits, the colon and the terminator need 10 of the 16 bytes.
        std::snprintf(text, sizeof text, ":%x", guid->objectId);
        self->order->push_back(self->rec.name + text);
        self->properties.push_back(property);
        const auto refusal = self->refusals.find(guid->objectId);
        *failReason = refusal == self->refusals.end() ? PRES_RETCODE_OK : refusal->second;
        // A planned refusal returns 0 whatever its reason is, so IGNORED and ERROR look alike in
        // the return value. The reason alone tells the caller whether to go on.
        return refusal == self->refusals.end();
    }
};

class ParticipantBuiltinChannelTest : public ParticipantFixture {
protected:
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x3};
    std::vector<std::string> order;
    PairService first{"first"}, second{"second"};

    void SetUp() override
    {
        ParticipantFixture::SetUp();
        createParticipant();
        first.order = &order;
        second.order = &order;
    }
    // Tells TearDown whether there are services to remove; the test with an empty service list
    // leaves it false.
    bool added = false;
    void addServices()
    {
        // Set before the asserts: a failing ASSERT_TRUE leaves this helper early, and TearDown
        // then still tries both removals.
        added = true;
        /* second is asserted last, so it is first in the list */
        ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &first.rec.base, worker));
        ASSERT_TRUE(PRESParticipant_assertService(participant, 2, &second.rec.base, worker));
    }
    void TearDown() override
    {
        // The ids given in addServices. The removals come before the base TearDown, while the
        // participant still exists.
        for (int32_t id : {1, 2}) {
            if (!added) break;
            int reason = 0;
            EXPECT_TRUE(PRESParticipant_removeService(participant, &reason, id, worker)) << id;
        }
        ParticipantFixture::TearDown();
    }
};

// The two differ in objectId alone, which is both the key of refusals and the text recorded in
// order.
const MIGRtpsGuid kWriter = {7, 8, 9, 0x00020082};
const MIGRtpsGuid kReader = {7, 8, 9, 0x00020087};

}  // namespace

TEST_F(ParticipantBuiltinChannelTest, PairInEveryServiceInListOrder)
{
    addServices();
    struct Case {
        const char *what;
        bool writer, reader;
        // second comes before first here because that is the order in which the services are
        // asked.
        std::map<uint32_t, int> secondRefuses, firstRefuses;
        int result, reason;
        std::vector<std::string> order;
    };
    // The two IGNORED rows show whose reason survives. Refused by second's writer, three OK
    // assertions follow and the reason ends as OK. Refused by first's reader, nothing follows, so
    // the call still returns 1 but the reason stays IGNORED. With ERROR on second's writer the
    // walk ends after one recorded call.
    const Case cases[] = {
        {"both",
         true,
         true,
         {},
         {},
         1,
         PRES_RETCODE_OK,
         {"second:20082", "second:20087", "first:20082", "first:20087"}},
        {"writer only", true, false, {}, {}, 1, PRES_RETCODE_OK, {"second:20082", "first:20082"}},
        {"reader only", false, true, {}, {}, 1, PRES_RETCODE_OK, {"second:20087", "first:20087"}},
        {"IGNORED writer in one service",
         true,
         true,
         {{0x00020082, PRES_RETCODE_IGNORED}},
         {},
         1,
         PRES_RETCODE_OK,
         {"second:20082", "second:20087", "first:20082", "first:20087"}},
        {"IGNORED last",
         true,
         true,
         {},
         {{0x00020087, PRES_RETCODE_IGNORED}},
         1,
         PRES_RETCODE_IGNORED,
         {"second:20082", "second:20087", "first:20082", "first:20087"}},
        {"error stops at once",
         true,
         true,
         {{0x00020082, PRES_RETCODE_ERROR}},
         {},
         0,
         PRES_RETCODE_ERROR,
         {"second:20082"}},
        {"error on a reader",
         true,
         true,
         {},
         {{0x00020087, PRES_RETCODE_OUT_OF_RESOURCES}},
         0,
         PRES_RETCODE_OUT_OF_RESOURCES,
         {"second:20082", "second:20087", "first:20082", "first:20087"}},
    };
    int writerProperty = 0, readerProperty = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        order.clear();
        // first's properties are the ones compared below, so they must hold the calls of this case
        // alone.
        first.properties.clear();
        second.refusals = c.secondRefuses;
        first.refusals = c.firstRefuses;
        int reason = 0;
        EXPECT_EQ(c.result, PRESParticipant_assertRemoteEndpointPairForAllServices(
                                participant, &reason, c.writer ? &kWriter : nullptr,
                                c.reader ? &kReader : nullptr, &writerProperty, &readerProperty,
                                worker));
        EXPECT_EQ(c.reason, reason);
        EXPECT_EQ(c.order, order);
        // Restricted to complete, successful pairs: with one endpoint left out first would have
        // seen a single property. The expected order shows that the writer goes with
        // writerProperty and the reader with readerProperty.
        if (c.result == 1 && c.writer && c.reader) {
            EXPECT_EQ((std::vector<const void *>{&writerProperty, &readerProperty}),
                      first.properties);
        }
    }
    /* No reason asked for. */
    order.clear();
    // Drops the refusals left by the last case, so that both services answer OK to the call
    // without a reason pointer.
    second.refusals.clear();
    first.refusals.clear();
    EXPECT_EQ(1, PRESParticipant_assertRemoteEndpointPairForAllServices(
                     participant, nullptr, &kWriter, nullptr, nullptr, nullptr, worker));
    // One writer and no reader in two services makes two calls.
    EXPECT_EQ(2u, order.size());
}

TEST_F(ParticipantBuiltinChannelTest, NoServiceIsSuccessWithError)
{
    // addServices is not called, so the list is empty. The call returns 1 and yet sets the reason
    // to ERROR: a caller has to judge success by the return value, not by the reason.
    int reason = 0;
    EXPECT_EQ(1, PRESParticipant_assertRemoteEndpointPairForAllServices(
                     participant, &reason, &kWriter, &kReader, nullptr, nullptr, worker));
    EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    EXPECT_TRUE(order.empty());
}
