/* Participant security state: the flags, the decode of protected messages
 * and submessages through the security forwarder stand-in, the trusted
 * state through the discovery forwarder stand-in (digest checked against
 * md5sum), the channel references and the builtin-channel dispatch. */
#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantSecurity.h"

#include "presentation/ParticipantTestSupport.h"
#include "presentation/ParticipantType.h"
#include "presentation/TypePluginDefault.h"

#include "ParticipantFixture.h"
#include "PresentationStandIns.h"
#include "RemoteParticipantRecord.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

/* An MD5 of octets computed outside the middleware, by md5sum. */
std::string md5sumOf(const std::vector<uint8_t> &octets)
{
    // mkstemp replaces the six X's in place, so the path has to be a writable array and not a
    // pointer to a literal. Any failure to create or write the file yields an empty string, which
    // callers can tell from a real digest by its length.
    char path[] = "/tmp/jix_trusted_stateXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    if (!octets.empty() && write(fd, octets.data(), octets.size()) < 0) {
        close(fd);
        return "";
    }
    // Closed before md5sum runs, so the child process reads a file that this process no longer
    // holds open.
    close(fd);
    const std::string command = std::string("md5sum ") + path;
    FILE *pipe = popen(command.c_str(), "r");
    // 32 hex digits plus the terminator. The %32s below stops at the blank that md5sum prints
    // after the digest, so the file name never gets in. If nothing could be read, the string is
    // emptied and the caller sees length 0 in place of 32.
    char hex[33] = {};
    if (pipe != nullptr) {
        if (std::fscanf(pipe, "%32s", hex) != 1) hex[0] = '\0';
        pclose(pipe);
    }
    // pclose has waited for the command to end, so the file is not removed while md5sum still
    // reads it.
    unlink(path);
    return hex;
}

// Lower-case, two digits per octet with a leading zero (0x0a becomes "0a"), which is the form
// md5sum prints, so the two strings can be compared directly.
std::string hexOf(const uint8_t *octets, size_t n)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", octets[i]);
        out += two;
    }
    return out;
}

// Copies length octets, not capacity: a buffer that kept room for 64 but holds 24 compares as 24.
std::vector<uint8_t> octetsOf(const PRESParticipantOctetBuffer &b)
{
    return std::vector<uint8_t>(b.pointer, b.pointer + b.length);
}

/* Log lines of every level for the capture's life. */
struct AllLevels {
    // The member initializer runs before the constructor body, so the old mask is saved before
    // 0xff overwrites it.
    int saved = PRESLog_g_instrumentationMask;
    AllLevels() { PRESLog_g_instrumentationMask = 0xff; }
    ~AllLevels() { PRESLog_g_instrumentationMask = saved; }
};

