/* PsServiceWriterEnable: enabling a local writer and its parts: its
 * history sessions, the encapsulation merge over the installed
 * transports, the choice of the writer-history plug-in, the driver
 * listener slots, the registration of every session with the writer
 * services, the enable that runs them in order and the release of what
 * it made (PsServiceEndpointSettings.h). */
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/PsServiceEndpointProtection.h"

#include "presentation/PsServiceAccessor.h"
#include "presentation/PsServiceActivity.h"

#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceLink.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsWriterBatch.h"
#include "presentation/PsServiceReaderQueue.h"
#include "presentation/PsServiceSelfAssertion.h"
#include "presentation/PsServiceTopicQuery.h"
#include "presentation/FlowController.h"
#include "presentation/WriterHistoryDriverPluginList.h"

#include "platform/Heap.h"
#include "reliability/BeWriterService.h"
#include "reliability/WriterService.h"
#include "writer_history/WriterHistoryOdbc.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/ParticipantType.h"
#include "presentation/WriterHistoryDriver.h"
#include "reliability/AnonWriterService.h"
#include "reliability/SrLocalWriter.h"
#include "datastruct/Cursor.h"
#include "event/EventGenerator.h"
#include "netio/Configurator.h"

#include <cstring>

namespace {

// Log context of every helper down to the enable itself, so a failed merge, plug-in choice or
// registration is reported under the enable's name and only the message text tells the step apart.
// The thread release further down logs under RELEASE_CONTEXT instead.
const char *const CONTEXT = "PRESPsService_enableLocalEndpointWithCursor";

/* Allocates count elements of T zeroed into *array. Returns: 1, or 0
 * (logged with the count and element size). */
template <typename T>
int allocateArray(T **array, int32_t count)
{
    // The callers guard the count: the session arrays are allocated for two or more sessions, the
    // transport array only when its capacity is above 0, and the id list always has room for at
    // least one entry. On failure the caller returns 0 and leaves earlier arrays to the matching
    // finalize.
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
    // Never less than 1: a writer without channels still has one session. No channels and no
    // dispatch give 1, no channels with dispatch give 2, and 4 channels with dispatch give 4 + 1 =
    // 5. The enable sizes the session arrays, the batch pools and the history driver with this one
    // result, so they must all take it from here.
    return (channelCount > 0 ? channelCount : 1) + (topicQueryDispatch ? 1 : 0);
}

// The extra session for topic query answers comes after the channel sessions, so its index is the
// count less one: session 4 with 4 channels, session 1 without channels. When dispatch is off the
// answer is false for each index, including the last.
bool PRESPsService_isTopicQuerySession(int32_t channelCount, int32_t topicQueryDispatch,
                                       int32_t session)
{
    // The constant 1 can stand in for topicQueryDispatch because the left side of the && has
    // already found it non-zero; passing the value itself would give the same count.
    return topicQueryDispatch && session == PRESPsService_writerSessionCount(channelCount, 1) - 1;
}

// Sets up the per-session arrays for count sessions. On a failed allocation it returns 0 with the
// arrays made so far still in the struct, and the caller must then run
// PRESPsServiceWriterSessions_finalize, as the enable does.
int PRESPsServiceWriterSessions_initialize(PRESPsServiceWriterSessions *s, int32_t count)
{
    // Zeroing comes before the first allocation so that each pointer not yet reached is null,
    // which is what lets the finalize run after a partial initialize.
    std::memset(s, 0, sizeof(*s));
    s->anonymousRegistration = REDA_WEAK_REFERENCE_INVALID;
    s->count = count;
    // A single session uses the storage inside the struct and allocates nothing. The pointers then
    // point into the struct itself, so a struct with one session must not be copied or moved by
    // bytes: the copy would still refer to the old one.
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
    // Registration later takes a reference whose manager is not null as a session registered
    // before and skips it, so both references have to start as invalid. The ids are simply 0 to
    // count - 1 and are handed to the history driver as its session list.
    for (int32_t i = 0; i < count; ++i) {
        s->registration[i].bestEffort = REDA_WEAK_REFERENCE_INVALID;
        s->registration[i].reliable = REDA_WEAK_REFERENCE_INVALID;
        s->registration[i].nonAckingReaders = 0;
        s->id[i] = i;
    }
    return 1;
}

// Releases the arrays and zeroes the struct. It accepts a full set, a partly allocated one and a
// struct that is already zeroed, in which case each pointer is null and nothing is freed.
void PRESPsServiceWriterSessions_finalize(PRESPsServiceWriterSessions *s)
{
    // The address of oneRegistration tells the two layouts apart. With one session registration,
    // value and id all point into the struct, and giving them to the heap would corrupt it, so the
    // whole block is skipped.
    if (s->registration != &s->oneRegistration) {
        if (s->registration != nullptr) JIXOsapiHeap_freeArray(s->registration);
        for (auto *v : s->value) {
            if (v != nullptr) JIXOsapiHeap_freeArray(v);
        }
        if (s->id != nullptr) JIXOsapiHeap_freeArray(s->id);
    }
    // The count falls back to 0, which the enable reads as "no sessions yet" and which makes a
    // second PRESPsService_finalizeEnabledWriter pass over the registrations without touching
    // them.
    std::memset(s, 0, sizeof(*s));
}

/* ========================================================================
 * Encapsulations */

namespace {

// Adds an id to a transport's record while keeping the ids unique and in order of first arrival.
// The merge relies on this when it adds the default ids to a transport that already names some of
// them.
void addId(COMMENDBeWriterServiceTransportEncapsulation *t, uint16_t id)
{
    for (int32_t i = 0; i < t->count; ++i) {
        if (t->encapsulations[i] == id) return;
    }
    // The record has a fixed array, so an id that comes after it is full is left out without an
    // error; the count therefore never passes PRES_PS_SERVICE_TRANSPORT_ENCAPSULATION_MAX.
    if (t->count < PRES_PS_SERVICE_TRANSPORT_ENCAPSULATION_MAX) t->encapsulations[t->count++] = id;
}

}  // namespace

// Builds one record per transport and the writer's list of distinct ids. Example: transports A and
// B are installed, one setting gives A the id 0 and a default setting gives 1. A ends with {0, 1},
// B with {1}, the list is {0, 1} and plainCdrIndex is 1. On failure it returns 0 and the caller
// finalizes out, which may hold the transports array.
int PRESPsService_mergeWriterEncapsulations(
    PRESPsServiceWriterEncapsulations *out, const uint64_t *installed, int32_t installedCount,
    const PRESPsServiceTransportEncapsulationSetting *settings, int32_t settingCount)
{
    std::memset(out, 0, sizeof(*out));
    // Zero is a valid index into the list, so -1 has to mark "no plain CDR entry" until the last
    // loop finds one.
    out->plainCdrIndex = -1;
    // An upper bound on the records: each installed transport may need one and each setting that
    // is not a default may name a further transport. Settings that name an installed or repeated
    // transport only leave spare zeroed records at the end, which transportCount does not cover.
    int32_t capacity = installedCount;
    const PRESPsServiceTransportEncapsulationSetting *defaults = nullptr;
    for (int32_t i = 0; i < settingCount; ++i) {
        if (settings[i].isDefault) {
            // When more than one setting is marked as default, the last one replaces those before
            // it; their ids are not joined.
            defaults = &settings[i];
        } else {
            ++capacity;
        }
    }
    // With no installed transports and no settings of their own the array stays null. The loops
    // below then run over a transportCount of 0, so t is not read.
    if (capacity > 0 && !allocateArray(&out->transports, capacity)) return 0;

    COMMENDBeWriterServiceTransportEncapsulation *t = out->transports;
    // Looks a transport up among the records filled so far. It captures out and t by reference, so
    // each search sees the records added since the last one, and this is what joins two settings
    // for the same transport into one record.
    auto recordOf = [&](uint64_t transport) -> COMMENDBeWriterServiceTransportEncapsulation * {
        for (int32_t i = 0; i < out->transportCount; ++i) {
            if (t[i].plugin == transport) return &t[i];
        }
        return nullptr;
    };
    // Without settings each installed transport offers just id 1. The enable takes this road, as
    // it passes a null setting array with a count of 0.
    if (settingCount == 0) {
        for (int32_t i = 0; i < installedCount; ++i) {
            t[out->transportCount].plugin = installed[i];
            addId(&t[out->transportCount++], 1);
        }
    } else {
        for (int32_t i = 0; i < settingCount; ++i) {
            // The default setting names no transport of its own here; it is applied after all
            // records exist, so that it reaches both the configured and the installed transports.
            if (settings[i].isDefault) continue;
            COMMENDBeWriterServiceTransportEncapsulation *r = recordOf(settings[i].transport);
            if (r == nullptr) {
                r = &t[out->transportCount++];
                r->plugin = settings[i].transport;
            }
            // Clamped before the ids are read, so a larger count in the setting cannot lead the
            // loop past the length of one transport record.
            const int32_t n = settings[i].count < PRES_PS_SERVICE_TRANSPORT_ENCAPSULATION_MAX
                                  ? settings[i].count
                                  : PRES_PS_SERVICE_TRANSPORT_ENCAPSULATION_MAX;
            for (int32_t k = 0; k < n; ++k) addId(r, settings[i].ids[k]);
        }
        for (int32_t i = 0; i < installedCount; ++i) {
            // A transport that a setting has already described keeps its record; only the
            // remaining installed ones get a new one. These receive id 1 when there is no default,
            // and otherwise stay empty until the default ids are added below.
            if (recordOf(installed[i]) != nullptr) continue;
            COMMENDBeWriterServiceTransportEncapsulation *r = &t[out->transportCount++];
            r->plugin = installed[i];
            if (defaults == nullptr) addId(r, 1);
        }
        if (defaults != nullptr) {
            const int32_t n = defaults->count < PRES_PS_SERVICE_TRANSPORT_ENCAPSULATION_MAX
                                  ? defaults->count
                                  : PRES_PS_SERVICE_TRANSPORT_ENCAPSULATION_MAX;
            // The default ids are added to each record, not only to the empty ones, and behind the
            // ids already there. The order matters, since the list below takes its order from the
            // records.
            for (int32_t i = 0; i < out->transportCount; ++i) {
                for (int32_t k = 0; k < n; ++k) addId(&t[i], defaults->ids[k]);
            }
        }
    }

    /* the list: every id once, in transport order; {1} without settings */
    int32_t most = 1;
    // The sum of all record counts bounds the number of distinct ids, and the starting 1 keeps the
    // allocation above zero and leaves room for the single entry written when there are no
    // settings, even with no transport installed.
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
    // Ids 0 and 1 both count as plain CDR. The loop does not stop at the first match, so when the
    // list holds both, plainCdrIndex names the later one.
    for (int32_t j = 0; j < out->count; ++j) {
        if (out->list[j].id == 0 || out->list[j].id == 1) {
            out->plainCdr = 1;
            out->plainCdrIndex = j;
        }
    }
    return 1;
}

// Frees both arrays and zeroes the struct, so it also serves a merge that failed halfway and may
// be called twice. The enable tests list against null to decide whether to merge, so after this
// call another enable merges again.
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
    // From here on name is never null, so the comparison, the lookup and the registration can all
    // use it directly. A writer without a plug-in property gets the in-memory history.
    if (name == nullptr) name = PRES_WRITERHISTORY_MEMORY_PLUGIN_NAME;
    const bool odbc = std::strcmp(name, PRES_WRITERHISTORY_ODBC_PLUGIN_NAME) == 0;
    // Both combinations are refused by name before any lookup, so the ODBC plug-in is neither
    // created nor registered for a writer that could not use it.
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
    for (int32_t i = 0; i < encapsulationCount; ++i) {
        // An encapsulation passes at once when its buffer is got at once and also returned at
        // once. What remains is either a lazily got form or one that is got at once but not
        // returned at once.
        if (!encapsulations[i].lazyGet && !encapsulations[i].immediateReturn) continue;
        /* The in-memory history serializes a lazily got form when it is
         * sent (the writer services give its buffer back after each send).
         * A form got at once but given back at once would hand the
         * history's own buffer back while the stored sample keeps it. */
        if (!batching && !odbc && encapsulations[i].lazyGet) continue;
        // Reached in three cases: batching with a lazy get, the ODBC history with a lazy get, and,
        // for each history, a buffer got at once without immediate return. The message is chosen
        // in the same order, so batching is named first; batching and ODBC together were already
        // refused above.
        PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                               batching ? "Invalid allocation mode when batches are enabled"
                               : odbc   ? "Invalid allocation mode when ODBC plugin is used"
                                        : "Invalid allocation mode: a buffer got at once is "
                                          "not returned at once by this writer history");
        return 0;
    }
    VEXA_WriterHistory_Plugin *plugin =
        PRESPsWriterHistoryPluginList_getPlugin(&service->writerHistoryPluginList, name);
    // The ODBC plug-in is made on first demand and then kept in the service's list, so the next
    // writer that asks for it finds it by the lookup above. Any other name that is not in the list
    // falls through to the error below.
    if (plugin == nullptr && odbc) {
        if (VEXA_WriterHistory_OdbcPlugin_create(&plugin) != 0 || plugin == nullptr) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                   "builtin odbc writer history plugin");
            return 0;
        }
        /* the same event thread settings as the plug-ins registered when
         * the service was made: without them the histories refuse an
         * ack_period or a checkpoint_period */
        const VEXA_WriterHistory_ThreadSettings context = {service->workerFactory, service->clock};
        int32_t code = 0;
        if (!PRESPsWriterHistoryPluginList_registerPlugin(&service->writerHistoryPluginList, &code,
                                                          name, plugin, participantProperties,
                                                          &context)) {
            // The list did not take the plug-in, so this function still owns it and has to destroy
            // it before it returns. After a successful registration it must not be destroyed here,
            // as later writers look it up.
            plugin->destroy(plugin);
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "registerPlugin");
            return 0;
        }
    }
    // Only a name other than the ODBC one can arrive here with null, because the ODBC branch
    // either filled plugin or returned. The output is written after this test, so a failed call
    // leaves the caller's pointer as it was.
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
    // Limits the result to the three slots the history driver has callbacks for; the listener
    // masks may carry other status bits that mean nothing to the driver.
    constexpr PRESStatusMask SLOTS = PRES_PS_SERVICE_DRIVER_SLOT_SAMPLE_REMOVED |
                                     PRES_PS_SERVICE_DRIVER_SLOT_INSTANCE_REPLACED |
                                     PRES_PS_SERVICE_DRIVER_SLOT_APP_ACK;
    // A slot is wanted when any level wants it, so the masks are joined by OR. The writer's and
    // the publisher's masks count only while a listener is installed at that level: a mask left
    // behind by a null listener adds nothing.
    PRESStatusMask mask = 0;
    if (writer->listener != nullptr) mask |= writer->listenerMask;
    if (writer->groupListener != nullptr) mask |= writer->groupListenerMask;
    mask |= service->serviceListenerMask; /* the participant level is always installed */
    return mask & SLOTS;
}

