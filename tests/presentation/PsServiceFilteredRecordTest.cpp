/* The filtered records of writer-side filtering on a service of a real
 * participant: one filter-type record per writer and content filter type
 * with its writer attach sizing, unregistered or unattachable types, the
 * filtered record of a pair created once, its own reference when key-only,
 * and removal by reader and by writer. */
#include "presentation/CursorTestSupport.h"
#include "presentation/PsServiceMatching.h"

#include "presentation/ContentFilterType.h"

#include "PsServiceParticipantFixture.h"
#include "reliability/WeakReferencePadding.h"
#include "support/FailureSweep.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"
#include "UpperBlockTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Tests a service's filter-type records and its filtered records against a real participant, using
// filter types whose attach and detach callbacks only log to g_attach. SetUp builds the service,
// an exclusive area and two registered types; typeRecord and pair then wrap the two asserting
// operations, and recordCount reads a table's size through a cursor. Since the callbacks are plain
// functions, the log is a global that SetUp resets, and the tests compare attaches with detaches
// to see who still holds an attachment. The derived fixtures change a growth or database property
// in their constructors, before SetUp runs.
struct AttachLog {
    std::vector<PRESPsServiceFilterWriterAttachSizing> sizings;
    // Handed to the service by writerAttach; 0 means success, and a test sets another value to
    // make the attach fail.
    int32_t error = 0;
    std::vector<void *> detached;
};
AttachLog g_attach;
// Only its address matters: it serves as each attachment and as the filter object. Entries in the
// detached list are therefore all equal, and tests count them rather than tell them apart.
int g_attachment;

// The call is logged before the error is reported, so a failed attach still counts in sizings. A
// non-null attachment is returned even with an error set, so the service has to go by the error
// and not by the pointer.
void *writerAttach(void *, const PRESPsServiceFilterWriterAttachSizing *sizing, int32_t *error)
{
    // Stored as a copy, so a test can read the fields after the service's call has returned.
    g_attach.sizings.push_back(*sizing);
    *error = g_attach.error;
    return &g_attachment;
}

void writerDetach(void *, void *attachment) { g_attach.detached.push_back(attachment); }

// Fills the compile slot of the registered types; it logs nothing, so g_attach counts attaches and
// detaches only.
void *compileNothing(int32_t, void *, const char *, const char **, int, void *, const char *,
                     void *, int *)
{
    return nullptr;
}

