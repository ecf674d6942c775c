/* MIGRtps parameter ids: the one table of the 16-bit ids that parameter
 * lists carry, both in a sample's inline QoS and in the discovery
 * announcements (participant, publication, subscription). Every layer that
 * writes or reads such a list takes its ids from here. Layer: rtps.
 * Threads: constants only; no state.
 *
 * Ids from 0x8000 up are the implementation's own (vendor-specific): their
 * meaning depends on the list they appear in, so one value can have two
 * names below, each naming the list it belongs to. The header bits and the
 * extended-header id of the list format itself (must-understand 0x4000,
 * extended 0x3F01) are the CDR layer's (cdr/CdrParameter.h). */
#ifndef RTPS_RTPSPARAMETERID_H
#define RTPS_RTPSPARAMETERID_H

#include <cstdint>

/* ---- The list format ---------------------------------------------------- */

/* Ends a parameter list. */
constexpr uint16_t MIG_RTPS_PID_SENTINEL = 0x0001;

/* ---- Standard ids ------------------------------------------------------- */

constexpr uint16_t MIG_RTPS_PID_LEASE_DURATION = 0x0002;
constexpr uint16_t MIG_RTPS_PID_PERSISTENCE = 0x0003;
constexpr uint16_t MIG_RTPS_PID_TIME_BASED_FILTER = 0x0004;
constexpr uint16_t MIG_RTPS_PID_TOPIC_NAME = 0x0005;
constexpr uint16_t MIG_RTPS_PID_OWNERSHIP_STRENGTH = 0x0006;
constexpr uint16_t MIG_RTPS_PID_TYPE_NAME = 0x0007;
constexpr uint16_t MIG_RTPS_PID_METATRAFFIC_MULTICAST_IPADDRESS = 0x000B;
constexpr uint16_t MIG_RTPS_PID_METATRAFFIC_UNICAST_IPADDRESS = 0x000C;
constexpr uint16_t MIG_RTPS_PID_METATRAFFIC_UNICAST_PORT = 0x000D;
constexpr uint16_t MIG_RTPS_PID_DEFAULT_UNICAST_PORT = 0x000E;
constexpr uint16_t MIG_RTPS_PID_EXPECTS_ACK = 0x0010;
constexpr uint16_t MIG_RTPS_PID_MANAGER_KEY = 0x0012;
constexpr uint16_t MIG_RTPS_PID_SEND_QUEUE_SIZE = 0x0013;
constexpr uint16_t MIG_RTPS_PID_PROTOCOL_VERSION = 0x0015;
constexpr uint16_t MIG_RTPS_PID_VENDORID = 0x0016;
constexpr uint16_t MIG_RTPS_PID_RECV_QUEUE_SIZE = 0x0018;
constexpr uint16_t MIG_RTPS_PID_RELIABILITY = 0x001A;
constexpr uint16_t MIG_RTPS_PID_LIVELINESS = 0x001B;
constexpr uint16_t MIG_RTPS_PID_DURABILITY = 0x001D;
constexpr uint16_t MIG_RTPS_PID_DURABILITY_SERVICE = 0x001E;
constexpr uint16_t MIG_RTPS_PID_OWNERSHIP = 0x001F;
constexpr uint16_t MIG_RTPS_PID_PRESENTATION = 0x0021;
constexpr uint16_t MIG_RTPS_PID_DEADLINE = 0x0023;
constexpr uint16_t MIG_RTPS_PID_DESTINATION_ORDER = 0x0025;
constexpr uint16_t MIG_RTPS_PID_LATENCY_BUDGET = 0x0027;
constexpr uint16_t MIG_RTPS_PID_PARTITION = 0x0029;
constexpr uint16_t MIG_RTPS_PID_LIFESPAN = 0x002B;
constexpr uint16_t MIG_RTPS_PID_USER_DATA = 0x002C;
constexpr uint16_t MIG_RTPS_PID_GROUP_DATA = 0x002D;
constexpr uint16_t MIG_RTPS_PID_TOPIC_DATA = 0x002E;
constexpr uint16_t MIG_RTPS_PID_UNICAST_LOCATOR = 0x002F;
constexpr uint16_t MIG_RTPS_PID_MULTICAST_LOCATOR = 0x0030;
constexpr uint16_t MIG_RTPS_PID_DEFAULT_UNICAST_LOCATOR = 0x0031;
constexpr uint16_t MIG_RTPS_PID_METATRAFFIC_UNICAST_LOCATOR = 0x0032;
constexpr uint16_t MIG_RTPS_PID_METATRAFFIC_MULTICAST_LOCATOR = 0x0033;
constexpr uint16_t MIG_RTPS_PID_CONTENT_FILTER_PROPERTY = 0x0035;
constexpr uint16_t MIG_RTPS_PID_EXPECTS_INLINE_QOS = 0x0043;
constexpr uint16_t MIG_RTPS_PID_DEFAULT_MULTICAST_LOCATOR = 0x0048;
constexpr uint16_t MIG_RTPS_PID_TRANSPORT_PRIORITY = 0x0049;
constexpr uint16_t MIG_RTPS_PID_PARTICIPANT_GUID = 0x0050;
constexpr uint16_t MIG_RTPS_PID_GROUP_ENTITYID = 0x0053;
constexpr uint16_t MIG_RTPS_PID_CONTENT_FILTER_INFO = 0x0055;
constexpr uint16_t MIG_RTPS_PID_COHERENT_SET = 0x0056;
constexpr uint16_t MIG_RTPS_PID_DIRECTED_WRITE = 0x0057;
constexpr uint16_t MIG_RTPS_PID_BUILTIN_ENDPOINT_SET = 0x0058;
constexpr uint16_t MIG_RTPS_PID_PROPERTY_LIST = 0x0059;
constexpr uint16_t MIG_RTPS_PID_ENDPOINT_GUID = 0x005A;
constexpr uint16_t MIG_RTPS_PID_TYPE_MAX_SIZE_SERIALIZED = 0x0060;
constexpr uint16_t MIG_RTPS_PID_ORIGINAL_WRITER_INFO = 0x0061;
constexpr uint16_t MIG_RTPS_PID_ENTITY_NAME = 0x0062;
constexpr uint16_t MIG_RTPS_PID_KEY_HASH = 0x0070;
constexpr uint16_t MIG_RTPS_PID_STATUS_INFO = 0x0071;
constexpr uint16_t MIG_RTPS_PID_TYPE_OBJECT = 0x0072;
constexpr uint16_t MIG_RTPS_PID_TYPE_CONSISTENCY = 0x0074;
constexpr uint16_t MIG_RTPS_PID_IDENTITY_TOKEN = 0x1001;
constexpr uint16_t MIG_RTPS_PID_PERMISSIONS_TOKEN = 0x1002;

