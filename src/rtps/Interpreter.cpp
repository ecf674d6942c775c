/* MIGInterpreter: parsing of received RTPS messages and dispatch to the
 * registered listeners.
 *
 * Design notes.
 * 1. Every read of the message is bounded by what remains: a submessage is
 *    handled only once its header and its octetsToNextHeader lie inside the
 *    current buffer (the message, or a decode buffer), and every handler
 *    compares its fixed fields with the submessage's length first.
 * 2. The dispatch prefix is the message header's GUID prefix. INFO_SRC and
 *    a repeated header change what the listeners read from the context, not
 *    which registrations are looked up. The fallback to the prefix {0,0,0}
 *    holds for one submessage only.
 * 3. Decoded content (a protected submessage group or message) is parsed
 *    in the context's decode buffers, one for messages (SRTPS_PREFIX), one
 *    for submessage groups (SEC_PREFIX). A prefix that would decode into
 *    the buffer being parsed (any prefix in a decoded group, a message
 *    prefix in a decoded message) drops the rest; the groups of a decoded
 *    message are decoded as those of a received one.
 * 4. The CRC is computed over the covered range with its own field taken as
 *    zero, without writing into the received buffer (it may be a shared
 *    loan); a range that does not start at the message start and lie inside
 *    it, a CRC submessage under 8 octets, or a CRC inside a decoded
 *    submessage counts as corrupted. A decoded message (SRTPS_PREFIX)
 *    replaces the received one, and its CRC covers it from its own start.
 * 5. Counters are relaxed atomics kept per worker context (one writer
 *    each, so parsing threads share no counter) and summed by getStat
 *    under a leaf mutex that also guards the list of contexts; the state is
 *    stored with release and read with acquire, so a thread that sees
 *    "stopped" sees the finalizer's effects.
 *
 * States: new -> 1 running; shutdown -> 4 shutting down (table removed);
 * onFinalized (the database frees the table) -> 8 stopped; delete frees in
 * state 8 only. */
#include "rtps/Interpreter.h"

#include "datastruct/CursorOwn.h"
#include "datastruct/Hash.h"
#include "datastruct/OrderedDataType.h"
#include "datastruct/RedaLog.h"
#include "datastruct/WorkerStatRecord.h"
#include "datastruct/WorkerStat.h"
#include "platform/Heap.h"
#include "platform/Utility.h"
#include "rtps/MigLog.h"
#include "rtps/RtpsWire.h"
#include "rtps/SubmessageDecoder.h"
#include "rtps/TrustSubmessage.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

const char *const MIG_RTPS_SUBMESSAGE_ID_NAME[32] = {
    "INVALID",      "PAD",          "VAR",           "ISSUE",
    "UNKNOWN",      "UNKNOWN",      "ACK",           "HEARTBEAT",
    "GAP",          "INFO_TS",      "UNKNOWN",       "UNKNOWN",
    "INFO_SRC",     "INFO_REPLY_IP4", "INFO_DST",    "INFO_REPLY",
    "DATA_FRAG",    "NOKEY_DATA_FRAG", "NACK_FRAG",  "HEARTBEAT_FRAG",
    "DATA_SESSION", "DATA",         "DATA_FRAG_X",   "ACK_BATCH",
    "DATA_BATCH",   "HEARTBEAT_BATCH", "ACK_SESSION", "HEARTBEAT_SESSION",
    "APP_ACK",      "APP_ACK_CONF", "HEARTBEAT_VIRTUAL", "ID_31"};

REDAObjectPerWorker *MIG_INTERPRETER_STAT_PER_WORKER = nullptr;

namespace {

/* The read-only area of a listener record: 72 octets, aligned to 8,
 * compared byte by byte (padding zeroed). */
struct ListenerRO {
    union {
        MIGInterpreterListener *listener; /* not owned */
        uint64_t alignment;
    };
    uint8_t peerReference[64];
};
static_assert(sizeof(ListenerRO) == 72, "72-octet read-only area");

/* Outcome counters of one worker's context: only that worker writes them
 * (relaxed load and store, no read-modify-write), so parsing threads never
 * share a counter's cache line; MIGInterpreter_getStat sums them. */
struct Counters {
    std::atomic<uint32_t> received[32];
    std::atomic<uint32_t> parsed;
    std::atomic<uint32_t> tooShort;
    std::atomic<uint32_t> noMagic;
    std::atomic<uint32_t> badHeader;
    std::atomic<uint32_t> shortSubmessage;
};

/* The corrupted-message statistics, changed under the interpreter's area;
 * atomics so getStat and the parsing threads never race on them. */
struct CorruptStat {
    std::atomic<int64_t> corruptedSinceReset;
    std::atomic<int64_t> corruptedTotal;
    std::atomic<int32_t> lastCorruptedSec;
    std::atomic<uint32_t> lastCorruptedFrac;
};

inline void bump(std::atomic<uint32_t> &counter)
{
    counter.store(counter.load(std::memory_order_relaxed) + 1,
                  std::memory_order_relaxed);
}

/* Adds the counts of from into to (relaxed). */
void addCounters(Counters *to, const Counters &from)
{
    for (int i = 0; i < 32; ++i) {
        to->received[i].fetch_add(from.received[i].load(std::memory_order_relaxed),
                                  std::memory_order_relaxed);
    }
    to->parsed.fetch_add(from.parsed.load(std::memory_order_relaxed), std::memory_order_relaxed);
    to->tooShort.fetch_add(from.tooShort.load(std::memory_order_relaxed), std::memory_order_relaxed);
    to->noMagic.fetch_add(from.noMagic.load(std::memory_order_relaxed), std::memory_order_relaxed);
    to->badHeader.fetch_add(from.badHeader.load(std::memory_order_relaxed), std::memory_order_relaxed);
    to->shortSubmessage.fetch_add(from.shortSubmessage.load(std::memory_order_relaxed),
                                  std::memory_order_relaxed);
}

/* One remembered lookup of a worker's dispatch: the key looked up and the
 * one record it found (none: ro NULL). A lookup that found several records
 * is never remembered. */
struct DispatchCacheEntry {
    uint32_t key[5];      /* {prefix, remote, local} looked up */
    uint32_t found[5];    /* key of the record found */
    const ListenerRO *ro; /* its read-only area (not owned), or NULL */
};

/* Enough for the remote entities of a message that speaks to several
 * (ACKNACKs or HEARTBEATs for a batch of readers and writers): entries are
 * taken in turn, so a round over more entries than this misses on every
 * lookup. A miss costs one pass over the entries' tags, not their keys. */
constexpr int DISPATCH_CACHE_ENTRIES = 16;

/* The last lookups of a worker's dispatches, valid while the interpreter's
 * listener change count is the one they were made at. Only the context's
 * worker reads or writes it. */
struct DispatchCache {
    uint32_t changes; /* the change count the entries were looked up at */
    int32_t used;     /* entries filled */
    int32_t next;     /* the entry replaced next once all are filled */
    int32_t last;     /* the entry filled or found last: looked at first */
    uint32_t tags[DISPATCH_CACHE_ENTRIES]; /* dispatchTag of each entry's key */
    DispatchCacheEntry entries[DISPATCH_CACHE_ENTRIES];
};

static_assert(DISPATCH_CACHE_ENTRIES <= 32, "the tag match is a 32-bit mask");

/* A worker's context with its counters, linked in the interpreter's list
 * of live contexts. Owned by the interpreter's per-worker registration. */
struct ContextBlock {
    MIGInterpreterContext context; /* first: the context is the block */
    Counters counters;
    DispatchCache cache;
    ContextBlock *next;            /* in MIGInterpreter::contexts */
    ContextBlock *prev;
};

inline ContextBlock *blockOf(MIGInterpreterContext *c)
{
    return reinterpret_cast<ContextBlock *>(c);
}

}  // namespace

