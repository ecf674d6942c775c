/* The durable reader state when the first write of a virtual writer's row
 * fails: a real SQLite database through its ODBC driver, with the
 * recording fake wrapping the driver manager to make one insert fail. The
 * row that never came to be (a virtual writer's or an instance's) must be
 * written by a later write, not answered by updates that touch nothing
 * and report success. */
#include "presentation/ReaderQueueDurableState.h"

#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using jixtest::OdbcDataSources;
using jixtest::OdbcFake;

namespace {

const MIGRtpsGuid READER = {0x01020304, 0x0A0B0C0D, 0x7FFFFFFF, 0x000002C7};
const MIGRtpsGuid WRITER = {0x11111111, 0x22222222, 0x33333333, 0x00000102};

std::string writerTable()
{
    char text[28];
    MIGRtpsGuid_toBase32(&READER, text);
    return "RS" + std::string(text, sizeof text);
}

/* A host whose list hands out one virtual writer without acknowledgment
 * (the restore finds no rows, so the callback only has to exist). */
PRESReaderQueueDurableWriterState *noWriter(void *, PRESReaderQueueVirtualReader *, int *,
                                            const MIGRtpsGuid *, int)
{
    return nullptr;
}

class DurableStateRowCreationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(DLDRIVEROdbc_load(&real_, "libodbc.so"), 1);
        OdbcFake::instance().reset(&real_);
        static int counter = 0;
        dsn_ = sources_.addSqlite("rowcreation" + std::to_string(++counter));
        group_ = PRESOdbcDatabaseConnectionGroup_new();
        ASSERT_NE(group_, nullptr);
        connection_ = PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
            group_, dsn_.c_str(), nullptr, nullptr, OdbcFake::instance().table(), nullptr);
        ASSERT_NE(connection_, nullptr);
        const REDAFastBufferPoolGrowthProperty growth = {2, -1, -1};
        ASSERT_EQ(PRESReaderQueueDurableStateHost_initialize(&host_, 0, &growth, &growth,
                                                             &noWriter, nullptr),
                  1);
        writer_.virtualGuid = WRITER;
        writer_.instanceKeyHash.length = 16;
    }
    void TearDown() override
    {
        PRESReaderQueueDurableStateHost_finalize(&host_);
        PRESOdbcDatabaseConnectionGroup_delete(group_);
        OdbcFake::instance().reset();
        DLDRIVEROdbc_unload(&real_);
    }

    PRESReaderQueueVirtualReader *open(int checkpointFrequency, int bySourceTimestamp = 0)
    {
        PRESReaderQueueDurableStateProperty p;
        PRESReaderQueueDurableStateProperty_setDefault(&p);
        p.restoreState = 0;
        p.checkpointFrequency = checkpointFrequency;
        p.destinationOrderKind = bySourceTimestamp ? PRES_DURABLE_STATE_BY_SOURCE_TIMESTAMP : 0;
        return PRESReaderQueueVirtualReader_new(&host_, &READER, &p, connection_);
    }
    /* Returns: the last_sequence_number of every row of the writer table. */
    std::vector<int64_t> storedNumbers()
    {
        const DLDRIVEROdbc &o = connection_->driver;
        std::vector<int64_t> out;
        SQLHSTMT s = nullptr;
        if (!SQL_SUCCEEDED(o.SQLAllocStmt(connection_->hdbc, &s))) return out;
        const std::string text = "SELECT last_sequence_number FROM " + writerTable();
        int64_t sn = 0;
        SQLLEN indicator = 0;
        if (SQL_SUCCEEDED(o.SQLExecDirect(s, (SQLCHAR *)text.c_str(), SQL_NTS)) &&
            SQL_SUCCEEDED(o.SQLBindCol(s, 1, SQL_C_SBIGINT, &sn, 0, &indicator))) {
            while (SQL_SUCCEEDED(o.SQLFetch(s))) out.push_back(sn);
        }
        o.SQLFreeStmt(s, SQL_DROP);
        return out;
    }

    /* Returns: the number of rows of the instance table. */
    int instanceRows()
    {
        const DLDRIVEROdbc &o = connection_->driver;
        SQLHSTMT s = nullptr;
        if (!SQL_SUCCEEDED(o.SQLAllocStmt(connection_->hdbc, &s))) return -1;
        const std::string text = "SELECT COUNT(*) FROM RI" + writerTable().substr(2);
        int64_t n = -1;
        SQLLEN indicator = 0;
        if (!SQL_SUCCEEDED(o.SQLExecDirect(s, (SQLCHAR *)text.c_str(), SQL_NTS)) ||
            !SQL_SUCCEEDED(o.SQLBindCol(s, 1, SQL_C_SBIGINT, &n, 0, &indicator)) ||
            !SQL_SUCCEEDED(o.SQLFetch(s)))
            n = -1;
        o.SQLFreeStmt(s, SQL_DROP);
        return static_cast<int>(n);
    }

    DLDRIVEROdbc real_{};
    OdbcDataSources sources_;
    std::string dsn_;
    PRESOdbcDatabaseConnectionGroup *group_ = nullptr;
    PRESOdbcDatabaseConnection *connection_ = nullptr;
    PRESReaderQueueDurableStateHost host_{};
    PRESReaderQueueDurableWriterState writer_{};
};

/* The first insert of a writer's row fails (and its retry as an update
 * finds no row). Every later write, whether a counted checkpoint or the
 * first of a thinned series, must put the row in the table, or report
 * that it could not. */
