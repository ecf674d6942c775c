/* PresentationStandIns: what the participant tests put in place of later
 * modules: a recording publication service (a PRESService whose slots
 * record their calls and answer as set), and the remote participant
 * double (security release) whose
 * bodies live in PresentationStandIns.cpp. Threads: the recording service
 * locks its record; the double's settings are set before use. */
#ifndef TESTS_PRESENTATION_PRESENTATIONSTANDINS_H
#define TESTS_PRESENTATION_PRESENTATIONSTANDINS_H

#include "presentation/ContentFilteredTopic.h"
#include "presentation/Participant.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantSecurity.h"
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
    /* Slots 20, 26 and 27: dispatchBuiltinChannelSample, enableAllEntities
     * and destroyAllEntities answer these; a refusal sets *failReason to
     * refusalReason. */
    int dispatchResult = 1;
    int enableAllResult = 1;
    int destroyAllResult = 1;
    int refusalReason = PRES_RETCODE_PRECONDITION_NOT_MET;
    std::string lastDispatchTopic;

    /* Content filters (slot 18): every notification is kept with the
     * reader, the compiled filter and the packed property's octets; a
     * reader whose refuseFilter is set answers 0. */
    struct FilterNotice {
        PRESPsReader *reader;
        PRESContentFilterPolicy policy;
        std::string property; /* totalLength octets of the packed buffer */
        int32_t parameterCount;
    };
    std::vector<FilterNotice> filterNotices;

    explicit RecordingService(std::string n);
    void record(const std::string &slot);
    static RecordingService *of(PRESService *service)
    {
        return reinterpret_cast<RecordingService *>(service);
    }
};

/* Tests that include the real endpoint records first keep those. */
#ifndef PRESENTATION_PSREADERWRITER_H
/* A local reader as the content-filter code sees it: its service, in the
 * local endpoint head where a service's reader handle keeps it too, so
 * that the getService stand-in also answers for the real readers a test
 * program makes through a service. */
struct PRESPsReader {
    PRESLocalEndpoint head = {};
    int refuseFilter = 0; /* the service's slot 18 answers 0 for it */
    PRESPsReader(PRESService *service = nullptr) { head.service = service; }
};
#endif

/* The remote participant double's settings and record of calls. */
struct RemoteParticipantDouble {
    int securityFinalized = 0;
    PRESParticipantSecurityHandles lastHandles = {};
    /* The security channel's calls, in order: "write <id> <hostId>",
     * "return <id>"; and the answer of write (authorizeResult is kept for
     * the tests that set it). */
    std::mutex callsMutex;
    std::vector<std::string> securityCalls;
    std::vector<void *> writtenMessages;
    /* The writing worker's area level at each write (0: none held). */
    std::vector<int32_t> writeLevels;
    int writeResult = 1;
    int authorizeResult = 1;
    /* The channel's samples: counted tokens into samplePool. getSample
     * answers NULL while getSampleResult is 0; every sample out is in
     * liveSamples with its service id; a return of a sample not out (or
     * under another id) counts in badReturns and is recorded "return <id>"
     * in securityCalls. Metadata stamps are counted per message with the
     * related header's low sequence number (0 without one). */
    int getSampleResult = 1;
    int metadataResult = 1;
    size_t nextSample = 0;
    char samplePool[4096] = {};
    std::map<void *, int32_t> liveSamples;
    int badReturns = 0;
    std::map<void *, int> metadataStamps;
    std::map<void *, uint32_t> lastRelated;
    /* The message a sample was made a copy of (absent: made empty). */
    std::map<void *, const void *> copiedFrom;
    void recordSecurity(const std::string &call);
    std::vector<std::string> securitySnapshot();

    RemoteParticipantDouble() = default;
    /* Copies the settings, not the mutex (tests reset the double). */
    RemoteParticipantDouble &operator=(const RemoteParticipantDouble &other);
};
extern RemoteParticipantDouble g_remoteParticipants;

/* The inter-participant channel double (the liveliness calls the
 * participant makes on the channel it was given). Threads: the calls may come from the facade's event thread; the
 * record locks itself. */
struct LivelinessChannelDouble {
    struct RateCall {
        void *channel;
        JIXNtpTime rate;
        int secure;
    };
    std::mutex mutex;
    std::vector<RateCall> rateCalls;
    int manualAsserted = 0;

    void reset();
    std::vector<RateCall> rates();
    int manualCount();
};
extern LivelinessChannelDouble g_livelinessChannel;

/* The security forwarder stand-in: a PRESTrustPluginsForwarder (table)
 * whose slots 10 and 32 to 35 record their calls and answer as set. The
 * decode slots copy their input into the output and record the two
 * handles they were given. Threads: the test's. */
struct TrustForwarderStandIn {
    PRESTrustPluginsForwarder table;
    int trustedStateResult = 1;
    int wholeMessageResult = 1;
    int preprocessResult = 1;
    int32_t category = PRES_SECURE_SUBMESSAGE_CATEGORY_DATAREADER;
    int readerResult = 1;
    int writerResult = 1;
    void *firstEndpointHandle = reinterpret_cast<void *>(0xF1);
    void *secondEndpointHandle = reinterpret_cast<void *>(0xF2);
    std::vector<std::string> calls; /* "slot<N>" */
    std::vector<std::pair<void *, void *>> handles; /* the two handles of each call */
    PRESParticipantTrustedState lastState = {};
    void *lastIdentityHandle = nullptr;

    void reset();
};
extern TrustForwarderStandIn g_trustForwarder;

/* The discovery forwarder stand-in: serializes the announcement as 24
 * octets (an encapsulation header naming the byte order, the four GUID
 * words and protocol and vendor ids, in that order) and records its calls.
 * forwarder is the record to install. */
struct DiscoveryForwarderStandIn {
    PRESParticipantBuiltinChannelDiscoveryForwarder forwarder;
    int failSize = 0;      /* the length query returns 0 */
    int zeroSize = 0;      /* the length query reports 0 octets */
    int failWrite = 0;     /* the write returns 0 */
    int shortWrite = 0;    /* the write reports one octet less */
    int extraOctets = 0;   /* octets added after the 24 */
    int sizeQueries = 0;
    int writes = 0;
    std::string lastTypeName;

    void reset();
    /* The octets a write of guid and property produces in endianness. */
    static std::vector<uint8_t> expected(const MIGRtpsGuid &guid,
                                         const PRESParticipantProperty &property,
                                         uint8_t endianness, int extra);
};
extern DiscoveryForwarderStandIn g_discoveryForwarder;

#endif
