/* The multi-channel conversion, the well-known ports and the alias list.
 *
 * Design notes:
 *  1. to_locators allocates nothing: the alias list is a fixed local
 *     buffer and the locators go into the caller's list, through the
 *     configurator's populate, which skips locators already there and says
 *     when one more would not fit.
 *  2. The channel conversion shares the filter conversion's first steps
 *     (entries, name, expressions) and fills each entry's locators from its
 *     channel's multicast settings. */
#include "dds_c/infrastructure/DdsMultiChannel.h"

#include "dds_c/infrastructure/DdsLog.h"

#include "netio/ConfiguratorLocators.h"
#include "platform/Log.h"

#include <cstring>

// Turns a writer's channel settings into the presentation layer's locator filter entries. The
// channel conversion prepares the entry array, then runs the settings conversion once per channel;
// that one joins a setting's transport aliases into a text, picks its port and lets the
// configurator append locators to the entry's list. Nothing is kept between calls: the state is
// the caller's output list, whose count grows from setting to setting and is compared with its
// earlier value to notice a setting that added nothing. The port tables below feed the default
// port: domain 3 gives 7400 + 250 x 3 + 1 = 8151 here and 7400 + 10 x 3 + 1 = 7431 with the second
// table.
const DDS_RtpsWellKnownPorts_t DDS_INTEROPERABLE_RTPS_WELL_KNOWN_PORTS = {7400, 250, 2, 0,
                                                                          10,   1,   11};
const DDS_RtpsWellKnownPorts_t DDS_JIX_BACKWARDS_COMPATIBLE_RTPS_WELL_KNOWN_PORTS = {
    7400, 10, 1000, 2, 0, 1, 3};

const JIXLogMessageRecord DDS_LOG_ENABLED_TRANSPORT_ALIASES = {
    0x20f0030, "!determine enabled transport plugins\n"};
const JIXLogMessageRecord DDS_LOG_MULTICAST_TRANSPORT_LOCATORS_sss = {
    0x20f0031, "!determine multicast transport locators, multicast address = \"%s\", "
               "transports = \"%s\", enabled_transports = \"%s\"\n"};
const JIXLogMessageRecord DDS_LOG_EXCESS_MULTICAST_TRANSPORT_LOCATORS_dsss = {
    0x20f0032, "too many (> %d) multicast transport locators, ignoring some; multicast address "
               "= \"%s\", transports = \"%s\", enabled_transports = \"%s\"\n"};
const JIXLogMessageRecord DDS_LOG_NO_MULTICAST_TRANSPORT_LOCATORS_sss = {
    0x20f0033, "no multicast locators for: multicast address = \"%s\", transports = \"%s\", "
               "enabled_transports = \"%s\"\n"};

/* Logs under the caller's context in the infrastructure submodule. */
#define DDS_MULTICHANNEL_LOG(LEVEL, CONTEXT, RECORD, ...)                                   \
    DDSLog_logContext((LEVEL), DDS_SUBMODULE_MASK_INFRASTRUCTURE, (CONTEXT), &(RECORD),      \
                      __VA_ARGS__)

