/* The recording plug-ins and the participant fixture of the plug-in
 * manager tests. */
#include "PluginManagerTestSupport.h"

#include "presentation/ParticipantTestSupport.h"

#include <cstdio>

// Records the calls a plug-in manager makes on its listeners as text lines in one shared list, and
// builds the participant and manager that the tests run against. A slot function finds its
// plug-in's settings through the property pointer it is handed and appends its line to g_calls, so
// calls of different plug-ins can be compared in order. The fixture works in steps that use each
// other's results: createParticipant, then createManager, then addPdp and addEdp. Teardown runs
// the other way, manager before participant before base fixture.
CallOrder g_calls;

namespace {

std::string nameOf(const void *property) { return RecordingPlugin_of(property)->name; }

std::string hex(const MIGRtpsGuid *guid)
{
    // Only two of the four GUID words are printed, without leading zeros: host 0x0a000001 with
    // object 0x1c1 gives "a000001.1c1". GUIDs that differ only in appId or instanceId therefore
    // read the same in the record.
    char text[64];
    std::snprintf(text, sizeof text, "%x.%x", guid->hostId, guid->objectId);
    return text;
}

template <typename Handle, typename Listener>
void information(const Listener *, Handle *, uint32_t *bits, void *property, REDAWorker *)
{
    *bits = RecordingPlugin_of(property)->bits;
    g_calls.add(nameOf(property) + ".1");
}

// The call itself does not say which slot it came through, so the number is a template argument.
// Slot 4 of a plug-in "p" with mask 0x400 records "p.4 a000001.1c1 400". data->parameter must not
// be null here, unlike in edpRemote.
template <typename Handle, typename Listener, int Slot>
void localData(const Listener *, Handle *, const DISCBuiltinTopicParticipantData *data,
               void *property, REDAWorker *)
{
    char bits[16];
    std::snprintf(bits, sizeof bits, "%x", data->parameter->builtinEndpointMask);
    g_calls.add(nameOf(property) + "." + std::to_string(Slot) + " " + hex(&data->guid) + " " +
                bits);
}

template <typename Handle, typename Listener, int Slot>
void guidOnly(const Listener *, Handle *, const MIGRtpsGuid *guid, void *property, REDAWorker *)
{
    g_calls.add(nameOf(property) + "." + std::to_string(Slot) + " " + hex(guid));
}

void pdpRemote(const DISCParticipantDiscoveryListener *, DISCParticipantDiscoveryPlugin *,
               const DISCBuiltinTopicParticipantData *data, const DISCParticipantOrigin *,
               void *property, REDAWorker *)
{
    g_calls.add(nameOf(property) + ".3 " + hex(&data->guid));
}

void pdpRemoved(const DISCParticipantDiscoveryListener *, DISCParticipantDiscoveryPlugin *,
                const MIGRtpsGuid *guid, const PRESLocatorQosPolicy *multicast,
                const PRESLocatorQosPolicy *unicast, void *property, REDAWorker *)
{
    // The multicast count comes before the unicast count, so no multicast and one unicast locator
    // end the line with " 0 1". Both lists are dereferenced and must not be null.
    g_calls.add(nameOf(property) + ".7 " + hex(guid) + " " + std::to_string(multicast->count) +
                " " + std::to_string(unicast->count));
}

int edpRemote(const DISCEndpointDiscoveryListener *, DISCEndpointDiscoveryPlugin *,
              const DISCBuiltinTopicParticipantData *data, const DISCParticipantOrigin *origin,
              void *property, REDAWorker *)
{
    // Either the parameter block or the name in it may be null; the line then simply has no "
    // name=" part.
    const char *name = data->parameter != nullptr ? data->parameter->ParticipantName.name : nullptr;
    // Gives, for example, "e0.4 a000001.1c1 origin name=kept-peer". The removal test searches for
    // the prefix "e0.4 " and for " name=kept-peer", so a change of this format has to be made
    // there too.
    g_calls.add(nameOf(property) + ".4 " + hex(&data->guid) + (origin ? " origin" : "") +
                (name != nullptr ? std::string(" name=") + name : std::string()));
    return RecordingPlugin_of(property)->accept;
}

void edpDeleted(const DISCEndpointDiscoveryListener *, DISCEndpointDiscoveryPlugin *,
                const MIGRtpsGuid *guid, int32_t accepted, const DISCParticipantOrigin *origin,
                void *property, REDAWorker *)
{
    // A missing origin is written out as " null" here, whereas edpRemote leaves it out.
    g_calls.add(nameOf(property) + ".6 " + hex(guid) + " " + std::to_string(accepted) +
                (origin ? " origin" : " null"));
}

template <int Slot>
void endpointData(const DISCEndpointDiscoveryListener *, DISCEndpointDiscoveryPlugin *,
                  const DISCLocalEndpointData *data, int32_t flag, void *property, REDAWorker *)
{
    // The endpoint's GUID comes first, then its participant's, then the flag.
    g_calls.add(nameOf(property) + "." + std::to_string(Slot) + " " + hex(&data->endpointGuid) +
                " " + hex(&data->participantGuid) + " " + std::to_string(flag));
}

template <int Slot>
void endpointDeleted(const DISCEndpointDiscoveryListener *, DISCEndpointDiscoveryPlugin *,
                     const MIGRtpsGuid *guid, int32_t flag, void *property, REDAWorker *)
{
    g_calls.add(nameOf(property) + "." + std::to_string(Slot) + " " + hex(guid) + " " +
                std::to_string(flag));
}

using P = DISCParticipantDiscoveryPlugin;
using PL = DISCParticipantDiscoveryListener;
using E = DISCEndpointDiscoveryPlugin;
using EL = DISCEndpointDiscoveryListener;

// The tables are filled by position, counting from 0, and a Slot argument has to equal its entry's
// position. The compiler does not check this: a shifted entry of the same type would record under
// the wrong number. Entry 0 compares cookies and records nothing; entry 5 is null in both tables.
const PL kPdp = {
    RecordingPlugin_compareCookies, information<P, PL>, localData<P, PL, 2>, pdpRemote,
    localData<P, PL, 4>, nullptr, guidOnly<P, PL, 6>, pdpRemoved, guidOnly<P, PL, 8>,
    guidOnly<P, PL, 9>,
};
const EL kEdp = {
    RecordingPlugin_compareCookies, information<E, EL>, localData<E, EL, 2>, guidOnly<E, EL, 3>,
    edpRemote, nullptr, edpDeleted, endpointData<7>, endpointData<8>, endpointDeleted<9>,
    endpointData<10>, endpointData<11>, endpointDeleted<12>,
};

int setListener(PRESService *service, void *listener, REDAWorker *)
{
    // The manager knows only the PRESService, so the cast back relies on service.base lying at the
    // very start of ListenerService. Keep service as the first member.
    ListenerService *s = reinterpret_cast<ListenerService *>(service);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->installed.push_back(listener);
    s->current = listener;
    return 1;
}

void *getListener(PRESService *service, REDAWorker *)
{
    ListenerService *s = reinterpret_cast<ListenerService *>(service);
    std::lock_guard<std::mutex> lock(s->mutex);
    return s->current;
}

}  // namespace