class PsServiceFilteredRecordTest : public PsServiceParticipantFixture {
protected:
    // As a member it is built before SetUp and destroyed after TearDown, so it spans the whole
    // test, including the parts that read a LogCapture.
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x3};

    void SetUp() override
    {
        PsServiceParticipantFixture::SetUp();
        // Has to be in the property before PRESPsService_new receives it; the attach sizing is
        // later expected to show these three numbers.
        property.allocation[PRES_PS_SERVICE_ALLOCATION_REMOTE_READER].growth = {3, 50, 7};
        // A derived fixture that sets a positive initial value replaces the growth; with the
        // default of 0 the property keeps what it already had.
        if (matchGrowth.initial > 0) {
            property.allocation[PRES_PS_SERVICE_ALLOCATION_WRITER_READER_MATCH].growth =
                matchGrowth;
        }
        service = PRESPsService_new(&property, worker);
        ASSERT_NE(nullptr, service);
        writerEA = REDADatabase_createExclusiveArea(database, 30, worker);
        ASSERT_NE(nullptr, writerEA);
        // The log outlives a test within the process, so entries of an earlier test would upset
        // the counts without this reset.
        g_attach = AttachLog();
        // The writer is a plain member, zeroed here, and not a record of the service. The one
        // limit set below is what the attach sizing takes from it.
        std::memset(&writer, 0, sizeof writer);
        writer.qos.writerResourceLimits.maxRemoteReaderFilters = 9;
        registerType("MyFilter", true);
        registerType("NoAttach", false);
    }
    // The service goes before writerEA, the area its filtered records were made with, and both go
    // before the base fixture's teardown. Just the two types of SetUp are unregistered here; a
    // test that registers another one unregisters it itself.
    void TearDown() override
    {
        for (const char *name : {"MyFilter", "NoAttach"}) {
            int reason = 0;
            void *object = nullptr;
            PRESParticipant_unregisterContentFilterType(participant, &reason, name, &object,
                                                        worker);
        }
        // GoogleTest runs TearDown even after a fatal assertion has ended SetUp, so the service
        // can be null here.
        if (service != nullptr) {
            EXPECT_TRUE(PRESPsService_shutdown(service, nullptr, worker));
            PRESPsService_delete(service, worker);
            service = nullptr;
        }
        REDADatabase_destroyExclusiveArea(database, writerEA, worker);
        PsServiceParticipantFixture::TearDown();
    }

    // With attach false the type is registered with a compile function but null writer callbacks,
    // which gives a known type that no writer can attach to. A failing ASSERT leaves only this
    // helper, not the calling test.
    void registerType(const char *name, bool attach)
    {
        PRESContentFilterTypeFunctions f;
        std::memset(&f, 0, sizeof f);
        f.compile = compileNothing;
        // The two callbacks differ in signature, so both are cast to the common function type of
        // the slots; typeRecord compares against the same cast.
        f.writerAttach =
            attach ? reinterpret_cast<PRESContentFilterWriterFunction>(writerAttach) : nullptr;
        f.writerDetach =
            attach ? reinterpret_cast<PRESContentFilterWriterFunction>(writerDetach) : nullptr;
        f.filterObject = &g_attachment;
        int reason = 0;
        ASSERT_TRUE(PRESParticipant_registerContentFilterType(participant, &reason, name, &f, 0,
                                                              worker));
    }

    // Returns the operation's own result, so tests can expect failure as well. After a success it
    // also checks that the read-only area handed back carries the attachment and the functions of
    // the type. A null wr means the caller wants no reference to the record.
    int typeRecord(const PRESPsServiceEndpointKey &key, const char *name,
                   REDAWeakReference *wr = nullptr)
    {
        PRESPsServiceFilteredTypeWriterRO ro;
        // Zeroed first, so the checks after a success cannot pass on leftover memory.
        std::memset(&ro, 0, sizeof ro);
        const int ok = PRESPsService_assertFilteredTypeWriterRecord(service, &ro, wr, &writer,
                                                                    &key, name, worker);
        if (ok) {
            EXPECT_EQ(&g_attachment, ro.attachment);
            EXPECT_EQ(reinterpret_cast<PRESContentFilterWriterFunction>(writerAttach),
                      ro.filterType.writerAttach);
        }
        return ok;
    }

    // Counts the records of the whole table, whichever writer they belong to, and finishes its
    // cursor before returning, so it can be called between other operations.
    int recordCount(REDACursorPerWorker *perWorker)
    {
        REDACursor *c = PRESTest_startCursor(perWorker, "any", worker);
        const int n = REDACursor_getTableRecordCountFnc(c);
        REDACursor_finish(c);
        return n;
    }

    /* Opaque references standing for remote readers and matches. */
    static REDAWeakReference ref(int32_t index) { return {nullptr, index, 1}; }

    // Reader n is given the match reference 1000 + n, so pair(kWriter, 2, 1) uses references 2 and
    // 1002 and filter index 1. The defaults make a record that is not key-only and whose filter
    // the writer compiled.
    int pair(const PRESPsServiceEndpointKey &key, int32_t reader, int32_t index, int keyOnly = 0,
             int writerCompiled = 1)
    {
        const REDAWeakReference r = ref(reader);
        const REDAWeakReference m = ref(1000 + reader);
        return PRESPsService_assertFilteredwrrRecord(service, &key, &r, &m, index, writerEA,
                                                     keyOnly, writerCompiled, 1, worker);
    }

    PRESPsServiceWriterRW writer;
    REDAExclusiveArea *writerEA = nullptr;
    /* the growth of the match tables, which the filtered tables share
     * (initial 0: the default) */
    REDAFastBufferPoolGrowthProperty matchGrowth = {0, 0, 0};
    // The two keys differ only in their second value, so an operation on one writer has to compare
    // the whole key to spare the other's records.
    const PRESPsServiceEndpointKey kWriter = {0x80000008, 0x102};
    const PRESPsServiceEndpointKey kOtherWriter = {0x80000008, 0x202};
};

