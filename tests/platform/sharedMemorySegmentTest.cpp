/*
 * Exercises System V shared memory segments and semaphore sets through the JIXOsapi calls, using
 * real kernel objects, child processes and threads. Tests compare the return value, the status
 * and, in many cases, the exact log text, then ask the kernel directly through shmctl, semctl or
 * shmget what was really left behind. IpcKeys supplies the keys and clears them afterwards;
 * runChild, waitChild and Signal start a peer process, step it and collect its result. In the
 * process tests the order is essential: the key is computed before the fork so both sides use the
 * same one, a byte on a pipe marks each stage, and the child is reaped before the parent relies on
 * its death.
 */
#include "platform/sharedMemorySegment.h"

#include "platform/OsapiLog.h"

#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

// Besides naming the mutex kind, this is the upper bound of the loops that run over the kinds, so
// those loops need the kind values to be contiguous with the mutex last.
constexpr int kMutex = JIX_OSAPI_SHARED_MEMORY_KIND_MUTEX;

/* A block of 16 keys derived from this process's id, unique within the
 * process; every segment and semaphore set on them is removed when the block
 * goes, whatever the test did. */
class IpcKeys {
public:
    IpcKeys()
    {
        static std::atomic<int> nextBlock{0};
        // Bit 30 is set, the process id fills bits 8 to 29, the block number bits 4 to 7, and the
        // low four bits stay free for key(). With pid 0x1234 and block 2 the base is 0x40123420
        // and the keys run to 0x4012342F. The fixed bit keeps a key from being 0, the private key,
        // and the sign bit stays clear. The block number wraps after 16, so the seventeenth block
        // of a process gets the keys of the first again.
        base_ = 0x40000000 | ((getpid() & 0x3FFFFF) << 8) | ((nextBlock++ & 0xF) << 4);
    }
    ~IpcKeys()
    {
        // Size 0 without IPC_CREAT makes both lookups find existing objects and create none, so
        // unused keys are simply skipped. Objects are found by key, not by id, which also catches
        // those that a child process made and left.
        for (int i = 0; i < 16; ++i) {
            const int shm = shmget(base_ + i, 0, 0);
            if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
            const int sem = semget(base_ + i, 0, 0);
            if (sem >= 0) semctl(sem, 0, IPC_RMID);
        }
    }
    // A copy would share the base, and the first of the two to be destroyed would remove objects
    // still in use under the other.
    IpcKeys(const IpcKeys &) = delete;
    IpcKeys &operator=(const IpcKeys &) = delete;

    // The index must stay within 0 to 15: key(16) would belong to the next block, and the
    // destructor here would not remove what was made on it.
    int key(int i) const { return base_ + i; }

private:
    int base_;
};

using VerboseOsapiLog = ScopedLogMasks<JIXOsapiLog_getBitmaps, JIXOsapiLog_setBitmaps>;

// Builds the log text a test expects: the context, a colon, then the message with the key filled
// in. The format must hold one %#X conversion and no other; other numbers in a message are written
// out literally. For key 0x40123420, "created key %#X\n" gives "created key 0X40123420\n".
std::string line(const char *context, const char *format, int key)
{
    char text[256];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(key));
    return std::string(context) + ":" + text;
}

/* A one-way pipe carrying single bytes between a parent and its child. */
class Signal {
public:
    // When pipe fails both ends are -1: send then returns false, and poll ignores the negative
    // descriptor, so receive runs into its timeout and returns 0. The test fails on a missing byte
    // instead of touching a stray descriptor.
    Signal() { if (pipe(fd_) != 0) fd_[0] = fd_[1] = -1; }
    ~Signal() { closeBoth(); }
    void closeBoth()
    {
        // Resetting each descriptor to -1 makes a repeated call harmless; otherwise the destructor
        // could close a number that had since been reused for another file.
        for (int &fd : fd_) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }
    bool send(char byte) { return write(fd_[1], &byte, 1) == 1; }
    /* Returns: the byte, or 0 when none came within timeoutMs. */
    char receive(int timeoutMs)
    {
        struct pollfd p = {fd_[0], POLLIN, 0};
        char byte = 0;
        // poll also returns 1 when the write end is closed, and read then yields 0 bytes, so this
        // falls through to 0. After a fork both processes hold both ends, so the death of one does
        // not close the pipe and the other waits out its full timeout. A sent byte of 0 would look
        // like a timeout, hence the letters used as signals.
        if (poll(&p, 1, timeoutMs) == 1 && read(fd_[0], &byte, 1) == 1) return byte;
        return 0;
    }

private:
    int fd_[2];
};

/* Runs body in a child process that exits with its result; the child is
 * bounded by an alarm so a blocked child cannot hang the suite. */
pid_t runChild(const std::function<int()> &body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // SIGALRM kills the child after 20 seconds, which waitChild reports as -1. The limit
        // exceeds the 10 second waits used in the child bodies, so those end by themselves first.
        alarm(20);
        // _exit skips the destructors of the objects copied by the fork. With a normal exit path
        // the child's copy of IpcKeys could remove the segments and semaphores the parent is still
        // testing.
        _exit(body());
    }
    return pid;
}