struct MIGInterpreter {
    std::atomic<int32_t> state;                 /* 1, 4 or 8 */
    std::atomic<uint32_t> listenerChanges;      /* counted before and after
                                                   every record change */
    MIGInterpreterOnStoppedListener onStopped;  /* copy; onStopped NULL: none */
    REDADatabase *database;                     /* not owned */
    uint32_t prefix[3];                         /* local GUID prefix */
    CorruptStat stat;                           /* CRC failures */
    std::mutex contextsMutex;                   /* leaf: guards contexts and
                                                   retired */
    ContextBlock *contexts;                     /* live contexts, not owned */
    Counters retired;                           /* counts of destroyed ones */
    REDACursorPerWorker *changeCursor;          /* owned */
    REDACursorPerWorker *parseCursor;           /* owned */
    REDAObjectPerWorker *contextPerWorker;      /* owned */
    JIXClock *clock;                            /* not owned; may be NULL */
    MIGInterpreterProperty property;            /* by value */
    REDAExclusiveArea *area;                    /* not owned */
    REDAWeakReference table;                    /* the listener table */
};

namespace {

const char *const TABLE = MIG_INTERPRETER_TABLE_NAME;

const REDAOrderedDataType kKeyType = {20, 4,
                                      REDAOrderedDataType_compareFiveUInt,
                                      nullptr};

int compareListenerRO(const void *left, const void *right)
{
    const int r = std::memcmp(left, right, sizeof(ListenerRO));
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

const REDAOrderedDataType kReadOnlyType = {72, 8, compareListenerRO, nullptr};

inline int isMagic(const char *p)
{
    return std::memcmp(p, "RTPS", 4) == 0 || std::memcmp(p, "RTPX", 4) == 0;
}

void keyText(const uint32_t key[5], char text[64])
{
    std::snprintf(text, 64, "%#X,%#X,%#X,%#X,%#X", key[0], key[1], key[2],
                  key[3], key[4]);
}

#define INTERP_LOG(LEVEL, ...)                                              \
    MIGLog_log((LEVEL), MIG_SUBMODULE_MASK_INTERPRETER, __VA_ARGS__)

/* Per-parse state that is not the listeners' business. */
struct ParseState {
    MIGInterpreter *interpreter;
    MIGInterpreterContext *context;
    const JIXNtpTime *receptionTime;
    REDAWorker *worker;
    uint32_t dispatchPrefix[3]; /* from the message header */
    int dispatchOn;             /* INFO_DST names this participant */
    int protectedMessage;       /* came through an SRTPS_PREFIX */
    int isRtpsProtected;        /* property snapshot */
    int checkCrc;               /* property snapshot */
    MIGInterpreterDecodeHook *decodeHook; /* property snapshot */
    char *messageStart;         /* the received message */
    int messageLength;
    MIGInterpreterWorkerStat *timing; /* NULL unless timing is on */
    Counters *counters;         /* the worker's own */
};

/* The buffer a submessage loop walks (the "where" argument of the loop and
 * its handlers). Each decode buffer is written by one kind of prefix: the
 * message one by SRTPS_PREFIX, the submessage one by SEC_PREFIX. */
enum Buffer { RECEIVED, DECODED_MESSAGE, DECODED_SUBMESSAGE };

/* What a handler tells the submessage loop. */
/* END: the message is complete (a decoded protected message replaced its
 * rest). */
enum Outcome { CONTINUE, END, DROP_REST, DROP_MESSAGE };

/* The rare parts of a parse (timing, failures, logging above the default,
 * secure and CRC submessages) sit out of line or at the end, so a message
 * of DATA, HEARTBEAT or ACKNACK submessages runs straight through. */

/* Only with timing on, or for a corrupted message. */
JIX_COLD __attribute__((noinline)) void stamp(ParseState *st, JIXNtpTime *where)
{
    if (st->interpreter->clock == nullptr) return;
    if (!st->interpreter->clock->getTime(st->interpreter->clock, where)) {
        INTERP_LOG(JIX_LOG_BIT_WARN, &JIX_CLOCK_LOG_GET_TIME_FAILURE);
    }
}

JIX_COLD __attribute__((noinline)) Outcome shortSubmessage(ParseState *st, int have, int need)
{
    INTERP_LOG(JIX_LOG_BIT_WARN, &JIX_LOG_INSUFFICIENT_SPACE_FAILURE_dd, have, need);
    bump(st->counters->shortSubmessage);
    return DROP_REST;
}

/* Reads version, vendor and prefix after the 4-octet magic at p.
 * Returns: 1, or 0 (logged) for a refused version. */
inline int parseHeader(MIGInterpreterContext *c, const char *p)
{
    const auto *u = reinterpret_cast<const uint8_t *>(p);
    c->sourceVersion = static_cast<uint16_t>((u[0] << 8) | u[1]);
    c->sourceVendorId = static_cast<uint16_t>((u[2] << 8) | u[3]);
    c->sourceGuidPrefix[0] = MIGRtpsByteOrder_readBE32(p + 4);
    c->sourceGuidPrefix[1] = MIGRtpsByteOrder_readBE32(p + 8);
    c->sourceGuidPrefix[2] = MIGRtpsByteOrder_readBE32(p + 12);
    c->extraFlags = 0;
    if (JIX_UNLIKELY(u[0] != 2)) {
        MIGLog_logContext(JIX_LOG_BIT_WARN, MIG_SUBMODULE_MASK_INTERPRETER,
                          "MIGInterpreter_parseHeader", &JIX_LOG_ANY_FAILURE_s,
                          "version");
        return 0;
    }
    if (JIX_UNLIKELY(u[1] == 0)) {
        MIGLog_logContext(JIX_LOG_BIT_WARN, MIG_SUBMODULE_MASK_INTERPRETER,
                          "MIGInterpreter_parseHeader", &JIX_LOG_ANY_FAILURE_s,
                          "version 2.X");
        return 0;
    }
    return 1;
}

void deliver(ParseState *st, const ListenerRO *ro)
{
    if (JIX_UNLIKELY(st->timing != nullptr)) stamp(st, &st->timing->dispatch);
    ro->listener->onSubmessage(ro->listener, st->context, st->receptionTime,
                               ro->peerReference, st->worker);
}

inline const ListenerRO *listenerAt(REDACursor *cursor)
{
    return static_cast<const ListenerRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
}

inline const uint32_t *keyAt(REDACursor *cursor)
{
    return static_cast<const uint32_t *>(REDACursor_getKeyFnc(cursor));
}

/* Calls, from the positioned record on, every record whose prefix and
 * remote entity are those of key. */
void deliverRun(ParseState *st, REDACursor *cursor, const uint32_t key[5])
{
    do {
        if (std::memcmp(keyAt(cursor), key, 16) != 0) break;
        deliver(st, listenerAt(cursor));
    } while (REDACursor_gotoNextFnc(cursor));
}

/* Returns: whether the 5-word dispatch keys a and b are equal. */
inline bool sameDispatchKey(const uint32_t a[5], const uint32_t b[5])
{
    return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3]) | (a[4] ^ b[4])) == 0;
}

/* Returns: a 32-bit digest of a dispatch key; equal keys, equal tags. */
inline uint32_t dispatchTag(const uint32_t key[5])
{
    return (key[0] ^ key[1] ^ key[2]) + key[3] * 0x9E3779B1u + key[4] * 0x85EBCA77u;
}

void remember(DispatchCache *cache, const uint32_t key[5], const uint32_t found[5],
              const ListenerRO *ro)
{
    DispatchCacheEntry *e = nullptr;
    if (cache->used < DISPATCH_CACHE_ENTRIES) {
        cache->last = cache->used++;
    } else {
        cache->last = cache->next;
        cache->next = (cache->next + 1) % DISPATCH_CACHE_ENTRIES;
    }
    e = &cache->entries[cache->last];
    cache->tags[cache->last] = dispatchTag(key);
    std::memcpy(e->key, key, sizeof e->key);
    if (found != nullptr) std::memcpy(e->found, found, sizeof e->found);
    e->ro = ro;
}

/* After a remembered record was delivered and the registrations changed
 * meanwhile: calls the records of key's prefix and remote entity that
 * follow found in the table (from found's place when it went). */
void continueAfterRemembered(ParseState *st, const uint32_t found[5], const uint32_t key[5])
{
    REDACursor *cursor = st->context->cursor;
    if (!REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, found)) return;
    /* Go on after the record delivered (or where it was). */
    if (std::memcmp(keyAt(cursor), found, 5 * sizeof(uint32_t)) != 0 ||
        REDACursor_gotoNextFnc(cursor)) {
        deliverRun(st, cursor, key);
    }
}

