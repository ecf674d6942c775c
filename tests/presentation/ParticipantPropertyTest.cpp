/* The participant's stored property: the immutable check and its names,
 * mutable changes and the listener, names before and after enable, the
 * pools behind the variable members, and the locators endpoints get from
 * their participant (local and remote, with the remote participant double). */
#include "presentation/CursorTestSupport.h"
#include "presentation/Participant.h"

#include "presentation/ParticipantTestSupport.h"
#include "presentation/RemoteParticipantRecord.h"

#include "ParticipantFixture.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The tests recognise a list by its ports, so the stored lists use distinct numbers: 7400 to 7412
// for the local participant, 9400 to 9413 for the remote one.
PRESLocatorQosPolicy listOf(std::initializer_list<uint32_t> ports)
{
    return ParticipantFixture_locatorList(ports);
}

// The listener carries a pointer back to its own counter, so a copy of this struct would still
// report to the object it was copied from.
struct ChangeCounter {
    PRESLocalParticipantConfigListener listener = {};
    int calls = 0;
    uint32_t lastHost = 0;
    ChangeCounter()
    {
        listener.onAfterLocalParticipantPropertyChanged = changed;
        listener.listenerData = this;
    }
    static void changed(PRESLocalParticipantConfigListener *l, const MIGRtpsGuid *guid,
                        const PRESParticipantProperty *, REDAWorker *)
    {
        ChangeCounter *me = static_cast<ChangeCounter *>(l->listenerData);
        ++me->calls;
        me->lastHost = guid->hostId;
    }
};

class ParticipantPropertyTest : public ParticipantFixture {
protected:
    void SetUp() override
    {
        // The base set-up has to run first, and the listener can be installed only once the
        // participant exists.
        ParticipantFixture::SetUp();
        PRESParticipantProperty property = passiveProperty();
        property.metatrafficUnicastLocators = listOf({7410, 7411});
        property.metatrafficMulticastLocators = listOf({7400});
        property.defaultUnicastLocators = listOf({7412});
        property.defaultMulticastLocators = listOf({7401, 7402});
        createParticipant(property);
        PRESParticipantTestSupport_setConfigListener(participant, &counter.listener);
    }

    /* The participant's current property, with storage for every member. */
    PRESParticipantProperty current()
    {
        // Each call reads into the same fixture arrays. A property returned earlier therefore sees
        // its octets and strings overwritten by the next call, while its lengths stay as they
        // were. Tests that edit userData, entries or strings do so after calling this.
        PRESParticipantProperty p = PRESParticipantProperty_default();
        p.userData = {sizeof userData, 0, userData};
        p.propertyList = {4, 0, entries, sizeof strings, 0, strings};
        p.participantName = {name, role};
        EXPECT_TRUE(PRESParticipant_getProperty(participant, &p, worker));
        return p;
    }

    ChangeCounter counter;
    // Larger than the 256 octets the participant stores, so a test can offer 257 or 258 octets
    // that really exist and be refused for the length alone.
    uint8_t userData[300] = {};
    PRESProperty entries[4] = {};
    char strings[256] = {};
    // Room for the longest accepted name, 255 characters, and its terminator.
    char name[256] = {};
    char role[256] = {};
};