/* Returns: the child's exit status, or -1 when it did not exit normally. */
int waitChild(pid_t pid)
{
    int status = 0;
    // Reaping also makes the death complete: until waitpid returns, an exited child still occupies
    // its process id, and the take-over tests need the owner to be really gone.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Reads the first semaphore of the set straight from the kernel, bypassing the tested code; the
// result is -1 when the id names no set.
int semValue(int semId)
{
    return semctl(semId, 0, GETVAL);
}

/* ------------------------------------------------------------------------
 * Segments */

TEST(SharedMemorySegmentTest, CreateAttachAndStatusesAcrossProcesses)
{
    IpcKeys keys;
    const int key = keys.key(0);
    VerboseOsapiLog verbose;
    JIXOsapiSharedMemorySegmentHandle owner = JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID;
    int status = 0;
    {
        LogCapture log;
        // 100 bytes are asked for the user; the 16-byte header comes on top, which gives the total
        // of 116 checked below both in the header and in the kernel's own record.
        ASSERT_EQ(JIXOsapiSharedMemorySegment_create(&owner, &status, key, 100, getpid()), 1);
        EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_CREATED);
        EXPECT_EQ(log.text(), line("JIXOsapiSharedMemorySegment_create", "created key %#X\n", key));
    }
    ASSERT_NE(owner.header, nullptr);
    EXPECT_EQ(owner.userArea, reinterpret_cast<char *>(owner.header) + 16);
    EXPECT_EQ(owner.header->userSize, 100);
    EXPECT_EQ(owner.header->ownerPid, getpid());
    EXPECT_EQ(owner.header->key, key);
    EXPECT_EQ(owner.header->totalSize, 116);
    std::strcpy(static_cast<char *>(owner.userArea), "from the parent");

    /* Owner-only permissions. */
    struct shmid_ds info;
    ASSERT_EQ(shmctl(owner.id, IPC_STAT, &info), 0);
    // The mask drops the status flags that the kernel may keep in the mode above the nine
    // permission bits.
    EXPECT_EQ(info.shm_perm.mode & 0777, 0600u);
    EXPECT_EQ(info.shm_segsz, 116u);

    {
        LogCapture log;
        JIXOsapiSharedMemorySegmentHandle again = JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID;
        // The refusal holds although the caller is itself the recorded owner: create reports an
        // existing key as in use, whoever asks.
        EXPECT_EQ(JIXOsapiSharedMemorySegment_create(&again, &status, key, 100, getpid()), 0);
        EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_IN_USE);
        EXPECT_EQ(log.text(), line("JIXOsapiSharedMemorySegment_create",
                                   "key %#X in use; you need to manually remove the shmem segment\n", key));
    }

    /* Another process attaches, reads and writes the user area. */
    const pid_t child = runChild([key] {
        // The child ignores the inherited owner handle and finds the segment by its key, as an
        // unrelated process would. The return codes 1 to 4 come back as the exit status and tell
        // which step failed.
        JIXOsapiSharedMemorySegmentHandle peer = JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID;
        int childStatus = 0;
        if (!JIXOsapiSharedMemorySegment_attach(&peer, &childStatus, key)) return 1;
        if (childStatus != JIX_OSAPI_SHM_STATUS_ATTACHED) return 2;
        if (std::strcmp(static_cast<char *>(peer.userArea), "from the parent") != 0) return 3;
        std::strcpy(static_cast<char *>(peer.userArea), "from the child");
        if (!JIXOsapiSharedMemorySegment_detach(&peer) || peer.header != nullptr) return 4;
        return 0;
    });
    EXPECT_EQ(waitChild(child), 0);
    // No lock is needed to read this, because waitChild returned only after the child had finished
    // writing.
    EXPECT_STREQ(static_cast<char *>(owner.userArea), "from the child");
    EXPECT_EQ(owner.header->ownerPid, getpid()) << "detach keeps the owner";

    {
        LogCapture log;
        JIXOsapiSharedMemorySegmentHandle missing = JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID;
        EXPECT_EQ(JIXOsapiSharedMemorySegment_attach(&missing, &status, keys.key(1)), 0);
        EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_NOT_EXIST);
        EXPECT_EQ(missing.id, -1);
        EXPECT_EQ(log.text(), line("JIXOsapiSharedMemorySegment_attach", "key %#X does not exist\n", keys.key(1)));
        // A handle that was never attached makes detach and delete return 0. The log is compared
        // before these two calls, so whatever they may log is not covered here.
        EXPECT_EQ(JIXOsapiSharedMemorySegment_detach(&missing), 0);
        EXPECT_EQ(JIXOsapiSharedMemorySegment_delete(&missing), 0);
    }
    {
        LogCapture log;
        EXPECT_EQ(JIXOsapiSharedMemorySegment_delete(&owner), 1);
        EXPECT_EQ(owner.id, -1);
        EXPECT_EQ(owner.header, nullptr);
        EXPECT_EQ(log.text(), line("JIXOsapiSharedMemorySegment_delete", "deleted key %#X\n", key));
        // The delete above reset the handle, so a second delete through it has nothing to act on
        // and must fail, not touch some other segment.
        EXPECT_EQ(JIXOsapiSharedMemorySegment_delete(&owner), 0);
    }
    EXPECT_LT(shmget(key, 0, 0), 0);
    // A null status pointer is accepted; the return value alone reports the failure.
    EXPECT_EQ(JIXOsapiSharedMemorySegment_attach(&owner, nullptr, key), 0);
}

