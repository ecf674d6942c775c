/* A submessage the message has no room for leaves nothing of its own
 * behind: the INFO_TS and INFO_DST written for it are taken back before the
 * flush and after a retry that fails too, so no datagram ends in (or holds
 * only) information submessages that describe nothing; the octets of a
 * submessage whose end was refused leave the message's room and gather
 * list to what follows (GeneratorFixture.h). */
#include "GeneratorFixture.h"

#include <gtest/gtest.h>

namespace {

/* The submessage ids of a datagram, as "0e 07 09". */
std::string idsOf(const std::string &d)
{
    std::string out;
    size_t p = 20;
    while (p + 4 <= d.size()) {
        const auto *u = reinterpret_cast<const uint8_t *>(d.data() + p);
        const size_t length = (u[1] & 1) ? (u[2] | (u[3] << 8)) : ((u[2] << 8) | u[3]);
        char id[4];
        std::snprintf(id, sizeof id, "%02x", u[0]);
        if (!out.empty()) out += ' ';
        out += id;
        p += 4 + length;
    }
    return out;
}

constexpr uint8_t HEARTBEAT = 1, SMALL_DATA = 2, HUGE_DATA = 3;

struct Step {
    uint8_t what;    /* HEARTBEAT, SMALL_DATA (40 octets), HUGE_DATA (200) */
    uint32_t prefix; /* the reader's prefix words */
    int added;       /* the entry point's expected result */
};

struct RefusalCase {
    const char *name;
    std::vector<Step> steps;
    std::vector<std::string> datagrams; /* submessage ids, finish included */
};

/* Room: header 20, INFO_DST 16 + HEARTBEAT 32, INFO_TS 12 + INFO_DST 16 +
 * DATA of 40 (64), less one octet. A DATA of 200 fits no message. */
constexpr int32_t ROOM = 20 + 16 + 32 + 12 + 16 + 64 - 1;

TEST_F(GeneratorTest, ARefusedSubmessageLeavesNoInformationSubmessagesBehind)
{
    const std::vector<RefusalCase> cases = {
        {"a DATA that fits no message, alone", {{HUGE_DATA, 5, 0}}, {}},
        {"a DATA that fits no message, after a HEARTBEAT",
         {{HEARTBEAT, 4, 1}, {HUGE_DATA, 5, 0}},
         {"0e 07"}},
        {"a DATA that fits the continuation, after a HEARTBEAT",
         {{HEARTBEAT, 4, 1}, {SMALL_DATA, 5, 1}},
         {"0e 07", "09 0e 15"}},
        {"a HEARTBEAT that fits the continuation, after a DATA",
         {{SMALL_DATA, 4, 1}, {HEARTBEAT, 5, 1}},
         {"09 0e 15", "0e 07"}},
        {"a DATA that fits no message between two HEARTBEATs",
         {{HEARTBEAT, 4, 1}, {HUGE_DATA, 5, 0}, {HEARTBEAT, 4, 1}},
         {"0e 07", "0e 07"}},
    };
    build(ROOM, 16);
    std::vector<char> small(40, 's'), huge(200, 'h');
    MIGGeneratorSerializedData smallData = {1, 40, small.data()};
    MIGGeneratorSerializedData hugeData = {1, 200, huge.data()};
    const MIGGeneratorSample smallSample = timedSample(&SN1, {5, 6}, &smallData);
    const MIGGeneratorSample hugeSample = timedSample(&SN9, {7, 8}, &hugeData);
    for (const RefusalCase &k : cases) {
        SCOPED_TRACE(k.name);
        clearSent();
        ASSERT_TRUE(begin());
        LogCapture log;
        for (const Step &step : k.steps) {
            const MIGRtpsGuid reader = {step.prefix, step.prefix, step.prefix, 0x1c7};
            int added = 0;
            if (step.what == HEARTBEAT) {
                added = MIGGenerator_addHeartbeat(generator, 0, &reader, 0x1c2, &SN1, &SN9, nullptr,
                                                  nullptr, 1, 1, worker);
            } else {
                added = MIGGenerator_addData(generator, nullptr, &reader, 0x1c2,
                                             step.what == HUGE_DATA ? &hugeSample : &smallSample, 0,
                                             worker);
            }
            EXPECT_EQ(added, step.added) << "step " << int(step.what);
        }
        ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
        const std::vector<std::string> d = sent();
        std::vector<std::string> ids;
        for (const std::string &one : d) ids.push_back(idsOf(one));
        EXPECT_EQ(ids, k.datagrams);
        for (const std::string &one : d) {
            EXPECT_LE(one.size(), static_cast<size_t>(ROOM));
        }
    }
}

/* The same with submessage protection off but CRCs on: the CRC submessage
 * heads each message and a refused DATA still leaves nothing to send. */
TEST_F(GeneratorTest, ARefusedDataLeavesNothingToSendWithCrc)
{
    buildWithCrc(ROOM + 12);
    std::vector<char> huge(200, 'h');
    MIGGeneratorSerializedData hugeData = {1, 200, huge.data()};
    const MIGGeneratorSample s = timedSample(&SN9, {7, 8}, &hugeData);
    const MIGRtpsGuid reader = {5, 5, 5, 0x1c7};
    ASSERT_TRUE(begin());
    LogCapture log;
    EXPECT_FALSE(MIGGenerator_addData(generator, nullptr, &reader, 0x1c2, &s, 0, worker));
    EXPECT_EQ(MIGGenerator_getLastReason(generator, worker), MIG_GENERATOR_REASON_TOO_LARGE);
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    const std::vector<std::string> d = sent();
    EXPECT_TRUE(d.empty()) << (d.empty() ? std::string() : idsOf(d[0]));
}

/* The generator property of submessage protection through hook. */
MIGGeneratorProperty protectingWith(MIGGeneratorEncodeHook *hook)
{
    MIGGeneratorProperty p = MIG_GENERATOR_PROPERTY_DEFAULT;
    p.submessageTransform = 1;
    p.encodeHook = hook;
    return p;
}

/* Leaves every submessage plain (length 0): the protected list then holds
 * each submessage as it was written. */
int leavePlain(MIGGeneratorEncodeHook *, REDABuffer *out, const VEXA_Transport_Buffer *, int,
               uint32_t, intptr_t, const MIGRtpsGuid *, REDAWorker *)
{
    out->length = 0;
    return 1;
}

/* With submessage protection the protected list is what is sent: the
 * information submessages of a refused DATA leave it too. */
TEST_F(GeneratorTest, ARefusedDataLeavesTheProtectedListAsItWas)
{
    MIGGeneratorEncodeHook hook = {};
    hook.encode = leavePlain;
    const MIGGeneratorProperty p = protectingWith(&hook);
    build(ROOM, 16, &p);
    std::vector<char> huge(200, 'h');
    MIGGeneratorSerializedData hugeData = {1, 200, huge.data()};
    const MIGGeneratorSample s = timedSample(&SN9, {7, 8}, &hugeData);
    const MIGRtpsGuid first = {4, 4, 4, 0x1c7}, second = {5, 5, 5, 0x1c7};
    const MIGGeneratorProtection protection = {1, 0, 0, 0};
    ASSERT_TRUE(begin(-1, &protection));
    LogCapture log;
    ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &first, 0x1c2, &SN1, &SN9, nullptr, nullptr,
                                          1, 1, worker));
    EXPECT_FALSE(MIGGenerator_addData(generator, nullptr, &second, 0x1c2, &s, 0, worker));
    ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &first, 0x1c2, &SN1, &SN9, nullptr, nullptr,
                                          1, 1, worker));
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    std::vector<std::string> ids;
    for (const std::string &one : sent()) ids.push_back(idsOf(one));
    EXPECT_EQ(ids, (std::vector<std::string>{"0e 07", "0e 07"}));
}

