/* The copy-out of a remote writer's or reader's record into the caller's
 * form: every member into the caller's buffers, each buffer checked
 * against what the record holds, a TypeObject copy owned by the form and
 * deleted by its return (twice harmless), derived locators left out, and
 * the refusals of an unknown endpoint and of an unmatched local one. */
#include "presentation/ParticipantType.h"

#include "PsServiceRemoteEndpointFixture.h"
#include "cdr/TypeCodeTestSupport.h"
#include "cdr/TypeObjectEquals.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"

namespace {

/* The caller's side of a writer copy: a buffer for every sequence member,
 * each as large as the test asks. */
struct WriterCopyBuffers {
    PRESPsServiceRemoteWriterPropertyCopy copy;
    char topic[PRES_PS_SERVICE_REMOTE_NAME_SIZE];
    char type[PRES_PS_SERVICE_REMOTE_NAME_SIZE];
    char name[256];
    char role[256];
    uint8_t userData[64];
    uint8_t groupData[64];
    uint8_t topicData[64];
    char partition[64];
    PRESProperty entries[4];
    char strings[128];
    PRESLocatorFilterChannel channels[2];
    char expressions[64];

    /* Every buffer of its full size. */
    WriterCopyBuffers()
    {
        // This must run before the pointers below are set, since it clears them too. It also
        // leaves copy.typeObject null, so a test that finds it null after a refused get knows that
        // no copy was put there.
        std::memset(this, 0, sizeof *this);
        copy.topicName = topic;
        copy.typeName = type;
        PRESPsServiceRemoteWriterProperty &p = copy.property;
        p.publicationName = {name, role};
        // The three values are maximum, length and buffer. The maximum is the room the caller
        // offers, and the length starts at 0 for the get to fill in.
        p.userDataQosPolicy = {sizeof userData, 0, userData};
        p.groupDataQosPolicy = {sizeof groupData, 0, groupData};
        p.topicDataQosPolicy = {sizeof topicData, 0, topicData};
        p.partitionQosPolicy = {sizeof partition, 0, partition};
        // Properties need two kinds of room, four entries and 128 bytes for their strings, and a
        // get can run short of either one on its own.
        p.propertyQosPolicy = {4, 0, entries, sizeof strings, 0, strings};
        // A maximum of 0 and null channels mean different things. With channels attached the
        // filter is asked for and must fit; with channels null it is skipped.
        p.locatorFilterQosProperty.maximum = 2;
        p.locatorFilterQosProperty.channels = channels;
        p.locatorFilterQosProperty.expressionCapacity = sizeof expressions;
        p.locatorFilterQosProperty.expressionSpace = expressions;
    }
};

/* A TypeObject of a small structure, as discovery would hand it in. */
struct AnnouncedTypeObject {
    // Borrowed from the participant. The same factory creates and deletes the TypeObject, so an
    // object of this type must go before the participant does; as a local of a test body it does.
    JIXCdrTypeObjectFactory *factory;
    JIXCdrTypeCode *typeCode;
    JIXCdrTypeObject *typeObject;
    JIXCdrTypeObjectTypeKey key;

    // A constructor cannot use the ASSERT macros, so a failed creation shows only as a null
    // typeObject. The tests check for that before they announce it.
    explicit AnnouncedTypeObject(PRESParticipant *participant)
            : factory(participant->typeObjectFactory)
    {
        std::memset(&key, 0, sizeof key);
        typeCode = tcTestNew(JIX_CDR_TK_STRUCT, "geo::Point");
        tcTestAddMember(typeCode, "x", &JIXCdr_g_tc_long, 0);
        // The key is passed by address and is later announced as the typeId beside this
        // TypeObject, so the two must stay together.
        typeObject =
            JIXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(factory, &key, typeCode);
    }
    // Runs also when a test stops at its null check, hence the test for null here. The type code
    // is released last, after the TypeObject built from it.
    ~AnnouncedTypeObject()
    {
        if (typeObject != nullptr) JIXCdrTypeObjectFactory_deleteTypeObject(factory, typeObject);
        JIXCdrTypeCode_destroyTypeCode(typeCode);
    }
};

}  // namespace

