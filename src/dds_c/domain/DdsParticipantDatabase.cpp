/* DDS_DomainParticipantDatabase: creation, the cleanup thread's callbacks,
 * the stop and the deletion (see the header). */
#include "dds_c/domain/DdsParticipantDatabase.h"

#include "dds_c/infrastructure/DdsLog.h"

#include "presentation/Participant.h"
#include "platform/Heap.h"
#include "platform/Log.h"
#include "platform/NtpTime.h"
#include "platform/Thread.h"

#include <cstring>

namespace {

#define DDS_DATABASE_LOG(CONTEXT, RECORD, ...)                                             \
    DDSLog_logContext(JIX_LOG_BIT_EXCEPTION, DDS_SUBMODULE_MASK_DOMAIN, (CONTEXT), &(RECORD), \
                      ##__VA_ARGS__)

DDS_DomainParticipantDatabaseListener *listenerOf(void *param)
{
    return static_cast<DDS_DomainParticipantDatabaseListener *>(param);
}

/* Waits, a millisecond at a time and at most timeout, while the cleanup
 * thread has yet to start (state 0): until it runs, the active database
 * refuses a shutdown and its deletion. OUT: *waited, the time slept.
 * Returns: false when the thread still has not started. */
bool waitForStart(const JIXEventActiveDatabase *database, const JIXNtpTime &timeout,
                  JIXNtpTime *waited)
{
    const JIXNtpTime step = {0, 0x00418937}; /* 1 ms */
    *waited = JIXNtpTime{0, 0};
    while (__atomic_load_n(&database->state, __ATOMIC_ACQUIRE) ==
           JIX_EVENT_ACTIVE_DATABASE_STATE_CREATED) {
        if (JIXNtpTime_compare(*waited, timeout) >= 0) return false;
        JIXOsapiThread_sleep(&step);
        *waited = JIXNtpTime_addSaturating(*waited, step);
    }
    return true;
}

}  // namespace

extern "C" {

DDS_ReturnCode_t DDS_DomainParticipantDatabase_initialize(
    DDS_DomainParticipantDatabase *self, int32_t domainId, int32_t id, int idGiven,
    const JIXEventActiveDatabaseProperty *property, const JIXNtpTime *shutdownTimeout,
    REDAExclusiveArea *databaseArea, REDAWorkerFactory *workerFactory,
    const DDS_DomainParticipantFactoryThreadListener *threadListener,
    JIXOsapiThreadFactory *threadFactory, REDAWorker *worker)
{
    static const char *const context = "DDS_DomainParticipantDatabase_initialize";
    std::memset(self, 0, sizeof *self);
    self->shutdown_timeout = shutdownTimeout != nullptr ? *shutdownTimeout : JIXNtpTime{15, 0};
    self->thread_listener = threadListener;
    const char *failed = nullptr;
    JIXEventActiveDatabaseProperty p =
        property != nullptr ? *property : JIXEventActiveDatabaseProperty_default();
    DDS_DomainParticipantDatabaseListener *l = nullptr;
    self->timer = JIXEventSmartTimer_new();
    if (self->timer == nullptr) {
        failed = "timer";
        goto fail;
    }
    self->shutdown_semaphore = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    if (self->shutdown_semaphore == nullptr) {
        failed = "semaphore";
        goto fail;
    }
    if (JIXOsapiHeap_allocateStructure(&l, DDS_DomainParticipantDatabaseListener) == nullptr) {
        failed = "DDS_DomainParticipantDatabaseListener";
        goto fail;
    }
    std::memset(l, 0, sizeof *l);
    l->base.thread.onStopped = DDS_DomainParticipantDatabase_onShutdown;
    l->base.thread.onStoppedParam = l;
    l->base.thread.onStarted = DDS_DomainParticipantDatabase_onStarted;
    l->base.thread.onStartedParam = l;
    l->shutdown_semaphore = self->shutdown_semaphore;
    l->thread_listener = threadListener;
    self->listener = l;
    p.domainId = domainId;
    p.threadNameId = id;
    p.nameKind = idGiven ? 1 : 0;
    self->active_database = JIXEventActiveDatabase_new(workerFactory, databaseArea, self->timer,
                                                       &l->base, &p, threadFactory, worker);
    if (self->active_database == nullptr) {
        failed = "active database";
        goto fail;
    }
    return DDS_RETCODE_OK;
fail:
    DDS_DATABASE_LOG(context, JIX_LOG_CREATION_FAILURE_s, failed);
    DDS_DomainParticipantDatabase_finalize(self, worker);
    return DDS_RETCODE_OUT_OF_RESOURCES;
}

void DDS_DomainParticipantDatabase_set_pres_participant(DDS_DomainParticipantDatabase *self,
                                                        PRESParticipant *participant)
{
    DDS_DomainParticipantDatabaseListener *l = self->listener;
    __atomic_store_n(&l->pres_participant, participant, __ATOMIC_RELEASE);
    __atomic_store_n(&l->base.onCleanup, &DDS_DomainParticipantDatabaseListener_onWakeup,
                     __ATOMIC_RELEASE);
}

DDS_ReturnCode_t DDS_DomainParticipantDatabase_prefinalize(DDS_DomainParticipantDatabase *self,
                                                           REDAWorker *worker)
{
    static const char *const context = "DDS_DomainParticipantDatabase_prefinalize";
    if (self == nullptr || self->active_database == nullptr) return DDS_RETCODE_OK;
    /* A participant deleted right after its creation may find the thread
     * not started yet; the stop waits for it within the same time-out. */
    JIXNtpTime waited;
    if (!waitForStart(self->active_database, self->shutdown_timeout, &waited)) {
        DDS_DATABASE_LOG(context, JIX_LOG_ANY_FAILURE_s, "database shutdown timeout");
        return DDS_RETCODE_TIMEOUT;
    }
    if (!JIXEventActiveDatabase_shutdown(self->active_database, worker)) {
        DDS_DATABASE_LOG(context, JIX_LOG_ANY_FAILURE_s, "shut down database");
        return DDS_RETCODE_ERROR;
    }
    const JIXNtpTime left = JIXNtpTime_isInfinite(self->shutdown_timeout)
                                ? self->shutdown_timeout
                                : JIXNtpTime_subtract(self->shutdown_timeout, waited);
    if (self->shutdown_semaphore != nullptr &&
        JIXOsapiSemaphore_take(self->shutdown_semaphore, &left) != JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        DDS_DATABASE_LOG(context, JIX_LOG_ANY_FAILURE_s, "database shutdown timeout");
        return DDS_RETCODE_TIMEOUT;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipantDatabase_finalize(DDS_DomainParticipantDatabase *self,
                                                        REDAWorker *worker)
{
    static const char *const context = "DDS_DomainParticipantDatabase_finalize";
    if (self == nullptr) return DDS_RETCODE_OK;
    if (self->active_database != nullptr) {
        /* a thread still running keeps using the listener and the timer:
         * everything stays for a finalize after the thread stopped */
        if (!JIXEventActiveDatabase_delete(self->active_database, worker)) {
            DDS_DATABASE_LOG(context, JIX_LOG_DESTRUCTION_FAILURE_s, "database");
            return DDS_RETCODE_ERROR;
        }
        self->active_database = nullptr;
    }
    if (self->listener != nullptr) {
        JIXOsapiHeap_freeStructure(self->listener);
        self->listener = nullptr;
    }
    if (self->shutdown_semaphore != nullptr) {
        JIXOsapiSemaphore_delete(self->shutdown_semaphore);
        self->shutdown_semaphore = nullptr;
    }
    if (self->timer != nullptr) {
        JIXEventSmartTimer_delete(self->timer);
        self->timer = nullptr;
    }
    return DDS_RETCODE_OK;
}

void DDS_DomainParticipantDatabase_onStarted(void *, void *param, REDAWorker *worker)
{
    const DDS_DomainParticipantFactoryThreadListener *t = listenerOf(param)->thread_listener;
    if (t != nullptr && t->on_started != nullptr) t->on_started(t->on_started_data, worker);
}

void DDS_DomainParticipantDatabaseListener_onWakeup(const JIXEventActiveDatabaseListener *listener,
                                                    REDAWorker *worker)
{
    auto *l = reinterpret_cast<const DDS_DomainParticipantDatabaseListener *>(listener);
    PRESParticipant *participant = __atomic_load_n(&l->pres_participant, __ATOMIC_ACQUIRE);
    if (participant != nullptr) PRESParticipant_cleanup(participant, worker);
}

void DDS_DomainParticipantDatabase_onShutdown(void *, void *param, REDAWorker *worker)
{
    static const char *const context = "DDS_DomainParticipantDatabase_onShutdown";
    DDS_DomainParticipantDatabaseListener *l = listenerOf(param);
    /* the thread listener is told before the give: the stop waiting on the
     * semaphore returns only after it, and may free the listener at once */
    const DDS_DomainParticipantFactoryThreadListener *t = l->thread_listener;
    if (t != nullptr && t->on_stopped != nullptr) t->on_stopped(t->on_stopped_data, worker);
    if (JIXOsapiSemaphore_give(l->shutdown_semaphore) != JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        DDS_DATABASE_LOG(context, JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
}

}  // extern "C"
