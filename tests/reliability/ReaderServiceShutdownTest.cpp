/* Shutting down a reader service that still holds readers and matched
 * remote writers: what the records own (entry ports, fragment pools and
 * tables, received-set and NACK pools, destinations, interpreter listener
 * registrations) is released once, so the heap returns to where it was and
 * LeakSanitizer finds nothing. Runs for the reliable, best-effort and
 * anonymous reader services. */
#include "SrReaderTestSupport.h"

#include "reliability/AnonReaderService.h"
#include "reliability/BeReaderService.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
/* The sanitizer runtime's count of bytes in use (its headers are not
 * installed). A leak check in the middle of the test would also report the
 * job dispatcher's pooled buffers, which only the facade's deletion frees;
 * LeakSanitizer's check at exit covers the whole test. */
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define READER_SHUTDOWN_SANITIZED 1
#endif

namespace {

enum class Kind { Reliable, BestEffort, Anonymous };

const char *kindName(Kind k)
{
    switch (k) {
    case Kind::Reliable: return "Reliable";
    case Kind::BestEffort: return "BestEffort";
    case Kind::Anonymous: return "Anonymous";
    }
    return "?";
}

class ReaderServiceShutdownTest : public SrReaderFixture, public testing::WithParamInterface<Kind> {
protected:
    static constexpr uint32_t kReaders[2] = {0x207, 0x307};

    void SetUp() override
    {
        SrReaderFixture::SetUp();
        if (HasFatalFailure()) return;
        /* The fixture's own reliable service goes; each round makes its
         * service afresh. */
        service->head.shutdown(&service->head, worker);
        REDADatabase_cleanup(database, nullptr, worker);
        service->head.deleteService(&service->head, worker);
        service = nullptr;

        readerProperty.unicastLocatorCount = 1;
        readerProperty.unicastLocators[0].kind = 1;
        readerProperty.unicastLocators[0].address[12] = 127;
        readerProperty.unicastLocators[0].address[15] = 1;
        readerProperty.unicastLocators[0].port = jixtest::allocateUdpPort();
        readerProperty.fragmentationSupported = 1;
        readerProperty.fragmentPoolProperty = {2, 16, 2, 64, -1, -1};
        readerProperty.roundTripTime = {1, 0}; /* outstanding-NACK pools */
        std::memset(&beProperty, 0, sizeof beProperty);
        beProperty.locatorCount = 1;
        beProperty.locators[0] = readerProperty.unicastLocators[0];
        beProperty.locators[0].port = jixtest::allocateUdpPort();
    }

    COMMENDReaderService *newService()
    {
        switch (GetParam()) {
        case Kind::Reliable: {
            auto *s =
                COMMENDSrReaderService_new(database, &facade->head, nullptr, tableArea, worker);
            return s != nullptr ? &s->head : nullptr;
        }
        case Kind::BestEffort: {
            auto *s =
                COMMENDBeReaderService_new(database, &facade->head, nullptr, tableArea, worker);
            return s != nullptr ? &s->head : nullptr;
        }
        case Kind::Anonymous: {
            auto *s =
                COMMENDAnonReaderService_new(database, &facade->head, nullptr, tableArea, worker);
            return s != nullptr ? &s->head : nullptr;
        }
        }
        return nullptr;
    }

    const void *writerPropertyOf()
    {
        switch (GetParam()) {
        case Kind::Reliable: return &writerProperty;
        case Kind::BestEffort: return &beProperty;
        case Kind::Anonymous: return &beProperty; /* any non-NULL pointer */
        }
        return nullptr;
    }

    /* Two readers with two matched remote writers each. */
    void populate(COMMENDReaderService *s)
    {
        const uint8_t reference[32] = {0xAB};
        for (uint32_t oid : kReaders) {
            REDAWeakReference wr;
            ASSERT_EQ(1, s->createReader(s, &wr, oid, &standIn.samples, &standIn.activity, nullptr,
                                         &readerProperty, recordArea, worker));
            for (uint32_t w = 0; w < 2; ++w) {
                const MIGRtpsGuid guid = {0x11, 0x20, 0x30 + w, 0x102};
                ASSERT_EQ(1, s->assertRemoteWriter(s, oid, &guid, reference, reference,
                                                   writerPropertyOf(), worker));
            }
        }
    }

    /* A whole life of a service; with destroyFirst the readers are
     * destroyed by the caller before shutdown, else shutdown finds them. */
    void round(bool destroyFirst)
    {
        COMMENDReaderService *s = newService();
        ASSERT_NE(nullptr, s);
        ASSERT_NO_FATAL_FAILURE(populate(s));
        if (destroyFirst) {
            for (uint32_t oid : kReaders) ASSERT_EQ(1, s->destroyReader(s, oid, worker));
        }
        {
            LogCapture log;
            s->shutdown(s, worker);
            EXPECT_EQ("", log.text()) << kindName(GetParam());
        }
        REDADatabase_cleanup(database, nullptr, worker);
        s->deleteService(s, worker);
        REDADatabase_cleanup(database, nullptr, worker);
    }

    COMMENDBeReaderServiceRemoteWriterProperty beProperty;
};

constexpr uint32_t ReaderServiceShutdownTest::kReaders[2];

TEST_P(ReaderServiceShutdownTest, ReadersLeftAtShutdownLeaveNothingBehind)
{
    /* The first round makes whatever the layers below keep once made
     * (cursors per worker, transport resources); the second sets the mark. */
    ASSERT_NO_FATAL_FAILURE(round(true));
    ASSERT_NO_FATAL_FAILURE(round(true));
#ifdef READER_SHUTDOWN_SANITIZED
    const size_t before = __sanitizer_get_current_allocated_bytes();
#endif
    ASSERT_NO_FATAL_FAILURE(round(false));
#ifdef READER_SHUTDOWN_SANITIZED
    EXPECT_EQ(before, __sanitizer_get_current_allocated_bytes()) << kindName(GetParam());
#endif
    /* The readers are gone with what they opened: their ports can be
     * opened again by a new service. */
    ASSERT_NO_FATAL_FAILURE(round(false));
}

INSTANTIATE_TEST_SUITE_P(AllReaderServices, ReaderServiceShutdownTest,
                         testing::Values(Kind::Reliable, Kind::BestEffort, Kind::Anonymous),
                         [](const testing::TestParamInfo<Kind> &info) {
                             return std::string(kindName(info.param));
                         });

}  // namespace
