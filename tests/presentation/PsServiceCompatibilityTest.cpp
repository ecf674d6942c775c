/* Whether a writer and a reader may talk: the QoS rules in both directions
 * with the incompatible-QoS bookkeeping, security masks, types behind the
 * topic (real TypeObjects and topic-type pairs of a participant), direct
 * communication and the usable locators of a remote endpoint. */
#include "presentation/PsServiceMatching.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"

#include "ParticipantFixture.h"
#include "cdr/TypeCodeTestSupport.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// The two GUIDs share no word, so a message that swapped writer and reader would show it. The
// security lines print them in hex, as (1,2,3,102) and (a,b,c,207).
constexpr MIGRtpsGuid kWriterGuid = {0x1, 0x2, 0x3, 0x102};
constexpr MIGRtpsGuid kReaderGuid = {0xa, 0xb, 0xc, 0x207};
constexpr int32_t kInfinite = 0x7fffffff;
// With only the top bit set, a mask takes no part in the security check: SecurityMasks expects
// 0x18 against 0x80000000 to pass, but 0x18 against 0 to fail. As the default in Values it keeps
// security out of the QoS cases.
constexpr uint32_t kNoMask = 0x80000000u;

/* The values one side offers or requests, applied to whichever record
 * stands for it. */
struct Values {
    // The defaults must form a compatible pair when both sides hold them, because each QosCase
    // changes only the values its rule is about. Equal values pass: a 10 second lease against 10,
    // a 5 second deadline against 5.
    int32_t reliable = 1;
    int32_t ack = 0;
    int32_t ownership = 0;
    // In order: access scope, coherent access, ordered access. The warnings print them in the same
    // order, so "1 0 1" is scope 1 with ordered access.
    PRESPsPresentationQos presentation = {1, 0, 0};
    int32_t livelinessKind = 0;
    JIXNtpTime lease = {10, 0};
    int32_t durability = 0;
    JIXNtpTime deadline = {5, 0};
    JIXNtpTime latency = {0, 0};
    int32_t order = 0;
    uint32_t mask = kNoMask;
};

/* The members both local records keep under the same names. */
template <typename Qos>
void toQos(const Values &v, Qos *q)
{
    // The security mask is not copied here. toWriter and toReader each set it after this call, so
    // a new caller has to do the same.
    q->reliable = v.reliable;
    q->acknowledgmentKind = v.ack;
    q->ownershipKind = v.ownership;
    q->presentation = v.presentation;
    q->liveliness.kind = v.livelinessKind;
    q->liveliness.leaseDuration = v.lease;
    q->durability.kind = v.durability;
    q->deadline = v.deadline;
    q->latencyBudget = v.latency;
    q->destinationOrder.kind = v.order;
}

// The record is zeroed first, so a field that Values does not cover is 0. The GUID has to be
// stored in the record because the check receives only the remote side's GUID as an argument.
void toWriter(const Values &v, PRESPsServiceWriterRW *w)
{
    std::memset(w, 0, sizeof *w);
    w->writer.guid = kWriterGuid;
    toQos(v, &w->qos);
    w->qos.securityAttributeMask = v.mask;
}

// Mirror of toWriter for the direction in which the reader is local. The check then takes the
// reader's GUID from this record.
void toReader(const Values &v, PRESPsServiceReaderRW *r)
{
    std::memset(r, 0, sizeof *r);
    r->reader.guid = kReaderGuid;
    toQos(v, &r->qos);
    r->qos.securityAttributeMask = v.mask;
}

/* Either remote form: both read the same member names. */
template <typename RO, typename RW>
void toRemote(const Values &v, RO *ro, RW *rw)
{
    *ro = RO{};
    *rw = RW{};
    ro->reliable = v.reliable;
    ro->acknowledgmentKind = v.ack;
    ro->ownershipKind = v.ownership;
    ro->presentation = v.presentation;
    ro->liveliness.kind = v.livelinessKind;
    ro->liveliness.leaseDuration = v.lease;
    ro->durability.kind = v.durability;
    ro->destinationOrderKind = v.order;
    ro->securityAttributeMask = v.mask;
    /* the read-only copies of the mutable policies must not be read */
    rw->deadline = v.deadline;
    // Deadline and latency budget go only into the mutable record. If the read-only record holds
    // zeros for them, a writer-side check that read those would compare the writer's 5 second
    // deadline with 0 and refuse even the compatible pair.
    rw->latencyBudget = v.latency;
}

