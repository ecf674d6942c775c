#include "rtps/Interpreter.h"

#include "datastruct/Database.h"
#include "platform/SystemClock.h"
#include "platform/Utility.h"
#include "rtps/MigLog.h"
#include "rtps/RtpsTestSupport.h"
#include "support/LogCapture.h"
#include "support/PcapWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

constexpr uint32_t LOCAL[3] = {0x0A0A0A0A, 0x0B0B0B0B, 0x0C0C0C0C};
constexpr uint32_t REMOTE[3] = {0x01010101, 0x02020202, 0x03030303};

/* One delivery as a listener saw it. */
struct Delivery {
    int tag;              /* peerReference[0] of the record */
    uint32_t id;          /* submessage id */
    uint32_t readerId, writerId;
    uint32_t sourceHost;  /* context's source prefix word 0 */
    uint32_t replyPort;
    uint8_t replyLast;    /* last octet of the unicast reply address */
    int timestampValid;
    int submessageLength;
    uint16_t octetsToInlineQos;
    uint16_t extraFlags;
};

struct Recorder {
    std::mutex mutex;
    std::vector<Delivery> seen;
    std::atomic<int> count{0};
    int keep = 1;
};

int onSubmessage(MIGInterpreterListener *listener,
                 const MIGInterpreterContext *c, const JIXNtpTime *,
                 const uint8_t *peerReference, REDAWorker *)
{
    Recorder *r = static_cast<Recorder *>(listener->listenerData);
    r->count.fetch_add(1, std::memory_order_relaxed);
    if (!r->keep) return 1;
    std::lock_guard<std::mutex> lock(r->mutex);
    r->seen.push_back({peerReference[0], c->submessageId, c->readerId,
                       c->writerId, c->sourceGuidPrefix[0],
                       c->unicastReplyPort, c->unicastReplyAddress[15],
                       c->timestampValid, c->submessageLength,
                       c->octetsToInlineQos, c->extraFlags});
    return 1;
}

/* A message builder: header, then submessages in either order. */
struct Message {
    Bytes b;
    explicit Message(const uint32_t prefix[3] = REMOTE, uint8_t major = 2,
                     uint8_t minor = 1, const char *magic = "RTPS",
                     uint16_t vendor = 0x0177)
    {
        header(prefix, major, minor, magic, vendor);
    }
    void header(const uint32_t prefix[3], uint8_t major, uint8_t minor,
                const char *magic, uint16_t vendor = 0x0177)
    {
        b.raw(std::string(magic, 4)).u8(major).u8(minor).u8(vendor >> 8).u8(vendor);
        b.be32(prefix[0]).be32(prefix[1]).be32(prefix[2]);
    }
    /* Submessage with an explicit octetsToNextHeader. */
    Message &sub(uint8_t id, uint8_t flags, const Bytes &body, int length = -1)
    {
        Bytes h(flags & 1);
        h.u8(id).u8(flags).u16(static_cast<uint32_t>(length < 0 ? body.size() : length));
        b.append(h).append(body);
        return *this;
    }
    /* ACKNACK-like entity submessage: readerId, writerId, then pad. */
    Message &entity(uint8_t id, uint32_t reader, uint32_t writer, int le = 1,
                    int extra = 4)
    {
        Bytes body(le);
        body.be32(reader).be32(writer).zeros(static_cast<size_t>(extra));
        return sub(id, static_cast<uint8_t>(le), body);
    }
    Message &data(uint32_t reader, uint32_t writer, int le = 1)
    {
        Bytes body(le);
        body.u8(0x12).u8(0x34).u16(16).be32(reader).be32(writer).sn(0, 1);
        body.zeros(4);
        return sub(0x15, static_cast<uint8_t>(le | 0x04), body);
    }
    Message &infoDst(uint32_t a, uint32_t b2, uint32_t c)
    {
        Bytes body(1);
        body.be32(a).be32(b2).be32(c);
        return sub(0x0e, 1, body);
    }
};

class InterpreterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        factory = REDAWorkerFactory_new(32);
        worker = REDAWorkerFactory_createWorker(factory, "main");
        databaseArea = REDAWorkerFactory_createExclusiveArea(factory, 100);
        database = REDADatabase_new(factory, databaseArea, nullptr, worker);
        ASSERT_NE(database, nullptr);
        area = REDADatabase_createExclusiveArea(database, 10, worker);
        clock = JIXSystemClock_new();
        create(nullptr);
        listener.onSubmessage = onSubmessage;
        listener.listenerData = &recorder;
    }

    void create(const MIGInterpreterProperty *property)
    {
        interpreter = MIGInterpreter_new(database, area, LOCAL[0], LOCAL[1],
                                         LOCAL[2], nullptr, property, clock,
                                         worker);
        ASSERT_NE(interpreter, nullptr);
    }

    void destroyInterpreter()
    {
        ASSERT_TRUE(MIGInterpreter_shutdown(interpreter, worker));
        {
            LogCapture log;
            EXPECT_FALSE(MIGInterpreter_delete(interpreter, worker))
                << "refused before the table is finalized";
            EXPECT_TRUE(log.contains("precondition")) << log.text();
        }
        int empty = 0;
        for (int i = 0; i < 4 && MIGInterpreter_getState(interpreter) !=
                                     MIG_INTERPRETER_STATE_STOPPED;
             ++i) {
            ASSERT_TRUE(REDADatabase_cleanup(database, &empty, worker));
        }
        ASSERT_EQ(MIGInterpreter_getState(interpreter),
                  MIG_INTERPRETER_STATE_STOPPED);
        EXPECT_TRUE(MIGInterpreter_delete(interpreter, worker));
        interpreter = nullptr;
    }

    /* Turns the interpreter's CRC check on or off. */
    void setCheckCrc(int on)
    {
        MIGInterpreterProperty p;
        MIGInterpreter_getProperty(interpreter, &p);
        p.checkCrc = on;
        MIGInterpreter_setProperty(interpreter, &p);
    }

    /* Makes the interpreter again with decode buffers and hook. */
    void createDecoding(MIGInterpreterDecodeHook *hook)
    {
        destroyInterpreter();
        MIGInterpreterProperty p = MIG_INTERPRETER_PROPERTY_DEFAULT;
        p.decodeBuffers = 1;
        p.decodeHook = hook;
        create(&p);
    }

    void TearDown() override
    {
        if (interpreter != nullptr) destroyInterpreter();
        REDADatabase_destroyExclusiveArea(database, area, worker);
        int empty = 0;
        for (int i = 0; i < 4 && !empty; ++i) {
            REDADatabase_cleanup(database, &empty, worker);
        }
        EXPECT_EQ(REDADatabase_delete(database, worker), 1);
        REDAWorkerFactory_destroyExclusiveArea(factory, databaseArea);
        REDAWorkerFactory_delete(factory);
        JIXSystemClock_delete(clock);
    }

    void reg(const uint32_t prefix[3], uint32_t remote, uint32_t local, int tag)
    {
        const uint32_t key[5] = {prefix[0], prefix[1], prefix[2], remote, local};
        uint8_t ref[64] = {};
        ref[0] = static_cast<uint8_t>(tag);
        ASSERT_TRUE(MIGInterpreter_assertListener(interpreter, key, &listener,
                                                  ref, worker));
    }

    void parse(Message &m) { parse(m.b.data(), m.b.size()); }
    void parse(char *data, int length)
    {
        MIGInterpreterContext *c = MIGInterpreter_getContext(interpreter, worker);
        ASSERT_NE(c, nullptr);
        MIGInterpreterMessage message = {{{length, data}, -1}, {1, 2}};
        MIGInterpreter_parse(interpreter, c, &message, worker);
    }

    std::vector<int> tags()
    {
        std::vector<int> out;
        for (const Delivery &d : recorder.seen) out.push_back(d.tag);
        return out;
    }

    MIGInterpreterStat stat(int reset = 0)
    {
        MIGInterpreterStat s;
        MIGInterpreter_getStat(interpreter, &s, reset, worker);
        return s;
    }

    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDAExclusiveArea *databaseArea = nullptr;
    REDADatabase *database = nullptr;
    REDAExclusiveArea *area = nullptr;
    JIXClock *clock = nullptr;
    MIGInterpreter *interpreter = nullptr;
    MIGInterpreterListener listener{};
    Recorder recorder;
};

TEST_F(InterpreterTest, HeaderChecksAndCounts)
{
    reg(REMOTE, 0x100, 0x200, 1);
    const struct {
        const char *name;
        const char *magic;
        uint8_t major, minor;
        int delivered;
    } cases[] = {
        {"2.1", "RTPS", 2, 1, 1}, {"2.4", "RTPS", 2, 4, 1},
        {"RTPX", "RTPX", 2, 1, 1}, {"2.0", "RTPS", 2, 0, 0},
        {"1.0", "RTPS", 1, 0, 0}, {"magic", "RTPQ", 2, 1, 0},
    };
    for (const auto &c : cases) {
        recorder.seen.clear();
        Message m(REMOTE, c.major, c.minor, c.magic);
        m.entity(0x06, 0x100, 0x200);
        parse(m);
        EXPECT_EQ(static_cast<int>(recorder.seen.size()), c.delivered) << c.name;
    }
    MIGInterpreterStat s = stat();
    EXPECT_EQ(s.parsed, 3u);
    EXPECT_EQ(s.badHeader, 2u);
    EXPECT_EQ(s.noMagic, 1u);
    EXPECT_EQ(s.received[6], 3u);

    Message header;
    parse(header);
    EXPECT_EQ(stat().parsed, 4u) << "a header-only message is parsed";
    parse(header.b.data(), 19);
    EXPECT_EQ(stat().tooShort, 1u);
}

TEST_F(InterpreterTest, DispatchFansOutAndFallsBackForOneSubmessage)
{
    static const uint32_t zero[3] = {0, 0, 0};
    reg(REMOTE, 0x100, 0x300, 3);
    reg(REMOTE, 0x100, 0x200, 2);
    reg(REMOTE, 0x100, 0x400, 4);
    reg(REMOTE, 0x101, 0x200, 9); /* another remote entity */
    reg(zero, 0x500, 0x600, 5);
    reg(zero, 0x500, 0x700, 6);
    reg(REMOTE, 0x500, 0x900, 7);

    Message m;
    m.data(0, 0x100);             /* readerId 0: every local of 0x100 */
    m.entity(0x06, 0x101, 0x200); /* ACKNACK: remote is the reader */
    m.data(0x600, 0x500);         /* only a zero-prefix record matches */
    m.data(0x900, 0x500);         /* exact again for the next one */
    m.data(0, 0x500, 0);          /* big-endian; exact prefix wins */
    m.data(0x777, 0x500);         /* nothing: ignored */
    parse(m);
    EXPECT_EQ(tags(), (std::vector<int>{2, 3, 4, 9, 5, 7, 7}));
    ASSERT_EQ(recorder.seen.size(), 7u);
    EXPECT_EQ(recorder.seen[0].extraFlags, 0x1234);
    EXPECT_EQ(recorder.seen[0].octetsToInlineQos, 8);
    EXPECT_EQ(recorder.seen[0].submessageLength, 12);
    EXPECT_EQ(recorder.seen[3].readerId, 0x101u);

    recorder.seen.clear();
    Message fallback;
    fallback.data(0, 0x500); /* no exact record of {REMOTE, 0x500, *}? */
    const uint32_t key[5] = {REMOTE[0], REMOTE[1], REMOTE[2], 0x500, 0x900};
    ASSERT_TRUE(MIGInterpreter_removeListener(interpreter, key, worker));
    parse(fallback);
    EXPECT_EQ(tags(), (std::vector<int>{5, 6})) << "zero prefix, in local order";
    EXPECT_FALSE(MIGInterpreter_removeListener(interpreter, key, worker));
}

/* A listener that registers another record of its remote entity the first
 * time it is called once armed: the submessage that called it reaches the
 * new record too when that one sorts after it. */
