/* The participant's service list (with the recording service), its
 * interned names and its content filter types. */
#include "presentation/CursorTestSupport.h"
#include "presentation/Participant.h"

#include "presentation/ContentFilterType.h"
#include "presentation/ParticipantTestSupport.h"

#include "ParticipantFixture.h"
#include "PresentationStandIns.h"
#include "reliability/WeakReferencePadding.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include "platform/Heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Exercises a participant through three kinds of shared records: services listed by ID, names kept
// once with a count, and filter types that each hold one counted name. The tests act through the
// participant's functions, then check three things: the return value with its reason, the captured
// log text, and the counts left behind. stringCount gives -1 when a name has no record, which
// differs from a record at 0. A filter type ties the three together: registering it takes a name
// reference, a lookup can add a user, and unregistering asks the services to drop what they hold.
class ParticipantServiceTest : public ParticipantFixture {
protected:
    /* Warnings too: refusals of services and filter types are warnings. */
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x3};

    void SetUp() override
    {
        // The base set-up runs first and the participant is created after it, so each test body
        // starts with a participant in place.
        ParticipantFixture::SetUp();
        createParticipant();
    }
};

TEST_F(ParticipantServiceTest, AssertAndRemoveServices)
{
    RecordingService first("first"), second("second");
    // Both services append to this one vector, so it shows the order of calls between them, which
    // a separate list for each service could not.
    std::vector<std::string> order;
    first.shared = &order;
    second.shared = &order;
    ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &first.base, worker));
    EXPECT_TRUE(PRESParticipant_assertService(participant, 1, &first.base, worker))
        << "the same service again";
    {
        LogCapture log;
        // An ID belongs to one service object. Repeating the same pair succeeds, but another
        // object under ID 1 is refused and the first one stays listed.
        EXPECT_FALSE(PRESParticipant_assertService(participant, 1, &second.base, worker));
        EXPECT_TRUE(log.contains("service with ID 1 already exists"));
    }
    ASSERT_TRUE(PRESParticipant_assertService(participant, 2, &second.base, worker));
    // Three calls succeeded, but the repeated one added nothing, so the list holds two entries,
    // IDs 1 and 2.
    EXPECT_EQ(2, participant->serviceCount);
    EXPECT_EQ(&first.base, PRESParticipant_getService(participant, 1));
    EXPECT_EQ(nullptr, PRESParticipant_getService(participant, 3));
    ASSERT_NE(nullptr, PRESParticipant_getServiceNode(participant, 2));
    // A newly listed service starts with an infinite update rate. The last part of this test sets
    // a finite one to get the warning on removal.
    EXPECT_EQ(JIX_NTP_TIME_SEC_INFINITE,
              PRESParticipant_getServiceNode(participant, 2)->livelinessUpdateRate[1].sec);

    /* The newest service is linked first and asked first; every service
     * is asked even after one fails. */
    second.removeResult = 0;
    const MIGRtpsGuid prefix = {9, 9, 9, 0};
    // The failure of second makes the whole call fail, although second is not the last service
    // asked.
    EXPECT_FALSE(PRESParticipant_removeRemoteEndpointsFromServices(participant, &prefix, 0, worker));
    EXPECT_EQ((std::vector<std::string>{"second.removeMatchingRemoteEndpoints",
                                        "first.removeMatchingRemoteEndpoints"}),
              order);

    /* Cleanup only while enabled. */
    order.clear();
    PRESParticipant_cleanup(participant, worker);
    EXPECT_TRUE(order.empty());
    PRESParticipantTestSupport_setState(participant, PRES_PARTICIPANT_STATE_ENABLED);
    PRESParticipant_cleanup(participant, worker);
    EXPECT_EQ((std::vector<std::string>{"second.cleanup", "first.cleanup"}), order);
    // The state goes back to the one the participant had after creation, so the removals below do
    // not run on an enabled participant.
    PRESParticipantTestSupport_setState(participant, PRES_PARTICIPANT_STATE_CREATED);

    // The rows run in order and build on each other: the third removes service 2, so the fourth,
    // with the same ID, finds nothing.
    struct Case {
        int32_t id;
        int groups;
        int result;
        int reason;
        const char *message; /* NULL: none */
    };
    const Case cases[] = {
        {7, 0, 0, PRES_RETCODE_NOT_FOUND, "no service with ID 7"},
        {2, 1, 0, PRES_RETCODE_PRECONDITION_NOT_MET, "service has group"},
        {2, 0, 1, PRES_RETCODE_OK, nullptr},
        {2, 0, 0, PRES_RETCODE_NOT_FOUND, "no service with ID 2"},
    };
    for (const Case &c : cases) {
        // The flag is set on second, which is listed under ID 2. With 1 its removal is refused and
        // it stays listed, so the next row can clear the flag and remove it.
        second.hasGroups = c.groups;
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(c.result, PRESParticipant_removeService(participant, &reason, c.id, worker))
            << c.id;
        EXPECT_EQ(c.reason, reason) << c.id;
        if (c.message != nullptr) {
            EXPECT_TRUE(log.contains(c.message)) << log.text();
        }
    }
    // Of the four rows only one removed a service, so the count goes from 2 to 1 and first is
    // still listed.
    EXPECT_EQ(1, participant->serviceCount);

    /* A service that kept a finite rate is removed with a warning. */
    PRESParticipant_getServiceNode(participant, 1)->livelinessUpdateRate[0] = {5, 0};
    LogCapture log;
    int reason = 0;
    EXPECT_TRUE(PRESParticipant_removeService(participant, &reason, 1, worker));
    EXPECT_TRUE(log.contains("service update rate error"));
    EXPECT_EQ(0, participant->serviceCount);
}

