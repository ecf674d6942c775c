/* The security channel: creation and enable over a recording service,
 * the message identities it stamps (per-writer sequence numbers from 1,
 * the carry into the high word, the related identity), the refusal of
 * unknown service ids, the destination GUID octets handed to the writer,
 * and five threads stamping and writing at once. The channel's write
 * function is replaced here by a recorder of its arguments. */
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServicePropertyCheck.h"
#include "presentation/SecurityChannel.h"
#include "presentation/SecurityChannelParticipant.h"
#include "presentation/ParticipantSecurity.h"

#include "presentation/ParticipantImpl.h"

#include "ParticipantFixture.h"
#include "PresentationStandIns.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

/* A message as the recording forwarder makes it: the header it was
 * stamped with and the call that made it. */
struct Message {
    // Stays zeroed until fromPres copies a stamped header in, so a refused stamp leaves nothing
    // here.
    PRESParticipantGenericMessage header = {};
    // Counts fromPres calls on this message: 0 shows that a refusal came before the forwarder, 1
    // after two writes shows that a resend did not stamp again.
    int stamped = 0;
    // Set by createSample from the call. Messages a test builds itself keep -1, except in the
    // thread test, which stores the service id here for its later sorting by writer.
    int32_t kind = -1;
    const void *source = nullptr;
};

/* One call of the writers' internal write. */
struct WriteCall {
    PRESPsWriter *writer;
    // Stays sixteen zeros when the write was given no destination GUID.
    std::array<uint8_t, 16> destination;
    // Only the address is kept, so tests compare it with the message they passed and do not read
    // through it.
    const void *data;
    int32_t session;
};

// Guards g_writes, which five threads append to in the last test. g_writeResult is read under it
// too, but tests set it without the lock, while no other thread is writing.
std::mutex g_writeMutex;
std::vector<WriteCall> g_writes;
int g_writeResult = 1;

/* The writers' write, recorded. */
int recordWrite(PRESPsWriter *writer, int32_t *, int32_t session, const uint8_t *destinationGuid,
                const PRESOriginalWriterInfo *, const void *data, PRESWriteParams *, REDAWorker *)
{
    // The octets are copied rather than pointed to, so the record does not depend on the caller's
    // buffer outliving the call. This happens before the lock, as the call is still local.
    WriteCall call{writer, {}, data, session};
    if (destinationGuid != nullptr) std::memcpy(call.destination.data(), destinationGuid, 16);
    std::lock_guard<std::mutex> lock(g_writeMutex);
    g_writes.push_back(call);
    return g_writeResult;
}

std::vector<WriteCall> writes()
{
    // Returns a copy made under the lock, so that a test can walk the list without holding the
    // mutex.
    std::lock_guard<std::mutex> lock(g_writeMutex);
    return g_writes;
}

/* The forwarder: every call checks that it is given the generic message
 * type and the creator's context. */
struct Forwarder {
    // Has to stay the first member: of() takes the address of this table, which the channel hands
    // back in the call, for the address of the whole Forwarder.
    PRESPsServiceBuiltinChannelForwarder table = {};
    std::mutex mutex;
    // Names of the callbacks that came with a wrong type name or context. Guarded by mutex; the
    // tests expect it to be empty.
    std::vector<std::string> badCalls;
    int created = 0;
    int deleted = 0;
    void *expectedContext[3] = {};

    static Forwarder &of(void *param)
    {
        // The callbacks receive a call record, not the forwarder, so the way back leads through
        // its forwarder pointer. The const_cast is needed because the call holds the table as
        // const while the counters change.
        auto *call = static_cast<PRESBuiltinChannelForwarderCall *>(param);
        return *reinterpret_cast<Forwarder *>(
            const_cast<PRESPsServiceBuiltinChannelForwarder *>(call->forwarder));
    }
    void check(const PRESBuiltinChannelForwarderCall *call, const char *what)
    {
        // The type name is compared as text, the contexts by address. As the three expected
        // addresses differ, contexts passed in the wrong order are noticed too.
        if (std::string(call->typeName) != "[ParticipantGenericMessage]" ||
            call->context[0] != expectedContext[0] || call->context[1] != expectedContext[1] ||
            call->context[2] != expectedContext[2]) {
            // The mutex is not recursive, so createSample and deleteSample call check before they
            // take it themselves; the other order would deadlock on a mismatch.
            std::lock_guard<std::mutex> lock(mutex);
            badCalls.push_back(what);
        }
    }
};

