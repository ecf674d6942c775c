/*
 * Drives the logger through its public calls and compares the exact text that reaches its devices
 * and its error queue. The fixture binds one worker to the test thread through thread-specific
 * storage and gives the logger a clock that stands still, so each expected line can be spelled out
 * in full. Lines enter either straight through RUZUZALogger_onMessage, or through the JIX core
 * once RUZUZALogger_install has been called; the core puts "ctx:" before the text and a newline
 * after it. Devices are held by pointer, so a test that registers a device of its own has to take
 * it out before that device goes away.
 */
#include "datastruct/Logger.h"

#include "datastruct/RuzuzaLog.h"

#include "platform/HeapTestSupport.h"
#include "platform/Thread.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The formats of the context entries. RUZUZAContext_enter fills them from its last two arguments:
// kCreate with "Topic" reads "CREATE Topic", and kThreadContext with 3 reads "T3".
const JIXLogMessageRecord kCreate = {0x2050102, "CREATE %s"};
const JIXLogMessageRecord kEnable = {0x2050103, "ENABLE"};
const JIXLogMessageRecord kThreadContext = {0x2050104, "T%d"};

/* A clock that always reads the time the test put in it. */
struct FixedClock {
    // Has to stay the first member: fixedGetTime is handed a pointer to this base and casts it
    // back to the FixedClock around it.
    JIXClock base;
    JIXNtpTime now;
};
int fixedGetTime(JIXClock *clock, JIXNtpTime *now)
{
    *now = reinterpret_cast<FixedClock *>(clock)->now;
    return 1;
}
int noResolution(JIXClock *, JIXNtpTime *) { return 0; }
int noPeriod(JIXClock *, JIXNtpTime *period)
{
    *period = {0x7FFFFFFF, 0};
    return 1;
}
int noReset(JIXClock *) { return 1; }

/* A caller's device that keeps every line it is given. */
struct RecordingDevice {
    // Has to stay the first member, since the write and close callbacks cast the device pointer
    // they receive back to RecordingDevice.
    RUZUZALogDevice base;
    std::vector<std::string> lines;
    int closeCount = 0;
};
void recordingWrite(RUZUZALogDevice *device, REDAWorker *,
                    const RUZUZAMessageInfo *info)
{
    // push_back builds a std::string, so the test keeps its own copy of the text, whatever becomes
    // of info after the callback.
    reinterpret_cast<RecordingDevice *>(device)->lines.push_back(info->text);
}
void recordingClose(RUZUZALogDevice *device, int)
{
    ++reinterpret_cast<RecordingDevice *>(device)->closeCount;
}
// Zeroes the base before setting its kind and callbacks, so the fields not named here start empty.
// Lines and closeCount are left as they are.
void initRecording(RecordingDevice *device)
{
    device->base = RUZUZALogDevice();
    device->base.kind = RUZUZA_LOG_DEVICE_KIND_USER;
    device->base.write = recordingWrite;
    device->base.close = recordingClose;
}

/* The worker access the C interface would supply: one worker per thread
 * in thread-specific storage. */
int g_workerKey = -1;
// Reads the slot of the calling thread. A thread that has stored no worker gets null here, and the
// logger then treats it as having none; the tests that start bare threads rely on this.
REDAWorker *accessGetWorker(void *)
{
    return static_cast<REDAWorker *>(JIXOsapiThread_getTss(g_workerKey));
}
int accessAssociate(void *, REDAWorker *worker)
{
    return JIXOsapiThread_setTss(g_workerKey, worker);
}

/* Logs one line through the core at level (error 1, warning 2, ...). */
void logLine(int level, const char *text)
{
    // With the fixture's print mask, text "outer" comes out as "ctx:outer" and a newline, 10
    // characters. The size sums in the queue tests count on this form.
    JIXLog_logWithContext(0xFF, 0xFF, level, 0x1, "ctx", &JIX_LOG_ANY_s, text);
}

class LoggerTest : public ::testing::Test {
protected:
    // The order matters. The key must exist before the logger is given the access functions that
    // use it, and the worker can be associated only after RUZUZALogger_init, because that call
    // goes through the access table.
    void SetUp() override
    {
        clock_.base = {fixedGetTime, noResolution, noPeriod, noReset};
        // The fraction counts in units of 1/2^32 second, so 0x80000000 is one half and the time
        // prints as 12.500000.
        clock_.now = {12, 0x80000000u};
        ASSERT_EQ(JIXOsapiThread_createKey(&g_workerKey, nullptr), 1);
        factory_ = REDAWorkerFactory_new(8);
        ASSERT_NE(factory_, nullptr);
        worker_ = REDAWorkerFactory_createWorker(factory_, "w1");
        ASSERT_NE(worker_, nullptr);
        const RUZUZALoggerWorkerAccess access = {accessGetWorker,
                                                 accessAssociate, nullptr};
        ASSERT_EQ(RUZUZALogger_init(factory_, &access, &clock_.base,
                                    JIXOsapiThread_createTssFactory()),
                  1);
        ASSERT_EQ(RUZUZALogger_associateWorkerWithCurrentThread(worker_), 1);
        // The core's print mask is global to the process, so its value is kept for TearDown to
        // restore. Text alone is printed during a test, which keeps other decoration out of the
        // expected lines.
        savedCorePrintMask_ = JIXLog_printMask;
        JIXLog_printMask = JIX_LOG_PRINT_TEXT;
    }
    void TearDown() override
    {
        // Undoes SetUp from the outside in: first the core stops sending lines to the logger, then
        // the logger is finalized while its worker still exists. The worker factory and the key go
        // last, because the steps before still use them.
        RUZUZALogger_uninstall();
        JIXLog_printMask = savedCorePrintMask_;
        RUZUZALogger_finalize(worker_);
        JIXOsapiThread_setTss(g_workerKey, nullptr);
        REDAWorkerFactory_delete(factory_);
        JIXOsapiThread_deleteKey(nullptr, g_workerKey);
    }