TEST_F(PsServiceFilteredRecordTest, OneFilterTypeRecordPerWriterAndType)
{
    REDAWeakReference first = REDA_WEAK_REFERENCE_INVALID, again = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(typeRecord(kWriter, "MyFilter", &first));
    ASSERT_EQ(1u, g_attach.sizings.size());
    // A reference into the vector: the attach for the other writer further down appends to it and
    // may move the elements, so s must not be read after that.
    const PRESPsServiceFilterWriterAttachSizing &s = g_attach.sizings[0];
    // 3, 50 and 7 come from the remote reader growth and 9 from the writer's limits; as the four
    // differ, swapped fields would show.
    EXPECT_EQ(3, s.initial);
    EXPECT_EQ(50, s.maximal);
    EXPECT_EQ(7, s.increment);
    EXPECT_EQ(9, s.maxRemoteReaderFilters);
    ASSERT_TRUE(typeRecord(kWriter, "MyFilter", &again));
    EXPECT_EQ(1u, g_attach.sizings.size()) << "the record exists: no second attach";
    // Asserting an existing record succeeds and hands back the reference of that same record.
    EXPECT_EQ(0, REDAWeakReference_compare(&first, &again));
    ASSERT_TRUE(typeRecord(kOtherWriter, "MyFilter"));
    EXPECT_EQ(2u, g_attach.sizings.size());
    // Three successful assertions, but two records: one for each writer.
    EXPECT_EQ(2, recordCount(service->filteredTypeWriterCursor));
}

// Three ways to be refused: an unregistered name is logged, while a type without writer callbacks
// and a failing attach are refused silently. Each block has its own LogCapture, so messages of one
// case cannot reach the next.
TEST_F(PsServiceFilteredRecordTest, TypesThatCannotServeAWriterMakeNoRecord)
{
    {
        LogCapture log;
        EXPECT_FALSE(typeRecord(kWriter, "Unknown"));
        EXPECT_TRUE(log.contains("content filter type Unknown is not registered")) << log.text();
    }
    {
        LogCapture log;
        EXPECT_FALSE(typeRecord(kWriter, "NoAttach"));
        EXPECT_TRUE(log.text().empty()) << log.text();
    }
    {
        g_attach.error = 5;
        LogCapture log;
        EXPECT_FALSE(typeRecord(kWriter, "MyFilter"));
        EXPECT_TRUE(log.text().empty()) << log.text();
        // The count of 1 shows that this case got as far as the attach and that the two before it
        // did not call it.
        EXPECT_EQ(1u, g_attach.sizings.size());
    }
    EXPECT_EQ(0, recordCount(service->filteredTypeWriterCursor));
}