void *createSample(void *param)
{
    auto *call = static_cast<PRESBuiltinChannelForwarderCall *>(param);
    Forwarder &f = Forwarder::of(param);
    f.check(call, "create");
    // Owned by the channel's caller until it comes back through deleteSample, so created and
    // deleted are equal once the samples have been returned.
    auto *m = new Message;
    m->kind = call->kind;
    m->source = call->source;
    std::lock_guard<std::mutex> lock(f.mutex);
    ++f.created;
    return m;
}
void deleteSample(void *param, void *sample)
{
    Forwarder &f = Forwarder::of(param);
    f.check(static_cast<PRESBuiltinChannelForwarderCall *>(param), "delete");
    // The cast back to Message is required, since deleting through a void pointer would be
    // undefined.
    delete static_cast<Message *>(sample);
    std::lock_guard<std::mutex> lock(f.mutex);
    ++f.deleted;
}
int fromPres(void *param, void **sampleOut, const void *pres)
{
    Forwarder &f = Forwarder::of(param);
    f.check(static_cast<PRESBuiltinChannelForwarderCall *>(param), "fromPres");
    // The sample already exists, either from createSample or as a test's local Message, so it is
    // filled in place and the pointer in sampleOut is left alone.
    auto *m = static_cast<Message *>(*sampleOut);
    // The whole header is copied, so later changes to the channel's source header cannot alter
    // what the test examines.
    m->header = *static_cast<const PRESParticipantGenericMessage *>(pres);
    // No lock is needed, as a message is stamped by one thread at a time in these tests.
    ++m->stamped;
    return 1;
}
// Fillers for the remaining table entries. The tests here make, stamp and delete messages but do
// not read one back, so the loans do nothing and toPres refuses.
void returnSampleLoan(void *, void *) {}
int toPres(void *, void **, const void *) { return 0; }
void returnPresLoan(void *, void *) {}

// Made-up addresses, good only for comparison. They must not be dereferenced, which is why
// recordWrite replaces the channel's write function before a message is written.
PRESPsWriter *const kStatelessWriter = reinterpret_cast<PRESPsWriter *>(0x5151);
PRESPsWriter *const kSecureWriter = reinterpret_cast<PRESPsWriter *>(0x5ec5);

/* The service's lookup: the two message writers when present. */
bool g_haveStateless = true;
// Clearing one of these two flags makes the lookup return null for that writer, as if it had not
// been created yet.
bool g_haveSecure = true;
void *lookupEntity(PRESService *, int *, const MIGRtpsGuid *guid, REDAWorker *)
{
    // Only the entity id part of the GUID is looked at; the participant prefix plays no role in
    // the answer.
    if (guid->objectId == PRES_STATELESS_MESSAGE_WRITER_OID && g_haveStateless) {
        return kStatelessWriter;
    }
    if (guid->objectId == PRES_VOLATILE_SECURE_MESSAGE_WRITER_OID && g_haveSecure) {
        return kSecureWriter;
    }
    return nullptr;
}

Forwarder *g_serviceForwarder = nullptr;
// A null g_serviceForwarder plays the service without a forwarder. Otherwise the Forwarder's
// address also serves as that of its table, the first member.
void *forwarderOf(PRESService *) { return g_serviceForwarder; }

uint64_t snOf(const PRESParticipantGenericMessage &h)
{
    // The high word goes through uint32_t first so that a negative value would not spread its sign
    // over the upper bits. High 1 and low 0 give 4294967296.
    return (static_cast<uint64_t>(static_cast<uint32_t>(h.messageIdentity.sequenceNumber.high))
            << 32) |
           h.messageIdentity.sequenceNumber.low;
}

