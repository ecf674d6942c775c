/* Fuzz entry of the topic-type handles the C interface passes back: a
 * participant with a few pairs (remote-only, with an enabled local topic,
 * an ignored one) resolves, ignores and reads arbitrary 16-octet handles.
 * Input: repeated records of one selector octet and 16 handle octets; a
 * selector bit makes the handle one of the valid pairs' with a few octets
 * flipped, so epochs and indexes near the live ones are tried. Every call
 * must fail cleanly or name a live pair. */
#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantTestSupport.h"

#include "../ParticipantFuzzWorld.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"

#include "netio/Configurator.h"
#include "platform/Log.h"
#include "platform/MonotonicClock.h"

/* the participant's not-yet-built neighbours, as the tests have them */
#include "../../presentation/PresentationStandIns.cpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

PRESTypePluginParticipantData attach(void *, const PRESTypePluginParticipantInfo *, int, void *,
                                     const JIXCdrTypeCode *)
{
    static int data;
    return &data;
}
void detach(PRESTypePluginParticipantData) {}

struct World : ParticipantFuzzWorld {
    REDAWeakReference pairs[3];
    DDS_InstanceHandle_t handles[3];
};

void check(bool ok)
{
    if (!ok) std::abort();
}

World *g_world = nullptr;

/* What the participant tests' fixture does at the end, so the replay
 * leaks nothing. */
void tearDown()
{
    World *w = g_world;
    REDAWorker *worker = w->worker;
    {
        REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, "fuzz", worker);
        REDACursor *c = frame.start(w->participant->localTopicCursorPerWorker, "localTopic", true);
        check(c != nullptr);
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            void *rw = REDACursor_modifyReadWriteArea(c, nullptr);
            PRESParticipant_destroyOneTopicWithCursor(w->participant, nullptr, c, rw, 1, worker);
            REDACursor_finishReadWriteArea(c);
        }
    }
    PRESParticipant_unregisterAllTypes(w->participant, nullptr, worker);
    ParticipantFuzzWorld_close(w);
    delete w;
}

World *world()
{
    if (g_world != nullptr) return g_world;
    World *&w = g_world;
    w = new World();
    ParticipantFuzzWorld_open(w);
    PRESTypePlugin plugin;
    PRESTypePlugin_initialize(&plugin, PRES_TYPEPLUGIN_KIND_C);
    plugin.onParticipantAttached = attach;
    plugin.onParticipantDetached = detach;
    check(PRESParticipant_registerType(w->participant, nullptr, &plugin, "T", nullptr, w->worker));
    const char *names[3] = {"remote", "local", "internal"};
    for (int i = 0; i < 3; ++i) {
        check(PRESParticipant_addRemoteTopicType(w->participant, nullptr, &w->pairs[i], names[i],
                                                 "T", w->worker));
    }
    PRESTopic *local = PRESParticipant_createTopic(w->participant, nullptr, nullptr, "local", "T",
                                                   PRES_TOPIC_KIND_USER, nullptr, nullptr, 0,
                                                   w->worker);
    PRESTopic *internal = PRESParticipant_createTopic(w->participant, nullptr, nullptr,
                                                      "internal", "T", PRES_TOPIC_KIND_INTERNAL,
                                                      nullptr, nullptr, 0, w->worker);
    check(local != nullptr && internal != nullptr);
    check(PRESTopic_enable(local, nullptr, w->worker) && PRESTopic_enable(internal, nullptr, w->worker));
    for (int i = 0; i < 3; ++i) {
        PRESParticipant_getTopicTypeHandle(w->participant, &w->handles[i], &w->pairs[i], w->worker);
    }
    std::atexit(tearDown);
    return w;
}

bool isLivePair(World *w, const REDAWeakReference &wr)
{
    for (const REDAWeakReference &pair : w->pairs) {
        if (REDAWeakReference_compare(&pair, &wr) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    World *w = world();
    for (size_t at = 0; at + 17 <= size; at += 17) {
        const uint8_t selector = data[at];
        DDS_InstanceHandle_t handle;
        if (selector & 0x80) {
            handle = w->handles[(selector >> 4) % 3];
            for (int i = 0; i < 16; ++i) handle.keyHash[i] ^= data[at + 1 + i];
        } else {
            std::memcpy(handle.keyHash, data + at + 1, 16);
            handle.length = 16;
            handle.isValid = 1;
        }
        REDAWeakReference wr;
        switch (selector & 0x3) {
        case 0:
            if (PRESParticipant_getTopicTypeByHandle(w->participant, &wr, &handle, w->worker)) {
                check(isLivePair(w, wr));
            }
            break;
        case 1:
            PRESParticipant_ignoreTopicByHandle(w->participant, nullptr, &handle, w->worker);
            break;
        default: {
            char topic[256], type[256];
            PRESTopicProperty property;
            std::memset(&property, 0, sizeof property);
            int reason = 0;
            PRESParticipant_getTopicPropertyByHandle(w->participant, &reason, &property, topic,
                                                     sizeof topic, type, sizeof type, &handle,
                                                     w->worker);
            break;
        }
        }
    }
    return 0;
}