/* ---- The implementation's own ids ---------------------------------------- */

/* Announcements of every kind. */
constexpr uint16_t MIG_RTPS_PID_PRODUCT_VERSION = 0x8000;
constexpr uint16_t MIG_RTPS_PID_VIRTUAL_GUID = 0x8002;
constexpr uint16_t MIG_RTPS_PID_SERVICE_KIND = 0x8003;
constexpr uint16_t MIG_RTPS_PID_TYPECODE = 0x8004;
constexpr uint16_t MIG_RTPS_PID_ROLE_NAME = 0x800A;
constexpr uint16_t MIG_RTPS_PID_ENDPOINT_SECURITY_ATTRIBUTES = 0x8018;

/* Participant announcements. */
constexpr uint16_t MIG_RTPS_PID_PLUGIN_PROMISCUITY_KIND = 0x8001;
constexpr uint16_t MIG_RTPS_PID_RESERVED_VENDOR_VALUE = 0x800E;
constexpr uint16_t MIG_RTPS_PID_DOMAIN_ID = 0x800F;
constexpr uint16_t MIG_RTPS_PID_TRANSPORT_INFO_LIST = 0x8010;
constexpr uint16_t MIG_RTPS_PID_REACHABILITY_LEASE_DURATION = 0x8016;
constexpr uint16_t MIG_RTPS_PID_VENDOR_BUILTIN_ENDPOINT_SET = 0x8017;

/* Publication and subscription announcements. */
constexpr uint16_t MIG_RTPS_PID_DISABLE_POSITIVE_ACKS = 0x8005;
constexpr uint16_t MIG_RTPS_PID_LOCATOR_FILTER_LIST = 0x8006;
constexpr uint16_t MIG_RTPS_PID_UNICAST_LOCATOR_EX = 0x8007;
constexpr uint16_t MIG_RTPS_PID_MULTICAST_LOCATOR_EX = 0x8008;
constexpr uint16_t MIG_RTPS_PID_EXPECTS_VIRTUAL_HB = 0x8009;
constexpr uint16_t MIG_RTPS_PID_ACK_KIND = 0x800B;
constexpr uint16_t MIG_RTPS_PID_PRESENTATION_EX = 0x800C;
constexpr uint16_t MIG_RTPS_PID_GROUP_VIRTUAL_GUID = 0x800D;
constexpr uint16_t MIG_RTPS_PID_DIRECT_COMMUNICATION = 0x8011;
constexpr uint16_t MIG_RTPS_PID_TOPIC_QUERY_PUBLICATION = 0x8014;
constexpr uint16_t MIG_RTPS_PID_PROPERTY_CHANGE_EPOCH = 0x8015;

/* A sample's inline QoS. */
constexpr uint16_t MIG_RTPS_PID_RELATED_SAMPLE_IDENTITY = 0x800F;
constexpr uint16_t MIG_RTPS_PID_RELATED_READER_GUID = 0x8010;
constexpr uint16_t MIG_RTPS_PID_SOURCE_GUID = 0x8011;
constexpr uint16_t MIG_RTPS_PID_RELATED_SOURCE_GUID = 0x8012;
constexpr uint16_t MIG_RTPS_PID_TOPIC_QUERY_GUID = 0x8013;
constexpr uint16_t MIG_RTPS_PID_SAMPLE_SIGNATURE = 0x8019;

#endif /* RTPS_RTPSPARAMETERID_H */
