/* A keyed reader's instances of a remote writer, end to end over UDPv4 on
 * 127.0.0.1 between two participants, from the first sample to their
 * purge on the real clock: samples of a disposed instance end with the
 * writer's lifespan; the samples of an instance its only writer
 * unregistered go after the no-writers delay, but the instance stays
 * while the application holds a loan of one of them, and a new sample of
 * the purged key starts a new instance (NEW, generation counts 0). */
#include "CstReaderCollatorOctets.h"
#include "KeyedTestTypePlugin.h"
#include "TwoParticipantFixture.h"

#include "presentation/CstReaderCollator.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace twoparticipants;

constexpr uint32_t kKeyedWriter = 0x80000402;
constexpr uint32_t kKeyedReader = 0x80000407;

constexpr int32_t ALIVE = PRES_INSTANCE_STATE_ALIVE;
constexpr int32_t DISPOSED = PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED;
constexpr int32_t NO_WRITERS = PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;
constexpr int32_t NEW = PRES_VIEW_STATE_NEW;

/* What a read lent of one sample: key (-1 without data), view and
 * instance states, the two generation counts. */
struct Seen {
    int32_t key, viewState, instanceState, disposedGen, noWritersGen;
    bool operator==(const Seen &o) const
    {
        return key == o.key && viewState == o.viewState && instanceState == o.instanceState &&
               disposedGen == o.disposedGen && noWritersGen == o.noWritersGen;
    }
};

void PrintTo(const Seen &s, std::ostream *os)
{
    *os << "{key " << s.key << " view " << s.viewState << " instance " << s.instanceState
        << " generations " << s.disposedGen << "/" << s.noWritersGen << "}";
}

JIXNtpTime millis(uint32_t ms)
{
    return {static_cast<int32_t>(ms / 1000),
            static_cast<uint32_t>((uint64_t{ms % 1000} << 32) / 1000)};
}

class TwoParticipantReaderPurge : public TwoParticipantFixture {
protected:
    /* The writer (unregisters do not dispose) and the reader with the
     * reader property given, matched; the writer announced with its
     * lifespan. */
    void match(JIXNtpTime lifespan, std::function<void(PRESPsServiceReaderProperty *)> reader)
    {
        addKeyedTopics();
        ASSERT_FALSE(HasFatalFailure());
        auto base = pub->writerEnds.adjustWriterProperty;
        pub->writerEnds.adjustWriterProperty = [base](PRESPsServiceWriterProperty *p) {
            base(p);
            p->writerDataLifecycle.autodisposeUnregisteredInstances = 0;
        };
        writer = pub->makeWriter(kKeyedWriter, true, 2);
        ASSERT_NE(nullptr, writerHandle(writer));
        sub->moreReaderProperty = std::move(reader);
        SubscribingSide::LocalReader d = keyedReader(kKeyedReader);
        readerRef = sub->makeReader(d);
        WriterAnnouncement w("K", "K", true, pub->writerPort);
        w.p.lifespanQosPolicy = lifespan;
        ASSERT_EQ(1, announceWriter(kKeyedWriter, w));
        ASSERT_EQ(1, announceReader(kKeyedReader, ReaderAnnouncement("K", "K", true, d.port)));
        awaitMatches(1u);
        ASSERT_FALSE(HasFatalFailure());
        keyedReaderQueue(readerRef, &handle, &queue);
        ASSERT_NE(nullptr, handle);
    }
    /* 'w' writes, 'd' disposes, 'u' unregisters key. */
    void change(char what, int32_t key) { changeInstance(writer, what, key); }
    /* The registered instance of key, or NULL (read with the reader's
     * record entered). */
    const PRESCstReaderCollatorRegisteredInstanceEntry *instanceOf(int32_t key)
    {
        const PRESCstReaderCollatorKeyHash k = jixtest::expectedHash(key);
        const PRESCstReaderCollatorKeyedEntry *e = PRESCstReaderCollator_findInstance(queue, &k);
        return e == nullptr ? nullptr : e->registeredInstance;
    }
    /* Waits until key's instance is in state with entries samples held
     * (-1: any). */
    bool awaitInstance(int32_t key, int32_t state, int32_t entries)
    {
        return eventually([&] {
            bool is = false;
            sub->withReader(readerRef, [&](PRESPsServiceReaderRW *) {
                const PRESCstReaderCollatorRegisteredInstanceEntry *r = instanceOf(key);
                is = r != nullptr && static_cast<int32_t>(r->instanceState) == state &&
                     (entries < 0 || r->entryCount == entries);
            });
            return is;
        });
    }
    bool registered(int32_t key)
    {
        bool is = false;
        sub->withReader(readerRef,
                        [&](PRESPsServiceReaderRW *) { is = instanceOf(key) != nullptr; });
        return is;
    }
    /* Reads everything; the loan is kept in *loan when given, else
     * returned. */
    struct Loan {
        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t count = 0, infoCount = 0;
    };
    std::vector<Seen> readAll(Loan *kept = nullptr)
    {
        Loan l;
        int32_t reason = 0;
        EXPECT_EQ(1, PRESPsReader_readOrTakeI(handle, &reason, &l.samples, &l.count, &l.infos,
                                              &l.infoCount, 0, -1, -1, -1, -1, -1, -1, nullptr,
                                              sub->worker));
        std::vector<Seen> got;
        for (int32_t i = 0; i < l.count && i < l.infoCount; ++i) {
            const PRESLoanedSampleInfo *in = l.infos[i];
            got.push_back(
                {in->validData ? static_cast<jixtest::KeyedTestSample *>(l.samples[i])->key : -1,
                 in->viewState, in->instanceState, in->disposedGenerationCount,
                 in->noWritersGenerationCount});
        }
        if (kept != nullptr) {
            *kept = l;
        } else {
            finish(&l);
        }
        return got;
    }
    void finish(Loan *l)
    {
        if (l->count > 0) {
            PRESPsReader_finish(handle, l->samples, l->count, l->infos, l->infoCount, 1,
                                sub->worker);
        }
        l->count = 0;
    }

    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference readerRef = REDA_WEAK_REFERENCE_INVALID;
    PRESPsReader *handle = nullptr;
    PRESCstReaderCollator *queue = nullptr;
};