    /* Puts a recording device in slot 0 of the worker's manager. */
    void recordPerWorker()
    {
        // The recording device is a member of the fixture, so it is still alive when TearDown
        // finalizes the logger. Tests that use it need not empty the slot themselves.
        initRecording(&device_);
        ASSERT_EQ(RUZUZALogger_setDevice(0, &device_.base, worker_, 1), 1);
    }

    FixedClock clock_;
    REDAWorkerFactory *factory_ = nullptr;
    REDAWorker *worker_ = nullptr;
    RecordingDevice device_;
    int savedCorePrintMask_ = 0;
};

/* ------------------------------------------------------------------------
 * Decoration */

TEST_F(LoggerTest, DecoratedLinesAreExact)
{
    recordPerWorker();
    // A null worker means the worker of the current thread, and the call returns the worker it
    // used. The second call names the worker outright and must add to the same context stack.
    ASSERT_EQ(RUZUZAContext_enter(nullptr, &kCreate, 0, "Topic"), worker_);
    ASSERT_EQ(RUZUZAContext_enter(worker_, &kEnable, 0, nullptr), worker_);
    // Each mask bit adds one part: 0x100 the time, 0x200 the worker name, 0x400 the context stack,
    // and 0x800 a line break with two spaces before the text. 0x700 is therefore the first three
    // together, and 0x0 leaves the text bare.
    const struct { int mask; const char *expected; } cases[] = {
        {0x700, "[0000000012.500000] w1 [CREATE Topic|ENABLE]L\n"},
        {0x100, "[0000000012.500000] L\n"},
        {0x200, "w1 L\n"},
        {0x400, "[CREATE Topic|ENABLE]L\n"},
        {0xF00, "[0000000012.500000] w1 [CREATE Topic|ENABLE]\n  L\n"},
        {0x800, "\n  L\n"},
        {0x0, "L\n"},
    };
    for (const auto &c : cases) {
        device_.lines.clear();
        RUZUZALogger_setPrintMask(c.mask, nullptr, 0);
        ASSERT_EQ(RUZUZALogger_onMessage("L\n"), 1);
        ASSERT_EQ(device_.lines.size(), 1u);
        EXPECT_EQ(device_.lines[0], c.expected) << std::hex << c.mask;
    }
    /* A per-worker mask overrides the global one; 0xFFFF follows it again. */
    EXPECT_EQ(RUZUZALogger_getPrintMask(worker_, 1), 0xFFFF);
    // The last argument picks which mask is meant: 1 the worker's own, 0 the global one. The loop
    // left the global mask at 0x0, so reading back 0x200 and 0x0 shows that the two are stored
    // apart.
    ASSERT_EQ(RUZUZALogger_setPrintMask(0x200, worker_, 1), 1);
    EXPECT_EQ(RUZUZALogger_getPrintMask(worker_, 1), 0x200);
    EXPECT_EQ(RUZUZALogger_getPrintMask(worker_, 0), 0x0);
    device_.lines.clear();
    RUZUZALogger_onMessage("L\n");
    EXPECT_EQ(device_.lines.at(0), "w1 L\n");

    /* A long context is cut so that the prefix keeps to 255 characters. */
    const std::string longText(200, 'q');
    RUZUZAContext_enter(nullptr, &kCreate, 0, longText.c_str());
    RUZUZAContext_enter(nullptr, &kCreate, 0, longText.c_str());
    RUZUZALogger_setPrintMask(RUZUZA_LOGGER_PRINT_CONTEXT, worker_, 1);
    device_.lines.clear();
    RUZUZALogger_onMessage("L");
    const std::string line = device_.lines.at(0);
    // 255 characters of prefix and the "L" make 256. The cut is made at the front: ".." stands in
    // for the oldest entries, while the newest text and the closing bracket are kept.
    EXPECT_EQ(line.size(), 256u);
    EXPECT_EQ(line.substr(0, 3), "[..");
    EXPECT_EQ(line.substr(253), "q]L");
}

TEST_F(LoggerTest, TimestampMicrosecondsAndCarry)
{
    recordPerWorker();
    RUZUZALogger_setPrintMask(RUZUZA_LOGGER_PRINT_TIMESTAMP, nullptr, 0);
    // The fraction is rounded to the nearest microsecond. 0xFFFF0000 / 2^32 is 0.99998474, which
    // gives 999985. 0xFFFFFFFF rounds up to a full second, so 5 becomes 6.000000; at 0x7FFFFFFF
    // seconds that carry would overflow, so the fraction stays at 999999 instead.
    const struct { int32_t sec; uint32_t frac; const char *expected; } cases[] = {
        {12, 0x80000000u, "[0000000012.500000] x"},
        {0, 0, "[0000000000.000000] x"},
        {0, 4295u, "[0000000000.000001] x"},
        {0, 0xFFFF0000u, "[0000000000.999985] x"},
        {5, 0xFFFFFFFFu, "[0000000006.000000] x"},       /* carries */
        {0x7FFFFFFF, 0xFFFFFFFFu, "[2147483647.999999] x"}, /* no carry */
    };
    for (const auto &c : cases) {
        device_.lines.clear();
        clock_.now = {c.sec, c.frac};
        RUZUZALogger_onMessage("x");
        EXPECT_EQ(device_.lines.at(0), c.expected) << c.sec << " " << c.frac;
    }
    // Without a clock the line is still written, with a fixed text in place of the time. The
    // pointer is not put back here because SetUp passes the clock to RUZUZALogger_init again for
    // the next test.
    RUZUZALogger_g_TimestampClock = nullptr;
    device_.lines.clear();
    RUZUZALogger_onMessage("x");
    EXPECT_EQ(device_.lines.at(0), "<CLOCK NOT AVAIL> x");
}

