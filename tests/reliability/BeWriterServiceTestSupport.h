/* Test support of the best-effort writer service: the service over a
 * passive facade (real database, configurator, netio sender, generator,
 * passive event generator and job dispatcher) whose one transport is an
 * intra-process transport presented as "udpv4" behind a trace wrapper that
 * captures every datagram with its destination, so unicast and multicast
 * locators of kind 1 reach a capture and nothing leaves the process.
 * Counting listeners record every callback. Samples are built with one
 * serialized form (encapsulation 1). The tests reach the service's records
 * and internal functions through this header. */
#ifndef TESTS_RELIABILITY_BEWRITERSERVICETESTSUPPORT_H
#define TESTS_RELIABILITY_BEWRITERSERVICETESTSUPPORT_H

#include "reliability/BeWriterServiceImpl.h"
#include "reliability/CommendLog.h"
#include "reliability/PassiveFacade.h"

#include "event/EventTestSupport.h"
#include "netio/NetioTestSupport.h"
#include "transport/Meta.h"

#include "support/FailureSweep.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace betest {

/* One datagram the capture transport was asked to send. */
struct Datagram {
    uint32_t address; /* IPv4, host order */
    uint32_t port;
    std::string octets;
};

// A function-local static in an inline function gives one mutex for the whole test binary, shared
// by all sources that include this header, and built on first use. captureSend and takeCaptured
// hold it while they touch captured().
inline std::mutex &captureMutex()
{
    static std::mutex m;
    return m;
}
// Returns the bare list without locking, so a caller must hold captureMutex() for as long as it
// uses the reference. The list lives as long as the process and carries over from one test to the
// next until takeCaptured empties it.
inline std::vector<Datagram> &captured()
{
    static std::vector<Datagram> d;
    return d;
}
// Stands in for a real send: it joins the gather buffers into one string, in order, so a test sees
// the datagram as it would lie on the wire. Returning 1 reports success, and the caller goes on as
// if the datagram had left.
inline int captureSend(VEXA_Transport_Plugin *, const VEXA_Transport_SendResource_t *,
                       const VEXA_Transport_Address *address, VEXA_Transport_Port_t port, int32_t,
                       const VEXA_Transport_Buffer *buffers, int32_t count, REDAWorker *)
{
    Datagram d;
    const uint8_t *a = reinterpret_cast<const uint8_t *>(address);
    d.address = (uint32_t(a[12]) << 24) | (uint32_t(a[13]) << 16) | (uint32_t(a[14]) << 8) | a[15];
    d.port = static_cast<uint32_t>(port);
    for (int i = 0; i < count; ++i) d.octets.append(buffers[i].pointer, buffers[i].length);
    // The datagram is complete before the lock is taken, so concurrent senders wait only for the
    // append. The order of the list is the order in which senders got the lock.
    std::lock_guard<std::mutex> lock(captureMutex());
    captured().push_back(d);
    return 1;
}
/* Send resources of the capture: one per destination, any address
 * (multicast included), never shared. */
inline int captureCreate(VEXA_Transport_Plugin *, VEXA_Transport_SendResource_t *resourceOut,
                         const VEXA_Transport_Address *, VEXA_Transport_Port_t, int32_t)
{
    // Counting starts at 1, so a resource value is never zero, and the atomic keeps values
    // distinct when several threads create resources.
    static std::atomic<uint64_t> next{1};
    std::memset(resourceOut, 0, sizeof *resourceOut);
    resourceOut->value = next++;
    return 1;
}
// A capture resource is only a number, so there is nothing to release.
inline void captureDestroy(VEXA_Transport_Plugin *, const VEXA_Transport_SendResource_t *) {}
// Returning 0 declines to reuse an existing resource for a further destination, which makes the
// sender ask captureCreate for a new one.
inline int captureShare(VEXA_Transport_Plugin *, const VEXA_Transport_SendResource_t *,
                        const VEXA_Transport_Address *, VEXA_Transport_Port_t, int32_t)
{
    return 0;
}