// Runs one segment through its ownership states: held by a live child, left by that child after
// its death, taken over by this process, and finally deleted and made anew. The recorded owner's
// life decides between IN_USE and TAKEN_OVER, even though key and size match throughout.
TEST(SharedMemorySegmentTest, CreateOrAttachTakesOverOnlyFromADeadOwner)
{
    IpcKeys keys;
    const int key = keys.key(0);
    Signal created;
    Signal release;

    const pid_t creator = runChild([&] {
        JIXOsapiSharedMemorySegmentHandle segment = JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID;
        int status = 0;
        // getpid is evaluated in the child, so the child and not the parent is recorded as the
        // owner. On failure the letter F lets the parent's assertion fail at once instead of after
        // ten seconds.
        if (!JIXOsapiSharedMemorySegment_createOrAttach(&segment, &status, key, 64, getpid()) ||
            status != JIX_OSAPI_SHM_STATUS_CREATED) {
            created.send('F');
            return 1;
        }
        std::strcpy(static_cast<char *>(segment.userArea), "left behind");
        created.send('C');
        // Keeps the owner alive while the parent tries to take the segment. Without this wait the
        // child might already be dead, and the first attempt would be a legitimate take-over.
        release.receive(10000);
        return 0; /* exits still attached, as the owner */
    });
    ASSERT_EQ(created.receive(10000), 'C');

    VerboseOsapiLog verbose;
    JIXOsapiSharedMemorySegmentHandle segment = JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID;
    int status = 0;
    {
        LogCapture log;
        EXPECT_EQ(JIXOsapiSharedMemorySegment_createOrAttach(&segment, &status, key, 64, getpid()), 0);
        EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_IN_USE);
        EXPECT_EQ(segment.header, nullptr) << "left detached";
        // One refused call logs the same line twice under the same context, so the exact
        // comparison expects two copies. A change that logs the refusal once has to adapt this
        // text.
        EXPECT_EQ(log.text(),
                  line("JIXOsapiSharedMemorySegment_createOrAttach",
                       "key %#X in use; you need to manually remove the shmem segment\n", key) +
                      line("JIXOsapiSharedMemorySegment_createOrAttach",
                           "key %#X in use; you need to manually remove the shmem segment\n", key));
    }
    release.send('X');
    // The wait must come before the next call: until the child has exited and been reaped, its
    // process id may still count as a live owner.
    ASSERT_EQ(waitChild(creator), 0);

    {
        LogCapture log;
        ASSERT_EQ(JIXOsapiSharedMemorySegment_createOrAttach(&segment, &status, key, 64, getpid()), 1);
        EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_TAKEN_OVER);
        // Looks for the attach line among whatever else the take-over logs, whereas the refusal
        // above is compared in full.
        EXPECT_TRUE(log.contains(line("JIXOsapiSharedMemorySegment_createOrAttach", "attached key %#X\n", key)))
            << log.text();
    }
    EXPECT_EQ(segment.header->ownerPid, getpid());
    EXPECT_STREQ(static_cast<char *>(segment.userArea), "left behind")
        << "the user area is left for the new owner to initialize";

    /* Now this process owns it and is alive: a second createOrAttach is
     * refused; so is one asking for another size. */
    JIXOsapiSharedMemorySegmentHandle second = JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID;
    EXPECT_EQ(JIXOsapiSharedMemorySegment_createOrAttach(&second, &status, key, 64, getpid()), 0);
    EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_IN_USE);
    {
        LogCapture log;
        // A user size of 72 needs 72 + 16 = 88 bytes, but the segment has 64 + 16 = 80. The
        // mismatch gives ERROR, not IN_USE, although the owner is alive. The message shows -1 as
        // the header's total size even though the header holds 80: the caller's size is judged
        // against the real size without reporting the header.
        EXPECT_EQ(JIXOsapiSharedMemorySegment_createOrAttach(&second, &status, key, 72, getpid()), 0);
        EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_ERROR);
        EXPECT_EQ(second.header, nullptr);
        EXPECT_TRUE(log.contains(line("JIXOsapiSharedMemorySegment_createOrAttach",
                                      "key %#X has size 80, its header total size -1, expected user size 72\n",
                                      key)))
            << log.text();
    }

    /* After delete (owner cleared) the segment is gone and createOrAttach
     * creates a fresh one. */
    EXPECT_EQ(JIXOsapiSharedMemorySegment_delete(&segment), 1);
    EXPECT_EQ(JIXOsapiSharedMemorySegment_createOrAttach(&segment, &status, key, 64, getpid()), 1);
    EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_CREATED);
    // The system fills a new segment with zeros, so an empty string here proves that this is not
    // the old one, whose text began with "left behind".
    EXPECT_EQ(static_cast<char *>(segment.userArea)[0], '\0');
    EXPECT_EQ(JIXOsapiSharedMemorySegment_delete(&segment), 1);
}

/* Regression: a segment whose creator died between shmget and writing the
 * header read as "creator not finished" forever, so its key stayed
 * unusable. createOrAttach now takes it over; a plain attach still refuses
 * it, as it refuses one whose creator is still writing. */
TEST(SharedMemorySegmentTest, UnwrittenSegmentOfDeadCreatorIsTakenOver)
{
    IpcKeys keys;
    const int key = keys.key(0);
    const pid_t creator = runChild([&] {
        // Makes a bare segment of the right size and exits without attaching, so the header stays
        // all zeros. The dead creator is then recorded just in the kernel's shm_cpid, not in the
        // segment itself.
        return shmget(key, 64 + 16, IPC_CREAT | IPC_EXCL | 0600) >= 0 ? 0 : 1;
    });
    ASSERT_EQ(waitChild(creator), 0);

    JIXOsapiSharedMemorySegmentHandle segment = JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID;
    int status = 0;
    // Plain attach reports IN_USE although the creator is dead; it does not try to tell a dead
    // creator from a slow one.
    EXPECT_EQ(JIXOsapiSharedMemorySegment_attach(&segment, &status, key), 0);
    EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_IN_USE);
    // 72 + 16 = 88 does not fit the 80 bytes that exist. The attempt must also leave the segment
    // unclaimed, since the next createOrAttach with the right size is expected to succeed.
    EXPECT_EQ(JIXOsapiSharedMemorySegment_createOrAttach(&segment, &status, key, 72, getpid()), 0)
        << "the size is still checked";
    EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_ERROR);

    ASSERT_EQ(JIXOsapiSharedMemorySegment_createOrAttach(&segment, &status, key, 64, getpid()), 1);
    EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_TAKEN_OVER);
    // All four header fields were zero before, so these values show that a take-over writes the
    // whole header and not just the owner: 64 for the user plus 16 for the header is 80.
    EXPECT_EQ(segment.header->userSize, 64);
    EXPECT_EQ(segment.header->ownerPid, getpid());
    EXPECT_EQ(segment.header->key, key);
    EXPECT_EQ(segment.header->totalSize, 80);

    /* Taken over, it is an ordinary segment: others attach to it, and a
     * second take-over meets a live owner. */
    JIXOsapiSharedMemorySegmentHandle other = JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID;
    // attach_ex also takes the expected user size; 64 matches what the take-over has just written.
    ASSERT_EQ(JIXOsapiSharedMemorySegment_attach_ex(&other, &status, key, 64), 1);
    EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_ATTACHED);
    EXPECT_EQ(JIXOsapiSharedMemorySegment_detach(&other), 1);
    EXPECT_EQ(JIXOsapiSharedMemorySegment_createOrAttach(&other, &status, key, 64, getpid()), 0);
    EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_IN_USE);
    EXPECT_EQ(JIXOsapiSharedMemorySegment_delete(&segment), 1);
}

