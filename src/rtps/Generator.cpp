/* MIGGenerator core: creation, contexts, begin, the fit rule, the end of a
 * submessage, flush and finish.
 *
 * Design notes.
 * 1. Gather list: element 0 the header template; with CRC, element 1 the
 *    12-octet CRC submessage; then stretches of the encoding buffer
 *    interleaved with the callers' buffers. gather[gatherIndex] is always
 *    the open stretch at the write position. The fit rule keeps
 *    gatherIndex + added < gatherLimit <= capacity - 1.
 * 2. Flush resets the message (source, destination, reply and timestamp
 *    state, write position, CRC) but keeps destinations, byte order,
 *    limits, protection and priority: what follows goes into a
 *    continuation message to the same destinations. Begin discards any
 *    unsent content.
 * 3. Once submessages are protected, only the protected list is sent, so a
 *    submessage the hook refused never leaves in plain form.
 * 4. The corruption test hook never writes into a caller's payload: the
 *    octet is inverted in a private one-octet buffer that replaces it in a
 *    private copy of the list; every position is bounds-checked.
 * 5. Forms that differ from standard RTPS on purpose (peers of this
 *    implementation rely on them; the tshark checks of the tests leave them
 *    out): the vendor submessages 0x14 DATA_SESSION and 0x17 to 0x1e in the
 *    standard's reserved range, and the CRC submessage 0x80; DATA_BATCH's
 *    extraFlags in the submessage's order; the "RTPX" header of
 *    MIGGenerator_finishExtMessage; a liveliness HEARTBEAT whose first and
 *    last sequence numbers are both 0 (the writer services send it);
 *    parameter 0x0057's GUID in stream order (written by the history
 *    driver through MIGRtpsGuid_serializeNativeEndianness).
 * 6. Begin, flush and finish run for every message: what only statistics,
 *    the corruption test hook, CRCs, protection or a failure need is in
 *    cold functions beside them, so the common case reads straight. */
#include "rtps/GeneratorImpl.h"

#include "datastruct/RedaLog.h"
#include "datastruct/WorkerStat.h"
#include "datastruct/WorkerStatRecord.h"
#include "platform/Heap.h"
#include "platform/Utility.h"
#include "rtps/SubmessageDecoder.h"

#include <cstdio>
#include <new>

const JIXLogMessageRecord MIG_LOG_GENERATOR_SERIALIZE_ASSERT_SPACE_FAILURE = {
    0x020A3001, "!space assert\n"};
const JIXLogMessageRecord MIG_LOG_GENERATOR_SERIALIZE_BUFFER_SIZE_FAILURE = {
    0x020A3003, "serialize buffer too small\n"};
const JIXLogMessageRecord MIG_LOG_GENERATOR_ENCODE_RTPS_MESSAGE_FAILURE = {
    0x020A3005, "!encode_rtps_message\n"};
const JIXLogMessageRecord MIG_LOG_GENERATOR_ENCODE_SUBMESSAGE_FAILURE = {
    0x020A3006, "!encode_submessage\n"};
const JIXLogMessageRecord MIG_LOG_FRAGMENTED_ENCODE_FAILURE_dd = {
    0x020A3007,
    "Secure DDS does not support fragmenting encoded messages that would be "
    "unfragmented if unencoded. Please either increase or decrease your "
    "transport message_size_max by %d, but do not increase it to more than "
    "%d. If you are using batching, please reduce your max_data_bytes.\n"};

using namespace jix_generator_detail;