// Swapping with an empty vector hands over the datagrams and clears the capture in one locked
// step. A call therefore returns just what was sent since the previous call, and a test can call
// it merely to discard earlier traffic.
inline std::vector<Datagram> takeCaptured()
{
    std::lock_guard<std::mutex> lock(captureMutex());
    std::vector<Datagram> d;
    d.swap(captured());
    return d;
}

/* One submessage of a datagram. */
struct Submessage {
    int id;
    int flags;
    std::string body; /* after the 4-octet header */
};

/* The submessages after the 20-octet RTPS header (empty when the header
 * or a length is wrong). */
inline std::vector<Submessage> submessagesOf(const std::string &d)
{
    std::vector<Submessage> out;
    // Only the length and the four magic octets are checked. The other 16 octets of the header,
    // such as version and GUID prefix, are skipped unread, so a test that cares about them must
    // look at the datagram itself.
    if (d.size() < 20 || d.compare(0, 4, "RTPS") != 0) return out;
    size_t at = 20;
    // The loop needs a whole 4-octet submessage header to go on. One to three octets left at the
    // end are ignored and do not count as an error.
    while (at + 4 <= d.size()) {
        Submessage s;
        s.id = static_cast<uint8_t>(d[at]);
        s.flags = static_cast<uint8_t>(d[at + 1]);
        const uint8_t a = static_cast<uint8_t>(d[at + 2]);
        const uint8_t b = static_cast<uint8_t>(d[at + 3]);
        // Flag bit 0 gives the byte order of the length. The octets 10 00 mean 16 when the bit is
        // set and 4096 when it is clear.
        size_t length = (s.flags & 1) ? (a | (b << 8)) : ((a << 8) | b);
        // A length of zero is taken as "up to the end of the datagram", so such a submessage is
        // the last one returned. With 60 octets and a header at 40, the body gets the 16 octets
        // from 44 on.
        if (length == 0) length = d.size() - at - 4;
        // A length that runs past the end discards the submessages already parsed as well, so a
        // malformed datagram looks empty to a test and not partly valid.
        if (at + 4 + length > d.size()) return {};
        s.body = d.substr(at + 4, length);
        out.push_back(s);
        at += 4 + length;
    }
    return out;
}

/* Submessage ids of the RTPS messages. */
constexpr int SM_GAP = 0x08;
constexpr int SM_HEARTBEAT = 0x07;
constexpr int SM_INFO_TS = 0x09;
constexpr int SM_INFO_DST = 0x0e;
constexpr int SM_DATA = 0x15;
constexpr int SM_DATA_FRAG = 0x16;

// The comparison yields 0 or 1 and is added directly; an empty list gives 0.
inline int countOf(const std::vector<Submessage> &list, int id)
{
    int n = 0;
    for (const Submessage &s : list) n += s.id == id;
    return n;
}

/* Little-endian 32-bit word of a body at offset. */
inline uint32_t le32(const std::string &body, size_t offset)
{
    // Starts at the highest octet and shifts down to the lowest: 01 02 00 00 gives 0x00000201,
    // which is 513. There is no bounds check, so the body must hold at least offset + 4 octets.
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(body[offset + i]);
    return v;
}