// One row serves both directions: the same values, outcome and warning texts apply whether the
// writer or the reader is the local side.
struct QosCase {
    const char *name;
    std::function<void(Values &w, Values &r)> change;
    bool compatible;
    int32_t lastPolicyId;                 /* after the check; 99 is the prior value */
    // Keyed by policy id, not by slot index. A policy without an entry must not grow at all.
    std::map<int32_t, int32_t> slotGrowth; /* policy id -> added count */
    std::vector<std::string> lines;       /* warnings, in order */
};

// The table is built on the first call and then shared, so callers get a reference that stays
// valid for the whole run.
const std::vector<QosCase> &qosCases()
{
    static const std::vector<QosCase> cases = {
        {"compatible pair", [](Values &, Values &) {}, true, 99, {}, {}},
        {"best-effort writer, reliable reader", [](Values &w, Values &) { w.reliable = 0; },
         false, 11, {{11, 1}}, {"incompatible reliability: writer 0 reader 1\n"}},
        {"reliable writer, best-effort reader", [](Values &, Values &r) { r.reliable = 0; }, true,
         99, {}, {}},
        {"protocol-ack writer, app-ack reader", [](Values &, Values &r) { r.ack = 1; }, false, 11,
         {{11, 1}}, {"incompatible reliability acknowledgement kind: writer 0 reader 1\n"}},
        {"best-effort protocol-ack writer, reliable app-ack reader",
         [](Values &w, Values &r) {
             // Two rules fail here, and both are booked under policy 11. Its slot therefore grows
             // by 2, while the total count still grows by 1 for the pair.
             w.reliable = 0;
             r.ack = 2;
         },
         false, 11, {{11, 2}},
         {"incompatible reliability: writer 0 reader 1\n",
          "incompatible reliability acknowledgement kind: writer 0 reader 2\n"}},
        {"app-ack writer serves a protocol-ack reader", [](Values &w, Values &) { w.ack = 1; },
         true, 99, {}, {}},
        {"ownership differs", [](Values &w, Values &) { w.ownership = 1; }, false, 6, {{6, 1}},
         {"incompatible ownership: writer 1 reader 0\n"}},
        {"reader scope above the writer's",
         [](Values &, Values &r) { r.presentation.accessScope = 2; }, false, 3, {{3, 1}},
         {"incompatible presentation: writer 1 0 0 reader 2 0 0\n"}},
        {"reader scope 3 takes any writer scope",
         [](Values &w, Values &r) {
             // Scope 0 against 3 would fail if scopes were only compared by size, as 1 against 2
             // does above. Reader scope 3 is exempt from that comparison.
             w.presentation.accessScope = 0;
             r.presentation.accessScope = 3;
         },
         true, 99, {}, {}},
        {"scope 3 still needs coherent access",
         [](Values &w, Values &r) {
             // The exemption covers the scope alone. Coherent access asked as 1 and offered as 0
             // still refuses the pair.
             w.presentation.accessScope = 0;
             r.presentation = {3, 1, 0};
         },
         false, 3, {{3, 1}}, {"incompatible presentation: writer 0 0 0 reader 3 1 0\n"}},
        {"ordered access asked, not offered",
         [](Values &, Values &r) { r.presentation.orderedAccess = 1; }, false, 3, {{3, 1}},
         {"incompatible presentation: writer 1 0 0 reader 1 0 1\n"}},
        {"liveliness kind below the reader's",
         [](Values &, Values &r) { r.livelinessKind = 2; }, false, 8, {{8, 1}},
         {"incompatible liveliness: writer 0 a 0 reader 2 a 0\n"}},
        {"writer lease longer", [](Values &w, Values &) { w.lease = {11, 0}; }, false, 8, {{8, 1}},
         {"incompatible liveliness: writer 0 b 0 reader 0 a 0\n"}},
        {"writer lease longer by its fraction, compared unsigned",
         [](Values &w, Values &r) {
             // Seconds are equal, so the fraction decides: 0x80000000 is more than 1 when
             // unsigned, and the writer's lease is too long. Read as signed it would be negative
             // and the pair would pass. Seconds work the other way: in the next row -1 counts as
             // less than 10, where an unsigned reading would make it the largest value.
             w.lease = {10, 0x80000000u};
             r.lease = {10, 1};
         },
         false, 8, {{8, 1}}, {"incompatible liveliness: writer 0 a 80000000 reader 0 a 1\n"}},
        {"lease seconds compared signed",
         [](Values &w, Values &) { w.lease = {-1, 0}; }, true, 99, {}, {}},
        {"infinite reader lease takes any writer lease",
         [](Values &w, Values &r) {
             // Both leases hold the largest seconds value and the pair passes. The next row leaves
             // the reader at 10 seconds, and the same writer lease is then refused.
             w.lease = {kInfinite, 0};
             r.lease = {kInfinite, 0};
         },
         true, 99, {}, {}},
        {"infinite writer lease, finite reader lease",
         [](Values &w, Values &) { w.lease = {kInfinite, 0}; }, false, 8, {{8, 1}},
         {"incompatible liveliness: writer 0 7fffffff 0 reader 0 a 0\n"}},
        {"durability below the reader's", [](Values &, Values &r) { r.durability = 1; }, false, 2,
         {{2, 1}}, {"incompatible durability: writer 0 reader 1\n"}},
        {"durability kinds compared unsigned",
         [](Values &w, Values &r) {
             // As unsigned, -1 is 0xffffffff and so not below 3. A signed comparison would refuse
             // this pair.
             w.durability = -1;
             r.durability = 3;
         },
         true, 99, {}, {}},
        {"writer deadline longer", [](Values &w, Values &) { w.deadline = {6, 0}; }, false, 4,
         {{4, 1}}, {"incompatible deadline: writer 6 0 reader 5 0\n"}},
        {"equal deadlines, infinite reader deadline",
         [](Values &w, Values &r) {
             // The offered 5 seconds are far below the requested seconds, so the fraction of all
             // ones has no say in the result.
             w.deadline = {5, 0};
             r.deadline = {kInfinite, 0xffffffffu};
         },
         true, 99, {}, {}},
        {"writer latency budget longer", [](Values &w, Values &) { w.latency = {0, 1}; }, false,
         5, {{5, 1}}, {"incompatible latency budget duration: writer 0 1 reader 0 0\n"}},
        {"destination order below the reader's", [](Values &, Values &r) { r.order = 1; }, false,
         12, {{12, 1}}, {"incompatible destination order kind: writer 0 reader 1\n"}},
        {"security only: last id unchanged",
         [](Values &w, Values &r) {
             // A mask of 0 has its top bit clear and so takes part in the check, unlike the
             // default. The writer protects its payload and the reader does not, which refuses the
             // pair and raises the total counts. No policy slot grows and the last id stays 99,
             // since security is not booked as a QoS policy. The 1 and 0 after the GUIDs are the
             // protection flags, not the masks.
             w.mask = 0x18;
             r.mask = 0;
         },
         false, 99, {},
         {"incompatible security.payload protection is incompatible: writer (1,2,3,102) 1 reader "
          "(a,b,c,207) 0\n"}},
        {"several rules at once",
         [](Values &w, Values &r) {
             // The check does not stop at the first failure. The warnings come in the order in
             // which the rules are tested, not in the order of these assignments, and the last
             // policy id is that of the last failing rule, 12 for destination order. Five slots
             // grow by 1 each, but the total grows by 1 only.
             w.reliable = 0;
             r.durability = 2;
             w.deadline = {7, 0};
             r.order = 1;
             w.ownership = 1;
         },
         false, 12, {{11, 1}, {6, 1}, {2, 1}, {4, 1}, {12, 1}},
         {"incompatible reliability: writer 0 reader 1\n",
          "incompatible ownership: writer 1 reader 0\n",
          "incompatible durability: writer 0 reader 2\n",
          "incompatible deadline: writer 7 0 reader 5 0\n",
          "incompatible destination order kind: writer 0 reader 1\n"}},
    };
    return cases;
}

