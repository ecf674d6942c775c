/* ParticipantTestSupport: test-only access to the participant record, for
 * states and steps that later parts of the participant make (enable,
 * shutdown's table removal, discovery's config listener). Built only into
 * the tests. Layer: presentation. Threads: the test's. */
#ifndef PRESENTATION_PARTICIPANTTESTSUPPORT_H
#define PRESENTATION_PARTICIPANTTESTSUPPORT_H

#include "presentation/ParticipantImpl.h"

/* Sets the participant's state (enable does it in the product). */
inline void PRESParticipantTestSupport_setState(PRESParticipant *p, int32_t state)
{
    p->state = state;
}

/* Installs discovery's listener. */
inline void PRESParticipantTestSupport_setConfigListener(PRESParticipant *p,
                                                         PRESLocalParticipantConfigListener *l)
{
    p->localParticipantConfigListener = l;
}

inline PRESParticipant *PRESParticipantTestSupport_self(const PRESParticipant *p)
{
    return p->participant;
}

/* Removes the participant's fourteen tables, as shutdown does before the
 * participant is deleted. Returns: the number removed. */
inline int PRESParticipantTestSupport_removeTables(PRESParticipant *p, REDAWorker *worker)
{
    REDACursorPerWorker *perTable[] = {
        p->stringCursorPerWorker,           p->typeObjectCursorPerWorker,
        p->localTypeCursorPerWorker,        p->localTopicCursorPerWorker,
        p->flowControllerCursorPerWorker,   p->contentFilteredTopicCursorPerWorker,
        p->contentFilterTypeCursorPerWorker, p->contentFilteredGroupCursorPerWorker,
        p->topicTypeCursorPerWorker,        p->remoteParticipantCursorPerWorker,
        p->ignoredEntityCursorPerWorker,    p->ignoredLocatorCursorPerWorker,
        p->topicSemaphoreCursorPerWorker,   p->locatorRemoteParticipantCursorPerWorker,
    };
    int removed = 0;
    for (REDACursorPerWorker *perWorker : perTable) {
        REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, "PRESParticipantTestSupport",
                                   worker);
        REDACursor *cursor = frame.start(perWorker, "table", true);
        if (cursor == nullptr) continue;
        if (REDACursor_removeTable(cursor, nullptr, nullptr)) ++removed;
    }
    return removed;
}

#endif
