/* BenchPassiveWriter: the benchmarks' publication side: a passive
 * participant (no receive threads) and its service with one enabled
 * best-effort writer of a keyless 64-octet type, matched to a reader
 * whose socket on 127.0.0.1 is bound and never read (the kernel drops
 * what overflows it). Threads: the benchmark's. Ownership: made once per
 * program and left to the process's end. */
#ifndef BENCH_PRESENTATION_BENCHPASSIVEWRITER_H
#define BENCH_PRESENTATION_BENCHPASSIVEWRITER_H

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/PsServiceImpl.h"

#include "cdr/CdrPrimitive.h"
#include "netio/Configurator.h"
#include "platform/MonotonicClock.h"
#include "reliability/BeWriterService.h"
#include "transport/Udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace benchwriter {


// Builds a complete publication side by hand and offers a bare UDP sender to compare it with.
// World's constructor runs make, which creates the worker, database, transport, participant and
// service in dependency order, registers a type made of the small callbacks below, and writes a
// publisher and a writer record straight into the service's tables. It then enables the writer and
// registers a reader whose locator is the port of World's Sink, so written samples go to a real
// socket. Callers must find failure null before using writer.
constexpr int kValueOctets = 64;
// Each id serves twice: as a key of the record in the service's tables and as the last word of the
// entity's GUID. The writer's key holds both ids, which ties it to this publisher.
constexpr uint32_t kPublisher = 0x108u;
constexpr uint32_t kWriter = 0x1002u;

struct Value {
    uint8_t octets[kValueOctets];
};

// Only the address matters: it is the non-null participant and endpoint data, and no callback here
// reads through it. One shared int therefore serves every attachment, and the detach callbacks
// have nothing to release.
inline int g_token = 0;
inline void *attachParticipant(void *, const PRESTypePluginParticipantInfo *, int, void *,
                        const JIXCdrTypeCode *)
{
    return &g_token;
}
inline void detachParticipant(void *) {}
inline PRESTypePluginEndpointData attachEndpoint(PRESTypePluginParticipantData,
                                          const PRESTypePluginEndpointInfo *, int, void *)
{
    return &g_token;
}
inline void detachEndpoint(PRESTypePluginEndpointData) {}
inline int32_t keyKind() { return PRES_TYPEPLUGIN_NO_KEY; }
// Counts the encapsulation header whatever the arguments say, so the result is 4 + 64 = 68 octets.
// It must agree with sizeOf and with what serialize writes when both of its flags are set.
inline uint32_t maxSize(PRESTypePluginEndpointData, int, uint16_t, uint32_t) { return 4 + kValueOctets; }
inline uint32_t keySize(PRESTypePluginEndpointData, int, uint16_t, uint32_t) { return 0; }
inline uint32_t sizeOf(PRESTypePluginEndpointData, int, uint16_t, uint32_t, const void *)
{
    return 4 + kValueOctets;
}
inline int serialize(PRESTypePluginEndpointData, const void *sample, JIXCdrStream *stream,
              int serializeEncapsulation, uint16_t encapsulationId, int serializeSample, void *)
{
    if (serializeEncapsulation) {
        // The second octet carries the low octet of the encapsulation id and the first stays 0, so
        // id 1 gives 0, 1, 0, 0. Only ids up to 255 are represented in full.
        const uint8_t header[4] = {0, static_cast<uint8_t>(encapsulationId), 0, 0};
        if (!JIXCdrStream_serializePrimitiveArray(stream, header, 4, JIX_CDR_PRIMITIVE_OCTET)) {
            return 0;
        }
    }
    // A header-only call succeeds here without touching sample.
    if (!serializeSample) return 1;
    return JIXCdrStream_serializePrimitiveArray(stream, static_cast<const Value *>(sample)->octets,
                                                kValueOctets, JIX_CDR_PRIMITIVE_OCTET);
}
// Reports success without reading the stream or filling a sample; the benchmarks' traffic ends in
// a socket that nobody reads.
inline int deserialize(PRESTypePluginEndpointData, void **, int *, JIXCdrStream *, int, int, void *)
{
    return 1;
}
// The parentheses zero the octets, so a fresh sample has defined content. destroyValue is the
// matching delete.
inline void *createValue(PRESTypePluginEndpointData) { return new Value(); }
inline void destroyValue(PRESTypePluginEndpointData, void *sample) { delete static_cast<Value *>(sample); }

