/* GeneratorFixture: the message generator through the real netio sender
 * into a capturing transport (an intra-process transport behind a meta
 * wrapper whose mock records every datagram it is asked to send), and the
 * hooks and counters the generator tests share. Used by the Generator*Test
 * programs. Threads: the test's. */
#ifndef TESTS_RTPS_GENERATORFIXTURE_H
#define TESTS_RTPS_GENERATORFIXTURE_H

#include "rtps/Generator.h"

#include "rtps/GeneratorImpl.h"

#include "netio/CapturingSenderFixture.h"
#include "platform/HeapTestSupport.h"
#include "platform/Utility.h"
#include "rtps/Interpreter.h"
#include "rtps/MigLog.h"
#include "rtps/RtpsTestSupport.h"
#include "rtps/SubmessageDecoder.h"
#include "support/LogCapture.h"
#include "support/LoopbackDatagrams.h"
#include "support/PcapWriter.h"
#include "transport/TransportLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t PREFIX[3] = {0x01020304, 0x05060708, 0x090a0b0c};

/* The payload octet the corruption test watches, read at send time. */
const char *g_watch = nullptr;
char g_watchedAtSend = 0;

int parsedCount = 0;
int countSubmessage(MIGInterpreterListener *, const MIGInterpreterContext *, const JIXNtpTime *,
                    const uint8_t *, REDAWorker *)
{
    ++parsedCount;
    return 1;
}

class GeneratorTest : public CapturingSenderFixture {
protected:
    void build(int32_t messageSizeMax, int32_t gatherMax,
               const MIGGeneratorProperty *property = nullptr)
    {
        buildSender(messageSizeMax, gatherMax);
        generator = MIGGenerator_new(PREFIX[0], PREFIX[1], PREFIX[2], sender, property,
                                     clock, factory);
        ASSERT_NE(generator, nullptr);
        g_watch = nullptr;
        observe([](const std::string &) {
            if (g_watch != nullptr) g_watchedAtSend = *g_watch;
        });
    }

    void shutdownLayers() override
    {
        if (generator != nullptr) MIGGenerator_delete(generator, worker);
        generator = nullptr;
        if (interpreterArea != nullptr) {
            REDADatabase_destroyExclusiveArea(database, interpreterArea, worker);
            interpreterArea = nullptr;
        }
        CapturingSenderFixture::shutdownLayers();
    }

    /* An interpreter with prefix {9, 9, 9} in the fixture's database. */
    MIGInterpreter *makeInterpreter(const MIGInterpreterProperty *property)
    {
        if (interpreterArea == nullptr) {
            interpreterArea = REDADatabase_createExclusiveArea(database, 30, worker);
        }
        return MIGInterpreter_new(database, interpreterArea, 9, 9, 9, nullptr, property, clock,
                                  worker);
    }

    /* build, with a generator that computes CRCs. */
    void buildWithCrc(int32_t messageSizeMax)
    {
        MIGGeneratorProperty p = MIG_GENERATOR_PROPERTY_DEFAULT;
        p.computeCrc = 1;
        build(messageSizeMax, 16, &p);
    }

    /* The property of an interpreter that checks CRCs. */
    static MIGInterpreterProperty crcChecking()
    {
        MIGInterpreterProperty ip = MIG_INTERPRETER_PROPERTY_DEFAULT;
        ip.checkCrc = 1;
        return ip;
    }

    /* The listener of countingInterpreter: the interpreter keeps it. */
    MIGInterpreterListener countingListener = {countSubmessage, nullptr};

    /* An interpreter as makeInterpreter makes it, whose listener counts in
     * parsedCount the submessages from writer 0x1c2 to reader 0x1c7.
     * Returns: NULL when it cannot be made (reported). */
    MIGInterpreter *countingInterpreter(const MIGInterpreterProperty *property)
    {
        MIGInterpreter *in = makeInterpreter(property);
        EXPECT_NE(in, nullptr);
        if (in == nullptr) return nullptr;
        const uint32_t key[5] = {PREFIX[0], PREFIX[1], PREFIX[2], 0x1c2, 0x1c7};
        const uint8_t ref[64] = {};
        EXPECT_TRUE(MIGInterpreter_assertListener(in, key, &countingListener, ref, worker));
        return in;
    }

