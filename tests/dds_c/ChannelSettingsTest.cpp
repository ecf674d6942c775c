/* Channels of the multi-channel policy and their multicast settings:
 * element operations, equality tables and the golden XML text, into a
 * buffer, measured without output, and under the error flag. */
#include "dds_c/infrastructure/DdsChannelSettings.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds channel sequences from short brace-list descriptions and checks how the channel functions
// save, compare and copy them. The description types are plain values, and an owning wrapper turns
// them into a real sequence with heap strings and finalizes it at scope end. The save tests run
// that sequence through a helper returning the XML text, and compare it with literals whose
// indentation and line order are part of the contract. The equality table pairs two such sequences
// per row. The copy tests work on raw destination sequences, which they must finalize themselves,
// and the last one repeats the copy with memory failures injected.
struct Setting {
    std::vector<const char *> transports;
    const char *address;
    DDS_Long port;
};

struct Channel {
    std::vector<Setting> settings;
    // Null stands for a channel without an expression: DDS_String_dup gives null back for null,
    // and the saved text then has no filter_expression line.
    const char *expression;
    DDS_Long priority;
};

/* An owning channel sequence made from descriptions, finalized at the end. */
struct Channels {
    // Zero-filled first, because set_length works on an existing sequence and must find an empty
    // one.
    DDS_ChannelSettingsSeq seq = {};
    Channels(std::initializer_list<Channel> channels)
    {
        // The length is set before the loop so that get_reference has elements to hand out; the
        // same order is kept below for the settings and their transports.
        DDS_ChannelSettingsSeq_set_length(&seq, static_cast<DDS_Long>(channels.size()));
        DDS_Long i = 0;
        for (const Channel &c : channels) {
            DDS_ChannelSettings_t *channel = DDS_ChannelSettingsSeq_get_reference(&seq, i++);
            // The strings are heap copies, since the sequence releases its strings when finalized
            // and the descriptions hold literals.
            channel->filter_expression = DDS_String_dup(c.expression);
            channel->priority = c.priority;
            DDS_TransportMulticastSettingsSeq_set_length(
                &channel->multicast_settings, static_cast<DDS_Long>(c.settings.size()));
            DDS_Long k = 0;
            for (const Setting &s : c.settings) {
                DDS_TransportMulticastSettings_t *setting =
                    DDS_TransportMulticastSettingsSeq_get_reference(&channel->multicast_settings,
                                                                    k++);
                setting->receive_address = DDS_String_dup(s.address);
                setting->receive_port = s.port;
                DDS_StringSeq_set_length(&setting->transports,
                                         static_cast<DDS_Long>(s.transports.size()));
                for (size_t t = 0; t < s.transports.size(); ++t) {
                    *DDS_StringSeq_get_reference(&setting->transports, static_cast<DDS_Long>(t)) =
                        DDS_String_dup(s.transports[t]);
                }
            }
        }
    }
    // The sequence has one owner. A memberwise copy of this struct would share the buffers and
    // finalize them twice, so objects are built in place and passed by reference.
    ~Channels() { DDS_ChannelSettingsSeq_finalize(&seq); }
};

// Returns the saved text, starting at the given depth; a nonzero skip is the error flag. The text
// must stay below 2048 characters: a longer one would be cut while length counts it whole, and the
// size check below would fail.
std::string saved(const DDS_ChannelSettingsSeq *seq, int32_t level = 0, int32_t skip = 0)
{
    char buffer[2048] = {};
    JIXXMLSaveContext context;
    JIXXMLSaveContext_initialize(&context);
    context.buffer = buffer;
    context.capacity = sizeof(buffer);
    context.indentLevel = level;
    context.skip = skip;
    DDS_ChannelSettingsSeq_save("channels", seq, &context);
    EXPECT_EQ(context.indentLevel, level) << "every opening line is closed";
    EXPECT_EQ(static_cast<size_t>(context.length), std::string(buffer).size());
    return buffer;
}

