/* The participant's TypeObject table and its local type registrations. */
#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantType.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantTestSupport.h"

#include "cdr/TypeObjectEquals.h"

#include "ParticipantFixture.h"
#include "reliability/WeakReferencePadding.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include "datastruct/String.h"
#include "platform/Heap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

/* What the test plug-in's attach and detach saw. */
struct AttachLog {
    // Counts calls to the attach callback, including those that answer null, so a refused attach
    // still shows here as one call.
    int attached = 0;
    int detached = 0;
    // Holds the pointer given to the latest detach; comparing it with the address of
    // g_participantData shows that the registration handed back what attach had returned.
    void *lastDetached = nullptr;
    // When true, onAttached answers null, which is how a test plays a plug-in that cannot attach.
    bool returnNull = false;
};
// The plug-in callbacks are plain functions with no access to the fixture, so their counts live in
// a global. It outlives a test, so SetUp resets it, and a loop that checks counts per case resets
// it again.
AttachLog g_attach;
int g_participantData; /* the address is the participant data */

// The count goes up before the result is chosen. With returnNull set, one attempt therefore reads
// attached 1 and detached 0, which a test can tell apart from a plug-in that was not called at
// all.
PRESTypePluginParticipantData onAttached(void *, const PRESTypePluginParticipantInfo *, int,
                                         void *, const JIXCdrTypeCode *)
{
    ++g_attach.attached;
    return g_attach.returnNull ? nullptr : &g_participantData;
}

void onDetached(PRESTypePluginParticipantData data)
{
    ++g_attach.detached;
    g_attach.lastDetached = data;
}

// Serves only as a different value for the copySampleFnc slot, so that two plug-ins with one type
// code can differ in a function.
int copySample(PRESTypePluginEndpointData, void *, const void *) { return 1; }

/* A structure type code named name with members of the given kinds. */
JIXCdrTypeCode *makeStruct(const char *name, std::initializer_list<const JIXCdrTypeCode *> members)
{
    // Builds the type code on the heap, for the caller to free with
    // JIXCdrTypeCode_destroyTypeCode. The members are named by position: a list of two kinds gives
    // m0 and m1, so two calls with the same name and list give separate but structurally equal
    // type codes.
    JIXCdrTypeCode *tc = JIXCdrTypeCode_new(JIX_CDR_TK_STRUCT);
    tc->name = REDAString_duplicate(name);
    JIXOsapiHeap_allocateArray(&tc->members, static_cast<int>(members.size()),
                               JIXCdrTypeCodeMember);
    tc->memberCount = static_cast<uint32_t>(members.size());
    uint32_t i = 0;
    for (const JIXCdrTypeCode *m : members) {
        // Each member is initialized before its name and type are set, since initializing
        // afterwards could wipe them.
        JIXCdrTypeCodeMember_initialize(&tc->members[i]);
        const std::string memberName = "m" + std::to_string(i);
        tc->members[i].name = REDAString_duplicate(memberName.c_str());
        // The member keeps the caller's pointer, not a copy, so what it points to must outlive the
        // structure. The callers here pass the library's global primitive type codes; the cast is
        // needed because the field is not const.
        tc->members[i].representation.typeCode = const_cast<JIXCdrTypeCode *>(m);
        ++i;
    }
    return tc;
}

// Gives each test two type codes with different structures, a plug-in for the first, and helpers
// that read the tables directly. A test creates its own participant, because the property with the
// TypeObject limits differs between tests.
class ParticipantTypeTest : public ParticipantFixture {
protected:
    // Holds for the fixture's whole life. A test may nest another set of masks in a scope of its
    // own, as the comparison test does with zeros around its loop.
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x7};

    void SetUp() override
    {
        ParticipantFixture::SetUp();
        // Clears counts left by the previous test, whose participant may have detached types
        // during its own teardown.
        g_attach = AttachLog();
        track = makeStruct("geo::Track", {&JIXCdr_g_tc_long, &JIXCdr_g_tc_double});
        point = makeStruct("geo::Point", {&JIXCdr_g_tc_short});
        // The plug-in points at track without owning it, so track has to be built first.
        plugin = pluginOf(track);
    }

    void TearDown() override
    {
        // The participant goes before the type codes: a registered plug-in keeps the caller's
        // typeCode pointer, so freeing track or point first would leave a live registration
        // pointing at freed memory. Tests that already destroyed their participant reach this call
        // a second time.
        destroyParticipant();
        JIXCdrTypeCode_destroyTypeCode(track);
        JIXCdrTypeCode_destroyTypeCode(point);
        ParticipantFixture::TearDown();
    }

    // Returns a plug-in that differs from a freshly initialized one only in the two participant
    // callbacks and the type code. The type code is borrowed and may be null, which stands for a
    // type without one.
    static PRESTypePlugin pluginOf(const JIXCdrTypeCode *typeCode)
    {
        PRESTypePlugin p;
        PRESTypePlugin_initialize(&p, PRES_TYPEPLUGIN_KIND_C);
        p.onParticipantAttached = onAttached;
        p.onParticipantDetached = onDetached;
        p.typeCode = typeCode;
        return p;
    }

    /* Room for the test's TypeObjects (a few kilo-octets deserialized). */
    static constexpr int32_t kRoomy = 1 << 16;

    // Sets the limit on a TypeObject's deserialized size. Zero turns TypeObject use off
    // altogether, so tests that expect records pass kRoomy.
    PRESParticipantProperty withTypeObjects(int32_t maxDeserialized)
    {
        PRESParticipantProperty p = passiveProperty();
        p.typeObjectMaxDeserializedLength = maxDeserialized;
        return p;
    }

    // Counts the records of whichever table the given cursor belongs to, on the fixture's own
    // worker. The cursor is finished before the count is returned, so a caller holds nothing in
    // the table.
    int recordCount(REDACursorPerWorker *perWorker)
    {
        REDACursor *c = PRESTest_startCursor(perWorker, "any", worker, true);
        const int n = REDACursor_getTableRecordCountFnc(c);
        REDACursor_finish(c);
        return n;
    }

    /* The counts {local, remote} of the TypeObject record of reference;
     * {-1, -1} when it is gone. */
    std::pair<int, int> uses(const REDAWeakReference &reference)
    {
        REDACursor *c = PRESTest_startCursor(participant->typeObjectCursorPerWorker, "typeObject",
                                             worker, true);
        std::pair<int, int> out(-1, -1);
        // A reference whose record was removed fails here and leaves the pair at -1, -1. That
        // differs from 0, 1 or 1, 0, where the record is still present because one side uses it.
        if (REDACursor_gotoWeakReference(c, nullptr, &reference)) {
            PRESTypeObjectRW rw;
            // The counts are copied out while the cursor stands on the record, so they can be used
            // after the cursor is finished.
            REDACursor_copyReadWriteArea(c, nullptr, &rw, sizeof rw, 0, 0);
            out = {rw.numLocalTopics, rw.numRemoteEndpoints};
        }
        REDACursor_finish(c);
        return out;
    }

    // Succeeds for a registered type even when it has no TypeObject; the reference is then unset,
    // and callers have to test for that. EXPECT is used because gtest's ASSERT macros cannot be
    // used in a function that returns a value.
    REDAWeakReference typeObjectOf(const char *typeName)
    {
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_TRUE(PRESParticipant_lookupLocalTypeTypeObjectWR(participant, &wr, typeName, worker));
        return wr;
    }

    // Registers on the fixture's worker and returns the raw result. The reason is collected in a
    // local first, so a caller that does not care for it can leave the last argument out.
    int reg(const PRESTypePlugin &p, const char *name, int *reason = nullptr)
    {
        int r = 0;
        const int ok = PRESParticipant_registerType(participant, &r, &p, name, nullptr, worker);
        if (reason != nullptr) *reason = r;
        return ok;
    }

    JIXCdrTypeCode *track = nullptr;
    JIXCdrTypeCode *point = nullptr;
    PRESTypePlugin plugin;
};