/* A creator writes the sizes, then publishes itself as the owner. A
 * createOrAttach that comes between the two finds sizes but no owner: while
 * the creator lives that segment is in use, else both would own it. Once the
 * creator is gone without publishing, it is taken over. */
TEST(SharedMemorySegmentTest, SizedSegmentOfALiveCreatorWithoutOwnerIsInUse)
{
    IpcKeys keys;
    const int key = keys.key(0);
    Signal written;
    Signal release;
    const pid_t creator = runChild([&] {
        const int id = shmget(key, 64 + 16, IPC_CREAT | IPC_EXCL | 0600);
        // shmat reports failure as the address -1, not as null. A failed shmget is mapped to the
        // same value, so the single test below covers both.
        void *raw = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void *>(-1);
        if (raw == reinterpret_cast<void *>(-1)) {
            written.send('F');
            return 1;
        }
        // The fields are user size, owner, key and total size. An owner of 0 means that none has
        // been published yet, while 64 and 80 are already consistent.
        const JIXOsapiSharedMemorySegmentHeader sizesOnly = {64, 0, key, 80};
        std::memcpy(raw, &sizesOnly, sizeof sizesOnly);
        // The creator stays alive but is no longer attached. The IN_USE expected by the parent
        // therefore cannot rest on the attach count; it has to come from the creator process still
        // running.
        shmdt(raw);
        written.send('W');
        release.receive(10000);
        return 0;
    });
    ASSERT_EQ(written.receive(10000), 'W');

    JIXOsapiSharedMemorySegmentHandle segment = JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID;
    int status = 0;
    EXPECT_EQ(JIXOsapiSharedMemorySegment_createOrAttach(&segment, &status, key, 64, getpid()), 0);
    EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_IN_USE);
    EXPECT_EQ(segment.header, nullptr) << "left detached";
    JIXOsapiSharedMemorySegmentHandle peek = JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID;
    // A plain attach does succeed here: with sizes and total in place, a missing owner does not
    // stop it. The peek then shows that the refused createOrAttach left the owner at 0 and did not
    // claim the segment on its way out.
    ASSERT_EQ(JIXOsapiSharedMemorySegment_attach(&peek, &status, key), 1);
    EXPECT_EQ(peek.header->ownerPid, 0) << "the creator may still publish itself";
    EXPECT_EQ(JIXOsapiSharedMemorySegment_detach(&peek), 1);

    release.send('X');
    ASSERT_EQ(waitChild(creator), 0);
    // Header and size are the same as in the refused attempt; the death of the creator is what
    // turns IN_USE into TAKEN_OVER.
    ASSERT_EQ(JIXOsapiSharedMemorySegment_createOrAttach(&segment, &status, key, 64, getpid()), 1);
    EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_TAKEN_OVER);
    EXPECT_EQ(segment.header->ownerPid, getpid());
    EXPECT_EQ(JIXOsapiSharedMemorySegment_delete(&segment), 1);
}

/* Raw segments that no creator of ours made: each must be refused before its
 * user area is handed out. */
TEST(SharedMemorySegmentTest, MalformedSegmentsAreRefused)
{
    struct Case {
        const char *name;
        // The size given to shmget, header included; the header's own claim may differ from it.
        size_t realSize;
        JIXOsapiSharedMemorySegmentHeader header;
        int askedSize; /* -1: plain attach */
        int expectedStatus;
        const char *message; /* "%#X" stands for the key */
    };
    // A segment passes when its user size plus 16 equals its total size and that equals the real
    // size: 32 + 16 = 48 in the last row. The others break one link: 64 + 16 = 80 exceeds the real
    // 48; 16 + 16 = 32 and -16 + 16 = 0 differ from the stated 48; an asked 40 needs 56. A total
    // size of 0 counts as not yet written and gives IN_USE. The well formed row has 0 as its
    // header key and still attaches, so that field is not compared.
    const Case cases[] = {
        {"shorter than a header", 8, {0, 0, 0, 0}, -1, JIX_OSAPI_SHM_STATUS_ERROR,
         "key %#X has size 8, its header total size -1, expected user size -1\n"},
        {"header claims more", 48, {64, 1, 0, 80}, -1, JIX_OSAPI_SHM_STATUS_ERROR,
         "key %#X has size 48, its header total size 80, expected user size -1\n"},
        {"header sizes disagree", 48, {16, 1, 0, 48}, -1, JIX_OSAPI_SHM_STATUS_ERROR,
         "key %#X has size 48, its header total size 48, expected user size -1\n"},
        {"negative user size", 48, {-16, 1, 0, 48}, -1, JIX_OSAPI_SHM_STATUS_ERROR,
         "key %#X has size 48, its header total size 48, expected user size -1\n"},
        {"caller expects another size", 48, {32, 1, 0, 48}, 40, JIX_OSAPI_SHM_STATUS_ERROR,
         "key %#X has size 48, its header total size -1, expected user size 40\n"},
        {"header not written yet", 48, {0, 0, 0, 0}, 32, JIX_OSAPI_SHM_STATUS_IN_USE,
         "key %#X in use; you need to manually remove the shmem segment\n"},
        /* The creator writes the sizes before it publishes the owner. */
        {"sizes begun, owner not yet", 48, {32, 0, 0, 0}, 32, JIX_OSAPI_SHM_STATUS_IN_USE,
         "key %#X in use; you need to manually remove the shmem segment\n"},
        {"well formed", 48, {32, 1, 0, 48}, 32, JIX_OSAPI_SHM_STATUS_ATTACHED, nullptr},
    };
    VerboseOsapiLog verbose;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round gets its own block of keys, released at the end of the iteration, so no
        // segment from one row can be found by the next.
        IpcKeys keys;
        const int key = keys.key(0);
        const int id = shmget(key, c.realSize, IPC_CREAT | IPC_EXCL | 0600);
        ASSERT_GE(id, 0);
        void *raw = shmat(id, nullptr, 0);
        ASSERT_NE(raw, reinterpret_cast<void *>(-1));
        // The 8-byte segment cannot hold the 16-byte header, so nothing is copied and it keeps the
        // zeros the system gave it.
        if (c.realSize >= 16) std::memcpy(raw, &c.header, sizeof c.header);
        // The test's own mapping must be gone before the call, or the attach count checked at the
        // end would be 1 even when the tested code cleaned up properly.
        shmdt(raw);

        LogCapture log;
        JIXOsapiSharedMemorySegmentHandle handle = JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID;
        int status = 0;
        const int ok = c.askedSize < 0
                           ? JIXOsapiSharedMemorySegment_attach(&handle, &status, key)
                           : JIXOsapiSharedMemorySegment_attach_ex(&handle, &status, key, c.askedSize);
        EXPECT_EQ(status, c.expectedStatus);
        if (c.message == nullptr) {
            EXPECT_EQ(ok, 1);
            EXPECT_NE(handle.header, nullptr);
            EXPECT_EQ(JIXOsapiSharedMemorySegment_detach(&handle), 1);
            continue;
        }
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(handle.header, nullptr);
        const char *context = c.askedSize < 0 ? "JIXOsapiSharedMemorySegment_attach"
                                              : "JIXOsapiSharedMemorySegment_attach_ex";
        // Comparing the whole log also shows that a refused segment produces one message and no
        // line claiming an attach.
        EXPECT_EQ(log.text(), line(context, c.message, key));
        struct shmid_ds info;
        ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
        // A refusal found while reading the header comes after the segment was mapped, so that
        // path has to unmap it again; a mapping left behind would show here as 1.
        EXPECT_EQ(info.shm_nattch, 0u) << "nothing stays attached";
    }
}