class SecurityChannelTest : public ParticipantFixture {
protected:
    void SetUp() override
    {
        ParticipantFixture::SetUp();
        {
            // The recorder's state is global and outlives a test, so it is reset here; otherwise
            // the write counts of one test would include those of the test before.
            std::lock_guard<std::mutex> lock(g_writeMutex);
            g_writes.clear();
        }
        g_writeResult = 1;
        g_haveStateless = g_haveSecure = true;
        // Filled by position, so the order has to match the table's fields: create, delete, from
        // presentation, return that loan, to presentation, return that loan.
        forwarder.table = {createSample, deleteSample, fromPres,
                           returnSampleLoan, toPres, returnPresLoan};
        forwarder.expectedContext[0] = &contextWords[0];
        forwarder.expectedContext[1] = &contextWords[1];
        forwarder.expectedContext[2] = &contextWords[2];
        g_serviceForwarder = &forwarder;
        // Both slots have to be in place before a channel is made or enabled: creation asks for
        // the forwarder, enable looks up the writers.
        service.base.getBuiltinChannelForwarder =
            reinterpret_cast<PRESServiceUntypedSlot>(forwarderOf);
        service.base.lookupEntity = reinterpret_cast<PRESServiceUntypedSlot>(lookupEntity);
        createParticipant();
        ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.base, worker));
        property.serviceId = 1;
        for (int i = 0; i < 3; ++i) property.context[i] = &contextWords[i];
    }
    void TearDown() override
    {
        // Tests that make no channel pass null here. Tests that attached one detach it from the
        // participant first, so the participant holds no pointer to the channel freed here.
        PRESSecurityChannel_delete(channel);
        int reason = 0;
        // The service goes before the participant it was asserted in. The guard covers a set-up
        // that failed before there was a participant.
        if (participant != nullptr) PRESParticipant_removeService(participant, &reason, 1, worker);
        ParticipantFixture::TearDown();
    }
    void makeEnabledChannel()
    {
        channel = PRESSecurityChannel_new(participant, &property, worker);
        // A fatal failure here leaves only this helper, not the test that called it.
        ASSERT_NE(nullptr, channel);
        // Checked before the replacement below, since afterwards nothing would show that a new
        // channel points at the real write.
        EXPECT_EQ(reinterpret_cast<void *>(PRESPsWriter_writeInternal),
                  reinterpret_cast<void *>(channel->writeFunction));
        channel->writeFunction = recordWrite;
        ASSERT_TRUE(PRESSecurityChannel_enable(channel, worker));
    }

    int contextWords[3] = {};
    Forwarder forwarder;
    RecordingService service{"ps"};
    PRESSecurityChannelProperty property = {};
    PRESSecurityChannel *channel = nullptr;
};