/* Looks up {prefix, remote, local} and calls the records found.
 *
 * A lookup is remembered in the worker's cache and served from it while
 * no listener was asserted or removed since: the change count is raised
 * before a record is unlinked, so a count unchanged since this parse's
 * cursor started means the remembered record was not removed before the
 * start, and the cursor keeps it readable. When a listener called here
 * changes the registrations, the walk over records of the same remote
 * entity goes on from the table itself, as without the cache. */
int dispatchWithPrefix(ParseState *st, const uint32_t prefix[3],
                       uint32_t remote, uint32_t local)
{
    REDACursor *cursor = st->context->cursor;
    const uint32_t key[5] = {prefix[0], prefix[1], prefix[2], remote, local};
    DispatchCache *cache = &blockOf(st->context)->cache;
    std::atomic<uint32_t> &changes = st->interpreter->listenerChanges;
    const uint32_t now = changes.load(std::memory_order_seq_cst);
    if (now != cache->changes) {
        cache->changes = now;
        cache->used = 0;
        cache->next = 0;
        cache->last = 0;
    }
    /* A worker mostly meets the lookup it met last (looked at by the
     * caller) or the one filled or found after it (a message that goes
     * over the same entities in the same order); else the entries whose
     * tag is the key's, found in one pass without a branch per entry. */
    const DispatchCacheEntry *hit = nullptr;
    const int after = cache->last + 1 < cache->used ? cache->last + 1 : 0;
    uint32_t matches = 0;
    if (cache->used > 0 && sameDispatchKey(cache->entries[after].key, key)) {
        hit = &cache->entries[after];
        cache->last = after;
    } else {
        const uint32_t tag = dispatchTag(key);
        for (int i = 0; i < cache->used; ++i) {
            matches |= static_cast<uint32_t>(cache->tags[i] == tag) << i;
        }
    }
    while (matches != 0) {
        const int i = __builtin_ctz(matches);
        matches &= matches - 1;
        if (sameDispatchKey(cache->entries[i].key, key)) {
            hit = &cache->entries[i];
            cache->last = i;
            break;
        }
    }
    if (hit != nullptr) {
        const DispatchCacheEntry &e = *hit;
        if (e.ro == nullptr) return 0;
        deliver(st, e.ro);
        if (local == 0 && changes.load(std::memory_order_seq_cst) != now) {
            continueAfterRemembered(st, e.found, key);
        }
        return 1;
    }
    if (local != 0) {
        if (!REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
            remember(cache, key, nullptr, nullptr);
            return 0;
        }
        const ListenerRO *ro = listenerAt(cursor);
        remember(cache, key, key, ro);
        deliver(st, ro);
        return 1;
    }
    if (!REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, key) ||
        std::memcmp(keyAt(cursor), key, 16) != 0) {
        remember(cache, key, nullptr, nullptr);
        return 0;
    }
    uint32_t found[5];
    std::memcpy(found, keyAt(cursor), sizeof found);
    const ListenerRO *first = listenerAt(cursor);
    deliver(st, first);
    if (!REDACursor_gotoNextFnc(cursor)) {
        if (changes.load(std::memory_order_seq_cst) == now) remember(cache, key, found, first);
        return 1;
    }
    if (std::memcmp(keyAt(cursor), key, 16) != 0) {
        /* One record only, unless the registrations changed meanwhile. */
        if (changes.load(std::memory_order_seq_cst) == now) remember(cache, key, found, first);
        return 1;
    }
    deliverRun(st, cursor, key);
    return 1;
}

/* The lookup of dispatchWithPrefix the worker met last, served in the
 * caller's frame when the change count is still the one it was made at
 * (the usual case: the same writer again).
 * Returns: 1 delivered, 0 remembered as finding nothing, -1 not the one
 * met last (dispatchWithPrefix decides). */
inline int dispatchRemembered(ParseState *st, const uint32_t prefix[3], uint32_t remote,
                              uint32_t local)
{
    DispatchCache *cache = &blockOf(st->context)->cache;
    std::atomic<uint32_t> &changes = st->interpreter->listenerChanges;
    const uint32_t now = changes.load(std::memory_order_seq_cst);
    if (now != cache->changes || cache->last >= cache->used) return -1;
    const DispatchCacheEntry &e = cache->entries[cache->last];
    if (((e.key[0] ^ prefix[0]) | (e.key[1] ^ prefix[1]) | (e.key[2] ^ prefix[2]) |
         (e.key[3] ^ remote) | (e.key[4] ^ local)) != 0) {
        return -1;
    }
    if (e.ro == nullptr) return 0;
    deliver(st, e.ro);
    /* The count first: a change of the registrations during the listener
     * call is the rare case, whatever the local entity. */
    if (JIX_UNLIKELY(changes.load(std::memory_order_seq_cst) != now) && local == 0) {
        const uint32_t key[5] = {prefix[0], prefix[1], prefix[2], remote, local};
        continueAfterRemembered(st, e.found, key);
    }
    return 1;
}

void dispatch(ParseState *st, uint32_t remote, uint32_t local)
{
    static const uint32_t anyPrefix[3] = {0, 0, 0};
    const int remembered = dispatchRemembered(st, st->dispatchPrefix, remote, local);
    if (remembered > 0) return;
    if (remembered < 0 && dispatchWithPrefix(st, st->dispatchPrefix, remote, local)) return;
    dispatchWithPrefix(st, anyPrefix, remote, local);
}

int isDataForm(uint32_t id)
{
    return id == MIG_RTPS_DATA_SESSION || id == MIG_RTPS_DATA ||
           id == MIG_RTPS_DATA_FRAG_X || id == MIG_RTPS_DATA_BATCH;
}

/* 1: remote = readerId, local = writerId (submessages for a local writer);
 * 2: remote = writerId, local = readerId; 0: not an entity submessage. */
int entityKind(uint32_t id)
{
    switch (id) {
    case MIG_RTPS_ACKNACK:
    case MIG_RTPS_NACK_FRAG:
    case MIG_RTPS_ACK_BATCH:
    case MIG_RTPS_ACK_SESSION:
    case MIG_RTPS_APP_ACK:
        return 1;
    case MIG_RTPS_HEARTBEAT:
    case MIG_RTPS_GAP:
    case MIG_RTPS_HEARTBEAT_FRAG:
    case MIG_RTPS_HEARTBEAT_BATCH:
    case MIG_RTPS_HEARTBEAT_SESSION:
    case MIG_RTPS_APP_ACK_CONF:
    case MIG_RTPS_HEARTBEAT_VIRTUAL:
    case MIG_RTPS_DATA_SESSION:
    case MIG_RTPS_DATA:
    case MIG_RTPS_DATA_FRAG_X:
    case MIG_RTPS_DATA_BATCH:
        return 2;
    default:
        return 0;
    }
}

/* kind: entityKind of the submessage (1 or 2). */
Outcome handleEntity(ParseState *st, char *p, int length, int kind)
{
    MIGInterpreterContext *c = st->context;
    const int little = c->flags & 0x01;
    const int data = isDataForm(c->submessageId);
    const int need = data ? 12 : 8;
    if (JIX_UNLIKELY(length < need)) return shortSubmessage(st, length, need);
    if (data) {
        const auto *u = reinterpret_cast<const uint8_t *>(p);
        c->extraFlags = static_cast<uint16_t>((u[0] << 8) | u[1]);
        c->octetsToInlineQos = MIGRtpsByteOrder_read16(p + 2, little);
        p += 4;
        length -= 4;
    }
    c->readerId = MIGRtpsByteOrder_readBE32(p);
    c->writerId = MIGRtpsByteOrder_readBE32(p + 4);
    c->body = p + 8;
    c->submessageLength = length - 8;
    if (data) c->octetsToInlineQos = static_cast<uint16_t>(c->octetsToInlineQos - 8);
    if (JIX_UNLIKELY(st->isRtpsProtected) && !st->protectedMessage && c->writerId != 0x000100c2u &&
        c->writerId != 0x000201c3u && c->writerId != 0xff0202c3u) {
        INTERP_LOG(JIX_LOG_BIT_WARN, &JIX_LOG_ANY_FAILURE_s,
                   "received unencoded rtps message. Unacceptable due to "
                   "is_rtps_protected = true");
        return DROP_REST;
    }
    if (!st->dispatchOn) return CONTINUE;
    if (kind == 1) {
        dispatch(st, c->readerId, c->writerId);
    } else {
        dispatch(st, c->writerId, c->readerId);
    }
    return CONTINUE;
}