    /* Returns: how many submessages in counts when it parses m. */
    int countParsed(MIGInterpreter *in, std::string &m)
    {
        parsedCount = 0;
        MIGInterpreterMessage msg = {{{static_cast<int32_t>(m.size()), &m[0]}, -1}, {0, 0}};
        MIGInterpreter_parse(in, MIGInterpreter_getContext(in, worker), &msg, worker);
        return parsedCount;
    }

    /* Returns: the CRC failures in has counted in all. */
    int64_t corruptedTotal(MIGInterpreter *in)
    {
        MIGInterpreterStat st;
        MIGInterpreter_getStat(in, &st, 0, worker);
        return st.corruptedTotal;
    }

    /* Shuts in down, lets the database finalize its table and frees it. */
    void dropInterpreter(MIGInterpreter *in)
    {
        ASSERT_TRUE(MIGInterpreter_shutdown(in, worker));
        for (int i = 0; i < 4 && MIGInterpreter_getState(in) != MIG_INTERPRETER_STATE_STOPPED;
             ++i) {
            REDADatabase_cleanup(database, nullptr, worker);
        }
        EXPECT_TRUE(MIGInterpreter_delete(in, worker));
    }

    int begin(int endianness = -1, const MIGGeneratorProtection *protection = nullptr)
    {
        return MIGGenerator_beginMessage(generator, endianness, nullptr, &destination, 1,
                                         0, protection, worker);
    }

    /* The submessages of a datagram after its header, as hex strings. */
    static std::vector<std::string> submessages(const std::string &d)
    {
        std::vector<std::string> out;
        size_t p = 20;
        while (p + 4 <= d.size()) {
            const auto *u = reinterpret_cast<const uint8_t *>(d.data() + p);
            size_t length = (u[1] & 1) ? (u[2] | (u[3] << 8)) : ((u[2] << 8) | u[3]);
            if (length == 0 && u[0] != 0x09 && u[0] != 0x01) length = d.size() - p - 4;
            out.push_back(rtpsHex(d.data() + p, 4 + length));
            p += 4 + length;
        }
        return out;
    }

    MIGGenerator *generator = nullptr;
    REDAExclusiveArea *interpreterArea = nullptr;
};

const MIGRtpsGuid READER = {0, 0, 0, 0x000001c7};
const MIGRtpsGuid WRITER = {0x11, 0x22, 0x33, 0x000001c2};
const REDASequenceNumber SN1 = {0, 1}, SN9 = {0, 9};

/* A little-endian DATA sample of data, stamped ts. */
inline MIGGeneratorSample timedSample(const REDASequenceNumber *sn, JIXNtpTime ts,
                                      MIGGeneratorSerializedData *data)
{
    MIGGeneratorSample s;
    MIGGeneratorSample_set(&s, sn, nullptr, nullptr, 0, nullptr, &ts, nullptr, 0x05, 0, 0, nullptr,
                           nullptr, nullptr, nullptr, nullptr, data);
    return s;
}

/* An APP_ACK body as the reader's queue lays it out (count, then per
 * virtual writer {7, 7, 7, w + 1}: its intervals [2i + 1, 2i + 1], each
 * with the response "ack" and three digits, and cycle 5). */
inline Bytes appAckBody(int little, int writers, int intervals)
{
    Bytes b(little);
    b.u32(static_cast<uint32_t>(writers));
    for (int w = 0; w < writers; ++w) {
        b.guid(7, 7, 7, static_cast<uint32_t>(w + 1));
        b.u16(static_cast<uint32_t>(intervals)).u16(static_cast<uint32_t>(28 * intervals + 4));
        for (int i = 0; i < intervals; ++i) {
            char text[8];
            std::snprintf(text, sizeof text, "ack%03d", i % 1000);
            b.sn(0, static_cast<uint32_t>(2 * i + 1)).sn(0, static_cast<uint32_t>(2 * i + 1));
            b.u8(0).u8(0).u16(6).raw(text).zeros(2);
        }
        b.u32(5);
    }
    return b;
}

}  // namespace

#endif
