/* The 64-bit counter: every access holds its exclusive area; the change
 * reads the new value through the read operation, re-entering the area
 * (areas are re-entrant for their holder). */
#include "datastruct/AtomicCounter.h"

#include "datastruct/RedaLog.h"

namespace {

// Keeps a 64-bit count whose reads and changes happen inside the counter's exclusive area, entered
// through the caller's worker. Increment and decrement both go through change, which adds the
// delta and calls the public read while still holding the area. The area must therefore allow its
// holder to enter again, and each successful enter is paired with a leave.
constexpr int SUBMODULE = REDA_SUBMODULE_MASK_BITVECTOR;

int enter(REDAAtomicLongLong *counter, REDAWorker *worker)
{
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, counter->exclusiveArea)) {
        REDALog_exception(SUBMODULE,
                          &REDA_LOG_WORKER_ENTER_EXCLUSIVE_AREA_FAILURE_s,
                          "value EA");
        return 0;
    }
    return 1;
}

int leave(REDAAtomicLongLong *counter, REDAWorker *worker)
{
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, counter->exclusiveArea)) {
        REDALog_exception(SUBMODULE,
                          &REDA_LOG_WORKER_LEAVE_EXCLUSIVE_AREA_FAILURE_s,
                          "value EA");
        return 0;
    }
    return 1;
}

/* Adds delta and reads the result back. */
int change(REDAAtomicLongLong *counter, int64_t delta, int64_t *newValue,
           REDAWorker *worker)
{
    // Nothing has been changed yet, so a failed entry can return at once.
    if (!enter(counter, worker)) return 0;
    counter->value += delta;
    // Reading before the area is left ties the result to this call: two threads incrementing from
    // 5 get 6 and 7, not 7 twice.
    int ok = REDAAtomicLongLong_read(counter, newValue, worker);
    if (!ok) REDALog_exception(SUBMODULE, &JIX_LOG_GET_FAILURE_s, "value");
    // Runs even when the read failed, since returning early would keep the area held and block
    // other threads. The value keeps the delta in that case too.
    if (!leave(counter, worker)) ok = 0;
    return ok;
}

}  // namespace

int REDAAtomicLongLong_initialize(REDAAtomicLongLong *counter,
                                  REDAExclusiveArea *area)
{
    // Written without entering the area, so initialize before other threads can reach the counter.
    counter->value = 0;
    counter->exclusiveArea = area;
    return 1;
}

void REDAAtomicLongLong_finalize(REDAAtomicLongLong *counter)
{
    (void)counter;
}

int REDAAtomicLongLong_read(REDAAtomicLongLong *counter, int64_t *value,
                            REDAWorker *worker)
{
    if (!enter(counter, worker)) return 0;
    *value = counter->value;
    // A failed leave returns 0 although *value is already written; callers go by the return value.
    return leave(counter, worker);
}

int REDAAtomicLongLong_increment(REDAAtomicLongLong *counter,
                                 int64_t *newValue, REDAWorker *worker)
{
    return change(counter, 1, newValue, worker);
}

int REDAAtomicLongLong_decrement(REDAAtomicLongLong *counter,
                                 int64_t *newValue, REDAWorker *worker)
{
    return change(counter, -1, newValue, worker);
}