// Gives each test a filled-in security record and a helper that creates a participant with it.
// Tests that call createParticipant instead get the same fixture without authentication, which is
// how the pairs of expectations with and without security are made.
class ParticipantSecurityTest : public ParticipantFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first. The two forwarders are globals that outlive a test, so they
        // are reset here, or recorded calls and refusals from one test would leak into the next.
        ParticipantFixture::SetUp();
        g_trustForwarder.reset();
        g_discoveryForwarder.reset();
        security.forwarder = &g_trustForwarder.table;
        // Small, distinct integers cast to pointers: the tests compare them and nothing may
        // dereference them. Being all different, they show up a handle passed in the wrong place.
        security.cryptoHandle = reinterpret_cast<void *>(0xC0);
        security.identityHandle = reinterpret_cast<void *>(0x1D);
        security.permissionsHandle = reinterpret_cast<void *>(0x9E);
        security.unauthenticatedParticipantsAllowed = 0;
        // Discovery and liveliness get opposite values so that a getter reading the wrong one of
        // the two fails its test.
        security.discoveryProtected = 1;
        security.livelinessProtected = 0;
        security.flag6 = 6;
        security.identityToken = reinterpret_cast<void *>(0x70);
    }

    /* A participant with authentication and the given property entries. */
    void createSecure(std::vector<PRESProperty> entries = {})
    {
        // Starts from the fixture's passive property and switches authentication on. The two
        // maximum lengths below bound the property list, so a test that passes more than 8 entries
        // has to raise them.
        PRESParticipantProperty property = passiveProperty();
        property.securityEnabled = 1;
        property.participantPropertyListMaxLength = 8;
        property.participantPropertyStringMaxLength = 512;
        // The property list holds a bare pointer to the entries. Copying them into a member keeps
        // that storage alive after this function returns, which the by-value parameter would not
        // do.
        properties = entries;
        // An empty vector may still return a non-null data(), so the empty list is given an
        // explicit null pointer with both counts 0.
        property.propertyList = {static_cast<uint32_t>(properties.size()),
                                 static_cast<uint32_t>(properties.size()),
                                 properties.empty() ? nullptr : properties.data(), 0, 0, nullptr};
        participant = PRESParticipant_new(&guid, configurator, factory, database, clock, clock,
                                          tableEA, topicSemaphoreEA, nullptr, nullptr, &property,
                                          nullptr, 0, &security, nullptr, nullptr, nullptr,
                                          worker);
        // A fatal assertion leaves just the function it stands in, so a failure here returns from
        // this helper and does not by itself end the calling test.
        ASSERT_NE(nullptr, participant);
    }

    // Makes a peer known to the participant under this prefix. A null cryptoHandle stands for a
    // peer that was discovered but not yet authorized; DecodeCases relies on that difference.
    void insertRemote(const MIGRtpsGuid &prefix, void *cryptoHandle)
    {
        PRESTest_putRemoteParticipant(participant, worker, prefix, cryptoHandle, nullptr, tableEA);
    }

    // Zeroed for each test, since gtest builds a new fixture object every time. Members that SetUp
    // leaves alone, such as the permissions token, therefore read as null.
    PRESParticipantSecurity security = {};
    std::vector<PRESProperty> properties;
};

TEST_F(ParticipantSecurityTest, FlagsWithoutAuthentication)
{
    createParticipant();
    EXPECT_FALSE(PRESParticipant_isAuthenticationEnabled(participant));
    // Without authentication everybody is let in, so this flag is true while the other three are
    // false.
    EXPECT_TRUE(PRESParticipant_areUnauthenticatedParticipantsAllowed(participant));
    EXPECT_FALSE(PRESParticipant_isParticipantDiscoveryStateless(participant));
    EXPECT_FALSE(PRESParticipant_isParticipantDiscoverySampleSignatureDisabled(participant));
    /* No trusted state without authentication: nothing serialized. */
    ASSERT_TRUE(PRESParticipant_setParticipantBuiltinChannelDiscoveryForwarder(
        participant, &g_discoveryForwarder.forwarder, worker));
    // The discovery forwarder has been set just before, so a size query count of 0 shows that the
    // missing authentication stops the work and not a missing forwarder. The call still reports
    // success.
    EXPECT_TRUE(PRESParticipant_updateTrustedState(participant, worker));
    EXPECT_EQ(0, g_discoveryForwarder.sizeQueries);
    EXPECT_EQ(nullptr, participant->trustedStateBigEndian.pointer);

    EXPECT_EQ(participant->sessionNonce, PRESParticipant_getSessionNonce(participant));
    // The epoch starts at 0 and the call returns the value after the increment, hence 1 and then
    // 2.
    EXPECT_EQ(1u, PRESParticipant_increaseSessionEpoch(participant));
    EXPECT_EQ(2u, PRESParticipant_increaseSessionEpoch(participant));

    // The participant stores the references as given, so three distinct addresses are enough; the
    // ints are never given a value or read.
    int channels[3];
    ASSERT_TRUE(PRESParticipant_setInterParticipantChannel(participant, &channels[0], worker));
    ASSERT_TRUE(PRESParticipant_setLocatorPingChannel(participant, &channels[1], worker));
    ASSERT_TRUE(PRESParticipant_setSecurityChannel(participant, &channels[2]));
    EXPECT_EQ(&channels[0], participant->interParticipantChannel);
    EXPECT_EQ(&channels[1], participant->locatorPingChannel);
    EXPECT_EQ(&channels[2], participant->securityChannel);
    // Null is a valid argument and clears the reference. The same holds for the discovery
    // forwarder below.
    ASSERT_TRUE(PRESParticipant_setInterParticipantChannel(participant, nullptr, worker));
    EXPECT_EQ(nullptr, participant->interParticipantChannel);
    ASSERT_TRUE(PRESParticipant_setParticipantBuiltinChannelDiscoveryForwarder(participant,
                                                                              nullptr, worker));
    EXPECT_EQ(nullptr, participant->builtinChannelDiscoveryForwarder);
}

