/* The passive facade: creation, message processing on the caller's
 * thread, event firing and deletion. */
#include "reliability/PassiveFacade.h"

#include "reliability/CommendLog.h"
#include "reliability/Orderings.h"

#include "platform/Heap.h"

#include <cstring>

// Assembles a facade from an event generator, job dispatcher, sender, receiver, message
// interpreter and message generator, and drives them from the caller's threads. Creation builds
// the parts in dependency order, with the facade's own property copy as their settings, and
// unwinds through undoCreation when one fails. Afterwards the owner alternates between
// processMessage, which takes one message from the receiver to the interpreter, and fireEvent,
// which runs the passive generator. Entryport and destination requests arrive through function
// slots in the common head and are forwarded to the receiver or the sender. Deletion shuts parts
// down, cleans up the database once, and only then frees memory.
#define PASSIVE_LOG(CONTEXT, ...)                                             \
    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION,                              \
                          COMMEND_SUBMODULE_MASK_PASSIVE_FACADE, (CONTEXT),   \
                          __VA_ARGS__)

// The result cannot be passed on unchanged: hostId and appId stay 0, and COMMENDPassiveFacade_new
// refuses either one at 0. An instanceId of 0 is accepted.
COMMENDPassiveFacadeProperty COMMENDPassiveFacadeProperty_default()
{
    COMMENDPassiveFacadeProperty p;
    // Zeroes the fields that get no default below, such as the ids, domainId and the participant
    // numbers.
    std::memset(&p, 0, sizeof p);
    p.passiveGeneratorProperty = JIX_EVENT_PASSIVE_GENERATOR_PROPERTY_DEFAULT;
    const JIXEventJobDispatcherGrowth growth = {16, -1, -1};
    p.jobDispatcherProperty.definedJobs = growth;
    p.jobDispatcherProperty.scheduledJobs = growth;
    p.jobDispatcherProperty.agents = growth;
    p.jobDispatcherProperty.groups = growth;
    p.jobDispatcherProperty.threads = growth;
    p.jobDispatcherProperty.tokenBuckets = growth;
    p.generatorProperty = MIG_GENERATOR_PROPERTY_DEFAULT;
    p.interpreterProperty = MIG_INTERPRETER_PROPERTY_DEFAULT;
    p.receiverProperty = JIX_NETIO_RECEIVER_PROPERTY_DEFAULT;
    p.senderProperty = JIX_NETIO_SENDER_PROPERTY_DEFAULT;
    return p;
}

namespace {

/* Deletes the parts that exist, the last created first, and frees the
 * record. Used only on a creation that failed part-way: nothing runs yet
 * and no table has been shut down, so the parts are shut down here (their
 * tables then wait for the database's next clean-up). */
void undoCreation(COMMENDPassiveFacade *me, REDAWorker *worker)
{
    // Each part is tested for null because creation may have stopped anywhere. Pointers of parts
    // not yet built must therefore be null when this runs. If the receiver failed, for example,
    // the generator and interpreter blocks are skipped and work starts at the sender.
    COMMENDFacade *f = &me->head;
    if (f->generator != nullptr) MIGGenerator_delete(f->generator, worker);
    if (f->interpreter != nullptr) {
        // Shutdown, clean-up, delete is the fixed sequence for the parts built on the database:
        // the clean-up has to come while the part still exists, since its removed tables are
        // finalized there. Results of the shut-down calls are ignored, so one failure does not
        // stop the rest from being released.
        MIGInterpreter_shutdown(f->interpreter, worker);
        REDADatabase_cleanup(f->database, nullptr, worker);
        MIGInterpreter_delete(f->interpreter, worker);
    }
    if (f->receiver != nullptr) {
        JIXNetioReceiver_preShutdownWakeup(f->receiver, worker);
        JIXNetioReceiver_shutdown(f->receiver, worker);
        REDADatabase_cleanup(f->database, nullptr, worker);
        JIXNetioReceiver_delete(f->receiver, worker);
    }
    if (f->sender != nullptr) {
        JIXNetioSender_shutdown(f->sender, worker);
        REDADatabase_cleanup(f->database, nullptr, worker);
        JIXNetioSender_delete(f->sender, worker);
    }
    // The dispatcher was created without the database, so no clean-up is needed between its
    // shutdown and its deletion. It goes before the event generator, which it was given at
    // creation.
    if (f->jobDispatcher != nullptr) {
        JIXEventJobDispatcher_preShutdownWakeup(f->jobDispatcher);
        JIXEventJobDispatcher_shutdown(f->jobDispatcher, worker);
        JIXEventJobDispatcher_delete(f->jobDispatcher, worker);
    }
    if (f->eventGenerator != nullptr) {
        JIXEventPassiveGenerator_delete(
            reinterpret_cast<JIXEventPassiveGenerator *>(f->eventGenerator));
    }
    // The facade is gone after this; callers must return without touching it again.
    std::memset(me, 0, sizeof *me);
    JIXOsapiHeap_freeStructure(me);
}

}  // namespace