TEST_F(ParticipantPropertyTest, ImmutableFieldsAreRefusedByName)
{
    struct Case {
        const char *name;
        std::function<void(PRESParticipantProperty &)> change;
    };
    // Each case changes one field of an otherwise current property. The name is the text expected
    // in the log and need not resemble the field: setting securityEnabled is reported as the
    // NULL-ness of a plugin property.
    const Case cases[] = {
        {"protocol version", [](PRESParticipantProperty &p) { p.protocolVersion = 0x0202; }},
        {"vendor ID", [](PRESParticipantProperty &p) { p.vendorId = 0x0101; }},
        {"manager key count", [](PRESParticipantProperty &p) { p.managerKeyCount = 1; }},
        {"active facade property",
         [](PRESParticipantProperty &p) { p.facadeProperty.receiveBufferAlignment = 32; }},
        {"stringTable", [](PRESParticipantProperty &p) { p.stringTable.initial = 9; }},
        {"topic/type table", [](PRESParticipantProperty &p) { p.topicTypeTable.maximal = 9; }},
        {"participant user data max",
         [](PRESParticipantProperty &p) { p.participantUserDataMaxLength = 9; }},
        {"topic user object alignment",
         [](PRESParticipantProperty &p) { p.topicUserObjectAlignment = 4; }},
        {"product version", [](PRESParticipantProperty &p) { p.productVersion.minor = 1; }},
        {"builtin endpoint mask", [](PRESParticipantProperty &p) { p.builtinEndpointMask = 3; }},
        {"type object maximum deserialized length",
         [](PRESParticipantProperty &p) { p.typeObjectMaxDeserializedLength = 9; }},
        {"transport_info_list_max_length",
         [](PRESParticipantProperty &p) { p.transportInfoListMaxLength = 3; }},
        {"vendor builtin endpoint mask",
         [](PRESParticipantProperty &p) { p.discoverySettings.vendorBuiltinEndpointMask = 1; }},
        {"NULL-ness of com.jix.serv.load_plugins",
         [](PRESParticipantProperty &p) { p.securityEnabled = 1; }},
        {"service kind", [](PRESParticipantProperty &p) { p.serviceKind = 2; }},
    };
    for (const Case &c : cases) {
        PRESParticipantProperty p = current();
        c.change(p);
        LogCapture log;
        int reason = 0;
        EXPECT_FALSE(PRESParticipant_setProperty(participant, &reason, &p, worker)) << c.name;
        EXPECT_EQ(PRES_RETCODE_IMMUTABLE_POLICY, reason) << c.name;
        EXPECT_TRUE(log.contains(std::string("!equal property: ") + c.name)) << log.text();
        // One changed field gives exactly one log line, so the refusal is not reported a second
        // time further up.
        EXPECT_EQ(1u, log.lines().size()) << c.name << ": " << log.text();
    }
    EXPECT_EQ(0x0177, current().vendorId) << "a refused change leaves the property";
}