/* Every callback the service makes, counted and remembered. */
struct Listeners {
    COMMENDWriterSampleListener sample = {};
    COMMENDWriterStatusListener status = {};
    COMMENDWriterActivityListener activity = {};
    // Taken by each callback before it changes a counter or list, since the service may call from
    // a thread other than the test's.
    std::mutex mutex;
    int serialized = 0;
    int returnedBuffers = 0;
    int unreachable = 0;
    std::vector<JIXNetioLocator> newPairs;
    std::vector<JIXNetioLocator> deletedPairs;
    std::vector<std::pair<REDASequenceNumber, int32_t>> completed;
    // Counts each call of onDataRequest, including those refused and those that find no sample, so
    // requests can exceed lent plus refused.
    int requests = 0;
    int loansReturned = 0;
    // Grows only when a sample was found. The loans still out are lent - loansReturned, the figure
    // that is compared with loanRoom.
    int lent = 0;
    /* Room for this many samples on loan (as a database history whose
     * sample cache holds only loans): a request made while as many are
     * out is refused; -1 no limit. */
    int loanRoom = -1;
    int refused = 0;
    /* What a refusal leaves in *found: 0, or COMMEND_WRITER_SAMPLE_HELD
     * (the sample is kept, only not to be lent now). */
    int32_t refusalFound = 0;
    // The value onDestinationUnreachable returns to the service; a test sets it to 0 to see how
    // the service takes a failing callback.
    int unreachableResult = 1;
    /* onDataRequest lends this sample for every SN it holds. */
    std::vector<MIGGeneratorSample *> history;

    // Recovers the object from the pointer the constructor stored. The callbacks go through this
    // because they are lambdas without captures, the only kind that converts to a plain C function
    // pointer.
    static Listeners *ofSample(const COMMENDWriterSampleListener *l)
    {
        return static_cast<Listeners *>(l->listenerData);
    }
    static Listeners *ofStatus(const COMMENDWriterStatusListener *l)
    {
        return static_cast<Listeners *>(l->listenerData);
    }

    // The three listeners point back at this object, so it has to stay at one address and outlive
    // the writers created with it. The mutex member already rules out copying and moving.
    Listeners()
    {
        sample.listenerData = this;
        status.listenerData = this;
        activity.listenerData = this;
        sample.onSerializeSample = [](const COMMENDWriterSampleListener *l,
                                      const COMMENDWriterHandle *, MIGGeneratorSample *, uint16_t,
                                      REDAWorker *) {
            // The callback only counts. The samples the tests write already carry their serialized
            // form, so reporting success is enough.
            std::lock_guard<std::mutex> g(ofSample(l)->mutex);
            ++ofSample(l)->serialized;
            return 1;
        };
        sample.onReturnSerializationBuffer = [](const COMMENDWriterSampleListener *l,
                                                const COMMENDWriterHandle *, MIGGeneratorSample *,
                                                uint16_t, REDAWorker *) {
            std::lock_guard<std::mutex> g(ofSample(l)->mutex);
            ++ofSample(l)->returnedBuffers;
            return 1;
        };
        sample.onDestinationUnreachable = [](const COMMENDWriterSampleListener *l,
                                             const COMMENDWriterHandle *, const MIGRtpsGuid *,
                                             const JIXNetioLocator *, REDAWorker *) {
            std::lock_guard<std::mutex> g(ofSample(l)->mutex);
            ++ofSample(l)->unreachable;
            return ofSample(l)->unreachableResult;
        };
        sample.onBeAsynchPubCompleted = [](const COMMENDWriterSampleListener *l,
                                           const COMMENDWriterHandle *, REDASequenceNumber *sn,
                                           int32_t flag, REDAWorker *) {
            std::lock_guard<std::mutex> g(ofSample(l)->mutex);
            // Both values are copied, because the sequence number belongs to the caller and may
            // change after the callback returns.
            ofSample(l)->completed.push_back({*sn, flag});
            return 1;
        };
        // Plays the writer history towards the service. There are three outcomes: refused (returns
        // 0, *found is refusalFound), not in history (returns 1, *found is 0, *out untouched), and
        // lent (returns 1, *found is 1, *out points at the test's own sample). The sample must
        // stay alive until onDataLoanFinish reports the loan over.
        sample.onDataRequest =
            [](const COMMENDWriterSampleListener *l, MIGGeneratorSample **out, int32_t *found,
               REDASequenceNumber *, REDASequenceNumber *, REDASequenceNumber *, void *, int32_t,
               const COMMENDWriterHandle *, const REDASequenceNumber *sn, int32_t, int32_t *,
               const JIXNtpTime *, const MIGRtpsGuid *, REDAWorker *) {
                Listeners *self = ofSample(l);
                std::lock_guard<std::mutex> g(self->mutex);
                ++self->requests;
                *found = 0;
                // With loanRoom 2, lent 5 and loansReturned 3, two loans are out and the request
                // is refused; after one more return it would be granted. A loanRoom of 0 refuses
                // every request.
                if (self->loanRoom >= 0 && self->lent - self->loansReturned >= self->loanRoom) {
                    ++self->refused;
                    *found = self->refusalFound;
                    return 0;
                }
                // The search runs through the whole list, so with duplicate numbers the last entry
                // is the one lent, yet it counts as one loan.
                for (MIGGeneratorSample *s : self->history) {
                    if (s->sn.high == sn->high && s->sn.low == sn->low) {
                        *out = s;
                        *found = 1;
                    }
                }
                if (*found) ++self->lent;
                return 1;
            };
        // Ends one loan and so makes room for the next request under loanRoom. It does not check
        // which sample came back, only that one did.
        sample.onDataLoanFinish = [](const COMMENDWriterSampleListener *l, MIGGeneratorSample *,
                                     const COMMENDWriterHandle *, REDAWorker *) {
            std::lock_guard<std::mutex> g(ofSample(l)->mutex);
            ++ofSample(l)->loansReturned;
            return 1;
        };
        status.onNewWriterLocatorPair = [](const COMMENDWriterStatusListener *l,
                                           const COMMENDWriterHandle *, uint32_t,
                                           const JIXNetioLocator *locator, REDAWorker *) {
            std::lock_guard<std::mutex> g(ofStatus(l)->mutex);
            // The locator is stored by value, so the list stays valid after the callback. Repeated
            // announcements of one locator appear as repeated entries.
            ofStatus(l)->newPairs.push_back(*locator);
            return 1;
        };
        status.onDeletedWriterLocatorPair = [](const COMMENDWriterStatusListener *l,
                                               const COMMENDWriterHandle *, uint32_t,
                                               const JIXNetioLocator *locator, REDAWorker *) {
            std::lock_guard<std::mutex> g(ofStatus(l)->mutex);
            ofStatus(l)->deletedPairs.push_back(*locator);
            return 1;
        };
    }
};