/* ========================================================================
 * Registration with the writer services */

namespace {

// Makes the handle a writer service gets for one session: the record's weak reference in the first
// words and the session number in word 4. With it a callback can find the writer record and the
// session again.
COMMENDWriterHandle handleOf(const REDAWeakReference &record, int32_t session)
{
    COMMENDWriterHandle h = {};
    // Word 4 is written after the copy, so a reference longer than four words would be partly
    // overwritten by the session number. The assertion stops the build in that case.
    static_assert(sizeof(REDAWeakReference) <= 4 * sizeof(int32_t), "four words");
    std::memcpy(h.word, &record, sizeof(record));
    h.word[4] = session;
    return h;
}

// Calls the service's createWriter for one session with that session's element of each value
// array. With allValues off, only the first available number is passed and the other four pointers
// are null; the best-effort registration uses that form and the reliable one passes all five.
int createWriter(COMMENDWriterService *service, REDAWeakReference *out, uint32_t oid,
                 const PRESPsServiceWriterRegistration *r, bool listeners,
                 const COMMENDWriterHandle *handle, const void *property,
                 const PRESPsServiceWriterSessions *s, int32_t session, bool allValues,
                 REDAWorker *worker)
{
    auto value = [&](int v) -> const REDASequenceNumber * {
        // Passes the address of the array element and not its content, so the session arrays have
        // to stay allocated while a service may read through these pointers. The release therefore
        // destroys the writers before it frees the sessions.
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

// Registers a stateless writer once with the anonymous service, and any other writer per session:
// first with the reliable service when it is reliable, then always with the best-effort one. It
// stops at the first failure and keeps the registrations made, which a repeated call skips. A
// stateless writer never reaches the other two services.
int PRESPsService_registerWriterSessions(
    PRESPsServiceWriterSessions *s, const PRESPsServiceWriterRegistration *r, int32_t stateless,
    int32_t reliable, COMMENDWriterService *anonymous, const void *anonymousProperty,
    COMMENDWriterService *reliableService, void *reliableProperty,
    COMMENDWriterService *bestEffortService, void *bestEffortProperty,
    void (*prepareSession)(void *param, int32_t session), void *prepareParam, REDAWorker *worker)
{
    // A stateless writer has one registration under its plain object id and session 0, whatever
    // the session count is, and prepareSession is not called for it.
    if (stateless) {
        const COMMENDWriterHandle handle = handleOf(r->writerRecord, 0);
        /* the anonymous service reads the first available and the first
         * unacknowledged values, each given for both of its pairs */
        const REDASequenceNumber *first = &s->value[PRES_PS_SERVICE_SESSION_FIRST_AVAILABLE_SN][0];
        const REDASequenceNumber *unacked = &s->value[PRES_PS_SERVICE_SESSION_FIRST_UNACKED_SN][0];
        if (s->anonymousRegistration.manager != nullptr) return 1; /* made before */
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
            // The test makes the loop repeatable: after a failure at session 2, a new call passes
            // over sessions 0 and 1 and goes on at 2. Registering them again would put a second
            // reference over the first.
            if (s->registration[session].reliable.manager != nullptr) continue; /* made before */
            // Must come directly before the createWriter call of the same session, since it writes
            // the session's channel index and priority into the one property object that all
            // sessions share.
            if (prepareSession != nullptr) prepareSession(prepareParam, session);
            const COMMENDWriterHandle handle = handleOf(r->writerRecord, session);
            // Each session gets an object id of its own by adding 256 per session, which leaves
            // the lowest octet, the entity kind, unchanged: 0x102 becomes 0x202 for session 1 and
            // 0x302 for session 2. PRESPsService_finalizeEnabledWriter computes the same ids to
            // destroy them, so the two must change together.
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
    // This loop also runs for a reliable writer, which thus ends with two registrations per
    // session under the same object id, one in each service.
    for (int32_t session = 0; session < s->count; ++session) {
        if (s->registration[session].bestEffort.manager != nullptr) continue; /* made before */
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
    // The window is cut to max_samples when both are finite and max_samples is the smaller: 32
    // samples and a window of 256 give 32. An unlimited window (-1) stays -1 even with a finite
    // max_samples, because no positive count is below -1.
    out->effectiveMax = maxSamples != -1 && maxSamples < maxSendWindow ? maxSamples : maxSendWindow;
    // The value -1 means unlimited and must not enter the minimum, where it would win over each
    // real size; hence the separate cases. A minimum of 40 with an effective maximum of 32 starts
    // at 32, and with an unlimited maximum it starts at 40.
    if (minSendWindow == -1) {
        out->initial = out->effectiveMax;
    } else if (out->effectiveMax == -1) {
        out->initial = minSendWindow;
    } else {
        out->initial = minSendWindow < out->effectiveMax ? minSendWindow : out->effectiveMax;
    }
    // Zero is given when max_samples, the initial size and the effective maximum are one finite
    // number, for example 32, 32 and 32: the history's own limit then already is the window. In
    // each other case the driver gets the effective maximum, which may be -1.
    out->driverSize =
        maxSamples != -1 && maxSamples == out->initial && maxSamples == out->effectiveMax
            ? 0
            : out->effectiveMax;
    // With an unlimited window the sample limit takes its place, so -1 and 100 samples give 100.
    // When auto throttling is on, the next line replaces this result by the configured minimum
    // window as it was given, not by the clamped initial size.
    out->autoThrottleBound = out->effectiveMax == -1 ? maxSamples : out->effectiveMax;
    if (autoThrottle) out->autoThrottleBound = minSendWindow;
}

// Decides whether a writer sends virtual heartbeats, either by sample count or by period. The
// result goes into the precondition of the filter optimizations. The period rule matches the one
// fillServiceProperties uses to derive the period itself, so a change to one has to be made in the
// other.
int PRESPsService_writerHasVirtualHeartbeats(int32_t reliable, int32_t samplesPerVirtualHeartbeat,
                                             const JIXNtpTime &period, int32_t accessScope,
                                             uint32_t serviceKind)
{
    if (!reliable) return 0;
    // The pair {-1, 0} stands for an automatic period, which is neither finite nor infinite, so it
    // has to be told apart before JIXNtpTime_isInfinite is asked.
    const bool automatic = period.sec == -1 && period.frac == 0;
    if (samplesPerVirtualHeartbeat != -1) return 1;
    if (!automatic && !JIXNtpTime_isInfinite(period)) return 1;
    // An automatic period turns into a real one only for group access scope and a service kind
    // other than 1. An explicitly infinite period arrives here with automatic false and gives 0.
    return automatic && accessScope == PRES_ACCESS_SCOPE_GROUP && serviceKind != 1u ? 1 : 0;
}

// Spreads the minimum keep duration evenly over the history. Example: 1 s and 32 samples give
// 0x10000 / 32 = 0x800 in 16.16 fixed point, which is the duration {0, 0x08000000} or 1/32 s, and
// a threshold of 32 - 8 = 24.
void PRESPsService_computeKeepDurationPacing(JIXNtpTime *duration, int32_t *threshold,
                                             int32_t batching, int32_t maxBatches,
                                             int32_t maxSamples, const JIXNtpTime &minKeep)
{
    // Batches are the unit when batching has a positive batch limit; otherwise samples are, also
    // for a batching writer whose batch limit is not positive. If neither limit is positive the
    // count is 0, and pacing is turned off with a zero duration and a threshold of -1, which also
    // avoids the division by zero.
    const int32_t count = batching && maxBatches > 0 ? maxBatches : maxSamples > 0 ? maxSamples : 0;
    if (count == 0) {
        *duration = {0, 0};
        *threshold = -1;
        return;
    }
    /* seconds in the upper 16 bits, the top of the fraction in the lower */
    uint32_t fixed = 0;
    // Only 16 bits hold the seconds, so anything above 65535 s, infinite included, is held at the
    // largest fixed value instead of losing its upper bits in the shift. Negative seconds match
    // none of the branches and leave 0.
    if (minKeep.sec > 0xFFFF) {
        fixed = 0xFFFFFFFFu;
    } else if (minKeep.sec > 0) {
        fixed = (static_cast<uint32_t>(minKeep.sec) << 16) | (minKeep.frac >> 16);
    } else if (minKeep.sec == 0) {
        fixed = minKeep.frac >> 16;
    }
    // The quotient is split back into seconds and fraction below. The threshold is three quarters
    // of the count, rounded up by the shift: 10 gives 10 - 2 = 8, and counts under 4 give the
    // count itself.
    const uint32_t quotient = fixed / static_cast<uint32_t>(count);
    *duration = {static_cast<int32_t>(quotient >> 16), (quotient & 0xFFFFu) << 16};
    *threshold = count - (count >> 2);
}

/* ========================================================================
 * Enabling a local writer */

namespace {

/* The reliable queue's watermarks for the writer's new send window. */
void recomputeWatermarks(void *, PRESPsServiceWriterRW *rw, int32_t sendWindow)
{
    // The new size has to be stored before the call, since
    // PRESPsService_updateReliabilityParameter gets the window through rw and not as an argument.
    rw->sendWindowSize = sendWindow;
    PRESPsService_updateReliabilityParameter(rw, &rw->queue.highWatermark,
                                             &rw->queue.lowWatermark, nullptr);
}

/* The reliable queue's heartbeat mode (fast 1 at the high watermark, 0
 * back at the low one): the writer's reliable property rebuilt with it,
 * given to every session's registration of the reliable service; param
 * is the service. The entry ports stay as they are (a locator count of
 * -1). Returns: 1, or 0 (logged by the caller). */
int setHeartbeatMode(void *param, PRESPsServiceWriterRW *rw, int32_t fast, REDAWorker *worker)
{
    PRESPsService *service = static_cast<PRESPsService *>(param);
    COMMENDWriterService *srw = service->srWriterService;
    COMMENDSrWriterServiceWriterProperty sr;
    COMMENDBeWriterServiceWriterProperty be;
    // The best-effort property is filled as well because both come from one function, but only the
    // reliable one is passed on here. Fields set below this call override what the settings gave.
    PRESPsService_fillWriterServiceProperties(&sr, &be, service, rw, worker);
    sr.useFastHeartbeat = fast != 0 ? 1 : 0;
    sr.unicastLocatorCount = -1;
    for (int32_t session = 0; session < rw->sessions.count; ++session) {
        const REDAWeakReference &registration = rw->sessions.registration[session].reliable;
        // A session may be unregistered, for instance on a writer that has no reliable
        // registration, and setting a property needs a valid reference. For such a writer the loop
        // does nothing and the result is 1.
        if (registration.manager == nullptr) continue;
        sr.channelIndex = session;
        sr.publicationPriority = PRESPsService_writerSessionPriority(rw, session);
        // Stops at the first refusal, so the sessions before it already have the new heartbeat
        // mode and those after it keep the old one.
        if (srw == nullptr || !srw->setWriterProperty(srw, &registration, &sr, worker)) return 0;
    }
    return 1;
}

/* Fills the writer's discovery property from its record: the read-only
 * and read-write copies, the names, user data, entity name and property
 * list (the record's own buffers, valid while the record is), the
 * publisher's object id and presentation and the virtual GUID the record
 * derived, then its topic's and group's members and the TypeObject stored
 * with its type (the record's use keeps it). Returns: false when a copy
 * fails. */
bool fillWriterDiscoveryProperty(PRESPsServiceWriterProperty *p, PRESPsServiceWriterRW *rw,
                                 uint32_t groupOid, REDACursor *endpointCursor,
                                 const PRESPsServiceGroupCommon *group, REDAWorker *worker)
{
    const auto *ro =
        static_cast<const PRESPsServiceEndpointRO *>(REDACursor_getReadOnlyAreaFnc(endpointCursor));
    if (ro == nullptr || !PRESPsServiceWriterRO_copyToProperty(ro, p) ||
        !PRESPsServiceWriterRW_copyToProperty(&rw->qos, p)) {
        return false;
    }
    // These names are the copies the enable stored in the record, so they have to be read from the
    // topic before this function runs. The pointers stay tied to the record, in the same way as
    // the user data and the property list below.
    p->topicName = rw->enabled.topicName;
    p->typeName = rw->enabled.typeName;
    p->keyWord = groupOid;
    p->virtualGuid = rw->qos.virtualGuid;
    p->presentation = rw->qos.presentation;
    const PRESPsServiceWriterGroupRW *publisher = rw->write.groupRecord;
    // The publisher's virtual GUID is announced only for group access scope with a publisher
    // record at hand; otherwise four zero words are announced.
    p->groupVirtualGuid =
        rw->qos.presentation.accessScope == PRES_ACCESS_SCOPE_GROUP && publisher != nullptr
            ? publisher->virtualGuid
            : MIGRtpsGuid{0, 0, 0, 0};
    p->userData = rw->qos.userData;
    p->entityName = rw->qos.entityName;
    p->propertyList = rw->qos.propertyList;
    /* the multi-channel setting, which peers link channel by channel */
    const PRESLocatorFilterQosProperty *channels = rw->link.locatorFilter;
    // A setting with no channels is announced in the same way as none at all, as null, so the
    // reader of the property needs only the one test.
    p->locatorFilter = channels != nullptr && channels->length > 0 ? channels : nullptr;
    if (!PRESPsService_fillGroupDiscovery(rw->writer.service, group, &rw->qos.topic, &p->topicData,
                                          &p->groupData, &p->partition, worker)) {
        return false;
    }
    // Runs after the other copies because it can store the type object in rw->created, which
    // belongs to the record and not to the property. The type id is written straight into the
    // property through the octet pointer.
    p->typeObject = PRESParticipant_getTypeObject(rw->writer.service->participant,
                                                  reinterpret_cast<uint8_t *>(&p->typeId),
                                                  &rw->created.typeObject, nullptr, worker);
    return true;
}

}  // namespace

/* The history driver's callbacks for the slots whose bits are masked. */
PRESWriterHistoryDriverListener PRESPsService_writerDriverListener(PRESStatusMask slots)
{
    // Starts with all callbacks null, so a slot whose bit is clear stays null in the listener
    // handed to the driver. The bits come from PRESPsService_writerDriverListenerSlots, which the
    // enable asks just before it makes the driver.
    PRESWriterHistoryDriverListener l = {nullptr, nullptr, nullptr};
    if (slots & PRES_PS_SERVICE_DRIVER_SLOT_SAMPLE_REMOVED) {
        l.onSampleRemoved = PRESPsService_writerHistoryDriverListenerOnSampleRemoved;
    }
    if (slots & PRES_PS_SERVICE_DRIVER_SLOT_INSTANCE_REPLACED) {
        l.onInstanceReplaced = PRESPsService_writerHistoryDriverListenerOnInstanceReplaced;
    }
    if (slots & PRES_PS_SERVICE_DRIVER_SLOT_APP_ACK) {
        l.onApplicationAcknowledgement =
            PRESPsService_writerHistoryDriverOnApplicationAcknowledgement;
    }
    return l;
}

namespace {

/* The write's auto-throttle spin from the writer's settings: the
 * defaults, then, when the settings turn it on, their period, thresholds,
 * steps, bound and slow-throughput rule (the settings' clamps applied). */
void installThrottle(PRESPsWriterThrottle *t, const PRESPsServiceWriterAutoThrottle &a)
{
    // The defaults are set even when throttling is off, so that the write path finds a fully
    // initialized structure with its own idea of disabled.
    PRESPsWriterThrottle_setDefault(t);
    if (!a.enable) return;
    t->enabled = 1;
    t->updatePeriod = static_cast<uint32_t>(a.spinUpdateSampleCount);
    t->lowThreshold = static_cast<uint32_t>(a.lowThreshold);
    t->highThreshold = static_cast<uint32_t>(a.highThreshold);
    t->spinIncrement = static_cast<uint64_t>(a.spinIncrement);
    t->spinDecrement = static_cast<uint64_t>(a.spinDecrement);
    t->slowThroughputDetection = a.slowThroughputDetection;
    t->slowThroughputDelta = static_cast<uint64_t>(a.slowThroughputDelta);
    t->maxSpin = static_cast<uint64_t>(a.maxSpinTime);
    t->decreaseFactor = static_cast<uint64_t>(a.spinFactorDecrement);
}

/* value + 1, held at INT32_MAX. */
int32_t plusOne(int32_t value)
{
    // Without the test INT32_MAX + 1 would be signed overflow, which is undefined. The enable uses
    // this for the batch pools, one batch more than the configured number per session.
    return value < INT32_MAX ? value + 1 : INT32_MAX;
}

// Tells from the object id whether the writer has a key. The two highest bits of the kind octet
// are masked away, so 0x02 and 0xC2 both read as 2 and are keyed, while 0x03 and 0xC3 read as 3
// and are not.
bool keyedKind(uint32_t objectId)
{
    const uint32_t kind = objectId & 0x3fu;
    return kind != 3u && kind != 4u && kind != 0x3cu;
}

/* The session's priority and channel index, set before each session
 * registers. */
struct SessionPreparation {
    // Borrowed pointers to the enable's local properties and to the open record. They need to last
    // only for the PRESPsService_registerWriterSessions call, which runs the callback while all
    // three are alive.
    COMMENDSrWriterServiceWriterProperty *reliable;
    COMMENDBeWriterServiceWriterProperty *bestEffort;
    const PRESPsServiceWriterRW *writer;
};

// Writes into the same objects that are passed to createWriter as the services' properties, which
// is how a session's values reach its registration. The reliable and best-effort sides name the
// priority differently but get the same number.
void prepareSession(void *param, int32_t session)
{
    auto *p = static_cast<SessionPreparation *>(param);
    const int32_t priority = PRESPsService_writerSessionPriority(p->writer, session);
    p->reliable->channelIndex = session;
    p->reliable->publicationPriority = priority;
    p->bestEffort->channelIndex = session;
    p->bestEffort->jobPriority = priority;
}

/* The parts of the writer-service properties both services read. */
void fillServiceProperties(COMMENDSrWriterServiceWriterProperty *sr,
                           COMMENDBeWriterServiceWriterProperty *be, PRESPsService *service,
                           const PRESPsServiceWriterRW *rw, REDAWorker *worker)
{
    const PRESPsServiceWriterQos &q = rw->qos;
    const PRESPsServiceWriterEnabled &e = rw->enabled;
    const PRESPsServiceWriterProperties &p = e.properties;
    *sr = COMMENDSrWriterServiceWriterProperty_noProperty();
    *be = COMMENDBeWriterServiceWriterProperty_default();
    const uint32_t kind = rw->writer.guid.objectId & 0xffu;
    // Here the whole lowest octet is compared, and the kinds 2, 7 and 0x3d count as keyed.
    sr->keyed = kind == 2u || kind == 7u || kind == 0x3du ? 1 : 0;
    sr->livelinessLeaseDuration = be->livelinessPeriod = q.liveliness.leaseDuration;
    sr->transportPriority = be->transportPriority = q.transportPriority;
    // The two alias lists are different types, so only the smaller of the two sizes is copied. The
    // size is worked out against the reliable property and used for the best-effort one too.
    const size_t aliases = sizeof(q.transportAliases) < sizeof(sr->transportAliasList)
                               ? sizeof(q.transportAliases)
                               : sizeof(sr->transportAliasList);
    std::memcpy(&sr->transportAliasList, q.transportAliases, aliases);
    std::memcpy(&be->transportAliases, q.transportAliases, aliases);
    // The effective batch settings are used and not the configured ones, since turbo mode may have
    // changed them. Batching and fragmentation exclude each other: the flag above and the one
    // below are always opposite.
    sr->batchingEnabled = be->batchingOn = rw->effectiveBatch.enable ? 1 : 0;
    /* 23: a writer that does not batch may send its samples in fragments */
    sr->fragmentationAllowed = be->fragmentationAllowed = rw->effectiveBatch.enable ? 0 : 1;
    // Sessions are announced when there are channels or when topic query answers need their own
    // session. This agrees with PRESPsService_writerSessionCount, except that a single channel
    // counts as sessions in use although the count is then 1.
    sr->sessionsEnabled = be->sessionsOn = e.channelCount > 0 || q.topicQueryDispatch.enable ? 1 : 0;
    sr->useLargeDataFormat43 = be->useLargeDataFormat = p.use43LargeDataFormat;
    sr->transportEncapsulationCount = be->transportEncapsulationCount =
        e.encapsulations.transportCount;
    sr->transportEncapsulations = e.encapsulations.transports;
    be->transportEncapsulations =
        reinterpret_cast<const COMMENDWriterTransportEncapsulationInfo *>(
            e.encapsulations.transports);
    sr->encapsulationCount = be->encapsulationCount = e.encapsulations.count;
    // The casts below let one array serve two declared types, which works only while their entries
    // have the same size. The assertion covers the size but not the order of the fields, so a
    // change to either struct has to be made in both.
    static_assert(sizeof(COMMENDWriterEncapsulationInfo) == sizeof(PRESPsServiceEncapsulationInfo),
                  "16 octets an entry");
    sr->encapsulations = e.encapsulations.list;
    be->encapsulations =
        reinterpret_cast<const COMMENDWriterEncapsulationInfo *>(e.encapsulations.list);
    sr->rtpsOverhead = be->rtpsOverhead = p.rtpsOverhead;
    // Both results are set to 0 first and filled by the call. The first goes to
    // ignoreLoopbackDestinations and the second to ignoreLoopbackTransports, in both properties.
    int32_t v4 = 0, v6 = 0;
    PRESPsService_setIgnoreRedundantLoopbackDestinations(service, &v4, &v6, worker);
    sr->ignoreLoopbackDestinations = be->ignoreLoopbackDestinations = v4;
    sr->ignoreLoopbackTransports = be->ignoreLoopbackTransports = v6;
    sr->taintData = p.taintData;
    sr->forceFilteredLiveliness = p.forceFilteredLiveliness;

    /* the reliable protocol */
    const PRESPsReliableWriterSettings &r = q.reliableSettings;
    sr->inactivateNonprogressingReaders = r.inactivateNonprogressingReaders;
    sr->pushOnWrite = r.pushOnWrite;
    sr->heartbeatPeriod = r.heartbeatPeriod;
    // An automatic fast period, written {-1, 0}, falls back to the normal heartbeat period, so the
    // service never receives the marker itself as a duration.
    const bool fastAutomatic = r.fastHeartbeatPeriod.sec == -1 && r.fastHeartbeatPeriod.frac == 0;
    sr->fastHeartbeatPeriod = fastAutomatic ? r.heartbeatPeriod : r.fastHeartbeatPeriod;
    sr->maxHeartbeatRetries = r.maxHeartbeatRetries;
    sr->lateJoinerHeartbeatPeriod = r.lateJoinerHeartbeatPeriod;
    const bool virtualAutomatic =
        r.virtualHeartbeatPeriod.sec == -1 && r.virtualHeartbeatPeriod.frac == 0;
    // Three outcomes: a period that was set is used as given; an automatic one becomes the
    // heartbeat period for group access scope with a service kind other than 1; each other
    // automatic one becomes infinite, so no periodic virtual heartbeat is due.
    if (!virtualAutomatic) {
        sr->virtualHeartbeatPeriod = r.virtualHeartbeatPeriod;
    } else if (q.presentation.accessScope == PRES_ACCESS_SCOPE_GROUP && q.serviceKind != 1u) {
        sr->virtualHeartbeatPeriod = r.heartbeatPeriod;
    } else {
        sr->virtualHeartbeatPeriod = {JIX_NTP_TIME_SEC_INFINITE, 0xFFFFFFFFu};
    }
    sr->samplesPerVirtualHeartbeat = r.samplesPerVirtualHeartbeat;
    sr->minKeepDuration = r.minKeepDuration;
    sr->maxKeepDuration = r.maxKeepDuration;
    sr->minSampleSeparation = r.sampleMinimumSeparation;
    sr->adaptiveKeepDuration = r.enableAdaptiveKeepDuration;
    sr->keepDurationIncreaseFactor = r.keepDurationIncreaseFactor;
    sr->keepDurationDecreaseFactor = r.keepDurationDecreaseFactor;
    sr->initialSamples = q.resourceLimits.initialSamples;
    sr->maxSamples = q.resourceLimits.maxSamples;
    sr->thirdResourceLimit = q.resourceLimits.sampleIncrement;
    // Uses the windows derived by PRESPsService_computeWriterSendWindows, not the configured
    // sizes, so that step has to come before this function. With 32 samples and a configured
    // maximum of 256, the service is told 32.
    sr->minSendWindowSize = e.sendWindows.initial;
    sr->maxSendWindowSize = e.sendWindows.effectiveMax;
    sr->sendWindowUpdatePeriod = r.sendWindowUpdatePeriod;
    sr->sendWindowIncreaseFactor = r.sendWindowIncreaseFactor;
    sr->sendWindowDecreaseFactor = r.sendWindowDecreaseFactor;
    sr->maxBytesPerNackResponse = r.maxBytesPerNackResponse;
    sr->nackSuppressionDuration = r.nackSuppressionDuration;
    sr->disablePositiveAcks = q.disablePositiveAcks;
    sr->disablePreemptiveHeartbeat = p.disablePreemptiveHeartbeat;
    sr->sendMulticastPeriodicHeartbeats = p.sendMulticastPeriodicHeartbeats;
    sr->multicastRepairThreshold = p.multicastRepairThreshold;
    sr->dynamicSendWindowRatioThreshold = p.dynamicSendWindowRatioThreshold;
    sr->maxInflightSampleCount = p.maxInflightBlocks;
    sr->suppressAppAck = p.suppressAppAck;
    sr->initialHeartbeatEpoch = p.initialHeartbeatEpoch;
    sr->startWithMinSendWindow = p.fixedSendWindow ? 0 : 1;
}

}  // namespace

// Gives the heartbeat mode change above, and callers outside this file, the same values the enable
// starts from. It covers the settings held in the record only: the session index and priority, the
// locators, the token bucket and the protection are set by the caller afterwards.
void PRESPsService_fillWriterServiceProperties(COMMENDSrWriterServiceWriterProperty *sr,
                                               COMMENDBeWriterServiceWriterProperty *be,
                                               PRESPsService *service,
                                               const PRESPsServiceWriterRW *rw, REDAWorker *worker)
{
    fillServiceProperties(sr, be, service, rw, worker);
}

void PRESPsService_fillAnonWriterServiceProperty(COMMENDAnonWriterServiceWriterProperty *anon,
                                                 const PRESPsServiceWriterRW *rw)
{
    const PRESPsServiceWriterQos &q = rw->qos;
    const uint32_t kind = rw->writer.guid.objectId & 0xffu; /* as the other services read it */
    *anon = COMMENDAnonWriterServiceWriterProperty_default();
    anon->keyed = kind == 2u || kind == 7u || kind == 0x3du ? 1 : 0;
    anon->transportPriority = q.transportPriority;
    // Bit 0x2 of the flags marks a stateless writer, the same test the enable makes. Any other
    // writer keeps the service's default periods, and the stateless part of its settings is not
    // read.
    if ((q.flags & 0x2u) == 0) return;
    /* a stateless writer's own period of its periodic announcements
     * (zero: the service's default) and its domain broadcast period (the
     * stateless second duration; zero: none) */
    if (q.stateless.broadcastPeriod.sec != 0 || q.stateless.broadcastPeriod.frac != 0) {
        // Copied only when it is not zero, since a zero here would replace the default period. The
        // domain broadcast period below is copied even when zero, because there zero has a meaning
        // of its own.
        anon->broadcastPeriod = q.stateless.broadcastPeriod;
    }
    anon->domainBroadcastPeriod = q.stateless.secondDuration;
}

namespace {

/* 24: the dispatcher thread of the publisher's asynchronous writers,
 * keyed by the publisher's handle (the facade's dispatcher compares the
 * key's first 8 octets): the one they share, with one more reference, or
 * a new one with the publisher's asynchronous-write thread settings. Its
 * agents run inside the writers' record area (the publisher's), entered
 * before the thread's own mutex. A writer that holds one (an enable that
 * failed later) keeps it. Returns: false (logged). */
bool assertAsynchronousThread(PRESPsServiceWriterRW *rw, COMMENDFacade *facade,
                              const PRESPsAsynchronousPublisherQos *publisherQos,
                              REDAExclusiveArea *recordArea, REDAWorker *worker)
{
    // This test comes before the one for a thread already held, so a publisher that forbids
    // asynchronous writes makes the call fail even when the writer kept a thread from an earlier
    // enable.
    if (publisherQos != nullptr && publisherQos->disableAsynchronousWrite) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "disabled asynchPubThread");
        return false;
    }
    if (rw->enabled.asynchronousThread != nullptr) return true;
    JIXEventJobDispatcher *dispatcher = facade != nullptr ? facade->jobDispatcher : nullptr;
    // The publisher record's group is preferred and the writer's own group pointer is the
    // fallback. The address serves as the key, so writers share a thread only if they arrive at
    // the same address.
    const PRESPsWriterGroup *publisher =
        rw->write.groupRecord != nullptr ? &rw->write.groupRecord->group : rw->writer.group;
    alignas(8) unsigned char key[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE] = {};
    // Copies the pointer's own octets, not what it points to. The key was zeroed before, so the
    // octets the pointer does not fill are the same for each writer of the publisher, which the
    // comparison needs.
    std::memcpy(key, &publisher, sizeof publisher);
    JIXEventJobDispatcherThreadProperty property;
    std::memset(&property, 0, sizeof property);
    // Without publisher settings the event module's default thread settings apply. Either way the
    // rest of the property is zero from the memset above.
    if (publisherQos != nullptr) {
        const PRESPsThreadSettings &t = publisherQos->thread;
        property.settings.priority = t.priority;
        property.settings.stackSize = t.stackSize;
        property.settings.options = t.mask;
        property.settings.cpuBitmap = t.cpus;
    } else {
        property.settings = JIXEventThreadSettings_default();
    }
    // A missing dispatcher or publisher gives null here and ends in the same logged failure as a
    // refused request. The thread is kept in the record at once, so a later failing step does not
    // lose the reference.
    rw->enabled.asynchronousThread =
        dispatcher != nullptr && publisher != nullptr
            ? JIXEventJobDispatcher_assertThread(dispatcher, key, recordArea, &property, worker)
            : nullptr;
    if (rw->enabled.asynchronousThread == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "asynchPubThread");
        return false;
    }
    return true;
}

/* 24: what the writer services send an asynchronous writer's samples
 * with: the controller's token bucket, the dispatcher thread, the
 * fragment limit of the controller's octets per token (-1 none) and a
 * job bound of max_samples x 128 (-1 unlimited); none of it without a
 * controller. */
void fillAsynchronousProperties(COMMENDSrWriterServiceWriterProperty *sr,
                                COMMENDBeWriterServiceWriterProperty *be,
                                const PRESPsServiceWriterRW *rw)
{
    const PRESPsServiceWriterQos &q = rw->qos;
    // Without a controller the properties keep the values fillServiceProperties gave them, and
    // samples are sent without a token bucket or a dispatcher thread. With one, the thread must
    // already have been taken, as its pointer is copied below.
    if (q.flowController == nullptr) return;
    JIXEventJobDispatcherTokenBucket *bucket = PRESFlowController_getTokenBucket(q.flowController);
    const int32_t jobs = PRESPsService_limitProduct(q.resourceLimits.maxSamples, 128);
    sr->tokenBucket = bucket;
    be->flowController = bucket;
    sr->asyncPublisherThread = rw->enabled.asynchronousThread;
    be->dispatcherThread = rw->enabled.asynchronousThread;
    // One number goes to both services under different names, and so does the job bound below.
    // With 256 max_samples that bound is 256 x 128 = 32768 jobs.
    sr->asyncFragmentSizeLimit = be->maxFragmentSize = q.flowControllerBytesPerToken;
    sr->jobGroupSize = be->maxOutstandingJobs = jobs;
}

}  // namespace

namespace {

// Used in place of CONTEXT by both the release call and its event, since they can run long after
// the enable.
constexpr const char *RELEASE_CONTEXT = "PRESPsService_releaseWriterAsynchronousThread";

/* The release event's storage. */
struct ThreadRelease {
    JIXEventJobDispatcher *dispatcher;
    JIXEventJobDispatcherThread *thread;
};
// The struct is copied by bytes into the event's fixed storage, so a field added to it must still
// fit. It holds plain pointers only, which makes the byte copy valid.
static_assert(sizeof(ThreadRelease) <= JIX_EVENT_STORAGE_SIZE, "fits an event");

/* Drops the reference on the event thread, which holds no area, so the
 * last reference may wait for the dispatcher thread's end (that end
 * enters the facade's area). */
int onReleaseThread(const JIXEventGeneratorListener *, JIXNtpTime *, JIXNtpTime *,
                    const JIXNtpTime *, const JIXNtpTime *, const JIXNtpTime *,
                    const void *storage, REDAWorker *worker)
{
    ThreadRelease r;
    // Copied out and not cast, because the storage is an octet buffer with no promise of the
    // struct's alignment.
    std::memcpy(&r, storage, sizeof r);
    if (!JIXEventJobDispatcher_removeThread(r.dispatcher, r.thread, worker)) {
        PRESPsService_logError(RELEASE_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "removeThread");
    }
    return 0;
}

// Has static storage because the event keeps using the listener after
// PRESPsService_releaseWriterAsynchronousThread has returned; a listener on that function's stack
// would be gone by then.
const JIXEventGeneratorListener RELEASE_LISTENER = {onReleaseThread};

}  // namespace

// Hands the drop of one thread reference to an event instead of doing it here, so the caller may
// hold its areas. A null thread is nothing to do and returns 1. A return of 1 otherwise means that
// the event was posted, not that the reference is gone already.
int PRESPsService_releaseWriterAsynchronousThread(PRESPsService *service,
                                                 JIXEventJobDispatcherThread *thread)
{
    if (thread == nullptr) return 1;
    COMMENDFacade *facade =
        service->participant != nullptr ? PRESParticipant_getFacade(service->participant) : nullptr;
    unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    // Without a facade the dispatcher is null, which the test below turns into the logged failure;
    // no event is posted then and the reference is still held.
    const ThreadRelease r = {facade != nullptr ? facade->jobDispatcher : nullptr, thread};
    std::memcpy(storage, &r, sizeof r);
    const JIXNtpTime zero = {0, 0};
    JIXEventGenerator *generator = facade != nullptr ? facade->eventGenerator : nullptr;
    // Both times are zero, so the event is due at once. The order of the tests matters: the
    // generator is called only when it and the dispatcher exist.
    if (r.dispatcher == nullptr || generator == nullptr ||
        !generator->postEvent(generator, &zero, &zero, &RELEASE_LISTENER, storage, 0)) {
        PRESPsService_logError(RELEASE_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "removeThread");
        return 0;
    }
    return 1;
}

namespace {

/* The driver's settings from the record (step order: limits, windows,
 * key hashes, durability, filters, serialization). */
void fillDriverProperty(PRESWriterHistoryDriverProperty *d, const PRESPsServiceWriterRW *rw,
                        int32_t sessionCount)
{
    const PRESPsServiceWriterQos &q = rw->qos;
    const PRESPsServiceWriterEnabled &e = rw->enabled;
    const PRESPsServiceWriterProperties &p = e.properties;
    PRESWriterHistoryDriverProperty_initialize(d);
    VEXA_WriterHistory_Property &h = d->historyProperty;
    // The instance limits below are filled only for a keyed writer; a keyless one keeps what the
    // property's initialization gave them, as it has a single instance.
    h.isKeyless = keyedKind(rw->writer.guid.objectId) ? 0 : 1;
    h.initialSamples = q.resourceLimits.initialSamples;
    h.maxSamples = q.resourceLimits.maxSamples;
    h.sampleGrowthIncrement = q.resourceLimits.sampleIncrement;
    if (!h.isKeyless) {
        h.initialInstances = q.resourceLimits.initialInstances;
        h.maxInstances = q.resourceLimits.maxInstances;
        h.instanceGrowthIncrement = q.resourceLimits.instanceIncrement;
        h.maxSamplesPerInstance = q.resourceLimits.maxSamplesPerInstance;
        h.instanceHashBuckets = q.resourceLimits.instanceHashBuckets;
    }
    h.deadlinePeriod = q.deadline;
    h.historyKind = q.history.kind;
    h.historyDepth = q.history.depth;
    h.lifespan = q.lifespan;
    h.minKeepDuration = q.reliableSettings.minKeepDuration;
    h.maxKeepDuration = q.reliableSettings.maxKeepDuration;
    h.adaptiveKeepDuration = q.reliableSettings.enableAdaptiveKeepDuration;
    h.keepDurationFactors[0] = q.reliableSettings.keepDurationIncreaseFactor;
    h.keepDurationFactors[1] = q.reliableSettings.keepDurationDecreaseFactor;
    // The session count and the volatile flag go together: with topic query dispatch the count
    // includes the extra session, and that one is the last, as PRESPsService_isTopicQuerySession
    // has it.
    h.sessionCount = sessionCount;
    h.lastSessionIsVolatile = q.topicQueryDispatch.enable ? 1 : 0;
    h.maxCookieLength = q.writerResourceLimits.cookieMaxLength;
    h.instanceReplacementKind = q.writerResourceLimits.instanceReplacement;
    h.trackEmptyInstances = q.writerResourceLimits.replaceEmptyInstances;
    h.appAckEnabled = q.acknowledgmentKind != 0 ? 1 : 0;
    /* numbering starts at 1: an initial number of 0 or below (0 is the
     * property's default) would put number 0 on the wire, which readers
     * drop as no sample, so it stands for automatic numbering */
    h.initialSn = {q.initialVirtualSequenceNumber.high, q.initialVirtualSequenceNumber.low};
    // Compares the 64-bit number by its halves: a negative high word, or both words zero. So {0,
    // 0} and {-5, 7} become {-1, 0xFFFFFFFF}, while {0, 1} is kept as the first number.
    if (h.initialSn.high < 0 || (h.initialSn.high == 0 && h.initialSn.low == 0)) {
        h.initialSn = {-1, 0xFFFFFFFFu};
    }
    h.remoteReaderLimits[0] = q.writerResourceLimits.maxAppAckRemoteReaders;
    h.remoteReaderLimits[1] = q.writerResourceLimits.maxRemoteReaders;
    h.initialVirtualWriters = q.writerResourceLimits.initialVirtualWriters;
    h.maxVirtualWriters = q.writerResourceLimits.maxVirtualWriters;
    h.autopurgeUnregisteredInstancesDelay = q.writerDataLifecycle.autopurgeUnregisteredInstancesDelay;
    h.autopurgeDisposedInstancesDelay = q.writerDataLifecycle.autopurgeDisposedInstancesDelay;
    /* the local-durability rule */
    h.keepAcknowledgedSamples = p.historyDurabilityKind != 0 ? 1 : 0;

    d->reliabilityKind =
        q.reliable ? PRES_WRITERHISTORYDRIVER_RELIABLE : PRES_WRITERHISTORYDRIVER_BEST_EFFORT;
    // This is the driver's own form of the window, where 0 stands for a window equal to the
    // history's sample limit, and not the effective maximum that the reliable service gets.
    d->sendWindowSize = e.sendWindows.driverSize;
    d->acknowledgementMode = q.acknowledgmentKind;
    // A flow controller is what makes a writer asynchronous here, the same test the enable uses
    // before it takes a dispatcher thread.
    d->asynchronousPublishing = q.flowController != nullptr ? 1 : 0;
    d->alwaysNotify = q.reliableSettings.propagateAppAckWithNoResponse;
    d->destinationOrderKind = q.destinationOrder.kind;
    d->sourceTimestampTolerance = q.destinationOrder.sourceTimestampTolerance;
    d->serviceKind = static_cast<int32_t>(q.serviceKind);
    d->accessScope = q.presentation.accessScope;
    d->inlineKeyHashDisabled = p.disableInlineKeyHash;
    d->inlineKeyHashDisabledInDisposals = p.disableInlineKeyHashInDispose;
    /* A disposal names its instance by key hash or by key: without the
     * one it carries the other. */
    d->keySerializationInDisposalsDisabled =
        p.disableSerializeKeyInDispose && !p.disableInlineKeyHashInDispose ? 1 : 0;
    d->allowOutOfOrderWrite = p.allowOutOfOrderWrite;
    d->lifespan = q.lifespan;
    // Zero means that no size was found, either because the type plug-in has no size function or
    // because no size fitted; the driver is told -1 in that case.
    d->largestSerializedSample = e.largestSerializedSample > 0 ? e.largestSerializedSample : -1;
    d->unblockRequestAllocation = {q.writerResourceLimits.initialConcurrentBlockingThreads,
                                   q.writerResourceLimits.maxConcurrentBlockingThreads, -1};
    d->virtualWriterAllocation = {q.writerResourceLimits.initialVirtualWriters,
                                  q.writerResourceLimits.maxVirtualWriters, -1};
    // The channel fields are set only when PRESPsService_makeWriterChannelFilters has left
    // channels in the record, so it has to run first. The driver reads them through these
    // pointers, which is why they are freed after it.
    if (e.historyChannels != nullptr) {
        d->channelCount = e.channelCount;
        d->channelFlags = e.historyChannelFlags;
        d->channels = e.historyChannels;
    }
    d->refilterKind = PRESPsService_toDriverRefilterKind(q.history.refilter);
    d->maxRemoteReaderFilters = q.writerResourceLimits.maxRemoteReaderFilters;
    d->filterStatusEnabled = 1;
    d->keyOnlyFilterEnabled = p.keyOnlyFilterOptimization;
    // Sized for one entry per filter and instance: with 32 remote reader filters and 100 instances
    // the limit is 3200. An instance limit of -1 is left to PRESPsService_limitProduct, which
    // knows it as unlimited.
    if (p.keyOnlyFilterOptimization) {
        d->keyOnlyFilterAllocation = {
            q.resourceLimits.initialInstances,
            PRESPsService_limitProduct(q.writerResourceLimits.maxRemoteReaderFilters,
                                       q.resourceLimits.maxInstances),
            1};
    }
    d->use42eAlignment = p.use42eAlignment;
    d->keyMaterial = p.keyMaterialKey;
    d->forceMd5KeyHash = p.forceMd5KeyHash;
    d->historyEndianness = p.historyEndianness;
    d->computeSampleSignature = p.computeSampleSignature;
    const PRESPsBatchQos &batch = rw->effectiveBatch;
    d->batch.enable = batch.enable;
    d->batch.maxDataBytes = batch.maxDataBytes;
    d->batch.enforceMaxDataBytes = p.enforceMaxDataBytes;
    d->batch.maxMetaDataBytes = batch.maxMetaDataBytes;
    d->batch.maxSamples = batch.maxSamples;
    d->batch.maxFlushDelay = batch.maxFlushDelay;
    d->batch.sourceTimestampResolution = batch.sourceTimestampResolution;
    // The batch limits are history settings, yet they depend on the batch switch, so they are
    // filled here at the end and stay at their defaults for a writer that does not batch.
    if (batch.enable) {
        h.initialBatches = q.writerResourceLimits.initialBatches;
        h.maxBatches = q.writerResourceLimits.maxBatches;
    }
}

}  // namespace

// Enables the endpoint at endpointCursor; kind 2 is a writer and any other kind goes to the
// reader's enable. The steps keep what they make in the writer record and most test for it first,
// so after a failure another call can go on from there, and PRESPsService_finalizeEnabledWriter
// can release it. Returns 1 when enabled, also if it was before, and 0 after a logged failure.
int PRESPsService_enableLocalEndpointWithCursor(PRESPsService *service, int32_t kind,
                                                const void *groupData,
                                                const REDAWeakReference *partition,
                                                const PRESPsPresentationQos *presentation,
                                                const void *asynchronousPublisher,
                                                REDACursor *groupCursor,
                                                REDACursor *endpointCursor, REDAWorker *worker)
{
    const auto *publisherQos =
        static_cast<const PRESPsAsynchronousPublisherQos *>(asynchronousPublisher);
    if (service == nullptr || endpointCursor == nullptr || groupCursor == nullptr ||
        presentation == nullptr || service->participant == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    PRESParticipant *participant = service->participant;
    COMMENDFacade *facade = PRESParticipant_getFacade(participant);
    const PRESSequenceProperty *participantList = &participant->property.propertyList;

    /* 1: the enable time */
    JIXClock *clock = facade != nullptr ? facade->clock : service->clock;
    JIXNtpTime now = {0, 0};
    if (clock == nullptr || !clock->getTime(clock, &now)) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "get time");
        return 0;
    }
    if (kind != 2) {
        return PRESPsService_enableLocalReaderWithCursor(service, groupData, partition,
                                                         presentation, &now, groupCursor,
                                                         endpointCursor, worker);
    }

    /* 2: the record */
    auto *rw = static_cast<PRESPsServiceWriterRW *>(
        REDACursor_modifyReadWriteArea(endpointCursor, nullptr));
    // A null exclusive area marks a record that was not set up as a writer. The area is given to
    // the history driver and the writer services below, so going on without it would fail much
    // later. The record was opened in that case and has to be closed again.
    if (rw == nullptr || rw->writer.statusCondition.base.exclusiveArea == nullptr) {
        if (rw != nullptr) REDACursor_finishReadWriteArea(endpointCursor);
        PRESPsService_logError(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_WRITER);
        return 0;
    }
    int ok = 0;
    // Enabling twice is allowed and does nothing the second time. It returns before any setting is
    // touched, so the new presentation argument is not taken over either.
    if (rw->writer.state == PRES_PS_ENTITY_STATE_ENABLED) {
        REDACursor_finishReadWriteArea(endpointCursor);
        return 1;
    }
    const auto *key = static_cast<const PRESPsServiceEndpointKey *>(
        REDACursor_getKeyFnc(endpointCursor));
    if (key == nullptr) {
        PRESPsService_logError(CONTEXT, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_WRITER);
        REDACursor_finishReadWriteArea(endpointCursor);
        return 0;
    }
    PRESPsServiceWriterQos &q = rw->qos;
    PRESPsServiceWriterEnabled &e = rw->enabled;
    const uint32_t objectId = rw->writer.guid.objectId;
    const int32_t stateless = (q.flags & 0x2u) != 0 ? 1 : 0;
    REDAExclusiveArea *recordArea = rw->writer.statusCondition.base.exclusiveArea;
    PRESWriterHistoryDriverProperty driverProperty;
    // Initialized here because turbo mode writes into it at step 5, long before the driver is
    // made. fillDriverProperty initializes it again, and so turbo mode is applied a second time
    // after that call.
    PRESWriterHistoryDriverProperty_initialize(&driverProperty);
    int32_t sessionCount = 0;

    // The loop runs once; break is the common exit for failures. Each failure leaves ok at 0 and
    // falls to the code behind the loop, which closes the record, so no step in here may return
    // directly.
    do {
        /* 3: the topic */
        if (!PRESParticipant_getTopicTypeWR(participant, &e.topicType, &q.topic, worker)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "topic enabled");
            break;
        }
        PRESLocalTypeRO type;
        if (!PRESTopic_getLocalTypeRO(&q.topic, &type, participant, worker)) break;
        e.typePlugin = type.typePlugin;
        // A type plug-in without a key kind function counts as key kind 0, which the later steps
        // treat as having no key pool.
        e.keyKind = e.typePlugin.getKeyKindFnc != nullptr ? e.typePlugin.getKeyKindFnc() : 0;

        /* 4, 13, 14, 16, 20, 21: the properties */
        const int32_t signs = q.sampleSignature; /* the property's signing setting */
        const PRESPsServiceWriterPropertyContext context = {
            &q.propertyList, participantList, objectId, e.keyKind, q.reliable, stateless,
            q.durability.kind, static_cast<uint32_t>(q.securityAttributes.words[0]), signs,
            &q.keyHash, q.reliableSettings.enableMulticastPeriodicHeartbeat,
            q.reliableSettings.multicastResendThreshold};
        // Has to come before step 5 and all that follows: the channel count, the throttle
        // settings, the plug-in name and most serialization switches are read from e.properties.
        if (!PRESPsService_readWriterProperties(&e.properties, &context)) break;
        q.presentation = *presentation;

        /* 5: turbo mode and batching; a finite max_flush_delay needs the
         * publisher's batch-flush thread (step 25) */
        PRESPsService_setTurboModeProperties(rw, &driverProperty.turboMode);
        const PRESPsBatchQos &batch = rw->effectiveBatch;
        // An infinite flush delay means that batches are never flushed by time, so no thread is
        // needed. The flag is used again at step 25, where the thread is taken.
        const bool flushDelay = batch.enable && !JIXNtpTime_isInfinite(batch.maxFlushDelay);
        if (flushDelay && publisherQos != nullptr && publisherQos->disableAsynchronousBatch) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_s, "asynchronous flushing is not enabled");
            break;
        }
        if (flushDelay && !batch.threadSafeWrite) {
            PRESPsService_logError(
                CONTEXT, &JIX_LOG_ANY_s,
                "asynchronous flushing and non protected write are not supported");
            break;
        }
        /* 6: topic query dispatch (PsServiceTopicQueryWriter.cpp): the
         * writer-side bookkeeping starts empty; the answers take a last
         * session of their own */
        if (q.topicQueryDispatch.enable && !PRESPsWriter_initializeTopicQueries(rw)) break;

        /* 7: sessions */
        sessionCount = PRESPsService_writerSessionCount(e.channelCount, q.topicQueryDispatch.enable);
        // The count is recomputed on each call, but the arrays are made only once. Registrations
        // kept from a failed attempt must survive, since PRESPsService_registerWriterSessions uses
        // them to skip sessions.
        if (rw->sessions.count == 0 &&
            !PRESPsServiceWriterSessions_initialize(&rw->sessions, sessionCount)) {
            PRESPsServiceWriterSessions_finalize(&rw->sessions); /* partial arrays only */
            break;
        }

        /* 8: the filter status */
        if (!e.filterStatusMade) {
            // A limit of -1 borrows serviceLimit2 as the number of filters. A result that is still
            // negative is treated as 0, for the filter status and for filterCapacity alike, so the
            // two always agree.
            const int32_t filters = q.writerResourceLimits.maxRemoteReaderFilters == -1
                                        ? q.writerResourceLimits.serviceLimit2
                                        : q.writerResourceLimits.maxRemoteReaderFilters;
            /* the writer's own status: the filter indices are taken from
             * it at matching and its verdicts go with each write */
            if (!COMMENDFilterStatus_init(&rw->filterStatus, filters < 0 ? 0 : filters)) {
                PRESPsService_logError(
                    CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                    "Could not initialize _filterStatus. Check maxRemoteReaderFilters");
                break;
            }
            rw->filterCapacity = static_cast<uint32_t>(filters < 0 ? 0 : filters);
            rw->assignedFilterCount = 0;
            // Set only after the init has succeeded, because the release calls
            // COMMENDFilterStatus_finalize on the strength of this flag alone.
            e.filterStatusMade = 1;
        }

        /* 9: encapsulations */
        if (e.encapsulations.list == nullptr) {
            int installedCount = 0;
            JIXNetioConfigurator *configurator = facade != nullptr ? facade->configurator : nullptr;
            if (configurator == nullptr ||
                !JIXNetioConfigurator_getInstalledTransportPluginCount(configurator,
                                                                       &installedCount, worker)) {
                PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                       "get installed transport plugin count");
                break;
            }
            VEXA_Transport_Plugin **plugins = nullptr;
            uint64_t *installed = nullptr;
            // Having no installed transport is no failure: got starts true, both arrays stay null,
            // and the merge still yields the single list entry with id 1.
            bool got = installedCount == 0;
            if (installedCount > 0 && allocateArray(&plugins, installedCount) &&
                allocateArray(&installed, installedCount)) {
                got = JIXNetioConfigurator_getInstalledTransportPlugins(configurator, plugins,
                                                                        &installedCount, worker);
                if (!got) {
                    PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                           "get installed transport plugins");
                }
                for (int i = 0; got && i < installedCount; ++i) {
                    // A transport is identified by the address of its plug-in, widened to 64 bits,
                    // and the merge compares nothing else. The address is only a name here and is
                    // not followed.
                    installed[i] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(plugins[i]));
                }
            } else if (installedCount > 0) {
                got = false;
            }
            const bool merged = got && PRESPsService_mergeWriterEncapsulations(
                                           &e.encapsulations, installed, installedCount, nullptr, 0);
            // Both arrays were needed for the merge only, which copied the numbers into its own
            // records, so they are freed on success and on failure alike.
            if (plugins != nullptr) JIXOsapiHeap_freeArray(plugins);
            if (installed != nullptr) JIXOsapiHeap_freeArray(installed);
            if (!merged) {
                // Clears what a failed merge may have left, above all the transports array. With
                // list null again, a later enable starts this step afresh.
                PRESPsServiceWriterEncapsulations_finalize(&e.encapsulations);
                break;
            }
        }

        /* 10, 11: the type plug-in's endpoint */
        if (!e.typePluginAttached && e.typePlugin.onEndpointAttached != nullptr) {
            // Attached after the sessions and the encapsulations are known, because the endpoint
            // information carries both: the batch pool sizes are multiplied by the session count,
            // and the list tells the plug-in which forms to prepare for.
            void *participantData = nullptr;
            if (!PRESParticipant_lookupTypePluginParticipantData(participant, q.topic,
                                                                 &participantData, worker)) {
                PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_s, "Could not lookup participant data");
                break;
            }
            PRESTypePluginEndpointInfo info = {};
            info.endpointKind = 2;
            info.initialSamples = q.resourceLimits.initialSamples;
            info.maxSamples = q.resourceLimits.maxSamples;
            info.keyPoolEnabled = e.keyKind != 0 ? 1 : 0;
            info.initialKeys = q.resourceLimits.initialInstances;
            info.maxKeys = q.resourceLimits.maxInstances;
            info.enforceMaxDataBytes = e.properties.enforceMaxDataBytes;
            info.batchEnabled = rw->effectiveBatch.enable;
            info.maxSamplesPerBatch = rw->effectiveBatch.maxSamples;
            info.maxDataBytesPerBatch = rw->effectiveBatch.maxDataBytes;
            // One batch more than the setting, for each session: 8 initial batches and 2 sessions
            // give 9 x 2 = 18.
            info.initialBatches = PRESPsService_limitProduct(
                plusOne(q.writerResourceLimits.initialBatches), sessionCount);
            // The same rule applies only to a positive maximum. A value such as -1 for unlimited
            // is passed on unchanged, since adding one would turn it into 0.
            info.maxBatches = q.writerResourceLimits.maxBatches > 0
                                  ? PRESPsService_limitProduct(
                                        plusOne(q.writerResourceLimits.maxBatches), sessionCount)
                                  : q.writerResourceLimits.maxBatches;
            info.forceMd5KeyHash = e.properties.forceMd5KeyHash;
            info.encapsulationCount = e.encapsulations.count;
            info.encapsulations =
                reinterpret_cast<const PRESTypePluginEncapsulationInfo *>(e.encapsulations.list);
            /* the endpoint's properties; same layout as the plug-in's list */
            info.properties.properties =
                reinterpret_cast<const PRESTypePluginAttribute *>(q.propertyList.entries);
            info.properties.length = q.propertyList.length;
            rw->endpointData = e.typePlugin.onEndpointAttached(participantData, &info, 1,
                                                               rw->userObject);
            // A null endpoint is an error only for a type plug-in that has a type code; one
            // without it may go on with no endpoint data. The attached flag then stays 0, and the
            // release does not call the detach function.
            if (rw->endpointData == nullptr && e.typePlugin.typeCode != nullptr) {
                PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_s,
                                       "failed to attach endpoint to typePlugin");
                break;
            }
            e.typePluginAttached = rw->endpointData != nullptr ? 1 : 0;
        }
        // Recomputed on each call as the largest size over all encapsulations. The plug-in's
        // endpoint data is an argument, so this follows the attach.
        e.largestSerializedSample = 0;
        for (int32_t i = 0; i < e.encapsulations.count && e.typePlugin.getSerializedSampleMaxSizeFnc;
             ++i) {
            const uint32_t size = e.typePlugin.getSerializedSampleMaxSizeFnc(
                rw->endpointData, 1, e.encapsulations.list[i].id, 0);
            // A size above INT32_MAX cannot be stored in the signed field and is passed over,
            // which also guards the cast. The field starts at 0 and never gets negative, so the
            // unsigned comparison holds.
            if (size > static_cast<uint32_t>(e.largestSerializedSample) && size <= INT32_MAX) {
                e.largestSerializedSample = static_cast<int32_t>(size);
            }
        }

        /* 12: keep-duration pacing */
        PRESPsService_computeKeepDurationPacing(&e.pacingDuration, &e.pacingThreshold,
                                                rw->effectiveBatch.enable,
                                                q.writerResourceLimits.maxBatches,
                                                q.resourceLimits.maxSamples,
                                                q.reliableSettings.minKeepDuration);
        /* the write road paces by the queue's copy (which a keep
         * duration change replaces) and the spin-wait flag */
        rw->queue.keepDurationPacingDuration = e.pacingDuration;
        rw->queue.keepDurationPacingThreshold = e.pacingThreshold;
        rw->blocking.disabledPositiveAckSpinWait = q.reliableSettings.enableSpinWait != 0 ? 1 : 0;

        /* 15: the buffer modes and zero-copy values of each
         * encapsulation, kept in the writer's list with the count */
        if (!PRESPsService_getEncapsulationInfoFromProperties(service, e.encapsulations.list,
                                                              e.encapsulations.count, rw)) {
            break;
        }

        /* 16: windows and the driver settings */
        PRESPsService_computeWriterSendWindows(
            &e.sendWindows, q.resourceLimits.maxSamples, q.reliableSettings.minSendWindowSize,
            q.reliableSettings.maxSendWindowSize, e.properties.autoThrottle.enable);
        /* the reliable queue starts with no send window (-1), so its
         * watermarks are the configured ones; each send-window change
         * recomputes them for the new window */
        rw->sendWindowSize = -1;
        PRESPsService_updateReliabilityParameter(rw, &rw->queue.highWatermark,
                                                 &rw->queue.lowWatermark, nullptr);
        // The queue calls these two back later, when the send window or the heartbeat mode
        // changes. Only the second needs the service, which it gets as its parameter; the first
        // works on the writer record alone.
        rw->queue.recomputeWatermarks = recomputeWatermarks;
        rw->queue.recomputeWatermarksParam = nullptr;
        rw->queue.setHeartbeatMode = setHeartbeatMode;
        rw->queue.setHeartbeatModeParam = service;
        /* when the queue is full: a writer that does not batch at max
         * samples unacknowledged, a batching one at a flush that found
         * its history full */
        rw->queue.capacity = q.resourceLimits.maxSamples;
        rw->queue.batching = rw->effectiveBatch.enable ? 1 : 0;
        /* the samples per heartbeat of a new send window count batches
         * only for a batching writer without channels */
        rw->queue.channelCount = e.channelCount;
        installThrottle(&rw->blocking.throttle, e.properties.autoThrottle);
        // Asked after the presentation was taken over, because the answer depends on the access
        // scope. It is used at step 20 only.
        const int32_t virtualHeartbeats = PRESPsService_writerHasVirtualHeartbeats(
            q.reliable, q.reliableSettings.samplesPerVirtualHeartbeat,
            q.reliableSettings.virtualHeartbeatPeriod, q.presentation.accessScope, q.serviceKind);

        /* 17: the acknowledgment waits' registrations */
        if (!PRESPsWriter_createAckWaitPool(rw, q.writerResourceLimits.maxConcurrentBlockingThreads)) {
            break;
        }

        /* 18: the history plug-in and the cookie pool */
        if (!PRESPsService_chooseWriterHistoryPlugin(
                service, &e.historyPlugin, e.properties.pluginName, rw->effectiveBatch.enable, e.channelCount,
                e.encapsulations.list, e.encapsulations.count, participantList)) {
            break;
        }
        if (q.writerResourceLimits.cookieMaxLength > 0 && e.cookiePool == nullptr) {
            // The pool comes before the driver, since its pointer is copied into the context of
            // the driver's callbacks. With a cookie length of 0 no pool is made and the context
            // carries null. The guard above keeps a pool from an earlier attempt.
            REDAFastBufferPoolProperty pool = {{2, -1, -1}, 0, 0, 0};
            e.cookiePool = REDAFastBufferPool_new(q.writerResourceLimits.cookieMaxLength, 8, &pool);
            if (e.cookiePool == nullptr) {
                PRESPsService_logError(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "cached cookie pool");
                break;
            }
        }

        /* 19: driver listener slots */
        e.driverListenerSlots = PRESPsService_writerDriverListenerSlots(service, rw);

        /* 20: filter optimizations */
        const PRESPsServiceFilterPrecondition precondition = {
            e.channelCount,
            JIXNtpTime_isInfinite(q.liveliness.leaseDuration) ? 1 : 0,
            rw->effectiveBatch.enable,
            q.writerResourceLimits.maxRemoteReaderFilters,
            e.typePlugin.kindAndVersion.kind == PRES_TYPEPLUGIN_KIND_DYNAMIC_DATA ? 1 : 0,
            e.encapsulations.plainCdr,
            e.keyKind,
            virtualHeartbeats};
        // Needs the results of several earlier steps: the channel count, the effective batching,
        // the plain CDR flag of step 9 and the virtual heartbeats of step 16. It may change
        // e.properties, from which the driver settings are then filled.
        e.filterPrecondition = PRESPsService_decideFilterOptimizations(&e.properties, &precondition);

        /* 21: names */
        if (!PRESParticipant_copyStringsFromTopicType(participant, e.topicName,
                                                      sizeof(e.topicName), e.typeName,
                                                      sizeof(e.typeName), nullptr, &e.topicType,
                                                      nullptr, worker)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "getType/TopicName");
            break;
        }

        /* 22: the history driver */
        if (rw->historyDriver == nullptr) {
            // Runs before fillDriverProperty, which copies the channel pointers from the record
            // into the driver's settings.
            if (!PRESPsService_makeWriterChannelFilters(service, rw, worker)) break;
            fillDriverProperty(&driverProperty, rw, sessionCount);
            /* signatures carry the participant's session nonce, which the
             * readers' checks compare with the one they know */
            PRESWriterHistoryDriverSecurityContext signing = {};
            if (driverProperty.computeSampleSignature) {
                // Four octets are copied into the driver's nonce field. Writers that do not sign
                // skip this block and pass a null security context to the driver.
                const uint32_t nonce = PRESParticipant_getSessionNonce(participant);
                std::memcpy(driverProperty.sessionNonce, &nonce, sizeof nonce);
                /* the participant's private signature signs them */
                signing.participant = &service->writerSigning;
            }
            PRESPsService_setTurboModeProperties(rw, &driverProperty.turboMode);
            /* the callbacks' context: the service, the writer, the cookie pool */
            alignas(8) uint8_t listenerContext[32] = {};
            // The callbacks get a pointer to the writer's own weak reference inside the record,
            // and the parameter struct is copied by bytes into a context of 32 octets, so it must
            // not outgrow that size.
            const PRESPsServiceWriterHistoryListenerParam param = {service, &rw->writer.selfWR,
                                                                   e.cookiePool};
            std::memcpy(listenerContext, &param, sizeof param);
            const PRESWriterHistoryDriverListener listener =
                PRESPsService_writerDriverListener(e.driverListenerSlots);
            // The driver shares the session value arrays with the writer services: it is given the
            // same first available, last available and first unacknowledged arrays that
            // registration hands out per session. The arrays, the endpoint data and the
            // encapsulation list therefore have to outlive the driver or be released only after
            // it.
            rw->historyDriver = PRESWriterHistoryDriver_new(
                rw->sessions.value[PRES_PS_SERVICE_SESSION_FIRST_AVAILABLE_SN],
                rw->sessions.value[PRES_PS_SERVICE_SESSION_LAST_AVAILABLE_SN],
                rw->sessions.value[PRES_PS_SERVICE_SESSION_FIRST_UNACKED_SN], &driverProperty,
                &rw->writer.guid, &q.virtualGuid, nullptr, nullptr, participantList,
                &q.propertyList, &e.typePlugin, rw->endpointData,
                e.properties.pluginName != nullptr ? e.properties.pluginName
                                                   : PRES_WRITERHISTORY_MEMORY_PLUGIN_NAME,
                e.historyPlugin, sessionCount, rw->sessions.id,
                facade != nullptr ? facade->clock : service->clock,
                facade != nullptr && facade->externalClock != nullptr ? facade->externalClock
                                                                      : service->clock,
                e.encapsulations.count,
                reinterpret_cast<const PRESTypePluginEncapsulationInfo *>(e.encapsulations.list),
                &listener, listenerContext, recordArea,
                driverProperty.computeSampleSignature ? &signing : nullptr);
            if (rw->historyDriver == nullptr) {
                PRESPsService_logError(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "WriterHistoryDriver");
                break;
            }
            /* the history keeps per-reader state for application
             * acknowledgment (durable subscriptions are refused above) */
            rw->historyTracksRemoteReaders = driverProperty.historyProperty.appAckEnabled ? 1 : 0;
            /* a writer flagged inside its publisher's coherent set joins
             * it now (its history could not be told before) */
            if (rw->created.coherentChanges && q.presentation.coherentAccess) {
                (void)PRESWriterHistoryDriver_beginCoherentChanges(rw->historyDriver);
            }
        }
        /* the first available numbers the writer services start from (a
         * batch heartbeat before the first flush announces them) */
        if (!PRESWriterHistoryDriver_getFirstAvailableSn(
                rw->historyDriver, rw->sessions.value[PRES_PS_SERVICE_SESSION_FIRST_AVAILABLE_SN],
                rw->sessions.value[PRES_PS_SERVICE_SESSION_FIRST_AVAILABLE_VIRTUAL_SN], sessionCount,
                rw->sessions.id)) {
            break;
        }

        /* the write road's state and the publisher it counts group writes in */
        if (!PRESPsWriter_initializeWriteState(rw, sessionCount, e.encapsulations.count)) break;
        // The publisher record is looked up once and remembered. It has to be there before step
        // 24, which keys the dispatcher thread by it, and before steps 25 and 26, which share the
        // publisher's threads through it.
        if (rw->write.groupRecord == nullptr) {
            auto *group = static_cast<PRESPsServiceWriterGroupRW *>(
                REDACursor_modifyReadWriteArea(groupCursor, nullptr));
            if (group == nullptr) {
                PRESPsService_logError(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                       PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP);
                break;
            }
            rw->write.groupRecord = group;
            // Filled only when it is null, so a group set when the writer was created is kept.
            if (rw->writer.group == nullptr) rw->writer.group = &group->group;
            REDACursor_finishReadWriteArea(groupCursor);
        }

        /* 23, 27, 28: the writer-service properties and registration */
        COMMENDSrWriterServiceWriterProperty sr;
        COMMENDBeWriterServiceWriterProperty be;
        // Built after the driver and the windows, because it copies e.sendWindows and the
        // encapsulation info from the record. Everything below adds to these two objects, and they
        // must be complete before registration.
        fillServiceProperties(&sr, &be, service, rw, worker);
        /* 24: asynchronous publication */
        if (q.flowController != nullptr &&
            !assertAsynchronousThread(rw, facade, publisherQos, recordArea, worker)) {
            break;
        }
        // The thread has to be in the record by now, as the call copies its pointer into both
        // properties; the step above either put it there or left the loop.
        fillAsynchronousProperties(&sr, &be, rw);
        /* 27: the unicast locators, the record's or the participant's */
        static_assert(COMMEND_SR_WRITER_UNICAST_LOCATOR_COUNT_MAX >= PRES_LOCATOR_LIST_MAX,
                      "room for every locator of the setting");
        int32_t locatorCount = 0;
        if (!PRESParticipant_fillLocalEndpointLocator(
                participant, &locatorCount, sr.unicastLocators, &q.unicastLocators.locators,
                objectId & 0xffu, PRES_LOCATOR_MODE_UNICAST, worker)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "fillLocalEndpointLocator");
            break;
        }
        // Replaces the count that came with the property's defaults. The array has room for
        // PRES_LOCATOR_LIST_MAX entries, as the assertion above checks.
        sr.unicastLocatorCount = locatorCount;
        COMMENDAnonWriterServiceWriterProperty anon;
        PRESPsService_fillAnonWriterServiceProperty(&anon, rw);
        PRESPsService_setWriterServiceProtection(
            &sr, &be, &anon,
            PRESPsService_endpointProtection(participant, objectId,
                                             static_cast<uint32_t>(q.securityAttributes.words[0]),
                                             rw->cryptoHandle));
        // Holds the addresses of sr and be, the same objects passed as the service properties
        // below, so what prepareSession writes is what the services are given for that session.
        SessionPreparation preparation = {&sr, &be, rw};
        const PRESPsServiceWriterRegistration registration = {
            objectId,
            &service->commendListeners.writerSampleListener,
            &service->commendListeners.writerActivityListener,
            &service->commendListeners.writerStatusListener,
            rw->writer.selfWR,
            recordArea};
        // Comes after the driver has filled the first available numbers, because the services
        // receive pointers to those values. From here on sessions may be registered even if a
        // later step fails, and they remain in rw->sessions for the release or another attempt.
        if (!PRESPsService_registerWriterSessions(
                &rw->sessions, &registration, stateless, q.reliable, service->anonWriterService,
                &anon, service->srWriterService, &sr, service->beWriterService, &be,
                prepareSession, &preparation, worker)) {
            break;
        }
        /* the services linking finds the writer registered with */
        rw->serviceRegistrationMask = stateless ? 0x2u : 0x1u;

        /* 30: keyless writers register their single instance */
        if (!keyedKind(objectId) && !PRESWriterHistoryDriver_enable(rw->historyDriver, worker)) {
            // Registration has already happened here, so after this failure the writer stays
            // registered but not enabled; its state changes only in step 31.
            PRESPsService_logError(CONTEXT, &JIX_LOG_ENABLE_FAILURE_s, "Writer history driver");
            break;
        }

        /* 25: the publisher's batch-flush thread, shared (after the
         * last step that can fail, so a failed enable holds no reference) */
        if (flushDelay &&
            !PRESPsWriter_shareBatchFlushThread(service, rw->write.groupRecord, worker)) {
            break;
        }

        /* 26: the publisher's topic-query thread, shared likewise */
        if (q.topicQueryDispatch.enable &&
            !PRESPsWriter_shareTopicQueryThread(service, rw, rw->write.groupRecord, worker)) {
            break;
        }

        /* 31: enabled */
        e.lastLivelinessAssertion = now;
        e.livelinessReference = now;
        // Set last, when no step can fail any more. The test at the top of the function relies on
        // it to mean that everything above is in place.
        rw->writer.state = PRES_PS_ENTITY_STATE_ENABLED;
        ok = 1;
    } while (false);

    /* 32: the discovery property and, for the own participant's matching,
     * the remote form, while the record is open */
    PRESPsServiceEndpointNotice notice;
    // The notice is filled even after a failure but used only on success. It is built while the
    // record is open because its discovery property points at names and lists inside that record.
    notice.guid = rw->writer.guid;
    notice.securityAttributes = static_cast<uint32_t>(q.securityAttributes.words[0]);
    // A failed fill does not undo the enable: described is then false, the call still returns 1,
    // and the notice is passed on with that flag.
    notice.described =
        ok &&
        fillWriterDiscoveryProperty(
            &notice.writerProperty, rw, key->groupOid, endpointCursor,
            rw->write.groupRecord != nullptr ? &rw->write.groupRecord->common : nullptr, worker);
    PRESPsService_completeWriterNotice(&notice, rw);

    /* 33 */
    REDACursor_finishReadWriteArea(endpointCursor);
    // The record is closed above on both roads, and the steps after this line work with the
    // service and the notice, not under the open record.
    if (!ok) return 0;
    /* the writer joins the service's liveliness minima (a failure is
     * logged, the writer stays enabled) */
    {
        const PRESPsServiceLivelinessValues joined = PRESPsService_writerLivelinessValues(&q);
        // Joining is expressed as a change from absent values to the writer's own, so the same
        // update function can serve a later change or removal.
        PRESPsService_updateWriterLiveliness(
            service, PRESPsService_absentLivelinessValues(joined), joined, CONTEXT, worker);
    }
    /* 34: the common tail */
    if ((q.flags & 0x1u) != 0) {
        /* a test's delay puts the link off by whole seconds from the
         * enable (0x7fffffff: never) */
        const int32_t delay = e.properties.linkEventDelaySeconds;
        // The sum saturates, so the largest delay, 0x7fffffff, cannot wrap round to a time in the
        // past. A delay of 0 or less passes a null time instead, which asks for no delay.
        const JIXNtpTime at = JIXNtpTime_addSaturating(now, {delay, 0});
        PRESPsService_postLinkToRemoteEndpoint(service, rw->writer.selfWR, objectId,
                                               delay > 0 ? &at : nullptr);
    }
    PRESPsService_tellEndpoint(service, notice, false, CONTEXT, worker);
    return 1;
}