class PsServiceRemotePropertyCopyTest : public PsServiceRemoteEndpointTest {
protected:
    /* room for the small structure's TypeObject (some 3.7 kB deserialized) */
    void adjustParticipantProperty(PRESParticipantProperty *p) override
    {
        p->typeObjectMaxSerializedLength = 4096;
        p->serializedTypeObjectDynamicAllocationThreshold = 4096;
        p->typeObjectMaxDeserializedLength = 65536;
        p->deserializedTypeObjectDynamicAllocationThreshold = 32768;
    }
    void SetUp() override
    {
        PsServiceRemoteEndpointTest::SetUp();
        startWithEveryRemotePool();
    }

    /* Asserts the writer 0x102 with every member set and a TypeObject. */
    void assertFullWriter(WriterAnnouncement *w, const AnnouncedTypeObject &t)
    {
        w->withGroupAndTopicData();
        w->withPartition();
        w->withProperties();
        w->withLocatorFilter();
        // The announcement only borrows the TypeObject; t keeps it and deletes it at the end of
        // the test, so t must live through the assert.
        w->p.typeObject = t.typeObject;
        w->p.typeId = t.key;
        // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE, without which they would go on with no writer
        // asserted.
        ASSERT_EQ(1, assertWriter(0x102, *w));
    }

    // Returns the get's own result, 1 or 0, with the cause in reason. With localReader null no
    // match is required; with a reader given, the pair must be matched first. The form is not
    // cleared between calls, so a TypeObject copy from an earlier get has to be returned or saved
    // by the caller.
    int getWriter(WriterCopyBuffers *b, int *reason, const void *localReader = nullptr,
                  uint32_t oid = 0x102)
    {
        const MIGRtpsGuid guid = remote(oid);
        return PRESPsService_getRemoteWriterProperty(service, reason, &b->copy, localReader, &guid,
                                                     worker);
    }
};

