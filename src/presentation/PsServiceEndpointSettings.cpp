/* PsServiceEndpointSettings: turbo mode, the buffer-mode grammar and the
 * loopback flags of enabling, and a reader's property change epoch
 * (PsServiceEndpointSettings.h). */
#include "presentation/PsServiceEndpointSettings.h"

#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceIterator.h"
#include "presentation/PsServicePropertyAccess.h"
#include "presentation/TypePlugin.h"
#include "presentation/WriterHistoryDriver.h"

#include "netio/Configurator.h"
#include "platform/Clock.h"
#include "platform/Heap.h"
#include "reliability/Facade.h"
#include "transport/Udp.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

// The keys down to frequency_max are looked up in the writer's own property list by
// PRESPsService_setTurboModeProperties. They are the spelling users write in their configuration,
// so a changed string would no longer match existing settings.
const char *const PRES_PS_SERVICE_PROPERTY_TURBO_ENABLE = "dds.data_writer.enable_turbo_mode";
const char *const PRES_PS_SERVICE_PROPERTY_TURBO_MAX_DATA_BYTES =
    "dds.data_writer.turbo_mode.max_data_bytes";
const char *const PRES_PS_SERVICE_PROPERTY_TURBO_MAX_META_DATA_BYTES =
    "dds.data_writer.turbo_mode.max_meta_data_bytes";
const char *const PRES_PS_SERVICE_PROPERTY_TURBO_MAX_FLUSH_DELAY =
    "dds.data_writer.turbo_mode.max_flush_delay_microsec";
const char *const PRES_PS_SERVICE_PROPERTY_TURBO_SAMPLES_PER_REEVALUATION =
    "dds.data_writer.turbo_mode.samples_per_reevaluation";
const char *const PRES_PS_SERVICE_PROPERTY_TURBO_FREQUENCY_MIN =
    "dds.data_writer.turbo_mode.frequency_min";
const char *const PRES_PS_SERVICE_PROPERTY_TURBO_FREQUENCY_MAX =
    "dds.data_writer.turbo_mode.frequency_max";
// The values of these three keys are small texts for PRESPsService_parseBufferModes, which can
// reject them and so make the reading fail; the turbo keys above have no such failure path.
const char *const PRES_PS_SERVICE_PROPERTY_BUFFER_GET_MODE =
    "dds.data_writer.history.memory_manager.fast_pool.buffer_get_mode";
const char *const PRES_PS_SERVICE_PROPERTY_BUFFER_RETURN_MODE =
    "dds.data_writer.history.memory_manager.fast_pool.buffer_return_mode";
const char *const PRES_PS_SERVICE_PROPERTY_ZERO_COPY =
    "dds.data_writer.history.memory_manager.fast_pool.zero_copy";

/* ========================================================================
 * Turbo mode */