TEST_F(LoggerTest, ThreadWithoutWorkerUsesTheGlobalDevices)
{
    RecordingDevice global;
    initRecording(&global);
    // A null worker with a last argument of 0 addresses the global devices, which serve threads
    // that have no worker.
    ASSERT_EQ(RUZUZALogger_setDevice(4, &global.base, nullptr, 0), 1);
    RUZUZALogger_setPrintMask(0x300, nullptr, 0);
    // The new thread has nothing in its thread-specific slot. The level hook answers -1, yet the
    // message still counts as written, with "<THREAD?>" where the worker name would be.
    std::thread([] {
        EXPECT_EQ(RUZUZALogger_onLogLevel(1), -1);
        EXPECT_EQ(RUZUZALogger_onMessage("no worker\n"), 1);
    }).join();
    ASSERT_EQ(global.lines.size(), 1u);
    EXPECT_EQ(global.lines[0], "[0000000012.500000] <THREAD?> no worker\n");
    // Emptying the slot closes the device, and it has to happen before the test returns, because
    // global lives on this stack.
    ASSERT_EQ(RUZUZALogger_setDevice(4, nullptr, nullptr, 0), 1);
    EXPECT_EQ(global.closeCount, 1);
}

TEST_F(LoggerTest, TimestampLineAndDebugText)
{
    recordPerWorker();
    RUZUZALogger_setPrintMask(0xF00, nullptr, 0);
    RUZUZAContext_enter(nullptr, &kEnable, 0, nullptr);
    // The time shows twice: once in the prefix because the mask asks for it, and once in the text
    // that this call builds itself. Although 0x800 is set, no line break comes between prefix and
    // text here.
    ASSERT_EQ(RUZUZALogger_printTimestamp(nullptr, "start"), 1);
    EXPECT_EQ(device_.lines.at(0),
              "[0000000012.500000] w1 [ENABLE]start: at [0000000012.500000]\n");
    RUZUZALogger_install();
    device_.lines.clear();
    JIXLog_debug("dbg %d\n", 5);
    ASSERT_EQ(device_.lines.size(), 1u);
    EXPECT_EQ(device_.lines[0], "dbg 5\n"); /* undecorated, not queued */
    int size = 100;
    char text[100];
    // The size stays at the 100 passed in, which differs from a queue that exists but is empty:
    // that one reports 2, for a newline and the terminator.
    RUZUZALogger_getLastErrorMessages(nullptr, text, &size);
    EXPECT_EQ(size, 100); /* no line yet made the queue: none exists */
}

/* ------------------------------------------------------------------------
 * Slots */

TEST_F(LoggerTest, SlotsAreWrittenInIncreasingOrderAndReplacedDevicesClosed)
{
    struct Ordered {
        RUZUZALogDevice base;
        int id;
        std::vector<int> *order;
        int closes;
    };
    std::vector<int> order;
    // These callbacks are stored as plain function pointers, so the lambdas cannot capture
    // anything. Whatever they need, such as the shared order vector, has to travel inside the
    // device.
    auto write = [](RUZUZALogDevice *d, REDAWorker *, const RUZUZAMessageInfo *) {
        Ordered *o = reinterpret_cast<Ordered *>(d);
        o->order->push_back(o->id);
    };
    auto close = [](RUZUZALogDevice *d, int flag) {
        EXPECT_EQ(flag, 0);
        ++reinterpret_cast<Ordered *>(d)->closes;
    };
    Ordered devices[4];
    // The devices are registered out of order on purpose: the lines must follow the slot number,
    // 0, 2, 5, 8, and not the order of registration.
    const int slots[4] = {5, 2, 8, 0};
    for (int i = 0; i < 4; ++i) {
        devices[i] = {{RUZUZA_LOG_DEVICE_KIND_USER, write, close, nullptr, 0, 0},
                      slots[i], &order, 0};
        ASSERT_EQ(RUZUZALogger_setDevice(slots[i], &devices[i].base, worker_, 1), 1);
    }
    RUZUZALogger_onMessage("x");
    EXPECT_EQ(order, (std::vector<int>{0, 2, 5, 8}));

    /* Replacing slot 5 closes its device; emptying 2 closes it too. */
    Ordered replacement = {{RUZUZA_LOG_DEVICE_KIND_USER, write, close, nullptr, 0, 0},
                           55, &order, 0};
    ASSERT_EQ(RUZUZALogger_setDevice(5, &replacement.base, worker_, 1), 1);
    EXPECT_EQ(devices[0].closes, 1);
    ASSERT_EQ(RUZUZALogger_setDevice(2, nullptr, worker_, 1), 1);
    EXPECT_EQ(devices[1].closes, 1);
    EXPECT_EQ(RUZUZALogger_setDevice(2, nullptr, worker_, 1), 0); /* already empty */
    /* Putting a slot's own device back changes nothing and closes nothing. */
    ASSERT_EQ(RUZUZALogger_setDevice(8, &devices[2].base, worker_, 1), 1);
    EXPECT_EQ(devices[2].closes, 0);
    order.clear();
    RUZUZALogger_onMessage("x");
    EXPECT_EQ(order, (std::vector<int>{0, 55, 8}));

    /* The thread's end closes the rest. */
    RUZUZALogger_exitThread(worker_);
    // The devices are locals of this test, so they must have left the manager before it returns
    // and TearDown runs.
    EXPECT_EQ(devices[2].closes, 1);
    EXPECT_EQ(devices[3].closes, 1);
    EXPECT_EQ(replacement.closes, 1);
}

