/* WorkerAreaSupport: what a worker holds of exclusive areas, for tests that
 * check an operation (a failed one above all) leaves every area it entered.
 * Layer: tests (datastruct). Threads: the worker's own thread. */
#ifndef TESTS_DATASTRUCT_WORKERAREASUPPORT_H
#define TESTS_DATASTRUCT_WORKERAREASUPPORT_H

#include "datastruct/Worker.h"

#include <cstdint>

namespace jixtest {

/* The entries the worker holds: over the areas it owns, each area's count
 * of enters not yet left. */
inline int32_t heldAreaEntries(const REDAWorker *worker)
{
    int32_t entries = 0;
    for (const REDAInlineListNode *n = worker->enteredAreas.sentinel.next; n != nullptr;
         n = n->next) {
        entries += reinterpret_cast<const REDAExclusiveArea *>(n)->enteredCount;
    }
    return entries;
}

/* The worker's entries when made; unchanged() after the operation:
 *   jixtest::AreaEntries held(worker);
 *   EXPECT_EQ(0, operation(..., worker));
 *   EXPECT_TRUE(held.unchanged()) << held.now();  */
class AreaEntries {
public:
    explicit AreaEntries(const REDAWorker *worker)
        : worker_(worker), before_(heldAreaEntries(worker))
    {
    }
    int32_t now() const { return heldAreaEntries(worker_); }
    bool unchanged() const { return now() == before_; }

private:
    const REDAWorker *worker_;
    int32_t before_;
};

}  // namespace jixtest

#endif
