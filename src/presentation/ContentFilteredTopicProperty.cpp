/* ContentFilteredTopicProperty: the packed content-filter property, its
 * signature, packed copies and the reader-side filter policy built from a
 * received property.
 *
 * Design notes
 * 1. A packed property is one pool buffer: the topic name, related topic
 *    name, filter class name and expression back to back, each with its
 *    zero octet, then the parameters. The parameters pointer names the
 *    next free octet, which is zeroed first (so that no parameters read as
 *    one empty string) and needs room of its own. totalLength ends after
 *    the last parameter, or after the expression when there are none.
 * 2. Every string written into a buffer is bounded by the room the buffer
 *    has left, whatever lengths the source claims: a string that does not
 *    end inside that room fails the operation.
 * 3. The parameters of a received property take what its totalLength
 *    leaves after the four strings (the rule of the heap copy as well);
 *    when the property names its buffer the walk, and every string that
 *    lies in the buffer, also stays inside it.
 *    More than PRES_CONTENT_FILTER_PARAMETER_MAX parameters fail the
 *    policy: a writer then serves the reader without a filter. */
#include "presentation/ContentFilteredTopicImpl.h"

#include "presentation/ParticipantTopic.h"

#include "cdr/CdrStream.h"
#include "cdr/md5.h"
#include "datastruct/WeakReferenceManager.h"

#include <cstring>

const JIXLogMessageRecord PRES_LOG_CFT_COMPILE_ERROR_d = {0x2174140,
                                                          "content filter compile error %d\n"};
const JIXLogMessageRecord PRES_LOG_CFT_HAS_ENDPOINTS_d = {
    0x2174141, "has %d endpoints on contentfilteredtopic\n"};
const JIXLogMessageRecord PRES_LOG_CFT_INVALID = {0x2174142, "invalid content filtered topic\n"};
const JIXLogMessageRecord PRES_LOG_CFT_PROPERTY_MAX_LENGTH_sdd = {
    0x2174143,
    "!copy content filtered property \"%s\" field: reached maximum length for content filter "
    "property (current length: %d, max. length: %d). Please consider increasing "
    "contentfilter_property_max_length parameter under participant's resource limits.\n"};

const char *const PRES_CONTENT_FILTER_SQL_NAME = "DDSSQL";
const char *const PRES_CONTENT_FILTER_STRING_MATCH_NAME = "DDSSTRINGMATCH";
const char *const PRES_CFT_TABLE = "contentFilteredTopic";
const char *const PRES_CFG_TABLE = "contentFilteredGroup";

namespace {

const char *const PROPERTY_ENTITY = "content filter property";

/* Writes strings back to back into a buffer of maximum octets (note 2). */
struct Packer {
    char *buffer;
    uint32_t maximum;
    uint32_t used;
    const char *sourceStart; /* the source's buffer, or NULL when unknown */
    const char *sourceEnd;

    /* Appends text with its zero octet. Returns: the copy, or NULL when it
     * does not end inside the room left (*endOut: one past the room's end,
     * or -1 when the text is not terminated inside what could be read). */
    char *append(const char *text, int64_t *endOut)
    {
        const size_t room = maximum - used;
        size_t limit = room;
        if (sourceEnd != nullptr) {
            if (text < sourceStart || text >= sourceEnd) {
                *endOut = -1;
                return nullptr;
            }
            const size_t readable = static_cast<size_t>(sourceEnd - text);
            if (readable < limit) limit = readable;
        }
        const size_t length = strnlen(text, limit);
        if (length == limit) {
            /* Not terminated inside the room (or inside the source). */
            *endOut = limit == room ? static_cast<int64_t>(used) + static_cast<int64_t>(length) + 1
                                    : -1;
            return nullptr;
        }
        char *copy = buffer + used;
        std::memmove(copy, text, length + 1);
        used += static_cast<uint32_t>(length + 1);
        return copy;
    }