/* A sample with one serialized form, E and D set. */
struct TestSample {
    // The sample points at data, and data points into payload, both members of the same object.
    // Keep a TestSample in place and alive while the service can still read it; a copy would go on
    // pointing into the original.
    COMMENDBeWriterServiceSample s = {};
    MIGGeneratorSerializedData data = {1, 0, nullptr};
    std::string payload;

    explicit TestSample(uint32_t sn, int32_t size = 16, int32_t sec = 100)
    {
        // The content is a run of 'p', easy to recognise in a captured datagram; size alone
        // decides how long the serialized data is.
        payload.assign(static_cast<size_t>(size), 'p');
        const REDASequenceNumber n = {0, sn};
        const JIXNtpTime ts = {sec, 0};
        data.length = size;
        data.pointer = &payload[0];
        // The flags 0x05 are E (0x01) and D (0x04) together: little-endian, with data present. The
        // time stamp is sec seconds, 100 unless the test gives another.
        MIGGeneratorSample_set(&s.base, &n, nullptr, nullptr, 0, nullptr, &ts, nullptr, 0x05, 0, 0,
                               nullptr, nullptr, nullptr, nullptr, nullptr, &data);
        s.base.serializedData = &data;
    }
    MIGGeneratorSample *base() { return &s.base; }
};

// Only the third word varies with n, so different numbers give different readers that share host,
// application and object id.
inline MIGRtpsGuid readerGuid(uint32_t n) { return MIGRtpsGuid{0x0a0b0c0d, 0x11, n, 0x107}; }

/* A stable pointer to readerGuid(n), n below 64. */
inline const MIGRtpsGuid *guidPtr(uint32_t n)
{
    static MIGRtpsGuid guids[64];
    // Each call writes the same value into the same slot, so pointers handed out earlier keep
    // their content.
    guids[n] = readerGuid(n);
    return &guids[n];
}

