/* A plug-in call held while it uses a security handle of a peer, for the
 * tests where another thread releases the peer's handles meanwhile: the
 * held call tells it began, then stays in the plug-in until its handle is
 * released or 2 s passed, and notes whether it was released meanwhile. The
 * releases are told to the gate from the releasing thread. */
#ifndef TESTS_PRESENTATION_REMOTEPARTICIPANTHANDLEUSEGATE_H
#define TESTS_PRESENTATION_REMOTEPARTICIPANTHANDLEUSEGATE_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace remote_security_test {

/* Guarded by mutex (the releases come from one thread, the held call from
 * its own). */
struct HandleUseGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    void *handle = nullptr;    /* the handle the held call was given */
    std::set<void *> released; /* handles released so far */
    bool releasedWhileUsed = false;

    /* The held call's body, on the calling thread. */
    void holdWhileUsing(void *used)
    {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        handle = used;
        changed.notify_all();
        auto gone = [&] { return released.count(used) != 0; };
        changed.wait_for(lock, std::chrono::seconds(2), gone);
        releasedWhileUsed = gone();
    }

    /* Tells the gate h was released. */
    void noteReleased(void *h)
    {
        std::lock_guard<std::mutex> lock(mutex);
        released.insert(h);
        changed.notify_all();
    }

    /* Returns: whether the held call began within 20 s; *usedOut the
     * handle it was given. */
    bool awaitEntered(void **usedOut)
    {
        std::unique_lock<std::mutex> lock(mutex);
        const bool began =
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered; });
        *usedOut = handle;
        return began;
    }
};

}  // namespace remote_security_test

#endif
