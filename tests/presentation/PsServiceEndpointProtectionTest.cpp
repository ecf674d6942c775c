/* The protection enabled endpoints hand to the reliability services, on a
 * real participant with authentication on and RTPS protection in its
 * security state: what each writer service keeps of an enabled writer,
 * what the anonymous service reads back of what enabling writes, the
 * endpoints exempt from message protection, and the transform buffers the
 * participant's generator and interpreter are made with. */
#include "PsServiceWriterEnableFixture.h"
#include "SrWriterRecordCopy.h"

#include "presentation/PsServiceEndpointProtection.h"

#include "reliability/AnonWriterServiceImpl.h"
#include "reliability/BeWriterServiceRecords.h"
#include "rtps/Interpreter.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

/* Crypto handles: only their addresses matter here. */
int g_writerHandle = 0;

class PsServiceEndpointProtectionTest : public PsServiceWriterEnableLocal {
protected:
    PsServiceEndpointProtectionTest()
    {
        security.flag3 = 1; /* RTPS protected */
        participantSecurity = &security;
    }
    void adjustParticipantProperty(PRESParticipantProperty *p) override { p->securityEnabled = 1; }

    /* The best-effort writer service's record of registration. */
    bool copyBeWriterRecord(const REDAWeakReference &registration,
                            COMMENDBeWriterServiceWriterRW *out)
    {
        auto *bew = reinterpret_cast<COMMENDBeWriterService *>(service->beWriterService);
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(bew->writerCursor[2], &c, nullptr,
                                                         worker)) {
            return false;
        }
        return copyRecordAreaAndFinish(
            c, REDACursor_gotoWeakReference(c, nullptr, &registration) != 0, out);
    }

    PRESParticipantSecurity security = {};
};

/* A writer's services send what it writes protected as its attributes and
 * the participant ask: submessages by attribute bit 0x04, whole messages
 * by the participant's RTPS protection, its own crypto handle as the
 * encode parameter; a reliable writer in both of its services. */
TEST_F(PsServiceEndpointProtectionTest, EnabledWritersHandTheirProtectionToTheirServices)
{
    PresMasks masks{0xFFFF, 0x3};
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    struct Case {
        uint32_t oid;
        bool reliable;
        uint64_t attributes;
        int32_t submessage;
    } const cases[] = {
        {0x1003u, true, 0x04u, 1},
        {0x2003u, true, 0x18u, 0}, /* payload bits alone do not protect submessages */
        {0x3003u, false, 0x1Cu, 1},
        {0x4003u, false, 0x00u, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.oid);
        static uint64_t attributes = 0;
        attributes = c.attributes;
        const REDAWeakReference w = makeWriter(c.oid, c.reliable, 0, [](PRESPsServiceWriterRW *rw) {
            rw->qos.securityAttributes.words[0] = attributes;
            rw->cryptoHandle = &g_writerHandle;
        });
        {
            LogCapture log;
            ASSERT_EQ(1, enable(w)) << log.text();
        }
        REDAWeakReference bestEffort = REDA_WEAK_REFERENCE_INVALID;
        withWriter(w, [&](PRESPsServiceWriterRW *rw) {
            bestEffort = rw->sessions.registration[0].bestEffort;
            rw->cryptoHandle = nullptr; /* the test's, not a plug-in's */
        });
        COMMENDBeWriterServiceWriterRW be;
        ASSERT_TRUE(copyBeWriterRecord(bestEffort, &be));
        EXPECT_EQ(c.submessage, be.protection.submessageProtected);
        EXPECT_EQ(1, be.protection.messageProtected);
        EXPECT_EQ(0, be.protection.corruptPayload);
        EXPECT_EQ(reinterpret_cast<intptr_t>(&g_writerHandle), be.protection.encodeParam);
        COMMENDSrWriterServiceWriterRW sr;
        ASSERT_EQ(c.reliable, copySrWriterRecord(service->srWriterService, c.oid, worker, &sr));
        if (c.reliable) {
            EXPECT_EQ(c.submessage, sr.securityInfo.submessageProtected);
            EXPECT_EQ(1, sr.securityInfo.messageProtected);
            EXPECT_EQ(reinterpret_cast<intptr_t>(&g_writerHandle), sr.securityInfo.encodeParam);
        }
    }
}

/* Without authentication nothing is protected, whatever the attributes;
 * with it the endpoints peers read before protection is set up send
 * whole messages in clear, each keeping its submessage protection. */