TEST_F(PsServiceFilteredRecordTest, FilteredRecordsOfPairs)
{
    ASSERT_TRUE(pair(kWriter, 1, 0));
    ASSERT_TRUE(pair(kWriter, 2, 1, 1, 0));
    // Reader 1 and index 0 are already in use for kWriter, yet are accepted here: a pair is unique
    // per writer, not per reader.
    ASSERT_TRUE(pair(kOtherWriter, 1, 0));
    {
        LogCapture log;
        // Asserting an existing pair again is an error, unlike a filter-type record, whose second
        // assertion succeeds. The count of 3 below shows that nothing was added.
        EXPECT_FALSE(pair(kWriter, 1, 0));
        EXPECT_TRUE(log.contains("pres filtered writer remote reader already created"))
            << log.text();
    }
    EXPECT_EQ(3, recordCount(service->filteredWriterRemoteReaderCursor[0]));

    /* the key-only record keeps its own reference; the other does not */
    REDACursor *c = PRESTest_startCursor(service->filteredWriterRemoteReaderCursor[0], "f", worker);
    ASSERT_NE(nullptr, c);
    // A start key with index and flags zero, before the writer's other possible keys. The search
    // matches on the reader's reference, so it passes reader 1 at index 0 to reach reader 2 at
    // index 1.
    const PRESPsServiceFilteredKey from = {kWriter, 0, 0, 0};
    const REDAWeakReference two = ref(2), one = ref(1);
    ASSERT_TRUE(PRESPsService_gotoFilteredRecordOfReader(c, &from, &two));
    const auto *key = static_cast<const PRESPsServiceFilteredKey *>(REDACursor_getKeyFnc(c));
    // The pair was made with index 1, keyOnly 1 and writerCompiled 0; the key holds both flags
    // negated, hence 0 for notKeyOnly and 1 for notWriterCompiled.
    EXPECT_EQ(1u, key->filterIndex);
    EXPECT_EQ(1u, key->notWriterCompiled);
    EXPECT_EQ(0u, key->notKeyOnly);
    auto *rw = static_cast<PRESPsServiceFilteredRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
    ASSERT_NE(nullptr, rw);
    // A manager marks a reference given out by the database; those made by ref() have none.
    EXPECT_NE(nullptr, rw->self.manager);
    // Still the empty reference, null manager and index -1, until
    // PRESPsService_updateFilteredWrrRecord stores one.
    EXPECT_EQ(nullptr, rw->reliableReader.manager);
    EXPECT_EQ(-1, rw->reliableReader.index);
    EXPECT_EQ(1, rw->remoteReaderReliable);
    REDACursor_finishReadWriteArea(c);
    // Goes back from index 1 to index 0, which works because the search starts at the given key
    // and not where the cursor stands.
    ASSERT_TRUE(PRESPsService_gotoFilteredRecordOfReader(c, &from, &one));
    rw = static_cast<PRESPsServiceFilteredRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
    ASSERT_NE(nullptr, rw);
    EXPECT_EQ(nullptr, rw->self.manager);
    REDACursor_finish(c);

    /* removal by reader returns the index; an unknown reader none */
    int32_t index = -1;
    const REDAWeakReference absent = ref(7);
    // Removing a reader without a record succeeds too, so the return value does not tell whether
    // anything was removed; only the index does.
    EXPECT_TRUE(PRESPsService_removeFilteredwrrRecord(service, &kWriter, &absent, &index, worker));
    EXPECT_EQ(PRES_PS_SERVICE_FILTER_INDEX_NONE, index);
    EXPECT_EQ(3, recordCount(service->filteredWriterRemoteReaderCursor[0]));
    EXPECT_TRUE(PRESPsService_removeFilteredwrrRecord(service, &kWriter, &two, &index, worker));
    EXPECT_EQ(1, index);
    EXPECT_EQ(2, recordCount(service->filteredWriterRemoteReaderCursor[0]));

    /* removal of a writer's records leaves the other writer's */
    ASSERT_TRUE(pair(kWriter, 3, 2));
    // At this point kWriter has readers 1 and 3 and kOtherWriter has reader 1, so three records
    // drop to one.
    EXPECT_TRUE(PRESPsService_removeAllFilteredwrrRecords(service, &kWriter, worker));
    EXPECT_EQ(1, recordCount(service->filteredWriterRemoteReaderCursor[0]));
    EXPECT_TRUE(PRESPsService_removeFilteredwrrRecord(service, &kOtherWriter, &one, &index, worker));
    EXPECT_EQ(0, index);
    EXPECT_EQ(0, recordCount(service->filteredWriterRemoteReaderCursor[0]));
}