// Lets other parts of the service build the same announcement the enable makes. The writer must
// have been enabled, or at least have its names and topic copied, for the property to be filled
// with them.
bool PRESPsService_fillWriterDiscoveryProperty(PRESPsServiceWriterProperty *p,
                                               PRESPsServiceWriterRW *rw, uint32_t groupOid,
                                               REDACursor *endpointCursor,
                                               const PRESPsServiceGroupCommon *group,
                                               REDAWorker *worker)
{
    return fillWriterDiscoveryProperty(p, rw, groupOid, endpointCursor, group, worker);
}

// Undoes the enable in an order set by who reads what: first the service registrations, then the
// session arrays they point to, then the history driver, and after it the filters, endpoint data
// and cookie pool it was given. It also serves a partly enabled writer. The entity state and the
// asynchronous thread are not changed here.
void PRESPsService_finalizeEnabledWriter(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                         REDAWorker *worker)
{
    PRESPsServiceWriterSessions &s = rw->sessions;
    const uint32_t objectId = rw->writer.guid.objectId;
    for (int32_t i = 0; i < s.count; ++i) {
        // The same id rule as in the registration, 256 per session. The references tell whether a
        // session was registered, but the services are asked to destroy by object id, so a
        // different sum would miss the writer.
        const uint32_t oid = objectId + static_cast<uint32_t>(i) * 256u;
        // A session can hold either registration, both or none, so each is tested by itself. After
        // a registration that failed at session 2, sessions from there on have null managers and
        // are passed over.
        if (s.registration[i].reliable.manager != nullptr && service->srWriterService != nullptr) {
            service->srWriterService->destroyWriter(service->srWriterService, oid, worker);
        }
        if (s.registration[i].bestEffort.manager != nullptr &&
            service->beWriterService != nullptr) {
            service->beWriterService->destroyWriter(service->beWriterService, oid, worker);
        }
    }
    // A stateless writer has only this one registration, under the plain object id; for it both
    // tests in the loop above fail for each session.
    if (s.anonymousRegistration.manager != nullptr && service->anonWriterService != nullptr) {
        service->anonWriterService->destroyWriter(service->anonWriterService, objectId, worker);
    }
    // Follows the destroy calls because the services were given addresses inside these arrays. It
    // sets the count to 0, so a second call finds no sessions.
    PRESPsServiceWriterSessions_finalize(&s);
    PRESPsWriter_finalizeTopicQueries(rw, worker);
    PRESPsWriter_finalizeWriteState(rw);
    PRESWriterHistoryDriver_delete(rw->historyDriver);
    rw->historyDriver = nullptr;
    rw->historyTracksRemoteReaders = 0;
    PRESPsService_freeWriterChannelFilters(service, rw, worker); /* the driver read them */
    PRESPsServiceWriterEnabled &e = rw->enabled;
    // Detached only when the attach returned endpoint data, and only after the driver is gone,
    // since the driver was made with that same pointer.
    if (e.typePluginAttached && e.typePlugin.onEndpointDetached != nullptr) {
        e.typePlugin.onEndpointDetached(rw->endpointData);
    }
    rw->endpointData = nullptr;
    e.typePluginAttached = 0;
    // The driver's callback context held this pool, so it goes after the driver. The pointer is
    // cleared, which lets another enable make a new pool.
    REDAFastBufferPool_delete(e.cookiePool);
    e.cookiePool = nullptr;
    PRESPsWriter_deleteAckWaitPool(rw);
    PRESPsServiceWriterEncapsulations_finalize(&e.encapsulations);
    // The flag is the only record that the filter status was initialized, so it guards the
    // finalize and is cleared afterwards; without that a second call would finalize the status
    // twice.
    if (e.filterStatusMade) COMMENDFilterStatus_finalize(&rw->filterStatus);
    e.filterStatusMade = 0;
}
