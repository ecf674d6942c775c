/* LogCapture: collects every line the logging core hands to its message and
 * debug hooks while it lives, so a test can assert the exact text a failure
 * prints. Captures nest: the live ones form a stack and each line goes to the
 * newest one alone, so a helper can hide its expected noise from the test's
 * own capture, which keeps what it collected before and sees lines again once
 * the helper's capture ends. The default hooks and the print mask the first
 * capture found come back when the last one goes.
 * Threads: lines from any thread are collected under one mutex shared by all
 * captures; captures are made and destroyed by the test's threads, normally
 * in reverse order of making (one ending out of order just leaves the stack). */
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
    static int onMessage(const char *text);
    static int onDebug(const char *text);

    std::vector<std::string> lines_;
    std::vector<std::string> debug_;
};

#endif