struct Registrar {
    MIGInterpreterListener self{};
    MIGInterpreter *interpreter = nullptr;
    const MIGInterpreterListener *other = nullptr;
    uint32_t key[5] = {};
    bool armed = false;
    int calls = 0;

    static int onSubmessage(MIGInterpreterListener *l, const MIGInterpreterContext *,
                            const JIXNtpTime *, const uint8_t *, REDAWorker *worker)
    {
        Registrar *r = static_cast<Registrar *>(l->listenerData);
        ++r->calls;
        if (r->armed) {
            r->armed = false;
            uint8_t ref[64] = {};
            ref[0] = 8;
            MIGInterpreter_assertListener(r->interpreter, r->key, r->other, ref, worker);
        }
        return 1;
    }
};

TEST_F(InterpreterTest, RepeatedLookupsFollowEveryRegistrationChange)
{
    static const uint32_t zero[3] = {0, 0, 0};
    reg(REMOTE, 0x100, 0x200, 1);
    Message m;
    m.data(0, 0x100);             /* every local of 0x100 */
    m.entity(0x06, 0x101, 0x300); /* nobody yet */
    const struct {
        const char *name;
        std::function<void()> change; /* between two parses of m */
        std::vector<int> tags;        /* what the second parse reaches */
    } steps[] = {
        {"unchanged", [] {}, {1}},
        {"a record for the ACKNACK", [&] { reg(REMOTE, 0x101, 0x300, 2); }, {1, 2}},
        {"a second local of 0x100", [&] { reg(REMOTE, 0x100, 0x250, 3); }, {1, 3, 2}},
        {"both locals removed, a zero-prefix one added",
         [&] {
             const uint32_t a[5] = {REMOTE[0], REMOTE[1], REMOTE[2], 0x100, 0x200};
             const uint32_t b[5] = {REMOTE[0], REMOTE[1], REMOTE[2], 0x100, 0x250};
             ASSERT_TRUE(MIGInterpreter_removeListener(interpreter, a, worker));
             ASSERT_TRUE(MIGInterpreter_removeListener(interpreter, b, worker));
             /* The removed records' memory goes back. */
             REDADatabase_cleanup(database, nullptr, worker);
             reg(zero, 0x100, 0x200, 4);
         },
         {4, 2}},
        {"the ACKNACK's record removed",
         [&] {
             const uint32_t k[5] = {REMOTE[0], REMOTE[1], REMOTE[2], 0x101, 0x300};
             ASSERT_TRUE(MIGInterpreter_removeListener(interpreter, k, worker));
         },
         {4}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        recorder.seen.clear();
        parse(m);
        recorder.seen.clear();
        step.change();
        parse(m);
        EXPECT_EQ(tags(), step.tags);
        recorder.seen.clear();
        parse(m);
        EXPECT_EQ(tags(), step.tags) << "and the same again";
    }

    /* A registration made by the listener being called, on a lookup made
     * before: the new record after it still gets the submessage. */
    Registrar registrar;
    registrar.self = {Registrar::onSubmessage, &registrar};
    registrar.interpreter = interpreter;
    registrar.other = &listener;
    const uint32_t later[5] = {REMOTE[0], REMOTE[1], REMOTE[2], 0x700, 0x900};
    std::memcpy(registrar.key, later, sizeof later);
    const uint32_t first[5] = {REMOTE[0], REMOTE[1], REMOTE[2], 0x700, 0x800};
    uint8_t ref[64] = {};
    ASSERT_TRUE(MIGInterpreter_assertListener(interpreter, first, &registrar.self, ref, worker));
    Message toRegistrar;
    toRegistrar.data(0, 0x700);
    recorder.seen.clear();
    parse(toRegistrar);
    parse(toRegistrar);
    EXPECT_EQ(registrar.calls, 2);
    EXPECT_TRUE(recorder.seen.empty());
    registrar.armed = true;
    parse(toRegistrar);
    EXPECT_EQ(registrar.calls, 3);
    EXPECT_EQ(tags(), (std::vector<int>{8})) << "registered during the delivery";
    recorder.seen.clear();
    parse(toRegistrar);
    EXPECT_EQ(registrar.calls, 4);
    EXPECT_EQ(tags(), (std::vector<int>{8}));
    const uint32_t* keys[2] = {first, later};
    for (const uint32_t *k : keys) ASSERT_TRUE(MIGInterpreter_removeListener(interpreter, k, worker));
}

/* More lookups per message than a worker remembers: the remembered ones
 * are replaced in turn, and every submessage still reaches its own record
 * (or none), parse after parse. */
TEST_F(InterpreterTest, LookupsBeyondWhatIsRememberedReachTheirOwnRecords)
{
    for (uint32_t i = 0; i < 6; ++i) reg(REMOTE, 0x100 + i, 0x200 + i, static_cast<int>(i + 1));
    Message m;
    for (uint32_t i = 0; i < 6; ++i) m.data(0x200 + i, 0x100 + i);
    m.data(0x201, 0x100);            /* a local nobody registered */
    m.data(0x205, 0x105);            /* the last lookup again */
    m.data(0x205, 0x105);
    m.data(0x200, 0x100);            /* one replaced meanwhile */
    m.entity(0x06, 0x202, 0x102);    /* ACKNACK: the reader is the remote one */
    m.entity(0x06, 0x102, 0x202);
    const std::vector<int> expected = {1, 2, 3, 4, 5, 6, 6, 6, 1, 3};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        recorder.seen.clear();
        parse(m);
        EXPECT_EQ(tags(), expected);
    }
}

/* Messages that go over many remote entities in turn, fewer or more than a
 * worker remembers and in orders that make the remembered entries wrap
 * around: each submessage reaches its own record, and a lookup that finds
 * nothing stays without a delivery, parse after parse and when the orders
 * alternate. */