namespace {

#define GEN_LOG(LEVEL, CONTEXT, ...)                                        \
    MIGLog_logContext((LEVEL), MIG_SUBMODULE_MASK_GENERATOR, (CONTEXT),     \
                      __VA_ARGS__)

void fillHeader(char *h, const char *magic, const uint32_t prefix[3])
{
    std::memcpy(h, magic, 4);
    h[4] = 2;
    h[5] = 1;
    h[6] = static_cast<char>(MIG_RTPS_VENDOR_ID >> 8);
    h[7] = static_cast<char>(MIG_RTPS_VENDOR_ID & 0xFF);
    for (int i = 0; i < 3; ++i) MIGRtpsByteOrder_writeBE32(h + 8 + 4 * i, prefix[i]);
}

/* Resets the message state (begin step 6 and the end of a flush). */
JIX_HOT void resetMessage(MIGGeneratorContext *c)
{
    c->sourceVersion = 0x0201;
    c->sourceVendorId = MIG_RTPS_VENDOR_ID;
    std::memcpy(c->sourcePrefix, c->prefix, sizeof c->prefix);
    std::memset(c->destPrefix, 0, sizeof c->destPrefix);
    std::memset(c->unicastReplyAddress, 0, 16);
    c->unicastReplyPort = 0;
    std::memset(c->multicastReplyAddress, 0, 16);
    c->multicastReplyPort = 0;
    c->timestampValid = 0;
    c->timestamp = {0, 0};
    c->write = c->buffer;
    c->gatherIndex = 1;
    c->gather[1] = {0, c->buffer};
    c->messageLength = 20;
    c->swap = MIGRtpsByteOrder_needsSwap(c->littleEndian);
    if (JIX_UNLIKELY(c->crcEnabled)) MIGGeneratorContext_addCrc(c);
    c->firstIndex = c->gatherIndex;
    c->protectedCount = 1;
    c->protectedLength = 0;
    c->corruptionPoint = nullptr;
    c->entityId = 0;
    std::memset(&c->receiverGuid, 0, sizeof c->receiverGuid);
    c->pristine = 1;
}

JIX_COLD __attribute__((noinline)) int stampStatRegistered(MIGGenerator *g, REDAWorker *worker,
                                                             int finishTime);

/* Takes the begin or finish time when the generator's statistics are
 * registered and on. Returns: 0 when the worker's record is missing. */
inline int stampStat(MIGGenerator *g, REDAWorker *worker, int finishTime)
{
    if (JIX_LIKELY(REDAWorkerStat_registration(&MIG_GENERATOR_STAT_PER_WORKER) == nullptr ||
                   !MIGLog_isOn(0x100, MIG_SUBMODULE_MASK_GENERATOR))) {
        return 1;
    }
    return stampStatRegistered(g, worker, finishTime);
}

/* Copies list into the private send list with the octet at point inverted
 * through a private one-octet buffer. Returns: the count sent, or 0 when
 * the point lies in none of the entries (the list is then sent as is). */
int corruptedCopy(MIGGeneratorContext *c, const VEXA_Transport_Buffer *list,
                  int count)
{
    int out = 0;
    int split = 0;
    for (int i = 0; i < count; ++i) {
        const VEXA_Transport_Buffer &b = list[i];
        const char *p = c->corruptionPoint;
        if (!split && b.length > 0 && p >= b.pointer && p < b.pointer + b.length) {
            const int32_t before = static_cast<int32_t>(p - b.pointer);
            if (before > 0) c->sendList[out++] = {before, b.pointer};
            c->corruptedOctet = static_cast<uint8_t>(~static_cast<uint8_t>(*p));
            c->sendList[out++] = {1, reinterpret_cast<char *>(&c->corruptedOctet)};
            const int32_t after = b.length - before - 1;
            if (after > 0) c->sendList[out++] = {after, b.pointer + before + 1};
            split = 1;
        } else {
            c->sendList[out++] = b;
        }
    }
    return split ? out : 0;
}

int send(MIGGeneratorContext *c, const VEXA_Transport_Buffer *list, int count,
         REDAWorker *worker)
{
    /* Begin left the group's sender (or the generator's) in c->sender, and
     * no destination array beside a group: one call serves both forms. */
    return JIXNetioSender_sendRemembered(c->sender, &c->route, c->group, c->destinations,
                                         c->destinationCount, list, count,
                                         c->transportPriority, worker);
}

JIX_COLD __attribute__((noinline)) void computeCrc(MIGGeneratorContext *c)
{
    char *body = c->gather[1].pointer + 4;
    const uint32_t length = static_cast<uint32_t>(c->messageLength);
    /* The message's order, as the CRC submessage's E flag says: a flush
     * that a large data submessage forces comes while its own order, that
     * of its sample, is still in c->swap. */
    const int swap = MIGRtpsByteOrder_needsSwap(c->littleEndian);
    uint32_t v = swap ? __builtin_bswap32(length) : length;
    std::memcpy(body, &v, 4);
    std::memset(body + 4, 0, 4);
    uint32_t crc = 0;
    int64_t left = c->messageLength;
    for (int i = 0; i <= c->gatherIndex && left > 0; ++i) {
        const int64_t n = c->gather[i].length < left ? c->gather[i].length : left;
        crc = JIXOsapiUtility_crc32(c->gather[i].pointer, static_cast<unsigned>(n), crc);
        left -= n;
    }
    if (c->crcCorruption) ++crc;
    v = swap ? __builtin_bswap32(crc) : crc;
    std::memcpy(body + 4, &v, 4);
}


/* Asks the sender for the capability and refills the cache from its
 * answer (stamp: read before the walk). Out of line: the walk and the fill
 * are not needed while the cache holds. */
__attribute__((noinline)) int refillCapability(MIGGeneratorContext *c, JIXNetioSender *sender,
                                               const JIXNetioDestinationGroup *group,
                                               const REDAWeakReference *destinations,
                                               int destinationCount, bool cacheable,
                                               uint32_t stamp, int32_t *messageSizeMax,
                                               int32_t *gatherCountMax, REDAWorker *worker)
{
    MIGGeneratorCapabilityCache &k = c->capability;
    k.valid = 0;
    const int ok = group != nullptr
                       ? JIXNetioSender_queryLeastCommonCapability(
                             sender, messageSizeMax, gatherCountMax, group, nullptr, 0, worker)
                       : JIXNetioSender_queryLeastCommonCapability(
                             sender, messageSizeMax, gatherCountMax, nullptr, destinations,
                             destinationCount, worker);
    if (!ok || !cacheable) return ok;
    k.sender = sender;
    k.group = group;
    k.destinationCount = group != nullptr ? 0 : destinationCount;
    for (int i = 0; i < k.destinationCount; ++i) k.destinations[i] = destinations[i];
    k.stamp = stamp;
    k.messageSizeMax = *messageSizeMax;
    k.gatherCountMax = *gatherCountMax;
    k.valid = 1;
    return 1;
}

/* The least common capability of the message's destinations. The sender
 * walks its tables for it; the context keeps the last answer and gives it
 * again for the same destination set while the sender's capability stamp
 * (read before the walk) has not moved. */
inline int queryCapability(MIGGeneratorContext *c, JIXNetioSender *sender,
                           const JIXNetioDestinationGroup *group,
                           const REDAWeakReference *destinations, int destinationCount,
                           int32_t *messageSizeMax, int32_t *gatherCountMax, REDAWorker *worker)
{
    MIGGeneratorCapabilityCache &k = c->capability;
    /* A group is cached with no references: one test serves both sets. */
    const int count = group != nullptr ? 0 : destinationCount;
    const bool cacheable = count >= 0 && count <= MIG_GENERATOR_CAPABILITY_DESTINATIONS_MAX &&
                           (count == 0 || destinations != nullptr);
    const uint32_t stamp = JIXNetioSender_getCapabilityStamp(sender);
    /* Hinted to hold: a miss walks the sender's tables, which costs far
     * more than the layout of this test. */
    if (JIX_LIKELY(cacheable && k.valid && k.sender == sender && k.stamp == stamp &&
                   k.group == group && k.destinationCount == count &&
                   JIXNetioSender_sameDestinations(k.destinations, destinations, count))) {
        *messageSizeMax = k.messageSizeMax;
        *gatherCountMax = k.gatherCountMax;
        return 1;
    }
    return refillCapability(c, sender, group, destinations, destinationCount, cacheable, stamp,
                            messageSizeMax, gatherCountMax, worker);
}

/* Opens the corruption window at the first begin once a duration is set
 * (the test hook). */
JIX_COLD __attribute__((noinline)) void openCorruptionWindow(MIGGenerator *generator)
{
    JIXNtpTime now;
    if (generator->clock->getTime(generator->clock, &now)) {
        generator->windowStartFrac.store(now.frac, std::memory_order_relaxed);
        generator->windowStartSec.store(now.sec, std::memory_order_relaxed);
    } else {
        MIGLog_log(JIX_LOG_BIT_WARN, MIG_SUBMODULE_MASK_GENERATOR,
                   &JIX_CLOCK_LOG_GET_TIME_FAILURE);
    }
}

}  // namespace

