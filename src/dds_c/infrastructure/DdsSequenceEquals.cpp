/* DdsSequenceEquals: equality of the octet, locator, locator filter and
 * endpoint group sequences, and the octet print. One rule serves every
 * instance (equalSequences); the instances differ in their element test. */
#include "dds_c/infrastructure/DdsSequenceExtras.h"

#include "dds_c/infrastructure/DdsChannelSettings.h"

#include "platform/Log.h"

#include <cstring>

namespace {

/* The equality rule over the standard operations LENGTH and REFERENCE. A
 * zero-filled argument is initialized in place by them. */
template <typename Seq, typename T, typename Equal>
DDS_Boolean equalSequences(const Seq *left, const Seq *right, DDS_Long (*length)(Seq *),
                           T *(*reference)(Seq *, DDS_Long), Equal equal)
{
    if (left == nullptr || right == nullptr) {
        return left == right ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
    Seq *l = const_cast<Seq *>(left);
    Seq *r = const_cast<Seq *>(right);
    const DDS_Long n = length(l);
    if (n != length(r)) return DDS_BOOLEAN_FALSE;
    for (DDS_Long i = 0; i < n; ++i) {
        if (!equal(reference(l, i), reference(r, i))) return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

bool isDefaultEncapsulation(DDS_EncapsulationId_t id)
{
    return id == DDS_ENCAPSULATION_ID_CDR_BE || id == DDS_ENCAPSULATION_ID_CDR_LE;
}

/* Lists match id by id; an empty list stands for one default id. */
bool encapsulationsMatch(const DDS_EncapsulationIdSeq *left, const DDS_EncapsulationIdSeq *right)
{
    auto *l = const_cast<DDS_EncapsulationIdSeq *>(left);
    auto *r = const_cast<DDS_EncapsulationIdSeq *>(right);
    const DDS_Long leftLength = DDS_EncapsulationIdSeq_get_length(l);
    const DDS_Long rightLength = DDS_EncapsulationIdSeq_get_length(r);
    if (leftLength == 0 && rightLength == 1) {
        return isDefaultEncapsulation(DDS_EncapsulationIdSeq_get(r, 0));
    }
    if (leftLength == 1 && rightLength == 0) {
        return isDefaultEncapsulation(DDS_EncapsulationIdSeq_get(l, 0));
    }
    return equalSequences(left, right, DDS_EncapsulationIdSeq_get_length,
                          DDS_EncapsulationIdSeq_get_reference,
                          [](const DDS_EncapsulationId_t *a, const DDS_EncapsulationId_t *b) {
                              return *a == *b;
                          }) != DDS_BOOLEAN_FALSE;
}

bool locatorsEqual(const DDS_Locator_t *a, const DDS_Locator_t *b)
{
    return a->kind == b->kind && a->port == b->port &&
           std::memcmp(a->address, b->address, sizeof(a->address)) == 0 &&
           encapsulationsMatch(&a->encapsulations, &b->encapsulations);
}

bool sameText(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) return a == b;
    return std::strcmp(a, b) == 0;
}

bool multicastSettingsEqual(const DDS_TransportMulticastSettings_t *a,
                            const DDS_TransportMulticastSettings_t *b)
{
    return a->receive_port == b->receive_port && sameText(a->receive_address, b->receive_address) &&
           equalSequences(&a->transports, &b->transports, DDS_StringSeq_get_length,
                          DDS_StringSeq_get_reference,
                          [](char *const *x, char *const *y) { return sameText(*x, *y); });
}

}  // namespace

extern "C" {

DDS_Boolean DDS_OctetSeq_equals(const DDS_OctetSeq *left, const DDS_OctetSeq *right)
{
    return equalSequences(left, right, DDS_OctetSeq_get_length, DDS_OctetSeq_get_reference,
                          [](const DDS_Octet *a, const DDS_Octet *b) { return *a == *b; });
}

DDS_Boolean DDS_LocatorSeq_equals(const DDS_LocatorSeq *left, const DDS_LocatorSeq *right)
{
    return equalSequences(left, right, DDS_LocatorSeq_get_length, DDS_LocatorSeq_get_reference,
                          locatorsEqual);
}

DDS_Boolean DDS_LocatorFilterSeq_equals(const DDS_LocatorFilterSeq *left,
                                        const DDS_LocatorFilterSeq *right)
{
    return equalSequences(left, right, DDS_LocatorFilterSeq_get_length,
                          DDS_LocatorFilterSeq_get_reference, DDS_LocatorFilter_t_equals);
}

DDS_Boolean DDS_EndpointGroupSeq_equals(const DDS_EndpointGroupSeq *left,
                                        const DDS_EndpointGroupSeq *right)
{
    return equalSequences(left, right, DDS_EndpointGroupSeq_get_length,
                          DDS_EndpointGroupSeq_get_reference, DDS_EndpointGroup_t_equals);
}

DDS_Boolean DDS_TransportMulticastSettingsSeq_is_equalI(
    const DDS_TransportMulticastSettingsSeq *left, const DDS_TransportMulticastSettingsSeq *right)
{
    return equalSequences(left, right, DDS_TransportMulticastSettingsSeq_get_length,
                          DDS_TransportMulticastSettingsSeq_get_reference, multicastSettingsEqual);
}

DDS_Boolean DDS_ChannelSettings_t_equals(const DDS_ChannelSettings_t *left,
                                         const DDS_ChannelSettings_t *right)
{
    if (left == nullptr || right == nullptr) return left == right;
    return DDS_TransportMulticastSettingsSeq_is_equalI(&left->multicast_settings,
                                                       &right->multicast_settings) &&
           left->priority == right->priority &&
           sameText(left->filter_expression, right->filter_expression);
}

DDS_Boolean DDS_ChannelSettingsSeq_equals(const DDS_ChannelSettingsSeq *left,
                                          const DDS_ChannelSettingsSeq *right)
{
    return equalSequences(left, right, DDS_ChannelSettingsSeq_get_length,
                          DDS_ChannelSettingsSeq_get_reference, DDS_ChannelSettings_t_equals);
}

void DDS_OctetSeq_print(const DDS_OctetSeq *self)
{
    auto *octets = const_cast<DDS_OctetSeq *>(self);
    const DDS_Long n = DDS_OctetSeq_get_length(octets);
    for (DDS_Long i = 0; i < n; ++i) JIXLog_debug("%02x:", DDS_OctetSeq_get(octets, i));
    JIXLog_debug("\n");
}

}  // extern "C"
