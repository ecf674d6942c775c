/* Content-filtered topics: creation and its undo, readers told of the
 * filter, changes of the expression and parameters in both compile modes,
 * destroy, the packed property with its signature, packed copies and the
 * reader-side policy, with allocation-failure sweeps over create and
 * update. A counting filter type records every compile and finalize and
 * the handles it saw; the recording service stands in for the readers'
 * service. */
#include "presentation/CursorTestSupport.h"
#include "presentation/ContentFilteredTopic.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"

#include "ParticipantFixture.h"
#include "reliability/WeakReferencePadding.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include "platform/Heap.h"
#include "UpperBlockTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

/* A filter type that counts: its filter object. A compile with expression
 * "bad" reports error 1, with failWith set that code; a successful compile
 * that is handed a previous filter takes it (counted as finalized). */
struct CountingFilter {
    // Counts failed compiles as well as good ones, so a test can show that a refused call never
    // reached the filter by comparing this number before and after.
    int compiles = 0;
    int evaluates = 0;
    // While this is not 0, every compile fails and reports exactly this code, negative ones
    // included, so tests can follow a filter's own code through to the caller.
    int32_t failWith = 0;
    int failAtCompile = 0; /* that compile (1 the first) fails with code 1; 0 none */
    // Handles in the order they were compiled; failed compiles add nothing. The last entry is
    // therefore the newest filter, and the one before it the filter it replaced.
    std::vector<void *> made;
    // One entry for each compile, failed or not: the handle passed in as the previous filter, or
    // null when the caller asked for a fresh compile.
    std::vector<void *> previousSeen;
    std::map<void *, int> finalized;
    std::vector<std::vector<std::string>> parametersSeen;
    // Each handle is the address of its own byte in this array, so handles are never null and
    // never repeat. One filter object has room for 256 successful compiles.
    char slots[256] = {};
    int next = 0;

    /* Every handle made was finalized exactly once. */
    bool allFinalizedOnce() const
    {
        // Comparing the sizes first catches a finalize of a handle that was never made, which
        // would add an extra key. The loop then finds handles missing or finalized twice: with two
        // made, counts of 1 and 1 pass, and 2 and 1 do not.
        if (finalized.size() != made.size()) return false;
        for (void *h : made) {
            auto it = finalized.find(h);
            if (it == finalized.end() || it->second != 1) return false;
        }
        return true;
    }
};

void *countingCompile(int32_t, void *object, const char *expression, const char **parameters,
                      int32_t count, void *, const char *, void *previous, int32_t *error)
{
    // What the filter was given is recorded before it is decided whether the compile fails, so the
    // previous handle and the parameters of a refused compile can be checked too.
    CountingFilter *f = static_cast<CountingFilter *>(object);
    ++f->compiles;
    f->previousSeen.push_back(previous);
    std::vector<std::string> seen;
    for (int32_t i = 0; i < count; ++i) seen.emplace_back(parameters[i]);
    f->parametersSeen.push_back(seen);
    // On each of these three ways to fail, the previous handle is not counted as finalized, so it
    // still belongs to the caller. With failWith at 2 the error is 2; with the expression "bad"
    // alone it is 1.
    if (f->failWith != 0 || std::strcmp(expression, "bad") == 0 ||
        f->compiles == f->failAtCompile) {
        *error = f->failWith != 0 ? f->failWith : 1;
        return nullptr;
    }
    *error = 0;
    // Taking the handle over counts as its finalize. A caller that also finalized it would bring
    // the count to 2, and allFinalizedOnce would fail.
    if (previous != nullptr) ++f->finalized[previous]; /* taken over */
    void *handle = &f->slots[f->next++];
    f->made.push_back(handle);
    return handle;
}
// Every sample passes. The same function is registered for plain and for serialized samples.
int countingEvaluate(int32_t, void *object, void *, const void *, const void *)
{
    ++static_cast<CountingFilter *>(object)->evaluates;
    return 1;
}
int countingQuery(int32_t, void *, void *, void *) { return 0; }
void countingFinalize(int32_t, void *object, void *handle)
{
    ++static_cast<CountingFilter *>(object)->finalized[handle];
}

/* An aligned parameter buffer: the pointers, then the strings. */
char **makeParameters(const std::vector<std::string> &values)
{
    // One block holds everything: for "5" and "ab" that is two pointers followed by 2 and 3
    // octets. No test frees the block after passing it to a create or update call, whether that
    // call succeeds or fails.
    size_t size = values.size() * sizeof(char *);
    for (const std::string &v : values) size += v.size() + 1;
    // An empty list still asks for one octet, so a null result means only that the allocation
    // failed and never that there were no parameters.
    char **buffer = nullptr;
    if (JIXOsapiHeap_allocateBufferAligned(&buffer, size == 0 ? 1 : size, alignof(char *)) ==
        nullptr) {
        return nullptr;
    }
    char *text = reinterpret_cast<char *>(buffer + values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        // The pointers lead into the same block, so a test can make a string missing by setting
        // one pointer to null without leaking anything.
        buffer[i] = text;
        std::memcpy(text, values[i].c_str(), values[i].size() + 1);
        text += values[i].size() + 1;
    }
    return buffer;
}

char *makeString(const char *text)
{
    char *s = nullptr;
    // The length is passed without the terminator while the copy below writes one octet more, so
    // this relies on the allocator counting the terminator itself.
    if (JIXOsapiHeap_allocateString(&s, std::strlen(text)) == nullptr) return nullptr;
    std::memcpy(s, text, std::strlen(text) + 1);
    return s;
}

/* MD5 from the system crypto library, independent of ours. */
std::string systemMd5(const std::string &octets)
{
    using Md5 = unsigned char *(*)(const unsigned char *, size_t, unsigned char *);
    // The library is loaded at run time, so the test program need not be linked with it; the plain
    // name is tried when the one with a version is absent.
    void *library = dlopen("libcrypto.so.3", RTLD_NOW);
    if (library == nullptr) library = dlopen("libcrypto.so", RTLD_NOW);
    if (library == nullptr) {
        // This is a non-fatal failure because the ASSERT macros need a function returning void.
        // The empty string returned cannot equal a signature of 16 octets, so the caller's check
        // fails as well.
        ADD_FAILURE() << "the system crypto library is missing";
        return std::string();
    }
    Md5 md5 = reinterpret_cast<Md5>(dlsym(library, "MD5"));
    unsigned char digest[16] = {};
    if (md5 == nullptr) {
        ADD_FAILURE() << "no MD5 in the system crypto library";
    } else {
        md5(reinterpret_cast<const unsigned char *>(octets.data()), octets.size(), digest);
    }
    dlclose(library);
    // The digest is 16 raw octets and not hex text. The length is given because a digest may
    // contain a zero octet, which would otherwise end the string early.
    return std::string(reinterpret_cast<char *>(digest), 16);
}

std::string signatureOf(const PRESContentFilterPolicy &policy)
{
    return std::string(reinterpret_cast<const char *>(policy.signature), 16);
}

/* "F" over "Rel" through "COUNTING" with "x > %0": the packed octets. */
const std::string kPackedNoParameters("F\0Rel\0COUNTING\0x > %0\0", 22);
// The first 22 octets are the packed names and expression (2, 4, 9 and 7 with their zeros); "5"
// and "ab" add 2 and 3, which makes 27. The literal is split before the 5 because a zero escape
// followed by that digit would be read as one octal escape.
const std::string kPackedWithParameters("F\0Rel\0COUNTING\0x > %0\0" "5\0ab\0", 27);