inline void onShutdown(JIXNetioConfigurator *, void *, REDAWorker *) {}

/* A reader's socket on 127.0.0.1, bound and never read. */
struct Sink {
    int fd = -1;
    // Stays 0 until the socket is bound and its port read back, so 0 tells users that the sink is
    // unusable.
    uint16_t port = 0;
    Sink()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port is still 0 here, which lets the kernel choose a free port. On failure the
        // constructor leaves port at 0, and the destructor still closes a socket that was opened.
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return;
        socklen_t n = sizeof a;
        // Reads back the port the kernel chose; it is kept in host byte order, so users convert it
        // when they fill a sockaddr.
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Sink()
    {
        if (fd >= 0) close(fd);
    }
};

/* The DATA datagram a plain write puts on the wire: the RTPS header, the
 * destination's INFO_DST, an INFO_TS and the DATA with the payload
 * (encapsulation header and 64 octets). */
constexpr size_t kDatagramOctets = 20 + 16 + 12 + 24 + 4 + kValueOctets;

/* The baselines' side: a plain UDP socket sending to a sink of its own. */
struct PlainSender {
    // A member, so it is constructed before the constructor body runs, which needs its port for
    // the destination address.
    Sink sink;
    int fd = -1;
    sockaddr_in to = {};
    PlainSender()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(sink.port);
    }
    ~PlainSender()
    {
        if (fd >= 0) close(fd);
    }
    // Check this before send: it covers both the sending socket and the sink, whose port is 0 when
    // binding failed.
    bool ready() const { return fd >= 0 && sink.port != 0; }
    /* Returns: whether the datagram was sent. */
    bool send(const void *octets, size_t length)
    {
        // The socket is not connected, so each call passes the destination. Success means the
        // kernel accepted the datagram, not that the sink had room for it.
        return sendto(fd, octets, length, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) >= 0;
    }
};

/* A passive participant and its service with one enabled best-effort
 * writer matched to a reader at the sink; adjust (may be NULL) changes
 * the writer's QoS before it is enabled. */
struct World {
    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDADatabase *database = nullptr;
    JIXNetioConfigurator *configurator = nullptr;
    JIXNetioConfiguratorListener listener = {};
    JIXClock *clock = nullptr;
    PRESParticipant *participant = nullptr;
    PRESPsService *service = nullptr;
    PRESTopic *topic = nullptr;
    REDAExclusiveArea *groupEA = nullptr;
    PRESPsWriter *writer = nullptr;
    Sink sink;
    // Null after a successful make; otherwise a short name of the step that stopped it. Members
    // set by earlier steps keep their values then, so a non-null pointer alone does not prove
    // success.
    const char *failure = "not made";

    explicit World(void (*adjust)(PRESPsServiceWriterRW *) = nullptr) { failure = make(adjust); }

