/* COMMEND acknowledgment senders: begin, add, finish on the facade's
 * generator. */
#include "reliability/AckSender.h"

#include "reliability/CommendLog.h"

namespace {

/* Begins the message, or tells that there is nobody to send to.
 * Returns: 1 begun; 0 failed (logged under context); -1 no destination
 * (warning logged), which the callers report as success. */
int begin(COMMENDFacade *facade, const REDAWeakReference *destinations,
          int destinationCount, int32_t transportPriority,
          const MIGGeneratorProtection *security, const char *context,
          REDAWorker *worker)
{
    // Tested before the generator is touched, so with no destination no message is opened and
    // there is nothing to finish.
    if (destinationCount <= 0) {
        COMMENDLog_logContext(JIX_LOG_BIT_WARN, COMMEND_SUBMODULE_MASK_COMMON,
                              context, &JIX_LOG_PRECONDITION_FAILURE);
        return -1;
    }
    if (!MIGGenerator_beginMessage(facade->generator, -1, nullptr, destinations,
                                   destinationCount, transportPriority,
                                   security, worker)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, COMMEND_SUBMODULE_MASK_COMMON,
                              context, &JIX_LOG_ANY_FAILURE_s, "beginMessage");
        return 0;
    }
    return 1;
}

// Closes the message opened by begin. The caller's name is passed in as context so that the log
// shows the public function and not this helper.
int finish(COMMENDFacade *facade, const char *context, REDAWorker *worker)
{
    if (!MIGGenerator_finishMessage(facade->generator, worker)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, COMMEND_SUBMODULE_MASK_COMMON,
                              context, &JIX_LOG_ANY_FAILURE_s, "finishMessage");
        return 0;
    }
    return 1;
}

}  // namespace

// Sends one acknowledgement as a whole message: begin, add, finish, each step only after the one
// before it succeeded. A failing step is logged where it occurs and ends the call with 0.
int COMMENDFacade_sendAck(COMMENDFacade *facade, int *sizeOut,
                          const REDAWeakReference *destinations,
                          int destinationCount, int32_t transportPriority,
                          int8_t flags, uint32_t readerOid,
                          const MIGRtpsGuid *writerGuid,
                          const MIGRtpsBitmap *readerState, int32_t count,
                          int32_t kind, const MIGGeneratorProtection *security,
                          REDAWorker *worker)
{
    const int begun = begin(facade, destinations, destinationCount,
                            transportPriority, security, __func__, worker);
    if (begun <= 0) return begun < 0 ? 1 : 0; /* nobody to send to: success */
    int size = 0;
    // The size goes to a local first, and the cast of the flags keeps their bit pattern: an int8_t
    // of -127 is passed on as 0x81.
    if (!MIGGenerator_addAck(facade->generator, &size,
                             static_cast<uint8_t>(flags), readerOid, writerGuid,
                             readerState, count, kind, worker)) {
        COMMENDLog_exception(COMMEND_SUBMODULE_MASK_COMMON,
                             &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "ACK");
        return 0;
    }
    if (!finish(facade, __func__, worker)) return 0;
    // Written only once the message is finished. When there was no destination the function also
    // returns 1 but leaves *sizeOut as it was, so a caller that reads it should set it beforehand.
    if (sizeOut != nullptr) *sizeOut = size;
    return 1;
}

// Follows the same three steps as sendAck for an application acknowledgement. The unnamed second
// parameter is ignored, and no size is reported.
int COMMENDFacade_sendAppAck(COMMENDFacade *facade, void *,
                             const REDAWeakReference *destinations,
                             int destinationCount, int32_t transportPriority,
                             int8_t flags, uint32_t readerOid,
                             const MIGRtpsGuid *writerGuid, MIGRtpsAppAck *ack,
                             const MIGGeneratorProtection *security,
                             REDAWorker *worker)
{
    const int begun = begin(facade, destinations, destinationCount,
                            transportPriority, security, __func__, worker);
    // Both negative and zero results stop here: -1 becomes 1, a failed begin stays 0. Only a begun
    // message may go on to the add step.
    if (begun <= 0) return begun < 0 ? 1 : 0; /* nobody to send to: success */
    if (!MIGGenerator_addAppAck(facade->generator, static_cast<uint8_t>(flags),
                                readerOid, writerGuid, ack, worker)) {
        COMMENDLog_exception(COMMEND_SUBMODULE_MASK_COMMON,
                             &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "APP_ACK");
        return 0;
    }
    // The result of finishing is the result of the call, so 1 means that the generator accepted
    // the whole message.
    return finish(facade, __func__, worker);
}