TEST_F(InterpreterTest, RoundsOverManyEntitiesReachTheirOwnRecords)
{
    constexpr uint32_t kEntities = 40;
    for (uint32_t i = 0; i < kEntities; ++i) {
        reg(REMOTE, 0x100 + i, 0x200 + i, static_cast<int>(i + 1));
    }
    auto ascending = [](uint32_t n) {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < n; ++i) v.push_back(i);
        return v;
    };
    std::vector<uint32_t> descending = ascending(kEntities);
    std::reverse(descending.begin(), descending.end());
    std::vector<uint32_t> strided;
    for (uint32_t i = 0; i < kEntities; ++i) strided.push_back(i * 7 % kEntities);
    const struct {
        const char *name;
        std::vector<uint32_t> order; /* entity indexes in submessage order */
    } rounds[] = {
        {"eight in turn", ascending(8)},
        {"twenty-four in turn", ascending(24)},
        {"all, backwards", descending},
        {"all, strided", strided},
        {"eight in turn again", ascending(8)},
    };
    constexpr uint32_t kNobody = 0x999; /* a local no record has */
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto &r : rounds) {
            SCOPED_TRACE(r.name);
            Message m;
            std::vector<int> expected;
            for (size_t k = 0; k < r.order.size(); ++k) {
                const uint32_t i = r.order[k];
                m.data(0x200 + i, 0x100 + i);
                expected.push_back(static_cast<int>(i + 1));
                if (k == r.order.size() / 2) m.data(kNobody, 0x100 + i);
            }
            for (int parseRound = 0; parseRound < 3; ++parseRound) {
                SCOPED_TRACE(parseRound);
                recorder.seen.clear();
                parse(m);
                EXPECT_EQ(tags(), expected);
            }
        }
    }
}

TEST_F(InterpreterTest, InfoSubmessagesSetStateNotDispatch)
{
    reg(REMOTE, 0x100, 0x200, 1);
    static const uint32_t other[3] = {0x77, 0x77, 0x77};
    Message m;
    Bytes src(1);
    src.u32(0xC0A80105).u8(2).u8(1).u8(1).u8(0x77).be32(other[0]).be32(other[1]).be32(other[2]);
    m.sub(0x0c, 1, src);          /* INFO_SRC: context only */
    Bytes ts(1);
    ts.u32(5).u32(6);
    m.sub(0x09, 1, ts);
    m.entity(0x06, 0x100, 0x200); /* still the header's prefix */
    Bytes reply(1);
    reply.u32(0).u32(7400);       /* address 0.0.0.0 keeps the previous */
    m.sub(0x0d, 1, reply);
    m.sub(0x09, 0x03, Bytes(1), 0); /* INFO_TS with I and length 0 */
    m.entity(0x06, 0x100, 0x200);
    m.infoDst(0x99, 0, 0);        /* another participant: gate closed */
    m.entity(0x06, 0x100, 0x200);
    m.infoDst(LOCAL[0], 0, 0);    /* zero words take the local prefix */
    m.entity(0x06, 0x100, 0x200);
    parse(m);
    ASSERT_EQ(recorder.seen.size(), 3u);
    EXPECT_EQ(recorder.seen[0].sourceHost, other[0]);
    EXPECT_EQ(recorder.seen[0].replyLast, 0x05);
    EXPECT_EQ(recorder.seen[0].timestampValid, 1);
    EXPECT_EQ(recorder.seen[1].replyPort, 7400u);
    EXPECT_EQ(recorder.seen[1].replyLast, 0x05) << "previous address kept";
    EXPECT_EQ(recorder.seen[1].timestampValid, 0);
    EXPECT_EQ(stat().parsed, 1u);
}

/* An INFO submessage one octet short of its fixed fields is counted as
 * short and drops the rest of the message; at its full length it is read
 * and the entity after it is dispatched. */
TEST_F(InterpreterTest, InfoSubmessagesShortOfTheirFieldsDropTheRest)
{
    reg(REMOTE, 0x100, 0x200, 1);
    const struct {
        const char *name;
        uint8_t id;
        uint8_t flags;
        size_t fixed;
    } cases[] = {
        {"INFO_TS", 0x09, 0x01, 8},
        {"INFO_SRC", 0x0c, 0x01, 20},
        {"INFO_DST", 0x0e, 0x01, 12},
        {"INFO_REPLY_IP4", 0x0d, 0x01, 8},
        {"INFO_REPLY_IP4 with multicast", 0x0d, 0x03, 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t n : {c.fixed - 1, c.fixed}) {
            Bytes body(1);
            body.zeros(n); /* INFO_DST: zero words name this participant */
            if (c.id == 0x0c && n > 4) body.v[4] = 2; /* the source's major version */
            recorder.seen.clear();
            const uint32_t before = stat().shortSubmessage;
            Message m;
            m.sub(c.id, c.flags, body);
            m.entity(0x06, 0x100, 0x200);
            parse(m);
            const bool full = n == c.fixed;
            EXPECT_EQ(full ? 1u : 0u, recorder.seen.size()) << n << " octets";
            EXPECT_EQ(before + (full ? 0u : 1u), stat().shortSubmessage) << n << " octets";
        }
    }
}

TEST_F(InterpreterTest, LengthsAndUnknownIds)
{
    reg(REMOTE, 0x100, 0x200, 1);
    /* octetsToNextHeader 0 runs to the end: the second entity is inside. */
    Message zero;
    Bytes body(1);
    body.be32(0x100).be32(0x200).zeros(4);
    zero.sub(0x06, 1, body, 0).entity(0x06, 0x100, 0x200);
    parse(zero);
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(recorder.seen[0].submessageLength, 4 + 16);

    /* 0x85 is skipped; 0x45 drops the rest but not what came before. */
    recorder.seen.clear();
    Message unknown;
    unknown.entity(0x06, 0x100, 0x200).sub(0x85, 1, Bytes(1).zeros(4));
    unknown.entity(0x06, 0x100, 0x200).sub(0x45, 1, Bytes(1).zeros(4));
    unknown.entity(0x06, 0x100, 0x200);
    parse(unknown);
    EXPECT_EQ(recorder.seen.size(), 2u);

    /* Cut submessages drop the rest and count. */
    const uint32_t before = stat().shortSubmessage;
    recorder.seen.clear();
    Message cut;
    cut.entity(0x06, 0x100, 0x200).sub(0x06, 1, Bytes(1).zeros(4), 40);
    parse(cut);
    Message shortEntity;
    shortEntity.sub(0x06, 1, Bytes(1).zeros(7));
    parse(shortEntity);
    Message trailing;
    trailing.entity(0x06, 0x100, 0x200).b.u8(0x06).u8(1);
    parse(trailing);
    Message repeated;
    repeated.entity(0x06, 0x100, 0x200);
    repeated.header(REMOTE, 2, 1, "RTPS");
    parse(repeated);
    EXPECT_EQ(recorder.seen.size(), 3u);
    EXPECT_EQ(stat().shortSubmessage, before + 4);

    /* A later header changes the source, not the dispatch prefix. */
    recorder.seen.clear();
    static const uint32_t second[3] = {0x55, 0x55, 0x55};
    Message twice;
    twice.header(second, 2, 1, "RTPS");
    twice.entity(0x06, 0x100, 0x200);
    parse(twice);
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(recorder.seen[0].sourceHost, 0x55u);
}