/* Refuses or inflates the protected form of every DATA (0x15) as its mode
 * says; leaves every other submessage plain. */
struct DataHook {
    MIGGeneratorEncodeHook hook;
    int inflate = 0; /* 1: a protected DATA of 200 octets, else refused */
};

int refuseOrInflateData(MIGGeneratorEncodeHook *hook, REDABuffer *out,
                        const VEXA_Transport_Buffer *list, int, uint32_t, intptr_t,
                        const MIGRtpsGuid *, REDAWorker *)
{
    const DataHook *h = reinterpret_cast<const DataHook *>(hook);
    out->length = 0;
    if (static_cast<uint8_t>(list[0].pointer[0]) != 0x15) return 1;
    if (!h->inflate) return 0;
    std::memset(out->pointer, 0x5a, 200);
    out->length = 200;
    return 1;
}

/* An encoder that fails after writing its submessage, with no information
 * submessage written before it (a DATA to the reader named last, or to
 * all readers in a continuation), takes its octets back too: the room and
 * gather entries they took are the message's again, so what follows still
 * goes into the same datagram. */
TEST_F(GeneratorTest, AFailedSubmessageGivesItsRoomBack)
{
    constexpr uint8_t REFUSED = 4, INFLATED = 5; /* beside HEARTBEAT */
    struct Case {
        const char *name;
        int inflate;
        std::vector<Step> steps; /* prefix 0: to all readers */
        std::vector<std::string> datagrams;
    };
    /* Room as above: header, INFO_DST, two HEARTBEATs and a DATA of 40
     * octets, less one: the second HEARTBEAT fits only when the failed
     * DATA left nothing behind. */
    const std::vector<Case> cases = {
        {"a DATA the hook refuses",
         0,
         {{HEARTBEAT, 4, 1}, {REFUSED, 4, 0}, {HEARTBEAT, 4, 1}},
         {"0e 07 07"}},
        {"a DATA to all readers whose protected form fits no message",
         1,
         {{HEARTBEAT, 4, 1}, {INFLATED, 0, 0}, {HEARTBEAT, 4, 1}, {HEARTBEAT, 4, 1}},
         {"0e 07", "0e 07 07"}},
        /* its INFO_DST taken back, the destination is the first reader's
         * again: no INFO_DST before the second HEARTBEAT */
        {"a DATA the hook refuses after its INFO_DST",
         0,
         {{HEARTBEAT, 4, 1}, {REFUSED, 5, 0}, {HEARTBEAT, 4, 1}},
         {"0e 07 07"}},
    };
    constexpr int32_t room = 20 + 16 + 32 + 32 + 64 - 1;
    std::vector<char> small(40, 's');
    MIGGeneratorSerializedData smallData = {1, 40, small.data()};
    MIGGeneratorSample untimed;
    MIGGeneratorSample_set(&untimed, &SN1, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0x05, 0,
                           0, nullptr, nullptr, nullptr, nullptr, nullptr, &smallData);
    const MIGGeneratorProtection protection = {1, 0, 0, 0};
    DataHook hook;
    hook.hook.encode = refuseOrInflateData;
    const MIGGeneratorProperty p = protectingWith(&hook.hook);
    build(room, 16, &p);
    std::vector<std::string> all;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        hook.inflate = k.inflate;
        clearSent();
        ASSERT_TRUE(begin(-1, &protection));
        LogCapture log;
        for (const Step &step : k.steps) {
            const MIGRtpsGuid reader = {step.prefix, step.prefix, step.prefix, 0x1c7};
            const MIGRtpsGuid *to = step.prefix != 0 ? &reader : nullptr;
            int added = 0;
            if (step.what == HEARTBEAT) {
                added = MIGGenerator_addHeartbeat(generator, 0, to, 0x1c2, &SN1, &SN9, nullptr,
                                                  nullptr, 1, 1, worker);
            } else {
                added = MIGGenerator_addData(generator, nullptr, to, 0x1c2, &untimed, 0, worker);
                if (step.what == INFLATED) {
                    EXPECT_EQ(MIGGenerator_getLastReason(generator, worker),
                              MIG_GENERATOR_REASON_TOO_LARGE);
                }
            }
            EXPECT_EQ(added, step.added) << "step " << int(step.what);
        }
        ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
        const std::vector<std::string> d = sent();
        std::vector<std::string> ids;
        for (const std::string &one : d) ids.push_back(idsOf(one));
        EXPECT_EQ(ids, k.datagrams);
        for (const std::string &one : d) {
            EXPECT_LE(one.size(), static_cast<size_t>(room));
            EXPECT_EQ(one.find('s'), std::string::npos) << "the failed DATA's payload went out";
        }
        all.insert(all.end(), d.begin(), d.end());
    }
    /* The same datagrams read back by tshark: the submessages of each,
     * none malformed. */
    if (!tsharkAvailable()) return;
    const std::string path =
        ::testing::TempDir() + "rtps_generator_refusal_" + std::to_string(getpid()) + ".pcap";
    ASSERT_TRUE(pcapWriteDatagrams(path, all));
    int status = -1;
    const std::string frames = tsharkRun(path, "-T fields -e rtps.sm.id", &status);
    EXPECT_EQ(status, 0) << frames;
    EXPECT_EQ(frames, "0x0e,0x07,0x07\n0x0e,0x07\n0x0e,0x07,0x07\n0x0e,0x07,0x07\n");
    const std::string bad = tsharkRun(path, "-Y _ws.malformed", &status);
    EXPECT_EQ(bad, "") << bad;
    std::remove(path.c_str());
}