/* A status with earlier history, so that untouched fields show. */
PRESIncompatibleQosStatus priorStatus()
{
    PRESIncompatibleQosStatus s;
    // This call gives each slot its policy id, which the assignments below leave alone.
    // expectOutcome compares two such records byte by byte, so each call of priorStatus has to
    // produce the same contents.
    PRESPsService_initializeIncompatibleQosStatus(&s);
    s.totalCount = 3;
    s.totalCountChange = 1;
    s.lastPolicyId = 99;
    // Starting from 1 tells an added count from an assigned one: a slot that grows by 1 must read
    // 2.
    for (PRESQosPolicyCount &slot : s.policies) slot.count = 1;
    return s;
}

/* The lines captured, without their "context:" prefixes. */
std::vector<std::string> messages(const LogCapture &log, const std::string &context)
{
    std::vector<std::string> out;
    for (const std::string &line : log.lines()) {
        // Everything up to and including "context:" is cut: "ctx:incompatible ..." loses four
        // characters when the context is "ctx". A line without the prefix is kept whole, so an
        // unexpected message still shows up in the comparison. The trailing newline stays, which
        // is why the expected texts end in one.
        const std::string::size_type at = line.find(context + ":");
        out.push_back(at == std::string::npos ? line : line.substr(at + context.size() + 1));
    }
    return out;
}