// The smallest channel shows which parts are optional: empty multicast settings still get their
// opening and closing lines, a null expression gets none, and the automatic priority is written by
// name instead of as a number.
TEST(ChannelSettingsTest, TheSevenLineChannelText)
{
    Channels one({{{}, nullptr, DDS_PUBLICATION_PRIORITY_AUTOMATIC}});
    EXPECT_EQ(saved(&one.seq),
              "<channels>\n"
              "    <element>\n"
              "        <multicast_settings>\n"
              "        </multicast_settings>\n"
              "        <priority>PUBLICATION_PRIORITY_AUTOMATIC</priority>\n"
              "    </element>\n"
              "</channels>\n");
    EXPECT_EQ(saved(&one.seq, 0, 1), "") << "nothing under the error flag";

    // An empty sequence still writes its pair of tags. Starting at level 1 puts four spaces before
    // both of them.
    Channels empty({});
    EXPECT_EQ(saved(&empty.seq, 1), "    <channels>\n    </channels>\n");
}

TEST(ChannelSettingsTest, PrioritiesExpressionsAndMulticastSettings)
{
    // The second channel's last setting has no transports, no address and port 0: the address line
    // is left out, while the empty transports pair and the zero port are written. Its expression
    // holds the five characters XML escapes, so x='"&"'>y must come out with &apos;, &quot;, &amp;
    // and &gt;, and a<b covers &lt;.
    Channels channels({{{}, "a<b", 7},
                       {{{{"udpv4", "shmem"}, "239.255.0.1", 7401}, {{}, nullptr, 0}},
                        "x='\"&\"'>y",
                        DDS_PUBLICATION_PRIORITY_UNDEFINED}});
    EXPECT_EQ(saved(&channels.seq),
              "<channels>\n"
              "    <element>\n"
              "        <multicast_settings>\n"
              "        </multicast_settings>\n"
              "        <filter_expression>a&lt;b</filter_expression>\n"
              "        <priority>7</priority>\n"
              "    </element>\n"
              "    <element>\n"
              "        <multicast_settings>\n"
              "            <element>\n"
              "                <transports>\n"
              "                    <element>udpv4</element>\n"
              "                    <element>shmem</element>\n"
              "                </transports>\n"
              "                <receive_address>239.255.0.1</receive_address>\n"
              "                <receive_port>7401</receive_port>\n"
              "            </element>\n"
              "            <element>\n"
              "                <transports>\n"
              "                </transports>\n"
              "                <receive_port>0</receive_port>\n"
              "            </element>\n"
              "        </multicast_settings>\n"
              "        <filter_expression>x=&apos;&quot;&amp;&quot;&apos;&gt;y</filter_expression>\n"
              "        <priority>PUBLICATION_PRIORITY_UNDEFINED</priority>\n"
              "    </element>\n"
              "</channels>\n");

    /* Without output the count is the size a buffer needs; a short buffer
     * is cut but still NUL-terminated and counts everything. */
    JIXXMLSaveContext measure;
    // No buffer is set after the initialize, which is what makes this save a pure measurement.
    JIXXMLSaveContext_initialize(&measure);
    DDS_ChannelSettingsSeq_save("channels", &channels.seq, &measure);
    const std::string whole = saved(&channels.seq);
    EXPECT_EQ(static_cast<size_t>(measure.length), whole.size());
    // Left uninitialized, so the NUL that ends the cut text has to come from the save itself.
    char small[16];
    JIXXMLSaveContext cut;
    JIXXMLSaveContext_initialize(&cut);
    cut.buffer = small;
    cut.capacity = sizeof(small);
    DDS_ChannelSettingsSeq_save("channels", &channels.seq, &cut);
    EXPECT_EQ(static_cast<size_t>(cut.length), whole.size());
    // 15 characters and the NUL fit: the 10 of the channels tag, its newline, and the four spaces
    // that indent the first element.
    EXPECT_EQ(std::string(small), whole.substr(0, sizeof(small) - 1));
}

// Calls the inner save directly. The skip check on whole channels can't show that this function
// honours the flag by itself, as the outer one might return before reaching it.
TEST(ChannelSettingsTest, MulticastSettingsSaveUnderTheErrorFlag)
{
    Channels channels({{{{{"udpv4"}, "239.255.0.1", 1}}, "e", 1}});
    char buffer[64] = {};
    JIXXMLSaveContext context;
    JIXXMLSaveContext_initialize(&context);
    context.buffer = buffer;
    context.capacity = sizeof(buffer);
    context.skip = 1;
    DDS_TransportMulticastSettingsSeq_save(
        "multicast_settings", &channels.seq.contiguous_buffer[0].multicast_settings, &context);
    EXPECT_EQ(context.length, 0);
    EXPECT_EQ(buffer[0], '\0');
}