TEST_F(ParticipantPropertyTest, MutableChangesAndTheListener)
{
    PRESParticipantProperty p = current();
    const uint8_t data[3] = {1, 2, 3};
    // p.userData.octets points at this array, so filling it fills the property; only the length
    // has to be set in p itself.
    std::memcpy(userData, data, 3);
    p.userData.length = 3;
    p.participantLivelinessLeaseDuration = {5, 0}; /* ignored: neither refused nor stored */
    int reason = 0;
    ASSERT_TRUE(PRESParticipant_setProperty(participant, &reason, &p, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ(0, counter.calls) << "not enabled: nobody told";
    PRESParticipantProperty after = current();
    EXPECT_EQ(3u, after.userData.length);
    EXPECT_EQ(0, std::memcmp(after.userData.octets, data, 3));
    // The lease of 5 seconds was dropped silently: the call succeeded, yet the stored duration is
    // still infinite.
    EXPECT_EQ(JIX_NTP_TIME_SEC_INFINITE, after.participantLivelinessLeaseDuration.sec);

    PRESParticipantTestSupport_setState(participant, PRES_PARTICIPANT_STATE_ENABLED);
    // p still points at userData and still has length 3, so this one write makes the next change
    // carry 9, 2, 3.
    userData[0] = 9;
    ASSERT_TRUE(PRESParticipant_setProperty(participant, &reason, &p, worker));
    EXPECT_EQ(1, counter.calls);
    EXPECT_EQ(guid.hostId, counter.lastHost);
    EXPECT_EQ(9, current().userData.octets[0]);

    // The epoch takes a separate route into the property but tells the same listener, which brings
    // the count from 1 to 2.
    ASSERT_TRUE(PRESParticipant_setPeerHostEpoch(participant, &reason, worker));
    EXPECT_EQ(1u, current().peerHostEpoch);
    EXPECT_EQ(2, counter.calls);

    /* Too long user data fails the copy; the stored data stays. */
    PRESParticipantProperty big = current();
    // 258 octets fit the source array of 300 but not the stored maximum of 256. The reason is the
    // general error, not the immutable policy one, since user data may change.
    big.userData.length = 258;
    LogCapture log;
    EXPECT_FALSE(PRESParticipant_setProperty(participant, &reason, &big, worker));
    EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    EXPECT_TRUE(log.contains("!copy sequence for Participant"));
}

/* The stored user data holds at most the participant's user data maximum
 * (256 octets): one octet more is refused like any too long data, so what
 * a change stored can always be read back into storage of that maximum. */
TEST_F(ParticipantPropertyTest, UserDataIsBoundByItsMaximum)
{
    const PRESParticipantProperty limits = current();
    const uint32_t maximum = static_cast<uint32_t>(limits.participantUserDataMaxLength);
    ASSERT_EQ(256u, maximum);
    struct Case {
        uint32_t length;
        bool accepted;
    };
    // The order of the cases matters: the accepted 256 octets are what must still be stored after
    // 257 are refused.
    for (const Case c : {Case{maximum, true}, Case{maximum + 1, false}}) {
        PRESParticipantProperty p = current();
        // This has to follow current(), which reads the stored octets into the same array. The
        // fill value is the low octet of the length: 0 for 256 and 1 for 257.
        std::memset(userData, static_cast<int>(c.length & 0xff), sizeof userData);
        p.userData.length = c.length;
        int reason = 0;
        LogCapture log;
        EXPECT_EQ(c.accepted, PRESParticipant_setProperty(participant, &reason, &p, worker) == 1)
            << c.length;
        if (!c.accepted) {
            EXPECT_EQ(PRES_RETCODE_ERROR, reason) << c.length;
            EXPECT_TRUE(log.contains("!copy sequence for Participant")) << log.text();
        }
        /* Read back into storage of exactly the maximum. */
        std::vector<uint8_t> back(maximum);
        PRESParticipantProperty after = PRESParticipantProperty_default();
        after.userData = {maximum, 0, back.data()};
        ASSERT_TRUE(PRESParticipant_getProperty(participant, &after, worker)) << c.length;
        EXPECT_EQ(maximum, after.userData.length) << c.length << ": the last stored data stays";
    }
}

/* A listener that gives the participant's table area back while it is
 * told of a change, so the change's own leave of that area fails. */
struct AreaThief {
    PRESLocalParticipantConfigListener listener = {};
    REDAExclusiveArea *area = nullptr;
    explicit AreaThief(REDAExclusiveArea *tableArea) : area(tableArea)
    {
        listener.onAfterLocalParticipantPropertyChanged = changed;
        listener.listenerData = this;
    }
    // The callback runs on the changing thread's worker while that worker is inside the table
    // area. The expectation confirms this: the leave succeeds here, and the one made later by the
    // change itself finds nothing to leave.
    static void changed(PRESLocalParticipantConfigListener *l, const MIGRtpsGuid *,
                        const PRESParticipantProperty *, REDAWorker *worker)
    {
        AreaThief *me = static_cast<AreaThief *>(l->listenerData);
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, me->area));
    }
};

/* A change whose last step, leaving the table area, fails is a failure with
 * an error reason, never one with the success reason. */
TEST_F(ParticipantPropertyTest, AFailedLeaveOfTheTableAreaReportsAnError)
{
    struct Case {
        const char *name;
        std::function<int(int *)> change;
    };
    const Case cases[] = {
        {"setProperty",
         [this](int *reason) {
             // current() comes before the write to userData because it would otherwise overwrite
             // the new octet.
             PRESParticipantProperty p = current();
             userData[0] = 5;
             p.userData.length = 1;
             return PRESParticipant_setProperty(participant, reason, &p, worker);
         }},
        {"setPeerHostEpoch",
         [this](int *reason) {
             return PRESParticipant_setPeerHostEpoch(participant, reason, worker);
         }},
    };
    AreaThief thief(tableEA);
    // This replaces the counting listener of the fixture. The participant must also be enabled, as
    // a change made before that tells no listener and the area would never be given back early.
    PRESParticipantTestSupport_setConfigListener(participant, &thief.listener);
    PRESParticipantTestSupport_setState(participant, PRES_PARTICIPANT_STATE_ENABLED);
    for (const Case &c : cases) {
        LogCapture log;
        // The reason starts as success, so a call that fails without writing a reason is caught as
        // well.
        int reason = PRES_RETCODE_OK;
        EXPECT_FALSE(c.change(&reason)) << c.name;
        EXPECT_EQ(PRES_RETCODE_ERROR, reason) << c.name;
        EXPECT_TRUE(log.contains("!give semaphore")) << c.name << ": " << log.text();
    }
}