    const char *make(void (*adjust)(PRESPsServiceWriterRW *))
    {
        factory = REDAWorkerFactory_new(256);
        // This one worker is passed to every later call that takes one, so the setup belongs to a
        // single thread.
        worker = REDAWorkerFactory_createWorker(factory, "main");
        REDAExclusiveArea *databaseArea = REDAWorkerFactory_createExclusiveArea(factory, 100);
        database = REDADatabase_new(factory, databaseArea, nullptr, worker);
        if (database == nullptr) return "database";
        listener.onShutdown = onShutdown;
        configurator = JIXNetioConfigurator_new(
            nullptr, database, REDADatabase_createExclusiveArea(database, 50, worker), &listener,
            worker);
        if (configurator == nullptr) return "configurator";
        VEXA_Transport_UDP_Property up = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        up.disable_interface_tracking = 1;
        VEXA_Transport_Plugin *udp = VEXA_Transport_UDPv4_newI(&up, nullptr, nullptr, nullptr);
        JIXNetioAliasList aliases = {};
        std::strncpy(aliases, "builtin.udpv4", JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
        const uint8_t zero[16] = {};
        // The order matters: a null plug-in stops the chain before installation, and routes are
        // added only once the transport is installed.
        if (udp == nullptr ||
            !JIXNetioConfigurator_installTransportPlugin(configurator, nullptr, udp, aliases, zero,
                                                         worker) ||
            !JIXNetioConfigurator_addDefaultRoutes(configurator, worker)) {
            return "udp";
        }
        clock = JIXMonotonicClock_new();
        /* areas: the service's tables 10 < publisher 30 < participant 35 < topics 40 */
        REDAExclusiveArea *tableEA = REDADatabase_createExclusiveArea(database, 10, worker);
        PRESParticipantProperty pp = PRESParticipantProperty_default();
        pp.isPassive = 1;
        // The first three words are the prefix shared by the participant, publisher and writer
        // GUIDs below; only the last word differs. Change them together.
        const MIGRtpsGuid guid = {0x7f000001, 0x51, 0x61, 0x1c1};
        participant = PRESParticipant_new(
            &guid, configurator, factory, database, clock, clock,
            REDADatabase_createExclusiveArea(database, 35, worker),
            REDADatabase_createExclusiveArea(database, 40, worker), nullptr, nullptr, &pp, nullptr,
            0, nullptr, nullptr, nullptr, nullptr, worker);
        if (participant == nullptr) return "participant";
        PRESPsServiceProperty property;
        PRESPsServiceProperty_setDefault(&property);
        property.participant = participant;
        property.workerFactory = factory;
        property.database = database;
        property.clock = clock;
        property.tableEA = tableEA;
        property.remoteEndpointEA = REDADatabase_createExclusiveArea(database, 40, worker);
        property.blockingEA = REDADatabase_createExclusiveArea(database, 40, worker);
        service = PRESPsService_new(&property, worker);
        if (service == nullptr || !PRESPsService_enable(service, nullptr, worker)) return "service";
        groupEA = REDADatabase_createExclusiveArea(database, PRES_PS_SERVICE_PUBLISHER_EA_LEVEL,
                                                   worker);

        PRESTypePlugin type;
        // Must come before the assignments, so that the slots not set below hold the initializer's
        // values.
        PRESTypePlugin_initialize(&type, PRES_TYPEPLUGIN_KIND_C);
        type.onParticipantAttached = attachParticipant;
        type.onParticipantDetached = detachParticipant;
        type.onEndpointAttached = attachEndpoint;
        type.onEndpointDetached = detachEndpoint;
        type.getKeyKindFnc = keyKind;
        type.getSerializedSampleMaxSizeFnc = maxSize;
        type.getSerializedSampleMinSizeFnc = maxSize; /* every sample the same size */
        type.getSerializedKeyMaxSizeFnc = keySize;
        type.serializeFnc = serialize;
        type.deserializeFnc = deserialize;
        type.createSampleFnc = createValue;
        type.destroySampleFnc = destroyValue;
        type.getSerializedSampleSizeFnc = sizeOf;
        // The topic below names its type "T", so the registration has to come first.
        if (!PRESParticipant_registerType(participant, nullptr, &type, "T", nullptr, worker)) {
            return "type";
        }
        topic = PRESParticipant_createTopic(participant, nullptr, nullptr, "A", "T",
                                            PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, worker);
        if (topic == nullptr || !PRESTopic_enable(topic, nullptr, worker)) return "topic";

        /* the publisher's record, then the writer's, as creation leaves them */
        REDAWeakReference publisherWR = REDA_WEAK_REFERENCE_INVALID;
        REDACursor *g = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(service->writerGroupCursor[0], &g, nullptr,
                                                         worker) ||
            !REDACursor_lockTable(g, nullptr)) {
            return "publisher cursor";
        }
        int existed = 0;
        // Besides the record's read-write area this yields publisherWR, the weak reference by
        // which the record is found again after this cursor is finished.
        auto *group = static_cast<PRESPsServiceWriterGroupRW *>(REDACursor_assertAndModifyReadWriteArea(
            g, nullptr, &existed, &publisherWR, &kPublisher, nullptr, groupEA));
        if (group == nullptr) return "publisher";
        // The publisher is marked enabled directly in its record, whereas the writer goes through
        // the service's enable call further down.
        group->group.state = PRES_PS_ENTITY_STATE_ENABLED;
        group->group.guid = {0x7f000001, 0x51, 0x61, kPublisher};
        group->group.service = service;
        group->group.selfWR = publisherWR;
        REDACursor_finish(g);

        REDAWeakReference writerWR = REDA_WEAK_REFERENCE_INVALID;
        const PRESPsServiceEndpointKey key = {kPublisher, kWriter};
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(service->writerCursor[0], &c, nullptr,
                                                         worker) ||
            !REDACursor_lockTable(c, nullptr)) {
            return "writer cursor";
        }
        auto *rw = static_cast<PRESPsServiceWriterRW *>(REDACursor_assertAndModifyReadWriteArea(
            c, nullptr, &existed, &writerWR, &key, nullptr, groupEA));
        if (rw == nullptr) return "writer";
        rw->writer.guid = {0x7f000001, 0x51, 0x61, kWriter};
        PRESStatusCondition_initialize(&rw->writer.statusCondition, groupEA, worker);
        rw->writer.service = service;
        rw->writer.selfWR = writerWR;
        // A copy, so that the change to best effort does not alter the shared default property.
        PRESPsServiceWriterProperty p = *PRESPsServiceWriterProperty_getDefault();
        p.reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
        const PRESPsPresentationQos presentation = {};
        if (!PRESPsServiceWriterRW_copyFromProperty(nullptr, &rw->qos, &rw->writer.guid, &p,
                                                    &presentation, PRESTopic_getSelfWR(topic),
                                                    nullptr, 0, worker)) {
            return "writer QoS";
        }
        // Set after copyFromProperty, which fills rw->qos, and before adjust, which may therefore
        // replace it.
        rw->qos.initialVirtualSequenceNumber = {-1, 0xFFFFFFFFu};
        // Runs as the last change to the QoS, while the record is still open for modification and
        // the writer is not yet enabled.
        if (adjust != nullptr) adjust(rw);
        // Points into the table's record rather than to a copy, so it is the same object that is
        // enabled below. It is set before the enable and match steps, which can still fail.
        writer = &rw->writer;
        REDACursor_finish(c);