    /* Zeroes the next octet as the parameters' start. Returns: it, or NULL
     * when there is no room for it. */
    char *startParameters()
    {
        if (used >= maximum) return nullptr;
        buffer[used] = '\0';
        return buffer + used;
    }
};

/* The end offset text with its zero octet reaches when it starts at used;
 * for the topic's own strings, which end. */
int64_t endAfter(uint32_t used, const char *text)
{
    return static_cast<int64_t>(used) + static_cast<int64_t>(std::strlen(text)) + 1;
}

void logTooLong(const char *context, const char *field, int64_t end, uint32_t maximum)
{
    PRESParticipant_logError(context, &PRES_LOG_CFT_PROPERTY_MAX_LENGTH_sdd, field,
                             static_cast<int>(end), static_cast<int>(maximum));
}

/* Adds the size of text with its zero octet to *total. A text inside the
 * property's buffer must end there. Returns: 1, or 0 when it does not. */
int addSizeWithZero(const PRESContentFilterProperty *property, const char *text, size_t *total)
{
    if (text == nullptr) return 1;
    const char *bufferEnd = property->buffer != nullptr ? property->buffer + property->maximum
                                                        : nullptr;
    if (bufferEnd != nullptr && text >= property->buffer && text < bufferEnd) {
        const size_t readable = static_cast<size_t>(bufferEnd - text);
        const size_t length = strnlen(text, readable);
        if (length == readable) return 0;
        *total += length + 1;
        return 1;
    }
    *total += std::strlen(text) + 1;
    return 1;
}

/* Digests a heap-form property (its strings apart) as its packed form
 * lays them out: the present strings with their zero octets, then the
 * parameters, the first totalLength - 1 octets of them. Returns: 1, or 0
 * when the length passes the strings and there are no parameters. */
int digestHeapForm(const PRESContentFilterProperty *property, uint8_t digest[16])
{
    size_t left = property->totalLength - 1;
    JIXCdrMD5Context context;
    JIXCdrMD5_init(&context);
    const char *const texts[4] = {property->contentFilterTopicName, property->relatedTopicName,
                                  property->filterClassName, property->filterExpression};
    for (const char *text : texts) {
        if (text == nullptr) continue;
        const size_t size = std::strlen(text) + 1;
        const size_t taken = size < left ? size : left;
        JIXCdrMD5_append(&context, text, static_cast<int>(taken));
        left -= taken;
    }
    if (left > 0) {
        /* The parameter buffer holds what the length leaves after the strings. */
        if (property->parameters == nullptr) return 0;
        JIXCdrMD5_append(&context, property->parameters, static_cast<int>(left));
    }
    JIXCdrMD5_finish(&context, digest);
    return 1;
}

}  // namespace

/* ========================================================================
 * Shared helpers */

int PRESContentFilteredTopic_compilesAfresh(const char *filterName)
{
    return filterName != nullptr && (std::strcmp(filterName, PRES_CONTENT_FILTER_STRING_MATCH_NAME) == 0 ||
                                     std::strcmp(filterName, PRES_CONTENT_FILTER_SQL_NAME) == 0);
}

void PRESContentFilteredTopic_logCompileError(const char *context, int32_t code, int twoIsError,
                                              int othersLogged)
{
    if (code == 1 || (code == 2 && twoIsError) || (code != 2 && othersLogged)) {
        PRESParticipant_logError(context, &PRES_LOG_CFT_COMPILE_ERROR_d, static_cast<int>(code));
    } else if (code == 2) {
        PRESParticipant_logWarning(context, &PRES_LOG_CFT_COMPILE_ERROR_d, static_cast<int>(code));
    }
}

int PRESContentFilteredTopic_notifyReader(PRESService *service, PRESPsReader *reader,
                                          const PRESContentFilterPolicy *policy,
                                          const PRESContentFilterProperty *property,
                                          REDAWorker *worker)
{
    if (service == nullptr || service->notifyOfContentFilterPolicyChange == nullptr) return 0;
    return reinterpret_cast<PRESServiceNotifyOfContentFilterPolicyChangeFunction>(
        service->notifyOfContentFilterPolicyChange)(service, reader, 1, policy, property, worker);
}