TEST_F(SecurityChannelTest, CreationNeedsAServiceWithACompleteForwarder)
{
    struct Case {
        const char *name;
        int32_t serviceId;
        bool noForwarder;
        bool incomplete;
        // Text the log must contain; it tells the three refusals apart, as the return value is
        // null in all of them.
        const char *line;
    } const cases[] = {
        {"no such service", 9, false, false, "no service with ID 9"},
        {"no forwarder", 1, true, false, "!get builtin channel forwarder"},
        {"a forwarder without deleteSample", 1, false, true,
         "!get builtin channel forwarder functions"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        // Both faults are set anew for each case, so one case's fault does not carry over. The
        // third case, for instance, gets its forwarder back and loses only deleteSample.
        g_serviceForwarder = c.noForwarder ? nullptr : &forwarder;
        forwarder.table.deleteSample = c.incomplete ? nullptr : deleteSample;
        property.serviceId = c.serviceId;
        EXPECT_EQ(nullptr, PRESSecurityChannel_new(participant, &property, worker)) << c.name;
        EXPECT_TRUE(log.contains(c.line)) << c.name << "\n" << log.text();
    }
}

TEST_F(SecurityChannelTest, EnableFindsBothWritersBeforeAttaching)
{
    channel = PRESSecurityChannel_new(participant, &property, worker);
    ASSERT_NE(nullptr, channel);
    // The counters hold the next number to use, and are ready at creation, before enable.
    EXPECT_EQ(1, channel->statelessSequenceNumber);
    EXPECT_EQ(1, channel->volatileSecureSequenceNumber);
    struct Case {
        bool stateless;
        bool secure;
        const char *line;
    } const cases[] = {
        {false, true, "!get stateless writer"},
        {true, false, "!get secure volatile writer"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        g_haveStateless = c.stateless;
        g_haveSecure = c.secure;
        // The same channel is tried three times: a failed enable must leave it usable and the
        // participant unattached, even when one of the two writers was found.
        EXPECT_FALSE(PRESSecurityChannel_enable(channel, worker)) << c.line;
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        EXPECT_EQ(nullptr, participant->securityChannel);
    }
    g_haveStateless = g_haveSecure = true;
    ASSERT_TRUE(PRESSecurityChannel_enable(channel, worker));
    EXPECT_EQ(channel, participant->securityChannel);
    EXPECT_EQ(kStatelessWriter, channel->statelessWriter);
    EXPECT_EQ(kSecureWriter, channel->volatileSecureWriter);
    EXPECT_EQ(1, PRESSecurityChannel_shutdown(channel));
    // TearDown deletes the channel while the participant still exists, so the participant has to
    // let go of it here.
    PRESParticipant_setSecurityChannel(participant, nullptr);
}

/* The participant's record of its channel through the participant's
 * order: initialize once the service exists, enable, shut down, then the
 * participant is deleted before the record is finalized. Without
 * authentication there is no channel and every step succeeds; a failed
 * creation or enable is said and leaves nothing attached. */
TEST_F(SecurityChannelTest, TheParticipantsRecordMakesEnablesAndFreesTheChannel)
{
    struct Case {
        const char *name;
        bool authentication;
        int32_t serviceId;
        bool haveStateless;
        // The expected return of initialize; 1 does not mean that a channel exists, as with
        // authentication off there is none to make.
        int initialized;
        // The expected return of enable. It is 1 even after the failed creation, because a record
        // without a channel has nothing to enable.
        int enabled;
        const char *line; /* NULL: no failure said */
    } const cases[] = {
        {"authentication off", false, 1, true, 1, 1, nullptr},
        {"authentication on", true, 1, true, 1, 1, nullptr},
        {"no such service", true, 9, true, 0, 1, "!create security channel"},
        {"no stateless writer yet", true, 1, false, 1, 0, "!enable security channel"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int reason = 0;
        // Authentication is a property given at creation, so the fixture's participant is replaced
        // by one made with the case's setting.
        PRESParticipant_removeService(participant, &reason, 1, worker);
        destroyParticipant();
        PRESParticipantProperty secure = passiveProperty();
        secure.securityEnabled = c.authentication ? 1 : 0;
        createParticipant(secure);
        ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.base, worker));
        g_haveStateless = c.haveStateless;
        // The forwarder is shared by the cases, so its counts restart to let the checks below
        // expect exactly one sample.
        forwarder.created = forwarder.deleted = 0;

        LogCapture log;
        PRESSecurityChannelParticipantRecord record;
        void *const context[3] = {&contextWords[0], &contextWords[1], &contextWords[2]};
        EXPECT_EQ(c.initialized, PRESSecurityChannelParticipantRecord_initialize(
                                     &record, participant, c.serviceId, context, worker));
        // With authentication off, initialize succeeds but made is false; with service 9,
        // initialize fails and made is false as well.
        const bool made = c.authentication && c.initialized == 1;
        EXPECT_EQ(made, record.channel != nullptr);
        EXPECT_EQ(c.enabled, PRESSecurityChannelParticipantRecord_enable(&record, worker));
        const bool attached = made && c.enabled == 1;
        EXPECT_EQ(attached ? record.channel : nullptr, PRESParticipant_getSecurityChannel(participant));
        if (attached) {
            /* the participant's callers reach the forwarder through it */
            void *m = PRESSecurityChannel_getSample(PRESParticipant_getSecurityChannel(participant),
                                                    1, nullptr);
            ASSERT_NE(nullptr, m);
            EXPECT_TRUE(PRESSecurityChannel_returnSample(record.channel, m, 1));
            EXPECT_EQ(1, forwarder.created);
            EXPECT_EQ(1, forwarder.deleted);
            EXPECT_TRUE(forwarder.badCalls.empty()) << "the record's context reaches the forwarder";
        }
        // Expected to succeed in all four cases, whether or not a channel was made or attached.
        EXPECT_EQ(1, PRESSecurityChannelParticipantRecord_shutdown(&record, worker));
        if (c.line != nullptr) {
            EXPECT_TRUE(log.contains(c.line)) << log.text();
        } else {
            EXPECT_FALSE(log.contains("security channel")) << log.text();
        }
        // The participant may still point at the channel, so it is destroyed before finalize frees
        // the channel.
        PRESParticipant_removeService(participant, &reason, 1, worker);
        destroyParticipant();
        PRESSecurityChannelParticipantRecord_finalize(&record, worker);
        EXPECT_EQ(nullptr, record.channel);
        // Puts back a default participant with its service, which the next round's removal and
        // TearDown both count on.
        createParticipant();
        ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.base, worker));
    }
    EXPECT_EQ(1, PRESSecurityChannelParticipantRecord_shutdown(nullptr, worker));
    PRESSecurityChannelParticipantRecord_finalize(nullptr, worker);
}

