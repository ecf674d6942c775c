/* The active facade's receive threads: the table "RCV", their creation,
 * the receive loop and the finalizers of the table and its records. */
#include "reliability/ActiveFacade.h"
#include "reliability/ActiveFacadeImpl.h"

#include "datastruct/CursorFrame.h"
#include "datastruct/CursorOwn.h"
#include "datastruct/Logger.h"
#include "datastruct/OrderedDataType.h"
#include "datastruct/Worker.h"
#include "platform/Heap.h"
#include "platform/Thread.h"

#include <cstdio>
#include <cstring>

using namespace jix_active_facade;

namespace {

const char *const RCV = COMMEND_ACTIVE_FACADE_RECEIVE_THREAD_TABLE_NAME;

const JIXLogMessageRecord COMMEND_LOG_RECEIVE_THREAD_STARTING_sdd = {
    0x020B8000, "receive thread starting up: name=%s, priority=%d, stack=%dB\n"};
const JIXLogMessageRecord COMMEND_LOG_PARSING_MESSAGE_s = {0x020B8001, "%s parsing message\n"};
const JIXLogMessageRecord COMMEND_LOG_DISOWNING_RESOURCE_s = {
    0x020B8002, "%s disowning receive resource\n"};
const JIXLogMessageRecord COMMEND_LOG_NO_INTERPRETER_CONTEXT_s = {
    0x020B8003, "!%s get interpreter context\n"};

const REDAOrderedDataType KEY_TYPE = {sizeof(REDAWorker *), alignof(REDAWorker *),
                                      REDAOrderedDataType_comparePointer,
                                      REDAOrderedDataType_printPointer};
const REDAOrderedDataType RO_TYPE = {sizeof(COMMENDActiveFacadeReceiveThreadRO),
                                     alignof(COMMENDActiveFacadeReceiveThreadRO), nullptr,
                                     nullptr};
const REDAOrderedDataType RW_TYPE = {sizeof(COMMENDActiveFacadeReceiveThreadRW),
                                     alignof(COMMENDActiveFacadeReceiveThreadRW), nullptr,
                                     nullptr};

/* A receive thread that found nothing to receive on (every resource is
 * claimed by another thread, or its transport answered at once) waits
 * this long before it asks again, instead of spinning. */
const JIXNtpTime IDLE_PAUSE = {0, 4294967}; /* 1 ms */

bool namesResource(const REDAWeakReference &resource)
{
    return resource.manager != nullptr && resource.index != -1;
}

/* Removes "RCV" through a cursor of the caller's own (used when the
 * cursors per worker could not be made). */
void removeTableDirectly(COMMENDActiveFacade *me, REDAWorker *worker)
{
    REDACursorOwn_removeTable(me->head.database, &me->receiveThreadTable, worker);
}

/* Makes room for one more receive worker. Returns: false (logged). */
bool reserveWorkerSlot(COMMENDActiveFacade *me, const char *context)
{
    if (me->receiveWorkerCount < me->receiveWorkerCapacity) return true;
    const int32_t capacity = me->receiveWorkerCapacity > 0 ? 2 * me->receiveWorkerCapacity : 4;
    REDAWorker **grown = nullptr;
    if (JIXOsapiHeap_allocateArray(&grown, capacity, REDAWorker *) == nullptr) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                   static_cast<int>(capacity), static_cast<int>(sizeof(REDAWorker *)));
        return false;
    }
    if (me->receiveWorkers != nullptr) {
        std::memcpy(grown, me->receiveWorkers,
                    sizeof(REDAWorker *) * static_cast<size_t>(me->receiveWorkerCount));
        JIXOsapiHeap_freeArray(me->receiveWorkers);
    }
    me->receiveWorkers = grown;
    me->receiveWorkerCapacity = capacity;
    return true;
}

