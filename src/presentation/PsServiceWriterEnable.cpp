/* PsServiceWriterEnable: the parts of enabling a local writer: its
 * history sessions, the encapsulation merge over the installed
 * transports, the choice of the writer-history plug-in, the driver
 * listener slots and the registration of every session with the writer
 * services (PsServiceEndpointSettings.h). */
#include "presentation/PsServiceEndpointSettings.h"

#include "presentation/PsServiceImpl.h"
#include "presentation/WriterHistoryDriverPluginList.h"

#include "platform/Heap.h"
#include "reliability/BeWriterService.h"
#include "reliability/WriterService.h"
#include "writer_history/WriterHistoryOdbc.h"

#include <cstring>

namespace {

const char *const CONTEXT = "PRESPsService_enableLocalEndpointWithCursor";

/* Allocates count elements of T zeroed into *array. Returns: 1, or 0
 * (logged with the count and element size). */
template <typename T>
int allocateArray(T **array, int32_t count)
{
    if (JIXOsapiHeap_allocateArray(array, count, T) != nullptr) return 1;
    PRESPsService_logError(CONTEXT, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                           static_cast<int>(count), static_cast<int>(sizeof(T)));
    return 0;
}

}  // namespace

/* ========================================================================
 * Sessions */

int32_t PRESPsService_writerSessionCount(int32_t channelCount, int32_t topicQueryDispatch)
{
    return (channelCount > 0 ? channelCount : 1) + (topicQueryDispatch ? 1 : 0);
}

int PRESPsServiceWriterSessions_initialize(PRESPsServiceWriterSessions *s, int32_t count)
{
    std::memset(s, 0, sizeof(*s));
    s->anonymousRegistration = REDA_WEAK_REFERENCE_INVALID;
    s->count = count;
    if (count == 1) {
        s->registration = &s->oneRegistration;
        for (int v = 0; v < PRES_PS_SERVICE_SESSION_VALUE_COUNT; ++v) s->value[v] = &s->oneValue[v];
        s->id = &s->oneId;
    } else {
        if (!allocateArray(&s->registration, count)) return 0;
        for (int v = 0; v < PRES_PS_SERVICE_SESSION_VALUE_COUNT; ++v) {
            if (!allocateArray(&s->value[v], count)) return 0;
        }
        if (!allocateArray(&s->id, count)) return 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        s->registration[i].bestEffort = REDA_WEAK_REFERENCE_INVALID;
        s->registration[i].reliable = REDA_WEAK_REFERENCE_INVALID;
        s->id[i] = i;
    }
    return 1;
}

void PRESPsServiceWriterSessions_finalize(PRESPsServiceWriterSessions *s)
{
    if (s->registration != &s->oneRegistration) {
        if (s->registration != nullptr) JIXOsapiHeap_freeArray(s->registration);
        for (auto *v : s->value) {
            if (v != nullptr) JIXOsapiHeap_freeArray(v);
        }
        if (s->id != nullptr) JIXOsapiHeap_freeArray(s->id);
    }
    std::memset(s, 0, sizeof(*s));
}

/* ========================================================================
 * Encapsulations */

namespace {

void addId(COMMENDBeWriterServiceTransportEncapsulation *t, uint16_t id)
{
    for (int32_t i = 0; i < t->count; ++i) {
        if (t->encapsulations[i] == id) return;
    }
    if (t->count < PRES_PS_SERVICE_TRANSPORT_ENCAPSULATION_MAX) t->encapsulations[t->count++] = id;
}

}  // namespace

