/* Turbo mode: the batch size limit follows the write rate measured over the
 * time the writer was not blocked. */
#include "presentation/WriterHistoryDriver.h"

namespace {

// Puts seconds in the upper 32 bits and the binary fraction in the lower 32, so times can be
// subtracted as plain integers; 1.5 s is sec 1, frac 0x80000000 and gives 0x180000000.
int64_t toTicks(const JIXNtpTime &t)
{
    return (static_cast<int64_t>(t.sec) << 32) | t.frac;
}

JIXNtpTime fromTicks(int64_t ticks)
{
    JIXNtpTime t;
    t.sec = static_cast<int32_t>(ticks >> 32);
    t.frac = static_cast<uint32_t>(ticks);
    return t;
}

/* Microseconds in a binary fraction, by shifts and subtractions only. */
uint32_t fractionToMicroseconds(uint32_t f)
{
    const uint32_t x = f - (f >> 14) - (f >> 13) - (f >> 5) - (f >> 7) - (f >> 8) - (f >> 9) -
                       (f >> 10) - (f >> 12);
    // Adding half of 4096 rounds to nearest. For f = 0x80000000 the shifts leave 500000 * 4096,
    // hence 500000. A fraction just below one second rounds to 1000000, which the caller has to
    // carry into the seconds.
    return static_cast<uint32_t>((static_cast<uint64_t>(x) + 2048u) >> 12);
}

}  // namespace

void PRESWriterHistoryDriver_setTurboModeProperties(
    PRESWriterHistoryDriver *d, const PRESWriterHistoryDriverTurboModeProperty *p)
{
    d->turboEnabled = p->enabled;
    d->turboFrequencyMin = p->frequencyMin;
    d->turboFrequencyMax = p->frequencyMax;
    d->turboLargestBatch = p->largestBatchDataBytes;
    d->turboSamplesPerReevaluation = p->samplesPerReevaluation;
    d->turboBatchSizeLimit = p->enabled ? 1 : d->property.batch.maxDataBytes;
    if (p->frequencyMax > p->frequencyMin) {
        // Bytes of batch per unit of rate above the minimum: 100000 bytes over a range of 10 to
        // 1010 give 100. The division is in 64 bits, and a result of 0 becomes 1.
        const int64_t step = static_cast<int64_t>(p->largestBatchDataBytes) /
                             (static_cast<int64_t>(p->frequencyMax) - p->frequencyMin);
        d->turboStep = step < 1 ? 1 : static_cast<int32_t>(step);
    } else {
        d->turboStep = 1;
    }
    d->turboSampleCount = p->samplesPerReevaluation;
    // An infinite last evaluation marks that none has been made; the first reevaluation then
    // measures no elapsed time and takes the maximum frequency as its rate.
    d->turboLastEvaluation = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    d->turboBlockingTime = {0, 0};
}

int PRESWriterHistoryDriver_updateTurboModeCurrentBlockingTime(PRESWriterHistoryDriver *d,
                                                                const JIXNtpTime *time)
{
    if (d->turboEnabled) {
        // The unsigned sum wraps on overflow, and is then smaller than either addend: 0xC0000000 +
        // 0x80000000 leaves 0x40000000, so one second is carried.
        const uint32_t frac = d->turboBlockingTime.frac + time->frac;
        d->turboBlockingTime.sec += time->sec + (frac < time->frac ? 1 : 0);
        d->turboBlockingTime.frac = frac;
    }
    return 1;
}

void PRESWriterHistoryDriver_reevaluateTurboMode(PRESWriterHistoryDriver *d, const JIXNtpTime *now)
{
    int64_t elapsed = 0;
    if (d->turboLastEvaluation.sec != JIX_NTP_TIME_SEC_INFINITE) {
        elapsed = toTicks(*now) - toTicks(d->turboLastEvaluation);
    }
    int64_t active = 0;
    if (d->turboBlockingTime.sec != JIX_NTP_TIME_SEC_INFINITE) {
        active = elapsed - toTicks(d->turboBlockingTime);
    }
    if (active < 0) active = 0; /* blocked longer than measured: no time */
    JIXNtpTime a = fromTicks(active);
    uint32_t micros = fractionToMicroseconds(a.frac);
    if (micros > 999999u && a.sec != JIX_NTP_TIME_SEC_INFINITE) {
        micros -= 1000000u;
        ++a.sec;
    }
    int64_t rate;
    if (a.sec > 0) {
        rate = 1;
    } else if (micros > 0) {
        // 100 samples in 2000 active microseconds are a rate of 50000 per second.
        rate = static_cast<int64_t>(d->turboSamplesPerReevaluation) * 1000000 / micros;
    } else {
        rate = d->turboFrequencyMax;
    }
    int64_t limit;
    if (rate <= d->turboFrequencyMin) {
        limit = 1;
    } else if (rate >= d->turboFrequencyMax) {
        limit = d->turboLargestBatch;
    } else {
        limit = (rate - d->turboFrequencyMin) * d->turboStep;
        if (limit < 1) limit = 1;
    }
    d->turboBatchSizeLimit = static_cast<int32_t>(limit);
    d->turboLastEvaluation = *now;
    d->turboSampleCount = 0;
    // Blocking time belongs to one interval only; kept, it would be subtracted again from the
    // next.
    d->turboBlockingTime = {0, 0};
}