TEST_F(LoggerTest, FailuresLogTheirLines)
{
    // The capture and the masks must be in place before the table below, because the failing calls
    // run while that table is being initialized. The loop afterwards only compares what they
    // returned and logged.
    LogCapture capture;
    ScopedLogMasks<RUZUZALog_getBitmaps, RUZUZALog_setBitmaps> masks;
    char buffer[8];
    // Each call breaks one rule at a time: the zero capacity comes with a real buffer, and the
    // null buffer with a usable capacity. That way each expected line can come from one check
    // alone.
    const struct { int result; const char *line; } cases[] = {
        {RUZUZALogger_setDevice(10, nullptr, nullptr, 0),
         "RUZUZALogger_setDevice:Invalid slot: 10. Should be 0 <= slot <= 9\n"},
        {RUZUZALogger_setDevice(-1, nullptr, nullptr, 0),
         "RUZUZALogger_setDevice:Invalid slot: -1. Should be 0 <= slot <= 9\n"},
        {RUZUZALogger_setDeviceBuiltinFile(nullptr, 10, nullptr, 0),
         "checkTarget:Invalid paramater file == NULL\n"},
        {RUZUZALogger_setDeviceBuiltinMemory(buffer, 0, nullptr, 0),
         "checkTarget:Invalid paramater maxCapacity <= 0\n"},
        {RUZUZALogger_setDeviceBuiltinMemory(nullptr, 8, nullptr, 0),
         "checkTarget:Invalid paramater buffer == NULL\n"},
        {RUZUZALogger_preinit(),
         "RUZUZALogger_preinit:!preinit already called; failing\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.result, 0) << c.line;
        EXPECT_TRUE(capture.contains(c.line)) << c.line << "\n" << capture.text();
    }
    capture.clear();
    const RUZUZALoggerWorkerAccess access = {accessGetWorker, accessAssociate,
                                             nullptr};
    // A second init is not an error: it returns 1 and logs a single warning. The capture was
    // cleared just before so that the whole list of lines can be compared.
    EXPECT_EQ(RUZUZALogger_init(factory_, &access, nullptr, nullptr), 1);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "RUZUZALogger_init:!warning: was init already called?\n"}));
}

TEST_F(LoggerTest, BeforePreinitNothingCanBeSet)
{
    // Takes back what SetUp initialized, so the calls below meet a logger without any manager. The
    // test ends with the logger initialized again, which gives TearDown something to finalize.
    RUZUZALogger_finalize(worker_);
    {
        LogCapture capture;
        ScopedLogMasks<RUZUZALog_getBitmaps, RUZUZALog_setBitmaps> masks;
        EXPECT_EQ(RUZUZALogger_setDeviceBuiltinStdio(nullptr, 0), 0);
        EXPECT_EQ(RUZUZALogger_setDevice(1, nullptr, nullptr, 0), 0);
        EXPECT_EQ(capture.lines(),
                  (std::vector<std::string>{
                      "setBuiltin:!RUZUZA logger not initialized\n",
                      "RUZUZALogger_setDevice:!RUZUZA logger not fully initialized\n"}));
        EXPECT_EQ(RUZUZALogger_onMessage("dropped"), 0); /* no manager */
        EXPECT_EQ(RUZUZAContext_enter(worker_, &kEnable, 0, nullptr), nullptr);
    }
    /* Preinit alone allows global devices but not per-worker ones. */
    ASSERT_EQ(RUZUZALogger_preinit(), 1);
    char memory[64] = {};
    EXPECT_EQ(RUZUZALogger_setDeviceBuiltinMemory(memory, 64, nullptr, 0), 1);
    {
        LogCapture quiet;
        // A device for a worker needs the worker access that RUZUZALogger_init supplies, so
        // preinit alone is not enough. The capture just keeps the resulting error line out of the
        // test output.
        EXPECT_EQ(RUZUZALogger_setDeviceBuiltinMemory(memory, 64, worker_, 1), 0);
    }
    EXPECT_EQ(RUZUZALogger_onMessage("global\n"), 1);
    EXPECT_STREQ(memory, "global\n");
    /* Init after preinit keeps the global devices. */
    const RUZUZALoggerWorkerAccess access = {accessGetWorker, accessAssociate,
                                             nullptr};
    ASSERT_EQ(RUZUZALogger_init(factory_, &access, nullptr, nullptr), 1);
    // The new line lands behind "global" in the same buffer, so init has kept not only the device
    // but also its write position.
    EXPECT_EQ(RUZUZALogger_onMessage("again\n"), 1);
    EXPECT_STREQ(memory, "global\nagain\n");
}

/* ------------------------------------------------------------------------
 * Built-in devices */