int PRESContentFilteredTopic_startCursors(REDACursorFrame &frame, PRESParticipant *p, int lockGroup,
                                          REDACursor **cursor, REDACursor **groupCursor)
{
    const int depth = frame.depth();
    *groupCursor = nullptr;
    *cursor = frame.start(p->contentFilteredTopicCursorPerWorker, PRES_CFT_TABLE);
    if (*cursor == nullptr) return 0;
    *groupCursor =
        frame.start(p->contentFilteredGroupCursorPerWorker, PRES_CFG_TABLE, lockGroup != 0);
    if (*groupCursor == nullptr) {
        frame.finishTo(depth);
        *cursor = nullptr;
        return 0;
    }
    return 1;
}

int PRESContentFilteredTopic_parametersGiven(char *const *parameters, int32_t count)
{
    if (count <= 0) return 1;
    if (parameters == nullptr) return 0;
    for (int32_t i = 0; i < count; ++i) {
        if (parameters[i] == nullptr) return 0;
    }
    return 1;
}

int32_t PRESContentFilteredTopic_ownerOf(const PRESContentFilteredTopic *topic)
{
    return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(topic)));
}

/* ========================================================================
 * Packing */

int PRESContentFilteredTopic_createFilterProperty(PRESParticipant *p,
                                                  PRESContentFilterProperty *property,
                                                  const REDAWeakReference *nameWR,
                                                  const void *readOnlyArea,
                                                  const void *readWriteArea, REDAWorker *worker)
{
    static const char *const context = "PRESContentFilteredTopic_createFilterProperty";
    const PRESContentFilteredTopicRO *ro = static_cast<const PRESContentFilteredTopicRO *>(readOnlyArea);
    const PRESContentFilteredTopicRW *rw = static_cast<const PRESContentFilteredTopicRW *>(readWriteArea);
    std::memset(property, 0, sizeof *property);
    char *buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(p->contentfilterPropertyPool));
    if (buffer == nullptr) {
        PRESParticipant_logError(context, &PRES_LOG_GET_BUFFER_FAILURE_s, PROPERTY_ENTITY);
        return 0;
    }
    Packer packer = {buffer,
                     static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(p->contentfilterPropertyPool)),
                     0, nullptr, nullptr};
    struct Field {
        const char *text;
        const char *name;
        char **member;
    };
    const char *className = PRESParticipant_getContentFilterTypeName(p, &ro->filterTypeWR, worker);
    const Field fields[4] = {
        {PRESParticipant_getStringFromStringWeakReference(p, nameWR, worker), "content filter name",
         &property->contentFilterTopicName},
        {PRESTopic_getTopicName(ro->_related_topic, worker), "related topic name",
         &property->relatedTopicName},
        {className, "filter name", &property->filterClassName},
        {rw->_filterExpression, "filter expression", &property->filterExpression},
    };
    int ok = 1;
    for (int k = 0; ok && k < 4; ++k) {
        if (fields[k].text == nullptr) {
            PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s, fields[k].name);
            ok = 0;
            break;
        }
        int64_t end = 0;
        *fields[k].member = packer.append(fields[k].text, &end);
        if (*fields[k].member == nullptr) {
            logTooLong(context, fields[k].name, endAfter(packer.used, fields[k].text),
                       packer.maximum);
            ok = 0;
        }
    }
    if (ok) {
        property->parameters = packer.startParameters();
        if (property->parameters == nullptr) {
            logTooLong(context, "filter parameters", static_cast<int64_t>(packer.used) + 1,
                       packer.maximum);
            ok = 0;
        }
    }
    for (int32_t i = 0; ok && i < rw->parameterCount; ++i) {
        int64_t end = 0;
        if (packer.append(rw->parameters[i], &end) == nullptr) {
            logTooLong(context, "filter parameters", endAfter(packer.used, rw->parameters[i]),
                       packer.maximum);
            ok = 0;
        }
    }
    if (!ok) {
        REDAFastBufferPool_returnBuffer(p->contentfilterPropertyPool, buffer);
        std::memset(property, 0, sizeof *property);
        return 0;
    }
    property->parameterCount = rw->parameterCount;
    property->maximum = packer.maximum;
    property->totalLength = packer.used;
    property->buffer = buffer;
    return 1;
}