TEST_F(ParticipantSecurityTest, FlagsAndHandlesWithAuthentication)
{
    // "yes" counts as true for this property; TrustedStateChoicesTable passes "true" for the same
    // one.
    createSecure({{const_cast<char *>(PRES_PARTICIPANT_PROPERTY_DISABLE_SIGNATURE_VALIDATION),
                   const_cast<char *>("yes"), 0}});
    EXPECT_TRUE(PRESParticipant_isAuthenticationEnabled(participant));
    EXPECT_FALSE(PRESParticipant_areUnauthenticatedParticipantsAllowed(participant));
    EXPECT_TRUE(PRESParticipant_isDiscoveryProtected(participant));
    EXPECT_FALSE(PRESParticipant_isLivelinessProtected(participant));
    EXPECT_TRUE(PRESParticipant_isParticipantDiscoverySampleSignatureDisabled(participant));
    PRESParticipantSecurity copy;
    // Filled with a pattern first, so that a member which getSecurity failed to write would show
    // 0x5a octets and not a plausible zero.
    std::memset(&copy, 0x5a, sizeof copy);
    PRESParticipant_getSecurity(participant, &copy);
    EXPECT_EQ(security.forwarder, copy.forwarder);
    EXPECT_EQ(security.cryptoHandle, copy.cryptoHandle);
    EXPECT_EQ(security.identityHandle, copy.identityHandle);
    EXPECT_EQ(security.permissionsHandle, copy.permissionsHandle);
    EXPECT_EQ(1, copy.discoveryProtected);
    EXPECT_EQ(6, copy.flag6);
    EXPECT_EQ(security.identityToken, PRESParticipant_getIdentityToken(participant));
    // SetUp gives no permissions token, so the getter has to return null and not, say, the
    // identity token next to it.
    EXPECT_EQ(nullptr, PRESParticipant_getPermissionsToken(participant));
}