TEST_F(LoggerTest, FileAndMemoryDevicesDropLinesPastTheirCapacity)
{
    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    char memory[128];
    // The buffer is larger than the capacity of 100 given to the device, and the zeros behind it
    // serve two ends: they terminate the string when the device is full, and memory[100] shows
    // that nothing was written past the limit.
    std::memset(memory, 0, sizeof memory);
    ASSERT_EQ(RUZUZALogger_setDeviceBuiltinFile(file, 100, worker_, 1), 1);
    ASSERT_EQ(RUZUZALogger_setDeviceBuiltinMemory(memory, 100, worker_, 1), 1);
    const std::string forty(39, 'a'), thirty(29, 'b'), twenty(19, 'c');
    // A line that does not fit is dropped whole and does not shut the device: the shorter line
    // after it still goes in and fills the capacity exactly.
    for (const std::string *text : {&forty, &forty, &thirty, &twenty}) {
        RUZUZALogger_onMessage((*text + "\n").c_str());
    }
    /* 40 + 40 = 80 fit; 30 would make 110 and is dropped; 20 makes 100. */
    const std::string expected = forty + "\n" + forty + "\n" + twenty + "\n";
    EXPECT_EQ(std::string(memory), expected);
    EXPECT_EQ(memory[100], '\0');
    // The same stream was being written, so it has to be flushed and repositioned before it can be
    // read.
    std::fflush(file);
    std::rewind(file);
    char read[256] = {};
    EXPECT_EQ(std::fread(read, 1, sizeof read, file), 100u);
    EXPECT_EQ(std::string(read), expected);
    std::fclose(file);
}

TEST_F(LoggerTest, BuiltinWritesTraceAtLocalStatus)
{
    char memory[32] = {};
    ASSERT_EQ(RUZUZALogger_setDeviceBuiltinMemory(memory, 32, worker_, 1), 1);
    LogCapture capture; /* not the logger: the trace reaches this hook */
    ScopedLogMasks<RUZUZALog_getBitmaps, RUZUZALog_setBitmaps> masks(
        RUZUZA_SUBMODULE_MASK_LOGGER, JIX_LOG_BIT_LOCAL);
    RUZUZALogger_onMessage("m\n");
    const std::vector<std::string> debug = capture.debugLines();
    ASSERT_EQ(debug.size(), 1u);
    // The text after "0x" changes from run to run, so only the start is compared; rfind with
    // position 0 finds a match at the very beginning or not at all.
    EXPECT_EQ(debug[0].rfind("RUZUZALoggerDeviceBuiltin_memoryWrite=0x", 0), 0u)
        << debug[0];
    EXPECT_STREQ(memory, "m\n");
}

TEST_F(LoggerTest, StdioDeviceWritesThroughTheDefaultOutput)
{
    ASSERT_EQ(RUZUZALogger_setDeviceBuiltinStdio(worker_, 1), 1);
    testing::internal::CaptureStdout();
    RUZUZALogger_onMessage("to stdout\n");
    // The device writes through stdout, which may hold the text in its buffer, so it is flushed
    // before the capture is read.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout\n");
}

/* ------------------------------------------------------------------------
 * The error and warning queue */

TEST_F(LoggerTest, LastTenErrorsAndWarningsAreKeptOldestFirst)
{
    recordPerWorker();
    RUZUZALogger_install();
    // Eleven queued lines for ten places: number 0 is pushed out and 1 to 10 remain. Even numbers
    // are errors and odd ones warnings, so both levels share the one queue. With a status line
    // after each, the device sees 22 lines.
    for (int i = 0; i < 11; ++i) {
        logLine(i % 2 == 0 ? JIX_LOG_BIT_EXCEPTION : JIX_LOG_BIT_WARN,
                std::to_string(i).c_str());
        logLine(JIX_LOG_BIT_LOCAL, "status"); /* written, never queued */
    }
    EXPECT_EQ(device_.lines.size(), 22u);
    std::string expected = "\n";
    // The k-th line is indented by k spaces after one leading newline. That is 1 + 55 spaces + 61
    // characters of text = 117, and 118 with the terminator.
    for (int k = 1; k <= 10; ++k) {
        expected += std::string(k, ' ') + "ctx:" + std::to_string(k) + "\n";
    }
    int size = 0;
    // A null buffer only asks for the size, which includes the terminator. The second call passes
    // that size in as the room available.
    RUZUZALogger_getLastErrorMessages(nullptr, nullptr, &size);
    EXPECT_EQ(size, static_cast<int>(expected.size()) + 1);
    std::vector<char> text(static_cast<size_t>(size));
    RUZUZALogger_getLastErrorMessages(nullptr, text.data(), &size);
    EXPECT_EQ(std::string(text.data()), expected);
    EXPECT_EQ(size, static_cast<int>(expected.size()) + 1);

    /* Too small: whole pieces only, and the full size is reported. */
    int small = 20; /* "\n", " ctx:1\n" (7), "  ctx:2\n" (8): 16 + NUL */
    char part[20];
    // Seventeen bytes are in use with the terminator. The third piece, three spaces and "ctx:3"
    // with its newline, needs 9 more, which would make 26, so the output stops before it.
    RUZUZALogger_getLastErrorMessages(worker_, part, &small);
    EXPECT_STREQ(part, "\n ctx:1\n  ctx:2\n");
    EXPECT_EQ(small, static_cast<int>(expected.size()) + 1);
    int tiny = 1;
    // Room for the terminator alone gives an empty string, and the size stays 1; the full size is
    // not reported in this case.
    RUZUZALogger_getLastErrorMessages(worker_, part, &tiny);
    EXPECT_EQ(tiny, 1);
    EXPECT_STREQ(part, "");

    // The queue itself survives being emptied. Its text is then just the leading newline, so the
    // reported size is 2 with the terminator.
    RUZUZALogger_emptyMessageInfoQueue(nullptr, nullptr);
    size = 50;
    RUZUZALogger_getLastErrorMessages(nullptr, part, &size);
    EXPECT_EQ(size, 2);
    EXPECT_STREQ(part, "\n");
}

