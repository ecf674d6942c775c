/* A remote reader's content filter evaluated by the writer of another
 * participant, over UDP on 127.0.0.1: the publishing side's writer does
 * writer-side filtering (the VALUE_IS filter registered on its
 * participant), the subscribing side's readers, which filter nothing of
 * their own, take what the writer sends them. Each announcement of the
 * reader's filter holds for the samples written after it: a changed
 * filter, one that does not compile and one of a class the writer does
 * not know (then every sample), and a filter again. Forty filtered
 * readers, past the filter status's inline word, each take exactly the
 * samples their filter passes. A filter announced again and again while
 * the event thread links with the one before is compiled from a whole
 * text, and the last one holds. The remote readers go before the sides do,
 * so that their matches give back what the writer compiled for them. */
#include "TwoParticipantFixture.h"
#include "ValueIsFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace twoparticipants;

/* The VALUE_IS compile under another class name, counting the compiles
 * whose expression changed while they read it or is none of those
 * announced: the event thread compiles a re-announced filter from the
 * text the remote reader's record holds. */
namespace watched {

constexpr const char *kFilterClass = "WATCHED_VALUE_IS";
std::atomic<int> torn{0};
const char *const kExpressions[] = {
    "id = 2 OR id = 4", "id = 1111111 OR id = 2222222 OR id = 3333333", "id = 5", "id = 6"};

void *compile(int32_t owner, void *object, const char *expression, const char **parameters,
              int32_t count, void *typeCode, const char *typeName, void *previous, int32_t *error)
{
    const std::string first(expression);
    bool whole = std::find(std::begin(kExpressions), std::end(kExpressions), first) !=
                 std::end(kExpressions);
    for (int k = 0; whole && k < 1000; ++k) whole = first == expression;
    if (!whole) ++torn;
    return valueis::compile(owner, object, expression, parameters, count, typeCode, typeName,
                            previous, error);
}

}  // namespace watched

class TwoParticipantWriterFilter : public TwoParticipantFixture {
protected:
    void SetUp() override
    {
        TwoParticipantFixture::SetUp();
        if (HasFatalFailure()) return;
        const PRESContentFilterTypeFunctions f = valueis::functions();
        int reason = 0;
        ASSERT_TRUE(PRESParticipant_registerContentFilterType(
            pub->participant, &reason, valueis::kFilterClass, &f, 0, pub->worker));
    }

    void TearDown() override
    {
        /* the matches go with their compiled filters */
        for (uint32_t oid : announced) {
            int reason = 0;
            const MIGRtpsGuid guid = sub->guidOf(oid);
            EXPECT_EQ(1, PRESPsService_removeRemoteEndpoint(&pub->service->base, &reason, &guid,
                                                            pub->worker));
        }
        if (pub != nullptr) pub->settleEvents();
        TwoParticipantFixture::TearDown();
    }

    /* The reliable writer of topic "A", filtering for its readers. */
    REDAWeakReference filteringWriter()
    {
        const REDAWeakReference writer = pub->makeWriter(kWriter, true, 0);
        pub->withWriter(writer, [](PRESPsServiceWriterRW *w) { w->link.writerSideFiltering = 1; });
        EXPECT_EQ(1, announceWriter(kWriter, WriterAnnouncement("A", "U", true, pub->writerPort)));
        return writer;
    }

    /* The subscribing side's reader oid on its own port. */
    REDAWeakReference reader(uint32_t oid, uint32_t *port)
    {
        SubscribingSide::LocalReader d;
        d.oid = oid;
        d.port = jixtest::allocateUdpPort();
        *port = d.port;
        return sub->makeReader(d);
    }

    /* The publishing side learns (again) of reader oid with the filter of
     * className and expression, packed as the remote endpoint assertion
     * takes a received one. */
    void announceFiltered(uint32_t oid, uint32_t port, const std::string &className,
                          const std::string &expression)
    {
        packed.push_back(std::string("FilteredA") + '\0' + "A" + '\0' + className + '\0' +
                         expression + '\0');
        std::string &text = packed.back();
        ReaderAnnouncement a("A", "T", true, port);
        PRESContentFilterProperty &p = a.p.contentFilterProperty;
        std::memset(&p, 0, sizeof p);
        p.contentFilterTopicName = &text[0];
        p.relatedTopicName = &text[10];
        p.filterClassName = &text[12];
        p.filterExpression = &text[12 + className.size() + 1];
        p.totalLength = static_cast<uint32_t>(text.size());
        ASSERT_EQ(1, announceReader(oid, a));
        if (std::find(announced.begin(), announced.end(), oid) == announced.end()) {
            announced.push_back(oid);
        }
    }