/* Undoes one thread's creation that failed before its thread ran: the
 * record (when inserted) is removed, and the argument, worker and buffer
 * are released here, so "RCV" counts only threads that run and a later
 * call creates the thread again. The record's finalizer, which sees no
 * thread in it, frees nothing more. */
void undoOneThread(COMMENDActiveFacade *me, REDACursor *cursor, bool recordInserted,
                   COMMENDActiveFacadeReceiver *argument, char *buffer)
{
    if (recordInserted && !REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, "COMMENDActiveFacade_addReceiverThreadEA",
                   &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, RCV);
    }
    if (argument->worker != nullptr) {
        REDAWorkerFactory_destroyWorker(me->head.workerFactory, argument->worker);
    }
    if (buffer != nullptr) JIXOsapiHeap_freeBufferAligned(buffer);
    std::memset(argument, 0, sizeof *argument);
    JIXOsapiHeap_freeStructure(argument);
}

/* Creates receive thread number index with cursor started and "RCV"
 * locked. Returns: true when the thread runs. */
bool addOneReceiveThread(COMMENDActiveFacade *me, REDACursor *cursor, int32_t index,
                         REDAWorker *worker)
{
    static const char *const context = "COMMENDActiveFacade_addReceiverThreadEA";
    COMMENDActiveFacadeProperty &p = me->property;
    COMMENDActiveFacadeReceiver *argument = nullptr;
    if (JIXOsapiHeap_allocateStructure(&argument, COMMENDActiveFacadeReceiver) == nullptr) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                   static_cast<int>(sizeof(COMMENDActiveFacadeReceiver)));
        return false;
    }
    char name[JIX_EVENT_THREAD_NAME_SIZE];
    if (p.participantNumberKind == 1) {
        std::snprintf(name, sizeof name, "rR%02d%03dp%d", static_cast<int>(index),
                      static_cast<int>(p.domainId), static_cast<int>(p.participantNumber));
    } else {
        std::snprintf(name, sizeof name, "rR%02d%03d%x", static_cast<int>(index),
                      static_cast<int>(p.domainId),
                      static_cast<unsigned>(p.participantNumber));
    }
    if (p.receiveBufferSize == COMMEND_ACTIVE_FACADE_RECEIVE_BUFFER_SIZE_AUTO) {
        int size = 0;
        if (!JIXNetioConfigurator_getMaxMaxMessageSize(me->head.configurator, &size, worker) ||
            size <= 0) {
            ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ANY_FAILURE_s,
                       "failed to determine max max message size");
            undoOneThread(me, cursor, false, argument, nullptr);
            return false;
        }
        p.receiveBufferSize = size;
    }
    char *buffer = nullptr;
    if (p.receiveBufferSize <= 0 ||
        JIXOsapiHeap_allocateBufferAligned(&buffer, p.receiveBufferSize,
                                           p.receiveBufferAlignment) == nullptr) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd,
                   static_cast<int>(p.receiveBufferSize),
                   static_cast<int>(p.receiveBufferAlignment));
        undoOneThread(me, cursor, false, argument, nullptr);
        return false;
    }
    if (!reserveWorkerSlot(me, context)) {
        undoOneThread(me, cursor, false, argument, buffer);
        return false;
    }
    argument->facade = me;
    argument->worker = REDAWorkerFactory_createWorker(me->head.workerFactory, name);
    if (argument->worker == nullptr) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_CREATION_FAILURE_s, name);
        undoOneThread(me, cursor, false, argument, buffer);
        return false;
    }
    REDAWorker *const key = argument->worker;
    const COMMENDActiveFacadeReceiveThreadRO readOnly = {p.receiveBufferSize, buffer};
    const COMMENDActiveFacadeReceiveThreadRW empty = {nullptr};
    if (!REDACursor_assertAndReplaceRecord(cursor, nullptr, nullptr, nullptr, &key, &readOnly,
                                           &empty, me->head.exclusiveArea)) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ASSERT_FAILURE_s, name);
        undoOneThread(me, cursor, false, argument, buffer);
        return false;
    }
    /* The reference is taken apart from the insertion: a record inserted
     * whose reference cannot be had (the database ran out of them) is
     * removed again, not left in "RCV" counted as a thread. */
    if (!REDACursor_getWeakReference(cursor, nullptr, &argument->record)) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, RCV);
        undoOneThread(me, cursor, true, argument, buffer);
        return false;
    }
    void *area = REDACursor_modifyReadWriteArea(cursor, nullptr);
    if (area == nullptr) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, RCV);
        undoOneThread(me, cursor, true, argument, buffer);
        return false;
    }
    ACTIVE_LOG(JIX_LOG_BIT_LOCAL, context, &COMMEND_LOG_RECEIVE_THREAD_STARTING_sdd, name,
               static_cast<int>(p.receiveThreadSettings.priority),
               static_cast<int>(p.receiveThreadSettings.stackSize));
    JIXOsapiThread *thread = JIXOsapiThreadFactory_createThread(
        me->threadFactory, name, p.receiveThreadSettings.priority,
        p.receiveThreadSettings.options, p.receiveThreadSettings.stackSize,
        &p.receiveThreadSettings.cpuBitmap, COMMENDActiveFacadeReceiver_loop, argument);
    if (thread == nullptr) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_CREATION_FAILURE_s, name);
        REDACursor_finishReadWriteArea(cursor);
        undoOneThread(me, cursor, true, argument, buffer);
        return false;
    }
    /* From here the argument is the thread's. */
    ++p.receiveThreadSettings.cpuBitmap.rotationIndex;
    const COMMENDActiveFacadeReceiveThreadRW running = {thread};
    REDACursor_storeReadWriteWords(area, &running, sizeof running);
    me->receiveWorkers[me->receiveWorkerCount++] = key;
    COMMENDActiveFacade_incrementThreadCount(me, "COMMENDActiveFacade_addReceiverThread", worker);
    REDACursor_finishReadWriteArea(cursor);
    return true;
}

