/* GeneratorWireFixture: the capturing sender of the netio tests with a
 * message generator over it, for presentation tests that put their bytes
 * into real RTPS messages, send them across UDP on 127.0.0.1 and check the
 * received datagrams with tshark. Threads: test thread only. */
#ifndef TESTS_PRESENTATION_GENERATORWIREFIXTURE_H
#define TESTS_PRESENTATION_GENERATORWIREFIXTURE_H

#include "netio/CapturingSenderFixture.h"
#include "rtps/Generator.h"
#include "support/LoopbackDatagrams.h"
#include "support/PcapWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

class GeneratorWireFixture : public CapturingSenderFixture {
protected:
    /* The sender and a generator of GUID prefix 01020304:05060708:090a0b0c. */
    void buildGenerator()
    {
        buildSender(65507, 16);
        generator = MIGGenerator_new(0x01020304, 0x05060708, 0x090a0b0c, sender, nullptr, clock,
                                     factory);
        ASSERT_NE(generator, nullptr);
    }
    void shutdownLayers() override
    {
        if (generator != nullptr) MIGGenerator_delete(generator, worker);
        generator = nullptr;
        CapturingSenderFixture::shutdownLayers();
    }
    /* Sends what the generator produced across loopback and writes the
     * datagrams received (expected of them) into a pcap named after stem.
     * Returns: its path, or "" (a failure recorded). */
    std::string capture(const std::string &stem, size_t expected)
    {
        const std::vector<std::string> received = jixtest::overLoopback(sent());
        EXPECT_EQ(received.size(), expected);
        const std::string path =
            ::testing::TempDir() + stem + "_" + std::to_string(getpid()) + ".pcap";
        if (received.size() != expected || !pcapWriteDatagrams(path, received)) {
            ADD_FAILURE() << "no capture of " << stem;
            return "";
        }
        return path;
    }
    /* Returns: tshark's lines of malformed packets or expert errors in
     * path (empty when clean); a failed tshark run is recorded. */
    static std::string malformed(const std::string &path)
    {
        int status = -1;
        const std::string bad =
            tsharkRun(path, "-Y '_ws.malformed || _ws.expert.severity >= 0x00800000'", &status);
        EXPECT_EQ(status, 0);
        return bad;
    }
    /* One message per payload, each a DATA of writerObjectId to reader
     * carrying the payload as serialized data, sequence numbers from 1;
     * the first message little-endian, the others big-endian. Failures
     * are recorded. */
    void addDataMessages(const std::vector<std::vector<uint8_t>> &payloads,
                         uint32_t writerObjectId, const MIGRtpsGuid &reader)
    {
        for (size_t i = 0; i < payloads.size(); ++i) {
            const REDASequenceNumber sn = {0, static_cast<uint32_t>(i + 1)};
            std::vector<char> payload(payloads[i].begin(), payloads[i].end());
            MIGGeneratorSerializedData data = {1, static_cast<int32_t>(payload.size()),
                                               payload.data()};
            MIGGeneratorSample sample;
            const uint8_t flags = static_cast<uint8_t>(i == 0 ? 0x05 : 0x04); /* data, order */
            ASSERT_TRUE(MIGGeneratorSample_set(&sample, &sn, nullptr, nullptr, 0, nullptr,
                                               nullptr, nullptr, flags, 0, 0, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, &data));
            ASSERT_TRUE(MIGGenerator_beginMessage(generator, i == 0 ? -1 : 0, nullptr,
                                                  &destination, 1, 0, nullptr, worker));
            ASSERT_TRUE(MIGGenerator_addData(generator, nullptr, &reader, writerObjectId, &sample,
                                             0, worker));
            ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
        }
    }
    MIGGenerator *generator = nullptr;
};

#endif