// Runs decode over a table of senders and refusals. Each row fixes which forwarder slots are
// reached, in which order and with which handles, together with the return value, the output
// length and the log text.
TEST_F(ParticipantSecurityTest, DecodeCases)
{
    createSecure();
    void *const local = security.cryptoHandle;
    void *const peerHandle = reinterpret_cast<void *>(0xAB);
    // The participant's own prefix, with no remote record inserted for it. Messages from itself
    // must still decode, with the local handle used for both sides.
    const MIGRtpsGuid own = {guid.hostId, guid.appId, guid.instanceId, 0};
    const MIGRtpsGuid authorized = {0x0b, 1, 1, 0};
    const MIGRtpsGuid pending = {0x0c, 1, 1, 0};
    const MIGRtpsGuid unknown = {0x0d, 1, 1, 0};
    // Of the three foreign prefixes one is known with a handle, one is known without, and the
    // third is deliberately left out, so each of decode's answers to a foreign source has a
    // sender.
    insertRemote(authorized, peerHandle);
    insertRemote(pending, nullptr);
    void *const first = g_trustForwarder.firstEndpointHandle;
    void *const second = g_trustForwarder.secondEndpointHandle;

    struct Case {
        const char *what;
        int whole;
        const MIGRtpsGuid *source;
        int32_t category;
        int failSlot; /* 32 to 35: that slot refuses */
        int expectOk;
        std::vector<std::string> calls;
        // One pair per expected call, in the order of calls. An empty list means that the message
        // is dropped before the forwarder is asked.
        std::vector<std::pair<void *, void *>> handles;
        const char *text; /* in the log, or NULL: nothing logged */
    } cases[] = {
        {"own whole message", 1, &own, 1, 0, 1, {"slot32"}, {{local, local}}, nullptr},
        {"peer whole message", 1, &authorized, 1, 0, 1, {"slot32"}, {{local, peerHandle}},
         nullptr},
        {"peer not yet authorized", 1, &pending, 1, 0, 0, {}, {},
         "received encoded message from participant that's not yet authorized. Dropping "
         "message..."},
        {"unknown peer", 0, &unknown, 1, 0, 0, {}, {}, "!goto key remoteParticipant"},
        {"whole message refused", 1, &authorized, 1, 32, 0, {"slot32"}, {{local, peerHandle}},
         "!security function decode_rtps_message. Dropping message..."},
        {"reader submessage", 0, &authorized, 1, 0, 1, {"slot33", "slot35"},
         {{local, peerHandle}, {first, second}}, nullptr},
        {"writer submessage", 0, &authorized, 2, 0, 1, {"slot33", "slot34"},
         {{local, peerHandle}, {second, first}}, nullptr},
        {"unknown category", 0, &authorized, 3, 0, 0, {"slot33"}, {{local, peerHandle}},
         "preprocessInterceptorSubmsg forwarder returned unknown secureSubmessageCategory. "
         "Dropping submessage..."},
        {"preprocess refused", 0, &own, 1, 33, 0, {"slot33"}, {{local, local}},
         "preprocess_secure_submsg. Dropping submessage..."},
        {"reader decode refused", 0, &authorized, 1, 35, 0, {"slot33", "slot35"},
         {{local, peerHandle}, {first, second}},
         "decode_datareader_submessage. Dropping submessage..."},
        {"writer decode refused", 0, &authorized, 2, 34, 0, {"slot33", "slot34"},
         {{local, peerHandle}, {second, first}},
         "decode_datawriter_submessage. Dropping submessage..."},
    };
    // sizeof counts the terminator, so the encoded length is 10 for the 9 letters.
    char input[] = "protected";
    const REDABuffer encoded = {static_cast<int32_t>(sizeof input), input};
    for (const Case &c : cases) {
        // Calls and handles accumulate in the forwarder, so each row starts from a reset one.
        g_trustForwarder.reset();
        g_trustForwarder.category = c.category;
        // Each slot succeeds unless failSlot names it; with failSlot 0 all four succeed. Row
        // "reader decode refused" has 35, so slot 33 passes and slot 35 then refuses.
        g_trustForwarder.wholeMessageResult = c.failSlot != 32;
        g_trustForwarder.preprocessResult = c.failSlot != 33;
        g_trustForwarder.writerResult = c.failSlot != 34;
        g_trustForwarder.readerResult = c.failSlot != 35;
        char room[64];
        // Starts with length 7, which is neither of the expected outcomes, so decode has to write
        // the length on both success and refusal.
        REDABuffer result = {7, room};
        // Declared before the capture so that the lower log levels are already on when it starts,
        // and stay on until it has ended. With every level enabled, an empty capture means that
        // the row really logged nothing.
        AllLevels levels;
        LogCapture capture;
        const int ok = PRESParticipant_decode(participant, &result, &encoded, c.whole, c.source,
                                              worker);
        EXPECT_EQ(c.expectOk, ok) << c.what;
        // On success the output is as long as the input, 10; on any refusal it must be 0, so that
        // a caller cannot go on with octets that were not decoded.
        EXPECT_EQ(c.expectOk ? encoded.length : 0, result.length) << c.what;
        EXPECT_EQ(c.calls, g_trustForwarder.calls) << c.what;
        // The handle order depends on the category. For a reader submessage (1) slot 33 gets
        // {local, peerHandle} and slot 35 then {first, second}; for a writer submessage (2) slot
        // 34 gets the endpoint pair swapped, {second, first}.
        EXPECT_EQ(c.handles, g_trustForwarder.handles) << c.what;
        if (c.text == nullptr) {
            EXPECT_EQ("", capture.text()) << c.what;
        } else {
            EXPECT_TRUE(capture.contains(c.text)) << c.what << ": " << capture.text();
        }
        /* The cursor was finished: the worker holds no area. */
        EXPECT_EQ(0, worker->level) << c.what;
    }
}

