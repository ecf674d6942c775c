/* The keyed reader queue's end-to-end tests over UDP on 127.0.0.1: a
 * queue of the keyed test type beside a reader service fixture (Base, one
 * derived from the reliable reader fixture) whose scripted writers'
 * generators send DATA through the reader's facade.
 * Threads: test thread only. */
#ifndef TESTS_PRESENTATION_CSTREADERCOLLATORUDPSUPPORT_H
#define TESTS_PRESENTATION_CSTREADERCOLLATORUDPSUPPORT_H

#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"

#include "reliability/SrReaderTestSupport.h"

namespace jixtest {

template <class Base>
class KeyedQueueUdpFixture : public ScriptedWriterFixture<Base> {
protected:
    static constexpr int kMaxWriters = 8;

    void SetUp() override
    {
        ScriptedWriterFixture<Base>::SetUp();
        if (::testing::Test::HasFatalFailure()) return;
        KeyedTestType::reset();
        plugin = KeyedTestType::plugin();
        PRESCstReaderCollatorProperty p;
        PRESCstReaderCollatorProperty_setDefault(&p);
        configure(&p);
        queue = newCstReaderCollator(&p, &plugin);
        ASSERT_NE(nullptr, queue);
        listener = this->standIn.samples;
        listener.param = this;
    }
    /* The queue's settings, from the defaults. */
    virtual void configure(PRESCstReaderCollatorProperty *p) = 0;
    void TearDown() override
    {
        ScriptedWriterFixture<Base>::TearDown(); /* the reader goes first */
        PRESCstReaderCollator_delete(queue);
        EXPECT_EQ(0, KeyedTestType::loanedSamples());
        KeyedTestType::reset();
    }
    /* Counts one sample handed to the queue with what it reported.
     * Returns: stored. */
    int tally(int stored, int32_t lost, int32_t rejected)
    {
        received += 1;
        lostCount += lost;
        rejectedCount += rejected;
        if (!stored) ++refused;
        return stored;
    }

    /* Writer i's GUID: the scripted participant's prefix, a keyed writer's
     * object id. */
    MIGRtpsGuid guidOf(int i) const
    {
        return {this->writerGuid.hostId, this->writerGuid.appId, this->writerGuid.instanceId,
                static_cast<uint32_t>(0x102 + 0x100 * i)};
    }
    /* Sends one DATA of writer i (dataOf's kind) through the generator and
     * the reader's facade, with the source timestamp ts when not NULL. */
    void send(int i, int32_t key, int32_t kind, const JIXNtpTime *ts = nullptr)
    {
        Datagram d = dataOf(true, key, ++sn[i], kind, ts);
        MIGGeneratorSample s = *d.get();
        s.flags = static_cast<uint8_t>(s.flags | 0x01);
        MIGGeneratorSerializedData payload = {1, static_cast<int32_t>(d.payload.size()),
                                              d.payload.data()};
        s.serializedData = &payload;
        s.receivedPayload = {0, nullptr};
        s.reserved6 = -1;
        const MIGRtpsGuid reader = this->readerGuid();
        this->begin();
        ASSERT_TRUE(MIGGenerator_addData(this->scripted->head.generator, nullptr, &reader,
                                         guidOf(i).objectId, &s, 0, this->worker));
        this->finish();
    }
    PRESCstReaderCollatorRegisteredInstanceEntry *instanceOf(int32_t key)
    {
        const PRESCstReaderCollatorKeyHash k = expectedHash(key);
        PRESCstReaderCollatorKeyedEntry *e = PRESCstReaderCollator_findInstance(queue, &k);
        return e == nullptr ? nullptr : e->registeredInstance;
    }

    PRESTypePlugin plugin;
    PRESCstReaderCollator *queue = nullptr;
    COMMENDReaderSampleListener listener; /* the stand-in's, param: the fixture */
    uint32_t sn[kMaxWriters] = {};
    int received = 0, refused = 0;
    int32_t lostCount = 0, rejectedCount = 0;
};

}  // namespace jixtest

#endif
