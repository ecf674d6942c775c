/* RecordingEventGenerator: an event generator standing in for the
 * facade's that records each post (time, listener, storage, compare
 * length) and answers as told, so a test sees exactly what the service
 * arms. Threads: the test's. */
#ifndef TESTS_PRESENTATION_RECORDINGEVENTGENERATOR_H
#define TESTS_PRESENTATION_RECORDINGEVENTGENERATOR_H

#include "event/EventGenerator.h"
#include "reliability/Facade.h"

#include <vector>

struct RecordingEventGenerator {
    JIXEventGenerator base;
    struct Post {
        JIXNtpTime time;
        const JIXEventGeneratorListener *listener;
        std::vector<unsigned char> storage;
        int compareLength;
    };
    std::vector<Post> posts;
    int answer = 1; /* what postEvent returns */

    RecordingEventGenerator()
    {
        base = {};
        base.postEvent = post;
    }
    static int post(JIXEventGenerator *g, const JIXNtpTime *time, const JIXNtpTime *,
                    const JIXEventGeneratorListener *listener, const void *storage,
                    int compareLength)
    {
        auto *self = reinterpret_cast<RecordingEventGenerator *>(g);
        const auto *s = static_cast<const unsigned char *>(storage);
        self->posts.push_back({*time, listener, {s, s + JIX_EVENT_STORAGE_SIZE}, compareLength});
        return self->answer;
    }
};

/* Puts a recording generator in place of facade's for its lifetime. */
struct RecordingEventGeneratorInstalled {
    COMMENDFacade *facade;
    JIXEventGenerator *real;
    RecordingEventGeneratorInstalled(COMMENDFacade *f, RecordingEventGenerator *recorder)
        : facade(f), real(f != nullptr ? f->eventGenerator : nullptr)
    {
        if (facade != nullptr) facade->eventGenerator = &recorder->base;
    }
    ~RecordingEventGeneratorInstalled()
    {
        if (facade != nullptr) facade->eventGenerator = real;
    }
};

#endif