TEST_F(ParticipantSecurityTest, TrustedStateWithDefaultEndiannessDigestsLittleEndian)
{
    createSecure();
    ASSERT_TRUE(PRESParticipant_setParticipantBuiltinChannelDiscoveryForwarder(
        participant, &g_discoveryForwarder.forwarder, worker));
    // Raises the epoch from 0 to 1 before the update, so the state handed on can be told from one
    // whose epoch was never filled in.
    PRESParticipant_increaseSessionEpoch(participant);
    ASSERT_TRUE(PRESParticipant_updateTrustedState(participant, worker));
    EXPECT_EQ("DISCParticipant", g_discoveryForwarder.lastTypeName);
    // The third argument picks the byte order, 0 for big-endian and 1 for little-endian. Both
    // forms are built here independently of the participant's buffers.
    const auto be = DiscoveryForwarderStandIn::expected(guid, participant->property, 0, 0);
    const auto le = DiscoveryForwarderStandIn::expected(guid, participant->property, 1, 0);
    EXPECT_EQ(be, octetsOf(participant->trustedStateBigEndian));
    EXPECT_EQ(le, octetsOf(participant->trustedStateLittleEndian));
    // The serialized form must start on an 8-octet boundary, which is why these buffers come from
    // the aligned heap.
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(participant->trustedStateBigEndian.pointer) % 8);
    // Both forms are made, yet authentication is told once per update.
    ASSERT_EQ((std::vector<std::string>{"slot10"}), g_trustForwarder.calls);
    EXPECT_EQ(security.identityHandle, g_trustForwarder.lastIdentityHandle);
    EXPECT_EQ(1u, g_trustForwarder.lastState.sessionEpoch);
    EXPECT_EQ(participant->sessionNonce, g_trustForwarder.lastState.sessionNonce);
    const std::string independent = md5sumOf(le);
    // If md5sum could not be run the string is empty. Stopping here reports that cause, where the
    // comparison below would look like a wrong digest.
    ASSERT_EQ(32u, independent.size()) << "md5sum ran";
    EXPECT_EQ(independent, hexOf(g_trustForwarder.lastState.digest, 16));
    // The two byte orders give different digests, so the match above proves which form was
    // digested.
    EXPECT_NE(md5sumOf(be), independent);

    /* Again with a longer announcement: the buffers grow; with a shorter
     * one they keep their room. */
    g_discoveryForwarder.extraOctets = 40;
    ASSERT_TRUE(PRESParticipant_updateTrustedState(participant, worker));
    // The plain announcement takes 24 octets, and 24 + 40 extra makes 64.
    EXPECT_EQ(64u, participant->trustedStateLittleEndian.capacity);
    g_discoveryForwarder.extraOctets = 0;
    ASSERT_TRUE(PRESParticipant_updateTrustedState(participant, worker));
    EXPECT_EQ(64u, participant->trustedStateLittleEndian.capacity);
    // Length follows the current announcement while capacity keeps the largest size so far: 24
    // used of 64. A reader of the buffer must therefore go by length.
    EXPECT_EQ(24u, participant->trustedStateLittleEndian.length);
}