/* Stores a 32-bit IPv4 address in submessage order into octets 12 to 15. */
void storeIpv4(uint8_t address[16], uint32_t v)
{
    std::memset(address, 0, 12);
    address[12] = static_cast<uint8_t>(v >> 24);
    address[13] = static_cast<uint8_t>(v >> 16);
    address[14] = static_cast<uint8_t>(v >> 8);
    address[15] = static_cast<uint8_t>(v);
}

int allZero(const uint8_t *p, int n)
{
    for (int i = 0; i < n; ++i) {
        if (p[i] != 0) return 0;
    }
    return 1;
}

/* INFO_REPLY of another implementation: the unicast locator list, then
 * the multicast one when M is set; the first locator of each is taken (an
 * all-zero unicast address, or an empty unicast list, leaves the previous
 * one in place). A list running past the body is logged with the octets
 * left for it and the octets it needs. */
JIX_COLD __attribute__((noinline)) Outcome infoReplyLocators(ParseState *st, const char *p,
                                                             int length)
{
    MIGInterpreterContext *c = st->context;
    const int little = c->flags & 0x01;
    MIGSubmessageInfoReply reply;
    if (MIGSubmessageDecoder_decodeInfoReply(&reply, p, length, c->flags) < 0) {
        if (reply.unicastSize > length) return shortSubmessage(st, length, reply.unicastSize);
        return shortSubmessage(st, length - reply.unicastSize, reply.multicastSize);
    }
    uint32_t kind = 0;
    uint8_t address[16];
    if (reply.unicastFirst != nullptr) {
        MIGSubmessageDecoder_readLocator(reply.unicastFirst, little, &kind, &c->unicastReplyPort,
                                         address);
        if (!allZero(address, 16)) std::memcpy(c->unicastReplyAddress, address, 16);
    }
    if (reply.multicastFirst != nullptr) {
        MIGSubmessageDecoder_readLocator(reply.multicastFirst, little, &kind,
                                         &c->multicastReplyPort, c->multicastReplyAddress);
    } else {
        std::memset(c->multicastReplyAddress, 0, 16);
        c->multicastReplyPort = 0;
    }
    return CONTINUE;
}

/* INFO_REPLY of this implementation's peers: the reversed 16-octet
 * addresses without count or kind (a form kept on purpose for them). */
Outcome infoReplyAddresses(ParseState *st, const char *p, int length)
{
    MIGInterpreterContext *c = st->context;
    MIGSubmessageInfoReplyAddresses reply;
    if (MIGSubmessageDecoder_decodeInfoReplyAddresses(&reply, p, length, c->flags) < 0) {
        return shortSubmessage(st, length,
                               length < reply.unicastSize
                                   ? reply.unicastSize
                                   : reply.unicastSize + reply.multicastSize);
    }
    if (!allZero(reply.unicastAddress, 16)) {
        std::memcpy(c->unicastReplyAddress, reply.unicastAddress, 16);
    }
    c->unicastReplyPort = reply.unicastPort;
    std::memcpy(c->multicastReplyAddress, reply.multicastAddress, 16);
    c->multicastReplyPort = reply.multicastPort;
    return CONTINUE;
}

Outcome handleInfo(ParseState *st, char *p, int length)
{
    MIGInterpreterContext *c = st->context;
    const int little = c->flags & 0x01;
    switch (c->submessageId) {
    case MIG_RTPS_INFO_TS:
        if (c->flags & 0x02) {
            c->timestampValid = 0;
            return CONTINUE;
        }
    {
        MIGSubmessageInfoTimestamp ts;
        if (MIGSubmessageDecoder_decodeInfoTimestamp(&ts, p, length, c->flags) < 0) {
            return shortSubmessage(st, length, 8);
        }
        c->timestamp = ts.timestamp;
        c->timestampValid = 1;
        return CONTINUE;
    }
    case MIG_RTPS_INFO_SRC: {
        MIGSubmessageInfoSource src;
        if (MIGSubmessageDecoder_decodeInfoSource(&src, p, length, little) < 0) {
            return shortSubmessage(st, length, 20);
        }
        storeIpv4(c->unicastReplyAddress, src.ipv4Address);
        c->unicastReplyPort = 0;
        c->sourceVersion = src.version;
        c->sourceVendorId = src.vendorId;
        c->sourceGuidPrefix[0] = src.guidPrefix[0];
        c->sourceGuidPrefix[1] = src.guidPrefix[1];
        c->sourceGuidPrefix[2] = src.guidPrefix[2];
        std::memset(c->multicastReplyAddress, 0, 16);
        c->multicastReplyPort = 0;
        c->timestampValid = 0;
        if ((src.version >> 8) != 2) {
            INTERP_LOG(JIX_LOG_BIT_WARN, &JIX_LOG_ANY_FAILURE_s, "version");
            bump(st->counters->badHeader);
            return DROP_REST;
        }
        return CONTINUE;
    }
    case MIG_RTPS_INFO_REPLY_IP4: {
        MIGSubmessageInfoReplyIp4 reply;
        if (MIGSubmessageDecoder_decodeInfoReplyIp4(&reply, p, length, c->flags) < 0) {
            return shortSubmessage(st, length, length < 8 ? 8 : 16);
        }
        uint8_t address[16];
        storeIpv4(address, reply.unicastAddress);
        if (!allZero(address, 16)) std::memcpy(c->unicastReplyAddress, address, 16);
        c->unicastReplyPort = reply.unicastPort;
        if (reply.hasMulticast) {
            storeIpv4(c->multicastReplyAddress, reply.multicastAddress);
            c->multicastReplyPort = reply.multicastPort;
        } else {
            std::memset(c->multicastReplyAddress, 0, 16);
            c->multicastReplyPort = 0;
        }
        return CONTINUE;
    }
    case MIG_RTPS_INFO_REPLY:
        if (c->sourceVendorId != MIG_RTPS_VENDOR_ID) return infoReplyLocators(st, p, length);
        return infoReplyAddresses(st, p, length);
    default: { /* INFO_DST */
        MIGSubmessageInfoDestination dst;
        if (MIGSubmessageDecoder_decodeInfoDestination(&dst, p, length) < 0) {
            return shortSubmessage(st, length, 12);
        }
        for (int i = 0; i < 3; ++i) {
            const uint32_t w = dst.guidPrefix[i];
            c->destGuidPrefix[i] = w != 0 ? w : c->localGuidPrefix[i];
        }
        st->dispatchOn = std::memcmp(c->destGuidPrefix, c->localGuidPrefix,
                                     sizeof c->destGuidPrefix) == 0;
        return CONTINUE;
    }
    }
}

/* Verifies a CRC submessage whose contents (length octets) start at p:
 * in the received message, or in the decoded message that replaced it
 * (not in a decoded submessage, which has no message start). */
Outcome handleCrc(ParseState *st, char *p, int length, Buffer where)
{
    MIGInterpreterContext *c = st->context;
    int ok = 0;
    if (where != DECODED_SUBMESSAGE && length >= 8) {
        const uint32_t covered = MIGRtpsByteOrder_read32(p, c->flags & 0x01);
        const uint32_t expected = MIGRtpsByteOrder_read32(p + 4, c->flags & 0x01);
        const char *start = st->messageStart;
        const char *field = p + 4;
        if (covered <= static_cast<uint32_t>(st->messageLength) &&
            field + 4 <= start + covered) {
            static const char zeros[4] = {0, 0, 0, 0};
            const unsigned before = static_cast<unsigned>(field - start);
            uint32_t crc = JIXOsapiUtility_crc32(start, before, 0);
            crc = JIXOsapiUtility_crc32(zeros, 4, crc);
            crc = JIXOsapiUtility_crc32(field + 4, covered - before - 4, crc);
            ok = crc == expected;
        }
    }
    if (ok) return CONTINUE;
    INTERP_LOG(JIX_LOG_BIT_LOCAL, &JIX_LOG_ANY_s,
               "Incorrect CRC detected. Updating statistics. Dropping entire "
               "message");
    MIGInterpreter *in = st->interpreter;
    JIXNtpTime now = {0, 0};
    stamp(st, &now);
    if (REDAWorker_enterExclusiveArea(st->worker, nullptr, in->area)) {
        in->stat.corruptedSinceReset.fetch_add(1, std::memory_order_relaxed);
        in->stat.corruptedTotal.fetch_add(1, std::memory_order_relaxed);
        in->stat.lastCorruptedSec.store(now.sec, std::memory_order_relaxed);
        in->stat.lastCorruptedFrac.store(now.frac, std::memory_order_relaxed);
        REDAWorker_leaveExclusiveArea(st->worker, nullptr, in->area);
    }
    return DROP_MESSAGE;
}