// Follows one record's count: two adds bring it to 2, the first removal to 1, and the second
// deletes the record, which stringCount reports as -1.
TEST_F(ParticipantServiceTest, NamesAreCountedAndFreedAtZero)
{
    int reason = 0;
    REDAWeakReference a = REDA_WEAK_REFERENCE_INVALID, b = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(PRESParticipant_addStringWeakReference(participant, &reason, &a, "topicA", worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    ASSERT_TRUE(PRESParticipant_addStringWeakReference(participant, &reason, &b, "topicA", worker));
    EXPECT_EQ(0, REDAWeakReference_compare(&a, &b)) << "one record per name";
    EXPECT_EQ(2, stringCount("topicA"));
    EXPECT_STREQ("topicA", PRESParticipant_getStringFromStringWeakReference(participant, &a, worker));

    // The name was read just before this. Had that lookup counted, the removal would leave 2 here
    // and not 1.
    ASSERT_TRUE(PRESParticipant_removeStringWeakReference(participant, &a, worker));
    EXPECT_EQ(1, stringCount("topicA")) << "a lookup takes no reference";
    // The same variable serves for both removals although the second add filled b: the count
    // belongs to the record, not to the variable that holds the reference.
    ASSERT_TRUE(PRESParticipant_removeStringWeakReference(participant, &a, worker));
    EXPECT_EQ(-1, stringCount("topicA"));
    LogCapture log;
    // The reference now points at a deleted record. Resolving it gives null and a log line, not
    // the old text.
    EXPECT_EQ(nullptr, PRESParticipant_getStringFromStringWeakReference(participant, &a, worker));
    EXPECT_TRUE(log.contains("!goto WR string")) << log.text();

    /* A name added without asking for its reference is still found. */
    ASSERT_TRUE(PRESParticipant_addStringWeakReference(participant, &reason, nullptr, "quiet", worker));
    EXPECT_EQ(1, stringCount("quiet"));

    /* changeCount keeps a record at 0, which a later add revives. */
    ASSERT_TRUE(PRESParticipant_addStringWeakReference(participant, &reason, &a, "typeB", worker));
    // Unlike the removal above, a change of count that reaches 0 leaves the record in the table,
    // so stringCount gives 0 here and not -1.
    ASSERT_TRUE(PRESParticipant_changeCountInStringWeakReference(participant, &a, -1, worker));
    EXPECT_EQ(0, stringCount("typeB"));
    ASSERT_TRUE(PRESParticipant_addStringWeakReference(participant, &reason, nullptr, "typeB", worker));
    EXPECT_EQ(1, stringCount("typeB"));
    // The reference was taken before the count fell to 0 and still works, since the later add
    // raised the old record's count and did not make a new one.
    ASSERT_TRUE(PRESParticipant_removeStringWeakReference(participant, &a, worker));
}

TEST_F(ParticipantServiceTest, NameCopiesAndLengths)
{
    int reason = 0;
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(PRESParticipant_addStringWeakReference(participant, &reason, &wr, "0123456789",
                                                       worker));
    char out[16];
    // The buffer is filled with a visible character so that a copy without its terminator fails
    // the comparison: an 'x' would follow the ten digits.
    std::memset(out, 'x', sizeof out);
    // The length argument counts characters without the terminator. Ten digits fit a limit of 10
    // and take 11 octets of the buffer, while a limit of 9 is refused and not cut short.
    EXPECT_TRUE(PRESParticipant_copyStringFromStringWeakReference(participant, out, 10, &wr, worker));
    EXPECT_STREQ("0123456789", out);
    EXPECT_FALSE(PRESParticipant_copyStringFromStringWeakReference(participant, out, 9, &wr, worker));

    // The two lengths sit on either side of the limit: 255 characters are stored whole and 256 are
    // refused. Different letters keep the stored name from being mistaken for a cut form of the
    // refused one, which is looked up below as 255 times 'm'.
    const std::string longest(255, 'l'), tooLong(256, 'm');
    ASSERT_TRUE(PRESParticipant_addStringWeakReference(participant, &reason, &wr, longest.c_str(),
                                                       worker));
    EXPECT_EQ(longest, PRESParticipant_getStringFromStringWeakReference(participant, &wr, worker));
    LogCapture log;
    EXPECT_FALSE(PRESParticipant_addStringWeakReference(participant, &reason, &wr, tooLong.c_str(),
                                                        worker));
    EXPECT_NE(PRES_RETCODE_OK, reason);
    EXPECT_TRUE(log.contains("name of 256 characters is too long")) << log.text();
    EXPECT_EQ(-1, stringCount(std::string(255, 'm').c_str())) << "nothing was cut and stored";
}

/* Functions of a registered filter type. */
void *compileNothing(int32_t, void *, const char *, const char **, int32_t, void *, const char *,
                     void *, int32_t *error)
{
    *error = 0;
    // A null compiled form is no failure here: the error output already says success, and passAll
    // ignores its arguments.
    return nullptr;
}
int passAll(int32_t, void *, void *, const void *, const void *) { return 1; }

// Fills in two of the callbacks and leaves the rest null through the empty initializer. The
// object's address is what tells one registration from another in the tests below.
PRESContentFilterTypeFunctions functionsWith(void *object)
{
    PRESContentFilterTypeFunctions f = {};
    f.compile = compileNothing;
    f.evaluate = passAll;
    f.filterObject = object;
    f.isBuiltin = 1; /* not what register stores */
    return f;
}

TEST_F(ParticipantServiceTest, ContentFilterTypes)
{
    RecordingService service("ps");
    ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.base, worker));
    // Only the addresses of these two matter: they make two sets of functions that are equal
    // except for the filter object.
    int object = 0, other = 0;
    const PRESContentFilterTypeFunctions f = functionsWith(&object);
    int reason = 0;
    ASSERT_TRUE(PRESParticipant_registerContentFilterType(participant, &reason, "DDSSQL", &f, 0,
                                                          worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    {
        LogCapture log;
        // Repeating a registration with identical functions is also refused, unlike asserting the
        // same service twice, which succeeds.
        EXPECT_FALSE(PRESParticipant_registerContentFilterType(participant, &reason, "DDSSQL", &f,
                                                               0, worker));
        EXPECT_EQ(PRES_RETCODE_ALREADY_EXISTS, reason);
        EXPECT_TRUE(log.contains("ContentFilterType DDSSQL already exists")) << log.text();
        log.clear();
        const PRESContentFilterTypeFunctions g = functionsWith(&other);
        // The same name with another filter object gives the same reason code, so only the log
        // text tells the two refusals apart.
        EXPECT_FALSE(PRESParticipant_registerContentFilterType(participant, &reason, "DDSSQL", &g,
                                                               0, worker));
        EXPECT_EQ(PRES_RETCODE_ALREADY_EXISTS, reason);
        EXPECT_TRUE(log.contains("name 'DDSSQL' is not unique")) << log.text();
    }
    // Three registrations were tried under this name. If the two refused ones had kept their
    // reference, the count would be 3.
    EXPECT_EQ(1, stringCount("DDSSQL")) << "failed registrations gave their name back";

    PRESContentFilterTypeFunctions got = {};
    REDAWeakReference typeWR = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(PRESParticipant_lookupContentFilterType(participant, "DDSSQL", &got, nullptr, 1,
                                                        worker));
    EXPECT_EQ(&object, got.filterObject);
    EXPECT_EQ(0, got.isBuiltin) << "the register argument, not the record's word";
    // Both lookups pass 1 for the counting argument, but only this one also asks for the
    // reference. The type has 1 user afterwards, not 2, so the call without a reference counted
    // nobody.
    ASSERT_TRUE(PRESParticipant_lookupContentFilterType(participant, "DDSSQL", &got, &typeWR, 1,
                                                        worker));
    EXPECT_STREQ("DDSSQL", PRESParticipant_getContentFilterTypeName(participant, &typeWR, worker));
    const REDAWeakReference unset = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_EQ(nullptr, PRESParticipant_getContentFilterTypeName(participant, &unset, worker));

    {
        LogCapture log;
        void *handed = nullptr;
        // The user counted by the lookup above blocks the removal, and the record stays as it was.
        // An unknown name fails with a different reason.
        EXPECT_FALSE(PRESParticipant_unregisterContentFilterType(participant, &reason, "DDSSQL",
                                                                 &handed, worker));
        EXPECT_EQ(PRES_RETCODE_PRECONDITION_NOT_MET, reason);
        EXPECT_TRUE(log.contains("content filter type has 1 users")) << log.text();
        log.clear();
        EXPECT_FALSE(PRESParticipant_unregisterContentFilterType(participant, &reason, "NEVER",
                                                                 &handed, worker));
        EXPECT_EQ(PRES_RETCODE_NOT_FOUND, reason);
        EXPECT_TRUE(log.contains("content filter type NEVER is not registered"));
    }

    /* The list: counted without an array; with one, every name. */
    int32_t count = 0;
    ASSERT_TRUE(PRESParticipant_getContentFilterTypes(participant, nullptr, 0, &count, 0, worker));
    // Two types are listed although this test registered one: the other is JIXSQLFILTER, which
    // comes with the participant.
    EXPECT_EQ(2, count);
    char *names[2] = {};
    {
        LogCapture log;
        // One slot for two names is an error, not a partial list.
        EXPECT_FALSE(PRESParticipant_getContentFilterTypes(participant, names, 1, &count, 1, worker))
            << "more types than the array holds";
        EXPECT_TRUE(log.contains("available space 1 < 2"));
    }
    ASSERT_TRUE(PRESParticipant_getContentFilterTypes(participant, names, 2, &count, 1, worker));
    std::vector<std::string> listed = {names[0], names[1]};
    // Sorting keeps the comparison independent of the order in which the table yields its records.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ((std::vector<std::string>{"DDSSQL", "JIXSQLFILTER"}), listed);
    // The listed names are heap strings that belong to the caller, so each is freed here after
    // being copied into the vector.
    for (char *n : names) JIXOsapiHeap_freeString(n);

    // Gives back the user that the lookup took. Without this the next call would be refused as it
    // was above.
    ASSERT_TRUE(PRESParticipant_updateReferenceCountContentFilterType(participant, &typeWR, -1,
                                                                      worker));
    void *handed = nullptr;
    ASSERT_TRUE(PRESParticipant_unregisterContentFilterType(participant, &reason, "DDSSQL",
                                                            &handed, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    // Unregistering hands the filter object back to the caller, who supplied it and may have to
    // free it.
    EXPECT_EQ(&object, handed);
    // The service is told twice, for its remote readers first and then for its type's writers. The
    // refused attempts above made no such calls, or they would be listed here too.
    EXPECT_EQ((std::vector<std::string>{"finalizeFilteredRemoteReader",
                                        "finalizeFilteredTypeWriter"}),
              service.calls);
    EXPECT_EQ(-1, stringCount("DDSSQL")) << "the name's reference went with the record";
    LogCapture log;
    // The reference outlived its record, so changing the count through it fails and cannot reach
    // another type.
    EXPECT_FALSE(PRESParticipant_updateReferenceCountContentFilterType(participant, &typeWR, 1,
                                                                       worker));
    EXPECT_TRUE(log.contains("!goto WR contentFilterType"));

    /* The fan-out stops at the first service that fails. */
    ASSERT_TRUE(PRESParticipant_registerContentFilterType(participant, &reason, "X", &f, 0, worker));
    service.calls.clear();
    service.finalizeReaderResult = 0;
    // The output for the filter object is optional: null is passed here, where the earlier calls
    // passed an address.
    EXPECT_FALSE(PRESParticipant_unregisterContentFilterType(participant, &reason, "X", nullptr,
                                                             worker));
    EXPECT_EQ((std::vector<std::string>{"finalizeFilteredRemoteReader"}), service.calls);
    EXPECT_FALSE(PRESParticipant_lookupContentFilterType(participant, "X", &got, nullptr, 0, worker))
        << "the record stays removed";
    // The service is a local of this test, so it has to leave the participant's list before the
    // body returns.
    EXPECT_TRUE(PRESParticipant_removeService(participant, &reason, 1, worker));
}

/* A type whose services could not all drop their users is unregistered
 * all the same, and its name goes with the record: nothing else holds it,
 * and nothing could give it back later. Either fan-out may be the one that
 * fails. */
TEST_F(ParticipantServiceTest, AFailedFanOutStillGivesBackTheName)
{
    RecordingService service("ps");
    ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.base, worker));
    int object = 0;
    const PRESContentFilterTypeFunctions f = functionsWith(&object);
    // Each row holds the results that the service returns for its two finalize calls, and the
    // calls expected. A reader result of 0 ends the fan-out after one call; 1 then 0 lets it reach
    // the writer call and fail there.
    const struct {
        int reader, writer;
        std::vector<std::string> calls;
    } cases[] = {
        {0, 1, {"finalizeFilteredRemoteReader"}},
        {1, 0, {"finalizeFilteredRemoteReader", "finalizeFilteredTypeWriter"}},
    };
    for (const auto &c : cases) {
        // The number of expected calls, 1 or 2, is enough to tell which row a failure belongs to.
        SCOPED_TRACE(c.calls.size());
        int reason = 0;
        // The second round can use the name X again only because the first round removed the
        // record in spite of its failure.
        ASSERT_TRUE(
            PRESParticipant_registerContentFilterType(participant, &reason, "X", &f, 0, worker));
        EXPECT_EQ(1, stringCount("X"));
        // The service keeps its calls from one round to the next, so they are cleared to let each
        // round be compared alone.
        service.calls.clear();
        service.finalizeReaderResult = c.reader;
        service.finalizeWriterResult = c.writer;
        void *handed = nullptr;
        EXPECT_FALSE(PRESParticipant_unregisterContentFilterType(participant, &reason, "X", &handed,
                                                                 worker));
        EXPECT_EQ(c.calls, service.calls);
        EXPECT_EQ(PRES_RETCODE_ERROR, reason) << "a failure never reports success";
        EXPECT_EQ(&object, handed) << "the caller can still free what the type owns";
        PRESContentFilterTypeFunctions got = {};
        EXPECT_FALSE(
            PRESParticipant_lookupContentFilterType(participant, "X", &got, nullptr, 0, worker));
        EXPECT_EQ(-1, stringCount("X")) << "the name stayed without its record";
    }
    int reason = 0;
    EXPECT_TRUE(PRESParticipant_removeService(participant, &reason, 1, worker));
}

TEST_F(ParticipantServiceTest, DestroyOneContentFilterTypeWithCursor)
{
    int object = 0;
    const PRESContentFilterTypeFunctions f = functionsWith(&object);
    int reason = 0;
    ASSERT_TRUE(PRESParticipant_registerContentFilterType(participant, &reason, "ONE", &f, 0,
                                                          worker));
    PRESContentFilterTypeFunctions got = {};
    REDAWeakReference typeWR = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(PRESParticipant_lookupContentFilterType(participant, "ONE", &got, &typeWR, 1,
                                                        worker));
    // Two rounds act on the same record. With 1 user the destruction is refused and the round ends
    // by dropping that user; with 0 the record goes.
    for (int users : {1, 0}) {
        REDACursor *cursor = PRESTest_startCursor(participant->contentFilterTypeCursorPerWorker,
                                                  "contentFilterType", worker, true);
        ASSERT_NE(nullptr, cursor);
        // The cursor has to stand on the type's record before its read-write area is fetched, and
        // the function under test takes both.
        ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &typeWR));
        void *rw = REDACursor_modifyReadWriteArea(cursor, nullptr);
        ASSERT_NE(nullptr, rw);
        EXPECT_EQ(users, static_cast<PRESContentFilterTypeRW *>(rw)->_referenceCount);
        LogCapture log;
        const int ok = PRESParticipant_destroyOneContentFilterTypeWithCursor(participant, &reason,
                                                                             cursor, rw, worker);
        // Finishing the cursor is left to the caller, in the refused round as well as in the
        // successful one.
        REDACursor_finish(cursor);
        if (users == 1) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(PRES_RETCODE_PRECONDITION_NOT_MET, reason);
            EXPECT_TRUE(log.contains("content filter type has 1 users"));
            ASSERT_TRUE(PRESParticipant_updateReferenceCountContentFilterType(participant, &typeWR,
                                                                              -1, worker));
        } else {
            EXPECT_TRUE(ok);
            EXPECT_EQ(PRES_RETCODE_OK, reason);
        }
    }
    EXPECT_EQ(-1, stringCount("ONE")) << "the name went with the record";
    LogCapture log;
    EXPECT_FALSE(PRESParticipant_lookupContentFilterType(participant, "ONE", &got, nullptr, 0,
                                                         worker));
    EXPECT_TRUE(log.contains("content filter type ONE is not registered"));
}