/* ------------------------------------------------------------------------
 * Lifecycle */

MIGGenerator *MIGGenerator_new(uint32_t hostId, uint32_t appId,
                               uint32_t instanceId, JIXNetioSender *sender,
                               const MIGGeneratorProperty *property,
                               JIXClock *clock, REDAWorkerFactory *factory)
{
    if (sender == nullptr || factory == nullptr) {
        MIGLog_log(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_GENERATOR,
                   &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    MIGGenerator *g = nullptr;
    if (!JIXOsapiHeap_allocateStructure(&g, MIGGenerator)) {
        MIGLog_log(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_GENERATOR,
                   &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                   static_cast<int>(sizeof(MIGGenerator)));
        return nullptr;
    }
    new (g) MIGGenerator();
    static const MIGGeneratorProperty defaults = MIG_GENERATOR_PROPERTY_DEFAULT;
    g->property = property != nullptr ? *property : defaults;
    if (g->property.maxGatherBufferCount < 3) g->property.maxGatherBufferCount = 3;
    g->corruptionDuration.store(g->property.corruptionDuration,
                                std::memory_order_relaxed);
    g->prefix[0] = hostId;
    g->prefix[1] = appId;
    g->prefix[2] = instanceId;
    g->clock = clock;
    g->sender = sender;
    g->factory = factory;
    g->contextPerWorker = REDAWorkerFactory_createObjectPerWorker(
        factory, nullptr, MIGGenerator_createContext, g,
        MIGGenerator_destroyContext, nullptr);
    if (g->contextPerWorker == nullptr) {
        MIGLog_log(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_GENERATOR,
                   &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        g->~MIGGenerator();
        JIXOsapiHeap_freeStructure(g);
        return nullptr;
    }
    fillHeader(g->header, "RTPS", g->prefix);
    fillHeader(g->extHeader, "RTPX", g->prefix);
    return g;
}

void MIGGenerator_delete(MIGGenerator *generator, REDAWorker *worker)
{
    if (generator == nullptr) return;
    REDAWorkerFactory_destroyObjectPerWorker(generator->factory,
                                             generator->contextPerWorker,
                                             worker);
    generator->~MIGGenerator();
    JIXOsapiHeap_freeStructure(generator);
}

void MIGGenerator_getProperty(const MIGGenerator *generator,
                              MIGGeneratorProperty *out)
{
    *out = generator->property;
    out->corruptionDuration =
        generator->corruptionDuration.load(std::memory_order_relaxed);
}

void MIGGenerator_setProperty(MIGGenerator *generator,
                              const MIGGeneratorProperty *property)
{
    generator->property = *property;
    if (generator->property.maxGatherBufferCount < 3) {
        generator->property.maxGatherBufferCount = 3;
    }
    generator->corruptionDuration.store(property->corruptionDuration,
                                        std::memory_order_relaxed);
}

void *MIGGenerator_createContext(void *param, REDAWorker *worker)
{
    static const char *const context = "MIGGenerator_createContext";
    MIGGenerator *g = static_cast<MIGGenerator *>(param);
    MIGGeneratorContext *c = nullptr;
    if (!JIXOsapiHeap_allocateStructure(&c, MIGGeneratorContext)) {
        GEN_LOG(JIX_LOG_BIT_EXCEPTION, context,
                &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                static_cast<int>(sizeof(MIGGeneratorContext)));
        return nullptr;
    }
    new (c) MIGGeneratorContext();
    c->generator = g;
    const MIGGeneratorProperty &p = g->property;
    c->capacity = p.maxGatherBufferCount + 1;
    c->bufferSize = p.maxGatherBufferCount * 64 > p.minBufferSize
                        ? p.maxGatherBufferCount * 64
                        : p.minBufferSize;
    JIXOsapiHeap_allocateArray(&c->gather, c->capacity, VEXA_Transport_Buffer);
    JIXOsapiHeap_allocateArray(&c->sendList, c->capacity + 2,
                               VEXA_Transport_Buffer);
    JIXOsapiHeap_allocateBufferAligned(&c->buffer, c->bufferSize, 4);
    if (c->gather == nullptr || c->sendList == nullptr || c->buffer == nullptr) {
        GEN_LOG(JIX_LOG_BIT_EXCEPTION, context,
                &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd, c->bufferSize, 4);
        MIGGenerator_destroyContext(c, nullptr, worker);
        return nullptr;
    }
    c->crcEnabled = p.computeCrc;
    c->crcCorruption = g->corruptionDuration.load(std::memory_order_relaxed) > 0;
    c->gather[0] = {20, g->header};
    if (p.encodeHook != nullptr && p.encodeHook->encode != nullptr) {
        if (p.messageTransform) {
            JIXOsapiHeap_allocateBufferAligned(&c->transformed.pointer,
                                               MIG_GENERATOR_TRANSFORM_BUFFER_SIZE, 4);
            if (c->transformed.pointer == nullptr) {
                GEN_LOG(JIX_LOG_BIT_EXCEPTION, context,
                        &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd, 0xffff, 4);
                MIGGenerator_destroyContext(c, nullptr, worker);
                return nullptr;
            }
        }
        if (p.submessageTransform) {
            JIXOsapiHeap_allocateBufferAligned(&c->submessageBuffer,
                                               MIG_GENERATOR_TRANSFORM_BUFFER_SIZE, 4);
            JIXOsapiHeap_allocateArray(&c->protectedList, c->capacity,
                                       VEXA_Transport_Buffer);
            if (c->submessageBuffer == nullptr || c->protectedList == nullptr) {
                GEN_LOG(JIX_LOG_BIT_EXCEPTION, context,
                        &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd, 0xffff, 4);
                MIGGenerator_destroyContext(c, nullptr, worker);
                return nullptr;
            }
            c->protectedList[0] = {20, g->header};
        }
    }
    c->hook = p.encodeHook;
    std::memcpy(c->prefix, g->prefix, sizeof c->prefix);
    c->sender = g->sender;
    c->littleEndian = 1;
    resetMessage(c);
    return c;
}

void MIGGenerator_destroyContext(void *object, void *, REDAWorker *)
{
    MIGGeneratorContext *c = static_cast<MIGGeneratorContext *>(object);
    if (c == nullptr) return;
    c->hook = nullptr;
    if (c->transformed.pointer != nullptr) {
        JIXOsapiHeap_freeBufferAligned(c->transformed.pointer);
    }
    if (c->submessageBuffer != nullptr) {
        JIXOsapiHeap_freeBufferAligned(c->submessageBuffer);
    }
    if (c->buffer != nullptr) JIXOsapiHeap_freeBufferAligned(c->buffer);
    if (c->protectedList != nullptr) JIXOsapiHeap_freeArray(c->protectedList);
    if (c->sendList != nullptr) JIXOsapiHeap_freeArray(c->sendList);
    if (c->gather != nullptr) JIXOsapiHeap_freeArray(c->gather);
    c->~MIGGeneratorContext();
    std::memset(static_cast<void *>(c), 0, sizeof *c);
    JIXOsapiHeap_freeStructure(c);
}

MIGGeneratorContext *MIGGenerator_contextMissing(const char *contextName)
{
    GEN_LOG(JIX_LOG_BIT_EXCEPTION, contextName, &JIX_LOG_GET_FAILURE_s, "context");
    return nullptr;
}

/* ------------------------------------------------------------------------
 * Messages */

JIX_HOT int MIGGenerator_beginMessage(MIGGenerator *generator, int endianness,
                              JIXNetioDestinationGroup *group,
                              const REDAWeakReference *destinations,
                              int destinationCount, int transportPriority,
                              const MIGGeneratorProtection *protection,
                              REDAWorker *worker)
{
    if (JIX_UNLIKELY(!stampStat(generator, worker, 0))) return 0;
    if (JIX_UNLIKELY(generator->corruptionDuration.load(std::memory_order_relaxed) > 0) &&
        generator->windowStartSec.load(std::memory_order_relaxed) == 0 &&
        generator->windowStartFrac.load(std::memory_order_relaxed) == 0 &&
        generator->clock != nullptr) {
        openCorruptionWindow(generator);
    }
    MIGGeneratorContext *c = MIGGenerator_getContextI(generator, worker, __func__);
    if (JIX_UNLIKELY(c == nullptr)) return 0;
    int32_t maxMessageSize = 0;
    int32_t gatherCount = 0;
    JIXNetioSender *sender = generator->sender;
    if (group != nullptr) sender = group->sender;
    if (JIX_UNLIKELY(!queryCapability(c, sender, group, destinations, destinationCount,
                                      &maxMessageSize, &gatherCount, worker))) {
        return 0;
    }
    const int32_t littleEndian = endianness == -1 ? 1 : endianness == 0 ? 0 : (endianness != 0);
    c->gather[0] = {20, generator->header};
    /* The reset at the end of the last flush (or of an earlier begin)
     * stands while no submessage was begun since and the byte order is
     * the same: it would store the same values again. */
    if (JIX_UNLIKELY(!c->pristine || c->littleEndian != littleEndian)) {
        c->littleEndian = littleEndian;
        resetMessage(c);
    }
    c->sender = sender;
    c->group = group;
    c->destinations = group != nullptr ? nullptr : destinations;
    c->destinationCount = group != nullptr ? 0 : destinationCount;
    c->gatherLimit = gatherCount < c->capacity - 1 ? gatherCount : c->capacity - 1;
    c->messageSizeLimit = maxMessageSize;
    MIGGeneratorEncodeHook *hook = generator->property.encodeHook;
    /* Protection of submessages needs the buffers of a transforming
     * context and a hook to transform with; without them the endpoint's
     * submessages would leave in clear, so the message is refused. */
    if (JIX_UNLIKELY(
            protection != nullptr && protection->submessageProtected &&
            (c->submessageBuffer == nullptr || hook == nullptr || hook->encode == nullptr))) {
        GEN_LOG(JIX_LOG_BIT_EXCEPTION, __func__, &JIX_LOG_ANY_FAILURE_s,
                "protected submessage without its transform");
        c->destinations = nullptr;
        c->destinationCount = 0;
        c->group = nullptr;
        return 0;
    }
    if (protection != nullptr) {
        c->protection = *protection;
    } else {
        std::memset(&c->protection, 0, sizeof c->protection);
    }
    c->hook = hook;
    c->transportPriority = transportPriority;
    return 1;
}

JIX_COLD int MIGGeneratorContext_refuseFit(int *reason, const char *contextName)
{
    if (reason != nullptr) *reason = MIG_GENERATOR_REASON_NO_SPACE;
    GEN_LOG(JIX_LOG_BIT_PERIODIC, contextName,
            &MIG_LOG_GENERATOR_SERIALIZE_ASSERT_SPACE_FAILURE);
    return 0;
}

JIX_COLD void MIGGeneratorContext_endSubmessageAny(MIGGeneratorContext *c, int *ok,
                                          int *reason, int size, int newBuffer,
                                          REDAWorker *worker,
                                          const char *contextName)
{
    *ok = 0;
    MIGGeneratorContext_closeStretch(c, size, newBuffer);
    if (c->protection.submessageProtected) {
        const int n = c->gatherIndex - c->submessageGatherStart + (newBuffer ? 0 : 1);
        if (n > 4) {
            GEN_LOG(JIX_LOG_BIT_EXCEPTION, contextName, &JIX_LOG_ANY_FAILURE_s,
                    "too many buffers in submessage");
            c->swap = MIGRtpsByteOrder_needsSwap(c->littleEndian);
            return;
        }
        VEXA_Transport_Buffer list[4];
        const int first = c->submessageGatherStart;
        char *firstEnd = newBuffer ? c->gather[first].pointer + c->gather[first].length
                                   : c->write;
        list[0] = {static_cast<int32_t>(firstEnd - c->submessageStart),
                   c->submessageStart};
        for (int i = 1; i < n; ++i) list[i] = c->gather[first + i];
        const uint32_t kind = c->entityId & 0x3F;
        const int encodable = kind == 0x02 || kind == 0x03 || kind == 0x04 ||
                              kind == 0x07 || kind == 0x3c || kind == 0x3d;
        REDABuffer out = {0, c->submessageBuffer + c->protectedLength};
        if (encodable && c->hook != nullptr && c->hook->encode != nullptr) {
            if (!c->hook->encode(c->hook, &out, list, n, c->entityId,
                                 c->protection.encodeParam, &c->receiverGuid,
                                 worker)) {
                GEN_LOG(JIX_LOG_BIT_EXCEPTION, contextName,
                        &MIG_LOG_GENERATOR_ENCODE_SUBMESSAGE_FAILURE);
                c->swap = MIGRtpsByteOrder_needsSwap(c->littleEndian);
                return;
            }
        }
        /* What the protected message holds so far, its header and the
         * submessages left plain included: the protected form of a
         * submessage is larger than the plain one the fit rule counted. */
        int64_t held = 0;
        for (int i = 0; i < c->protectedCount; ++i) held += c->protectedList[i].length;
        int64_t adding = 0;
        if (encodable && out.length > 0) {
            adding = out.length;
        } else {
            for (int i = 0; i < n; ++i) adding += list[i].length;
        }
        if ((encodable && out.length > 0 && c->protectedLength + out.length > 65535) ||
            held + adding > c->messageSizeLimit) {
            if (reason != nullptr) *reason = MIG_GENERATOR_REASON_NO_SPACE;
            GEN_LOG(JIX_LOG_BIT_PERIODIC, contextName,
                    &MIG_LOG_GENERATOR_SERIALIZE_ASSERT_SPACE_FAILURE);
            c->swap = MIGRtpsByteOrder_needsSwap(c->littleEndian);
            return;
        }
        if (encodable && out.length > 0) {
            c->protectedList[c->protectedCount++] = {out.length, out.pointer};
            c->protectedLength += out.length;
        } else {
            for (int i = 0; i < n; ++i) c->protectedList[c->protectedCount++] = list[i];
        }
    }
    if (size > 65536 && !MIGGeneratorContext_flush(c, worker)) {
        if (reason != nullptr) *reason = MIG_GENERATOR_REASON_FLUSH_FAILED;
        c->swap = MIGRtpsByteOrder_needsSwap(c->littleEndian);
        return;
    }
    *ok = 1;
    c->swap = MIGRtpsByteOrder_needsSwap(c->littleEndian);
}

namespace {

/* The protected message's list and its send (flush with either
 * protection on); the message protection logs its failures under the
 * flush's name. Returns: the flush's result. */
JIX_COLD __attribute__((noinline)) int sendProtected(MIGGeneratorContext *c, int count,
                                                     REDAWorker *worker)
{
    static const char *const context = "MIGGeneratorContext_flush";
    const VEXA_Transport_Buffer *list = c->gather;
    int result = 1;
    int skip = 0;
    VEXA_Transport_Buffer one;
    if (c->protection.submessageProtected && c->protectedList != nullptr) {
        /* The header of this send: "RTPX" when the message is finished
         * so, else "RTPS". */
        c->protectedList[0] = c->gather[0];
        list = c->protectedList;
        count = c->protectedCount;
    }
    if (c->protection.messageProtected && c->transformed.pointer != nullptr &&
        c->hook != nullptr && c->hook->encode != nullptr) {
        REDABuffer out = {0, c->transformed.pointer};
        if (!c->hook->encode(c->hook, &out, list, count, 0, 0, nullptr, worker)) {
            MIGLog_logContext(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_GENERATOR, context,
                              &MIG_LOG_GENERATOR_ENCODE_RTPS_MESSAGE_FAILURE);
            result = 0;
            skip = 1;
        } else if (out.length > 65535 || out.length > c->messageSizeLimit) {
            MIGLog_logContext(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_GENERATOR, context,
                              &MIG_LOG_FRAGMENTED_ENCODE_FAILURE_dd,
                              3 * (out.length - c->messageSizeLimit), 65507);
            result = 0;
            skip = 1;
        } else if (out.length > 0) {
            one = {out.length, out.pointer};
            list = &one;
            count = 1;
            /* The transformed form no longer holds the payload octet. */
            c->corruptionPoint = nullptr;
        }
    } else if (c->protection.submessageProtected && count <= 1) {
        skip = 1; /* only the header: nothing was allowed out */
    }
    if (!skip) {
        if (c->corruptionPoint != nullptr) {
            const int copied = corruptedCopy(c, list, count);
            if (copied > 0) {
                list = c->sendList;
                count = copied;
            }
        }
        if (!send(c, list, count, worker)) result = 0;
    }
    return result;
}

/* The plain message's send with the corruption test hook's private copy. */
JIX_COLD __attribute__((noinline)) int sendCorrupted(MIGGeneratorContext *c, int count,
                                                     REDAWorker *worker)
{
    const VEXA_Transport_Buffer *list = c->gather;
    const int copied = corruptedCopy(c, list, count);
    if (copied > 0) {
        list = c->sendList;
        count = copied;
    }
    return send(c, list, count, worker);
}

}  // namespace

JIX_HOT int MIGGeneratorContext_flush(MIGGeneratorContext *c, REDAWorker *worker)
{
    const int empty = c->gatherIndex == c->firstIndex &&
                      c->gather[c->gatherIndex].length == 0;
    if (JIX_UNLIKELY(empty)) return 1;
    if (JIX_UNLIKELY(c->crcEnabled)) computeCrc(c);
    const int n = c->gather[c->gatherIndex].length > 0 ? c->gatherIndex + 1
                                                      : c->gatherIndex;
    int result = 1;
    if (JIX_UNLIKELY(c->protection.submessageProtected || c->protection.messageProtected)) {
        result = sendProtected(c, n, worker);
    } else if (JIX_UNLIKELY(c->corruptionPoint != nullptr)) {
        if (!sendCorrupted(c, n, worker)) result = 0;
    } else if (JIX_UNLIKELY(!send(c, c->gather, n, worker))) {
        result = 0;
    }
    resetMessage(c);
    return result;
}

void MIGGeneratorContext_setCurrSubmessageReceiverGuid(MIGGeneratorContext *c,
                                                       uint32_t entityId)
{
    c->receiverGuid.hostId = c->destPrefix[0];
    c->receiverGuid.appId = c->destPrefix[1];
    c->receiverGuid.instanceId = c->destPrefix[2];
    c->receiverGuid.objectId = entityId;
}

namespace {

/* Ends the corruption window (the test hook) once duration seconds have
 * passed since it opened. */
JIX_COLD __attribute__((noinline)) void closeCorruptionWindow(MIGGenerator *g,
                                                              MIGGeneratorContext *c,
                                                              int32_t duration)
{
    JIXNtpTime now;
    if (g->clock->getTime(g->clock, &now)) {
        const int32_t startSec = g->windowStartSec.load(std::memory_order_relaxed);
        const uint32_t startFrac = g->windowStartFrac.load(std::memory_order_relaxed);
        int64_t elapsed = 0;
        if (startSec != 0x7FFFFFFF) {
            elapsed = static_cast<int64_t>(now.sec) - startSec;
            if (now.frac < startFrac) --elapsed;
        }
        if (elapsed > duration) {
            c->crcCorruption = 0;
            g->corruptionDuration.store(0, std::memory_order_relaxed);
        }
    }
}

inline int finish(MIGGenerator *g, REDAWorker *worker, const char *header, int window)
{
    if (JIX_UNLIKELY(!stampStat(g, worker, 1))) return 0;
    MIGGeneratorContext *c =
        MIGGenerator_getContextI(g, worker, "MIGGenerator_finishMessage");
    if (JIX_UNLIKELY(c == nullptr)) return 0;
    const int32_t duration = g->corruptionDuration.load(std::memory_order_relaxed);
    if (window && JIX_UNLIKELY(duration > 0) && g->clock != nullptr) {
        closeCorruptionWindow(g, c, duration);
    }
    c->gather[0] = {20, const_cast<char *>(header)};
    return MIGGeneratorContext_flush(c, worker);
}

}  // namespace

JIX_HOT int MIGGenerator_finishMessage(MIGGenerator *generator, REDAWorker *worker)
{
    return finish(generator, worker, generator->header, 1);
}

int MIGGenerator_finishExtMessage(MIGGenerator *generator, REDAWorker *worker)
{
    return finish(generator, worker, generator->extHeader, 0);
}

int MIGGenerator_getLastReason(MIGGenerator *generator, REDAWorker *worker)
{
    MIGGeneratorContext *c = MIGGenerator_getContextI(generator, worker, __func__);
    return c == nullptr ? 0 : c->lastReason;
}

int64_t MIGGenerator_getDroppedCount(MIGGenerator *generator,
                                     REDAWorker *worker)
{
    MIGGeneratorContext *c = MIGGenerator_getContextI(generator, worker, __func__);
    return c == nullptr ? 0 : c->dropped;
}

/* ------------------------------------------------------------------------
 * Statistics */

REDAObjectPerWorker *MIG_GENERATOR_STAT_PER_WORKER = nullptr;

namespace {

int stampStatRegistered(MIGGenerator *g, REDAWorker *worker, int finishTime)
{
    MIGGeneratorWorkerStat *stat = static_cast<MIGGeneratorWorkerStat *>(
        REDAWorkerStat_get(&MIG_GENERATOR_STAT_PER_WORKER, worker));
    if (stat == nullptr) return 0;
    if (g->clock != nullptr &&
        !g->clock->getTime(g->clock, finishTime ? &stat->finish : &stat->begin)) {
        MIGLog_log(JIX_LOG_BIT_WARN, MIG_SUBMODULE_MASK_GENERATOR,
                   &JIX_CLOCK_LOG_GET_TIME_FAILURE);
    }
    return 1;
}

}  // namespace

void *MIGGeneratorWorkerStat_new(void *param, REDAWorker *worker)
{
    return REDAWorkerStat_constructRecord<MIGGeneratorWorkerStat>(param, worker);
}

void MIGGeneratorWorkerStat_delete(void *stat, void *param, REDAWorker *worker)
{
    REDAWorkerStat_destructRecord<MIGGeneratorWorkerStat>(stat, param, worker);
}

int MIGGeneratorWorkerStat_init(REDAWorkerFactory *factory)
{
    if (!REDAWorkerStat_register(&MIG_GENERATOR_STAT_PER_WORKER, factory,
                                 "MIGGeneratorWorkerStat", MIGGeneratorWorkerStat_new,
                                 MIGGeneratorWorkerStat_delete)) {
        MIGLog_log(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_GENERATOR,
                   &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return 0;
    }
    return 1;
}

void MIGGeneratorWorkerStat_finalize(REDAWorkerFactory *factory,
                                     REDAWorker *worker)
{
    if (factory == nullptr || worker == nullptr) {
        MIGLog_log(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_GENERATOR,
                   &JIX_LOG_PRECONDITION_FAILURE);
        return;
    }
    REDAWorkerStat_unregister(&MIG_GENERATOR_STAT_PER_WORKER,
                              REDAWorkerStat_registration(&MIG_GENERATOR_STAT_PER_WORKER),
                              factory, worker);
}

char *MIGGeneratorWorkerStat_toString(const MIGGeneratorWorkerStat *stat,
                                      REDABuffer *buffer)
{
    if (stat == nullptr || buffer == nullptr || buffer->pointer == nullptr ||
        buffer->length <= 45) {
        MIGLog_log(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_GENERATOR,
                   &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    std::snprintf(buffer->pointer, static_cast<size_t>(buffer->length),
                  "{%08x,%08X}->{%08x,%08X}\n",
                  static_cast<unsigned>(stat->begin.sec),
                  static_cast<unsigned>(stat->begin.frac),
                  static_cast<unsigned>(stat->finish.sec),
                  static_cast<unsigned>(stat->finish.frac));
    buffer->length = 42;
    return buffer->pointer;
}