TEST_F(ParticipantTypeTest, RegistrationsOfATakenName)
{
    createParticipant(withTypeObjects(kRoomy));
    int reason = 0;
    ASSERT_TRUE(reg(plugin, "Track", &reason));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    const REDAWeakReference to = typeObjectOf("Track");
    ASSERT_FALSE(PRESParticipant_isTypeObjectReferenceUnset(&to));

    // Only userData is changed, and it points at a local variable. The attempt must still count as
    // the same type, and the pointer must not end up in the stored record.
    PRESTypePlugin sameButUserData = plugin;
    sameButUserData.userData = &reason;
    PRESTypePlugin otherCode = pluginOf(point);
    // A second allocation with the same name and members as track. It gets the same answer as
    // track itself only if type codes are compared by content; a comparison of pointers would give
    // INCONSISTENT_STATE.
    JIXCdrTypeCode *trackAgain = makeStruct("geo::Track", {&JIXCdr_g_tc_long, &JIXCdr_g_tc_double});
    PRESTypePlugin equalCode = pluginOf(trackAgain);
    PRESTypePlugin otherSlot = plugin;
    otherSlot.copySampleFnc = copySample;
    const struct {
        const char *what;
        const PRESTypePlugin *plugin;
        int reason;
    } cases[] = {
        {"the same record", &plugin, PRES_RETCODE_ALREADY_EXISTS},
        {"only userData differs", &sameButUserData, PRES_RETCODE_ALREADY_EXISTS},
        {"a structurally equal type code", &equalCode, PRES_RETCODE_ALREADY_EXISTS},
        {"another type code", &otherCode, PRES_RETCODE_INCONSISTENT_STATE},
        {"another slot", &otherSlot, PRES_RETCODE_INCONSISTENT_STATE},
    };
    for (const auto &c : cases) {
        // Reset for each case, so the counts below belong to one attempt. A refused name is
        // expected to show one attach and one detach: the plug-in is attached before the clash
        // ends the registration, and that attach is then undone.
        g_attach = AttachLog();
        LogCapture log;
        EXPECT_FALSE(reg(*c.plugin, "Track", &reason)) << c.what;
        EXPECT_EQ(c.reason, reason) << c.what;
        EXPECT_TRUE(log.contains("name 'Track' is not unique")) << c.what;
        EXPECT_EQ(1, g_attach.attached) << c.what;
        EXPECT_EQ(1, g_attach.detached) << c.what << ": the attempt's data is given back";
        EXPECT_EQ(1, stringCount("Track")) << c.what;
        EXPECT_EQ(1, recordCount(participant->localTypeCursorPerWorker)) << c.what;
        // The TypeObject record existed before the attempt with one local use. Still reading 1, 0
        // shows that a refused registration leaves no extra use behind, which would otherwise keep
        // the record alive after Track is unregistered.
        EXPECT_EQ(std::make_pair(1, 0), uses(to)) << c.what;
    }
    /* the stored copy is still the first registration's */
    const PRESTypePlugin *stored = PRESParticipant_lookupTypePlugin(participant, "Track", worker);
    ASSERT_NE(nullptr, stored);
    // One of the refused attempts carried a non-null userData, so null here shows that it did not
    // overwrite the first registration.
    EXPECT_EQ(nullptr, stored->userData);
    EXPECT_EQ(nullptr, PRESParticipant_lookupTypePlugin(participant, "Nothing", worker));
    // Can be freed while the participant lives, because the registration that named it was refused
    // and the stored plug-in still points at track.
    JIXCdrTypeCode_destroyTypeCode(trackAgain);
}