TEST_F(ParticipantPropertyTest, NamesBeforeAndAfterEnable)
{
    struct Case {
        size_t length;
        bool accepted;
    };
    // With its terminator a name of 255 characters fills 256 octets exactly, and one of 256 no
    // longer fits. The empty name comes last on purpose: it is what the participant still holds
    // when the enabled part below compares with an empty string.
    for (const Case c : {Case{255, true}, Case{256, false}, Case{0, true}}) {
        PRESParticipantProperty p = current();
        std::string text(c.length, 'n');
        // The name member takes a writable pointer, so the text is copied into a buffer that gets
        // its own terminator.
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        p.participantName.name = buffer.data();
        p.participantName.roleName = nullptr;
        int reason = 0;
        LogCapture log;
        EXPECT_EQ(c.accepted, PRESParticipant_setProperty(participant, &reason, &p, worker) == 1)
            << c.length;
        if (!c.accepted) {
            EXPECT_TRUE(log.contains("!copy sequence for Entity name")) << log.text();
            continue;
        }
        PRESParticipantProperty after = current();
        EXPECT_EQ(text, std::string(after.participantName.name)) << c.length;
        // current() offers storage for a role name, yet an absent one comes back as a null pointer
        // and not as an empty string. Callers have to check the pointer after the read, even if
        // they supplied a buffer.
        EXPECT_EQ(nullptr, after.participantName.roleName);
    }

    /* Once enabled, a new name refuses the whole change: the user data
     * that came with it is not stored, nor told. */
    PRESParticipantTestSupport_setState(participant, PRES_PARTICIPANT_STATE_ENABLED);
    PRESParticipantProperty p = current();
    char other[] = "other";
    p.participantName.name = other;
    // The new octet lives in an array of its own because the current() calls below write into the
    // fixture's userData.
    uint8_t changedData[1] = {42};
    p.userData = {sizeof changedData, sizeof changedData, changedData};
    LogCapture log;
    int reason = 0;
    EXPECT_FALSE(PRESParticipant_setProperty(participant, &reason, &p, worker));
    EXPECT_TRUE(log.contains("!modify immutable property of Participant"));
    EXPECT_STREQ("", current().participantName.name);
    EXPECT_EQ(0u, current().userData.length) << "the refused change's user data is not stored";
    // The accepted names were set before the participant was enabled and the later change was
    // refused, so neither reached the listener.
    EXPECT_EQ(0, counter.calls);
}

TEST_F(ParticipantPropertyTest, PropertyListAndPoolHelpers)
{
    PRESParticipantProperty p = current();
    // Name and value share one string area: "a" starts at offset 0 and "b" at offset 2, each
    // followed by its terminator. That makes 4 octets used, the figure given as stringUsed. The
    // writes come after current(), which uses the same arrays.
    entries[0] = {strings, strings + 2, 1};
    std::memcpy(strings, "a\0b", 4);
    p.propertyList.length = 1;
    p.propertyList.stringUsed = 4;
    int reason = 0;
    ASSERT_TRUE(PRESParticipant_setProperty(participant, &reason, &p, worker));
    PRESParticipantProperty after = current();
    ASSERT_EQ(1u, after.propertyList.length);
    EXPECT_STREQ("b", PRESSequenceProperty_getValue(&after.propertyList, "a"));
    EXPECT_EQ(1, after.propertyList.entries[0].propagate);

    /* m entries and s + 2m octets of strings in one pool buffer. */
    EXPECT_EQ(static_cast<int32_t>(3 * sizeof(PRESProperty) + 10 + 6),
              PRESParticipant_getPropertyBufferSize(3, 10));
    // A size beyond int32_t is reported as -1 instead of wrapping to a small number that a pool
    // could be created with.
    EXPECT_EQ(-1, PRESParticipant_getPropertyBufferSize(INT32_MAX, INT32_MAX));
    // The pool has a single buffer, which lets the test see when that buffer is taken and when it
    // is back.
    const REDAFastBufferPoolProperty counts = {{1, 1, 0}, 0, 0, 0};
    REDAFastBufferPool *pool = REDAFastBufferPool_new(
        PRESParticipant_getPropertyBufferSize(3, 10), 8, &counts);
    ASSERT_NE(nullptr, pool);
    PRESSequenceProperty list = {};
    // Four entries need one more PRESProperty and two more octets than a buffer holds. The refusal
    // must not use up the only buffer, as the next request depends on it.
    EXPECT_FALSE(PRESParticipant_getBufferForSequenceProperty(&list, pool, 4, 10)) << "too big";
    ASSERT_TRUE(PRESParticipant_getBufferForSequenceProperty(&list, pool, 3, 10));
    EXPECT_EQ(3u, list.maximum);
    EXPECT_EQ(16u, list.stringCapacity);
    // The strings start directly behind the room for three entries in the same buffer, so entries
    // and strings are given back together by one return.
    EXPECT_EQ(reinterpret_cast<char *>(list.entries) + 3 * sizeof(PRESProperty), list.stringSpace);
    PRESSequenceProperty second = {};
    EXPECT_FALSE(PRESParticipant_getBufferForSequenceProperty(&second, pool, 3, 10)) << "empty";
    // The return also clears the list, so no pointer to the buffer is left in it when the pool
    // hands that buffer to the second list.
    EXPECT_TRUE(PRESParticipant_returnBufferFromSequenceProperty(&list, pool));
    EXPECT_EQ(nullptr, list.entries);
    EXPECT_EQ(0u, list.maximum);
    EXPECT_TRUE(PRESParticipant_getBufferForSequenceProperty(&second, pool, 3, 10));
    EXPECT_TRUE(PRESParticipant_returnBufferFromSequenceProperty(&second, pool));
    PRESSequenceEndpointGroup groups = {};
    EXPECT_TRUE(PRESParticipant_returnBufferFromSequenceEndpointGroup(&groups, pool))
        << "no buffer: nothing to return";
    REDAFastBufferPool_delete(pool);
}