TEST(ChannelSettingsTest, EqualityTable)
{
    struct Row {
        const char *name;
        Channels left, right;
        bool equal;
    };
    // The baseline setting. The rows that test a setting's port, address or aliases spell out a
    // variant differing from it in one respect, so an unexpected result points at one comparison.
    const Setting a = {{"udpv4"}, "239.255.0.1", 7401};
    Row rows[] = {
        {"both empty", {}, {}, true},
        {"same channel", {{{a}, "x", 1}}, {{{a}, "x", 1}}, true},
        {"lengths differ", {{{a}, "x", 1}}, {{{a}, "x", 1}, {{a}, "x", 1}}, false},
        {"priority", {{{a}, "x", 1}}, {{{a}, "x", 2}}, false},
        {"expression", {{{a}, "x", 1}}, {{{a}, "y", 1}}, false},
        {"expression and none", {{{a}, "x", 1}}, {{{a}, nullptr, 1}}, false},
        {"both without expression", {{{a}, nullptr, 1}}, {{{a}, nullptr, 1}}, true},
        {"port", {{{a}, "x", 1}}, {{{{{"udpv4"}, "239.255.0.1", 7402}}, "x", 1}}, false},
        {"address", {{{a}, "x", 1}}, {{{{{"udpv4"}, "239.255.0.2", 7401}}, "x", 1}}, false},
        {"address and none", {{{a}, "x", 1}}, {{{{{"udpv4"}, nullptr, 7401}}, "x", 1}}, false},
        {"alias", {{{a}, "x", 1}}, {{{{{"shmem"}, "239.255.0.1", 7401}}, "x", 1}}, false},
        {"alias count", {{{a}, "x", 1}}, {{{{{"udpv4", "shmem"}, "239.255.0.1", 7401}}, "x", 1}},
         false},
        {"setting count", {{{a}, "x", 1}}, {{{a, a}, "x", 1}}, false},
        {"second channel", {{{a}, "x", 1}, {{}, "y", -1}}, {{{a}, "x", 1}, {{}, "y", 0}}, false},
    };
    // By reference, because a copied Row would hold the same sequence buffers as the original and
    // release them again.
    for (Row &row : rows) {
        EXPECT_EQ(DDS_ChannelSettingsSeq_equals(&row.left.seq, &row.right.seq) != 0, row.equal)
            << row.name;
        // The swapped call catches a comparison that trusts one side. With one channel against
        // two, a loop over the left length alone would find them equal in one direction.
        EXPECT_EQ(DDS_ChannelSettingsSeq_equals(&row.right.seq, &row.left.seq) != 0, row.equal)
            << row.name << " (swapped)";
    }
    Channels one({{{a}, "x", 1}});
    // Two null pointers count as equal and a null never equals a real object, even an empty one in
    // the case of the inner sequence type's check below, whose left side is a real sequence.
    EXPECT_TRUE(DDS_ChannelSettingsSeq_equals(nullptr, nullptr));
    EXPECT_FALSE(DDS_ChannelSettingsSeq_equals(&one.seq, nullptr));
    EXPECT_FALSE(DDS_ChannelSettingsSeq_equals(nullptr, &one.seq));
    EXPECT_TRUE(DDS_TransportMulticastSettingsSeq_is_equalI(nullptr, nullptr));
    EXPECT_FALSE(DDS_TransportMulticastSettingsSeq_is_equalI(
        &one.seq.contiguous_buffer[0].multicast_settings, nullptr));
    EXPECT_TRUE(DDS_ChannelSettings_t_equals(nullptr, nullptr));
    EXPECT_FALSE(DDS_ChannelSettings_t_equals(&one.seq.contiguous_buffer[0], nullptr));
}

