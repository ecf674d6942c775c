/* PublicationStandIn: the publication service as the writer services see
 * it, for their tests: the three writer listener records, filled with
 * callbacks that answer from an in-memory history of serialized samples
 * kept by sequence number, and a log of every call made to them.
 * Threads: the test's; callbacks may run on any thread the service uses,
 * so the call log is guarded by a mutex. */
#ifndef TESTS_RELIABILITY_PUBLICATIONSTANDIN_H
#define TESTS_RELIABILITY_PUBLICATIONSTANDIN_H

#include "reliability/WriterService.h"

#include "rtps/Generator.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace jixtest {

/* Slot names of the three records, for the call log. */
enum class StandInSlot {
    onDataRequest,
    onDataLoanFinish,
    onFirstUnackedSnChange,
    onBeAsynchPubCompleted,
    onFirstNonElapsedSnUpdate,
    onKeepDurationChange,
    onSerializeSample,
    onReturnSerializationBuffer,
    onDestinationUnreachable,
    onSendWindowChange,
    onQueueUpdate,
    onAppAck,
    onWriterInfoListRequest,
    onRemoteReaderInactive,
    onRemoteReaderActive,
    onStateRequest,
    onRemoteReaderAckModeChanged,
    onNewWriterLocatorPair,
    onDeletedWriterLocatorPair,
};

/* One call to a listener: the slot and the writer handle's first word
 * (0 for the activity slots that carry a remote reader instead). */
struct StandInCall {
    StandInSlot slot;
    int32_t handleWord;
};

class PublicationStandIn {
public:
    PublicationStandIn();
    PublicationStandIn(const PublicationStandIn &) = delete;
    PublicationStandIn &operator=(const PublicationStandIn &) = delete;

    /* The records handed to createWriter; listenerData is this. */
    COMMENDWriterSampleListener sampleListener;
    COMMENDWriterActivityListener activityListener;
    COMMENDWriterStatusListener statusListener;

    /* A writer handle naming writer number id (first word), channel index
     * in the fifth word, the rest zero. */
    static COMMENDWriterHandle handle(int32_t id, int32_t channelIndex = 0);

    /* The history: stores a serialized sample (copied) under sn, with the
     * inline QoS octets inlineQos (copied; empty: none) that its repairs
     * carry; removes the samples below sn. */
    void addSample(const REDASequenceNumber &sn, const std::string &payload,
                   const std::string &inlineQos = std::string());
    void removeBelow(const REDASequenceNumber &sn);
    /* The flags of the samples stored from now on (0 by default: the
     * generator sends them without a payload; 0x05 sends the payload). */
    void setSampleFlags(uint8_t flags) { sampleFlags_ = flags; }
    /* Returns: the first and last stored numbers; when the history is
     * empty, the first number it would store next and the one before it
     * ({0, 1} and {0, 0} unless setEmptyFirstSn said otherwise). */
    REDASequenceNumber firstSn() const;
    REDASequenceNumber lastSn() const;
    /* The first number of an empty history: a history restored with last
     * number sn - 1 and nothing stored. */
    void setEmptyFirstSn(const REDASequenceNumber &sn);

    /* The keep duration the writer last reported, and its send window. */
    JIXNtpTime keepDuration() const;
    int32_t sendWindow() const;

    /* The call log: every call, and the count of one slot. */
    std::vector<StandInCall> calls() const;
    int count(StandInSlot slot) const;
    void clearCalls();

private:
    struct Sample {
        std::string payload;
        std::string inlineQos;
        MIGGeneratorSerializedData data;
        MIGGeneratorSample sample;
    };

    void record(StandInSlot slot, const COMMENDWriterHandle *handle);

    REDASequenceNumber emptyFirstSn_ = {0, 1};