TEST_F(InterpreterTest, ProtectedWhitelistAndRegistrations)
{
    MIGInterpreterProperty p;
    MIGInterpreter_getProperty(interpreter, &p);
    p.isRtpsProtected = 1;
    MIGInterpreter_setProperty(interpreter, &p);
    reg(REMOTE, 0x000100c2, 0, 1);
    reg(REMOTE, 0x00000102, 0, 2);
    Message m;
    m.data(0, 0x000100c2).data(0, 0x00000102).data(0, 0x000100c2);
    parse(m);
    EXPECT_EQ(tags(), (std::vector<int>{1}));

    /* A second assert keeps the first record and still succeeds. */
    const uint32_t key[5] = {REMOTE[0], REMOTE[1], REMOTE[2], 0x000100c2, 0};
    uint8_t ref[64] = {};
    ref[0] = 42;
    LogCapture log;
    MIGLog_setBitmaps(0xFFFF, JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN);
    EXPECT_TRUE(MIGInterpreter_assertListener(interpreter, key, &listener, ref,
                                              worker));
    MIGLog_setBitmaps(0xFFFF, JIX_LOG_BIT_EXCEPTION);
    EXPECT_FALSE(log.text().empty());
    recorder.seen.clear();
    Message again;
    again.data(0, 0x000100c2);
    parse(again);
    EXPECT_EQ(tags(), (std::vector<int>{1}));
}

/* The CRC submessage right after the header, over the whole message. */
Message withCrc(int covered, uint32_t crcValue, int crcLength = 8)
{
    Message m;
    Bytes crc(1);
    crc.u32(static_cast<uint32_t>(covered)).u32(crcValue);
    crc.v.resize(static_cast<size_t>(crcLength));
    m.sub(0x80, 1, crc);
    m.entity(0x06, 0x100, 0x200);
    return m;
}

uint32_t crcOf(Message &m)
{
    std::vector<uint8_t> copy = m.b.v;
    std::memset(copy.data() + 28, 0, 4);
    return JIXOsapiUtility_crc32(copy.data(), static_cast<unsigned>(copy.size()), 0);
}

TEST_F(InterpreterTest, CrcMismatchDropsAndCounts)
{
    setCheckCrc(1);
    reg(REMOTE, 0x100, 0x200, 1);
    Message good = withCrc(0, 0);
    const int size = good.b.size();
    good = withCrc(size, 0);
    const uint32_t crc = crcOf(good);
    good = withCrc(size, crc);
    const std::vector<uint8_t> before = good.b.v;
    parse(good);
    EXPECT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(good.b.v, before) << "the buffer is never written";
    EXPECT_EQ(stat().corruptedTotal, 0);

    const struct {
        const char *name;
        int covered;
        int flip;
        int crcLength;
    } bad[] = {
        {"payload octet flipped", size, size - 1, 8},
        {"covered past the message", size + 4, -1, 8},
        {"CRC under 8 octets", size, -1, 4},
    };
    int64_t total = 0;
    for (const auto &c : bad) {
        recorder.seen.clear();
        Message m = withCrc(c.covered, crc, c.crcLength);
        if (c.flip >= 0) m.b.v[static_cast<size_t>(c.flip)] ^= 1;
        parse(m);
        EXPECT_TRUE(recorder.seen.empty()) << c.name;
        ++total;
        MIGInterpreterStat s = stat();
        EXPECT_EQ(s.corruptedTotal, total) << c.name;
        EXPECT_EQ(s.corruptedSinceReset, total) << c.name;
        EXPECT_NE(s.lastCorrupted.sec, 0) << c.name;
    }
    stat(1);
    MIGInterpreterStat s = stat();
    EXPECT_EQ(s.corruptedSinceReset, 0);
    EXPECT_EQ(s.corruptedTotal, total);

    /* Without checkCrc the CRC submessage is skipped. */
    setCheckCrc(0);
    recorder.seen.clear();
    Message m = withCrc(size, crc ^ 1);
    parse(m);
    EXPECT_EQ(recorder.seen.size(), 1u);
}

/* One locator of a standard locator list: kind, port, 16 address octets
 * (an IPv4 address in the last four). */
Bytes &locator(Bytes &b, uint32_t port, uint8_t last)
{
    b.u32(1).u32(port).zeros(12).u8(127).u8(0).u8(0).u8(last);
    return b;
}

/* Another vendor's submessages in front of a DATA: the standard INFO_REPLY
 * (locator lists) and the vendor-specific range are read as that vendor
 * means them, not in this implementation's forms, and the DATA arrives;
 * our own vendor's forms stay as they are. */
