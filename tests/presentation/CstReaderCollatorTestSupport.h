/* What the keyed reader queue tests share: a fixture with the keyed test
 * type, a default creation property and the queue it makes, capturing
 * errors and warnings of every presentation submodule.
 * Threads: test thread only. */
#ifndef TESTS_PRESENTATION_CSTREADERCOLLATORTESTSUPPORT_H
#define TESTS_PRESENTATION_CSTREADERCOLLATORTESTSUPPORT_H

#include "presentation/CstReaderCollatorImpl.h"

#include "KeyedTestTypePlugin.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

namespace jixtest {

/* A queue of property over plugin without listener, filter, security or
 * reader area. */
inline PRESCstReaderCollator *newCstReaderCollator(const PRESCstReaderCollatorProperty *property,
                                                   PRESTypePlugin *plugin)
{
    return PRESCstReaderCollator_new(property, nullptr, nullptr, plugin, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

class CstReaderCollatorFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        KeyedTestType::reset();
        plugin = KeyedTestType::plugin();
        PRESCstReaderCollatorProperty_setDefault(&property);
    }
    void TearDown() override
    {
        PRESCstReaderCollator_delete(queue);
        queue = nullptr;
        KeyedTestType::reset();
    }
    /* Makes queue from property (the test type's settings as they are). */
    void create()
    {
        queue = newCstReaderCollator(&property, &plugin);
        ASSERT_NE(queue, nullptr);
    }
    void destroy()
    {
        PRESCstReaderCollator_delete(queue);
        queue = nullptr;
    }
    /* Registers the instance of the test type's key as a sample with data
     * does. Returns: its registered instance, or NULL. */
    PRESCstReaderCollatorRegisteredInstanceEntry *registerKey(int32_t key,
                                                              const JIXNtpTime &now = {1, 0})
    {
        KeyedTestSample s = keyedTestSample(key);
        PRESCstReaderCollatorEntry e;
        std::memset(&e, 0, sizeof e);
        MIGRtpsKeyHash h;
        KeyedTestType::instanceToKeyHash(nullptr, &h, &s);
        std::memcpy(e.keyHash.value, h.value, 16);
        e.keyHash.length = 16;
        e.hasData = 1;
        e.firstSample.userData = &s;
        PRESCstReaderCollatorKeyedEntry *keyed = PRESCstReaderCollator_assertInstance(
            queue, nullptr, nullptr, &e, nullptr, now, nullptr, 1);
        return keyed == nullptr ? nullptr : keyed->registeredInstance;
    }

    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x3};
    PRESTypePlugin plugin;
    PRESCstReaderCollatorProperty property;
    PRESCstReaderCollator *queue = nullptr;
};

}  // namespace jixtest

#endif