// Builds a locator of kind 1, the kind the capture transport is registered under, so a destination
// made here ends in captureSend.
inline JIXNetioLocator udp(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t port)
{
    return locatorInfo(1, a, b, c, d, port).locator;
}

// Builds the layers from the bottom up: capture transport, default routes, exclusive areas,
// passive facade, then the writer service on top. shutdownLayers takes them down in the opposite
// order. The helper methods drive the service through its function table and read its records
// through database cursors.
class BeWriterFixture : public NetioFixture {
protected:
    void SetUp() override
    {
        // Must come first, since the database, worker, factory and configurator used below belong
        // to the base fixture.
        NetioFixture::SetUp();
        // The capture is shared by the whole process, so datagrams left by an earlier test are
        // thrown away here.
        takeCaptured();
        mock = VEXA_Transport_Trace_new();
        mock->send = captureSend;
        TestTransport &t = makeTransport("udpv4", 1, 32, messageSizeMax, 16, mock);
        transport = &t;
        // The functions are replaced before install() hands the plugin over, so no send resource
        // can be created by the original ones.
        t.plugin->create_sendresource_srEA = captureCreate;
        t.plugin->destroy_sendresource_srEA = captureDestroy;
        t.plugin->share_sendresource_srEA = captureShare;
        t.plugin->send = captureSend;
        install(t, "udpv4");
        ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
        facadeArea = REDADatabase_createExclusiveArea(database, 5, worker);
        tableArea = REDADatabase_createExclusiveArea(database, 3, worker);
        ASSERT_NE(facadeArea, nullptr);
        ASSERT_NE(tableArea, nullptr);
        COMMENDPassiveFacadeProperty p = COMMENDPassiveFacadeProperty_default();
        // Fixed ids make the GUID prefix in captured datagrams predictable for the tests.
        p.hostId = 0x01020304;
        p.appId = 0x05060708;
        p.instanceId = 0x090a0b0c;
        facade = COMMENDPassiveFacade_new(factory, database, facadeArea, &clock.clock, &clock.clock,
                                          &p, configurator, worker);
        ASSERT_NE(facade, nullptr);
        service = COMMENDBeWriterService_new(database, &facade->head, serviceProperty(), tableArea,
                                             worker);
        ASSERT_NE(service, nullptr);
        // Ties the capture plugin to encapsulation 1, the one TestSample is serialized in.
        // writerProperty() passes pointers to these members, so they must be filled before a
        // writer is created.
        transportEncapsulation.plugin = reinterpret_cast<uintptr_t>(t.plugin);
        transportEncapsulation.count = 1;
        transportEncapsulation.encapsulations[0] = 1;
        encapsulation.encapsulationId = 1;
    }

    /* The service property (NULL: defaults). */
    virtual const COMMENDBeWriterServiceProperty *serviceProperty() { return nullptr; }

    // The null checks let this run after a SetUp that stopped at a failed assertion, and clearing
    // the pointers makes a second call harmless for this class's own objects.
    void shutdownLayers() override
    {
        if (service != nullptr) {
            // The order matters: shutdown removes the service's records, cleanup finalizes the
            // removed records while the service still exists, and only then is the service
            // deleted.
            COMMENDBeWriterService_shutdown(&service->table, worker);
            REDADatabase_cleanup(database, nullptr, worker);
            COMMENDBeWriterService_delete(&service->table, worker);
            service = nullptr;
        }
        if (facade != nullptr) COMMENDPassiveFacade_delete(facade, worker);
        facade = nullptr;
        // The areas go after the facade and the service, because both were created with them and
        // may enter them while shutting down.
        if (tableArea != nullptr) REDADatabase_destroyExclusiveArea(database, tableArea, worker);
        if (facadeArea != nullptr) REDADatabase_destroyExclusiveArea(database, facadeArea, worker);
        tableArea = facadeArea = nullptr;
        NetioFixture::shutdownLayers();
        // The inner transport outlives the base shutdown, since the wrapper that was made around
        // it in SetUp is in use until then.
        if (mock != nullptr) mock->delete_cEA(mock, nullptr);
        mock = nullptr;
    }

