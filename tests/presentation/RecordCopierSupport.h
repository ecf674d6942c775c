/* RecordCopierSupport: another worker that copies records of one table
 * over and over, as the service's walks copy a remote endpoint's record
 * (the activity check, the linking, the assertion's copy of the previous
 * locators): without its area, checked only by the modification epoch
 * (REDACursor_copyReadWriteArea). A threads test stores into those records
 * with them open while the copier runs; under ThreadSanitizer a plain
 * store is reported against the copy, and the test's check of each copy
 * counts the torn ones in any build.
 * Threads: the copier runs its own thread and worker, from start() until
 * stop() (or its destruction); copies() and torn() may be read at any time.
 * Ownership: the records' weak references are copied; the cursor slot and
 * the factory stay the caller's and must outlive the copier. */
#ifndef TESTS_PRESENTATION_RECORDCOPIERSUPPORT_H
#define TESTS_PRESENTATION_RECORDCOPIERSUPPORT_H

#include "datastruct/Cursor.h"
#include "datastruct/Worker.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace jixtest {

template <typename RW>
class RecordCopier {
public:
    /* whole: true when a copy holds a value the stores can have made.
     * offset and length: the part of each record copied, as a copy of one
     * field is made (the rest of the copy given to whole is zero); the
     * whole record by default. */
    RecordCopier(REDAWorkerFactory *factory, REDACursorPerWorker *slot,
                 std::vector<REDAWeakReference> records, std::function<bool(const RW &)> whole,
                 int offset = 0, int length = static_cast<int>(sizeof(RW)))
            : factory_(factory),
              slot_(slot),
              records_(std::move(records)),
              whole_(std::move(whole)),
              offset_(offset),
              length_(length)
    {
    }
    RecordCopier(const RecordCopier &) = delete;
    RecordCopier &operator=(const RecordCopier &) = delete;
    ~RecordCopier() { stop(); }

    /* Starts the copier and returns once it has copied a record (the stores
     * that follow meet copies), or false when it could not start or stopped
     * before its first copy. */
    bool start()
    {
        worker_ = REDAWorkerFactory_createWorker(factory_, "copier");
        if (worker_ == nullptr) return false;
        running_ = true;
        thread_ = std::thread([this]() { run(); });
        while (copying_.load() && copies_.load() == 0) std::this_thread::yield();
        return copies_.load() > 0;
    }

    /* Ends the copier (it finishes the round it is in). */
    void stop()
    {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (worker_ != nullptr) REDAWorkerFactory_destroyWorker(factory_, worker_);
        worker_ = nullptr;
    }

    int copies() const { return copies_.load(); }
    int torn() const { return torn_.load(); }

private:
    void run()
    {
        while (running_.load()) {
            REDACursor *c = nullptr;
            if (!REDACursorPerWorker_assertAndStartCursorFnc(slot_, &c, nullptr, worker_)) break;
            for (const REDAWeakReference &record : records_) {
                RW rw;
                if (length_ != static_cast<int>(sizeof rw)) std::memset(&rw, 0, sizeof rw);
                if (REDACursor_gotoWeakReference(c, nullptr, &record) &&
                    REDACursor_copyReadWriteArea(
                        c, nullptr, reinterpret_cast<char *>(&rw) + offset_, length_, offset_, 0)) {
                    ++copies_;
                    if (!whole_(rw)) ++torn_;
                }
            }
            REDACursor_finish(c);
        }
        copying_ = false;
    }

    REDAWorkerFactory *factory_;
    REDACursorPerWorker *slot_;
    std::vector<REDAWeakReference> records_;
    std::function<bool(const RW &)> whole_;
    int offset_, length_;
    REDAWorker *worker_ = nullptr;
    std::thread thread_;
    std::atomic<bool> running_{false}, copying_{true};
    std::atomic<int> copies_{0}, torn_{0};
};

}  // namespace jixtest

#endif