// Judges one direction of one case. It builds the starting status again through priorStatus, so
// the caller must have passed the check a status made the same way, and a log that captured that
// one call alone.
void expectOutcome(const QosCase &c, bool result, const PRESIncompatibleQosStatus &after,
                   const LogCapture &log, const char *context, const char *side)
{
    SCOPED_TRACE(std::string(c.name) + " (" + side + ")");
    const PRESIncompatibleQosStatus before = priorStatus();
    EXPECT_EQ(c.compatible, result);
    if (c.compatible) {
        EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before)) << "status untouched";
    } else {
        // The totals count incompatible pairs, not failed rules, so they go from 3 to 4 and from 1
        // to 2 however many rules failed.
        EXPECT_EQ(before.totalCount + 1, after.totalCount);
        EXPECT_EQ(before.totalCountChange + 1, after.totalCountChange);
    }
    EXPECT_EQ(c.lastPolicyId, after.lastPolicyId);
    // Visiting all slots also catches a count added to a policy that the case does not name.
    for (int i = 0; i < PRES_QOS_POLICY_COUNT_MAX; ++i) {
        EXPECT_EQ(before.policies[i].policyId, after.policies[i].policyId);
        // Slots are looked up by the id they carry, because their order is not that of the ids:
        // slot 0 belongs to policy 11.
        const auto grown = c.slotGrowth.find(after.policies[i].policyId);
        const int32_t growth = grown == c.slotGrowth.end() ? 0 : grown->second;
        EXPECT_EQ(1 + growth, after.policies[i].count) << "policy " << after.policies[i].policyId;
    }
    // Comparing whole vectors checks the number and order of the warnings too. For a compatible
    // case the list is empty, so nothing may be printed.
    EXPECT_EQ(c.lines, messages(log, context));
}

class PsServiceCompatibilityTest : public ::testing::Test {
protected:
    // The bit 0x2 of the second value turns warnings on. Tests that need silence nest another
    // object with 0x1 inside their own scope.
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x3};

    /* A best-effort local writer and a remote reader of the default
     * values (which asks for reliability), with a fresh status. */
    struct BestEffortWriterPair {
        PRESPsServiceWriterRW writer;
        PRESPsServiceRemoteReaderRO ro;
        PRESPsServiceRemoteReaderRW rw;
        PRESIncompatibleQosStatus status;
        BestEffortWriterPair()
        {
            Values w, r;
            w.reliable = 0;
            toWriter(w, &writer);
            toRemote(r, &ro, &rw);
            // Counts start at zero here, unlike in priorStatus, so one failed check leaves them at
            // 1.
            PRESPsService_initializeIncompatibleQosStatus(&status);
        }
        // Each call books its failure in status again, so a test that expects a count of 1 may
        // call it once only.
        bool compatible()
        {
            return PRESPsService_isLocalWriterRemoteReaderCompatible(&status, &writer, &kReaderGuid,
                                                                     &ro, &rw);
        }
    };
};

TEST_F(PsServiceCompatibilityTest, QosRulesInBothDirections)
{
    for (const QosCase &c : qosCases()) {
        // Fresh values for each case keep one row's changes out of the next.
        Values w, r;
        c.change(w, r);
        {
            // Each direction has its own block, so its LogCapture ends with it and the reader side
            // does not see the writer side's warnings.
            PRESPsServiceWriterRW writer;
            PRESPsServiceRemoteReaderRO ro;
            PRESPsServiceRemoteReaderRW rw;
            toWriter(w, &writer);
            toRemote(r, &ro, &rw);
            PRESIncompatibleQosStatus status = priorStatus();
            LogCapture log;
            const bool ok = PRESPsService_isLocalWriterRemoteReaderCompatible(
                &status, &writer, &kReaderGuid, &ro, &rw);
            expectOutcome(c, ok, status, log, "PRESPsService_isLocalWriterRemoteReaderCompatible",
                          "writer side");
        }
        {
            PRESPsServiceReaderRW reader;
            PRESPsServiceRemoteWriterRO ro;
            PRESPsServiceRemoteWriterRW rw;
            // The records change places but the values do not: r still describes the reader, now
            // local, and w the writer, now remote. That is why the expected texts name the writer
            // first in both directions.
            toReader(r, &reader);
            toRemote(w, &ro, &rw);
            PRESIncompatibleQosStatus status = priorStatus();
            LogCapture log;
            const bool ok = PRESPsService_isRemoteWriterLocalReaderCompatible(
                &status, &kWriterGuid, &ro, &rw, &reader);
            expectOutcome(c, ok, status, log, "PRESPsService_isRemoteWriterLocalReaderCompatible",
                          "reader side");
        }
    }
}