TEST_F(PsServiceFilteredRecordTest, LookupUpdateAndFilterStatus)
{
    // The indices 4, 5 and 6 are all different, so the index found identifies the record. Reader 2
    // is paired with both writers, and a lookup for kWriter must give 5, not 6.
    ASSERT_TRUE(pair(kWriter, 1, 4));          /* writer-compiled */
    ASSERT_TRUE(pair(kWriter, 2, 5, 1, 0));    /* key-only, not writer-compiled */
    ASSERT_TRUE(pair(kOtherWriter, 2, 6));
    REDACursor *c = PRESTest_startCursor(service->filteredWriterRemoteReaderCursor[0], "f", worker);
    ASSERT_NE(nullptr, c);
    // This one cursor, with its table locked, serves all the lookups and updates below. It is
    // finished before the removals at the end, which are given the service instead of a cursor.
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    const REDAWeakReference one = ref(1), two = ref(2), absent = ref(9);
    PRESPsServiceFilteredKey key;
    ASSERT_TRUE(PRESPsService_lookupFilteredWrrRecord(&key, c, &kWriter, &two));
    EXPECT_EQ(5u, key.filterIndex);
    EXPECT_EQ(1u, key.notWriterCompiled);
    EXPECT_EQ(0u, key.notKeyOnly);
    EXPECT_FALSE(PRESPsService_lookupFilteredWrrRecord(&key, c, &kWriter, &absent));

    /* only a record whose writer did not compile the filter takes the
     * reliable writer's reference */
    const REDAWeakReference reliable = ref(77);
    const PRESPsServiceFilteredKey from = {kWriter, 0, 0, 0};
    int notCompiled = -1;
    // The output is the record's notWriterCompiled flag: 1 for reader 2, made with writerCompiled
    // 0, and 0 for reader 1.
    EXPECT_TRUE(PRESPsService_updateFilteredWrrRecord(&notCompiled, c, &two, &reliable, &from));
    EXPECT_EQ(1, notCompiled);
    EXPECT_TRUE(PRESPsService_updateFilteredWrrRecord(&notCompiled, c, &one, &reliable, &from));
    EXPECT_EQ(0, notCompiled);
    // An absent reader makes the update fail, whereas a removal treats it as success.
    EXPECT_FALSE(PRESPsService_updateFilteredWrrRecord(&notCompiled, c, &absent, &reliable, &from));
    for (const REDAWeakReference *r : {&two, &one}) {
        ASSERT_TRUE(PRESPsService_gotoFilteredRecordOfReader(c, &from, r));
        auto *rw = static_cast<PRESPsServiceFilteredRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        ASSERT_NE(nullptr, rw);
        // Reader 2's record took the reference with index 77; reader 1's keeps the -1 of the empty
        // one, although its update also succeeded.
        EXPECT_EQ(r == &two ? 77 : -1, rw->reliableReader.index);
        REDACursor_finishReadWriteArea(c);
    }

    /* the filter status reports the key-only flag (no history: no refilter) */
    int keyOnly = -1;
    EXPECT_TRUE(PRESPsService_updateFilterStatus(&keyOnly, c, &writer, nullptr, &two, &kWriter));
    EXPECT_EQ(1, keyOnly);
    EXPECT_TRUE(PRESPsService_updateFilterStatus(&keyOnly, c, &writer, nullptr, &one, &kWriter));
    EXPECT_EQ(0, keyOnly);
    REDACursor_finish(c);
    // Leaves no filtered records behind when TearDown shuts the service down.
    EXPECT_TRUE(PRESPsService_removeAllFilteredwrrRecords(service, &kWriter, worker));
    EXPECT_TRUE(PRESPsService_removeAllFilteredwrrRecords(service, &kOtherWriter, worker));
}