/* Key 0 is the system's private key: a segment made with it has no key that
 * another process could find, so each create would succeed with a segment of
 * its own and two owners of one key would both report CREATED. Both creating
 * operations refuse it and make nothing. */
TEST(SharedMemorySegmentTest, KeyZeroMakesNoPrivateSegment)
{
    using Create = int (*)(JIXOsapiSharedMemorySegmentHandle *, int *, int, int, int);
    const struct {
        const char *context;
        Create create;
    } cases[] = {
        {"JIXOsapiSharedMemorySegment_create", JIXOsapiSharedMemorySegment_create},
        {"JIXOsapiSharedMemorySegment_createOrAttach", JIXOsapiSharedMemorySegment_createOrAttach},
    };
    VerboseOsapiLog verbose;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.context);
        // A private segment can be made any number of times, so a single failure would prove
        // little; the second round shows that the refusal does not depend on the first call.
        for (int round = 0; round < 2; ++round) {
            LogCapture log;
            JIXOsapiSharedMemorySegmentHandle handle =
                JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID;
            int status = 0;
            const int ok = c.create(&handle, &status, 0, 32, getpid());
            // The id is saved and a segment made by mistake is removed before the expectations
            // run. IpcKeys could not clean it up, because a private segment cannot be found by
            // key.
            const int made = handle.id;
            if (made >= 0) {
                if (handle.header != nullptr) shmdt(handle.header);
                shmctl(made, IPC_RMID, nullptr);
            }
            EXPECT_EQ(ok, 0) << "round " << round;
            EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_ERROR);
            EXPECT_LT(made, 0) << "a private segment was made";
            // Just the context prefix is required, so the wording of the message may change
            // freely.
            EXPECT_TRUE(log.contains(std::string(c.context) + ":")) << log.text();
        }
    }
}

// The child's segment has the matching size (32 + 16 = 48) and a dead owner, so it would qualify
// for a take-over. The differing user is what must stop it, and root's right to attach to anything
// must not override that.
TEST(SharedMemorySegmentTest, SegmentOfAnotherUserIsRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create a segment as another user";
    IpcKeys keys;
    const int key = keys.key(0);
    const pid_t child = runChild([key] {
        // The group has to change first: once the user id is no longer root, the process may not
        // change its group.
        if (setgid(65534) != 0 || setuid(65534) != 0) return 1;
        JIXOsapiSharedMemorySegmentHandle segment = JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID;
        return JIXOsapiSharedMemorySegment_create(&segment, nullptr, key, 32, getpid()) ? 0 : 2;
    });
    ASSERT_EQ(waitChild(child), 0);

    // No VerboseOsapiLog is set up in this test, so the message has to appear without the masks
    // being widened.
    LogCapture log;
    JIXOsapiSharedMemorySegmentHandle handle = JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID;
    int status = 0;
    EXPECT_EQ(JIXOsapiSharedMemorySegment_createOrAttach(&handle, &status, key, 32, getpid()), 0);
    EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_ERROR);
    EXPECT_EQ(handle.header, nullptr);
    EXPECT_EQ(log.text(), line("JIXOsapiSharedMemorySegment_createOrAttach",
                               "key %#X was created by user 65534, not by this user\n", key));
}

/* ------------------------------------------------------------------------
 * Semaphores and the mutex */