/* Fails the protection of a whole message while failMessage is set, else
 * sends it plain. */
struct MessageHook {
    MIGGeneratorEncodeHook hook;
    int failMessage = 0;
};

int failMessageWhenAsked(MIGGeneratorEncodeHook *hook, REDABuffer *out,
                         const VEXA_Transport_Buffer *, int, uint32_t entityId, intptr_t,
                         const MIGRtpsGuid *, REDAWorker *)
{
    out->length = 0;
    return entityId != 0 || !reinterpret_cast<const MessageHook *>(hook)->failMessage;
}

/* A DATA_FRAG that fills the message flushes it itself. When that flush
 * fails (the message's protection is refused) the message is dropped and
 * reset like every flush leaves it; the INFO_TS and INFO_DST written before
 * the DATA_FRAG are not taken back then, as that would bring back the
 * dropped message, its HEARTBEAT to go out with the finish. */
TEST_F(GeneratorTest, AFlushThatFailsInsideAnAttemptDropsTheMessage)
{
    MessageHook hook;
    hook.hook.encode = failMessageWhenAsked;
    MIGGeneratorProperty p = MIG_GENERATOR_PROPERTY_DEFAULT;
    p.messageTransform = 1;
    p.encodeHook = &hook.hook;
    build(ROOM, 16, &p);
    std::vector<char> payload(200, 'f');
    MIGGeneratorSerializedData data = {1, 200, payload.data()};
    const MIGGeneratorSample s = timedSample(&SN9, {7, 8}, &data);
    const MIGRtpsGuid first = {4, 4, 4, 0x1c7}, second = {5, 5, 5, 0x1c7};
    const MIGGeneratorProtection protection = {0, 1, 0, 0};
    ASSERT_TRUE(begin(-1, &protection));
    LogCapture log;
    ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &first, 0x1c2, &SN1, &SN9, nullptr, nullptr,
                                          1, 1, worker));
    hook.failMessage = 1;
    int fragments = 0;
    EXPECT_FALSE(MIGGenerator_addDataFrag(generator, nullptr, &second, 0x1c2, &s, 8, 1, 16,
                                          &fragments, 0, 0, worker));
    EXPECT_EQ(MIGGenerator_getLastReason(generator, worker), MIG_GENERATOR_REASON_FLUSH_FAILED);
    EXPECT_EQ(fragments, 1);
    hook.failMessage = 0;
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    std::vector<std::string> ids;
    for (const std::string &one : sent()) ids.push_back(idsOf(one));
    EXPECT_EQ(ids, std::vector<std::string>{});
    /* The next message is whole again. */
    clearSent();
    ASSERT_TRUE(begin(-1, &protection));
    ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &first, 0x1c2, &SN1, &SN9, nullptr, nullptr,
                                          1, 1, worker));
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    ids.clear();
    for (const std::string &one : sent()) ids.push_back(idsOf(one));
    EXPECT_EQ(ids, std::vector<std::string>{"0e 07"});
}

