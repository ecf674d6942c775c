/* The save printer of the C interface's records: escaping of the text of
 * string values, and the three-way rule (file, buffer while there is room,
 * else only counted) with its whole-length count. */
#include "dds_c/infrastructure/DdsXmlSave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

/* A sample of every writer: an element on its own lines holding a number,
 * a text with each character that needs escaping, and an empty text. */
void saveSample(JIXXMLSaveContext *context)
{
    DDS_XMLHelper_save_tag("record", DDS_XML_TAG_OPEN_LINE, context);
    DDS_XMLHelper_save_long("count", INT_MIN, context);
    DDS_XMLHelper_save_string("name", "a&b<c>d\"e'f%s", context);
    DDS_XMLHelper_save_string("empty", "", context);
    DDS_XMLHelper_save_string("none", nullptr, context);
    DDS_XMLHelper_save_tag("record", DDS_XML_TAG_CLOSE_LINE, context);
}

const std::string kSample =
    "<record>\n"
    "    <count>-2147483648</count>\n"
    "    <name>a&amp;b&lt;c&gt;d&quot;e&apos;f%s</name>\n"
    "    <empty></empty>\n"
    "</record>\n";

/* What a buffer of capacity characters holds after the sample, and the count. */
std::string savedInto(int32_t capacity, int32_t *length)
{
    std::vector<char> buffer(static_cast<size_t>(capacity) + 1, 'X');
    JIXXMLSaveContext context;
    JIXXMLSaveContext_initialize(&context);
    context.buffer = buffer.data();
    context.capacity = capacity;
    saveSample(&context);
    *length = context.length;
    EXPECT_EQ(context.indentLevel, 0);
    EXPECT_EQ(buffer[static_cast<size_t>(capacity)], 'X') << "written past the capacity";
    return std::string(buffer.data(),
                       std::find(buffer.begin(), buffer.end() - 1, '\0') - buffer.begin());
}

TEST(XmlSaveTest, BufferIsCutAndTheCountIsWhole)
{
    const int32_t whole = static_cast<int32_t>(kSample.size());
    const int32_t capacities[] = {whole + 10, whole + 1, whole, whole - 1, 20, 11, 10, 2};
    for (int32_t capacity : capacities) {
        int32_t length = 0;
        const std::string text = savedInto(capacity, &length);
        EXPECT_EQ(length, whole) << capacity;
        EXPECT_EQ(text, kSample.substr(0, static_cast<size_t>(capacity - 1))) << capacity;
    }

    JIXXMLSaveContext measure;
    JIXXMLSaveContext_initialize(&measure);
    saveSample(&measure);
    EXPECT_EQ(measure.length, whole) << "no output: only counted";
}

TEST(XmlSaveTest, FileGetsTheWholeText)
{
    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    JIXXMLSaveContext context;
    JIXXMLSaveContext_initialize(&context);
    context.file = file;
    saveSample(&context);
    EXPECT_EQ(context.length, static_cast<int32_t>(kSample.size()));
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(file);
    EXPECT_EQ(text, kSample);
}

}  // namespace