TEST(SharedMemorySemMutexTest, StatusesOfCreateAndAttach)
{
    IpcKeys keys;
    const int key = keys.key(0);
    VerboseOsapiLog verbose;
    JIXOsapiSharedMemorySemMutexHandle mutex = JIX_OSAPI_SHARED_MEMORY_SEM_MUTEX_HANDLE_INVALID;
    int status = 0;
    {
        LogCapture log;
        ASSERT_EQ(JIXOsapiSharedMemorySemMutex_create(&mutex, &status, key, kMutex), 1);
        EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_CREATED);
        // The log context is built from the kind, so the SemMutex call reports itself as
        // Mutex_create here and as BinarySemaphore_detach further down. Expected texts must use
        // the name for the kind, not the name of the function called.
        EXPECT_EQ(log.text(), line("JIXOsapiSharedMemoryMutex_create", "created key %#X\n", key));
    }
    EXPECT_EQ(semValue(mutex.semId), 1) << "a mutex starts free";
    struct semid_ds info;
    // semctl takes its fourth argument as a union that the calling program has to define itself;
    // buf is the member that IPC_STAT fills through.
    union { int val; struct semid_ds *buf; } argument;
    argument.buf = &info;
    ASSERT_EQ(semctl(mutex.semId, 0, IPC_STAT, argument), 0);
    EXPECT_EQ(info.sem_perm.mode & 0777, 0600u);

    JIXOsapiSharedMemorySemMutexHandle other = JIX_OSAPI_SHARED_MEMORY_SEM_MUTEX_HANDLE_INVALID;
    {
        LogCapture log;
        EXPECT_EQ(JIXOsapiSharedMemorySemMutex_create(&other, &status, key, kMutex), 0);
        EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_IN_USE);
        // An existing semaphore is refused silently even with the verbose masks, unlike an
        // existing segment, for which create logs a line.
        EXPECT_EQ(log.text(), "");
    }
    {
        LogCapture log;
        EXPECT_EQ(JIXOsapiSharedMemorySemMutex_createOrAttach(&other, &status, key, kMutex), 1);
        EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_ATTACHED);
        EXPECT_EQ(other.semId, mutex.semId);
        // createOrAttach logs under the attach context when it finds an existing set, so the text
        // tells which of the two paths was taken.
        EXPECT_EQ(log.text(), line("JIXOsapiSharedMemoryMutex_attach", "attached key %#X\n", key));
    }
    {
        LogCapture log;
        EXPECT_EQ(JIXOsapiSharedMemorySemMutex_attach(&other, &status, keys.key(1),
                                                      JIX_OSAPI_SHARED_MEMORY_KIND_SEMAPHORE), 0);
        EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_NOT_EXIST);
        EXPECT_EQ(log.text(), "");
    }
    EXPECT_EQ(JIXOsapiSharedMemorySemMutex_createOrAttach(&other, &status, keys.key(2),
                                                          JIX_OSAPI_SHARED_MEMORY_KIND_BINARY_SEMAPHORE), 1);
    EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_CREATED);
    EXPECT_EQ(semValue(other.semId), 0) << "a binary semaphore starts taken";
    {
        LogCapture log;
        EXPECT_EQ(JIXOsapiSharedMemorySemMutex_detach(&other, JIX_OSAPI_SHARED_MEMORY_KIND_BINARY_SEMAPHORE), 1);
        EXPECT_EQ(other.semId, -1);
        EXPECT_EQ(log.text(), line("JIXOsapiSharedMemoryBinarySemaphore_detach", "detached key %#X\n", keys.key(2)));
    }
    EXPECT_GE(semget(keys.key(2), 0, 0), 0) << "detach leaves the semaphore";

    // The delete below sets the handle's id to -1, so the number is kept to build a stale handle
    // afterwards.
    const int id = mutex.semId;
    {
        LogCapture log;
        EXPECT_EQ(JIXOsapiSharedMemorySemMutex_delete(&mutex, kMutex), 1);
        EXPECT_EQ(mutex.semId, -1);
        EXPECT_EQ(log.text(), line("JIXOsapiSharedMemoryMutex_delete", "deleted key %#X\n", key));
    }
    // Puts the removed id back, imitating a process whose handle outlives the semaphore because
    // another process deleted it.
    mutex.semId = id;
    EXPECT_EQ(JIXOsapiSharedMemorySemMutex_take(&mutex, &status, kMutex), 0);
    EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_NOT_EXIST);
    {
        LogCapture log;
        EXPECT_EQ(JIXOsapiSharedMemorySemMutex_delete(&mutex, kMutex), 0);
        EXPECT_EQ(mutex.semId, id) << "a failed delete keeps the id";
        // 0X16 is 22, EINVAL, which semctl returns for an id that no longer exists. The system's
        // description follows the colon and varies, so the check stops before it.
        EXPECT_TRUE(log.contains("JIXOsapiSharedMemoryMutex_delete:OS semctl() failure, error 0X16: "))
            << log.text();
    }
}

/* Key 0 is the system's private key: semget makes a new set for it whatever
 * the flags, so an attach would report ATTACHED to a set of its own that
 * nothing ever removes, and every create would succeed alone. An attach
 * finds no semaphore of key 0 and a create refuses it; neither makes a set. */
TEST(SharedMemorySemMutexTest, KeyZeroMakesNoPrivateSemaphore)
{
    using Operation = int (*)(JIXOsapiSharedMemorySemMutexHandle *, int *, int, int);
    const struct {
        const char *name;
        Operation operation;
        int expectedStatus;
    } cases[] = {
        {"attach", JIXOsapiSharedMemorySemMutex_attach, JIX_OSAPI_SHM_STATUS_NOT_EXIST},
        {"create", JIXOsapiSharedMemorySemMutex_create, JIX_OSAPI_SHM_STATUS_ERROR},
        {"createOrAttach", JIXOsapiSharedMemorySemMutex_createOrAttach, JIX_OSAPI_SHM_STATUS_ERROR},
    };
    for (const auto &c : cases) {
        for (int kind = JIX_OSAPI_SHARED_MEMORY_KIND_SEMAPHORE; kind <= kMutex; ++kind) {
            SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(kind));
            JIXOsapiSharedMemorySemMutexHandle handle =
                JIX_OSAPI_SHARED_MEMORY_SEM_MUTEX_HANDLE_INVALID;
            int status = 0;
            const int ok = c.operation(&handle, &status, 0, kind);
            const int made = handle.semId;
            // Removes a set made by mistake before the checks, since a set with the private key
            // cannot be found again by key and would outlive the test.
            if (made >= 0) semctl(made, 0, IPC_RMID);
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(status, c.expectedStatus);
            EXPECT_LT(made, 0) << "a private semaphore set was made";
        }
    }
}

/* A set another user made first, open to all (0666), would let that user
 * hold the port's semaphore or give our mutex while one of our writers
 * holds it: an attach refuses it as a segment attach does, and leaves it. */