TEST_F(InterpreterTest, AnotherVendorsSubmessagesKeepTheDataAfterThem)
{
    constexpr uint16_t OURS = 0x0177;
    constexpr uint16_t OTHER = 0x0110;
    setCheckCrc(1);
    reg(REMOTE, 0x100, 0, 1);
    const struct {
        const char *name;
        uint16_t vendor;
        uint8_t id, flags;
        std::function<void(Bytes &)> body;
        int delivered;
        uint32_t replyPort;
        uint8_t replyLast;
        int shortCounted;
        int standard; /* the datagram is standard RTPS (checked by tshark) */
    } cases[] = {
        {"standard INFO_REPLY, one unicast locator", OTHER, 0x0f, 0x01,
         [](Bytes &b) { locator(b.u32(1), 7411, 9); }, 1, 7411, 9, 0, 1},
        {"standard INFO_REPLY with a multicast list", OTHER, 0x0f, 0x03,
         [](Bytes &b) {
             locator(b.u32(1), 7412, 8);
             locator(b.u32(1), 7413, 1);
         },
         1, 7412, 8, 0, 1},
        {"standard INFO_REPLY, big-endian, two locators", OTHER, 0x0f, 0x00,
         [](Bytes &b) { locator(locator(b.u32(2), 7414, 7), 7415, 6); }, 1, 7414, 7, 0, 1},
        {"standard INFO_REPLY, empty unicast list", OTHER, 0x0f, 0x01,
         [](Bytes &b) { b.u32(0); }, 1, 0, 0, 0, 1},
        {"standard INFO_REPLY whose count runs past it", OTHER, 0x0f, 0x01,
         [](Bytes &b) { locator(b.u32(2), 7416, 5); }, 0, 0, 0, 1, 0},
        {"standard INFO_REPLY whose count would overflow", OTHER, 0x0f, 0x01,
         [](Bytes &b) { locator(b.u32(0xB0000000u), 7416, 5); }, 0, 0, 0, 1, 0},
        {"another vendor's 0x80 (not a CRC of ours)", OTHER, 0x80, 0x01,
         [](Bytes &b) { b.u32(0x1234).u32(0x5678).zeros(8); }, 1, 0, 0, 0, 1},
        {"another vendor's 0xC1 (skipped, not dropping)", OTHER, 0xC1, 0x01,
         [](Bytes &b) { b.zeros(8); }, 1, 0, 0, 0, 1},
        {"our INFO_REPLY: reversed address and port", OURS, 0x0f, 0x01,
         [](Bytes &b) { b.u8(3).zeros(15).u32(7417).zeros(12); }, 1, 7417, 3, 0, 0},
        {"our INFO_REPLY under 32 octets", OURS, 0x0f, 0x01,
         [](Bytes &b) { locator(b.u32(1), 7418, 4); }, 0, 0, 0, 1, 0},
        {"our 0x80 is a CRC, and a wrong one", OURS, 0x80, 0x01,
         [](Bytes &b) { b.u32(0x1234).u32(0x5678); }, 0, 0, 0, 0, 0},
    };
    std::vector<std::string> standard;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        recorder.seen.clear();
        const MIGInterpreterStat before = stat();
        Message m(REMOTE, 2, 1, "RTPS", c.vendor);
        Bytes body(c.flags & 0x01);
        c.body(body);
        m.sub(c.id, c.flags, body);
        m.data(0, 0x100);
        parse(m);
        const MIGInterpreterStat after = stat();
        ASSERT_EQ(static_cast<int>(recorder.seen.size()), c.delivered);
        if (c.delivered) {
            EXPECT_EQ(recorder.seen[0].replyPort, c.replyPort);
            EXPECT_EQ(recorder.seen[0].replyLast, c.replyLast);
        }
        EXPECT_EQ(static_cast<int>(after.shortSubmessage - before.shortSubmessage), c.shortCounted);
        EXPECT_EQ(after.corruptedTotal - before.corruptedTotal, c.vendor == OURS && c.id == 0x80);
        if (c.standard) standard.emplace_back(reinterpret_cast<const char *>(m.b.v.data()), m.b.v.size());
    }

    /* The standard datagrams decode cleanly in an independent dissector,
     * the DATA behind each included. */
    if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = ::testing::TempDir() + "rtps_interpreter_vendor_" +
                             std::to_string(getpid()) + ".pcap";
    ASSERT_TRUE(pcapWriteDatagrams(path, standard));
    int status = -1;
    const std::string ids = tsharkRun(path, "-T fields -e rtps.sm.id", &status);
    EXPECT_EQ(status, 0) << ids;
    EXPECT_EQ(ids, "0x0f,0x15\n0x0f,0x15\n0x0f,0x15\n0x0f,0x15\n0x80,0x15\n0xc1,0x15\n") << ids;
    const std::string bad =
        tsharkRun(path, "-Y '_ws.malformed || _ws.expert.severity >= 0x00800000'", &status);
    EXPECT_EQ(bad, "") << bad;
    std::remove(path.c_str());
}

/* A short INFO_REPLY in either form logs the octets it had and the octets
 * the list (or the fixed form) that ran short needs, counts as short and
 * drops the rest: the DATA behind it never arrives. */
/* The per-worker parse timing: registered and with the instrumentation
 * bit on, a parse stamps the worker's record (start, dispatch, end); a
 * record prints as its three times; with the bit off nothing is
 * stamped; withdrawn, a parse with the bit on still runs. */