TEST_F(PsServiceFilteredRecordTest, UnregisteringATypeFinalizesItsWriterRecords)
{
    registerType("Other", true);
    ASSERT_TRUE(typeRecord(kWriter, "MyFilter"));
    ASSERT_TRUE(typeRecord(kOtherWriter, "MyFilter"));
    ASSERT_TRUE(typeRecord(kWriter, "Other"));
    REDAWeakReference name = REDA_WEAK_REFERENCE_INVALID;
    // Finalizing identifies the type by the weak reference of its interned name, not by the text,
    // so the name is looked up first.
    ASSERT_TRUE(PRESParticipant_lookupStringWeakReference(participant, &name, "MyFilter", worker));
    EXPECT_TRUE(PRESPsService_finalizeFilteredTypeWriter(service, &name, worker));
    // One detach for each of the two writers; both entries are the same address because
    // writerAttach returns no other.
    EXPECT_EQ((std::vector<void *>{&g_attachment, &g_attachment}), g_attach.detached);
    EXPECT_EQ(1, recordCount(service->filteredTypeWriterCursor)) << "the other type's stays";
    ASSERT_TRUE(PRESParticipant_lookupStringWeakReference(participant, &name, "Other", worker));
    EXPECT_TRUE(PRESPsService_finalizeFilteredTypeWriter(service, &name, worker));
    EXPECT_EQ(0, recordCount(service->filteredTypeWriterCursor));
    int reason = 0;
    void *object = nullptr;
    PRESParticipant_unregisterContentFilterType(participant, &reason, "Other", &object, worker);
}

/* A destroyed writer's filter-type records go, each detached once; a
 * neighbouring writer's (the next key) and a writer with none are left
 * alone. */
TEST_F(PsServiceFilteredRecordTest, ADestroyedWritersTypeRecordsGoWithIt)
{
    registerType("Other", true);
    // Together with 0x102 and 0x202 this puts kWriter between two neighbours, so a removal that
    // starts too early or runs on too far would take one of their records.
    const PRESPsServiceEndpointKey before = {0x80000008, 0x002};
    ASSERT_TRUE(typeRecord(before, "MyFilter"));
    ASSERT_TRUE(typeRecord(kWriter, "MyFilter"));
    ASSERT_TRUE(typeRecord(kWriter, "Other"));
    ASSERT_TRUE(typeRecord(kOtherWriter, "MyFilter"));
    LogCapture log;
    EXPECT_TRUE(PRESPsService_removeFilteredTypeWriterRecord(service, &kWriter, worker));
    EXPECT_EQ(2u, g_attach.detached.size());
    EXPECT_EQ(2, recordCount(service->filteredTypeWriterCursor));
    // Asserting again serves as the test for existence: a record that had been removed would be
    // made anew and raise the attach count.
    for (const PRESPsServiceEndpointKey &k : {before, kOtherWriter}) {
        const size_t attached = g_attach.sizings.size();
        EXPECT_TRUE(typeRecord(k, "MyFilter"));
        EXPECT_EQ(attached, g_attach.sizings.size()) << "still there: no new attach";
    }
    EXPECT_TRUE(PRESPsService_removeFilteredTypeWriterRecord(service, &kWriter, worker));
    EXPECT_EQ(2u, g_attach.detached.size()) << "none left to detach";
    EXPECT_TRUE(PRESPsService_removeFilteredTypeWriterRecord(service, &before, worker));
    EXPECT_TRUE(PRESPsService_removeFilteredTypeWriterRecord(service, &kOtherWriter, worker));
    EXPECT_EQ(0, recordCount(service->filteredTypeWriterCursor));
    // Two detaches for kWriter and one for each neighbour, matching the four attaches.
    EXPECT_EQ(4u, g_attach.detached.size());
    EXPECT_FALSE(log.contains("!")) << log.text();
    int reason = 0;
    void *object = nullptr;
    PRESParticipant_unregisterContentFilterType(participant, &reason, "Other", &object, worker);
}

/* A filter-type record that cannot be made, its table unable to grow,
 * detaches the writer from the type again: every attach that leaves no
 * record is matched by a detach of its attachment. */
class PsServiceFilteredRecordGrowthTest : public PsServiceFilteredRecordTest {
protected:
    // Set in the constructor because SetUp copies it into the service's property. With an initial
    // size of 1 the second record needs the table to grow, which is an allocation that can fail.
    PsServiceFilteredRecordGrowthTest() { matchGrowth = {1, -1, 1}; }
};