// Follows one form through its whole life: a first get, a second get into the same form, then two
// returns. The TypeObject copies are the only things that have to be freed; the rest lies in b.
TEST_F(PsServiceRemotePropertyCopyTest, AWritersCopyFillsTheCallersBuffersAndOwnsItsTypeObject)
{
    AnnouncedTypeObject t(participant);
    ASSERT_NE(nullptr, t.typeObject);
    WriterAnnouncement w;
    ASSERT_NO_FATAL_FAILURE(assertFullWriter(&w, t));

    WriterCopyBuffers b;
    int reason = 0;
    ASSERT_EQ(1, getWriter(&b, &reason));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    const PRESPsServiceRemoteWriterProperty &p = b.copy.property;
    EXPECT_STREQ("A", b.topic);
    EXPECT_STREQ("T", b.type);
    // The property points into the caller's own buffers rather than at the record, so its texts
    // last as long as b does.
    EXPECT_EQ(b.topic, p.topic);
    EXPECT_EQ(b.type, p.typeName);
    EXPECT_STREQ("writer", b.name);
    EXPECT_STREQ("role", b.role);
    EXPECT_EQ(2u, p.userDataQosPolicy.length);
    EXPECT_EQ(0, std::memcmp("ud", b.userData, 2));
    EXPECT_EQ(1u, p.groupDataQosPolicy.length);
    EXPECT_EQ('g', b.groupData[0]);
    EXPECT_EQ('t', b.topicData[0]);
    // The length counts the text without its end: "p1" gives 2, although the buffer also holds a
    // terminator.
    EXPECT_EQ(2u, p.partitionQosPolicy.length);
    EXPECT_STREQ("p1", b.partition);
    ASSERT_EQ(2u, p.propertyQosPolicy.length);
    EXPECT_STREQ("k2", b.entries[1].name);
    EXPECT_STREQ("v2", b.entries[1].value);
    ASSERT_EQ(1u, p.locatorFilterQosProperty.length);
    EXPECT_STREQ("f", p.locatorFilterQosProperty.filterName);
    // Six octets are the five characters of "x > 1" and the terminator, so this also checks that
    // the expression is ended.
    EXPECT_EQ(0, std::memcmp("x > 1", b.channels[0].filterExpression.octets, 6));
    EXPECT_EQ(PRES_RELIABILITY_RELIABLE, p.reliabilityQosPolicy.kind);
    EXPECT_EQ(100u, p.reliabilityQosPolicy.maxBlockingTime.frac);
    EXPECT_EQ(10, p.livelinessQosPolicy.leaseDuration.sec);
    EXPECT_EQ(3, p.livelinessQosPolicy.assertionsPerLeaseDuration);
    EXPECT_EQ(1, p.durabilityQosPolicy.kind);
    EXPECT_EQ(5, p.sendQueueSize);
    EXPECT_EQ(3, p.strength);
    EXPECT_EQ(0x103u, p.groupOid);
    EXPECT_EQ(0x0201, p.protocolVersion);
    EXPECT_EQ(6, p.productVersion.major);
    EXPECT_EQ(0x80000000u, p.securityAttributes);
    // An ASSERT, because the next line reads the first locator and would look at an unfilled one
    // if the count were 0.
    ASSERT_EQ(1u, p.unicastLocator.locators.count);
    EXPECT_EQ(7400u, p.unicastLocator.locators.locators[0].port);

    /* its own copy: equal to, but not, what the participant stores */
    ASSERT_NE(nullptr, b.copy.typeObject);
    // Both members name one object, so it must be deleted once only. The return has to clear both,
    // or the form would keep a dangling pointer.
    EXPECT_EQ(b.copy.typeObject, p.typeObject);
    // The lambda returns a value, so it cannot use ASSERT_TRUE, which needs a void function. The
    // record names its TypeObject by a weak reference, which the participant resolves below.
    const REDAWeakReference stored = [&] {
        PRESPsServiceRemoteWriterRO ro;
        PRESPsServiceRemoteWriterRW rw;
        EXPECT_TRUE(readWriter(0x102, &ro, &rw));
        return rw.typeObjectRef;
    }();
    JIXCdrTypeObject *held =
        PRESParticipant_getTypeObject(participant, nullptr, &stored, nullptr, worker);
    ASSERT_NE(nullptr, held);
    // Were the two the same object, deleting the caller's copy would take the stored one away from
    // the participant.
    EXPECT_NE(held, b.copy.typeObject);
    EXPECT_TRUE(JIXCdrTypeObject_equals_w_params(held, b.copy.typeObject, 1));

    /* a second get into the same form does not free what the caller
     * still holds from the first */
    JIXCdrTypeObject *first = b.copy.typeObject;
    ASSERT_EQ(1, getWriter(&b, &reason));
    // As the first copy is still allocated, the second cannot have its address. An equal pointer
    // would mean that the get had freed the first or made no new copy.
    ASSERT_NE(first, b.copy.typeObject);
    // The form now names only the second copy, so the return below cannot reach this one and it
    // has to be deleted by hand.
    JIXCdrTypeObjectFactory_deleteTypeObject(participant->typeObjectFactory, first);

    /* returned twice: the first deletes it (LeakSanitizer), the second
     * finds nothing */
    PRESPsService_returnRemoteWriterProperty(service, &b.copy, worker);
    EXPECT_EQ(nullptr, b.copy.typeObject);
    EXPECT_EQ(nullptr, b.copy.property.typeObject);
    PRESPsService_returnRemoteWriterProperty(service, &b.copy, worker);
    EXPECT_EQ(2u, b.copy.property.userDataQosPolicy.length) << "the caller's buffers stay";
}