        /* enabled as the publisher's enable does */
        REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA);
        REDACursorFrameOf<2> frame(&PRES_PS_SERVICE_FRAME_LOGGER, "bench", worker);
        REDACursor *gc = frame.start(service->writerGroupCursor[1], "g");
        REDACursor *wc = frame.start(service->writerCursor[1], "w");
        int enabled = 0;
        // Both cursors must start and both records must be found again; otherwise enabled stays 0
        // and the reader is not registered.
        if (gc != nullptr && wc != nullptr && REDACursor_gotoWeakReference(gc, nullptr, &publisherWR) &&
            REDACursor_gotoWeakReference(wc, nullptr, &writerWR)) {
            const PRESPsPresentationQos scope = {PRES_ACCESS_SCOPE_TOPIC, 0, 0};
            enabled = PRESPsService_enableLocalEndpointWithCursor(service, 2, nullptr, nullptr, &scope,
                                                                  nullptr, gc, wc, worker);
        }
        frame.finish();

        /* the reader at the sink, in the best-effort service */
        JIXNetioLocator l;
        // Clearing first matters because only two address octets are set: an IPv4 address sits in
        // the last four of the sixteen, here 127, 0, 0, 1.
        std::memset(&l, 0, sizeof l);
        l.kind = 1;
        l.address[12] = 127;
        l.address[15] = 1;
        l.port = sink.port;
        COMMENDWriterServiceRemoteReaderProperty rp;
        std::memset(&rp, 0, sizeof rp);
        rp.unicastLocators = &l;
        rp.unicastLocatorCount = 1;
        rp.filterIndex = COMMEND_BEW_FILTER_INDEX_NONE;
        rp.keepLocalUdpLocators = 1;
        // The prefix differs from the participant's, so the reader counts as a remote one. No such
        // reader entity is created; only its locator leads to a socket.
        const MIGRtpsGuid reader = {0x10, 0x20, 0x30, 0x107};
        COMMENDWriterService *bew = service->beWriterService;
        // The && skips the registration when enabling failed, so the writer's best-effort handle
        // is read only after a successful enable. For the same reason enabled is tested before
        // matched below.
        const int matched =
            enabled && bew->assertRemoteReader(bew, nullptr, nullptr,
                                               &rw->sessions.registration[0].bestEffort, nullptr,
                                               &reader, nullptr, 0, nullptr, &rp, worker);
        REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA);
        if (!enabled) return "enable";
        if (!matched) return "remote reader";
        return nullptr;
    }
};

}  // namespace benchwriter

#endif