TEST_F(SecurityChannelTest, SamplesComeFromTheForwarderWithTheirSource)
{
    makeEnabledChannel();
    Message source;
    // The service id given here arrives at createSample as the call's kind, and the source pointer
    // is passed on unchanged.
    auto *m = static_cast<Message *>(PRESSecurityChannel_getSample(channel, 3, &source));
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(3, m->kind);
    EXPECT_EQ(&source, m->source);
    EXPECT_EQ(1, PRESSecurityChannel_returnSample(channel, m, 3));
    EXPECT_EQ(1, forwarder.created);
    EXPECT_EQ(1, forwarder.deleted);
    EXPECT_TRUE(forwarder.badCalls.empty());
    PRESParticipant_setSecurityChannel(participant, nullptr);
}

TEST_F(SecurityChannelTest, IdentitiesCountPerWriterFromOne)
{
    makeEnabledChannel();
    /* service id, expected writer entity id, expected sequence number */
    struct Step {
        // Ids 1 and 2 share the stateless writer and its counter, 3 to 5 the secure one. Ids 1, 3,
        // 2 therefore get 1, 1, 2: the second step starts its own count and the third continues
        // the first.
        int32_t serviceId;
        uint32_t writerOid;
        uint64_t sn;
    } const steps[] = {
        {1, 0x000201c3u, 1}, {3, 0xff0202c3u, 1}, {2, 0x000201c3u, 2},
        {5, 0xff0202c3u, 2}, {4, 0xff0202c3u, 3}, {1, 0x000201c3u, 3},
    };
    for (const Step &s : steps) {
        // A local message is enough, since stamping goes through fromPres alone and neither
        // creates nor deletes a sample.
        Message m;
        ASSERT_TRUE(PRESSecurityChannel_generateSampleMetaData(channel, s.serviceId, &m, nullptr));
        const PRESParticipantGenericMessage &h = m.header;
        // The source GUID is the participant's own prefix with the writer's entity id as its last
        // word.
        EXPECT_EQ(guid.hostId, h.messageIdentity.sourceGuid.hostId);
        EXPECT_EQ(guid.appId, h.messageIdentity.sourceGuid.appId);
        EXPECT_EQ(guid.instanceId, h.messageIdentity.sourceGuid.instanceId);
        EXPECT_EQ(s.writerOid, h.messageIdentity.sourceGuid.objectId) << s.serviceId;
        EXPECT_EQ(s.sn, snOf(h)) << s.serviceId;
        /* no related message: zero GUID, number 0; endpoint GUIDs zero */
        const PRESParticipantGenericMessage zero = {};
        EXPECT_EQ(0, std::memcmp(&zero.relatedMessageIdentity, &h.relatedMessageIdentity,
                                 sizeof zero.relatedMessageIdentity));
        // The 32 octets span two neighbouring GUIDs of 16 each, so this check depends on their
        // order in the header.
        EXPECT_EQ(0, std::memcmp(&zero.sourceEndpointGuid, &h.sourceEndpointGuid, 32));
    }
    /* a reply carries the related message's own identity */
    PRESParticipantGenericMessage request = {};
    request.messageIdentity.sourceGuid = {7, 8, 9, 0x000201c3u};
    request.messageIdentity.sequenceNumber = {0, 42};
    // Differs from the request's own identity, so that a reply copying the wrong one of the two
    // would fail the comparison.
    request.relatedMessageIdentity.sourceGuid = {1, 1, 1, 1};
    Message reply;
    ASSERT_TRUE(PRESSecurityChannel_generateSampleMetaData(channel, 1, &reply, &request));
    EXPECT_EQ(0, std::memcmp(&request.messageIdentity, &reply.header.relatedMessageIdentity,
                             sizeof request.messageIdentity));
    /* the low word carries into the high one */
    channel->statelessSequenceNumber = 0xffffffffu;
    Message a, b;
    ASSERT_TRUE(PRESSecurityChannel_generateSampleMetaData(channel, 2, &a, nullptr));
    ASSERT_TRUE(PRESSecurityChannel_generateSampleMetaData(channel, 2, &b, nullptr));
    EXPECT_EQ(0, a.header.messageIdentity.sequenceNumber.high);
    EXPECT_EQ(0xffffffffu, a.header.messageIdentity.sequenceNumber.low);
    EXPECT_EQ(1, b.header.messageIdentity.sequenceNumber.high);
    EXPECT_EQ(0u, b.header.messageIdentity.sequenceNumber.low);
    EXPECT_TRUE(forwarder.badCalls.empty());
    PRESParticipant_setSecurityChannel(participant, nullptr);
}