TEST_F(InterpreterTest, ParseTimingIsStampedOnlyWhileRegisteredAndOn)
{
    reg(REMOTE, 0x100, 0x200, 1);
    Message m;
    m.entity(0x06, 0x100, 0x200);
    ASSERT_EQ(MIG_INTERPRETER_STAT_PER_WORKER, nullptr);
    ASSERT_TRUE(MIGInterpreterWorkerStat_init(factory));
    ASSERT_NE(MIG_INTERPRETER_STAT_PER_WORKER, nullptr);
    auto *timing = static_cast<MIGInterpreterWorkerStat *>(
        REDAWorker_assertObject(worker, MIG_INTERPRETER_STAT_PER_WORKER));
    ASSERT_NE(timing, nullptr);

    parse(m); /* the bit is off */
    EXPECT_EQ(timing->parseStart.sec | timing->parseStart.frac, 0u);
    EXPECT_EQ(timing->parseEnd.sec | timing->parseEnd.frac, 0u);

    MIGLog_setBitmaps(0xFFFF, JIX_LOG_BIT_EXCEPTION | 0x100);
    parse(m);
    EXPECT_EQ(recorder.seen.size(), 2u);
    EXPECT_NE(timing->parseStart.sec | timing->parseStart.frac, 0u);
    EXPECT_NE(timing->dispatch.sec | timing->dispatch.frac, 0u);
    EXPECT_NE(timing->parseEnd.sec | timing->parseEnd.frac, 0u);
    const MIGInterpreterWorkerStat known = {{1, 0xabc}, {0x2d, 0xffffffffu}, {0x100, 0}};
    EXPECT_EQ(printedTiming(MIGInterpreterWorkerStat_toString, known),
              "{00000001,00000ABC}->{0000002d,FFFFFFFF}->{00000100,00000000}\n");

    MIGInterpreterWorkerStat_finalize(factory, worker);
    EXPECT_EQ(MIG_INTERPRETER_STAT_PER_WORKER, nullptr);
    parse(m);
    MIGLog_setBitmaps(0xFFFF, JIX_LOG_BIT_EXCEPTION);
    EXPECT_EQ(recorder.seen.size(), 3u);
}