// Holds one participant with a related topic, two counting filter types and a recording service
// with three readers. A test calls start first, since the limits differ between tests; TearDown
// cleans up whatever is still there.
class ContentFilteredTopicTest : public ParticipantFixture {
protected:
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x3};
    CountingFilter counting;
    // Registered as "DDSSQL", whose recompiles are given no previous filter, while "COUNTING" is
    // handed the one in force. Tests run over both names to cover the two ways a filter is
    // replaced and finalized.
    CountingFilter sql;
    RecordingService service{"ps"};
    PRESPsReader readers[3] = {{&service.base}, {&service.base}, {&service.base}};
    PRESTopic *related = nullptr;

    /* Users of the entity finalize listener: the user objects it saw. */
    static void onFinalize(void *param, void *userObject, REDAWorker *)
    {
        // The listener's parameter is the fixture's vector, so the callback needs no global to
        // record what it saw.
        static_cast<std::vector<void *> *>(param)->push_back(userObject);
    }
    std::vector<void *> finalizedUserObjects;

    void start(int32_t propertyMaxLength = 256, int32_t userObjectSize = 0)
    {
        // The two optional arguments become participant properties and so cannot change later. The
        // default of 256 octets has room for the packed properties used here, and a user-object
        // size of 0 means topics have no user object.
        PRESParticipantProperty property = passiveProperty();
        property.contentFilterPropertyMaxLength = propertyMaxLength;
        property.contentFilteredTopicUserObjectSize = userObjectSize;
        property.contentFilteredTopicUserObjectAlignment = 16;
        const PRESEntityFinalizeListener listener = {onFinalize, &finalizedUserObjects};
        participant = ParticipantFixture::create(property, &listener);
        ASSERT_NE(nullptr, participant);
        const PRESTypePlugin plugin = plainPlugin();
        // The order matters: the type must be known before a topic can use it, and the related
        // topic must exist before a filtered topic can be created over it.
        ASSERT_TRUE(PRESParticipant_registerType(participant, nullptr, &plugin, "T", nullptr,
                                                 worker));
        related = PRESParticipant_createTopic(participant, nullptr, nullptr, "Rel", "T",
                                              PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, worker);
        ASSERT_NE(nullptr, related);
        registerCounting("COUNTING", &counting);
        registerCounting("DDSSQL", &sql);
        ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.base, worker));
    }

    void registerCounting(const char *name, CountingFilter *object)
    {
        PRESContentFilterTypeFunctions f = {};
        f.compile = countingCompile;
        f.evaluate = countingEvaluate;
        // Both evaluate entries get the same function, so it makes no difference to the counts
        // which form of a sample is evaluated.
        f.evaluateOnSerialized = countingEvaluate;
        f.query = countingQuery;
        f.finalize = countingFinalize;
        f.filterObject = object;
        ASSERT_TRUE(PRESParticipant_registerContentFilterType(participant, nullptr, name, &f, 1,
                                                              worker));
    }

    /* The related topic, the types and the service go, then the
     * participant. */
    void finish()
    {
        // A test may call this itself and start again, and TearDown calls it once more. The null
        // checks let the repeated call pass over what is already gone.
        if (participant != nullptr) {
            if (related != nullptr) {
                // The related topic goes before its type, as it was created with that type. All
                // filtered topics over it have to be destroyed by the test before this point.
                EXPECT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, related, worker));
            }
            related = nullptr;
            EXPECT_TRUE(PRESParticipant_unregisterAllTypes(participant, nullptr, worker));
            int reason = 0;
            EXPECT_TRUE(PRESParticipant_removeService(participant, &reason, 1, worker));
        }
        destroyParticipant();
    }

    void TearDown() override
    {
        finish();
        ParticipantFixture::TearDown();
    }

    PRESContentFilteredTopic *create(const char *name, const char *expression,
                                     const std::vector<std::string> &parameters,
                                     const char *filter, int *reason = nullptr)
    {
        int r = 0;
        // The parameters are packed into a fresh buffer for each call, and an empty list is passed
        // as a valid buffer with count 0. The reason starts at 0, so a failed create that reports
        // nothing is told apart from one that reports a code.
        PRESContentFilteredTopic *t = PRESParticipant_createContentFilteredTopic(
            participant, &r, name, related, expression, makeParameters(parameters),
            static_cast<int32_t>(parameters.size()), filter, nullptr, worker);
        if (reason != nullptr) *reason = r;
        return t;
    }

    int endpointCount()
    {
        REDACursor *c =
            PRESTest_startCursor(participant->localTopicCursorPerWorker, "localTopic", worker);
        // A value no real count takes, so a cursor that could not be started or placed shows up as
        // a mismatch and not as an empty topic.
        int32_t n = -100;
        if (c != nullptr && REDACursor_gotoWeakReference(c, nullptr, PRESTopic_getSelfWR(related))) {
            // Only the one counter is copied out of the related topic's record, using its offset.
            // Each filtered topic over the related one counts there as one endpoint.
            REDACursor_copyReadWriteArea(c, nullptr, &n, sizeof n,
                                         offsetof(PRESLocalTopicRW, localEndpointCount), 0);
        }
        if (c != nullptr) REDACursor_finish(c);
        return n;
    }

    int typeUsers(const char *name)
    {
        PRESContentFilterTypeFunctions f;
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        // The lookup is used for its weak reference; the user count itself is then read from the
        // record that reference leads to.
        if (!PRESParticipant_lookupContentFilterType(participant, name, &f, &wr, 0, worker)) {
            return -100;
        }
        REDACursor *c = PRESTest_startCursor(participant->contentFilterTypeCursorPerWorker,
                                             "contentFilterType", worker);
        PRESContentFilterTypeRW rw = {-100, REDA_WEAK_REFERENCE_INVALID};
        if (c != nullptr && REDACursor_gotoWeakReference(c, nullptr, &wr)) {
            REDACursor_copyReadWriteArea(c, nullptr, &rw, sizeof rw, 0, 0);
        }
        if (c != nullptr) REDACursor_finish(c);
        return rw._referenceCount;
    }

    /* What a failed create must leave: the counts of before, no record. */
    void expectNothingLeft(const char *name, int types, int endpoints)
    {
        EXPECT_EQ(endpoints, endpointCount());
        // The users of three filter types are added up, so a use that was not given back is
        // noticed whichever of them the failed create had chosen. The caller passes the sum it
        // expects.
        EXPECT_EQ(types, typeUsers("COUNTING") + typeUsers("DDSSQL") + typeUsers("JIXSQLFILTER"));
        EXPECT_EQ(0, PRESParticipant_getCFTCount(participant, worker));
        EXPECT_EQ(nullptr, PRESParticipant_lookupContentFilteredTopic(participant, name, worker));
    }

    PRESContentFilterPolicy policyOf(PRESContentFilteredTopic *t)
    {
        PRESContentFilterPolicy policy = {};
        EXPECT_TRUE(PRESContentFilteredTopic_getContentFilterPolicy(participant, t, &policy, worker));
        return policy;
    }

    // Associates the readers in order, which is also the order in which the service records its
    // notices: notice i belongs to reader i.
    void associateAll(PRESContentFilteredTopic *t)
    {
        for (PRESPsReader &r : readers) {
            int reason = 0;
            ASSERT_TRUE(PRESContentFilteredTopic_associateReader(t, &r, &reason, worker));
            EXPECT_EQ(PRES_RETCODE_OK, reason);
        }
    }

    void disassociateAll()
    {
        for (PRESPsReader &r : readers) {
            EXPECT_TRUE(PRESContentFilteredTopic_disassociateReader(participant, &r, nullptr, worker));
        }
    }
};