int PRESPsService_mergeWriterEncapsulations(
    PRESPsServiceWriterEncapsulations *out, const uint64_t *installed, int32_t installedCount,
    const PRESPsServiceTransportEncapsulationSetting *settings, int32_t settingCount)
{
    std::memset(out, 0, sizeof(*out));
    out->plainCdrIndex = -1;
    int32_t capacity = installedCount;
    const PRESPsServiceTransportEncapsulationSetting *defaults = nullptr;
    for (int32_t i = 0; i < settingCount; ++i) {
        if (settings[i].isDefault) {
            defaults = &settings[i];
        } else {
            ++capacity;
        }
    }
    if (capacity > 0 && !allocateArray(&out->transports, capacity)) return 0;

    COMMENDBeWriterServiceTransportEncapsulation *t = out->transports;
    auto recordOf = [&](uint64_t transport) -> COMMENDBeWriterServiceTransportEncapsulation * {
        for (int32_t i = 0; i < out->transportCount; ++i) {
            if (t[i].plugin == transport) return &t[i];
        }
        return nullptr;
    };
    if (settingCount == 0) {
        for (int32_t i = 0; i < installedCount; ++i) {
            t[out->transportCount].plugin = installed[i];
            addId(&t[out->transportCount++], 1);
        }
    } else {
        for (int32_t i = 0; i < settingCount; ++i) {
            if (settings[i].isDefault) continue;
            COMMENDBeWriterServiceTransportEncapsulation *r = recordOf(settings[i].transport);
            if (r == nullptr) {
                r = &t[out->transportCount++];
                r->plugin = settings[i].transport;
            }
            const int32_t n = settings[i].count < PRES_PS_SERVICE_TRANSPORT_ENCAPSULATION_MAX
                                  ? settings[i].count
                                  : PRES_PS_SERVICE_TRANSPORT_ENCAPSULATION_MAX;
            for (int32_t k = 0; k < n; ++k) addId(r, settings[i].ids[k]);
        }
        for (int32_t i = 0; i < installedCount; ++i) {
            if (recordOf(installed[i]) != nullptr) continue;
            COMMENDBeWriterServiceTransportEncapsulation *r = &t[out->transportCount++];
            r->plugin = installed[i];
            if (defaults == nullptr) addId(r, 1);
        }
        if (defaults != nullptr) {
            const int32_t n = defaults->count < PRES_PS_SERVICE_TRANSPORT_ENCAPSULATION_MAX
                                  ? defaults->count
                                  : PRES_PS_SERVICE_TRANSPORT_ENCAPSULATION_MAX;
            for (int32_t i = 0; i < out->transportCount; ++i) {
                for (int32_t k = 0; k < n; ++k) addId(&t[i], defaults->ids[k]);
            }
        }
    }

    /* the list: every id once, in transport order; {1} without settings */
    int32_t most = 1;
    for (int32_t i = 0; i < out->transportCount; ++i) most += t[i].count;
    if (!allocateArray(&out->list, most)) return 0;
    if (settingCount == 0) {
        out->list[out->count++].id = 1;
    } else {
        for (int32_t i = 0; i < out->transportCount; ++i) {
            for (int32_t k = 0; k < t[i].count; ++k) {
                bool seen = false;
                for (int32_t j = 0; j < out->count && !seen; ++j) {
                    seen = out->list[j].id == t[i].encapsulations[k];
                }
                if (!seen) out->list[out->count++].id = t[i].encapsulations[k];
            }
        }
    }
    for (int32_t j = 0; j < out->count; ++j) {
        if (out->list[j].id == 0 || out->list[j].id == 1) {
            out->plainCdr = 1;
            out->plainCdrIndex = j;
        }
    }
    return 1;
}

void PRESPsServiceWriterEncapsulations_finalize(PRESPsServiceWriterEncapsulations *e)
{
    if (e->transports != nullptr) JIXOsapiHeap_freeArray(e->transports);
    if (e->list != nullptr) JIXOsapiHeap_freeArray(e->list);
    std::memset(e, 0, sizeof(*e));
}

/* ========================================================================
 * The writer-history plug-in */

int PRESPsService_chooseWriterHistoryPlugin(PRESPsService *service,
                                            VEXA_WriterHistory_Plugin **pluginOut, const char *name,
                                            int32_t batching, int32_t channelCount,
                                            const PRESPsServiceEncapsulationInfo *encapsulations,
                                            int32_t encapsulationCount,
                                            const PRESSequenceProperty *participantProperties)
{
    if (name == nullptr) name = PRES_WRITERHISTORY_MEMORY_PLUGIN_NAME;
    const bool odbc = std::strcmp(name, PRES_WRITERHISTORY_ODBC_PLUGIN_NAME) == 0;
    if (odbc && batching) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_s,
                               "unsupported durable writer history and batching");
        return 0;
    }
    if (odbc && channelCount > 0) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_s,
                               "unsupported durable writer history and multi-channel");
        return 0;
    }
    if (batching || odbc) {
        for (int32_t i = 0; i < encapsulationCount; ++i) {
            if (encapsulations[i].lazyGet || encapsulations[i].immediateReturn) {
                PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                       batching
                                           ? "Invalid allocation mode when batches are enabled"
                                           : "Invalid allocation mode when ODBC plugin is used");
                return 0;
            }
        }
    }
    VEXA_WriterHistory_Plugin *plugin =
        PRESPsWriterHistoryPluginList_getPlugin(&service->writerHistoryPluginList, name);
    if (plugin == nullptr && odbc) {
        if (VEXA_WriterHistory_OdbcPlugin_create(&plugin) != 0 || plugin == nullptr) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                   "builtin odbc writer history plugin");
            return 0;
        }
        int32_t code = 0;
        if (!PRESPsWriterHistoryPluginList_registerPlugin(&service->writerHistoryPluginList, &code,
                                                          name, plugin, participantProperties,
                                                          nullptr)) {
            plugin->destroy(plugin);
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "registerPlugin");
            return 0;
        }
    }
    if (plugin == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_s,
                               "Requested writer history plugin does not exist");
        return 0;
    }
    *pluginOut = plugin;
    return 1;
}