Outcome parseSubmessages(ParseState *st, char *cur, char *end, Buffer where, int maxSubmessages);

/* Handles a SEC_PREFIX group starting at the prefix header h. */
Outcome handleSecPrefix(ParseState *st, char *h, char *end, char **next)
{
    MIGInterpreterContext *c = st->context;
    if (c->decodedSubmessage.pointer == nullptr) {
        INTERP_LOG(JIX_LOG_BIT_WARN, &JIX_LOG_ANY_FAILURE_s,
                   "received unexpected encoded submessage");
        return DROP_REST;
    }
    /* Walk the prefix, the body and an optional postfix, each checked
     * against the end. */
    char *p = h;
    int parts = 0;
    for (; parts < 3; ++parts) {
        if (end - p < 4) break;
        const uint8_t id = static_cast<uint8_t>(p[0]);
        if (parts == 2 && id != MIG_RTPS_SEC_POSTFIX) break;
        const int length = MIGRtpsByteOrder_read16(p + 2, p[1] & 0x01);
        if (length > end - p - 4) {
            parts = -1;
            break;
        }
        p += 4 + length;
    }
    if (parts < 2) {
        INTERP_LOG(JIX_LOG_BIT_REMOTE, &JIX_LOG_ANY_FAILURE_s,
                   "malformed secure submessage");
        return DROP_REST;
    }
    const REDABuffer in = {static_cast<int32_t>(p - h), h};
    REDABuffer out = {0, c->decodedSubmessage.pointer};
    MIGInterpreterDecodeHook *hook = st->decodeHook;
    if (hook == nullptr ||
        !hook->decode(hook, &out, &in, 0, st->dispatchPrefix, st->worker) ||
        out.length <= 0 || out.length > MIG_INTERPRETER_DECODE_BUFFER_SIZE) {
        INTERP_LOG(JIX_LOG_BIT_REMOTE, &JIX_LOG_ANY_FAILURE_s,
                   "decode_submessage failure");
        return DROP_REST;
    }
    *next = p;
    const Outcome o =
        parseSubmessages(st, out.pointer, out.pointer + out.length, DECODED_SUBMESSAGE, 1);
    return o;
}

Outcome handleSrtpsPrefix(ParseState *st)
{
    MIGInterpreterContext *c = st->context;
    if (c->decodedMessage.pointer == nullptr) {
        INTERP_LOG(JIX_LOG_BIT_WARN, &JIX_LOG_ANY_FAILURE_s,
                   "received unexpected encoded rtps message");
        return DROP_REST;
    }
    const REDABuffer in = {st->messageLength, st->messageStart};
    REDABuffer out = {0, c->decodedMessage.pointer};
    MIGInterpreterDecodeHook *hook = st->decodeHook;
    if (hook == nullptr ||
        !hook->decode(hook, &out, &in, 1, st->dispatchPrefix, st->worker) ||
        out.length <= 0 || out.length > MIG_INTERPRETER_DECODE_BUFFER_SIZE) {
        INTERP_LOG(JIX_LOG_BIT_REMOTE, &JIX_LOG_ANY_FAILURE_s,
                   "decode_rtps_message failure");
        return DROP_REST;
    }
    if (out.length < 20) {
        return shortSubmessage(st, out.length, 20);
    }
    st->protectedMessage = 1;
    /* A CRC in the decoded message covers it from its own start. */
    st->messageStart = out.pointer;
    st->messageLength = out.length;
    const Outcome o =
        parseSubmessages(st, out.pointer + 20, out.pointer + out.length, DECODED_MESSAGE, -1);
    /* The decoded message replaces the rest of the received one. */
    return o == CONTINUE ? END : o;
}

/* Logs in the name of the submessage loop. */
#define SUBMESSAGE_LOG(LEVEL, ...) \
    MIGLog_logContext((LEVEL), MIG_SUBMODULE_MASK_INTERPRETER, "parseSubmessages", __VA_ARGS__)

/* The line of a received submessage (finer status detail). */
JIX_COLD __attribute__((noinline)) void logSubmessage(const MIGInterpreterContext *c, uint32_t id)
{
    SUBMESSAGE_LOG(JIX_LOG_BIT_PERIODIC, &MIG_LOG_INTERPRETER_RECEIVED_sXX,
                   MIG_RTPS_SUBMESSAGE_ID_NAME[id], c->sourceGuidPrefix[0], c->sourceGuidPrefix[1]);
}

/* A submessage that names no entity (id, its header at cur, its contents
 * of length octets), for the submessage loop: the INFO ones, the secure
 * ones, CRC, PAD and unknown ones. *next moves past a SEC_PREFIX group.
 * Out of line: the entity submessages are the bulk of the traffic. */
__attribute__((noinline)) Outcome handleOther(ParseState *st, uint32_t id, char *cur,
                                              char *contents, int length, char *end, Buffer where,
                                              char **next)
{
    switch (id) {
    case MIG_RTPS_INFO_TS:
    case MIG_RTPS_INFO_SRC:
    case MIG_RTPS_INFO_REPLY_IP4:
    case MIG_RTPS_INFO_DST:
    case MIG_RTPS_INFO_REPLY: return handleInfo(st, contents, length);
    case MIG_RTPS_SEC_BODY:
        SUBMESSAGE_LOG(JIX_LOG_BIT_REMOTE, &JIX_LOG_ANY_s, "skipping SEC_BODY");
        return CONTINUE;
    case MIG_RTPS_SEC_POSTFIX:
        SUBMESSAGE_LOG(JIX_LOG_BIT_REMOTE, &JIX_LOG_ANY_s, "skipping SEC_POSTFIX");
        return CONTINUE;
    case MIG_RTPS_SRTPS_POSTFIX:
        SUBMESSAGE_LOG(JIX_LOG_BIT_REMOTE, &JIX_LOG_ANY_s, "skipping SRTPS_POSTFIX");
        return CONTINUE;
    case MIG_RTPS_SEC_PREFIX:
    case MIG_RTPS_SRTPS_PREFIX:
        /* A prefix in what its own decode buffer holds would decode over
         * it; a group in a decoded message decodes into the other one. */
        if (where == DECODED_SUBMESSAGE ||
            (where == DECODED_MESSAGE && id == MIG_RTPS_SRTPS_PREFIX)) {
            SUBMESSAGE_LOG(JIX_LOG_BIT_REMOTE, &JIX_LOG_ANY_FAILURE_s,
                           "malformed secure submessage");
            return DROP_REST;
        }
        /* SRTPS: never CONTINUE, the decoded message replaces the rest. */
        if (id == MIG_RTPS_SRTPS_PREFIX) return handleSrtpsPrefix(st);
        return handleSecPrefix(st, cur, end, next);
    case MIG_RTPS_CRC:
        if (st->checkCrc && st->context->sourceVendorId == MIG_RTPS_VENDOR_ID) {
            return handleCrc(st, contents, length, where);
        }
        return CONTINUE;
    default:
        /* The vendor-specific range means something only from our own
         * vendor: another vendor's submessages there are skipped. */
        if (id >= MIG_RTPS_VENDOR_SPECIFIC_FIRST_ID) return CONTINUE;
        if (id & 0x40) {
            SUBMESSAGE_LOG(JIX_LOG_BIT_WARN, &JIX_LOG_ANY_FAILURE_s,
                           "invalid submessage drops entire message");
            return DROP_REST;
        }
        return CONTINUE;
    }
}

/* What repeatedHeader tells the submessage loop. */
struct HeaderStep {
    Outcome outcome; /* CONTINUE: go on at next */
    char *next;      /* the first submessage after the header */
};

/* A header inside the message at cur (rare), left octets before end:
 * read like the message's own, it changes what the listeners read, not
 * the dispatch prefix. */