TEST(SharedMemorySemMutexTest, SemaphoreOfAnotherUserIsRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create a semaphore as another user";
    using Operation = int (*)(JIXOsapiSharedMemorySemMutexHandle *, int *, int, int);
    const struct {
        const char *name;
        Operation operation;
    } cases[] = {
        {"attach", JIXOsapiSharedMemorySemMutex_attach},
        {"createOrAttach", JIXOsapiSharedMemorySemMutex_createOrAttach},
    };
    // Indexed by the kind, so the order must follow the kind values: semaphore, binary semaphore,
    // mutex. Both operations are expected to log under the attach context, as createOrAttach finds
    // a set already there.
    const char *const contexts[] = {"JIXOsapiSharedMemorySemaphore_attach",
                                    "JIXOsapiSharedMemoryBinarySemaphore_attach",
                                    "JIXOsapiSharedMemoryMutex_attach"};
    IpcKeys keys;
    const int key = keys.key(0);
    const pid_t child = runChild([key] {
        // Groups go first, while the process still has the right to change them. Setting the real,
        // effective and saved ids leaves no root id to return to.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) return 1;
        // Mode 0666 lets any user operate on the set, so permissions cannot cause the refusal; it
        // has to come from comparing the creator with the caller.
        const int id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
        if (id < 0) return 2;
        union {
            int val;
            struct semid_ds *buf;
        } value;
        value.val = 1;
        return semctl(id, 0, SETVAL, value) == 0 ? 0 : 3;
    });
    ASSERT_EQ(waitChild(child), 0);
    // Looks the set up from this process to get the id that the checks below compare with. An
    // unchanged id and a value still at 1 show that the refused calls neither replaced the set nor
    // took it.
    const int foreign = semget(key, 0, 0);
    ASSERT_GE(foreign, 0);

    for (const auto &c : cases) {
        for (int kind = JIX_OSAPI_SHARED_MEMORY_KIND_SEMAPHORE; kind <= kMutex; ++kind) {
            SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(kind));
            LogCapture log;
            JIXOsapiSharedMemorySemMutexHandle handle =
                JIX_OSAPI_SHARED_MEMORY_SEM_MUTEX_HANDLE_INVALID;
            int status = 0;
            EXPECT_EQ(c.operation(&handle, &status, key, kind), 0);
            EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_ERROR);
            EXPECT_EQ(handle.semId, -1);
            EXPECT_EQ(
                log.text(),
                line(contexts[kind], "key %#X was created by user 65534, not by this user\n", key));
            EXPECT_EQ(semget(key, 0, 0), foreign) << "the other user's set stays";
            EXPECT_EQ(semValue(foreign), 1);
        }
    }
}

TEST(SharedMemorySemMutexTest, RecursionAndNotOwner)
{
    IpcKeys keys;
    JIXOsapiSharedMemorySemMutexHandle mutex = JIX_OSAPI_SHARED_MEMORY_SEM_MUTEX_HANDLE_INVALID;
    int status = 0;
    ASSERT_EQ(JIXOsapiSharedMemorySemMutex_create(&mutex, &status, keys.key(0), kMutex), 1);

    ASSERT_EQ(JIXOsapiSharedMemorySemMutex_take(&mutex, &status, kMutex), 1);
    EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_OK);
    // The second take by the same thread must return at once. The semaphore is already at 0, so a
    // second real wait would block forever; the handle's count goes from 1 to 2 instead.
    ASSERT_EQ(JIXOsapiSharedMemorySemMutex_take(&mutex, &status, kMutex), 1);
    EXPECT_EQ(mutex.recursionCount, 2);
    EXPECT_EQ(semValue(mutex.semId), 0);

    int otherResult = -1;
    int otherStatus = 0;
    // The thread uses the very same handle, so ownership has to be tracked per thread and not per
    // process or handle. Joining at once keeps the handle from being used by two threads at a
    // time.
    std::thread([&] {
        LogCapture log;
        otherResult = JIXOsapiSharedMemorySemMutex_give(&mutex, &otherStatus, kMutex);
        EXPECT_EQ(log.text(), "") << "NOT_OWNER is not logged";
    }).join();
    EXPECT_EQ(otherResult, 0);
    EXPECT_EQ(otherStatus, JIX_OSAPI_SHM_STATUS_NOT_OWNER);

    // This give just lowers the count from 2 to 1 and leaves the semaphore at 0; the next one
    // brings the count to 0 and raises the semaphore to 1.
    ASSERT_EQ(JIXOsapiSharedMemorySemMutex_give(&mutex, &status, kMutex), 1);
    EXPECT_EQ(semValue(mutex.semId), 0) << "still held once";
    ASSERT_EQ(JIXOsapiSharedMemorySemMutex_give(&mutex, &status, kMutex), 1);
    EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_OK);
    EXPECT_EQ(semValue(mutex.semId), 1) << "free after as many gives as takes";
    EXPECT_EQ(mutex.recursionCount, 0);

    EXPECT_EQ(JIXOsapiSharedMemorySemMutex_give(&mutex, &status, kMutex), 0);
    EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_NOT_OWNER) << "a free mutex has no owner";
    EXPECT_EQ(JIXOsapiSharedMemorySemMutex_delete(&mutex, kMutex), 1);
}