/* ========================================================================
 * Driver listener slots */

PRESStatusMask PRESPsService_writerDriverListenerSlots(const PRESPsService *service,
                                                       const PRESPsServiceWriterRW *writer)
{
    constexpr PRESStatusMask SLOTS = PRES_PS_SERVICE_DRIVER_SLOT_SAMPLE_REMOVED |
                                     PRES_PS_SERVICE_DRIVER_SLOT_INSTANCE_REPLACED |
                                     PRES_PS_SERVICE_DRIVER_SLOT_APP_ACK;
    PRESStatusMask mask = 0;
    if (writer->listener != nullptr) mask |= writer->listenerMask;
    if (writer->groupListener != nullptr) mask |= writer->groupListenerMask;
    mask |= service->serviceListenerMask; /* the participant level is always installed */
    return mask & SLOTS;
}

/* ========================================================================
 * Registration with the writer services */

namespace {

COMMENDWriterHandle handleOf(const REDAWeakReference &record, int32_t session)
{
    COMMENDWriterHandle h = {};
    static_assert(sizeof(REDAWeakReference) <= 4 * sizeof(int32_t), "four words");
    std::memcpy(h.word, &record, sizeof(record));
    h.word[4] = session;
    return h;
}

int createWriter(COMMENDWriterService *service, REDAWeakReference *out, uint32_t oid,
                 const PRESPsServiceWriterRegistration *r, bool listeners,
                 const COMMENDWriterHandle *handle, const void *property,
                 const PRESPsServiceWriterSessions *s, int32_t session, bool allValues,
                 REDAWorker *worker)
{
    auto value = [&](int v) -> const REDASequenceNumber * {
        return allValues || v == PRES_PS_SERVICE_SESSION_FIRST_AVAILABLE_SN ? &s->value[v][session]
                                                                            : nullptr;
    };
    return service->createWriter(
        service, out, oid, r->sampleListener, listeners ? r->activityListener : nullptr,
        listeners ? r->statusListener : nullptr, handle, property,
        value(PRES_PS_SERVICE_SESSION_FIRST_AVAILABLE_SN),
        value(PRES_PS_SERVICE_SESSION_LAST_AVAILABLE_SN),
        value(PRES_PS_SERVICE_SESSION_FIRST_AVAILABLE_VIRTUAL_SN),
        value(PRES_PS_SERVICE_SESSION_LAST_AVAILABLE_VIRTUAL_SN),
        value(PRES_PS_SERVICE_SESSION_FIRST_UNACKED_SN), r->recordArea, worker);
}

}  // namespace