extern "C" {

DDS_ReturnCode_t DDS_TransportSelectionQosPolicy_AliasList_from_StringSeq(char *out,
                                                                          const DDS_StringSeq *seq)
{
    // Terminated before the loop, so an empty sequence leaves a valid empty text.
    out[0] = '\0';
    DDS_StringSeq *list = const_cast<DDS_StringSeq *>(seq);
    const DDS_Long n = DDS_StringSeq_get_length(list);
    size_t used = 0;
    for (DDS_Long i = 0; i < n; ++i) {
        const char *alias = *DDS_StringSeq_get_reference(list, i);
        if (alias == nullptr) {
            out[0] = '\0';
            return DDS_RETCODE_BAD_PARAMETER;
        }
        const size_t length = std::strlen(alias);
        // Counts the comma before every alias but the first, and not the NUL. For "udpv4" and
        // "shmem" the second pass needs 5 + 1 + 5 = 11. A total of exactly 128 still fits, because
        // the caller's buffer has one more octet for the NUL.
        const size_t need = used + (i > 0 ? 1 : 0) + length;
        if (need > static_cast<size_t>(DDS_TRANSPORT_ALIAS_LIST_LENGTH_MAX)) {
            // Drops the aliases already joined, so a caller cannot mistake a partial list for a
            // complete one.
            out[0] = '\0';
            return DDS_RETCODE_OUT_OF_RESOURCES;
        }
        if (i > 0) out[used++] = ',';
        std::memcpy(out + used, alias, length);
        used += length;
        out[used] = '\0';
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_TransportMulticastSettingsSeq_to_locators(
    const DDS_TransportMulticastSettingsSeq *self, PRESLocatorQosPolicy *out, DDS_Long capacity,
    DDS_Long domain_id, const DDS_RtpsWellKnownPorts_t *ports, const char *enabled_transports,
    JIXNetioConfigurator *configurator, DDS_Boolean multicast_only, REDAWorker *worker,
    const char *context)
{
    DDS_TransportMulticastSettingsSeq *settings = const_cast<DDS_TransportMulticastSettingsSeq *>(self);
    out->count = 0;
    /* The caller's capacity, never more than the list holds. */
    const int room = capacity < PRES_LOCATOR_LIST_MAX ? static_cast<int>(capacity)
                                                      : PRES_LOCATOR_LIST_MAX;
    // A null list becomes "", so the configurator call and the %s arguments of the log messages
    // get a real string.
    const char *enabled = enabled_transports != nullptr ? enabled_transports : "";
    char aliases[DDS_TRANSPORT_ALIAS_LIST_LENGTH_MAX + 1];
    std::memset(aliases, 0, sizeof aliases);
    // The locator count after the preceding setting; comparing against it shows whether the
    // current setting added any.
    int previous = 0;
    for (DDS_Long i = 0; i < DDS_TransportMulticastSettingsSeq_get_length(settings); ++i) {
        const DDS_TransportMulticastSettings_t *s =
            DDS_TransportMulticastSettingsSeq_get_reference(settings, i);
        const DDS_ReturnCode_t listed =
            DDS_TransportSelectionQosPolicy_AliasList_from_StringSeq(aliases, &s->transports);
        if (listed != DDS_RETCODE_OK) {
            DDSLog_logContext(JIX_LOG_BIT_EXCEPTION, DDS_SUBMODULE_MASK_INFRASTRUCTURE, context,
                              &DDS_LOG_ENABLED_TRANSPORT_ALIASES);
            return listed;
        }
        // Worked out in 64 bits so that a large domain id or gain gives a value the range test
        // below can refuse, instead of wrapping into a plausible port. A nonzero receive_port wins
        // over the table; otherwise domain 2 with the interoperable ports gives 7400 + 500 + 1 =
        // 7901.
        const int64_t wide = s->receive_port != 0
                                 ? static_cast<int64_t>(s->receive_port)
                                 : static_cast<int64_t>(ports->port_base) +
                                       static_cast<int64_t>(ports->domain_id_gain) * domain_id +
                                       ports->user_multicast_port_offset;
        const char *address = s->receive_address != nullptr ? s->receive_address : "";
        int excess = 0;
        int count = out->count;
        // The range test comes first in the && chain, so a port that is negative or wider than 32
        // bits fails without reaching the configurator, and takes the same error path as a refused
        // address.
        const int ok = wide >= 0 && wide <= 0xFFFFFFFFLL &&
                       JIXNetioConfigurator_populateLocatorsFromAddressString(
                           configurator, &excess, &count, out->locators, room, address,
                           static_cast<int>(static_cast<uint32_t>(wide)), aliases, enabled, 1, 0,
                           multicast_only ? 1 : 0, worker);
        // Stored before the result is tested, so the locators gathered so far stay counted on the
        // error returns too.
        out->count = count;
        if (!ok) {
            DDS_MULTICHANNEL_LOG(JIX_LOG_BIT_EXCEPTION, context,
                                 DDS_LOG_MULTICAST_TRANSPORT_LOCATORS_sss, address, aliases,
                                 enabled);
            return DDS_RETCODE_ERROR;
        }
        // A full list ends the whole conversion, not just this setting, and still counts as
        // success with a warning.
        if (excess) {
            DDS_MULTICHANNEL_LOG(JIX_LOG_BIT_WARN, context,
                                 DDS_LOG_EXCESS_MULTICAST_TRANSPORT_LOCATORS_dsss,
                                 static_cast<int>(capacity), address, aliases, enabled);
            return DDS_RETCODE_OK;
        }
        // Adding nothing is an error just for a setting that names transports; one without aliases
        // may pass with no locator. Since the configurator skips locators already in the list, a
        // setting that merely repeats earlier ones also ends here.
        if (out->count == previous && DDS_StringSeq_get_length(
                                          const_cast<DDS_StringSeq *>(&s->transports)) > 0) {
            DDS_MULTICHANNEL_LOG(JIX_LOG_BIT_EXCEPTION, context,
                                 DDS_LOG_NO_MULTICAST_TRANSPORT_LOCATORS_sss, address, aliases,
                                 enabled);
            return DDS_RETCODE_ERROR;
        }
        previous = out->count;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_ChannelSettingsSeq_to_presentation_sequence(
    DDS_MultiChannelQosPolicy *policy, PRESLocatorFilterQosProperty *dst, DDS_Long capacity,
    DDS_Long domain_id, const DDS_RtpsWellKnownPorts_t *ports, const char *enabled_transports,
    JIXNetioConfigurator *configurator, REDAWorker *worker)
{
    static const char *const kContext = "DDS_ChannelSettingsSeq_to_presentation_sequence";
    DDS_ChannelSettingsSeq *channels = &policy->channels;
    const DDS_Long n = DDS_ChannelSettingsSeq_get_length(channels);
    PRESLocatorFilterChannel *entries = nullptr;
    const DDS_ReturnCode_t begun = DDS_LocatorFilterProperty_beginI(
        dst, DDS_ChannelSettingsSeq_get_maximum(channels), n, policy->filter_name, kContext,
        &entries);
    // With no channels the result of the shared first steps is returned as it is, and entries,
    // possibly still null, is not touched.
    if (begun != DDS_RETCODE_OK || n == 0) return begun;
    for (DDS_Long i = 0; i < n; ++i) {
        DDS_ChannelSettings_t *channel = DDS_ChannelSettingsSeq_get_reference(channels, i);
        PRESLocatorFilterChannel &entry = entries[i];
        if (DDS_TransportMulticastSettingsSeq_to_locators(
                &channel->multicast_settings, &entry.locators, capacity, domain_id, ports,
                enabled_transports, configurator, DDS_BOOLEAN_FALSE, worker, kContext) !=
            DDS_RETCODE_OK) {
            DDSLog_logContext(JIX_LOG_BIT_EXCEPTION, DDS_SUBMODULE_MASK_INFRASTRUCTURE, kContext,
                              &JIX_LOG_ANY_FAILURE_s,
                              "DDS_TransportMulticastSettingsSeq_to_locators failure");
            // Leaves the array and the entries filled so far in dst; releasing them remains the
            // caller's task.
            return DDS_RETCODE_ERROR;
        }
        // The entry points at the channel's own text, so the policy must outlive the converted
        // form and keep that expression unchanged.
        DDS_LocatorFilterProperty_shareExpressionI(&entry, channel->filter_expression);
        entry.priority = channel->priority;
    }
    return DDS_RETCODE_OK;
}

}  // extern "C"
