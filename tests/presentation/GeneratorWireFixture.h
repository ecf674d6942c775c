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
    MIGGenerator *generator = nullptr;
};

#endif