TEST_F(LoggerTest, CutLinesKeepTheirLevelAfterTheTruncationWarning)
{
    recordPerWorker();
    RUZUZALogger_install();
    std::string longText(1100, 'z');
    logLine(JIX_LOG_BIT_EXCEPTION, longText.c_str());
    // The truncation warning reaches the device as a message of its own, ahead of the cut line.
    ASSERT_EQ(device_.lines.size(), 2u);
    EXPECT_EQ(device_.lines[0], "warning: string too long, truncated to 1024\n");
    EXPECT_EQ(device_.lines[1].size(), 1022u);
    int size = 0;
    RUZUZALogger_getLastErrorMessages(nullptr, nullptr, &size);
    EXPECT_EQ(size, 2 + 1 + 1022); /* the cut error line is the one queued */
}

/* ------------------------------------------------------------------------
 * Re-entrance */

TEST_F(LoggerTest, LinesLoggedFromInsideTheLoggerAreDropped)
{
    struct Echo {
        RUZUZALogDevice base;
        std::vector<std::string> lines;
    } echo;
    // The write callback logs again through the core while the logger is still delivering a line.
    // Without a guard each nested line would call this device once more, without end.
    echo.base = {RUZUZA_LOG_DEVICE_KIND_USER,
                 [](RUZUZALogDevice *d, REDAWorker *, const RUZUZAMessageInfo *info) {
                     reinterpret_cast<Echo *>(d)->lines.push_back(info->text);
                     logLine(JIX_LOG_BIT_EXCEPTION, "from the device");
                     JIXLog_debug("debug from the device\n");
                 },
                 nullptr, nullptr, 0, 0};
    ASSERT_EQ(RUZUZALogger_setDevice(6, &echo.base, worker_, 1), 1);
    char memory[256] = {};
    // The capacity is one less than the zeroed buffer, so a terminator remains even if the device
    // fills up.
    ASSERT_EQ(RUZUZALogger_setDeviceBuiltinMemory(memory, 255, worker_, 1), 1);
    /* The memory device's own trace goes to the debug hook: dropped too. */
    ScopedLogMasks<RUZUZALog_getBitmaps, RUZUZALog_setBitmaps> traces;
    RUZUZALogger_install();
    logLine(JIX_LOG_BIT_WARN, "outer");
    EXPECT_EQ(echo.lines, (std::vector<std::string>{"ctx:outer\n"}));
    EXPECT_STREQ(memory, "ctx:outer\n");
    int size = 0;
    RUZUZALogger_getLastErrorMessages(nullptr, nullptr, &size);
    EXPECT_EQ(size, 2 + 1 + 10); /* only the outer warning was queued */
    /* The guard is cleared on the way out: the next line goes through. */
    logLine(JIX_LOG_BIT_WARN, "next");
    EXPECT_EQ(echo.lines.size(), 2u);
    // echo and memory are locals, so the worker's devices are dropped here before they go out of
    // scope.
    RUZUZALogger_exitThread(worker_);
}

/* ------------------------------------------------------------------------
 * Managers and threads */

TEST_F(LoggerTest, LogAlsoToGlobalAndFallbackOnTheGlobalDevices)
{
    RecordingDevice global;
    initRecording(&global);
    ASSERT_EQ(RUZUZALogger_setDevice(9, &global.base, nullptr, 0), 1);
    /* A worker manager without devices falls back on the global ones. */
    RUZUZALogger_onMessage("a");
    EXPECT_EQ(global.lines, (std::vector<std::string>{"a"}));
    recordPerWorker();
    // As soon as the worker has a device of its own, the global ones no longer get its lines, so
    // global still holds just "a".
    RUZUZALogger_onMessage("b");
    EXPECT_EQ(global.lines.size(), 1u);
    // With this switch on, one line goes to both sets of devices: "c" appears in each list, while
    // "b" and "d" stay with the worker.
    ASSERT_EQ(RUZUZALogger_setThreadLogAlsoToGlobal(worker_, 1), 1);
    RUZUZALogger_onMessage("c");
    EXPECT_EQ(global.lines, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(device_.lines, (std::vector<std::string>{"b", "c"}));
    ASSERT_EQ(RUZUZALogger_setThreadLogAlsoToGlobal(worker_, 0), 1);
    RUZUZALogger_onMessage("d");
    EXPECT_EQ(global.lines.size(), 2u);
    ASSERT_EQ(RUZUZALogger_setDevice(9, nullptr, nullptr, 0), 1);
}

TEST_F(LoggerTest, ContextEnterAndLeaveOnTheWorker)
{
    // The context stack holds 32 entries. The 33rd enter returns null and adds nothing, which the
    // leave and enter below depend on.
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(RUZUZAContext_enter(nullptr, &kThreadContext, i, nullptr), worker_);
    }
    EXPECT_EQ(RUZUZAContext_enter(nullptr, &kThreadContext, 32, nullptr), nullptr);
    // Leaving has to name the record on top. kEnable is not there, so the call returns 0 and
    // leaves the stack alone; the matching record then pops one entry and makes room for one more
    // enter.
    EXPECT_EQ(RUZUZAContext_leave(nullptr, &kEnable), 0);
    EXPECT_EQ(RUZUZAContext_leave(nullptr, &kThreadContext), 1);
    EXPECT_EQ(RUZUZAContext_enter(nullptr, &kThreadContext, 31, nullptr), worker_);
    std::thread([] {
        EXPECT_EQ(RUZUZAContext_enter(nullptr, &kEnable, 0, nullptr), nullptr);
        EXPECT_EQ(RUZUZAContext_leave(nullptr, nullptr), 0);
    }).join();
    /* Leaving the thread drops the manager with its context. */
    RUZUZALogger_exitThread(worker_);
    // With the manager gone there is no stack left to pop, so the result is 0, although 32 entries
    // were on it before.
    EXPECT_EQ(RUZUZAContext_leave(nullptr, nullptr), 0);
}

