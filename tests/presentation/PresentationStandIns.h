/* PresentationStandIns: what the participant tests put in place of later
 * modules: a recording publication service (a PRESService whose slots
 * record their calls and answer as set), and the remote participant
 * double (purge listener, remote properties, security release) whose
 * bodies live in PresentationStandIns.cpp. Threads: the recording service
 * locks its record; the double's settings are set before use. */
#ifndef TESTS_PRESENTATION_PRESENTATIONSTANDINS_H
#define TESTS_PRESENTATION_PRESENTATIONSTANDINS_H

#include "presentation/Participant.h"
#include "presentation/RemoteParticipant.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

/* A PRESService that records every slot call the participant makes. */
struct RecordingService {
    PRESService base = {};    /* first: the participant passes &base */
    std::string name;
    int hasGroups = 0;
    int removeResult = 1;
    int finalizeReaderResult = 1;
    int finalizeWriterResult = 1;
    std::mutex mutex;
    std::vector<std::string> calls; /* "<service>.<slot>" */
    std::vector<std::string> *shared = nullptr; /* one order over several services */
    /* Groups (slots 1 and 2): createGroup makes a PRESGroup on the heap
     * naming this service and writes groupAutoEnable into *autoEnable;
     * destroyGroup frees it when destroyGroupResult is 1. */
    int failCreateGroup = 0;
    int32_t groupAutoEnable = 77;
    int destroyGroupResult = 1;
    int32_t lastGroupKind = -1;
    int groupsAlive = 0;

    explicit RecordingService(std::string n);
    void record(const std::string &slot);
    static RecordingService *of(PRESService *service)
    {
        return reinterpret_cast<RecordingService *>(service);
    }
};

/* The remote participant double's settings and record of calls. */
struct RemoteParticipantDouble {
    int failPurgeListener = 0;          /* _new returns NULL */
    int purgeListenersAlive = 0;        /* made and not deleted */
    int knowsRemote = 1;                /* getRemoteParticipantProperty succeeds */
    PRESLocatorQosPolicy metatrafficUnicast = {};
    PRESLocatorQosPolicy metatrafficMulticast = {};
    PRESLocatorQosPolicy defaultUnicast = {};
    PRESLocatorQosPolicy defaultMulticast = {};
    int securityFinalized = 0;
    PRESParticipantSecurityHandles lastHandles = {};
    /* The security events' calls, in order: "write <id> <hostId>",
     * "remove <hostId>", "authorized <hostId>", "finalizeState", "copyRo",
     * "copyRw"; and the answers of write, remove and authorize. */
    std::mutex callsMutex;
    std::vector<std::string> securityCalls;
    std::vector<void *> writtenMessages;
    int writeResult = 1;
    int removeResult = 1;
    int authorizeResult = 1;
    void recordSecurity(const std::string &call);
    std::vector<std::string> securitySnapshot();

    RemoteParticipantDouble() = default;
    /* Copies the settings, not the mutex (tests reset the double). */
    RemoteParticipantDouble &operator=(const RemoteParticipantDouble &other);
};
extern RemoteParticipantDouble g_remoteParticipants;

#endif
