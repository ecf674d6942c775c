/* PsServiceWriterStatusReport: the writer status report printed when a
 * remote reader is deactivated or holds a blocked writer back
 * (PsServiceLink.h).
 *
 * Design notes.
 * 1. The report is a diagnostic: every failure ends it after its message
 *    and nothing is changed; it adds one cursor (on the remote reader
 *    table, through the last slot) to the caller's and only copies the
 *    reader's read-write area.
 * 2. The reader's locators are its unicast locators, then its multicast
 *    ones. Its max samples is the receive queue size it announced, the
 *    only bound on its samples the record keeps. */
#include "presentation/PsServiceLink.h"

#include "presentation/PresentationLog.h"
#include "presentation/RemoteParticipantRecord.h"

#include "datastruct/OrderedDataType.h"
#include "netio/Locator.h"
#include "platform/Heap.h"
#include "platform/Log.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr const char *CONTEXT = "PRESPsService_logWriterStatusInfo";
/* Design note 1. */
constexpr int REPORT_REMOTE_READER_SLOT = PRES_PS_SERVICE_REMOTE_ENDPOINT_CURSOR_COUNT - 1;
constexpr int PARTICIPANT_NAME_SIZE = 50;

// Packs the two halves of a sequence number into one signed 64-bit value for "%lld". For example
// {1, 5} becomes 4294967301, and {-1, 0xFFFFFFFF} becomes -1.
long long joined(const REDASequenceNumber &sn)
{
    // The high half goes through unsigned types before the shift, since shifting a negative signed
    // value is not portable, and the final cast restores the sign.
    return static_cast<long long>((static_cast<uint64_t>(static_cast<uint32_t>(sn.high)) << 32) |
                                  sn.low);
}

// Writes the GUID into the caller's storage and returns that same pointer, so the call can stand
// directly as a log argument. The text lives only as long as the caller's array, and a failed
// conversion yields an empty string instead of unset characters.
const char *guidText(const MIGRtpsGuid *guid, char *text, int32_t size)
{
    REDABuffer buffer = {size, text};
    if (REDAOrderedDataType_toStringQuadInt(guid, &buffer) == nullptr) text[0] = '\0';
    return text;
}

/* "%lld," for each number, the last "%lld\n". */
void printNumbers(const long long *numbers, int32_t count)
{
    // With three numbers the output is "a,b,c" and a newline. A count of zero would print nothing,
    // not even the newline; the entry point rules that out by refusing fewer than one session.
    for (int32_t i = 0; i < count; ++i) {
        JIXLog_debug(i + 1 < count ? "%lld," : "%lld\n", numbers[i]);
    }
}

bool hasText(const char *s) { return s != nullptr && s[0] != '\0'; }

/* The locators of the reader (design note 2): "%s," each, the last
 * "%s\n"; a reader without locators ends the line alone. */
void printLocators(const PRESLocatorQosPolicy &unicast, const PRESLocatorQosPolicy &multicast)
{
    const PRESLocatorQosPolicy *lists[2] = {&unicast, &multicast};
    int32_t total = 0;
    for (const PRESLocatorQosPolicy *l : lists) {
        // A count outside 1 to PRES_LOCATOR_LIST_MAX is taken as an empty list, so a bad value
        // can't lead the loop below past the array.
        total += l->count > 0 && l->count <= PRES_LOCATOR_LIST_MAX ? l->count : 0;
    }
    if (total == 0) {
        JIXLog_debug("\n");
        return;
    }
    // Runs on across both lists, because only the very last locator ends the line. With two
    // unicast and one multicast locator the total is 3: the first two print with a comma, the
    // third with the newline.
    int32_t printed = 0;
    for (const PRESLocatorQosPolicy *l : lists) {
        // Must clamp exactly as the total did; if the two differed, the newline would come too
        // early or not at all.
        const int32_t n = l->count > 0 && l->count <= PRES_LOCATOR_LIST_MAX ? l->count : 0;
        for (int32_t i = 0; i < n; ++i) {
            char text[128];
            // A locator that can't be converted prints as empty text but still counts, so the
            // separators and the closing newline stay right.
            if (!JIXNetioLocator_toString(&l->locators[i], nullptr, text, sizeof text)) {
                text[0] = '\0';
            }
            ++printed;
            JIXLog_debug(printed < total ? "%s," : "%s\n", text);
        }
    }
}