const DISCParticipantDiscoveryListener *RecordingPlugin_pdpListener() { return &kPdp; }
const DISCEndpointDiscoveryListener *RecordingPlugin_edpListener() { return &kEdp; }

ListenerService::ListenerService()
{
    // The slots are stored under a generic function type, so whoever calls them must first cast
    // back to the exact signature of setListener or getListener.
    service.base.setLocalEndpointConfigListener =
        reinterpret_cast<PRESServiceUntypedSlot>(setListener);
    service.base.getLocalEndpointConfigListener =
        reinterpret_cast<PRESServiceUntypedSlot>(getListener);
}

void PluginManagerFixture::SetUp()
{
    ActiveParticipantFixture::SetUp();
    // g_calls is global and outlives a test, so lines left by an earlier one are dropped here.
    g_calls.take();
    // addPdp and addEdp hand out the address of the newest element. Reserving keeps those
    // addresses valid for up to 32 plug-ins in a test; a 33rd would move the vector's storage.
    properties.reserve(32);
}

void PluginManagerFixture::TearDown()
{
    destroyManager();
    if (participant != nullptr) {
        int reason = 0;
        EXPECT_TRUE(PRESParticipant_preShutdownWakeup(participant, &reason, worker));
        for (int id = 0; id < 2; ++id) PRESParticipant_removeService(participant, &reason, id, worker);
        EXPECT_TRUE(PRESParticipant_shutdown(participant, &reason, worker));
        EXPECT_TRUE(PRESParticipant_delete(participant, &reason, worker));
        participant = nullptr;
    }
    // Comes last because the worker used in the steps above belongs to the base fixture.
    ActiveParticipantFixture::TearDown();
}

void PluginManagerFixture::createParticipant(bool secure)
{
    PRESParticipantProperty property = PRESParticipantProperty_default();
    property.facadeProperty.shutdownCleanupPeriod = {0, 42949673};
    property.builtinEndpointMask = 0x400;
    PRESParticipantSecurity security = {};
    if (secure) {
        property.securityEnabled = 1;
        security.forwarder = &g_trustForwarder.table;
    }
    participant = PRESParticipant_new(&guid, configurator, factory, activeDatabase, clock, clock,
                                      tableEA, topicSemaphoreEA, nullptr, nullptr, &property,
                                      nullptr, 0, secure ? &security : nullptr, nullptr, nullptr,
                                      nullptr, worker);
    // A failed ASSERT leaves only this function, so a test has to wrap the call in
    // ASSERT_NO_FATAL_FAILURE or check participant itself.
    ASSERT_NE(nullptr, participant);
    for (int id = 0; id < 2; ++id) {
        ASSERT_TRUE(PRESParticipant_assertService(participant, id, &services[id].service.base,
                                                  worker));
    }
}