/* A change that fails at its property list or at its locators stores
 * nothing of itself: the user data, properties and locators stay those of
 * the last change that succeeded. */
TEST_F(ParticipantPropertyTest, AFailedChangeKeepsWhatWasStored)
{
    // This first change sets the values that must survive: user data 7 and the property a = b. The
    // locators are those from SetUp.
    PRESParticipantProperty p = current();
    entries[0] = {strings, strings + 2, 1};
    std::memcpy(strings, "a\0b", 4);
    p.propertyList.length = 1;
    p.propertyList.stringUsed = 4;
    userData[0] = 7;
    p.userData.length = 1;
    int reason = 0;
    ASSERT_TRUE(PRESParticipant_setProperty(participant, &reason, &p, worker));

    /* Two values of 1000 octets: more than the stored list's string space. */
    std::string value(1000, 'v');
    char x[] = "x", y[] = "y";
    // Both entries point at the same 1000 characters, but a copy has to store the value once for
    // each, which takes over 2000 octets.
    PRESProperty tooLong[2] = {{x, &value[0], 0}, {y, &value[0], 0}};
    struct Case {
        const char *what;
        std::function<void(PRESParticipantProperty &)> change;
        const char *logged;
    };
    const Case cases[] = {
        {"property list too long",
         [&](PRESParticipantProperty &q) { q.propertyList = {2, 2, tooLong, 0, 0, nullptr}; },
         "!copyPropertyPolicy"},
        {"too many locators",
         [](PRESParticipantProperty &q) {
             // The bad list travels with two changes that are acceptable by themselves: an empty
             // property list and default unicast ports 1 and 2. Had either been stored before the
             // failure, the checks below would find no property a, or two locators instead of the
             // one at port 7412.
             q.propertyList.length = 0;
             q.defaultUnicastLocators = listOf({1, 2});
             q.metatrafficUnicastLocators.count = PRES_LOCATOR_LIST_MAX + 1;
         },
         "!copyLocator"},
    };
    for (const Case &c : cases) {
        PRESParticipantProperty q = current();
        // The user data differs from the stored 7, so storing it before the later step fails would
        // show up.
        uint8_t otherData[1] = {9};
        q.userData = {sizeof otherData, sizeof otherData, otherData};
        c.change(q);
        LogCapture log;
        EXPECT_FALSE(PRESParticipant_setProperty(participant, &reason, &q, worker)) << c.what;
        EXPECT_EQ(PRES_RETCODE_ERROR, reason) << c.what;
        EXPECT_TRUE(log.contains(c.logged)) << c.what << ": " << log.text();
        // Reading back reuses the fixture arrays, not otherData or tooLong, so what is compared
        // comes from the participant.
        PRESParticipantProperty after = current();
        ASSERT_EQ(1u, after.userData.length) << c.what;
        EXPECT_EQ(7, after.userData.octets[0]) << c.what;
        ASSERT_EQ(1u, after.propertyList.length) << c.what;
        EXPECT_STREQ("b", PRESSequenceProperty_getValue(&after.propertyList, "a")) << c.what;
        ASSERT_EQ(1, after.defaultUnicastLocators.count) << c.what;
        EXPECT_EQ(7412u, after.defaultUnicastLocators.locators[0].port) << c.what;
        EXPECT_EQ(2, after.metatrafficUnicastLocators.count) << c.what;
    }
}