JIX_COLD __attribute__((noinline)) HeaderStep repeatedHeader(ParseState *st, char *cur, char *end,
                                                             int left)
{
    if (left < 20) return {shortSubmessage(st, left, 20), cur};
    if (!parseHeader(st->context, cur + 4)) {
        bump(st->counters->badHeader);
        return {DROP_REST, cur};
    }
    cur += 20;
    if (cur >= end) return {shortSubmessage(st, 0, 4), cur};
    left = static_cast<int>(end - cur);
    if (left < 4) return {shortSubmessage(st, left, 4), cur};
    return {CONTINUE, cur};
}

/* Walks the submessages from cur to end; at most maxSubmessages of them
 * when that is not negative. Returns: CONTINUE at the end. */
Outcome parseSubmessages(ParseState *st, char *cur, char *end, Buffer where, int maxSubmessages)
{
    MIGInterpreterContext *c = st->context;
    int handled = 0;
    while (cur < end && (maxSubmessages < 0 || handled < maxSubmessages)) {
        int left = static_cast<int>(end - cur);
        if (JIX_UNLIKELY(left < 4)) return shortSubmessage(st, left, 4);
        if (JIX_UNLIKELY(isMagic(cur))) {
            const HeaderStep h = repeatedHeader(st, cur, end, left);
            if (h.outcome != CONTINUE) return h.outcome;
            cur = h.next;
            left = static_cast<int>(end - cur);
        }
        const uint32_t id = static_cast<uint8_t>(cur[0]);
        c->flags = static_cast<uint8_t>(cur[1]);
        int length = MIGRtpsByteOrder_read16(cur + 2, c->flags & 0x01);
        char *contents = cur + 4;
        /* (left is at least 4, so a length of 0 always fits.) */
        if (JIX_UNLIKELY(length > left - 4)) return shortSubmessage(st, left - 4, length);
        /* 0: the submessage runs to the end (not for INFO_TS and PAD). */
        if (length == 0 && id != MIG_RTPS_INFO_TS && id != MIG_RTPS_PAD) length = left - 4;
        char *next = contents + length;
        c->submessageId = id;
        c->submessageLength = length;
        c->arrivedProtected = where != RECEIVED;
        if (JIX_LIKELY(id < 32)) {
            bump(st->counters->received[id]);
            if (JIX_UNLIKELY(MIGLog_isOn(JIX_LOG_BIT_PERIODIC, MIG_SUBMODULE_MASK_INTERPRETER))) {
                logSubmessage(c, id);
            }
        }
        const int kind = entityKind(id);
        const Outcome o = kind != 0 ? handleEntity(st, contents, length, kind)
                                    : handleOther(st, id, cur, contents, length, end, where, &next);
        if (JIX_UNLIKELY(o != CONTINUE)) return o;
        cur = next;
        ++handled;
    }
    return CONTINUE;
}

/* ------------------------------------------------------------------------
 * Per-worker objects */

void *createContext(void *param, REDAWorker *worker)
{
    MIGInterpreter *in = static_cast<MIGInterpreter *>(param);
    REDACursor *cursor = static_cast<REDACursor *>(
        REDAWorker_assertObject(worker, in->parseCursor->registration));
    if (cursor == nullptr) {
        MIGLog_logContext(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_INTERPRETER,
                          "MIGInterpreter_createContext",
                          &JIX_LOG_ASSERT_FAILURE_s, TABLE);
        return nullptr;
    }
    ContextBlock *block = nullptr;
    if (!JIXOsapiHeap_allocateStructure(&block, ContextBlock)) {
        MIGLog_logContext(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_INTERPRETER,
                          "MIGInterpreter_createContext",
                          &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(ContextBlock)));
        return nullptr;
    }
    new (block) ContextBlock();
    MIGInterpreterContext *c = &block->context;
    c->cursor = cursor;
    std::memcpy(c->localGuidPrefix, in->prefix, sizeof in->prefix);
    if (in->property.decodeBuffers) {
        char *a = nullptr;
        char *b = nullptr;
        JIXOsapiHeap_allocateBufferAligned(&a, MIG_INTERPRETER_DECODE_BUFFER_SIZE, 4);
        JIXOsapiHeap_allocateBufferAligned(&b, MIG_INTERPRETER_DECODE_BUFFER_SIZE, 4);
        if (a == nullptr || b == nullptr) {
            MIGLog_logContext(JIX_LOG_BIT_EXCEPTION,
                              MIG_SUBMODULE_MASK_INTERPRETER,
                              "MIGInterpreter_createContext",
                              &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd,
                              MIG_INTERPRETER_DECODE_BUFFER_SIZE, 4);
            if (a != nullptr) JIXOsapiHeap_freeBufferAligned(a);
            if (b != nullptr) JIXOsapiHeap_freeBufferAligned(b);
            block->~ContextBlock();
            JIXOsapiHeap_freeStructure(block);
            return nullptr;
        }
        c->decodedMessage = {MIG_INTERPRETER_DECODE_BUFFER_SIZE, a};
        c->decodedSubmessage = {MIG_INTERPRETER_DECODE_BUFFER_SIZE, b};
    }
    std::lock_guard<std::mutex> lock(in->contextsMutex);
    block->next = in->contexts;
    if (in->contexts != nullptr) in->contexts->prev = block;
    in->contexts = block;
    return c;
}

void destroyContext(void *object, void *param, REDAWorker *)
{
    MIGInterpreterContext *c = static_cast<MIGInterpreterContext *>(object);
    if (c == nullptr) return;
    MIGInterpreter *in = static_cast<MIGInterpreter *>(param);
    ContextBlock *block = blockOf(c);
    {
        /* Keep the worker's counts after its context is gone. */
        std::lock_guard<std::mutex> lock(in->contextsMutex);
        addCounters(&in->retired, block->counters);
        if (block->prev != nullptr) block->prev->next = block->next;
        if (block->next != nullptr) block->next->prev = block->prev;
        if (in->contexts == block) in->contexts = block->next;
    }
    if (c->decodedMessage.pointer != nullptr) {
        JIXOsapiHeap_freeBufferAligned(c->decodedMessage.pointer);
    }
    if (c->decodedSubmessage.pointer != nullptr) {
        JIXOsapiHeap_freeBufferAligned(c->decodedSubmessage.pointer);
    }
    block->~ContextBlock();
    JIXOsapiHeap_freeStructure(block);
}

void onFinalized(void *param, void *, void *, REDAWorker *worker)
{
    MIGInterpreter *in = static_cast<MIGInterpreter *>(param);
    MIGLog_logContext(JIX_LOG_BIT_LOCAL, MIG_SUBMODULE_MASK_INTERPRETER,
                      "MIGInterpreter_onFinalized", &JIX_LOG_STOP_s,
                      "interpreter");
    if (in->onStopped.onStopped != nullptr) {
        in->onStopped.onStopped(in, in->onStopped.param, worker);
    }
    in->state.store(MIG_INTERPRETER_STATE_STOPPED, std::memory_order_release);
}

/* Frees what new built, in reverse order (accepts a half-built one). */
void destroy(MIGInterpreter *in, REDAWorker *worker)
{
    if (in->contextPerWorker != nullptr) {
        REDAWorkerFactory_destroyObjectPerWorker(
            REDADatabase_getWorkerFactory(in->database), in->contextPerWorker,
            worker);
    }
    if (in->parseCursor != nullptr) {
        REDADatabase_destroyCursorPerWorker(in->database, in->parseCursor,
                                            worker);
    }
    if (in->changeCursor != nullptr) {
        REDADatabase_destroyCursorPerWorker(in->database, in->changeCursor,
                                            worker);
    }
    in->~MIGInterpreter();
    JIXOsapiHeap_freeStructure(in);
}

/* Starts and locks the worker's change cursor. Returns: it, or NULL. */
REDACursor *startLocked(MIGInterpreter *in, const char *context,
                        REDAWorker *worker)
{
    REDACursor *cursor = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(in->changeCursor, &cursor,
                                                     nullptr, worker)) {
        MIGLog_logContext(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_INTERPRETER,
                          context, &REDA_LOG_CURSOR_START_FAILURE_s, TABLE);
        return nullptr;
    }
    if (!REDACursor_lockTable(cursor, nullptr)) {
        MIGLog_logContext(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_INTERPRETER,
                          context, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s, TABLE);
        REDACursor_finish(cursor);
        return nullptr;
    }
    return cursor;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Lifecycle */

