/* The C interface's part of the service-request channel, as the
 * two-participant tests stand it in: the service request record
 * ({service_id, instance_id, request_body}) and its keyed type plug-in
 * (key: service_id then instance_id; CDR little-endian), the topic-query
 * request body (the selection, sync sequence number, topic name and
 * querying reader's GUID in the parameter-list CDR form, extended member
 * headers, little-endian), the builtin channel forwarder that lends a
 * received request's presentation form, and the reader listener that
 * takes the requests of the builtin service-request reader and hands each
 * to the participant's builtin channel dispatch.
 * Threads: the listener runs on the reader's receive thread; the
 * forwarder's one lent form is guarded by its mutex. */
#ifndef TESTS_PRESENTATION_SERVICEREQUESTTESTCHANNEL_H
#define TESTS_PRESENTATION_SERVICEREQUESTTESTCHANNEL_H

#include "presentation/ParticipantBuiltinChannel.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/PsServicePropertyCheck.h"
#include "presentation/PsServiceTopicQuery.h"
#include "presentation/TypePlugin.h"

#include "cdr/CdrPrimitive.h"
#include "cdr/CdrStream.h"
#include "cdr/md5.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace servicerequest {

// The one service id whose requests the Forwarder below turns into a presentation form; it refuses
// others.
constexpr int32_t kTopicQueryServiceId = 1;
// Capacity of Request::body. deserialize refuses a longer body, and sampleMaxSize counts it in
// full.
constexpr uint32_t kBodyMax = 512;

struct Request {
    // Together with instanceId this is the key, 4 + 16 = 20 octets on the wire.
    int32_t serviceId;
    // Holds a GUID in network order; the Forwarder reads it back with guidFromOctets as the
    // query's GUID.
    uint8_t instanceId[16];
    // Number of octets used in body. Zero marks a key without data, which the Forwarder accepts
    // without decoding anything.
    uint32_t bodyLength;
    uint8_t body[kBodyMax];
};

inline void guidToOctets(const MIGRtpsGuid &g, uint8_t out[16])
{
    const uint32_t words[4] = {g.hostId, g.appId, g.instanceId, g.objectId};
    for (int w = 0; w < 4; ++w) {
        // Highest octet first whatever the host's byte order: 0x01020304 becomes 1, 2, 3, 4.
        for (int i = 0; i < 4; ++i) out[4 * w + i] = static_cast<uint8_t>(words[w] >> (24 - 8 * i));
    }
}
inline MIGRtpsGuid guidFromOctets(const uint8_t in[16])
{
    uint32_t words[4] = {};
    for (int w = 0; w < 4; ++w) {
        // Shifts the octets in from the left end, so 1, 2, 3, 4 becomes 0x01020304, the reverse of
        // guidToOctets.
        for (int i = 0; i < 4; ++i) words[w] = words[w] << 8 | in[4 * w + i];
    }
    return {words[0], words[1], words[2], words[3]};
}

/* ------------------------------------------------------------------------
 * The topic-query request body */

