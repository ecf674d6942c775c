/* DdsChannelSettings: the element operations of the string, multicast
 * settings and channel sequences, their instances, and the XML save of the
 * channels. Their equality is in DdsSequenceEquals.cpp with the other
 * sequence comparisons. */
#include "dds_c/infrastructure/DdsChannelSettings.h"

#include "dds_c/infrastructure/DdsLog.h"
#include "dds_c/infrastructure/DdsSequenceTemplate.h"

namespace {

#define DDS_CHANNEL_LOG(...)                                                                 \
    DDSLog_logContext(JIX_LOG_BIT_EXCEPTION, DDS_SUBMODULE_MASK_INFRASTRUCTURE, __func__,   \
                      __VA_ARGS__)

DDS_Boolean stringInitialize(char **slot)
{
    *slot = nullptr;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean stringFinalize(char **slot)
{
    DDS_String_free(*slot);
    *slot = nullptr;
    return DDS_BOOLEAN_TRUE;
}

char **stringCopy(char **destination, char *const *source)
{
    return DDSString_assign(destination, *source) ? destination : nullptr;
}

}  // namespace

DDS_SEQUENCE_DEFINE(DDS_StringSeq, char *,
                    DDSPlainOperationsForm<char *, stringInitialize, stringFinalize, stringCopy>)
DDS_SEQUENCE_DEFINE(DDS_TransportMulticastSettingsSeq, DDS_TransportMulticastSettings_t,
                    DDSPlainOperationsForm<DDS_TransportMulticastSettings_t,
                                           DDS_TransportMulticastSettings_t_initialize,
                                           DDS_TransportMulticastSettings_t_finalize,
                                           DDS_TransportMulticastSettings_t_copy>)
DDS_SEQUENCE_DEFINE(DDS_ChannelSettingsSeq, DDS_ChannelSettings_t,
                    DDSPlainOperationsForm<DDS_ChannelSettings_t, DDS_ChannelSettings_t_initialize,
                                           DDS_ChannelSettings_t_finalize,
                                           DDS_ChannelSettings_t_copy>)

extern "C" {

/* ------------------------------------------------------------------------
 * Multicast settings */

DDS_Boolean DDS_TransportMulticastSettings_t_initialize(DDS_TransportMulticastSettings_t *self)
{
    if (self == nullptr) {
        DDS_CHANNEL_LOG(&DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    self->receive_address = nullptr;
    self->receive_port = 0;
    return DDS_StringSeq_initialize(&self->transports);
}

DDS_Boolean DDS_TransportMulticastSettings_t_finalize(DDS_TransportMulticastSettings_t *self)
{
    if (self == nullptr) {
        DDS_CHANNEL_LOG(&DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    const DDS_Boolean finalized = DDS_StringSeq_finalize(&self->transports);
    DDS_String_free(self->receive_address);
    self->receive_address = nullptr;
    return finalized;
}

DDS_TransportMulticastSettings_t *DDS_TransportMulticastSettings_t_copy(
    DDS_TransportMulticastSettings_t *self, const DDS_TransportMulticastSettings_t *src)
{
    if (self == nullptr || src == nullptr) {
        DDS_CHANNEL_LOG(&DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "src");
        return nullptr;
    }
    if (DDS_StringSeq_copy(&self->transports, &src->transports) == nullptr) {
        DDS_CHANNEL_LOG(&DDS_LOG_COPY_FAILURE_s, "transports");
        return nullptr;
    }
    if (!DDSString_assign(&self->receive_address, src->receive_address)) {
        DDS_CHANNEL_LOG(&DDS_LOG_COPY_FAILURE_s, "receive_address");
        return nullptr;
    }
    self->receive_port = src->receive_port;
    return self;
}

void DDS_TransportMulticastSettingsSeq_save(const char *name,
                                            const DDS_TransportMulticastSettingsSeq *self,
                                            JIXXMLSaveContext *context)
{
    if (context->skip != 0) return;
    auto *settings = const_cast<DDS_TransportMulticastSettingsSeq *>(self);
    DDS_XMLHelper_save_tag(name, DDS_XML_TAG_OPEN_LINE, context);
    const DDS_Long n = DDS_TransportMulticastSettingsSeq_get_length(settings);
    for (DDS_Long i = 0; i < n; ++i) {
        DDS_TransportMulticastSettings_t *setting =
            DDS_TransportMulticastSettingsSeq_get_reference(settings, i);
        DDS_XMLHelper_save_tag("element", DDS_XML_TAG_OPEN_LINE, context);
        DDS_XMLHelper_save_tag("transports", DDS_XML_TAG_OPEN_LINE, context);
        const DDS_Long aliases = DDS_StringSeq_get_length(&setting->transports);
        for (DDS_Long k = 0; k < aliases; ++k) {
            DDS_XMLHelper_save_string("element", DDS_StringSeq_get(&setting->transports, k),
                                      context);
        }
        DDS_XMLHelper_save_tag("transports", DDS_XML_TAG_CLOSE_LINE, context);
        DDS_XMLHelper_save_string("receive_address", setting->receive_address, context);
        DDS_XMLHelper_save_long("receive_port", setting->receive_port, context);
        DDS_XMLHelper_save_tag("element", DDS_XML_TAG_CLOSE_LINE, context);
    }
    DDS_XMLHelper_save_tag(name, DDS_XML_TAG_CLOSE_LINE, context);
}

/* ------------------------------------------------------------------------
 * Channels */

DDS_Boolean DDS_ChannelSettings_t_initialize(DDS_ChannelSettings_t *self)
{
    if (self == nullptr) {
        DDS_CHANNEL_LOG(&DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    self->filter_expression = nullptr;
    self->priority = 0;
    return DDS_TransportMulticastSettingsSeq_initialize(&self->multicast_settings);
}

DDS_Boolean DDS_ChannelSettings_t_finalize(DDS_ChannelSettings_t *self)
{
    if (self == nullptr) {
        DDS_CHANNEL_LOG(&DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    const DDS_Boolean finalized =
        DDS_TransportMulticastSettingsSeq_finalize(&self->multicast_settings);
    DDS_String_free(self->filter_expression);
    self->filter_expression = nullptr;
    return finalized;
}

DDS_ChannelSettings_t *DDS_ChannelSettings_t_copy(DDS_ChannelSettings_t *self,
                                                  const DDS_ChannelSettings_t *src)
{
    if (self == nullptr || src == nullptr) {
        DDS_CHANNEL_LOG(&DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "src");
        return nullptr;
    }
    if (!DDSString_assign(&self->filter_expression, src->filter_expression)) {
        DDS_CHANNEL_LOG(&DDS_LOG_COPY_FAILURE_s, "filter_expression");
        return nullptr;
    }
    if (DDS_TransportMulticastSettingsSeq_copy(&self->multicast_settings,
                                               &src->multicast_settings) == nullptr) {
        DDS_CHANNEL_LOG(&DDS_LOG_COPY_FAILURE_s, "multicast_settings");
        return nullptr;
    }
    self->priority = src->priority;
    return self;
}

void DDS_ChannelSettingsSeq_save(const char *name, const DDS_ChannelSettingsSeq *self,
                                 JIXXMLSaveContext *context)
{
    if (context->skip != 0) return;
    auto *channels = const_cast<DDS_ChannelSettingsSeq *>(self);
    DDS_XMLHelper_save_tag(name, DDS_XML_TAG_OPEN_LINE, context);
    const DDS_Long n = DDS_ChannelSettingsSeq_get_length(channels);
    for (DDS_Long i = 0; i < n; ++i) {
        DDS_ChannelSettings_t *channel = DDS_ChannelSettingsSeq_get_reference(channels, i);
        DDS_XMLHelper_save_tag("element", DDS_XML_TAG_OPEN_LINE, context);
        DDS_TransportMulticastSettingsSeq_save("multicast_settings", &channel->multicast_settings,
                                               context);
        DDS_XMLHelper_save_string("filter_expression", channel->filter_expression, context);
        if (channel->priority == DDS_PUBLICATION_PRIORITY_AUTOMATIC) {
            DDS_XMLHelper_save_string("priority", "PUBLICATION_PRIORITY_AUTOMATIC", context);
        } else if (channel->priority == DDS_PUBLICATION_PRIORITY_UNDEFINED) {
            DDS_XMLHelper_save_string("priority", "PUBLICATION_PRIORITY_UNDEFINED", context);
        } else {
            DDS_XMLHelper_save_long("priority", channel->priority, context);
        }
        DDS_XMLHelper_save_tag("element", DDS_XML_TAG_CLOSE_LINE, context);
    }
    DDS_XMLHelper_save_tag(name, DDS_XML_TAG_CLOSE_LINE, context);
}

}  // extern "C"