// The same participant tests on a database whose weak references are limited. The property is
// chosen in the constructor, which runs before SetUp, so it is in place when set-up starts.
class ParticipantServiceLimitedReferencesTest : public ParticipantServiceTest {
protected:
    ParticipantServiceLimitedReferencesTest() { databaseProperty = &kJixTestLimitedReferences; }

    /* The registered filter types' names, sorted; {"!"} when the list
     * cannot be had. */
    std::vector<std::string> filterTypeNames()
    {
        // All slots start as null, and the freeing loop below goes over all eight, not only the
        // first count of them.
        char *names[8] = {};
        int32_t count = 0;
        std::vector<std::string> listed;
        if (!PRESParticipant_getContentFilterTypes(participant, names, 8, &count, 1, worker)) {
            listed.push_back("!");
        } else {
            for (int32_t i = 0; i < count; ++i) listed.push_back(names[i]);
        }
        // The vector holds its own copies by now, so the heap strings can go before the list is
        // sorted and returned.
        for (char *n : names) JIXOsapiHeap_freeString(n);
        std::sort(listed.begin(), listed.end());
        return listed;
    }
};

/* A filter type whose new record gets no weak reference (the database ran
 * out of them) is not registered: the registration fails with no record
 * left and the name counted as before, whether the name was new (its own
 * reference took the last one) or held already; with references back the
 * name registers, and its unregistration gives back its one reference. */
