/* SubscriptionStandIn: the reader side of a publication-service stand-in for
 * the reader service tests: filled sample and activity listener records
 * that record every call (with the arguments a test checks) and answer
 * with settings the test chooses. Threads: one test thread. */
#ifndef TESTS_RELIABILITY_SUBSCRIPTIONSTANDIN_H
#define TESTS_RELIABILITY_SUBSCRIPTIONSTANDIN_H

#include "reliability/ReaderService.h"

#include <cstdint>
#include <string>
#include <vector>

struct SubscriptionStandIn {
    /* What onNewData saw. */
    struct NewData {
        int64_t sn;
        int64_t nextRelevantSn;
        int reservedCount;
        int64_t lead; /* of dataReceived at the call */
        std::string payload;
        uint8_t flags;
        int64_t virtualSn = 0;
        std::string keyHash; /* the sample's 16-octet writer-GUID field */
        int timestampPresent = 0;
        /* With anonDelivery: the delivery's GUIDs and whether its head is
         * the record's reference. */
        MIGRtpsGuid writerGuid = {0, 0, 0, 0};
        MIGRtpsGuid readerGuid = {0, 0, 0, 0};
        std::string reference; /* the 32-octet head */
    };
    /* lead: the received set's lead, or the plain sequence number a
     * best-effort service passes in its place. */
    struct Lost {
        int lostCount;
        int reservedCount;
        int64_t lead;
    };
    struct Commit {
        int reservedCount;
        int64_t lead;
    };

    COMMENDReaderSampleListener samples;
    COMMENDReaderActivityListener activity;

    /* Answers. */
    int accept = 1;                  /* onNewData result */
    std::vector<int64_t> rejectOnce; /* numbers rejected the first time */
    uint32_t freeCount = 100;        /* onGetFreeCount */
    int delayAnswers = 0;            /* onStateRequest result */
    JIXNtpTime fireDelay = {0, 0};
    JIXNtpTime snooze = {0, 0};
    int appAckWriters = 0; /* onGetAppAck: 0 none */
    const MIGRtpsAppAck *appAck = nullptr; /* onGetAppAck: handed out when set */
    int appAckRefusals = 0;                /* onGetAppAck: the next requests refused */
    /* The remote-writer argument of onNewData is an anonymous service's
     * COMMENDAnonReaderServiceDelivery: its GUIDs are recorded. */
    int anonDelivery = 0;

    /* Records. */
    std::vector<NewData> newData;
    std::vector<Lost> lost;
    std::vector<Commit> commits;
    int activeCalls = 0;
    int firstHeartbeats = 0;
    int stateRequests = 0;
    int appAckRequests = 0;
    int appAckConfs = 0;
    int hbVirtuals = 0;

    SubscriptionStandIn();
    static SubscriptionStandIn *of(const COMMENDReaderSampleListener *l);
    static SubscriptionStandIn *of(const COMMENDReaderActivityListener *l);
};

#endif