TEST_F(LoggerTest, EightLoggingThreadsNeverMixTheirContexts)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    RUZUZALogger_install();
    RUZUZALogger_setPrintMask(RUZUZA_LOGGER_PRINT_CONTEXT |
                                  RUZUZA_LOGGER_PRINT_WORKER_NAME,
                              nullptr, 0);
    // Sized before the threads start. Each thread then assigns just its own element, so no lock is
    // needed, and the main thread reads them after joining.
    std::vector<std::vector<std::string>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &seen] {
            const std::string name = "t" + std::to_string(t);
            REDAWorker *worker = REDAWorkerFactory_createWorker(factory_, name.c_str());
            ASSERT_NE(worker, nullptr);
            RUZUZALogger_associateWorkerWithCurrentThread(worker);
            RecordingDevice device;
            initRecording(&device);
            ASSERT_EQ(RUZUZALogger_setDevice(0, &device.base, worker, 1), 1);
            // Two entries go in and come out around every line, the last one in first. A context
            // shared between threads would show another thread's number or name in the line.
            for (int i = 0; i < kLines; ++i) {
                RUZUZAContext_enter(nullptr, &kThreadContext, t, nullptr);
                RUZUZAContext_enter(nullptr, &kCreate, 0, name.c_str());
                logLine(JIX_LOG_BIT_EXCEPTION, name.c_str());
                RUZUZAContext_leave(nullptr, &kCreate);
                RUZUZAContext_leave(nullptr, &kThreadContext);
            }
            int size = 0;
            RUZUZALogger_getLastErrorMessages(nullptr, nullptr, &size);
            const std::string line = name + " [T" + std::to_string(t) +
                                     "|CREATE " + name + "]ctx:" + name + "\n";
            // 2 for newline and terminator, 55 for the indents 1 to 10, and ten lines. For t0 the
            // line "t0 [T0|CREATE t0]ctx:t0" with its newline is 24 characters, so the size is
            // 297.
            EXPECT_EQ(size, 2 + 55 + 10 * static_cast<int>(line.size())) << name;
            // Must come first in this clean-up: it closes the device, which lives on this thread's
            // stack, and it needs the worker that is cleared from the slot and destroyed just
            // below.
            RUZUZALogger_exitThread(worker);
            EXPECT_EQ(device.closeCount, 1);
            seen[static_cast<size_t>(t)] = device.lines;
            JIXOsapiThread_setTss(g_workerKey, nullptr);
            REDAWorkerFactory_destroyWorker(factory_, worker);
        });
    }
    for (auto &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        const std::string name = "t" + std::to_string(t);
        const std::string line = name + " [T" + std::to_string(t) + "|CREATE " +
                                 name + "]ctx:" + name + "\n";
        ASSERT_EQ(seen[static_cast<size_t>(t)].size(), static_cast<size_t>(kLines));
        for (const std::string &s : seen[static_cast<size_t>(t)]) {
            ASSERT_EQ(s, line);
        }
    }
}

/* Regression: threads share the global memory device; each reserves its
 * room atomically, so the buffer (exactly the capacity, heap-allocated so
 * AddressSanitizer sees an overrun) never receives a byte past its end and
 * holds only whole lines. */
TEST_F(LoggerTest, SharedMemoryDeviceNeverOverruns)
{
    constexpr int kCapacity = 4000;
    constexpr int kThreads = 8;
    RUZUZALogger_install();
    for (int round = 0; round < 30; ++round) {
        std::vector<char> memory(kCapacity, '\0');
        ASSERT_EQ(RUZUZALogger_setDeviceBuiltinMemory(memory.data(), kCapacity,
                                                      nullptr, 0), 1);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        // The threads have no worker, so their lines all go to the global device. Together they
        // offer 60 * (12 + ... + 19) = 7440 bytes, well over the 4000 available, so every round
        // runs into the limit.
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &ready] {
                const std::string text(static_cast<size_t>(7 + t),
                                       static_cast<char>('a' + t));
                ready.fetch_add(1);
                // Spins until all the threads have arrived, so that they start logging together
                // and compete for the same room.
                while (ready.load() < kThreads) {
                }
                for (int i = 0; i < 60; ++i) {
                    logLine(JIX_LOG_BIT_EXCEPTION, text.c_str());
                }
            });
        }
        for (auto &thread : threads) thread.join();
        /* Lines are 12 to 19 bytes: the buffer ends within one line of
         * full, and holds only whole lines. */
        std::string content(memory.data(), memory.size());
        size_t used = content.find('\0');
        // A buffer filled to the last byte holds no terminator, so the whole length counts as
        // used.
        if (used == std::string::npos) used = content.size();
        // A line is dropped only when it is longer than the room left, and the longest has 19
        // bytes. Since some lines must be dropped, fewer than 19 bytes can remain free.
        EXPECT_GT(used, static_cast<size_t>(kCapacity - 19)) << "round " << round;
        size_t start = 0;
        while (start < used) {
            size_t end = content.find('\n', start);
            ASSERT_NE(end, std::string::npos) << "round " << round;
            const std::string line = content.substr(start, end - start);
            ASSERT_GE(line.size(), 11u) << line;
            // The first letter after "ctx:" names the writing thread and so fixes the length: 'c'
            // means 4 + 7 + 2 = 13 characters. A line mixed from two threads, or cut short, fails
            // one of the two checks below.
            const char c = line[4];
            ASSERT_EQ(line, "ctx:" + std::string(line.size() - 4, c));
            ASSERT_EQ(line.size(), static_cast<size_t>(4 + 7 + (c - 'a')));
            start = end + 1;
        }
        EXPECT_EQ(start, used);
        /* The device leaves before its buffer goes. */
        ASSERT_EQ(RUZUZALogger_setDevice(RUZUZA_LOGGER_SLOT_MEMORY, nullptr,
                                         nullptr, 0), 1);
    }
}