TEST_F(PsServiceEndpointProtectionTest, ExemptEndpointsAndNoAuthenticationLeaveMessagesInClear)
{
    struct Case {
        uint32_t oid;
        uint32_t attributes;
        int32_t submessage;
        int32_t message;
    } const cases[] = {
        {0x000100c2u, 0x04u, 1, 0}, {0x000201c3u, 0x00u, 0, 0}, {0xff0202c3u, 0x04u, 1, 0},
        {0xff0202c4u, 0x04u, 1, 0}, {0x000201c4u, 0x00u, 0, 1}, {0x00000102u, 0x04u, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.oid);
        const MIGGeneratorProtection p =
            PRESPsService_endpointProtection(participant, c.oid, c.attributes, &g_writerHandle);
        EXPECT_EQ(c.submessage, p.submessageProtected);
        EXPECT_EQ(c.message, p.messageProtected);
        EXPECT_EQ(reinterpret_cast<intptr_t>(&g_writerHandle), p.encodeParam);
    }
    participant->property.securityEnabled = 0;
    const MIGGeneratorProtection off =
        PRESPsService_endpointProtection(participant, 0x102u, 0x1Fu, &g_writerHandle);
    participant->property.securityEnabled = 1;
    const MIGGeneratorProtection zero = {};
    EXPECT_EQ(0, std::memcmp(&zero, &off, sizeof off));
}

/* The anonymous writer service reads its 24 octets back as the record
 * enabling wrote, the whole handle included, and the reliable reader's
 * six words hold the handle from word 3 (on either word size). */
TEST_F(PsServiceEndpointProtectionTest, EachServiceReadsBackTheProtectionItWasGiven)
{
    const intptr_t handle =
        sizeof(intptr_t) > 4 ? static_cast<intptr_t>(0x7654321089abcdefLL) : 0x789abcde;
    MIGGeneratorProtection given = {};
    given.submessageProtected = 1;
    given.messageProtected = 1;
    given.corruptPayload = 1; /* not handed on: each service keeps its own */
    given.encodeParam = handle;
    COMMENDSrWriterServiceWriterProperty sr = COMMENDSrWriterServiceWriterProperty_noProperty();
    COMMENDBeWriterServiceWriterProperty be = COMMENDBeWriterServiceWriterProperty_default();
    COMMENDAnonWriterServiceWriterProperty anon = COMMENDAnonWriterServiceWriterProperty_default();
    PRESPsService_setWriterServiceProtection(&sr, &be, &anon, given);
    const MIGGeneratorProtection read = jix_anw::protectionOf(anon.securityInfo);
    EXPECT_EQ(1, read.submessageProtected);
    EXPECT_EQ(1, read.messageProtected);
    EXPECT_EQ(0, read.corruptPayload);
    EXPECT_EQ(handle, read.encodeParam);
    EXPECT_EQ(0, be.protection.corruptPayload);
    EXPECT_EQ(1, sr.protectSubmessages);
    EXPECT_EQ(1, sr.participantProtection);
    EXPECT_EQ(reinterpret_cast<void *>(handle), sr.writerSecurityHandle);

    COMMENDReaderServiceReaderProperty reader;
    std::memset(&reader, 0, sizeof reader);
    given.corruptPayload = 0;
    PRESPsService_setReaderServiceProtection(&reader, given);
    intptr_t readerHandle = 0;
    std::memcpy(&readerHandle, &reader.securityInfo[3], sizeof readerHandle);
    EXPECT_EQ(1, reader.securityInfo[0]);
    EXPECT_EQ(1, reader.securityInfo[1]);
    EXPECT_EQ(0, reader.securityInfo[2]);
    EXPECT_EQ(handle, readerHandle);
}

/* A participant with a security state makes its generator's contexts
 * with the buffers protection needs, and its interpreter's with decode
 * buffers; RTPS protection adds the message buffer and the interpreter's
 * refusal of unprotected messages. */
TEST_F(PsServiceEndpointProtectionTest, TheSecureParticipantsGeneratorTransforms)
{
    MIGGeneratorProperty g = {};
    MIGGenerator_getProperty(participant->facade->generator, &g);
    EXPECT_EQ(1, g.submessageTransform);
    EXPECT_EQ(1, g.messageTransform);
    EXPECT_EQ(&service->encodeForwardListener, g.encodeHook);
    MIGInterpreterProperty i = {};
    MIGInterpreter_getProperty(participant->facade->interpreter, &i);
    EXPECT_EQ(1, i.decodeBuffers);
    EXPECT_EQ(1, i.isRtpsProtected);
}

/* A participant without authentication keeps the plain generator. */
class PsServiceEndpointProtectionPlainTest : public PsServiceWriterEnableLocal {};

TEST_F(PsServiceEndpointProtectionPlainTest, APlainParticipantsGeneratorTransformsNothing)
{
    MIGGeneratorProperty g = {};
    MIGGenerator_getProperty(participant->facade->generator, &g);
    EXPECT_EQ(0, g.submessageTransform);
    EXPECT_EQ(0, g.messageTransform);
    MIGInterpreterProperty i = {};
    MIGInterpreter_getProperty(participant->facade->interpreter, &i);
    EXPECT_EQ(0, i.decodeBuffers);
    EXPECT_EQ(0, i.isRtpsProtected);
}

}  // namespace