TEST_F(PsServiceFilteredRecordGrowthTest, ATypeRecordThatCannotBeMadeDetachesItsAttachment)
{
    ASSERT_TRUE(typeRecord(kWriter, "MyFilter")); /* the table's first block is full */
    int failedAfterAttach = 0;
    // Repeats the same assertion with an allocation failing at a later step each time, until a
    // round completes. The failed rounds must leave no record, or the next one would find it and
    // not attach.
    for (jixtest::AllocationFailureSweep sweep("filter type record"); sweep.next();) {
        // The log grows over all rounds, so each round is judged by its difference from these
        // counts.
        const size_t attached = g_attach.sizings.size();
        const size_t detached = g_attach.detached.size();
        LogCapture log;
        jixtest::AreaEntries held(worker);
        // Armed just around the assertion, after the snapshot and the log capture are built and
        // before the checks run.
        sweep.arm();
        const int ok = typeRecord(kOtherWriter, "MyFilter");
        const bool complete = sweep.disarm();
        EXPECT_EQ(complete, ok == 1) << sweep.step();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        // The completed round has a record that holds its attachment, so it has no detach to
        // match.
        if (ok) continue;
        if (g_attach.sizings.size() > attached) ++failedAfterAttach;
        // Holds as 0 and 0 when the round fails before the attach, and as 1 and 1 when it fails
        // after it.
        EXPECT_EQ(g_attach.sizings.size() - attached, g_attach.detached.size() - detached)
            << sweep.step();
    }
    // Without at least one failure after the attach, the balance above would only ever compare 0
    // with 0.
    EXPECT_GE(failedAfterAttach, 1) << "the table's growth is swept";
    EXPECT_EQ(2, recordCount(service->filteredTypeWriterCursor));
}

class PsServiceFilteredRecordLimitedReferencesTest : public PsServiceFilteredRecordTest {
protected:
    PsServiceFilteredRecordLimitedReferencesTest()
    {
        databaseProperty = &kJixTestLimitedReferences;
    }
};

/* A filter-type record inserted without a weak reference for the writer's
 * match (the database ran out of them) goes with the attachment it holds:
 * the assertion fails with no record left and the attachment detached
 * once, and the record made again once references are there attaches
 * anew and is detached once with its writer. */
TEST_F(PsServiceFilteredRecordLimitedReferencesTest,
       ATypeRecordWithoutReferenceGoesWithItsAttachment)
{
    {
        WeakReferencePadding padding(database, worker);
        // Leaves no weak reference free in the database until release() gives the padding's back.
        padding.leave(0);
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        LogCapture log;
        // Passing wr makes the assertion supply a reference to the record, which is the step that
        // cannot succeed here.
        EXPECT_FALSE(typeRecord(kWriter, "MyFilter", &wr));
        padding.release();
    }
    // The attach comes before the failing step, so it has been called once and has to be undone.
    EXPECT_EQ(1u, g_attach.sizings.size());
    EXPECT_EQ(1u, g_attach.detached.size()) << "the failed record's attachment detached";
    EXPECT_EQ(0, recordCount(service->filteredTypeWriterCursor)) << "no record of the failure";
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(typeRecord(kWriter, "MyFilter", &wr));
    EXPECT_EQ(2u, g_attach.sizings.size()) << "made anew: attached again";
    EXPECT_TRUE(PRESPsService_removeFilteredTypeWriterRecord(service, &kWriter, worker));
    EXPECT_EQ(2u, g_attach.detached.size()) << "each attachment detached once";
    EXPECT_EQ(0, recordCount(service->filteredTypeWriterCursor));
}

/* A key-only filtered record that gets no weak reference of its own (the
 * database ran out of them) is not made and leaves no record, so the
 * pair asserted again once references are there is made, key-only, with
 * its reference; a record of another kind takes no reference and is made
 * with none left. */
