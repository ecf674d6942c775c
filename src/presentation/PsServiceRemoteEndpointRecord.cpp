/* The compare and print functions of the remote endpoint tables ("pres
 * psRemoteWriter", "pres psRemoteReader"), given to the tables at the
 * service's creation (PsServiceCreate.cpp).
 * Layer: presentation. Threads: pure functions of the areas given. */
#include "presentation/PsServiceImpl.h"

#include "presentation/ParticipantProperty.h"

#include "platform/Log.h"

#include <cstddef>
#include <cstring>

namespace {

/* memcmp orders by the first differing octet taken unsigned. */
int sign(int order) { return order < 0 ? -1 : (order > 0 ? 1 : 0); }

/* The octets of the area outside the entity name at nameOffset, then the
 * names by content. */
int compareAroundName(const void *left, const void *right, size_t nameOffset, size_t size)
{
    const auto *a = static_cast<const unsigned char *>(left);
    const auto *b = static_cast<const unsigned char *>(right);
    int order = std::memcmp(a, b, nameOffset);
    if (order != 0) return sign(order);
    const size_t after = nameOffset + sizeof(PRESEntityNameQosPolicy);
    order = std::memcmp(a + after, b + after, size - after);
    if (order != 0) return sign(order);
    return PRESEntityNameQosPolicy_compare(
        reinterpret_cast<const PRESEntityNameQosPolicy *>(a + nameOffset),
        reinterpret_cast<const PRESEntityNameQosPolicy *>(b + nameOffset));
}

/* The label's "%s: ", then "NULL\n" for no area. Returns: true when there
 * is an area to print. */
bool printLabel(const void *area, const char *label)
{
    if (label != nullptr) JIXLog_debug("%s: ", label);
    if (area != nullptr) return true;
    JIXLog_debug("NULL\n");
    return false;
}

} // namespace

int PRESPsServiceRemoteWriterRO_compare(const void *left, const void *right)
{
    return compareAroundName(left, right, offsetof(PRESPsServiceRemoteWriterRO, publicationName),
                             sizeof(PRESPsServiceRemoteWriterRO));
}

int PRESPsServiceRemoteReaderRO_compare(const void *left, const void *right)
{
    return compareAroundName(left, right, offsetof(PRESPsServiceRemoteReaderRO, subscriptionName),
                             sizeof(PRESPsServiceRemoteReaderRO));
}

int PRESPsServiceRemoteWriterRW_compare(const void *left, const void *right)
{
    return sign(std::memcmp(left, right, sizeof(PRESPsServiceRemoteWriterRW)));
}

int PRESPsServiceRemoteReaderRW_compare(const void *left, const void *right)
{
    return sign(std::memcmp(left, right, sizeof(PRESPsServiceRemoteReaderRW)));
}

void PRESPsServiceRemoteWriterRO_print(const void *ro, const char *label, int)
{
    printLabel(ro, label);
}

void PRESPsServiceRemoteReaderRO_print(const void *ro, const char *label, int)
{
    printLabel(ro, label);
}

void PRESPsServiceRemoteWriterRW_print(const void *rw, const char *label, int)
{
    if (!printLabel(rw, label)) return;
    JIXLog_debug("strength = %d\n",
                 static_cast<int>(static_cast<const PRESPsServiceRemoteWriterRW *>(rw)->strength));
}

void PRESPsServiceRemoteReaderRW_print(const void *rw, const char *label, int)
{
    if (!printLabel(rw, label)) return;
    const JIXNtpTime &separation =
        static_cast<const PRESPsServiceRemoteReaderRW *>(rw)->minimumSeparation;
    JIXLog_debug("minimumSeparation {%08x,%08X}\n", static_cast<unsigned>(separation.sec),
                 static_cast<unsigned>(separation.frac));
}