TEST_F(InterpreterTest, ShortInfoReplyLogsWhatTheShortListNeeds)
{
    constexpr uint16_t OURS = 0x0177;
    constexpr uint16_t OTHER = 0x0110;
    reg(REMOTE, 0x100, 0, 1);
    const struct {
        const char *name;
        uint16_t vendor;
        uint8_t flags;
        std::function<void(Bytes &)> body;
        const char *line; /* the numbers the warning carries */
    } cases[] = {
        {"no room for the unicast count", OTHER, 0x01, [](Bytes &b) { b.u8(1).u8(0); },
         "available space 2 < 4"},
        {"unicast count runs past the body", OTHER, 0x01,
         [](Bytes &b) { locator(b.u32(3), 7400, 1); }, "available space 28 < 76"},
        {"unicast count near 2^32, big-endian", OTHER, 0x00,
         [](Bytes &b) { locator(b.u32(0xFFFFFFF0u), 7400, 1); },
         "available space 28 < 2147483647"},
        {"multicast count missing", OTHER, 0x03, [](Bytes &b) { locator(b.u32(1), 7400, 1); },
         "available space 0 < 4"},
        {"multicast list runs past the body", OTHER, 0x03,
         [](Bytes &b) { locator(locator(b.u32(1), 7400, 1).u32(2), 7401, 2); },
         "available space 28 < 52"},
        {"our form under its 32 octets", OURS, 0x01, [](Bytes &b) { b.zeros(28); },
         "available space 28 < 32"},
        {"our form with multicast under 64 octets", OURS, 0x03, [](Bytes &b) { b.zeros(40); },
         "available space 40 < 64"},
        {"our form with multicast under 32 octets", OURS, 0x03, [](Bytes &b) { b.zeros(20); },
         "available space 20 < 32"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        recorder.seen.clear();
        const uint32_t before = stat().shortSubmessage;
        Message m(REMOTE, 2, 1, "RTPS", c.vendor);
        Bytes body(c.flags & 0x01);
        c.body(body);
        m.sub(0x0f, c.flags, body);
        m.data(0, 0x100);
        LogCapture log;
        MIGLog_setBitmaps(0xFFFF, JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN);
        parse(m);
        MIGLog_setBitmaps(0xFFFF, JIX_LOG_BIT_EXCEPTION);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        EXPECT_EQ(recorder.seen.size(), 0u);
        EXPECT_EQ(stat().shortSubmessage, before + 1);
    }
}

/* A decode hook that copies the body of the group (the submessage after
 * the prefix), or a fixed replacement when one is set; a whole message
 * decodes to message when that is set. */
int mockDecode(MIGInterpreterDecodeHook *hook, REDABuffer *out, const REDABuffer *in,
               int wholeMessage, const uint32_t *, REDAWorker *);

struct MockDecode {
    MIGInterpreterDecodeHook hook{mockDecode, nullptr};
    std::vector<uint8_t> replacement;
    std::vector<uint8_t> message;
    int calls = 0;
};

int mockDecode(MIGInterpreterDecodeHook *hook, REDABuffer *out, const REDABuffer *in,
               int wholeMessage, const uint32_t *, REDAWorker *)
{
    MockDecode *m = reinterpret_cast<MockDecode *>(hook);
    ++m->calls;
    const std::vector<uint8_t> &fixed =
        wholeMessage && !m->message.empty() ? m->message : m->replacement;
    if (!fixed.empty()) {
        std::memcpy(out->pointer, fixed.data(), fixed.size());
        out->length = static_cast<int32_t>(fixed.size());
        return 1;
    }
    /* Skip the prefix (4 + its length) and hand back the next submessage. */
    const auto *u = reinterpret_cast<const uint8_t *>(in->pointer);
    const int prefix = 4 + (u[2] | (u[3] << 8));
    const int body = 4 + (u[prefix + 2] | (u[prefix + 3] << 8));
    std::memcpy(out->pointer, in->pointer + prefix, static_cast<size_t>(body));
    out->length = body;
    return 1;
}

/* Decoded content of one CRC submessage alone (a message's submessages,
 * past its header). */
std::vector<uint8_t> crcSubmessageOnly()
{
    Message crc;
    crc.sub(0x80, 1, Bytes(1).u32(0).u32(0));
    return std::vector<uint8_t>(crc.b.v.begin() + 20, crc.b.v.end());
}

/* Adds a protected group (SEC_PREFIX, its body for 0x100 -> 0x200,
 * SEC_POSTFIX) and then one more such submessage outside the group. */
void addGroupAndEntity(Message *m)
{
    m->sub(0x31, 1, Bytes(1).zeros(8));
    m->entity(0x06, 0x100, 0x200); /* the protected body */
    m->sub(0x32, 1, Bytes(1).zeros(4));
    m->entity(0x06, 0x100, 0x200); /* after the group */
}

TEST_F(InterpreterTest, SecurePrefixDecodesOneSubmessage)
{
    MockDecode mock;
    createDecoding(&mock.hook);
    reg(REMOTE, 0x100, 0x200, 1);

    Message m;
    addGroupAndEntity(&m);
    parse(m);
    EXPECT_EQ(mock.calls, 1);
    EXPECT_EQ(recorder.seen.size(), 2u);

    /* A prefix inside decoded content drops the rest. */
    Message inner;
    inner.sub(0x31, 1, Bytes(1).zeros(8));
    mock.replacement.assign(inner.b.v.begin() + 20, inner.b.v.end());
    recorder.seen.clear();
    parse(m);
    EXPECT_TRUE(recorder.seen.empty());

    /* A CRC inside decoded content cannot cover the received message: it
     * counts as corrupted and drops the message. */
    setCheckCrc(1);
    mock.replacement = crcSubmessageOnly();
    recorder.seen.clear();
    parse(m);
    EXPECT_TRUE(recorder.seen.empty());
    EXPECT_EQ(stat().corruptedTotal, 1);
    setCheckCrc(0);

    /* A group that runs past the message. */
    mock.replacement.clear();
    Message past;
    past.sub(0x31, 1, Bytes(1).zeros(8));
    past.b.u8(0x06).u8(1).u16(200);
    parse(past);
    EXPECT_TRUE(recorder.seen.empty());
    EXPECT_EQ(mock.calls, 3);
}

/* A message protected whole may carry protected submessages: each group
 * in the decoded message decodes into the submessage buffer, not into the
 * message buffer being parsed, and its submessage is delivered. A message
 * prefix in the decoded message, and a CRC in a decoded submessage, still
 * drop the rest. */
TEST_F(InterpreterTest, ProtectedSubmessagesInsideAProtectedMessageAreDecoded)
{
    MockDecode mock;
    createDecoding(&mock.hook);
    reg(REMOTE, 0x100, 0x200, 1);
    Message received;
    received.sub(0x33, 1, Bytes(1).zeros(8));
    received.sub(0x30, 1, Bytes(1).zeros(8));
    received.sub(0x34, 1, Bytes(1).zeros(4));

    Message decoded;
    addGroupAndEntity(&decoded);
    mock.message = decoded.b.v;
    parse(received);
    EXPECT_EQ(mock.calls, 2) << "the message, then its group";
    EXPECT_EQ(recorder.seen.size(), 2u);
    EXPECT_EQ(stat().parsed, 1u);

    recorder.seen.clear();
    Message nested;
    nested.sub(0x33, 1, Bytes(1).zeros(8));
    nested.entity(0x06, 0x100, 0x200);
    mock.message = nested.b.v;
    parse(received);
    EXPECT_TRUE(recorder.seen.empty()) << "a message prefix inside the decoded message";

    setCheckCrc(1);
    mock.replacement = crcSubmessageOnly();
    mock.message = decoded.b.v;
    const int64_t corrupted = stat().corruptedTotal;
    parse(received);
    EXPECT_TRUE(recorder.seen.empty());
    EXPECT_EQ(stat().corruptedTotal, corrupted + 1) << "a CRC inside a decoded submessage";
}

TEST_F(InterpreterTest, ParsersAndARegistrarRunTogether)
{
    /* 4 parsing threads, each with its own worker, while this thread adds
     * and removes a listener; the steady records get every submessage. */
    recorder.keep = 0;
    reg(REMOTE, 0x100, 0x200, 1);
    const int rounds = 2000;
    std::atomic<int> done{0};
    /* The parsers start once the registrar has made its first change, so the
     * two overlap however the threads are scheduled. */
    std::atomic<bool> registrarRunning{false};
    std::vector<std::thread> parsers;
    for (int t = 0; t < 4; ++t) {
        parsers.emplace_back([&, t] {
            std::string name = "parser" + std::to_string(t);
            REDAWorker *w = REDAWorkerFactory_createWorker(factory, name.c_str());
            while (!registrarRunning.load()) std::this_thread::yield();
            Message m;
            m.entity(0x06, 0x100, 0x200).data(0, 0x100);
            for (int i = 0; i < rounds; ++i) {
                MIGInterpreterContext *c = MIGInterpreter_getContext(interpreter, w);
                MIGInterpreterMessage msg = {{{m.b.size(), m.b.data()}, -1}, {0, 0}};
                MIGInterpreter_parse(interpreter, c, &msg, w);
            }
            done.fetch_add(1);
            (void)w;
        });
    }
    int changes = 0;
    do {
        const uint32_t key[5] = {REMOTE[0], REMOTE[1], REMOTE[2], 0x100, 0x300};
        uint8_t ref[64] = {};
        ASSERT_TRUE(MIGInterpreter_assertListener(interpreter, key, &listener, ref, worker));
        ASSERT_TRUE(MIGInterpreter_removeListener(interpreter, key, worker));
        ++changes;
        registrarRunning.store(true);
    } while (done.load() < 4);
    for (auto &t : parsers) t.join();
    const int steady = 4 * rounds * 2; /* ACKNACK and DATA each reach 0x200 */
    EXPECT_GE(recorder.count.load(), steady);
    EXPECT_LE(recorder.count.load(), steady + 4 * rounds);
    EXPECT_EQ(stat().parsed, static_cast<uint32_t>(4 * rounds));
    EXPECT_GT(changes, 0);
}

TEST(MigLogTest, VerbosityMasks)
{
    int submodule = 0;
    int instrumentation = 0;
    const struct {
        int verbosity;
        int mask;
    } cases[] = {{-1, 0}, {0, 1}, {3, 0xF}, {30, 0x7FFFFFFF}, {31, -1}, {40, -1}};
    for (const auto &c : cases) {
        MIGLog_setVerbosity(0x5, c.verbosity);
        MIGLog_getBitmaps(&submodule, &instrumentation);
        EXPECT_EQ(instrumentation, c.mask) << c.verbosity;
        EXPECT_EQ(submodule, 0x5);
    }
    MIGLog_setBitmaps(0xFFFF, JIX_LOG_BIT_EXCEPTION);
}

}  // namespace