MIGInterpreter *MIGInterpreter_new(REDADatabase *database,
                                   REDAExclusiveArea *area, uint32_t hostId,
                                   uint32_t appId, uint32_t instanceId,
                                   const MIGInterpreterOnStoppedListener *onStopped,
                                   const MIGInterpreterProperty *property,
                                   JIXClock *clock, REDAWorker *worker)
{
    static const char *const context = "MIGInterperter_new";
    if (database == nullptr || area == nullptr || worker == nullptr) {
        MIGLog_logContext(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_INTERPRETER,
                          context, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    MIGInterpreter *in = nullptr;
    if (!JIXOsapiHeap_allocateStructure(&in, MIGInterpreter)) {
        MIGLog_logContext(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_INTERPRETER,
                          context, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(MIGInterpreter)));
        return nullptr;
    }
    new (in) MIGInterpreter();
    in->database = database;
    in->area = area;
    in->prefix[0] = hostId;
    in->prefix[1] = appId;
    in->prefix[2] = instanceId;
    if (onStopped != nullptr) in->onStopped = *onStopped;
    in->clock = clock;
    static const MIGInterpreterProperty defaults = MIG_INTERPRETER_PROPERTY_DEFAULT;
    in->property = property != nullptr ? *property : defaults;

    const REDAHashDefinition hash = {REDAHash_hashSimpleQuadInt,
                                     in->property.listenerTableBuckets};
    if (!REDADatabase_createTable(database, &in->table, TABLE, &kKeyType,
                                  &kReadOnlyType, nullptr, &hash, area,
                                  onFinalized, in, nullptr, nullptr,
                                  &in->property.listenerTableGrowth, nullptr,
                                  worker)) {
        MIGLog_logContext(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_INTERPRETER,
                          context, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s,
                          TABLE);
        destroy(in, worker);
        return nullptr;
    }
    in->changeCursor = REDADatabase_createCursorPerWorker(database, &in->table);
    in->parseCursor = in->changeCursor == nullptr
                          ? nullptr
                          : REDADatabase_createCursorPerWorker(database, &in->table);
    in->contextPerWorker =
        in->parseCursor == nullptr
            ? nullptr
            : REDAWorkerFactory_createObjectPerWorker(
                  REDADatabase_getWorkerFactory(database), "MIGInterpreterContext",
                  createContext, in, destroyContext, in);
    if (in->contextPerWorker == nullptr) {
        MIGLog_logContext(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_INTERPRETER,
                          context, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        /* Remove the table and let the database free it now, while the
         * interpreter its finalizer reports to still exists (no user
         * listener is told: creation failed). */
        in->onStopped.onStopped = nullptr;
        REDACursorOwn_removeTable(database, &in->table, worker);
        int empty = 0;
        REDADatabase_cleanup(database, &empty, worker);
        destroy(in, worker);
        return nullptr;
    }
    in->state.store(MIG_INTERPRETER_STATE_RUNNING, std::memory_order_release);
    return in;
}

int MIGInterpreter_shutdown(MIGInterpreter *interpreter, REDAWorker *worker)
{
    if (interpreter == nullptr) return 0;
    interpreter->state.store(MIG_INTERPRETER_STATE_SHUTTING_DOWN,
                             std::memory_order_release);
    REDACursor *cursor = startLocked(interpreter, __func__, worker);
    if (cursor == nullptr) return 0;
    if (!REDACursor_removeTable(cursor, nullptr, nullptr)) {
        MIGLog_log(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_INTERPRETER,
                   &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, TABLE);
    }
    REDACursor_finish(cursor);
    return 1;
}

int MIGInterpreter_delete(MIGInterpreter *interpreter, REDAWorker *worker)
{
    if (interpreter == nullptr) return 0;
    const int state = interpreter->state.load(std::memory_order_acquire);
    if (state == MIG_INTERPRETER_STATE_RUNNING ||
        state == MIG_INTERPRETER_STATE_SHUTTING_DOWN) {
        MIGLog_log(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_INTERPRETER,
                   &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    destroy(interpreter, worker);
    return 1;
}

int MIGInterpreter_getState(const MIGInterpreter *interpreter)
{
    return interpreter->state.load(std::memory_order_acquire);
}

void MIGInterpreter_getProperty(const MIGInterpreter *interpreter,
                                MIGInterpreterProperty *out)
{
    *out = interpreter->property;
}

void MIGInterpreter_setProperty(MIGInterpreter *interpreter,
                                const MIGInterpreterProperty *property)
{
    interpreter->property = *property;
}

/* ------------------------------------------------------------------------
 * Parsing */

JIX_HOT MIGInterpreterContext *MIGInterpreter_getContext(MIGInterpreter *interpreter,
                                                         REDAWorker *worker)
{
    MIGInterpreterContext *c = static_cast<MIGInterpreterContext *>(
        REDAWorker_assertObject(worker, interpreter->contextPerWorker));
    if (JIX_UNLIKELY(c == nullptr)) {
        MIGLog_log(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_INTERPRETER,
                   &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        return nullptr;
    }
    c->sourceVersion = 0x0201;
    c->sourceVendorId = 0;
    std::memset(c->sourceGuidPrefix, 0, sizeof c->sourceGuidPrefix);
    std::memcpy(c->destGuidPrefix, interpreter->prefix, sizeof c->destGuidPrefix);
    std::memset(c->unicastReplyAddress, 0, 16);
    c->unicastReplyPort = 0;
    std::memset(c->multicastReplyAddress, 0, 16);
    c->multicastReplyPort = 0;
    c->timestamp = {0, 0};
    c->timestampValid = 0;
    c->extraFlags = 0;
    c->octetsToInlineQos = 0;
    c->readerId = 0;
    c->writerId = 0;
    c->submessageId = 1;
    c->submessageLength = 0;
    c->body = nullptr;
    c->flags = 0;
    return c;
}

namespace {

/* Timing on: the worker's timing record, with the parse's start taken. */
JIX_COLD __attribute__((noinline)) MIGInterpreterWorkerStat *startTiming(ParseState *st,
                                                                         REDAWorker *worker)
{
    MIGInterpreterWorkerStat *timing = static_cast<MIGInterpreterWorkerStat *>(
        REDAWorkerStat_get(&MIG_INTERPRETER_STAT_PER_WORKER, worker));
    st->timing = timing;
    if (timing != nullptr) stamp(st, &timing->parseStart);
    return timing;
}

}  // namespace

JIX_HOT void MIGInterpreter_parseBuffer(MIGInterpreter *interpreter, MIGInterpreterContext *context,
                                        char *message, int length, const JIXNtpTime *receptionTime,
                                        REDAWorker *worker)
{
    ParseState st;
    st.interpreter = interpreter;
    st.context = context;
    st.receptionTime = receptionTime;
    st.worker = worker;
    st.dispatchOn = 1;
    st.protectedMessage = 0;
    st.isRtpsProtected = interpreter->property.isRtpsProtected;
    st.checkCrc = interpreter->property.checkCrc;
    st.decodeHook = interpreter->property.decodeHook;
    st.messageStart = message;
    st.messageLength = length;
    st.timing = nullptr;
    if (JIX_UNLIKELY(REDAWorkerStat_registration(&MIG_INTERPRETER_STAT_PER_WORKER) != nullptr &&
                     MIGLog_isOn(0x100, MIG_SUBMODULE_MASK_INTERPRETER))) {
        startTiming(&st, worker);
    }
    st.counters = &blockOf(context)->counters;
    Counters &stat = *st.counters;
    if (JIX_UNLIKELY(message == nullptr || length <= 19)) {
        INTERP_LOG(JIX_LOG_BIT_WARN, &JIX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                   length, 20);
        bump(stat.tooShort);
        return;
    }
    if (JIX_UNLIKELY(!isMagic(message))) {
        INTERP_LOG(JIX_LOG_BIT_WARN, &JIX_LOG_ANY_FAILURE_s, "RTPS");
        bump(stat.noMagic);
        return;
    }
    if (JIX_UNLIKELY(!parseHeader(context, message + 4))) {
        bump(stat.badHeader);
        return;
    }
    std::memcpy(st.dispatchPrefix, context->sourceGuidPrefix,
                sizeof st.dispatchPrefix);
    if (JIX_UNLIKELY(!REDACursor_startFnc(context->cursor, nullptr))) {
        INTERP_LOG(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_START_FAILURE_s,
                   TABLE);
        return;
    }
    const Outcome o = parseSubmessages(&st, message + 20, message + length, RECEIVED, -1);
    REDACursor_finish(context->cursor);
    if (JIX_LIKELY(o == CONTINUE || o == END)) bump(stat.parsed);
    if (JIX_UNLIKELY(st.timing != nullptr)) stamp(&st, &st.timing->parseEnd);
}

JIX_HOT void MIGInterpreter_parse(MIGInterpreter *interpreter, MIGInterpreterContext *context,
                                  const MIGInterpreterMessage *message, REDAWorker *worker)
{
    MIGInterpreter_parseBuffer(interpreter, context,
                               message->message.buffer.pointer,
                               message->message.buffer.length,
                               &message->receptionTime, worker);
}

/* ------------------------------------------------------------------------
 * Registrations */

namespace {

/* Counted before a record is linked or unlinked (so no parse serves a
 * remembered lookup of a record unlinked before its cursor started) and
 * after (so none serves one made before a record was linked). */
void noteListenerChange(MIGInterpreter *in)
{
    in->listenerChanges.fetch_add(1, std::memory_order_seq_cst);
}

}  // namespace

int MIGInterpreter_assertListener(MIGInterpreter *interpreter,
                                  const uint32_t key[5],
                                  const MIGInterpreterListener *listener,
                                  const uint8_t peerReference[64],
                                  REDAWorker *worker)
{
    if (interpreter == nullptr || key == nullptr || listener == nullptr ||
        peerReference == nullptr || worker == nullptr) {
        MIGLog_log(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_INTERPRETER,
                   &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    REDACursor *cursor = startLocked(interpreter, __func__, worker);
    if (cursor == nullptr) return 0;
    ListenerRO ro;
    std::memset(&ro, 0, sizeof ro);
    ro.listener = const_cast<MIGInterpreterListener *>(listener);
    std::memcpy(ro.peerReference, peerReference, 64);
    /* An existing record stays as it is, whatever it holds. */
    int existed = REDACursor_gotoKeyEqual(cursor, nullptr, key);
    int ok = existed;
    if (!existed) {
        noteListenerChange(interpreter);
        ok = REDACursor_assertRecord(cursor, nullptr, &existed, nullptr, key, &ro);
        noteListenerChange(interpreter);
    }
    REDACursor_finish(cursor);
    char text[64];
    if (!ok) {
        keyText(key, text);
        MIGLog_log(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_INTERPRETER,
                   &JIX_LOG_ASSERT_FAILURE_s, text);
        return 0;
    }
    if (existed) {
        keyText(key, text);
        MIGLog_log(JIX_LOG_BIT_WARN, MIG_SUBMODULE_MASK_INTERPRETER,
                   &JIX_LOG_ALREADY_CREATED_s, text);
    }
    return 1;
}

int MIGInterpreter_removeListener(MIGInterpreter *interpreter,
                                  const uint32_t key[5], REDAWorker *worker)
{
    static const char *const context = "MIGInterpreter_remove";
    if (interpreter == nullptr || key == nullptr || worker == nullptr) {
        MIGLog_logContext(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_INTERPRETER,
                          context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    REDACursor *cursor = startLocked(interpreter, context, worker);
    if (cursor == nullptr) return 0;
    char text[64];
    keyText(key, text);
    int ok = 1;
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        MIGLog_logContext(JIX_LOG_BIT_WARN, MIG_SUBMODULE_MASK_INTERPRETER,
                          context, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, text);
        ok = 0;
    } else {
        noteListenerChange(interpreter);
        if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            MIGLog_logContext(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_INTERPRETER,
                              context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                              text);
            ok = 0;
        }
        noteListenerChange(interpreter);
    }
    REDACursor_finish(cursor);
    return ok;
}

/* ------------------------------------------------------------------------
 * Statistics */

void MIGInterpreter_getStat(MIGInterpreter *interpreter,
                            MIGInterpreterStat *out, int reset,
                            REDAWorker *worker)
{
    {
        std::lock_guard<std::mutex> lock(interpreter->contextsMutex);
        Counters sum;
        for (auto &r : sum.received) r.store(0, std::memory_order_relaxed);
        sum.parsed.store(0);
        sum.tooShort.store(0);
        sum.noMagic.store(0);
        sum.badHeader.store(0);
        sum.shortSubmessage.store(0);
        addCounters(&sum, interpreter->retired);
        for (ContextBlock *b = interpreter->contexts; b != nullptr; b = b->next) {
            addCounters(&sum, b->counters);
        }
        for (int i = 0; i < 32; ++i) {
            out->received[i] = sum.received[i].load(std::memory_order_relaxed);
        }
        out->parsed = sum.parsed.load(std::memory_order_relaxed);
        out->tooShort = sum.tooShort.load(std::memory_order_relaxed);
        out->noMagic = sum.noMagic.load(std::memory_order_relaxed);
        out->badHeader = sum.badHeader.load(std::memory_order_relaxed);
        out->shortSubmessage = sum.shortSubmessage.load(std::memory_order_relaxed);
    }
    CorruptStat &s = interpreter->stat;
    const int entered = REDAWorker_enterExclusiveArea(worker, nullptr,
                                                      interpreter->area);
    out->corruptedSinceReset = s.corruptedSinceReset.load(std::memory_order_relaxed);
    out->corruptedTotal = s.corruptedTotal.load(std::memory_order_relaxed);
    out->lastCorrupted.sec = s.lastCorruptedSec.load(std::memory_order_relaxed);
    out->lastCorrupted.frac = s.lastCorruptedFrac.load(std::memory_order_relaxed);
    if (reset) s.corruptedSinceReset.store(0, std::memory_order_relaxed);
    if (entered) REDAWorker_leaveExclusiveArea(worker, nullptr, interpreter->area);
}

void *MIGInterpreterWorkerStat_new(void *param, REDAWorker *worker)
{
    return REDAWorkerStat_constructRecord<MIGInterpreterWorkerStat>(param, worker);
}

void MIGInterpreterWorkerStat_delete(void *stat, void *param, REDAWorker *worker)
{
    REDAWorkerStat_destructRecord<MIGInterpreterWorkerStat>(stat, param, worker);
}

int MIGInterpreterWorkerStat_init(REDAWorkerFactory *factory)
{
    if (!REDAWorkerStat_register(&MIG_INTERPRETER_STAT_PER_WORKER, factory,
                                 "MIGInterpreterWorkerStat", MIGInterpreterWorkerStat_new,
                                 MIGInterpreterWorkerStat_delete)) {
        MIGLog_log(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_INTERPRETER,
                   &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return 0;
    }
    return 1;
}

void MIGInterpreterWorkerStat_finalize(REDAWorkerFactory *factory,
                                       REDAWorker *worker)
{
    if (factory == nullptr || worker == nullptr) {
        MIGLog_log(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_INTERPRETER,
                   &JIX_LOG_PRECONDITION_FAILURE);
        return;
    }
    REDAWorkerStat_unregister(&MIG_INTERPRETER_STAT_PER_WORKER,
                              REDAWorkerStat_registration(&MIG_INTERPRETER_STAT_PER_WORKER),
                              factory, worker);
}

char *MIGInterpreterWorkerStat_toString(const MIGInterpreterWorkerStat *stat,
                                        REDABuffer *buffer)
{
    if (stat == nullptr || buffer == nullptr || buffer->pointer == nullptr ||
        buffer->length < 70) {
        MIGLog_log(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_INTERPRETER,
                   &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    std::snprintf(buffer->pointer, static_cast<size_t>(buffer->length),
                  "{%08x,%08X}->{%08x,%08X}->{%08x,%08X}\n",
                  static_cast<unsigned>(stat->parseStart.sec),
                  static_cast<unsigned>(stat->parseStart.frac),
                  static_cast<unsigned>(stat->dispatch.sec),
                  static_cast<unsigned>(stat->dispatch.frac),
                  static_cast<unsigned>(stat->parseEnd.sec),
                  static_cast<unsigned>(stat->parseEnd.frac));
    buffer->length = 63;
    return buffer->pointer;
}