/* Each case shrinks one of the caller's buffers, or attaches none, for a
 * writer holding every member: a buffer too small fails with its text and
 * leaves no TypeObject copy; a member the record holds nothing of, or a
 * locator filter the caller did not ask for, needs no buffer. */
TEST_F(PsServiceRemotePropertyCopyTest, EachBufferMustHoldWhatTheRecordHas)
{
    AnnouncedTypeObject t(participant);
    ASSERT_NE(nullptr, t.typeObject);
    WriterAnnouncement w;
    ASSERT_NO_FATAL_FAILURE(assertFullWriter(&w, t));
    WriterAnnouncement bare; /* no group or topic data, partition, properties, filter */
    // A second writer beside the full one, for the case whose buffers are taken away because the
    // record has nothing to put in them. It still holds the user data "ud".
    ASSERT_EQ(1, assertWriter(0x202, bare));

    // The shrink functions capture nothing and so convert to plain function pointers. A case with
    // ok 1 has no message, as the log is searched only after a failure.
    struct Case {
        const char *what;
        uint32_t oid;
        void (*shrink)(WriterCopyBuffers *);
        int ok;
        const char *message; /* logged on failure */
    };
    const Case cases[] = {
        {"fits exactly", 0x102,
         [](WriterCopyBuffers *b) {
             // These are the smallest sizes that pass. User data "ud" needs 2, and 1 fails below;
             // the partition "p1" needs 4, and 3 fails; two properties need 2 entries, and 1
             // fails.
             b->copy.property.userDataQosPolicy.maximum = 2;
             b->copy.property.partitionQosPolicy.maximum = 4;
             b->copy.property.propertyQosPolicy.maximum = 2;
         },
         1, nullptr},
        {"user data too small", 0x102,
         [](WriterCopyBuffers *b) { b->copy.property.userDataQosPolicy.maximum = 1; }, 0,
         "copy user data"},
        {"topic data without buffer", 0x102,
         [](WriterCopyBuffers *b) {
             b->copy.property.topicDataQosPolicy = {0, 0, nullptr};
         },
         0, "copy topic data"},
        {"group data too small", 0x102,
         [](WriterCopyBuffers *b) { b->copy.property.groupDataQosPolicy.maximum = 0; }, 0,
         "copy group data"},
        {"one property entry short", 0x102,
         [](WriterCopyBuffers *b) { b->copy.property.propertyQosPolicy.maximum = 1; }, 0,
         "copy property data"},
        {"property strings too small", 0x102,
         [](WriterCopyBuffers *b) { b->copy.property.propertyQosPolicy.stringCapacity = 4; }, 0,
         "copy property data"},
        {"one locator filter short", 0x102,
         [](WriterCopyBuffers *b) { b->copy.property.locatorFilterQosProperty.maximum = 0; }, 0,
         "copyLocatorFilterQosProperty"},
        {"partition without room for its end", 0x102,
         [](WriterCopyBuffers *b) { b->copy.property.partitionQosPolicy.maximum = 3; }, 0,
         "copy partition"},
        {"name buffer missing", 0x102,
         [](WriterCopyBuffers *b) { b->copy.property.publicationName.roleName = nullptr; }, 0,
         "copy publication name"},
        {"no locator filter asked for", 0x102,
         [](WriterCopyBuffers *b) { b->copy.property.locatorFilterQosProperty.channels = nullptr; },
         1, nullptr},
        {"empty members need no buffers", 0x202,
         [](WriterCopyBuffers *b) {
             PRESPsServiceRemoteWriterProperty &p = b->copy.property;
             p.userDataQosPolicy.maximum = 2; /* "ud" only */
             p.groupDataQosPolicy = {0, 0, nullptr};
             p.topicDataQosPolicy = {0, 0, nullptr};
             p.partitionQosPolicy = {0, 0, nullptr};
             p.propertyQosPolicy = {0, 0, nullptr, 0, 0, nullptr};
             // The channels are still attached here, so the filter is asked for, but a record
             // without one needs no room for it.
             p.locatorFilterQosProperty.maximum = 0;
         },
         1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh buffers for each case, so that one case's shrinking does not carry over into the
        // next.
        WriterCopyBuffers b;
        c.shrink(&b);
        // Nine is more than the two channels offered could ever give. If it is still there after a
        // success, the get left the length unset, which a caller would read as nine channels.
        b.copy.property.locatorFilterQosProperty.length = 9; /* set by every outcome but one */
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(c.ok, getWriter(&b, &reason, nullptr, c.oid)) << log.text();
        if (c.ok) {
            EXPECT_EQ(PRES_RETCODE_OK, reason);
            EXPECT_EQ(c.oid == 0x102, b.copy.typeObject != nullptr);
            PRESPsService_returnRemoteWriterProperty(service, &b.copy, worker);
            if (c.oid == 0x202) {
                // Read after the return on purpose: it gives up the TypeObject only, and the
                // lengths stay as the get set them.
                EXPECT_EQ(0u, b.copy.property.groupDataQosPolicy.length);
                EXPECT_EQ(0u, b.copy.property.partitionQosPolicy.length);
                EXPECT_EQ(0u, b.copy.property.propertyQosPolicy.length);
            }
            EXPECT_NE(9u, b.copy.property.locatorFilterQosProperty.length);
        } else {
            EXPECT_EQ(PRES_RETCODE_ERROR, reason);
            EXPECT_TRUE(log.contains(c.message)) << log.text();
            // The return is called only after a success, so a failed get must itself delete any
            // copy it had already made.
            EXPECT_EQ(nullptr, b.copy.typeObject) << "no copy is left after a failure";
        }
    }
}

/* A copy-out that an allocation fails in, at any of its steps (the
 * TypeObject's copy among them), fails with no TypeObject copy left in
 * the form (LeakSanitizer), the worker's areas and the record as they
 * were; the complete run copies every member and its own TypeObject. */
TEST_F(PsServiceRemotePropertyCopyTest, AllocationFailureLeavesNoCopy)
{
    AnnouncedTypeObject t(participant);
    ASSERT_NE(nullptr, t.typeObject);
    WriterAnnouncement w;
    ASSERT_NO_FATAL_FAILURE(assertFullWriter(&w, t));
    PRESPsServiceRemoteWriterRO ro;
    PRESPsServiceRemoteWriterRW rw;
    ASSERT_TRUE(readWriter(0x102, &ro, &rw));
    // The reference as it was before any failure, to be compared with the record's after each
    // failed step.
    const REDAWeakReference stored = rw.typeObjectRef;
    // Declared outside the loop because the complete run's copy is checked after it. Each earlier
    // round must therefore leave the form without a TypeObject, or the next get would overwrite
    // the pointer and leak the object.
    WriterCopyBuffers b;
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("getRemoteWriterProperty", 100000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        int ok = 0;
        int reason = 0;
        // Notes the worker's area entries before the call, so that a failed get which kept an
        // entry shows up in the comparison below.
        jixtest::AreaEntries held(worker);
        {
            LogCapture log;
            // Only the get lies between arm and disarm. The log capture is set up before, so its
            // own setup is not what fails.
            sweep.arm();
            ok = getWriter(&b, &reason);
            // A true result means the call ran through with no allocation failed, so it must have
            // succeeded. The loop ends here with the copy still in b.
            if (sweep.disarm()) {
                EXPECT_EQ(1, ok) << log.text();
                break;
            }
        }
        ++failures;
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        // A get can succeed although an allocation failed during it. It then made a TypeObject
        // copy like any other success, which has to be returned before the next round.
        if (ok) {
            /* the failure was not on the copy's road */
            PRESPsService_returnRemoteWriterProperty(service, &b.copy, worker);
            continue;
        }
        EXPECT_NE(PRES_RETCODE_OK, reason) << "step " << sweep.step();
        EXPECT_EQ(nullptr, b.copy.typeObject) << "step " << sweep.step();
        EXPECT_EQ(nullptr, b.copy.property.typeObject) << "step " << sweep.step();
        ASSERT_TRUE(readWriter(0x102, &ro, &rw)) << "step " << sweep.step();
        EXPECT_EQ(0, REDAWeakReference_compare(&stored, &rw.typeObjectRef))
            << "step " << sweep.step();
    }
    // Without this the test would also pass if the very first run were complete and no failure had
    // been tried at all.
    EXPECT_GT(failures, 0);
    EXPECT_STREQ("writer", b.name);
    EXPECT_STREQ("p1", b.partition);
    ASSERT_NE(nullptr, b.copy.typeObject);
    EXPECT_TRUE(JIXCdrTypeObject_equals_w_params(t.typeObject, b.copy.typeObject, 1));
    PRESPsService_returnRemoteWriterProperty(service, &b.copy, worker);
    EXPECT_EQ(nullptr, b.copy.typeObject);
}

TEST_F(PsServiceRemotePropertyCopyTest, UnknownAndUnmatchedEndpointsAreRefusedMatchedOnesCopied)
{
    WriterAnnouncement w;
    ASSERT_EQ(1, assertWriter(0x102, w));
    ReaderAnnouncement r;
    ASSERT_EQ(1, assertReader(0x204, r));
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xF};
    {
        LogCapture log;
        WriterCopyBuffers b;
        int reason = 0;
        // No writer 0x302 was asserted. As no local reader is given either, the match check does
        // not come in between and the lookup itself fails.
        EXPECT_EQ(0, getWriter(&b, &reason, nullptr, 0x302));
        EXPECT_EQ(0x0204B003, reason) << "the cursor's reason";
        EXPECT_TRUE(log.contains("look up remote writer")) << log.text();
    }
    /* a local endpoint not matched with the remote one: NOT_FOUND before
     * the remote table is asked (the writer exists) */
    PRESPsReader localReader;
    std::memset(&localReader, 0, sizeof localReader);
    // Only the GUID is filled in. Its object id is what the match key further down is made of, so
    // the two must agree.
    localReader.guid = participantGuid;
    localReader.guid.objectId = 0x80000107;
    PRESPsWriter localWriter;
    std::memset(&localWriter, 0, sizeof localWriter);
    localWriter.guid = participantGuid;
    localWriter.guid.objectId = 0x80000102;
    {
        LogCapture log;
        WriterCopyBuffers b;
        int reason = 0;
        EXPECT_EQ(0, getWriter(&b, &reason, &localReader));
        EXPECT_EQ(PRES_RETCODE_NOT_FOUND, reason);
        EXPECT_TRUE(log.contains("no match")) << log.text();
        // The form started zeroed and a copy would have set this pointer to b.topic, so null shows
        // that the refusal came before any copying.
        EXPECT_EQ(nullptr, b.copy.property.topic) << "nothing was copied";
    }
    /* once the pair is matched (a match record as linking makes it, keyed
     * by the remote GUID and the local object id), the same call copies */
    {
        const PRESPsServiceMatchKey key = {remote(0x102), localReader.guid.objectId};
        const PRESPsServiceMatchRO matchRO = {};
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->readerWriterMatchCursor[0],
                                                                &c, nullptr, worker));
        // The table is locked before the record is added, and the cursor is finished before
        // getWriter looks for the same match.
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        int existed = 0;
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_NE(nullptr, REDACursor_assertAndModifyReadWriteArea(c, nullptr, &existed, &wr, &key,
                                                                   &matchRO, remoteEndpointEA));
        REDACursor_finish(c);
        WriterCopyBuffers b;
        int reason = 0;
        EXPECT_EQ(1, getWriter(&b, &reason, &localReader));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        EXPECT_STREQ("A", b.topic);
        REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, "test", worker);
        c = frame.start(service->readerWriterMatchCursor[0], "m", true);
        ASSERT_NE(nullptr, c);
        // The removal acts on the record the cursor stands on, so the cursor must be placed on the
        // key first. The record was made by hand and is taken out by hand.
        ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &key));
        EXPECT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
        frame.finish();
    }
    {
        PRESPsServiceRemoteReaderPropertyCopy copy;
        std::memset(&copy, 0, sizeof copy);
        const MIGRtpsGuid guid = remote(0x204);
        int reason = 0;
        // The same refusal from the other side: reader 0x204 exists, but no match record joins it
        // to this local writer.
        EXPECT_EQ(0, PRESPsService_getRemoteReaderProperty(service, &reason, &copy, &localWriter,
                                                           &guid, worker));
        EXPECT_EQ(PRES_RETCODE_NOT_FOUND, reason);
    }
}