/* Step 6: the remote reader's part. */
void printRemoteReader(PRESPsService *service, const MIGRtpsGuid *reader,
                       const char *participantName, const long long *lowest, int32_t sessions,
                       REDAWorker *worker)
{
    const char *table = PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, worker);
    REDACursor *c = frame.start(service->remoteReaderCursor[REPORT_REMOTE_READER_SLOT], table);
    if (c == nullptr) return;
    const auto *ro = REDACursor_gotoKeyEqual(c, nullptr, reader)
                         ? static_cast<const PRESPsServiceRemoteReaderRO *>(
                               REDACursor_getReadOnlyAreaFnc(c))
                         : nullptr;
    // The writer's half of the report is already printed by now, so a reader missing from the
    // table costs only this half.
    if (ro == nullptr) {
        frame.finish();
        PRESPsService_logError(CONTEXT, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, table);
        return;
    }
    // Mirrors two neighbouring members of the reader's read-write area, multicast first, so that
    // one copy starting at multicastLocator fills both. The assertion below stops the build if
    // their relative layout changes.
    struct Locators {
        PRESLocatorQosPolicy multicast;
        PRESLocatorDerivableQosPolicy unicast;
    } locators;
    static_assert(offsetof(PRESPsServiceRemoteReaderRW, unicastLocator) ==
                      offsetof(PRESPsServiceRemoteReaderRW, multicastLocator) +
                          offsetof(Locators, unicast),
                  "the two locator lists follow each other");
    std::memset(static_cast<void *>(&locators), 0, sizeof locators);
    if (!REDACursor_copyReadWriteArea(c, nullptr, &locators, sizeof locators,
                                      offsetof(PRESPsServiceRemoteReaderRW, multicastLocator), 0)) {
        frame.finish();
        PRESPsService_logError(CONTEXT, &REDA_LOG_CURSOR_COPY_FAILURE_s, table);
        return;
    }
    const char *name = ro->subscriptionName.name;
    // The label is "reader:participant", with an absent part left out. The participant's name is
    // filled only for a timeout report, so a deactivation report never shows the forms with a
    // colon.
    if (hasText(name) && hasText(participantName)) {
        JIXLog_debug("\tRemote reader: \"%s:%s\" ", name, participantName);
    } else if (hasText(name)) {
        JIXLog_debug("\tRemote reader: \"%s\" ", name);
    } else if (hasText(participantName)) {
        JIXLog_debug("\tRemote reader: \":%s\" ", participantName);
    } else {
        JIXLog_debug("\tRemote reader: ");
    }
    char text[48];
    JIXLog_debug("(%s)\n\tReader's lowest unacknowledged sequence number: ",
                 guidText(reader, text, sizeof text));
    printNumbers(lowest, sessions);
    JIXLog_debug("\tReader's max samples: %d\n\tReader's locators: ", ro->recvQueueSize);
    printLocators(locators.unicast.locators, locators.multicast);
    // The frame is finished last because ro and the name taken from it point into the record and
    // are used up to here.
    frame.finish();
}

}  // namespace

// Works in two phases: it first gathers both sequence numbers of every session, then prints. A
// failed statistics query therefore leaves only its error message and no partial report.
void PRESPsService_logWriterStatusInfo(PRESPsService *service, const PRESPsServiceWriterRW *rw,
                                       int32_t, const MIGRtpsGuid *reader, int32_t reason,
                                       REDAWorker *worker)
{
    // Tested before anything else, so with this log bit off the call costs no allocation and no
    // query.
    if ((PRESLog_g_instrumentationMask & JIX_LOG_BIT_REMOTE) == 0) return;
    const PRESPsServiceWriterSessions &s = rw->sessions;
    const REDASequenceNumber *first = s.value[PRES_PS_SERVICE_SESSION_FIRST_AVAILABLE_SN];
    COMMENDWriterService *srw = service->srWriterService;
    if (s.count < 1 || s.registration == nullptr || first == nullptr || srw == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_GET_FAILURE_s, "sessions");
        return;
    }
    // One entry per session in each array, both indexed like the writer's session registrations.
    long long *available = nullptr;
    long long *lowest = nullptr;
    JIXOsapiHeap_allocateArray(&available, s.count, long long);
    JIXOsapiHeap_allocateArray(&lowest, s.count, long long);
    if (available == nullptr || lowest == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, s.count, 8);
        // Either allocation may have succeeded alone, so each is checked before it is freed.
        if (available != nullptr) JIXOsapiHeap_freeArray(available);
        if (lowest != nullptr) JIXOsapiHeap_freeArray(lowest);
        return;
    }
    bool ok = true;
    // Stops at the first session whose query fails; entries after it stay unset, which is harmless
    // because printing depends on ok.
    for (int32_t i = 0; i < s.count && ok; ++i) {
        available[i] = joined(first[i]);
        COMMENDMatchedSubscriptionStatistics stats;
        std::memset(&stats, 0, sizeof stats);
        // Preset so that a query that succeeds without setting this field shows as -1 rather than
        // as sequence number 0.
        stats.first_unacknowledged_sample_sequence_number = {-1, 0xFFFFFFFFu};
        ok = srw->getMatchedSubscriptionStatistics(srw, &stats, reader, &s.registration[i].reliable,
                                                   0, worker) != 0;
        if (!ok) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "srw getMatchedSubscriptionStatistics");
        }
        lowest[i] = joined(stats.first_unacknowledged_sample_sequence_number);
    }
    if (ok) {
        char participantName[PARTICIPANT_NAME_SIZE] = {};
        if (reason == PRES_PS_SERVICE_WRITER_STATUS_TIMEOUT) {
            JIXLog_debug("%s:Timeout due to remote reader\n", CONTEXT);
            REDABuffer b = {PARTICIPANT_NAME_SIZE, participantName};
            if (service->participant == nullptr ||
                !PRESParticipant_getRemoteParticipantName(service->participant, &b, reader,
                                                          worker)) {
                // Clears whatever a failed lookup may have left in the buffer, so the reader is
                // printed without a participant name.
                participantName[0] = '\0';
            }
        } else {
            JIXLog_debug("%s:Deactivating remote reader\n", CONTEXT);
        }
        char text[48];
        guidText(&rw->writer.guid, text, sizeof text);
        const char *name = rw->qos.entityName.name;
        if (name != nullptr) {
            JIXLog_debug("\tLocal writer: \"%s\" (%s)\n", name, text);
        } else {
            JIXLog_debug("\tLocal writer: (%s)\n", text);
        }
        JIXLog_debug("\tWriter's first available sequence number: ");
        printNumbers(available, s.count);
        JIXLog_debug("\tWriter's unacknowledged sample count: %d\n",
                     rw->statuses.reliableWriterCacheChanged.unacknowledgedSampleCount);
        printRemoteReader(service, reader, participantName, lowest, s.count, worker);
    }
    // Reached with and without a printed report; the arrays must outlive printRemoteReader, which
    // still reads lowest.
    JIXOsapiHeap_freeArray(available);
    JIXOsapiHeap_freeArray(lowest);
}
