/* The remote endpoint tables' compare and print functions: the read-only
 * areas compare their octets and then the entity names by content, the
 * read-write areas every octet; the prints write their documented lines. */
#include "presentation/PsServiceImpl.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string joined(const LogCapture &log)
{
    std::string text;
    for (const std::string &line : log.debugLines()) text += line;
    return text;
}

TEST(PsServiceRemoteEndpointRecordTest, ReadOnlyAreasCompareOctetsThenNamesByContent)
{
    char nameA[] = "name", nameB[] = "name", other[] = "namf";
    PRESPsServiceRemoteWriterRO a{}, b{};
    a.publicationName.name = nameA;
    b.publicationName.name = nameB; /* other buffer, same text */
    EXPECT_EQ(0, PRESPsServiceRemoteWriterRO_compare(&a, &b));
    b.publicationName.name = other;
    EXPECT_GT(0, PRESPsServiceRemoteWriterRO_compare(&a, &b));
    EXPECT_LT(0, PRESPsServiceRemoteWriterRO_compare(&b, &a));
    /* An octet before the name decides before the names. */
    b.publicationName.name = nameB;
    b.groupOid = 1;
    EXPECT_GT(0, PRESPsServiceRemoteWriterRO_compare(&a, &b));

    /* The reader's type consistency follows its name and still counts. */
    PRESPsServiceRemoteReaderRO r{}, s{};
    r.subscriptionName.roleName = nameA;
    s.subscriptionName.roleName = nameB;
    EXPECT_EQ(0, PRESPsServiceRemoteReaderRO_compare(&r, &s));
    s.typeConsistencyKind = 1;
    EXPECT_GT(0, PRESPsServiceRemoteReaderRO_compare(&r, &s));
    s.typeConsistencyKind = 0;
    s.reliable = 0xff; /* unsigned octets: larger */
    EXPECT_GT(0, PRESPsServiceRemoteReaderRO_compare(&r, &s));
}

TEST(PsServiceRemoteEndpointRecordTest, ReadWriteAreasCompareEveryOctet)
{
    PRESPsServiceRemoteWriterRW w{}, x{};
    EXPECT_EQ(0, PRESPsServiceRemoteWriterRW_compare(&w, &x));
    x.unicastLocator.locators.count = 1; /* the last member */
    EXPECT_GT(0, PRESPsServiceRemoteWriterRW_compare(&w, &x));
    PRESPsServiceRemoteReaderRW r{}, s{};
    EXPECT_EQ(0, PRESPsServiceRemoteReaderRW_compare(&r, &s));
    s._propertyChangeEpoch = 1;
    EXPECT_NE(0, PRESPsServiceRemoteReaderRW_compare(&r, &s));
    EXPECT_EQ(-PRESPsServiceRemoteReaderRW_compare(&r, &s),
              PRESPsServiceRemoteReaderRW_compare(&s, &r));
}

TEST(PsServiceRemoteEndpointRecordTest, PrintLines)
{
    PRESPsServiceRemoteWriterRW w{};
    w.strength = -3;
    PRESPsServiceRemoteReaderRW r{};
    r.minimumSeparation = {0x12, 0xabcdef01u};
    PRESPsServiceRemoteWriterRO wo{};
    struct Case {
        void (*print)(const void *, const char *, int);
        const void *area;
        const char *label;
        const char *text;
    } cases[] = {
        {PRESPsServiceRemoteWriterRW_print, &w, "rw", "rw: strength = -3\n"},
        {PRESPsServiceRemoteWriterRW_print, &w, nullptr, "strength = -3\n"},
        {PRESPsServiceRemoteReaderRW_print, &r, "r", "r: minimumSeparation {00000012,ABCDEF01}\n"},
        {PRESPsServiceRemoteWriterRO_print, &wo, "ro", "ro: "},
        {PRESPsServiceRemoteReaderRO_print, nullptr, "ro", "ro: NULL\n"},
        {PRESPsServiceRemoteReaderRW_print, nullptr, nullptr, "NULL\n"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        c.print(c.area, c.label, 0);
        EXPECT_EQ(c.text, joined(log));
    }
}

} // namespace