JIXNtpTime PRESPsService_microsecondsToFlushDelay(int32_t microseconds)
{
    // The sign is tested before the cast below, which would otherwise turn -1 into 4294967295
    // microseconds, a finite delay of about 4295 seconds.
    if (microseconds < 0) return {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    /* The fraction formula holds below one second only; whole seconds
     * are carried into the seconds field. */
    const uint32_t u = static_cast<uint32_t>(microseconds);
    // For example, 2500000 gives 2 seconds and the fraction of 500000 microseconds, 2147483642,
    // which is 6 short of an exact half.
    return {static_cast<int32_t>(u / 1000000u), JIXClock_fracFromMicrosec(u % 1000000u)};
}

namespace {

int intProperty(const PRESSequenceProperty *list, const char *name, int fallback)
{
    // The result of the lookup is not examined: value starts as the fallback and keeps it whenever
    // the lookup stores nothing.
    int value = fallback;
    PRESSequenceProperty_getInt(list, &value, name);
    return value;
}

}  // namespace

void PRESPsService_setTurboModeProperties(PRESPsServiceWriterRW *writer,
                                          PRESWriterHistoryDriverTurboModeProperty *turbo)
{
    // The copy comes before any return, so a writer without turbo mode still has a valid effective
    // batch. Turbo mode changes only this copy; qos.batch stays as configured, and a repeated call
    // starts from it again.
    writer->effectiveBatch = writer->qos.batch;
    turbo->enabled = 0;
    // The mask tests the kind octet, the lowest of the id: 0x000003c2 is left out as built-in,
    // while 0x00000102 goes on. Batching the user configured is never overridden by turbo values.
    if ((writer->writer.guid.objectId & 0x80u) != 0 || writer->qos.batch.enable) return;

    const PRESSequenceProperty *list = &writer->qos.propertyList;
    int on = 0;
    // The property has to be both present and true; on starts at 0, so a lookup that stores
    // nothing cannot switch turbo mode on.
    if (!PRESSequenceProperty_getBoolean(list, &on, PRES_PS_SERVICE_PROPERTY_TURBO_ENABLE) || !on) {
        return;
    }
    PRESPsBatchQos *batch = &writer->effectiveBatch;
    batch->enable = 1;
    batch->maxDataBytes = intProperty(list, PRES_PS_SERVICE_PROPERTY_TURBO_MAX_DATA_BYTES,
                                      PRES_PS_SERVICE_TURBO_DEFAULT_MAX_DATA_BYTES);
    // Metadata has no default of its own and falls back to the same 32725 octets as the data
    // limit.
    batch->maxMetaDataBytes = intProperty(list, PRES_PS_SERVICE_PROPERTY_TURBO_MAX_META_DATA_BYTES,
                                          PRES_PS_SERVICE_TURBO_DEFAULT_MAX_DATA_BYTES);
    // A negative property value becomes an infinite delay. The default of 1000 microseconds
    // becomes 0 seconds with fraction 4294967.
    batch->maxFlushDelay = PRESPsService_microsecondsToFlushDelay(
        intProperty(list, PRES_PS_SERVICE_PROPERTY_TURBO_MAX_FLUSH_DELAY,
                    PRES_PS_SERVICE_TURBO_DEFAULT_MAX_FLUSH_DELAY_US));
    batch->threadSafeWrite = 1;
    // -1 means no sample limit, which leaves the two octet limits and the flush delay set above to
    // bound a batch.
    batch->maxSamples = -1;
    turbo->enabled = 1;
    turbo->samplesPerReevaluation =
        intProperty(list, PRES_PS_SERVICE_PROPERTY_TURBO_SAMPLES_PER_REEVALUATION,
                    PRES_PS_SERVICE_TURBO_DEFAULT_SAMPLES_PER_REEVALUATION);
    turbo->frequencyMin = intProperty(list, PRES_PS_SERVICE_PROPERTY_TURBO_FREQUENCY_MIN,
                                      PRES_PS_SERVICE_TURBO_DEFAULT_FREQUENCY_MIN);
    turbo->frequencyMax = intProperty(list, PRES_PS_SERVICE_PROPERTY_TURBO_FREQUENCY_MAX,
                                      PRES_PS_SERVICE_TURBO_DEFAULT_FREQUENCY_MAX);
}

/* ========================================================================
 * Buffer modes */

namespace {

// Messages from the parser carry this name even when PRESPsService_parseBufferModes is called
// directly.
const char *const PARSE_CONTEXT = "PRESPsService_getEncapsulationInfoFromProperties";

/* Blanks, parentheses and commas separate the words of a buffer text. */
bool isSeparator(char c)
{
    // All separators are equal and the parentheses are not matched up, so pairs are formed by
    // position alone: "1(LAZY),0(IMMEDIATE)" and "1 LAZY 0 IMMEDIATE" both give the words 1, LAZY,
    // 0, IMMEDIATE.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '(' ||
           c == ')' || c == ',';
}

/* Returns: the next word at *cursor, terminated in place, with *cursor
 * moved past it; NULL at the end of the text. */
char *nextWord(char **cursor)
{
    char *p = *cursor;
    while (*p != '\0' && isSeparator(*p)) ++p;
    if (*p == '\0') {
        *cursor = p;
        return nullptr;
    }
    char *word = p;
    while (*p != '\0' && !isSeparator(*p)) ++p;
    // The separator after the word becomes its terminator, which is why the text must be writable.
    // At the end of the text the cursor stays on the final zero, so the next call returns NULL
    // instead of running past it.
    if (*p != '\0') *p++ = '\0';
    *cursor = p;
    return word;
}

/* Reads a decimal int32 (optional minus sign, digits only). Returns: 1
 * with *out set, or 0. */
int parseDecimal(const char *text, int32_t *out)
{
    const bool negative = *text == '-';
    if (negative) ++text;
    // Tested after the sign is skipped, so a lone "-" is refused as well as an empty word.
    if (*text == '\0') return 0;
    int64_t value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return 0;
        value = value * 10 + (*text - '0');
        // The limit is checked after each digit, so the 64-bit value cannot overflow however long
        // the word is. A negative number may reach one further: 2147483648 is accepted after a
        // minus sign and refused without it.
        if (value > static_cast<int64_t>(INT32_MAX) + (negative ? 1 : 0)) return 0;
    }
    *out = static_cast<int32_t>(negative ? -value : value);
    return 1;
}

/* Which of the three texts is parsed. */
enum class BufferText { GetMode, ReturnMode, ZeroCopy };

/* Reads the value word of a pair. Returns: 1 with *value set, or 0. */
int pairValue(BufferText which, const char *word, int32_t *value)
{
    // In a pair, zero copy accepts any int32; the restriction to 0 or 1 is made by parseText for
    // the form with a single word.
    if (which == BufferText::ZeroCopy) return parseDecimal(word, value);
    const bool lazy = strcasecmp(word, "LAZY") == 0;
    // Any other word is refused with the output untouched. The comparison below then gives 1 for
    // LAZY as get mode and for IMMEDIATE as return mode, and 0 for the two opposite cases.
    if (!lazy && strcasecmp(word, "IMMEDIATE") != 0) return 0;
    /* the get mode's flag is "lazy", the return mode's "immediate" */
    *value = (which == BufferText::GetMode) == lazy ? 1 : 0;
    return 1;
}

int32_t *entryField(PRESPsServiceEncapsulationInfo *entry, BufferText which)
{
    switch (which) {
    case BufferText::GetMode: return &entry->lazyGet;
    case BufferText::ReturnMode: return &entry->immediateReturn;
    case BufferText::ZeroCopy: break;
    }
    return &entry->zeroCopy;
}

/* Parses one text, already copied into writable storage. */
int parseText(PRESPsServiceEncapsulationInfo *entries, int32_t count, BufferText which, char *text)
{
    char *cursor = text;
    char *first = nextWord(&cursor);
    // A text that is empty or holds only separators succeeds and changes no entry.
    if (first == nullptr) return 1;
    // The second word is read ahead because only its absence tells a setting for all entries from
    // a list of pairs.
    char *second = nextWord(&cursor);

    /* one word for all entries: a mode, or zero copy's 0 or 1 */
    int32_t all = 0;
    // A single word that is no valid setting falls through to the pair loop and is read as an
    // encapsulation without a value. Zero copy "2" thus names encapsulation 2, warns and returns
    // 1, while the misspelled mode "LAZZY" is an unknown encapsulation and returns 0.
    if (second == nullptr &&
        (which == BufferText::ZeroCopy ? parseDecimal(first, &all) && (all == 0 || all == 1)
                                       : pairValue(which, first, &all))) {
        for (int32_t i = 0; i < count; ++i) *entryField(&entries[i], which) = all;
        return 1;
    }

    for (char *name = first, *word = second; name != nullptr;) {
        uint16_t id = 0;
        // The name is resolved before its value is looked at, so an unknown name ends the whole
        // text. Pairs already applied are not undone.
        if (!PRESTypePlugin_tokenToEncapsulationId(&id, name)) return 0; /* logged there */
        int32_t value = 0;
        // A missing or invalid value costs only its own pair. Both words have been consumed by
        // then, so the next pair still starts at a name.
        if (word == nullptr || !pairValue(which, word, &value)) {
            PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, PARSE_CONTEXT,
                               &JIX_LOG_ANY_FAILURE_s,
                               which == BufferText::GetMode      ? "invalid get_mode property"
                               : which == BufferText::ReturnMode ? "invalid return_mode property"
                                                                 : "invalid zero_copy property");
        } else {
            PRESPsServiceEncapsulationInfo *entry = nullptr;
            for (int32_t i = 0; i < count && entry == nullptr; ++i) {
                if (entries[i].id == id) entry = &entries[i];
            }
            // An id that no entry has is an error for the two modes but is ignored for zero copy,
            // so one zero-copy text may list more encapsulations than this writer supports.
            if (entry != nullptr) {
                *entryField(entry, which) = value;
            } else if (which == BufferText::GetMode) {
                PRESPsService_logError(
                    PARSE_CONTEXT, &JIX_LOG_ANY_s,
                    "unsupported encapsulation ID specified by buffer_get_mode property");
                return 0;
            } else if (which == BufferText::ReturnMode) {
                return 0;
            } /* zero copy of an encapsulation the writer lacks: nothing to set */
        }
        // With an odd number of words the last name has no value; it was warned about above and
        // nothing is left to read.
        if (word == nullptr) break;
        name = nextWord(&cursor);
        word = name != nullptr ? nextWord(&cursor) : nullptr;
    }
    return 1;
}

}  // namespace