    /* What reader takes until it holds count samples, and then what comes
     * a little later besides. */
    std::vector<uint32_t> takeValues(const REDAWeakReference &r, size_t count)
    {
        std::vector<uint32_t> taken;
        const auto take = [&] {
            takeEachArrived(r, [&](const psrq::Data &d, const PRESLoanedSampleInfo &) {
                taken.push_back(static_cast<uint32_t>(d.a));
            });
        };
        eventually([&] {
            take();
            return taken.size() >= count;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        take();
        return taken;
    }

    /* Waits until the publishing side's event thread has handled what the
     * announcements posted. */
    void settle()
    {
        pub->settleEvents();
        sub->settleEvents();
    }

    std::vector<std::string> packed;
    std::vector<uint32_t> announced;
};

TEST_F(TwoParticipantWriterFilter, EachAnnouncedFilterHoldsForTheSamplesWrittenAfterIt)
{
    const REDAWeakReference writer = filteringWriter();
    uint32_t port = 0;
    const REDAWeakReference r = reader(kReader, &port);
    announceFiltered(kReader, port, valueis::kFilterClass, "id = 2 OR id = 4");
    ASSERT_TRUE(
        eventually([&] { return pub->matches().size() == 1u && sub->matches().size() == 1u; }));
    settle();
    struct Phase {
        const char *what;
        const char *className; /* nullptr: the phase keeps the filter announced before */
        const char *expression;
        uint32_t first, last; /* the values written */
        std::vector<uint32_t> taken;
    } phases[] = {
        {"the first filter", nullptr, nullptr, 1, 6, {2, 4}},
        {"a changed filter", valueis::kFilterClass, "id = 7 OR id = 9", 7, 10, {7, 9}},
        {"a filter that does not compile", valueis::kFilterClass, "nothing", 11, 13, {11, 12, 13}},
        {"a filter again", valueis::kFilterClass, "id = 15", 14, 16, {15}},
        {"a class the writer does not know", "NOT_REGISTERED", "id = 15", 17, 19, {17, 18, 19}},
    };
    for (const Phase &phase : phases) {
        SCOPED_TRACE(phase.what);
        if (phase.className != nullptr) {
            announceFiltered(kReader, port, phase.className, phase.expression);
            settle();
        }
        for (uint32_t v = phase.first; v <= phase.last; ++v) {
            writeValue(writer, v);
            ASSERT_FALSE(HasFatalFailure());
        }
        EXPECT_EQ(phase.taken, takeValues(r, phase.taken.size()));
    }
}

TEST_F(TwoParticipantWriterFilter, FiltersAnnouncedWhileTheLinksRunAreCompiledWhole)
{
    PRESContentFilterTypeFunctions f = valueis::functions();
    f.compile = watched::compile;
    int reason = 0;
    ASSERT_TRUE(PRESParticipant_registerContentFilterType(
        pub->participant, &reason, watched::kFilterClass, &f, 0, pub->worker));
    watched::torn = 0;
    const REDAWeakReference writer = filteringWriter();
    uint32_t port = 0;
    const REDAWeakReference r = reader(kReader, &port);
    announceFiltered(kReader, port, watched::kFilterClass, watched::kExpressions[0]);
    ASSERT_TRUE(
        eventually([&] { return pub->matches().size() == 1u && sub->matches().size() == 1u; }));
    settle();
    /* each announcement rewrites the record's filter text while the event
     * thread may be compiling the one before */
    for (int k = 0; k < 400; ++k) {
        announceFiltered(kReader, port, watched::kFilterClass, watched::kExpressions[1 + k % 2]);
        ASSERT_FALSE(HasFatalFailure());
        std::this_thread::sleep_for(std::chrono::microseconds(50 * (k % 7)));
    }
    announceFiltered(kReader, port, watched::kFilterClass, watched::kExpressions[3]);
    settle();
    EXPECT_EQ(0, watched::torn.load());
    for (uint32_t v = 1; v <= 7; ++v) {
        writeValue(writer, v);
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_EQ((std::vector<uint32_t>{6}), takeValues(r, 1));
}

TEST_F(TwoParticipantWriterFilter, ReadersPastTheInlineWordEachTakeWhatTheirFilterPasses)
{
    constexpr uint32_t kReaders = 40;
    pub->moreWriterProperty = [](PRESPsServiceWriterProperty *p) {
        p->writerResourceLimits.maxRemoteReaderFilters = 64;
        p->resourceLimits.maxSamples = 2 * kReaders;
        p->resourceLimits.maxSamplesPerInstance = 2 * kReaders;
    };
    const REDAWeakReference writer = filteringWriter();
    std::vector<REDAWeakReference> readers;
    for (uint32_t k = 0; k < kReaders; ++k) {
        const uint32_t oid = 0x80001004u + 0x100u * k;
        uint32_t port = 0;
        readers.push_back(reader(oid, &port));
        announceFiltered(oid, port, valueis::kFilterClass,
                         "id = " + std::to_string(k) + " OR id = " + std::to_string(k + kReaders));
        ASSERT_FALSE(HasFatalFailure());
    }
    ASSERT_TRUE(eventually(
        [&] { return pub->matches().size() == kReaders && sub->matches().size() == kReaders; }));
    settle();
    std::vector<uint32_t> indices;
    for (const auto &m : pub->matches()) indices.push_back(m.rw.filterIndex);
    std::sort(indices.begin(), indices.end());
    for (uint32_t k = 0; k < kReaders; ++k) ASSERT_EQ(k, indices[k]) << "each reader an index";
    for (uint32_t v = 0; v < 2 * kReaders; ++v) {
        writeValue(writer, v);
        ASSERT_FALSE(HasFatalFailure());
    }
    std::vector<std::vector<uint32_t>> taken(kReaders);
    const auto takeAll = [&] {
        bool all = true;
        for (uint32_t k = 0; k < kReaders; ++k) {
            takeEachArrived(readers[k], [&](const psrq::Data &d, const PRESLoanedSampleInfo &) {
                taken[k].push_back(static_cast<uint32_t>(d.a));
            });
            all = all && taken[k].size() >= 2u;
        }
        return all;
    };
    eventually(takeAll);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    takeAll();
    for (uint32_t k = 0; k < kReaders; ++k) {
        EXPECT_EQ((std::vector<uint32_t>{k, k + kReaders}), taken[k]) << "reader " << k;
    }
}

}  // namespace