TEST(ChannelSettingsTest, CopyMakesAnEqualIndependentChannel)
{
    Channels source({{{{{"udpv4", "shmem"}, "239.255.0.1", 7401}}, "x > 1", 3}});
    DDS_ChannelSettingsSeq copy = {};
    ASSERT_EQ(DDS_ChannelSettingsSeq_copy(&copy, &source.seq), &copy);
    EXPECT_TRUE(DDS_ChannelSettingsSeq_equals(&copy, &source.seq));
    DDS_ChannelSettings_t &channel = copy.contiguous_buffer[0];
    // Equality compares text, so it would also hold for shared strings; the differing pointers
    // prove that the copy has its own.
    EXPECT_NE(channel.filter_expression, source.seq.contiguous_buffer[0].filter_expression);
    DDS_TransportMulticastSettings_t &setting = channel.multicast_settings.contiguous_buffer[0];
    EXPECT_NE(setting.receive_address,
              source.seq.contiguous_buffer[0].multicast_settings.contiguous_buffer[0]
                  .receive_address);
    EXPECT_STREQ(DDS_StringSeq_get(&setting.transports, 1), "shmem");
    /* A copy over an existing channel drops what the source lacks. */
    Channels bare({{{}, nullptr, 0}});
    // The destination still holds an expression and a setting with two aliases. The copy must
    // clear them, not just overwrite the fields the bare channel fills in.
    ASSERT_EQ(DDS_ChannelSettingsSeq_copy(&copy, &bare.seq), &copy);
    EXPECT_EQ(copy.contiguous_buffer[0].filter_expression, nullptr);
    EXPECT_TRUE(DDS_ChannelSettingsSeq_equals(&copy, &bare.seq));
    // This sequence is not wrapped in a Channels, so nothing else would release it.
    DDS_ChannelSettingsSeq_finalize(&copy);

    LogCapture log;
    EXPECT_FALSE(DDS_ChannelSettings_t_initialize(nullptr));
    EXPECT_EQ(DDS_ChannelSettings_t_copy(nullptr, &bare.seq.contiguous_buffer[0]), nullptr);
    EXPECT_TRUE(log.contains("ERROR: Bad parameter: self\n")) << log.text();
}

/* A copy that runs out of memory part way fails, also when the failure is
 * inside an element's copy; the destination keeps the elements copied
 * before it (each equal to its source), nothing leaks and the finalize
 * releases what was made. */
TEST(ChannelSettingsTest, ACopyThatRunsOutOfMemoryFailsAndLeaksNothing)
{
    // Two settings with aliases, one missing address and a second channel give the failures
    // different depths to strike at, both before and after the first channel is complete.
    Channels source({{{{{"udpv4", "shmem"}, "239.255.0.1", 7401}, {{"shmem"}, nullptr, 0}},
                      "x > 1",
                      3},
                     {{}, "y", -1}});
    jixtest::AllocationFailureSweep sweep("channel copy");
    while (sweep.next()) {
        LogCapture quiet;
        // A fresh destination per pass, so that what is kept can come from this copy alone.
        DDS_ChannelSettingsSeq copy = {};
        sweep.arm();
        DDS_ChannelSettingsSeq *result = DDS_ChannelSettingsSeq_copy(&copy, &source.seq);
        // Disarmed before the checks, which keeps the injected failure confined to the copy.
        const bool complete = sweep.disarm();
        if (complete) {
            EXPECT_EQ(result, &copy);
            EXPECT_TRUE(DDS_ChannelSettingsSeq_equals(&copy, &source.seq));
        } else {
            EXPECT_EQ(result, nullptr) << "step " << sweep.step();
            const DDS_Long kept = DDS_ChannelSettingsSeq_get_length(&copy);
            // The source has two channels, so a failed copy may report 0 or 1, never 2: a
            // half-copied channel must not be counted.
            EXPECT_LT(kept, DDS_ChannelSettingsSeq_get_length(&source.seq));
            for (DDS_Long i = 0; i < kept; ++i) {
                EXPECT_TRUE(DDS_ChannelSettings_t_equals(DDS_ChannelSettingsSeq_get_reference(&copy, i),
                                                         DDS_ChannelSettingsSeq_get_reference(
                                                             &source.seq, i)))
                    << "step " << sweep.step() << " element " << i;
            }
        }
        // Finalizing has to work on the partial destination just as on the complete one, whichever
        // step failed.
        EXPECT_TRUE(DDS_ChannelSettingsSeq_finalize(&copy)) << "step " << sweep.step();
    }
    // Guards against an empty proof: with no allocation seen, the loop would have tested no
    // failure at all.
    EXPECT_GT(sweep.allocations(), 0);
}

}  // namespace
