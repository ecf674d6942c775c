/* ScopedLogMasks: sets a module's submodule and instrumentation masks for the
 * life of the object and puts the previous ones back, so a test can capture
 * messages above the default error level. Threads: test set-up only. */
#ifndef TESTS_SUPPORT_SCOPEDLOGMASKS_H
#define TESTS_SUPPORT_SCOPEDLOGMASKS_H

/* Use with a module's mask operations, e.g.
 *   ScopedLogMasks<JIXOsapiLog_getBitmaps, JIXOsapiLog_setBitmaps> all; */
template <void (*GET)(int *, int *), void (*SET)(int, int)>
class ScopedLogMasks {
public:
    explicit ScopedLogMasks(int submoduleMask = 0xFFFF, int instrumentationMask = 0xFF)
    {
        GET(&submodule_, &instrumentation_);
        SET(submoduleMask, instrumentationMask);
    }
    ~ScopedLogMasks() { SET(submodule_, instrumentation_); }
    ScopedLogMasks(const ScopedLogMasks &) = delete;
    ScopedLogMasks &operator=(const ScopedLogMasks &) = delete;

private:
    int submodule_ = 0;
    int instrumentation_ = 0;
};

#endif