int PRESPsService_parseBufferModes(PRESPsServiceEncapsulationInfo *entries, int32_t count,
                                   const char *getMode, const char *returnMode,
                                   const char *zeroCopy)
{
    const char *texts[3] = {getMode, returnMode, zeroCopy};
    // This array runs parallel to texts. The order also decides what has been applied when a text
    // fails: a bad return mode leaves the get modes set and zero copy unread.
    const BufferText kinds[3] = {BufferText::GetMode, BufferText::ReturnMode, BufferText::ZeroCopy};
    size_t longest = 0;
    // One buffer sized for the longest text serves all three in turn, since each is copied in only
    // after the previous one has been parsed.
    for (const char *t : texts) {
        if (t != nullptr) longest = std::max(longest, std::strlen(t));
    }
    // The extra octet holds the terminator, so a text of exactly 512 characters is still parsed on
    // the stack and one of 513 goes to the heap.
    char local[PRES_PS_SERVICE_BUFFER_MODE_LOCAL_SIZE + 1];
    char *work = local;
    char *heapCopy = nullptr;
    if (longest > static_cast<size_t>(PRES_PS_SERVICE_BUFFER_MODE_LOCAL_SIZE)) {
        // When this fails no text has been parsed yet, so the entries are unchanged.
        if (JIXOsapiHeap_allocateString(&heapCopy, longest) == nullptr) {
            PRESPsService_logError(PARSE_CONTEXT, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                                   static_cast<int>(longest));
            return 0;
        }
        work = heapCopy;
    }
    int ok = 1;
    // A failure ends the loop instead of returning, so that the heap copy is freed below in either
    // case.
    for (int i = 0; i < 3 && ok; ++i) {
        if (texts[i] == nullptr) continue;
        // The text is copied because parsing writes terminators into it; the + 1 brings along the
        // final zero at which nextWord stops.
        std::memcpy(work, texts[i], std::strlen(texts[i]) + 1);
        ok = parseText(entries, count, kinds[i], work);
    }
    if (heapCopy != nullptr) JIXOsapiHeap_freeString(heapCopy);
    return ok;
}