TEST_F(PsServiceRemotePropertyCopyTest, AReadersCopyWithAndWithoutTypeObject)
{
    AnnouncedTypeObject t(participant);
    ASSERT_NE(nullptr, t.typeObject);
    ReaderAnnouncement typed;
    typed.withContentFilter();
    typed.addUnicast(9, 1);
    typed.p.typeObject = t.typeObject;
    typed.p.typeId = t.key;
    ASSERT_EQ(1, assertReader(0x204, typed));
    ReaderAnnouncement untyped;
    ASSERT_EQ(1, assertReader(0x304, untyped));

    struct Case {
        uint32_t oid;
        bool typeObject;
        uint32_t filterMaximum;
        int ok;
    };
    const Case cases[] = {
        {0x204, true, 64, 1},
        {0x204, true, 8, 0},  /* the filter does not fit: the copy goes again */
        {0x304, false, 0, 1}, /* no filter held: no buffer needed */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.oid);
        PRESPsServiceRemoteReaderPropertyCopy copy;
        std::memset(&copy, 0, sizeof copy);
        char name[256] = {}, filter[64] = {};
        // The form's other name pointers stay null. The get still succeeds and leaves out the
        // topic name, which is checked below.
        copy.property.subscriptionName.name = name;
        copy.property.contentFilterProperty.maximum = c.filterMaximum;
        copy.property.contentFilterProperty.buffer = filter;
        const MIGRtpsGuid guid = remote(c.oid);
        int reason = 0;
        LogCapture log;
        EXPECT_EQ(c.ok, PRESPsService_getRemoteReaderProperty(service, &reason, &copy, nullptr,
                                                              &guid, worker));
        if (!c.ok) {
            EXPECT_TRUE(log.contains("copy content filter property")) << log.text();
            EXPECT_EQ(nullptr, copy.typeObject);
            continue;
        }
        EXPECT_EQ(nullptr, copy.property.topic) << "no name buffers given";
        EXPECT_STREQ("reader", name);
        EXPECT_EQ(1, copy.property.expectsVirtualHB);
        EXPECT_EQ(0x104u, copy.property.groupOid);
        EXPECT_EQ(c.typeObject, copy.typeObject != nullptr);
        EXPECT_EQ(copy.typeObject, copy.property.typeObject);
        if (c.typeObject) {
            EXPECT_STREQ("x > 1", copy.property.contentFilterProperty.filterExpression);
            EXPECT_STREQ("DDSSQL", copy.property.contentFilterProperty.filterClassName);
            ASSERT_EQ(1u, copy.property.unicastLocator.locators.count);
            // The 9 given to addUnicast comes back as the last byte of the 16-byte address.
            EXPECT_EQ(9, copy.property.unicastLocator.locators.locators[0].address[15]);
        } else {
            /* locators derived from the participant are not handed out */
            PRESPsServiceRemoteReaderRO ro;
            PRESPsServiceRemoteReaderRW rw;
            ASSERT_TRUE(readReader(0x304, &ro, &rw));
            EXPECT_EQ(1, rw.unicastLocator.derived);
            // Shows that the record does hold locators, so the 0 in the copy means they were left
            // out and not that there were none.
            EXPECT_LT(0u, rw.unicastLocator.locators.count);
            EXPECT_EQ(0u, copy.property.unicastLocator.locators.count);
            EXPECT_EQ(0u, copy.property.contentFilterProperty.totalLength);
            EXPECT_EQ(nullptr, copy.property.contentFilterProperty.filterExpression);
        }
        PRESPsService_returnRemoteReaderProperty(service, &copy, worker);
        EXPECT_EQ(nullptr, copy.typeObject);
        PRESPsService_returnRemoteReaderProperty(service, &copy, worker);
        EXPECT_EQ(nullptr, copy.property.typeObject);
    }
}