// Covers how the endianness property, the signature switch and the presence of a discovery
// forwarder decide which forms are made and whether authentication is told. With endianness "0"
// just the big-endian form exists and is digested; with validation disabled both forms are made
// but slot 10 is not called.
TEST_F(ParticipantSecurityTest, TrustedStateChoicesTable)
{
    struct Case {
        const char *what;
        const char *endianness;     /* NULL: absent */
        int signatureDisabled;
        int discoveryForwarder;
        int forwarderAccepts;
        int expectOk;
        int expectLittleEndian;     /* a little-endian form was made */
        int expectSlot10;
        const char *text;
    } cases[] = {
        {"endianness 0", "0", 0, 1, 1, 1, 0, 1, nullptr},
        {"validation disabled", nullptr, 1, 1, 1, 1, 1, 0, nullptr},
        {"no discovery forwarder", nullptr, 0, 0, 1, 1, 0, 1, nullptr},
        {"authentication refuses", "0", 0, 1, 0, 0, 0, 1,
         "!security function set local participant trusted state"},
    };
    // The properties are handed over at creation, so every row builds a participant of its own and
    // destroys it at the end.
    for (const Case &c : cases) {
        std::vector<PRESProperty> entries;
        if (c.endianness != nullptr) {
            entries.push_back({const_cast<char *>(PRES_PARTICIPANT_PROPERTY_HISTORY_ENDIANNESS),
                               const_cast<char *>(c.endianness), 0});
        }
        if (c.signatureDisabled) {
            entries.push_back(
                {const_cast<char *>(PRES_PARTICIPANT_PROPERTY_DISABLE_SIGNATURE_VALIDATION),
                 const_cast<char *>("true"), 0});
        }
        createSecure(entries);
        // Comes after the creation, so that calls made while the participant was built cannot be
        // counted as part of the update.
        g_trustForwarder.reset();
        g_trustForwarder.trustedStateResult = c.forwarderAccepts;
        if (c.discoveryForwarder) {
            ASSERT_TRUE(PRESParticipant_setParticipantBuiltinChannelDiscoveryForwarder(
                participant, &g_discoveryForwarder.forwarder, worker));
        }
        LogCapture capture;
        // Having no discovery forwarder is not an error: the update succeeds and still reaches
        // slot 10, with neither buffer allocated. A refusal by authentication does fail it.
        EXPECT_EQ(c.expectOk, PRESParticipant_updateTrustedState(participant, worker)) << c.what;
        EXPECT_EQ(c.expectLittleEndian, participant->trustedStateLittleEndian.pointer != nullptr)
            << c.what;
        // The big-endian form depends on the discovery forwarder alone; neither the signature
        // switch nor a later refusal by authentication takes it away.
        EXPECT_EQ(c.discoveryForwarder, participant->trustedStateBigEndian.pointer != nullptr)
            << c.what;
        EXPECT_EQ(c.expectSlot10, g_trustForwarder.calls.size() == 1) << c.what;
        // Narrowed to the rows where a digest was handed over and the big-endian form is the sole
        // one. Without a discovery forwarder there is no buffer to compare with.
        if (c.expectSlot10 && c.discoveryForwarder && !c.expectLittleEndian) {
            EXPECT_EQ(md5sumOf(octetsOf(participant->trustedStateBigEndian)),
                      hexOf(g_trustForwarder.lastState.digest, 16))
                << c.what << ": the big-endian form is digested";
        }
        if (c.text != nullptr) {
            EXPECT_TRUE(capture.contains(c.text)) << c.what;
        }
        destroyParticipant();
    }
}