    /* The writer property the tests start from: one encapsulation served
     * by the capture transport. */
    COMMENDBeWriterServiceWriterProperty writerProperty()
    {
        // The result is a copy a test may change freely, but it points at members of the fixture,
        // so it is valid only during the test.
        COMMENDBeWriterServiceWriterProperty p = COMMENDBeWriterServiceWriterProperty_default();
        p.transportEncapsulationCount = 1;
        p.transportEncapsulations =
            reinterpret_cast<const COMMENDWriterTransportEncapsulationInfo *>(
                &transportEncapsulation);
        p.encapsulationCount = 1;
        p.encapsulations = &encapsulation;
        return p;
    }

    REDAWeakReference createWriter(uint32_t oid, const COMMENDBeWriterServiceWriterProperty *p,
                                   Listeners *l = nullptr)
    {
        // Without a listener argument the writer reports to the fixture's own counters. Pass
        // separate Listeners to tell two writers apart.
        if (l == nullptr) l = &listeners;
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        COMMENDWriterHandle handle = {};
        handle.word[4] = 7;
        EXPECT_TRUE(service->table.createWriter(&service->table, &wr, oid, &l->sample, &l->activity,
                                                &l->status, &handle, p, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, tableArea, worker));
        return wr;
    }

    COMMENDWriterServiceRemoteReaderProperty readerProperty(
        const JIXNetioLocator *unicast, int32_t unicastCount,
        const JIXNetioLocator *multicast = nullptr)
    {
        // The property keeps the locator pointers and copies nothing, so the caller's locators
        // must live until the assert call returns. At most one multicast locator is passed, and
        // none when the pointer is null.
        COMMENDWriterServiceRemoteReaderProperty p;
        std::memset(&p, 0, sizeof p);
        p.unicastLocators = unicast;
        p.unicastLocatorCount = unicastCount;
        p.multicastLocators = multicast;
        p.multicastLocatorCount = multicast != nullptr ? 1 : 0;
        p.filterIndex = COMMEND_BEW_FILTER_INDEX_NONE;
        return p;
    }

    int assertReader(const REDAWeakReference &writer, const MIGRtpsGuid &guid,
                     const COMMENDWriterServiceRemoteReaderProperty &p,
                     REDAWeakReference *readerOut = nullptr, int32_t *existed = nullptr)
    {
        return service->table.assertRemoteReader(&service->table, readerOut, existed, &writer,
                                                 nullptr, &guid, nullptr, 0, nullptr, &p, worker);
    }

    int addUnicastReader(const REDAWeakReference &writer, uint32_t n, uint32_t port)
    {
        // The locator is a local variable, which is enough because the property is used only
        // within this one call.
        const JIXNetioLocator l = udp(127, 0, 0, 1, port);
        return assertReader(writer, readerGuid(n), readerProperty(&l, 1));
    }

    int write(const REDAWeakReference &writer, TestSample &sample,
              COMMENDFilterStatus *filter = nullptr, REDASequenceNumber *unsent = nullptr)
    {
        // The write time is fixed at 100 seconds, the same as the default time stamp of
        // TestSample.
        const JIXNtpTime now = {100, 0};
        return service->table.write(&service->table, unsent, &writer, nullptr, nullptr,
                                    sample.base(), &now, nullptr, filter, worker);
    }