TEST_F(PsServiceFilteredRecordLimitedReferencesTest, AKeyOnlyRecordWithoutReferenceLeavesNoRecord)
{
    const struct {
        int keyOnly;
        bool madeWithNoneLeft;
    } cases[] = {{1, false}, {0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keyOnly);
        {
            WeakReferencePadding padding(database, worker);
            padding.leave(0);
            {
                LogCapture log;
                // writerCompiled is 0 in both cases, so the key-only flag alone decides whether a
                // reference is needed.
                EXPECT_EQ(c.madeWithNoneLeft ? 1 : 0, pair(kWriter, 1, 0, c.keyOnly, 0));
            }
            padding.release();
        }
        EXPECT_EQ(c.madeWithNoneLeft ? 1 : 0,
                  recordCount(service->filteredWriterRemoteReaderCursor[0]));
        // In the other case the record already exists, and asserting the pair again would be
        // refused as a duplicate.
        if (!c.madeWithNoneLeft) {
            ASSERT_EQ(1, pair(kWriter, 1, 0, c.keyOnly, 0)) << "made again";
        }
        REDACursor *cursor =
            PRESTest_startCursor(service->filteredWriterRemoteReaderCursor[0], "f", worker);
        ASSERT_NE(nullptr, cursor);
        const PRESPsServiceFilteredKey from = {kWriter, 0, 0, 0};
        const REDAWeakReference one = ref(1);
        ASSERT_TRUE(PRESPsService_gotoFilteredRecordOfReader(cursor, &from, &one));
        const auto *key =
            static_cast<const PRESPsServiceFilteredKey *>(REDACursor_getKeyFnc(cursor));
        EXPECT_EQ(c.keyOnly ? 0u : 1u, key->notKeyOnly);
        const auto *rw = static_cast<const PRESPsServiceFilteredRW *>(
            REDACursor_modifyReadWriteArea(cursor, nullptr));
        ASSERT_NE(nullptr, rw);
        // The record has a reference to itself exactly when it is key-only.
        EXPECT_EQ(c.keyOnly != 0, rw->self.manager != nullptr);
        EXPECT_EQ(1, rw->remoteReaderReliable);
        REDACursor_finish(cursor);
        int32_t index = -1;
        // Empties the table, so the next case can use the same writer, reader and index.
        EXPECT_TRUE(PRESPsService_removeFilteredwrrRecord(service, &kWriter, &one, &index, worker));
        EXPECT_EQ(0, index);
        EXPECT_EQ(0, recordCount(service->filteredWriterRemoteReaderCursor[0]));
    }
}

/* At most 100000 weak references and 1 at first: blocks of 2, 2, 4, ...
 * slots, so a few hundred interned names reach block 8, whose indices are
 * negative and sort below the empty reference. */
class PsServiceFilteredRecordUpperBlockTest : public PsServiceFilteredRecordTest {
protected:
    PsServiceFilteredRecordUpperBlockTest() { databaseProperty = &JIX_TEST_UPPER_BLOCK_DATABASE; }
};

TEST_F(PsServiceFilteredRecordUpperBlockTest, TypeRecordsNamedFromANegativeIndexGoWithTheWriter)
{
    PRESTestUpperBlockNames fillers(participant, worker);
    // Filling comes before the registration of Late, so that its name is interned after the
    // fillers and gets a negative index. MyFilter was already registered in SetUp.
    ASSERT_TRUE(fillers.fill());
    registerType("Late", true);
    REDAWeakReference name = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(PRESParticipant_lookupStringWeakReference(participant, &name, "Late", worker));
    // Checks the setup itself: -1 is the index of the empty reference, so only a name below it
    // tests what is meant here.
    ASSERT_LT(name.index, -1);
    ASSERT_TRUE(typeRecord(kWriter, "Late"));
    ASSERT_TRUE(typeRecord(kWriter, "MyFilter"));
    EXPECT_TRUE(PRESPsService_removeFilteredTypeWriterRecord(service, &kWriter, worker));
    // Both records must go: a removal that began its walk at the empty name reference would pass
    // over Late's, which sorts before it.
    EXPECT_EQ(2u, g_attach.detached.size());
    EXPECT_EQ(0, recordCount(service->filteredTypeWriterCursor));
    int reason = 0;
    void *object = nullptr;
    PRESParticipant_unregisterContentFilterType(participant, &reason, "Late", &object, worker);
}

}  // namespace