TEST_F(ParticipantTypeTest, OneTypeObjectSharedByNamesAndRemoteEndpoints)
{
    createParticipant(withTypeObjects(kRoomy));
    ASSERT_TRUE(reg(plugin, "Track"));
    // A second name for the same type code adds a local type and a string, but no second
    // TypeObject: the existing record goes from 1, 0 to 2, 0.
    ASSERT_TRUE(reg(plugin, "TrackAlias"));
    const REDAWeakReference to = typeObjectOf("Track");
    const REDAWeakReference alias = typeObjectOf("TrackAlias");
    EXPECT_EQ(to.manager, alias.manager);
    EXPECT_EQ(to.index, alias.index);
    EXPECT_EQ(1, PRESParticipant_getTypeObjectCount(participant, worker));
    EXPECT_EQ(std::make_pair(2, 0), uses(to));

    /* a remote endpoint with the same TypeObject shares the record */
    uint8_t key[PRES_TYPE_OBJECT_KEY_SIZE];
    // Yields the table's own TypeObject and fills in its key. The test does not free this pointer,
    // unlike the copy that PRESParticipant_getTypeObjectCopy hands out in the next test.
    JIXCdrTypeObject *stored = PRESParticipant_getTypeObject(participant, key, &to, nullptr, worker);
    ASSERT_NE(nullptr, stored);
    int reason = 0;
    REDAWeakReference remote = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(PRESParticipant_assertTypeObject(participant, &reason, &remote, key, stored, 1,
                                                 worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ(to.index, remote.index);
    EXPECT_EQ(std::make_pair(2, 1), uses(to));
    EXPECT_TRUE(PRESParticipant_compareTypeObjects(participant, &to, &remote, 0, nullptr, nullptr,
                                                   worker));

    int fail = 0;
    // From here the uses are taken down one at a time: 2, 1 becomes 1, 1 with the first name and
    // 0, 1 with the second. The record goes only when the remote use is dropped as well.
    ASSERT_TRUE(PRESParticipant_unregisterType(participant, &fail, "Track", worker));
    EXPECT_EQ(PRES_RETCODE_OK, fail);
    EXPECT_EQ(-1, stringCount("Track"));
    EXPECT_EQ(std::make_pair(1, 1), uses(to));
    ASSERT_TRUE(PRESParticipant_unregisterType(participant, &fail, "TrackAlias", worker));
    EXPECT_EQ(std::make_pair(0, 1), uses(to)) << "the remote use keeps the record";
    EXPECT_EQ(2, g_attach.detached);
    ASSERT_TRUE(PRESParticipant_removeTypeObject(participant, &remote, 0, worker));
    EXPECT_EQ(0, PRESParticipant_getTypeObjectCount(participant, worker));
    {
        LogCapture log;
        // Removing a use of a record that is already gone still returns true; the log message is
        // the only sign of it.
        EXPECT_TRUE(PRESParticipant_removeTypeObject(participant, &remote, 0, worker));
        EXPECT_TRUE(log.contains("!TypeObject not found"));
    }
}

TEST_F(ParticipantTypeTest, ReceivedTypeObjectsAndTheirLimit)
{
    /* a TypeObject built here, asserted as received on a participant
     * whose limit is just below its size */
    createParticipant(withTypeObjects(kRoomy));
    ASSERT_TRUE(reg(plugin, "Track"));
    const REDAWeakReference local = typeObjectOf("Track");
    uint8_t key[PRES_TYPE_OBJECT_KEY_SIZE];
    // This copy belongs to the test and is given back to the factory at the end. It is used
    // instead of the stored TypeObject because it is asserted below under a second key.
    JIXCdrTypeObject *copy =
        PRESParticipant_getTypeObjectCopy(participant, key, &local, 1, worker);
    ASSERT_NE(nullptr, copy);
    const uint32_t size =
        JIXCdrTypeObjectFactory_getTypeObjectDeserializedSize(participant->typeObjectFactory, copy);
    ASSERT_GT(size, 0u);

    /* the known key is counted without the size check */
    participant->property.typeObjectMaxDeserializedLength = static_cast<int32_t>(size) - 1;
    int reason = 0;
    REDAWeakReference remote = REDA_WEAK_REFERENCE_INVALID;
    // Passes although the limit is now one below the size, because the key is already in the
    // table. The local record goes from 1, 0 to 1, 1.
    ASSERT_TRUE(PRESParticipant_assertTypeObject(participant, &reason, &remote, key, copy, 1,
                                                 worker));
    EXPECT_EQ(std::make_pair(1, 1), uses(local));

    /* a new key above the limit is not stored */
    uint8_t otherKey[PRES_TYPE_OBJECT_KEY_SIZE];
    std::memcpy(otherKey, key, sizeof key);
    // XOR with a non-zero value is bound to change the octet, so this key differs from the first.
    // The same content under another key needs a record of its own, which brings the size check
    // into play.
    otherKey[15] ^= 0x5A;
    {
        LogCapture log;
        REDAWeakReference big = REDA_WEAK_REFERENCE_INVALID;
        // A TypeObject over the limit is not a failed call: the result is true, while the error
        // reason and the unset reference tell that nothing was stored. A caller that looks only at
        // the result would miss it.
        EXPECT_TRUE(PRESParticipant_assertTypeObject(participant, &reason, &big, otherKey, copy, 1,
                                                     worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(PRESParticipant_isTypeObjectReferenceUnset(&big));
        EXPECT_TRUE(log.contains("TypeObject exceeds max deserialized length ("));
        EXPECT_EQ(1, PRESParticipant_getTypeObjectCount(participant, worker));
    }
    /* at the limit it is stored, under its own key */
    participant->property.typeObjectMaxDeserializedLength = static_cast<int32_t>(size);
    REDAWeakReference fits = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(PRESParticipant_assertTypeObject(participant, &reason, &fits, otherKey, copy, 1,
                                                 worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ(2, PRESParticipant_getTypeObjectCount(participant, worker));
    // The new record has one remote use and no local one, although its content equals that of
    // Track, since records are found by key.
    EXPECT_EQ(std::make_pair(0, 1), uses(fits));
    /* one record compares equal unread; an unset one never */
    EXPECT_TRUE(PRESParticipant_compareTypeObjects(participant, &fits, &fits, 0, nullptr, nullptr,
                                                   worker));
    {
        LogCapture log;
        const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_FALSE(PRESParticipant_compareTypeObjects(participant, &fits, &none, 0, nullptr,
                                                        nullptr, worker));
        EXPECT_TRUE(log.contains("TypeObject not available"));
    }
    EXPECT_TRUE(PRESParticipant_removeTypeObject(participant, &fits, 0, worker));
    EXPECT_TRUE(PRESParticipant_removeTypeObject(participant, &remote, 0, worker));
    JIXCdrTypeObjectFactory_deleteTypeObject(participant->typeObjectFactory, copy);
}

/* A TypeObject is counted under a key only when it equals the one stored
 * there: a peer's TypeObject that names the root id of a local type but
 * describes another type neither takes the local type's record nor
 * becomes the local type's TypeObject, whichever comes first. */
TEST_F(ParticipantTypeTest, AKnownKeyIsSharedOnlyByAnEqualTypeObject)
{
    createParticipant(withTypeObjects(kRoomy));
    // Inside this test the name factory means the TypeObject factory and hides the worker factory
    // that other tests reach by the same name.
    JIXCdrTypeObjectFactory *factory = participant->typeObjectFactory;
    JIXCdrTypeObjectTypeKey trackKey = {};
    JIXCdrTypeObjectTypeKey pointKey = {};
    JIXCdrTypeObject *trackObject =
        JIXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(factory, &trackKey, track);
    JIXCdrTypeObject *pointObject =
        JIXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(factory, &pointKey, point);
    ASSERT_NE(nullptr, trackObject);
    ASSERT_NE(nullptr, pointObject);
    // With equal keys the two types would not show a clash between a key and a foreign
    // description, so the rest of the test depends on this.
    ASSERT_NE(0, std::memcmp(&trackKey, &pointKey, sizeof trackKey));
    const uint8_t *key = reinterpret_cast<const uint8_t *>(&trackKey);
    /* a peer's TypeObject under Track's key, as discovery hands it over */
    auto receive = [&](const JIXCdrTypeObject *received, REDAWeakReference *wr) {
        // The reason is dropped on purpose: a TypeObject that clashes with the stored one also
        // gives true, and the cases below tell the outcomes apart by whether the reference was
        // set.
        int reason = 0;
        return PRESParticipant_assertTypeObject(participant, &reason, wr, key, received, 1, worker);
    };
    /* whether the record of wr holds a TypeObject equal to expected */
    auto describes = [&](const REDAWeakReference &wr, JIXCdrTypeObject *expected) {
        JIXCdrTypeObject *stored =
            PRESParticipant_getTypeObject(participant, nullptr, &wr, nullptr, worker);
        return stored != nullptr && JIXCdrTypeObject_equals(stored, expected);
    };

    /* the first keeps the key; the other goes on without a TypeObject */
    const struct {
        const char *what;
        bool receivedFirst;
    } cases[] = {{"the peer's TypeObject first", true}, {"the local type first", false}};
    // Both orders send point's description under Track's key. When the peer comes first, Track
    // registers without a TypeObject; when Track comes first, the peer's reference stays unset.
    // Each case starts with an empty table, because the previous one drops all its uses.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        REDAWeakReference peer = REDA_WEAK_REFERENCE_INVALID;
        {
            LogCapture log;
            if (c.receivedFirst) {
                ASSERT_TRUE(receive(pointObject, &peer));
            }
            ASSERT_TRUE(reg(plugin, "Track"));
            if (!c.receivedFirst) {
                ASSERT_TRUE(receive(pointObject, &peer));
            }
            EXPECT_TRUE(log.contains("TypeObject differs from the one stored under its key"))
                << log.text();
        }
        const REDAWeakReference local = typeObjectOf("Track");
        EXPECT_EQ(c.receivedFirst, PRESParticipant_isTypeObjectReferenceUnset(&local) != 0);
        EXPECT_EQ(!c.receivedFirst, PRESParticipant_isTypeObjectReferenceUnset(&peer) != 0);
        if (c.receivedFirst) {
            EXPECT_TRUE(describes(peer, pointObject));
            EXPECT_EQ(std::make_pair(0, 1), uses(peer));
        } else {
            EXPECT_TRUE(describes(local, trackObject));
            EXPECT_EQ(std::make_pair(1, 0), uses(local));
        }

        /* a TypeObject equal to the stored one still shares its record */
        JIXCdrTypeObject *stored = c.receivedFirst ? pointObject : trackObject;
        REDAWeakReference same = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_TRUE(receive(stored, &same));
        EXPECT_FALSE(PRESParticipant_isTypeObjectReferenceUnset(&same));
        EXPECT_TRUE(describes(same, stored));

        int fail = 0;
        ASSERT_TRUE(PRESParticipant_unregisterType(participant, &fail, "Track", worker));
        // Drops one remote use for each reference that was set: two in the first case, one in the
        // second, where peer is unset. Each successful assertion needs its own removal, or the
        // count of zero below would not be reached.
        for (const REDAWeakReference *wr : {&peer, &same}) {
            if (!PRESParticipant_isTypeObjectReferenceUnset(wr)) {
                EXPECT_TRUE(PRESParticipant_removeTypeObject(participant, wr, 0, worker));
            }
        }
        EXPECT_EQ(0, PRESParticipant_getTypeObjectCount(participant, worker));
    }
    JIXCdrTypeObjectFactory_deleteTypeObject(factory, trackObject);
    JIXCdrTypeObjectFactory_deleteTypeObject(factory, pointObject);
}

/* A type name of 255 characters is the longest the participant keeps: it
 * registers, is found and unregisters; one character more is refused
 * before the plug-in is attached, with nothing left in any table. */
TEST_F(ParticipantTypeTest, TypeNamesUpToTheirLengthLimit)
{
    createParticipant(withTypeObjects(kRoomy));
    const std::string longest(255, 't');
    const std::string tooLong(256, 't');
    ASSERT_TRUE(reg(plugin, longest.c_str()));
    EXPECT_EQ(1, stringCount(longest.c_str()));
    EXPECT_NE(nullptr, PRESParticipant_lookupTypePlugin(participant, longest.c_str(), worker));
    const REDAWeakReference to = typeObjectOf(longest.c_str());
    EXPECT_FALSE(PRESParticipant_isTypeObjectReferenceUnset(&to));
    {
        // Everything in this block concerns the refused name, so the tables are compared
        // afterwards with what the 255-character name alone put there.
        LogCapture log;
        int reason = 0;
        EXPECT_FALSE(reg(plugin, tooLong.c_str(), &reason));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("name of 256 characters is too long")) << log.text();
        // The counter is not reset after the first registration, so 1 means that this attempt
        // added nothing.
        EXPECT_EQ(1, g_attach.attached) << "the plug-in is not attached for it";
        EXPECT_EQ(nullptr, PRESParticipant_lookupTypePlugin(participant, tooLong.c_str(), worker));
        // Unregistering a name that is too long is reported as not found, just like a name that
        // was never registered.
        EXPECT_FALSE(PRESParticipant_unregisterType(participant, &reason, tooLong.c_str(), worker));
        EXPECT_EQ(PRES_RETCODE_NOT_FOUND, reason);
    }
    EXPECT_EQ(1, recordCount(participant->localTypeCursorPerWorker));
    EXPECT_EQ(1, PRESParticipant_getTypeObjectCount(participant, worker));
    int fail = 0;
    ASSERT_TRUE(PRESParticipant_unregisterType(participant, &fail, longest.c_str(), worker));
    EXPECT_EQ(-1, stringCount(longest.c_str()));
    EXPECT_EQ(0, PRESParticipant_getTypeObjectCount(participant, worker));
    EXPECT_EQ(g_attach.attached, g_attach.detached);
}

TEST_F(ParticipantTypeTest, DifferentTypesAreNotEquivalent)
{
    createParticipant(withTypeObjects(kRoomy));
    ASSERT_TRUE(reg(plugin, "Track"));
    // The plug-in passed here is a temporary that is gone after this statement, so the
    // registration has to keep its own copy of the record. The type code it points to stays alive
    // in the fixture.
    ASSERT_TRUE(reg(pluginOf(point), "Point"));
    const REDAWeakReference a = typeObjectOf("Track");
    const REDAWeakReference b = typeObjectOf("Point");
    EXPECT_EQ(2, PRESParticipant_getTypeObjectCount(participant, worker));
    LogCapture log;
    EXPECT_FALSE(PRESParticipant_compareTypeObjects(participant, &a, &b, 0, nullptr, nullptr,
                                                    worker));
    // The message gives the types' own names, geo::Track and geo::Point, not the names Track and
    // Point they were registered under.
    EXPECT_TRUE(log.contains("types are not equivalent: geo::Track, geo::Point")) << log.text();

    /* the iteration sees both records */
    REDACursor *cursor = nullptr;
    int32_t count = -1;
    // Hands out a cursor that stays open until the matching end call, so both calls use the same
    // worker and the walk lies between them.
    ASSERT_TRUE(PRESParticipant_beginGetTypeObjectTable(participant, &cursor, &count, worker));
    EXPECT_EQ(2, count);
    int seen = 0;
    while (REDACursor_gotoNextFnc(cursor)) ++seen;
    EXPECT_EQ(2, seen);
    EXPECT_TRUE(PRESParticipant_endGetTypeObjectTable(participant, cursor, worker));
}

/* A comparison that reads a remote endpoint's TypeObject while another
 * worker drops that endpoint's last use and cleans the tables up: the
 * compared TypeObjects stay readable to the end of the comparison. The
 * TypeObjects live on the heap, where a freed one is seen. */
TEST_F(ParticipantTypeTest, ComparisonOutlivesARemovalOnAnotherWorker)
{
    std::vector<const JIXCdrTypeCode *> members(48, &JIXCdr_g_tc_double);
    JIXCdrTypeCode *wide = JIXCdrTypeCode_new(JIX_CDR_TK_STRUCT);
    wide->name = REDAString_duplicate("geo::Wide");
    // Built by hand because makeStruct takes an initializer list, which cannot be made from a
    // vector of 48 entries.
    JIXOsapiHeap_allocateArray(&wide->members, static_cast<int>(members.size()),
                               JIXCdrTypeCodeMember);
    wide->memberCount = static_cast<uint32_t>(members.size());
    for (uint32_t i = 0; i < wide->memberCount; ++i) {
        JIXCdrTypeCodeMember_initialize(&wide->members[i]);
        const std::string name = "m" + std::to_string(i);
        wide->members[i].name = REDAString_duplicate(name.c_str());
        wide->members[i].representation.typeCode = const_cast<JIXCdrTypeCode *>(members[i]);
    }
    PRESParticipantProperty property = withTypeObjects(kRoomy);
    property.typeObjectMaxSerializedLength = kRoomy;
    // This is the setting that puts every TypeObject here on the heap, so that a read after the
    // record is freed can be noticed by a memory checker.
    property.deserializedTypeObjectDynamicAllocationThreshold = 0;
    createParticipant(property);
    ASSERT_TRUE(reg(pluginOf(wide), "Wide"));
    const REDAWeakReference local = typeObjectOf("Wide");
    uint8_t key[PRES_TYPE_OBJECT_KEY_SIZE];
    JIXCdrTypeObject *copy = PRESParticipant_getTypeObjectCopy(participant, key, &local, 1, worker);
    ASSERT_NE(nullptr, copy);
    key[15] ^= 0x5A; /* a record of its own, used by the remote side only */

    // Guards remote, the one value the two threads pass between them as a reference. The end flag
    // and the failure count are atomic instead.
    std::mutex m;
    REDAWeakReference remote = REDA_WEAK_REFERENCE_INVALID;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    // The second thread gets a worker of its own, while the main thread goes on with the
    // fixture's.
    REDAWorker *other = REDAWorkerFactory_createWorker(factory, "remover");
    REDADatabase *tables = PRESParticipant_getTableDatabase(participant);
    std::thread remover([&] {
        // Each round creates the record, publishes its reference, then drops the only use and
        // cleans up. The key has no other user, so the next round has to make a new record, and
        // the reference the main thread copied may go stale at any moment.
        for (int round = 0; round < 3000; ++round) {
            REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
            int reason = 0;
            if (!PRESParticipant_assertTypeObject(participant, &reason, &wr, key, copy, 1, other)) {
                ++failures;
            }
            {
                std::lock_guard<std::mutex> hold(m);
                remote = wr;
            }
            std::this_thread::yield();
            // If the removal fails, the cleanup is skipped and the round adds a single failure;
            // otherwise the cleanup's own result is checked.
            if (!PRESParticipant_removeTypeObject(participant, &wr, 0, other) ||
                !REDADatabase_cleanup(tables, nullptr, other)) {
                ++failures;
            }
        }
        done = true;
    });
    {
        ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> quiet{0, 0};
        int compared = 0;
        while (!done) {
            REDAWeakReference wr;
            {
                // The lock covers only the copy of the reference. Holding it through the
                // comparison would not stop a removal already under way, but it would keep the
                // next reference from being published and so reduce the overlap the test is after.
                std::lock_guard<std::mutex> hold(m);
                wr = remote;
            }
            // Until the first round publishes a reference there is nothing to compare, so the loop
            // goes round again.
            if (PRESParticipant_isTypeObjectReferenceUnset(&wr)) continue;
            /* a gone record gives false; a readable one compares equal */
            compared += PRESParticipant_compareTypeObjects(participant, &wr, &local, 0, nullptr,
                                                           nullptr, worker);
            compared += PRESParticipant_compareTypeObjects(participant, &wr, &local, 1, nullptr,
                                                           nullptr, worker);
        }
        // Without at least one comparison that found the record readable, the loop could have met
        // only removed records and the test would prove nothing about reading.
        EXPECT_GT(compared, 0);
    }
    // The thread uses the participant, the worker and copy, so it has to end before any of them is
    // given back.
    remover.join();
    REDAWorkerFactory_destroyWorker(factory, other);
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(1, PRESParticipant_getTypeObjectCount(participant, worker));
    JIXCdrTypeObjectFactory_deleteTypeObject(participant->typeObjectFactory, copy);
    int fail = 0;
    EXPECT_TRUE(PRESParticipant_unregisterType(participant, &fail, "Wide", worker));
    // Destroyed here and not left to TearDown, because wide is local to this test: the participant
    // must be gone before the type code is freed.
    destroyParticipant();
    JIXCdrTypeCode_destroyTypeCode(wide);
}

TEST_F(ParticipantTypeTest, TypeObjectsDisabledOrUnavailable)
{
    const struct {
        const char *what;
        int32_t maxDeserialized;
        int32_t maxSerialized;
        bool typeCode;
        const char *message;
    } cases[] = {
        {"usage disabled", 0, 1024, true, "TypeObject usage is disabled"},
        {"none serializable", kRoomy, 0, true, "TypeObject cannot be serialized. Increase"},
        {"no type code", kRoomy, 1024, false, nullptr},
    };
    for (const auto &c : cases) {
        PRESParticipantProperty property = withTypeObjects(c.maxDeserialized);
        property.typeObjectMaxSerializedLength = c.maxSerialized;
        createParticipant(property);
        PRESTypePlugin p = pluginOf(c.typeCode ? track : nullptr);
        LogCapture log;
        int reason = 0;
        // The type is registered all the same; only its TypeObject is missing, as the unset
        // reference and the empty table show.
        EXPECT_TRUE(reg(p, "Track", &reason)) << c.what;
        EXPECT_EQ(PRES_RETCODE_OK, reason) << c.what;
        const REDAWeakReference to = typeObjectOf("Track");
        EXPECT_TRUE(PRESParticipant_isTypeObjectReferenceUnset(&to)) << c.what;
        EXPECT_EQ(0, PRESParticipant_getTypeObjectCount(participant, worker)) << c.what;
        if (c.message != nullptr) {
            EXPECT_TRUE(log.contains(c.message)) << c.what << log.text();
            EXPECT_TRUE(log.contains("TypeObject could not be registered with type Track"))
                << c.what;
        }
        int fail = 0;
        EXPECT_TRUE(PRESParticipant_unregisterType(participant, &fail, "Track", worker)) << c.what;
        // Each case needs a participant made with its own property, so this one goes before the
        // next is created.
        destroyParticipant();
    }
}

TEST_F(ParticipantTypeTest, UnregisteringRefusesWhileTopicsUseTheType)
{
    createParticipant(withTypeObjects(kRoomy));
    ASSERT_TRUE(reg(plugin, "Track"));
    ASSERT_TRUE(reg(pluginOf(point), "Point"));
    int fail = 0;
    {
        LogCapture log;
        EXPECT_FALSE(PRESParticipant_unregisterType(participant, &fail, "Never", worker));
        EXPECT_EQ(PRES_RETCODE_NOT_FOUND, fail);
        EXPECT_TRUE(log.contains("string WR not found"));
    }
    REDAWeakReference name = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(PRESParticipant_lookupStringWeakReference(participant, &name, "Track", worker));
    REDAWeakReference localType = REDA_WEAK_REFERENCE_INVALID;
    // Takes one use of the local type, as a topic would, by way of the reference to its name. From
    // here on Track cannot be unregistered until the count is lowered again.
    ASSERT_TRUE(PRESParticipant_lookupLocalTypeWeakReferenceAndIncrementCount(
        participant, &localType, &name, worker));
    EXPECT_EQ(track, PRESParticipant_getTypePluginFromLocalType(participant, &localType, worker)
                         ->typeCode);
    REDAWeakReference back = REDA_WEAK_REFERENCE_INVALID;
    // Goes the opposite way, from the local type back to its name, and must arrive at the same
    // string record.
    ASSERT_TRUE(PRESParticipant_getTypeStringWeakReferenceFromLocalType(participant, &back,
                                                                        &localType, worker));
    EXPECT_EQ(0, REDAWeakReference_compare(&name, &back));
    const REDAWeakReference to = typeObjectOf("Track");
    {
        LogCapture log;
        EXPECT_FALSE(PRESParticipant_unregisterType(participant, &fail, "Track", worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, fail);
        EXPECT_TRUE(log.contains("!still topics attached to type"));
    }
    /* unregistering all stops at the used type; a retry does not give its
     * TypeObject use back twice */
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Track is still in use, so both attempts fail. If the first had already dropped the
        // TypeObject use, the record would be gone, and uses would give -1, -1 instead of 1, 0.
        LogCapture log;
        EXPECT_FALSE(PRESParticipant_unregisterAllTypes(participant, &fail, worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, fail);
        EXPECT_EQ(std::make_pair(1, 0), uses(to)) << attempt;
    }
    EXPECT_NE(nullptr, PRESParticipant_lookupTypePlugin(participant, "Track", worker));
    // The order of the walk is not fixed, so two outcomes are accepted. If Point was reached
    // before Track, its lookup gives null, the comparison is 1 and one detach is expected: 1 - 1 =
    // 0. If Point is still registered, it is 0 - 0 = 0.
    EXPECT_EQ(0, g_attach.detached - (PRESParticipant_lookupTypePlugin(participant, "Point",
                                                                       worker) == nullptr))
        << "only a type walked before the used one is gone";
    // Gives back the use taken above. The same call to unregister all types now goes through.
    ASSERT_TRUE(PRESParticipant_changeLocalTypeTopicCount(participant, &localType, -1, worker));
    ASSERT_TRUE(PRESParticipant_unregisterAllTypes(participant, &fail, worker));
    EXPECT_EQ(PRES_RETCODE_OK, fail);
    EXPECT_EQ(2, g_attach.detached) << "each registration detached once";
    EXPECT_EQ(&g_participantData, g_attach.lastDetached);
    EXPECT_EQ(0, PRESParticipant_getTypeObjectCount(participant, worker));
    EXPECT_EQ(0, recordCount(participant->localTypeCursorPerWorker));
    EXPECT_EQ(-1, stringCount("Track"));
}

/* A plug-in that gives no participant data could not attach: a builtin
 * type plug-in and a plain one alike are refused, and nothing is left in
 * the string and TypeObject tables. */
TEST_F(ParticipantTypeTest, EveryTypePluginNeedsItsParticipantData)
{
    createParticipant(withTypeObjects(kRoomy));
    JIXCdrTypeCode *builtinCode = makeStruct("DDS::String", {&JIXCdr_g_tc_long});
    PRESTypePlugin builtin = pluginOf(builtinCode);
    builtin.endpointTypeName = "DDS::String";
    // Makes sure the plug-in really counts as a builtin one; otherwise both cases would test the
    // plain kind.
    ASSERT_TRUE(PRESTypePlugin_isBuiltinTypeTypePlugin(&builtin));
    const struct {
        const PRESTypePlugin *plugin;
        const char *name;
    } cases[] = {{&builtin, "DDS::String"}, {&plugin, "Track"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_attach = AttachLog();
        // Set after the reset, which would otherwise clear it again.
        g_attach.returnNull = true;
        LogCapture log;
        int reason = 0;
        EXPECT_FALSE(reg(*c.plugin, c.name, &reason));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_EQ(1, g_attach.attached);
        EXPECT_TRUE(log.contains("failed to attach participant to typePlugin")) << log.text();
        EXPECT_EQ(-1, stringCount(c.name));
        EXPECT_EQ(0, g_attach.detached) << "no participant data to give back";
        EXPECT_EQ(0, PRESParticipant_getTypeObjectCount(participant, worker));
        EXPECT_EQ(nullptr, PRESParticipant_lookupTypePlugin(participant, c.name, worker));
    }
    // Turns returnNull off again. The builtin type code can be freed before the participant,
    // because its registration was refused and nothing stored points at it.
    g_attach = AttachLog();
    JIXCdrTypeCode_destroyTypeCode(builtinCode);
}

TEST_F(ParticipantTypeTest, AllocationFailuresLeaveTheTablesAsTheyWere)
{
    createParticipant(withTypeObjects(kRoomy));
    // Registered before the sweep to give the tables known content: one local type and one
    // TypeObject. Each step must return to exactly that, which also shows that undoing Track does
    // not touch Point.
    ASSERT_TRUE(reg(pluginOf(point), "Point"));
    for (jixtest::AllocationFailureSweep sweep("registerType"); sweep.next();) {
        g_attach = AttachLog();
        LogCapture log;
        // Records what the worker's area holds before the call, to be compared once the sweep is
        // disarmed; a difference means that the call left something behind on the worker.
        jixtest::AreaEntries held(worker);
        sweep.arm();
        // Only the registration runs while the sweep is armed, so the lookups and checks that
        // follow are not made to fail themselves.
        const int ok = reg(plugin, "Track");
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (ok) {
            /* a TypeObject that cannot be built is no failure: the type is
             * registered without one */
            EXPECT_EQ(1, stringCount("Track")) << sweep.step();
            const REDAWeakReference to = typeObjectOf("Track");
            // Point accounts for one record. Track adds a second only if its TypeObject could be
            // built, so an unset reference goes with 1 and a set one with 2.
            EXPECT_EQ(PRESParticipant_isTypeObjectReferenceUnset(&to) ? 1 : 2,
                      PRESParticipant_getTypeObjectCount(participant, worker))
                << sweep.step();
            // A registration that succeeded in spite of a failed allocation must be the one
            // without a TypeObject; a set reference is accepted only when the run was complete.
            EXPECT_TRUE(complete || PRESParticipant_isTypeObjectReferenceUnset(&to))
                << sweep.step();
            int fail = 0;
            ASSERT_TRUE(PRESParticipant_unregisterType(participant, &fail, "Track", worker));
        }
        // Checked on both paths: after a failed registration and after a successful one that was
        // undone just above.
        EXPECT_EQ(-1, stringCount("Track")) << sweep.step();
        EXPECT_EQ(1, PRESParticipant_getTypeObjectCount(participant, worker)) << sweep.step();
        EXPECT_EQ(1, recordCount(participant->localTypeCursorPerWorker)) << sweep.step();
        EXPECT_EQ(g_attach.attached, g_attach.detached) << sweep.step();
    }
}

/* An unregistration on a worker whose cursors are still to be made either
 * fails with the type registered, or gives back its TypeObject use. */
TEST_F(ParticipantTypeTest, UnregisterFailuresGiveBackAllOrNothing)
{
    createParticipant(withTypeObjects(kRoomy));
    for (jixtest::AllocationFailureSweep sweep("unregisterType"); sweep.next();) {
        LogCapture log;
        ASSERT_TRUE(reg(plugin, "Track")) << sweep.step();
        const REDAWeakReference to = typeObjectOf("Track");
        ASSERT_FALSE(PRESParticipant_isTypeObjectReferenceUnset(&to));
        // A new worker for each step, because cursors made during an earlier step would be reused
        // and their allocations could no longer fail.
        REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "fresh");
        ASSERT_NE(nullptr, fresh);
        int fail = 0;
        jixtest::AreaEntries held(fresh);
        sweep.arm();
        const int ok = PRESParticipant_unregisterType(participant, &fail, "Track", fresh);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        // Stricter than for registering: there is no partial success here, so the call succeeds
        // exactly when the run was complete.
        EXPECT_EQ(complete, ok != 0) << sweep.step();
        if (!ok) {
            EXPECT_EQ(1, stringCount("Track")) << sweep.step();
            // After a failure the type must still be whole, so the fixture's worker can unregister
            // it. This also leaves the name free for the registration in the next step.
            EXPECT_TRUE(PRESParticipant_unregisterType(participant, &fail, "Track", worker));
        }
        EXPECT_EQ(-1, stringCount("Track")) << sweep.step();
        EXPECT_EQ(0, PRESParticipant_getTypeObjectCount(participant, worker))
            << sweep.step() << log.text();
        REDAWorkerFactory_destroyWorker(factory, fresh);
    }
}

}  // namespace

namespace {

class ParticipantTypeLimitedReferencesTest : public ParticipantTypeTest {
protected:
    // The property is chosen in the constructor because gtest runs it before SetUp, so the value
    // is already there when the fixture is set up.
    ParticipantTypeLimitedReferencesTest() { databaseProperty = &kJixTestLimitedReferences; }
};

/* A new TypeObject record that gets no weak reference (the database ran
 * out of them) fails the assertion with nothing stored, made from a type
 * code or received, and its TypeObject is freed once, by the table; with
 * references back the same TypeObject is stored and counted. */
TEST_F(ParticipantTypeLimitedReferencesTest, ARecordWithoutReferenceIsUndoneOnce)
{
    createParticipant(withTypeObjects(kRoomy));
    JIXCdrTypeObjectTypeKey key;
    std::memset(&key, 0, sizeof key);
    JIXCdrTypeObject *received = JIXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(
        participant->typeObjectFactory, &key, track);
    ASSERT_NE(nullptr, received);
    // The same octets serve as the key for received; the call that starts from a type code takes
    // no key.
    const uint8_t *octets = reinterpret_cast<const uint8_t *>(&key);
    auto assertOne = [&](bool isRemote, REDAWeakReference *wr) {
        return isRemote
                   ? PRESParticipant_assertTypeObject(participant, nullptr, wr, octets, received, 1,
                                                      worker)
                   : PRESParticipant_assertTypeObjectFromTypeCode(participant, wr, track, worker);
    };
    const struct {
        const char *what;
        bool isRemote;
    } cases[] = {{"from a type code", false}, {"received", true}};
    for (const auto &c : cases) {
        WeakReferencePadding padding(database, worker);
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        // Leaves no weak reference free in the database, so the new record is made but cannot be
        // given one. The assertion must then undo the record it has just added.
        padding.leave(0);
        {
            LogCapture log;
            EXPECT_FALSE(assertOne(c.isRemote, &wr)) << c.what;
            EXPECT_TRUE(PRESParticipant_isTypeObjectReferenceUnset(&wr)) << c.what;
        }
        // Frees the references again before the second try, which repeats the same call and
        // differs only in that a reference can now be had.
        padding.release();
        EXPECT_EQ(0, PRESParticipant_getTypeObjectCount(participant, worker)) << c.what;
        ASSERT_TRUE(assertOne(c.isRemote, &wr)) << c.what;
        EXPECT_EQ(c.isRemote ? std::make_pair(0, 1) : std::make_pair(1, 0), uses(wr)) << c.what;
        // The third argument picks the count to lower: non-zero for the local one, 0 for the
        // remote one. It has to match how the use was taken; here either case goes from one use to
        // none, and the record is removed.
        EXPECT_TRUE(PRESParticipant_removeTypeObject(participant, &wr, !c.isRemote, worker))
            << c.what;
        EXPECT_EQ(0, PRESParticipant_getTypeObjectCount(participant, worker)) << c.what;
    }
    // The table's records are gone by now, and the test still owns received, so it is freed here,
    // once, after having served two assertions.
    JIXCdrTypeObjectFactory_deleteTypeObject(participant->typeObjectFactory, received);
}

}  // namespace