COMMENDPassiveFacade *COMMENDPassiveFacade_new(REDAWorkerFactory *workerFactory,
                                               REDADatabase *database,
                                               REDAExclusiveArea *exclusiveArea,
                                               JIXClock *clock, JIXClock *externalClock,
                                               const COMMENDPassiveFacadeProperty *property,
                                               JIXNetioConfigurator *configurator,
                                               REDAWorker *worker)
{
    static const char *const context = "COMMENDPassiveFacade_new";
    // Checked before anything is allocated, so a refusal leaves nothing to undo. clock,
    // externalClock and configurator are not part of this test and are handed on as given.
    if (property == nullptr || property->hostId == 0 || property->appId == 0 ||
        workerFactory == nullptr || database == nullptr || exclusiveArea == nullptr ||
        worker == nullptr) {
        PASSIVE_LOG(context, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    COMMENDPassiveFacade *me = nullptr;
    if (JIXOsapiHeap_allocateStructure(&me, COMMENDPassiveFacade) == nullptr) {
        PASSIVE_LOG(context, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                    static_cast<int>(sizeof(COMMENDPassiveFacade)));
        return nullptr;
    }
    // From here on the parts are configured from this copy. The forced settings further down
    // change the copy and leave the caller's record as it was.
    me->property = *property;
    COMMENDFacade *f = &me->head;
    // The slots take the common head, so code holding just a COMMENDFacade can reach this kind's
    // versions. They read the receiver or sender when called, which is why they can be set before
    // those parts exist.
    f->addEntryport = COMMENDPassiveFacade_addEntryport;
    f->removeEntryport = COMMENDPassiveFacade_removeEntryport;
    f->checkEntryports = COMMENDPassiveFacade_checkEntryports;
    f->removeDestination = COMMENDPassiveFacade_removeDestination;
    f->workerFactory = workerFactory;
    f->exclusiveArea = exclusiveArea;
    f->database = database;
    f->clock = clock;
    f->externalClock = externalClock;
    f->configurator = configurator;

    // Comes first because the job dispatcher takes the event generator as an argument.
    JIXEventPassiveGenerator *events =
        JIXEventPassiveGenerator_new(clock, &me->property.passiveGeneratorProperty);
    if (events == nullptr) {
        PASSIVE_LOG(context, &JIX_LOG_CREATION_FAILURE_s, "eventGenerator");
        undoCreation(me, worker);
        return nullptr;
    }
    // Stored only after the null check, so undoCreation finds a null pointer when this creation
    // failed. The head keeps the base pointer; the casts back to JIXEventPassiveGenerator
    // elsewhere are valid only while base is that type's first member.
    f->eventGenerator = &events->base;

    /* The owner runs the dispatcher's agents: no thread of its own. */
    me->property.jobDispatcherProperty.reserved = 1;
    /* Agents whose thread keys agree share one dispatcher thread. */
    f->jobDispatcher = JIXEventJobDispatcher_new(
        clock, f->eventGenerator, workerFactory, nullptr, nullptr,
        COMMENDWriterServiceJobDispatcherThreadCompareFnc, nullptr, nullptr,
        &me->property.jobDispatcherProperty, worker);
    if (f->jobDispatcher == nullptr) {
        PASSIVE_LOG(context, &JIX_LOG_CREATION_FAILURE_s, "jobDispatcher");
        undoCreation(me, worker);
        return nullptr;
    }
    // Must precede the message generator, which is constructed with this sender.
    f->sender = JIXNetioSender_new(clock, exclusiveArea, database, nullptr, configurator,
                                   &me->property.senderProperty, worker);
    if (f->sender == nullptr) {
        PASSIVE_LOG(context, &JIX_LOG_CREATION_FAILURE_s, "sender");
        undoCreation(me, worker);
        return nullptr;
    }
    /* Owner threads take turns on the resources: least recently served. */
    me->property.receiverProperty.flags |= 1;
    f->receiver = JIXNetioReceiver_new(clock, exclusiveArea, database, nullptr, configurator,
                                       &me->property.receiverProperty, worker);
    if (f->receiver == nullptr) {
        PASSIVE_LOG(context, &JIX_LOG_CREATION_FAILURE_s, "receiver");
        undoCreation(me, worker);
        return nullptr;
    }
    f->interpreter = MIGInterpreter_new(database, exclusiveArea, me->property.hostId,
                                        me->property.appId, me->property.instanceId, nullptr,
                                        &me->property.interpreterProperty, clock, worker);
    if (f->interpreter == nullptr) {
        PASSIVE_LOG(context, &JIX_LOG_CREATION_FAILURE_s, "messageInterpreter");
        undoCreation(me, worker);
        return nullptr;
    }
    // Last part to be built, so a failure here unwinds the five others.
    f->generator = MIGGenerator_new(me->property.hostId, me->property.appId,
                                    me->property.instanceId, f->sender,
                                    &me->property.generatorProperty, clock, workerFactory);
    if (f->generator == nullptr) {
        PASSIVE_LOG(context, &JIX_LOG_CREATION_FAILURE_s, "messageGenerator");
        undoCreation(me, worker);
        return nullptr;
    }
    return me;
}

void COMMENDPassiveFacade_delete(COMMENDPassiveFacade *me, REDAWorker *worker)
{
    static const char *const context = "COMMENDPassiveFacade_delete";
    if (me == nullptr) return;
    COMMENDFacade *f = &me->head;
    // The steps down to the clean-up form a chain: a failing one returns at once, leaving later
    // parts untouched and earlier ones already shut down. The facade stays allocated and still
    // belongs to the caller.
    if (!JIXEventJobDispatcher_preShutdownWakeup(f->jobDispatcher)) {
        PASSIVE_LOG(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "dispatcher pre shutdown");
        return;
    }
    if (!JIXEventJobDispatcher_shutdown(f->jobDispatcher, worker)) {
        PASSIVE_LOG(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "dispatcher shutdown");
        return;
    }
    if (!MIGInterpreter_shutdown(f->interpreter, worker)) {
        PASSIVE_LOG(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "interpreter");
        return;
    }
    if (!JIXNetioSender_shutdown(f->sender, worker)) {
        PASSIVE_LOG(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "sender");
        return;
    }
    // The wake-up has to succeed first; if it fails, the shutdown is not attempted. Both cases log
    // the same text.
    if (!JIXNetioReceiver_preShutdownWakeup(f->receiver, worker) ||
        !JIXNetioReceiver_shutdown(f->receiver, worker)) {
        PASSIVE_LOG(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "receiver");
        return;
    }
    /* No clean-up thread to wait for: finalize the removed tables now. */
    REDADatabase_cleanup(f->database, nullptr, worker);

    JIXNetioSender_delete(f->sender, worker);
    JIXNetioReceiver_delete(f->receiver, worker);
    MIGInterpreter_delete(f->interpreter, worker);
    MIGGenerator_delete(f->generator, worker);
    JIXEventJobDispatcher_delete(f->jobDispatcher, worker);
    JIXEventPassiveGenerator_delete(
        reinterpret_cast<JIXEventPassiveGenerator *>(f->eventGenerator));
    std::memset(me, 0, sizeof *me);
    JIXOsapiHeap_freeStructure(me);
}

/* Runs per received message: the failures are the rare side. */
JIX_HOT int COMMENDPassiveFacade_processMessage(COMMENDPassiveFacade *me,
                                                const VEXA_Transport_Buffer *receiveBuffer,
                                                REDAWorker *worker)
{
    static const char *const context = "COMMENDPassiveFacade_processMessage";
    COMMENDFacade *f = &me->head;
    JIXNetioReceivedMessage message;
    std::memset(&message, 0, sizeof message);
    // Starts as invalid so that the test before the loan is returned can tell whether the receiver
    // filled it in.
    REDAWeakReference resource = REDA_WEAK_REFERENCE_INVALID;

    // Fetched before receiving: a failure here returns with no message taken and no loan owed.
    MIGInterpreterContext *interpreterContext = MIGInterpreter_getContext(f->interpreter, worker);
    if (JIX_UNLIKELY(interpreterContext == nullptr)) {
        PASSIVE_LOG(context, &JIX_LOG_CREATION_FAILURE_s, "context");
        return 0;
    }
    // Zero counts as failure along with negative results, and is logged too.
    if (JIX_UNLIKELY(JIXNetioReceiver_receiveFast(f->receiver, &message, &resource, receiveBuffer,
                                                  worker) <= 0)) {
        PASSIVE_LOG(context, &JIX_LOG_ANY_FAILURE_s, "receive");
        return 0;
    }
    // A message must be longer than the header to hold anything to parse. With the 20-octet
    // header, a length of 20 is skipped and 21 is parsed. Either way the loan is still returned
    // and the result is 1, so the return value says nothing about parsing.
    if (JIX_LIKELY(message.message.buffer.length > COMMEND_FACADE_RTPS_HEADER_SIZE)) {
        /* A message that fails to parse is dropped; its listeners decide. */
        MIGInterpreter_parseBuffer(f->interpreter, interpreterContext,
                                   message.message.buffer.pointer, message.message.buffer.length,
                                   &message.receptionTime, worker);
    }
    // Must follow parsing, which reads from the message buffer being returned here. The loan goes
    // back before the resource is disowned, while this worker still holds it. A null manager or an
    // index of -1 means there is no resource to give back.
    if (JIX_LIKELY(resource.manager != nullptr && resource.index != -1)) {
        JIXNetioReceiver_returnLoan(f->receiver, &resource, &message.message, worker);
        JIXNetioReceiver_disownResource(f->receiver, &resource, worker);
    }
    return 1;
}

JIX_HOT int COMMENDPassiveFacade_fireEvent(COMMENDPassiveFacade *me, REDAWorker *worker)
{
    return JIXEventPassiveGenerator_fire(
        reinterpret_cast<JIXEventPassiveGenerator *>(me->head.eventGenerator), worker);
}

int COMMENDPassiveFacade_addEntryport(COMMENDFacade *facade, REDAWeakReference *entryportOut,
                                      const JIXNetioLocatorInfo *descriptor,
                                      REDAWorker *worker)
{
    return JIXNetioReceiver_addEntryport(facade->receiver, entryportOut, descriptor, worker);
}

int COMMENDPassiveFacade_removeEntryport(COMMENDFacade *facade,
                                         const REDAWeakReference *entryport,
                                         REDAWorker *worker)
{
    // Collapses the receiver's reason code to 1 or 0, so callers learn that removal failed but not
    // why.
    return JIXNetioReceiver_removeEntryport(facade->receiver, entryport, worker) ==
                   JIX_NETIO_RECEIVER_REASON_OK
               ? 1
               : 0;
}

int COMMENDPassiveFacade_checkEntryports(COMMENDFacade *facade, int32_t *found,
                                         const REDAWeakReference *locator,
                                         REDAWorker *worker)
{
    return JIXNetioReceiver_checkEntryports(facade->receiver, found, locator, worker);
}

int COMMENDPassiveFacade_removeDestination(COMMENDFacade *facade,
                                           JIXNetioDestinationGroup *group,
                                           const REDAWeakReference *destination,
                                           REDAWorker *worker)
{
    // The sender's call yields nothing that is checked here; the fixed 1 satisfies the slot's
    // signature and does not confirm that the destination was in the group.
    JIXNetioSender_removeDestination(facade->sender, group, destination, worker);
    return 1;
}