DISCPluginManager *PluginManagerFixture::createManager(const DISCPluginManagerProperty &property)
{
    // The result is not checked here, so a null reaches the test. An earlier manager must be
    // destroyed first, since its pointer is overwritten.
    manager = DISCPluginManager_new(participant, database, tableEA, topicSemaphoreEA, &property,
                                    worker);
    return manager;
}

void PluginManagerFixture::destroyManager()
{
    // Lets a test destroy the manager itself; TearDown then finds null and does nothing more.
    if (manager == nullptr) return;
    EXPECT_TRUE(DISCPluginManager_shutdown(manager, worker));
    // The count is read between shutdown and deletion: shutdown should have returned the nodes,
    // and the pool is reached through the manager, which is gone afterwards.
    EXPECT_EQ(0, cookieNodesInUse()) << "every cookie node went back";
    EXPECT_TRUE(DISCPluginManager_delete(manager, worker));
    manager = nullptr;
}

DISCParticipantDiscoveryPlugin *PluginManagerFixture::addPdp(const char *name, uint32_t bits)
{
    properties.push_back(RecordingPlugin_property(name, bits));
    return DISCPluginManager_registerParticipantDiscoveryPlugin(
        manager, RecordingPlugin_pdpListener(), &properties.back(), worker);
}

DISCEndpointDiscoveryPlugin *PluginManagerFixture::addEdp(const char *name, uint32_t service,
                                                          int32_t accept, uint32_t bits)
{
    // RecordingPlugin_property takes bits before accept, the reverse of this method's own
    // parameters.
    properties.push_back(RecordingPlugin_property(name, bits, accept));
    return DISCPluginManager_registerEndpointDiscoveryPlugin(
        manager, service, RecordingPlugin_edpListener(), &properties.back(), worker);
}

// Writes straight into the manager's table instead of going through a plug-in's assertion, so this
// code adds no cookie node. The reference stays invalid when the cursor cannot be started.
REDAWeakReference PluginManagerFixture::placeParticipant(const MIGRtpsGuid &remote,
                                                         std::vector<int> pdps,
                                                         int endpointDiscoveryEnabled,
                                                         REDAWorker *w,
                                                         const DISCBuiltinTopicParticipantData *announcement)
{
    if (w == nullptr) w = worker;
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    REDACursor *cursor = nullptr;
    EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(manager->_remoteParticipantCursors[0],
                                                            &cursor, nullptr, w));
    if (cursor == nullptr) return wr;
    const REDAWeakReference empty = REDA_WEAK_REFERENCE_INVALID;
    int existed = 0;
    DISCRemoteParticipantRW *rw = static_cast<DISCRemoteParticipantRW *>(
        REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, &existed, &wr, &remote, &empty,
                                                manager->_tableEA));
    EXPECT_NE(nullptr, rw);
    if (rw != nullptr) {
        rw->serialNumber = ++manager->_serialNumber;
        // Each position adds one to the count, so {0, 2} sets two flags and adds 2. Positions must
        // be distinct, and must not already be set in the record, for count and flags to agree.
        for (int p : pdps) {
            rw->assertedByPdp[p] = 1;
            ++rw->assertingPdpCount;
        }
        rw->endpointDiscoveryEnabled = endpointDiscoveryEnabled;
        rw->participantData.guid = remote;
        /* As an assertion does: keep the announcement in the record. */
        if (announcement != nullptr) {
            EXPECT_TRUE(DISCPluginManager_updateRemoteParticipantRW(manager, rw, announcement));
        }
        // The write area is closed before the cursor that opened it.
        REDACursor_finishReadWriteArea(cursor);
    }
    REDACursor_finish(cursor);
    return wr;
}

bool PluginManagerFixture::readParticipant(const MIGRtpsGuid &remote, DISCRemoteParticipantRW *rw)
{
    REDACursor *cursor = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(manager->_remoteParticipantCursors[0],
                                                     &cursor, nullptr, worker)) {
        return false;
    }
    // The record is copied out, so the caller can read it after the cursor is finished. An absent
    // key skips the copy.
    bool found = REDACursor_gotoKeyEqual(cursor, nullptr, &remote) &&
                 REDACursor_copyReadWriteArea(cursor, nullptr, rw, sizeof *rw, 0, 0);
    REDACursor_finish(cursor);
    return found;
}

int32_t PluginManagerFixture::cookieNodesInUse()
{
    REDAFastBufferPoolInfo info = {};
    REDAFastBufferPool_getInfo(manager->_cookieAssertedEntitiesPool, &info);
    return info.inUseCount;
}