/* Refuses the protected form of every DATA (0x15) and keeps the receiver
 * GUID each HEARTBEAT (0x07) is protected for; leaves the rest plain. */
struct ReceiverHook {
    MIGGeneratorEncodeHook hook;
    std::vector<MIGRtpsGuid> heartbeatReceivers;
};

int refuseDataKeepReceivers(MIGGeneratorEncodeHook *hook, REDABuffer *out,
                            const VEXA_Transport_Buffer *list, int, uint32_t, intptr_t,
                            const MIGRtpsGuid *receiver, REDAWorker *)
{
    auto *h = reinterpret_cast<ReceiverHook *>(hook);
    out->length = 0;
    const auto id = static_cast<uint8_t>(list[0].pointer[0]);
    if (id == 0x07) h->heartbeatReceivers.push_back(*receiver);
    return id != 0x15;
}

/* A DATA to the volatile secure reader sets the receiver GUID its
 * protection is for. When it is refused after an INFO_DST was written for
 * it, in a message that held nothing before, the take-back empties the
 * message but leaves it begun, as it does for a DATA without an INFO_DST:
 * the next message's begin resets the receiver GUID, and a HEARTBEAT there
 * is not protected for the reader of a DATA that never went out. */
TEST_F(GeneratorTest, ARefusedDataLeavesNoReceiverToTheNextMessage)
{
    struct Case {
        const char *name;
        uint32_t prefix; /* the DATA's reader prefix words; 0: to all readers */
    };
    const std::vector<Case> cases = {
        {"a DATA to all readers", 0},
        {"a DATA after its INFO_DST", 4},
    };
    ReceiverHook hook;
    hook.hook.encode = refuseDataKeepReceivers;
    const MIGGeneratorProperty p = protectingWith(&hook.hook);
    build(ROOM, 16, &p);
    std::vector<char> small(40, 's');
    MIGGeneratorSerializedData smallData = {1, 40, small.data()};
    const MIGRtpsGuid volatileReader = {9, 9, 9, 0xff0202c4u};
    MIGGeneratorSample directed;
    MIGGeneratorSample_set(&directed, &SN1, nullptr, nullptr, 0, nullptr, nullptr, &volatileReader,
                           0x05, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &smallData);
    const MIGGeneratorProtection protection = {1, 0, 0, 0};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        hook.heartbeatReceivers.clear();
        clearSent();
        LogCapture log;
        ASSERT_TRUE(begin(-1, &protection));
        const MIGRtpsGuid reader = {k.prefix, k.prefix, k.prefix, 0xff0202c4u};
        EXPECT_FALSE(MIGGenerator_addData(generator, nullptr, k.prefix != 0 ? &reader : nullptr,
                                          0x1c2, &directed, 0, worker));
        ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
        EXPECT_TRUE(sent().empty());
        ASSERT_TRUE(begin(-1, &protection));
        const MIGRtpsGuid other = {5, 5, 5, 0x1c7};
        ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &other, 0x1c2, &SN1, &SN9, nullptr,
                                              nullptr, 1, 1, worker));
        ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
        ASSERT_EQ(hook.heartbeatReceivers.size(), 1u);
        const MIGRtpsGuid &got = hook.heartbeatReceivers[0];
        EXPECT_EQ(std::vector<uint32_t>({got.hostId, got.appId, got.instanceId, got.objectId}),
                  std::vector<uint32_t>({0, 0, 0, 0}));
    }
}

