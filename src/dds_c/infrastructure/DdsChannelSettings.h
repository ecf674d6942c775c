/* DdsChannelSettings: the channels of a writer's multi-channel policy and
 * the multicast settings they send to: their records, element operations,
 * sequences (DDS_StringSeq, DDS_TransportMulticastSettingsSeq,
 * DDS_ChannelSettingsSeq), equality and XML save.
 * Layer: dds_c. Threads: none; a record belongs to its caller.
 * All functions have C linkage and are exported.
 * Ownership: every string and nested sequence of a record is the record's
 * own, made by its initialize or copy and released by its finalize. */
#ifndef DDS_C_INFRASTRUCTURE_DDSCHANNELSETTINGS_H
#define DDS_C_INFRASTRUCTURE_DDSCHANNELSETTINGS_H

#include "dds_c/infrastructure/DdsSequence.h"
#include "dds_c/infrastructure/DdsXmlSave.h"

/* Heap strings (DDS_String_dup); a slot starts NULL, a copy is a fresh or
 * reused heap copy, finalize frees. */
DDS_SEQUENCE_DECLARE(DDS_StringSeq, char *)

/* Where a channel's samples go: the transports (aliases) to send through,
 * a multicast address and a port (0: computed from the domain). */
struct DDS_TransportMulticastSettings_t {
    DDS_StringSeq transports; /* owned; empty: every enabled transport */
    char *receive_address;    /* owned heap string, or NULL */
    DDS_Long receive_port;    /* 0 when initialized */
};
DDS_SEQUENCE_DECLARE(DDS_TransportMulticastSettingsSeq, DDS_TransportMulticastSettings_t)

/* Priorities of a channel with a meaning of their own. */
constexpr DDS_Long DDS_PUBLICATION_PRIORITY_AUTOMATIC = -1;
constexpr DDS_Long DDS_PUBLICATION_PRIORITY_UNDEFINED = 0;

/* One channel: the samples its filter expression selects go to its
 * multicast settings with its priority. */
struct DDS_ChannelSettings_t {
    DDS_TransportMulticastSettingsSeq multicast_settings; /* owned */
    char *filter_expression;                              /* owned heap string, or NULL */
    DDS_Long priority;                                    /* 0 when initialized */
};
DDS_SEQUENCE_DECLARE(DDS_ChannelSettingsSeq, DDS_ChannelSettings_t)

extern "C" {

/* Empty transports, no address, port 0. Returns: FALSE for a NULL self. */
JIX_EXPORT DDS_Boolean DDS_TransportMulticastSettings_t_initialize(
    DDS_TransportMulticastSettings_t *self);
/* Finalizes the transports and frees the address. Returns: FALSE when the
 * transports are loaned. */
JIX_EXPORT DDS_Boolean DDS_TransportMulticastSettings_t_finalize(
    DDS_TransportMulticastSettings_t *self);
/* Copies transports, address and port. Returns: self, or NULL on a NULL
 * argument or a failed copy. */
JIX_EXPORT DDS_TransportMulticastSettings_t *DDS_TransportMulticastSettings_t_copy(
    DDS_TransportMulticastSettings_t *self, const DDS_TransportMulticastSettings_t *src);

/* Returns: TRUE when both are NULL, or the lengths match and every pair of
 * settings has equal transports (alias by alias), addresses (both NULL or
 * equal texts) and ports; FALSE when exactly one is NULL. */
JIX_EXPORT DDS_Boolean DDS_TransportMulticastSettingsSeq_is_equalI(
    const DDS_TransportMulticastSettingsSeq *left,
    const DDS_TransportMulticastSettingsSeq *right);

/* Nothing under the context's error flag; else an opening line for name,
 * per setting an opening line for "element", "transports" with one
 * "element" value per alias, "receive_address" (escaped; nothing when
 * NULL) and "receive_port", a closing line for "element", and a closing
 * line for name (also for an empty sequence). */
JIX_EXPORT void DDS_TransportMulticastSettingsSeq_save(
    const char *name, const DDS_TransportMulticastSettingsSeq *self, JIXXMLSaveContext *context);

/* Empty multicast settings, no expression, priority 0. Returns: FALSE for
 * a NULL self. */
JIX_EXPORT DDS_Boolean DDS_ChannelSettings_t_initialize(DDS_ChannelSettings_t *self);
/* Finalizes the multicast settings and frees the expression. Returns:
 * FALSE when the settings are loaned. */
JIX_EXPORT DDS_Boolean DDS_ChannelSettings_t_finalize(DDS_ChannelSettings_t *self);
/* Copies the expression (reusing self's text when long enough), the
 * multicast settings and the priority. Returns: self, or NULL on a NULL
 * argument or a failed copy. */
JIX_EXPORT DDS_ChannelSettings_t *DDS_ChannelSettings_t_copy(DDS_ChannelSettings_t *self,
                                                             const DDS_ChannelSettings_t *src);
/* Returns: TRUE when both are NULL, or the multicast settings are equal
 * (DDS_TransportMulticastSettingsSeq_is_equalI), the priorities are equal
 * and the expressions are both NULL or equal texts; FALSE when exactly one
 * is NULL. */
JIX_EXPORT DDS_Boolean DDS_ChannelSettings_t_equals(const DDS_ChannelSettings_t *left,
                                                    const DDS_ChannelSettings_t *right);

/* Both NULL equal, exactly one NULL not; then the lengths, then the
 * channels in order (DDS_ChannelSettings_t_equals). */
JIX_EXPORT DDS_Boolean DDS_ChannelSettingsSeq_equals(const DDS_ChannelSettingsSeq *left,
                                                     const DDS_ChannelSettingsSeq *right);

/* Nothing under the context's error flag; else an opening line for name,
 * per channel an opening line for "element", its multicast settings as
 * "multicast_settings", its expression as "filter_expression" (nothing
 * when NULL, escaped), its priority as "priority" (-1
 * "PUBLICATION_PRIORITY_AUTOMATIC", 0 "PUBLICATION_PRIORITY_UNDEFINED",
 * else decimal), a closing line for "element"; last a closing line for
 * name (also for an empty sequence). Four blanks per level. */
JIX_EXPORT void DDS_ChannelSettingsSeq_save(const char *name, const DDS_ChannelSettingsSeq *self,
                                            JIXXMLSaveContext *context);

}  // extern "C"

#endif