TEST_F(ParticipantServiceLimitedReferencesTest, ARegistrationWithoutReferenceLeavesNoRecord)
{
    int object = 0;
    const PRESContentFilterTypeFunctions f = functionsWith(&object);
    // This reference keeps a record for HELD at count 1 through both rows, so the second row
    // registers a type under a name that exists already.
    REDAWeakReference held = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(
        PRESParticipant_addStringWeakReference(participant, nullptr, &held, "HELD", worker));
    // NEW needs two references, one for its name record and one for the type's, so with 1 left the
    // second is missing. HELD has its name record already, so with 0 left the type's own is
    // missing.
    const struct {
        const char *name;
        int32_t left; /* references left before the registration */
        int count;    /* the name's count before and after */
    } cases[] = {{"NEW", 1, -1}, {"HELD", 0, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int reason = 0;
        {
            WeakReferencePadding padding(database, worker);
            padding.leave(c.left);
            {
                LogCapture log;
                EXPECT_FALSE(PRESParticipant_registerContentFilterType(participant, &reason, c.name,
                                                                       &f, 0, worker));
                EXPECT_EQ(PRES_RETCODE_OUT_OF_RESOURCES, reason);
            }
            // The references come back before anything is checked or retried, so only the one
            // registration above runs short.
            padding.release();
        }
        EXPECT_EQ(c.count, stringCount(c.name));
        // Only the type that came with the participant is listed, so the failed registration left
        // no half-made record.
        EXPECT_EQ((std::vector<std::string>{"JIXSQLFILTER"}), filterTypeNames());
        PRESContentFilterTypeFunctions got = {};
        {
            LogCapture log;
            EXPECT_FALSE(PRESParticipant_lookupContentFilterType(participant, c.name, &got, nullptr,
                                                                 0, worker));
        }

        ASSERT_TRUE(
            PRESParticipant_registerContentFilterType(participant, &reason, c.name, &f, 0, worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        // A count of -1 means no record and is not a number to add to: NEW goes from -1 to 1,
        // while HELD goes from 1 to 2.
        EXPECT_EQ(c.count < 0 ? 1 : c.count + 1, stringCount(c.name));
        REDAWeakReference typeWR = REDA_WEAK_REFERENCE_INVALID;
        // The counting argument is 0 here, so asking for the reference adds no user and the
        // unregistration below is not refused.
        ASSERT_TRUE(
            PRESParticipant_lookupContentFilterType(participant, c.name, &got, &typeWR, 0, worker));
        EXPECT_EQ(&object, got.filterObject);
        EXPECT_STREQ(c.name,
                     PRESParticipant_getContentFilterTypeName(participant, &typeWR, worker));
        ASSERT_TRUE(PRESParticipant_unregisterContentFilterType(participant, &reason, c.name,
                                                                nullptr, worker));
        // Exactly one reference is given back: NEW loses its record and reads -1 again, and HELD
        // returns to 1.
        EXPECT_EQ(c.count, stringCount(c.name));
        EXPECT_EQ((std::vector<std::string>{"JIXSQLFILTER"}), filterTypeNames());
    }
    // With no type using the name any more, this is the last reference to HELD, and removing it
    // deletes the record.
    EXPECT_TRUE(PRESParticipant_removeStringWeakReference(participant, &held, worker));
    EXPECT_EQ(-1, stringCount("HELD"));
}

}  // namespace