/* Keeps the submessage id and entity of every submessage handed to it;
 * leaves them all plain. */
struct EntityHook {
    MIGGeneratorEncodeHook hook;
    std::vector<std::pair<int, uint32_t>> seen;
};

int keepEntities(MIGGeneratorEncodeHook *hook, REDABuffer *out, const VEXA_Transport_Buffer *list,
                 int, uint32_t entityId, intptr_t, const MIGRtpsGuid *, REDAWorker *)
{
    out->length = 0;
    if (entityId != 0) {
        reinterpret_cast<EntityHook *>(hook)->seen.push_back(
            {static_cast<uint8_t>(list[0].pointer[0]), entityId});
    }
    return 1;
}

/* An APP_ACK_CONF whose body names more writers than it holds is refused
 * after its begin. Taken back with the INFO_DST written for it in a
 * message that held nothing, it leaves no entity behind either: the next
 * message's INFO_DST is that of no entity (not protected), as in a fresh
 * message, not that of the refused writer. */
TEST_F(GeneratorTest, ARefusedAppAckConfLeavesNoEntityToTheNextMessage)
{
    EntityHook hook;
    hook.hook.encode = keepEntities;
    const MIGGeneratorProperty p = protectingWith(&hook.hook);
    build(ROOM, 16, &p);
    char body[4] = {2, 0, 0, 0}; /* two writers, none there */
    char *cursor = body;
    MIGRtpsAppAck conf;
    ASSERT_TRUE(MIGRtpsAppAck_setConfFromBuffer(&conf, &cursor, 4, 1));
    const MIGRtpsGuid reader = {4, 4, 4, 0x1c7}, other = {5, 5, 5, 0x1c7};
    LogCapture log;
    ASSERT_TRUE(begin());
    EXPECT_FALSE(MIGGenerator_addAppAckConf(generator, 0, &reader, 0x1c2, &conf, worker));
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    EXPECT_TRUE(sent().empty());
    const MIGGeneratorProtection protection = {1, 0, 0, 0};
    ASSERT_TRUE(begin(-1, &protection));
    ASSERT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &other, 0x1c2, &SN1, &SN9, nullptr, nullptr,
                                          1, 1, worker));
    ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    EXPECT_EQ(hook.seen, (std::vector<std::pair<int, uint32_t>>{{0x07, 0x1c2}}));
}

}  // namespace