TEST_F(ParticipantPropertyTest, LocalEndpointLocators)
{
    // The two kinds differ in the bits 0xc0, which mark a builtin entity in RTPS. With no locators
    // of its own, a builtin endpoint takes the metatraffic lists and a user endpoint the default
    // ones.
    const uint32_t user = 0x02, builtin = 0xc2;
    struct Case {
        const char *what;
        PRESLocatorQosPolicy own;
        uint32_t kind;
        int mode;
        int32_t count;        /* -7: left untouched */
        uint32_t firstPort;
    };
    const Case cases[] = {
        {"own unicast", listOf({1, 2, 3}), user, 0, 3, 1},
        {"own multicast: the first only", listOf({4, 5}), user, 1, 1, 4},
        {"user unicast: default list", {}, user, 0, 1, 7412},
        {"builtin unicast: metatraffic list", {}, builtin, 0, 2, 7410},
        {"user multicast: none", {}, user, 1, -7, 0},
        {"builtin multicast: one metatraffic", {}, builtin, 1, 1, 7400},
    };
    for (const Case &c : cases) {
        // The marker shows whether the call wrote the count. For a user endpoint without multicast
        // locators it succeeds and writes nothing, so a caller must set the count beforehand to be
        // able to tell that there are none.
        int32_t count = -7;
        JIXNetioLocator out[16] = {};
        ASSERT_TRUE(PRESParticipant_fillLocalEndpointLocator(participant, &count, out, &c.own,
                                                             c.kind, c.mode, worker))
            << c.what;
        EXPECT_EQ(c.count, count) << c.what;
        if (count > 0) {
            // Only the first port is compared; together with the count it tells which list was
            // taken.
            EXPECT_EQ(c.firstPort, out[0].port) << c.what;
        }
    }
    int32_t count = 0;
    JIXNetioLocator out[16];
    const PRESLocatorQosPolicy none = {};
    // Mode 0 asks for unicast and 1 for multicast; another value such as 2 is refused.
    EXPECT_FALSE(PRESParticipant_fillLocalEndpointLocator(participant, &count, out, &none, user,
                                                          2, worker));
    PRESLocatorQosPolicy tooMany = listOf({1});
    // One locator more than the 16 that out can hold. The list is refused for its count, though
    // only one entry was filled in.
    tooMany.count = 17;
    EXPECT_FALSE(PRESParticipant_fillLocalEndpointLocator(participant, &count, out, &tooMany, user,
                                                          0, worker));

    /* Without metatraffic multicast a builtin endpoint takes the first
     * default multicast locator; with neither it gets none. */
    PRESParticipantProperty p = current();
    p.metatrafficMulticastLocators.count = 0;
    int reason = 0;
    ASSERT_TRUE(PRESParticipant_setProperty(participant, &reason, &p, worker));
    ASSERT_TRUE(PRESParticipant_fillLocalEndpointLocator(participant, &count, out, &none, builtin,
                                                         1, worker));
    EXPECT_EQ(1, count);
    EXPECT_EQ(7401u, out[0].port);
    // p still has no metatraffic multicast locators from the change above, so this removes the
    // second choice as well.
    p.defaultMulticastLocators.count = 0;
    ASSERT_TRUE(PRESParticipant_setProperty(participant, &reason, &p, worker));
    // Starting from 5 shows that 0 is really written here, unlike the user multicast case in the
    // table, which leaves the count alone.
    count = 5;
    ASSERT_TRUE(PRESParticipant_fillLocalEndpointLocator(participant, &count, out, &none, builtin,
                                                         1, worker));
    EXPECT_EQ(0, count);
}