/* A get refused for a missing argument frees nothing: the TypeObject an
 * earlier get left in the form is the caller's until it returns it, as
 * for the other failures. */
TEST_F(PsServiceRemotePropertyCopyTest, ARefusedArgumentFreesNoTypeObjectTheFormHolds)
{
    AnnouncedTypeObject t(participant);
    ASSERT_NE(nullptr, t.typeObject);
    WriterAnnouncement w;
    ASSERT_NO_FATAL_FAILURE(assertFullWriter(&w, t));
    ReaderAnnouncement r;
    r.p.typeObject = t.typeObject;
    r.p.typeId = t.key;
    ASSERT_EQ(1, assertReader(0x204, r));

    WriterCopyBuffers b;
    int reason = 0;
    ASSERT_EQ(1, getWriter(&b, &reason));
    // Kept apart from the form, so that the checks and deletions at the end do not depend on what
    // the refused get leaves in it.
    JIXCdrTypeObject *const writerCopy = b.copy.typeObject;
    ASSERT_NE(nullptr, writerCopy);
    PRESPsServiceRemoteReaderPropertyCopy readerForm;
    std::memset(&readerForm, 0, sizeof readerForm);
    const MIGRtpsGuid readerGuid = remote(0x204);
    // The form has no buffers at all, which is enough here: this reader announces no content
    // filter, and names without a buffer are left out.
    ASSERT_EQ(1, PRESPsService_getRemoteReaderProperty(service, &reason, &readerForm, nullptr,
                                                       &readerGuid, worker));
    JIXCdrTypeObject *const readerCopy = readerForm.typeObject;
    ASSERT_NE(nullptr, readerCopy);

    {
        LogCapture log;
        // Reset before each refused call, so that the error code read afterwards must come from
        // that call.
        reason = 0;
        EXPECT_EQ(0, PRESPsService_getRemoteWriterProperty(service, &reason, &b.copy, nullptr,
                                                           nullptr, worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("precondition")) << log.text();
        reason = 0;
        EXPECT_EQ(0, PRESPsService_getRemoteReaderProperty(service, &reason, &readerForm, nullptr,
                                                           nullptr, worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    }
    /* both copies are still whole (AddressSanitizer: not freed) */
    EXPECT_TRUE(JIXCdrTypeObject_equals_w_params(t.typeObject, writerCopy, 1));
    EXPECT_TRUE(JIXCdrTypeObject_equals_w_params(t.typeObject, readerCopy, 1));
    // Deleted through the saved pointers and not by a return, so each copy is freed exactly once
    // whatever the forms now hold.
    JIXCdrTypeObjectFactory_deleteTypeObject(participant->typeObjectFactory, writerCopy);
    JIXCdrTypeObjectFactory_deleteTypeObject(participant->typeObjectFactory, readerCopy);
}