void PRESContentFilteredTopic_destroyFilterProperty(PRESParticipant *p,
                                                    PRESContentFilterProperty *property)
{
    if (property->buffer != nullptr) {
        REDAFastBufferPool_returnBuffer(p->contentfilterPropertyPool, property->buffer);
    }
    std::memset(property, 0, sizeof *property);
}

void PRESContentFilteredTopic_createFilterSignature(const PRESContentFilterProperty *property,
                                                    PRESContentFilterPolicy *policy)
{
    char *base = property->buffer != nullptr ? property->buffer : property->contentFilterTopicName;
    if (property->totalLength == 0 || base == nullptr ||
        (property->buffer != nullptr && property->totalLength > property->maximum)) {
        /* Receivers compare all 16 octets. */
        std::memset(policy->signature, 0, sizeof policy->signature);
        return;
    }
    if (property->buffer == nullptr) {
        /* The strings lie apart: the name's allocation holds the name only. */
        if (!digestHeapForm(property, policy->signature)) {
            std::memset(policy->signature, 0, sizeof policy->signature);
        }
        return;
    }
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, base, static_cast<int>(property->totalLength));
    stream.position = base + property->totalLength - 1; /* without the final zero octet */
    JIXCdrStream_computeMD5(&stream, policy->signature);
}

int PRESParticipant_copyContentFilterProperty(PRESContentFilterProperty *destination,
                                              const PRESContentFilterProperty *source)
{
    if (destination == nullptr || source == nullptr || destination->buffer == nullptr ||
        destination->maximum < source->totalLength) {
        return 0;
    }
    Packer packer = {destination->buffer, destination->maximum, 0, source->buffer,
                     source->buffer != nullptr ? source->buffer + source->maximum : nullptr};
    const char *const texts[4] = {source->contentFilterTopicName, source->relatedTopicName,
                                  source->filterClassName, source->filterExpression};
    char **const members[4] = {&destination->contentFilterTopicName,
                               &destination->relatedTopicName, &destination->filterClassName,
                               &destination->filterExpression};
    int64_t end = 0;
    for (int k = 0; k < 4; ++k) {
        *members[k] = nullptr;
        if (texts[k] != nullptr && (*members[k] = packer.append(texts[k], &end)) == nullptr) {
            return 0;
        }
    }
    destination->parameterCount = 0;
    destination->parameters = packer.startParameters();
    if (destination->parameters == nullptr) return 0;
    const char *next = source->parameters;
    for (int32_t i = 0; i < source->parameterCount; ++i) {
        if (next == nullptr) return 0;
        const char *copy = packer.append(next, &end);
        if (copy == nullptr) return 0;
        next += std::strlen(copy) + 1;
        ++destination->parameterCount;
    }
    /* The source's own length for a well-formed source (note 1). */
    destination->totalLength = packer.used;
    return 1;
}

/* ========================================================================
 * Reader-side policies */