/* Step 5 of the loop: receive and parse until the facade stops running.
 * Hot: its body runs per received message; the failures and log lines are
 * the rare side of its branches. Not inlined, so the thread's start and
 * end stay out of the hot code. */
JIX_HOT __attribute__((noinline)) void receiveUntilStopped(COMMENDActiveFacade *me,
                                                           const VEXA_Transport_Buffer *buffer,
                                                           const char *name, REDAWorker *worker)
{
    static const char *const context = "COMMENDActiveFacadeReceiver_loop";
    COMMENDFacade *f = &me->head;
    while (isRunning(me)) {
        JIXNetioReceivedMessage message;
        std::memset(&message, 0, sizeof message);
        REDAWeakReference resource = REDA_WEAK_REFERENCE_INVALID;
        MIGInterpreterContext *interpreterContext = MIGInterpreter_getContext(f->interpreter,
                                                                             worker);
        if (JIX_UNLIKELY(interpreterContext == nullptr)) {
            if (isRunning(me)) {
                ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &COMMEND_LOG_NO_INTERPRETER_CONTEXT_s,
                           name);
            }
            return;
        }
        if (JIX_UNLIKELY(JIXNetioReceiver_receiveFast(f->receiver, &message, &resource, buffer,
                                                      worker) <= 0)) {
            if (!namesResource(resource)) JIXOsapiThread_sleep(&IDLE_PAUSE);
            continue;
        }
        if (JIX_LIKELY(message.message.buffer.length > COMMEND_FACADE_RTPS_HEADER_SIZE)) {
            ACTIVE_LOG(JIX_LOG_BIT_PERIODIC, context, &COMMEND_LOG_PARSING_MESSAGE_s, name);
            /* A message that fails to parse is dropped. */
            MIGInterpreter_parseBuffer(
                f->interpreter, interpreterContext, message.message.buffer.pointer,
                message.message.buffer.length, &message.receptionTime, worker);
        }
        if (JIX_LIKELY(namesResource(resource))) {
            ACTIVE_LOG(JIX_LOG_BIT_PERIODIC, context, &COMMEND_LOG_DISOWNING_RESOURCE_s, name);
            JIXNetioReceiver_returnLoan(f->receiver, &resource, &message.message, worker);
            JIXNetioReceiver_disownResource(f->receiver, &resource, worker);
        }
    }
}

}  // namespace