int PRESPsService_getEncapsulationInfoFromProperties(PRESPsService *,
                                                     PRESPsServiceEncapsulationInfo *entries,
                                                     int32_t count,
                                                     const PRESPsServiceWriterRW *writer)
{
    const PRESSequenceProperty *list = &writer->qos.propertyList;
    // The values are read straight from the property list; the parser cuts up only its own copy,
    // so the writer's properties keep their text.
    return PRESPsService_parseBufferModes(
        entries, count,
        PRESSequenceProperty_getValue(list, PRES_PS_SERVICE_PROPERTY_BUFFER_GET_MODE),
        PRESSequenceProperty_getValue(list, PRES_PS_SERVICE_PROPERTY_BUFFER_RETURN_MODE),
        PRESSequenceProperty_getValue(list, PRES_PS_SERVICE_PROPERTY_ZERO_COPY));
}

/* ========================================================================
 * Loopback destinations */

namespace {

/* Returns: 1 when classId is registered as the UDP transport and its user
 * left the loopback interface undecided. */
int32_t loopbackUndecided(JIXNetioConfigurator *configurator, int classId, REDAWorker *worker)
{
    VEXA_Transport_Plugin *plugin =
        JIXNetioConfigurator_getTransportPluginByClass(configurator, classId, worker);
    /* the send slot tells the UDP transport from another plug-in of its class */
    if (plugin == nullptr || plugin->send != VEXA_Transport_UDP_send) return 0;
    // This call comes after the check of the send slot because it reads a UDP plug-in's own
    // setting. Any status other than -1 is the user's choice and returns 0, so that choice is not
    // overridden.
    return VEXA_Transport_UDP_get_ignore_loopback_interface_status(plugin) == -1 ? 1 : 0;
}

}  // namespace