// With no filter name the default type is used. The expression "anything" would be no valid
// filter, and creation still succeeds because the handle is a fixed placeholder and not the result
// of a compile.
TEST_F(ContentFilteredTopicTest, CreateWithDefaultsUsesThePlaceholderThatPassesEverything)
{
    start();
    const int endpoints = endpointCount();
    int reason = 0;
    PRESContentFilteredTopic *t = create("F", "anything", {"1", "two"}, nullptr, &reason);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ(endpoints + 1, endpointCount());
    EXPECT_EQ(1, typeUsers("JIXSQLFILTER"));
    EXPECT_EQ(1, stringCount("F"));

    const PRESContentFilterPolicy policy = policyOf(t);
    EXPECT_EQ(PRES_CONTENT_FILTER_DEFAULT_HANDLE, policy.handle);
    // Only the low 32 bits of the placeholder are compared, so the check does not depend on how
    // wide a pointer is.
    EXPECT_EQ(0xDEADC0DEu, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(policy.handle)));
    EXPECT_EQ(1, policy.doFilter);
    EXPECT_EQ(1, policy.isBuiltin);
    ASSERT_NE(nullptr, policy.evaluate);
    // The placeholder's evaluate accepts even a null sample, which shows that it passes everything
    // without looking at the data.
    EXPECT_EQ(1, policy.evaluate(policy.owner, policy.filterObject, policy.handle, nullptr, nullptr));
    EXPECT_EQ(1, policy.evaluateOnSerialized(policy.owner, policy.filterObject, policy.handle,
                                             nullptr, nullptr));

    EXPECT_STREQ("F", PRESContentFilteredTopic_getTopicName(t, worker));
    EXPECT_STREQ("T", PRESContentFilteredTopic_getTypeName(t, worker));
    EXPECT_STREQ("JIXSQLFILTER", PRESContentFilteredTopic_getFilterName(t, worker));
    EXPECT_STREQ("anything", PRESContentFilteredTopic_getFilterExpression(t, worker));
    int32_t count = -1;
    char **parameters = PRESContentFilteredTopic_getFilterParameters(t, &count, &reason, worker);
    ASSERT_NE(nullptr, parameters);
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    ASSERT_EQ(2, count);
    EXPECT_STREQ("1", parameters[0]);
    EXPECT_STREQ("two", parameters[1]);
    EXPECT_EQ(related, PRESContentFilteredTopic_getRelatedTopic(t));
    EXPECT_EQ(nullptr, PRESContentFilteredTopic_getUserObject(t)) << "no user-object size";
    EXPECT_EQ(t, PRESParticipant_lookupContentFilteredTopic(participant, "F", worker));
    // The related topic is an ordinary topic, so its name must not be found among the filtered
    // ones.
    EXPECT_EQ(nullptr, PRESParticipant_lookupContentFilteredTopic(participant, "Rel", worker));

    /* iteration ends with OK */
    REDACursor *it = PRESParticipant_getCFTIterator(participant, &reason, worker);
    ASSERT_NE(nullptr, it);
    // The end of the iteration and an error both return null. Only the reason tells them apart,
    // which is why it is checked after the second call.
    EXPECT_EQ(t, PRESParticipant_getNextCFT(participant, &reason, it, worker));
    EXPECT_EQ(nullptr, PRESParticipant_getNextCFT(participant, &reason, it, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    PRESParticipant_returnCFTIterator(participant, it);
    EXPECT_EQ(1, PRESParticipant_getCFTCount(participant, worker));

    EXPECT_TRUE(PRESParticipant_destroyContentFilteredTopic(participant, &reason, t, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    expectNothingLeft("F", 0, endpoints);
    // A count of 1 above meant that the topic held its name; -1 means the name is no longer stored
    // at all.
    EXPECT_EQ(-1, stringCount("F"));
}

/* A parameter array with a missing string is a bad parameter: creation
 * makes no topic, a change keeps the parameters in force, and no reader is
 * ever handed a property packed from it. */
TEST_F(ContentFilteredTopicTest, AMissingParameterIsABadParameter)
{
    start();
    const int endpoints = endpointCount();
    // Each of the two positions is left out in turn, so a check that looked only at the first
    // string would be caught.
    for (size_t missing : {0u, 1u}) {
        SCOPED_TRACE(missing);
        char **parameters = makeParameters({"5", "ab"});
        ASSERT_NE(nullptr, parameters);
        parameters[missing] = nullptr;
        int reason = 0;
        PRESContentFilteredTopic *t = nullptr;
        {
            LogCapture log;
            t = PRESParticipant_createContentFilteredTopic(participant, &reason, "F", related,
                                                           "x > %0", parameters, 2, nullptr,
                                                           nullptr, worker);
            EXPECT_TRUE(log.contains("precondition")) << log.text();
        }
        EXPECT_EQ(nullptr, t);
        EXPECT_EQ(PRES_RETCODE_BAD_PARAMETER, reason);
        // This branch runs only if the create wrongly succeeds. It goes on to the packing, where a
        // missing string would do harm, and then removes the topic so that the later checks start
        // clean.
        if (t != nullptr) {
            /* what the readers are told is packed from the parameters */
            associateAll(t);
            disassociateAll();
            EXPECT_TRUE(
                PRESParticipant_destroyContentFilteredTopic(participant, nullptr, t, worker));
        }
        expectNothingLeft("F", 0, endpoints);
    }

    PRESContentFilteredTopic *t = create("F", "x > %0", {"5"}, "COUNTING");
    ASSERT_NE(nullptr, t);
    associateAll(t);
    // The notices of the three associations are dropped, so an empty list after the updates means
    // that the updates told nobody.
    service.filterNotices.clear();
    const int compiles = counting.compiles;
    // The same bad array goes through both update calls. In the second round a good new expression
    // comes with it, and that expression must not be kept either.
    for (bool newExpression : {false, true}) {
        SCOPED_TRACE(newExpression);
        char **parameters = makeParameters({"7"});
        ASSERT_NE(nullptr, parameters);
        parameters[0] = nullptr;
        int reason = 0;
        LogCapture log;
        EXPECT_FALSE(newExpression ? PRESContentFilteredTopic_updateFilterExpression(
                                         t, &reason, makeString("y < %0"), parameters, 1, worker)
                                   : PRESContentFilteredTopic_updateFilterParameters(
                                         t, &reason, parameters, 1, worker));
        EXPECT_EQ(PRES_RETCODE_BAD_PARAMETER, reason);
        EXPECT_TRUE(log.contains("precondition")) << log.text();
    }
    EXPECT_EQ(compiles, counting.compiles) << "nothing compiled";
    EXPECT_TRUE(service.filterNotices.empty()) << "no reader told";
    EXPECT_STREQ("x > %0", PRESContentFilteredTopic_getFilterExpression(t, worker));
    int32_t count = 0;
    char **kept = PRESContentFilteredTopic_getFilterParameters(t, &count, nullptr, worker);
    ASSERT_EQ(1, count);
    EXPECT_STREQ("5", kept[0]);
    disassociateAll();
    EXPECT_TRUE(PRESParticipant_destroyContentFilteredTopic(participant, nullptr, t, worker));
}

TEST_F(ContentFilteredTopicTest, FailedCreationsLeaveNothingBehind)
{
    start();
    const int endpoints = endpointCount();
    // Codes from the filter reach the caller unchanged, so a compile that reports 2 or -1 gives
    // exactly that reason. An unknown filter never gets as far as a compile and gives the general
    // error instead.
    struct Case {
        const char *what;
        const char *filter;
        const char *expression;
        int32_t failWith;
        int reason;
        const char *log;
    } cases[] = {
        {"unknown filter", "NOSUCH", "x", 0, PRES_RETCODE_ERROR,
         "content filter type NOSUCH is not registered"},
        {"compile error 2", "COUNTING", "x", 2, 2, "content filter compile error 2"},
        {"compile error -1", "COUNTING", "x", -1, -1, "content filter compile error -1"},
        {"compile error 1", "COUNTING", "bad", 0, 1, "content filter compile error 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A row with 0 here relies on its expression "bad" to make the compile fail with code 1.
        counting.failWith = c.failWith;
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(nullptr, create("F", c.expression, {"p"}, c.filter, &reason));
        EXPECT_EQ(c.reason, reason);
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        expectNothingLeft("F", 0, endpoints);
        EXPECT_EQ(-1, stringCount("F"));
    }
    counting.failWith = 0;

    /* a second topic of the same name: refused, the first untouched */
    PRESContentFilteredTopic *first = create("F", "x", {}, "COUNTING");
    ASSERT_NE(nullptr, first);
    // The duplicate is tried with the first topic's filter type and with another one. In the
    // second case the use of "DDSSQL" has to be given back, so its count ends at 0, while
    // "COUNTING" keeps the single use of the first topic.
    for (const char *filter : {"COUNTING", "DDSSQL"}) {
        SCOPED_TRACE(filter);
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(nullptr, create("F", "y", {}, filter, &reason));
        EXPECT_EQ(PRES_RETCODE_ALREADY_EXISTS, reason);
        // Two messages are accepted because the test fixes the refusal and its reason, not the
        // place where the duplicate name is noticed.
        EXPECT_TRUE(log.contains("already exists") || log.contains("name 'F' is not unique"))
            << log.text();
    }
    EXPECT_EQ(1, stringCount("F"));
    EXPECT_EQ(1, typeUsers("COUNTING"));
    EXPECT_EQ(0, typeUsers("DDSSQL"));
    EXPECT_EQ(endpoints + 1, endpointCount());
    EXPECT_STREQ("x", PRESContentFilteredTopic_getFilterExpression(first, worker));
    EXPECT_TRUE(PRESParticipant_destroyContentFilteredTopic(participant, nullptr, first, worker));
    EXPECT_TRUE(counting.allFinalizedOnce());
}

class ContentFilteredTopicLimitedReferencesTest : public ContentFilteredTopicTest {
protected:
    // The property is chosen in the constructor because googletest runs SetUp after it, so the
    // choice is already made when the fixture is set up.
    ContentFilteredTopicLimitedReferencesTest() { databaseProperty = &kJixTestLimitedReferences; }
};

/* A topic whose new record gets no weak reference (the database ran out of
 * them) is not created: the create fails with no record left and the
 * related topic's endpoint count, the filter type's users and the name's
 * count as before, whether the name was new (its own reference took the
 * last one) or held already, and nothing was compiled; with references
 * back the same topic is created and destroyed once. */
TEST_F(ContentFilteredTopicLimitedReferencesTest, ACreateWithoutReferenceLeavesNoRecord)
{
    start();
    const int endpoints = endpointCount();
    REDAWeakReference held = REDA_WEAK_REFERENCE_INVALID;
    // This name is stored before the references run out, so in the second row the create needs no
    // new reference for its name and fails on the record alone.
    ASSERT_TRUE(
        PRESParticipant_addStringWeakReference(participant, nullptr, &held, "HELD", worker));
    // For the new name one reference is left: the name takes it and the record finds none. For the
    // held name none is left, as the name already has its own. Both rows thus fail at the same
    // point, the record, with a different name count to restore.
    const struct {
        const char *name;
        int32_t left; /* references left before the create */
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
                EXPECT_EQ(nullptr, create(c.name, "x > %0", {"5"}, "COUNTING", &reason));
                EXPECT_EQ(PRES_RETCODE_OUT_OF_RESOURCES, reason);
            }
            // The references are given back before the counts are read and before the second
            // create, which needs them for its name and record.
            padding.release();
        }
        expectNothingLeft(c.name, 0, endpoints);
        EXPECT_EQ(c.count, stringCount(c.name));
        // The record is made before the filter is compiled, so a create that fails for want of a
        // reference never reaches the filter.
        EXPECT_EQ(0, counting.compiles);

        PRESContentFilteredTopic *t = create(c.name, "x > %0", {"5"}, "COUNTING", &reason);
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        EXPECT_EQ(1, PRESParticipant_getCFTCount(participant, worker));
        EXPECT_EQ(t, PRESParticipant_lookupContentFilteredTopic(participant, c.name, worker));
        EXPECT_EQ(endpoints + 1, endpointCount());
        EXPECT_EQ(1, typeUsers("COUNTING"));
        EXPECT_TRUE(PRESParticipant_destroyContentFilteredTopic(participant, &reason, t, worker));
        expectNothingLeft(c.name, 0, endpoints);
        EXPECT_EQ(c.count, stringCount(c.name));
        EXPECT_TRUE(counting.allFinalizedOnce());
        // Reset for the next row, whose failed create is again expected to compile nothing. The
        // good create of this row did compile once.
        counting.compiles = 0;
    }
    EXPECT_TRUE(PRESParticipant_removeStringWeakReference(participant, &held, worker));
}

TEST_F(ContentFilteredTopicTest, ReadersAreToldThePackedPropertyAndHoldDestroyBack)
{
    start();
    const int endpoints = endpointCount();
    PRESContentFilteredTopic *t = create("F", "x > %0", {"5", "ab"}, "COUNTING");
    ASSERT_NE(nullptr, t);
    associateAll(t);
    ASSERT_EQ(3u, service.filterNotices.size());
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const RecordingService::FilterNotice &n = service.filterNotices[i];
        EXPECT_EQ(&readers[i], n.reader);
        EXPECT_EQ(kPackedWithParameters, n.property);
        EXPECT_EQ(2, n.parameterCount);
        // The readers get the same handle that the topic holds. It is shared and not copied, so
        // the topic alone finalizes it.
        EXPECT_EQ(counting.made.back(), n.policy.handle);
        // The signature is the MD5 of the packed octets without the last zero: 26 of the 27 octets
        // here.
        EXPECT_EQ(systemMd5(kPackedWithParameters.substr(0, 26)), signatureOf(n.policy));
    }
    EXPECT_EQ(signatureOf(service.filterNotices[0].policy), signatureOf(policyOf(t)));

    /* lookups through the topic's own name and the related topic's */
    int through = -1;
    PRESPsReader *found = PRESContentFilteredTopic_lookupDataReader(participant, "F", &through, worker);
    // Which of the three readers is found is left open; any of them is a right answer as long as
    // it belongs to the topic.
    EXPECT_TRUE(found >= &readers[0] && found <= &readers[2]);
    // The flag tells how the name matched: 0 for the filtered topic's own name, 1 when the reader
    // was found through the related topic's name.
    EXPECT_EQ(0, through);
    found = PRESContentFilteredTopic_lookupDataReader(participant, "Rel", &through, worker);
    EXPECT_TRUE(found >= &readers[0] && found <= &readers[2]);
    EXPECT_EQ(1, through);
    EXPECT_EQ(nullptr, PRESContentFilteredTopic_lookupDataReader(participant, "None", &through, worker));

    {
        LogCapture log;
        int reason = 0;
        EXPECT_FALSE(PRESParticipant_destroyContentFilteredTopic(participant, &reason, t, worker));
        EXPECT_EQ(PRES_RETCODE_PRECONDITION_NOT_MET, reason);
        EXPECT_TRUE(log.contains("has 3 endpoints on contentfilteredtopic")) << log.text();
        // The refused destroy must stop before it touches the filter, since the three readers
        // still hold its handle.
        EXPECT_TRUE(counting.finalized.empty());
    }
    /* a reader never associated: success, nothing changed */
    PRESPsReader stranger = {&service.base};
    // The call succeeds for a reader with no association, so cleanup code may call it without
    // asking first. It must not lower the topic's reader count, which the three calls that follow
    // bring to zero.
    EXPECT_TRUE(PRESContentFilteredTopic_disassociateReader(participant, &stranger, nullptr, worker));
    disassociateAll();
    EXPECT_EQ(nullptr, PRESContentFilteredTopic_lookupDataReader(participant, "F", &through, worker));
    int reason = 0;
    EXPECT_TRUE(PRESParticipant_destroyContentFilteredTopic(participant, &reason, t, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ(1u, counting.made.size());
    EXPECT_TRUE(counting.allFinalizedOnce());
    expectNothingLeft("F", 0, endpoints);
}

/* At most 100000 weak references and 1 at first: blocks of 2, 2, 4, ...
 * slots, so a few hundred interned names reach block 8, whose indices are
 * negative and sort below the empty reference. */
class ContentFilteredTopicUpperBlockTest : public ContentFilteredTopicTest {
protected:
    // Set before SetUp runs, so that the fixture starts with this database property.
    ContentFilteredTopicUpperBlockTest() { databaseProperty = &JIX_TEST_UPPER_BLOCK_DATABASE; }
};

TEST_F(ContentFilteredTopicUpperBlockTest, ReaderOfATopicRecordOfANegativeIndexIsFound)
{
    start();
    // The fillers live until the end of the test, which keeps the lower blocks full while the
    // topic's record is created.
    PRESTestUpperBlockNames fillers(participant, worker);
    ASSERT_TRUE(fillers.fill());
    PRESContentFilteredTopic *t = create("F", "x > %0", {"5"}, "COUNTING");
    ASSERT_NE(nullptr, t);
    // Makes sure that the case under test was reached: the index has to lie below -1, the index of
    // the empty reference. With an ordinary index the lookups below would pass and prove nothing.
    ASSERT_LT(t->selfWR.index, -1);
    associateAll(t);
    int through = -1;
    // The lookup searches by the topic's reference, so this fails if the search takes the empty
    // reference as the lowest possible key and starts above the negative index.
    PRESPsReader *found = PRESContentFilteredTopic_lookupDataReader(participant, "F", &through, worker);
    EXPECT_TRUE(found >= &readers[0] && found <= &readers[2]) << found;
    EXPECT_EQ(0, through);
    found = PRESContentFilteredTopic_lookupDataReader(participant, "Rel", &through, worker);
    EXPECT_TRUE(found >= &readers[0] && found <= &readers[2]) << found;
    EXPECT_EQ(1, through);
    disassociateAll();
    EXPECT_TRUE(PRESParticipant_destroyContentFilteredTopic(participant, nullptr, t, worker));
}

TEST_F(ContentFilteredTopicTest, PackedPropertyWithoutParametersEndsAfterTheExpression)
{
    start();
    PRESContentFilteredTopic *t = create("F", "x > %0", {}, "COUNTING");
    ASSERT_NE(nullptr, t);
    ASSERT_TRUE(PRESContentFilteredTopic_associateReader(t, &readers[0], nullptr, worker));
    ASSERT_EQ(1u, service.filterNotices.size());
    EXPECT_EQ(kPackedNoParameters, service.filterNotices[0].property);
    EXPECT_EQ(0, service.filterNotices[0].parameterCount);
    // Without parameters the packed property ends at the expression's zero, so the signature
    // covers 21 of its 22 octets.
    EXPECT_EQ(systemMd5(kPackedNoParameters.substr(0, 21)),
              signatureOf(service.filterNotices[0].policy));

    /* The same through the packing itself: one empty string at the
     * parameters position. */
    REDACursor *c = PRESTest_startCursor(participant->contentFilteredTopicCursorPerWorker,
                                         "contentFilteredTopic", worker);
    ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &t->selfWR));
    PRESContentFilterProperty property;
    // The topic pointer is a member inside the read-write area of its record, so taking its offset
    // away gives the start of that area, which the packing needs next to the key and the read-only
    // area.
    ASSERT_TRUE(PRESContentFilteredTopic_createFilterProperty(
        participant, &property, static_cast<const REDAWeakReference *>(REDACursor_getKeyFnc(c)),
        REDACursor_getReadOnlyAreaFnc(c),
        reinterpret_cast<char *>(t) - offsetof(PRESContentFilteredTopicRW, topicObject), worker));
    REDACursor_finish(c);
    EXPECT_EQ(22u, property.totalLength);
    EXPECT_EQ(256u, property.maximum);
    // The parameters pointer stands one past the counted length, at an extra zero octet. That
    // octet is not part of the 22 but needs room in the buffer all the same.
    EXPECT_EQ(property.buffer + 22, property.parameters);
    EXPECT_STREQ("", property.parameters);
    EXPECT_STREQ("COUNTING", property.filterClassName);

    /* the empty property's signature is all zero */
    PRESContentFilterPolicy policy;
    // The policy is filled with another value first, so a zero signature can only have been
    // written by the call.
    std::memset(&policy, 0xAB, sizeof policy);
    PRESContentFilterProperty empty = {};
    PRESContentFilteredTopic_createFilterSignature(&empty, &policy);
    EXPECT_EQ(std::string(16, '\0'), signatureOf(policy));

    /* the heap copy of a packed property, and its finalize */
    PRESContentFilterProperty heap = {};
    // A heap copy is recognized by its null buffer: its strings are allocated one by one and no
    // longer point into the packed buffer, which the check on the expression's address confirms.
    ASSERT_TRUE(PRESContentFilterProperty_copy(&heap, &property));
    EXPECT_EQ(nullptr, heap.buffer);
    EXPECT_STREQ("x > %0", heap.filterExpression);
    EXPECT_NE(property.filterExpression, heap.filterExpression);
    PRESContentFilterProperty_finalize(&heap);
    // A plain struct copy that shares the pool buffer with the original. Finalizing it clears its
    // string pointers but neither frees nor forgets the buffer, so the original can still be given
    // back through destroyFilterProperty.
    PRESContentFilterProperty packedDestination = property;
    EXPECT_FALSE(PRESContentFilterProperty_copy(&packedDestination, &heap))
        << "a packed destination is refused";
    PRESContentFilterProperty_finalize(&packedDestination);
    EXPECT_EQ(property.buffer, packedDestination.buffer) << "the pool buffer stays for its taker";
    EXPECT_EQ(nullptr, packedDestination.filterExpression);

    PRESContentFilteredTopic_destroyFilterProperty(participant, &property);
    EXPECT_EQ(nullptr, property.buffer);
    EXPECT_TRUE(PRESContentFilteredTopic_disassociateReader(participant, &readers[0], nullptr, worker));
    EXPECT_TRUE(PRESParticipant_destroyContentFilteredTopic(participant, nullptr, t, worker));
}

/* Each field of the packed property overflowing in turn, by one octet and
 * by several (the log names the end the whole field would reach); the
 * expression ending exactly at the maximum leaves no room for the
 * parameters' zero. */
TEST_F(ContentFilteredTopicTest, PropertyTooLongNamesTheFirstFieldThatOverflows)
{
    // The five fields end at 2, 6, 15, 22 and 27. With a maximum of 3 the name fits and "Rel"
    // would end at 6, so that is the field and length logged. With 22 the expression fits exactly,
    // and the end given is 23, for the zero octet the parameters need at least.
    struct Case {
        int32_t maximum;
        const char *field;
        int end;
    } cases[] = {
        {1, "content filter name", 2},  {5, "related topic name", 6},
        {14, "filter name", 15},         {21, "filter expression", 22},
        {22, "filter parameters", 23},   {26, "filter parameters", 27},
        {3, "related topic name", 6},    {8, "filter name", 15},
        {16, "filter expression", 22},   {24, "filter parameters", 27},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maximum);
        // The maximum belongs to the participant, so every row needs a new one; finish at the end
        // of the loop makes room for it.
        start(c.maximum);
        PRESContentFilteredTopic *t = create("F", "x > %0", {"5", "ab"}, "COUNTING");
        ASSERT_NE(nullptr, t);
        {
            LogCapture log;
            int reason = 0;
            EXPECT_FALSE(PRESContentFilteredTopic_associateReader(t, &readers[0], &reason, worker));
            EXPECT_EQ(PRES_RETCODE_ERROR, reason);
            const std::string message =
                std::string("!copy content filtered property \"") + c.field +
                "\" field: reached maximum length for content filter property (current length: " +
                std::to_string(c.end) + ", max. length: " + std::to_string(c.maximum) +
                "). Please consider increasing contentfilter_property_max_length parameter under "
                "participant's resource limits.";
            EXPECT_TRUE(log.contains(message)) << log.text();
            EXPECT_TRUE(log.contains("!copy sequence for content filtered property data"));
        }
        EXPECT_TRUE(service.filterNotices.empty());
        // The destroy succeeds only if the failed association left no reader counted, as a topic
        // with readers refuses to go.
        EXPECT_TRUE(PRESParticipant_destroyContentFilteredTopic(participant, nullptr, t, worker))
            << "no reader was counted";
        finish();
    }
    start(27);
    PRESContentFilteredTopic *t = create("F", "x > %0", {"5", "ab"}, "COUNTING");
    ASSERT_NE(nullptr, t);
    EXPECT_TRUE(PRESContentFilteredTopic_associateReader(t, &readers[0], nullptr, worker))
        << "exactly the maximum fits";
    EXPECT_TRUE(PRESContentFilteredTopic_disassociateReader(participant, &readers[0], nullptr, worker));
    EXPECT_TRUE(PRESParticipant_destroyContentFilteredTopic(participant, nullptr, t, worker));
}

