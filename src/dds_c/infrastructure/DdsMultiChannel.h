/* DdsMultiChannel: a writer's multi-channel policy and its conversion to
 * the presentation layer's locator filter property: each channel's
 * multicast settings become the locators of its transports (through the
 * transport configurator), with the RTPS well-known ports giving the
 * domain's user multicast port to a setting without a port of its own.
 * Also the well-known ports record and the transport alias list of a
 * string sequence, which the conversion needs.
 * Layer: dds_c. Threads: none of their own; the conversions read the
 * configurator's transport table through the caller's worker.
 * Ownership: the policy owns its channels and filter name (heap text);
 * the converted form shares the policy's texts (see
 * DDS_ChannelSettingsSeq_to_presentation_sequence). */
#ifndef DDS_C_INFRASTRUCTURE_DDSMULTICHANNEL_H
#define DDS_C_INFRASTRUCTURE_DDSMULTICHANNEL_H

#include "dds_c/infrastructure/DdsChannelSettings.h"
#include "dds_c/infrastructure/DdsPresentationConversion.h"

#include "netio/Configurator.h"
#include "presentation/PresentationTypes.h"

struct REDAWorker;

/* Longest transport alias list, the NUL excluded. */
constexpr int DDS_TRANSPORT_ALIAS_LIST_LENGTH_MAX = 128;

/* The RTPS port numbers a participant reserves: a multicast port is
 * port_base + domain_id_gain x domain id + the multicast offset; a unicast
 * one adds participant_id_gain x participant index and the unicast
 * offset. */
struct DDS_RtpsWellKnownPorts_t {
    DDS_Long port_base;
    DDS_Long domain_id_gain;
    DDS_Long participant_id_gain;
    DDS_Long builtin_multicast_port_offset;
    DDS_Long builtin_unicast_port_offset;
    DDS_Long user_multicast_port_offset;
    DDS_Long user_unicast_port_offset;
};

/* {7400, 250, 2, 0, 10, 1, 11}, also the default. */
JIX_EXPORT extern const DDS_RtpsWellKnownPorts_t DDS_INTEROPERABLE_RTPS_WELL_KNOWN_PORTS;
/* {7400, 10, 1000, 2, 0, 1, 3}. */
JIX_EXPORT extern const DDS_RtpsWellKnownPorts_t DDS_JIX_BACKWARDS_COMPATIBLE_RTPS_WELL_KNOWN_PORTS;

/* A writer's channels and the name of the filter that selects among them. */
struct DDS_MultiChannelQosPolicy {
    DDS_ChannelSettingsSeq channels;
    char *filter_name; /* owned heap text, or NULL */
};

extern "C" {

/* Joins the aliases of seq with commas into out (room for
 * DDS_TRANSPORT_ALIAS_LIST_LENGTH_MAX characters and the NUL); an empty
 * sequence gives "". Returns: OK; BAD_PARAMETER for a NULL alias;
 * OUT_OF_RESOURCES when the text does not fit (out then empty). */
JIX_EXPORT DDS_ReturnCode_t DDS_TransportSelectionQosPolicy_AliasList_from_StringSeq(
    char *out, const DDS_StringSeq *seq);

/* Fills out (its count first set to 0) with the locators of every setting
 * of self in order, at most capacity: each setting's aliases against
 * enabled_transports (empty: no restriction), its receive address, and
 * its receive port or, when that is 0, the domain's user multicast port
 * from ports. Locators already in out are not added again. Messages go
 * out under context (DDS module, infrastructure submodule).
 * Returns: OK, also when out fills up (the rest is not looked at, with a
 * warning); the alias list's code when it cannot be made; ERROR for an
 * address the configurator refuses, or a setting that names transports
 * and adds no locator (out then holds what was gathered before). */
JIX_EXPORT DDS_ReturnCode_t DDS_TransportMulticastSettingsSeq_to_locators(
    const DDS_TransportMulticastSettingsSeq *self, PRESLocatorQosPolicy *out, DDS_Long capacity,
    DDS_Long domain_id, const DDS_RtpsWellKnownPorts_t *ports, const char *enabled_transports,
    JIXNetioConfigurator *configurator, DDS_Boolean multicast_only, REDAWorker *worker,
    const char *context);

/* The converted form of policy in dst: a zero-filled heap array of the
 * channel sequence's maximum entries (the caller frees it with
 * JIXOsapiHeap_freeArray once done), each of the first length entries
 * with its channel's locators (capacity locators at most, the other
 * arguments passed on to DDS_TransportMulticastSettingsSeq_to_locators
 * with multicast_only 0), its expression (the channel's text, shared; its
 * length counts the NUL; none: no octets and length 0) and its priority;
 * the filter name is copied. No channels: dst empty, no array.
 * Returns: OK; ERROR ("allocation failure", a filter name above 256
 * characters, or a channel whose locators cannot be made); nothing made
 * before a failure is undone. */
JIX_EXPORT DDS_ReturnCode_t DDS_ChannelSettingsSeq_to_presentation_sequence(
    DDS_MultiChannelQosPolicy *policy, PRESLocatorFilterQosProperty *dst, DDS_Long capacity,
    DDS_Long domain_id, const DDS_RtpsWellKnownPorts_t *ports, const char *enabled_transports,
    JIXNetioConfigurator *configurator, REDAWorker *worker);

}  // extern "C"

#endif
