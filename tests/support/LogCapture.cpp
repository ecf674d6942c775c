#include "support/LogCapture.h"

#include "platform/Log.h"

#include <mutex>

namespace {

std::mutex g_mutex;
std::vector<std::string> g_lines;
std::vector<std::string> g_debug;

int onMessage(const char *text)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.emplace_back(text != nullptr ? text : "");
    return 0;
}

int onDebug(const char *text)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_debug.emplace_back(text != nullptr ? text : "");
    return 0;
}

}  // namespace

LogCapture::LogCapture()
    : savedPrintMask_(__atomic_load_n(&JIXLog_printMask, __ATOMIC_RELAXED))
{
    clear();
    JIXLog_registerOnMessageMethod(onMessage);
    JIXLog_registerOnDebugMessageMethod(onDebug);
}

LogCapture::~LogCapture()
{
    JIXLog_registerOnDebugMessageMethod(nullptr);
    JIXLog_registerOnMessageMethod(nullptr);
    __atomic_store_n(&JIXLog_printMask, savedPrintMask_, __ATOMIC_RELAXED);
}

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

std::vector<std::string> LogCapture::debugLines() const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_debug;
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
    g_lines.clear();
    g_debug.clear();
}