TEST_F(ParticipantSecurityTest, SerializationFailures)
{
    createSecure();
    ASSERT_TRUE(PRESParticipant_setParticipantBuiltinChannelDiscoveryForwarder(
        participant, &g_discoveryForwarder.forwarder, worker));
    struct Case {
        const char *what;
        // A pointer to member, so each row can name the one switch to turn on and the loop needs
        // no branch per failure.
        int DiscoveryForwarderStandIn::*knob;
        const char *text;
    } cases[] = {
        {"size query refused", &DiscoveryForwarderStandIn::failSize,
         "transformSampleToCdr to get size of serialized ParticipantBuiltinTopicData returned "
         "false"},
        {"size 0", &DiscoveryForwarderStandIn::zeroSize,
         "transformSampleToCdr to get size of serialized ParticipantBuiltinTopicData returned 0 "
         "size"},
        {"write refused", &DiscoveryForwarderStandIn::failWrite,
         "transformSampleToCdr to actually serialize ParticipantBuiltinTopicData returned false"},
        {"short write", &DiscoveryForwarderStandIn::shortWrite,
         "transformSampleToCdr to actually serialize ParticipantBuiltinTopicData resulted in "
         "unexpected length"},
    };
    for (const Case &c : cases) {
        // Clears the switch of the previous row, so exactly one failure is active at a time. The
        // participant keeps pointing at the same forwarder object, so it need not be set again.
        g_discoveryForwarder.reset();
        g_discoveryForwarder.*c.knob = 1;
        g_trustForwarder.reset();
        LogCapture capture;
        // The big-endian form is serialized first, so every row fails there and the log names BE.
        // The update must then stop: slot 10 stays uncalled, and no digest of incomplete data is
        // handed on.
        EXPECT_FALSE(PRESParticipant_updateTrustedState(participant, worker)) << c.what;
        EXPECT_TRUE(capture.contains(c.text)) << c.what << ": " << capture.text();
        EXPECT_TRUE(capture.contains("serialization error: ParticipantBuiltinTopicData (BE)"))
            << c.what;
        EXPECT_TRUE(g_trustForwarder.calls.empty()) << c.what;
    }

    /* No room on the heap: the buffer is left empty, never dangling. */
    g_discoveryForwarder.reset();
    // Repeats the call with allocation failures injected until the sweep has no more to try. It
    // calls the serializer directly on a local buffer, which keeps the participant's own two
    // buffers out of it.
    for (jixtest::AllocationFailureSweep sweep("trusted state"); sweep.next();) {
        // Empty again on each pass, since capacity 0 is what makes the serializer allocate. A
        // buffer kept from an earlier pass would already have room.
        PRESParticipantOctetBuffer buffer = {0, nullptr, 0};
        sweep.arm();
        const int ok = PRESParticipant_serializeParticipantBuiltinTopicData(
            participant, &buffer, &guid, &participant->property, 1);
        // Failures are switched off before the expectations, which may allocate themselves. A true
        // result is the pass in which the call got all its memory, so it must yield the full 24
        // octets.
        if (sweep.disarm()) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(24u, buffer.length);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(nullptr, buffer.pointer);
            EXPECT_EQ(0u, buffer.capacity);
        }
        // Memory from the aligned heap has to go back through its matching free function.
        if (buffer.pointer != nullptr) JIXOsapiHeap_freeBufferAligned(buffer.pointer);
    }
}