/* The writer's lifespan (1 s, announced, not carried in its DATA)
 * ends the sample of an instance it then disposed, as it ends that of an
 * instance left ALIVE; the dispose's own sample stays (no purge delay). */
TEST_F(TwoParticipantReaderPurge, TheWritersLifespanEndsTheSamplesOfADisposedInstance)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(match(millis(1000), nullptr));
    ASSERT_NO_FATAL_FAILURE(change('w', 1));
    ASSERT_NO_FATAL_FAILURE(change('d', 1));
    ASSERT_NO_FATAL_FAILURE(change('w', 2));
    ASSERT_TRUE(awaitInstance(1, DISPOSED, -1));
    ASSERT_TRUE(awaitInstance(2, ALIVE, -1));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::vector<Seen> expected = {{-1, NEW, DISPOSED, 0, 0}};
    EXPECT_EQ(expected, readAll()) << log.text();
}

/* Unregistered by its only writer, key 1's samples go 1 s later; the
 * instance stays while a loan of them is held and goes with its return;
 * the key's next sample makes a new instance, NEW with no generations. */
TEST_F(TwoParticipantReaderPurge, TheNoWritersPurgeWaitsForTheLoanAndTheKeyStartsAnew)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(match({JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE},
                                  [](PRESPsServiceReaderProperty *p) {
                                      p->readerDataLifecycle.autopurgeNowriterSamplesDelay =
                                          millis(1000);
                                  }));
    ASSERT_NO_FATAL_FAILURE(change('w', 1));
    ASSERT_NO_FATAL_FAILURE(change('u', 1));
    ASSERT_TRUE(awaitInstance(1, NO_WRITERS, 2));
    Loan loan;
    const std::vector<Seen> before = {{1, NEW, NO_WRITERS, 0, 0}, {-1, NEW, NO_WRITERS, 0, 0}};
    EXPECT_EQ(before, readAll(&loan));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(readAll().empty()) << "purged";
    EXPECT_TRUE(registered(1)) << "the loan holds the instance";
    finish(&loan);
    EXPECT_FALSE(registered(1));
    jixtest::KeyedTestSample key = {};
    key.key = 1;
    PRESInstanceHandle h = {};
    PRESPsReader_lookupInstance(handle, &key, &h, sub->worker);
    EXPECT_EQ(0, h.isValid);
    ASSERT_NO_FATAL_FAILURE(change('w', 1));
    ASSERT_TRUE(awaitInstance(1, ALIVE, 1));
    const std::vector<Seen> after = {{1, NEW, ALIVE, 0, 0}};
    EXPECT_EQ(after, readAll()) << log.text();
}

}  // namespace