TEST_F(ParticipantPropertyTest, RemoteEndpointLocators)
{
    /* A real record of the remote participant 9.9.9 with its locators. */
    {
        PRESParticipantProperty announced = PRESParticipantProperty_default();
        announced.metatrafficUnicastLocators = listOf({9410});
        announced.defaultUnicastLocators = listOf({9412, 9413});
        announced.metatrafficMulticastLocators = listOf({9400});
        announced.defaultMulticastLocators = listOf({9401});
        // The cursor is finished before the lookups below. The write area is finished first, then
        // the cursor itself.
        REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                             "remoteParticipant", worker, true);
        ASSERT_NE(nullptr, c);
        // The record is keyed by the first three guid words alone, so endpoints 0x107 and 0x1c7 of
        // this participant both lead to it.
        const uint32_t key[3] = {9, 9, 9};
        PRESRemoteParticipantRO ro = {};
        int existed = 0;
        auto *rw = static_cast<PRESRemoteParticipantRW *>(REDACursor_assertAndModifyReadWriteArea(
            c, nullptr, &existed, nullptr, key, &ro, participant->tableEA));
        ASSERT_NE(nullptr, rw);
        // Clearing first gives a defined value to whatever the property copy does not fill in.
        std::memset(rw, 0, sizeof *rw);
        EXPECT_TRUE(PRESParticipant_copyMutableRemoteParticipantPropertyToRW(participant, rw,
                                                                             &announced));
        REDACursor_finishReadWriteArea(c);
        REDACursor_finish(c);
    }
    // The prefix of the local participant, so the locators come from its own property and no
    // remote record is needed.
    const MIGRtpsGuid own = {guid.hostId, guid.appId, guid.instanceId, 0x107};
    const MIGRtpsGuid remoteUser = {9, 9, 9, 0x107};
    const MIGRtpsGuid remoteBuiltin = {9, 9, 9, 0x1c7};
    struct Case {
        const char *what;
        PRESLocatorQosPolicy announced;
        MIGRtpsGuid remote;
        bool multicast;
        int32_t derived;
        int32_t count;
        uint32_t firstPort;
    };
    // A list the endpoint announced wins and leaves derived at 0; an empty one is filled from the
    // participant and sets derived to 1. Having nothing to derive is still a success: a user
    // reader under the own prefix gets derived 1 with no multicast locators, whereas one under the
    // remote prefix gets the default multicast port 9401.
    const Case cases[] = {
        {"announced", listOf({1, 2}), remoteUser, false, 0, 2, 1},
        {"own prefix: local default unicast", {}, own, false, 1, 1, 7412},
        {"own prefix: no multicast for a user reader", {}, own, true, 1, 0, 0},
        {"remote user: its default unicast", {}, remoteUser, false, 1, 2, 9412},
        {"remote builtin: its metatraffic unicast", {}, remoteBuiltin, false, 1, 1, 9410},
        {"remote builtin: its metatraffic multicast", {}, remoteBuiltin, true, 1, 1, 9400},
        {"remote user: its default multicast", {}, remoteUser, true, 1, 1, 9401},
    };
    for (const Case &c : cases) {
        PRESLocatorDerivableQosPolicy out = {};
        const int ok = c.multicast ? PRESParticipant_fillRemoteEndpointMulticastLocatorQos(
                                         participant, &out, &c.announced, &c.remote, worker)
                                   : PRESParticipant_fillRemoteEndpointUnicastLocatorQos(
                                         participant, &out, &c.announced, &c.remote, worker);
        ASSERT_TRUE(ok) << c.what;
        EXPECT_EQ(c.derived, out.derived) << c.what;
        EXPECT_EQ(c.count, out.locators.count) << c.what;
        if (c.count > 0) {
            EXPECT_EQ(c.firstPort, out.locators.locators[0].port) << c.what;
        }
    }
    // No record exists for 8.8.8 and the endpoint announces nothing, so there is no source left
    // and the call fails.
    const MIGRtpsGuid unknown = {8, 8, 8, 0x107};
    PRESLocatorDerivableQosPolicy out = {};
    const PRESLocatorQosPolicy none = {};
    LogCapture log;
    EXPECT_FALSE(PRESParticipant_fillRemoteEndpointUnicastLocatorQos(participant, &out, &none,
                                                                     &unknown, worker));
    EXPECT_TRUE(log.contains("PRESParticipant_fillRemoteEndpointUnicastLocator:!get property"))
        << log.text();
}