    static int onDataRequest(const COMMENDWriterSampleListener *, MIGGeneratorSample **, int32_t *,
                             REDASequenceNumber *, REDASequenceNumber *, REDASequenceNumber *,
                             void *, int32_t, const COMMENDWriterHandle *,
                             const REDASequenceNumber *, int32_t, int32_t *, const JIXNtpTime *,
                             const MIGRtpsGuid *, REDAWorker *);
    static int onDataLoanFinish(const COMMENDWriterSampleListener *, MIGGeneratorSample *,
                                const COMMENDWriterHandle *, REDAWorker *);
    static int onFirstUnackedSnChange(const COMMENDWriterSampleListener *, REDASequenceNumber *,
                                      const COMMENDWriterHandle *, const MIGRtpsGuid *, int32_t,
                                      const REDASequenceNumber *, REDAWorker *);
    static int onBeAsynchPubCompleted(const COMMENDWriterSampleListener *,
                                      const COMMENDWriterHandle *, REDASequenceNumber *, int32_t,
                                      REDAWorker *);
    static int onFirstNonElapsedSnUpdate(const COMMENDWriterSampleListener *,
                                         const COMMENDWriterHandle *, REDASequenceNumber *,
                                         JIXNtpTime *, JIXNtpTime *, const JIXNtpTime *,
                                         REDAWorker *);
    static int onKeepDurationChange(const COMMENDWriterSampleListener *,
                                    const COMMENDWriterHandle *, const JIXNtpTime *,
                                    const JIXNtpTime *, REDAWorker *);
    static int onSerializeSample(const COMMENDWriterSampleListener *, const COMMENDWriterHandle *,
                                 MIGGeneratorSample *, uint16_t, REDAWorker *);
    static int onReturnSerializationBuffer(const COMMENDWriterSampleListener *,
                                           const COMMENDWriterHandle *, MIGGeneratorSample *,
                                           uint16_t, REDAWorker *);
    static int onDestinationUnreachable(const COMMENDWriterSampleListener *,
                                        const COMMENDWriterHandle *, const MIGRtpsGuid *,
                                        const JIXNetioLocator *, REDAWorker *);
    static int onSendWindowChange(const COMMENDWriterSampleListener *, const COMMENDWriterHandle *,
                                  int32_t *, int32_t, REDAWorker *);
    static int onQueueUpdate(const COMMENDWriterSampleListener *, REDASequenceNumber *,
                             REDASequenceNumber *, const COMMENDWriterHandle *, REDAWorker *);
    static int onAppAck(const COMMENDWriterSampleListener *, const COMMENDWriterHandle *,
                        const void *, const MIGRtpsGuid *, const MIGRtpsGuid *, const JIXNtpTime *,
                        REDAWorker *);
    static int onWriterInfoListRequest(const COMMENDWriterSampleListener *,
                                       const COMMENDWriterHandle *, void **, int32_t, REDAWorker *);
    static int onRemoteReaderInactive(const COMMENDWriterActivityListener *, const void *,
                                      REDAWorker *);
    static int onRemoteReaderActive(const COMMENDWriterActivityListener *, const void *,
                                    REDAWorker *);
    static int onStateRequest(const COMMENDWriterActivityListener *, JIXNtpTime *, JIXNtpTime *,
                              const JIXNtpTime *, const void *, REDAWorker *);
    static int onRemoteReaderAckModeChanged(const COMMENDWriterActivityListener *,
                                            const COMMENDWriterHandle *, int32_t, int32_t,
                                            REDAWorker *);
    static int onNewWriterLocatorPair(const COMMENDWriterStatusListener *,
                                      const COMMENDWriterHandle *, uint32_t,
                                      const JIXNetioLocator *, REDAWorker *);
    static int onDeletedWriterLocatorPair(const COMMENDWriterStatusListener *,
                                          const COMMENDWriterHandle *, uint32_t,
                                          const JIXNetioLocator *, REDAWorker *);

    static int64_t key(const REDASequenceNumber &sn);
    static REDASequenceNumber fromKey(int64_t key);

    mutable std::mutex mutex_;
    std::map<int64_t, std::unique_ptr<Sample>> history_;
    std::vector<StandInCall> calls_;
    JIXNtpTime keepDuration_ = {0, 0};
    int32_t sendWindow_ = 0;
    uint8_t sampleFlags_ = 0;
};

}  // namespace jixtest

#endif