TEST_F(SecurityChannelTest, UnknownServiceIdsAreRefusedWithoutUsingANumber)
{
    makeEnabledChannel();
    const MIGRtpsGuid remote = {0x0a0a0a0a, 0x0b0b0b0b, 0x0c0c0c0c, 0};
    // The valid ids are 1 to 5, so 0 and 6 are the nearest values outside, and -1 covers the
    // negative side.
    for (int32_t id : {0, 6, -1}) {
        LogCapture log;
        Message m;
        EXPECT_FALSE(PRESSecurityChannel_generateSampleMetaData(channel, id, &m, nullptr)) << id;
        EXPECT_FALSE(PRESSecurityChannel_writeMessage(channel, id, &remote, &m, worker)) << id;
        EXPECT_EQ(0, m.stamped) << id;
        EXPECT_TRUE(log.contains("not supported serviceId " + std::to_string(id) + " (UNKNOWN)"))
            << log.text();
    }
    EXPECT_TRUE(writes().empty());
    // A number spent on a refused message would leave a gap, so both counters must still be at
    // their first value.
    EXPECT_EQ(1, channel->statelessSequenceNumber);
    EXPECT_EQ(1, channel->volatileSecureSequenceNumber);
    EXPECT_STREQ("UNKNOWN", PRESSecurityChannel_serviceClassName(6));
    EXPECT_STREQ("dds.sec.datareader_crypto_tokens", PRESSecurityChannel_serviceClassName(5));
    PRESParticipant_setSecurityChannel(participant, nullptr);
}

TEST_F(SecurityChannelTest, WritesGoToTheServiceWriterAndReaderInNetworkOrder)
{
    // Not made by makeEnabledChannel, because the first check needs a channel that is not enabled
    // yet.
    channel = PRESSecurityChannel_new(participant, &property, worker);
    ASSERT_NE(nullptr, channel);
    channel->writeFunction = recordWrite;
    // The last word is a marker that must not show up in a destination: the channel puts the
    // reader's entity id there. The other words become octets 1 to 12, the highest octet of each
    // word first.
    const MIGRtpsGuid remote = {0x01020304u, 0x05060708u, 0x090a0b0cu, 0xdeadbeefu};
    Message m;
    {
        LogCapture log;
        EXPECT_FALSE(PRESSecurityChannel_writeMessage(channel, 1, &remote, &m, worker));
        EXPECT_TRUE(log.contains("channel enabled")) << log.text();
    }
    ASSERT_TRUE(PRESSecurityChannel_enable(channel, worker));
    struct Case {
        int32_t serviceId;
        PRESPsWriter *writer;
        std::array<uint8_t, 16> destination;
    } const cases[] = {
        {1, kStatelessWriter, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x00, 0x02, 0x01, 0xc4}},
        {2, kStatelessWriter, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x00, 0x02, 0x01, 0xc4}},
        {3, kSecureWriter, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xff, 0x02, 0x02, 0xc4}},
        {4, kSecureWriter, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xff, 0x02, 0x02, 0xc4}},
        {5, kSecureWriter, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xff, 0x02, 0x02, 0xc4}},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(PRESSecurityChannel_writeMessage(channel, c.serviceId, &remote, &m, worker));
    }
    const std::vector<WriteCall> w = writes();
    ASSERT_EQ(5u, w.size());
    // A single thread wrote, so the recorded order is the order of the cases.
    for (size_t i = 0; i < w.size(); ++i) {
        EXPECT_EQ(cases[i].writer, w[i].writer) << cases[i].serviceId;
        EXPECT_EQ(cases[i].destination, w[i].destination) << cases[i].serviceId;
        EXPECT_EQ(&m, w[i].data);
        EXPECT_EQ(-1, w[i].session);
    }
    /* a resend without new metadata keeps the first identity */
    ASSERT_TRUE(PRESSecurityChannel_generateSampleMetaData(channel, 1, &m, nullptr));
    const PRESParticipantGenericMessage first = m.header;
    EXPECT_TRUE(PRESSecurityChannel_writeMessage(channel, 1, &remote, &m, worker));
    EXPECT_TRUE(PRESSecurityChannel_writeMessage(channel, 1, &remote, &m, worker));
    EXPECT_EQ(1, m.stamped);
    EXPECT_EQ(0, std::memcmp(&first, &m.header, sizeof first));
    /* the writer's refusal is the answer */
    g_writeResult = 0;
    EXPECT_FALSE(PRESSecurityChannel_writeMessage(channel, 3, &remote, &m, worker));
    PRESParticipant_setSecurityChannel(participant, nullptr);
}