void PRESPsService_ignoreRedundantLoopbackWith(JIXNetioConfigurator *configurator,
                                               int32_t *ignoreUdpv4Loopback,
                                               int32_t *ignoreUdpv6Loopback, REDAWorker *worker)
{
    *ignoreUdpv4Loopback = 0;
    *ignoreUdpv6Loopback = 0;
    // The class ids of shared memory and UDPv6 are asked of the configurator, while UDPv4 has a
    // fixed one.
    const int shmem = JIXNetioConfigurator_getShmemTransportClassId(configurator, worker);
    // Without shared memory no other transport makes the loopback destinations redundant, so both
    // flags stay 0 and the UDP plug-ins are not examined.
    if (JIXNetioConfigurator_getTransportPluginByClass(configurator, shmem, worker) == nullptr) {
        return;
    }
    *ignoreUdpv4Loopback = loopbackUndecided(configurator, VEXA_TRANSPORT_CLASSID_UDPv4, worker);
    *ignoreUdpv6Loopback = loopbackUndecided(
        configurator, JIXNetioConfigurator_getUdpv6TransportClassId(configurator, worker), worker);
}

void PRESPsService_setIgnoreRedundantLoopbackDestinations(PRESPsService *service,
                                                          int32_t *ignoreUdpv4Loopback,
                                                          int32_t *ignoreUdpv6Loopback,
                                                          REDAWorker *worker)
{
    *ignoreUdpv4Loopback = 0;
    *ignoreUdpv6Loopback = 0;
    // The outputs are already 0 here, so each early return means that no loopback destination is
    // skipped.
    if (service->participant == nullptr) return;
    COMMENDFacade *facade = PRESParticipant_getFacade(service->participant);
    if (facade == nullptr || facade->configurator == nullptr) return;
    PRESPsService_ignoreRedundantLoopbackWith(facade->configurator, ignoreUdpv4Loopback,
                                              ignoreUdpv6Loopback, worker);
}

/* ========================================================================
 * Property change epoch */

int PRESPsService_getLocalEndpointPropertyChangeEpoch(PRESPsService *service, int *failReason,
                                                      int64_t *epoch, const void *endpoint,
                                                      REDAWorker *worker)
{
    constexpr const char *CONTEXT = "PRESPsService_getLocalEndpointPropertyChangeEpoch";
    /* A writer and a reader handle begin alike: state, then the GUID. */
    const uint32_t objectId = static_cast<const PRESPsReader *>(endpoint)->guid.objectId;
    // The writer kinds are sorted out first, before the handle is used as a reader: only the
    // common beginning of the two handle types has been read so far.
    if (PRESPsService_isLocalWriterKind(objectId)) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_s,
                               "property change epoch not available for writer endpoints");
        if (failReason != nullptr) *failReason = PRES_RETCODE_UNSUPPORTED;
        return 0;
    }
    // This returns success without storing an epoch, so a caller that may pass other kinds has to
    // give *epoch a value beforehand.
    if (!PRESPsService_isLocalReaderKind(objectId)) return 1;
    const PRESPsReader *reader = static_cast<const PRESPsReader *>(endpoint);
    // The frame lives until the function returns, so the record stays open while its state and
    // epoch are read.
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, worker);
    const auto *rw = static_cast<const PRESPsServiceReaderRW *>(PRESPsService_openRecordOnFrame(
        frame, service->readerCursor[PRES_PS_SERVICE_READER_PROPERTY_ACCESS_SLOT], &reader->selfWR,
        PRES_PS_SERVICE_TABLE_NAME_READER));
    // failReason is not written on this path; a caller that wants to tell it from the other
    // failures sets its own value before the call.
    if (rw == nullptr) return 0;
    // The state is taken from the opened record, not from the handle, and is checked before the
    // epoch so that a reader being destroyed reports an error and leaves *epoch untouched.
    if (PRESPsService_isDestroyedState(rw->reader.state)) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_READER, CONTEXT);
        if (failReason != nullptr) *failReason = PRES_RETCODE_BAD_ORDER;
        return 0;
    }
    *epoch = rw->propertyChangeEpoch;
    return 1;
}