namespace jix_active_facade {

bool createReceiveThreadTable(COMMENDActiveFacade *me, REDAWorker *worker)
{
    static const char *const context = "COMMENDActiveFacade_new";
    if (!REDADatabase_createTable(me->head.database, &me->receiveThreadTable, RCV, &KEY_TYPE,
                                  &RO_TYPE, &RW_TYPE, nullptr, me->head.exclusiveArea,
                                  COMMENDActiveFacade_onThreadTableFinalized, me,
                                  COMMENDActiveFacadeReceiver_onFinalized, me,
                                  &me->property.receiveThreadPool, nullptr, worker)) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s,
                   RCV);
        return false;
    }
    me->receiveThreadTableCreated = 1;
    COMMENDActiveFacade_incrementActiveObjectCount(me, context, worker);
    me->receiveThreadCursor =
        REDADatabase_createCursorPerWorker(me->head.database, &me->receiveThreadTable);
    if (me->receiveThreadCursor != nullptr) {
        me->receiveThreadCursor2 =
            REDADatabase_createCursorPerWorker(me->head.database, &me->receiveThreadTable);
    }
    if (me->receiveThreadCursor2 == nullptr) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        /* The shut-down could not reach the table: remove it now. */
        removeTableDirectly(me, worker);
        me->receiveThreadTableCreated = 0;
        return false;
    }
    return true;
}

void destroyReceiveWorkers(COMMENDActiveFacade *me)
{
    for (int32_t i = 0; i < me->receiveWorkerCount; ++i) {
        REDAWorkerFactory_destroyWorker(me->head.workerFactory, me->receiveWorkers[i]);
    }
    if (me->receiveWorkers != nullptr) JIXOsapiHeap_freeArray(me->receiveWorkers);
    me->receiveWorkers = nullptr;
    me->receiveWorkerCount = me->receiveWorkerCapacity = 0;
}

}  // namespace jix_active_facade

namespace {

/* The logger of the receive-thread table's cursor frames. */
const REDACursorFrameLogger LOGGER = {COMMENDLog_logFrameLine,
                                      COMMEND_SUBMODULE_MASK_ACTIVE_FACADE};

}  // namespace

int32_t COMMENDActiveFacade_getReceiverThreadCount(COMMENDActiveFacade *me, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&LOGGER, "COMMENDActiveFacade_getReceiverThreadCount", worker);
    REDACursor *cursor = frame.start(me->receiveThreadCursor, RCV);
    if (cursor == nullptr) return -1;
    return REDACursor_getTableRecordCountFnc(cursor);
}

int32_t COMMENDActiveFacade_addReceiverThreadEA(COMMENDActiveFacade *me, int32_t requiredCount,
                                                REDAWorker *worker)
{
    static const char *const context = "COMMENDActiveFacade_addReceiverThreadEA";
    int32_t count = COMMENDActiveFacade_getReceiverThreadCount(me, worker);
    if (count < 0) return 0;
    REDACursorFrameOf<1> frame(&LOGGER, context, worker);
    REDACursor *cursor = frame.start(me->receiveThreadCursor, RCV, true);
    if (cursor == nullptr) return count;
    while (count < requiredCount && addOneReceiveThread(me, cursor, count, worker)) ++count;
    return count;
}