TEST_F(PsServiceCompatibilityTest, WarningsOffStillCount)
{
    // The fixture's masks let warnings through, so this narrower pair has to be in place before
    // the check runs. Counting must not depend on whether the warning is printed.
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> quiet{0xFFFF, 0x1};
    BestEffortWriterPair pair;
    PRESIncompatibleQosStatus &status = pair.status;
    LogCapture log;
    EXPECT_FALSE(pair.compatible());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(1, status.totalCount);
    EXPECT_EQ(1, status.policies[0].count);
    EXPECT_EQ(11, status.policies[0].policyId);
}

/* A status the application set to the largest counts: an incompatible
 * pair leaves them at the largest, as the matched statuses keep theirs. */
TEST_F(PsServiceCompatibilityTest, CountsSetToTheLargestStayThere)
{
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> quiet{0xFFFF, 0x1};
    BestEffortWriterPair pair;
    PRESIncompatibleQosStatus &status = pair.status;
    // Adding 1 to INT32_MAX would overflow a signed integer, which C++ leaves undefined, so the
    // check has to hold the counts at that value.
    status.totalCount = INT32_MAX;
    status.totalCountChange = INT32_MAX;
    for (PRESQosPolicyCount &slot : status.policies) slot.count = INT32_MAX;
    EXPECT_FALSE(pair.compatible());
    EXPECT_EQ(INT32_MAX, status.totalCount);
    EXPECT_EQ(INT32_MAX, status.totalCountChange);
    EXPECT_EQ(INT32_MAX, status.policies[0].count);
    // The last policy id is still updated although the counts can no longer move.
    EXPECT_EQ(PRES_QOS_POLICY_ID_RELIABILITY, status.lastPolicyId);
}

TEST_F(PsServiceCompatibilityTest, SecurityMasks)
{
    struct Case {
        uint32_t writer, reader;
        bool compatible;
        std::vector<std::string> texts; /* the %s of each line, in order */
    };
    // The bits of 0x18 act as one payload flag, which must be equal on both sides: 0x08 against
    // 0x10 passes, 0x1c against 0x04 fails. The second rule runs one way only: a reader with 0x04
    // refuses a writer with 0, while a writer with 0x04 may serve a reader with 0. The rules are
    // independent, so 0 against 0x1c prints both lines.
    const Case cases[] = {
        {0xffffffffu, 0x18, true, {}},
        {0x18, 0x80000000u, true, {}},
        {0, 0, true, {}},
        {0x18, 0, false, {"payload protection is incompatible: writer (1,2,3,102) 1 reader (a,b,c,207) 0"}},
        {0x08, 0x10, true, {}},
        {0x04, 0, true, {}},
        {0x1c, 0x04, false, {"payload protection is incompatible: writer (1,2,3,102) 1 reader (a,b,c,207) 0"}},
        {0, 0x04, false, {"is submessage or payload protected: writer (1,2,3,102) 0 reader (a,b,c,207) 1"}},
        {0, 0x1c,
         false,
         {"payload protection is incompatible: writer (1,2,3,102) 0 reader (a,b,c,207) 1",
          "is submessage or payload protected: writer (1,2,3,102) 0 reader (a,b,c,207) 1"}},
        {0x1c, 0x1c, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.writer << " " << c.reader);
        LogCapture log;
        EXPECT_EQ(c.compatible, PRESPsService_isWriterReaderSecurityCompatible(
                                    c.writer, c.reader, &kWriterGuid, &kReaderGuid, "ctx"));
        std::vector<std::string> expected;
        // The table holds only the part of the text that varies. The common start and the newline
        // are added here.
        for (const std::string &t : c.texts) expected.push_back("incompatible security." + t + "\n");
        EXPECT_EQ(expected, messages(log, "ctx"));
    }
}

