/* The keyed reader queue's sample buffers sized for a sample: apart from
 * the entries' file so that only its users link the participant's size
 * conversion. */
#include "presentation/CstReaderCollatorImpl.h"

#include "presentation/ParticipantType.h"

char *PRESCstReaderCollator_getSampleBuffer(PRESCstReaderCollator *q, int32_t *sizeOut,
                                            const void *sample, int32_t size, int encoded)
{
    constexpr uint32_t SIZE_CAP = 0x7FFFFBFFu;
    uint32_t octets = 0;
    if (sample != nullptr && q->typePlugin->getSerializedSampleSizeFnc != nullptr) {
        octets = q->typePlugin->getSerializedSampleSizeFnc(q->typePluginEndpointData, 1, 1, 0,
                                                           sample);
    } else if (size >= 0) {
        octets = static_cast<uint32_t>(size);
    } else {
        octets = q->maxSerializedSampleSize < 0 ? 0u : static_cast<uint32_t>(q->maxSerializedSampleSize);
    }
    if (octets > SIZE_CAP) octets = SIZE_CAP;
    if (encoded && q->securityContext[0] != nullptr) {
        octets = PRESParticipant_getEncodedSerializedSampleSize(
            static_cast<PRESParticipant *>(q->securityContext[0]), octets);
        if (octets > SIZE_CAP) octets = SIZE_CAP;
    }
    if (sizeOut != nullptr) *sizeOut = static_cast<int32_t>(octets);
    return PRESCstReaderCollator_getSampleBufferWithSize(q, static_cast<int32_t>(octets));
}