/* A reader that refuses the filter is not associated: it is not found,
 * not counted, and a later association counts it once. */
TEST_F(ContentFilteredTopicTest, AReaderThatRefusesTheFilterIsNotCounted)
{
    start();
    const int endpoints = endpointCount();
    PRESContentFilteredTopic *t = create("F", "x > %0", {"5"}, "COUNTING");
    ASSERT_NE(nullptr, t);
    int through = -1;
    // This mark makes the recording service turn the filter down for this reader, after the topic
    // has already packed and offered it.
    readers[0].refuseFilter = 1;
    {
        LogCapture log;
        int reason = 0;
        EXPECT_FALSE(PRESContentFilteredTopic_associateReader(t, &readers[0], &reason, worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    }
    EXPECT_EQ(nullptr,
              PRESContentFilteredTopic_lookupDataReader(participant, "F", &through, worker));
    EXPECT_EQ(nullptr,
              PRESContentFilteredTopic_lookupDataReader(participant, "Rel", &through, worker));
    /* a refusal after a good association keeps the one it had */
    readers[0].refuseFilter = 0;
    ASSERT_TRUE(PRESContentFilteredTopic_associateReader(t, &readers[0], nullptr, worker));
    readers[0].refuseFilter = 1;
    {
        LogCapture log;
        // The reader already has an association when it refuses this time. Undoing the failed call
        // must not take that earlier one away, and the lookup and the count of 1 below show that
        // it is still there.
        EXPECT_FALSE(PRESContentFilteredTopic_associateReader(t, &readers[0], nullptr, worker));
    }
    readers[0].refuseFilter = 0;
    EXPECT_EQ(&readers[0],
              PRESContentFilteredTopic_lookupDataReader(participant, "F", &through, worker));
    {
        LogCapture log;
        int reason = 0;
        EXPECT_FALSE(PRESParticipant_destroyContentFilteredTopic(participant, &reason, t, worker));
        EXPECT_EQ(PRES_RETCODE_PRECONDITION_NOT_MET, reason);
        EXPECT_TRUE(log.contains("has 1 endpoints on contentfilteredtopic")) << log.text();
    }
    /* one disassociation releases the topic */
    EXPECT_TRUE(
        PRESContentFilteredTopic_disassociateReader(participant, &readers[0], nullptr, worker));
    EXPECT_EQ(nullptr,
              PRESContentFilteredTopic_lookupDataReader(participant, "F", &through, worker));
    int reason = 0;
    EXPECT_TRUE(PRESParticipant_destroyContentFilteredTopic(participant, &reason, t, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_TRUE(counting.allFinalizedOnce());
    expectNothingLeft("F", 0, endpoints);
}

TEST_F(ContentFilteredTopicTest, ParameterUpdateTellsEveryReaderAndARefusalIsOnlyAWarning)
{
    start();
    for (const char *filter : {"COUNTING", "DDSSQL"}) {
        SCOPED_TRACE(filter);
        CountingFilter &f = std::strcmp(filter, "DDSSQL") == 0 ? sql : counting;
        // True for the type whose filters are compiled afresh: there the topic finalizes the old
        // handle itself, whereas the other type takes it over during the compile.
        const bool afresh = &f == &sql;
        PRESContentFilteredTopic *t = create("F", "x > %0", {"5"}, filter);
        ASSERT_NE(nullptr, t);
        associateAll(t);
        void *const oldHandle = policyOf(t).handle;
        service.filterNotices.clear();
        // The middle reader refuses, so the test also sees whether the ones after it are still
        // told. The update succeeds all the same and only logs the refusal.
        readers[1].refuseFilter = 1;
        {
            LogCapture log;
            int reason = 0;
            EXPECT_TRUE(PRESContentFilteredTopic_updateFilterParameters(t, &reason,
                                                                        makeParameters({"77"}), 1,
                                                                        worker));
            EXPECT_EQ(PRES_RETCODE_OK, reason);
            EXPECT_TRUE(log.contains("failed to update reader's filter parameters")) << log.text();
        }
        readers[1].refuseFilter = 0;
        void *const newHandle = policyOf(t).handle;
        EXPECT_NE(oldHandle, newHandle);
        EXPECT_EQ(afresh ? nullptr : oldHandle, f.previousSeen.back());
        // Both ways of replacing a filter must end in exactly one finalize of the old handle, and
        // the count does not say which side did it.
        EXPECT_EQ(1, f.finalized[oldHandle]) << "finalized by us, or taken by the filter";
        ASSERT_EQ(3u, service.filterNotices.size());
        for (const RecordingService::FilterNotice &n : service.filterNotices) {
            EXPECT_EQ(newHandle, n.policy.handle);
            // The expected octets are put together around the filter name: 6 in front, then 8 for
            // the expression with its two zeros and 3 for "77", which gives the 11 in the second
            // length.
            EXPECT_EQ(std::string("F\0Rel\0", 6) + filter + std::string("\0x > %0\0" "77\0", 11),
                      n.property);
        }
        int32_t count = 0;
        char **parameters = PRESContentFilteredTopic_getFilterParameters(t, &count, nullptr, worker);
        ASSERT_EQ(1, count);
        EXPECT_STREQ("77", parameters[0]);

        /* a new expression as well */
        EXPECT_TRUE(PRESContentFilteredTopic_updateFilterExpression(
            t, nullptr, makeString("y < %0"), makeParameters({"1"}), 1, worker));
        EXPECT_STREQ("y < %0", PRESContentFilteredTopic_getFilterExpression(t, worker));
        disassociateAll();
        EXPECT_TRUE(PRESParticipant_destroyContentFilteredTopic(participant, nullptr, t, worker));
        // Three compiles succeeded: the create, the new parameters and the new expression. After
        // the destroy each of their handles is finalized once.
        EXPECT_EQ(3u, f.made.size());
        EXPECT_TRUE(f.allFinalizedOnce());
        service.filterNotices.clear();
    }
}

TEST_F(ContentFilteredTopicTest, AnExpressionThatDoesNotCompileLeavesTheOldFilterInForce)
{
    start();
    for (const char *filter : {"COUNTING", "DDSSQL"}) {
        SCOPED_TRACE(filter);
        CountingFilter &f = std::strcmp(filter, "DDSSQL") == 0 ? sql : counting;
        PRESContentFilteredTopic *t = create("F", "x > %0", {"5"}, filter);
        ASSERT_NE(nullptr, t);
        associateAll(t);
        void *const handle = policyOf(t).handle;
        service.filterNotices.clear();
        for (int32_t code : {1, 2}) {
            LogCapture log;
            int reason = 0;
            // The failure is switched on just for the update and off again right after, so the
            // later destroy and the next create meet a working filter.
            f.failWith = code;
            EXPECT_FALSE(PRESContentFilteredTopic_updateFilterExpression(
                t, &reason, makeString("bad"), makeParameters({"9", "10"}), 2, worker));
            f.failWith = 0;
            EXPECT_EQ(code, reason);
            EXPECT_TRUE(log.contains("content filter compile error " + std::to_string(code)));
            // The expression, the parameters and their count must all be the old ones. A change
            // that swapped its texts in before compiling and forgot one on the way back would fail
            // here.
            EXPECT_STREQ("x > %0", PRESContentFilteredTopic_getFilterExpression(t, worker));
            int32_t count = 0;
            char **parameters = PRESContentFilteredTopic_getFilterParameters(t, &count, nullptr, worker);
            ASSERT_EQ(1, count);
            EXPECT_STREQ("5", parameters[0]);
            EXPECT_EQ(handle, policyOf(t).handle);
        }
        // A notice is allowed as long as it carries the old handle; what must not happen is that a
        // reader learns of a filter that never came into force.
        for (const RecordingService::FilterNotice &n : service.filterNotices) {
            EXPECT_EQ(handle, n.policy.handle) << "no reader told of a new handle";
        }
        // Neither side may have finalized the old handle after the two failed changes, since the
        // readers are still using it.
        EXPECT_TRUE(f.finalized.empty());
        disassociateAll();
        EXPECT_TRUE(PRESParticipant_destroyContentFilteredTopic(participant, nullptr, t, worker));
        EXPECT_TRUE(f.allFinalizedOnce());
    }
}

/* A change may hand back what the topic already holds: the stored
 * parameter array with a new expression, or the stored expression with new
 * parameters. What is handed back stays the topic's. */
TEST_F(ContentFilteredTopicTest, AChangeThatHandsBackTheStoredTextsKeepsThem)
{
    start();
    for (const char *filter : {"COUNTING", "DDSSQL"}) {
        SCOPED_TRACE(filter);
        PRESContentFilteredTopic *t = create("F", "x > %0", {"5"}, filter);
        ASSERT_NE(nullptr, t);
        associateAll(t);

        int32_t count = 0;
        char **stored = PRESContentFilteredTopic_getFilterParameters(t, &count, nullptr, worker);
        ASSERT_EQ(1, count);
        int reason = 0;
        // The array passed here is the topic's own. An update that freed the old parameters before
        // storing the new ones would go on to use freed memory.
        EXPECT_TRUE(PRESContentFilteredTopic_updateFilterExpression(
            t, &reason, makeString("y < %0"), stored, count, worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);

        // The getter returns a const string while the update takes a writable one, so the cast is
        // needed to hand the stored pointer back.
        char *expression =
            const_cast<char *>(PRESContentFilteredTopic_getFilterExpression(t, worker));
        EXPECT_TRUE(PRESContentFilteredTopic_updateFilterExpression(
            t, &reason, expression, makeParameters({"6"}), 1, worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);

        EXPECT_STREQ("y < %0", PRESContentFilteredTopic_getFilterExpression(t, worker));
        char **parameters =
            PRESContentFilteredTopic_getFilterParameters(t, &count, nullptr, worker);
        ASSERT_EQ(1, count);
        EXPECT_STREQ("6", parameters[0]);
        service.filterNotices.clear();
        // Here the parameters in force are handed back with no other change. The readers are still
        // told, and the property they get is packed from texts that must still be valid.
        EXPECT_TRUE(
            PRESContentFilteredTopic_updateFilterParameters(t, &reason, parameters, count, worker));
        ASSERT_EQ(3u, service.filterNotices.size());
        EXPECT_EQ(std::string("F\0Rel\0", 6) + filter +
                      std::string("\0y < %0\0"
                                  "6\0",
                                  10),
                  service.filterNotices.back().property);
        disassociateAll();
        EXPECT_TRUE(PRESParticipant_destroyContentFilteredTopic(participant, nullptr, t, worker));
        service.filterNotices.clear();
    }
}

TEST_F(ContentFilteredTopicTest, PackedCopyIsBoundedByTheDestination)
{
    start();
    char source[64];
    const std::string packed = kPackedWithParameters;
    std::memcpy(source, packed.data(), packed.size());
    // The source is laid out by hand to match the packed string: the names at 0, 2 and 6, the
    // expression at 15 and the parameters at 22.
    PRESContentFilterProperty src = {};
    src.buffer = source;
    src.maximum = static_cast<uint32_t>(packed.size());
    src.totalLength = src.maximum;
    src.contentFilterTopicName = source;
    src.relatedTopicName = source + 2;
    src.filterClassName = source + 6;
    src.filterExpression = source + 15;
    src.parameters = source + 22;
    src.parameterCount = 2;

    // The sizes are checked from both sides. A length of 20 ends inside the expression, and a
    // count of 3 asks for a string beyond the two packed ones. With no parameters 22 octets are
    // counted but 23 are needed, because a zero octet still goes to the parameters position.
    struct Case {
        const char *what;
        uint32_t maximum;
        uint32_t sourceLength;
        int32_t sourceCount;
        bool copied;
    } cases[] = {
        {"exact room", 27, 27, 2, true},
        {"maximum below the source's length", 26, 27, 2, false},
        {"length claiming less than the strings", 20, 20, 2, false},
        {"count past the packed strings", 27, 27, 3, false},
        {"no parameters still needs the zero octet", 22, 22, 0, false},
        {"no parameters with room for the zero octet", 23, 22, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char destination[64];
        // The fill makes a write past the limit visible: after the copy, the octet at the
        // destination's maximum must still be the filler, also when the copy was refused.
        std::memset(destination, 'Z', sizeof destination);
        PRESContentFilterProperty dst = {};
        dst.buffer = destination;
        dst.maximum = c.maximum;
        PRESContentFilterProperty s = src;
        s.totalLength = c.sourceLength;
        s.parameterCount = c.sourceCount;
        EXPECT_EQ(c.copied, PRESParticipant_copyContentFilterProperty(&dst, &s) == 1);
        EXPECT_EQ('Z', destination[c.maximum]) << "nothing past the destination's maximum";
        if (c.copied) {
            EXPECT_EQ(packed.substr(0, dst.totalLength), std::string(destination, dst.totalLength));
            EXPECT_EQ(c.sourceCount, dst.parameterCount);
            // The copied pointers must lead into the destination. A plain struct copy would leave
            // them pointing at the source buffer.
            EXPECT_EQ(destination + 22, dst.parameters);
        }
    }
    // A destination that claims room but has no buffer is refused, so the maximum alone is never
    // trusted as proof of space.
    PRESContentFilterProperty noBuffer = {};
    noBuffer.maximum = 100;
    EXPECT_FALSE(PRESParticipant_copyContentFilterProperty(&noBuffer, &src));
}

TEST_F(ContentFilteredTopicTest, ReaderPolicyFromAReceivedProperty)
{
    start();
    /* a property as a remote reader's announcement brings it */
    std::string packed = std::string("F\0Rel\0", 6) + "DDSSQL" + std::string("\0x > %0\0", 8);
    std::vector<std::string> values;
    // There are 101 values, "0" to "100", one more than a received property may carry. The rows
    // pick how many of them are used.
    for (int i = 0; i < 101; ++i) values.push_back(std::to_string(i));
    std::string parameterOctets;
    for (const std::string &v : values) parameterOctets += v + '\0';
    std::vector<char> buffer(packed.begin(), packed.end());
    const size_t parametersAt = buffer.size();
    buffer.insert(buffer.end(), parameterOctets.begin(), parameterOctets.end());
    // Builds a property over the first count parameters of the shared buffer. The names take 20
    // octets, so three parameters of one digit give a length of 26, while the maximum stays that
    // of the whole buffer.
    auto propertyOf = [&](int32_t count) {
        PRESContentFilterProperty p = {};
        p.buffer = buffer.data();
        p.maximum = static_cast<uint32_t>(buffer.size());
        p.contentFilterTopicName = buffer.data();
        p.relatedTopicName = buffer.data() + 2;
        p.filterClassName = buffer.data() + 6;
        p.filterExpression = buffer.data() + 13;
        p.parameters = buffer.data() + parametersAt;
        p.parameterCount = count;
        size_t length = parametersAt;
        for (int32_t i = 0; i < count; ++i) length += values[static_cast<size_t>(i)].size() + 1;
        p.totalLength = static_cast<uint32_t>(length);
        return p;
    };

    PRESContentFilterPolicy policy = {};
    int reason = 0;
    EXPECT_TRUE(PRESParticipant_createContentFilteredTopicPolicy(participant, &reason, 7, nullptr,
                                                                 &policy, nullptr, nullptr, "T",
                                                                 worker));
    EXPECT_EQ(0, policy.doFilter) << "no property: not filtered";
    // A property without a filter name counts as no filter at all: the call succeeds and leaves
    // filtering off, in contrast to the other missing names below, which make it fail.
    PRESContentFilterProperty unnamed = propertyOf(0);
    unnamed.contentFilterTopicName = nullptr;
    EXPECT_TRUE(PRESParticipant_createContentFilteredTopicPolicy(participant, &reason, 7, &unnamed,
                                                                 &policy, nullptr, nullptr, "T",
                                                                 worker));
    EXPECT_EQ(0, policy.doFilter);

    // In the row with a count past the length, the buffer does hold a fourth string, but the
    // length ends after the third. The limit that counts is therefore the stated length and not
    // the memory that happens to follow.
    struct Case {
        const char *what;
        int32_t count;
        void (*spoil)(PRESContentFilterProperty *);
        bool ok;
        bool silent;
    } cases[] = {
        {"100 parameters", 100, nullptr, true, true},
        {"101 parameters", 101, nullptr, false, false},
        {"no related topic name", 1,
         [](PRESContentFilterProperty *p) { p->relatedTopicName = nullptr; }, false, true},
        {"no expression", 1, [](PRESContentFilterProperty *p) { p->filterExpression = nullptr; },
         false, true},
        {"no class name", 1, [](PRESContentFilterProperty *p) { p->filterClassName = nullptr; },
         false, true},
        {"length ends inside the last parameter", 3,
         [](PRESContentFilterProperty *p) { p->totalLength -= 1; }, false, false},
        {"count past the length", 3, [](PRESContentFilterProperty *p) { p->parameterCount = 4; },
         false, false},
        {"parameters outside the buffer", 1,
         [](PRESContentFilterProperty *p) { p->parameters = p->buffer + p->maximum; }, false,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PRESContentFilterProperty p = propertyOf(c.count);
        if (c.spoil != nullptr) c.spoil(&p);
        // Taken before the call, so that the rows which fail can show that they were refused
        // before any compile.
        const int compiles = sql.compiles;
        LogCapture log;
        std::memset(&policy, 0, sizeof policy);
        EXPECT_EQ(c.ok, PRESParticipant_createContentFilteredTopicPolicy(
                            participant, &reason, 7, &p, &policy, nullptr, nullptr, "T", worker) == 1);
        EXPECT_EQ(c.silent, log.text().empty()) << log.text();
        EXPECT_EQ(c.ok ? 1 : 0, policy.doFilter);
        EXPECT_EQ(c.ok ? compiles + 1 : compiles, sql.compiles);
        if (c.ok) {
            ASSERT_EQ(static_cast<size_t>(c.count), sql.parametersSeen.back().size());
            // Entry 99 is the hundredth parameter, so seeing "99" there shows that the strings
            // were split correctly up to the limit.
            EXPECT_EQ("99", sql.parametersSeen.back()[99]);
            EXPECT_EQ(7, policy.owner);
            EXPECT_EQ(1, policy.isBuiltin);
            // As for a property the topic packs itself, the last zero is left out, so both ends of
            // a filter reach the same signature from the same octets.
            EXPECT_EQ(systemMd5(std::string(buffer.data(), p.totalLength - 1)), signatureOf(policy));
            PRESParticipant_finalizeContentFilteredTopicPolicy(&policy);
        }
    }

    /* a previous policy: afresh for DDSSQL (the previous one finalized
     * after the compile), handed over otherwise */
    PRESContentFilterProperty p = propertyOf(1);
    PRESContentFilterPolicy first = {};
    ASSERT_TRUE(PRESParticipant_createContentFilteredTopicPolicy(participant, nullptr, 7, &p, &first,
                                                                 nullptr, nullptr, "T", worker));
    PRESContentFilterPolicy second = {};
    ASSERT_TRUE(PRESParticipant_createContentFilteredTopicPolicy(participant, nullptr, 7, &p, &second,
                                                                 &first, nullptr, "T", worker));
    EXPECT_EQ(nullptr, sql.previousSeen.back());
    // With a fresh compile the filter does not take the previous handle, so the call itself has to
    // finalize it once the new one exists.
    EXPECT_EQ(1, sql.finalized[first.handle]);
    PRESParticipant_finalizeContentFilteredTopicPolicy(&second);
    EXPECT_TRUE(sql.allFinalizedOnce());

    // The 19 octets are 2, 4 and 9 for the names, 2 for "x" and 2 for "5", which puts the
    // expression at 15 and the parameter at 17.
    std::string handover = std::string("F\0Rel\0COUNTING\0x\0" "5\0", 19);
    PRESContentFilterProperty h = {};
    h.buffer = &handover[0];
    h.maximum = h.totalLength = 19;
    h.contentFilterTopicName = &handover[0];
    h.relatedTopicName = &handover[2];
    h.filterClassName = &handover[6];
    h.filterExpression = &handover[15];
    h.parameters = &handover[17];
    h.parameterCount = 1;
    PRESContentFilterPolicy a = {};
    PRESContentFilterPolicy b = {};
    ASSERT_TRUE(PRESParticipant_createContentFilteredTopicPolicy(participant, nullptr, 7, &h, &a,
                                                                 nullptr, nullptr, "T", worker));
    ASSERT_TRUE(PRESParticipant_createContentFilteredTopicPolicy(participant, nullptr, 7, &h, &b, &a,
                                                                 nullptr, "T", worker));
    EXPECT_EQ(a.handle, counting.previousSeen.back());
    counting.failWith = 2;
    {
        LogCapture log;
        int code = 0;
        // The first policy is reused as the output and no previous one is given, so this failure
        // cannot touch the handle that the second policy holds.
        EXPECT_FALSE(PRESParticipant_createContentFilteredTopicPolicy(participant, &code, 7, &h, &a,
                                                                      nullptr, nullptr, "T", worker));
        EXPECT_EQ(2, code);
        EXPECT_TRUE(log.contains("content filter compile error 2"));
    }
    counting.failWith = 0;
    PRESParticipant_finalizeContentFilteredTopicPolicy(&b);
    // The first handle was taken over by the second compile and the second was finalized through
    // its policy, so each is counted once.
    EXPECT_TRUE(counting.allFinalizedOnce());

    h.filterClassName = const_cast<char *>("NOSUCH");
    LogCapture log;
    EXPECT_FALSE(PRESParticipant_createContentFilteredTopicPolicy(participant, nullptr, 7, &h, &a,
                                                                  nullptr, nullptr, "T", worker));
    EXPECT_TRUE(log.contains("content filter type NOSUCH is not registered"));
}

/* A received property in heap form (its strings and parameters apart, as
 * PRESContentFilterProperty_copy makes it) compiles like the packed one and
 * signs the same octets: the packed layout, read string by string. */
TEST_F(ContentFilteredTopicTest, AHeapFormPropertySignsAsItsPackedForm)
{
    start();
    // The parameters begin at 20 in each row. No parameters and one empty parameter differ by a
    // single zero octet, 20 against 21 in length, and so their signatures cover 19 and 20 octets
    // and must differ.
    struct Case {
        const char *what;
        std::string packed;
        size_t parametersAt;
        int32_t count;
    } cases[] = {
        {"two parameters", std::string("F\0Rel\0DDSSQL\0x > %0\0" "5\0ab\0", 25), 20, 2},
        {"no parameters", std::string("F\0Rel\0DDSSQL\0x > %0\0", 20), 20, 0},
        {"one empty parameter", std::string("F\0Rel\0DDSSQL\0x > %0\0\0", 21), 20, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> buffer(c.packed.begin(), c.packed.end());
        // In the row without parameters the pointer at 20 would otherwise lead past the end of the
        // vector. The added octet is not part of the length set below.
        buffer.push_back('\0'); /* the parameters' zero octet when there are none */
        PRESContentFilterProperty packed = {};
        packed.buffer = buffer.data();
        packed.maximum = static_cast<uint32_t>(buffer.size());
        packed.totalLength = static_cast<uint32_t>(c.packed.size());
        packed.contentFilterTopicName = buffer.data();
        packed.relatedTopicName = buffer.data() + 2;
        packed.filterClassName = buffer.data() + 6;
        packed.filterExpression = buffer.data() + 13;
        packed.parameters = buffer.data() + c.parametersAt;
        packed.parameterCount = c.count;
        PRESContentFilterProperty heap = {};
        ASSERT_TRUE(PRESContentFilterProperty_copy(&heap, &packed));
        ASSERT_EQ(nullptr, heap.buffer);

        PRESContentFilterPolicy fromPacked = {};
        PRESContentFilterPolicy fromHeap = {};
        ASSERT_TRUE(PRESParticipant_createContentFilteredTopicPolicy(
            participant, nullptr, 7, &packed, &fromPacked, nullptr, nullptr, "T", worker));
        ASSERT_TRUE(PRESParticipant_createContentFilteredTopicPolicy(
            participant, nullptr, 7, &heap, &fromHeap, nullptr, nullptr, "T", worker));
        EXPECT_EQ(1, fromHeap.doFilter);
        // The last two compiles were the packed and the heap form, in this order, and must have
        // been given the same parameter strings.
        EXPECT_EQ(sql.parametersSeen[sql.parametersSeen.size() - 2], sql.parametersSeen.back());
        EXPECT_EQ(systemMd5(c.packed.substr(0, c.packed.size() - 1)), signatureOf(fromPacked));
        EXPECT_EQ(signatureOf(fromPacked), signatureOf(fromHeap));
        PRESParticipant_finalizeContentFilteredTopicPolicy(&fromPacked);
        PRESParticipant_finalizeContentFilteredTopicPolicy(&fromHeap);
        PRESContentFilterProperty_finalize(&heap);
    }
    EXPECT_TRUE(sql.allFinalizedOnce());

    /* a heap-form length past its strings, with no parameters to read */
    PRESContentFilterProperty loose = {};
    loose.contentFilterTopicName = const_cast<char *>("F");
    loose.relatedTopicName = const_cast<char *>("Rel");
    // The two names account for only 6 octets, while the length claims 30 and there are no
    // parameters to read on from. The signature is then all zero, and the fill of the policy shows
    // that it was written.
    loose.totalLength = 30;
    PRESContentFilterPolicy policy;
    std::memset(&policy, 0xAB, sizeof policy);
    PRESContentFilteredTopic_createFilterSignature(&loose, &policy);
    EXPECT_EQ(std::string(16, '\0'), signatureOf(policy));
}

/* A destroy on a worker whose cursors are still to be made either fails
 * with the topic untouched, or gives back the name, the related topic's
 * endpoint and the filter type's use it reports destroyed. */
TEST_F(ContentFilteredTopicTest, DestroyFailuresGiveBackAllOrNothing)
{
    start();
    const int endpoints = endpointCount();
    const int types = typeUsers("COUNTING");
    for (jixtest::AllocationFailureSweep sweep("destroy content-filtered topic"); sweep.next();) {
        LogCapture log;
        PRESContentFilteredTopic *t = create("F", "x > %0", {"5"}, "COUNTING");
        ASSERT_NE(nullptr, t) << sweep.step();
        // Every step needs a new worker: cursors are made when a worker first uses a table, so a
        // worker that had already destroyed a topic would have none left to allocate.
        REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "fresh");
        ASSERT_NE(nullptr, fresh);
        jixtest::AreaEntries held(fresh);
        sweep.arm();
        // The destroy runs on the new worker, and the reads below on the old one, whose cursors
        // exist, so checking the result does not depend on what failed.
        const int destroyed =
            PRESParticipant_destroyContentFilteredTopic(participant, nullptr, t, fresh);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        EXPECT_EQ(complete, destroyed != 0) << sweep.step();
        // After a failed destroy the topic must still be whole enough for the other worker to
        // destroy it, which also brings the counts back for the checks that follow in both cases.
        if (!destroyed) {
            EXPECT_EQ(1, PRESParticipant_getCFTCount(participant, worker)) << sweep.step();
            EXPECT_TRUE(
                PRESParticipant_destroyContentFilteredTopic(participant, nullptr, t, worker))
                << sweep.step();
        }
        EXPECT_EQ(0, PRESParticipant_getCFTCount(participant, worker)) << sweep.step();
        EXPECT_EQ(-1, stringCount("F")) << sweep.step() << log.text();
        EXPECT_EQ(endpoints, endpointCount()) << sweep.step();
        EXPECT_EQ(types, typeUsers("COUNTING")) << sweep.step();
        REDAWorkerFactory_destroyWorker(factory, fresh);
    }
    EXPECT_TRUE(counting.allFinalizedOnce());
}

TEST_F(ContentFilteredTopicTest, AllocationFailureSweepOverCreateAndUpdate)
{
    start();
    /* Fill the tables' first blocks, so that the swept create grows them. */
    std::vector<PRESContentFilteredTopic *> fillers;
    for (const char *name : {"E0", "E1", "E2", "E3"}) {
        fillers.push_back(create(name, "x", {}, "COUNTING"));
        ASSERT_NE(nullptr, fillers.back());
    }
    const int endpoints = endpointCount();
    const int types = typeUsers("COUNTING");
    int createSteps = 0;
    for (jixtest::AllocationFailureSweep sweep("create content-filtered topic"); sweep.next();) {
        createSteps = sweep.step();
        LogCapture log;
        // The arguments are allocated before arming, so the sweep covers only the allocations of
        // the create itself.
        char **parameters = makeParameters({"5", "ab"});
        ASSERT_NE(nullptr, parameters);
        jixtest::AreaEntries held(worker);
        sweep.arm();
        int reason = 0;
        PRESContentFilteredTopic *t = PRESParticipant_createContentFilteredTopic(
            participant, &reason, "F", related, "x > %0", parameters, 2, "COUNTING", nullptr,
            worker);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (complete) {
            ASSERT_NE(nullptr, t);
            EXPECT_TRUE(PRESParticipant_destroyContentFilteredTopic(participant, nullptr, t, worker));
        } else {
            EXPECT_EQ(nullptr, t) << sweep.step();
            if (t != nullptr) PRESParticipant_destroyContentFilteredTopic(participant, nullptr, t, worker);
            EXPECT_EQ(endpoints, endpointCount());
            EXPECT_EQ(types, typeUsers("COUNTING"));
            // The four fillers are all that may be left. Together with the lookup this shows that
            // the failed create did not leave a record behind.
            EXPECT_EQ(4, PRESParticipant_getCFTCount(participant, worker));
            EXPECT_EQ(nullptr, PRESParticipant_lookupContentFilteredTopic(participant, "F", worker));
        }
    }
    // Guards the sweep itself: fewer steps would mean that the allocations this test is about were
    // never made to fail.
    EXPECT_GE(createSteps, 3) << "the expression copy and the table's growth are swept";
    for (PRESContentFilteredTopic *filler : fillers) {
        EXPECT_TRUE(PRESParticipant_destroyContentFilteredTopic(participant, nullptr, filler, worker));
    }
    EXPECT_TRUE(counting.allFinalizedOnce());

    PRESContentFilteredTopic *t = create("G", "x > %0", {"5"}, "DDSSQL");
    ASSERT_NE(nullptr, t);
    associateAll(t);
    /* Hold the pool's first buffers, so that the property the readers are
     * told in has to grow it: a failure there rolls the change back. */
    REDAFastBufferPool *pool = participant->contentfilterPropertyPool;
    std::vector<void *> held;
    // Taking as many buffers as the pool starts with leaves it empty, so the next property needs
    // an allocation that the sweep can fail.
    for (int i = 0; i < REDAFastBufferPool_getProperty(pool)->growth.initial; ++i) {
        held.push_back(REDAFastBufferPool_getBuffer(pool));
    }
    int updateSteps = 0;
    for (jixtest::AllocationFailureSweep sweep("update content-filtered topic"); sweep.next();) {
        updateSteps = sweep.step();
        LogCapture log;
        char *expression = makeString("y < %0");
        char **parameters = makeParameters({"6", "cd"});
        ASSERT_NE(nullptr, parameters);
        // This is the stored string itself and not a copy. After a failed update it is read again,
        // so it must still be allocated and unchanged.
        char *const before = const_cast<char *>(PRESContentFilteredTopic_getFilterExpression(t, worker));
        jixtest::AreaEntries entries(worker);
        sweep.arm();
        const int ok =
            PRESContentFilteredTopic_updateFilterExpression(t, nullptr, expression, parameters, 2, worker);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(entries.unchanged()) << "step " << sweep.step() << ": " << entries.now();
        EXPECT_EQ(complete, ok == 1) << sweep.step();
        const char *now = PRESContentFilteredTopic_getFilterExpression(t, worker);
        EXPECT_STREQ(ok ? "y < %0" : before, now);
        /* put the old expression back for the next step */
        if (ok) {
            // The arguments here are allocated after disarm, so putting the old texts back cannot
            // fail because of the sweep.
            ASSERT_TRUE(PRESContentFilteredTopic_updateFilterExpression(
                t, nullptr, makeString("x > %0"), makeParameters({"5"}), 1, worker));
        }
    }
    EXPECT_GE(updateSteps, 2) << "the property buffer's growth is swept";
    // The buffers go back to the pool before the participant that owns it is destroyed.
    for (void *buffer : held) REDAFastBufferPool_returnBuffer(pool, buffer);
    disassociateAll();
    EXPECT_TRUE(PRESParticipant_destroyContentFilteredTopic(participant, nullptr, t, worker));
    EXPECT_TRUE(sql.allFinalizedOnce());
}

/* The readers cannot be told (the new parameters do not fit the property
 * buffer): the change is rolled back, the old filter stays in force and
 * every compiled filter is finalized once. */
TEST_F(ContentFilteredTopicTest, UpdateRollsBackWhenTheReadersCannotBeTold)
{
    start(27); /* "F Rel COUNTING x > %0 5 ab" fills it */
    for (const char *filter : {"COUNTING", "DDSSQL"}) {
        SCOPED_TRACE(filter);
        CountingFilter &f = std::strcmp(filter, "DDSSQL") == 0 ? sql : counting;
        const bool afresh = &f == &sql;
        // The shorter expression still leaves the first property within the limit, at 24 octets.
        // The new parameters take 9, so the texts would need 31 octets with "COUNTING" and 28 with
        // "DDSSQL", both more than 27.
        PRESContentFilteredTopic *t = create("F", afresh ? "x > %" : "x > %0", {"5", "ab"}, filter);
        ASSERT_NE(nullptr, t);
        associateAll(t);
        service.filterNotices.clear();
        void *const oldHandle = policyOf(t).handle;
        {
            LogCapture log;
            int reason = 0;
            EXPECT_FALSE(PRESContentFilteredTopic_updateFilterParameters(
                t, &reason, makeParameters({"5", "abcdef"}), 2, worker));
            EXPECT_EQ(PRES_RETCODE_ERROR, reason);
            EXPECT_TRUE(log.contains("!update content filtered group")) << log.text();
            EXPECT_TRUE(log.contains("reached maximum length"));
        }
        int32_t count = 0;
        char **parameters = PRESContentFilteredTopic_getFilterParameters(t, &count, nullptr, worker);
        ASSERT_EQ(2, count);
        EXPECT_STREQ("ab", parameters[1]);
        const void *const handle = policyOf(t).handle;
        // The fresh compile did not consume the old filter, so it can simply stay in force. The
        // new one was never announced to anyone and is finalized at once.
        if (afresh) {
            EXPECT_EQ(oldHandle, handle) << "the old filter kept";
            EXPECT_TRUE(service.filterNotices.empty()) << "nobody told";
            EXPECT_EQ(1, f.finalized[f.made.back()]) << "the new filter finalized";
        } else {
            /* the old expression compiled again, handed the new filter */
            EXPECT_EQ(f.made.back(), handle);
            EXPECT_EQ(f.made[f.made.size() - 2], f.previousSeen.back());
            ASSERT_EQ(3u, service.filterNotices.size()) << "told the restored filter";
            // The readers were never told of the middle filter, but the handle they hold is gone.
            // They must get the restored one, with the old property.
            for (const RecordingService::FilterNotice &n : service.filterNotices) {
                EXPECT_EQ(handle, n.policy.handle);
                EXPECT_EQ(kPackedWithParameters, n.property);
            }
        }
        disassociateAll();
        EXPECT_TRUE(PRESParticipant_destroyContentFilteredTopic(participant, nullptr, t, worker));
        EXPECT_TRUE(f.allFinalizedOnce());
        service.filterNotices.clear();
    }
}

/* The readers cannot be told and the old expression no longer compiles
 * either (handing the new filter over): the new filter, which the failed
 * compile did not take, is finalized and the topic is left without one. */
TEST_F(ContentFilteredTopicTest, ARollbackWhoseRecompileFailsFinalizesTheNewFilter)
{
    start(27);
    PRESContentFilteredTopic *t = create("F", "x > %0", {"5", "ab"}, "COUNTING");
    ASSERT_NE(nullptr, t);
    associateAll(t);
    // The create was compile 1, so this gives 3: compile 2 for the new parameters succeeds, and
    // compile 3, which should bring the old expression back, fails.
    counting.failAtCompile = counting.compiles + 2; /* the change compiles, the restore fails */
    {
        LogCapture log;
        int reason = 0;
        EXPECT_FALSE(PRESContentFilteredTopic_updateFilterParameters(
            t, &reason, makeParameters({"5", "abcdef"}), 2, worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("content filter compile error 1")) << log.text();
    }
    counting.failAtCompile = 0;
    // Two handles exist, as the failed restore made none. The first was taken by the second
    // compile, and the second was offered to the restore but not taken.
    ASSERT_EQ(2u, counting.made.size());
    EXPECT_EQ(counting.made.back(), counting.previousSeen.back()) << "handed to the restore";
    EXPECT_EQ(1, counting.finalized[counting.made.back()]) << "the new filter finalized";
    // Both filters are gone at this point, so the topic must hold no handle. Keeping either
    // pointer would lead to a second finalize in the destroy below.
    EXPECT_EQ(nullptr, policyOf(t).handle);
    disassociateAll();
    EXPECT_TRUE(PRESParticipant_destroyContentFilteredTopic(participant, nullptr, t, worker));
    for (void *h : counting.made) EXPECT_EQ(1, counting.finalized[h]) << "once each";
    service.filterNotices.clear();
}

/* Only vendorSpecificEntity is taken from a given property; the user
 * object lies after the record's fixed part, and the finalize listener is
 * given it once the table reclaims the record. */
TEST_F(ContentFilteredTopicTest, GivenPropertyAndUserObject)
{
    start(256, 24);
    PRESContentFilteredTopicProperty property;
    PRESParticipant_getDefaultContentFilteredTopicProperty(&property);
    EXPECT_EQ(PRESContentFilterSQLCompile, property.immutable.compile);
    EXPECT_EQ(1, property.policy.isBuiltin);
    EXPECT_EQ(-1, property.policy.filterTypeWR.index);
    EXPECT_STREQ("JIXSQLFILTER", PRESParticipant_getDefaultContentFilterName());
    property.immutable.vendorSpecificEntity = 1;
    // A null compile function would break the create if it were taken from the given property, so
    // the checks on the record below show that the registered type's functions were used.
    property.immutable.compile = nullptr; /* replaced by the type's */
    int reason = 0;
    PRESContentFilteredTopic *t = PRESParticipant_createContentFilteredTopic(
        participant, &reason, "F", related, "x", nullptr, 0, "COUNTING", &property, worker);
    ASSERT_NE(nullptr, t);
    const PRESContentFilteredTopicRW *rw = reinterpret_cast<const PRESContentFilteredTopicRW *>(
        reinterpret_cast<const char *>(t) - offsetof(PRESContentFilteredTopicRW, topicObject));
    EXPECT_EQ(1, rw->immutable.vendorSpecificEntity);
    EXPECT_EQ(countingCompile, rw->immutable.compile);
    EXPECT_EQ(&counting, rw->immutable.filterObject);
    EXPECT_EQ(&counting, policyOf(t).filterObject);
    void *userObject = PRESContentFilteredTopic_getUserObject(t);
    ASSERT_NE(nullptr, userObject);
    // The alignment of 16 is the one that start asks for when it sets the user-object properties.
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(userObject) % 16);
    EXPECT_GE(static_cast<const char *>(userObject),
              reinterpret_cast<const char *>(rw) + sizeof(PRESContentFilteredTopicRW));
    // All 24 octets are overwritten, and the expression is read again right after, which would
    // show an overlap between the user's area and the record's own fields.
    std::memset(userObject, 0x5A, 24); /* the area is the user's */
    EXPECT_STREQ("x", PRESContentFilteredTopic_getFilterExpression(t, worker));

    {
        LogCapture log;
        REDACursor *c = PRESTest_startCursor(participant->contentFilteredTopicCursorPerWorker,
                                             "contentFilteredTopic", worker);
        ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &t->selfWR));
        PRESParticipant_printContentFilteredTopicRO(REDACursor_getReadOnlyAreaFnc(c), "cft", 0);
        PRESParticipant_printContentFilteredTopicRW(rw, "cft", 0);
        // A null record and a null description are allowed and print a line saying so, which is
        // the last of the texts looked for below.
        PRESParticipant_printContentFilteredTopicRW(nullptr, nullptr, 0);
        REDACursor_finish(c);
        std::string text;
        // The output comes in pieces, so they are joined first; a text looked for may otherwise be
        // split between two of them.
        for (const std::string &line : log.debugLines()) text += line;
        for (const char *want :
             {"Description = cft\n", "_related_topic = 0x", "_filterExpression = x\n",
              "imutable.evaluate= 0x", "mutable.filterPolicy.doFilter = 1\n",
              "_numLocalEndpoint = 0\n", "contentfilteredtopic = NULL\n"}) {
            EXPECT_NE(std::string::npos, text.find(want)) << want << " in " << text;
        }
    }

    EXPECT_TRUE(finalizedUserObjects.empty());
    EXPECT_TRUE(PRESParticipant_destroyContentFilteredTopic(participant, nullptr, t, worker));
    // Destroying the topic only removes its record. The memory is reclaimed by later cleanup
    // passes, so several are run before the listener is expected to have been called.
    for (int i = 0; i < 4; ++i) REDADatabase_cleanup(database, nullptr, worker);
    ASSERT_EQ(1u, finalizedUserObjects.size()) << "once, when the record is reclaimed";
    // Only the address is compared, because the memory it points to went with the record.
    EXPECT_EQ(userObject, finalizedUserObjects[0]);
    EXPECT_TRUE(counting.allFinalizedOnce()) << "by destroy, not by the finalizer";
}

/* What the participant's destroy-all does: the with-cursor body on every
 * record of the locked table; a topic with readers stays. */
TEST_F(ContentFilteredTopicTest, DestroyThroughTheCursorBodyKeepsTopicsWithReaders)
{
    start();
    const int endpoints = endpointCount();
    PRESContentFilteredTopic *kept = create("A", "x", {}, "COUNTING");
    ASSERT_NE(nullptr, create("B", "y", {"1"}, "DDSSQL"));
    ASSERT_NE(nullptr, kept);
    ASSERT_TRUE(PRESContentFilteredTopic_associateReader(kept, &readers[0], nullptr, worker));
    REDACursor *c = PRESTest_startCursor(participant->contentFilteredTopicCursorPerWorker,
                                         "contentFilteredTopic", worker, true);
    ASSERT_NE(nullptr, c);
    int destroyed = 0;
    int refused = 0;
    REDACursor_gotoTopFnc(c);
    while (REDACursor_gotoNextFnc(c)) {
        // The body works on a read-write area that the caller has already opened for modifying,
        // which is why it takes both the cursor and the area.
        void *rw = REDACursor_modifyReadWriteArea(c, nullptr);
        ASSERT_NE(nullptr, rw);
        int reason = 0;
        LogCapture log;
        if (PRESParticipant_destroyOneContentFilteredTopicWithCursor(participant, &reason, c, rw,
                                                                     worker)) {
            EXPECT_EQ(PRES_RETCODE_OK, reason);
            ++destroyed;
        } else {
            EXPECT_EQ(PRES_RETCODE_PRECONDITION_NOT_MET, reason);
            EXPECT_TRUE(log.contains("has 1 endpoints on contentfilteredtopic"));
            // Only the refused record is finished here. When the destroy succeeds the record is
            // gone and its area is no longer the caller's to finish.
            REDACursor_finishReadWriteArea(c);
            ++refused;
        }
    }
    // The cursor holds the table, so it is finished before the counts and lookups below go to the
    // same table.
    REDACursor_finish(c);
    // One topic of each kind shows that a refusal does not end the walk and that a removal under
    // the cursor does not disturb it, whichever record comes first.
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(1, refused);
    EXPECT_EQ(1, PRESParticipant_getCFTCount(participant, worker));
    EXPECT_EQ(kept, PRESParticipant_lookupContentFilteredTopic(participant, "A", worker));
    EXPECT_EQ(-1, stringCount("B"));
    EXPECT_EQ(0, typeUsers("DDSSQL"));
    EXPECT_TRUE(sql.allFinalizedOnce());
    // The topic that stayed still counts as one endpoint of the related topic; the one destroyed
    // has given its endpoint back.
    EXPECT_EQ(endpoints + 1, endpointCount());
    EXPECT_TRUE(PRESContentFilteredTopic_disassociateReader(participant, &readers[0], nullptr, worker));
    EXPECT_TRUE(PRESParticipant_destroyContentFilteredTopic(participant, nullptr, kept, worker));
    EXPECT_EQ(endpoints, endpointCount());
}

}  // namespace