TEST_F(ParticipantSecurityTest, ARefusingServiceStopsTheDispatch)
{
    createParticipant();
    // Both services write into this one list, so it shows the order across them, which separate
    // lists could not.
    std::vector<std::string> order;
    RecordingService early("early");
    RecordingService late("late");
    early.shared = &order;
    late.shared = &order;
    /* Services are linked first: the one asserted last is walked first. */
    ASSERT_TRUE(PRESParticipant_assertService(participant, 2, &late.base, worker));
    // Index 1 is asserted after index 2 and is therefore walked first, which makes "early" run
    // before "late".
    ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &early.base, worker));
    // A value the dispatch is not expected to report, so that the check for OK below proves it was
    // written.
    int reason = -1;
    ASSERT_TRUE(PRESParticipant_dispatchBuiltinChannelSample(participant, &reason, "generic", 3, 0,
                                                             nullptr, nullptr, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ((std::vector<std::string>{"early.dispatchBuiltinChannelSample",
                                        "late.dispatchBuiltinChannelSample"}),
              order);
    EXPECT_EQ("generic", late.lastDispatchTopic);

    order.clear();
    // The first service walked now refuses, so "late" must not be reached at all: the order list
    // ends after one entry.
    early.dispatchResult = 0;
    {
        LogCapture capture;
        EXPECT_FALSE(PRESParticipant_dispatchBuiltinChannelSample(participant, &reason, "generic",
                                                                  3, 0, nullptr, nullptr, worker));
        EXPECT_TRUE(capture.contains("!dispatch")) << capture.text();
    }
    EXPECT_EQ(PRES_RETCODE_PRECONDITION_NOT_MET, reason);
    EXPECT_EQ((std::vector<std::string>{"early.dispatchBuiltinChannelSample"}), order);
    // The refusal leaves the walk early, and the cursor must be finished on that path too.
    EXPECT_EQ(0, worker->level);
    // The participant links to the base members of two local objects. They have to be unlinked
    // before this body returns, because the fixture is torn down after the locals are gone.
    EXPECT_TRUE(PRESParticipant_removeService(participant, &reason, 1, worker));
    EXPECT_TRUE(PRESParticipant_removeService(participant, &reason, 2, worker));
}

/* The forwarder's transformed-size slot (36): records its call and adds
 * the 100 octets of a made-up transformation. */
PRESParticipant *g_transformedFor = nullptr;
uint32_t g_transformedSize = 0;

// Adding a fixed 100 makes the result easy to tell from the input. Recording the arguments shows
// which participant and which size came through.
uint32_t transformedSize(PRESParticipant *participant, uint32_t size)
{
    g_transformedFor = participant;
    g_transformedSize = size;
    return size + 100;
}

/* The default participant data of the last registration. */
PRESTypePluginDefaultParticipantData *g_registered = nullptr;

// Passes the attachment on to the default plugin and keeps a copy of the returned pointer, since
// registering a type does not hand that data back to the test. The data still belongs to the
// registration.
PRESTypePluginParticipantData attachDefault(void *registrationData,
                                            const PRESTypePluginParticipantInfo *info, int top,
                                            void *container, const JIXCdrTypeCode *typeCode)
{
    g_registered = static_cast<PRESTypePluginDefaultParticipantData *>(
        PRESTypePluginDefault_onParticipantAttached(registrationData, info, top, container,
                                                    typeCode));
    return g_registered;
}

TEST_F(ParticipantSecurityTest, RegisteredTypesOfASecureParticipantSizeThroughItsTransformation)
{
    // The slot is installed in both passes. In the pass without authentication an untouched
    // g_transformedFor therefore shows that the participant skipped it, not that there was nothing
    // to call.
    for (int secure = 0; secure <= 1; ++secure) {
        SCOPED_TRACE(secure ? "authentication" : "no authentication");
        g_trustForwarder.reset();
        // The slots array begins at the first untyped slot, so that number is subtracted from 36
        // to get the index. The cast just fits the function into the common slot type; a caller
        // has to cast it back to its real signature.
        g_trustForwarder.table.slots[36 - PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT] =
            reinterpret_cast<PRESTrustForwardSlot>(transformedSize);
        g_transformedFor = nullptr;
        g_registered = nullptr;
        if (secure) {
            createSecure();
        } else {
            createParticipant();
        }
        PRESTypePlugin plugin;
        PRESTypePlugin_initialize(&plugin, PRES_TYPEPLUGIN_KIND_C);
        plugin.onParticipantAttached = attachDefault;
        // The default detach is the right partner because attachDefault returns the default
        // plugin's own data unchanged.
        plugin.onParticipantDetached = PRESTypePluginDefault_onParticipantDetached;
        ASSERT_TRUE(PRESParticipant_registerType(participant, nullptr, &plugin, "SizedType",
                                                 nullptr, worker));
        ASSERT_NE(nullptr, g_registered);
        if (secure) {
            EXPECT_EQ(participant, g_registered->participant);
            ASSERT_EQ(&PRESParticipant_getEncodedSerializedSampleSize,
                      g_registered->getEncodedSerializedSampleSizeFnc);
            // Goes through the pointer stored in the type's data, as a plugin would: 60 octets in,
            // 60 + 100 = 160 out.
            EXPECT_EQ(160u, g_registered->getEncodedSerializedSampleSizeFnc(participant, 60));
            EXPECT_EQ(participant, g_transformedFor) << "the forwarder gets the participant";
            EXPECT_EQ(60u, g_transformedSize);
        } else {
            EXPECT_EQ(nullptr, g_registered->participant);
            EXPECT_EQ(nullptr, g_registered->getEncodedSerializedSampleSizeFnc);
            // Called directly, since no function is stored for this participant; the size comes
            // back unchanged.
            EXPECT_EQ(60u, PRESParticipant_getEncodedSerializedSampleSize(participant, 60));
            EXPECT_EQ(nullptr, g_transformedFor) << "no transformation without authentication";
        }
        // Unregistered while both the participant and the local plugin still exist, as detaching
        // runs through the plugin's callback.
        ASSERT_TRUE(PRESParticipant_unregisterType(participant, nullptr, "SizedType", worker));
        destroyParticipant();
    }
}

}  // namespace