TEST_F(DurableStateRowCreationTest, ACheckpointAfterAFailedFirstInsertCreatesTheRow)
{
    struct Case {
        const char *name;
        int checkpointFrequency;
        bool secondInsertFails; /* the first retry fails too */
    };
    const Case cases[] = {
        {"every update writes", 1, false},
        {"thinned updates", 3, false},
        {"the retry fails as well", 1, true},
    };
    for (const Case &c : cases) {
        PRESReaderQueueVirtualReader *vr = open(c.checkpointFrequency);
        ASSERT_NE(vr, nullptr) << c.name;
        int added = 0;
        ASSERT_NE(PRESReaderQueueVirtualReader_addVirtualWriterRef(vr, &writer_, &added, nullptr),
                  nullptr)
            << c.name;
        writer_.lastProcessedSn = REDASequenceNumber_fromInt64(4);
        OdbcFake &fake = OdbcFake::instance();
        {
            LogCapture log;
            fake.script({"SQLExecute", "", 0, 1}); /* the insert */
            EXPECT_EQ(PRESReaderQueueVirtualReader_persistVirtualWriter(vr, &writer_, 0), 0)
                << c.name;
            EXPECT_TRUE(storedNumbers().empty()) << c.name;
            fake.reset(&real_);
        }
        if (c.secondInsertFails) {
            LogCapture log;
            fake.script({"SQLExecute", "", 0, 1}); /* the insert */
            writer_.lastProcessedSn = REDASequenceNumber_fromInt64(5);
            EXPECT_EQ(PRESReaderQueueVirtualReader_persistVirtualWriter(vr, &writer_, 1), 0)
                << c.name << ": the write failed and must say so";
            EXPECT_TRUE(storedNumbers().empty()) << c.name;
            fake.reset(&real_);
        }
        /* The owed write happens at the next counted update, not after
         * checkpointFrequency of them. */
        writer_.lastProcessedSn = REDASequenceNumber_fromInt64(6);
        EXPECT_EQ(PRESReaderQueueVirtualReader_persistVirtualWriter(vr, &writer_, 1), 1)
            << c.name;
        EXPECT_EQ(storedNumbers(), std::vector<int64_t>({6})) << c.name;
        EXPECT_EQ(PRESReaderQueueVirtualReader_isVirtualWriterWriteOwed(vr, &writer_), 0)
            << c.name;
        /* From then on updates write over that row. */
        for (int64_t n = 7; n < 7 + c.checkpointFrequency; ++n) {
            writer_.lastProcessedSn = REDASequenceNumber_fromInt64(n);
            EXPECT_EQ(PRESReaderQueueVirtualReader_persistVirtualWriter(vr, &writer_, 1), 1)
                << c.name;
        }
        EXPECT_EQ(storedNumbers(), std::vector<int64_t>({6 + c.checkpointFrequency})) << c.name;
        PRESReaderQueueVirtualReader_delete(vr);
    }
}

/* The same for an instance row: its insert fails when the queue first
 * meets the instance, and the acceptances after it update its timestamp.
 * The timestamp must reach the table (a restart reads it back), or the
 * write must report its failure. */
TEST_F(DurableStateRowCreationTest, AnInstanceUpdateAfterAFailedInsertCreatesTheRow)
{
    struct Case {
        const char *name;
        bool firstInsertFails;
        int failedExecutions; /* of the update's own writes, in order */
        int result;
        bool stored;
    };
    const Case cases[] = {
        {"the row is there: the update writes over it", false, 0, 1, true},
        {"no row: the update inserts it", true, 0, 1, true},
        {"no row and the insert fails again", true, 2, 0, false},
    };
    for (const Case &c : cases) {
        PRESReaderQueueVirtualReader *vr = open(1, 1);
        ASSERT_NE(vr, nullptr) << c.name;
        PRESReaderQueueDurableInstance instance{};
        instance.keyHash.length = 16;
        for (int i = 0; i < 16; ++i) instance.keyHash.value[i] = static_cast<uint8_t>(i + 1);
        instance.lastSourceTimestamp = {100, 0};
        OdbcFake &fake = OdbcFake::instance();
        {
            LogCapture log;
            if (c.firstInsertFails) fake.script({"SQLExecute", "", 0, 1});
            EXPECT_EQ(PRESReaderQueueVirtualReader_persistInstanceEntry(vr, &instance, 0),
                      c.firstInsertFails ? 0 : 1)
                << c.name;
            fake.reset(&real_);
        }
        instance.lastSourceTimestamp = {200, 7};
        {
            LogCapture log;
            /* the update itself goes through; what follows it fails */
            if (c.failedExecutions > 0) fake.script({"SQLExecute", "", 1, c.failedExecutions});
            EXPECT_EQ(PRESReaderQueueVirtualReader_persistInstanceEntry(vr, &instance, 1),
                      c.result)
                << c.name << ": " << log.text();
            fake.reset(&real_);
        }
        PRESReaderQueueDurableInstance read = instance;
        read.lastSourceTimestamp = {0, 0};
        int found = 0;
        ASSERT_EQ(PRESReaderQueueVirtualReader_restoreInstanceEntry(vr, &read, &found), 1)
            << c.name;
        EXPECT_EQ(found, c.stored ? 1 : 0) << c.name;
        if (c.stored) {
            EXPECT_EQ(read.lastSourceTimestamp.sec, 200) << c.name;
            EXPECT_EQ(read.lastSourceTimestamp.frac, 7u) << c.name;
        }
        EXPECT_EQ(instanceRows(), c.stored ? 1 : 0) << c.name;
        PRESReaderQueueVirtualReader_delete(vr);
    }
}

}  // namespace