void *COMMENDActiveFacadeReceiver_loop(void *param)
{
    static const char *const context = "COMMENDActiveFacadeReceiver_loop";
    COMMENDActiveFacadeReceiver *argument = static_cast<COMMENDActiveFacadeReceiver *>(param);
    COMMENDActiveFacade *me = argument->facade;
    REDAWorker *worker = argument->worker;
    const char *name = REDAWorker_getName(worker);

    RUZUZALogger_associateWorkerWithCurrentThread(worker);
    ACTIVE_LOG(JIX_LOG_BIT_LOCAL, context, &JIX_LOG_CREATE_s, name);
    JIXOsapiThread_logCpuAffinity(name);
    /* Counted as a thread since its creation; the start is only told. */
    reportStarted(me, worker);

    REDACursor *cursor = nullptr;
    if (!isRunning(me)) {
        /* Straight to the end, without touching the table. */
    } else if (!REDACursorPerWorker_assertAndStartCursorFnc(me->receiveThreadCursor2, &cursor,
                                                            nullptr, worker)) {
        ACTIVE_LOG(JIX_LOG_BIT_WARN, context, &REDA_LOG_CURSOR_START_FAILURE_s, RCV);
    } else if (!isRunning(me)) {
        REDACursor_finish(cursor);
    } else if (!REDACursor_gotoWeakReference(cursor, nullptr, &argument->record)) {
        ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, RCV);
        REDACursor_finish(cursor);
    } else {
        const COMMENDActiveFacadeReceiveThreadRO *own =
            static_cast<const COMMENDActiveFacadeReceiveThreadRO *>(
                REDACursor_getReadOnlyAreaFnc(cursor));
        const VEXA_Transport_Buffer buffer = {own->bufferSize, own->buffer};
        receiveUntilStopped(me, &buffer, name, worker);

        if (!REDACursor_lockTable(cursor, nullptr)) {
            ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s,
                       RCV);
        } else if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                       RCV);
        }
        /* Unlocks the table too. */
        REDACursor_finish(cursor);
    }
    /* The end is reported last on every path, once: the shut-down goes on
     * only when the thread count (changed inside the facade's area) shows
     * it, so everything this thread did to the table, its cursor and its
     * worker comes before. The record's finalizer touches neither the
     * worker nor the facade. */
    ACTIVE_LOG(JIX_LOG_BIT_LOCAL, context, &JIX_LOG_STOP_s, name);
    reportStopped(me, worker);
    COMMENDActiveFacade_threadStopped(me, worker);
    std::memset(argument, 0, sizeof *argument);
    JIXOsapiHeap_freeStructure(argument);
    return nullptr;
}

void COMMENDActiveFacadeReceiver_onFinalized(void *facade, void *, void *readOnly,
                                             void *readWrite, REDAWorker *)
{
    COMMENDActiveFacade *me = static_cast<COMMENDActiveFacade *>(facade);
    const COMMENDActiveFacadeReceiveThreadRO *ro =
        static_cast<const COMMENDActiveFacadeReceiveThreadRO *>(readOnly);
    const COMMENDActiveFacadeReceiveThreadRW *rw =
        static_cast<const COMMENDActiveFacadeReceiveThreadRW *>(readWrite);
    /* A record without thread was undone by its creator, who released the
     * buffer already. */
    if (rw == nullptr || rw->thread == nullptr) return;
    JIXOsapiThreadFactory_destroyThread(me->threadFactory, rw->thread);
    if (ro != nullptr && ro->buffer != nullptr) JIXOsapiHeap_freeBufferAligned(ro->buffer);
}

void COMMENDActiveFacade_onThreadTableFinalized(void *facade, void *, void *, REDAWorker *worker)
{
    COMMENDActiveFacade *me = static_cast<COMMENDActiveFacade *>(facade);
    COMMENDActiveFacade_onStopped(nullptr, me, worker);
    ACTIVE_LOG(JIX_LOG_BIT_LOCAL, "COMMENDActiveFacade_onThreadTableFinalized", &JIX_LOG_STOP_s,
               RCV);
}