TEST_F(PsServiceCompatibilityTest, DirectCommunicationOfDurableReaders)
{
    struct Case {
        int32_t durability, direct;
        uint32_t readerService, writerService;
        int8_t major, minor;
        bool reader; /* PRESPsService_allowDirectCommunicationWithReader */
        bool writer; /* the writer-side twin with the same remote reader */
    };
    // With durability 2 or 3, no direct flag and both service kinds 0, the reader side refuses a
    // remote writer whose version is above 5.0, as 5.1 and 6.0 are. The writer side refuses in
    // these rows whatever the version. Durability 1, the direct flag, or a service kind on either
    // side allows both. The minor number is signed: 5 with -1 lies below 5.0, but read as 255 it
    // would be refused.
    const Case cases[] = {
        {3, 0, 0, 0, 4, 9, true, false},  {3, 0, 0, 0, 5, 0, true, false},
        {3, 0, 0, 0, 5, -1, true, false}, {3, 0, 0, 0, 5, 1, false, false},
        {3, 0, 0, 0, 6, 0, false, false}, {2, 0, 0, 0, 6, 0, false, false},
        {3, 1, 0, 0, 6, 0, true, true},   {1, 0, 0, 0, 6, 0, true, true},
        {3, 0, 1, 0, 6, 0, true, true},   {3, 0, 0, 1, 6, 0, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "durability " << c.durability << " direct "
                                          << c.direct << " services " << c.readerService << "/"
                                          << c.writerService << " version " << int(c.major)
                                          << "." << int(c.minor));
        /* reader side: the local reader, the remote writer */
        PRESPsServiceReaderRW reader;
        std::memset(&reader, 0, sizeof reader);
        // The braces fill the durability kind first and the direct communication flag second.
        reader.qos.durability = {c.durability, c.direct};
        reader.qos.serviceKind = c.readerService;
        PRESPsServiceRemoteWriterRO remoteWriter{};
        remoteWriter.serviceKind = c.writerService;
        remoteWriter.productVersion = {c.major, c.minor, 0, 0};
        EXPECT_EQ(c.reader, PRESPsService_allowDirectCommunicationWithReader(&reader, &remoteWriter));
        /* writer side: the same reader remote, the writer local */
        PRESPsServiceWriterRW writer;
        std::memset(&writer, 0, sizeof writer);
        writer.qos.serviceKind = c.writerService;
        PRESPsServiceRemoteReaderRO remoteReader{};
        remoteReader.durability = {c.durability, c.direct};
        remoteReader.serviceKind = c.readerService;
        // The version now belongs to the remote reader. The expected results show that it does not
        // sway the writer side: 4.9 and 6.0 are both refused for durability 3.
        remoteReader.productVersion = {c.major, c.minor, 0, 0};
        EXPECT_EQ(c.writer, PRESPsService_allowDirectCommunicationWithWriter(&writer, &remoteReader));
    }
}

// Each entry's port is 7400 plus its position, so a port in a result tells which entry it came
// from. There is no bound check, so the losses given must fit the entries array.
PRESPsServiceLocatorEntryList entriesWithLoss(std::initializer_list<float> losses)
{
    PRESPsServiceLocatorEntryList list;
    std::memset(&list, 0, sizeof list);
    for (float loss : losses) {
        PRESPsServiceLocatorEntry &e = list.entries[list.count];
        e.locator.kind = 1;
        e.locator.port = 7400u + static_cast<uint32_t>(list.count);
        e.lossProbability = loss;
        ++list.count;
    }
    return list;
}

std::vector<uint32_t> portsOf(const REDAInlineList &list)
{
    std::vector<uint32_t> ports;
    // The walk ends at a null link, so it relies on the list not being circular. The cast below
    // needs the list node to sit at the very start of PRESPsServiceLocatorNode.
    for (REDAInlineListNode *n = list.sentinel.next; n != nullptr; n = n->next) {
        ports.push_back(reinterpret_cast<PRESPsServiceLocatorNode *>(n)->entry.locator.port);
    }
    // Checks the stored size against the links actually followed, so each caller tests both
    // without asking for it.
    EXPECT_EQ(static_cast<int32_t>(ports.size()), list.size);
    return ports;
}

TEST_F(PsServiceCompatibilityTest, LocatorListsShareTheNodeArrayUpToItsCapacity)
{
    PRESPsServiceLocatorNode nodes[4];
    std::memset(nodes, 0, sizeof nodes);
    // The index of the next free node, shared by all calls on the array. It must not be reset
    // between them, or a later list would reuse the nodes of an earlier one.
    int32_t used = 0;
    REDAInlineList unicast, multicast, unreachable, more;

    const PRESPsServiceLocatorEntryList lost = entriesWithLoss({1.0f, 1.5f});
    // The list is handed over without being set up, so formLocatorList has to initialize it even
    // when no entry qualifies. Losses of exactly 1.0 and above it both rule a locator out.
    PRESPsService_formLocatorList(&unreachable, nodes, 4, &used, &lost);
    EXPECT_EQ(0, unreachable.size);
    EXPECT_EQ(0, used) << "no node for locators that cannot be reached";

    const PRESPsServiceLocatorEntryList u = entriesWithLoss({0.0f, 1.0f, 0.5f});
    // Ports 7400, 7401 and 7402 go in. 7401 has loss 1.0 and is skipped, and each kept entry is
    // put at the front, which gives 7402, 7400 and uses two nodes.
    PRESPsService_formLocatorList(&unicast, nodes, 4, &used, &u);
    EXPECT_EQ((std::vector<uint32_t>{7402, 7400}), portsOf(unicast)) << "front insertion";
    EXPECT_EQ(2, used);

    const PRESPsServiceLocatorEntryList m = entriesWithLoss({0.25f, 0.0f});
    // Takes the last two nodes. Reading the unicast list again afterwards shows that its nodes and
    // links were left alone.
    PRESPsService_formLocatorList(&multicast, nodes, 4, &used, &m);
    EXPECT_EQ((std::vector<uint32_t>{7401, 7400}), portsOf(multicast));
    EXPECT_EQ(4, used);
    EXPECT_EQ((std::vector<uint32_t>{7402, 7400}), portsOf(unicast)) << "earlier list intact";

    const PRESPsServiceLocatorEntryList extra = entriesWithLoss({0.0f});
    LogCapture log;
    // With all four nodes in use the reachable locator is dropped and logged. The new list must
    // still come out valid and empty, and the index must stay at 4.
    PRESPsService_formLocatorList(&more, nodes, 4, &used, &extra);
    EXPECT_EQ(0, more.size);
    EXPECT_EQ(4, used);
    EXPECT_TRUE(log.contains("locator list full at 4 nodes")) << log.text();
    EXPECT_EQ((std::vector<uint32_t>{7401, 7400}), portsOf(multicast)) << "no node overwritten";
}