/* The name copy's failures are the participant's messages: they print with
 * only the participant submodule enabled. */
TEST(PRESParticipantPropertyPolicyTest, NameCopyFailuresLogInTheParticipantSubmodule)
{
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{PRES_SUBMODULE_MASK_PARTICIPANT,
                                                                 JIX_LOG_BIT_EXCEPTION};
    char name[256] = "n", role[256] = "r";
    const struct {
        const char *line;
        PRESEntityNameQosPolicy source;
        PRESEntityNameQosPolicy destination;
    } cases[] = {
        {"!copy sequence for Entity name", {name, nullptr}, {nullptr, nullptr}},
        {"!copy sequence for Entity roleName", {nullptr, role}, {nullptr, nullptr}},
    };
    for (const auto &c : cases) {
        PRESEntityNameQosPolicy dst = c.destination;
        LogCapture log;
        EXPECT_FALSE(PRESEntityNameQosPolicy_copy(&dst, &c.source)) << c.line;
        EXPECT_TRUE(log.contains(std::string("PRESEntityNameQosPolicy_copy:") + c.line))
            << c.line << ": " << log.text();
    }
}

TEST(PRESParticipantPropertyPolicyTest, NamesVersionsAndTypeSupport)
{
    char a[256] = "alpha", b[256] = "beta";
    PRESEntityNameQosPolicy l = {a, nullptr}, r = {b, nullptr};
    EXPECT_LT(PRESEntityNameQosPolicy_compare(&l, &r), 0);
    PRESEntityNameQosPolicy absent = {nullptr, nullptr};
    // An absent name sorts before a present one, and comparing with a null pointer is allowed.
    EXPECT_GT(PRESEntityNameQosPolicy_compare(&l, &absent), 0) << "present after absent";
    char copy[256] = {};
    PRESEntityNameQosPolicy dst = {copy, nullptr};
    // The source has no role name, so the missing role storage in dst does no harm.
    ASSERT_TRUE(PRESEntityNameQosPolicy_copy(&dst, &l));
    EXPECT_EQ(0, PRESEntityNameQosPolicy_compare(&dst, &l));
    PRESEntityNameQosPolicy noStorage = {nullptr, nullptr};
    LogCapture log;
    EXPECT_FALSE(PRESEntityNameQosPolicy_copy(&noStorage, &l));
    EXPECT_TRUE(log.contains("!copy sequence for Entity name"));

    // The result is the difference of the first octets that differ: 'a' - 'c' is -2. Against v3 it
    // is 2 - (-1) = 3; read as unsigned, -1 would be 255 and the result -253, which would reverse
    // the order.
    PRESProductVersion v1 = {1, 2, 'a', 3}, v2 = {1, 2, 'c', 3}, v3 = {1, -1, 'a', 0};
    EXPECT_EQ(-2, PRESProductVersion_compare(&v1, &v2));
    EXPECT_EQ(3, PRESProductVersion_compare(&v1, &v3)) << "signed octets";

    int data = 0;
    // t1 and t2 share both pointer and number; t3 differs in the number alone. Two null policies
    // count as equal, one null policy and a real one do not.
    PRESTypeSupportQosPolicy t1 = {&data, 2}, t2 = {&data, 2}, t3 = {&data, 1};
    EXPECT_TRUE(PRESTypeSupportQosPolicy_equal(nullptr, nullptr));
    EXPECT_FALSE(PRESTypeSupportQosPolicy_equal(&t1, nullptr));
    EXPECT_TRUE(PRESTypeSupportQosPolicy_equal(&t1, &t2));
    EXPECT_FALSE(PRESTypeSupportQosPolicy_equal(&t1, &t3));

    PRESParticipantProperty d = PRESParticipantProperty_default();
    // Index 15 is the last slot of the list, so the invalid kind -1 reaches the end of the array
    // and not just the first entries.
    EXPECT_EQ(-1, d.defaultUnicastLocators.locators[15].kind);
    EXPECT_EQ(1024, d.localTopicTable.maximal);
    EXPECT_EQ(4096, d.remoteParticipantTable.maximal);
    EXPECT_EQ(100, d.maxLivelinessLossDetectionPeriod.sec);
    // The release is the character '0', not the number zero.
    EXPECT_EQ('0', d.productVersion.release);
}

}  // namespace