/* Regression: replacing a global device while other threads write to it
 * must not close (here: free) it under them. The device frees itself on
 * close; AddressSanitizer reports any write that follows. */
TEST_F(LoggerTest, ReplacingAGlobalDeviceWhileOthersLogIsSafe)
{
    struct Owned {
        RUZUZALogDevice base;
        std::atomic<int> writes;
    };
    auto write = [](RUZUZALogDevice *d, REDAWorker *, const RUZUZAMessageInfo *) {
        Owned *o = reinterpret_cast<Owned *>(d);
        // The capacity field serves as a sign of life: close sets it to 0 before the delete, so a
        // write that reaches a closed device shows up here too.
        ASSERT_EQ(o->base.capacity, 0x5A5A);
        o->writes.fetch_add(1);
    };
    auto close = [](RUZUZALogDevice *d, int) {
        Owned *o = reinterpret_cast<Owned *>(d);
        o->base.capacity = 0;
        delete o;
    };
    // Each device is made on the heap and handed over to the logger. No test code deletes it
    // directly; its own close callback does so when the slot gets another device or is emptied.
    auto make = [&] {
        Owned *o = new Owned;
        o->base = {RUZUZA_LOG_DEVICE_KIND_USER, write, close, nullptr, 0x5A5A, 0};
        o->writes = 0;
        return o;
    };
    ASSERT_EQ(RUZUZALogger_setDevice(2, &make()->base, nullptr, 0), 1);
    RUZUZALogger_install();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&stop] {
            while (!stop.load()) logLine(JIX_LOG_BIT_EXCEPTION, "x");
        });
    }
    for (int i = 0; i < 20000; ++i) {
        ASSERT_EQ(RUZUZALogger_setDevice(2, &make()->base, nullptr, 0), 1);
    }
    // The threads are stopped and joined first; emptying the slot afterwards closes, and so frees,
    // the last device.
    stop = true;
    for (auto &thread : threads) thread.join();
    ASSERT_EQ(RUZUZALogger_setDevice(2, nullptr, nullptr, 0), 1);
}

/* ------------------------------------------------------------------------
 * Allocation failures */

TEST_F(LoggerTest, ManagerAndQueueCreationFailuresAreReported)
{
    ScopedLogMasks<RUZUZALog_getBitmaps, RUZUZALog_setBitmaps> masks;
    // A second worker, because the fixture's requests for a manager or queue must not have any
    // part in this: the first use of this one has to create them, which is where the failures are
    // injected.
    REDAWorker *other = REDAWorkerFactory_createWorker(factory_, "w2");
    ASSERT_NE(other, nullptr);
    {
        LogCapture capture;
        /* The manager's pool has buffers: its first allocation is the stack. */
        JIXOsapiHeapTestSupport_failNthAllocation(1);
        EXPECT_EQ(RUZUZAContext_enter(other, &kEnable, 0, nullptr), nullptr);
        // Passing 0 turns the injected failure off again, so that the checks can allocate freely.
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        EXPECT_TRUE(capture.contains("RUZUZALoggerDeviceMgr_init:!init _contextStack\n"))
            << capture.text();
    }
    // The same call now succeeds, so the failed attempt has not left the worker with a half-built
    // manager.
    EXPECT_EQ(RUZUZAContext_enter(other, &kEnable, 0, nullptr), other);
    {
        LogCapture capture;
        JIXOsapiHeapTestSupport_failNthAllocation(1);
        // onMessage takes no worker argument and finds it through the thread, so the slot points
        // to the second worker for this one line. It is set back at once, because the rest of the
        // fixture expects worker_ there.
        JIXOsapiThread_setTss(g_workerKey, other);
        RUZUZALogger_onMessage("line\n");
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        JIXOsapiThread_setTss(g_workerKey, worker_);
        EXPECT_TRUE(capture.contains(
            "RUZUZALoggerMessageQueue_init:no space on heap for array with 10 "
            "elements of size " + std::to_string(sizeof(RUZUZAMessageInfo)) +
            " bytes\n"))
            << capture.text();
    }
    REDAWorkerFactory_destroyWorker(factory_, other);
}

// Does not use the fixture, whose SetUp would already have initialized the logger and made preinit
// refuse.
TEST(LoggerSetUpTest, PreinitUndoesEveryStepThatFailed)
{
    LogCapture quiet;
    jixtest::AllocationFailureSweep sweep("logger preinit", 199);
    while (sweep.next()) {
        sweep.arm();
        const int ok = RUZUZALogger_preinit();
        // A true result means that no allocation was made to fail in this step, so preinit must
        // have succeeded; otherwise it must have returned 0. As preinit refuses to run twice, a
        // failed attempt that left its state behind would also make the later successful step
        // fail.
        if (sweep.disarm()) {
            EXPECT_EQ(ok, 1) << sweep.step();
        } else {
            EXPECT_EQ(ok, 0) << "allocation " << sweep.step();
        }
    }
    EXPECT_GE(sweep.allocations(), 0);
    RUZUZALogger_finalize(nullptr);
    EXPECT_EQ(RUZUZALogger_preinit(), 1); /* finalize allows a new preinit */
    // Leaves the logger uninitialized, so that tests running after this one in the same process
    // can initialize it themselves.
    RUZUZALogger_finalize(nullptr);
}

}  // namespace
