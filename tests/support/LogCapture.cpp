#include "support/LogCapture.h"

#include "platform/Log.h"

#include <algorithm>
#include <mutex>

namespace {

/* Guards the stack and every capture's lines. */
std::mutex g_mutex;
/* The live captures, oldest first; lines go to the back one. */
std::vector<LogCapture *> g_stack;
/* The print mask the first capture found, put back when the last one goes. */
int g_savedPrintMask = 0;

}  // namespace

int LogCapture::onMessage(const char *text)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    /* A thread that read the hook just before the last capture went has
     * nobody left to tell. */
    if (!g_stack.empty()) g_stack.back()->lines_.emplace_back(text != nullptr ? text : "");
    return 0;
}

int LogCapture::onDebug(const char *text)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_stack.empty()) g_stack.back()->debug_.emplace_back(text != nullptr ? text : "");
    return 0;
}

LogCapture::LogCapture()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_stack.empty()) {
        g_savedPrintMask = __atomic_load_n(&JIXLog_printMask, __ATOMIC_RELAXED);
        JIXLog_registerOnMessageMethod(onMessage);
        JIXLog_registerOnDebugMessageMethod(onDebug);
    }
    g_stack.push_back(this);
}

LogCapture::~LogCapture()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stack.erase(std::find(g_stack.begin(), g_stack.end(), this));
    if (!g_stack.empty()) return;
    JIXLog_registerOnDebugMessageMethod(nullptr);
    JIXLog_registerOnMessageMethod(nullptr);
    __atomic_store_n(&JIXLog_printMask, g_savedPrintMask, __ATOMIC_RELAXED);
}

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return lines_;
}

std::vector<std::string> LogCapture::debugLines() const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return debug_;
}

std::string LogCapture::text() const
{
    std::string all;
    for (const std::string &line : lines()) all += line;
    return all;
}

bool LogCapture::contains(const std::string &needle) const
{
    return text().find(needle) != std::string::npos;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    lines_.clear();
    debug_.clear();
}
