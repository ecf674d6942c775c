/* Internal helpers shared by the AnonWriterService*.cpp files only: log
 * shorthands, cursor start and release, locator, time and reference
 * helpers. Layer: reliability. Threads: as the service. */
#ifndef RELIABILITY_ANONWRITERSERVICEIMPL_H
#define RELIABILITY_ANONWRITERSERVICEIMPL_H

#include "reliability/AnonWriterService.h"
#include "reliability/CommendLog.h"
#include "reliability/Facade.h"

#include "datastruct/Cursor.h"
#include "datastruct/CursorFrame.h"
#include "netio/Locator.h"
#include "netio/Sender.h"
#include "rtps/Generator.h"
#include "rtps/MigLog.h"

#include <cstring>

#define ANW_LOG(LEVEL, CONTEXT, ...) \
    COMMENDLog_logContext((LEVEL), COMMEND_SUBMODULE_MASK_ANON_WRITER, (CONTEXT), __VA_ARGS__)
#define ANW_ERROR(CONTEXT, ...) ANW_LOG(JIX_LOG_BIT_EXCEPTION, CONTEXT, __VA_ARGS__)
#define ANW_WARN(CONTEXT, ...) ANW_LOG(JIX_LOG_BIT_WARN, CONTEXT, __VA_ARGS__)

namespace jix_anw {

constexpr const char *WRITER_TABLE = COMMEND_ANON_WRITER_SERVICE_TABLE_NAME_WRITER;
constexpr const char *READER_TABLE = COMMEND_ANON_WRITER_SERVICE_TABLE_NAME_REMOTE_READER;

typedef COMMENDAnonWriterServiceWriterRO WriterRO;
typedef COMMENDAnonWriterServiceWriterRW WriterRW;
typedef COMMENDAnonWriterServiceRemoteReaderRW ReaderRW;
typedef COMMENDAnonWriterServiceRemoteReaderKey ReaderKey;
typedef COMMENDAnonWriterServiceDestinationNode DestinationNode;

/* The logger of the writer's cursor frames, and the frame of one
 * operation: its cursors, finished in reverse order on exit. */
inline constexpr REDACursorFrameLogger LOGGER = {COMMENDLog_logFrameLine,
                                                 COMMEND_SUBMODULE_MASK_ANON_WRITER};
using Cursors = REDACursorFrameOf<2>;

inline COMMENDAnonWriterService *asService(COMMENDWriterService *s)
{
    return reinterpret_cast<COMMENDAnonWriterService *>(s);
}

inline REDAWeakReference noReference()
{
    REDAWeakReference r = REDA_WEAK_REFERENCE_INVALID;
    return r;
}
inline bool isValid(const REDAWeakReference &r) { return r.manager != nullptr && r.index != -1; }

inline JIXNetioLocator noLocator()
{
    JIXNetioLocator l;
    std::memset(&l, 0, sizeof l);
    l.kind = -1;
    return l;
}
inline bool isNone(const JIXNetioLocator &l)
{
    const JIXNetioLocator none = noLocator();
    return JIXNetioLocator_compare(&l, &none) == 0;
}

inline bool timeIsZero(const JIXNtpTime &t) { return t.sec == 0 && t.frac == 0; }
inline bool timeIsInfinite(const JIXNtpTime &t) { return t.sec == 0x7FFFFFFF; }
inline bool sameTime(const JIXNtpTime &a, const JIXNtpTime &b)
{
    return a.sec == b.sec && a.frac == b.frac;
}

/* a + b, the fractions carried into the seconds; infinite when either
 * is, or when the sum reaches the infinite seconds. */
inline JIXNtpTime addTime(const JIXNtpTime &a, const JIXNtpTime &b)
{
    JIXNtpTime t;
    const uint64_t frac = uint64_t(a.frac) + b.frac;
    const int64_t sec = int64_t(a.sec) + b.sec + static_cast<int64_t>(frac >> 32);
    if (timeIsInfinite(a) || timeIsInfinite(b) || sec >= 0x7FFFFFFF) {
        t.sec = 0x7FFFFFFF;
        t.frac = 0xFFFFFFFFu;
        return t;
    }
    t.sec = static_cast<int32_t>(sec);
    t.frac = static_cast<uint32_t>(frac);
    return t;
}

/* The protection record the generator takes, from a writer's 24 opaque
 * octets. */
inline MIGGeneratorProtection protectionOf(const uint8_t (&securityInfo)[24])
{
    MIGGeneratorProtection p;
    std::memset(&p, 0, sizeof p);
    std::memcpy(&p, securityInfo, sizeof p < sizeof securityInfo ? sizeof p : sizeof securityInfo);
    return p;
}

/* The destination descriptor of locator for a writer. */
inline JIXNetioLocatorInfo descriptorOf(const JIXNetioLocator &locator, int32_t priority,
                                        const JIXNetioAliasList aliases)
{
    JIXNetioLocatorInfo info;
    std::memset(&info, 0, sizeof info);
    info.locator.kind = locator.kind;
    std::memcpy(info.locator.address, locator.address, sizeof info.locator.address);
    info.locator.port = locator.port;
    info.transport_priority = priority;
    std::memcpy(info.aliasList, aliases, sizeof info.aliasList);
    info.aliasList[sizeof info.aliasList - 1] = '\0';
    return info;
}

/* Adds a destination for locator outside any group (the descriptor with
 * the writer's priority and aliases). Inline: the service's creation and
 * the acknowledgment's reply both add one.
 * Returns: 1 with *out, or 0. */
inline int addLooseDestination(COMMENDAnonWriterService *me, REDAWeakReference *out,
                               const JIXNetioLocator &locator, int32_t priority,
                               const JIXNetioAliasList aliases, REDAWorker *worker)
{
    const JIXNetioLocatorInfo info = descriptorOf(locator, priority, aliases);
    int32_t excess = 0;
    int32_t count = 0;
    return JIXNetioSender_addDestination(me->facade->sender, &excess, &count, nullptr, 0, out,
                                         nullptr, &info, worker);
}

}  // namespace jix_anw

#endif
