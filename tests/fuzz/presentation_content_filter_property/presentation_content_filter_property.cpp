/* Fuzz entry of received content-filter properties: a packed property
 * whose strings and parameters point anywhere into a fuzzed buffer, with a
 * fuzzed length, maximum and count (up to 200), is turned into a reader
 * policy (through "DDSSQL", a checking filter, or the placeholder) and
 * packed into a destination of fuzzed room. Both must stay inside the
 * buffers they were given (AddressSanitizer) and refuse what does not
 * fit; a compiled filter sees at most 100 terminated parameters.
 *
 * Input: count, flags, then five offsets (topic name, related topic name,
 * class name, expression, parameters), length and maximum (two octets
 * each, little endian; maximum taken modulo the buffer, at least 1, and
 * the offsets modulo maximum), destination room (two octets), then the
 * buffer.
 * Flags: bits 0-3 leave the four strings out; bits 4-5 put the class name
 * at a fixed "DDSSQL" or "JIXSQLFILTER" outside the buffer. */
#include "presentation/ContentFilteredTopic.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantTestSupport.h"

#include "../ParticipantFuzzWorld.h"

#include "netio/Configurator.h"
#include "platform/MonotonicClock.h"

/* the participant's not-yet-built neighbours, as the tests have them */
#include "../../presentation/PresentationStandIns.cpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

struct World : ParticipantFuzzWorld {};

World *g_world = nullptr;
const char *g_bufferStart = nullptr; /* the current input's buffer */
const char *g_bufferEnd = nullptr;

/* Every parameter the participant hands over lies in the buffer, ends
 * there, and there are at most 100. */
void *checkingCompile(int32_t, void *, const char *, const char **parameters, int32_t count,
                      void *, const char *, void *, int32_t *error)
{
    check(count >= 0 && count <= PRES_CONTENT_FILTER_PARAMETER_MAX);
    for (int32_t i = 0; i < count; ++i) {
        const char *p = parameters[i];
        check(p >= g_bufferStart && p < g_bufferEnd);
        check(std::memchr(p, 0, static_cast<size_t>(g_bufferEnd - p)) != nullptr);
    }
    *error = count == 7 ? 2 : 0; /* a compile error now and then */
    return reinterpret_cast<void *>(0x10);
}
void nothing(int32_t, void *, void *) {}

void tearDown()
{
    World *w = g_world;
    ParticipantFuzzWorld_close(w);
    delete w;
}

World *world()
{
    if (g_world != nullptr) return g_world;
    World *&w = g_world;
    w = new World();
    ParticipantFuzzWorld_open(w);
    PRESContentFilterTypeFunctions f = {};
    f.compile = checkingCompile;
    f.finalize = nothing;
    check(PRESParticipant_registerContentFilterType(w->participant, nullptr, "DDSSQL", &f, 1,
                                                    w->worker));
    std::atexit(tearDown);
    return w;
}

uint32_t word(const uint8_t *p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr size_t header = 2 + 5 + 2 + 2 + 2;
    if (size < header + 1) return 0;
    World *w = world();
    const int32_t count = data[0] % 201;
    const uint8_t flags = data[1];
    /* The buffer: exactly the remaining octets, so any read past it is
     * seen by AddressSanitizer. */
    const size_t length = size - header;
    std::vector<char> octets(data + header, data + size);
    char *buffer = octets.data();
    g_bufferStart = buffer;
    g_bufferEnd = buffer + length;
    PRESContentFilterProperty property = {};
    property.buffer = buffer;
    property.maximum = 1 + static_cast<uint32_t>(word(data + 9) % length);
    /* Received strings lie inside what maximum says the buffer is. */
    char *at[5];
    for (int k = 0; k < 5; ++k) at[k] = buffer + data[2 + k] % property.maximum;
    property.totalLength = word(data + 7);
    property.contentFilterTopicName = (flags & 0x1) ? nullptr : at[0];
    property.relatedTopicName = (flags & 0x2) ? nullptr : at[1];
    property.filterClassName = (flags & 0x4) ? nullptr : at[2];
    property.filterExpression = (flags & 0x8) ? nullptr : at[3];
    if (flags & 0x10) property.filterClassName = const_cast<char *>("DDSSQL");
    if (flags & 0x20) property.filterClassName = const_cast<char *>("JIXSQLFILTER");
    property.parameters = at[4];
    property.parameterCount = count;
    g_bufferEnd = buffer + property.maximum;

    PRESContentFilterPolicy policy = {};
    int reason = 0;
    if (PRESParticipant_createContentFilteredTopicPolicy(w->participant, &reason, 1, &property,
                                                         &policy, nullptr, nullptr, "T",
                                                         w->worker)) {
        PRESParticipant_finalizeContentFilteredTopicPolicy(&policy);
    }

    /* A packed copy into a destination of fuzzed room. */
    const uint32_t room = word(data + 11) % 600;
    std::vector<char> destinationOctets(room == 0 ? 1 : room);
    PRESContentFilterProperty destination = {};
    destination.buffer = destinationOctets.data();
    destination.maximum = room;
    if (PRESParticipant_copyContentFilterProperty(&destination, &property)) {
        check(destination.totalLength <= room);
        check(destination.parameterCount == count);
        PRESContentFilterPolicy signature = {};
        PRESContentFilteredTopic_createFilterSignature(&destination, &signature);
    }
    return 0;
}