int PRESPsService_registerWriterSessions(
    PRESPsServiceWriterSessions *s, const PRESPsServiceWriterRegistration *r, int32_t stateless,
    int32_t reliable, COMMENDWriterService *anonymous, const void *anonymousProperty,
    COMMENDWriterService *reliableService, void *reliableProperty,
    COMMENDWriterService *bestEffortService, void *bestEffortProperty,
    void (*prepareSession)(void *param, int32_t session), void *prepareParam, REDAWorker *worker)
{
    if (stateless) {
        const COMMENDWriterHandle handle = handleOf(r->writerRecord, 0);
        /* the anonymous service reads the first available and the first
         * unacknowledged values, each given for both of its pairs */
        const REDASequenceNumber *first = &s->value[PRES_PS_SERVICE_SESSION_FIRST_AVAILABLE_SN][0];
        const REDASequenceNumber *unacked = &s->value[PRES_PS_SERVICE_SESSION_FIRST_UNACKED_SN][0];
        if (anonymous == nullptr ||
            !anonymous->createWriter(anonymous, &s->anonymousRegistration, r->objectId,
                                     r->sampleListener, nullptr, nullptr, &handle,
                                     anonymousProperty, first, first, unacked, unacked, nullptr,
                                     r->recordArea, worker)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "Writer in anonwService");
            return 0;
        }
        return 1;
    }
    if (reliable) {
        for (int32_t session = 0; session < s->count; ++session) {
            if (prepareSession != nullptr) prepareSession(prepareParam, session);
            const COMMENDWriterHandle handle = handleOf(r->writerRecord, session);
            if (reliableService == nullptr ||
                !createWriter(reliableService, &s->registration[session].reliable,
                              r->objectId + static_cast<uint32_t>(session) * 256u, r, true, &handle,
                              reliableProperty, s, session, true, worker)) {
                PRESPsService_logError(CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                       "Writer in srwService");
                return 0;
            }
        }
    }
    for (int32_t session = 0; session < s->count; ++session) {
        if (prepareSession != nullptr) prepareSession(prepareParam, session);
        const COMMENDWriterHandle handle = handleOf(r->writerRecord, session);
        if (bestEffortService == nullptr ||
            !createWriter(bestEffortService, &s->registration[session].bestEffort,
                          r->objectId + static_cast<uint32_t>(session) * 256u, r, true, &handle,
                          bestEffortProperty, s, session, false, worker)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "Writer in bewService");
            return 0;
        }
    }
    return 1;
}

/* ========================================================================
 * Derived limits */

void PRESPsService_computeWriterSendWindows(PRESPsServiceWriterSendWindows *out, int32_t maxSamples,
                                            int32_t minSendWindow, int32_t maxSendWindow,
                                            int32_t autoThrottle)
{
    out->effectiveMax = maxSamples != -1 && maxSamples < maxSendWindow ? maxSamples : maxSendWindow;
    if (minSendWindow == -1) {
        out->initial = out->effectiveMax;
    } else if (out->effectiveMax == -1) {
        out->initial = minSendWindow;
    } else {
        out->initial = minSendWindow < out->effectiveMax ? minSendWindow : out->effectiveMax;
    }
    out->driverSize =
        maxSamples != -1 && maxSamples == out->initial && maxSamples == out->effectiveMax
            ? 0
            : out->effectiveMax;
    out->autoThrottleBound = out->effectiveMax == -1 ? maxSamples : out->effectiveMax;
    if (autoThrottle) out->autoThrottleBound = minSendWindow;
}

int PRESPsService_writerHasVirtualHeartbeats(int32_t reliable, int32_t samplesPerVirtualHeartbeat,
                                             const JIXNtpTime &period, int32_t accessScope,
                                             uint32_t serviceKind)
{
    if (!reliable) return 0;
    const bool automatic = period.sec == -1 && period.frac == 0;
    if (samplesPerVirtualHeartbeat != -1) return 1;
    if (!automatic && !JIXNtpTime_isInfinite(period)) return 1;
    return automatic && accessScope == PRES_ACCESS_SCOPE_GROUP && serviceKind != 1u ? 1 : 0;
}

void PRESPsService_computeKeepDurationPacing(JIXNtpTime *duration, int32_t *threshold,
                                             int32_t batching, int32_t maxBatches,
                                             int32_t maxSamples, const JIXNtpTime &minKeep)
{
    const int32_t count = batching && maxBatches > 0 ? maxBatches : maxSamples > 0 ? maxSamples : 0;
    if (count == 0) {
        *duration = {0, 0};
        *threshold = -1;
        return;
    }
    /* seconds in the upper 16 bits, the top of the fraction in the lower */
    uint32_t fixed = 0;
    if (minKeep.sec > 0xFFFF) {
        fixed = 0xFFFFFFFFu;
    } else if (minKeep.sec > 0) {
        fixed = (static_cast<uint32_t>(minKeep.sec) << 16) | (minKeep.frac >> 16);
    } else if (minKeep.sec == 0) {
        fixed = minKeep.frac >> 16;
    }
    const uint32_t quotient = fixed / static_cast<uint32_t>(count);
    *duration = {static_cast<int32_t>(quotient >> 16), (quotient & 0xFFFFu) << 16};
    *threshold = count - (count >> 2);
}