/* ------------------------------------------------------------------------
 * Types behind the topic, on a participant with TypeObjects */

class PsServiceTypeMatchTest : public ParticipantFixture {
protected:
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x3};

    void SetUp() override
    {
        // The order matters: the base fixture comes first, the type codes exist before they are
        // registered, and the registered names exist before the TypeObject lookups and the
        // topic-type pairs that use them.
        ParticipantFixture::SetUp();
        /* extensible structures: the wide one extends the narrow one */
        wide = tcTestNew(JIX_CDR_TK_STRUCT, "geo::Track");
        tcTestAddMember(wide, "a", &JIXCdr_g_tc_long, 0);
        tcTestAddMember(wide, "b", &JIXCdr_g_tc_double, 1);
        // Both structures carry the name geo::Track, so the type code name cannot tell them apart.
        // They differ in member b and in the names they are registered under.
        narrow = tcTestNew(JIX_CDR_TK_STRUCT, "geo::Track");
        tcTestAddMember(narrow, "a", &JIXCdr_g_tc_long, 0);
        PRESParticipantProperty p = passiveProperty();
        p.typeObjectMaxDeserializedLength = 1 << 16;
        createParticipant(p);
        ASSERT_TRUE(reg(wide, "Wide"));
        ASSERT_TRUE(reg(narrow, "Narrow"));
        // Only the participant is filled in; everything else in the service is zero. The matching
        // calls in these tests have to manage with that.
        std::memset(&service, 0, sizeof service);
        service.participant = participant;
        wideObject = typeObjectOf("Wide");
        narrowObject = typeObjectOf("Narrow");
        wideTopic = pairOf("A", "Wide");
        narrowTopic = pairOf("A", "Narrow");
    }

    // Undoes SetUp in reverse: pairs, then types, then the participant. The type codes go last
    // because the plugins registered with the participant point to them.
    void TearDown() override
    {
        // The list also holds pairs a test added through pairOf, such as topic B, so tests need no
        // cleanup of their own.
        for (const REDAWeakReference &wr : pairs) {
            EXPECT_TRUE(PRESParticipant_removeRemoteTopicType(participant, &wr, worker));
        }
        int fail = 0;
        EXPECT_TRUE(PRESParticipant_unregisterType(participant, &fail, "Wide", worker));
        EXPECT_TRUE(PRESParticipant_unregisterType(participant, &fail, "Narrow", worker));
        destroyParticipant();
        JIXCdrTypeCode_destroyTypeCode(wide);
        JIXCdrTypeCode_destroyTypeCode(narrow);
        ParticipantFixture::TearDown();
    }

    int reg(const JIXCdrTypeCode *tc, const char *name)
    {
        PRESTypePlugin p = plainPlugin();
        // Only the pointer is set, and the fixture keeps ownership of the type code.
        p.typeCode = tc;
        return PRESParticipant_registerType(participant, nullptr, &p, name, nullptr, worker);
    }

    REDAWeakReference typeObjectOf(const char *typeName)
    {
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        // A failed lookup is reported but does not stop the test, and the caller then gets the
        // invalid reference.
        EXPECT_TRUE(PRESParticipant_lookupLocalTypeTypeObjectWR(participant, &wr, typeName, worker));
        return wr;
    }

    REDAWeakReference pairOf(const char *topic, const char *type)
    {
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        int reason = 0;
        EXPECT_TRUE(PRESParticipant_addRemoteTopicType(participant, &reason, &wr, topic, type,
                                                       worker));
        pairs.push_back(wr);
        return wr;
    }

    // The remote side comes first, then the local one. Kind 0 asks for equal types and kind 1
    // accepts assignable ones. localIsReader tells which side is the reader, which matters because
    // assignability has a direction.
    bool match(const REDAWeakReference &remoteTopic, const REDAWeakReference *remoteObject,
               const REDAWeakReference &localTopic, const REDAWeakReference *localObject,
               int32_t kind, int localIsReader)
    {
        return PRESPsService_matchTopics(&service, &remoteTopic, remoteObject, &localTopic,
                                         localObject, kind, nullptr, localIsReader, nullptr,
                                         nullptr, worker);
    }

    JIXCdrTypeCode *wide = nullptr;
    JIXCdrTypeCode *narrow = nullptr;
    PRESPsService service;
    REDAWeakReference wideObject, narrowObject, wideTopic, narrowTopic;
    std::vector<REDAWeakReference> pairs;
    // An invalid reference, as opposed to a null pointer. Both have to be treated as "nothing
    // there" by the matching calls, and the tests pass both forms.
    const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
};

