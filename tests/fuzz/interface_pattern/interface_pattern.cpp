/* Fuzz entry of the interface-pattern matching of the UDP transport, whose
 * patterns come from configuration files and participant properties.
 * Input: one byte selecting the family (odd: IPv6), then the pattern, a NUL,
 * and the address text (without a NUL the rest is split in half). Checks,
 * on top of the sanitizers, that expansion writes at most 39 characters
 * into an exactly 40-octet buffer, and that an expanded address matches its
 * own expansion used as a pattern. */
#include "transport/Udp.h"
#include "transport/TransportLog.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    VEXA_Transport_Log_setBitmaps(0, 0); /* refusals are expected here */
    const int family = (data[0] & 1) ? 2 : 1;
    const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const size_t nul = rest.find('\0');
    const std::string pattern = nul != std::string::npos ? rest.substr(0, nul) : rest.substr(0, rest.size() / 2);
    const std::string text = nul != std::string::npos ? rest.substr(nul + 1) : rest.substr(rest.size() / 2);
    const std::string textz = text.substr(0, text.find('\0'));

    for (int mode = 0; mode < 2; ++mode) {
        std::unique_ptr<char[]> out(new char[40]);
        if (VEXA_Transport_IP_expandIPv6Address(out.get(), pattern.c_str(), mode)) {
            if (std::strlen(out.get()) > 39) std::abort();
        } else if (out[0] != '\0') {
            std::abort();
        }
    }
    char *list[] = {const_cast<char *>(pattern.c_str())};
    VEXA_Transport_IP_isAddressContainedInList(textz.c_str(), list, 1, family);

    std::unique_ptr<char[]> self(new char[40]);
    if (VEXA_Transport_IP_expandIPv6Address(self.get(), textz.c_str(), 0)) {
        char *own[] = {self.get()};
        if (!VEXA_Transport_IP_isAddressContainedInList(textz.c_str(), own, 1, 2)) std::abort();
    }
    return 0;
}