    /* A copy of the group record of destination locator l (kind). */
    bool groupAt(uint32_t oid, const JIXNetioLocator &l, COMMENDBeWriterServiceGroupRW *out,
                 COMMENDWriterGroupKey *keyOut = nullptr)
    {
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(service->groupCursor[2], &c, nullptr,
                                                         worker)) {
            return false;
        }
        // The key is built to sort no later than the writer's first group: the writer's oid, the
        // lowest reserved value and no destination. The memset gives any remaining bytes a defined
        // value before the key is compared.
        COMMENDWriterGroupKey start;
        std::memset(&start, 0, sizeof start);
        start.writerOid = oid;
        start.reserved = -1;
        start.destinationWR = REDA_WEAK_REFERENCE_INVALID;
        bool found = false;
        for (int more = REDACursor_gotoKeyLargerOrEqual(c, nullptr, &start); more && !found;
             more = REDACursor_gotoNextFnc(c)) {
            const COMMENDWriterGroupKey *k =
                static_cast<const COMMENDWriterGroupKey *>(REDACursor_getKeyFnc(c));
            // Records are ordered by writer first, so the first foreign oid means the writer has
            // no more groups.
            if (k->writerOid != oid) break;
            // The writer's own group has no destination and therefore no locator to compare.
            if (k->destinationWR.manager == nullptr) continue;
            JIXNetioLocator at;
            // A key holds only a reference to the sender's destination record, so the locator has
            // to be looked up. A reference that no longer resolves is passed over.
            if (!JIXNetioSender_getLocatorFromWR(facade->head.sender, &at, &k->destinationWR,
                                                 worker)) {
                continue;
            }
            if (JIXNetioLocator_compare(&at, &l) != 0) continue;
            // Key and record are copied out while the cursor still stands on them, since the loop
            // step moves on before found is tested.
            found = REDACursor_copyReadWriteArea(c, nullptr, out, sizeof *out, 0, 0) != 0;
            if (keyOut != nullptr) *keyOut = *k;
        }
        REDACursor_finish(c);
        return found;
    }

    /* The weak references the database has issued. */
    int32_t referencesInUse() const
    {
        return __atomic_load_n(&database->weakReferenceManager->inUseCount, __ATOMIC_ACQUIRE);
    }

    /* Whether the sender holds any destination. */
    bool senderHoldsDestinations()
    {
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            facade->head.sender->destinationCursorPerWorker, &c, nullptr, worker));
        // Without a cursor the answer is true, so a check that the sender is empty cannot succeed
        // by mistake.
        if (c == nullptr) return true;
        REDACursor_gotoTopFnc(c);
        const bool any = REDACursor_gotoNextFnc(c) != 0;
        REDACursor_finish(c);
        return any;
    }

    /* Creates the writer oid of p once for every step of an allocation
     * failure sweep named what: a creation that completes has one group and
     * is destroyed again; one that fails leaves no group. Removed records
     * are finalized after each creation and destruction. */
    void sweepWriterCreation(const char *what, uint32_t oid,
                             const COMMENDBeWriterServiceWriterProperty &p)
    {
        for (jixtest::AllocationFailureSweep sweep(what); sweep.next();) {
            REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
            sweep.arm();
            const int created = service->table.createWriter(
                &service->table, &wr, oid, &listeners.sample, nullptr, &listeners.status, nullptr,
                &p, nullptr, nullptr, nullptr, nullptr, nullptr, tableArea, worker);
            // disarm() tells whether the creation ran without an injected failure. The next check
            // wants both directions: success when nothing failed, and a reported failure when an
            // allocation did.
            const bool complete = sweep.disarm();
            EXPECT_EQ(complete, created != 0) << sweep.step();
            // Finalizes the records that a failed creation has rolled back, so that neither the
            // count nor the next step sees leftovers.
            REDADatabase_cleanup(database, nullptr, worker);
            if (!created) {
                EXPECT_EQ(0, groupCount(oid)) << sweep.step();
                continue;
            }
            EXPECT_EQ(1, groupCount(oid)) << sweep.step();
            EXPECT_TRUE(service->table.destroyWriter(&service->table, oid, worker));
            REDADatabase_cleanup(database, nullptr, worker);
        }
    }

    /* Number of group records of the writer, its own group included. */
    int groupCount(uint32_t oid)
    {
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(service->groupCursor[2], &c, nullptr,
                                                         worker)) {
            // A cursor that cannot start gives -1, which no expected count matches, so the failure
            // shows up in the test and is not taken for "no groups".
            return -1;
        }
        COMMENDWriterGroupKey start;
        std::memset(&start, 0, sizeof start);
        start.writerOid = oid;
        start.reserved = -1;
        start.destinationWR = REDA_WEAK_REFERENCE_INVALID;
        int n = 0;
        // Starts at the first key not below start and counts until the oid changes. A writer with
        // two destinations gives 3: its own group and one for each destination.
        for (int more = REDACursor_gotoKeyLargerOrEqual(c, nullptr, &start); more;
             more = REDACursor_gotoNextFnc(c)) {
            if (static_cast<const COMMENDWriterGroupKey *>(REDACursor_getKeyFnc(c))->writerOid !=
                oid) {
                break;
            }
            ++n;
        }
        REDACursor_finish(c);
        return n;
    }

    /* The reader record's read-write area. */
    bool readerAt(uint32_t oid, const MIGRtpsGuid &guid, COMMENDBeWriterServiceRemoteReaderRW *out,
                  REDAWeakReference *wrOut = nullptr)
    {
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(service->readerCursor[2], &c, nullptr,
                                                         worker)) {
            return false;
        }
        COMMENDBeWriterServiceRemoteReaderKey key = {oid, guid};
        // The copy is tried only when the key was found, so *out stays unchanged for an unknown
        // reader.
        bool found = REDACursor_gotoKeyEqual(c, nullptr, &key) &&
                     REDACursor_copyReadWriteArea(c, nullptr, out, sizeof *out, 0, 0);
        // The reference is looked up before the cursor is finished, because it belongs to the
        // record the cursor stands on.
        if (found && wrOut != nullptr) REDACursor_lookupWeakReference(c, nullptr, wrOut);
        REDACursor_finish(c);
        return found;
    }

    // SetUp reads this once when it makes the transport, so a derived fixture must change it
    // before calling the base SetUp.
    int32_t messageSizeMax = 65507;
    VEXA_Transport_Plugin *mock = nullptr;
    TestTransport *transport = nullptr;
    // Passed to the facade as both of its clocks, so the two can never disagree.
    ManualClock clock;
    REDAExclusiveArea *facadeArea = nullptr;
    REDAExclusiveArea *tableArea = nullptr;
    COMMENDPassiveFacade *facade = nullptr;
    COMMENDBeWriterService *service = nullptr;
    Listeners listeners;
    COMMENDBeWriterServiceTransportEncapsulation transportEncapsulation = {};
    COMMENDWriterEncapsulationInfo encapsulation = {};
};

/* The priority attribute function of an earliest-deadline-first flow
 * controller: the job's key is the deadline of the scheduling record the
 * writer service passes as the source. */
inline int deadlineOfSchedule(void *attribute, const void *source)
{
    // The dispatcher's own copy function does the work; this wrapper adds the success result of 1
    // that an attribute function returns.
    COMMENDWriterServiceJobDispatcherDeadlineCopyFnc(attribute, source);
    return 1;
}

/* Two asynchronous writers' samples under such a controller, the first
 * written first and with the lower number: their send deadlines and which
 * is served first. */
struct DeadlineOrderRow {
    // In the row {200, 150, true} the second sample is due 50 seconds earlier and overtakes the
    // first, although it was written later. In {150, 200, false} deadline order and writing order
    // agree. Only the pair of rows shows that the deadline decides, not the time of writing or the
    // writer's number.
    int32_t firstDeadline;  /* seconds, of the first writer's sample */
    int32_t secondDeadline; /* of the second writer's, written later */
    bool secondServedFirst;
};
inline constexpr DeadlineOrderRow kDeadlineOrderRows[] = {{200, 150, true}, {150, 200, false}};

}  // namespace betest

#endif