TEST_F(PsServiceTypeMatchTest, TypeObjectsDecideWithTheReaderFirst)
{
    // One capture spans all four calls, so the last check covers the refused match as well as the
    // accepted ones.
    LogCapture log;
    /* the same TypeObject under both kinds */
    EXPECT_TRUE(match(wideTopic, &wideObject, wideTopic, &wideObject, 0, 1));
    /* a reader that extends the writer: assignable, not equal */
    EXPECT_TRUE(match(narrowTopic, &narrowObject, wideTopic, &wideObject, 1, 1))
        << "local wide reader, remote narrow writer, coercion allowed";
    // The wide type has member b and the narrow one does not, so they are not equal, although kind
    // 1 accepted the same pair.
    EXPECT_FALSE(match(narrowTopic, &narrowObject, wideTopic, &wideObject, 0, 1))
        << "equality asked";
    // Remote and local change places and localIsReader becomes 0, so the wide type is still the
    // reader and the narrow one the writer.
    EXPECT_TRUE(match(wideTopic, &wideObject, narrowTopic, &narrowObject, 1, 0))
        << "the same pair seen from the local narrow writer";
    EXPECT_FALSE(log.contains("type names for topic")) << "TypeObjects present: no name warning";
}

TEST_F(PsServiceTypeMatchTest, NamesDecideWithoutBothTypeObjects)
{
    {
        LogCapture log;
        // The topics differ, A against B, yet the match succeeds: with one TypeObject missing,
        // only the type names Wide and Wide are compared.
        EXPECT_TRUE(match(wideTopic, nullptr, pairOf("B", "Wide"), &wideObject, 0, 1));
        EXPECT_TRUE(log.debugLines().empty());
    }
    {
        LogCapture log;
        // Kind 1 does not help here, since assignability needs both TypeObjects. The warning names
        // the local type first, then the remote one.
        EXPECT_FALSE(match(narrowTopic, &none, wideTopic, &wideObject, 1, 1))
            << "one TypeObject only: the names differ";
        const std::vector<std::string> lines = log.debugLines();
        // An assertion that ends the test is needed, because lines[0] is read next and must exist.
        ASSERT_EQ(1u, lines.size()) << log.text();
        EXPECT_NE(std::string::npos,
                  lines[0].find("PRESPsService_matchTopics: type names for topic 'A' do not match "
                                "('Wide', 'Narrow') and type information is not available"))
            << lines[0];
    }
    {
        ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> quiet{0xFFFF, 0x1};
        LogCapture log;
        EXPECT_FALSE(match(narrowTopic, nullptr, wideTopic, nullptr, 0, 0));
        EXPECT_TRUE(log.text().empty()) << "warning bit off: nothing copied, nothing printed";
    }
    {
        LogCapture log;
        REDAWeakReference gone = narrowTopic;
        // Changing the epoch makes the copied reference stale, so the type name cannot be fetched.
        // The function must log that failure and print no warning about unequal names. Working on
        // a copy leaves narrowTopic usable.
        gone.epoch += 1000;
        PRESPsService_printTypeNameInequalityWarning(&service, &gone, &wideTopic, nullptr, "ctx",
                                                     worker);
        EXPECT_TRUE(log.contains("!get type name")) << log.text();
        EXPECT_TRUE(log.debugLines().empty());
    }
}

TEST_F(PsServiceTypeMatchTest, NoPartitionOnEitherSideMatches)
{
    // Two endpoints without a partition match each other, whether the absence is given as an
    // invalid reference or as a null pointer.
    EXPECT_TRUE(PRESPsService_hasMatchingPartition(&service, &none, &none, worker));
    EXPECT_TRUE(PRESPsService_hasMatchingPartition(&service, nullptr, nullptr, worker));
}

}  // namespace
