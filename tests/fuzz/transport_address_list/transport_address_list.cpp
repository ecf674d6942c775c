/* Fuzz entry of the address texts and address lists, which come from
 * configuration (multicast mappings, peers). The input, cut at its first
 * NUL, is parsed as one address and as a list: the list is counted, then
 * every index is looked up. Checks, on top of the sanitizers, that a
 * counted list gives exactly count addresses, each a parsable address
 * that fits the lookup buffer. */
#include "transport/Transport.h"
#include "transport/TransportLog.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = false;
    if (!quiet) {
        VEXA_Transport_Log_setBitmaps(0, 0);
        quiet = true;
    }
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, std::strlen(text.c_str()));

    VEXA_Transport_Address a, b;
    if (VEXA_Transport_Address_from_string(&a, text.c_str())) {
        char printed[VEXA_TRANSPORT_ADDRESS_V6_STRING_SIZE];
        if (!VEXA_Transport_Address_to_string(&a, printed, sizeof printed)) std::abort();
        /* The fixed upper-case form parses back to the same octets. */
        if (!VEXA_Transport_Address_from_string(&b, printed) ||
            std::memcmp(&a, &b, sizeof a) != 0) {
            std::abort();
        }
        for (int bits = -1; bits <= 129; bits += 13) {
            if (!VEXA_Transport_Address_bits_are_equal(&a, &b, bits)) std::abort();
        }
    }

    int32_t count = 0;
    if (!VEXA_Transport_get_number_of_addresses_in_string(text.c_str(), &count)) {
        if (count != -1) std::abort();
        return 0;
    }
    const int32_t limit = count < 2048 ? count : 2048;
    for (int32_t i = 0; i < limit; ++i) {
        char buffer[VEXA_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE + 8];
        std::memset(buffer, 0x7F, sizeof buffer);
        if (!VEXA_Transport_get_address(text.c_str(), static_cast<uint32_t>(i), buffer)) {
            std::abort();
        }
        if (std::memchr(buffer, '\0', VEXA_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE) == nullptr) {
            std::abort();
        }
        if (!VEXA_Transport_Address_from_string(&a, buffer)) std::abort();
    }
    if (count < 2048) {
        char buffer[VEXA_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE];
        if (VEXA_Transport_get_address(text.c_str(), static_cast<uint32_t>(count), buffer)) {
            std::abort();
        }
    }
    return 0;
}
