/* Opening a record's read-write area by weak reference: the public call and
 * the inline one the write's statistics and pending-list entries use give
 * the same area, the same *unreachable and the same log lines. */
#include "reliability/SrWriterTableFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint32_t kOid = 0x1d4;

// Builds on the table fixture: the service exists and one writer, kOid, is made before a test
// runs, so a test adds nothing but the locator record it opens.
class SrWriterOpenRecordAreaTest : public SrWriterTableFixture {
protected:
    void SetUp() override
    {
        SrWriterTableFixture::SetUp();
        // makeWriter works on the service, so a missing one has to end SetUp here; a fatal failure
        // in SetUp also keeps the test body from running.
        ASSERT_NE(nullptr, service);
        writer = makeWriter(kOid);
    }
    UdpSink sink;
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
};

using OpenFunction = void *(*)(REDACursor *, const REDAWeakReference *, int, int, const char *,
                               const char *, int *);

TEST_F(SrWriterOpenRecordAreaTest, ReachableAndGoneRecordsThroughBothCalls)
{
    const FixtureLocator locator = addLocator(writer, kOid, sink.port(), false);
    // 41 is a mark: reading it back through the returned pointer shows that the call gave this
    // record's area.
    onLocator(locator, [](COMMENDWriterServiceLocatorRW &l) { l.usagecount = 41; });
    // Shares the manager with the real record and differs in index and epoch, so what fails is
    // finding the record and not reaching its table.
    const REDAWeakReference gone = {locator.record.manager, 0x0FFFFFF, 3};

    struct Function {
        const char *name;
        OpenFunction open;
    };
    const Function functions[] = {
        {"public", COMMENDSrWriterService_openRecordArea},
        {"inline", COMMENDSrWriterService_openRecordAreaInline},
    };
    struct Case {
        const char *name;
        bool reachable;
        int gotoLevel;
        bool withUnreachable;
        bool logged;
    };
    // Among the gone rows the goto level decides about the log line: WARN and EXCEPTION give it, 0
    // does not, and a missing out-parameter does not hold it back.
    const Case cases[] = {
        {"reachable", true, JIX_LOG_BIT_WARN, true, false},
        {"reachable, no out-parameter", true, JIX_LOG_BIT_WARN, false, false},
        {"gone, logged", false, JIX_LOG_BIT_WARN, true, true},
        {"gone, not logged", false, 0, true, false},
        {"gone, no out-parameter", false, JIX_LOG_BIT_EXCEPTION, false, true},
    };
    REDACursor *cursor = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
    ASSERT_NE(nullptr, cursor);
    for (const Function &f : functions) {
        for (const Case &c : cases) {
            const std::string name = std::string(f.name) + ", " + c.name;
            LogCapture log;
            ScopedCommendMasks masks(0xFFFF, 0x3);
            // Neither 0 nor 1, so a call that left it unwritten would fail the check below in both
            // outcomes.
            int unreachable = 7;
            auto *area = static_cast<COMMENDWriterServiceLocatorRW *>(f.open(
                cursor, c.reachable ? &locator.record : &gone, c.gotoLevel, JIX_LOG_BIT_EXCEPTION,
                "the table", "the context", c.withUnreachable ? &unreachable : nullptr));
            if (c.reachable) {
                ASSERT_NE(nullptr, area) << name;
                EXPECT_EQ(41, area->usagecount) << name;
                // The cursor serves the following cases too, so an opened area is finished first;
                // a gone record has opened none.
                REDACursor_finishReadWriteArea(cursor);
            } else {
                EXPECT_EQ(nullptr, area) << name;
            }
            if (c.withUnreachable) {
                EXPECT_EQ(c.reachable ? 0 : 1, unreachable) << name;
            }
            EXPECT_EQ(c.logged, log.contains("!goto WR the table")) << name << ": " << log.text();
            EXPECT_FALSE(log.contains("!modify the table")) << name << ": " << log.text();
        }
    }
    release(cursor);
}

}  // namespace
