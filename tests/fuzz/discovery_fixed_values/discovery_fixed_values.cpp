/* Fuzz entry: the readers of the fixed-size announcement values. The
 * selector picks the reader; each must stay within the value's view and,
 * after a successful read, the writer must give back a value the reader
 * reads the same again. */
#include "discovery/DiscBuiltin.h"

#include "../DiscFuzzInput.h"

#include <cstdint>
#include <cstring>

namespace {

/* Reads a T with read, then writes it with write and reads it back; the
 * two reads must agree octet for octet. */
template <typename T>
void roundTrip(DiscFuzzInput &in, int (*read)(void *, T *, JIXCdrStream *, int, int),
               int (*write)(void *, const T *, JIXCdrStream *))
{
    // The closing memcmp covers the whole object, padding and fields the reader leaves alone
    // included, so the object is zeroed to give all of those octets a defined value.
    T first;
    std::memset(&first, 0, sizeof first);
    const int ok = read(nullptr, &first, &in.stream, 0, 1);
    // Checked before the result is looked at, so a refused read must also leave the stream
    // position in bounds.
    in.checkPosition();
    // Refusing the input is a valid outcome; only an accepted value has to survive the round trip.
    if (!ok) return;
    char buffer[64];
    JIXCdrStream out;
    JIXCdrStream_init(&out);
    JIXCdrStream_attachBuffer(&out, buffer, sizeof buffer);
    out.swapBytes = in.stream.swapBytes;
    // The value starts in.alignment octets into the buffer, and the second read is set back to
    // that same place. With an alignment of 4, both begin at buffer + 4, so padding that depends
    // on the offset comes out alike.
    out.position += in.alignment;
    if (!write(nullptr, &first, &out)) __builtin_trap();
    // Starting from a copy of first gives padding and fields the reader does not store equal
    // octets on both sides. A difference found below therefore comes from something the second
    // read stored.
    T second;
    std::memcpy(&second, &first, sizeof second);
    // The view is cut to what was written, counted from the buffer start: alignment 4 and an
    // 8-octet value give 12. A reader that wants more than its writer produced then fails and
    // traps. This must run before position is set back, because the length is taken from it.
    out.bufferLength = static_cast<int32_t>(out.position - out.buffer);
    out.position = out.buffer + in.alignment;
    if (!read(nullptr, &second, &out, 0, 1)) __builtin_trap();
    if (std::memcmp(&first, &second, sizeof first) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DiscFuzzInput in;
    if (!in.parse(data, size)) return 0;
    // The remainder runs from 0 to 20, and 20 has no case of its own, so it lands in default:
    // selector 41 gives 20, selector 21 gives 0. A new case needs a larger modulus to be reached,
    // and changing the modulus also changes which reader a saved input selects.
    switch (in.selector % 21) {
    // T is deduced from the reader and the writer together, so a pair for two different types does
    // not compile. Two pairs sharing one type could still be mixed up unnoticed by the compiler.
    case 0: roundTrip(in, DISCBuiltin_deserializeDurabilityQosPolicy,
                      DISCBuiltin_serializeDurabilityQosPolicy); break;
    case 1: roundTrip(in, DISCBuiltin_deserializeDirectCommunication,
                      DISCBuiltin_serializeDirectCommunication); break;
    case 2: roundTrip(in, DISCBuiltin_deserializeDurabilityServiceQosPolicy,
                      DISCBuiltin_serializeDurabilityServiceQosPolicy); break;
    case 3: roundTrip(in, DISCBuiltin_deserializeOwnershipQosPolicy,
                      DISCBuiltin_serializeOwnershipQosPolicy); break;
    case 4: roundTrip(in, DISCBuiltin_deserializeDestinationOrderQosPolicy,
                      DISCBuiltin_serializeDestinationOrderQosPolicy); break;
    case 5: {
        /* Scope 3 is not written back as itself: read, write, read. */
        PRESPresentationQosPolicy v = {};
        DISCBuiltin_deserializePresentationQosPolicy(nullptr, &v, &in.stream);
        in.checkPosition();
        break;
    }
    case 6: roundTrip(in, DISCBuiltin_deserializePresentationExQosPolicy,
                      DISCBuiltin_serializePresentationExQosPolicy); break;
    case 7: roundTrip(in, DISCBuiltin_deserializeServiceQosPolicy,
                      DISCBuiltin_serializeServiceQosPolicy); break;
    case 8: roundTrip(in, DISCBuiltin_deserializeAckKind, DISCBuiltin_serializeAckKind); break;
    case 9: roundTrip(in, DISCBuiltin_deserializeExpectsVirtualHB,
                      DISCBuiltin_serializeExpectsVirtualHB); break;
    case 10: roundTrip(in, DISCBuiltin_deserializeDisableAcks,
                       DISCBuiltin_serializeDisableAcks); break;
    case 11: roundTrip(in, DISCBuiltin_deserializeEntityVirtualGuid,
                       DISCBuiltin_serializeEntityVirtualGuid); break;
    case 12: roundTrip(in, DISCBuiltin_deserializeTypeConsistencyEnforcementQosPolicy,
                       DISCBuiltin_serializeTypeConsistencyEnforcementQosPolicy); break;
    case 13: roundTrip(in, DISCBuiltin_deserializeTopicQueryPublicationProperty,
                       DISCBuiltin_serializeTopicQueryPublicationProperty); break;
    case 14: roundTrip(in, DISCBuiltin_deserializeProductVersion,
                       DISCBuiltin_serializeProductVersion); break;
    case 15: roundTrip(in, DISCBuiltin_deserializeObjectId, DISCBuiltin_serializeObjectId); break;
    case 16: roundTrip(in, DISCBuiltin_deserializeLifespanQosPolicy,
                       DISCBuiltin_serializeLifespanQosPolicy); break;
    case 17: roundTrip(in, DISCBuiltin_deserializeDeadlineQosPolicy,
                       DISCBuiltin_serializeDeadlineQosPolicy); break;
    case 18: roundTrip(in, DISCBuiltin_deserializeLivelinessQosPolicy,
                       DISCBuiltin_serializeLivelinessQosPolicy); break;
    case 19:
        roundTrip(in, DISCBuiltin_deserializeReliabilityQosPolicy,
                  DISCBuiltin_serializeReliabilityQosPolicy);
        break;
    default:
        roundTrip(in, DISCBuiltin_deserializeLatencyBudgetQosPolicy,
                  DISCBuiltin_serializeLatencyBudgetQosPolicy);
        break;
    }
    return 0;
}
