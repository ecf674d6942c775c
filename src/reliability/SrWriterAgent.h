/* Reliable writer asynchronous send agent: the agent function a job
 * dispatcher thread runs for one destination of an asynchronous writer
 * (one writer-locator record) whenever the flow controller's token bucket
 * grants it a budget of octets. It turns the queued jobs (new samples,
 * repairs of whole samples, repairs of fragments), in queue order, into
 * RTPS messages to that destination, cuts large samples into fragments
 * across several grants, and hands back what is left of the budget.
 * Layer: reliability.
 *
 * Threads: only the dispatcher thread that owns the agent, with that
 * thread's worker. The writer's and the locator's read-write areas (the
 * writer's recordArea) are entered at the first usable job and held
 * until the end of the call; each remote reader's area is entered and
 * left within one step. The sample listener is called with those areas
 * held. The thread is expected to enter the writer's recordArea before
 * its own mutex (its eaBeforeAgentFncs), so that a writing thread that
 * holds the area while scheduling jobs cannot wait on it. */
#ifndef RELIABILITY_SRWRITERAGENT_H
#define RELIABILITY_SRWRITERAGENT_H

#include "reliability/SrWriterLocator.h"
#include "reliability/SrWriterRecords.h"

#include "event/JobDispatcher.h"

#include <cstdint>

struct COMMENDSrWriterService;

/* Job kinds: the kind of the job group a job was defined in. */
constexpr int32_t COMMEND_SR_WRITER_JOB_KIND_SAMPLE = 0;          /* new samples */
constexpr int32_t COMMEND_SR_WRITER_JOB_KIND_REPAIR_SAMPLE = 1;   /* whole-sample repairs */
constexpr int32_t COMMEND_SR_WRITER_JOB_KIND_REPAIR_FRAGMENT = 2; /* fragment repairs */

/* Most samples one call holds on loan in a message before it is sent
 * and they are given back. */
constexpr int COMMEND_SR_WRITER_AGENT_LOANS_MAX = 32;

/* The key of one of an asynchronous writer's three job groups (the first
 * octets of the group's 64-octet key, the rest zero). A plain value. */
struct COMMENDSrWriterServiceJobGroupKey {
    int32_t kind;             /* COMMEND_SR_WRITER_JOB_KIND_* */
    REDAWeakReference writer; /* the writer's "srw writer" record */
};

/* The storage of one scheduling of a job on an agent (the first octets of
 * the scheduled job's storage), filled by the scheduler and advanced by
 * the agent. */
struct COMMENDSrWriterServiceScheduledJobStorage {
    REDAWeakReference remoteReader; /* the repaired reader; invalid for new samples */
    uint32_t nextFragment;          /* next fragment to send, from 1; 0: sent whole */
    uint32_t fragmentCredit;        /* octets granted, not yet spent on a fragment */
    int32_t encapsulationIndex;     /* filled by schedulers; the agent takes the
                                       destination's own */
};
static_assert(sizeof(COMMENDSrWriterServiceScheduledJobStorage) <=
                  JIX_EVENT_JOB_DISPATCHER_KEY_SIZE,
              "a scheduled job's storage holds the record");

/* The agent function (JIXEventJobDispatcher_agentFunction) of every
 * writer-locator record of an asynchronous writer. agentKey holds a
 * COMMENDSrWriterServiceAgentParameter. Sends the jobs of scheduledJobs in
 * order while budget (octets) lasts: a job goes whole only when its
 * remaining size fits what is left; otherwise a job cut in fragments
 * takes the budget as credit and sends the whole fragments it pays for.
 * Lowers each job's remainingSize (0 drops or ends it).
 * Returns: the octets of the budget left (the whole budget when the call
 * could not begin, 0 once a job did not fit). */
int32_t COMMENDSrWriterService_agentFunction(const void *bucketKey, const void *threadKey,
                                             const void *agentKey, int32_t budget,
                                             REDASkiplist *scheduledJobs, REDAWorker *worker);

#endif
