/* LogCapture: collects every line the logging core hands to its message and
 * debug hooks while it lives, so a test can assert the exact text a failure
 * prints. Restores the default hooks and masks it changed on destruction.
 * Threads: lines from any thread are collected under a mutex; one capture at
 * a time per process. */
#ifndef TESTS_SUPPORT_LOGCAPTURE_H
#define TESTS_SUPPORT_LOGCAPTURE_H

#include <string>
#include <vector>

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    /* The message-hook lines so far, in order. */
    std::vector<std::string> lines() const;
    /* The debug-hook texts so far, in order. */
    std::vector<std::string> debugLines() const;
    /* All message-hook lines joined. */
    std::string text() const;
    /* True when some message line contains needle. */
    bool contains(const std::string &needle) const;
    /* Forgets what was collected. */
    void clear();

private:
    int savedPrintMask_;
};

#endif