TEST(SharedMemorySemMutexTest, ExcludesAnotherProcessAndIsReleasedWhenItsHolderDies)
{
    IpcKeys keys;
    const int key = keys.key(0);
    JIXOsapiSharedMemorySemMutexHandle mutex = JIX_OSAPI_SHARED_MEMORY_SEM_MUTEX_HANDLE_INVALID;
    int status = 0;
    ASSERT_EQ(JIXOsapiSharedMemorySemMutex_create(&mutex, &status, key, kMutex), 1);
    // Taken before the fork, so the child is certain to find the mutex held.
    ASSERT_EQ(JIXOsapiSharedMemorySemMutex_take(&mutex, &status, kMutex), 1);

    /* A child blocks on the held mutex, gets it once the parent gives it,
     * then dies holding it. */
    Signal attached;
    Signal locked;
    const pid_t child = runChild([&] {
        // A handle of its own starts without the parent's recursion count. The inherited copy of
        // mutex was taken by the parent and would carry that state into the child.
        JIXOsapiSharedMemorySemMutexHandle peer = JIX_OSAPI_SHARED_MEMORY_SEM_MUTEX_HANDLE_INVALID;
        int childStatus = 0;
        if (!JIXOsapiSharedMemorySemMutex_attach(&peer, &childStatus, key, kMutex)) return 1;
        attached.send('A');
        if (!JIXOsapiSharedMemorySemMutex_take(&peer, &childStatus, kMutex)) return 2;
        locked.send('L');
        return 0; /* exits without giving */
    });
    ASSERT_EQ(attached.receive(10000), 'A');
    // The byte A was sent just before the child's take, so these 200 ms begin when the child is
    // about to block. A result of 0 is the expected timeout; L would mean both processes hold the
    // mutex.
    EXPECT_EQ(locked.receive(200), 0) << "the child must wait while the parent holds it";
    ASSERT_EQ(JIXOsapiSharedMemorySemMutex_give(&mutex, &status, kMutex), 1);
    EXPECT_EQ(locked.receive(10000), 'L');
    ASSERT_EQ(waitChild(child), 0);

    // The child took the value from 1 to 0 and never gave it back, so the return to 1 comes from
    // the kernel undoing the operation at process exit. Waiting for the child first ensures that
    // this has happened.
    EXPECT_EQ(semValue(mutex.semId), 1) << "the system gave back the dead holder's mutex";
    ASSERT_EQ(JIXOsapiSharedMemorySemMutex_take(&mutex, &status, kMutex), 1);
    EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_OK);
    ASSERT_EQ(JIXOsapiSharedMemorySemMutex_give(&mutex, &status, kMutex), 1);
    EXPECT_EQ(JIXOsapiSharedMemorySemMutex_delete(&mutex, kMutex), 1);
}

TEST(SharedMemorySemMutexTest, BinaryAndCountingSemaphores)
{
    IpcKeys keys;
    constexpr int kBinary = JIX_OSAPI_SHARED_MEMORY_KIND_BINARY_SEMAPHORE;
    constexpr int kCounting = JIX_OSAPI_SHARED_MEMORY_KIND_SEMAPHORE;
    JIXOsapiSharedMemorySemMutexHandle binary = JIX_OSAPI_SHARED_MEMORY_SEM_MUTEX_HANDLE_INVALID;
    JIXOsapiSharedMemorySemMutexHandle counting = JIX_OSAPI_SHARED_MEMORY_SEM_MUTEX_HANDLE_INVALID;
    int status = 0;
    ASSERT_EQ(JIXOsapiSharedMemorySemMutex_create(&binary, &status, keys.key(0), kBinary), 1);
    ASSERT_EQ(JIXOsapiSharedMemorySemMutex_create(&counting, &status, keys.key(1), kCounting), 1);

    /* Giving a binary semaphore twice leaves one take. */
    EXPECT_EQ(JIXOsapiSharedMemorySemMutex_give(&binary, &status, kBinary), 1);
    EXPECT_EQ(JIXOsapiSharedMemorySemMutex_give(&binary, &status, kBinary), 1);
    EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_OK);
    // Both gives succeed, but the value stops at 1: the second finds the semaphore already
    // available and adds nothing.
    EXPECT_EQ(semValue(binary.semId), 1);
    EXPECT_EQ(JIXOsapiSharedMemorySemMutex_take(&binary, &status, kBinary), 1);
    // Atomic because the main thread reads it while the other thread may still be running.
    std::atomic<bool> taken{false};
    std::thread second([&] {
        int threadStatus = 0;
        if (JIXOsapiSharedMemorySemMutex_take(&binary, &threadStatus, kBinary)) taken = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(taken) << "the second take blocks";
    // Has to come before the join, as it is what wakes the blocked thread; joining first would
    // wait forever. The giver is not the thread that takes next: a binary semaphore has no owner,
    // unlike the mutex.
    EXPECT_EQ(JIXOsapiSharedMemorySemMutex_give(&binary, &status, kBinary), 1);
    second.join();
    EXPECT_TRUE(taken);

    /* A counting semaphore counts every give. */
    for (int i = 0; i < 3; ++i) EXPECT_EQ(JIXOsapiSharedMemorySemMutex_give(&counting, &status, kCounting), 1);
    // Three gives reaching 3 also shows that a counting semaphore starts at 0.
    EXPECT_EQ(semValue(counting.semId), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(JIXOsapiSharedMemorySemMutex_take(&counting, &status, kCounting), 1);
    EXPECT_EQ(semValue(counting.semId), 0);

    /* A taker blocked when the semaphore is removed fails with NOT_EXIST. */
    int blockedResult = -1;
    // Plain integers suffice for both results, since they are read after the join.
    int blockedStatus = 0;
    std::thread blocked([&] {
        blockedResult = JIXOsapiSharedMemorySemMutex_take(&counting, &blockedStatus, kCounting);
    });
    // Gives the thread time to block inside take. Should it be slower, its take meets an id
    // already removed, which is expected to report NOT_EXIST as well, so the outcome does not
    // depend on the timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Delete resets the handle it is given. Deleting through a copy leaves counting untouched
    // while the other thread is using it, and keeps the stale id for the give tested below.
    JIXOsapiSharedMemorySemMutexHandle copy = counting;
    EXPECT_EQ(JIXOsapiSharedMemorySemMutex_delete(&copy, kCounting), 1);
    blocked.join();
    EXPECT_EQ(blockedResult, 0);
    EXPECT_EQ(blockedStatus, JIX_OSAPI_SHM_STATUS_NOT_EXIST);
    EXPECT_EQ(JIXOsapiSharedMemorySemMutex_give(&counting, &status, kCounting), 0);
    EXPECT_EQ(status, JIX_OSAPI_SHM_STATUS_NOT_EXIST);
    EXPECT_EQ(JIXOsapiSharedMemorySemMutex_delete(&binary, kBinary), 1);
}

}  // namespace