/* Four receive threads and the event thread stamp and write 10,000
 * messages at once: the numbers of each writer are 1..N, none twice, and
 * rise in the order each thread got them. */
TEST_F(SecurityChannelTest, ThreadsStampAndWriteAtOnce)
{
    makeEnabledChannel();
    constexpr int kThreads = 5;
    constexpr int kPerThread = 2000;
    // Allocated in full before the threads start. Each thread touches only its own row, and no row
    // grows, so references stay valid and no lock is needed.
    std::vector<std::vector<Message>> made(kThreads, std::vector<Message>(kPerThread));
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            const MIGRtpsGuid remote = {0x100u + static_cast<uint32_t>(t), 2, 3, 0};
            for (int i = 0; i < kPerThread; ++i) {
                // Threads start at different ids: thread 0 runs 1, 2, 3, 4, 5 and thread 3 runs 4,
                // 5, 1, 2, 3. Each uses every id 400 times, which makes 4000 stateless and 6000
                // secure messages.
                const int32_t id = 1 + (i + t) % 5;
                Message &m = made[t][i];
                if (!PRESSecurityChannel_generateSampleMetaData(channel, id, &m, nullptr) ||
                    !PRESSecurityChannel_writeMessage(channel, id, &remote, &m, nullptr)) {
                    ++failures[t];
                }
                // Lets the checks below tell which writer's counter a number came from.
                m.kind = id;
            }
        });
    }
    for (std::thread &t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, failures[t]) << t;
    std::vector<uint64_t> stateless, secure;
    int falls = 0; /* a thread's number of a writer not above its previous one */
    for (const auto &list : made) {
        // Sequence numbers start at 1, so 0 as the previous value lets the first one count as a
        // rise.
        uint64_t last[2] = {0, 0};
        for (const Message &m : list) {
            const uint64_t sn = snOf(m.header);
            uint64_t &previous = last[m.kind <= 2 ? 0 : 1];
            // An equal number counts as a fall too, so a repeat within one thread is caught here.
            falls += sn <= previous ? 1 : 0;
            previous = sn;
            (m.kind <= 2 ? stateless : secure).push_back(sn);
        }
    }
    EXPECT_EQ(0, falls) << "each thread sees each writer's numbers rise";
    for (std::vector<uint64_t> *numbers : {&stateless, &secure}) {
        // The threads interleave, so numbers are collected out of order. Once sorted, finding i +
        // 1 at index i rules out both gaps and duplicates.
        std::sort(numbers->begin(), numbers->end());
        for (size_t i = 0; i < numbers->size(); ++i) {
            ASSERT_EQ(i + 1, (*numbers)[i]) << "numbers are 1..N, each once";
        }
    }
    EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), stateless.size() + secure.size());
    // The counter holds the next free number, hence one above the count: 4001 here and 6001 for
    // the secure writer.
    EXPECT_EQ(stateless.size() + 1, channel->statelessSequenceNumber);
    EXPECT_EQ(secure.size() + 1, channel->volatileSecureSequenceNumber);
    EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), writes().size());
    PRESParticipant_setSecurityChannel(participant, nullptr);
}

}  // namespace