int PRESParticipant_createContentFilteredTopicPolicy(
    PRESParticipant *p, int *failReason, int32_t owner, const PRESContentFilterProperty *property,
    PRESContentFilterPolicy *policy, const PRESContentFilterPolicy *previousPolicy,
    void *typeCode, const char *typeName, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_createContentFilteredTopicPolicy";
    policy->doFilter = 0;
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    if (property == nullptr || property->contentFilterTopicName == nullptr) {
        if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
        return 1; /* not filtered */
    }
    if (property->relatedTopicName == nullptr || property->filterExpression == nullptr ||
        property->filterClassName == nullptr) {
        return 0;
    }
    /* Split the parameters before anything is compiled (note 3). */
    const int32_t count = property->parameterCount;
    if (count < 0 || count > PRES_CONTENT_FILTER_PARAMETER_MAX) {
        PRESParticipant_logError(context, &JIX_LOG_INVALID_s, "filter parameter count");
        return 0;
    }
    size_t strings = 0;
    if ((property->buffer != nullptr && property->totalLength > property->maximum) ||
        !addSizeWithZero(property, property->contentFilterTopicName, &strings) ||
        !addSizeWithZero(property, property->relatedTopicName, &strings) ||
        !addSizeWithZero(property, property->filterClassName, &strings) ||
        !addSizeWithZero(property, property->filterExpression, &strings)) {
        PRESParticipant_logError(context, &JIX_LOG_INVALID_s, "content filter property");
        return 0;
    }
    const char *parameters[PRES_CONTENT_FILTER_PARAMETER_MAX];
    if (count > 0) {
        const char *next = property->parameters;
        if (next == nullptr || strings > property->totalLength) {
            PRESParticipant_logError(context, &JIX_LOG_INVALID_s, "filter parameters");
            return 0;
        }
        size_t left = property->totalLength - strings;
        if (property->buffer != nullptr) {
            const char *bufferEnd = property->buffer + property->maximum;
            if (next < property->buffer || next >= bufferEnd) left = 0;
            else if (static_cast<size_t>(bufferEnd - next) < left) left = static_cast<size_t>(bufferEnd - next);
        }
        for (int32_t i = 0; i < count; ++i) {
            const size_t length = strnlen(next, left);
            if (length == left) {
                PRESParticipant_logError(context, &JIX_LOG_INVALID_s, "filter parameters");
                return 0;
            }
            parameters[i] = next;
            next += length + 1;
            left -= length + 1;
        }
    }
    PRESContentFilterTypeFunctions functions = {};
    REDAWeakReference typeWR = REDA_WEAK_REFERENCE_INVALID;
    if (!PRESParticipant_lookupContentFilterType(p, property->filterClassName, &functions, &typeWR,
                                                 0, worker)) {
        return 0;
    }
    const PRESContentFilterPolicy previous =
        previousPolicy != nullptr ? *previousPolicy : PRESContentFilterPolicy{};
    /* A previous filter of another type (a remote reader's announcement
     * may name another class) is not this type's to take: it is compiled
     * afresh and the previous filter finalized by its own type. */
    const int afresh = PRESContentFilteredTopic_compilesAfresh(property->filterClassName) ||
                       (previousPolicy != nullptr &&
                        REDAWeakReference_compare(&previous.filterTypeWR, &typeWR) != 0);
    policy->evaluate = functions.evaluate;
    policy->evaluateOnSerialized = functions.evaluateOnSerialized;
    policy->query = functions.query;
    policy->finalize = functions.finalize;
    policy->filterObject = functions.filterObject;
    policy->isBuiltin = functions.isBuiltin;
    /* also on a failed compile: the type that failed */
    policy->filterTypeWR = typeWR;
    int32_t error = 0;
    void *handle = functions.compile(owner, functions.filterObject, property->filterExpression,
                                     parameters, count, typeCode, typeName,
                                     previousPolicy != nullptr && !afresh ? previous.handle : nullptr,
                                     &error);
    if (error != 0) {
        PRESContentFilteredTopic_logCompileError(context, error, 0, 0);
        if (failReason != nullptr) *failReason = error;
        return 0;
    }
    policy->handle = handle;
    policy->doFilter = 1;
    policy->owner = owner;
    PRESContentFilteredTopic_createFilterSignature(property, policy);
    if (previousPolicy != nullptr && afresh) {
        PRESParticipant_finalizeContentFilteredTopicPolicy(
            const_cast<PRESContentFilterPolicy *>(&previous));
    }
    if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
    return 1;
}

void PRESParticipant_finalizeContentFilteredTopicPolicy(PRESContentFilterPolicy *policy)
{
    if (policy->finalize != nullptr) {
        policy->finalize(policy->owner, policy->filterObject, policy->handle);
    }
}