class BodyWriter {
public:
    // Includes the 4-octet encapsulation header. As that is itself a multiple of 4, aligning on
    // the size of this vector also aligns the content behind the header.
    std::vector<uint8_t> out;
    void u16(uint16_t v)
    {
        // Low octet first, built by shifts so that the result does not depend on the host.
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void align4()
    {
        while (out.size() % 4 != 0) out.push_back(0);
    }
    void string(const char *s)
    {
        // The length counts the terminating zero: "ab" is written as 3 and then three octets. A
        // null string is just length 0, which the reader turns into an empty string.
        const uint32_t n = s != nullptr ? static_cast<uint32_t>(std::strlen(s)) + 1 : 0;
        u32(n);
        if (n != 0) out.insert(out.end(), s, s + n);
    }
    /* One member: the extended header, the value, padding counted in. */
    template <typename Value>
    void member(uint32_t id, Value value)
    {
        // The 12-octet header has to start on a multiple of 4, where BodyReader::list looks for it
        // after aligning.
        align4();
        u16(0x7F01);
        u16(8);
        u32(id);
        // Kept as an index, not a pointer, because value() appends and may move the vector's
        // storage.
        const size_t lengthAt = out.size();
        u32(0);
        const size_t start = out.size();
        // May itself call member. Inner members are complete, with their own lengths filled in,
        // before the outer length is taken.
        value();
        align4();
        // Taken after the padding, so the reader can jump from one member to the next. The string
        // "ab" takes 4 + 3 = 7 octets, padded to a length of 8.
        const uint32_t length = static_cast<uint32_t>(out.size() - start);
        for (int i = 0; i < 4; ++i) out[lengthAt + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    void sentinel()
    {
        // Ends a member list. BodyReader::list returns success only on meeting it, so a nested
        // list needs one of its own.
        align4();
        u16(0x7F02);
        u16(0);
    }
};

inline std::vector<uint8_t> encodeTopicQueryBody(const PRESTopicQuerySelection &selection,
                                                 int64_t syncSn, const char *topicName,
                                                 const MIGRtpsGuid &reader)
{
    BodyWriter w;
    // The first two octets are what decodeTopicQueryBody checks; it starts reading members at
    // octet 4.
    w.out = {0x00, 0x03, 0x00, 0x00};
    w.member(0, [&] {
        // Left out when there is no class, so that the decoder can tell a missing class from an
        // empty name.
        if (selection.filterClassName != nullptr) {
            w.member(0, [&] { w.string(selection.filterClassName); });
        }
        w.member(1, [&] { w.string(selection.filterExpression); });
        w.member(2, [&] {
            const int32_t n = PRESSequenceString_getStringCount(&selection.filterParameters);
            w.u32(static_cast<uint32_t>(n));
            // The parameters lie one after another in the buffer, each ended by a zero, so p steps
            // over a string and its terminator.
            const char *p = selection.filterParameters.buffer;
            for (int32_t i = 0; i < n; ++i) {
                // Each string's length must start on a multiple of 4; the previous string may have
                // ended anywhere.
                w.align4();
                w.string(p);
                p += std::strlen(p) + 1;
            }
        });
        // Closes the selection's own list, still inside member 0 and counted in its length.
        w.sentinel();
    });
    w.member(1, [&] {
        // High word first, then low, each little-endian: 5 is written as 0, 0, 0, 0, 5, 0, 0, 0.
        // The cast to unsigned keeps the bits of a negative number, so -1 becomes two words of
        // 0xffffffff.
        w.u32(static_cast<uint32_t>(static_cast<uint64_t>(syncSn) >> 32));
        w.u32(static_cast<uint32_t>(static_cast<uint64_t>(syncSn)));
    });
    w.member(2, [&] { w.string(topicName); });
    w.member(3, [&] {
        uint8_t g[16];
        guidToOctets(reader, g);
        // Goes in as plain octets in network order, unlike the little-endian words around it.
        w.out.insert(w.out.end(), g, g + 16);
    });
    w.sentinel();
    return w.out;
}

/* What the forwarder reads back from a body. */
struct DecodedBody {
    // Separates a request with no filter class from one whose class name is empty.
    bool hasClass = false;
    std::string filterClass, expression, topic;
    std::vector<std::string> parameters;
    // Keeps -1 if the body has no sequence number member.
    int64_t syncSn = -1;
    MIGRtpsGuid reader = {};
};

class BodyReader {
public:
    BodyReader(const uint8_t *d, size_t n) : d_(d), n_(n) {}
    bool u16(uint16_t *v)
    {
        // Checked before the read, so a truncated body gives false and leaves the position where
        // it was.
        if (pos + 2 > n_) return false;
        *v = static_cast<uint16_t>(d_[pos] | d_[pos + 1] << 8);
        pos += 2;
        return true;
    }
    bool u32(uint32_t *v)
    {
        if (pos + 4 > n_) return false;
        *v = 0;
        // Starts from the last octet because that one is the highest: 5, 0, 0, 0 gives 5.
        for (int i = 3; i >= 0; --i) *v = *v << 8 | d_[pos + static_cast<size_t>(i)];
        pos += 4;
        return true;
    }
    bool string(std::string *s)
    {
        uint32_t n = 0;
        if (!u32(&n) || pos + n > n_) return false;
        // Drops the terminating zero from the count. Length 0 is handled apart, as n - 1 would
        // wrap around to a huge value.
        s->assign(reinterpret_cast<const char *>(d_ + pos), n > 0 ? n - 1 : 0);
        pos += n;
        return true;
    }
    void align4()
    {
        while (pos % 4 != 0) ++pos;
    }
    /* Walks one parameter list up to its sentinel, handing each member's
     * id and end to onMember. */
    template <typename OnMember>
    bool list(OnMember onMember)
    {
        // Leaves with true only at the sentinel. A truncated body, a header id other than the two
        // known ones, or a refusal by onMember ends it with false.
        for (;;) {
            align4();
            uint16_t pid = 0, length = 0;
            if (!u16(&pid) || !u16(&length)) return false;
            if (pid == 0x7F02) return true;
            if (pid != 0x7F01) return false;
            uint32_t id = 0, size = 0;
            // The size is checked before the member is read, so the jump to its end below stays
            // inside the body.
            if (!u32(&id) || !u32(&size) || pos + size > n_) return false;
            const size_t end = pos + size;
            if (!onMember(id)) return false;
            // Set from the header, not from what onMember consumed, so padding and members that
            // onMember did not read are skipped.
            pos = end;
        }
    }
    size_t pos = 0;

private:
    const uint8_t *d_;
    size_t n_;
};

inline bool decodeTopicQueryBody(const uint8_t *body, size_t length, DecodedBody *out)
{
    if (length < 4 || body[0] != 0x00 || body[1] != 0x03) return false;
    BodyReader r(body, length);
    r.pos = 4;
    // On failure, out may already hold the members read so far, so callers must not use it unless
    // the result is true.
    return r.list([&](uint32_t id) {
        switch (id) {
        case 0:
            // The nested list runs on the same reader and stops at its own sentinel; the outer
            // list then sets the position to the end of member 0.
            return r.list([&](uint32_t sid) {
                if (sid == 0) {
                    out->hasClass = true;
                    return r.string(&out->filterClass);
                }
                if (sid == 1) return r.string(&out->expression);
                // Returning true for an unknown id lets the list step over that member by its
                // size.
                if (sid != 2) return true;
                uint32_t n = 0;
                if (!r.u32(&n)) return false;
                // Every parameter needs at least its 4-octet length, so a count larger than the
                // data ends in a refusal once the body runs out.
                for (uint32_t i = 0; i < n; ++i) {
                    r.align4();
                    std::string p;
                    if (!r.string(&p)) return false;
                    out->parameters.push_back(p);
                }
                return true;
            });
        case 1: {
            uint32_t high = 0, low = 0;
            if (!r.u32(&high) || !r.u32(&low)) return false;
            out->syncSn = static_cast<int64_t>(static_cast<uint64_t>(high) << 32 | low);
            return true;
        }
        case 2:
            return r.string(&out->topic);
        case 3: {
            uint8_t g[16];
            for (uint8_t &o : g) {
                uint16_t pair = 0;
                (void)pair;
                // Octets are taken straight from the body, past the reader's own checks, so the
                // bound is tested here for each one.
                if (r.pos >= length) return false;
                o = body[r.pos++];
            }
            out->reader = guidFromOctets(g);
            return true;
        }
        default:
            return true;
        }
    });
}

/* ------------------------------------------------------------------------
 * The keyed type plug-in */

struct RequestType {
    static int32_t getKeyKind() { return PRES_TYPEPLUGIN_USER_KEY; }
    static int serializeKeyOf(const Request &s, JIXCdrStream *stream)
    {
        // The one place that fixes the key's order, shared by the key, the full sample and the key
        // hash. deserializeKey and serializedSampleToKeyHash read in the same order and must
        // change with it.
        return JIXCdrStream_serializeLong(stream, &s.serviceId) &&
               JIXCdrStream_serializePrimitiveArray(stream, s.instanceId, 16,
                                                    JIX_CDR_PRIMITIVE_OCTET);
    }
    static int serializeKey(PRESTypePluginEndpointData, const void *sample, JIXCdrStream *stream,
                            int serializeEncapsulation, uint16_t encapsulationId, int serializeKeyFlag,
                            void *)
    {
        if (serializeEncapsulation &&
            !JIXCdrStream_serializeEncapsulationHeader(stream, encapsulationId)) {
            return 0;
        }
        // The caller may ask for the header alone, which counts as success.
        if (!serializeKeyFlag) return 1;
        return serializeKeyOf(*static_cast<const Request *>(sample), stream);
    }
    static int deserializeKey(PRESTypePluginEndpointData, void **sample, int *dropSample,
                              JIXCdrStream *stream, int deserializeEncapsulation,
                              int deserializeKeyFlag, void *)
    {
        if (dropSample != nullptr) *dropSample = 0;
        if (deserializeEncapsulation && !JIXCdrStream_deserializeEncapsulationHeader(stream)) {
            return 0;
        }
        // Without a request for the key, or with no sample to fill, only the header has been
        // consumed.
        if (!deserializeKeyFlag || sample == nullptr || *sample == nullptr) return 1;
        auto *s = static_cast<Request *>(*sample);
        return JIXCdrStream_deserializeLong(stream, &s->serviceId) &&
               JIXCdrStream_deserializePrimitiveArray(stream, s->instanceId, 16,
                                                      JIX_CDR_PRIMITIVE_OCTET);
    }
    static uint32_t keyMaxSize(PRESTypePluginEndpointData, int withEncapsulation, uint16_t,
                               uint32_t)
    {
        // The key is 4 octets of service id and 16 of instance id, so 20, or 24 with the
        // encapsulation header.
        return (withEncapsulation ? 4u : 0u) + 20u;
    }
    static uint32_t sampleMaxSize(PRESTypePluginEndpointData, int withEncapsulation, uint16_t,
                                  uint32_t)
    {
        // 24 is the key's 20 octets plus 4 for the body length. With the header and a full body
        // that makes 4 + 24 + 512 = 540.
        return (withEncapsulation ? 4u : 0u) + 24u + kBodyMax;
    }
    static uint32_t sampleSize(PRESTypePluginEndpointData, int withEncapsulation, uint16_t,
                               uint32_t, const void *sample)
    {
        const auto *s = static_cast<const Request *>(sample);
        // Counts only the octets in use: a body of 100 takes 128 with the header.
        return (withEncapsulation ? 4u : 0u) + 24u + s->bodyLength;
    }
    /* The MD5 of the key written big-endian (20 octets: longer than a
     * key hash). */
    static int instanceToKeyHash(PRESTypePluginEndpointData, MIGRtpsKeyHash *keyHash,
                                 const void *instance)
    {
        char buffer[32] = {};
        JIXCdrStream stream;
        JIXCdrStream_initKeyHashStream(&stream, buffer, static_cast<int>(sizeof buffer));
        // The hash must not depend on the host, so the stream is forced to big-endian. swapBytes
        // has to be set along with it: 1 on a little-endian host, 0 on a big-endian one.
        stream.endian = JIX_CDR_BIG_ENDIAN;
        stream.swapBytes = stream.hostEndian != JIX_CDR_BIG_ENDIAN ? 1 : 0;
        if (!serializeKeyOf(*static_cast<const Request *>(instance), &stream)) return 0;
        std::memset(keyHash->value, 0, sizeof keyHash->value);
        keyHash->length = 16;
        JIXCdrStream_computeMD5(&stream, keyHash->value);
        return 1;
    }
    static void *createSample(PRESTypePluginEndpointData)
    {
        auto *s = new Request;
        // Zeroing makes a new sample's body length 0, so nothing beyond the key would be written
        // for it.
        std::memset(s, 0, sizeof *s);
        return s;
    }
    static void destroySample(PRESTypePluginEndpointData, void *sample)
    {
        delete static_cast<Request *>(sample);
    }
    static void *getSample(PRESTypePluginEndpointData data, void **handle)
    {
        // Samples are not pooled: each one is allocated here and deleted by returnSample, so there
        // is no handle to remember.
        if (handle != nullptr) *handle = nullptr;
        return createSample(data);
    }
    static void returnSample(PRESTypePluginEndpointData data, void *sample, void *)
    {
        destroySample(data, sample);
    }
    static int serialize(PRESTypePluginEndpointData, const void *sample, JIXCdrStream *stream,
                         int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
                         void *)
    {
        const auto *s = static_cast<const Request *>(sample);
        if (serializeEncapsulation &&
            !JIXCdrStream_serializeEncapsulationHeader(stream, encapsulationId)) {
            return 0;
        }
        if (!serializeSample) return 1;
        // Writes bodyLength octets, not the whole array. The length goes ahead of them because
        // deserialize needs it to know how many to read.
        return serializeKeyOf(*s, stream) && JIXCdrStream_serializeUnsignedLong(stream, &s->bodyLength) &&
               JIXCdrStream_serializePrimitiveArray(stream, s->body,
                                                    static_cast<int>(s->bodyLength),
                                                    JIX_CDR_PRIMITIVE_OCTET);
    }
    static int deserialize(PRESTypePluginEndpointData data, void **sample, int *dropSample,
                           JIXCdrStream *stream, int deserializeEncapsulation,
                           int deserializeSample, void *)
    {
        // A sample begins with its key, so the key's reader handles the header and the first two
        // fields, with deserializeSample deciding whether the fields are read.
        if (!deserializeKey(data, sample, dropSample, stream, deserializeEncapsulation,
                            deserializeSample, nullptr)) {
            return 0;
        }
        if (!deserializeSample || sample == nullptr || *sample == nullptr) return 1;
        auto *s = static_cast<Request *>(*sample);
        // The length comes from the wire and is checked before it is used as a count; 513 is
        // refused, as the read below would run past body.
        if (!JIXCdrStream_deserializeUnsignedLong(stream, &s->bodyLength) || s->bodyLength > kBodyMax) {
            return 0;
        }
        return JIXCdrStream_deserializePrimitiveArray(stream, s->body,
                                                      static_cast<int>(s->bodyLength),
                                                      JIX_CDR_PRIMITIVE_OCTET);
    }
    static int serializedSampleToKeyHash(PRESTypePluginEndpointData data, JIXCdrStream *stream,
                                         MIGRtpsKeyHash *keyHash, int deserializeEncapsulation,
                                         void *)
    {
        if (deserializeEncapsulation && !JIXCdrStream_deserializeEncapsulationHeader(stream)) {
            return 0;
        }
        Request s;
        std::memset(&s, 0, sizeof s);
        // Only the key at the front is read; the body is not needed for the hash and stays unread.
        if (!JIXCdrStream_deserializeLong(stream, &s.serviceId) ||
            !JIXCdrStream_deserializePrimitiveArray(stream, s.instanceId, 16,
                                                    JIX_CDR_PRIMITIVE_OCTET)) {
            return 0;
        }
        // Hashes the decoded key rather than the wire octets, so a sample and its instance give
        // the same hash although the stream may be little-endian.
        return instanceToKeyHash(data, keyHash, &s);
    }
    /* attach: the participant's and endpoint's data the registration asks
     * for. */
    static PRESTypePlugin plugin(decltype(PRESTypePlugin::onParticipantAttached) attachParticipant,
                                 decltype(PRESTypePlugin::onParticipantDetached) detachParticipant,
                                 decltype(PRESTypePlugin::onEndpointAttached) attachEndpoint,
                                 decltype(PRESTypePlugin::onEndpointDetached) detachEndpoint)
    {
        PRESTypePlugin p;
        // Comes before the assignments, which then replace the entries this plug-in provides.
        PRESTypePlugin_initialize(&p, PRES_TYPEPLUGIN_KIND_C);
        p.onParticipantAttached = attachParticipant;
        p.onParticipantDetached = detachParticipant;
        p.onEndpointAttached = attachEndpoint;
        p.onEndpointDetached = detachEndpoint;
        p.getKeyKindFnc = getKeyKind;
        p.serializeKeyFnc = serializeKey;
        p.deserializeKeyFnc = deserializeKey;
        p.getSerializedKeyMaxSizeFnc = keyMaxSize;
        p.getSerializedSampleMaxSizeFnc = sampleMaxSize;
        p.getSerializedSampleSizeFnc = sampleSize;
        p.instanceToKeyHashFnc = instanceToKeyHash;
        p.createSampleFnc = createSample;
        p.destroySampleFnc = destroySample;
        p.getSampleFnc = getSample;
        p.returnSampleFnc = returnSample;
        p.serializedSampleToKeyHashFnc = serializedSampleToKeyHash;
        p.deserializeFnc = deserialize;
        p.serializeFnc = serialize;
        p.endpointTypeName = "DDS_ServiceRequest";
        return p;
    }
};

/* ------------------------------------------------------------------------
 * The forwarder and the reader's listener */

/* Lends a received topic-query request's presentation form (one at a
 * time: the dispatch returns it before the next). */
struct Forwarder {
    PRESPsServiceBuiltinChannelForwarder base; /* first */
    // Taken in transformSampleToPres and, after a success, released only in returnPresSampleLoan.
    // A loan that is not returned would block the next request for good.
    std::mutex lock;
    // Owns the strings that form points into, so it must not change while the form is lent.
    DecodedBody decoded;
    PRESPsServiceIncomingTopicQuery form = {};
    // Raised and lowered with each loan, so 0 means nothing is out, while transformed only rises.
    std::atomic<int> lent{0};
    std::atomic<int> transformed{0};
    Forwarder()
    {
        // This side only receives: making samples and turning presentation forms into samples are
        // refused, and their counterparts do nothing.
        base.createSample = [](void *) -> void * { return nullptr; };
        base.deleteSample = [](void *, void *) {};
        base.transformSampleFromPres = [](void *, void **, const void *) -> int { return 0; };
        base.returnSampleLoan = [](void *, void *) {};
        base.transformSampleToPres = [](void *param, void **out, const void *sample) -> int {
            // Here param is taken for the Forwarder itself, and so must be its address.
            auto *f = static_cast<Forwarder *>(param);
            const auto *r = static_cast<const Request *>(sample);
            f->lock.lock();
            // Clears the previous request, so that a key without data does not show the old
            // strings or reader.
            f->decoded = DecodedBody();
            /* a key without data (a withdrawn request) has no body */
            const bool keyOnly = r->bodyLength == 0;
            // A body that cannot be decoded is refused like a foreign service id. Both paths must
            // unlock here, since no loan return follows a refusal.
            if (r->serviceId != kTopicQueryServiceId ||
                (!keyOnly && !decodeTopicQueryBody(r->body, r->bodyLength, &f->decoded))) {
                f->lock.unlock();
                return 0;
            }
            PRESPsServiceIncomingTopicQuery &q = f->form;
            std::memset(&q, 0, sizeof q);
            PRESTopicQuerySelection_initialize(&q.selection);
            // Null and an empty name stay distinct. The pointers lead into decoded and are good
            // until the loan is returned.
            q.selection.filterClassName =
                f->decoded.hasClass ? const_cast<char *>(f->decoded.filterClass.c_str()) : nullptr;
            q.selection.filterExpression = const_cast<char *>(f->decoded.expression.c_str());
            // The same 16 octets serve as the query's GUID and as the key hash of the request's
            // handle.
            q.topicQueryGuid = guidFromOctets(r->instanceId);
            q.readerGuid = f->decoded.reader;
            std::memcpy(q.requestHandle.keyHash, r->instanceId, 16);
            q.requestHandle.length = 16;
            q.requestHandle.isValid = 1;
            // A withdrawn request carries no sequence number, so it is given -1.
            q.syncSn = keyOnly ? -1 : f->decoded.syncSn;
            ++f->lent;
            ++f->transformed;
            *out = &q;
            return 1; /* the lock stays until the loan returns */
        };
        base.returnPresSampleLoan = [](void *param, void *) {
            auto *f = static_cast<Forwarder *>(param);
            --f->lent;
            // Must run on the thread that made the loan, as a std::mutex may only be unlocked by
            // its owner.
            f->lock.unlock();
        };
    }
};

/* The builtin service-request reader's listener: every request taken is
 * handed to the participant's dispatch (kind: its service id). A notice
 * without data (a disposed or unregistered instance) is handed on as the
 * key its instance's data carried (the C interface's get_key_value), an
 * instance never seen with data being skipped. */
struct ReaderListener {
    // onDataAvailable casts the address of this member back to the ReaderListener, so it cannot
    // move from the front.
    PRESPsReaderListener base; /* first */
    // Has to be set before the first request arrives, since the callback passes it on without a
    // check.
    PRESParticipant *participant = nullptr;
    std::atomic<int> dispatched{0};
    std::atomic<int> failed{0};
    std::atomic<int> notAlive{0};
    /* the keys by instance handle (receive thread only) */
    std::vector<std::pair<std::vector<uint8_t>, Request>> keys;
    static std::vector<uint8_t> handleOf(const PRESLoanedSampleInfo *info)
    {
        const auto *o = reinterpret_cast<const uint8_t *>(&info->instanceHandle);
        // The whole handle is compared octet by octet, not just its key hash.
        return std::vector<uint8_t>(o, o + sizeof info->instanceHandle);
    }
    const Request *keyOf(const PRESLoanedSampleInfo *info) const
    {
        const std::vector<uint8_t> h = handleOf(info);
        for (const auto &k : keys) {
            // Points into the vector, so it holds only until the next key is added; the callback
            // copies the entry at once.
            if (k.first == h) return &k.second;
        }
        return nullptr;
    }
    ReaderListener()
    {
        std::memset(&base, 0, sizeof base);
        base.onDataAvailable = [](PRESPsReaderListener *l, PRESPsReader *reader, REDAWorker *worker) {
            auto *me = reinterpret_cast<ReaderListener *>(l);
            void **samples = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t sampleCount = 0, infoCount = 0, reason = 0;
            // A failed take leaves nothing to return, so finish is reached only after a successful
            // one.
            if (!PRESPsReader_take(reader, &reason, &samples, &sampleCount, &infos, &infoCount, -1,
                                   0xFFFF, 0xFFFF, 0xFFFF, worker)) {
                return;
            }
            for (int32_t n = 0; n < sampleCount && n < infoCount; ++n) {
                const Request *r = static_cast<const Request *>(samples[n]);
                // Declared outside the branches because r may point to it until the dispatch below
                // has returned.
                Request key;
                if (infos[n]->validData) {
                    // An instance's key does not change, so it is stored on its first data sample
                    // only.
                    if (me->keyOf(infos[n]) == nullptr) {
                        // Leaves the body length at 0, by which the Forwarder later recognises a
                        // key without data.
                        std::memset(&key, 0, sizeof key);
                        key.serviceId = r->serviceId;
                        std::memcpy(key.instanceId, r->instanceId, sizeof key.instanceId);
                        me->keys.emplace_back(handleOf(infos[n]), key);
                    }
                } else {
                    const Request *known = me->keyOf(infos[n]);
                    // Such a notice counts neither as dispatched nor as failed. The continue still
                    // leads to finish, which stands after the loop.
                    if (known == nullptr) continue;
                    key = *known;
                    r = &key;
                    ++me->notAlive;
                }
                int failReason = 0;
                // A refused request is only counted, and the remaining ones are still handed on.
                if (PRESParticipant_dispatchBuiltinChannelSample(
                        me->participant, &failReason, PRES_SERVICE_REQUEST_CHANNEL_TOPIC_NAME,
                        r->serviceId, 0, r, infos[n], worker)) {
                    ++me->dispatched;
                } else {
                    ++me->failed;
                }
            }
            // r and the infos point into what take lent, so the loan goes back only after the last
            // dispatch.
            PRESPsReader_finish(reader, samples, sampleCount, infos, infoCount, 1, worker);
        };
    }
};

}  // namespace servicerequest

#endif
